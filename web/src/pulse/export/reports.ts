// Report workbooks of the pulse workbench: the single-file analysis workbook and the project,
// DCR-only and GITT-only workbooks with their overview, results, plot tables and manifests.
import type { ExportSheet, WorkbookSheet } from '../../shell/workbook';
import type { PulseAnalysisEntry } from '../science/analysisQueue';
import { buildAuditReport, buildAuditRows, buildManifestRows, type AuditDatasetLike } from './audit';
import { dcrSheetColumns, type DcrExportSource, type DcrSheetOptions } from './dcrSeries';
import { buildGittPlotSheets, gittXHeader, gittYHeader, plainDiffusivitySymbol, type GittPlotSheetOptions, type GittPlotTables } from './gittPlotSheets';
import type { ColumnTable, GittPlotSource } from './plotSources';

export type ExportScope = 'dcr' | 'gitt' | 'project';

/** A planned file as the reports read it. */
export type ReportEntry = Pick<PulseAnalysisEntry, 'classification' | 'recipePlan' | 'resolvedSettings' | 'analysis' | 'error' | 'pending'> & {
  loaded: { id?: string; fileName?: string; canonical: AuditDatasetLike['canonical'] & { rows?: readonly unknown[] } };
};

export class ExportError extends Error {
  constructor(readonly code: string) {
    super(code);
    this.name = 'ExportError';
  }
}

const DEFAULT_COLUMNS: Record<string, readonly string[]> = {
  'Project overview': ['fileName'],
  'DCR Results': ['fileName'],
  'DCR 时间-电压': ['Time / min', 'Voltage / V'],
  'DCR 时间-DCR': ['Time / min', 'DCR / Ω'],
  'GITT 时间-电压': ['Time / min', 'Voltage / V'],
  'GITT 静置-脉冲-静置': ['Time / min', 'Voltage / V'],
  'GITT τ-电压': ['τ¹ᐟ² / s¹ᐟ²', 'Voltage / V'],
  Full_Eligible_Data: ['Median voltage / V', 'D_Li / cm²·s⁻¹'],
  Common_Voltage_Range: ['Median voltage / V', 'D_Li / cm²·s⁻¹'],
  Manifest: ['key', 'value'],
};

export function makeReportSheet(name: string, rows: readonly Record<string, unknown>[], columns?: readonly string[] | null): ExportSheet {
  if (rows.length > 0) {
    const keys: string[] = [];
    const seen = new Set<string>();
    for (const r of rows) for (const k of Object.keys(r)) if (!seen.has(k)) (seen.add(k), keys.push(k));
    return { name, columns: keys, rows };
  }
  return { name, columns: columns ?? DEFAULT_COLUMNS[name] ?? [], rows: [] };
}

/** A sheet of a wide plot table, handed to the writer by columns; an empty table gets the default columns. */
export function makeTableSheet(name: string, table: ColumnTable, columns?: readonly string[] | null): WorkbookSheet {
  if (table.rowCount > 0) return { name, columns: table.columns, columnValues: table.values, rowCount: table.rowCount };
  return makeReportSheet(name, [], columns);
}

const fileNameOf = (e: ReportEntry) => e.loaded.fileName ?? e.loaded.id ?? '';
const auditLoaded = (e: ReportEntry): AuditDatasetLike => ({ fileName: fileNameOf(e), canonical: e.loaded.canonical });

function analysisState(e: ReportEntry): string {
  if (e.error) return 'analysis_error';
  if (e.analysis) return 'analyzed';
  if (e.classification.analysisKind === 'gitt' && !e.recipePlan.readyToAnalyze) return 'awaiting_recipe_confirmation';
  return 'not_requested';
}

export function projectOverviewRows(entries: readonly ReportEntry[]): Record<string, unknown>[] {
  return entries.map((e) => {
    const a = e.analysis;
    const prov = a?.activeMassProvenance;
    const massMg = prov && prov.activeMassG !== null && prov.activeMassG !== undefined ? prov.activeMassG * 1000 : (e.loaded.canonical.metadata.activeMassMg ?? null);
    return {
      fileName: fileNameOf(e),
      analysisKind: e.classification.analysisKind,
      rowCount: e.loaded.canonical.rows?.length ?? null,
      activeMassMg: massMg,
      activeMassSourceId: prov?.sourceId ?? null,
      analysisState: analysisState(e),
      scientificValid: a ? a.counts.valid : null,
      scientificReview: a ? a.counts.review : null,
      scientificRejected: a ? a.counts.rejected : null,
      scientificNotComputable: a ? a.counts.notComputable : null,
      sourceFileHash: e.loaded.canonical.sourceFileHash,
    };
  });
}

export interface ScopeReportData {
  scope: ExportScope;
  projectOverview: Record<string, unknown>[];
  dcrResults: Record<string, unknown>[];
  dcrTimeVoltage: ColumnTable;
  dcrTimeDcr: ColumnTable;
  gitt: GittPlotTables;
  manifest: { fileName: string; key: string; value: unknown }[];
  gittDiffusivitySheetColumns: [string, string] | null;
  dcrSheetColumns: [string, string] | null;
}

export interface ScopeReportInput {
  scope: ExportScope;
  /** Files of the overview: every file, or the selected ones in selected-curves mode. */
  overviewEntries: readonly ReportEntry[];
  /** Selected analysed DCR files with their sources. */
  dcrFiles: readonly { entry: ReportEntry; source: DcrExportSource }[];
  /** Selected analysed GITT files as plot sources. */
  gittSources: readonly GittPlotSource[];
  /** Analysed files whose manifests are reported. */
  manifestEntries: readonly ReportEntry[];
  dcrOptions: DcrSheetOptions;
  gittOptions: GittPlotSheetOptions;
  exportedAtIso: string;
}

