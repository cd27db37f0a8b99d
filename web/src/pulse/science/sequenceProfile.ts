// The universal GITT sequence profile: one row per pulse in step order with its polarity branch
// (half-cycle), capacity coordinates, protocol state, display and comparison eligibility and
// warnings, then per-branch and overall medians and advisories. CFx pulses take their protocol
// facts from the CFx 1200 s profiles.
import type { CanonicalPulseDataset, CanonicalRow } from '../canonical/types';
import { integrateCapacity, type CapacityIntegration } from './capacity';
import type { CfxComparativePulse, CfxProgramEvent } from './cfxProfiles';
import type { GittPulseResult } from './gittPulse';
import { diffusionSymbolForMaterial, findMaterialProfile, mobileIonOf } from '../canonical/materialPresets';
import type { MaterialPreset } from './materialTypes';
import {
  indexGroups,
  medianOf,
  observedDuration,
  observedRecordInterval,
  programStepOfGroup,
  pulseDurationForResult,
  stepIdOfPulse,
  timeTolerance,
} from './pulseMeasurements';

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

export interface CfxLiteratureLike {
  programExecution: { allEvents: CfxProgramEvent[] };
  comparativeProfile: { pulses: CfxComparativePulse[] };
}

export interface GittSequencePulse {
  pulseId: string;
  sourceOrder: number;
  polarity: 'charge' | 'discharge';
  halfCycleIndex: number;
  branchId: string;
  protocolStatus: string;
  termination: string;
  postRestState: string;
  primaryComparisonEligibility: string;
  displayComparisonEligibility: string;
  displayEligible: boolean;
  displayEligibleExcludingTwoPhase: boolean;
  sphericalFoBoundaryExceeded?: boolean;
  displayEligibleExcludingSphericalFo?: boolean;
  overpotentialEligible: boolean;
  dAppCm2PerS: number | null;
  medianVoltageV: number | null;
  voltageCoordinateSource: string | null;
  equilibriumVoltageV: number | null;
  preRestEndPotentialV: number | null;
  pulseEndVoltageV: number | null;
  deltaEsV: number | null;
  deltaEtV: number | null;
  pulseDurationS: number | null;
  postRestDurationS: number | null;
  twoPhasePlateauSuspected: boolean;
  irDropMv: number | null;
  polarizationOverpotentialMv: number | null;
  apparentPulseResistanceOhm: number | null;
  restRecoveryFraction: number | null;
  rSquared: number | null;
  cumulativeSpecificCapacityMahPerG: number | null;
  halfCycleSpecificCapacityMahPerG: number | null;
  halfCycleProgressPct: number | null;
  socPct: number | null;
  pulseTimeMinutes: number | null;
  warningCodes: string[];
  warnings: string[];
}

export interface GittSequenceBranch {
  branchId: string;
  halfCycleIndex: number;
  polarity: 'charge' | 'discharge';
  pulseCount: number;
  displayEligibleCount: number;
  displayEligibleExcludingTwoPhaseCount: number;
  sphericalFoExceededCount?: number;
  displayEligibleExcludingSphericalFoCount?: number;
  twoPhaseSuspectedCount: number;
  earlyCutoffCount: number;
  capacitySpanMahPerG: number | null;
  medianDAppCm2PerS: number | null;
  voltageRangeV: [number, number] | null;
}

export interface GittSequenceProfile {
  schema: 'universal-gitt-sequence-profile-v1';
  profileVersion: '1.0.0';
  isCfxComparative: boolean;
  materialProfileId?: string;
  materialPresetId: string;
  materialFamily: string;
  materialDisplayName: string;
  metricKind?: string;
  modelApplicability?: string;
  interpretationScope?: string;
  mobileIon: string;
  diffusivitySymbolPlain: string;
  diffusivitySymbolUi: string;
  diffusivitySymbolOrigin: string;
  electrodeRole: string;
  cellConfiguration: string;
  diffusionGeometryMode: string;
  coatedSides: number;
  particleRadiusUm: number | null;
  activeMassG: number | null;
  qrefAh: number | null;
  twoPhaseDominant: boolean;
  branches: GittSequenceBranch[];
  pulses: GittSequencePulse[];
  summary: Record<string, number | null>;
  advisories: string[];
}

