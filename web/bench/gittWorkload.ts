// The GITT workload the pulse benchmarks share: one synthetic charge titration of `pulses` pulses
// (300 s at 50 µA, 600 s rest) after a 600 s rest, and the analysis settings it is analysed with.
import { getMaterialPreset } from '../src/pulse/canonical/materialPresets';
import { appendGittPulse, SyntheticDatasetBuilder, uniformSampleTimes } from '../src/pulse/demo/syntheticBuilder';
import { createDefaultPulseAnalysisSettings, type PulseAnalysisSettings } from '../src/pulse/science/analysisSettings';

export const GITT_BENCH_SETTINGS: PulseAnalysisSettings = {
  ...createDefaultPulseAnalysisSettings(),
  material: getMaterialPreset('ncm811'),
  recipeElectrodeAreaCm2: 1.131,
};

export function buildGittBenchFile(pulses: number, sourceId: string) {
  const b = new SyntheticDatasetBuilder(sourceId, `Bench-GITT-${pulses}.ndax`);
  b.appendStep({ analysisStepId: 'pre', vendorStepId: '1', vendorStepType: 'Rest', canonicalStepType: 'rest', sampleTimesS: uniformSampleTimes(600, 60), currentAtS: () => 0, voltageAtS: () => 3.4 });
  let v = 3.4;
  for (let n = 1; n <= pulses; n++) {
    v = appendGittPulse(b, n, v, 0.001 / 3, {
      polarity: 'charge', pulseDurationS: 300, restDurationS: 600, currentA: 50e-6, deltaEsV: 0.00025, diffusionCm2PerS: 1e-11,
      ohmicResistanceOhm: 20, pulseVendorStepId: '2', restVendorStepId: '3',
    });
  }
  return b.build('bench-gitt', { activeMassMg: 4, remark: 'GITT benchmark', currentRangeMa: 1, voltageRangeV: 5, programSteps: [] });
}
