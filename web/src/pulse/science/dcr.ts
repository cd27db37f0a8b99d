// DCR/DCIR engine: R = ΔV/ΔI of one event, either from the last rest record to a pulse tick chosen
// at an exact integer-nanosecond offset after the current transition, or from the terminal
// samples of a small- and a large-current discharge. Time is exact (ticks × resolution in ns);
// seconds appear only in reported offsets and as regression abscissae.
import { compensatedMean, selectMedian } from '../../shell/statistics';
import type { CanonicalRow } from '../canonical/types';
import type { DcrEvent, DcrMetricRequest } from './classification';
import {
  calculationStatus,
  DCR_QC_POLICY_1_0_0,
  makeQcCheck,
  reportAtLeast,
  reportAtMost,
  resolutionChecks,
  type CalculationStatus,
  type QcCheck,
} from './qc';
import { robustCv, robustSigma, theilSenFit } from './robustStats';
import { absoluteNs, nsToSeconds, stepNs } from './rowTime';

export interface DcrMetricResult extends CalculationStatus {
  eventId: string;
  protocolRole: string;
  requestedMetric: string;
  requestedOffsetS: number | null;
  actualElapsedFromTransitionS: number | null;
  transitionLatencyKnown: boolean;
  transitionTimeBasis: string;
  baselineRowId: string | null;
  targetRowIds: string[];
  baselineVoltageV: number | null;
  baselineCurrentA: number | null;
  targetVoltageV: number | null;
  targetCurrentA: number | null;
  deltaVoltageV: number | null;
  deltaCurrentA: number | null;
  resistanceOhm: number | null;
  diagnosticCandidateResistanceOhm: number | null;
  calculationMethod?: string;
  smallTerminalRowId?: string | null;
  largeTerminalRowId?: string | null;
  smallTerminalVoltageV?: number | null;
  largeTerminalVoltageV?: number | null;
  smallCurrentA?: number | null;
  largeCurrentA?: number | null;
  baselineWindowMedianV: number | null;
  baselineLastPointMinusWindowMedianV: number | null;
  baselineFittedTransitionVoltageV: number | null;
  baselineLastPointMinusFittedV: number | null;
  baselineVoltageDriftMvPerMin: number | null;
  currentResolutionRatio: number | null;
  voltageSnr: number | null;
  pulseCurrentCv: number | null;
  targetCurrentDeviationFraction: number | null;
  relativeResistanceUncertainty: number | null;
  pulsePolarity?: string;
  ocvBaselineV?: number | null;
  eventTimeS?: number | null;
  temperatureC?: number | null;
  earlyCutoffTerminated?: boolean;
  hppcPairId?: string | null;
  qcFindings: QcCheck[];
}

interface PulseTick {
  timeNs: bigint;
  offsetNs: bigint;
  voltageV: number;
  currentA: number;
  rowIds: string[];
  voltageSpreadV: number;
  currentSpreadA: number;
}

const finite = (x: number | null | undefined): x is number => typeof x === 'number' && Number.isFinite(x);

function orderRows(rows: readonly CanonicalRow[]): CanonicalRow[] {
  return rows
    .map((row) => ({ row, t: absoluteNs(row) }))
    .sort((a, b) => {
      if (a.t === null || b.t === null) {
        if (a.t === null && b.t !== null) return 1;
        if (b.t === null && a.t !== null) return -1;
      } else if (a.t !== b.t) return a.t < b.t ? -1 : 1;
      return a.row.recordSequence < b.row.recordSequence ? -1 : a.row.recordSequence > b.row.recordSequence ? 1 : 0;
    })
    .map((x) => x.row);
}

function spread(values: number[]): number {
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of values) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return hi - lo;
}