const WARNING_TEXT: Record<string, string> = {
  pulse_voltage_cutoff_early: '脉冲触发截至电压提前结束，已从主扩散序列剔除。',
  incomplete_pulse_without_cutoff: '脉冲时长不完整且未命中程序截至电压，已从主序列剔除。',
  post_rest_absent: '缺少有效后静置弛豫段，无法建立稳态电位参考，已从主序列剔除。',
  post_rest_truncated: '后静置弛豫时长未达到程序设定，已从主序列剔除。',
  two_phase_plateau_suspected: '稳态电位变化 ΔEs 极小，疑似处于两相共存平台区；请结合极化过电位与内阻解读。',
  spherical_short_time_fo_exceeded: '球形颗粒自洽傅里叶数 Fo > 0.05，已超出短时半无限近似边界；中位数汇总已默认剔除，主图保留预警并可一键隐藏。',
};

function trapezoidCharge(rows: readonly CanonicalRow[]): number | null {
  let q = 0;
  for (let i = 1; i < rows.length; i++) {
    const dt = rows[i].elapsedTimeS - rows[i - 1].elapsedTimeS;
    if (!finite(dt) || dt <= 0) continue;
    const c = ((rows[i - 1].currentA + rows[i].currentA) / 2) * dt;
    if (finite(c)) q += c;
  }
  return Math.abs(q) / 3600;
}

function coulombMidpointVoltage(rows: readonly CanonicalRow[]): number | null {
  const use = rows.filter((r) => finite(r.elapsedTimeS) && finite(r.voltageV) && finite(r.currentA));
  if (use.length < 2) return null;
  const acc = [0];
  for (let i = 1; i < use.length; i++) {
    const dt = use[i].elapsedTimeS - use[i - 1].elapsedTimeS;
    if (dt < 0) return null;
    acc.push(acc[i - 1] + ((Math.abs(use[i - 1].currentA) + Math.abs(use[i].currentA)) / 2) * dt);
  }
  const total = acc[acc.length - 1];
  if (!(total > 0)) return null;
  const half = total / 2;
  for (let i = 1; i < acc.length; i++) {
    if (acc[i] >= half) {
      const span = acc[i] - acc[i - 1];
      if (span <= 0) return use[i].voltageV;
      return use[i - 1].voltageV + ((use[i].voltageV - use[i - 1].voltageV) * (half - acc[i - 1])) / span;
    }
  }
  return null;
}

