// Building blocks of the GITT (Weppner–Huggins) engine: ticks and the loaded t = 0 onset, rest-end
// potentials and their stability, the rest-end sensitivity audit, the diffusion geometry and model
// scope, the WH formulas with their uncertainty, pulse charge, capacity-midpoint voltage and the
// E–√t regression windows with their hard gates and slope reports.
//   endpoint: D = 4/(πτ) · L² · (ΔEs/ΔEt)²        slope: D = (4/π) · (L·ΔEs/(τ·dE/d√t))²
import { linearFit } from '../../shell/statistics';
import type { CanonicalRow } from '../canonical/types';
import type { MaterialPreset } from './materialTypes';
import {
  calculationStatus,
  GITT_QC_POLICY,
  makeQcCheck,
  worstVerdict,
  type CalculationStatus,
  type QcCheck,
  type QcFinding,
  type QcVerdict,
} from './qc';
import { durbinWatson, medianAbsoluteDeviation, quadraticLeastSquares, robustSigma, theilSenFit, type TheilSenLine } from './robustStats';
import { nsToSeconds } from './rowTime';

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

// ---- ticks ----------------------------------------------------------------------------------

export interface GittTick {
  analysisStepId: string;
  elapsedTimeNs: bigint;
  stepElapsedTimeNs: bigint | null;
  nativeElapsedTimeTicks: bigint;
  nativeStepElapsedTimeTicks: bigint | null;
  timeResolutionNs: bigint;
  recordSequence: bigint;
  voltageV: number;
  currentA: number;
  voltageSpanV: number;
  currentSpanA: number;
  sourceRowCount: number;
  contributingRowIds: string[];
  timeS?: number;
  rows: CanonicalRow[];
}

const rowNs = (r: CanonicalRow): bigint => r.elapsedTimeTicks * r.timeResolutionNs;

function cmpBig(a: bigint, b: bigint): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

function mean(values: number[]): number {
  let s = 0;
  for (const v of values) s += v;
  return s / values.length;
}

function span(values: number[]): number {
  if (values.length === 1) return Number.isFinite(values[0]) ? 0 : NaN;
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of values) {
    if (Number.isNaN(v)) return NaN;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return hi - lo;
}

function makeTick(rows: CanonicalRow[]): GittTick {
  const first = rows[0];
  if (rows.length === 1) {
    const res = first.timeResolutionNs > 0n ? first.timeResolutionNs : 0n;
    const st = first.stepElapsedTimeTicks;
    return {
      analysisStepId: first.analysisStepId,
      elapsedTimeNs: first.elapsedTimeTicks * first.timeResolutionNs,
      stepElapsedTimeNs: st === null || st === undefined ? null : st * first.timeResolutionNs,
      nativeElapsedTimeTicks: first.elapsedTimeTicks,
      nativeStepElapsedTimeTicks: st ?? null,
      timeResolutionNs: res,
      recordSequence: first.recordSequence,
      voltageV: first.voltageV,
      currentA: first.currentA,
      voltageSpanV: Number.isFinite(first.voltageV) ? 0 : NaN,
      currentSpanA: Number.isFinite(first.currentA) ? 0 : NaN,
      sourceRowCount: 1,
      contributingRowIds: [first.rowId],
      rows,
    };
  }
  let stepNsCommon: bigint | null = null;
  let stepOk = true;
  let nativeStep: bigint | null = first.stepElapsedTimeTicks ?? null;
  let res = 0n;
  let seq = first.recordSequence;
  for (const r of rows) {
    const rr = r.timeResolutionNs > 0n ? r.timeResolutionNs : 0n;
    if (rr > res) res = rr;
    if (r.recordSequence < seq) seq = r.recordSequence;
    if (r.stepElapsedTimeTicks === null || r.stepElapsedTimeTicks === undefined) stepOk = false;
    else {
      const s = r.stepElapsedTimeTicks * r.timeResolutionNs;
      if (stepNsCommon === null) stepNsCommon = s;
      else if (stepNsCommon !== s) stepOk = false;
    }
    if (r.stepElapsedTimeTicks !== first.stepElapsedTimeTicks) nativeStep = null;
  }
  const v = rows.map((r) => r.voltageV);
  const c = rows.map((r) => r.currentA);
  return {
    analysisStepId: first.analysisStepId,
    elapsedTimeNs: rowNs(first),
    stepElapsedTimeNs: stepOk ? stepNsCommon : null,
    nativeElapsedTimeTicks: first.elapsedTimeTicks,
    nativeStepElapsedTimeTicks: nativeStep,
    timeResolutionNs: res,
    recordSequence: seq,
    voltageV: mean(v),
    currentA: mean(c),
    voltageSpanV: span(v),
    currentSpanA: span(c),
    sourceRowCount: rows.length,
    contributingRowIds: rows.map((r) => r.rowId),
    rows,
  };
}

/** Rows [from, to) share one instant: rows of different analysis steps stay apart, in order of their first rows. */
function pushInstantTicks(out: GittTick[], rows: readonly CanonicalRow[], from: number, to: number): void {
  const buckets = new Map<string, CanonicalRow[]>();
  for (let k = from; k < to; k++) {
    const r = rows[k];
    let list = buckets.get(r.analysisStepId);
    if (!list) buckets.set(r.analysisStepId, (list = []));
    list.push(r);
  }
  for (const list of buckets.values()) out.push(makeTick(list));
}

/**
 * The few most recently used values, by key identity. The GITT engine walks a file pulse by pulse
 * and reuses a rest's ticks only for the neighbouring pulse, so a handful of entries suffices;
 * keeping no more lets the ticks of pulses already evaluated die young instead of filling the
 * old generation for the collector to trace again and again.
 */
class RecentCache<K extends object, V> {
  private readonly keys: K[] = [];
  private readonly values: V[] = [];

  constructor(private readonly capacity: number) {}

  get(key: K): V | undefined {
    const i = this.keys.indexOf(key);
    return i < 0 ? undefined : this.values[i];
  }

  set(key: K, value: V): void {
    this.keys.unshift(key);
    this.values.unshift(value);
    if (this.keys.length > this.capacity) {
      this.keys.pop();
      this.values.pop();
    }
  }

  clear(): void {
    this.keys.length = 0;
    this.values.length = 0;
  }
}

// Tick lists are shared per row list: a rest is both the post-rest of one pulse and the pre-rest
// of the next. Callers never modify a returned list.
const tickCache = new RecentCache<readonly CanonicalRow[], GittTick[]>(6);

