import { describe, expect, it } from 'vitest';
import { alignOrderedPeaks, findBranchPeaks, findPrimaryPeak, mergeCoincidentPotentials } from './cvPeaks';

const grid = (lo: number, hi: number, step: number) => Array.from({ length: Math.round((hi - lo) / step) + 1 }, (_, k) => lo + k * step);
const gauss = (e: number, mu: number, s: number) => Math.exp(-0.5 * ((e - mu) / s) ** 2);

describe('mergeCoincidentPotentials', () => {
  it('sorts, drops non-finite pairs and merges runs by the chosen rule', () => {
    const E = [0.2, 0.1, 0.1 + 5e-9, NaN, 0.3, 0.1 + 2e-8];
    const I = [2, 1, 3, 9, 4, 5];
    const mean = mergeCoincidentPotentials(E, I, 'mean_1e-8');
    expect(mean.currentA).toEqual([2, 5, 2, 4]);
    expect(mean.potentialV[0]).toBeCloseTo(0.1 + 2.5e-9, 15);
    const first = mergeCoincidentPotentials(E, I, 'first_1e-7');
    expect(first.potentialV).toEqual([0.1, 0.2, 0.3]);
    expect(first.currentA).toEqual([3, 2, 4]);
  });
});

describe('alignOrderedPeaks', () => {
  it('prefers more matches, then lower cost, and never crosses', () => {
    const rows = [0.1, 0.5];
    const cols = [0.12, 0.48, 0.9];
    const pairs = alignOrderedPeaks(2, 3, (r, c) => (Math.abs(rows[r] - cols[c]) > 0.2 ? null : Math.abs(rows[r] - cols[c])));
    expect(pairs).toEqual([
      [0, 0],
      [1, 1],
    ]);
    // Crossing would be cheaper per pair, but order is kept: (0,1) and (1,0) cannot both match.
    const cross = alignOrderedPeaks(2, 2, (r, c) => (r !== c ? 0 : 1));
    expect(cross).toEqual([
      [0, 0],
      [1, 1],
    ]);
    expect(alignOrderedPeaks(2, 2, () => null)).toEqual([]);
  });
});

