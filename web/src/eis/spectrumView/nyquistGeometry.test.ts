import { describe, expect, it } from 'vitest';
import { labelWidth } from '../../shell/chart/layout';
import { spectrumOf } from '../testing/fixtures';
import {
  arcFocusBox,
  arcFocusDecision,
  dataTransform,
  dotsPath,
  findArcEndIndex,
  fitAspect,
  fromPx,
  nearestPoint,
  nyquistDataBox,
  nyquistLayout,
  nyquistTicks,
  rubberBandBox,
  Y_LABEL_GAP,
  yTitleX,
  toPx,
  zoomBoxAt,
  type PlotBox,
} from './nyquistGeometry';
import { arcWithTail, cadd, logFrequencies, spectrumFrom, twoArcs, warburg, type Cx } from './testCircuits';

const twoArcsWithTail = (rs: number, r1: number, q1: number, r2: number, q2: number, sigma: number) => (w: number): Cx =>
  cadd(twoArcs(rs, r1, q1, r2, q2)(w), warburg(sigma, w));

const box = (minX: number, maxX: number, minY: number, maxY: number): PlotBox => ({ minX, maxX, minY, maxY });
const LOCK = (ratio: number) => ({ equalAspect: true, ratio });
const FREE = { equalAspect: false, ratio: 1 };

/** The index of the frequency nearest (in log f) to the analytic minimum of −Z″ between two frequencies. */
function analyticValleyIndex(freqs: number[], z: (w: number) => Cx, fHigh: number, fLow: number): number {
  let bestF = fHigh;
  let best = Infinity;
  for (let lf = Math.log10(fHigh); lf >= Math.log10(fLow); lf -= 1e-4) {
    const v = -z(2 * Math.PI * 10 ** lf)[1];
    if (v < best) {
      best = v;
      bestF = 10 ** lf;
    }
  }
  let idx = 0;
  freqs.forEach((f, i) => {
    if (Math.abs(Math.log10(f / bestF)) < Math.abs(Math.log10(freqs[idx] / bestF))) idx = i;
  });
  return idx;
}

describe('fitAspect', () => {
  it.each([
    { name: 'lock off', b: box(0, 10, 0, 2), eq: false, ratio: 2, want: box(0, 10, 0, 2) },
    { name: 'unusable ratio', b: box(0, 10, 0, 2), eq: true, ratio: NaN, want: box(0, 10, 0, 2) },
    { name: 'wide box grows upwards', b: box(0, 10, 0, 2), eq: true, ratio: 2, want: box(0, 10, 0, 5) },
    { name: 'tall box grows to the right', b: box(1, 2, 0, 10), eq: true, ratio: 2, want: box(1, 21, 0, 10) },
  ])('$name', ({ b, eq, ratio, want }) => {
    const got = fitAspect(b, eq, ratio);
    expect(got.minX).toBeCloseTo(want.minX, 12);
    expect(got.maxX).toBeCloseTo(want.maxX, 12);
    expect(got.minY).toBeCloseTo(want.minY, 12);
    expect(got.maxY).toBeCloseTo(want.maxY, 12);
  });

  it('gives one Ω of Z′ and one Ω of −Z″ the same length on screen', () => {
    const layout = nyquistLayout(900, false);
    const aspect = LOCK(layout.plotWidth / layout.plotHeight);
    const spectrum = spectrumFrom('a.txt', logFrequencies(1e5, 0.1, 8), arcWithTail(3, 40, 2e-5, 12));
    const b = nyquistDataBox([{ spectrum }], aspect);
    const o = toPx(layout, b, 0, 0);
    const x1 = toPx(layout, b, 1, 0);
    const y1 = toPx(layout, b, 0, 1);
    expect(x1.x - o.x).toBeCloseTo(o.y - y1.y, 9);
    // Both axes share one tick step.
    const t = nyquistTicks(b, true, layout);
    expect(t.x[1] - t.x[0]).toBeCloseTo(t.y[1] - t.y[0], 12);
  });
});