/** Rows of one analysis step that share one absolute time become one tick; groups keep first-row order. */
export function groupGittTicks(rows: readonly CanonicalRow[]): GittTick[] {
  const cached = tickCache.get(rows);
  if (cached) return cached;
  // Row times in ns; with one shared resolution the ticks themselves order the rows.
  const n = rows.length;
  const oneRes = n > 0 && rows.every((r) => r.timeResolutionNs === rows[0].timeResolutionNs);
  let ordered = true;
  for (let i = 1; i < n && ordered; i++) {
    const a = rows[i - 1];
    const b = rows[i];
    const ta = oneRes ? a.elapsedTimeTicks : rowNs(a);
    const tb = oneRes ? b.elapsedTimeTicks : rowNs(b);
    if (tb < ta) ordered = false;
    else if (tb === ta) {
      if (b.recordSequence < a.recordSequence) ordered = false;
      else if (b.recordSequence === a.recordSequence && b.rowId < a.rowId) ordered = false;
    }
  }
  const out: GittTick[] = [];
  if (ordered && oneRes) {
    // The usual case: rows already in time order on one clock, mostly one row per instant.
    let i = 0;
    while (i < n) {
      const ticks = rows[i].elapsedTimeTicks;
      let j = i + 1;
      while (j < n && rows[j].elapsedTimeTicks === ticks) j++;
      if (j === i + 1) out.push(makeTick([rows[i]]));
      else pushInstantTicks(out, rows, i, j);
      i = j;
    }
    tickCache.set(rows, out);
    return out;
  }
  let keyed: { row: CanonicalRow; ns: bigint }[];
  if (ordered) keyed = rows.map((row) => ({ row, ns: rowNs(row) }));
  else {
    keyed = rows.map((row) => ({ row, ns: rowNs(row) }));
    keyed.sort((a, b) => {
      const t = cmpBig(a.ns, b.ns);
      if (t) return t;
      const s = cmpBig(a.row.recordSequence, b.row.recordSequence);
      if (s) return s;
      return a.row.rowId < b.row.rowId ? -1 : a.row.rowId > b.row.rowId ? 1 : 0;
    });
  }
  const keyedRows = keyed.map((k) => k.row);
  let i = 0;
  while (i < keyed.length) {
    let j = i + 1;
    while (j < keyed.length && keyed[j].ns === keyed[i].ns) j++;
    if (j === i + 1) out.push(makeTick([keyed[i].row]));
    else pushInstantTicks(out, keyedRows, i, j);
    i = j;
  }
  tickCache.set(rows, out);
  return out;
}

const loaded = (r: CanonicalRow, res: number): boolean => Number.isFinite(r.currentA) && Math.abs(r.currentA) > res;

export interface LoadedOnsetFilter {
  ticks: GittTick[];
  mixed: boolean;
  filteredRowIds: string[];
}

export function filterLoadedOnsetTick(pulseRows: readonly CanonicalRow[], currentResolution: number | null | undefined): LoadedOnsetFilter {
  const ticks = groupGittTicks(pulseRows);
  const res = finite(currentResolution) && currentResolution > 0 ? currentResolution : 0;
  let onset = ticks.findIndex((t) => t.rows.some((r) => r.stepElapsedTimeTicks === 0n));
  if (onset < 0 && ticks.length && ticks[0].rows.every((r) => r.stepElapsedTimeTicks === null || r.stepElapsedTimeTicks === undefined)) {
    onset = 0;
  }
  if (onset < 0 || ticks[onset].rows.length < 2) return { ticks, mixed: false, filteredRowIds: [] };
  const rows = ticks[onset].rows;
  const load = rows.filter((r) => loaded(r, res));
  const unload = rows.filter((r) => !loaded(r, res));
  if (load.length === 0 || unload.length === 0) return { ticks, mixed: false, filteredRowIds: [] };
  const out = ticks.slice();
  out[onset] = makeTick(load);
  return { ticks: out, mixed: true, filteredRowIds: unload.map((r) => r.rowId) };
}

const axisCache = new RecentCache<readonly GittTick[], GittTick[]>(6);

/** The ticks in (absolute time, record sequence) order: the list itself when it already is. */
function timeOrderedTicks(ticks: readonly GittTick[]): readonly GittTick[] {
  for (let i = 1; i < ticks.length; i++) {
    if (cmpBig(ticks[i - 1].elapsedTimeNs, ticks[i].elapsedTimeNs) > 0 || (ticks[i - 1].elapsedTimeNs === ticks[i].elapsedTimeNs && ticks[i - 1].recordSequence > ticks[i].recordSequence)) {
      return ticks.slice().sort((a, b) => cmpBig(a.elapsedTimeNs, b.elapsedTimeNs) || cmpBig(a.recordSequence, b.recordSequence));
    }
  }
  return ticks;
}

/** timeS = step time when every tick has one, else time since the first tick. */
export function gittTimeAxis(ticks: readonly GittTick[]): GittTick[] {
  const cached = axisCache.get(ticks);
  if (cached) return cached;
  const ordered = timeOrderedTicks(ticks);
  const allStep = ordered.every((t) => t.stepElapsedTimeNs !== null);
  const origin = ordered.length ? ordered[0].elapsedTimeNs : 0n;
  const out = ordered.map((t) => ({
    ...t,
    timeS: allStep ? nsToSeconds(t.stepElapsedTimeNs as bigint) : nsToSeconds(t.elapsedTimeNs - origin),
  }));
  axisCache.set(ticks, out);
  return out;
}

export type LoadedT0Reason = 'ok' | 'missing' | 'not_loaded' | 'direction_conflict';

export function detectLoadedT0(
  ticks: readonly GittTick[],
  currentResolution: number | null | undefined,
  direction: number,
): { tick: GittTick | null; reason: LoadedT0Reason } {
  let t0: GittTick | undefined;
  for (let i = 0; i < ticks.length; i++) {
    const s = ticks[i].stepElapsedTimeNs;
    if (s === 0n || (i === 0 && s === null)) {
      t0 = ticks[i];
      break;
    }
  }
  if (!t0) return { tick: null, reason: 'missing' };
  if (
    !finite(t0.voltageV) ||
    !finite(t0.currentA) ||
    !finite(currentResolution) ||
    currentResolution <= 0 ||
    Math.abs(t0.currentA) <= currentResolution ||
    !finite(direction) ||
    direction === 0
  ) {
    return { tick: null, reason: 'not_loaded' };
  }
  if (Math.sign(t0.currentA) === Math.sign(direction)) return { tick: t0, reason: 'ok' };
  return { tick: null, reason: 'direction_conflict' };
}

// ---- rest tails -----------------------------------------------------------------------------

export interface RestDiagnostics extends CalculationStatus {
  restEndPotentialV: number | null;
  restSlopeMvPerMin: number | null;
  restVoltageMadMv: number | null;
  restVoltageRangeMv: number | null;
  voltageNoiseFloorV: number | null;
  uniqueTickCount: number;
  sourceRowCount: number;
  contributingRowIds: string[];
}

export interface RestTailOutcome {
  diagnostics: RestDiagnostics;
  checks: QcCheck[];
  endPotentialStandardUncertaintyV: number | null;
}

/** Index of the first tick within windowS of the last one (ticks in time order, so the tail is a suffix). */
function tailStart(ticks: readonly GittTick[], windowS: number): number {
  const last = ticks[ticks.length - 1].elapsedTimeNs;
  const cut = last - BigInt(Math.round(windowS * 1e9));
  let k = ticks.length;
  while (k > 0 && ticks[k - 1].elapsedTimeNs >= cut) k--;
  return k;
}

interface TailFit {
  xs: number[];
  fit: TheilSenLine | null;
}

// Theil–Sen lines of rest tails, per tick list and first tail index: the rest-tail diagnostics of
// a rest (once as a post-rest, once as the next pre-rest) and its rest-end estimates fit the same tail.
const tailFitCache = new RecentCache<readonly GittTick[], Map<number, TailFit>>(6);

/** Theil–Sen line of voltage over seconds since the first tail tick, for the ticks from index `from` on. */
function tailFit(ticks: readonly GittTick[], from: number): TailFit {
  let byStart = tailFitCache.get(ticks);
  if (!byStart) tailFitCache.set(ticks, (byStart = new Map()));
  const cached = byStart.get(from);
  if (cached) return cached;
  const t0 = ticks[from].elapsedTimeNs;
  const n = ticks.length - from;
  const xs: number[] = new Array(n);
  const ys: number[] = new Array(n);
  for (let i = 0; i < n; i++) {
    const t = ticks[from + i];
    xs[i] = nsToSeconds(t.elapsedTimeNs - t0);
    ys[i] = t.voltageV;
  }
  const out = { xs, fit: theilSenFit(xs, ys) };
  byStart.set(from, out);
  return out;
}

function rangeOf(values: number[]): number {
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of values) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return hi - lo;
}