/** Rows sharing one absolute time merged into ticks, ordered by time; rows without a time are skipped. */
function mergeTicks(rows: readonly CanonicalRow[], transitionNs: bigint): PulseTick[] {
  const ticks: PulseTick[] = [];
  const byTime = new Map<bigint, CanonicalRow[]>();
  const order: bigint[] = [];
  for (const row of rows) {
    const t = absoluteNs(row);
    if (t === null) continue;
    let list = byTime.get(t);
    if (!list) {
      byTime.set(t, (list = []));
      order.push(t);
    }
    list.push(row);
  }
  order.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  for (const t of order) {
    const list = byTime.get(t)!;
    const v = list.map((r) => r.voltageV);
    const c = list.map((r) => r.currentA);
    ticks.push({
      timeNs: t,
      offsetNs: t - transitionNs,
      voltageV: compensatedMean(v),
      currentA: compensatedMean(c),
      rowIds: list.map((r) => r.rowId),
      voltageSpreadV: spread(v),
      currentSpreadA: spread(c),
    });
  }
  return ticks;
}

const rejected = (code: string, message: string, metric: number | null = null): QcCheck =>
  makeQcCheck(code, 'rejected', metric, message);

function emptyResult(event: DcrEvent, label: string, offsetS: number | null, checks: QcCheck[], state: CalculationStatus): DcrMetricResult {
  const result: DcrMetricResult = {
    ...state,
    eventId: event.eventId,
    protocolRole: event.protocolRole,
    requestedMetric: label,
    requestedOffsetS: offsetS,
    actualElapsedFromTransitionS: null,
    transitionLatencyKnown: event.config.transitionLatencyKnown,
    transitionTimeBasis: event.config.transitionTimeBasis,
    baselineRowId: null,
    targetRowIds: [],
    baselineVoltageV: null,
    baselineCurrentA: null,
    targetVoltageV: null,
    targetCurrentA: null,
    deltaVoltageV: null,
    deltaCurrentA: null,
    resistanceOhm: null,
    diagnosticCandidateResistanceOhm: null,
    baselineWindowMedianV: null,
    baselineLastPointMinusWindowMedianV: null,
    baselineFittedTransitionVoltageV: null,
    baselineLastPointMinusFittedV: null,
    baselineVoltageDriftMvPerMin: null,
    currentResolutionRatio: null,
    voltageSnr: null,
    pulseCurrentCv: null,
    targetCurrentDeviationFraction: null,
    relativeResistanceUncertainty: null,
    qcFindings: checks,
  };
  copyOptional(event, result);
  return result;
}

function copyOptional(event: DcrEvent, result: DcrMetricResult): void {
  if (event.pulsePolarity !== undefined) result.pulsePolarity = event.pulsePolarity;
  if (event.ocvBaselineV !== undefined) result.ocvBaselineV = event.ocvBaselineV;
  if (event.eventTimeS !== undefined) result.eventTimeS = event.eventTimeS;
  if (event.temperatureC !== undefined) result.temperatureC = event.temperatureC;
  if (event.earlyCutoffTerminated !== undefined) result.earlyCutoffTerminated = event.earlyCutoffTerminated;
  if (event.hppcPairId !== undefined) result.hppcPairId = event.hppcPairId;
}

function requestLabel(req: DcrMetricRequest): string {
  return req.kind === 'first_sample' ? 'DCR_first_sample' : (req.label ?? req.kind);
}

function requestOffsetNs(req: DcrMetricRequest): bigint | null {
  if (req.kind !== 'exact_time') return null;
  const ticks = req.offsetTicks ?? 0n;
  const res = req.offsetResolutionNs ?? 0n;
  if (res <= 0n || ticks < 0n) return null;
  return ticks * res;
}

// ---- two-current path -----------------------------------------------------------------------

function stageChecks(rows: readonly CanonicalRow[], stage: 'small' | 'large'): QcCheck[] {
  const name = `${stage}_current`;
  if (rows.length === 0) return [rejected(`${name}_stage_missing`, `The ${name} stage has no valid records.`)];
  const out: QcCheck[] = [];
  const types = new Set(rows.map((r) => r.canonicalStepType));
  if (types.size > 1) out.push(rejected(`${name}_step_type_invalid`, `The ${name} stage must have one consistent step polarity.`));
  else if (!types.has('discharge')) out.push(rejected(`${name}_step_type_invalid`, `The ${name} stage must be a discharge step.`));
  if (new Set(rows.map((r) => r.analysisStepId)).size > 1) {
    out.push(rejected(`${name}_multiple_steps`, `The ${name} stage must contain one analysis step.`));
  }
  return out;
}

