import { describe, expect, it } from 'vitest';
import {
  branchCapacitancesFromFit,
  complexCapacitanceSpectrum,
  fitParameterValue,
  rcpeEffectiveCapacitance,
  seriesInductanceFromFit,
  seriesResistanceFromFit,
} from './capacitance';

/** −Z″ of R∥CPE (admittance 1/R + Q(jω)^α) at angular frequency ω. */
function rcpeNegImag(rp: number, q: number, alpha: number, omega: number): number {
  const yr = 1 / rp + q * omega ** alpha * Math.cos((alpha * Math.PI) / 2);
  const yi = q * omega ** alpha * Math.sin((alpha * Math.PI) / 2);
  return yi / (yr * yr + yi * yi);
}

describe('R∥CPE effective capacitance', () => {
  it('puts the Hsu–Mansfeld characteristic frequency at the apex of the arc', () => {
    const rp = 250;
    const q = 2e-5;
    const alpha = 0.8;
    // Locate the apex of −Z″ numerically on a fine logarithmic grid.
    let best = 0;
    let bestOmega = 0;
    for (let k = 0; k <= 200000; k++) {
      const omega = 10 ** (-2 + (8 * k) / 200000);
      const v = rcpeNegImag(rp, q, alpha, omega);
      if (v > best) {
        best = v;
        bestOmega = omega;
      }
    }
    const b = rcpeEffectiveCapacitance({ rpOhm: rp, qValue: q, alpha, rsEffOhm: 5, areaCm2: 2 });
    expect(b.characteristicFreqHz as number).toBeCloseTo(bestOmega / (2 * Math.PI), 1);
    expect(b.tauHsuMansfeldS as number).toBeCloseTo(1 / bestOmega, 6);
    expect(b.cHsuMansfeldUfPerCm2).toBeCloseTo(((b.cHsuMansfeldF as number) * 1e6) / 2, 12);
    expect(b.qcStatus).toBe('pass');
    expect(b.qcMessage).toBeNull();
  });

  it('reduces Brug to the blocking-electrode form Q^(1/α)·Rs^((1−α)/α) when Rp is huge', () => {
    const b = rcpeEffectiveCapacitance({ rpOhm: 1e15, qValue: 1e-5, alpha: 0.9, rsEffOhm: 20 });
    expect(b.cBrugF as number).toBeCloseTo(1e-5 ** (1 / 0.9) * 20 ** ((1 - 0.9) / 0.9), 15);
    expect(b.tauBrugS).toBeCloseTo(1e15 * (b.cBrugF as number), 0);
  });

  it('gives C = Q for α = 1', () => {
    const b = rcpeEffectiveCapacitance({ rpOhm: 100, qValue: 3e-6, alpha: 1, rsEffOhm: 2 });
    expect(b.cHsuMansfeldF).toBe(3e-6);
    expect(b.cBrugF).toBe(3e-6);
    expect(b.qcStatus).toBe('pass');
  });

  it.each([
    ['α = 0.6 takes precedence over a missing Rs_eff', { rpOhm: 100, qValue: 1e-5, alpha: 0.6 }, 'review', true, 'CPE 指数 α < 0.65，界面呈强频散或多孔电极特征，等效集总电容近似仅供参考。'],
    ['missing Rs_eff', { rpOhm: 100, qValue: 1e-5, alpha: 0.9 }, 'review', false, '缺少正值有效串联电阻 Rs_eff，已仅输出 Hsu–Mansfeld 有效电容。'],
    ['Q = 0', { rpOhm: 100, qValue: 0, alpha: 0.9, rsEffOhm: 1 }, 'rejected', false, '支路参数不满足 Rp > 0、Q > 0 且 0 < α ≤ 1。'],
    ['α = 1.2', { rpOhm: 100, qValue: 1e-5, alpha: 1.2, rsEffOhm: 1 }, 'rejected', false, '支路参数不满足 Rp > 0、Q > 0 且 0 < α ≤ 1。'],
  ] as const)('%s', (_name, input, status, strong, message) => {
    const b = rcpeEffectiveCapacitance(input);
    expect(b.qcStatus).toBe(status);
    expect(b.strongDispersionWarning).toBe(strong);
    expect(b.qcMessage).toBe(message);
    if (status === 'rejected') {
      expect(b.cHsuMansfeldF).toBeNull();
      expect(b.brugUnavailableReason).toBe('invalid_branch_parameters');
    } else if (!('rsEffOhm' in input)) {
      expect(b.cHsuMansfeldF).not.toBeNull();
      expect(b.cBrugF).toBeNull();
      expect(b.brugUnavailableReason).toBe('missing_series_resistance');
    }
  });
});

