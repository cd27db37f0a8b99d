import { describe, expect, it, vi } from 'vitest';
import { buildDcirDemoDataset, buildHppcDemoDataset, DCIR_LEVELS, HPPC_CHARGE_A, HPPC_LEVELS } from '../demo/demoDatasets';
import type { CanonicalRow } from '../canonical/types';
import { buildDcrEvents, standardDcrMetricRequests, type DcrEvent, type DcrMetricRequest } from './classification';
import { analyzeDcrEvent, type DcrMetricResult } from './dcr';
import type { ResolutionEvidence } from '../../formats/measurementResolution';
import { every, fixtureDataset, type FixtureStep } from './testFixtures';

// Whole demonstration files are built and analysed here: generous limits, so a busy machine slows them without failing them.
vi.setConfig({ testTimeout: 180_000 });

const relClose = (actual: number | null, expected: number, rel = 1e-9) => {
  expect(actual).not.toBeNull();
  expect(Math.abs((actual as number) - expected) / Math.abs(expected)).toBeLessThanOrEqual(rel);
};

const byLabel = (results: DcrMetricResult[], label: string) => results.find((r) => r.requestedMetric === label)!;

describe('DCR on the single-pulse DCIR demonstration', () => {
  const events = buildDcrEvents(buildDcirDemoDataset().canonical);
  const results = events.map(analyzeDcrEvent);

  it('gives 5 events of 8 metrics in the standard order', () => {
    expect(results).toHaveLength(5);
    for (const r of results) {
      expect(r.map((m) => m.requestedMetric)).toEqual([
        'DCR_first_sample',
        'DCR_1s',
        'DCR_2s',
        'DCR_5s',
        'DCR_10s',
        'DCR_18s',
        'DCR_30s',
        'DCR_pulse_end',
      ]);
    }
  });

  it('recovers R = R0 + Rct(1 − e^(−t/12 s)) of every level at 0, 1, 10 and 30 s', () => {
    const model = (k: number, t: number) => DCIR_LEVELS[k].r0Ohm + DCIR_LEVELS[k].rctOhm * (1 - Math.exp(-t / 12));
    // Independent figures for levels 1 and 5.
    relClose(byLabel(results[0], 'DCR_first_sample').resistanceOhm, 18);
    relClose(byLabel(results[0], 'DCR_1s').resistanceOhm, 18.9595, 3e-6);
    relClose(byLabel(results[0], 'DCR_10s').resistanceOhm, 24.7848, 3e-6);
    relClose(byLabel(results[0], 'DCR_30s').resistanceOhm, 29.015, 3e-6);
    relClose(byLabel(results[4], 'DCR_first_sample').resistanceOhm, 27);
    relClose(byLabel(results[4], 'DCR_10s').resistanceOhm, 45.0929, 3e-6);
    relClose(byLabel(results[4], 'DCR_30s').resistanceOhm, 56.3733, 3e-6);
    results.forEach((r, k) => {
      for (const [label, t] of [['DCR_first_sample', 0], ['DCR_1s', 1], ['DCR_2s', 2], ['DCR_5s', 5], ['DCR_10s', 10], ['DCR_18s', 18], ['DCR_30s', 30]] as const) {
        const m = byLabel(r, label);
        relClose(m.resistanceOhm, model(k, t));
        expect(m.calculationState).toBe('computed');
        expect(m.actualElapsedFromTransitionS).toBe(t);
      }
    });
  });

  it('measures from the last rest record and reports the event fields', () => {
    const m = byLabel(results[1], 'DCR_10s');
    expect(m.baselineVoltageV).toBe(3.88);
    expect(m.deltaCurrentA).toBe(-0.002);
    expect(m.ocvBaselineV).toBe(3.88);
    expect(m.pulsePolarity).toBe('discharge');
    expect(m.transitionTimeBasis).toBe('step_boundary_tick');
    expect(m.earlyCutoffTerminated).toBe(false);
    expect(m.baselineVoltageDriftMvPerMin).toBe(0);
    expect(m.qcCodes).not.toContain('pulse_completion_unverified');
  });
});

