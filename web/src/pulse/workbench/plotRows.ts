// Plot rows of analysed GITT files: the single-pulse diagnostic model (rest–pulse–rest timeline,
// √t points with the fit window, τ points, reference potentials) and the six plot-row tables the
// pages, the workbooks and the OriginPro payload draw from. Everything here is pure.
import type { CanonicalRow } from '../canonical/types';
import { linearFit } from '../../shell/statistics';
import { groupGittTicks, gittTimeAxis, type GittTick, type RegressionWindowResult } from '../science/gittEngine';
import type { GittPulseResult } from '../science/gittPulse';
import type {
  FullTraceRow,
  GittPlotBundle,
  PulseResponseRow,
  SqrtFitRow,
  TauVoltageRow,
  WhVoltageRow,
} from '../export/plotSources';

export type PulseSegment = 'pre_rest' | 'pulse' | 'post_rest';

export interface TimelinePoint {
  id: string;
  timeMinutes: number;
  voltageV: number;
  segment: PulseSegment;
}

export interface SqrtTimePoint {
  id: string;
  timeS: number;
  sqrtTimeSqrtS: number;
  voltageV: number;
  inFitWindow: boolean;
}

export interface TauVoltagePoint {
  id: string;
  tauS: number;
  voltageV: number;
}

export interface FitLine {
  startSqrtTime: number;
  endSqrtTime: number;
  startVoltageV: number;
  endVoltageV: number;
}

export interface GittSinglePulseModel {
  pulseId: string;
  pulseAnalysisStepId: string;
  timeline: TimelinePoint[];
  sqrtTimePoints: SqrtTimePoint[];
  tauVoltagePoints: TauVoltagePoint[];
  fitLine: FitLine | null;
  fitSlopeVPerSqrtS: number | null;
  fitInterceptV: number | null;
  fitRSquared: number | null;
  fitPointCount: number;
  fitIsManual: boolean;
  fitWindowLabel: string | null;
  pulseStartMinutes: number | null;
  pulseEndMinutes: number | null;
  preRestEndPotentialV: number | null;
  pulseStartVoltageV: number | null;
  pulseBaselineExtrapolatedV: number | null;
  pulseEndVoltageV: number | null;
  postRestEndPotentialV: number | null;
}

/** The √t fit drawn for a pulse: which rows it used, its span and its line. */
export interface PulseFitWindow {
  fittedRowIds: Set<string>;
  startS: number | null;
  endS: number | null;
  slope: number;
  intercept: number;
  rSquared: number | null;
  manual: boolean;
}

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);
const orNull = (x: unknown): number | null => (finite(x) ? x : null);
const EPS = 1e-9;
const NS_PER_MINUTE = 60_000_000_000;

// ---- row order and step groups ------------------------------------------------------------------

const collator = new Intl.Collator();
export const rowTimeNs = (r: CanonicalRow): bigint => r.elapsedTimeTicks * r.timeResolutionNs;

function compareRows(a: CanonicalRow, b: CanonicalRow): number {
  const ta = rowTimeNs(a);
  const tb = rowTimeNs(b);
  if (ta !== tb) return ta < tb ? -1 : 1;
  if (a.recordSequence !== b.recordSequence) return a.recordSequence < b.recordSequence ? -1 : 1;
  return collator.compare(a.rowId, b.rowId);
}

const sortedCache = new WeakMap<readonly CanonicalRow[], readonly CanonicalRow[]>();

/** Rows by time, then record sequence, then row id; the input list is returned when already in order. */
export function rowsInTimeOrder(rows: readonly CanonicalRow[]): readonly CanonicalRow[] {
  const cached = sortedCache.get(rows);
  if (cached) return cached;
  let ordered = true;
  for (let i = 1; i < rows.length && ordered; i++) if (compareRows(rows[i - 1], rows[i]) > 0) ordered = false;
  const out = ordered ? rows : rows.slice().sort(compareRows);
  sortedCache.set(rows, out);
  return out;
}

