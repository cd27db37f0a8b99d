// Quality control shared by the pulse analyses: verdicts, checks and findings, the calculation
// status of a result, the verdict of a GITT pulse's primary endpoint, resolution-evidence checks,
// the frozen threshold policies, method records and the fixed version strings of the science contract.
import type { ResolutionEvidence } from '../../formats/measurementResolution';

export type QcVerdict = 'valid' | 'review' | 'rejected';
export type CalculationState = 'computed' | 'not_computable' | 'not_requested';
export type FindingSeverity = 'reject' | 'review' | 'info';
export type FindingDomain = 'data' | 'endpoint_model' | 'material_input' | 'cfx10_slope' | 'sampling';

const VERDICT_ORDER: Record<QcVerdict, number> = { valid: 0, review: 1, rejected: 2 };

export interface QcCheck {
  code: string;
  status: QcVerdict;
  metric: number | null;
  message?: string;
  threshold?: number | null;
  domain?: FindingDomain;
}

export interface QcFinding {
  code: string;
  severity: FindingSeverity;
  domain: FindingDomain;
  value: number | null;
  threshold: number | null;
  sourceRule: string;
  message: string;
}

export interface CalculationStatus {
  calculationState: CalculationState;
  qcStatus: QcVerdict | null;
  qcCodes: string[];
}

export interface QcCheckExtras {
  threshold?: number | null;
  domain?: FindingDomain;
}

export function makeQcCheck(
  code: string,
  status: QcVerdict,
  metric: number | null = null,
  message?: string,
  extras?: QcCheckExtras,
): QcCheck {
  const check: QcCheck = { code, status, metric: metric ?? null };
  if (message !== undefined) check.message = message;
  if (extras?.threshold !== undefined) check.threshold = extras.threshold;
  if (extras?.domain !== undefined) check.domain = extras.domain;
  return check;
}

export function worstVerdict(checks: readonly { status: QcVerdict }[]): QcVerdict {
  let worst: QcVerdict = 'valid';
  for (const c of checks) if (VERDICT_ORDER[c.status] > VERDICT_ORDER[worst]) worst = c.status;
  return worst;
}

/**
 * Not requested, or not computable without a rejection: no verdict and every code listed.
 * Otherwise the worst verdict and the codes of the checks that are not valid, in check order.
 */
export function calculationStatus(
  checks: readonly QcCheck[],
  state: CalculationState = 'computed',
): CalculationStatus {
  const anyRejected = checks.some((c) => c.status === 'rejected');
  if (state === 'not_requested' || (state === 'not_computable' && !anyRejected)) {
    return { calculationState: state, qcStatus: null, qcCodes: checks.map((c) => c.code) };
  }
  return {
    calculationState: state,
    qcStatus: worstVerdict(checks),
    qcCodes: checks.filter((c) => c.status !== 'valid').map((c) => c.code),
  };
}

// ---- three-way judgements -------------------------------------------------------------------

export function atMost(x: number, validMax: number, reviewMax: number): QcVerdict {
  if (x <= validMax) return 'valid';
  if (x <= reviewMax) return 'review';
  return 'rejected';
}

export function atLeast(x: number, validMin: number, reviewMin: number): QcVerdict {
  if (x >= validMin) return 'valid';
  if (x >= reviewMin) return 'review';
  return 'rejected';
}

export function within(
  x: number,
  validMin: number,
  validMax: number,
  reviewMin: number,
  reviewMax: number,
): QcVerdict {
  if (x >= validMin && x <= validMax) return 'valid';
  if (x >= reviewMin && x <= reviewMax) return 'review';
  return 'rejected';
}

function report(
  list: QcCheck[],
  code: string,
  x: number | null | undefined,
  validBound: number,
  reviewBound: number,
  missingStatus: QcVerdict,
  judge: (x: number, a: number, b: number) => QcVerdict,
  message?: string,
): QcCheck {
  let check: QcCheck;
  if (typeof x !== 'number' || !Number.isFinite(x)) {
    check = makeQcCheck(code, missingStatus, null, message, { threshold: reviewBound });
  } else {
    const status = judge(x, validBound, reviewBound);
    check = makeQcCheck(code, status, x, message, { threshold: status === 'valid' ? validBound : reviewBound });
  }
  list.push(check);
  return check;
}