export function restTailDiagnostics(
  rows: readonly CanonicalRow[],
  stage: 'pre_rest' | 'post_rest',
  voltageResolution: number | null | undefined,
): RestTailOutcome {
  const p = stage + '_';
  const ticks = timeOrderedTicks(groupGittTicks(rows));
  const checks: QcCheck[] = [];
  const rV = finite(voltageResolution) ? voltageResolution : 0;
  const empty = (extra: Partial<RestDiagnostics> = {}): RestTailOutcome => ({
    diagnostics: {
      ...calculationStatus(checks, 'not_computable'),
      restEndPotentialV: null,
      restSlopeMvPerMin: null,
      restVoltageMadMv: null,
      restVoltageRangeMv: null,
      voltageNoiseFloorV: null,
      uniqueTickCount: 0,
      sourceRowCount: 0,
      contributingRowIds: [],
      ...extra,
    },
    checks,
    endPotentialStandardUncertaintyV: null,
  });
  if (ticks.length === 0) {
    checks.push(makeQcCheck(p + 'absent', 'rejected', null, 'Rest step contains no records.'));
    return empty();
  }
  const steps = new Set(ticks.map((t) => t.analysisStepId));
  if (steps.size > 1) {
    checks.push(makeQcCheck(p + 'multiple_analysis_steps', 'rejected', steps.size, 'A rest diagnostic must refer to exactly one analysis step.'));
    return empty();
  }
  const d = Math.max(0, nsToSeconds(ticks[ticks.length - 1].elapsedTimeNs - ticks[0].elapsedTimeNs));
  const w = Math.max(GITT_QC_POLICY.restTail.minimumWindowS, GITT_QC_POLICY.restTail.windowFraction * d);
  let from = tailStart(ticks, Math.min(d, w));
  if (ticks.length - from < 2 && ticks.length >= 2) {
    from = ticks.length - 2;
    checks.push(
      makeQcCheck(
        p + 'tail_widened_sparse_sampling',
        'review',
        2,
        'Standard rest tail window contained fewer than two unique ticks due to coarse sampling; widened to the last two unique rest ticks.',
      ),
    );
  }
  const tail = ticks.slice(from);
  const n = tail.length;
  checks.push(
    makeQcCheck(
      p + 'unique_tick_count',
      n >= GITT_QC_POLICY.restTail.validUniqueTickMinimum ? 'valid' : n >= GITT_QC_POLICY.restTail.reviewUniqueTickMinimum ? 'review' : 'rejected',
      n,
      'Rest-tail stability uses unique physical ticks with equal tick weight.',
    ),
  );
  const tailV = tail.map((t) => t.voltageV);
  const counts = {
    uniqueTickCount: n,
    sourceRowCount: tail.reduce((s, t) => s + t.sourceRowCount, 0),
    contributingRowIds: tail.flatMap((t) => t.contributingRowIds),
  };
  if (n < 2) {
    checks.push(makeQcCheck(p + 'theil_sen_unavailable', 'rejected', n, 'Theil-Sen rest-tail estimation requires at least two unique ticks.'));
    return empty({
      restVoltageMadMv: n ? medianAbsoluteDeviation(tailV) * 1000 : null,
      restVoltageRangeMv: n ? rangeOf(tailV) * 1000 : null,
      voltageNoiseFloorV: finite(voltageResolution) ? voltageResolution : null,
      ...counts,
    });
  }
  const { xs, fit } = tailFit(ticks, from);
  if (!fit || !finite(fit.slope) || !finite(fit.intercept)) {
    checks.push(makeQcCheck(p + 'theil_sen_singular', 'rejected', null, 'Theil-Sen rest-tail fit is singular.'));
    return empty(counts);
  }
  const residuals = xs.map((x, i) => tailV[i] - (fit.intercept + fit.slope * x));
  const sRaw = robustSigma(residuals);
  const sigma = finite(sRaw) ? sRaw : 0;
  const noise = Math.max(rV, sigma);
  const lastX = xs[xs.length - 1];
  const end = fit.intercept + fit.slope * lastX;
  const slopeMv = fit.slope * 60_000;
  const rangeMv = rangeOf(tailV) * 1000;
  const driftMv = Math.abs(fit.slope) * lastX * 1000;
  const sigmaMv = Math.max(sigma * 1000, (rV * 1000) / Math.sqrt(12));
  const rt = GITT_QC_POLICY.restTail;
  let stability: QcVerdict = 'rejected';
  if (driftMv <= Math.max(rt.validDriftFloorMv, rt.validDriftSigmaMultiplier * sigmaMv) && rangeMv <= Math.max(rt.validRangeFloorMv, rt.validRangeSigmaMultiplier * sigmaMv)) {
    stability = 'valid';
  } else if (
    driftMv <= Math.max(rt.reviewDriftFloorMv, rt.reviewDriftSigmaMultiplier * sigmaMv) &&
    rangeMv <= Math.max(rt.reviewRangeFloorMv, rt.reviewRangeSigmaMultiplier * sigmaMv)
  ) {
    stability = 'review';
  }
  checks.push(
    makeQcCheck(p + 'end_stability', stability, driftMv, 'This finding describes rest-end stability only; it does not confirm thermodynamic equilibrium.'),
  );
  for (const t of tail) {
    if (t.sourceRowCount > 1 && t.voltageSpanV > 3 * Math.max(noise, 2 ** -52)) {
      checks.push(makeQcCheck(p + 'duplicate_tick_voltage_conflict', 'rejected', t.voltageSpanV, 'Duplicate records at one rest tick disagree beyond three noise floors.'));
    }
  }
  const u = Math.max(sigma, rV / Math.sqrt(12)) / Math.sqrt(n);
  return {
    diagnostics: {
      calculationState: 'computed',
      qcStatus: worstVerdict(checks),
      qcCodes: checks.filter((c) => c.status !== 'valid').map((c) => c.code),
      restEndPotentialV: end,
      restSlopeMvPerMin: slopeMv,
      restVoltageMadMv: medianAbsoluteDeviation(tailV) * 1000,
      restVoltageRangeMv: rangeMv,
      voltageNoiseFloorV: noise,
      ...counts,
    },
    checks,
    endPotentialStandardUncertaintyV: u,
  };
}

// ---- rest-end sensitivity -------------------------------------------------------------------

export interface RestEndEstimates {
  restEndCurrentWindowS: number | null;
  restEndActualTailSpanS: number | null;
  restEndCurrentWindowV: number | null;
  restEnd15minV: number | null;
  restEnd5minV: number | null;
  restEndRawLastPointV: number | null;
  restEndCurrentVs15minV: number | null;
  restEnd15minVs5minV: number | null;
  restEndCurrentVs5minV: number | null;
  restEnd5minVsRawV: number | null;
  restEndRobustSpreadV: number | null;
}

const diff = (a: number | null, b: number | null): number | null => (a !== null && b !== null ? a - b : null);

/** End value of the Theil–Sen line of the ticks from index `from` on; null below two ticks or for a non-finite voltage. */
function tailLine(ticks: readonly GittTick[], from: number): number | null {
  if (ticks.length - from < 2) return null;
  for (let i = from; i < ticks.length; i++) if (!finite(ticks[i].voltageV)) return null;
  const { xs, fit } = tailFit(ticks, from);
  if (!fit || !finite(fit.slope) || !finite(fit.intercept)) return null;
  const v = fit.intercept + fit.slope * xs[xs.length - 1];
  return finite(v) ? v : null;
}

/** Drops the tick lists, time axes and tail fits kept for neighbouring pulses (the end of an analysis). */
export function releaseGittCaches(): void {
  tickCache.clear();
  axisCache.clear();
  tailFitCache.clear();
}

// A rest is the post-rest of one pulse and the pre-rest of the next: its estimates are kept per row list.
const restEndCache = new WeakMap<readonly CanonicalRow[], RestEndEstimates>();