const EMPTY_TABLE: ColumnTable = { columns: [], values: [], rowCount: 0 };

export function buildPulseScopeReportData(input: ScopeReportInput): ScopeReportData {
  const dcrResults: Record<string, unknown>[] = [];
  for (const { entry } of input.dcrFiles) {
    if (!entry.analysis) continue;
    for (const row of buildAuditRows(auditLoaded(entry), entry.analysis, entry.resolvedSettings)) dcrResults.push({ fileName: fileNameOf(entry), ...row });
  }
  const dcr = input.dcrFiles.length
    ? dcrSheetColumns(input.dcrFiles.map((f) => f.source), input.dcrOptions)
    : { timeVoltage: EMPTY_TABLE, timeDcr: EMPTY_TABLE };
  const gitt = buildGittPlotSheets(input.gittSources, input.gittOptions);
  const manifest: ScopeReportData['manifest'] = [];
  for (const e of input.manifestEntries) {
    if (!e.analysis) continue;
    for (const r of buildManifestRows(auditLoaded(e), e.analysis, e.resolvedSettings)) manifest.push({ fileName: fileNameOf(e), key: r.key, value: r.value });
  }
  const first = input.gittSources[0];
  return {
    scope: input.scope,
    projectOverview: projectOverviewRows(input.overviewEntries),
    dcrResults,
    dcrTimeVoltage: dcr.timeVoltage,
    dcrTimeDcr: dcr.timeDcr,
    gitt,
    manifest,
    gittDiffusivitySheetColumns: first
      ? [gittXHeader(input.gittOptions.xAxisMode), gittYHeader(input.gittOptions.yMetricMode, plainDiffusivitySymbol(first))]
      : null,
    dcrSheetColumns: input.dcrOptions.yMode === 'asr_ohm_cm2' ? ['Time / min', 'ASR / Ω·cm²'] : null,
  };
}

export function buildScopeWorkbookSheets(data: ScopeReportData): WorkbookSheet[] {
  const { scope } = data;
  const sheets: WorkbookSheet[] = [];
  if (scope === 'project') sheets.push(makeReportSheet('Project overview', data.projectOverview));
  if (scope !== 'gitt') {
    sheets.push(makeReportSheet('DCR Results', data.dcrResults));
    sheets.push(makeTableSheet('DCR 时间-电压', data.dcrTimeVoltage));
    sheets.push(makeTableSheet('DCR 时间-DCR', data.dcrTimeDcr, data.dcrSheetColumns));
  }
  if (scope !== 'dcr') {
    sheets.push(makeTableSheet('GITT 时间-电压', data.gitt.timeVoltage));
    sheets.push(makeTableSheet('GITT 静置-脉冲-静置', data.gitt.pulseResponse));
    sheets.push(makeTableSheet('GITT τ-电压', data.gitt.tauVoltage));
    sheets.push(makeTableSheet('Full_Eligible_Data', data.gitt.medianDli, data.gittDiffusivitySheetColumns));
    sheets.push(makeTableSheet('Common_Voltage_Range', data.gitt.medianDliCommon, data.gittDiffusivitySheetColumns));
  }
  if (scope !== 'gitt') sheets.push(makeReportSheet('Manifest', data.manifest));
  return sheets;
}

export interface SingleFileWorkbookInput {
  entry: ReportEntry;
  /** The file's plot source (GITT files only), built with the page's selected pulse. */
  gittSource?: GittPlotSource | null;
  gittOptions?: GittPlotSheetOptions;
  exportedAtIso: string;
}

/** The workbook of the file in the audit drawer. */
export function buildPulseReportWorkbook(input: SingleFileWorkbookInput): { isGittPlotBundle: boolean; auditRowCount: number; sheets: WorkbookSheet[] } {
  const { entry } = input;
  if (!entry.analysis) throw new ExportError('no_exportable_results');
  const report = buildAuditReport({ loaded: auditLoaded(entry), analysis: entry.analysis, resolvedSettings: entry.resolvedSettings, recipePlan: entry.recipePlan, exportedAtIso: input.exportedAtIso });
  if (report.auditRows.length === 0) throw new ExportError('no_exportable_results');
  // Every row's keys, as in the audit CSV: a GITT column present only on later pulses (the optional
  // radius source, Fo and auxiliary-slope fields) must not vanish from the sheet.
  const results = makeReportSheet('Calculation results', report.auditRows);
  const manifest: ExportSheet = { name: 'Manifest', columns: ['key', 'value'], rows: report.manifestRows };
  if (entry.classification.analysisKind !== 'gitt' || !input.gittSource) {
    return { isGittPlotBundle: false, auditRowCount: report.auditRows.length, sheets: [results, manifest] };
  }
  const options = input.gittOptions ?? {};
  const tables = buildGittPlotSheets([input.gittSource], options);
  const dCols: [string, string] = [gittXHeader(options.xAxisMode), gittYHeader(options.yMetricMode, plainDiffusivitySymbol(input.gittSource))];
  return {
    isGittPlotBundle: true,
    auditRowCount: report.auditRows.length,
    sheets: [
      makeTableSheet('GITT 时间-电压', tables.timeVoltage),
      makeTableSheet('GITT 静置-脉冲-静置', tables.pulseResponse),
      makeTableSheet('GITT τ-电压', tables.tauVoltage),
      makeTableSheet('Full_Eligible_Data', tables.medianDli, dCols),
      makeTableSheet('Common_Voltage_Range', tables.medianDliCommon, dCols),
      results,
      manifest,
    ],
  };
}
