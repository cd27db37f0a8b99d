import { describe, expect, it } from 'vitest';
import {
  calculationStatus,
  gittQcPolicyFor,
  makeQcCheck,
  normalizeQcFinding,
  primaryEndpointVerdict,
  reportAtMost,
  resolutionChecks,
  type QcCheck,
} from './qc';
import { durbinWatson, quadraticLeastSquares, robustCv, theilSenFit } from './robustStats';
import type { ResolutionEvidence } from '../../formats/measurementResolution';

const c = (code: string, status: QcCheck['status']) => makeQcCheck(code, status);

describe('calculation status', () => {
  it.each([
    ['empty, computed', [], 'computed', 'valid', []],
    ['review only, not computable', [c('a', 'review'), c('b', 'valid')], 'not_computable', null, ['a', 'b']],
    ['computed with a valid check', [c('a', 'valid'), c('b', 'review')], 'computed', 'review', ['b']],
    ['not computable with a rejection', [c('a', 'valid'), c('b', 'rejected')], 'not_computable', 'rejected', ['b']],
    ['not requested', [c('a', 'rejected')], 'not_requested', null, ['a']],
  ] as const)('%s', (_name, checks, state, qcStatus, codes) => {
    const s = calculationStatus(checks as unknown as QcCheck[], state);
    expect(s).toEqual({ calculationState: state, qcStatus, qcCodes: codes });
  });
});

describe('findings', () => {
  it.each([
    ['pre_rest_end_stability', 'endpoint_model'],
    ['relative_metric_uncertainty', 'material_input'],
    ['fit_duplicate_tick_voltage_conflict', 'cfx10_slope'],
    ['pulse_non_finite_measurement', 'data'],
    ['density_provenance_incomplete', 'material_input'],
    ['ENDPOINT_T0_DELAYED_FIRST_SAMPLE', 'endpoint_model'],
    ['something_else', 'data'],
  ])('infers the domain of %s', (code, domain) => {
    const f = normalizeQcFinding(c(code, 'valid'));
    expect(f.domain).toBe(domain);
    expect(f.severity).toBe('info');
    expect(f.sourceRule).toBe(code);
    expect(f.message.length).toBeGreaterThan(0);
  });

  it('reads the message table and falls back to a generic text', () => {
    expect(normalizeQcFinding(c('ENDPOINT_T0_NOT_LOADED', 'rejected')).message).toMatch(/^当前 pulse 的 t=0 记录/);
    expect(normalizeQcFinding(c('x_y', 'review')).message).toBe('QC 规则 x_y 的诊断结果。');
  });

  it('keeps only hard failures as endpoint rejections and leaves slope findings out', () => {
    const soft = primaryEndpointVerdict([c('molar_volume_density_consistency', 'rejected'), c('fit_r_squared', 'rejected')], 'computed');
    expect(soft.status).toBe('review');
    expect(soft.eligibility).toBe('included_with_warnings');
    expect(soft.reasons.map((r) => r.code)).toEqual(['molar_volume_density_consistency']);
    expect(calculationStatus([c('molar_volume_density_consistency', 'rejected')]).qcStatus).toBe('rejected');
    expect(primaryEndpointVerdict([c('pulse_capacity_qref_unavailable', 'review')], 'computed').status).toBe('review');
    expect(primaryEndpointVerdict([c('pulse_capacity_qref_unavailable', 'rejected')], 'computed').status).toBe('rejected');
    expect(primaryEndpointVerdict([c('post_rest_non_finite_measurement', 'rejected')], 'computed').eligibility).toBe('excluded');
    const none = primaryEndpointVerdict([], 'not_computable');
    expect(none.reasons.map((r) => r.code)).toEqual(['PRIMARY_ENDPOINT_NOT_COMPUTABLE']);
    expect(primaryEndpointVerdict([c('a', 'valid')], 'computed')).toMatchObject({ status: 'valid', eligibility: 'included' });
  });

  it('records a missing value with the given status and the review bound', () => {
    const list: QcCheck[] = [];
    reportAtMost(list, 'x', NaN, 1, 2, 'review');
    reportAtMost(list, 'y', 0.5, 1, 2);
    reportAtMost(list, 'z', 1.5, 1, 2);
    expect(list).toEqual([
      { code: 'x', status: 'review', metric: null, threshold: 2 },
      { code: 'y', status: 'valid', metric: 0.5, threshold: 1 },
      { code: 'z', status: 'review', metric: 1.5, threshold: 2 },
    ]);
  });
});