export function restEndEstimates(rows: readonly CanonicalRow[]): RestEndEstimates {
  const cached = restEndCache.get(rows);
  if (cached) return { ...cached };
  const computed = computeRestEndEstimates(rows);
  restEndCache.set(rows, computed);
  return { ...computed };
}

function computeRestEndEstimates(rows: readonly CanonicalRow[]): RestEndEstimates {
  const ticks = timeOrderedTicks(groupGittTicks(rows));
  const oneStep = ticks.length > 0 && new Set(ticks.map((t) => t.analysisStepId)).size === 1;
  let current: number | null = null;
  let m15: number | null = null;
  let m5: number | null = null;
  let windowS: number | null = null;
  let tailSpan: number | null = null;
  if (oneStep) {
    const d = Math.max(0, nsToSeconds(ticks[ticks.length - 1].elapsedTimeNs - ticks[0].elapsedTimeNs));
    if (ticks.length >= 2) windowS = Math.min(d, Math.max(60, 0.2 * d));
    const cw = Math.min(d, Math.max(60, 0.2 * d));
    let from = tailStart(ticks, cw);
    if (ticks.length - from < 2) from = Math.max(0, ticks.length - 2);
    current = tailLine(ticks, from);
    tailSpan = ticks.length - from >= 1 ? nsToSeconds(ticks[ticks.length - 1].elapsedTimeNs - ticks[from].elapsedTimeNs) : null;
    m15 = tailLine(ticks, tailStart(ticks, Math.min(d, 900)));
    m5 = tailLine(ticks, tailStart(ticks, Math.min(d, 300)));
  }
  let lastRow: CanonicalRow | undefined;
  let lastNs = 0n;
  for (const r of rows) {
    const ns = rowNs(r);
    if (
      !lastRow ||
      ns > lastNs ||
      (ns === lastNs && (r.recordSequence > lastRow.recordSequence || (r.recordSequence === lastRow.recordSequence && r.rowId > lastRow.rowId)))
    ) {
      lastRow = r;
      lastNs = ns;
    }
  }
  const raw = lastRow && finite(lastRow.voltageV) ? lastRow.voltageV : null;
  const windows = [current, m15, m5].filter((v): v is number => v !== null && finite(v));
  return {
    restEndCurrentWindowS: windowS,
    restEndActualTailSpanS: tailSpan,
    restEndCurrentWindowV: current,
    restEnd15minV: m15,
    restEnd5minV: m5,
    restEndRawLastPointV: raw,
    restEndCurrentVs15minV: diff(current, m15),
    restEnd15minVs5minV: diff(m15, m5),
    restEndCurrentVs5minV: diff(current, m5),
    restEnd5minVsRawV: diff(m5, raw),
    restEndRobustSpreadV: windows.length >= 2 ? Math.max(...windows) - Math.min(...windows) : null,
  };
}

export interface RestEndSensitivityAudit {
  preRest: RestEndEstimates;
  postRest: RestEndEstimates;
  deltaEsCurrentV: number | null;
  deltaEs15minV: number | null;
  deltaEs5minV: number | null;
  dCurrentCm2PerS: number | null;
  d15minCm2PerS: number | null;
  d5minCm2PerS: number | null;
  log10DCurrentVs15min: number | null;
  log10D15minVs5min: number | null;
  log10DCurrentVs5min: number | null;
}

const logRatio = (a: number | null, b: number | null): number | null =>
  a !== null && b !== null && a > 0 && b > 0 && finite(a) && finite(b) ? Math.log10(a / b) : null;

export function auditRestEndSensitivity(
  preRows: readonly CanonicalRow[],
  postRows: readonly CanonicalRow[],
  L: number | null,
  tau: number | null,
  deltaEt: number | null,
): RestEndSensitivityAudit {
  const pre = restEndEstimates(preRows);
  const post = restEndEstimates(postRows);
  const dc = diff(post.restEndCurrentWindowV, pre.restEndCurrentWindowV);
  const d15 = diff(post.restEnd15minV, pre.restEnd15minV);
  const d5 = diff(post.restEnd5minV, pre.restEnd5minV);
  const D = (des: number | null) => whEndpointDiffusivity(L, tau, des, deltaEt);
  const Dc = D(dc);
  const D15 = D(d15);
  const D5 = D(d5);
  return {
    preRest: pre,
    postRest: post,
    deltaEsCurrentV: dc,
    deltaEs15minV: d15,
    deltaEs5minV: d5,
    dCurrentCm2PerS: Dc,
    d15minCm2PerS: D15,
    d5minCm2PerS: D5,
    log10DCurrentVs15min: logRatio(Dc, D15),
    log10D15minVs5min: logRatio(D15, D5),
    log10DCurrentVs5min: logRatio(Dc, D5),
  };
}

// ---- geometry and model scope ----------------------------------------------------------------

export interface GittGeometryConfig {
  activeMassG?: number | null;
  electrodeDiameterCm?: number | null;
  diffusionGeometryMode?: string | null;
  coatedSides?: number | null;
  coatingThicknessUm?: number | null;
  particleRadiusUm?: number | null;
  activeMassStandardUncertaintyG?: number | null;
  electrodeDiameterStandardUncertaintyCm?: number | null;
  cellConfiguration?: string | null;
}

export interface GittGeometry {
  singleFaceAreaCm2: number | null;
  activeMaterialEquivalentThicknessCm: number | null;
  characteristicDiffusionLengthCm: number | null;
  diffusionGeometryMode: string;
  coatedSides: 1 | 2;
  particleRadiusUm: number | null;
  equivalentThicknessStandardUncertaintyCm: number | null;
  relativeEquivalentThicknessUncertainty: number | null;
  molarVolumeConsistencyRatio: number | null;
  checks: QcCheck[];
}

const positive = (x: unknown): x is number => finite(x) && x > 0;