describe('tick labels and margins', () => {
  it.each([
    ['with the 1:1 lock', true],
    ['without it', false],
  ] as const)('a spectrum reaching 2 × 10⁴ Ω reads in one form on each axis %s', (_case, lock) => {
    // An arc of 18 kΩ after 600 Ω: the ticks run past 10⁴ Ω.
    const layout = nyquistLayout(900, false);
    const spectrum = spectrumFrom('chi.txt', logFrequencies(1e5, 0.01, 8), arcWithTail(600, 18000, 1e-6, 2000));
    const b = nyquistDataBox([{ spectrum }], { equalAspect: lock, ratio: layout.plotWidth / layout.plotHeight });
    const t = nyquistTicks(b, lock, layout);
    for (const labels of [t.xLabels, t.yLabels]) {
      expect(labels.length).toBeGreaterThanOrEqual(2);
      // Plain numbers throughout: no "10⁴" or "1.5 × 10⁴" beside "5000".
      for (const l of labels) expect(l).toMatch(/^−?\d+(\.\d+)?$/);
    }
    expect(t.xLabels).toContain('10000');
  });

  it('the left margin grows with the y labels and the text scale so that the rotated title clears them', () => {
    const base = nyquistLayout(420, true);
    const wide = nyquistLayout(420, true, labelWidth('−1.5 × 10⁵') + 6.2, 1.4);
    expect(wide.margin.left).toBeGreaterThan(base.margin.left);
    // Title glyphs end about 0.3 em right of their baseline; the labels start at left − gap − width.
    const labelsStart = wide.margin.left - Y_LABEL_GAP - (labelWidth('−1.5 × 10⁵') + 6.2) * 1.4;
    expect(labelsStart).toBeGreaterThan(yTitleX(1.4) + 0.3 * 12 * 1.4);
    // The x labels sit above the Z′ title at the larger text too.
    expect(wide.margin.bottom).toBeGreaterThanOrEqual(11 + 23.4 * 1.4);
  });
});

describe('nyquistDataBox', () => {
  it('falls back to [0, 1] for a spectrum without finite values and reaches below zero for inductive points', () => {
    const empty = spectrumOf('e.txt', []);
    expect(nyquistDataBox([{ spectrum: empty }], FREE)).toEqual({ minX: 0, maxX: 1.06, minY: 0, maxY: 1.08 });
    const inductive = spectrumOf('i.txt', [
      [1e5, 2, 0.5],
      [1e4, 3, -2],
      [1e3, 6, -4],
    ]);
    const b = nyquistDataBox([{ spectrum: inductive }], FREE);
    expect(b.minY).toBeCloseTo(-0.5 - 0.08 * 4.5, 12);
    expect(b.minX).toBeCloseTo(2 - 0.5 * 0.06 * 4, 12);
  });
});

