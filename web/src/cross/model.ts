// What the cross-modal workbench derives from the other modules' state: EIS points on the potential
// axis, the GITT series in scope, the dQ/dV trace and DCR points of the lower panel, the shared
// potential range and direction, and the diffusion coefficients of every method side by side.
import { computeEisDerived, derivedStateFor, type EisAxisPoint, type EisDerivedState } from '../eis/physics';
import { resolveEisFitSettings, spectrumKey } from '../eis/state/fitSettings';
import type { FitOutcome, SettingsMap, SpectrumData } from '../eis/types';
import { analyzeCvSet } from '../kinetics/analysis/cvAnalysis';
import { analyzePittDataset, pittDiffusivityPoints, type PittConfig } from '../kinetics/analysis/pitt';
import type { CvCurve, PittDataset } from '../kinetics/types';
import { chartPalette } from '../shell/chartHelpers';
import type { ExportSheet } from '../shell/workbook';
import type { CCCurve } from '../cc/types';
import type { CyclingDataset, KineticsState, PulseCrossModalPayload } from '../shell/hub/types';
import { analyzeCyclingDataset } from '../kinetics/cycling/analysis';

// ---- records ----------------------------------------------------------------------------------

export interface GittPoint {
  pulseOrder: number;
  medianVoltageV: number | null;
  xValue?: number | null;
  dAppCm2PerS: number | null;
}

export interface GittSeries {
  seriesId: string;
  seriesLabel: string;
  color?: string;
  polarity: string;
  mobileIon: string;
  electrodeRole: string;
  diffusivityLabel: string;
  metricKind: string;
  interpretationScope: string;
  visibleInPulse?: boolean;
  points: GittPoint[];
}

export interface DcrRow {
  fileName: string;
  eventIndex: number;
  pulsePolarity: string;
  socPrePulsePct: number | null;
  ocvBaselineV: number | null;
  activeResistanceOhm: number | null;
  terminalOhm: number | null;
}

export interface DqdvTrace {
  sourceLabel: string;
  unitLabel: string;
  potentialV: number[];
  absDqdv: number[];
  /** The ICA peaks the cycling analysis found on this curve (none for a CC trace). */
  peaks?: { label: string; potentialV: number }[];
}

export interface DcrPoint {
  fileName: string;
  eventIndex: number;
  voltageV: number;
  resistanceOhm: number;
}

export type DiffusionMethod = 'GITT' | 'PITT_short' | 'PITT_long' | 'EIS_Warburg' | 'CV_Randles';

export interface DiffusionPoint {
  potentialV: number;
  dCm2PerS: number;
  note?: string;
}

export interface DiffusionSeries {
  id: string;
  method: DiffusionMethod;
  label: string;
  color: string;
  scatterOnly: boolean;
  polarity?: 'charge' | 'discharge';
  points: DiffusionPoint[];
}

export type EisMetric = 'Rct' | 'Rsei' | 'Rs' | 'Wo_R';
export type CrossView = 'potential' | 'multi_d';
export type PanelMode = 'auto' | 'gitt' | 'dqdv' | 'dcr' | 'cc';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export const gittSeriesOf = (payload: PulseCrossModalPayload | null | undefined): GittSeries[] =>
  ((payload?.gittSeries ?? []) as GittSeries[]).filter((s) => s && Array.isArray(s.points));
export const dcrRowsOf = (payload: PulseCrossModalPayload | null | undefined): DcrRow[] => (payload?.dcrRows ?? []) as DcrRow[];

// ---- overrides ----------------------------------------------------------------------------------

/** The snapshot's entries overwritten by the current ones (values typed after a clear win). */
export function mergeUndoOverrides(
  snapshot: Readonly<Record<string, string>>,
  current: Readonly<Record<string, string>>,
): Record<string, string> {
  return { ...snapshot, ...current };
}

// ---- GITT scope ---------------------------------------------------------------------------------

export function syncedGittSeries(all: readonly GittSeries[]): GittSeries[] {
  return all.filter((s) => s.visibleInPulse !== false);
}

export function effectiveGittScope(scope: string, all: readonly GittSeries[]): string {
  if (scope === 'synced' || scope === 'all') return scope;
  return all.some((s) => s.seriesId === scope) ? scope : 'synced';
}