/**
 * Minutes of each row from an origin row. With one tick length for all rows the tick difference is
 * taken once as an exact integer and scaled in floating point (exact below 2⁵³ ns, about 104 days);
 * mixed tick lengths use the full nanosecond product.
 */
export function minutesFrom(origin: CanonicalRow, rows: readonly CanonicalRow[]): number[] {
  const res = origin.timeResolutionNs;
  const out = new Array<number>(rows.length);
  const t0 = origin.elapsedTimeTicks;
  const t0ns = rowTimeNs(origin);
  const scale = Number(res) / NS_PER_MINUTE;
  for (let i = 0; i < rows.length; i++) {
    const r = rows[i];
    out[i] = r.timeResolutionNs === res ? Number(r.elapsedTimeTicks - t0) * scale : Number(rowTimeNs(r) - t0ns) / NS_PER_MINUTE;
  }
  return out;
}

export interface StepGroup {
  stepId: string;
  rows: CanonicalRow[];
}

/** Rows grouped by analysis step wherever they lie, groups ordered by their first row. */
export function stepGroups(orderedRows: readonly CanonicalRow[]): StepGroup[] {
  const byId = new Map<string, StepGroup>();
  const out: StepGroup[] = [];
  for (const r of orderedRows) {
    let g = byId.get(r.analysisStepId);
    if (!g) {
      g = { stepId: r.analysisStepId, rows: [] };
      byId.set(r.analysisStepId, g);
      out.push(g);
    }
    g.rows.push(r);
  }
  return out;
}

/** The analysis step of a GITT pulse id: the text after its last ":gitt:" (null without one). */
export function gittPulseStepId(pulseId: string): string | null {
  const k = pulseId.lastIndexOf(':gitt:');
  return k < 0 ? null : pulseId.slice(k + ':gitt:'.length);
}

// ---- reductions ---------------------------------------------------------------------------------

/**
 * At most about N rows that keep every voltage extreme: buckets of ⌈n ÷ (N ÷ 4)⌉ rows each give
 * their first, lowest, highest and last row in time order.
 */
export function reduceVoltagePreserving(rows: readonly CanonicalRow[], limit: number): CanonicalRow[] {
  if (rows.length <= limit) return rows.slice();
  const size = Math.max(1, Math.ceil(rows.length / Math.max(1, limit / 4)));
  const out: CanonicalRow[] = [];
  for (let start = 0; start < rows.length; start += size) {
    const end = Math.min(rows.length, start + size);
    let lo = start;
    let hi = start;
    for (let i = start + 1; i < end; i++) {
      if (rows[i].voltageV < rows[lo].voltageV) lo = i;
      if (rows[i].voltageV > rows[hi].voltageV) hi = i;
    }
    const picks = [...new Set([start, lo, hi, end - 1])].sort((a, b) => a - b);
    for (const i of picks) if (out[out.length - 1] !== rows[i]) out.push(rows[i]);
  }
  return out;
}

/** The reduced voltage–time series of a file: minutes from the first kept row. */
export function reducedVoltageTimeSeries(rows: readonly CanonicalRow[], limit = 900): { id: string; timeMinutes: number; voltageV: number }[] {
  const kept = reduceVoltagePreserving(rowsInTimeOrder(rows), limit);
  if (kept.length === 0) return [];
  const t0 = rowTimeNs(kept[0]);
  return kept.map((r) => ({ id: r.rowId, timeMinutes: Number(rowTimeNs(r) - t0) / NS_PER_MINUTE, voltageV: r.voltageV }));
}

// ---- fit window ---------------------------------------------------------------------------------

/** The pulse step's non-rest rows merged per time, on the step clock; finite t ≥ 0 and voltage. */
export function pulseTicks(pulseRows: readonly CanonicalRow[]): GittTick[] {
  const loaded = pulseRows.filter((r) => r.canonicalStepType !== 'rest');
  if (loaded.length === 0) return [];
  return gittTimeAxis(groupGittTicks(loaded))
    .filter((t) => finite(t.timeS) && (t.timeS as number) >= 0 && finite(t.voltageV))
    .sort((a, b) => (a.timeS as number) - (b.timeS as number) || (a.recordSequence < b.recordSequence ? -1 : a.recordSequence > b.recordSequence ? 1 : 0));
}

