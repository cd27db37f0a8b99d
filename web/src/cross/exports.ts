// The cross-modal exports: the OriginPro payloads (joint and diffusion-only), the joint workbook
// and its first sheet as CSV.
import { buildEtPoints } from '../eis/variableTemperature/etPoints';
import {
  buildCrossModalSheets,
  conductivitySheet,
  evaluateConductivity,
  fitParameterValue,
  type ConductivityAnalysis,
  type ConductivityState,
  type EisAxisPoint,
  type EisDerivedState,
  type ResistanceArrheniusFit,
  type SampleArrheniusPoint,
} from '../eis/physics';
import type { FitOutcome, SettingsMap, SpectrumData } from '../eis/types';
import { saveBlobAtomically } from '../shell/bridge';
import { exportKineticsOrigin, type OriginStylePreset } from '../shell/originClient';
import { createXlsxWorkbook, type ExportSheet } from '../shell/workbook';
import type { KineticsState, PulseCrossModalPayload } from '../shell/hub/types';
import type { CCCurve } from '../cc/types';
import {
  buildCrossModalDcrPoints,
  buildCrossModalDqdvTrace,
  collectMultiMethodDiffusion,
  dcrRowsOf,
  dqdvTraceSheet,
  multiMethodDiffusionSheet,
  type CyclingAnalyzer,
  type DiffusionSeries,
  type EisMetric,
  type GittSeries,
} from './model';

type NotifyTone = 'ok' | 'err' | 'warn' | 'info';
type Notify = (text: string, tone?: NotifyTone) => void;

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// ---- OriginPro payloads ---------------------------------------------------------------------------

export interface CrossModalOriginBlocks {
  conductivity_arrhenius?: Record<string, unknown>;
  multi_d?: Array<Record<string, unknown>>;
  co_potential?: Record<string, unknown>;
  resistance_arrhenius?: Record<string, unknown>;
}

export interface CrossModalOriginPayload {
  scope: 'cross_modal';
  style_preset: OriginStylePreset;
  cross_modal: CrossModalOriginBlocks;
}

/** The conductivity Arrhenius and multi-method D blocks, or none when neither has content. */
export function buildCrossModalOriginPayload(req: {
  conductivity: Pick<ConductivityAnalysis, 'fitResult'>;
  conductivityForm: string;
  series: readonly DiffusionSeries[];
}): CrossModalOriginBlocks | null {
  const fit = req.conductivity.fitResult;
  const hasFit = fit !== null && fit.points.length >= 2;
  if (req.series.length === 0 && !hasFit) return null;
  const out: CrossModalOriginBlocks = {};
  if (hasFit && fit) {
    out.conductivity_arrhenius = {
      form: req.conductivityForm === 'ln_sigma_t' ? 'modified' : 'standard',
      points: fit.points.map((p) => ({
        temperature_c: num(p.temperatureC),
        temperature_k: num(p.temperatureK),
        inv_1000_t_k: num(p.inv1000TK),
        conductivity_s_cm: num(p.sigmaSPerCm),
        ln_y: num(p.ordinateY),
      })),
      slope: num(fit.slope),
      intercept: num(fit.intercept),
      ea_ev: num(fit.activationEnergyEv),
      ea_kj_mol: num(fit.activationEnergyKjPerMol),
      r_squared: num(fit.rSquared),
    };
  }
  if (req.series.length > 0) {
    out.multi_d = req.series.map((s) => ({
      label: s.label,
      method: s.method,
      scatter_only: s.scatterOnly || s.points.length < 2,
      potential_v: s.points.map((p) => num(p.potentialV)),
      d_cm2_s: s.points.map((p) => num(p.dCm2PerS)),
    }));
  }
  return out;
}

// ---- CSV ----------------------------------------------------------------------------------------

const FORMULA_TRIGGER = /^[=+\-@\t\r]/;