export function visibleGittSeries(all: readonly GittSeries[], scope: string, hidden: ReadonlySet<string>): GittSeries[] {
  const eff = effectiveGittScope(scope, all);
  const candidates = eff === 'all' ? [...all] : eff === 'synced' ? syncedGittSeries(all) : all.filter((s) => s.seriesId === eff);
  return candidates.filter((s) => !hidden.has(s.seriesId));
}

/** Anode series only (at least one "anode", no "cathode"): the potential axis runs low → high. */
export function potentialRunsLowToHigh(series: readonly GittSeries[]): boolean {
  return series.some((s) => s.electrodeRole === 'anode') && !series.some((s) => s.electrodeRole === 'cathode');
}

/** The sample token of a label (S01, Cell2, C3 between separators), upper-cased; none without one. */
export function sampleTokenOf(label: string): string | null {
  const m = /(?:^|[_\-\s.])((?:S|CELL|C)\d+)(?=$|[_\-\s.])/i.exec(label);
  return m ? m[1].toUpperCase() : null;
}

// ---- lower panel --------------------------------------------------------------------------------

export interface PanelAvailability {
  gitt: boolean;
  dqdv: boolean;
  dcr: boolean;
  cc: boolean;
}

export function lowerPanelMode(choice: PanelMode, a: PanelAvailability): Exclude<PanelMode, 'auto'> {
  if (choice === 'cc' && a.cc) return 'cc';
  if (choice === 'dqdv' && a.dqdv) return 'dqdv';
  if (choice === 'dcr' && a.dcr) return 'dcr';
  if (a.gitt) return 'gitt';
  if (a.dqdv) return 'dqdv';
  if (a.dcr) return 'dcr';
  if (a.cc) return 'cc';
  return 'gitt';
}

export const MSG_LOWER_NOTHING = '暂无可与上方 EIS 同轴对齐的数据：在脉冲页运行 GITT / DCR、在循环页导入充放电数据或在 CC 页拼接曲线后显示于此。';
export const MSG_GITT_NONE_SYNCED = 'GITT 页当前未勾选任何曲线；可在上方选择「全部 GITT 曲线」或单条曲线查看。';
export const MSG_GITT_ALL_HIDDEN = '当前筛选下无可见 GITT 曲线；请点击下方图例或切换筛选范围恢复显示';

/** The lower panel's text when it has nothing to draw, by why it is empty (null when it draws something). */
export function lowerPanelEmptyText(
  mode: Exclude<PanelMode, 'auto'>,
  o: { gittTotal: number; candidates: number; visible: number },
): string | null {
  if (mode !== 'gitt') return null;
  if (o.visible > 0) return null;
  if (o.gittTotal === 0) return MSG_LOWER_NOTHING;
  return o.candidates === 0 ? MSG_GITT_NONE_SYNCED : MSG_GITT_ALL_HIDDEN;
}

/** EIS voltages plus the lower panel's potentials, padded by max(8 %, 0.08 V); 1.5–3.5 V without any. */
export function sharedPotentialRange(values: readonly number[]): [number, number] {
  const v = values.filter(finite);
  if (v.length === 0) return [1.5, 3.5];
  const lo = Math.min(...v);
  const hi = Math.max(...v);
  const pad = Math.max((hi - lo) * 0.08, 0.08);
  return [lo - pad, hi + pad];
}

// ---- dQ/dV trace and DCR ------------------------------------------------------------------------

export interface IcaCurveLike {
  cycleNumber: number;
  polarity: string;
  voltageGridV: readonly number[];
  dQdV: readonly number[];
  icaUnit: string;
  peaks?: readonly { peakOrder: number; peakVoltageV: number }[];
}

export type CyclingAnalyzer = (dataset: CyclingDataset, config: Record<string, unknown>) => { icaDvaCurves?: readonly IcaCurveLike[] } | null;

/** The cycling page's own analysis (Part of the kinetics workbench), so both views show one curve. */
export const analyzeCyclingForCrossModal: CyclingAnalyzer = (dataset, config) => analyzeCyclingDataset(dataset, config as never);

/** "mAh/V" → "mAh·V⁻¹", "mAh/(g·V)" → "mAh·g⁻¹·V⁻¹"; anything else as it stands. */
export function icaUnitLabel(unit: string): string {
  if (unit === 'mAh/V') return 'mAh·V⁻¹';
  if (unit === 'mAh/(g·V)') return 'mAh·g⁻¹·V⁻¹';
  return unit;
}

