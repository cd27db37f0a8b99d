// Project workbook of 20 GITT files × 2,000 pulses and 20 DCIR files: report data, sheets and
// the XLSX blob (target under 5 s). Run: cd web && npx vitest bench --run bench/pulseProjectWorkbook.bench.ts
import { loadavg } from 'node:os';
import { bench, describe } from 'vitest';
import { buildGittBenchFile, GITT_BENCH_SETTINGS } from './gittWorkload';
import { createXlsxWorkbook } from '../src/shell/workbook';
import { buildDcirDemoDataset } from '../src/pulse/demo/demoDatasets';
import { analyzePulseDataset } from '../src/pulse/science/analysis';
import type { PulseAnalysisSettings } from '../src/pulse/science/analysisSettings';
import { classifyPulseDataset } from '../src/pulse/science/classification';
import { buildRecipePlan, createDefaultPulseRecipe } from '../src/pulse/science/recipe';
import { buildDcrBatchModel } from '../src/pulse/workbench/viewModel';
import type { GittPlotSource } from '../src/pulse/export/plotSources';
import { buildPulseScopeReportData, buildScopeWorkbookSheets, type ReportEntry } from '../src/pulse/export/reports';

const FILES = 20;
const PULSES = 2000;

const gittLoaded = buildGittBenchFile(PULSES, 'bench_gitt_2000');
const settings = GITT_BENCH_SETTINGS;
const gittAnalysis = analyzePulseDataset(gittLoaded.canonical, settings);
const recipe = createDefaultPulseRecipe();

function entryOf(loaded: typeof gittLoaded, analysis: typeof gittAnalysis, resolved: PulseAnalysisSettings): ReportEntry {
  const classification = classifyPulseDataset(loaded.canonical);
  return { loaded, classification, recipePlan: buildRecipePlan(loaded.canonical, classification, recipe), resolvedSettings: resolved, analysis, error: null, pending: false };
}

const gittEntries = Array.from({ length: FILES }, (_, i) => entryOf({ ...gittLoaded, id: `gitt-${i}`, fileName: `GITT-${i}.ndax` }, gittAnalysis, settings));
const t0 = gittLoaded.canonical.rows[0].elapsedTimeS;
const fullTraceRows = gittLoaded.canonical.rows.map((r) => ({ timeMinutes: (r.elapsedTimeS - t0) / 60, voltageV: r.voltageV }));
const whVoltageRows = gittAnalysis.gittResults.map((r, k) => ({ pulseId: r.pulseId, pulseOrder: k + 1, medianVoltageV: r.medianVoltageV, whEndpointResultCm2PerS: r.metricValueCm2PerS, deltaEtV: r.deltaEtV, deltaEsV: r.deltaEsV }));
const profile = gittAnalysis.gittSequenceProfile;
const gittSources: GittPlotSource[] = gittEntries.map((e, i) => ({
  sourceId: `gitt-${i}`, fileName: `GITT-${i}.ndax`, mobileIon: 'Li+', sequenceProfile: profile,
  bundle: { fullTraceRows, pulseResponseRows: [], sqrtFitRows: [], tauVoltageRows: [], regressionWindowRows: [], whVoltageRows },
  eligibleMedianPulseIds: new Set(whVoltageRows.map((r) => r.pulseId)),
}));

const dcirLoaded = buildDcirDemoDataset();
const dcirAnalysis = analyzePulseDataset(dcirLoaded.canonical, settings);
const dcrFiles = Array.from({ length: FILES }, (_, i) => {
  const loaded = { ...dcirLoaded, id: `dcr-${i}`, fileName: `DCIR-${i}.ndax` };
  const entry = entryOf(loaded, dcirAnalysis, settings);
  const events = buildDcrBatchModel([{ entry: loaded, analysis: dcirAnalysis }]).events;
  return { entry, source: { sourceId: loaded.id, fileName: loaded.fileName, canonicalRows: loaded.canonical.rows, events, electrodeAreaCm2: 1.131, dcrMetricKey: null } };
});
console.log(`GITT rows per file: ${gittLoaded.canonical.rows.length}, results: ${gittAnalysis.gittResults.length}`);
// The machine may be shared: a figure means little without the load it was taken under.
console.log(`load average (1, 5, 15 min): ${loadavg().map((x) => x.toFixed(1)).join(', ')}`);

describe('pulse project workbook', () => {
  bench(`${FILES} GITT files × ${PULSES} pulses + ${FILES} DCIR files`, async () => {
    const t0b = performance.now();
    const data = buildPulseScopeReportData({
      scope: 'project',
      overviewEntries: [...gittEntries, ...dcrFiles.map((f) => f.entry)],
      dcrFiles,
      gittSources,
      manifestEntries: [...gittEntries, ...dcrFiles.map((f) => f.entry)],
      dcrOptions: { trimInitialRest: true, xMode: 'auto', metricKey: null, yMode: 'ohm' },
      gittOptions: {},
      exportedAtIso: new Date().toISOString(),
    });
    const t1 = performance.now();
    const sheets = buildScopeWorkbookSheets(data);
    const blob = await createXlsxWorkbook(sheets);
    if (process.env.PHASES) console.log(`data ${(t1 - t0b).toFixed(0)} ms, xlsx ${(performance.now() - t1).toFixed(0)} ms`, sheets.map((s) => `${s.name}:${"rowCount" in s ? s.rowCount : s.rows.length}x${s.columns.length}`).join(' '));
    if (blob.size === 0 || data.gitt.medianDli.rowCount < PULSES) throw new Error('incomplete workbook');
  }, { iterations: 3, time: 0, warmupIterations: 0 });
});