function csvCell(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : '';
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  let text = typeof value === 'string' ? value : JSON.stringify(value);
  // A text cell a spreadsheet would evaluate is guarded with an apostrophe (numbers are left alone).
  if (FORMULA_TRIGGER.test(text)) text = `'${text}`;
  return /[",\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** CSV of one sheet: byte-order mark, comma separated, quoted where needed, formula-guarded text. */
export function sheetToCsv(sheet: ExportSheet): string {
  const lines = [sheet.columns.map(csvCell).join(',')];
  for (const row of sheet.rows) lines.push(sheet.columns.map((c) => csvCell(row[c])).join(','));
  return `\uFEFF${lines.join('\r\n')}\r\n`;
}

// ---- joint export -------------------------------------------------------------------------------

export interface CrossModalExportRequest {
  format: 'origin' | 'csv' | 'xlsx';
  originPreset?: OriginStylePreset;
  eisPoints: readonly EisAxisPoint[];
  spectra: readonly SpectrumData[];
  fits: Readonly<Record<string, FitOutcome | undefined>>;
  settings: SettingsMap | null | undefined;
  derivedStates: Readonly<Record<string, EisDerivedState | undefined>>;
  visibleGittSeries: readonly GittSeries[];
  pulsePayload: PulseCrossModalPayload;
  ccCurves: readonly CCCurve[];
  arrheniusResult: ResistanceArrheniusFit<SampleArrheniusPoint> | null;
  eisMetric: EisMetric;
  conductivityState: ConductivityState;
  kineticsState: KineticsState;
  /** The cycling analysis behind the dQ/dV trace (the cycling page's own when not given). */
  cyclingAnalyzer?: CyclingAnalyzer | null;
  canContinue: () => boolean;
  notify: Notify;
  /** Today's date (tests fix it). */
  now?: () => Date;
}

export const MSG_ORIGIN_NOTHING = '当前尚无有效的跨表征联合结果可导出至 OriginPro';
export const MSG_SHEETS_NOTHING = '暂无可导出的跨表征分析数据';

/** The co-potential block: fitted EIS points, visible GITT series, DCR points and the dQ/dV trace. */
export function buildCoPotentialBlock(req: Pick<CrossModalExportRequest, 'eisPoints' | 'visibleGittSeries' | 'pulsePayload' | 'ccCurves' | 'kineticsState' | 'eisMetric' | 'cyclingAnalyzer'>): Record<string, unknown> | null {
  const eis = req.eisPoints.filter((p) => !p.isDirty && num(p.voltageV) !== null && num(p.metricVal) !== null);
  const dcr = buildCrossModalDcrPoints(dcrRowsOf(req.pulsePayload));
  const trace = buildCrossModalDqdvTrace(req.kineticsState, req.ccCurves, req.cyclingAnalyzer ?? undefined);
  if (eis.length === 0 && req.visibleGittSeries.length === 0 && dcr.length === 0 && trace === null) return null;
  return {
    eis_metric: req.eisMetric,
    eis_points: eis.map((p) => ({ sample_id: p.sampleId, label: p.shortLabel, voltage_v: p.voltageV, resistance_ohm: p.metricVal })),
    gitt_series: req.visibleGittSeries.map((s) => ({
      label: s.seriesLabel,
      potential_v: s.points.map((p) => num(p.medianVoltageV)),
      d_cm2_s: s.points.map((p) => num(p.dAppCm2PerS)),
    })),
    dcr_points: dcr.map((d) => ({ fileName: d.fileName, eventIndex: d.eventIndex, voltageV: d.voltageV, resistanceOhm: d.resistanceOhm })),
    dqdv_trace: trace ? { sourceLabel: trace.sourceLabel, unitLabel: trace.unitLabel, potentialV: trace.potentialV, absDqdv: trace.absDqdv } : null,
  };
}

/** The sheets of the joint workbook, in their fixed order, each only when it has content. */
export function buildCrossModalWorkbookSheets(req: CrossModalExportRequest, series: readonly DiffusionSeries[]): ExportSheet[] {
  const conductivity = evaluateConductivity({ eisPoints: req.eisPoints, eisSpectra: req.spectra, state: req.conductivityState });
  const multi = multiMethodDiffusionSheet(series);
  const dqdv = dqdvTraceSheet(buildCrossModalDqdvTrace(req.kineticsState, req.ccCurves, req.cyclingAnalyzer ?? undefined));
  return buildCrossModalSheets({
    eisPoints: req.eisPoints,
    visibleGittSeries: req.visibleGittSeries,
    pulsePayload: req.pulsePayload as never,
    ccCurves: req.ccCurves.filter((c) => Array.isArray(c.segments)) as never,
    arrheniusResult: req.arrheniusResult,
    eisMetric: req.eisMetric,
    conductivitySheet: req.eisPoints.length > 0 ? conductivitySheet(conductivity) : null,
    extraSheets: [multi, dqdv].filter((x): x is ExportSheet => x !== null),
  });
}

export async function exportCrossModal(req: CrossModalExportRequest): Promise<void> {
  if (!req.canContinue()) return;
  const conductivity = evaluateConductivity({ eisPoints: req.eisPoints, eisSpectra: req.spectra, state: req.conductivityState });
  const series = collectMultiMethodDiffusion({
    visibleGittSeries: req.visibleGittSeries,
    eisPoints: req.eisPoints,
    spectra: req.spectra,
    fits: req.fits,
    settings: req.settings,
    derivedStates: req.derivedStates,
    kineticsState: req.kineticsState,
  });

  if (req.format === 'origin') {
    const blocks: CrossModalOriginBlocks = buildCrossModalOriginPayload({ conductivity, conductivityForm: req.conductivityState.form, series }) ?? {};
    const co = buildCoPotentialBlock(req);
    if (co) blocks.co_potential = co;
    const arr = req.arrheniusResult;
    if (arr) {
      blocks.resistance_arrhenius = {
        metric: req.eisMetric,
        form: arr.form,
        ea_kj_mol: num(arr.activationEnergyKjPerMol),
        ea_ev: num(arr.activationEnergyEv),
        r_squared: num(arr.rSquared),
        slope: num(arr.slope),
        intercept: num(arr.intercept),
        points: arr.points.map((p) => ({
          key: p.key,
          label: p.label,
          temperatureC: num(p.temperatureC),
          resistanceOhm: num(p.resistanceOhm),
          temperatureK: num(p.temperatureK),
          inv1000TK: num(p.inv1000TK),
          lnConductance: num(p.lnConductance),
          fittedLnConductance: num(p.fittedLnConductance),
        })),
      };
    }
    if (Object.keys(blocks).length === 0) {
      req.notify(MSG_ORIGIN_NOTHING, 'warn');
      return;
    }
    const payload: CrossModalOriginPayload = { scope: 'cross_modal', style_preset: req.originPreset ?? 'acs_modern', cross_modal: blocks };
    const path = await exportKineticsOrigin(payload, 'Nerovix_CrossModal_Joint', req.canContinue);
    if (path !== null && req.canContinue()) req.notify(`已导出跨表征联合 OriginPro 工程: ${path}`, 'ok');
    return;
  }

  const sheets = buildCrossModalWorkbookSheets(req, series);
  if (sheets.length === 0) {
    req.notify(MSG_SHEETS_NOTHING, 'warn');
    return;
  }
  if (req.format === 'csv') {
    const first = sheets[0];
    const path = await saveBlobAtomically(
      `electrochem_cross_modal_${first.name}.csv`,
      new Blob([sheetToCsv(first)], { type: 'text/csv;charset=utf-8' }),
      'CSV Table',
      undefined,
      undefined,
      req.canContinue,
    );
    if (path !== null && req.canContinue()) req.notify(`已导出跨表征主表 CSV: ${path}`, 'ok');
    return;
  }
  const date = (req.now?.() ?? new Date()).toISOString().slice(0, 10);
  const blob = await createXlsxWorkbook(sheets);
  if (!req.canContinue()) return;
  const path = await saveBlobAtomically(`electrochem_joint_kinetics_${date}.xlsx`, blob, 'Excel Workbook', undefined, undefined, req.canContinue);
  if (path !== null && req.canContinue()) req.notify(`已导出多维联合工作簿: ${path}`, 'ok');
}

export { buildEtPoints, fitParameterValue };
