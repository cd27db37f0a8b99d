// Charge over a whole dataset and the state of charge that follows from it: a trapezoidal coulomb
// count per step segment with its time-coverage checks, a cross-check of the cycler's own capacity
// counters against that count, and SOC, depth of discharge and (negative electrode in a half cell)
// electrode lithiation per row.
import type { CanonicalRow } from '../canonical/types';
import { calculationStatus, makeQcCheck, type CalculationStatus, type QcCheck } from './qc';
import { inCanonicalOrder, nsToSeconds } from './rowTime';

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

export interface CapacityPoint {
  rowId: string;
  incrementAh: number;
  cumulativeNetCapacityAh: number;
  cumulativeThroughputAh: number;
}

export interface CapacityIntegration extends CalculationStatus {
  points: CapacityPoint[];
  totalNetCapacityAh: number | null;
  diagnosticCandidateNetCapacityAh: number;
  totalThroughputAh: number;
  activityTimeCoverageFraction: number | null;
  integratedDurationS: number | null;
  expectedActivityDurationS: number | null;
  skippedBoundaryCount: number;
  boundaryGapCount: number;
  duplicateTickCount: number;
  qcFindings: QcCheck[];
}

/** Rows in (absolute ns, recordSequence, rowId) order; fails on a non-positive time resolution. */
function orderedRows(rows: readonly CanonicalRow[]): readonly CanonicalRow[] {
  for (const r of rows) if (!(r.timeResolutionNs > 0n)) throw new Error('timeResolutionNs must be greater than zero');
  return inCanonicalOrder(rows);
}

export function integrateCapacity(rows: readonly CanonicalRow[]): CapacityIntegration {
  const checks: QcCheck[] = [];
  if (rows.some((r) => !finite(r.currentA) || !(r.timeResolutionNs > 0n))) {
    checks.push(makeQcCheck('capacity_integration_input_invalid', 'rejected', null, 'Every row needs a finite current and a positive time resolution.'));
  }
  const ordered = rows.some((r) => !(r.timeResolutionNs > 0n)) ? rows : orderedRows(rows);
  const points: CapacityPoint[] = new Array(ordered.length);
  const closed = new Set<string>();
  let net = 0;
  let throughput = 0;
  let skipped = 0;
  let gaps = 0;
  let duplicates = 0;
  let prevKey: string | null = null;
  let prevStep: string | null = null;
  let prevType: string | null = null;
  let prevNs = 0n;
  let prevI = 0;
  // Activity coverage per segment; the running segment's sums are kept in locals.
  const integratedBySeg = new Map<string, bigint>();
  const maxStepBySeg = new Map<string, bigint>();
  let segIntegrated = 0n;
  let segMaxStep: bigint | null = null;
  const flushSegment = () => {
    if (prevKey === null || (prevType !== 'charge' && prevType !== 'discharge')) return;
    integratedBySeg.set(prevKey, (integratedBySeg.get(prevKey) ?? 0n) + segIntegrated);
    if (segMaxStep !== null) {
      const m = maxStepBySeg.get(prevKey);
      if (m === undefined || segMaxStep > m) maxStepBySeg.set(prevKey, segMaxStep);
    }
  };
  let stepUnknown = false;
  let anyActive = false;
  for (let k = 0; k < ordered.length; k++) {
    const r = ordered[k];
    const sameSegment = r.analysisStepId === prevStep && r.canonicalStepType === prevType;
    const key: string = sameSegment ? (prevKey as string) : r.analysisStepId + '\u0000' + r.canonicalStepType;
    const res = r.timeResolutionNs;
    const t = res === 1_000_000_000n ? r.elapsedTimeTicks * 1_000_000_000n : r.elapsedTimeTicks * res;
    let inc = 0;
    if (!sameSegment) {
      flushSegment();
      segIntegrated = 0n;
      segMaxStep = null;
      if (prevKey !== null) {
        closed.add(prevKey);
        if (closed.has(key)) {
          checks.push(makeQcCheck('analysis_step_reentered_after_boundary', 'rejected', null, `Analysis step ${r.analysisStepId} is re-entered after its boundary.`));
        }
      }
    }
    const active = r.canonicalStepType === 'charge' || r.canonicalStepType === 'discharge';
    if (k > 0) {
      const dt = t - prevNs;
      if (!sameSegment) {
        skipped++;
        if (dt > 0n) {
          gaps++;
          checks.push(makeQcCheck('step_boundary_time_gap', 'rejected', nsToSeconds(dt), 'Consecutive steps leave an unrecorded time gap at their boundary.'));
        }
      } else if (dt === 0n) duplicates++;
      else {
        if (finite(prevI) && finite(r.currentA)) inc = (((prevI + r.currentA) / 2) * (dt <= 9_007_199_254_740_991n ? Number(dt) / 1e9 : nsToSeconds(dt))) / 3600;
        if (dt > 0n && active) segIntegrated += dt;
      }
    }
    if (active) {
      anyActive = true;
      if (r.stepElapsedTimeTicks === null || r.stepElapsedTimeTicks === undefined) stepUnknown = true;
      else {
        const st = r.stepElapsedTimeTicks * res;
        if (segMaxStep === null || st > segMaxStep) segMaxStep = st;
      }
    }
    net += inc;
    throughput += Math.abs(inc);
    // Keys in code-unit order, so the canonical writer need not sort them.
    points[k] = { cumulativeNetCapacityAh: net, cumulativeThroughputAh: throughput, incrementAh: inc, rowId: r.rowId };
    prevKey = key;
    prevStep = r.analysisStepId;
    prevType = r.canonicalStepType;
    prevNs = t;
    prevI = r.currentA;
  }
  flushSegment();
  let coverage: number | null;
  let integrated: number | null;
  let expected: number | null;
  if (!anyActive) {
    coverage = 1;
    integrated = 0;
    expected = 0;
  } else {
    let sum = 0n;
    for (const v of integratedBySeg.values()) sum += v;
    integrated = nsToSeconds(sum);
    if (stepUnknown) {
      expected = null;
      coverage = null;
    } else {
      let e = 0n;
      for (const v of maxStepBySeg.values()) e += v;
      expected = nsToSeconds(e);
      coverage = e === 0n ? 1 : Math.min(1, integrated / expected);
    }
  }
  if (coverage === null) checks.push(makeQcCheck('activity_time_coverage_unknown', 'review', null));
  else if (coverage >= 0.995) checks.push(makeQcCheck('activity_time_coverage_valid', 'valid', coverage));
  else if (coverage >= 0.99) checks.push(makeQcCheck('activity_time_coverage_review', 'review', coverage));
  else checks.push(makeQcCheck('activity_time_coverage_insufficient', 'rejected', coverage));
  const state = checks.some((c) => c.status === 'rejected') ? 'not_computable' : 'computed';
  return {
    ...calculationStatus(checks, state),
    points,
    totalNetCapacityAh: state === 'computed' ? net : null,
    diagnosticCandidateNetCapacityAh: net,
    totalThroughputAh: throughput,
    activityTimeCoverageFraction: coverage,
    integratedDurationS: integrated,
    expectedActivityDurationS: expected,
    skippedBoundaryCount: skipped,
    boundaryGapCount: gaps,
    duplicateTickCount: duplicates,
    qcFindings: checks,
  };
}

