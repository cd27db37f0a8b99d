import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { afterAll, describe, expect, it, vi } from 'vitest';
import { removeTempFiles, tempPath } from '../../shell/testSupport/bundle';
import { createXlsxWorkbook, type WorkbookSheet } from '../../shell/workbook';
import { buildGittDemoDataset, DCIR_LEVELS, GITT_DEMOS } from '../demo/demoDatasets';
import { analyzePulseDataset } from '../science/analysis';
import { createDefaultPulseAnalysisSettings } from '../science/analysisSettings';
import { buildGittPlotSheets } from './gittPlotSheets';
import type { ColumnTable } from './plotSources';
import { dcirEntry, gittSource } from './testFixtures';
import { buildPulseReportWorkbook, buildPulseScopeReportData, buildScopeWorkbookSheets } from './reports';

afterAll(removeTempFiles);
// Analysing the demonstration files and reading files back with Python take seconds on a loaded machine.
vi.setConfig({ testTimeout: 60_000 });

// openpyxl reads the workbook back: sheet names, then every sheet's rows of values.
async function readBook(sheets: WorkbookSheet[]): Promise<{ name: string; rows: unknown[][] }[]> {
  const file = tempPath('report.xlsx');
  writeFileSync(file, new Uint8Array(await (await createXlsxWorkbook(sheets)).arrayBuffer()));
  const script = `
import json, sys, openpyxl

wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
print(json.dumps([{"name": ws.title, "rows": [list(r) for r in ws.iter_rows(values_only=True)]} for ws in wb.worksheets]))
`;
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, file], { encoding: 'utf8', maxBuffer: 1 << 28 }));
}

describe('project workbook', () => {
  it('of a DCR-only project has every sheet, the DCR results and empty GITT sheets with their default columns', async () => {
    const { entry, events, loaded } = dcirEntry();
    const data = buildPulseScopeReportData({
      scope: 'project',
      overviewEntries: [entry],
      dcrFiles: [{ entry, source: { sourceId: loaded.id, fileName: loaded.fileName, canonicalRows: loaded.canonical.rows, events, electrodeAreaCm2: 1.5, dcrMetricKey: '10s' } }],
      gittSources: [],
      manifestEntries: [entry],
      dcrOptions: { trimInitialRest: true, xMode: 'auto', metricKey: 'first_sample', yMode: 'asr_ohm_cm2' },
      gittOptions: {},
      exportedAtIso: '2026-01-01T00:00:00.000Z',
    });
    const book = await readBook(buildScopeWorkbookSheets(data));
    expect(book.map((s) => s.name)).toEqual([
      'Project overview', 'DCR Results', 'DCR 时间-电压', 'DCR 时间-DCR', 'GITT 时间-电压', 'GITT 静置-脉冲-静置', 'GITT τ-电压', 'Full_Eligible_Data', 'Common_Voltage_Range', 'Manifest',
    ]);
    const sheet = (n: string) => book.find((s) => s.name === n)!.rows;
    expect(sheet('Project overview')[0]).toEqual(['fileName', 'analysisKind', 'rowCount', 'activeMassMg', 'activeMassSourceId', 'analysisState', 'scientificValid', 'scientificReview', 'scientificRejected', 'scientificNotComputable', 'sourceFileHash']);
    expect(sheet('Project overview')[1].slice(0, 3)).toEqual([loaded.fileName, 'dcr', loaded.canonical.rows.length]);
    const results = sheet('DCR Results');
    expect(results).toHaveLength(41);
    expect(results[0].slice(0, 2)).toEqual(['fileName', 'sourceFileHash']);
    expect(sheet('GITT 时间-电压')).toEqual([['Time / min', 'Voltage / V']]);
    expect(sheet('GITT τ-电压')).toEqual([['τ¹ᐟ² / s¹ᐟ²', 'Voltage / V']]);
    expect(sheet('Full_Eligible_Data')).toEqual([['Median voltage / V', 'D_Li / cm²·s⁻¹']]);
    expect(sheet('Common_Voltage_Range')).toEqual([['Median voltage / V', 'D_Li / cm²·s⁻¹']]);
    // Time–DCR: first-sample ASR of each level = R0 × 1.5 cm², x = minutes after the first pulse.
    const dcr = sheet('DCR 时间-DCR');
    const label = loaded.fileName;
    expect(dcr[0]).toEqual([`${label} | Time / min`, `${label} | ASR / Ω·cm²`]);
    expect(dcr.slice(1).map((r) => Math.round((r[1] as number) * 1e6) / 1e6)).toEqual(DCIR_LEVELS.map((l) => l.r0Ohm * 1.5));
    expect(dcr[1][0]).toBeCloseTo(0, 9);
    const tv = sheet('DCR 时间-电压');
    expect(tv[1][0]).toBe(0); // the initial 120 s rest is cut: time 0 is the first pulse row
    expect(tv[1][1]).toBeCloseTo(DCIR_LEVELS[0].ocvV - 0.002 * DCIR_LEVELS[0].r0Ohm, 9); // OCV + I·R0 at the pulse's first sample
    const manifest = sheet('Manifest');
    expect(manifest[0]).toEqual(['fileName', 'key', 'value']);
    expect(manifest.find((r) => r[1] === 'resultHash')?.[2]).toBe(entry.analysis!.resultHash);
  });

  it('GITT-only scope has no manifest and no DCR sheets', () => {
    const data = buildPulseScopeReportData({
      scope: 'gitt', overviewEntries: [], dcrFiles: [], gittSources: [gittSource('a', [3.6, 3.7])], manifestEntries: [],
      dcrOptions: { trimInitialRest: true, xMode: 'auto', metricKey: null, yMode: 'ohm' }, gittOptions: {}, exportedAtIso: 't',
    });
    expect(buildScopeWorkbookSheets(data).map((s) => s.name)).toEqual(['GITT 时间-电压', 'GITT 静置-脉冲-静置', 'GITT τ-电压', 'Full_Eligible_Data', 'Common_Voltage_Range']);
  });
});