describe('zoomBoxAt', () => {
  const data = box(0, 100, 0, 50);
  it.each([
    { name: 'zoom in keeps the pointer in place', active: box(0, 100, 0, 50), px: 25, py: 10, factor: 0.85 },
    { name: 'zoom in from a zoomed box', active: box(20, 60, 5, 25), px: 50, py: 20, factor: 0.85 },
    { name: 'zoom out below the full view', active: box(20, 60, 5, 25), px: 30, py: 8, factor: 1.18 },
  ])('$name', ({ active, px, py, factor }) => {
    const got = zoomBoxAt(active, data, px, py, factor, FREE)!;
    expect(got.maxX - got.minX).toBeCloseTo((active.maxX - active.minX) * factor, 9);
    expect((px - got.minX) / (got.maxX - got.minX)).toBeCloseTo((px - active.minX) / (active.maxX - active.minX), 12);
    expect((py - got.minY) / (got.maxY - got.minY)).toBeCloseTo((py - active.minY) / (active.maxY - active.minY), 12);
  });

  it('returns to the full view once the box covers 99 % of the data in both directions', () => {
    expect(zoomBoxAt(box(0, 90, 0, 45), data, 50, 20, 1.18, FREE)).toBeNull();
    // One direction still narrower: stays zoomed (the span is clamped to the data span).
    const got = zoomBoxAt(box(0, 90, 0, 10), data, 50, 5, 1.18, FREE)!;
    expect(got.maxX - got.minX).toBe(100);
  });

  it('stops at 2 % of the data span, and at 0.1 Ω for a spectrum a few Ω wide', () => {
    const wide = zoomBoxAt(box(10, 12.1, 5, 6.1), data, 11, 5.5, 0.5, FREE)!;
    expect(wide.maxX - wide.minX).toBeCloseTo(2, 12);
    expect(wide.maxY - wide.minY).toBeCloseTo(1, 12);
    const small = zoomBoxAt(box(0, 0.3, 0, 0.3), box(0, 3, 0, 3), 0.1, 0.1, 0.1, FREE)!;
    expect(small.maxX - small.minX).toBeCloseTo(0.1, 12);
  });

  it('still zooms a low-impedance cell whose whole spectrum spans 20 mΩ', () => {
    const mOhm = box(0.001, 0.021, 0, 0.01);
    const got = zoomBoxAt(mOhm, mOhm, 0.011, 0.005, 0.85, FREE)!;
    expect(got).not.toBeNull();
    expect(got.maxX - got.minX).toBeCloseTo(0.017, 12);
  });

  it('keeps the 1:1 lock while zooming', () => {
    const ratio = 2;
    const got = zoomBoxAt(box(0, 100, 0, 50), box(0, 100, 0, 50), 40, 20, 0.85, LOCK(ratio))!;
    expect((got.maxX - got.minX) / (got.maxY - got.minY)).toBeCloseTo(ratio, 9);
  });
});

describe('rubberBandBox', () => {
  const layout = nyquistLayout(700, false);
  const data = box(0, 100, 0, 50);
  it.each([
    { name: '28 units wide is too small', a: { x: 100, y: 100 }, b: { x: 128, y: 200 }, ok: false },
    { name: '28 units high is too small', a: { x: 100, y: 100 }, b: { x: 300, y: 128 }, ok: false },
    { name: 'a large band zooms', a: { x: 100, y: 60 }, b: { x: 400, y: 250 }, ok: true },
  ])('$name', ({ a, b, ok }) => {
    const got = rubberBandBox(layout, data, data, a, b, FREE);
    expect(got !== null).toBe(ok);
    if (got) {
      const p = fromPx(layout, data, a.x, b.y);
      expect(got.minX).toBeCloseTo(p.x, 9);
      expect(got.minY).toBeCloseTo(p.y, 9);
    }
  });

  it('ignores a band narrower than 3 % of the data span even when it is wide on screen', () => {
    const zoomed = box(10, 11, 5, 5.5); // 1 Ω shown across the plot: 30 px is under 3 Ω
    expect(rubberBandBox(layout, zoomed, data, { x: 100, y: 60 }, { x: 300, y: 250 }, FREE)).toBeNull();
  });
});