export interface VendorCapacityValidation extends CalculationStatus {
  availability: 'absent' | 'ambiguous' | 'available';
  mode: 'net_capacity' | 'charge_discharge_capacity' | null;
  /** How the counters run: on through the whole test, or from zero again at every step (null when absent). */
  counterLayout: 'cumulative' | 'per_step' | null;
  cumulativeNetCapacityAh: number[] | null;
  maximumAbsoluteDifferenceAh: number | null;
  relativeDifference: number | null;
  qcFindings: QcCheck[];
}

const has = (v: number | null | undefined): boolean => v !== null && v !== undefined;

type VendorMode = 'net_capacity' | 'charge_discharge_capacity';

/** The net counter of a row in the given mode (charge − discharge when the two are separate). */
const netOf = (r: CanonicalRow, mode: VendorMode) =>
  mode === 'net_capacity' ? (r.netCapacityAh as number) : (r.chargeCapacityAh as number) - (r.dischargeCapacityAh as number);

/** The counters' size on a row: the larger magnitude of the counters the mode reads. */
const sizeOf = (r: CanonicalRow, mode: VendorMode) =>
  mode === 'net_capacity'
    ? Math.abs(r.netCapacityAh as number)
    : Math.max(Math.abs(r.chargeCapacityAh as number), Math.abs(r.dischargeCapacityAh as number));

const sameSegment = (a: CanonicalRow, b: CanonicalRow) =>
  a.analysisStepId === b.analysisStepId && a.canonicalStepType === b.canonicalStepType;

/**
 * Whether the counters start again at every step (as Neware's do): at every step boundary where
 * the step before ended with a counter above noise, the next step's first row reads (almost) 0.
 */