function formatBound(x: number): string {
  const near = Math.round(x);
  if (x >= 5 && Math.abs(x - near) <= 0.15) return String(near);
  const r = Math.round(x * 10) / 10;
  return Number.isInteger(r) ? String(r) : r.toFixed(1);
}

/** "{a}–{b} s", each bound the nearest integer from 5 s when within 0.15 s of it, else one decimal. */
export function fitWindowLabel(startS: number, endS: number): string {
  return `${formatBound(startS)}–${formatBound(endS)} s`;
}

const inRange = (t: number, a: number, b: number) => t >= a - EPS && t <= b + EPS;
const rowIdsOf = (ticks: readonly GittTick[]) => new Set(ticks.flatMap((t) => t.contributingRowIds));
const windowById = (r: GittPulseResult, id: string): RegressionWindowResult | undefined => r.regressionWindows.find((w) => w.windowId === id);

function usableWindow(w: RegressionWindowResult | undefined): w is RegressionWindowResult {
  return !!w && w.uniqueTimePointCount >= 2 && finite(w.slopeVPerSqrtS) && finite(w.interceptV) && finite(w.rSquared);
}

/** The fit a pulse shows: a usable manual window, else the active auxiliary window, else the first 5 points. */
export function pulseFitWindow(result: GittPulseResult, ticks: readonly GittTick[]): PulseFitWindow | null {
  const manual = windowById(result, 'manual');
  if (usableWindow(manual)) {
    const start = orNull(manual.actualStartS) ?? orNull(manual.requestedStartS);
    const end = orNull(manual.actualEndS) ?? orNull(manual.requestedEndS);
    const points = start !== null && end !== null ? ticks.filter((t) => inRange(t.timeS as number, start, end)) : [];
    let fitted: Set<string>;
    if (points.length >= 2) fitted = rowIdsOf(points);
    else if ((result.fitDiagnostics.windowSelectionMode as string) === 'manual') fitted = new Set(result.fitDiagnostics.fitContributingRowIds);
    else fitted = new Set();
    return {
      fittedRowIds: fitted,
      startS: points.length >= 2 ? (points[0].timeS as number) : orNull(manual.actualStartS),
      endS: points.length >= 2 ? (points[points.length - 1].timeS as number) : orNull(manual.actualEndS),
      slope: manual.slopeVPerSqrtS as number,
      intercept: manual.interceptV as number,
      rSquared: manual.rSquared,
      manual: true,
    };
  }
  const positive = ticks.filter((t) => (t.timeS as number) > 0);
  if (result.activeAuxiliarySlopeWindowId) {
    const w = windowById(result, result.activeAuxiliarySlopeWindowId);
    if (!usableWindow(w) || w.status === 'infeasible') return null;
    const start = orNull(w.actualStartS) ?? orNull(w.requestedStartS);
    const end = orNull(w.actualEndS) ?? orNull(w.requestedEndS);
    const points = start !== null && end !== null ? positive.filter((t) => inRange(t.timeS as number, start, end)) : [];
    return {
      fittedRowIds: rowIdsOf(points),
      startS: points.length ? (points[0].timeS as number) : start,
      endS: points.length ? (points[points.length - 1].timeS as number) : end,
      slope: w.slopeVPerSqrtS as number,
      intercept: w.interceptV as number,
      rSquared: w.rSquared,
      manual: false,
    };
  }
  const first = positive.slice(0, 5);
  if (first.length < 2) return null;
  const fit = linearFit(first.map((t) => Math.sqrt(t.timeS as number)), first.map((t) => t.voltageV));
  if (!fit || !finite(fit.slope) || !finite(fit.intercept)) return null;
  return {
    fittedRowIds: rowIdsOf(first),
    startS: first[0].timeS as number,
    endS: first[first.length - 1].timeS as number,
    slope: fit.slope,
    intercept: fit.intercept,
    rSquared: orNull(fit.rSquared),
    manual: false,
  };
}