describe('findArcEndIndex', () => {
  it.each([
    { name: 'one arc and a diffusion tail', z: arcWithTail(3, 25, 5e-6, 8), fHigh: 1e3, fLow: 1e-3 },
    // The highest arc that drops clearly wins: with two arcs before the tail, the valley before the tail.
    { name: 'two arcs and a diffusion tail', z: twoArcsWithTail(3, 8, 1e-6, 40, 1e-4, 6), fHigh: 30, fLow: 1e-3 },
  ])('finds the valley before the tail of $name, where the analytic impedance has its minimum', ({ z, fHigh, fLow }) => {
    const freqs = logFrequencies(1e5, 1e-3, 6);
    const s = spectrumFrom('arc.txt', freqs, z);
    const want = analyticValleyIndex(freqs, z, fHigh, fLow);
    expect(Math.abs(findArcEndIndex(s)! - want)).toBeLessThanOrEqual(1);
  });

  it('ends a lone arc where it has fallen back to the axis, within the search limit', () => {
    const s = spectrumFrom('r.txt', logFrequencies(1e6, 0.01, 5), cparOne);
    const n = s.freq_hz.length;
    expect(findArcEndIndex(s)).toBe(Math.min(n - 3, Math.floor(0.85 * n)));
  });

  it('starts after leading inductive points: prepending three shifts the answer by three', () => {
    const z = arcWithTail(3, 25, 5e-6, 8);
    const freqs = logFrequencies(1e5, 1e-3, 6);
    const plain = spectrumFrom('two.txt', freqs, z);
    const withL = spectrumOf('l.txt', [
      [1e8, 3.9, 2],
      [5e7, 3.95, 1],
      [2e7, 3.99, 0.5],
      ...plain.freq_hz.map((f, i) => [f, plain.z_real_ohm[i], plain.z_imag_ohm[i]] as [number, number, number]),
    ]);
    expect(findArcEndIndex(withL)).toBe(findArcEndIndex(plain)! + 3);
  });

  it.each([
    { name: 'fewer than 10 points', s: spectrumFrom('s.txt', logFrequencies(1e5, 1e3, 4), twoArcs(4, 20, 1e-6, 80, 2e-3)) },
    { name: 'a pure diffusion line', s: spectrumFrom('w.txt', logFrequencies(1e5, 0.01, 5), (w) => [2 + 30 / Math.sqrt(w), -30 / Math.sqrt(w)]) },
  ])('gives none for $name', ({ s }) => {
    expect(findArcEndIndex(s)).toBeNull();
  });

  it('takes a valid largest manual split as it is, and ignores one outside [4, n − 3]', () => {
    const s = spectrumFrom('two.txt', logFrequencies(1e5, 1e-3, 6), arcWithTail(3, 25, 5e-6, 8));
    const n = s.freq_hz.length;
    expect(findArcEndIndex(s, [3, 12])).toBe(12);
    expect(findArcEndIndex(s, [n - 2])).toBe(findArcEndIndex(s));
  });
});

function cparOne(w: number): Cx {
  // Rs + R ‖ C: one ideal semicircle.
  const r = 50;
  const c = 1e-5;
  const d = 1 + (w * r * c) ** 2;
  return [5 + r / d, (-w * r * r * c) / d];
}