function evaluateTwoCurrent(event: DcrEvent, req: DcrMetricRequest): DcrMetricResult {
  const label = requestLabel(req);
  const small = orderRows(event.smallDischargeRows ?? []);
  const large = orderRows(event.largeDischargeRows ?? []);
  const cfg = event.config;
  const checks: QcCheck[] = [...stageChecks(small, 'small'), ...stageChecks(large, 'large')];
  checks.push(...resolutionChecks('current', cfg.currentResolutionA, cfg.currentResolutionEvidence));
  checks.push(...resolutionChecks('voltage', cfg.voltageResolutionV, cfg.voltageResolutionEvidence));
  const fail = () => emptyResult(event, label, null, checks, calculationStatus(checks, 'not_computable'));
  if (checks.some((c) => c.status === 'rejected')) {
    const r = fail();
    r.calculationMethod = 'two_current_terminal_v1';
    return r;
  }
  const sTerm = small[small.length - 1];
  const lTerm = large[large.length - 1];
  let invalid = false;
  if (!finite(sTerm.voltageV) || !finite(sTerm.currentA)) {
    checks.push(rejected('small_current_terminal_invalid', 'The final small-current discharge record is not finite.'));
    invalid = true;
  }
  if (small.some((r) => !finite(r.voltageV) || !finite(r.currentA))) {
    checks.push(rejected('small_current_invalid_measurement', 'The small-current stage contains a non-finite voltage or current.'));
    invalid = true;
  }
  if (!finite(lTerm.voltageV) || !finite(lTerm.currentA)) {
    checks.push(rejected('large_current_terminal_invalid', 'The final large-current discharge record is not finite.'));
    invalid = true;
  }
  if (large.some((r) => !finite(r.voltageV) || !finite(r.currentA))) {
    checks.push(rejected('large_current_invalid_measurement', 'The large-current stage contains a non-finite voltage or current.'));
    invalid = true;
  }
  if (invalid) {
    const r = fail();
    r.calculationMethod = 'two_current_terminal_v1';
    return r;
  }
  const i1 = selectMedian(small.map((r) => r.currentA));
  const i2 = selectMedian(large.map((r) => r.currentA));
  const dV = sTerm.voltageV - lTerm.voltageV;
  const dI = i1 - i2;
  const R = dI === 0 ? null : dV / dI;
  let state: 'computed' | 'not_computable' = 'computed';
  if (dI === 0 || !finite(dI)) {
    checks.push(rejected('zero_delta_current', 'The current change is zero or not finite.'));
    state = 'not_computable';
  }
  if (R !== null && !finite(R)) {
    checks.push(makeQcCheck('non_finite_resistance', 'rejected', R));
    state = 'not_computable';
  } else if (R === null && state === 'computed') state = 'not_computable';
  if (!(Math.abs(i2) > Math.abs(i1))) {
    checks.push(makeQcCheck('large_current_not_larger', 'rejected', Math.abs(i2), 'I2 must have a larger absolute current than I1.'));
    state = 'not_computable';
  }
  const rI = cfg.currentResolutionA;
  const rIUsable = finite(rI) && rI > 0;
  let ratio: number | null = null;
  if (!rIUsable) checks.push(rejected('current_resolution_missing', 'The current resolution is missing.'));
  else if (dI !== 0) {
    ratio = Math.abs(dI) / rI;
    checks.push(makeQcCheck('delta_current_resolution_ratio', ratio >= 100 ? 'valid' : ratio >= 20 ? 'review' : 'rejected', ratio));
  }
  for (const [stage, rows] of [['small', small], ['large', large]] as const) {
    const cv = robustCv(rows.map((r) => r.currentA));
    if (cv === null) checks.push(makeQcCheck(`${stage}_current_cv_unavailable`, 'review'));
    else reportAtMost(checks, `${stage}_current_cv`, cv, 0.005, 0.02);
  }
  for (const [stage, term, im] of [
    ['small', sTerm, i1],
    ['large', lTerm, i2],
  ] as const) {
    if (!finite(im) || im === 0) continue;
    const d = Math.abs(term.currentA - im);
    const allowed = Math.max(3 * (rIUsable ? rI : 0), 0.05 * Math.abs(im));
    if (d > allowed) {
      const bad = term.currentA * im <= 0 || d > 0.25 * Math.abs(im);
      checks.push(
        makeQcCheck(
          `${stage}_current_terminal_deviation`,
          bad ? 'rejected' : 'review',
          d,
          `Terminal sample current of the ${stage}-current stage deviates from the stage median current.`,
        ),
      );
    }
  }
  if (R !== null && finite(R) && R <= 0) {
    checks.push(makeQcCheck('polarity_inconsistent', 'rejected', R, 'The signed paper formula must produce a positive resistance for this same-polarity pair.'));
  }
  const status = calculationStatus(checks, state);
  const result = emptyResult(event, label, null, checks, status);
  Object.assign(result, {
    baselineRowId: sTerm.rowId,
    targetRowIds: [lTerm.rowId],
    baselineVoltageV: sTerm.voltageV,
    baselineCurrentA: i1,
    targetVoltageV: lTerm.voltageV,
    targetCurrentA: i2,
    deltaVoltageV: dV,
    deltaCurrentA: dI,
    resistanceOhm: state === 'computed' ? R : null,
    diagnosticCandidateResistanceOhm: dI !== 0 ? R : null,
    calculationMethod: 'two_current_terminal_v1',
    smallTerminalRowId: sTerm.rowId,
    largeTerminalRowId: lTerm.rowId,
    smallTerminalVoltageV: sTerm.voltageV,
    largeTerminalVoltageV: lTerm.voltageV,
    smallCurrentA: i1,
    largeCurrentA: i2,
    currentResolutionRatio: ratio,
  });
  return result;
}