export function buildGittSequenceProfile(input: {
  dataset: CanonicalPulseDataset;
  material: MaterialPreset;
  activeMassG: number | null;
  results: readonly GittPulseResult[];
  cfxLiterature1200s: CfxLiteratureLike | null;
  cellConfiguration?: string | null;
  diffusionGeometryMode?: string | null;
  coatedSides?: number | null;
  particleRadiusUm?: number | null;
  /** The coulomb count of the same rows, when the caller already has it. */
  integration?: CapacityIntegration | null;
}): GittSequenceProfile {
  const { dataset, material, results } = input;
  const first = results[0];
  const geometry = input.diffusionGeometryMode ?? first?.diffusionGeometryMode ?? 'planar_equivalent';
  const sides = input.coatedSides ?? first?.coatedSides ?? 1;
  const radius = input.particleRadiusUm ?? first?.particleRadiusUm ?? null;
  const spherical = geometry === 'spherical_particle';
  const mass = finite(input.activeMassG) && input.activeMassG > 0 ? input.activeMassG : null;
  const cap = material.theoreticalSpecificCapacityMahPerG;
  const qref = mass !== null && finite(cap) && cap > 0 ? (mass * cap) / 1000 : null;
  const steps = dataset.metadata.programSteps ?? [];
  // Throughput per row.
  const integration =
    input.integration && input.integration.points.length === dataset.rows.length ? input.integration : integrateCapacity(dataset.rows);
  const { groups, indexOfStep } = indexGroups(dataset);
  // Throughput at the first row of each pulse group.
  const firstRowIds = new Set<string>();
  for (const r of results) {
    const id = stepIdOfPulse(dataset, r.pulseId);
    const gi = id === null ? undefined : indexOfStep.get(id);
    if (gi !== undefined) firstRowIds.add(groups[gi].rows[0].rowId);
  }
  const throughputByRow = new Map<string, number>();
  for (const p of integration.points) if (firstRowIds.has(p.rowId)) throughputByRow.set(p.rowId, p.cumulativeThroughputAh);
  const order = results
    .map((result, k) => {
      const id = stepIdOfPulse(dataset, result.pulseId);
      const gi = id === null ? undefined : indexOfStep.get(id);
      return { result, k, gi: gi ?? null };
    })
    .sort((a, b) => (a.gi ?? Infinity) - (b.gi ?? Infinity) || a.k - b.k);
  // Duration pools.
  const pools = { all: [] as number[], byStep: new Map<string, number[]>(), byPolarity: new Map<string, number[]>() };
  const restPools = { all: [] as number[], byStep: new Map<string, number[]>(), byPolarity: new Map<string, number[]>() };
  const push = (p: typeof pools, step: string, pol: string, v: number | null) => {
    if (v === null || !(v > 0)) return;
    p.all.push(v);
    if (!p.byStep.has(step)) p.byStep.set(step, []);
    p.byStep.get(step)!.push(v);
    if (!p.byPolarity.has(pol)) p.byPolarity.set(pol, []);
    p.byPolarity.get(pol)!.push(v);
  };
  const measured = order.map(({ result, gi }) => {
    if (gi === null) return { duration: null as number | null, rest: null as number | null };
    const g = groups[gi];
    const pol = g.type === 'charge' ? 'charge' : 'discharge';
    const step = g.rows[0]?.vendorStepId ?? '__all__';
    const duration = pulseDurationForResult(result.pulseDurationS, g.rows, gi > 0 ? groups[gi - 1].rows : null, 'span');
    const next = groups[gi + 1];
    const rest = next?.type === 'rest' ? observedDuration(next.rows, g.rows, 'span') : null;
    push(pools, step, pol, duration);
    if (next?.type === 'rest') push(restPools, step, pol, rest);
    return { duration, rest };
  });
  const plannedFrom = (p: typeof pools, step: string, pol: string): number | null => {
    const s = p.byStep.get(step);
    if (s && s.length >= 2) return medianOf(s);
    const q = p.byPolarity.get(pol);
    if (q && q.length >= 2) return medianOf(q);
    return p.all.length >= 2 ? medianOf(p.all) : null;
  };
  const cfxEvents = new Map<string, CfxProgramEvent>();
  const cfxPulses = new Map<string, CfxComparativePulse>();
  if (input.cfxLiterature1200s) {
    for (const e of input.cfxLiterature1200s.programExecution.allEvents) cfxEvents.set(e.sourcePulseId, e);
    for (const p of input.cfxLiterature1200s.comparativeProfile.pulses) cfxPulses.set(p.sourcePulseId, p);
  }
  const pulses: GittSequencePulse[] = [];
  const charges: number[] = [];
  const durations: number[] = [];
  let polarityNow: string | null = null;
  let halfCycle = 0;
  const runsByPolarity = new Map<string, number>();
  order.forEach(({ result, gi }, idx) => {
    const g = gi === null ? null : groups[gi];
    const next = gi === null ? undefined : groups[gi + 1];
    const ev = cfxEvents.get(result.pulseId) ?? null;
    const cp = cfxPulses.get(result.pulseId) ?? null;
    let polarity: 'charge' | 'discharge';
    if (ev) polarity = ev.stepPolarity;
    else if (g && (g.type === 'charge' || g.type === 'discharge')) polarity = g.type;
    else if (finite(result.pulseT0CurrentA) && result.pulseT0CurrentA !== 0) polarity = result.pulseT0CurrentA > 0 ? 'charge' : 'discharge';
    else polarity = finite(result.deltaEtV) && result.deltaEtV > 0 ? 'charge' : 'discharge';
    if (polarity !== polarityNow) {
      polarityNow = polarity;
      halfCycle++;
      runsByPolarity.set(polarity, (runsByPolarity.get(polarity) ?? 0) + 1);
    }
    const rows = g?.rows ?? [];
    const charge = rows.length >= 2 ? trapezoidCharge(rows) : null;
    const duration = measured[idx].duration;
    charges.push(charge ?? 0);
    durations.push(finite(duration) && duration > 0 ? duration : 0);
    const timeMin = rows.length ? (rows[0].elapsedTimeS + rows[rows.length - 1].elapsedTimeS) / 2 / 60 : null;
    let cumulative: number | null = null;
    if (mass !== null && charge !== null) {
      const tp = rows.length ? throughputByRow.get(rows[0].rowId) : undefined;
      if (tp !== undefined) cumulative = ((tp + 0.5 * charge) * 1000) / mass;
      else if (finite(result.cumulativeNetCapacityAh)) cumulative = ((Math.abs(result.cumulativeNetCapacityAh) + 0.5 * charge) * 1000) / mass;
    }
    const D = result.calculationState === 'computed' && finite(result.metricValueCm2PerS) && result.metricValueCm2PerS > 0 ? result.metricValueCm2PerS : null;
    const dEs = finite(result.deltaEsV) ? result.deltaEsV : null;
    const dEt = finite(result.deltaEtV) ? result.deltaEtV : null;
    const consistent = D !== null && dEs !== null && dEt !== null && dEs !== 0 && dEt !== 0 && Math.sign(dEs) === Math.sign(dEt);
    const twoPhase = result.twoPhasePlateauSuspected === true;
    const foExceeded = result.sphericalFoBoundaryExceeded === true;
    let protocolStatus: string;
    let termination: string;
    let postRestState: string;
    let displayEligible: boolean;
    let display: string;
    let primary: string;
    let sourceOrder: number;
    let medianVoltage: number | null;
    let coordinateSource: string | null;
    let endVoltage: number | null;
    let restDuration: number | null;
    const warningCodes: string[] = [];
    let warnings: string[] = [];
    if (cp) {
      displayEligible = cp.displayComparisonEligibility === 'included' && consistent;
      protocolStatus = cp.protocolStatus;
      display = cp.displayComparisonEligibility;
      primary = cp.primaryComparisonEligibility;
      sourceOrder = cp.sourceOrder;
      for (const w of cp.modelWarnings) {
        warningCodes.push(w.code);
        warnings.push(w.message);
      }
      termination = ev?.termination ?? 'program_evidence_unavailable';
      postRestState = ev?.postRestState ?? 'post_rest_absent';
      medianVoltage = finite(result.medianVoltageV) ? result.medianVoltageV : cp.medianVoltageV;
      coordinateSource = medianVoltage !== null ? 'capacity_midpoint' : null;
      endVoltage = finite(result.pulseEndVoltageV) ? result.pulseEndVoltageV : cp.polarization.pulseEndVoltageV;
      restDuration = ev?.actualPostRestDurationS ?? cp.polarization.postRestDurationS;
    } else {
      sourceOrder = idx + 1;
      const pulseStep = g ? programStepOfGroup(steps, g) : null;
      const restStep = next?.type === 'rest' ? programStepOfGroup(steps, next) : null;
      const stepKey = g?.rows[0]?.vendorStepId ?? '__all__';
      const plannedPulse = pulseStep && finite(pulseStep.durationMs) && pulseStep.durationMs > 0 ? pulseStep.durationMs / 1000 : plannedFrom(pools, stepKey, polarity);
      const plannedRest =
        next?.type === 'rest'
          ? restStep && finite(restStep.durationMs) && restStep.durationMs > 0
            ? restStep.durationMs / 1000
            : plannedFrom(restPools, stepKey, polarity)
          : null;
      const pulseInterval = pulseStep && finite(pulseStep.recordIntervalMs) && pulseStep.recordIntervalMs > 0 ? pulseStep.recordIntervalMs / 1000 : (observedRecordInterval(rows, plannedPulse) ?? 0);
      const restInterval =
        next?.type === 'rest'
          ? restStep && finite(restStep.recordIntervalMs) && restStep.recordIntervalMs > 0
            ? restStep.recordIntervalMs / 1000
            : (observedRecordInterval(next.rows, plannedRest) ?? 0)
          : 0;
      endVoltage = finite(result.pulseEndVoltageV) ? result.pulseEndVoltageV : rows.length && finite(rows[rows.length - 1].voltageV) ? rows[rows.length - 1].voltageV : null;
      const stop = pulseStep && finite(pulseStep.stopVoltageV) ? pulseStep.stopVoltageV : null;
      if (!(finite(duration) && duration > 0) || rows.length < 2) termination = 'unknown_early_termination';
      else if (plannedPulse === null || duration >= plannedPulse - timeTolerance(pulseInterval)) termination = 'time_limit_reached';
      else if (stop !== null && endVoltage !== null && (polarity === 'charge' ? endVoltage >= stop - 0.01 : endVoltage <= stop + 0.01)) {
        termination = 'stop_voltage_terminated';
      } else termination = 'unknown_early_termination';
      restDuration = measured[idx].rest;
      if (next?.type !== 'rest' || next.rows.length < 2 || !(finite(restDuration) && restDuration > 0) || result.postRestDiagnostics?.calculationState !== 'computed') {
        postRestState = 'post_rest_absent';
      } else if (plannedRest !== null && restDuration < plannedRest - timeTolerance(restInterval)) {
        postRestState = idx === order.length - 1 || gi! + 1 === groups.length - 1 ? 'file_end_truncated' : 'ended_before_standard_rest';
      } else postRestState = 'completed_rest';
      protocolStatus =
        termination === 'stop_voltage_terminated'
          ? 'excluded_cutoff_early'
          : termination === 'unknown_early_termination'
            ? 'incomplete_pulse'
            : postRestState === 'completed_rest'
              ? 'compatible'
              : 'insufficient_rest';
      displayEligible = protocolStatus === 'compatible' && consistent;
      display =
        termination === 'stop_voltage_terminated'
          ? 'excluded_protocol_cutoff'
          : protocolStatus === 'compatible'
            ? consistent
              ? 'included'
              : 'excluded_not_computable'
            : 'excluded_protocol_event';
      primary = !displayEligible || result.primaryEndpointQcStatus === 'rejected' ? 'excluded' : result.primaryComparisonEligibility;
      if (finite(result.medianVoltageV)) {
        medianVoltage = result.medianVoltageV;
        coordinateSource = 'capacity_midpoint';
      } else {
        const mid = coulombMidpointVoltage(rows);
        if (mid !== null) {
          medianVoltage = mid;
          coordinateSource = 'coulomb_integrated_midpoint';
        } else if (finite(result.postRestEndPotentialV)) {
          medianVoltage = result.postRestEndPotentialV;
          coordinateSource = 'equilibrium_ocv';
        } else {
          medianVoltage = null;
          coordinateSource = null;
        }
      }
      if (termination === 'stop_voltage_terminated') warningCodes.push('pulse_voltage_cutoff_early');
      else if (termination === 'unknown_early_termination') warningCodes.push('incomplete_pulse_without_cutoff');
      if (postRestState === 'post_rest_absent') warningCodes.push('post_rest_absent');
      else if (postRestState === 'file_end_truncated' || postRestState === 'ended_before_standard_rest') warningCodes.push('post_rest_truncated');
      if (twoPhase) warningCodes.push('two_phase_plateau_suspected');
      if (foExceeded) warningCodes.push('spherical_short_time_fo_exceeded');
      warnings = warningCodes.map((c) => WARNING_TEXT[c]);
    }
    const overpotential = finite(result.polarizationOverpotentialV) ? result.polarizationOverpotentialV * 1000 : null;
    const resistance = finite(result.apparentPulseResistanceOhm) ? result.apparentPulseResistanceOhm : null;
    const pulse: GittSequencePulse = {
      pulseId: result.pulseId,
      sourceOrder,
      polarity,
      halfCycleIndex: halfCycle,
      branchId: `${polarity}-${runsByPolarity.get(polarity)}`,
      protocolStatus,
      termination,
      postRestState,
      primaryComparisonEligibility: primary,
      displayComparisonEligibility: display,
      displayEligible,
      displayEligibleExcludingTwoPhase: displayEligible && !twoPhase,
      overpotentialEligible: protocolStatus !== 'post_protocol_cutoff' && protocolStatus !== 'incomplete_pulse' && (overpotential !== null || resistance !== null),
      dAppCm2PerS: D,
      medianVoltageV: medianVoltage,
      voltageCoordinateSource: coordinateSource,
      equilibriumVoltageV: finite(result.postRestEndPotentialV) ? result.postRestEndPotentialV : null,
      preRestEndPotentialV: finite(result.preRestEndPotentialV) ? result.preRestEndPotentialV : null,
      pulseEndVoltageV: endVoltage,
      deltaEsV: dEs,
      deltaEtV: dEt,
      pulseDurationS: duration,
      postRestDurationS: finite(restDuration) ? restDuration : null,
      twoPhasePlateauSuspected: twoPhase,
      irDropMv: finite(result.irDropV) ? result.irDropV * 1000 : null,
      polarizationOverpotentialMv: overpotential,
      apparentPulseResistanceOhm: resistance,
      restRecoveryFraction: dEs !== null && dEt !== null && dEt !== 0 ? Math.abs(dEs) / Math.abs(dEt) : null,
      rSquared: finite(result.fitDiagnostics?.rSquared) ? result.fitDiagnostics.rSquared : null,
      cumulativeSpecificCapacityMahPerG: cumulative,
      halfCycleSpecificCapacityMahPerG: null,
      halfCycleProgressPct: null,
      socPct: finite(result.socPrePulsePct) ? result.socPrePulsePct : null,
      pulseTimeMinutes: timeMin,
      warningCodes,
      warnings,
    };
    if (spherical) {
      pulse.sphericalFoBoundaryExceeded = foExceeded;
      pulse.displayEligibleExcludingSphericalFo = displayEligible && !foExceeded;
    }
    pulses.push(pulse);
  });
  // Half-cycle coordinates and branches.
  const branches: GittSequenceBranch[] = [];
  for (let h = 1; h <= halfCycle; h++) {
    const idxs = pulses.map((p, i) => (p.halfCycleIndex === h ? i : -1)).filter((i) => i >= 0);
    if (!idxs.length) continue;
    const Q = idxs.reduce((s, i) => s + charges[i], 0);
    const T = idxs.reduce((s, i) => s + durations[i], 0);
    let q = 0;
    let t = 0;
    for (const i of idxs) {
      const p = pulses[i];
      p.halfCycleSpecificCapacityMahPerG = mass !== null ? ((q + 0.5 * charges[i]) * 1000) / mass : null;
      p.halfCycleProgressPct = Q > 0 ? ((q + 0.5 * charges[i]) / Q) * 100 : T > 0 ? ((t + 0.5 * durations[i]) / T) * 100 : null;
      q += charges[i];
      t += durations[i];
    }
    const list = idxs.map((i) => pulses[i]);
    const volts = list.flatMap((p) => [p.equilibriumVoltageV, p.medianVoltageV]).filter((v): v is number => v !== null);
    const branch: GittSequenceBranch = {
      branchId: list[0].branchId,
      halfCycleIndex: h,
      polarity: list[0].polarity,
      pulseCount: list.length,
      displayEligibleCount: list.filter((p) => p.displayEligible).length,
      displayEligibleExcludingTwoPhaseCount: list.filter((p) => p.displayEligibleExcludingTwoPhase).length,
      twoPhaseSuspectedCount: list.filter((p) => p.twoPhasePlateauSuspected).length,
      earlyCutoffCount: list.filter((p) => p.termination === 'stop_voltage_terminated').length,
      capacitySpanMahPerG: mass !== null ? (Q * 1000) / mass : null,
      medianDAppCm2PerS: medianOf(list.filter((p) => p.displayEligible && p.sphericalFoBoundaryExceeded !== true && p.dAppCm2PerS !== null).map((p) => p.dAppCm2PerS as number)),
      voltageRangeV: volts.length ? [Math.min(...volts), Math.max(...volts)] : null,
    };
    if (spherical) {
      branch.sphericalFoExceededCount = list.filter((p) => p.sphericalFoBoundaryExceeded).length;
      branch.displayEligibleExcludingSphericalFoCount = list.filter((p) => p.displayEligibleExcludingSphericalFo).length;
    }
    branches.push(branch);
  }
  const eligible = pulses.filter((p) => p.displayEligible);
  const twoPhaseCount = pulses.filter((p) => p.twoPhasePlateauSuspected).length;
  const foCount = pulses.filter((p) => p.sphericalFoBoundaryExceeded).length;
  const summary: Record<string, number | null> = {
    totalPulseCount: pulses.length,
    displayEligibleCount: eligible.length,
    displayEligibleExcludingTwoPhaseCount: pulses.filter((p) => p.displayEligibleExcludingTwoPhase).length,
  };
  if (spherical) {
    summary.sphericalFoExceededCount = foCount;
    summary.displayEligibleExcludingSphericalFoCount = pulses.filter((p) => p.displayEligibleExcludingSphericalFo).length;
  }
  Object.assign(summary, {
    twoPhaseSuspectedCount: twoPhaseCount,
    stopVoltageTerminatedCount: pulses.filter((p) => p.termination === 'stop_voltage_terminated').length,
    postRestAbsentOrTruncatedCount: pulses.filter((p) => p.postRestState !== 'completed_rest' && p.postRestState !== 'completed_standard_rest').length,
    branchCount: branches.length,
    chargePulseCount: pulses.filter((p) => p.polarity === 'charge').length,
    dischargePulseCount: pulses.filter((p) => p.polarity === 'discharge').length,
    medianDAppCm2PerS: medianOf(eligible.filter((p) => p.sphericalFoBoundaryExceeded !== true && p.dAppCm2PerS !== null).map((p) => p.dAppCm2PerS as number)),
    medianPolarizationOverpotentialMv: medianOf(eligible.map((p) => p.polarizationOverpotentialMv).filter((v): v is number => v !== null)),
    medianIrDropMv: medianOf(eligible.map((p) => p.irDropMv).filter((v): v is number => v !== null)),
    medianApparentPulseResistanceOhm: medianOf(eligible.map((p) => p.apparentPulseResistanceOhm).filter((v): v is number => v !== null)),
    cumulativeSpecificCapacitySpanMahPerG: mass !== null ? (charges.reduce((s, c) => s + c, 0) * 1000) / mass : null,
  });
  const advisories: string[] = [];
  if (twoPhaseCount > 0) {
    advisories.push(`检测到 ${twoPhaseCount} 个脉冲疑似处于两相共存平台区（ΔEs 极小），建议结合极化过电位、表观内阻或切换“隐藏两相平台点”进行对照分析。`);
  }
  if (foCount > 0) {
    advisories.push(`检测到 ${foCount} 个球形颗粒脉冲的自洽傅里叶数 Fo > 0.05（超出短时半无限近似边界），中位数汇总已默认剔除，主图以预警态保留并可一键过滤。`);
  }
  if (spherical && mass === null) advisories.push('当前球形颗粒模式未提供活性物质质量，已跳过 Qref 与比容量坐标换算。');
  if (material.materialFamily === 'cfx_conversion') advisories.push('CFₓ 转化体系结果仅作为固定 1200 s + 4 h 静置协议下的表观比较指标。');
  if (material.materialFamily === 'multivalent_insertion') {
    advisories.push('水系多价体系存在质子/多价离子共嵌及界面副反应，当前输出仅作表观输运指标，不等同单物种体相扩散系数。');
  }
  const profile: GittSequenceProfile = {
    schema: 'universal-gitt-sequence-profile-v1',
    profileVersion: '1.0.0',
    isCfxComparative: input.cfxLiterature1200s !== null,
    materialPresetId: material.materialPresetId,
    materialFamily: material.materialFamily,
    materialDisplayName: material.displayName,
    mobileIon: mobileIonOf(material),
    diffusivitySymbolPlain: diffusionSymbolForMaterial(material, 'plain'),
    diffusivitySymbolUi: diffusionSymbolForMaterial(material, 'ui'),
    diffusivitySymbolOrigin: diffusionSymbolForMaterial(material, 'origin'),
    electrodeRole: material.electrodeRole ?? (material.materialFamily === 'cfx_conversion' ? 'cathode' : 'unspecified'),
    cellConfiguration: input.cellConfiguration ?? 'half_cell',
    diffusionGeometryMode: geometry,
    coatedSides: sides,
    particleRadiusUm: radius,
    activeMassG: mass,
    qrefAh: qref,
    twoPhaseDominant: material.twoPhaseDominant === true,
    branches,
    pulses,
    summary,
    advisories,
  };
  const found = findMaterialProfile(material.materialPresetId);
  if (found) profile.materialProfileId = found.profileId;
  if (first) {
    profile.metricKind = first.metricKind;
    profile.modelApplicability = first.modelApplicability;
    profile.interpretationScope = first.interpretationScope;
  }
  return profile;
}