describe('branches of a fit', () => {
  it('finds both arcs of the double-arc model, the second behind Rs + Rsei', () => {
    const params = { Rs: 3, Q1: 1e-6, n1: 0.9, Rsei: 20, Q2: 1e-4, n2: 0.8, Rct: 100, Wo_R: 10, Wo_T: 1, Wo_P: 0.45 };
    const branches = branchCapacitancesFromFit('zview_double_rq_qrwo', params, null);
    expect(branches.map((b) => [b.branchId, b.rpOhm, b.rsEffOhm, b.rsEffSource])).toEqual([
      ['sei', 20, 3, 'fit_Rs'],
      ['ct', 100, 23, 'fit_Rs+Rsei'],
    ]);
    expect(branchCapacitancesFromFit('zview_inductive_double_lrqqrwo', { ...params, L: 1e-7 }, null)).toHaveLength(2);
    expect(branchCapacitancesFromFit('zview_tlm_blocking', { Rs: 1, R_ion: 5, Q_dl: 1e-3, n_dl: 0.9 }, null)).toEqual([]);
    expect(branchCapacitancesFromFit('zview_segmented_rq_rwo', { Rs: 1, CPE_T: 1e-5, Rct: 50 }, null)).toEqual([]);
    const tlm = branchCapacitancesFromFit('zview_tlm_faradaic', { Rs: 1, R_ion: 5, R_ct: 40, Q_dl: 1e-3, n_dl: 0.9 }, 1);
    expect(tlm.map((b) => [b.branchLabel, b.rpOhm])).toEqual([['孔壁法拉第支路 (R_ct∥Q_dl)', 40]]);
  });

  it('walks the top-level arcs of a custom circuit, each behind the resistances before it', () => {
    const params = { R0: 2, R1: 30, Q1_T: 1e-5, Q1_P: 0.9, R2: 70, Q2_T: 1e-3, Q2_P: 0.8 };
    const branches = branchCapacitancesFromFit('custom:R0+(R1||Q1)+(R2||Q2)', params, null);
    expect(branches.map((b) => [b.branchId, b.branchLabel, b.rpOhm, b.rsEffOhm, b.rsEffSource])).toEqual([
      ['custom_1', '自定义并联支路 #1 (R_eq∥Q1)', 30, 2, 'custom_series_R'],
      ['custom_2', '自定义并联支路 #2 (R_eq∥Q2)', 70, 32, 'custom_series_R'],
    ]);
  });

  it('takes the charge-transfer resistance of a Randles branch', () => {
    const params = { R0: 2, Q1_T: 1e-5, Q1_P: 0.9, R1: 45, W1_sigma: 12 };
    const [b] = branchCapacitancesFromFit('custom:R0+Q1||(R1+W1)', params, null);
    expect(b.rpOhm).toBe(45);
    expect(branchCapacitancesFromFit('custom:R0+(R1||Q1', params, null)).toEqual([]);
    const parallelR = branchCapacitancesFromFit('custom:Q1||R1||R2', { Q1_T: 1e-5, Q1_P: 1, R1: 10, R2: 40 }, null);
    expect(parallelR[0].rpOhm).toBeCloseTo(8, 12);
    expect(parallelR[0].rsEffSource).toBe('none');
  });

  it('reads series resistance, inductance and named values', () => {
    expect(seriesResistanceFromFit('custom:L1+R0+R1+(R2||C1)', { L1: 1e-6, R0: 2, R1: 3, R2: 50 })).toBe(5);
    expect(seriesInductanceFromFit('custom:L1+R0+(R2||C1)', { L1: 1e-6, R0: 2 })).toBe(1e-6);
    expect(seriesResistanceFromFit('custom:R1||C1', { R1: 3 })).toBeNull();
    expect(seriesResistanceFromFit('custom:R1+(', { Rs: 7 })).toBe(7);
    expect(seriesResistanceFromFit('zview_tlm_blocking', { R_s: 4 })).toBe(4);
    expect(seriesInductanceFromFit('zview_tlm_blocking', { L: -1 })).toBeNull();
    const fit = { model_key: 'zview_tlm_faradaic', parameters: { Rs: 1, R_sei: 9, R_ct: 40, Wo_R: Number.NaN } };
    expect(fitParameterValue(fit, 'Rs')).toBe(1);
    expect(fitParameterValue(fit, 'Rsei')).toBe(9);
    expect(fitParameterValue(fit, 'Rct')).toBe(40);
    expect(fitParameterValue(fit, 'Wo_R')).toBeNull();
    expect(fitParameterValue(null, 'Rs')).toBeNull();
  });
});