// A column of a plot table, one cell per row (null where the column has ended).
function column(table: ColumnTable, name: string): unknown[] {
  const j = table.columns.indexOf(name);
  expect(j, name).toBeGreaterThanOrEqual(0);
  return Array.from({ length: table.rowCount }, (_, i) => table.values[j][i] ?? null);
}

describe('GITT plot tables', () => {
  it.each([
    ['overlapping ranges', [3.2, 3.5, 3.9], [3.5, 3.8, 4.1], { minV: 3.5, maxV: 3.9, status: 'available', sampleCount: 2 }, 2],
    ['disjoint ranges', [3.0, 3.1, 3.2], [3.5, 3.9], { minV: 3.5, maxV: 3.2, status: 'no_overlap', sampleCount: 2 }, 0],
    ['a file without points', [3.0, 3.2], [], { minV: null, maxV: null, status: 'no_eligible_data', sampleCount: 1 }, 0],
  ])('common window: %s', (_name, a, b, window, commonRows) => {
    const t = buildGittPlotSheets([gittSource('cell_A', a), gittSource('cell_B', b)]);
    expect(t.commonVoltageWindow).toEqual(window);
    expect(t.medianDliCommon.rowCount).toBe(commonRows);
    if (commonRows) {
      expect(column(t.medianDliCommon, 'cell_A.ndax | Median voltage / V')).toEqual([3.5, 3.9]);
      expect(column(t.medianDliCommon, 'cell_B.ndax | Median voltage / V')).toEqual([3.5, 3.8]);
      expect(column(t.medianDli, 'cell_A.ndax | Median voltage / V')).toEqual([3.2, 3.5, 3.9]);
    }
  });

  it('splits a bidirectional file into (Chg) and (DChg) pairs and labels a repeated name with [2]', async () => {
    const bi = gittSource('cell', [3.6, 3.8, 3.7, 3.5], ['charge', 'charge', 'discharge', 'discharge']);
    const t = buildGittPlotSheets([bi, gittSource('cell', [3.6])]);
    expect(t.medianDli.columns).toEqual([
      'cell.ndax (Chg) | Median voltage / V', 'cell.ndax (Chg) | D_Li / cm²·s⁻¹',
      'cell.ndax (DChg) | Median voltage / V', 'cell.ndax (DChg) | D_Li / cm²·s⁻¹',
      'cell.ndax [2] | Median voltage / V', 'cell.ndax [2] | D_Li / cm²·s⁻¹',
    ]);
    expect(column(t.medianDli, 'cell.ndax (DChg) | Median voltage / V')).toEqual([3.7, 3.5]);
    // The trace is written in time order and pulse response rows by time within the pulse.
    expect(column(t.timeVoltage, 'cell.ndax | Voltage / V')).toEqual([3.5, 3.7, 3.8, 3.6]);
    expect(column(t.pulseResponse, 'cell.ndax | Time / min')).toEqual([1, 2]);
  });

  it('writes the single-file GITT workbook sheets in order, with the audit rows and manifest last', () => {
    const { entry } = dcirEntry();
    const asGitt = { ...entry, classification: { ...entry.classification, analysisKind: 'gitt' as const } };
    const book = buildPulseReportWorkbook({ entry: asGitt, gittSource: gittSource('cell', [3.6]), exportedAtIso: 't' });
    expect(book.isGittPlotBundle).toBe(true);
    expect(book.sheets.map((s) => s.name)).toEqual(['GITT 时间-电压', 'GITT 静置-脉冲-静置', 'GITT τ-电压', 'Full_Eligible_Data', 'Common_Voltage_Range', 'Calculation results', 'Manifest']);
    const plain = buildPulseReportWorkbook({ entry, exportedAtIso: 't' });
    expect(plain.sheets.map((s) => s.name)).toEqual(['Calculation results', 'Manifest']);
    expect(plain.auditRowCount).toBe(40);
    expect(() => buildPulseReportWorkbook({ entry: { ...entry, analysis: null }, exportedAtIso: 't' })).toThrow('no_exportable_results');
  });

  it('keeps a GITT column that only later pulses carry in the single-file "Calculation results" sheet', async () => {
    const gitt = buildGittDemoDataset(GITT_DEMOS[0]);
    const settings = createDefaultPulseAnalysisSettings();
    const analysis = structuredClone(analyzePulseDataset(gitt.canonical, settings));
    expect(analysis.gittResults.length).toBeGreaterThan(2);
    for (const r of analysis.gittResults) delete (r as { sphericalFoBoundaryExceeded?: boolean }).sphericalFoBoundaryExceeded;
    (analysis.gittResults[1] as { sphericalFoBoundaryExceeded?: boolean }).sphericalFoBoundaryExceeded = true;
    const { entry } = dcirEntry();
    const gittEntry = { ...entry, loaded: gitt, analysis, resolvedSettings: settings, classification: { ...entry.classification, analysisKind: 'gitt' as const } };
    const book = await readBook(buildPulseReportWorkbook({ entry: gittEntry, exportedAtIso: 't' }).sheets);
    const results = book.find((s) => s.name === 'Calculation results')!;
    const header = results.rows[0] as string[];
    const col = header.indexOf('sphericalFoBoundaryExceeded');
    expect(col).toBeGreaterThan(header.indexOf('particleRadiusUm'));
    expect(results.rows.slice(1).map((r) => r[header.indexOf('resultId')])).toEqual(analysis.gittResults.map((r) => r.pulseId));
    expect(results.rows.slice(1, 4).map((r) => r[col])).toEqual([null, true, null]);
  });
});