// ---- rest-to-pulse path ---------------------------------------------------------------------

interface EvaluatedEvent {
  transitionNs: bigint;
  baselineRow: CanonicalRow;
  restLatestNs: bigint | null;
  firstPulseNs: bigint | null;
  windowMedianV: number;
  windowMedianI: number;
  fittedV: number;
  driftMvPerMin: number;
  voltageNoise: number;
  currentNoise: number;
  pulseTicks: PulseTick[];
  pulseCv: number | null;
  medianPulseI: number;
  observedEndNs: bigint;
  expectedNs: bigint | null;
  eventChecks: QcCheck[];
}

type EventOutcome = { ok: true; value: EvaluatedEvent } | { ok: false; checks: QcCheck[] };

const NS_60S = 60_000_000_000n;

function evaluateRestToPulseEvent(event: DcrEvent): EventOutcome {
  const cfg = event.config;
  const fail = (c: QcCheck): EventOutcome => ({ ok: false, checks: [c] });
  if (cfg.qcPolicyId !== DCR_QC_POLICY_1_0_0.id) {
    return fail(rejected('unsupported_qc_policy', `DCR V1 requires qcPolicyId=${DCR_QC_POLICY_1_0_0.id}.`));
  }
  if (event.preRestRows.length === 0 || event.preRestRows.some((r) => r.canonicalStepType !== 'rest')) {
    return fail(rejected('rest_step_type_invalid', 'DCR V1 requires a preceding Rest step.'));
  }
  const pulseTypes = new Set(event.pulseRows.map((r) => r.canonicalStepType));
  if (pulseTypes.size !== 1 || !(pulseTypes.has('charge') || pulseTypes.has('discharge'))) {
    return fail(rejected('pulse_step_type_invalid', 'DCR V1 requires one charge or discharge pulse step.'));
  }
  if (new Set(event.pulseRows.map((r) => r.analysisStepId)).size > 1) {
    return fail(rejected('multiple_pulse_steps', 'A DCR event may contain only one pulse step.'));
  }
  // Transition timeline.
  const pulse = orderRows(event.pulseRows);
  if (pulse.length === 0) return fail(rejected('invalid_time_resolution', 'Pulse contains no rows.'));
  const firstNs = absoluteNs(pulse[0]);
  if (firstNs === null) return fail(rejected('invalid_time_resolution', 'Pulse row has an invalid time resolution or tick.'));
  const stepBasis = cfg.transitionTimeBasis === 'step_boundary_tick';
  let transition = firstNs;
  if (stepBasis) {
    const s = stepNs(pulse[0]);
    if (s === null) return fail(rejected('missing_step_elapsed_time', 'A command/step-boundary time basis requires integer step elapsed ticks.'));
    transition = firstNs - s;
  }
  for (const row of pulse) {
    const t = absoluteNs(row);
    if (t === null) return fail(rejected('invalid_time_resolution', `Row ${row.rowId} has invalid integer time fields.`));
    if (stepBasis) {
      const s = stepNs(row);
      if (s === null) return fail(rejected('missing_step_elapsed_time', `Row ${row.rowId} has no usable step elapsed tick.`));
      if (t - s !== transition) return fail(rejected('transition_origin_inconsistent', 'Pulse rows do not resolve to one exact integer transition tick.'));
    }
    if (t < transition) return fail(rejected('transition_origin_inconsistent', 'A pulse row precedes the resolved transition tick.'));
  }
  // Rest baseline.
  const insufficient = () => fail(rejected('baseline_window_insufficient', 'At least two unique Rest ticks in the final 60 s are required.'));
  const rest = orderRows(event.preRestRows);
  const baselineRow = rest[rest.length - 1];
  const baselineNs = absoluteNs(baselineRow);
  if (baselineNs === null || baselineNs > transition) return insufficient();
  const windowRows = rest.filter((r) => {
    const t = absoluteNs(r);
    return t !== null && t >= transition - NS_60S && t <= transition;
  });
  const restTicks = mergeTicks(windowRows, transition);
  if (restTicks.length < DCR_QC_POLICY_1_0_0.minimumBaselinePoints) return insufficient();
  const xs = restTicks.map((t) => nsToSeconds(t.offsetNs));
  const ys = restTicks.map((t) => t.voltageV);
  const fit = theilSenFit(xs, ys);
  if (!fit || !finite(fit.slope) || !finite(fit.intercept)) return insufficient();
  const residuals = xs.map((x, i) => ys[i] - (fit.intercept + fit.slope * x));
  const rV = cfg.voltageResolutionV;
  const rVUsable = finite(rV) && rV > 0 ? rV : 0;
  const sigmaRes = robustSigma(residuals);
  const voltageNoise = Math.max(finite(sigmaRes) ? sigmaRes : 0, rVUsable / Math.sqrt(12), 0);
  const currentNoiseRaw = robustSigma(restTicks.map((t) => t.currentA));
  const value: EvaluatedEvent = {
    transitionNs: transition,
    baselineRow,
    restLatestNs: rest.reduce<bigint | null>((m, r) => {
      const t = absoluteNs(r);
      return t !== null && (m === null || t > m) ? t : m;
    }, null),
    firstPulseNs: firstNs,
    windowMedianV: selectMedian(ys),
    windowMedianI: selectMedian(restTicks.map((t) => t.currentA)),
    fittedV: fit.intercept,
    driftMvPerMin: fit.slope * 60_000,
    voltageNoise,
    currentNoise: finite(currentNoiseRaw) ? currentNoiseRaw : 0,
    pulseTicks: [],
    pulseCv: null,
    medianPulseI: NaN,
    observedEndNs: 0n,
    expectedNs: null,
    eventChecks: [],
  };
  if (!finite(value.windowMedianV)) return insufficient();
  // Pulse ticks.
  const ticks = mergeTicks(pulse, transition);
  value.pulseTicks = ticks;
  const tickCurrents = ticks.map((t) => t.currentA);
  value.pulseCv = robustCv(tickCurrents);
  value.medianPulseI = selectMedian(tickCurrents);
  value.observedEndNs = ticks.length ? ticks[ticks.length - 1].offsetNs : 0n;
  const exp = cfg.expectedPulseDurationS;
  if (finite(exp) && exp > 0 && Number.isSafeInteger(exp * 1e9)) value.expectedNs = BigInt(exp * 1e9);
  // Event-level checks.
  const checks: QcCheck[] = [];
  checks.push(...resolutionChecks('current', cfg.currentResolutionA, cfg.currentResolutionEvidence));
  checks.push(...resolutionChecks('voltage', cfg.voltageResolutionV, cfg.voltageResolutionEvidence));
  checks.push(
    makeQcCheck('baseline_point_count', restTicks.length >= DCR_QC_POLICY_1_0_0.validBaselinePoints ? 'valid' : 'review', restTicks.length),
  );
  if (value.pulseCv === null) checks.push(makeQcCheck('pulse_current_cv_unavailable', 'review'));
  else reportAtMost(checks, 'pulse_current_cv', value.pulseCv, 0.005, 0.02);
  reportAtMost(checks, 'baseline_voltage_drift', Math.abs(value.driftMvPerMin), 1, 5);
  reportAtMost(
    checks,
    'baseline_last_point_deviation',
    Math.abs(baselineRow.voltageV - value.windowMedianV),
    Math.max(0.001, 5 * rVUsable),
    Math.max(0.005, 10 * rVUsable),
  );
  if (!cfg.transitionLatencyKnown) {
    checks.push(
      makeQcCheck(
        'transition_latency_unknown',
        'review',
        null,
        'The first recorded pulse sample is not proven to coincide with the physical current transition.',
      ),
    );
  }
  value.eventChecks = checks;
  return { ok: true, value };
}

