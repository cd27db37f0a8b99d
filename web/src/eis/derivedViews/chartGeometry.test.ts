import { describe, expect, it } from 'vitest';
import { complexCapacitanceSpectrum } from '../physics/capacitance';
import { computeConductivityArrhenius, DEFAULT_CONDUCTIVITY_STATE } from '../physics/conductivity';
import { mottSchottkyAnalysis } from '../physics/mottSchottky';
import { analyzeWarburgRegression } from '../physics/warburg';
import {
  COMPLEX_CAP_FRAME,
  complexCapChartGeometry,
  CONDUCTIVITY_FRAME,
  conductivityChartGeometry,
  mottSchottkyChartGeometry,
  warburgChartGeometry,
  WARBURG_FRAME,
} from './chartGeometry';

const empty = { metadata: { file_path: 'x' }, freq_hz: [], z_real_ohm: [], z_imag_ohm: [] };

describe('chart geometry', () => {
  it('falls back to the stated ranges without data', () => {
    const w = warburgChartGeometry(empty, analyzeWarburgRegression({ freqHz: [], zRealOhm: [], zImagOhm: [] }));
    // x: 0…1 padded by max(10 %, 0.02) and never below 0; y: 0…10 padded by max(12 %, 0.5).
    expect([w.xAxis.min, w.xAxis.max]).toEqual([0, 1.1]);
    expect(w.yAxis.min).toBeCloseTo(-1.2, 12);
    expect(w.yAxis.max).toBeCloseTo(11.2, 12);
    expect(w.realLine).toBeNull();

    const c = complexCapChartGeometry(complexCapacitanceSpectrum({ freqHz: [], zRealOhm: [], zImagOhm: [] }), 'uF_cm2');
    expect([c.xAxis.min, c.xAxis.max]).toEqual([-2.15, 5.15]);
    expect(c.unit).toBe('μF');

    const a = conductivityChartGeometry(computeConductivityArrhenius({ eisPoints: [], eisSpectra: [], state: { ...DEFAULT_CONDUCTIVITY_STATE } }));
    expect(a.xAxis.min).toBeCloseTo(3 - 0.072, 12);
    expect(a.yAxis.max).toBeCloseTo(-2 + 0.84, 12);
    expect(a.points).toEqual([]);
  });

  it('maps the plot area to the frame and keeps ticks inside it', () => {
    const f = Array.from({ length: 9 }, (_, k) => 10 ** (-k / 8));
    const x = f.map((v) => 1 / Math.sqrt(2 * Math.PI * v));
    const spectrum = { metadata: { file_path: 'w' }, freq_hz: f, z_real_ohm: x.map((v) => 3 + 10 * v), z_imag_ohm: x.map((v) => -10 * v) };
    const g = warburgChartGeometry(spectrum, analyzeWarburgRegression({ freqHz: f, zRealOhm: spectrum.z_real_ohm, zImagOhm: spectrum.z_imag_ohm }));
    expect(g.xAxis.toPixel(g.xAxis.min)).toBe(WARBURG_FRAME.plotLeft);
    expect(g.yAxis.toPixel(g.yAxis.min)).toBe(WARBURG_FRAME.plotBottom);
    for (const t of [...g.xAxis.ticks, ...g.yAxis.ticks]) expect(Number.isFinite(t.position)).toBe(true);
    expect(g.xAxis.ticks.every((t) => t.position >= WARBURG_FRAME.plotLeft - 1e-9 && t.position <= WARBURG_FRAME.plotRight + 1e-9)).toBe(true);
    // The fitted real line passes through the first window point.
    const first = g.points.find((p) => p.specIndex === 0)!;
    expect(g.realLine![0]).toBeCloseTo(first.px, 9);
    expect(g.realLine![1]).toBeCloseTo(first.pyRe, 9);
    expect(COMPLEX_CAP_FRAME.width).toBe(740);
    expect(CONDUCTIVITY_FRAME.plotRight).toBe(736);
  });

  it('draws the Mott–Schottky axis from 0 to 1.12 × the largest 1/C²', () => {
    const potentials = [0, 0.1, 0.2, 0.3];
    const freqs = [1e4, 1e3, 100];
    const spectra = potentials.map((e, i) => ({
      key: `k${i}`,
      label: `k${i}`,
      potentialV: e,
      freqHz: freqs,
      zRealOhm: freqs.map(() => 0),
      zImagOhm: freqs.map((f) => -Math.sqrt(4e9 * (e + 0.5)) / (2 * Math.PI * f)),
      rsOhm: 0,
    }));
    const r = mottSchottkyAnalysis({ spectra, probeFreqHz: 1000, areaCm2: 1, relativePermittivity: 10 });
    const g = mottSchottkyChartGeometry(r);
    expect(g.yAxis.min).toBe(0);
    expect(g.yAxis.max).toBeCloseTo(1.12 * 4 * 0.8, 9);
    expect(g.points.every((p) => p.inWindow)).toBe(true);
    expect(g.fitLine).not.toBeNull();
  });
});