export function resolveGittGeometry(material: MaterialPreset, config: GittGeometryConfig): GittGeometry {
  const mode = config.diffusionGeometryMode ?? 'planar_equivalent';
  const sides: 1 | 2 = config.coatedSides === 2 ? 2 : 1;
  const checks: QcCheck[] = [];
  if (config.coatedSides !== undefined && config.coatedSides !== null && config.coatedSides !== 1 && config.coatedSides !== 2) {
    checks.push(makeQcCheck('coated_sides_invalid', 'rejected', finite(config.coatedSides) ? config.coatedSides : null));
  }
  const d = config.electrodeDiameterCm;
  const area = positive(d) ? Math.PI * (d / 2) ** 2 : null;
  const geo: GittGeometry = {
    singleFaceAreaCm2: area,
    activeMaterialEquivalentThicknessCm: null,
    characteristicDiffusionLengthCm: null,
    diffusionGeometryMode: mode,
    coatedSides: sides,
    particleRadiusUm: finite(config.particleRadiusUm) ? config.particleRadiusUm : null,
    equivalentThicknessStandardUncertaintyCm: null,
    relativeEquivalentThicknessUncertainty: null,
    molarVolumeConsistencyRatio: null,
    checks,
  };
  const m = config.activeMassG;
  const M = material.molarMassGPerMol;
  const Vm = material.molarVolumeCm3PerMol;
  const explicit = material.molarVolumeAuthority === 'explicit_override';
  const rho = material.densityGPerCm3;
  if (mode === 'direct_thickness') {
    const th = config.coatingThicknessUm;
    if (!positive(th)) {
      checks.push(
        makeQcCheck('coating_thickness_invalid', 'rejected', finite(th) ? th : null, 'Direct coating thickness diffusion mode requires a positive finite coatingThicknessUm (μm).'),
      );
      return geo;
    }
    geo.activeMaterialEquivalentThicknessCm = th * 1e-4;
    geo.characteristicDiffusionLengthCm = th * 1e-4;
    return geo;
  }
  if (mode === 'spherical_particle') {
    const r = config.particleRadiusUm;
    if (!positive(r)) {
      checks.push(
        makeQcCheck('particle_radius_invalid', 'rejected', finite(r) ? r : null, 'Spherical particle diffusion mode requires a positive finite particleRadiusUm (μm).'),
      );
      return geo;
    }
    geo.characteristicDiffusionLengthCm = (r * 1e-4) / 3;
    if (area !== null && positive(m) && positive(M) && positive(Vm) && (explicit || positive(rho))) {
      geo.activeMaterialEquivalentThicknessCm = (m * Vm) / (M * area * sides);
    }
    return geo;
  }
  // planar_equivalent
  const bad: [string, unknown][] = [
    ['active_mass_invalid', m],
    ['electrode_diameter_invalid', d],
    ['molar_mass_invalid', M],
    ['molar_volume_invalid', Vm],
  ];
  let invalid = false;
  for (const [code, value] of bad) {
    if (!positive(value)) {
      checks.push(makeQcCheck(code, 'rejected', finite(value) ? value : null));
      invalid = true;
    }
  }
  if (invalid) {
    geo.singleFaceAreaCm2 = null;
    return geo;
  }
  const L = ((m as number) * Vm) / (M * (area as number) * sides);
  geo.activeMaterialEquivalentThicknessCm = L;
  geo.characteristicDiffusionLengthCm = L;
  if (positive(rho)) {
    const vmRho = M / rho;
    const ratio = Math.abs(Vm - vmRho) / vmRho;
    geo.molarVolumeConsistencyRatio = ratio;
    const status: QcVerdict = ratio <= 0.02 ? 'valid' : ratio <= 0.05 || explicit ? 'review' : 'rejected';
    checks.push(makeQcCheck(explicit ? 'molar_volume_explicit_override_consistency' : 'molar_volume_density_consistency', status, ratio));
  } else if (!explicit) {
    checks.push(
      makeQcCheck('density_required_for_derived_molar_volume', 'rejected', finite(rho) ? rho : null, 'A density-derived molar volume must retain its positive density evidence.'),
    );
  } else {
    checks.push(makeQcCheck('density_missing_for_explicit_molar_volume', 'review', null, 'Equivalent length is calculable, but density sensitivity cannot be quantified.'));
  }
  if (!material.densitySource || !material.densityMethod) {
    checks.push(makeQcCheck('density_provenance_incomplete', 'review', null, 'Density source and method are required before the material preset can be scientifically frozen.'));
  }
  const um = config.activeMassStandardUncertaintyG;
  const ud = config.electrodeDiameterStandardUncertaintyCm;
  const urho = material.densityStandardUncertainty;
  if (finite(um) && um < 0) checks.push(makeQcCheck('active_mass_uncertainty_invalid', 'rejected', um));
  if (finite(ud) && ud < 0) checks.push(makeQcCheck('electrode_diameter_uncertainty_invalid', 'rejected', ud));
  if (finite(urho) && urho < 0) checks.push(makeQcCheck('density_uncertainty_invalid', 'rejected', urho));
  if (finite(um) && um >= 0 && finite(ud) && ud >= 0 && !explicit && positive(rho) && finite(urho) && urho >= 0) {
    const rel = Math.sqrt((um / (m as number)) ** 2 + ((2 * ud) / (d as number)) ** 2 + (urho / rho) ** 2);
    geo.relativeEquivalentThicknessUncertainty = rel;
    geo.equivalentThicknessStandardUncertaintyCm = L * rel;
  } else {
    checks.push(makeQcCheck('equivalent_length_uncertainty_unknown', 'review', null, 'Mass, diameter and density-derived molar-volume uncertainty are needed for u(L).'));
  }
  return geo;
}

export interface GittModelScope {
  modelFamily: 'WEPPNER_HUGGINS_PLANAR' | 'WEPPNER_HUGGINS_SPHERICAL';
  modelApplicability: string;
  interpretationScope: string;
  metricKind: 'apparent_chemical_diffusivity' | 'wh_comparative_transport_index';
}

export function gittModelScope(material: MaterialPreset, config: GittGeometryConfig): GittModelScope {
  const modelFamily = config.diffusionGeometryMode === 'spherical_particle' ? 'WEPPNER_HUGGINS_SPHERICAL' : 'WEPPNER_HUGGINS_PLANAR';
  const fam = material.materialFamily;
  const mk = (a: string, s: string, k?: GittModelScope['metricKind']): GittModelScope => ({
    modelFamily,
    modelApplicability: a,
    interpretationScope: s,
    metricKind: k ?? (s === 'comparative_index_only' ? 'wh_comparative_transport_index' : 'apparent_chemical_diffusivity'),
  });
  if (fam === 'cfx_conversion') return mk('limited', 'comparative_index_only');
  if (config.cellConfiguration === 'full_cell') return mk('limited', 'full_cell_apparent_response', 'apparent_chemical_diffusivity');
  if (material.whModelApplicability || material.whInterpretationScope) {
    const a = material.whModelApplicability ?? (material.whInterpretationScope === 'solid_state_chemical_diffusivity' ? 'supported' : 'limited');
    const s = material.whInterpretationScope ?? (a === 'supported' ? 'solid_state_chemical_diffusivity' : 'model_dependent_apparent_transport');
    return mk(a, s);
  }
  if (fam === 'dissolution_conversion') return mk('limited', 'comparative_index_only');
  if (fam === 'layered_insertion' || fam === 'polyanion_solid_solution') return mk('supported', 'solid_state_chemical_diffusivity');
  return mk('limited', 'model_dependent_apparent_transport');
}

export function sensitivityExponents(mode: string): Record<string, number> {
  return mode === 'spherical_particle'
    ? { mass: 0, diameter: 0, density: 0, particleRadius: 2, deltaEs: 2, deltaEt: -2, pulseDuration: -1 }
    : { mass: 2, diameter: -4, density: -2, deltaEs: 2, deltaEt: -2, pulseDuration: -1 };
}

// ---- formulas -------------------------------------------------------------------------------

/** D = 4/(πτ)·L²·(ΔEs/ΔEt)²; null for non-finite inputs, τ ≤ 0, ΔEt = 0 or a negative result. */
export function whEndpointDiffusivity(
  L: number | null | undefined,
  tau: number | null | undefined,
  deltaEs: number | null | undefined,
  deltaEt: number | null | undefined,
): number | null {
  if (!finite(L) || !finite(tau) || !finite(deltaEs) || !finite(deltaEt) || tau <= 0 || deltaEt === 0) return null;
  const D = (4 / (Math.PI * tau)) * L * L * (deltaEs / deltaEt) ** 2;
  return finite(D) && D >= 0 ? D : null;
}

/** D = (4/π)·(L·ΔEs/(τ·slope))²; slope in V/√s. */
export function whSlopeDiffusivity(
  L: number | null | undefined,
  deltaEs: number | null | undefined,
  tau: number | null | undefined,
  slope: number | null | undefined,
): number | null {
  if (!finite(L) || L <= 0 || !finite(deltaEs) || !finite(tau) || tau <= 0 || !finite(slope) || slope === 0) return null;
  const D = (4 / Math.PI) * ((L * deltaEs) / (tau * slope)) ** 2;
  return finite(D) && D >= 0 ? D : null;
}