describe('complex capacitance', () => {
  const freqs = Array.from({ length: 61 }, (_, k) => 10 ** (5 - k / 10));
  it('gives C′ = C and C″ = 0 for a pure capacitor, hence no peak', () => {
    const c = 2.2e-5;
    const r = complexCapacitanceSpectrum({
      freqHz: freqs,
      zRealOhm: freqs.map(() => 0),
      zImagOhm: freqs.map((f) => -1 / (2 * Math.PI * f * c)),
    });
    for (const p of r.points) {
      expect(p.cRealF).toBeCloseTo(c, 15);
      expect(p.cImagF).toBe(0);
    }
    expect(r.peakStatus).toBe('none');
    expect(r.points[0].freqHz).toBeLessThan(r.points[1].freqHz);
  });

  it('places the relaxation peak of a series R–C at f0 = 1/(2πRC)', () => {
    const rr = 12;
    const c = 3e-4;
    const r = complexCapacitanceSpectrum({
      freqHz: freqs,
      zRealOhm: freqs.map(() => rr),
      zImagOhm: freqs.map((f) => -1 / (2 * Math.PI * f * c)),
      areaCm2: 2,
      massG: 0.01,
    });
    const f0 = 1 / (2 * Math.PI * rr * c);
    expect(r.peakStatus).toBe('resolved');
    expect(Math.abs((r.f0Hz as number) / f0 - 1)).toBeLessThan(0.01);
    expect(r.tau0S as number).toBeCloseTo(1 / (2 * Math.PI * (r.f0Hz as number)), 15);
    // Debye peak height C″max = C/2.
    expect(Math.abs((r.cImagPeakF as number) / (c / 2) - 1)).toBeLessThan(0.01);
    const p = r.points[10];
    expect(p.cRealUfPerCm2).toBeCloseTo((p.cRealF * 1e6) / 2, 12);
    expect(p.cImagMfPerG).toBeCloseTo((p.cImagF * 1e3) / 0.01, 12);
  });

  it('subtracts series resistance and inductance in interfacial mode', () => {
    const c = 1e-4;
    const input = {
      freqHz: freqs,
      zRealOhm: freqs.map(() => 4),
      zImagOhm: freqs.map((f) => 2 * Math.PI * f * 1e-7 - 1 / (2 * Math.PI * f * c)),
      subtractedRsOhm: 4,
      subtractedInductanceH: 1e-7,
      excludedIndices: [0, 1],
    };
    const r = complexCapacitanceSpectrum({ ...input, mode: 'interfacial_sub_rs_l' });
    expect(r.appliedSubtractedRsOhm).toBe(4);
    expect(r.skippedPointsCount).toBe(2);
    for (const p of r.points) expect(p.cRealF).toBeCloseTo(c, 12);
    const raw = complexCapacitanceSpectrum(input);
    expect(raw.appliedSubtractedRsOhm).toBe(0);
    expect(raw.appliedSubtractedInductanceH).toBe(0);
  });
});
