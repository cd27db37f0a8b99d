import { describe, expect, it } from 'vitest';
import { analyzeWarburgRegression, type WarburgInput } from './warburg';

const R = 8.314462618;
const F = 96485.33212;

/** Log-spaced frequencies from fHi down to fLo. */
function logFreqs(fHi: number, fLo: number, n: number): number[] {
  return Array.from({ length: n }, (_, k) => fHi * (fLo / fHi) ** (k / (n - 1)));
}

/** Z′ = r0 + σr·ω^-1/2, −Z″ = σi·ω^-1/2. */
function warburgSpectrum(freqs: number[], sigmaRe: number, sigmaIm = sigmaRe, r0 = 5) {
  const x = freqs.map((f) => 1 / Math.sqrt(2 * Math.PI * f));
  return {
    freqHz: freqs,
    zRealOhm: x.map((v) => r0 + sigmaRe * v),
    zImagOhm: x.map((v) => -sigmaIm * v),
  };
}

const idealInputs = { areaM2: 1e-4, electronCount: 1, concentrationMolPerM3: 1000, temperatureK: 298.15 };

describe('Warburg regression', () => {
  it('recovers σ and D of an ideal line over one decade (D = ½(RT/(n²F²Acσ))²)', () => {
    const w = analyzeWarburgRegression({ ...warburgSpectrum(logFreqs(1, 0.1, 8), 10), ...idealInputs });
    expect(w.qcStatus).toBe('pass');
    expect(w.qcCodes).toEqual([]);
    expect(w.sigmaRealOhmS05).toBeCloseTo(10, 10);
    expect(w.sigmaImagOhmS05).toBeCloseTo(10, 10);
    expect(w.slopeRatio).toBeCloseTo(1, 10);
    expect(w.warburgAngleDeg).toBeCloseTo(45, 8);
    const dExpected = 0.5 * ((R * 298.15) / (F * F * 1e-4 * 1000 * 10)) ** 2;
    expect(w.diffusivityM2PerS).toBeCloseTo(dExpected, 25);
    expect(w.diffusivityM2PerS as number).toBeGreaterThan(3.5445e-14);
    expect(w.diffusivityM2PerS as number).toBeLessThan(3.5455e-14);
    expect(w.diffusivityCm2PerS).toBeCloseTo(dExpected * 1e4, 21);
    expect(w.approximation).toBe('ideal_nernstian');
    expect(w.points.map((p) => p.freqHz)).toEqual([...logFreqs(1, 0.1, 8)]);
    expect(w.effectiveFMaxHz).toBeCloseTo(1, 12);
    expect(w.effectiveFMinHz).toBeCloseTo(0.1, 12);
  });

  it('converts with the thermodynamic slope: D = ½(|dE/dc|/(nFAσ))²', () => {
    const w = analyzeWarburgRegression({
      ...warburgSpectrum(logFreqs(1, 0.1, 8), 10),
      mode: 'thermodynamic_slope',
      areaCm2: 1,
      electronCount: 2,
      absDeDcVm3PerMol: 1e-4,
    });
    expect(w.qcStatus).toBe('pass');
    expect(w.approximation).toBe('general_host_thermodynamic');
    expect(w.diffusivityM2PerS).toBeCloseTo(0.5 * (1e-4 / (2 * F * 1e-4 * 10)) ** 2, 25);
  });

  const rejections: Array<[string, WarburgInput, string[], string?]> = [
    ['3 points', { ...warburgSpectrum(logFreqs(1, 0.1, 3), 10), ...idealInputs }, ['insufficient_points']],
    [
      '0.4 decades',
      { ...warburgSpectrum(logFreqs(1, 10 ** -0.4, 8), 10), ...idealInputs },
      ['insufficient_frequency_span'],
      '低频窗口频率跨度仅 0.40 decades (< 0.50 decades)，无法排除 RC 半圆局部弦线或阻塞电容过渡段，已拒算扩散系数。',
    ],
    [
      'flat Z′ with rising −Z″',
      { ...warburgSpectrum(logFreqs(1, 0.1, 8), 0, 10), ...idealInputs },
      ['non_positive_real_slope', 'blocking_capacitive_tail', 'non_warburg_phase_dispersion'],
      '虚实斜率比 σ_imag/σ_real = ∞ > 1.22，呈阻塞电容尾特征，已拒算扩散系数。',
    ],
    [
      'capacitive tail',
      { ...warburgSpectrum(logFreqs(1, 0.1, 8), 10, 20), ...idealInputs },
      ['blocking_capacitive_tail', 'non_warburg_phase_dispersion'],
      '虚实斜率比 σ_imag/σ_real = 2.00 > 1.22，呈阻塞电容尾特征，已拒算扩散系数。',
    ],
    [
      'semicircle chord',
      { ...warburgSpectrum(logFreqs(1, 0.1, 8), 10, 5), ...idealInputs },
      ['semicircle_overlap_tail', 'non_warburg_phase_dispersion'],
      '虚实斜率比 σ_imag/σ_real = 0.50 < 0.82，呈 RC 半圆重叠主导，已拒算扩散系数。',
    ],
  ];
  it.each(rejections)('rejects %s', (_name, input, codes, message) => {
    const w = analyzeWarburgRegression(input);
    expect(w.qcStatus).toBe('rejected');
    for (const code of codes) expect(w.qcCodes).toContain(code);
    if (message) expect(w.qcMessages).toContain(message);
    expect(w.diffusivityM2PerS).toBeNull();
    expect(w.approximation).toBe('none');
  });

  it('rejects with insufficient points only, although both lines are shown', () => {
    const w = analyzeWarburgRegression({ ...warburgSpectrum(logFreqs(1, 0.1, 3), 10), ...idealInputs });
    expect(w.qcCodes).toEqual(['insufficient_points']);
    expect(w.sigmaRealOhmS05).toBeCloseTo(10, 10);
    expect(w.points.every((p) => p.fittedZRealOhm !== null)).toBe(true);
  });

  it('rejects a strongly curved window by its endpoint sensitivity', () => {
    // −Z″ and Z′ both grow as ω^-1 (not ω^-1/2) over two decades: straight lines fail at the ends.
    const f = logFreqs(10, 0.1, 10);
    const w = analyzeWarburgRegression({
      freqHz: f,
      zRealOhm: f.map((v) => 1 + 3 / (2 * Math.PI * v)),
      zImagOhm: f.map((v) => -3 / (2 * Math.PI * v)),
      ...idealInputs,
    });
    expect(w.qcCodes).toContain('non_stationary_warburg_slope');
    expect(w.endpointSensitivityRel as number).toBeGreaterThan(0.12);
  });

  it('keeps σ but refuses D when an input is missing', () => {
    const w = analyzeWarburgRegression({ ...warburgSpectrum(logFreqs(1, 0.1, 8), 10), ...idealInputs, areaM2: null });
    expect(w.qcStatus).toBe('review');
    expect(w.qcCodes).toEqual(['missing_electrode_area']);
    expect(w.sigmaRealOhmS05).toBeCloseTo(10, 10);
    expect(w.diffusivityM2PerS).toBeNull();
    const noSlope = analyzeWarburgRegression({ ...warburgSpectrum(logFreqs(1, 0.1, 8), 10), ...idealInputs, mode: 'thermodynamic_slope' });
    expect(noSlope.qcCodes).toEqual(['missing_thermodynamic_slope']);
  });

  it('marks a slope ratio of 1.20 for review, not rejection', () => {
    const w = analyzeWarburgRegression({ ...warburgSpectrum(logFreqs(1, 0.1, 8), 10, 12), ...idealInputs });
    expect(w.qcStatus).toBe('review');
    expect(w.qcCodes).toEqual(['moderate_slope_asymmetry']);
    expect(w.qcMessages[0]).toBe('虚实斜率比 σ_imag/σ_real = 1.20 偏离理想 1.00。');
    expect(w.diffusivityM2PerS).not.toBeNull();
  });

  it('uses the R² threshold 0.995 up to 5 points and 0.985 from 6 points', () => {
    // Alternating ±δ on Z′ whose R² lies between the two thresholds for both point counts.
    const realR2 = (n: number, delta: number) => {
      const s = warburgSpectrum(logFreqs(1, 0.1, n), 10);
      const x = s.freqHz.map((f) => 1 / Math.sqrt(2 * Math.PI * f));
      const y = s.zRealOhm.map((v, k) => v + (k % 2 === 0 ? delta : -delta));
      const mx = x.reduce((a, b) => a + b) / n;
      const my = y.reduce((a, b) => a + b) / n;
      const sxy = x.reduce((a, xi, i) => a + (xi - mx) * (y[i] - my), 0);
      const sxx = x.reduce((a, xi) => a + (xi - mx) ** 2, 0);
      const syy = y.reduce((a, yi) => a + (yi - my) ** 2, 0);
      return { s: { ...s, zRealOhm: y }, r2: (sxy * sxy) / (sxx * syy) };
    };
    for (const [n, threshold, expectLow] of [
      [5, '0.995', true],
      [6, '0.985', false],
    ] as const) {
      let delta = 0;
      while (realR2(n, delta).r2 > 0.99) delta += 0.005;
      const { s, r2 } = realR2(n, delta);
      expect(r2).toBeGreaterThan(0.985);
      expect(r2).toBeLessThan(0.995);
      const w = analyzeWarburgRegression({ ...s, ...idealInputs });
      expect(w.qcCodes.includes('low_real_r_squared')).toBe(expectLow);
      if (expectLow) expect(w.qcMessages.find((m) => m.startsWith('Z′'))).toContain(`< ${threshold})`);
    }
  });

  it('leaves an excluded point out of both lines and the phase test', () => {
    const s = warburgSpectrum(logFreqs(1, 0.1, 9), 10);
    s.zRealOhm[4] += 50;
    s.zImagOhm[4] -= 80;
    expect(analyzeWarburgRegression({ ...s, ...idealInputs }).qcStatus).toBe('rejected');
    const w = analyzeWarburgRegression({ ...s, ...idealInputs, excludedIndices: new Set([4]) });
    expect(w.qcStatus).toBe('pass');
    expect(w.points.map((p) => p.specIndex)).not.toContain(4);
    expect(w.sigmaRealOhmS05).toBeCloseTo(10, 10);
  });

  it('applies the frequency window bounds', () => {
    const s = warburgSpectrum(logFreqs(100, 0.01, 17), 10);
    const w = analyzeWarburgRegression({ ...s, ...idealInputs, fMinHz: 0.1, fMaxHz: 1.0000001 });
    expect(w.points).toHaveLength(5);
    expect(w.effectiveFMinHz).toBeCloseTo(0.1, 10);
  });
});