describe('arc focus', () => {
  const layout = nyquistLayout(800, false);
  const aspect = LOCK(layout.plotWidth / layout.plotHeight);

  it('proposes focus on a small high-frequency arc before a long diffusion tail, and the box shows that arc', () => {
    const s = spectrumFrom('tail.txt', logFrequencies(1e5, 1e-3, 6), arcWithTail(3, 10, 2e-6, 40));
    const d = arcFocusDecision(s, aspect);
    expect(d.focus).toBe(true);
    const e = findArcEndIndex(s)!;
    for (let i = 0; i <= e; i++) {
      expect(s.z_real_ohm[i]).toBeGreaterThanOrEqual(d.box!.minX);
      expect(s.z_real_ohm[i]).toBeLessThanOrEqual(d.box!.maxX);
      expect(-s.z_imag_ohm[i]).toBeLessThanOrEqual(d.box!.maxY);
    }
    // It is a zoom: the whole spectrum reaches far beyond it.
    expect(Math.max(...s.z_real_ohm)).toBeGreaterThan(d.box!.maxX * 2);
    expect((d.box!.maxX - d.box!.minX) / (d.box!.maxY - d.box!.minY)).toBeCloseTo(aspect.ratio, 9);
  });

  it('does not focus when the first arc spans most of the spectrum, nor below 10 points', () => {
    const big = spectrumFrom('big.txt', logFrequencies(1e5, 0.1, 6), arcWithTail(3, 200, 2e-6, 2));
    expect(arcFocusDecision(big, aspect).focus).toBe(false);
    const nine = spectrumFrom('nine.txt', logFrequencies(1e5, 1e5 / 10 ** (8 / 3), 3), arcWithTail(3, 10, 2e-6, 40));
    expect(nine.freq_hz.length).toBe(9);
    expect(arcFocusDecision(nine, aspect)).toEqual({ focus: false, box: null });
  });

  it('falls back to the largest split and to 65 % of the points when no arc end is found', () => {
    const line = spectrumFrom('w.txt', logFrequencies(1e5, 0.01, 3), (w) => [2 + 30 / Math.sqrt(w), -30 / Math.sqrt(w)]);
    const n = line.freq_hz.length;
    const bySplit = arcFocusBox(line, [5], FREE)!;
    expect(bySplit.maxX).toBeCloseTo(line.z_real_ohm[7] + 0.16 * (line.z_real_ohm[7] - line.z_real_ohm[0]), 9);
    const byShare = arcFocusBox(line, [], FREE)!;
    const c = Math.floor(0.65 * n) + 2;
    expect(byShare.maxX).toBeCloseTo(line.z_real_ohm[c] + 0.16 * (line.z_real_ohm[c] - line.z_real_ohm[0]), 9);
    expect(arcFocusBox(spectrumOf('3.txt', [[1, 1, -1], [2, 2, -2], [3, 3, -3]]), [], FREE)).toBeNull();
  });
});

describe('data group transform', () => {
  it('puts a data point where toPx puts it, for a zoomed box with and without the lock', () => {
    const layout = nyquistLayout(700, false);
    for (const b of [box(2, 40, -3, 25), box(0.001, 0.021, 0, 0.012)]) {
      const m = /matrix\(([^)]+)\)/.exec(dataTransform(layout, b))![1].split(' ').map(Number);
      const [x, y] = [b.minX + 0.3 * (b.maxX - b.minX), b.minY + 0.7 * (b.maxY - b.minY)];
      const want = toPx(layout, b, x, y);
      expect(m[0] * x + m[2] * y + m[4]).toBeCloseTo(want.x, 9);
      expect(m[1] * x + m[3] * y + m[5]).toBeCloseTo(want.y, 9);
    }
  });
});

describe('dotsPath', () => {
  it('leaves out points hidden under the previous marker and points beyond the plot', () => {
    const layout = nyquistLayout(640, false);
    const b = box(0, 100, 0, 50);
    // 100 Ω over the plot width: 0.001 Ω apart is far below a pixel; 200 Ω is off the plot.
    const s = spectrumOf('d.txt', [
      [5, 10, -10],
      [4, 10.001, -10.001],
      [3, 30, -20],
      [2, 200, -20],
      [1, 10, -10],
    ]);
    const markers = dotsPath(layout, b, s, 3.4).match(/M/g)?.length;
    expect(markers).toBe(3);
    expect(dotsPath(layout, b, s, 3.4, (i) => i === 0).match(/M/g)?.length).toBe(3);
  });
});

describe('nearestPoint', () => {
  it('hits the point under the pointer and nothing far from every point', () => {
    const layout = nyquistLayout(640, false);
    const s = spectrumOf('p.txt', [
      [100, 1, -1],
      [10, 5, -3],
      [1, 9, -1],
    ]);
    const b = nyquistDataBox([{ spectrum: s }], FREE);
    const p = toPx(layout, b, 5, 3);
    expect(nearestPoint(layout, b, s, p.x + 2, p.y - 2, 8)).toBe(1);
    expect(nearestPoint(layout, b, s, p.x + 40, p.y + 40, 8)).toBeNull();
  });
});
