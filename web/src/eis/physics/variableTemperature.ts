// Sheets of the variable-temperature and cross-modal workbooks, and the small helpers
// their views share (number text, finite ranges, decimated time-series paths).

import { fitParameterValue } from './capacitance';
import {
  ALL_SAMPLES_LABEL,
  computeConductivityArrhenius,
  fitSampleArrhenius,
  type ConductivityAnalysis,
  type ConductivityState,
  type EisAxisPoint,
  type ResistanceArrheniusFit,
  type ResistanceArrheniusForm,
  type SampleArrheniusPoint,
} from './conductivity';
import { formatAxisTickValue } from '../../shell/chartHelpers';
import { extent } from '../../shell/chart/range';
import type { ExportSheet, SpectrumLike } from './types';

/** Adaptive number text: plain from 0.01 up to 1e4, scientific outside, "—" when missing. */
export function fmtCrossVal(value: number | null | undefined, digits = 4): string {
  return formatAxisTickValue(value, digits);
}

/** [smallest, largest] of the finite values, or the fallbacks when there is none. */
export function finiteRange(values: Iterable<number | null | undefined>, fallbackMin = 0, fallbackMax = 1): [number, number] {
  return extent(values) ?? [fallbackMin, fallbackMax];
}

/** SVG path of (time/60, value), decimated to about `budget` points and always ending with the last one. */
export function timeSeriesPath(
  timesS: readonly number[],
  values: readonly number[],
  xScale: (minutes: number) => number,
  yScale: (value: number) => number,
  budget = 1800,
): string {
  const n = Math.min(timesS.length, values.length);
  if (n === 0) return '';
  const k = Math.max(1, Math.ceil(n / Math.max(8, budget)));
  const parts: string[] = [];
  const add = (i: number) => {
    const t = timesS[i];
    const v = values[i];
    if (!Number.isFinite(t) || !Number.isFinite(v)) return;
    const x = xScale(t / 60);
    const y = yScale(v);
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    parts.push(`${parts.length === 0 ? 'M' : 'L'}${x.toFixed(2)},${y.toFixed(2)}`);
  };
  for (let i = 0; i < n; i += k) add(i);
  if ((n - 1) % k !== 0) add(n - 1);
  return parts.join(' ');
}

export const CONDUCTIVITY_SHEET_NAME = '6_Conductivity_Arrhenius';

/** The sheet "6_Conductivity_Arrhenius": one row per spectrum of the analysis. */
export function buildConductivitySheet(analysis: Pick<ConductivityAnalysis, 'fitResult' | 'rows' | 'excludedSamples'>): ExportSheet {
  const fit = analysis.fitResult;
  const fitPoint = new Map((fit?.points ?? []).map((p) => [p.key, p]));
  const exclusion = new Map(analysis.excludedSamples.map((e) => [e.key, `${e.reasonCode}: ${e.message}`]));
  const rows = analysis.rows.map((r, i) => {
    const fp = fitPoint.get(r.key);
    const first = i === 0 && fit !== null;
    return {
      Label: r.label,
      Selected: r.selected,
      Temperature_C: r.temperatureC,
      Inv_1000_T_K: fp ? fp.inv1000TK : r.inv1000TK,
      Rb_Source: r.rbSource,
      Rb_Ohm: r.rbOhm,
      Sigma_mS_cm: r.sigmaMsPerCm,
      Sigma_S_m: r.sigmaSPerM,
      Form: fit ? fit.form : '',
      Ordinate_Y: fp ? fp.ordinateY : r.ordinateY,
      Fitted_Y: fp?.fittedOrdinateY ?? null,
      Residual_Y: fp?.residualY ?? null,
      Diagnostic_Eligible: first ? fit.diagnosticEligible : null,
      Ea_kJ_mol: first ? fit.activationEnergyKjPerMol : null,
      Ea_eV: first ? fit.activationEnergyEv : null,
      Uncertainty_eV: first ? fit.uncertaintyEv : null,
      R_Squared: first ? fit.rSquared : null,
      Exclusion_Reason: exclusion.get(r.key) ?? '',
    };
  });
  return {
    name: CONDUCTIVITY_SHEET_NAME,
    columns: [
      'Label', 'Selected', 'Temperature_C', 'Inv_1000_T_K', 'Rb_Source', 'Rb_Ohm', 'Sigma_mS_cm', 'Sigma_S_m', 'Form',
      'Ordinate_Y', 'Fitted_Y', 'Residual_Y', 'Diagnostic_Eligible', 'Ea_kJ_mol', 'Ea_eV', 'Uncertainty_eV', 'R_Squared',
      'Exclusion_Reason',
    ],
    rows,
  };
}
/** Same as `buildConductivitySheet`; the name the cross-modal workbench uses. */
export const conductivitySheet = buildConductivitySheet;

export interface GittSeriesLike {
  seriesLabel: string;
  polarity: string;
  mobileIon: string;
  points: ReadonlyArray<{ pulseOrder: number; medianVoltageV: number | null; dAppCm2PerS: number | null }>;
}