/**
 * The selected (else first) cycling dataset's first ICA curve from the cycling analysis; with no
 * cycling data, a CC curve's |dt/dV|; else none.
 */
export function buildCrossModalDqdvTrace(
  kinetics: KineticsState,
  ccCurves: readonly CCCurve[],
  analyze: CyclingAnalyzer | null = analyzeCyclingForCrossModal,
): DqdvTrace | null {
  const datasets = kinetics.cyclingDatasets ?? [];
  if (datasets.length > 0 && analyze) {
    const ds = datasets.find((d) => d.datasetId === kinetics.selectedCyclingId) ?? datasets[0];
    const stored = kinetics.cyclingSettingsById?.[ds.datasetId];
    const config = stored && stored.contentSignature === ds.contentSignature ? stored.config : {};
    let curve: IcaCurveLike | undefined;
    try {
      curve = analyze(ds, config)?.icaDvaCurves?.[0];
    } catch {
      curve = undefined;
    }
    if (curve && curve.voltageGridV.length >= 4) {
      const potentialV: number[] = [];
      const absDqdv: number[] = [];
      curve.voltageGridV.forEach((v, i) => {
        const y = curve!.dQdV[i];
        if (finite(v) && finite(y)) {
          potentialV.push(v);
          absDqdv.push(Math.abs(y));
        }
      });
      if (potentialV.length >= 4) {
        return {
          sourceLabel: `${ds.fileName} (Cycle #${curve.cycleNumber} ${curve.polarity === 'discharge' ? 'DChg' : 'Chg'})`,
          unitLabel: `|dQ/dV| (${icaUnitLabel(curve.icaUnit)})`,
          potentialV,
          absDqdv,
          peaks: (curve.peaks ?? []).filter((p) => finite(p.peakVoltageV)).map((p) => ({ label: `P${p.peakOrder}`, potentialV: p.peakVoltageV })),
        };
      }
    }
  }
  const cc = ccCurves.find((c) => c.voltage_v.length >= 8 && c.voltage_v.length === c.total_time_s.length);
  if (!cc) return null;
  const potentialV: number[] = [];
  const absDqdv: number[] = [];
  let anchor = 0;
  for (let i = 1; i < cc.voltage_v.length; i += 1) {
    const dv = cc.voltage_v[i] - cc.voltage_v[anchor];
    if (!(Math.abs(dv) >= 0.005)) continue;
    potentialV.push((cc.voltage_v[i] + cc.voltage_v[anchor]) / 2);
    absDqdv.push(Math.max(0, cc.total_time_s[i] - cc.total_time_s[anchor]) / Math.abs(dv));
    anchor = i;
  }
  if (potentialV.length < 4) return null;
  return { sourceLabel: `${cc.sample_id} (CC dt/dV)`, unitLabel: '|dt/dV| (s·V⁻¹)', potentialV, absDqdv };
}

/** Rows with a finite OCV and resistance (active, else terminal), sorted by OCV. */
export function buildCrossModalDcrPoints(rows: readonly DcrRow[]): DcrPoint[] {
  const out: DcrPoint[] = [];
  for (const r of rows) {
    const resistance = finite(r.activeResistanceOhm) ? r.activeResistanceOhm : r.terminalOhm;
    if (!finite(r.ocvBaselineV) || !finite(resistance)) continue;
    out.push({ fileName: r.fileName, eventIndex: r.eventIndex, voltageV: r.ocvBaselineV, resistanceOhm: resistance });
  }
  return out.sort((a, b) => a.voltageV - b.voltageV);
}

// ---- multi-method diffusion --------------------------------------------------------------------

const PITT_SHORT_COLORS = ['#0E7490', '#0284C7', '#0369A1', '#1D4ED8'];
const PITT_LONG_COLORS = ['#059669', '#0D9488', '#15803D', '#047857'];
const EIS_COLORS = ['#D97706', '#EA580C', '#B45309', '#DC2626'];
const CV_COLOR = '#7C3AED';

/** Scatter only below 2 points or when two neighbouring points share a potential (within 1 µV). */
function crowded(points: readonly DiffusionPoint[]): boolean {
  if (points.length < 2) return true;
  for (let i = 1; i < points.length; i += 1) if (Math.abs(points[i].potentialV - points[i - 1].potentialV) <= 1e-6) return true;
  return false;
}