const absBig = (x: bigint): bigint => (x < 0n ? -x : x);

type TargetOutcome = { tick: PulseTick } | { checks: QcCheck[] };

function selectTarget(event: DcrEvent, ev: EvaluatedEvent, req: DcrMetricRequest): TargetOutcome {
  const cfg = event.config;
  const known = cfg.transitionLatencyKnown;
  const review = (code: string, message?: string) => makeQcCheck(code, 'review', null, message);
  const r = requestOffsetNs(req);
  const tol = req.toleranceNs !== undefined && req.toleranceNs > 0n ? req.toleranceNs : 0n;
  if (req.kind === 'exact_time' && r === null) {
    return { checks: [rejected('invalid_requested_time', 'The requested offset is not a valid whole-tick time.')] };
  }
  if (req.kind === 'exact_time' && !known) {
    const E = ev.restLatestNs;
    const F = ev.firstPulseNs;
    if (E === null || F === null || F - E > 2n * tol) {
      return { checks: [review('target_sample_absent'), review('transition_latency_exceeds_tolerance')] };
    }
  }
  if (req.kind === 'exact_time' && r !== null) {
    const early = event.earlyCutoffTerminated === true && ev.observedEndNs < r;
    const truncated =
      ev.expectedNs !== null && ev.observedEndNs + 500_000_000n < ev.expectedNs && ev.observedEndNs < r;
    if (early || truncated) return { checks: [review('target_sample_absent'), review('pulse_truncated_before_target')] };
  }
  const ticks = ev.pulseTicks;
  let chosen: PulseTick | null = null;
  let excludedByLatency = false;
  if (req.kind === 'first_sample') chosen = ticks[0] ?? null;
  else if (req.kind === 'pulse_terminal') chosen = ticks[ticks.length - 1] ?? null;
  else if (r !== null) {
    if (tol === 0n && known) chosen = ticks.find((t) => t.offsetNs === r) ?? null;
    else {
      let bestScore: bigint | null = null;
      let bestDist: bigint | null = null;
      const E = ev.restLatestNs;
      for (const t of ticks) {
        const dist = absBig(t.offsetNs - r);
        if (dist > tol) continue;
        let score = dist;
        if (!known && E !== null) {
          const fromE = absBig(t.timeNs - E - r);
          if (fromE > tol) {
            excludedByLatency = true;
            continue;
          }
          if (fromE > score) score = fromE;
        }
        if (bestScore === null || score < bestScore || (score === bestScore && dist < (bestDist as bigint))) {
          chosen = t;
          bestScore = score;
          bestDist = dist;
        }
      }
    }
  }
  if (!chosen) {
    const checks = [review('target_sample_absent')];
    if (excludedByLatency) checks.push(review('transition_latency_exceeds_tolerance'));
    if (r !== null && ev.expectedNs !== null && ev.observedEndNs < r) checks.push(review('pulse_truncated_before_target'));
    return { checks };
  }
  const rV = finite(cfg.voltageResolutionV) ? cfg.voltageResolutionV : 0;
  const rI = finite(cfg.currentResolutionA) ? cfg.currentResolutionA : 0;
  if (chosen.rowIds.length > 1 && (chosen.voltageSpreadV > rV || chosen.currentSpreadA > rI)) {
    return {
      checks: [rejected('duplicate_target_tick_conflict', 'Duplicate target-tick records disagree beyond the resolved measurement tolerance.')],
    };
  }
  return { tick: chosen };
}