describe('DCR on the HPPC demonstration', () => {
  const events = buildDcrEvents(buildHppcDemoDataset().canonical);
  const results = events.map(analyzeDcrEvent);

  it('pairs 20 pulses into 10 discharge/charge pairs', () => {
    expect(events).toHaveLength(20);
    const ids = events.map((e) => e.hppcPairId);
    for (let k = 0; k < 10; k++) {
      expect(events[2 * k].pulsePolarity).toBe('discharge');
      expect(events[2 * k + 1].pulsePolarity).toBe('charge');
      expect(ids[2 * k]).toBe(ids[2 * k + 1]);
      expect(ids[2 * k]).toMatch(new RegExp(`:hppc-pair:${k}$`));
    }
  });

  it('gives the 100 % discharge and charge resistances of the two-time-constant model', () => {
    const lv = HPPC_LEVELS[0];
    const dis = (t: number) => lv.r0Ohm + lv.r1Ohm * (1 - Math.exp(-t / 10));
    relClose(byLabel(results[0], 'DCR_10s').resistanceOhm, dis(10));
    relClose(byLabel(results[0], 'DCR_30s').resistanceOhm, dis(30));
    expect(byLabel(results[0], 'DCR_10s').resistanceOhm).toBeCloseTo(0.036642, 6);
    expect(byLabel(results[0], 'DCR_30s').resistanceOhm).toBeCloseTo(0.043004, 6);
    // Charge pulse measured from the relaxing mid rest: ΔV = Ic·(0.95R0 + 0.9R1(1 − e^−1)) + 0.005·e^(−40/8).
    const charge = 0.95 * lv.r0Ohm + 0.9 * lv.r1Ohm * (1 - Math.exp(-1)) + (0.005 * Math.exp(-5)) / HPPC_CHARGE_A;
    relClose(byLabel(results[1], 'DCR_10s').resistanceOhm, charge);
    expect(byLabel(results[1], 'DCR_10s').resistanceOhm).toBeCloseTo(0.034196, 6);
  });

  it('marks the cold 10 % discharge as cut off early with DCR_30s not computable', () => {
    const e = events[18];
    expect(e.earlyCutoffTerminated).toBe(true);
    expect(e.temperatureC).toBe(5);
    const m30 = byLabel(results[18], 'DCR_30s');
    expect(m30.calculationState).toBe('not_computable');
    expect(m30.resistanceOhm).toBeNull();
    expect(m30.qcStatus).toBeNull();
    expect(m30.qcCodes).toEqual(['target_sample_absent', 'pulse_truncated_before_target']);
    const m18 = byLabel(results[18], 'DCR_18s');
    expect(m18.calculationState).toBe('computed');
    expect(m18.qcCodes).toContain('pulse_truncated_after_target');
    expect(events.filter((x) => x.earlyCutoffTerminated)).toHaveLength(1);
  });
});

// ---- hand-made events -------------------------------------------------------------------------

const declared = (value: number): ResolutionEvidence => ({ value, basisValue: 1 / value, source: 'vendor_profile_declared', provisional: false, message: 'declared' }) as unknown as ResolutionEvidence;

interface EventSpec {
  pulseTimesMs?: number[];
  pulseVoltage?: (t: number) => number;
  pulseCurrent?: number;
  restTimesMs?: number[];
  gapMs?: number;
  latencyKnown?: boolean;
  requests?: DcrMetricRequest[];
  expectedS?: number | null;
  duplicate?: { atMs: number; dv: number };
}

function restToPulseEvent(spec: EventSpec = {}): DcrEvent {
  const steps: FixtureStep[] = [
    { type: 'rest', timesMs: spec.restTimesMs ?? every(1000, 120_000), voltageV: 3.7 },
    {
      type: 'discharge',
      timesMs: spec.pulseTimesMs ?? every(1000, 30_000),
      currentA: spec.pulseCurrent ?? -1,
      voltageV: spec.pulseVoltage ?? ((t) => 3.7 - 0.05 - 0.001 * t),
      gapMs: spec.gapMs,
    },
  ];
  const ds = fixtureDataset(steps);
  const rest = ds.rows.filter((r) => r.analysisStepId === 'step-0');
  const pulse: CanonicalRow[] = ds.rows.filter((r) => r.analysisStepId === 'step-1');
  if (spec.duplicate) {
    const twin = pulse.find((r) => Number(r.stepElapsedTimeTicks) === spec.duplicate!.atMs)!;
    pulse.push({ ...twin, rowId: twin.rowId + 'b', recordSequence: twin.recordSequence + 100000n, voltageV: twin.voltageV + spec.duplicate.dv });
  }
  const known = spec.latencyKnown ?? true;
  return {
    eventId: 'e',
    preRestRows: rest,
    pulseRows: pulse,
    protocolRole: 'dcr_pulse',
    pulsePolarity: 'discharge',
    config: {
      qcPolicyId: 'DCR_QC_POLICY_1_0_0',
      currentResolutionA: 1e-5,
      currentResolutionEvidence: declared(1e-5),
      voltageResolutionV: 1e-5,
      voltageResolutionEvidence: declared(1e-5),
      requestedMetrics: spec.requests ?? standardDcrMetricRequests(),
      transitionLatencyKnown: known,
      transitionTimeBasis: known ? 'step_boundary_tick' : 'first_post_record',
      expectedPulseDurationS: spec.expectedS === undefined ? 30 : spec.expectedS,
      calculationMethod: 'rest_to_pulse_exact_tick_v1',
    },
  };
}