// ---- single-pulse diagnostic model --------------------------------------------------------------

interface PulseContext {
  model: GittSinglePulseModel;
  ticks: GittTick[];
  fit: PulseFitWindow | null;
}

const TIMELINE_LIMIT = 1200;

function buildPulseContext(groups: readonly StepGroup[], groupIndex: ReadonlyMap<string, number>, result: GittPulseResult): PulseContext | null {
  const stepId = gittPulseStepId(result.pulseId);
  if (stepId === null) return null;
  const k = groupIndex.get(stepId);
  if (k === undefined) return null;
  const pulseRows = groups[k].rows;
  const prev = groups[k - 1];
  const next = groups[k + 1];
  let pre: readonly CanonicalRow[] = prev && prev.rows[0].canonicalStepType === 'rest' ? prev.rows : [];
  let pulse: readonly CanonicalRow[] = pulseRows;
  let post: readonly CanonicalRow[] = next && next.rows[0].canonicalStepType === 'rest' ? next.rows : [];
  if (pre.length + pulse.length + post.length > TIMELINE_LIMIT) {
    pre = reduceVoltagePreserving(pre, 480);
    pulse = reduceVoltagePreserving(pulse, 240);
    post = reduceVoltagePreserving(post, 480);
  }
  const first = pre[0] ?? pulse[0] ?? post[0];
  const t0 = first ? rowTimeNs(first) : 0n;
  const minutes = (r: CanonicalRow) => Number(rowTimeNs(r) - t0) / NS_PER_MINUTE;
  const timeline: TimelinePoint[] = [];
  for (const [rows, segment] of [[pre, 'pre_rest'], [pulse, 'pulse'], [post, 'post_rest']] as const) {
    for (const r of rows) timeline.push({ id: r.rowId, timeMinutes: minutes(r), voltageV: r.voltageV, segment });
  }
  const ticks = pulseTicks(pulseRows);
  const fit = pulseFitWindow(result, ticks);
  const sqrtTimePoints: SqrtTimePoint[] = ticks.map((t) => ({
    id: t.contributingRowIds.join('|'),
    timeS: t.timeS as number,
    sqrtTimeSqrtS: Math.sqrt(t.timeS as number),
    voltageV: t.voltageV,
    inFitWindow: !!fit && t.contributingRowIds.some((id) => fit.fittedRowIds.has(id)),
  }));
  const tauVoltagePoints = ticks.filter((t) => (t.timeS as number) > 0).map((t) => ({ id: t.contributingRowIds.join('|'), tauS: t.timeS as number, voltageV: t.voltageV }));
  let fitLine: FitLine | null = null;
  if (fit && fit.startS !== null && fit.endS !== null && fit.startS >= 0 && fit.endS >= 0) {
    const a = Math.sqrt(fit.startS);
    const b = Math.sqrt(fit.endS);
    fitLine = { startSqrtTime: a, endSqrtTime: b, startVoltageV: fit.intercept + fit.slope * a, endVoltageV: fit.intercept + fit.slope * b };
  }
  const model: GittSinglePulseModel = {
    pulseId: result.pulseId,
    pulseAnalysisStepId: stepId,
    timeline,
    sqrtTimePoints,
    tauVoltagePoints,
    fitLine,
    fitSlopeVPerSqrtS: fit ? fit.slope : null,
    fitInterceptV: fit ? fit.intercept : null,
    fitRSquared: fit ? fit.rSquared : null,
    fitPointCount: sqrtTimePoints.filter((p) => p.inFitWindow).length,
    fitIsManual: fit?.manual ?? false,
    fitWindowLabel: fit && fit.startS !== null && fit.endS !== null ? fitWindowLabel(fit.startS, fit.endS) : null,
    pulseStartMinutes: pulseRows.length ? Number(rowTimeNs(pulseRows[0]) - t0) / NS_PER_MINUTE : null,
    pulseEndMinutes: pulseRows.length ? Number(rowTimeNs(pulseRows[pulseRows.length - 1]) - t0) / NS_PER_MINUTE : null,
    preRestEndPotentialV: orNull(result.preRestEndPotentialV),
    pulseStartVoltageV: orNull(result.pulseT0VoltageV),
    pulseBaselineExtrapolatedV: orNull(result.pulseBaselineExtrapolatedV),
    pulseEndVoltageV: orNull(result.pulseEndVoltageV),
    postRestEndPotentialV: orNull(result.postRestEndPotentialV),
  };
  return { model, ticks, fit };
}