function evaluateMetric(event: DcrEvent, ev: EvaluatedEvent, req: DcrMetricRequest): DcrMetricResult {
  const cfg = event.config;
  const label = requestLabel(req);
  const rNs = requestOffsetNs(req);
  const offsetS = req.kind === 'exact_time' && rNs !== null ? nsToSeconds(rNs) : null;
  const target = selectTarget(event, ev, req);
  if ('checks' in target) {
    return emptyResult(event, label, offsetS, target.checks, calculationStatus(target.checks, 'not_computable'));
  }
  const tick = target.tick;
  const base = ev.baselineRow;
  const dV = tick.voltageV - base.voltageV;
  const dI = tick.currentA - base.currentA;
  const R = dI === 0 ? null : dV / dI;
  const checks: QcCheck[] = [...ev.eventChecks];
  let state: 'computed' | 'not_computable' = 'computed';
  if (dI === 0) {
    checks.push(rejected('zero_delta_current', 'The current change between rest and pulse is zero.'));
    state = 'not_computable';
  }
  const rI = cfg.currentResolutionA;
  const rIUsable = finite(rI) && rI > 0;
  let ratio: number | null = null;
  if (!rIUsable) checks.push(rejected('current_resolution_missing', 'The current resolution is missing.'));
  else if (dI !== 0) {
    ratio = Math.abs(dI) / rI;
    if (ratio >= 100) checks.push(makeQcCheck('delta_current_resolution_ratio', 'valid', ratio));
    else if (ratio >= 20) checks.push(makeQcCheck('delta_current_resolution_ratio', 'review', ratio));
    else checks.push(makeQcCheck('delta_current_below_resolution_requirement', 'rejected', ratio));
  }
  if (R !== null && R <= 0) {
    checks.push(makeQcCheck('polarity_inconsistent', 'rejected', R, 'Signed voltage and current changes do not produce a positive apparent resistance.'));
  }
  let snr: number | null = null;
  if (ev.voltageNoise > 0) {
    snr = Math.abs(dV) / ev.voltageNoise;
    reportAtLeast(checks, 'voltage_snr', snr, 10, 5);
  } else checks.push(makeQcCheck('voltage_snr_unavailable', 'review'));
  if (rIUsable && dI !== 0) {
    reportAtMost(
      checks,
      'rest_median_current',
      Math.abs(ev.windowMedianI),
      Math.max(5 * rI, 0.001 * Math.abs(dI)),
      Math.max(20 * rI, 0.01 * Math.abs(dI)),
    );
  }
  let deviation: number | null = null;
  if (dI !== 0) {
    deviation = Math.abs(tick.currentA - ev.medianPulseI) / Math.abs(dI);
    reportAtMost(checks, 'target_current_deviation', deviation, 0.005, 0.02);
  }
  let relU: number | null = null;
  if (rIUsable && dV !== 0 && dI !== 0) {
    const rV = finite(cfg.voltageResolutionV) && cfg.voltageResolutionV > 0 ? cfg.voltageResolutionV : 0;
    const uV = Math.SQRT2 * Math.max(ev.voltageNoise, rV / Math.sqrt(12));
    const pulseSigma = robustSigma(ev.pulseTicks.map((t) => t.currentA));
    const uI = Math.hypot(ev.currentNoise, finite(pulseSigma) ? pulseSigma : 0, (Math.SQRT2 * rI) / Math.sqrt(12));
    relU = Math.hypot(uV / Math.abs(dV), uI / Math.abs(dI));
    reportAtMost(checks, 'relative_resistance_uncertainty', relU, 0.05, 0.15);
  }
  if (ev.expectedNs !== null && ev.observedEndNs < ev.expectedNs) {
    checks.push(makeQcCheck('pulse_truncated_after_target', 'review'));
  }
  if (req.kind === 'exact_time' && rNs === 30_000_000_000n && ev.expectedNs === null) {
    checks.push(makeQcCheck('pulse_completion_unverified', 'review'));
  }
  const status = calculationStatus(checks, state);
  const result = emptyResult(event, label, offsetS, checks, status);
  Object.assign(result, {
    actualElapsedFromTransitionS: nsToSeconds(tick.offsetNs),
    baselineRowId: base.rowId,
    targetRowIds: tick.rowIds.slice(),
    baselineVoltageV: base.voltageV,
    baselineCurrentA: base.currentA,
    targetVoltageV: tick.voltageV,
    targetCurrentA: tick.currentA,
    deltaVoltageV: dV,
    deltaCurrentA: dI,
    resistanceOhm: state === 'computed' ? R : null,
    diagnosticCandidateResistanceOhm: dI !== 0 ? R : null,
    baselineWindowMedianV: ev.windowMedianV,
    baselineLastPointMinusWindowMedianV: base.voltageV - ev.windowMedianV,
    baselineFittedTransitionVoltageV: ev.fittedV,
    baselineLastPointMinusFittedV: base.voltageV - ev.fittedV,
    baselineVoltageDriftMvPerMin: ev.driftMvPerMin,
    currentResolutionRatio: ratio,
    voltageSnr: snr,
    pulseCurrentCv: ev.pulseCv,
    targetCurrentDeviationFraction: deviation,
    relativeResistanceUncertainty: relU,
  });
  if (event.ocvBaselineV === undefined || event.ocvBaselineV === null) result.ocvBaselineV = base.voltageV;
  return result;
}

/** One result per requested metric, in request order. */
export function analyzeDcrEvent(event: DcrEvent): DcrMetricResult[] {
  const requests = event.config.requestedMetrics ?? [];
  if (event.protocolRole !== 'dcr_pulse' || requests.length === 0) return [];
  if (event.config.calculationMethod === 'two_current_terminal_v1') {
    if (!requests.every((r) => r.kind === 'two_current_terminal')) return [];
    return requests.map((r) => evaluateTwoCurrent(event, r));
  }
  const outcome = evaluateRestToPulseEvent(event);
  if (!outcome.ok) {
    return requests.map((req) => {
      const rNs = requestOffsetNs(req);
      const offsetS = req.kind === 'exact_time' && rNs !== null ? nsToSeconds(rNs) : null;
      return emptyResult(event, requestLabel(req), offsetS, outcome.checks.slice(), calculationStatus(outcome.checks, 'not_computable'));
    });
  }
  return requests.map((req) => evaluateMetric(event, outcome.value, req));
}