/** u(D)/D = √((2u_L/L)² + (2u_ΔEs/|ΔEs|)² + (2u_ΔEt/|ΔEt|)² + (u_τ/τ)²). */
export function relativeDiffusivityUncertainty(
  D: number | null | undefined,
  L: number | null | undefined,
  uL: number | null | undefined,
  deltaEs: number | null | undefined,
  uDeltaEs: number | null | undefined,
  deltaEt: number | null | undefined,
  uDeltaEt: number | null | undefined,
  tau: number | null | undefined,
  uTau: number | null | undefined,
): number | null {
  const all = [D, L, uL, deltaEs, uDeltaEs, deltaEt, uDeltaEt, tau, uTau];
  if (!all.every(finite)) return null;
  if (deltaEs === 0 || deltaEt === 0 || tau === 0 || L === 0) return null;
  const r = Math.sqrt(
    ((2 * (uL as number)) / (L as number)) ** 2 +
      ((2 * (uDeltaEs as number)) / Math.abs(deltaEs as number)) ** 2 +
      ((2 * (uDeltaEt as number)) / Math.abs(deltaEt as number)) ** 2 +
      ((uTau as number) / (tau as number)) ** 2,
  );
  return finite(r) ? r : null;
}

// ---- pulse charge and midpoint --------------------------------------------------------------

export function pulseChargeIntegral(ticks: readonly GittTick[]): { capacityAh: number | null; coverageFraction: number | null } {
  const none = { capacityAh: null, coverageFraction: null };
  if (ticks.length < 2) return none;
  let q = 0;
  let tMin = Infinity;
  let tMax = -Infinity;
  for (let k = 0; k < ticks.length; k++) {
    const t = ticks[k].timeS as number;
    if (!finite(t)) return none;
    if (t < tMin) tMin = t;
    if (t > tMax) tMax = t;
    if (k === 0) continue;
    const dt = t - (ticks[k - 1].timeS as number);
    if (!finite(dt) || dt < 0) return none;
    if (dt > 0) q += ((ticks[k - 1].currentA + ticks[k].currentA) / 2) * dt;
  }
  return { capacityAh: q / 3600, coverageFraction: tMax > 0 ? (tMax - tMin) / tMax : null };
}

export function capacityMidpointVoltage(pulseRows: readonly CanonicalRow[], direction: number): number | null {
  if (pulseRows.length < 2 || !finite(direction) || direction === 0) return null;
  const key = (r: CanonicalRow) => (r.stepElapsedTimeTicks ?? r.elapsedTimeTicks) * r.timeResolutionNs;
  const rows = pulseRows
    .slice()
    .sort((a, b) => cmpBig(key(a), key(b)) || cmpBig(a.recordSequence, b.recordSequence) || (a.rowId < b.rowId ? -1 : a.rowId > b.rowId ? 1 : 0));
  const cap = rows.map((r) => (direction > 0 ? r.chargeCapacityAh : r.dischargeCapacityAh));
  for (let i = 0; i < rows.length; i++) {
    if (!finite(cap[i]) || !finite(rows[i].voltageV)) return null;
    if (i > 0 && (cap[i] as number) < (cap[i - 1] as number)) return null;
  }
  const first = cap[0] as number;
  const last = cap[cap.length - 1] as number;
  if (!(last > first)) return null;
  const target = first + (last - first) / 2;
  for (let i = 0; i < rows.length; i++) if (cap[i] === target) return rows[i].voltageV;
  for (let i = 1; i < rows.length; i++) {
    const a = cap[i - 1] as number;
    const b = cap[i] as number;
    if (b === a) continue;
    if (a <= target && target <= b) return rows[i - 1].voltageV + ((rows[i].voltageV - rows[i - 1].voltageV) * (target - a)) / (b - a);
  }
  return null;
}

// ---- regression windows ---------------------------------------------------------------------

export interface RegressionWindow {
  kind: 'legacy_first_5' | 'fixed_time';
  id: string;
  label: string;
  startS?: number;
  endS?: number;
  startBoundary?: 'exclusive';
}

export const LEGACY_WINDOW: RegressionWindow = { kind: 'legacy_first_5', id: 'legacy_first_5', label: 'Legacy first 5 points' };
export const CFX10S_WINDOW: RegressionWindow = {
  kind: 'fixed_time',
  id: 'cfx_10s',
  label: 'CFx 10 s (0 < t ≤ 64 s)',
  startS: 0,
  endS: 64,
  startBoundary: 'exclusive',
};

function sixSignificant(x: number): string {
  return String(Number(x.toPrecision(6)));
}

export function buildRegressionWindows(
  settings: { material?: { materialFamily?: string } | null; regressionManualWindow?: { startS: number | null; endS: number | null } | null },
  tau: number | null | undefined,
): RegressionWindow[] {
  const out: RegressionWindow[] = [LEGACY_WINDOW, CFX10S_WINDOW];
  if (settings.material?.materialFamily !== 'cfx_conversion' && finite(tau) && tau > 0) {
    const e = Math.min(64, tau, Math.max(Math.min(5, tau), 0.25 * tau));
    out.push({ kind: 'fixed_time', id: 'adaptive_early_sqrt_t', label: `Early √t (0 < t ≤ ${sixSignificant(e)} s)`, startS: 0, endS: e, startBoundary: 'exclusive' });
  }
  const mw = settings.regressionManualWindow;
  if (mw && finite(mw.startS) && finite(mw.endS)) {
    out.push({ kind: 'fixed_time', id: 'manual', label: 'Manual window', startS: mw.startS, endS: mw.endS });
  }
  return out;
}

export interface WindowSelection {
  points: GittTick[];
  coverageIncomplete: boolean;
  warnings: string[];
}

function byTime(ticks: readonly GittTick[]): GittTick[] {
  return ticks.slice().sort((a, b) => (a.timeS as number) - (b.timeS as number) || cmpBig(a.recordSequence, b.recordSequence));
}

export function selectWindowPoints(ticks: readonly GittTick[], window: RegressionWindow): WindowSelection {
  const ordered = byTime(ticks);
  if (window.kind === 'legacy_first_5') {
    return {
      points: ordered.slice(1).filter((t) => (t.timeS as number) > 0).slice(0, GITT_QC_POLICY.minimumFitPointCount),
      coverageIncomplete: false,
      warnings: [],
    };
  }
  const s = window.startS;
  const e = window.endS;
  if (!finite(s) || !finite(e) || s < 0 || e <= s) return { points: [], coverageIncomplete: true, warnings: ['window_bounds_invalid'] };
  const exclusive = window.startBoundary === 'exclusive';
  const points = ordered.filter((t) => {
    const x = t.timeS as number;
    return (exclusive ? x > s : x >= s) && x <= e;
  });
  const first = ordered[0]?.timeS;
  const last = ordered[ordered.length - 1]?.timeS;
  let incomplete = !finite(first) || !finite(last);
  if (!incomplete) {
    if (exclusive ? !((last as number) > s) : !((first as number) <= s)) incomplete = true;
    if ((last as number) < e) incomplete = true;
  }
  return { points, coverageIncomplete: incomplete, warnings: incomplete ? ['window_coverage_incomplete'] : [] };
}

export interface SqrtTimeRegression {
  slope: number;
  intercept: number;
  rSquared: number;
  rmse: number;
  slopeStdError: number;
  curvature: number | null;
  normalizedMaxResidual: number | null;
  durbinWatson: number | null;
  monotonicity: number | null;
  slopeSignal: number;
  gatePassed: boolean;
  pointCount: number;
}

