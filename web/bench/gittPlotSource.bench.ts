// GITT plot source and page models of one analysed file of 2,000 pulses (68,011 rows): the six plot
// tables with the chosen pulse's detail rows, the comparison chart model, the step labels and the
// reduced overview. Run: cd web && npx vitest bench --run bench/gittPlotSource.bench.ts
import { bench, describe } from 'vitest';
import { buildGittBenchFile, GITT_BENCH_SETTINGS } from './gittWorkload';
import { analyzePulseDataset } from '../src/pulse/science/analysis';
import { buildGittPlotSource, type AnalysedGittFile } from '../src/pulse/workbench/gittPlotSource';
import { gittComparisonModel, gittOverviewSeries, stepInfoOf } from '../src/pulse/workbench/gittPageModel';

const PULSES = 2000;
const loaded = buildGittBenchFile(PULSES, 'bench_gitt_source');
const settings = GITT_BENCH_SETTINGS;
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