function gittDiffusion(series: readonly GittSeries[]): DiffusionSeries[] {
  const out: DiffusionSeries[] = [];
  series.forEach((s, k) => {
    const points = s.points
      .filter((p) => finite(p.medianVoltageV) && finite(p.dAppCm2PerS) && p.dAppCm2PerS > 0)
      .map((p) => ({ potentialV: p.medianVoltageV as number, dCm2PerS: p.dAppCm2PerS as number }))
      .sort((a, b) => a.potentialV - b.potentialV);
    if (points.length === 0) return;
    out.push({
      id: `gitt-${s.seriesId}`,
      method: 'GITT',
      label: `D_GITT (${s.seriesLabel})`,
      color: s.color ?? chartPalette[k % chartPalette.length],
      scatterOnly: points.length < 2,
      polarity: s.polarity === 'charge' || s.polarity === 'discharge' ? s.polarity : undefined,
      points,
    });
  });
  return out;
}

interface SettingsRecord {
  contentSignature?: string;
  config?: Record<string, unknown>;
}

function pittDiffusion(kinetics: KineticsState): DiffusionSeries[] {
  const datasets = (kinetics.pittDatasets ?? []) as PittDataset[];
  if (datasets.length === 0) return [];
  const selectedId = kinetics.selectedPittId as string | null | undefined;
  const ds = datasets.find((d) => d.datasetId === selectedId) ?? datasets[0];
  const stored = (kinetics.pittSettingsById as Record<string, SettingsRecord> | undefined)?.[ds.datasetId];
  const config = stored && stored.contentSignature === ds.contentSignature ? (stored.config as Partial<PittConfig>) : null;
  let points;
  try {
    points = pittDiffusivityPoints(ds, analyzePittDataset(ds, config));
  } catch {
    return [];
  }
  const stepDelta = new Map(ds.steps.map((s) => [s.stepNumber, s.deltaPotentialV]));
  // Branches: a new one when the polarity changes or the equilibrium potential runs back > 0.1 mV.
  const branches: Array<{ polarity: 'charge' | 'discharge'; points: typeof points }> = [];
  for (const p of points) {
    const delta = finite(p.deltaPotentialV) ? p.deltaPotentialV : finite(stepDelta.get(p.stepNumber)) ? (stepDelta.get(p.stepNumber) as number) : 0;
    const polarity = delta >= 0 ? 'charge' : 'discharge';
    const cur = branches[branches.length - 1];
    const prev = cur?.points[cur.points.length - 1];
    const back =
      prev !== undefined &&
      (polarity === 'charge' ? p.equilibriumPotentialV < prev.equilibriumPotentialV - 1e-4 : p.equilibriumPotentialV > prev.equilibriumPotentialV + 1e-4);
    if (!cur || cur.polarity !== polarity || back) branches.push({ polarity, points: [p] });
    else cur.points.push(p);
  }
  const several = branches.length > 1;
  const perPolarity = { charge: branches.filter((b) => b.polarity === 'charge').length, discharge: branches.filter((b) => b.polarity === 'discharge').length };
  const seen = { charge: 0, discharge: 0 };
  const out: DiffusionSeries[] = [];
  branches.forEach((b, i) => {
    seen[b.polarity] += 1;
    const sweep = b.polarity === 'charge' ? '正扫' : '反扫';
    const labelSuffix = several ? ` [${sweep}]${perPolarity[b.polarity] > 1 ? ` #${seen[b.polarity]}` : ''}` : '';
    const idSuffix = several ? `-b${i + 1}` : '';
    const note = (n: number) => `阶跃 ${n} (${sweep})`;
    const short = b.points
      .filter((p) => finite(p.dShortCm2PerS) && p.dShortCm2PerS > 0)
      .map((p) => ({ potentialV: p.equilibriumPotentialV, dCm2PerS: p.dShortCm2PerS as number, note: note(p.stepNumber) }));
    const long = b.points
      .filter((p) => finite(p.dLongCm2PerS) && p.dLongCm2PerS > 0)
      .map((p) => ({ potentialV: p.equilibriumPotentialV, dCm2PerS: p.dLongCm2PerS as number, note: note(p.stepNumber) }));
    if (short.length > 0) {
      out.push({
        id: `pitt-short-${ds.datasetId}${idSuffix}`,
        method: 'PITT_short',
        label: `D_PITT 短时 (${ds.fileName})${labelSuffix}`,
        color: PITT_SHORT_COLORS[i % 4],
        scatterOnly: crowded(short),
        polarity: b.polarity,
        points: short,
      });
    }
    if (long.length > 0) {
      out.push({
        id: `pitt-long-${ds.datasetId}${idSuffix}`,
        method: 'PITT_long',
        label: `D_PITT 长时 (${ds.fileName})${labelSuffix}`,
        color: PITT_LONG_COLORS[i % 4],
        scatterOnly: crowded(long),
        polarity: b.polarity,
        points: long,
      });
    }
  });
  return out;
}