export function evaluateSqrtTimeRegression(points: readonly GittTick[], noiseFloor: number): SqrtTimeRegression | null {
  if (points.length < GITT_QC_POLICY.minimumFitPointCount) return null;
  const x = points.map((p) => Math.sqrt(p.timeS as number));
  const y = points.map((p) => p.voltageV);
  if (!x.every(finite)) return null;
  const fit = linearFit(x, y);
  if (!fit || !finite(fit.slope) || !finite(fit.intercept)) return null;
  const b = fit.slope;
  const spanX = x[x.length - 1] - x[0];
  const quad = quadraticLeastSquares(x, y);
  const curvature = quad && b !== 0 ? Math.abs((2 * quad.quadratic * spanX) / b) : null;
  let maxRes = 0;
  for (const r of fit.residuals) maxRes = Math.max(maxRes, Math.abs(r));
  const divisor = Math.max(Math.abs(b) * spanX, 5 * noiseFloor);
  const normalized = divisor === 0 ? (maxRes === 0 ? 0 : null) : maxRes / divisor;
  let maxAbsV = 0;
  for (const v of y) maxAbsV = Math.max(maxAbsV, Math.abs(v));
  let dw = durbinWatson(fit.residuals);
  if (maxRes <= Math.max(1e-14 * Math.max(1, maxAbsV), 1e-6 * noiseFloor)) dw = 2;
  let significant = 0;
  let agreeing = 0;
  for (let i = 1; i < y.length; i++) {
    const dv = y[i] - y[i - 1];
    if (Math.abs(dv) >= 2 * noiseFloor) {
      significant++;
      if (Math.sign(dv) === Math.sign(b)) agreeing++;
    }
  }
  const monotonicity = b === 0 || significant < 3 ? null : agreeing / significant;
  const slopeSignal = fit.slopeStandardError === 0 ? Infinity : Math.abs(b / fit.slopeStandardError);
  const gatePassed =
    fit.rSquared >= 0.98 &&
    slopeSignal >= 5 &&
    curvature !== null &&
    curvature <= 0.25 &&
    normalized !== null &&
    normalized <= 0.1 &&
    monotonicity !== null &&
    monotonicity >= 0.75 &&
    (points.length < 8 || (dw !== null && dw >= 1 && dw <= 3));
  return {
    slope: b,
    intercept: fit.intercept,
    rSquared: fit.rSquared,
    rmse: fit.rmse,
    slopeStdError: fit.slopeStandardError,
    curvature,
    normalizedMaxResidual: normalized,
    durbinWatson: dw,
    monotonicity,
    slopeSignal,
    gatePassed,
    pointCount: points.length,
  };
}

export interface RegressionWindowResult {
  windowId: string;
  windowLabel: string;
  kind: string;
  requestedStartS: number | null;
  requestedEndS: number | null;
  actualStartS: number | null;
  actualEndS: number | null;
  pointCount: number;
  uniqueTimePointCount: number;
  fitDurationS: number | null;
  fitEndFractionOfPulse: number | null;
  slopeVPerSqrtS: number | null;
  interceptV: number | null;
  rSquared: number | null;
  rmseV: number | null;
  slopeStdError: number | null;
  curvatureMetric: number | null;
  maxNormalizedResidual: number | null;
  monotonicityRatio: number | null;
  durbinWatson: number | null;
  metricValueCm2PerS: number | null;
  windowCoverageIncomplete: boolean;
  samplingCoverage: 'full' | 'partial' | 'infeasible' | 'not_applicable';
  linearityClass: 'strong_linearity' | 'acceptable_review' | 'early_response_nonlinear' | 'unavailable';
  status: 'valid' | 'review' | 'infeasible';
  warnings: string[];
}

const SAMPLED_WINDOWS = new Set(['cfx_10s', 'adaptive_early_sqrt_t']);

export function evaluateRegressionWindow(
  ticks: readonly GittTick[],
  window: RegressionWindow,
  noiseFloor: number,
  tau: number | null,
  L: number | null,
  deltaEs: number | null,
): RegressionWindowResult {
  const sel = selectWindowPoints(ticks, window);
  const pts = sel.points;
  const unique = pts.length;
  const sampled = SAMPLED_WINDOWS.has(window.id);
  const samplingCoverage = sampled ? (unique >= 6 ? 'full' : unique >= 5 ? 'partial' : 'infeasible') : 'not_applicable';
  const actualStart = pts.length ? (pts[0].timeS as number) : null;
  const actualEnd = pts.length ? (pts[pts.length - 1].timeS as number) : null;
  const result: RegressionWindowResult = {
    windowId: window.id,
    windowLabel: window.label,
    kind: window.kind,
    requestedStartS: window.kind === 'fixed_time' ? (window.startS ?? null) : null,
    requestedEndS: window.kind === 'fixed_time' ? (window.endS ?? null) : null,
    actualStartS: actualStart,
    actualEndS: actualEnd,
    pointCount: pts.reduce((s, t) => s + t.sourceRowCount, 0),
    uniqueTimePointCount: unique,
    fitDurationS: actualStart !== null && actualEnd !== null ? actualEnd - actualStart : null,
    fitEndFractionOfPulse: actualEnd !== null && finite(tau) && tau > 0 ? actualEnd / tau : null,
    slopeVPerSqrtS: null,
    interceptV: null,
    rSquared: null,
    rmseV: null,
    slopeStdError: null,
    curvatureMetric: null,
    maxNormalizedResidual: null,
    monotonicityRatio: null,
    durbinWatson: null,
    metricValueCm2PerS: null,
    windowCoverageIncomplete: sel.coverageIncomplete,
    samplingCoverage,
    linearityClass: 'unavailable',
    status: 'review',
    warnings: sel.warnings.slice(),
  };
  if (unique < GITT_QC_POLICY.minimumFitPointCount) {
    result.status = 'infeasible';
    result.warnings.push('fit_point_count_below_minimum');
    return result;
  }
  const reg = evaluateSqrtTimeRegression(pts, noiseFloor);
  if (!reg) {
    result.warnings.push('fit_unavailable');
    return result;
  }
  Object.assign(result, {
    slopeVPerSqrtS: reg.slope,
    interceptV: reg.intercept,
    rSquared: reg.rSquared,
    rmseV: reg.rmse,
    slopeStdError: reg.slopeStdError,
    curvatureMetric: reg.curvature,
    maxNormalizedResidual: reg.normalizedMaxResidual,
    monotonicityRatio: reg.monotonicity,
    durbinWatson: reg.durbinWatson,
  });
  result.linearityClass = reg.rSquared >= 0.995 ? 'strong_linearity' : reg.rSquared >= 0.98 ? 'acceptable_review' : 'early_response_nonlinear';
  const D = whSlopeDiffusivity(L, deltaEs, tau, reg.slope);
  result.metricValueCm2PerS = D;
  if (D === null) result.warnings.push('regression_metric_unavailable');
  if (!reg.gatePassed) result.warnings.push('fit_hard_gates_failed');
  const minUnique = sampled ? 6 : GITT_QC_POLICY.fitPointCount.validMinimum;
  result.status = D === null || unique < minUnique || sel.coverageIncomplete || !reg.gatePassed ? 'review' : 'valid';
  return result;
}

export interface FitDiagnostics {
  requestedFitWindow: null;
  actualFitWindow: { startS: number; endS: number } | null;
  windowSelectionMode: 'fixed_first_five';
  manualOverrideReason: null;
  expectedUniquePointsInFitWindow: number;
  minimumSamplingFrequencyRequiredHz: null;
  fitUniqueTickCount: number;
  fitSourceRowCount: number;
  fitContributingRowIds: string[];
  slopeVPerSqrtS: number | null;
  slopeStandardUncertainty: number | null;
  interceptV: number | null;
  rSquared: number | null;
  rmseV: number | null;
  durbinWatson: number | null;
  curvatureMetric: number | null;
  normalizedMaxResidual: number | null;
  monotonicityFraction: number | null;
  windowSensitivityFraction: number | null;
}

export interface FixedFitOutcome {
  evaluation: SqrtTimeRegression | null;
  points: GittTick[];
  diagnostics: FitDiagnostics;
  checks: QcCheck[];
}