export interface DcrRowLike {
  fileName: string;
  eventIndex: number;
  pulsePolarity: string;
  socPrePulsePct: number | null;
  ocvBaselineV: number | null;
  activeResistanceOhm: number | null;
  terminalOhm: number | null;
}

export interface CcSegmentLike {
  voltage_v: readonly number[];
  target_voltage_v: number | null;
  sample_interval_s: number;
  source_name: string;
}

export interface CcCurveSegmentsLike {
  sample_id: string;
  mode: string;
  segments: readonly CcSegmentLike[];
}

export interface CrossModalSheetsRequest {
  eisPoints: readonly EisAxisPoint[];
  visibleGittSeries?: readonly GittSeriesLike[] | null;
  pulsePayload?: { gittSeries?: readonly GittSeriesLike[]; dcrRows?: readonly DcrRowLike[] } | null;
  ccCurves?: readonly CcCurveSegmentsLike[] | null;
  arrheniusResult: ResistanceArrheniusFit<SampleArrheniusPoint> | ResistanceArrheniusFit | null;
  eisMetric: string;
  /**
   * The sample group the resistance fit belongs to, when the queue holds several samples: the
   * sheet then names each point's sample and the group (the merged label for a pooled fit).
   */
  arrheniusGroup?: string | null;
  conductivitySheet?: ExportSheet | null;
  extraSheets?: readonly ExportSheet[] | null;
}

const statistic = (stats: Readonly<Record<string, number | null>> | undefined, ...names: string[]): number | null => {
  for (const name of names) {
    const v = stats?.[name];
    if (typeof v === 'number' && Number.isFinite(v)) return v;
  }
  return null;
};

const fitParam = (p: EisAxisPoint, name: string): number | null => {
  const v = p.fit?.parameters?.[name];
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
};

/** Sheets of the cross-modal (and variable-temperature) workbook, each only when it has data. */
export function buildCrossModalSheets(req: CrossModalSheetsRequest): ExportSheet[] {
  const sheets: ExportSheet[] = [];
  if (req.eisPoints.length > 0) {
    sheets.push({
      name: '1_EIS_Kinetics',
      columns: [
        'Index', 'Sample', 'File', 'Voltage_V', 'Temperature_C', 'Time_min', 'Model', 'Needs_Refit', 'Rs_Ohm', 'Rsei_Ohm',
        'Rct_Ohm', 'C_eff_ct_F', 'Tau_ct_s', 'Wo_R_Ohm', 'Wo_T_s', 'Wo_P', 'Chi2_Reduced',
      ],
      rows: req.eisPoints.map((p, i) => ({
        Index: i + 1,
        Sample: p.sampleId,
        File: p.fileName,
        Voltage_V: p.voltageV,
        Temperature_C: p.temperatureC,
        Time_min: p.timeMin,
        Model: p.fit ? (p.fit.model_label ?? p.fit.model_key) : '未拟合',
        Needs_Refit: p.isDirty,
        Rs_Ohm: fitParameterValue(p.fit, 'Rs'),
        Rsei_Ohm: fitParameterValue(p.fit, 'Rsei'),
        Rct_Ohm: fitParameterValue(p.fit, 'Rct'),
        C_eff_ct_F: statistic(p.fit?.statistics, 'c_eff_ct_f', 'c_eff_f'),
        Tau_ct_s: statistic(p.fit?.statistics, 'tau_ct_s', 'tau_eff_s'),
        Wo_R_Ohm: fitParam(p, 'Wo_R'),
        Wo_T_s: fitParam(p, 'Wo_T'),
        Wo_P: fitParam(p, 'Wo_P'),
        Chi2_Reduced: statistic(p.fit?.statistics, 'chi2_reduced'),
      })),
    });
  }

  const gitt =
    req.visibleGittSeries && req.visibleGittSeries.length > 0 ? req.visibleGittSeries : (req.pulsePayload?.gittSeries ?? []);
  const gittRows = gitt.flatMap((s) =>
    s.points.map((p) => ({
      Series: s.seriesLabel,
      Polarity: s.polarity,
      Mobile_Ion: s.mobileIon,
      Pulse_Order: p.pulseOrder,
      Median_Voltage_V: p.medianVoltageV,
      D_app_cm2_s: p.dAppCm2PerS,
      log10_D_app: typeof p.dAppCm2PerS === 'number' && p.dAppCm2PerS > 0 ? Math.log10(p.dAppCm2PerS) : null,
    })),
  );
  if (gittRows.length > 0) {
    sheets.push({
      name: '2_GITT_Diffusion',
      columns: ['Series', 'Polarity', 'Mobile_Ion', 'Pulse_Order', 'Median_Voltage_V', 'D_app_cm2_s', 'log10_D_app'],
      rows: gittRows,
    });
  }

  const dcr = req.pulsePayload?.dcrRows ?? [];
  if (dcr.length > 0) {
    sheets.push({
      name: '3_DCR_Resistance',
      columns: ['File', 'Event_Index', 'Polarity', 'SOC_Pct', 'OCV_V', 'Active_DCR_Ohm', 'Terminal_DCR_Ohm'],
      rows: dcr.map((r) => ({
        File: r.fileName,
        Event_Index: r.eventIndex,
        Polarity: r.pulsePolarity,
        SOC_Pct: r.socPrePulsePct,
        OCV_V: r.ocvBaselineV,
        Active_DCR_Ohm: r.activeResistanceOhm ?? r.terminalOhm,
        Terminal_DCR_Ohm: r.terminalOhm,
      })),
    });
  }

  const ccRows = (req.ccCurves ?? []).flatMap((c) =>
    c.segments.map((s, i) => ({
      Sample: c.sample_id,
      Mode: c.mode,
      Segment_Index: i + 1,
      Start_V: s.voltage_v.length > 0 ? s.voltage_v[0] : null,
      End_V: s.voltage_v.length > 0 ? s.voltage_v[s.voltage_v.length - 1] : null,
      Target_V: s.target_voltage_v,
      Points: s.voltage_v.length,
      Duration_s: Math.max(0, (s.voltage_v.length - 1) * s.sample_interval_s),
      Source_File: s.source_name,
    })),
  );
  if (ccRows.length > 0) {
    sheets.push({
      name: '4_CC_Segments',
      columns: ['Sample', 'Mode', 'Segment_Index', 'Start_V', 'End_V', 'Target_V', 'Points', 'Duration_s', 'Source_File'],
      rows: ccRows,
    });
  }

  const arr = req.arrheniusResult;
  if (arr && arr.points.length > 0) {
    const group = req.arrheniusGroup ?? null;
    sheets.push({
      name: '5_EIS_Arrhenius',
      columns: [
        'Label', 'Metric', 'Form', 'Temperature_C', 'Temperature_K', 'Inv_1000_T_K', 'Resistance_Ohm', 'Ln_Conductance',
        'Fitted_Ln_Conductance', 'Ea_kJ_mol', 'Ea_eV', 'Uncertainty_eV', 'R_Squared',
        ...(group !== null ? ['Sample', 'Fit_Group'] : []),
      ],
      rows: arr.points.map((p, i) => ({
        ...(group !== null ? { Sample: (p as { sampleId?: unknown }).sampleId ?? '', Fit_Group: group } : {}),
        Label: (p as { label?: unknown }).label ?? '',
        Metric: req.eisMetric,
        Form: arr.form,
        Temperature_C: p.temperatureC,
        Temperature_K: p.temperatureK,
        Inv_1000_T_K: p.inv1000TK,
        Resistance_Ohm: p.resistanceOhm,
        Ln_Conductance: p.lnConductance,
        Fitted_Ln_Conductance: p.fittedLnConductance,
        Ea_kJ_mol: i === 0 ? arr.activationEnergyKjPerMol : null,
        Ea_eV: i === 0 ? arr.activationEnergyEv : null,
        Uncertainty_eV: i === 0 ? arr.uncertaintyEv : null,
        R_Squared: i === 0 ? arr.rSquared : null,
      })),
    });
  }

  if (req.conductivitySheet && req.conductivitySheet.rows.length > 0) sheets.push(req.conductivitySheet);
  for (const extra of req.extraSheets ?? []) if (extra.rows.length > 0) sheets.push(extra);
  return sheets;
}