/** Appends a check judged with atMost; a missing value gets missingStatus and metric null. */
export function reportAtMost(
  list: QcCheck[],
  code: string,
  x: number | null | undefined,
  validMax: number,
  reviewMax: number,
  missingStatus: QcVerdict = 'rejected',
  message?: string,
): QcCheck {
  return report(list, code, x, validMax, reviewMax, missingStatus, atMost, message);
}

/** Appends a check judged with atLeast; a missing value gets missingStatus and metric null. */
export function reportAtLeast(
  list: QcCheck[],
  code: string,
  x: number | null | undefined,
  validMin: number,
  reviewMin: number,
  missingStatus: QcVerdict = 'rejected',
  message?: string,
): QcCheck {
  return report(list, code, x, validMin, reviewMin, missingStatus, atLeast, message);
}

// ---- findings -------------------------------------------------------------------------------

const DOMAIN_TABLE: Record<string, FindingDomain> = {};
function domainRow(domain: FindingDomain, codes: string[]): void {
  for (const c of codes) DOMAIN_TABLE[c] = domain;
}
domainRow('data', [
  'qc_policy_id_mismatch',
  'pulse_absent',
  'pulse_multiple_analysis_steps',
  'pulse_time_axis_invalid',
  'pulse_duration_invalid',
  'pulse_current_zero_or_unavailable',
  'ENDPOINT_LOADED_T0_MISSING',
  'ENDPOINT_T0_NOT_LOADED',
  'ENDPOINT_T0_DIRECTION_CONFLICT',
  'pulse_capacity_integration_unavailable',
  'delta_es_delta_et_direction_mismatch',
  'wh_metric_not_computable',
  'wh_metric_zero',
]);
domainRow('endpoint_model', [
  'ENDPOINT_T0_MIXED_UNLOADED_FILTERED',
  'ENDPOINT_T0_DELAYED_FIRST_SAMPLE',
  'delta_es_slope_direction_mismatch',
  'endpoint_consistency_relative_error',
  'pulse_capacity_fraction',
  'equilibrium_voltage_step',
  'dimensionless_pulse_time',
  'dimensionless_fit_time',
  'fit_end_fraction_of_pulse',
  'spherical_short_time_fo_exceeded',
]);
domainRow('material_input', ['pulse_capacity_qref_unavailable', 'spherical_particle_radius_uncertainty_unquantified']);
domainRow('cfx10_slope', [
  'pulse_endpoint_slope_direction_mismatch',
  'pulse_current_slope_direction_mismatch',
  'fixed_fit_no_window_passed_hard_gates',
  'fixed_fit_sampling_infeasible',
  'fixed_fit_regression_unavailable',
  'fit_unique_tick_count',
  'fit_r_squared',
  'fit_slope_signal_ratio',
  'fit_curvature_metric',
  'fit_normalized_max_residual',
  'fit_durbin_watson',
  'fit_monotonicity_fraction',
  'fit_window_sensitivity_fraction',
]);

const MESSAGE_TABLE: Record<string, string> = {
  ENDPOINT_LOADED_T0_MISSING:
    '当前 pulse 没有可确认的 loaded t=0 记录，Endpoint 主结果不可计算；不回退到 first-positive 点。',
  ENDPOINT_T0_NOT_LOADED:
    '当前 pulse 的 t=0 记录没有超过已有 current resolution 的非零加载电流，Endpoint 主结果不可计算。',
  ENDPOINT_T0_DIRECTION_CONFLICT: '当前 pulse 的 t=0 电流方向与 pulse 方向不一致，Endpoint 主结果不可计算。',
  endpoint_consistency_relative_error:
    'Endpoint 与早期 E–√t 斜率外推不一致；这是模型/方法差异诊断，不改变 Endpoint 主值。',
  pulse_capacity_fraction: '脉冲容量占 Qref 的比例超出通用 WH 小扰动范围；CFx 转化电极中作为模型适用性警告。',
  equilibrium_voltage_step: '脉冲前后静置末端电压变化较大；记录为平衡假设警告，不按绝对幅值否定 Endpoint。',
  dimensionless_pulse_time: 'Dτ/L² 超出理想 WH 时间尺度范围；这是模型适用性诊断。',
  dimensionless_fit_time: 'Dt_fit/L² 超出理想 WH 时间尺度范围；这是回归窗口适用性诊断。',
  fit_end_fraction_of_pulse: '回归窗口相对完整脉冲的末端比例需要复核；CFx10s 不把回归末端当作脉冲时长。',
};

