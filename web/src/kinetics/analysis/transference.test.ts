import { describe, expect, it } from 'vitest';
import type { CaTransientDataset } from '../types';
import { createCaDemoTransient } from '../demo/transferenceDemo';
import {
  analyzeBruceVincent,
  bruceVincentTPlus,
  dcResistance,
  interfacialResistanceOfFit,
  parseDcCircuit,
  type EisFitPair,
  type EisFitSnapshot,
} from './transference';

const demo = createCaDemoTransient();

// A clean transient: I₀ at t = 0, exponential decay to I_ss, 1 s sampling over 600 s.
function transient(i0: number, iss: number, deltaVMv: number, patch: Partial<CaTransientDataset> = {}): CaTransientDataset {
  const t = Array.from({ length: 601 }, (_, k) => k);
  return {
    ...demo,
    timeS: t,
    currentA: t.map((x) => iss + (i0 - iss) * Math.exp(-x / 20)),
    potentialV: null,
    detectedDeltaVMv: deltaVMv,
    defaultPairedResistances: null,
    ...patch,
  };
}

const manual = (r0: number, rss: number) => ({ manualR0Ohm: r0, manualRssOhm: rss, manualRb0Ohm: null, manualRbSsOhm: null });

describe('Bruce–Vincent', () => {
  it('gives 0.413793 for ΔV 10 mV, I₀ 20 µA, R₀ 300 Ω, I_ss 12 µA, R_ss 350 Ω', () => {
    expect(bruceVincentTPlus(0.01, 20e-6, 300, 12e-6, 350)).toBeCloseTo(48 / 116, 12);
    const r = analyzeBruceVincent(transient(20e-6, 12e-6, 10), manual(300, 350));
    expect(r.tPlusBv).toBeCloseTo(0.413793, 6);
    expect(r.tPlusIdeal).toBeCloseTo(0.6, 9);
    expect(r.qcStatus).toBe('pass');
  });

  it('the demonstration transient gives t₊ = 0.4709 with its default resistances', () => {
    const r = analyzeBruceVincent(demo);
    expect(Math.abs(r.tPlusBv! - 0.4709)).toBeLessThan(0.0005);
    expect(r.i0Source).toBe('first_sample');
    expect(r.qcStatus).toBe('pass');
  });

  it('a sign-flipped copy gives the same t₊ with polarity −1', () => {
    const flipped = { ...demo, currentA: demo.currentA.map((v) => -v), detectedDeltaVMv: -10 };
    const a = analyzeBruceVincent(demo);
    const b = analyzeBruceVincent(flipped);
    expect(b.tPlusBv).toBe(a.tPlusBv);
    expect(b.polaritySign).toBe(-1);
  });

  it.each<[string, number, number, string, boolean]>([
    ['|ΔV| = 25 mV', 25, 12e-6, 'large_polarization_bias', false],
    ['|ΔV| = 25.1 mV', 25.1, 12e-6, 'large_polarization_bias', true],
    ['I_ss = 1.02·I₀', 10, 20.4e-6, 'rising_current_transient', false],
    ['I_ss above 1.02·I₀', 10, 20.5e-6, 'rising_current_transient', true],
  ])('%s', (_name, dv, iss, code, raised) => {
    const r = analyzeBruceVincent(transient(20e-6, iss, dv), manual(10, 10));
    expect(r.qcCodes.includes(code)).toBe(raised);
  });

  it('rejects a raw t₊ of 1.05 without clamping it', () => {
    // t₊ = I_ss(ΔV − I₀R₀)/(I₀(ΔV − I_ss R_ss)) with I_ss/I₀ = 0.7, R₀ = 0: 0.7·0.01/(0.01 − 14e-6·R_ss) = 1.05 → R_ss = 238.095 Ω.
    const r = analyzeBruceVincent(transient(20e-6, 14e-6, 10), manual(0, 0.01 / 3 / 14e-6));
    expect(r.rawUnclampedTPlus).toBeCloseTo(1.05, 9);
    expect(r.tPlusBv).toBeNull();
    expect(r.qcCodes).toContain('unphysical_t_plus_out_of_unit_interval');
    expect(r.qcStatus).toBe('rejected');
  });

  it.each<[number, number, string[]]>([
    // Relative drift over the steady-state window, relative noise: the findings expected.
    [0.02, 0, []],
    [0.05, 0, ['moderate_steady_state_drift']],
    [0.2, 0, ['steady_state_not_reached']],
    [0, 0.1, ['noisy_steady_state_plateau']],
  ])('steady-state drift %f and noise %f', (drift, noise, codes) => {
    // After 300 s the current is I_ss·(1 + drift·(t − 510)/90) (window 510–600 s) with ± noise alternating.
    const base = transient(20e-6, 12e-6, 10);
    const current = base.timeS.map((t, k) => {
      if (t < 300) return base.currentA[k];
      return 12e-6 * (1 - drift * ((t - 555) / 90)) * (1 + (k % 2 === 0 ? noise : -noise));
    });
    const r = analyzeBruceVincent({ ...base, currentA: current }, manual(300, 350));
    const found = r.qcCodes.filter((c) => ['moderate_steady_state_drift', 'steady_state_not_reached', 'noisy_steady_state_plateau'].includes(c));
    expect(found).toEqual(codes);
    expect(r.steadyStateAudit!.relativeDrift!).toBeCloseTo(drift, 2);
  });

  it('reviews a first sample 2.5 s after the onset', () => {
    const late = transient(20e-6, 12e-6, 10);
    const r = analyzeBruceVincent({ ...late, timeS: late.timeS.map((t) => t + 2.5) }, manual(300, 350));
    expect(r.firstSampleDelayS).toBeCloseTo(2.5, 12);
    expect(r.qcCodes).toContain('coarse_initial_sampling');
  });

  it('re-orders and clamps a steady-state window given beyond the data', () => {
    const r = analyzeBruceVincent(transient(20e-6, 12e-6, 10), { ...manual(300, 350), ssWindowStartS: 900, ssWindowEndS: 550 });
    expect([r.steadyStateAudit!.windowStartS, r.steadyStateAudit!.windowEndS]).toEqual([550, 600]);
    expect(r.steadyStateAudit!.pointCount).toBe(51);
  });

  it('extrapolates I₀ from the log decay when asked', () => {
    const late = transient(20e-6, 12e-6, 10);
    const r = analyzeBruceVincent(
      { ...late, timeS: late.timeS.map((t) => t + 3), currentA: late.timeS.map((t) => 12e-6 + 8e-6 * Math.exp(-(t + 3) / 20)) },
      {
        ...manual(300, 350),
        i0Mode: 'short_time_log_extrapolation',
      },
    );
    expect(r.i0Source).toBe('short_time_log_extrapolation');
    expect(r.i0EffA! / 20e-6).toBeCloseTo(1, 4);
    expect(r.logDecayTrace.fitTauS).toBeCloseTo(20, 3);
  });
});

