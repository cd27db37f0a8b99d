// Evaluation of one GITT pulse (rest, constant-current pulse, rest) into its Weppner–Huggins
// endpoint diffusion coefficient with uncertainty, auxiliary E–√t regressions, rest and fit
// diagnostics, the pre-pulse state of charge and every QC check in a fixed order, with the
// overall status, the primary-endpoint verdict and the slope reports.
import { selectMedian } from '../../shell/statistics';
import type { CanonicalRow } from '../canonical/types';
import type { GittPulseEvent } from './classification';
import {
  calculationStatus,
  isSupportedGittPolicy,
  makeQcCheck,
  primaryEndpointVerdict,
  reportAtLeast,
  reportAtMost,
  resolutionChecks,
  within,
  type CalculationStatus,
  type ComparisonEligibility,
  type QcCheck,
  type QcFinding,
  type QcVerdict,
} from './qc';
import {
  auditRestEndSensitivity,
  buildRegressionWindows,
  capacityMidpointVoltage,
  cfx10SlopeReport,
  detectLoadedT0,
  earlySqrtTSlopeReport,
  evaluateRegressionWindow,
  filterLoadedOnsetTick,
  fitFixedFirstFive,
  gittModelScope,
  gittTimeAxis,
  pulseChargeIntegral,
  relativeDiffusivityUncertainty,
  resolveGittGeometry,
  restTailDiagnostics,
  sensitivityExponents,
  whEndpointDiffusivity,
  type FitDiagnostics,
  type GittGeometryConfig,
  type RegressionWindowResult,
  type RestDiagnostics,
  type RestEndSensitivityAudit,
} from './gittEngine';
import { robustCv } from './robustStats';
import { nsToSeconds } from './rowTime';

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);
const orNull = (x: unknown): number | null => (finite(x) ? x : null);
const sub = (a: number | null, b: number | null): number | null => (a !== null && b !== null ? a - b : null);

export interface GittPulseResult extends CalculationStatus {
  modelFamily: string;
  modelApplicability: string;
  interpretationScope: string;
  pulseId: string;
  metricKind: string;
  calculationMethod: string;
  metricValueCm2PerS: number | null;
  diagnosticCandidateMetricValueCm2PerS: number | null;
  regressionCandidateMetricValueCm2PerS: number | null;
  windowStabilityDecades: number | null;
  methodDivergenceDecades: number | null;
  absMethodDivergenceDecades: number | null;
  regressionWindows: RegressionWindowResult[];
  regressionWindowSensitivity: { log10DRange: number | null; finitePositiveWindowCount: number };
  activeMassG: number | null;
  activeMassSourceId: string | null;
  singleFaceAreaCm2: number | null;
  activeMaterialEquivalentThicknessCm: number | null;
  pulseDurationS: number | null;
  fitEndTimeS: number | null;
  preRestEndPotentialV: number | null;
  postRestEndPotentialV: number | null;
  restEndSensitivityAudit: RestEndSensitivityAudit;
  pulseT0VoltageV: number | null;
  pulseT0CurrentA: number | null;
  endpointStartTimeS: number | null;
  firstPositivePulseTimeS: number | null;
  firstPositivePulseVoltageV: number | null;
  endpointStartTemporalResolutionS: number | null;
  initialObservedDropV: number | null;
  onsetObservedDropV: number | null;
  earlyPolarizationDropV: number | null;
  preRestToFirstPositiveDropV: number | null;
  medianVoltageV: number | null;
  deltaEsV: number | null;
  preRestLastRawVoltageV: number | null;
  postRestLastRawVoltageV: number | null;
  deltaEsRawV: number | null;
  restEstimatorDifferencePreV: number | null;
  restEstimatorDifferencePostV: number | null;
  pulseStartVoltageV: number | null;
  pulseEndVoltageV: number | null;
  deltaEtV: number | null;
  legacyFirstPositiveDeltaEtV: number | null;
  legacyFirstPositiveEndpointMetricValueCm2PerS: number | null;
  deltaEtDefinitionDifferenceV: number | null;
  endpointDRatioVsLegacy: number | null;
  pulseBaselineExtrapolatedV: number | null;
  predictedDeltaEAtTauV: number | null;
  observedDeltaEAtTauV: number | null;
  endpointConsistencyRatio: number | null;
  endpointConsistencyRelativeError: number | null;
  dimensionlessFitTime: number | null;
  dimensionlessPulseTime: number | null;
  pulseCapacityFraction: number | null;
  equilibriumVoltageStepV: number | null;
  pulseCurrentCv: number | null;
  socCalculationState: string;
  socQcStatus: QcVerdict | null;
  socQcCodes: string[];
  socPrePulsePct: number | null;
  dodPrePulsePct: number | null;
  remainingCapacityPct: number | null;
  cumulativeNetCapacityAh: number | null;
  socCapacitySource: string | null;
  metricStandardUncertainty: number | null;
  metricExpandedUncertaintyK2: number | null;
  uncertaintyScope: string;
  sensitivities: Record<string, number>;
  preRestDiagnostics: RestDiagnostics;
  postRestDiagnostics: RestDiagnostics;
  fitDiagnostics: FitDiagnostics;
  qcFindings: QcCheck[];
  primaryEndpointQcStatus: QcVerdict;
  primaryEndpointQcReasons: QcFinding[];
  cfx10SlopeQcStatus: string;
  cfx10SlopeQcReasons: QcFinding[];
  activeAuxiliarySlopeWindowId?: string | null;
  auxiliarySlopeQcStatus?: string;
  auxiliarySlopeQcReasons?: QcFinding[];
  primaryComparisonEligibility: ComparisonEligibility;
  characteristicDiffusionLengthCm: number | null;
  diffusionGeometryMode: string;
  coatedSides: number;
  particleRadiusUm: number | null;
  sphericalFoBoundaryExceeded?: boolean;
  particleRadiusSource?: string;
  twoPhasePlateauSuspected: boolean;
  irDropV: number | null;
  polarizationOverpotentialV: number | null;
  apparentPulseResistanceOhm: number | null;
}