function inferDomain(code: string): FindingDomain {
  if (code.includes('non_finite') || code.includes('invalid_time_resolution')) return 'data';
  if (code.startsWith('pre_rest_') || code.startsWith('post_rest_')) return 'endpoint_model';
  if (code.startsWith('density_') || code.includes('uncertainty')) return 'material_input';
  if (code.startsWith('fit_') || code.startsWith('fixed_fit_')) return 'cfx10_slope';
  return 'data';
}

export function normalizeQcFinding(check: QcCheck): QcFinding {
  const severity: FindingSeverity =
    check.status === 'rejected' ? 'reject' : check.status === 'review' ? 'review' : 'info';
  const domain = check.domain ?? DOMAIN_TABLE[check.code] ?? inferDomain(check.code);
  const message =
    check.message !== undefined && check.message !== ''
      ? check.message
      : (MESSAGE_TABLE[check.code] ?? `QC 规则 ${check.code} 的诊断结果。`);
  return {
    code: check.code,
    severity,
    domain,
    value: check.metric ?? null,
    threshold: check.threshold ?? null,
    sourceRule: check.code,
    message,
  };
}

const HARD_ENDPOINT_REJECTIONS = new Set([
  'qc_policy_id_mismatch',
  'pulse_absent',
  'pulse_multiple_analysis_steps',
  'pulse_time_axis_invalid',
  'pulse_duration_invalid',
  'pulse_current_zero_or_unavailable',
  'ENDPOINT_LOADED_T0_MISSING',
  'ENDPOINT_T0_NOT_LOADED',
  'ENDPOINT_T0_DIRECTION_CONFLICT',
  'pulse_capacity_integration_unavailable',
  'delta_es_delta_et_direction_mismatch',
  'wh_metric_not_computable',
  'wh_metric_zero',
  'pre_rest_absent',
  'post_rest_absent',
  'pre_rest_multiple_analysis_steps',
  'post_rest_multiple_analysis_steps',
  'pre_rest_theil_sen_unavailable',
  'post_rest_theil_sen_unavailable',
  'pre_rest_theil_sen_singular',
  'post_rest_theil_sen_singular',
]);

export type ComparisonEligibility = 'included' | 'included_with_warnings' | 'excluded';

export interface PrimaryEndpointVerdict {
  status: QcVerdict;
  reasons: QcFinding[];
  eligibility: ComparisonEligibility;
}

/** The verdict of a GITT pulse's endpoint: slope findings left out, only hard failures reject. */
export function primaryEndpointVerdict(checks: readonly QcCheck[], state: CalculationState): PrimaryEndpointVerdict {
  const reasons: QcFinding[] = [];
  for (const check of checks) {
    const finding = normalizeQcFinding(check);
    if (finding.domain === 'cfx10_slope') continue;
    if (finding.severity === 'reject') {
      const hard =
        HARD_ENDPOINT_REJECTIONS.has(finding.code) ||
        finding.code.endsWith('_non_finite_measurement') ||
        finding.code.endsWith('_invalid_time_resolution') ||
        (finding.code === 'pulse_capacity_qref_unavailable' && check.status === 'rejected');
      if (!hard) finding.severity = 'review';
    }
    reasons.push(finding);
  }
  if (state !== 'computed') {
    reasons.push({
      code: 'PRIMARY_ENDPOINT_NOT_COMPUTABLE',
      severity: 'reject',
      domain: 'data',
      value: null,
      threshold: null,
      sourceRule: 'PRIMARY_ENDPOINT_NOT_COMPUTABLE',
      message: 'Endpoint 没有形成有限计算值，不能进入主比较。',
    });
  }
  const status: QcVerdict = reasons.some((r) => r.severity === 'reject')
    ? 'rejected'
    : reasons.some((r) => r.severity === 'review')
      ? 'review'
      : 'valid';
  const eligibility: ComparisonEligibility =
    status === 'rejected' ? 'excluded' : status === 'review' ? 'included_with_warnings' : 'included';
  return { status, reasons, eligibility };
}