function countersRestartEveryStep(ordered: readonly CanonicalRow[], mode: VendorMode): boolean {
  let largest = 0;
  for (const r of ordered) largest = Math.max(largest, sizeOf(r, mode));
  const noise = Math.max(1e-12, largest * 1e-6);
  let restarts = 0;
  for (let i = 1; i < ordered.length; i++) {
    if (sameSegment(ordered[i - 1], ordered[i])) continue;
    const before = sizeOf(ordered[i - 1], mode);
    if (!(before > noise)) continue;
    if (sizeOf(ordered[i], mode) <= Math.max(noise, 0.01 * before)) restarts++;
    else return false;
  }
  return restarts > 0;
}

export function validateVendorCapacity(
  rows: readonly CanonicalRow[],
  integration: CapacityIntegration | null,
  qrefAh: number | null | undefined,
): VendorCapacityValidation {
  const ordered = orderedRows(rows);
  const checks: QcCheck[] = [];
  let availability: VendorCapacityValidation['availability'];
  let mode: VendorCapacityValidation['mode'] = null;
  let layout: VendorCapacityValidation['counterLayout'] = null;
  if (ordered.some((r) => has(r.netCapacityAh))) {
    mode = 'net_capacity';
    availability = ordered.every((r) => has(r.netCapacityAh)) ? 'available' : 'ambiguous';
  } else if (ordered.some((r) => has(r.chargeCapacityAh) || has(r.dischargeCapacityAh))) {
    mode = 'charge_discharge_capacity';
    availability = ordered.every((r) => has(r.chargeCapacityAh) && has(r.dischargeCapacityAh)) ? 'available' : 'ambiguous';
  } else availability = 'absent';
  const out = (series: number[] | null, maxDiff: number | null, rel: number | null, state: CalculationStatus['calculationState']): VendorCapacityValidation => ({
    ...calculationStatus(checks, state),
    availability,
    mode: availability === 'absent' ? null : mode,
    counterLayout: layout,
    cumulativeNetCapacityAh: series,
    maximumAbsoluteDifferenceAh: maxDiff,
    relativeDifference: rel,
    qcFindings: checks,
  });
  if (availability === 'absent') return out(null, null, null, 'not_requested');
  if (availability === 'ambiguous') {
    checks.push(makeQcCheck('vendor_capacity_fields_partial_or_ambiguous', 'rejected', null, 'Vendor capacity counters are present on some rows only.'));
    return out(null, null, null, 'not_computable');
  }
  const m = mode as VendorMode;
  const valuesValid =
    m === 'net_capacity'
      ? ordered.every((r) => finite(r.netCapacityAh))
      : ordered.every((r) => finite(r.chargeCapacityAh) && finite(r.dischargeCapacityAh) && (r.chargeCapacityAh as number) >= 0 && (r.dischargeCapacityAh as number) >= 0);
  // Per step: the counter's rise since the row's step began; the series adds up the steps.
  let series: number[] | null = null;
  let stepStartNet: number[] | null = null;
  if (valuesValid && ordered.length > 0) {
    layout = countersRestartEveryStep(ordered, m) ? 'per_step' : 'cumulative';
    if (layout === 'cumulative') {
      const first = netOf(ordered[0], m);
      series = ordered.map((r) => netOf(r, m) - first);
    } else {
      series = new Array(ordered.length);
      stepStartNet = new Array(ordered.length);
      let offset = 0;
      let start = netOf(ordered[0], m);
      for (let i = 0; i < ordered.length; i++) {
        if (i > 0 && !sameSegment(ordered[i - 1], ordered[i])) {
          offset = series[i - 1];
          start = netOf(ordered[i], m);
        }
        stepStartNet[i] = start;
        series[i] = offset + (netOf(ordered[i], m) - start);
      }
    }
  }
  if (series === null) checks.push(makeQcCheck('vendor_capacity_value_invalid', 'rejected', null, 'Vendor capacity counters hold non-finite or negative values.'));
  if (series !== null && mode === 'charge_discharge_capacity') {
    for (let i = 1; i < ordered.length; i++) {
      const a = ordered[i - 1];
      const b = ordered[i];
      // Counters that start again at every step fall only at step boundaries.
      if (layout === 'per_step' && !sameSegment(a, b)) continue;
      if ((a.chargeCapacityAh as number) - (b.chargeCapacityAh as number) > 1e-15) {
        checks.push(makeQcCheck('vendor_charge_capacity_reset_or_decrease', 'rejected', null, 'The vendor charge counter decreases between consecutive rows.'));
        break;
      }
      if ((a.dischargeCapacityAh as number) - (b.dischargeCapacityAh as number) > 1e-15) {
        checks.push(makeQcCheck('vendor_discharge_capacity_reset_or_decrease', 'rejected', null, 'The vendor discharge counter decreases between consecutive rows.'));
        break;
      }
    }
  }
  const sameLength = series !== null && integration !== null && integration.points.length === series.length;
  if (sameLength && series) {
    const eps = Math.max(finite(qrefAh) && qrefAh > 0 ? qrefAh * 1e-12 : 0, 1e-15);
    for (let i = 1; i < series.length; i++) {
      const dv = series[i] - series[i - 1];
      const di = integration!.points[i].incrementAh;
      if (Math.abs(dv) > eps && Math.abs(di) > eps && Math.sign(dv) !== Math.sign(di)) {
        checks.push(makeQcCheck('vendor_capacity_direction_conflict', 'rejected', null, 'Vendor counters and the coulomb count move in opposite directions.'));
        break;
      }
    }
  }
  if (!integration || integration.calculationState !== 'computed') {
    checks.push(makeQcCheck('vendor_capacity_independent_integration_unavailable', 'rejected', null, 'No independent coulomb count is available.'));
  }
  let maxDiff: number | null = null;
  let rel: number | null = null;
  if (sameLength && series && integration && integration.calculationState === 'computed' && !checks.some((c) => c.status === 'rejected')) {
    const counted = integration.points;
    maxDiff = 0;
    if (stepStartNet === null) {
      for (let i = 0; i < series.length; i++) maxDiff = Math.max(maxDiff, Math.abs(series[i] - counted[i].cumulativeNetCapacityAh));
    } else {
      // Per-step counters are compared step by step: the rise since the step began, both ways.
      let countedAtStart = counted[0].cumulativeNetCapacityAh;
      for (let i = 0; i < series.length; i++) {
        if (i > 0 && !sameSegment(ordered[i - 1], ordered[i])) countedAtStart = counted[i].cumulativeNetCapacityAh;
        const vendorRise = netOf(ordered[i], m) - stepStartNet[i];
        maxDiff = Math.max(maxDiff, Math.abs(vendorRise - (counted[i].cumulativeNetCapacityAh - countedAtStart)));
      }
    }
    rel = maxDiff / Math.max(integration.totalThroughputAh, finite(qrefAh) && qrefAh > 0 ? qrefAh * 1e-12 : 0, 1e-15);
    if (rel <= 0.01) checks.push(makeQcCheck('vendor_capacity_agrees_with_integration', 'valid', rel));
    else if (rel <= 0.03) checks.push(makeQcCheck('vendor_capacity_difference_review', 'review', rel));
    else checks.push(makeQcCheck('vendor_capacity_difference_excessive', 'rejected', rel));
  }
  return out(series, maxDiff, rel, checks.some((c) => c.status === 'rejected') ? 'not_computable' : 'computed');
}