const CONDITION_TOKEN = /^(?:-?\d+(?:[p.]\d+)?V|-?\d+(?:\.\d+)?(?:degC|°C|℃|C)|\d+(?:[p.]\d+)?(?:MIN|M|H|HR|S))$/i;

export interface EisDiffusionInput {
  eisPoints: readonly EisAxisPoint[];
  spectra: readonly SpectrumData[];
  fits: Readonly<Record<string, FitOutcome | undefined>>;
  settings: SettingsMap | null | undefined;
  derivedStates: Readonly<Record<string, EisDerivedState | undefined>>;
}

function eisDiffusion(input: EisDiffusionInput): DiffusionSeries[] {
  const byKey = new Map(input.spectra.map((s) => [spectrumKey(s), s]));
  const groups = new Map<string, { sample: string; explicit: boolean; temperatureC: number | null; points: DiffusionPoint[] }>();
  const temperatures = new Set<number>();
  for (const p of input.eisPoints) {
    if (!finite(p.voltageV) || p.isDirty) continue;
    const spectrum = byKey.get(p.key);
    if (!spectrum) continue;
    const base = derivedStateFor(input.derivedStates, spectrum);
    const state = finite(p.temperatureC) ? { ...base, temperatureC: String(p.temperatureC) } : base;
    let d: number | null = null;
    try {
      const r = computeEisDerived({
        spectrum,
        fit: p.fit,
        isFitDirty: false,
        excludedIndices: resolveEisFitSettings(input.settings, p.key).excludedIndices,
        state,
      });
      if (r.warburg.qcStatus !== 'rejected' && finite(r.warburg.diffusivityCm2PerS) && r.warburg.diffusivityCm2PerS > 0) d = r.warburg.diffusivityCm2PerS;
    } catch {
      d = null;
    }
    if (d === null) continue;
    const explicit = p.hasExplicitSampleId;
    const sample = explicit || (p.sampleId !== '' && !CONDITION_TOKEN.test(p.sampleId)) ? p.sampleId : '';
    const t = finite(p.temperatureC) ? p.temperatureC : null;
    if (t !== null) temperatures.add(t);
    const key = `${sample}\u0000${t ?? ''}`;
    const g = groups.get(key) ?? { sample, explicit, temperatureC: t, points: [] };
    g.points.push({ potentialV: p.voltageV, dCm2PerS: d });
    groups.set(key, g);
  }
  const list = [...groups.values()];
  const spanT = temperatures.size > 1;
  return list.map((g, i) => {
    g.points.sort((a, b) => a.potentialV - b.potentialV);
    const parts: string[] = [];
    if ((list.length > 1 || g.explicit) && g.sample !== '') parts.push(g.sample);
    if (spanT && g.temperatureC !== null) parts.push(`${g.temperatureC}°C`);
    return {
      id: list.length === 1 ? 'eis-warburg' : `eis-warburg-${i + 1}`,
      method: 'EIS_Warburg' as const,
      label: parts.length > 0 ? `D_EIS (${parts.join(', ')})` : 'D_EIS (低频 Warburg)',
      color: EIS_COLORS[i % 4],
      scatterOnly: !g.explicit || crowded(g.points),
      points: g.points,
    };
  });
}