// ---- resolution evidence checks -------------------------------------------------------------

/** Checks that a configured resolution matches its provenance record. */
export function resolutionChecks(
  quantity: 'current' | 'voltage',
  configured: number | null | undefined,
  evidence: ResolutionEvidence | null | undefined,
): QcCheck[] {
  if (!evidence) return [];
  const p = quantity === 'current' ? 'current_resolution_' : 'voltage_resolution_';
  const conf = configured ?? null;
  if (evidence.source === 'unavailable') {
    if (conf === null) return [makeQcCheck(p + 'unavailable', 'review', null, evidence.message)];
    return [
      makeQcCheck(
        p + 'evidence_value_mismatch',
        'rejected',
        conf,
        'A configured resolution cannot be paired with unavailable resolution evidence.',
      ),
    ];
  }
  const value = evidence.value;
  if (value === null || !Number.isFinite(value) || value <= 0) {
    return [
      makeQcCheck(p + 'evidence_invalid', 'rejected', value ?? null, 'Resolution evidence must contain one positive finite value.'),
    ];
  }
  const equal =
    conf === null
      ? false
      : Math.abs(conf - value) <= 2 ** -52 * Math.max(1, Math.abs(conf), Math.abs(value));
  if (!equal) {
    return [makeQcCheck(p + 'evidence_value_mismatch', 'rejected', conf, 'Configured resolution and its provenance record disagree.')];
  }
  let code: string;
  let status: QcVerdict = 'review';
  if (evidence.source === 'record_storage_float32_full_scale_bound') code = p + 'inferred_from_record_storage';
  else if (evidence.source === 'advanced_user_override') code = p + 'advanced_override';
  else if (evidence.provisional) code = p + 'profile_provisional';
  else {
    code = p + 'profile_declared';
    status = 'valid';
  }
  return [makeQcCheck(code, status, value, evidence.message)];
}

// ---- policies, method records and versions ---------------------------------------------------

export const DCR_QC_POLICY_1_0_0 = {
  id: 'DCR_QC_POLICY_1_0_0',
  baselineWindowS: 60,
  minimumBaselinePoints: 2,
  validBaselinePoints: 5,
  currentResolutionRatio: { validMinimum: 100, computableMinimum: 20 },
  voltageSnr: { validMinimum: 10, reviewMinimum: 5 },
  pulseCurrentCv: { validMaximum: 0.005, reviewMaximum: 0.02 },
  targetCurrentDeviationFraction: { validMaximum: 0.005, reviewMaximum: 0.02 },
  baselineVoltageDriftMvPerMin: { validMaximum: 1, reviewMaximum: 5 },
  relativeResistanceUncertainty: { validMaximum: 0.05, reviewMaximum: 0.15 },
} as const;

export const GITT_QC_POLICY_CFX_ID = 'GITT_QC_POLICY_CFX_1_1_0';
export const GITT_QC_POLICY_MULTI_CHEM_ID = 'GITT_QC_POLICY_MULTI_CHEM_1_2_0';