export type InitialSocSource = 'fresh_cell_assumption' | 'user_input' | 'preceding_dataset' | 'unknown';

export interface SocSettings {
  qrefAh: number;
  initialSocPct: number | null;
  initialSocSource: InitialSocSource;
  electrodeRole?: string;
  cellConfiguration?: string;
  initialLithiationPct?: number | null;
  qrefSource?: string;
  integrationMode?: string;
  chargeCoulombicEfficiency?: number;
  dischargeCoulombicEfficiency?: number;
}

export interface SocContext {
  datasetStartsAtFreshCell: boolean;
}

function negativeHalfCellWithLithiation(s: SocSettings): boolean {
  return s.electrodeRole === 'anode' && s.cellConfiguration !== 'full_cell' && finite(s.initialLithiationPct);
}

export function checkSocInputs(settings: SocSettings, context: SocContext): QcCheck[] {
  const checks: QcCheck[] = [];
  const neg = negativeHalfCellWithLithiation(settings);
  if (!finite(settings.qrefAh) || settings.qrefAh <= 0) {
    checks.push(makeQcCheck('qref_invalid', 'rejected', finite(settings.qrefAh) ? settings.qrefAh : null, 'The reference capacity must be a positive finite number.'));
  }
  const soc0 = settings.initialSocPct;
  if (!finite(soc0)) checks.push(makeQcCheck('initial_soc_unknown', neg ? 'review' : 'rejected', null));
  else if (soc0 < 0 || soc0 > 100) checks.push(makeQcCheck('initial_soc_outside_nominal_range', 'review', soc0));
  if (neg) {
    const li = settings.initialLithiationPct as number;
    if (li < 0 || li > 100) checks.push(makeQcCheck('initial_lithiation_outside_nominal_range', 'review', li));
  }
  if (settings.initialSocSource === 'unknown') checks.push(makeQcCheck('initial_soc_source_unknown', 'review'));
  if (settings.initialSocSource === 'fresh_cell_assumption' && !context.datasetStartsAtFreshCell) {
    checks.push(makeQcCheck('fresh_cell_assumption_unverified', 'rejected', null, 'The fresh-cell starting state is assumed but not confirmed for this dataset.'));
  }
  return checks;
}