export interface EisArrheniusWorkbookRequest {
  eisPoints: readonly EisAxisPoint[];
  eisSpectra: readonly SpectrumLike[];
  conductivityState: ConductivityState;
  metric: string;
  form: ResistanceArrheniusForm;
  selectedSample: string;
}

export const MSG_ARRHENIUS_EXPORT_NEEDS_DATA =
  '请先为至少 2 张谱图填写不同温度 T (°C) 并完成拟合或设定厚度/面积后再导出';

/** The sheets of the variable-temperature workbook, or the warning why there is nothing to export. */
export function prepareEisArrheniusWorkbook(
  req: EisArrheniusWorkbookRequest,
): { ok: true; sheets: ExportSheet[] } | { ok: false; warning: string } {
  const analysis = computeConductivityArrhenius({ eisPoints: req.eisPoints, eisSpectra: req.eisSpectra, state: req.conductivityState });
  const condSheet = buildConductivitySheet(analysis);
  const sample = fitSampleArrhenius({ eisPoints: req.eisPoints, arrheniusForm: req.form, selectedSample: req.selectedSample });
  const hasResistanceFit = sample.result !== null && sample.result.points.length >= 2;
  if (!hasResistanceFit && analysis.rows.length === 0) return { ok: false, warning: MSG_ARRHENIUS_EXPORT_NEEDS_DATA };
  return {
    ok: true,
    sheets: buildCrossModalSheets({
      eisPoints: req.eisPoints,
      visibleGittSeries: [],
      pulsePayload: { gittSeries: [], dcrRows: [] },
      ccCurves: [],
      arrheniusResult: sample.result,
      eisMetric: req.metric,
      arrheniusGroup: sample.sampleOptions.length > 1 ? (sample.merged ? ALL_SAMPLES_LABEL : sample.effectiveSample) : null,
      conductivitySheet: condSheet,
    }),
  };
}