/** Step groups of a file with an index by step id, cached per row list. */
const groupCache = new WeakMap<readonly CanonicalRow[], { groups: StepGroup[]; index: Map<string, number> }>();
function groupsOf(rows: readonly CanonicalRow[]) {
  let g = groupCache.get(rows);
  if (!g) {
    const groups = stepGroups(rowsInTimeOrder(rows));
    g = { groups, index: new Map(groups.map((x, i) => [x.stepId, i])) };
    groupCache.set(rows, g);
  }
  return g;
}

/** The single-pulse diagnostic model of one GITT result over a file's rows; null when its step is not found. */
export function buildSinglePulseModel(rows: readonly CanonicalRow[], result: GittPulseResult): GittSinglePulseModel | null {
  const { groups, index } = groupsOf(rows);
  return buildPulseContext(groups, index, result)?.model ?? null;
}

// ---- plot-row tables ----------------------------------------------------------------------------

/** The legacy window's points: after dropping the first point, the first 5 with t > 0. */
function legacyTimes(ticks: readonly GittTick[]): Set<number> {
  return new Set(ticks.slice(1).filter((t) => (t.timeS as number) > 0).slice(0, 5).map((t) => t.timeS as number));
}

/**
 * Whether a time lies in a requested window. Windows that start at 0 leave the loaded t = 0 point
 * out, as the engine's own selection does (0 < t ≤ end).
 */
function inRequested(w: RegressionWindowResult, t: number): boolean {
  if (!finite(w.requestedStartS) || !finite(w.requestedEndS)) return false;
  if (w.requestedStartS === 0 && !(t > 0)) return false;
  return inRange(t, w.requestedStartS, w.requestedEndS);
}