const at = (s: number, tolMs = 250): DcrMetricRequest => ({
  kind: 'exact_time',
  offsetTicks: BigInt(s),
  offsetResolutionNs: 1_000_000_000n,
  toleranceNs: BigInt(tolMs) * 1_000_000n,
  label: `DCR_${s}s`,
});

describe('rest-to-pulse DCR', () => {
  it('picks the 10 s tick at 1 Hz, and finds none when records sit at 0.6 s, 1.6 s, …', () => {
    const [hit] = analyzeDcrEvent(restToPulseEvent({ requests: [at(10)] }));
    expect(hit.actualElapsedFromTransitionS).toBe(10);
    expect(hit.resistanceOhm).toBeCloseTo((0.05 + 0.01) / 1, 12);
    expect(hit.qcStatus).toBe('valid');
    const shifted = every(1000, 29_600, 600);
    const [miss] = analyzeDcrEvent(restToPulseEvent({ pulseTimesMs: [0, ...shifted], requests: [at(10)] }));
    expect(miss.calculationState).toBe('not_computable');
    expect(miss.qcCodes).toEqual(['target_sample_absent']);
    expect(miss.qcStatus).toBeNull();
  });

  it('refuses an exact time when the first pulse record comes 0.6 s after the last rest record', () => {
    const ev = restToPulseEvent({ pulseTimesMs: every(1000, 30_000), gapMs: 600, latencyKnown: false, requests: [at(10), { kind: 'first_sample' }] });
    const [m10, first] = analyzeDcrEvent(ev);
    expect(m10.qcCodes).toEqual(['target_sample_absent', 'transition_latency_exceeds_tolerance']);
    expect(first.calculationState).toBe('computed');
    expect(first.qcCodes).toContain('transition_latency_unknown');
  });

  it('rejects only the metric whose tick holds disagreeing duplicate rows', () => {
    const [m5, m10] = analyzeDcrEvent(restToPulseEvent({ duplicate: { atMs: 5000, dv: 0.001 }, requests: [at(5), at(10)] }));
    expect(m5.calculationState).toBe('not_computable');
    expect(m5.qcStatus).toBe('rejected');
    expect(m5.qcCodes).toEqual(['duplicate_target_tick_conflict']);
    expect(m10.calculationState).toBe('computed');
    expect(m10.qcStatus).toBe('valid');
    // Within the voltage resolution the twins merge into one tick by their mean.
    const [merged] = analyzeDcrEvent(restToPulseEvent({ duplicate: { atMs: 5000, dv: 4e-6 }, requests: [at(5)] }));
    expect(merged.targetRowIds).toHaveLength(2);
    expect(merged.targetVoltageV).toBeCloseTo(3.7 - 0.055 + 2e-6, 12);
  });

  it('keeps a negative resistance of a rising discharge voltage but rejects it', () => {
    const [m] = analyzeDcrEvent(restToPulseEvent({ pulseVoltage: (t) => 3.7 + 0.05 + 0.001 * t, requests: [at(10)] }));
    expect(m.calculationState).toBe('computed');
    expect(m.qcStatus).toBe('rejected');
    expect(m.qcCodes).toContain('polarity_inconsistent');
    expect(m.resistanceOhm).toBeCloseTo(-0.06, 12);
  });

  it('needs two rest ticks in the last 60 s for every metric', () => {
    const single = analyzeDcrEvent(restToPulseEvent({ restTimesMs: [0, 100_000] }));
    for (const r of single) {
      expect(r.calculationState).toBe('not_computable');
      expect(r.qcStatus).toBe('rejected');
      expect(r.qcCodes).toEqual(['baseline_window_insufficient']);
    }
  });

  it('flags an unverified 30 s metric only when the programmed duration is unknown', () => {
    const [m30, m10] = analyzeDcrEvent(restToPulseEvent({ expectedS: null, requests: [at(30), at(10)] }));
    expect(m30.qcCodes).toContain('pulse_completion_unverified');
    expect(m10.qcCodes).not.toContain('pulse_completion_unverified');
    const [known30] = analyzeDcrEvent(restToPulseEvent({ requests: [at(30)] }));
    expect(known30.qcCodes).not.toContain('pulse_completion_unverified');
  });

  it('gives no results to other roles and empty request lists', () => {
    expect(analyzeDcrEvent({ ...restToPulseEvent(), protocolRole: 'other' })).toEqual([]);
    expect(analyzeDcrEvent(restToPulseEvent({ requests: [] }))).toEqual([]);
  });
});