describe('resolution checks', () => {
  // Built-in evidence is always provisional; a final declaration is what the valid verdict is for.
  const ev = (source: ResolutionEvidence['source'], value: number | null, provisional = true): ResolutionEvidence =>
    ({ value, basisValue: null, source, provisional, message: 'm' }) as unknown as ResolutionEvidence;
  it.each([
    ['no evidence', null, null, []],
    ['unavailable, nothing configured', null, ev('unavailable', null), [['current_resolution_unavailable', 'review']]],
    ['unavailable, configured', 1e-6, ev('unavailable', null), [['current_resolution_evidence_value_mismatch', 'rejected']]],
    ['invalid evidence', null, ev('vendor_profile_declared', 0), [['current_resolution_evidence_invalid', 'rejected']]],
    ['float32 bound', 1e-6, ev('record_storage_float32_full_scale_bound', 1e-6), [['current_resolution_inferred_from_record_storage', 'review']]],
    ['override', 2e-6, ev('advanced_user_override', 2e-6), [['current_resolution_advanced_override', 'review']]],
    ['declared, provisional', 1e-6, ev('vendor_profile_declared', 1e-6), [['current_resolution_profile_provisional', 'review']]],
    ['declared, final', 1e-6, ev('vendor_profile_declared', 1e-6, false), [['current_resolution_profile_declared', 'valid']]],
    ['disagreeing', 2e-6, ev('vendor_profile_declared', 1e-6), [['current_resolution_evidence_value_mismatch', 'rejected']]],
  ] as const)('%s', (_name, configured, evidence, expected) => {
    expect(resolutionChecks('current', configured, evidence).map((x) => [x.code, x.status])).toEqual(expected);
  });

  it('chooses the CFx policy only for a planar CFx material', () => {
    expect(gittQcPolicyFor('cfx_conversion')).toBe('GITT_QC_POLICY_CFX_1_1_0');
    expect(gittQcPolicyFor('cfx_conversion', 'planar_equivalent')).toBe('GITT_QC_POLICY_CFX_1_1_0');
    expect(gittQcPolicyFor('cfx_conversion', 'spherical_particle')).toBe('GITT_QC_POLICY_MULTI_CHEM_1_2_0');
    expect(gittQcPolicyFor('layered_insertion')).toBe('GITT_QC_POLICY_MULTI_CHEM_1_2_0');
  });
});

describe('robust statistics', () => {
  it('recovers a line through outliers and subsamples 3,000 points for the slope only', () => {
    const x = Array.from({ length: 21 }, (_, i) => i);
    const y = x.map((v) => 2 + 0.5 * v);
    y[3] = 100;
    y[17] = -50;
    expect(theilSenFit(x, y)).toEqual({ slope: 0.5, intercept: 2 });
    const n = 3000;
    const bx = Array.from({ length: n }, (_, i) => i);
    // The 952 points between the 2,048 sampled indices carry a +1 offset: they move only the intercept.
    const taken = new Set(Array.from({ length: 2048 }, (_, k) => Math.round((k * (n - 1)) / 2047)));
    const by = bx.map((v) => 3 * v + (taken.has(v) ? 0 : 1));
    expect(taken.size).toBe(2048);
    const fit = theilSenFit(bx, by)!;
    expect(fit.slope).toBe(3);
    // Intercept = median of residuals over all 3,000 points: 2,048 zeros and 952 ones → 0.
    expect(fit.intercept).toBe(0);
    expect(theilSenFit([1, 1], [2, 3])).toBeNull();
    expect(theilSenFit([1], [2])).toBeNull();
  });

  it('takes the median of all pair slopes, for odd and even pair counts', () => {
    let seed = 7;
    const rand = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    for (const n of [5, 6, 40, 41]) {
      const x = Array.from({ length: n }, () => rand() * 10);
      const y = x.map((v) => 0.3 * v + rand());
      const pairs: number[] = [];
      for (let i = 0; i < n; i++) for (let j = i + 1; j < n; j++) if (x[j] !== x[i]) pairs.push((y[j] - y[i]) / (x[j] - x[i]));
      pairs.sort((a, b) => a - b);
      const m = pairs.length;
      const expected = m % 2 ? pairs[(m - 1) / 2] : (pairs[m / 2 - 1] + pairs[m / 2]) / 2;
      expect(theilSenFit(x, y)!.slope).toBe(expected);
    }
  });

  it('gives robust CVs of 0 for equal currents and none for a zero median', () => {
    expect(robustCv([-0.002, -0.002, -0.002, -0.002])).toBe(0);
    expect(robustCv([0, 0, 1])).toBeNull();
    expect(robustCv([1])).toBeNull();
  });

  it('fits a quadratic on large offset abscissae and computes Durbin–Watson', () => {
    const x = [1000, 1001, 1002, 1003, 1004, 1005];
    const y = x.map((v) => 1 + 0.25 * (v - 1000) - 0.125 * (v - 1000) ** 2);
    const q = quadraticLeastSquares(x, y)!;
    expect(q.quadratic).toBeCloseTo(-0.125, 9);
    expect(q.linear).toBeCloseTo(0.25 + 2 * 0.125 * 1000, 6);
    expect(q.intercept + q.linear * 1003 + q.quadratic * 1003 * 1003).toBeCloseTo(y[3], 6);
    expect(durbinWatson([1, -1, 1, -1])).toBe(12 / 4);
    expect(durbinWatson([0, 0, 0])).toBeNull();
    expect(durbinWatson([1, 2])).toBeNull();
  });
});