function cvDiffusion(kinetics: KineticsState): DiffusionSeries[] {
  const curves = (kinetics.cvCurves ?? []) as CvCurve[];
  if (curves.length < 3) return [];
  let analysis;
  try {
    analysis = analyzeCvSet({
      curves,
      config: (kinetics.cvConfig as Record<string, unknown> | undefined) ?? null,
      scanRateOverrides: (kinetics.cvScanRateOverrides as Record<string, never> | undefined) ?? null,
    });
  } catch {
    return [];
  }
  const points: DiffusionPoint[] = [];
  for (const c of analysis.multiPeak.couples) {
    if (!finite(c.formalPotentialEHalfV) || c.qcStatus === 'rejected') continue;
    const d = c.meanDCvCm2PerS ?? c.dCvAnodicCm2PerS ?? c.dCvCathodicCm2PerS;
    if (!finite(d) || d <= 0) continue;
    points.push({ potentialV: c.formalPotentialEHalfV, dCm2PerS: d, note: `${c.label} 表观扩散` });
  }
  points.sort((a, b) => a.potentialV - b.potentialV);
  if (points.length > 0) {
    return [
      {
        id: 'cv-randles',
        method: 'CV_Randles',
        label: points.length > 1 ? `D_CV 多峰 (${points.length} 峰 · Randles-Ševčík)` : 'D_CV (Randles-Ševčík)',
        color: CV_COLOR,
        scatterOnly: crowded(points),
        points,
      },
    ];
  }
  const rs = analysis.randlesSevcik;
  if (analysis.multiPeak.totalDetectedFamilies === 0 && rs.qcStatus !== 'rejected' && finite(rs.meanDCvCm2PerS) && rs.meanDCvCm2PerS > 0) {
    const halves = analysis.curves.filter((c) => c.includedInFit && finite(c.eHalfV)).map((c) => c.eHalfV as number);
    if (halves.length > 0) {
      const e = halves.reduce((a, b) => a + b, 0) / halves.length;
      return [{ id: 'cv-randles', method: 'CV_Randles', label: 'D_CV (Randles-Ševčík)', color: CV_COLOR, scatterOnly: true, points: [{ potentialV: e, dCm2PerS: rs.meanDCvCm2PerS, note: 'E_1/2 表观扩散' }] }];
    }
  }
  return [];
}

export interface MultiMethodInput extends EisDiffusionInput {
  visibleGittSeries: readonly GittSeries[];
  kineticsState: KineticsState;
}

/** Diffusion coefficients of GITT, PITT (short, long), EIS Warburg and CV, in this order. */
export function collectMultiMethodDiffusion(input: MultiMethodInput): DiffusionSeries[] {
  return [
    ...gittDiffusion(input.visibleGittSeries),
    ...pittDiffusion(input.kineticsState),
    ...eisDiffusion(input),
    ...cvDiffusion(input.kineticsState),
  ];
}

export const MULTI_METHOD_SHEET = '7_Multi_Method_D';

export const DQDV_TRACE_SHEET = '8_dQdV_Trace';

/** The lower panel's dQ/dV trace as a sheet: its source, unit, and |dQ/dV| against potential. */
export function dqdvTraceSheet(trace: DqdvTrace | null): ExportSheet | null {
  if (!trace || trace.potentialV.length === 0) return null;
  return {
    name: DQDV_TRACE_SHEET,
    columns: ['Source', 'Unit', 'Potential_V', 'abs_dQdV'],
    rows: trace.potentialV.map((e, i) => ({ Source: trace.sourceLabel, Unit: trace.unitLabel, Potential_V: e, abs_dQdV: trace.absDqdv[i] })),
  };
}

export function multiMethodDiffusionSheet(series: readonly DiffusionSeries[]): ExportSheet | null {
  const rows = series.flatMap((s) =>
    s.points.map((p) => ({
      Method: s.method,
      Series: s.label,
      Potential_V: p.potentialV,
      D_cm2_s: p.dCm2PerS,
      log10_D_cm2_s: Math.log10(p.dCm2PerS),
      Note: p.note ?? null,
    })),
  );
  if (rows.length === 0) return null;
  return { name: MULTI_METHOD_SHEET, columns: ['Method', 'Series', 'Potential_V', 'D_cm2_s', 'log10_D_cm2_s', 'Note'], rows };
}

/** Until chosen: the diffusion view when only PITT or CV data exist, else the potential view. */
export function initialCrossView(hasEis: boolean, hasGitt: boolean, hasCc: boolean, kinetics: KineticsState): CrossView {
  const hasPittOrCv = (kinetics.pittDatasets ?? []).length > 0 || (kinetics.cvCurves ?? []).length > 0;
  return !hasEis && !hasGitt && !hasCc && hasPittOrCv ? 'multi_d' : 'potential';
}