export interface SocPoint extends CalculationStatus {
  rowId: string;
  cumulativeNetCapacityAh: number | null;
  socPct: number | null;
  dodPct: number | null;
  remainingCapacityPct: number | null;
  capacitySource: 'vendor' | 'integrated' | null;
  electrodeLithiationPct?: number | null;
}

export interface SocTrajectory extends CalculationStatus {
  points: SocPoint[];
  capacitySource: 'vendor' | 'integrated' | null;
  integration: CapacityIntegration;
  vendorValidation: VendorCapacityValidation;
  qcFindings: QcCheck[];
}

export function buildSocTrajectory(rows: readonly CanonicalRow[], settings: SocSettings, context: SocContext): SocTrajectory {
  const ordered = orderedRows(rows);
  const integration = integrateCapacity(ordered);
  const vendor = validateVendorCapacity(ordered, integration, settings.qrefAh);
  const inputs = checkSocInputs(settings, context);
  let source: SocTrajectory['capacitySource'] = null;
  let series: number[] | null = null;
  let vendorChecks: QcCheck[] = vendor.qcFindings;
  if (vendor.availability === 'available' && vendor.calculationState === 'computed') {
    source = 'vendor';
    series = vendor.cumulativeNetCapacityAh;
  } else if (integration.calculationState === 'computed') {
    source = 'integrated';
    series = integration.points.map((p) => p.cumulativeNetCapacityAh);
    // Counters that cannot be used do not withhold the state of charge: the coulomb count stands
    // in, and the trajectory says why (the validation keeps the counters' own findings).
    if (vendor.availability !== 'absent') {
      const why = vendor.qcFindings.filter((c) => c.status === 'rejected').map((c) => c.code);
      vendorChecks = [
        makeQcCheck(
          'vendor_capacity_unusable_integrated_fallback',
          'review',
          null,
          `The cycler's capacity counters were not used (${why.join(', ')}); the state of charge follows the coulomb count.`,
        ),
      ];
    }
  }
  const checks = [...integration.qcFindings, ...vendorChecks, ...inputs];
  const state = source !== null && !checks.some((c) => c.status === 'rejected') ? 'computed' : 'not_computable';
  const status = calculationStatus(checks, state);
  const neg = negativeHalfCellWithLithiation(settings);
  const soc0 = settings.initialSocPct;
  const points: SocPoint[] = ordered.map((r, i) => {
    const q = series ? series[i] : (integration.points[i]?.cumulativeNetCapacityAh ?? null);
    const usable = state === 'computed' && q !== null;
    const soc = usable && finite(soc0) ? soc0 + ((q as number) / settings.qrefAh) * 100 : null;
    // Keys in code-unit order, so the canonical writer need not sort them.
    const p: SocPoint = neg
      ? {
          calculationState: status.calculationState,
          capacitySource: source,
          cumulativeNetCapacityAh: q,
          dodPct: soc === null ? null : 100 - soc,
          electrodeLithiationPct: null,
          qcCodes: status.qcCodes,
          qcStatus: status.qcStatus,
          remainingCapacityPct: soc,
          rowId: r.rowId,
          socPct: soc,
        }
      : {
          calculationState: status.calculationState,
          capacitySource: source,
          cumulativeNetCapacityAh: q,
          dodPct: soc === null ? null : 100 - soc,
          qcCodes: status.qcCodes,
          qcStatus: status.qcStatus,
          remainingCapacityPct: soc,
          rowId: r.rowId,
          socPct: soc,
        };
    if (neg) p.electrodeLithiationPct = usable ? (settings.initialLithiationPct as number) - ((q as number) / settings.qrefAh) * 100 : null;
    return p;
  });
  return { ...status, points, capacitySource: source, integration, vendorValidation: vendor, qcFindings: checks };
}
