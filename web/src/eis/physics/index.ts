// The front end's EIS physics in one import.
export * from './constants';
export * from './types';
export * from './lineFit';
export * from './numberText';
export * from './circuitLanguage';
export * from './spectrumFileName';
export * from './sampleProfile';
export * from './warburg';
export * from './capacitance';
export * from './conductivity';
export * from './mottSchottky';
export * from './derived';
export * from './variableTemperature';