function fit(key: string, parameters: Record<string, number>, patch: Partial<EisFitSnapshot> = {}): EisFitSnapshot {
  return {
    spectrumKey: key,
    label: key,
    model_key: 'zview_double_rq_qrwo',
    model_label: 'm',
    status: 'ok',
    parameters,
    needsRefit: false,
    staleReason: null,
    ...patch,
  };
}

describe('EIS-fit bridge', () => {
  const pairOf = (before: EisFitSnapshot | null, after: EisFitSnapshot | null): EisFitPair => ({
    beforeFit: before,
    afterFit: after,
    beforeMissingSpectrum: false,
    afterMissingSpectrum: false,
    interfacialMode: 'total_interfacial',
  });

  it('takes Rsei + Rct before and after, and the bulk resistance from Rs', () => {
    const pair = pairOf(fit('a', { Rs: 60, Rsei: 10, Rct: 30 }), fit('b', { Rs: 61, Rsei: 12, Rct: 33 }));
    const r = analyzeBruceVincent(demo, { resistanceSource: 'eis_pair' }, pair);
    expect([r.r0Ohm, r.rssOhm, r.rb0Ohm, r.rbSsOhm]).toEqual([40, 45, 60, 61]);
    expect(r.beforeFormula).toBe('Rsei + Rct (总界面电阻)');
    expect(Math.abs(r.tPlusBv! - 0.4709)).toBeLessThan(0.0005);
  });

  it('rejects the same spectrum chosen twice even when both fits are fine', () => {
    const f = fit('same', { Rs: 60, Rsei: 10, Rct: 30 });
    const r = analyzeBruceVincent(demo, { resistanceSource: 'eis_pair' }, pairOf(f, f));
    expect(r.qcCodes).toContain('identical_eis_pair_selected');
    expect(r.tPlusBv).toBeNull();
    expect(r.tPlusIdeal).not.toBeNull();
  });

  it('names a stale reason in full-width brackets only when there is one', () => {
    const withReason = interfacialResistanceOfFit(fit('a', {}, { needsRefit: true, staleReason: '分析条件已修改' }), '极化前 EIS', 'total_interfacial');
    expect(withReason.message).toBe('极化前 EIS拟合结果已过期（分析条件已修改），已拦截过期参数计算；请返回阻抗工作台重新拟合或切为手动模式。');
    const without = interfacialResistanceOfFit(fit('a', {}, { needsRefit: true }), '极化前 EIS', 'total_interfacial');
    expect(without.message).toBe('极化前 EIS拟合结果已过期，已拦截过期参数计算；请返回阻抗工作台重新拟合或切为手动模式。');
  });

  it('reads a custom circuit: the Warburg tail is excluded and the series resistance subtracted', () => {
    const snap = fit('c', { R0: 5, R1: 120, Q1: 1e-5, Q1_n: 0.9, W1: 50 }, { model_key: 'custom:R0-(R1||Q1)-W1' });
    const r = interfacialResistanceOfFit(snap, '极化前 EIS', 'total_interfacial');
    expect(r.r).toBeCloseTo(120, 9);
    expect(r.formula).toBe('R_interfacial (排除扩散尾与 Rs)');
  });

  it.each<[string, number | null]>([
    ['R1+(R2||C1)', 30], // 10 + 20
    ['R1+parallel(R2,R3)', 10 + 1 / (1 / 20 + 1 / 40)],
    ['R1+(C1||L1)', 10], // an inductor shorts the parallel
    ['R1+C1', Infinity],
    ['R1+(R9||C1)', null], // R9 has no value
    ['R1+G1', NaN],
  ])('DC resistance of %s', (expr, want) => {
    const tree = parseDcCircuit(expr);
    if (Number.isNaN(want)) {
      expect(tree).toBeNull();
      return;
    }
    expect(dcResistance(tree!, { R1: 10, R2: 20, R3: 40, C1: 1e-6, L1: 1e-7 })).toBe(want);
  });

  it('a blocking model is refused', () => {
    const r = interfacialResistanceOfFit(fit('b', { Rs: 5 }, { model_key: 'zview_tlm_blocking' }), '极化后 EIS', 'total_interfacial');
    expect(r.code).toBe('blocking_or_missing_interfacial_resistance');
    expect(r.rb).toBe(5);
  });
});
