// Views of the EIS physics: the derived-quantity panel and settings, their charts, the
// potential/temperature table and the conductivity Arrhenius panel, with their exports.
export { EisDerivedPanel, type EisDerivedPanelProps } from './EisDerivedPanel';
export { EisDerivedSettings, type EisDerivedSettingsProps, type OcvSlopeLookup } from './EisDerivedSettings';
export { WarburgChart } from './WarburgChart';
export { ComplexCapacitanceChart } from './ComplexCapacitanceChart';
export { MottSchottkyView } from './MottSchottkyView';
export { PotentialTemperatureTable, EtMappingTable } from './PotentialTemperatureTable';
export { ConductivityArrheniusPanel } from './ConductivityArrheniusPanel';
export * from './exports';