describe('findBranchPeaks', () => {
  it('measures a peak above its pre-onset line', () => {
    const E = grid(0, 1, 0.005);
    const I = E.map((e) => 2e-4 + 1e-4 * e + 1e-3 * gauss(e, 0.6, 0.03));
    const [peak] = findBranchPeaks(E, I, 'anodic', 'linear_prepeak', 0.015, null, null);
    expect(peak.potentialV).toBeCloseTo(0.6, 6);
    // Net height: the Gaussian's amplitude (the line is the background exactly).
    expect(peak.correctedCurrentA).toBeCloseTo(1e-3, 7);
    expect(peak.baselineSlopeA_V).toBeCloseTo(1e-4, 6);
    const [raw] = findBranchPeaks(E, I, 'anodic', 'raw_zero', 0.015, null, null);
    expect(raw.correctedCurrentA).toBeCloseTo(1e-3 + 2e-4 + 0.6e-4, 7);
  });

  it('finds cathodic peaks on the oriented current', () => {
    const E = grid(0, 1, 0.005);
    const I = E.map((e) => -1e-3 * gauss(e, 0.3, 0.03) - 5e-4 * gauss(e, 0.7, 0.03));
    const peaks = findBranchPeaks(E, I, 'cathodic', 'raw_zero', 0.015, null, null);
    expect(peaks.map((p) => p.potentialV)).toEqual([0.3, 0.7].map((x) => expect.closeTo(x, 6)));
    expect(peaks[0].correctedCurrentA).toBeCloseTo(-1e-3, 8);
  });

  it('keeps only the more prominent of two peaks closer than the separation', () => {
    const E = grid(0, 1, 0.002);
    const I = E.map((e) => 1e-3 * gauss(e, 0.5, 0.008) + 6e-4 * gauss(e, 0.54, 0.008));
    const peaks = findBranchPeaks(E, I, 'anodic', 'raw_zero', 0.015, null, null, 3, 45, 6);
    expect(peaks).toHaveLength(1);
    expect(peaks[0].potentialV).toBeCloseTo(0.5, 3);
    expect(findBranchPeaks(E, I, 'anodic', 'raw_zero', 0.015, null, null, 3, 20, 6)).toHaveLength(2);
  });

  it('yields nothing for two points, a window with fewer than three points, or a flat box', () => {
    expect(findBranchPeaks([0, 1], [1, 2], 'anodic', 'raw_zero', 0, null, null)).toEqual([]);
    const E = grid(0, 1, 0.01);
    const I = E.map((e) => gauss(e, 0.5, 0.05));
    expect(findBranchPeaks(E, I, 'anodic', 'raw_zero', 0, 0.5, 0.515)).toEqual([]);
    expect(
      findBranchPeaks(
        E,
        E.map(() => 1e-4),
        'anodic',
        'raw_zero',
        0.015,
        null,
        null,
      ),
    ).toEqual([]);
  });

  it('places a flat-topped peak at the middle sample, then at the largest raw sample nearby', () => {
    const E = grid(0, 0.2, 0.01);
    const I = E.map((_, k) => [0, 1, 2, 3, 4, 5, 5, 5, 5, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0][k]);
    const [p] = findBranchPeaks(E, I, 'anodic', 'raw_zero', 0, null, null);
    expect(p.potentialV).toBeCloseTo(0.07, 9);
    I[8] = 5.0001;
    const [q] = findBranchPeaks(E, I, 'anodic', 'raw_zero', 0, null, null);
    expect(q.potentialV).toBeCloseTo(0.08, 9);
  });

  it('gives the second of two overlapping peaks its height above the first one’s diffusion tail', () => {
    const E = grid(0, 1.2, 0.004);
    // A first peak that decays to a plateau (a diffusion tail) and a second peak riding on it.
    const I = E.map((e) => (e < 0.4 ? 1e-3 * gauss(e, 0.4, 0.04) : 3e-4 + 7e-4 * gauss(e, 0.4, 0.04)) + 5e-4 * gauss(e, 0.8, 0.04));
    const peaks = findBranchPeaks(E, I, 'anodic', 'diffusion_tail', 0.015, null, null);
    expect(peaks).toHaveLength(2);
    const second = peaks[1];
    expect(second.potentialV).toBeCloseTo(0.8, 2);
    // The baseline under the second peak carries part of the first peak's tail, so the net is below the raw height.
    expect(second.baselineAtPeakA).toBeGreaterThan(0);
    expect(second.correctedCurrentA).toBeLessThan(I[200]);
  });
});

describe('findPrimaryPeak', () => {
  it('marks a double-layer box as a boundary fallback with the branch reason', () => {
    const E = grid(0, 1, 0.01);
    const flat = E.map(() => 1e-4);
    const a = findPrimaryPeak(E, flat, 'anodic', 'raw_zero', 0.015, null, null);
    expect(a?.isBoundaryFallback).toBe(true);
    expect(a?.baselineFallbackReason).toMatch(/^no_prominent_interior_anodic_peak: /);
    const c = findPrimaryPeak(
      E,
      flat.map((v) => -v),
      'cathodic',
      'raw_zero',
      0.015,
      null,
      null,
    );
    expect(c?.baselineFallbackReason).toMatch(/^no_prominent_interior_cathodic_peak: /);
  });

  it('falls back to zero baseline with a reason when the pre-onset region is too short', () => {
    const E = grid(0, 1, 0.02);
    const I = E.map((e) => gauss(e, 0.06, 0.03) * 1e-3);
    const p = findPrimaryPeak(E, I, 'anodic', 'linear_prepeak', 0, null, null);
    expect(p?.potentialV).toBeCloseTo(0.06, 9);
    expect(p?.baselineFallbackReason).toMatch(/^pre_onset_points_insufficient: /);
    expect(p?.correctedCurrentA).toBe(p?.rawCurrentA);
  });

  it('ignores the vertex exclusion on a branch spanning less than three times it', () => {
    const E = grid(0, 0.04, 0.002);
    const I = E.map((e) => gauss(e, 0.004, 0.003));
    // With the 15 mV exclusion applied the peak at 4 mV would fall outside the window.
    expect(findPrimaryPeak(E, I, 'anodic', 'raw_zero', 0.015, null, null)?.potentialV).toBeCloseTo(0.004, 9);
  });
});