export const GITT_QC_POLICY = {
  id: GITT_QC_POLICY_CFX_ID,
  multiChemId: GITT_QC_POLICY_MULTI_CHEM_ID,
  cfx10s: {
    requestedStartS: 0,
    requestedEndS: 64,
    startBoundary: 'exclusive',
    partialPointMinimum: 5,
    fullPointMinimum: 6,
    rSquaredStrongMinimum: 0.995,
    rSquaredAcceptableMinimum: 0.98,
    windowStabilityReviewMaximumDecades: 0.15,
    methodDivergenceReviewMaximumDecades: 0.5,
  },
  fitPointCount: { validMinimum: 8, reviewMinimum: 5 },
  rSquared: { validMinimum: 0.995, reviewMinimum: 0.98 },
  dimensionlessPulseTime: { validMaximum: 0.1, reviewMaximum: 0.2 },
  dimensionlessFitTime: { validMaximum: 0.05, reviewMaximum: 0.1 },
  sphericalDimensionlessPulseTime: { validMaximum: 0.02, reviewMaximum: 0.05 },
  sphericalDimensionlessFitTime: { validMaximum: 0.01, reviewMaximum: 0.02 },
  fitEndFraction: { validMaximum: 0.2, reviewMaximum: 0.35 },
  slopeSignalRatio: { validMinimum: 10, reviewMinimum: 5 },
  curvatureMetric: { validMaximum: 0.1, reviewMaximum: 0.25 },
  normalizedMaxResidual: { validMaximum: 0.05, reviewMaximum: 0.1 },
  durbinWatson: { validMinimum: 1.5, validMaximum: 2.5, reviewMinimum: 1, reviewMaximum: 3 },
  monotonicityFraction: { validMinimum: 0.9, reviewMinimum: 0.75 },
  windowSensitivityFraction: { validMaximum: 0.05, reviewMaximum: 0.15 },
  endpointConsistencyError: { validMaximum: 0.1, reviewMaximum: 0.25 },
  pulseCapacityFraction: { validMaximum: 0.01, reviewMaximum: 0.03 },
  equilibriumVoltageStepV: { validMaximum: 0.01, reviewMaximum: 0.025 },
  pulseCurrentCv: { validMaximum: 0.005, reviewMaximum: 0.02 },
  relativeLengthUncertainty: { validMaximum: 0.05, reviewMaximum: 0.15 },
  relativeMetricUncertainty: { validMaximum: 0.2, reviewMaximum: 0.5 },
  pulseCapacityTimeCoverage: { validMinimum: 0.995, reviewMinimum: 0.99 },
  restTail: {
    minimumWindowS: 60,
    windowFraction: 0.2,
    validUniqueTickMinimum: 10,
    reviewUniqueTickMinimum: 5,
    minimumRegressionTickCount: 2,
    validDriftFloorMv: 0.2,
    validDriftSigmaMultiplier: 3,
    validRangeFloorMv: 0.5,
    validRangeSigmaMultiplier: 6,
    reviewDriftFloorMv: 1,
    reviewDriftSigmaMultiplier: 10,
    reviewRangeFloorMv: 2,
    reviewRangeSigmaMultiplier: 20,
  },
  duplicateTickVoltageNoiseMultiplier: 3,
  minimumFitPointCount: 5,
} as const;

export function gittQcPolicyFor(materialFamily: string | null | undefined, diffusionGeometryMode?: string | null): string {
  if (
    materialFamily === 'cfx_conversion' &&
    (diffusionGeometryMode === undefined || diffusionGeometryMode === null || diffusionGeometryMode === 'planar_equivalent')
  ) {
    return GITT_QC_POLICY_CFX_ID;
  }
  return GITT_QC_POLICY_MULTI_CHEM_ID;
}

export function isSupportedGittPolicy(id: string | null | undefined): boolean {
  return id === GITT_QC_POLICY_CFX_ID || id === GITT_QC_POLICY_MULTI_CHEM_ID;
}

export interface MethodRecord {
  id: string;
  version: string;
  qcPolicyId: string | null;
}

export const METHOD_RECORDS = {
  gittCfx: { id: 'WH_PLANAR_MANUAL_ENDPOINT', version: '1.1.0', qcPolicyId: GITT_QC_POLICY_CFX_ID },
  gittMultiChem: { id: 'WH_MULTI_CHEM_MANUAL_ENDPOINT', version: '1.2.0', qcPolicyId: GITT_QC_POLICY_MULTI_CHEM_ID },
  auxiliaryRegression: { id: 'REGRESSION_WINDOW_VALIDATION_E_SQRT_T', version: '1.1.0', qcPolicyId: null },
  dcr: { id: 'DCR_TWO_CURRENT_TERMINAL_V1', version: '1.0.0', qcPolicyId: 'DCR_QC_POLICY_1_0_0' },
} as const satisfies Record<string, MethodRecord>;

/** The auxiliary regression as configurations and audit rows name it: id@version. */
export const AUXILIARY_FIT_METHOD = `${METHOD_RECORDS.auxiliaryRegression.id}@${METHOD_RECORDS.auxiliaryRegression.version}`;

export const FIXED_SCIENTIFIC_VERSIONS = {
  scientificContractVersion: '1.5.0',
  canonicalSchemaVersion: '1.0.0',
  stepSegmentationVersion: '1.0.0',
  socContractVersion: '1.1.0',
  uncertaintyModelVersion: '1.2.0',
  manifestSchemaVersion: '1.0.0',
  oraclePackVersion: '1.1.0-beta.1',
} as const;