function whRow(r: GittPulseResult, pulseOrder: number | null): WhVoltageRow {
  const windowD = (id: string) => orNull(windowById(r, id)?.metricValueCm2PerS);
  return {
    pulseId: r.pulseId,
    pulseOrder,
    medianVoltageV: orNull(r.medianVoltageV),
    postRestEndPotentialV: orNull(r.postRestEndPotentialV),
    whEndpointResultCm2PerS: orNull(r.metricValueCm2PerS),
    regressionCandidateResultCm2PerS: orNull(r.regressionCandidateMetricValueCm2PerS),
    legacyFirst5ResultCm2PerS: windowD('legacy_first_5'),
    cfx10sResultCm2PerS: windowD('cfx_10s'),
    cfx4To25ResultCm2PerS: windowD('cfx_4_25s'),
    cfx1To64ResultCm2PerS: windowD('cfx_1_64s'),
    manualResultCm2PerS: windowD('manual'),
    pulseT0VoltageV: orNull(r.pulseT0VoltageV),
    pulseT0CurrentA: orNull(r.pulseT0CurrentA),
    endpointStartTimeS: orNull(r.endpointStartTimeS),
    firstPositivePulseTimeS: orNull(r.firstPositivePulseTimeS),
    firstPositivePulseVoltageV: orNull(r.firstPositivePulseVoltageV),
    pulseStartVoltageV: orNull(r.pulseStartVoltageV),
    pulseEndVoltageV: orNull(r.pulseEndVoltageV),
    regressionLog10DRange: orNull(r.regressionWindowSensitivity?.log10DRange),
    windowStabilityDecades: orNull(r.windowStabilityDecades),
    methodDivergenceDecades: orNull(r.methodDivergenceDecades),
    absMethodDivergenceDecades: orNull(r.absMethodDivergenceDecades),
    endpointStartTemporalResolutionS: orNull(r.endpointStartTemporalResolutionS),
    initialObservedDropV: orNull(r.initialObservedDropV),
    primaryEndpointQcStatus: r.primaryEndpointQcStatus ?? null,
    primaryComparisonEligibility: r.primaryComparisonEligibility ?? null,
    cfx10SlopeQcStatus: r.cfx10SlopeQcStatus ?? null,
    primaryEndpointQcReasons: JSON.stringify(r.primaryEndpointQcReasons ?? []),
    cfx10SlopeQcReasons: JSON.stringify(r.cfx10SlopeQcReasons ?? []),
    deltaEtV: orNull(r.deltaEtV),
    deltaEsV: orNull(r.deltaEsV),
    preRestLastRawVoltageV: orNull(r.preRestLastRawVoltageV),
    postRestLastRawVoltageV: orNull(r.postRestLastRawVoltageV),
    deltaEsRawV: orNull(r.deltaEsRawV),
    restEstimatorDifferencePreV: orNull(r.restEstimatorDifferencePreV),
    restEstimatorDifferencePostV: orNull(r.restEstimatorDifferencePostV),
    legacyFirstPositiveDeltaEtV: orNull(r.legacyFirstPositiveDeltaEtV),
    legacyFirstPositiveEndpointMetricValueCm2PerS: orNull(r.legacyFirstPositiveEndpointMetricValueCm2PerS),
    deltaEtDefinitionDifferenceV: orNull(r.deltaEtDefinitionDifferenceV),
    endpointDRatioVsLegacy: orNull(r.endpointDRatioVsLegacy),
    pulseDurationS: orNull(r.pulseDurationS),
  };
}

export interface GittPlotRowOptions {
  /** Pulse id → pulse order (null when absent). */
  pulseOrders?: ReadonlyMap<string, number>;
  /** Only these pulses get response, √t and τ rows (all when absent); WH and window rows are always built. */
  detailPulseIds?: ReadonlySet<string> | null;
}