function twoCurrentEvent(small: { i: number; v: number; type?: 'discharge' | 'charge' }, large: { i: number; v: number }): DcrEvent {
  const ds = fixtureDataset([
    { type: small.type ?? 'discharge', timesMs: every(1000, 10_000), currentA: small.i, voltageV: small.v },
    { type: 'rest', timesMs: every(1000, 5000), voltageV: 3.65 },
    { type: 'discharge', timesMs: every(1000, 10_000), currentA: large.i, voltageV: large.v },
  ]);
  return {
    eventId: 'tc',
    preRestRows: ds.rows.filter((r) => r.analysisStepId === 'step-1'),
    pulseRows: ds.rows.filter((r) => r.analysisStepId === 'step-2'),
    smallDischargeRows: ds.rows.filter((r) => r.analysisStepId === 'step-0'),
    largeDischargeRows: ds.rows.filter((r) => r.analysisStepId === 'step-2'),
    protocolRole: 'dcr_pulse',
    config: {
      qcPolicyId: 'DCR_QC_POLICY_1_0_0',
      currentResolutionA: 1e-5,
      currentResolutionEvidence: declared(1e-5),
      voltageResolutionV: 1e-5,
      voltageResolutionEvidence: declared(1e-5),
      requestedMetrics: [{ kind: 'two_current_terminal', label: 'DCR_terminal' }],
      transitionLatencyKnown: true,
      transitionTimeBasis: 'step_boundary_tick',
      expectedPulseDurationS: null,
      calculationMethod: 'two_current_terminal_v1',
    },
  };
}

describe('two-current DCR', () => {
  it('gives R = (V1 − V2)/(I1 − I2) = 0.05 Ω for −1 A at 3.60 V and −2 A at 3.55 V', () => {
    const [r] = analyzeDcrEvent(twoCurrentEvent({ i: -1, v: 3.6 }, { i: -2, v: 3.55 }));
    expect(r.calculationState).toBe('computed');
    expect(r.resistanceOhm).toBeCloseTo(0.05, 12);
    expect(r.calculationMethod).toBe('two_current_terminal_v1');
    expect(r.smallCurrentA).toBe(-1);
    expect(r.largeCurrentA).toBe(-2);
  });

  it.each([
    ['swapped stages', twoCurrentEvent({ i: -2, v: 3.55 }, { i: -1, v: 3.6 }), 'large_current_not_larger', 'The large current is not larger'],
    ['a charging small stage', twoCurrentEvent({ i: 1, v: 3.6, type: 'charge' }, { i: -2, v: 3.55 }), 'small_current_step_type_invalid', 'The small_current stage must be a discharge step.'],
  ])('is not computable with %s', (_name, event, code, message) => {
    const [r] = analyzeDcrEvent(event);
    expect(r.calculationState).toBe('not_computable');
    expect(r.resistanceOhm).toBeNull();
    const check = r.qcFindings.find((c) => c.code === code)!;
    expect(check.status).toBe('rejected');
    if (code === 'small_current_step_type_invalid') expect(check.message).toBe(message);
  });

  it('answers nothing for a request of another kind', () => {
    const ev = twoCurrentEvent({ i: -1, v: 3.6 }, { i: -2, v: 3.55 });
    ev.config.requestedMetrics = [{ kind: 'first_sample' }];
    expect(analyzeDcrEvent(ev)).toEqual([]);
  });
});
