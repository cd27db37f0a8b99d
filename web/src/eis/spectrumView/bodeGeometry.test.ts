import { describe, expect, it } from 'vitest';
import { fitOf, spectrumOf } from '../testing/fixtures';
import type { LinKkResult } from '../types';
import { bodeFitCurve, bodePoints, bodeScale, fitResiduals, linKkResiduals, residualScale } from './bodeGeometry';
import { arcWithTail, logFrequencies, spectrumFrom } from './testCircuits';

const circuit = arcWithTail(4, 30, 8e-6, 6);

describe('Bode points', () => {
  it('leaves out points without a positive frequency and moduli that are not finite, and floors |Z| at 1e-9', () => {
    const s = spectrumOf('b.txt', [
      [1000, 3, -4],
      [0, 5, -5],
      [-10, 5, -5],
      [10, 0, 0],
      [1, 6, -8],
    ]);
    s.z_mod_ohm[4] = NaN;
    const pts = bodePoints(s, 'magnitude');
    expect(pts.map((p) => p.index)).toEqual([0, 3]);
    expect(pts[0].y).toBeCloseTo(Math.log10(5), 12);
    expect(pts[1].y).toBe(-9);
    const phase = bodePoints(s, 'phase');
    expect(phase[0].y).toBeCloseTo((Math.atan2(4, 3) * 180) / Math.PI, 9);
  });

  it('draws the fit curve from the predicted Z′ and Z″ as |Z| and −φ of the circuit', () => {
    const freqs = logFrequencies(1e5, 0.1, 4);
    const s = spectrumFrom('c.txt', freqs, circuit);
    const fit = fitOf({ predicted_real_ohm: [...s.z_real_ohm], predicted_imag_ohm: [...s.z_imag_ohm] });
    const mag = bodeFitCurve(s, fit, 'magnitude');
    const ph = bodeFitCurve(s, fit, 'phase');
    freqs.forEach((f, i) => {
      const [re, im] = circuit(2 * Math.PI * f);
      expect(mag[i].x).toBeCloseTo(Math.log10(f), 12);
      expect(mag[i].y).toBeCloseTo(Math.log10(Math.hypot(re, im)), 12);
      expect(ph[i].y).toBeCloseTo((-Math.atan2(im, re) * 180) / Math.PI, 9);
    });
    expect(bodeFitCurve(s, fitOf({ predicted_real_ohm: [1], predicted_imag_ohm: null }), 'magnitude')).toEqual([]);
  });

  it('spans x without margin and widens y by max(10 %, 0.2); log ticks over 0.01 Hz – 1 MHz are decades', () => {
    const wide = bodeScale([{ x: -2, y: 0.5 }, { x: 6, y: 3.5 }], [], 'magnitude');
    expect(wide.x).toEqual({ min: -2, max: 6 });
    expect(wide.y.min).toBeCloseTo(0.2, 12);
    expect(wide.y.max).toBeCloseTo(3.8, 12);
    // Nine decades at one even stride of two; the thinned decades stay as minor ticks.
    expect(wide.xTicks).toEqual([-2, 0, 2, 4, 6]);
    expect(wide.xMinor).toContain(-1);
    expect(wide.yTicks).toEqual([1, 2, 3]);
    expect(bodeScale([], [], 'phase').x).toEqual({ min: -2, max: 5 });
  });

  it('|Z| from 6.3 to 50 Ω (less than two decades) widens to 1 … 100 Ω, so every label is a decade', () => {
    const scale = bodeScale([{ x: 0, y: 0.8 }, { x: 3, y: 1.7 }], [], 'magnitude');
    expect(scale.y).toEqual({ min: 0, max: 2 });
    expect(scale.yTicks).toEqual([0, 1, 2]);
  });

  it('the phase axis has nice ticks in one label form', () => {
    const scale = bodeScale([{ x: 0, y: 3 }, { x: 3, y: 61 }], [], 'phase');
    expect(scale.yLabels).toEqual(scale.yTicks.map((t) => String(t)));
    expect(scale.yTicks).toEqual([0, 20, 40, 60]);
  });
});

describe('residuals', () => {
  it('are the relative deviation from the fit in percent of |Z|, only over the points the fit mask keeps', () => {
    const freqs = logFrequencies(1e4, 1, 3);
    const truth = spectrumFrom('t.txt', freqs, circuit);
    // Measured = truth with Z′ 0.5 % of |Z| too large and Z″ 0.25 % of |Z| too negative.
    const measured = spectrumFrom('m.txt', freqs, (w) => {
      const [re, im] = circuit(w);
      const m = Math.hypot(re, im);
      return [re + 0.005 * m, im - 0.0025 * m];
    });
    measured.z_mod_ohm = truth.z_mod_ohm.slice();
    const fit = fitOf({ predicted_real_ohm: truth.z_real_ohm, predicted_imag_ohm: truth.z_imag_ohm });
    const mask = freqs.map((_, i) => i !== 2);
    const r = fitResiduals(measured, fit, mask);
    expect(r.points.map((p) => p.specIndex)).toEqual(freqs.map((_, i) => i).filter((i) => i !== 2));
    for (const p of r.points) {
      expect(p.re).toBeCloseTo(0.5, 9);
      expect(p.im).toBeCloseTo(-0.25, 9);
    }
    expect(fitResiduals(measured, fitOf(), mask).points).toEqual([]);
  });

  it('keep a symmetric range of ±1.725 % while every residual is within 1 %', () => {
    const scale = residualScale({ kind: 'fit', points: [{ x: 0, f: 1, re: 0.9, im: -0.4, specIndex: 0 }] });
    expect(scale.yHalf).toBeCloseTo(1.725, 12);
    expect(scale.yLabels.top).toBe('+1.4%');
    expect(scale.yLabels.bottom).toBe('−1.4%');
    const wide = residualScale({ kind: 'fit', points: [{ x: 0, f: 1, re: 4, im: -6, specIndex: 0 }] });
    expect(wide.yHalf).toBeCloseTo(6.9, 12);
  });

  it('map a Lin-KK residual to the spectrum point nearest in log frequency, −1 without a usable frequency', () => {
    const s = spectrumOf('k.txt', [
      [1000, 1, -1],
      [100, 2, -1],
      [0, 3, -1],
      [10, 4, -1],
    ]);
    const lk: LinKkResult = {
      status: 'pass',
      message: '',
      n_rc_elements: 3,
      mu_criterion: 0.5,
      rms_residual_pct: 0.1,
      max_residual_pct: 0.2,
      freq_hz: [900, 40, 5, -1],
      residual_real_pct: [0.1, 0.2, 0.3, 0.4],
      residual_imag_pct: [0.1, -0.2, 0.3, -0.4],
    };
    const r = linKkResiduals(s, lk);
    expect(r.points.map((p) => p.specIndex)).toEqual([0, 1, 3, -1]);
    expect(r.points[1].im).toBe(-0.2);
  });
});