/** The six GITT plot-row tables of one file. */
export function buildGittPlotRows(rows: readonly CanonicalRow[], results: readonly GittPulseResult[], options: GittPlotRowOptions = {}): GittPlotBundle {
  const ordered = rowsInTimeOrder(rows);
  const minutes = ordered.length ? minutesFrom(ordered[0], ordered) : [];
  const fullTraceRows: FullTraceRow[] = ordered.map((r, i) => ({
    rowId: r.rowId,
    timeMinutes: minutes[i],
    voltageV: r.voltageV,
    currentA: r.currentA,
    analysisStepId: r.analysisStepId,
    stepType: r.canonicalStepType,
  }));
  const { groups, index } = groupsOf(rows);
  const pulseResponseRows: PulseResponseRow[] = [];
  const sqrtFitRows: SqrtFitRow[] = [];
  const tauVoltageRows: TauVoltageRow[] = [];
  const regressionWindowRows: Record<string, unknown>[] = [];
  const whVoltageRows: WhVoltageRow[] = [];
  for (const r of results) {
    const pulseOrder = options.pulseOrders?.get(r.pulseId) ?? null;
    whVoltageRows.push(whRow(r, pulseOrder));
    for (const w of r.regressionWindows) {
      regressionWindowRows.push({
        pulseId: r.pulseId,
        pulseOrder,
        windowId: w.windowId,
        windowLabel: w.windowLabel,
        requestedStartS: w.requestedStartS,
        requestedEndS: w.requestedEndS,
        actualStartS: w.actualStartS,
        actualEndS: w.actualEndS,
        pointCount: w.pointCount,
        uniqueTimePointCount: w.uniqueTimePointCount,
        fitDurationS: w.fitDurationS,
        fitEndFractionOfPulse: w.fitEndFractionOfPulse,
        slopeVPerSqrtS: w.slopeVPerSqrtS,
        interceptV: w.interceptV,
        rSquared: w.rSquared,
        rmseV: w.rmseV,
        slopeStdError: w.slopeStdError,
        curvatureMetric: w.curvatureMetric,
        maxNormalizedResidual: w.maxNormalizedResidual,
        monotonicityRatio: w.monotonicityRatio,
        durbinWatson: w.durbinWatson,
        metricValueCm2PerS: w.metricValueCm2PerS,
        windowCoverageIncomplete: w.windowCoverageIncomplete,
        samplingCoverage: w.samplingCoverage,
        linearityClass: w.linearityClass,
        status: w.status,
        warnings: w.warnings.join(' | '),
      });
    }
    if (options.detailPulseIds && !options.detailPulseIds.has(r.pulseId)) continue;
    const ctx = buildPulseContext(groups, index, r);
    if (!ctx) continue;
    const { model, ticks, fit } = ctx;
    for (const p of model.timeline) pulseResponseRows.push({ pulseId: r.pulseId, pulseOrder, segment: p.segment, timeMinutes: p.timeMinutes, voltageV: p.voltageV });
    const has = (id: string) => r.regressionWindows.some((w) => w.windowId === id);
    const legacy = has('legacy_first_5') ? legacyTimes(ticks) : null;
    const adaptive = windowById(r, 'adaptive_early_sqrt_t');
    const cfx425 = windowById(r, 'cfx_4_25s');
    const cfx164 = windowById(r, 'cfx_1_64s');
    const manual = windowById(r, 'manual');
    const manualUsable = !!manual && manual.uniqueTimePointCount >= 2 && finite(manual.slopeVPerSqrtS) && finite(manual.interceptV);
    const manualStart = manual ? (orNull(manual.actualStartS) ?? orNull(manual.requestedStartS)) : null;
    const manualEnd = manual ? (orNull(manual.actualEndS) ?? orNull(manual.requestedEndS)) : null;
    const hasCfx10 = has('cfx_10s');
    for (const p of model.sqrtTimePoints) {
      const row: SqrtFitRow = {
        pulseId: r.pulseId,
        pulseOrder,
        timeS: p.timeS,
        sqrtTimeSqrtS: p.sqrtTimeSqrtS,
        voltageV: p.voltageV,
        inAutomaticFitWindow: p.inFitWindow && !model.fitIsManual,
        usedByLegacyFirst5: !!legacy && legacy.has(p.timeS),
        usedByCfx10s: hasCfx10 && p.timeS > 0 && p.timeS <= 64,
        usedByCfx4To25: !!cfx425 && inRequested(cfx425, p.timeS),
        usedByCfx1To64: !!cfx164 && inRequested(cfx164, p.timeS),
        usedByManual: manualUsable && manualStart !== null && manualEnd !== null && inRange(p.timeS, manualStart, manualEnd),
        fitSelectionSource: fit ? (fit.manual ? 'manual' : 'automatic') : null,
        fitSlopeVPerSqrtS: fit ? fit.slope : null,
        fitInterceptV: fit ? fit.intercept : null,
        fitRSquared: fit ? fit.rSquared : null,
      };
      if (adaptive) row.usedByAdaptiveEarly = inRequested(adaptive, p.timeS);
      sqrtFitRows.push(row);
    }
    for (const p of model.tauVoltagePoints) tauVoltageRows.push({ pulseId: r.pulseId, pulseOrder, sqrtTauSqrtS: Math.sqrt(p.tauS), voltageV: p.voltageV });
  }
  return { fullTraceRows, pulseResponseRows, sqrtFitRows, tauVoltageRows, regressionWindowRows, whVoltageRows };
}