export function fitFixedFirstFive(ticks: readonly GittTick[], noiseFloor: number): FixedFitOutcome {
  const ordered = byTime(ticks);
  const candidates = ordered.slice(1).filter((t) => (t.timeS as number) > 0).slice(0, 5);
  const checks: QcCheck[] = [];
  const diagnostics: FitDiagnostics = {
    requestedFitWindow: null,
    actualFitWindow: null,
    windowSelectionMode: 'fixed_first_five',
    manualOverrideReason: null,
    expectedUniquePointsInFitWindow: candidates.length,
    minimumSamplingFrequencyRequiredHz: null,
    fitUniqueTickCount: 0,
    fitSourceRowCount: 0,
    fitContributingRowIds: [],
    slopeVPerSqrtS: null,
    slopeStandardUncertainty: null,
    interceptV: null,
    rSquared: null,
    rmseV: null,
    durbinWatson: null,
    curvatureMetric: null,
    normalizedMaxResidual: null,
    monotonicityFraction: null,
    windowSensitivityFraction: null,
  };
  if (candidates.length < 5) {
    checks.push(
      makeQcCheck(
        'fixed_fit_sampling_infeasible',
        'rejected',
        candidates.length,
        'The pulse does not contain five unique points after the first point for the fixed auxiliary regression.',
      ),
    );
    return { evaluation: null, points: [], diagnostics, checks };
  }
  const reg = evaluateSqrtTimeRegression(candidates, noiseFloor);
  if (!reg) {
    checks.push(makeQcCheck('fixed_fit_regression_unavailable', 'rejected', null, 'The fixed five-point auxiliary regression could not be formed.'));
    return { evaluation: null, points: [], diagnostics, checks };
  }
  if (!reg.gatePassed) {
    checks.push(
      makeQcCheck('fixed_fit_no_window_passed_hard_gates', 'rejected', null, 'The fixed five-point auxiliary regression is retained only as a diagnostic regression.'),
    );
  }
  Object.assign(diagnostics, {
    actualFitWindow: { startS: candidates[0].timeS as number, endS: candidates[candidates.length - 1].timeS as number },
    fitUniqueTickCount: candidates.length,
    fitSourceRowCount: candidates.reduce((s, t) => s + t.sourceRowCount, 0),
    fitContributingRowIds: candidates.flatMap((t) => t.contributingRowIds),
    slopeVPerSqrtS: reg.slope,
    slopeStandardUncertainty: reg.slopeStdError,
    interceptV: reg.intercept,
    rSquared: reg.rSquared,
    rmseV: reg.rmse,
    durbinWatson: reg.durbinWatson,
    curvatureMetric: reg.curvature,
    normalizedMaxResidual: reg.normalizedMaxResidual,
    monotonicityFraction: reg.monotonicity,
    windowSensitivityFraction: null,
  });
  return { evaluation: reg, points: candidates, diagnostics, checks };
}

// ---- slope reports --------------------------------------------------------------------------

export interface SlopeQcReport {
  status: 'valid' | 'review' | 'infeasible';
  reasons: QcFinding[];
}

const finding = (code: string, domain: QcFinding['domain'], message: string, value: number | null, threshold: number | null): QcFinding => ({
  code,
  severity: 'review',
  domain,
  value,
  threshold,
  sourceRule: code,
  message,
});

function slopeReport(
  w: RegressionWindowResult | null | undefined,
  stability: number | null,
  divergence: number | null,
  codes: { insufficient: string; partial: string; nonlinear: string; sensitivity: string; divergence: string; review: string },
  texts: { insufficient: string; partial: string; nonlinear: string; sensitivity: string; divergence: string; review: string },
): SlopeQcReport {
  if (!w || w.status === 'infeasible' || w.uniqueTimePointCount < 5) {
    return { status: 'infeasible', reasons: [finding(codes.insufficient, 'sampling', texts.insufficient, w ? w.uniqueTimePointCount : 0, 5)] };
  }
  const reasons: QcFinding[] = [];
  if (w.windowCoverageIncomplete || w.samplingCoverage === 'partial') {
    reasons.push(finding(codes.partial, 'sampling', texts.partial, w.actualEndS, w.requestedEndS));
  }
  if (w.linearityClass === 'early_response_nonlinear' || (w.rSquared !== null && w.rSquared < 0.98)) {
    reasons.push(finding(codes.nonlinear, 'cfx10_slope', texts.nonlinear, w.rSquared, 0.98));
  }
  if (stability !== null && stability > 0.15) reasons.push(finding(codes.sensitivity, 'cfx10_slope', texts.sensitivity, stability, 0.15));
  if (divergence !== null && Math.abs(divergence) > 0.5) {
    reasons.push(finding(codes.divergence, 'cfx10_slope', texts.divergence, Math.abs(divergence), 0.5));
  }
  if (w.status === 'review' && reasons.length === 0) reasons.push(finding(codes.review, 'cfx10_slope', texts.review, null, null));
  return { status: reasons.length || w.status === 'review' ? 'review' : 'valid', reasons };
}

export function cfx10SlopeReport(w: RegressionWindowResult | null | undefined, stability: number | null, divergence: number | null): SlopeQcReport {
  return slopeReport(
    w,
    stability,
    divergence,
    {
      insufficient: 'CFX10_INSUFFICIENT_POINTS',
      partial: 'CFX10_PARTIAL_COVERAGE',
      nonlinear: 'CFX10_EARLY_RESPONSE_NONLINEAR',
      sensitivity: 'CFX10_HIGH_WINDOW_SENSITIVITY',
      divergence: 'CFX10_ENDPOINT_SLOPE_DIVERGENCE',
      review: 'CFX10_WINDOW_REVIEW',
    },
    {
      insufficient: 'CFx10s 固定窗口少于 5 个唯一时间点，辅助斜率不可计算。',
      partial: 'CFx10s 请求窗口没有被当前采样完整覆盖，斜率只作复核。',
      nonlinear: 'CFx10s 早期 E–√t 响应偏离线性，保留斜率但标记为复核。',
      sensitivity: 'CFx10s 与 Legacy 前五点的窗口稳定性差异较大，斜率只作复核。',
      divergence: 'CFx10s 斜率结果与冻结 Endpoint 的数量级差异较大；两者不得互相替代。',
      review: 'CFx10s 已形成斜率，但窗口质量需要复核。',
    },
  );
}

export function earlySqrtTSlopeReport(w: RegressionWindowResult | null | undefined, stability: number | null, divergence: number | null): SlopeQcReport {
  const W = w ? w.windowLabel : '早期 √t 窗口';
  return slopeReport(
    w,
    stability,
    divergence,
    {
      insufficient: 'EARLY_SQRT_T_INSUFFICIENT_POINTS',
      partial: 'EARLY_SQRT_T_PARTIAL_COVERAGE',
      nonlinear: 'EARLY_SQRT_T_NONLINEAR',
      sensitivity: 'EARLY_SQRT_T_HIGH_WINDOW_SENSITIVITY',
      divergence: 'EARLY_SQRT_T_ENDPOINT_DIVERGENCE',
      review: 'EARLY_SQRT_T_WINDOW_REVIEW',
    },
    {
      insufficient: W + '少于 5 个唯一时间点，辅助斜率不可计算（不影响端点主值）。',
      partial: W + '未被当前采样完整覆盖，辅助斜率仅作复核。',
      nonlinear: W + '的早期 E–√t 响应偏离线性（可能受早期双电层/电荷转移 RC 瞬态或相变影响），斜率标记为复核。',
      sensitivity: W + '与前五点回归的窗口稳定性差异较大，斜率仅作复核。',
      divergence: W + '斜率结果与端点法存在数量级差异；两者独立保留，不得互相替代。',
      review: W + '已形成辅助斜率，但窗口质量需要复核。',
    },
  );
}

