import { describe, expect, it } from 'vitest';
import { analyzeSymmetricCell, bvDimensionlessOverpotential, findZeroCurrentPotential, lprLinearLimitMv, type SymmetricCellInput } from './symmetricCell';

const F = 96485.33212;
const R = 8.314462618;
const T = 298.15;

// Two identical interfaces in series with α = 0.5: j = 2·j₀·sinh(Fη/(4RT)).
function symmetricCurve(j0: number, halfSpanMv: number, stepMv = 2, e0 = 0): SymmetricCellInput {
  const E: number[] = [];
  const j: number[] = [];
  for (let eta = -halfSpanMv; eta <= halfSpanMv + 1e-9; eta += stepMv) {
    E.push(e0 + eta / 1000);
    j.push(2 * j0 * Math.sinh((F * (eta / 1000)) / (4 * R * T)));
  }
  return {
    potentialV: E,
    jMaCm2: j,
    areaCm2: 1,
    tempK: T,
    lprHalfWindowMv: 15,
    electronNumberN: 1,
    twoElectrodeSeries: true,
    manualEtaMinMv: null,
    manualEtaMaxMv: null,
  };
}

describe('lprLinearLimitMv', () => {
  it.each<[number, number, boolean, number]>([
    [25, 1, true, 43],
    [25, 1, false, 21],
    [25, 2, true, 21],
    [700, 1, true, 43], // out of range → 25 °C
    [25, 10, false, 6],
  ])('T %f °C, n %i, two-electrode %s → %i mV', (t, n, two, want) => expect(lprLinearLimitMv(t, n, two)).toBe(want));
});

describe('bvDimensionlessOverpotential', () => {
  it.each([0.5, 0.2, 0.73, 0.01])('solves e^(αx) − e^(−(1−α)x) = y for α = %f', (alpha) => {
    for (const y of [-30, -2, -0.1, 0.05, 1, 1.5, 7, 500]) {
      const x = bvDimensionlessOverpotential(y, alpha);
      const back = Math.exp(alpha * x) - Math.exp(-(1 - alpha) * x);
      expect(back).toBeCloseTo(y, 8);
    }
  });
});

describe('findZeroCurrentPotential', () => {
  it('finds the rising crossing of a linear signal and rejects the falling direction', () => {
    const pts = Array.from({ length: 21 }, (_, k) => ({ E: -0.1 + 0.01 * k, s: 2 * (-0.1 + 0.01 * k - 0.013) }));
    expect(findZeroCurrentPotential(pts, true)?.potential).toBeCloseTo(0.013, 12);
    expect(findZeroCurrentPotential(pts, false)).toBeNull();
    expect(findZeroCurrentPotential(pts.slice(0, 3), true)).toBeNull();
  });
});

describe('analyzeSymmetricCell', () => {
  it('recovers j₀ of an exact Butler–Volmer cell by the fit, micro-polarization and the tangents', () => {
    const r = analyzeSymmetricCell(symmetricCurve(0.8, 240));
    const s = r.summary!;
    expect(r.errorCode).toBeNull();
    expect(s.eZeroV).toBeCloseTo(0, 9);
    expect(s.seriesInterfaceFactor).toBe(2);
    expect(s.j0BvMaCm2! / 0.8).toBeCloseTo(1, 3);
    expect(s.j0LprMaCm2! / 0.8).toBeCloseTo(1, 2);
    expect(s.recommendedJ0Method).toBe('bv');
    // Micro-polarization resistance of two interfaces: R_p = 2RT/(F·j₀) (Ω·cm² with j₀ in A/cm²).
    expect(s.rpOhmCm2).toBeCloseTo((2 * R * T) / (F * 0.8e-3), 0);
    // Tangents of 2·sinh(Fη/4RT) approach 4·ln10·RT/F = 236.6 mV/dec from below (the reverse term).
    const asymptote = (4 * Math.LN10 * R * T * 1000) / F;
    expect(s.anodicSlopeMvPerDec!).toBeLessThan(asymptote);
    expect(s.anodicSlopeMvPerDec!).toBeGreaterThan(0.85 * asymptote);
  });

  it('S = 51.39 mV, threshold 103 mV and a 50 mV window switches LPR off', () => {
    const input = { ...symmetricCurve(0.5, 180), lprHalfWindowMv: 50 };
    const r = analyzeSymmetricCell(input);
    expect(r.summary!.decouplingThresholdMv).toBeCloseTo((4 * R * T * 1000) / F, 9); // 102.77 mV
    expect(r.warningCodes).toContain('lpr_window_exceeds_linear_regime');
    expect(r.warningMessages[0]).toContain('(±43 mV)');
    expect(r.summary!.j0LprMaCm2).toBeNull();
  });

  it('a ±40 mV scan stays in the micro-polarization regime and recommends a scan to ±190 mV', () => {
    const r = analyzeSymmetricCell(symmetricCurve(0.5, 40, 1));
    expect(r.summary!.regimeNote).toContain('扫描半幅 40 mV < 解耦阈值 103 mV');
    expect(r.summary!.regimeNote).toContain('±190 mV');
    expect(r.summary!.recommendedJ0MaCm2).not.toBeNull();
  });

  it.each<[string, Partial<SymmetricCellInput>, string]>([
    ['only positive currents', { jMaCm2: Array.from({ length: 21 }, (_, k) => 0.1 + k) }, 'missing_zero_current_crossing'],
    ['a non-positive LPR window', { lprHalfWindowMv: 0 }, 'invalid_lpr_window'],
    ['a manual window with max ≤ min', { manualEtaMinMv: 50, manualEtaMaxMv: 40 }, 'invalid_manual_tafel_window'],
    ['a current that falls through zero', { jMaCm2: symmetricCurve(0.5, 100, 10).jMaCm2.map((v) => -v) }, 'inverted_zero_current_slope'],
    ['a span under 4 mV', { potentialV: Array.from({ length: 21 }, (_, k) => -0.0015 + k * 0.00015) }, 'degenerate_potential_span'],
  ])('stops on %s', (_name, patch, code) => {
    const r = analyzeSymmetricCell({ ...symmetricCurve(0.5, 100, 10), ...patch });
    expect(r.errorCode).toBe(code);
    expect(r.summary).toBeNull();
  });

  it('restricts the two-electrode LPR points to the symmetric range around E₀', () => {
    // Points reach +15 mV but only −6 mV: the fit may use |E − E₀| ≤ 6 mV only.
    const E: number[] = [];
    const j: number[] = [];
    for (let eta = -6; eta <= 15; eta += 1) {
      E.push(eta / 1000);
      j.push(eta < 0 ? 0.01 * eta : 0.01 * eta + (eta > 6 ? 0.5 : 0)); // a jump beyond +6 mV would spoil the line
    }
    for (let eta = 20; eta <= 150; eta += 5) {
      E.push(eta / 1000);
      j.push(1 + eta / 10);
    }
    const r = analyzeSymmetricCell({ ...symmetricCurve(0.5, 10), potentialV: E, jMaCm2: j });
    // The line through the kept points: E = j / 0.01 mA·cm⁻² per mV → R_p = 100 Ω·cm² per (A/cm²)·1e-3.
    expect(r.summary?.rpOhmCm2).toBeCloseTo(100, 6);
  });
});
