// GITT plot source and page models of one analysed file of 2,000 pulses (68,011 rows): the six plot
// tables with the chosen pulse's detail rows, the comparison chart model, the step labels and the
// reduced overview. Run: cd web && npx vitest bench --run bench/gittPlotSource.bench.ts
import { bench, describe } from 'vitest';
import { appendGittPulse, SyntheticDatasetBuilder, uniformSampleTimes } from '../src/pulse/demo/syntheticBuilder';
import { analyzePulseDataset } from '../src/pulse/science/analysis';
import { createDefaultPulseAnalysisSettings, type PulseAnalysisSettings } from '../src/pulse/science/analysisSettings';
import { getMaterialPreset } from '../src/pulse/canonical/materialPresets';
import { buildGittPlotSource, type AnalysedGittFile } from '../src/pulse/workbench/gittPlotSource';
import { gittComparisonModel, gittOverviewSeries, stepInfoOf } from '../src/pulse/workbench/gittPageModel';

const PULSES = 2000;
const b = new SyntheticDatasetBuilder('bench_gitt_source', 'Bench-GITT-2000.ndax');
b.appendStep({ analysisStepId: 'pre', vendorStepId: '1', vendorStepType: 'Rest', canonicalStepType: 'rest', sampleTimesS: uniformSampleTimes(600, 60), currentAtS: () => 0, voltageAtS: () => 3.4 });
let v = 3.4;
for (let n = 1; n <= PULSES; n++) {
  v = appendGittPulse(b, n, v, 0.001 / 3, {
    polarity: 'charge', pulseDurationS: 300, restDurationS: 600, currentA: 50e-6, deltaEsV: 0.00025, diffusionCm2PerS: 1e-11,
    ohmicResistanceOhm: 20, pulseVendorStepId: '2', restVendorStepId: '3',
  });
}
const loaded = b.build('bench-gitt', { activeMassMg: 4, remark: 'GITT benchmark', currentRangeMa: 1, voltageRangeV: 5, programSteps: [] });
const settings: PulseAnalysisSettings = { ...createDefaultPulseAnalysisSettings(), material: getMaterialPreset('ncm811'), recipeElectrodeAreaCm2: 1.131 };
const analysis = analyzePulseDataset(loaded.canonical, settings);
const file: AnalysedGittFile & { color: string } = {
  datasetId: loaded.id,
  fileName: loaded.fileName,
  rows: loaded.canonical.rows,
  results: analysis.gittResults,
  sequenceProfile: analysis.gittSequenceProfile!,
  cfxLit: null,
  color: '#44B6C6',
};
console.log(`rows ${loaded.canonical.rows.length}, pulses ${analysis.gittResults.length}`);

describe('GITT plot source and page models', () => {
  bench('plot source (six tables, chosen pulse detail)', () => {
    // A fresh row list each time: the step-group cache must not carry over between runs.
    buildGittPlotSource({ ...file, rows: file.rows.slice() }, { requestedPulseId: file.results[1000].pulseId });
  }, { iterations: 5 });
  bench('comparison model + step labels + overview (1600 points)', () => {
    const rows = file.rows.slice();
    const f = { ...file, rows };
    gittComparisonModel([f], { xMode: 'voltage', yMode: 'd_app', hideTwoPhase: false, hideFo: false });
    gittOverviewSeries([f], new Map([[f.datasetId, stepInfoOf(f)]]));
  }, { iterations: 5 });
});