function rowSanity(rows: readonly CanonicalRow[], stage: string): QcCheck | null {
  for (const r of rows) {
    if (!finite(r.voltageV) || !finite(r.currentA)) return makeQcCheck(`${stage}_non_finite_measurement`, 'rejected', null, 'A record holds a non-finite voltage or current.');
    if (!(r.timeResolutionNs > 0n)) return makeQcCheck(`${stage}_invalid_time_resolution`, 'rejected', null, 'A record has no positive time resolution.');
  }
  return null;
}

const log10Pos = (x: number | null): number | null => (x !== null && finite(x) && x > 0 ? Math.log10(x) : null);

export function evaluateGittPulse(event: GittPulseEvent): GittPulseResult {
  const cfg = event.config;
  const material = event.material;
  const cfx = material.materialFamily === 'cfx_conversion';
  const geometryConfig: GittGeometryConfig = {
    activeMassG: cfg.activeMassG,
    electrodeDiameterCm: cfg.electrodeDiameterCm,
    diffusionGeometryMode: cfg.diffusionGeometryMode,
    coatedSides: cfg.coatedSides,
    coatingThicknessUm: cfg.coatingThicknessUm,
    particleRadiusUm: cfg.particleRadiusUm,
    activeMassStandardUncertaintyG: cfg.activeMassStandardUncertaintyG,
    electrodeDiameterStandardUncertaintyCm: cfg.electrodeDiameterStandardUncertaintyCm,
    cellConfiguration: cfg.cellConfiguration,
  };
  const scope = gittModelScope(material, geometryConfig);
  const spherical = (cfg.diffusionGeometryMode ?? 'planar_equivalent') === 'spherical_particle';
  const checks: QcCheck[] = [];
  const fatal = new Set<string>();
  // 1–3
  if (cfg.cellConfiguration === 'full_cell' && !cfx) {
    checks.push(
      makeQcCheck(
        'full_cell_terminal_voltage_apparent_response',
        'review',
        null,
        '全电池二电极端电压同时叠加正负极极化与浓差分布，当前输出仅代表整芯表观动力学响应，不能直接等同于单电极固相化学扩散系数。',
      ),
    );
  }
  if (!isSupportedGittPolicy(cfg.qcPolicyId)) {
    checks.push(
      makeQcCheck(
        'qc_policy_id_mismatch',
        'rejected',
        null,
        `Requested ${cfg.qcPolicyId}; supported policies are GITT_QC_POLICY_CFX_1_1_0 and GITT_QC_POLICY_MULTI_CHEM_1_2_0.`,
      ),
    );
  }
  checks.push(...resolutionChecks('voltage', cfg.voltageResolutionV, cfg.voltageResolutionEvidence));
  checks.push(...resolutionChecks('current', cfg.currentResolutionA, cfg.currentResolutionEvidence));
  // 4
  for (const [rows, stage] of [
    [event.preRestRows, 'pre_rest'],
    [event.pulseRows, 'pulse'],
    [event.postRestRows, 'post_rest'],
  ] as const) {
    const c = rowSanity(rows, stage);
    if (c) {
      checks.push(c);
      fatal.add(c.code);
    }
  }
  // 5–6
  const rV = orNull(cfg.voltageResolutionV);
  const pre = restTailDiagnostics(event.preRestRows, 'pre_rest', rV);
  const post = restTailDiagnostics(event.postRestRows, 'post_rest', rV);
  checks.push(...pre.checks, ...post.checks);
  const geometry = resolveGittGeometry(material, geometryConfig);
  checks.push(...geometry.checks);
  // 7
  const onset = filterLoadedOnsetTick(event.pulseRows, cfg.currentResolutionA);
  const rawTicks = onset.ticks;
  if (rawTicks.length === 0) {
    checks.push(makeQcCheck('pulse_absent', 'rejected', null, 'The pulse has no records.'));
    fatal.add('pulse_absent');
  } else {
    const steps = new Set(rawTicks.map((t) => t.analysisStepId)).size;
    if (steps !== 1) {
      checks.push(
        makeQcCheck('pulse_multiple_analysis_steps', 'rejected', steps, 'GITT pulse input must contain exactly one analysis step; equal ticks across steps are never merged.'),
      );
      fatal.add('pulse_multiple_analysis_steps');
    }
  }
  if (onset.mixed) {
    checks.push(
      makeQcCheck(
        'ENDPOINT_T0_MIXED_UNLOADED_FILTERED',
        'review',
        onset.filteredRowIds.length,
        'Unloaded switching record(s) sharing the t=0 physical tick were excluded from the loaded t=0 onset average.',
      ),
    );
  }
  // 8–10
  const ticks = gittTimeAxis(rawTicks);
  let axisOk = true;
  for (let i = 0; i < ticks.length; i++) {
    const t = ticks[i].timeS as number;
    if (!(t >= 0) || (i > 0 && t < (ticks[i - 1].timeS as number))) axisOk = false;
  }
  if (!axisOk) {
    checks.push(makeQcCheck('pulse_time_axis_invalid', 'rejected', null, 'The pulse time axis has a negative or decreasing time.'));
    fatal.add('pulse_time_axis_invalid');
  }
  let tau: number | null = null;
  for (const t of ticks) if (finite(t.timeS) && (tau === null || (t.timeS as number) > tau)) tau = t.timeS as number;
  if (tau === null || !(tau > 0)) {
    checks.push(makeQcCheck('pulse_duration_invalid', 'rejected', tau, 'The pulse duration is missing or not positive.'));
    fatal.add('pulse_duration_invalid');
  }
  const tickCurrents = ticks.map((t) => t.currentA);
  const iMedRaw = tickCurrents.length ? selectMedian(tickCurrents) : NaN;
  const iMed = finite(iMedRaw) ? iMedRaw : null;
  const cv = tickCurrents.length >= 2 ? robustCv(tickCurrents) : null;
  if (iMed === null || iMed === 0) {
    checks.push(makeQcCheck('pulse_current_zero_or_unavailable', 'rejected', iMed, 'The pulse current is zero or unavailable.'));
  }
  // 11
  const t0 = detectLoadedT0(ticks, cfg.currentResolutionA, iMed ?? NaN);
  if (t0.reason === 'missing') checks.push(makeQcCheck('ENDPOINT_LOADED_T0_MISSING', 'rejected'));
  else if (t0.reason === 'direction_conflict') checks.push(makeQcCheck('ENDPOINT_T0_DIRECTION_CONFLICT', 'rejected'));
  else if (t0.reason === 'not_loaded') checks.push(makeQcCheck('ENDPOINT_T0_NOT_LOADED', 'rejected'));
  const t0Tick = t0.tick;
  // 12
  if (t0Tick) {
    let eEnd: bigint | null = null;
    for (const r of event.preRestRows) {
      if (!finite(r.voltageV) || !finite(r.currentA) || !(r.timeResolutionNs > 0n)) continue;
      const t = r.elapsedTimeTicks * r.timeResolutionNs;
      if (eEnd === null || t > eEnd) eEnd = t;
    }
    const firstPulse = event.pulseRows.length
      ? event.pulseRows.reduce((a, b) => (b.elapsedTimeTicks * b.timeResolutionNs < a.elapsedTimeTicks * a.timeResolutionNs ? b : a))
      : null;
    const landStream = firstPulse?.sourceStream === 'land:cex:binary';
    if ((t0Tick.stepElapsedTimeNs === null || landStream) && eEnd !== null && eEnd < t0Tick.elapsedTimeNs) {
      checks.push(
        makeQcCheck(
          'ENDPOINT_T0_DELAYED_FIRST_SAMPLE',
          'review',
          nsToSeconds(t0Tick.elapsedTimeNs - eEnd),
          'No step-boundary clock is available and the first loaded pulse sample occurs after an unrecorded gap from pre-rest end; onset iR and DeltaEt may include switching delay.',
        ),
      );
    }
  }
  // 13
  const firstPositive = ticks.find((t) => (t.timeS as number) > 0) ?? null;
  const t1 = firstPositive ? (firstPositive.timeS as number) : null;
  const V1 = firstPositive ? orNull(firstPositive.voltageV) : null;
  const V0 = t0Tick ? t0Tick.voltageV : null;
  const I0 = t0Tick ? t0Tick.currentA : null;
  let lastTick = ticks.length ? ticks[0] : null;
  for (const t of ticks) if ((t.timeS as number) >= (lastTick!.timeS as number)) lastTick = t;
  const Vend = lastTick ? orNull(lastTick.voltageV) : null;
  const nV = Math.max(rV ?? 0, pre.diagnostics.voltageNoiseFloorV ?? 0, post.diagnostics.voltageNoiseFloorV ?? 0);
  // 14
  const fixed = fitFixedFirstFive(ticks, nV);
  checks.push(...fixed.checks);
  const fit = fixed.evaluation;
  for (const p of fixed.points) {
    if (p.sourceRowCount > 1 && p.voltageSpanV > 3 * Math.max(nV, 2 ** -52)) {
      checks.push(makeQcCheck('fit_duplicate_tick_voltage_conflict', 'rejected', p.voltageSpanV, 'Duplicate source rows at a fitted tick disagree beyond three noise floors.'));
    }
  }
  // 15
  const Epre = pre.diagnostics.restEndPotentialV;
  const Epost = post.diagnostics.restEndPotentialV;
  const dEs = sub(Epost, Epre);
  const dEt = sub(Vend, V0);
  const mode = geometry.diffusionGeometryMode;
  const L = mode === 'planar_equivalent' ? geometry.activeMaterialEquivalentThicknessCm : geometry.characteristicDiffusionLengthCm;
  const uL = mode === 'planar_equivalent' ? geometry.equivalentThicknessStandardUncertaintyCm : null;
  const D = whEndpointDiffusivity(L, tau, dEs, dEt);
  const legacyDEt = sub(Vend, V1);
  const legacyD = whEndpointDiffusivity(L, tau, dEs, legacyDEt);
  const audit = auditRestEndSensitivity(event.preRestRows, event.postRestRows, L, tau, dEt);
  // 16
  const windows = cfg.regressionWindows && cfg.regressionWindows.length ? cfg.regressionWindows.slice() : buildRegressionWindows({ material }, null).slice(0, 2);
  if (!windows.some((w) => w.kind === 'legacy_first_5')) windows.unshift(buildRegressionWindows({}, null)[0]);
  const windowResults = windows.map((w) => evaluateRegressionWindow(ticks, w, nV, tau, L, dEs));
  const byId = (id: string) => windowResults.find((w) => w.windowId === id) ?? null;
  const legacyW = byId('legacy_first_5');
  const activeW = cfx ? byId('cfx_10s') : (byId('adaptive_early_sqrt_t') ?? byId('cfx_10s'));
  const lLegacy = log10Pos(legacyW?.metricValueCm2PerS ?? null);
  const lActive = log10Pos(activeW?.metricValueCm2PerS ?? null);
  const lEndpoint = log10Pos(D);
  const stability = lLegacy !== null && lActive !== null ? Math.abs(lLegacy - lActive) : null;
  const divergence = lActive !== null && lEndpoint !== null ? lActive - lEndpoint : null;
  const predicted = fit && tau !== null && tau > 0 ? fit.slope * Math.sqrt(tau) : null;
  const consistencyRatio = predicted !== null && dEt !== null && predicted !== 0 ? dEt / predicted : null;
  const consistencyError =
    predicted !== null && dEt !== null
      ? (() => {
          const den = Math.max(Math.abs(dEt), Math.abs(predicted), 5 * nV);
          return den > 0 ? Math.abs(dEt - predicted) / den : null;
        })()
      : null;
  const logs = windowResults.map((w) => log10Pos(w.metricValueCm2PerS)).filter((x): x is number => x !== null);
  // 17
  const radiusCm = spherical && finite(cfg.particleRadiusUm) && (cfg.particleRadiusUm as number) > 0 ? (cfg.particleRadiusUm as number) * 1e-4 : null;
  const ell = radiusCm ?? L;
  const fitEnd = fixed.diagnostics.actualFitWindow?.endS ?? null;
  const foFit = D !== null && ell !== null && ell > 0 && fitEnd !== null ? (D * fitEnd) / (ell * ell) : null;
  const foPulse = D !== null && ell !== null && ell > 0 && tau !== null ? (D * tau) / (ell * ell) : null;
  // 18–20
  const direction = iMed !== null ? Math.sign(iMed) : NaN;
  const midpoint = capacityMidpointVoltage(event.pulseRows, direction);
  const charge = pulseChargeIntegral(ticks);
  const qref = cfg.qrefAh;
  let capFraction: number | null = null;
  if (finite(qref) && qref > 0) {
    if (charge.capacityAh !== null) capFraction = Math.abs(charge.capacityAh / qref);
  } else {
    const lenient = spherical || material.theoreticalSpecificCapacityMahPerG === null;
    checks.push(
      makeQcCheck(
        'pulse_capacity_qref_unavailable',
        lenient ? 'review' : 'rejected',
        orNull(qref),
        'Small-perturbation applicability cannot be established without an explicit positive Qref.',
      ),
    );
  }
  if (charge.coverageFraction === null) checks.push(makeQcCheck('pulse_capacity_integration_unavailable', 'rejected'));
  else reportAtLeast(checks, 'pulse_capacity_time_coverage', charge.coverageFraction, 0.995, 0.99);
  // 21
  const uPre = pre.endPotentialStandardUncertaintyV;
  const uPost = post.endPotentialStandardUncertaintyV;
  const uDEs = uPre !== null && uPost !== null ? Math.sqrt(uPre * uPre + uPost * uPost) : null;
  let maxRes = 0n;
  for (const t of ticks) if (t.timeResolutionNs > maxRes) maxRes = t.timeResolutionNs;
  const uTau = nsToSeconds(maxRes) / Math.sqrt(6);
  const uDEt = Math.SQRT2 * nV;
  const uRel = relativeDiffusivityUncertainty(D, L, mode === 'planar_equivalent' ? uL : 0, dEs, uDEs, dEt, uDEt, tau, uTau);
  // 22
  if (fit) {
    const n = fixed.diagnostics.fitUniqueTickCount;
    checks.push(makeQcCheck('fit_unique_tick_count', n >= 8 ? 'valid' : n >= 5 ? 'review' : 'rejected', n));
    reportAtLeast(checks, 'fit_r_squared', fit.rSquared, 0.995, 0.98);
    if (fit.slopeStdError === 0) checks.push(makeQcCheck('fit_slope_signal_ratio', 'valid', null));
    else reportAtLeast(checks, 'fit_slope_signal_ratio', Math.abs(fit.slope / fit.slopeStdError), 10, 5);
    reportAtMost(checks, 'fit_curvature_metric', fit.curvature, 0.1, 0.25);
    reportAtMost(checks, 'fit_normalized_max_residual', fit.normalizedMaxResidual, 0.05, 0.1);
    if (n >= 8) {
      const dw = fit.durbinWatson;
      checks.push(makeQcCheck('fit_durbin_watson', finite(dw) ? within(dw, 1.5, 2.5, 1, 3) : 'rejected', orNull(dw)));
    }
    reportAtLeast(checks, 'fit_monotonicity_fraction', fit.monotonicity, 0.9, 0.75, 'review');
    reportAtMost(checks, 'fit_window_sensitivity_fraction', fixed.diagnostics.windowSensitivityFraction, 0.05, 0.15, 'review');
  }
  // 23–24
  if (spherical) {
    reportAtMost(checks, 'dimensionless_pulse_time', foPulse, 0.02, 0.05);
    reportAtMost(checks, 'dimensionless_fit_time', foFit, 0.01, 0.02);
  } else {
    reportAtMost(checks, 'dimensionless_pulse_time', foPulse, 0.1, 0.2);
    reportAtMost(checks, 'dimensionless_fit_time', foFit, 0.05, 0.1);
  }
  let foExceeded = false;
  if (spherical) {
    if (foPulse !== null && foPulse > 0.05) {
      foExceeded = true;
      checks.push(
        makeQcCheck(
          'spherical_short_time_fo_exceeded',
          'review',
          foPulse,
          '球形颗粒自洽傅里叶数 Fo = Dτ/Rₚ² 超过短时半无限近似边界（0.05），经典 WH 球形公式会显著低估真实扩散系数；主图保留预警，中位数汇总默认剔除。',
          { threshold: 0.05, domain: 'endpoint_model' },
        ),
      );
    }
    checks.push(
      makeQcCheck(
        'spherical_particle_radius_uncertainty_unquantified',
        'review',
        orNull(cfg.particleRadiusUm),
        '球形颗粒模式下粒径来源不确定度尚未量化；多晶样品一次晶粒与二次团聚体尺度差异会按 Rₚ² 放大。',
        { domain: 'material_input' },
      ),
    );
  }
  // 25
  reportAtMost(checks, 'fit_end_fraction_of_pulse', fitEnd !== null && tau !== null && tau > 0 ? fitEnd / tau : null, 0.2, 0.35);
  reportAtMost(checks, 'endpoint_consistency_relative_error', consistencyError, 0.1, 0.25);
  reportAtMost(checks, 'pulse_capacity_fraction', capFraction, 0.01, 0.03, spherical ? 'review' : 'rejected');
  reportAtMost(checks, 'equilibrium_voltage_step', dEs !== null ? Math.abs(dEs) : null, 0.01, 0.025);
  reportAtMost(checks, 'pulse_current_cv', cv, 0.005, 0.02);
  reportAtMost(checks, 'relative_equivalent_length_uncertainty', geometry.relativeEquivalentThicknessUncertainty, 0.05, 0.15, 'review');
  reportAtMost(checks, 'relative_metric_uncertainty', uRel, 0.2, 0.5, 'review');
  // 26
  if (dEs !== null && uDEs !== null && finite(uDEs)) {
    if (uDEs === 0 && dEs !== 0) checks.push(makeQcCheck('delta_es_signal_ratio', 'valid', null));
    else reportAtLeast(checks, 'delta_es_signal_ratio', uDEs === 0 ? NaN : Math.abs(dEs) / uDEs, 10, 5);
  } else checks.push(makeQcCheck('delta_es_signal_ratio', 'rejected', null));
  // 27
  if (dEs !== null && dEt !== null && (dEs === 0 || dEt === 0 || Math.sign(dEs) !== Math.sign(dEt))) {
    checks.push(
      makeQcCheck('delta_es_delta_et_direction_mismatch', 'rejected', null, 'The signed rest-end and pulse-end voltage changes point in opposite directions.'),
    );
  }
  if (fit && dEs !== null && (dEs === 0 || fit.slope === 0 || Math.sign(dEs) !== Math.sign(fit.slope))) {
    checks.push(
      makeQcCheck(
        'delta_es_slope_direction_mismatch',
        'rejected',
        null,
        'Squaring the WH expression must not conceal a zero or opposite-sign rest-end potential response.',
      ),
    );
  }
  if (fit && dEt !== null && (dEt === 0 || Math.sign(dEt) !== Math.sign(fit.slope))) {
    checks.push(makeQcCheck('pulse_endpoint_slope_direction_mismatch', 'rejected', null, 'The pulse-end voltage change and the E–√t slope have opposite signs.'));
  }
  if (fit && iMed !== null && iMed !== 0 && Math.sign(iMed) !== Math.sign(fit.slope)) {
    checks.push(makeQcCheck('pulse_current_slope_direction_mismatch', 'rejected', null, 'The pulse current and the E–√t slope have opposite signs.'));
  }
  // 28
  let twoPhase = false;
  if (dEs !== null && dEt !== null) {
    const small = Math.abs(dEs) < Math.max(3 * nV, 0.0015) && Math.abs(dEt) >= Math.max(5 * nV, 0.005);
    const ratio = material.twoPhaseDominant === true && dEt !== 0 && Math.abs(dEs / dEt) < 0.04;
    if (small || ratio) {
      twoPhase = true;
      checks.push(
        makeQcCheck(
          'two_phase_plateau_suspected',
          'review',
          Math.abs(dEs),
          '稳态电位差 ΔEs 极小，疑似处于两相共存平台区；建议重点参考极化过电位与内阻，谨慎解释 WH 扩散系数。',
        ),
      );
    }
  }
  // 29–30
  if (D === null) {
    checks.push(
      makeQcCheck(
        'wh_metric_not_computable',
        'rejected',
        null,
        'The manual WH endpoint metric requires finite L_equivalent, non-zero signed DeltaEs/DeltaEt, and the complete pulse duration.',
      ),
    );
  } else if (D === 0) checks.push(makeQcCheck('wh_metric_zero', 'rejected', 0));
  const state = D !== null && fatal.size === 0 ? 'computed' : 'not_computable';
  const status = calculationStatus(checks, state);
  const verdict = primaryEndpointVerdict(checks, state);
  const cfxReport = cfx10SlopeReport(byId('cfx_10s'), stability, divergence);
  const soc = event.socPrePulse ?? null;
  const preRaw = audit.preRest.restEndRawLastPointV;
  const postRaw = audit.postRest.restEndRawLastPointV;
  const uD = D !== null && uRel !== null ? D * uRel : null;
  const result: GittPulseResult = {
    ...status,
    modelFamily: scope.modelFamily,
    modelApplicability: scope.modelApplicability,
    interpretationScope: scope.interpretationScope,
    pulseId: event.pulseId,
    metricKind: scope.metricKind,
    calculationMethod: spherical ? 'wh_spherical_manual_endpoint' : 'wh_planar_manual_endpoint',
    metricValueCm2PerS: state === 'computed' ? D : null,
    diagnosticCandidateMetricValueCm2PerS: D,
    regressionCandidateMetricValueCm2PerS: legacyW?.metricValueCm2PerS ?? null,
    windowStabilityDecades: stability,
    methodDivergenceDecades: divergence,
    absMethodDivergenceDecades: divergence === null ? null : Math.abs(divergence),
    regressionWindows: windowResults,
    regressionWindowSensitivity: {
      log10DRange: logs.length >= 2 ? Math.max(...logs) - Math.min(...logs) : null,
      finitePositiveWindowCount: logs.length,
    },
    activeMassG: orNull(cfg.activeMassG),
    activeMassSourceId: cfg.activeMassSourceId ?? null,
    singleFaceAreaCm2: geometry.singleFaceAreaCm2,
    activeMaterialEquivalentThicknessCm: geometry.activeMaterialEquivalentThicknessCm,
    pulseDurationS: tau,
    fitEndTimeS: fitEnd,
    preRestEndPotentialV: Epre,
    postRestEndPotentialV: Epost,
    restEndSensitivityAudit: audit,
    pulseT0VoltageV: V0,
    pulseT0CurrentA: I0,
    endpointStartTimeS: t0Tick ? 0 : null,
    firstPositivePulseTimeS: t1,
    firstPositivePulseVoltageV: V1,
    endpointStartTemporalResolutionS: t1,
    initialObservedDropV: sub(Epre, V1),
    onsetObservedDropV: sub(Epre, V0),
    earlyPolarizationDropV: sub(V0, V1),
    preRestToFirstPositiveDropV: sub(Epre, V1),
    medianVoltageV: midpoint,
    deltaEsV: dEs,
    preRestLastRawVoltageV: preRaw,
    postRestLastRawVoltageV: postRaw,
    deltaEsRawV: sub(postRaw, preRaw),
    restEstimatorDifferencePreV: sub(Epre, preRaw),
    restEstimatorDifferencePostV: sub(Epost, postRaw),
    pulseStartVoltageV: V0,
    pulseEndVoltageV: Vend,
    deltaEtV: dEt,
    legacyFirstPositiveDeltaEtV: legacyDEt,
    legacyFirstPositiveEndpointMetricValueCm2PerS: legacyD,
    deltaEtDefinitionDifferenceV: sub(dEt, legacyDEt),
    endpointDRatioVsLegacy: D !== null && legacyD !== null && D > 0 && legacyD > 0 ? D / legacyD : null,
    pulseBaselineExtrapolatedV: fit ? fit.intercept : null,
    predictedDeltaEAtTauV: predicted,
    observedDeltaEAtTauV: dEt,
    endpointConsistencyRatio: consistencyRatio,
    endpointConsistencyRelativeError: consistencyError,
    dimensionlessFitTime: foFit,
    dimensionlessPulseTime: foPulse,
    pulseCapacityFraction: capFraction,
    equilibriumVoltageStepV: dEs === null ? null : Math.abs(dEs),
    pulseCurrentCv: cv,
    socCalculationState: soc ? soc.calculationState : 'not_requested',
    socQcStatus: soc ? soc.qcStatus : null,
    socQcCodes: soc ? soc.qcCodes.slice() : [],
    socPrePulsePct: soc ? soc.socPct : null,
    dodPrePulsePct: soc ? soc.dodPct : null,
    remainingCapacityPct: soc ? soc.remainingCapacityPct : null,
    cumulativeNetCapacityAh: soc ? soc.cumulativeNetCapacityAh : null,
    socCapacitySource: soc ? soc.capacitySource : null,
    metricStandardUncertainty: uD,
    metricExpandedUncertaintyK2: uD === null ? null : 2 * uD,
    uncertaintyScope: 'measurement_and_input_only_model_discrepancy_excluded',
    sensitivities: sensitivityExponents(mode),
    preRestDiagnostics: pre.diagnostics,
    postRestDiagnostics: post.diagnostics,
    fitDiagnostics: fixed.diagnostics,
    qcFindings: checks,
    primaryEndpointQcStatus: verdict.status,
    primaryEndpointQcReasons: verdict.reasons,
    cfx10SlopeQcStatus: cfxReport.status,
    cfx10SlopeQcReasons: cfxReport.reasons,
    primaryComparisonEligibility: verdict.eligibility,
    characteristicDiffusionLengthCm: L,
    diffusionGeometryMode: mode,
    coatedSides: geometry.coatedSides,
    particleRadiusUm: geometry.particleRadiusUm,
    twoPhasePlateauSuspected: twoPhase,
    irDropV: sub(V0, Epre),
    polarizationOverpotentialV: dEt !== null && dEs !== null ? Math.abs(dEt - dEs) : null,
    apparentPulseResistanceOhm: Vend !== null && Epre !== null && iMed !== null && iMed !== 0 ? Math.abs(Vend - Epre) / Math.abs(iMed) : null,
  };
  if (!cfx) {
    const early = earlySqrtTSlopeReport(activeW, stability, divergence);
    result.activeAuxiliarySlopeWindowId = activeW ? activeW.windowId : null;
    result.auxiliarySlopeQcStatus = early.status;
    result.auxiliarySlopeQcReasons = early.reasons;
  }
  if (spherical) {
    result.sphericalFoBoundaryExceeded = foExceeded;
    if (cfg.particleRadiusSource !== undefined) result.particleRadiusSource = cfg.particleRadiusSource;
  }
  return result;
}
