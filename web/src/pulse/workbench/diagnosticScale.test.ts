import { describe, expect, it } from 'vitest';
import { formatTick, niceTicks, paddedRange, spreadLabels, tickDecimals } from './diagnosticScale';

describe('nice ticks', () => {
  it.each([
    // range, ticks
    [0, 10, [0, 2.5, 5, 7.5, 10]], // five ticks beat six
    [3.6812, 3.7934, [3.7, 3.72, 3.74, 3.76, 3.78]],
    [-0.3, 0.3, [-0.3, -0.2, -0.1, 0, 0.1, 0.2, 0.3]],
    [0, 37.5, [0, 10, 20, 30]],
  ])('%s…%s → %j', (a, b, ticks) => {
    const t = niceTicks(a, b);
    expect(t.ticks).toEqual(ticks);
    // Every tick lies in the range and the ticks are one step apart.
    t.ticks.forEach((v, i) => {
      expect(v).toBeGreaterThanOrEqual(a - 1e-12);
      expect(v).toBeLessThanOrEqual(b + 1e-12);
      if (i) expect(v - t.ticks[i - 1]).toBeCloseTo(t.step, 12);
    });
  });

  it('answers one tick for an empty or invalid range', () => {
    expect(niceTicks(2, 2)).toEqual({ ticks: [2], step: 1 });
    expect(niceTicks(NaN, 1)).toEqual({ ticks: [0], step: 1 });
  });

  it('writes labels with the fewest decimals the step needs, a real minus sign and an unsigned zero', () => {
    expect(tickDecimals(0.02, 2, 4)).toBe(2);
    expect(tickDecimals(0.0025, 2, 4)).toBe(4);
    expect(tickDecimals(5, 0, 2)).toBe(0);
    expect(tickDecimals(0.25, 0, 2)).toBe(2);
    expect(formatTick(-0.1, 2)).toBe('−0.10');
    expect(formatTick(-1e-13, 2)).toBe('0.00');
    expect(formatTick(3.7, 2)).toBe('3.70');
  });
});

describe('padded range', () => {
  it.each([
    [[1, 3], 0.1, [0.8, 3.2]],
    [[3.7, 3.7], 0.1, [3.7 - 0.37, 3.7 + 0.37]],
    [[0, 0], 0.1, [-0.001, 0.001]],
    [[], 0.1, [0, 1]],
    [[null, NaN, 2, 4], 0.5, [1, 5]],
  ])('%j padded by %s → %j', (values, f, expected) => {
    const [lo, hi] = paddedRange(values as number[], f);
    expect(lo).toBeCloseTo(expected[0], 12);
    expect(hi).toBeCloseTo(expected[1], 12);
  });
});

describe('label spreading', () => {
  it('leaves labels that are far apart where they are', () => {
    expect(spreadLabels([50, 100, 200], 40, 276, 14.5)).toEqual([50, 100, 200]);
  });

  it('centres a cluster of close labels on their mean, spacing them evenly, in input order', () => {
    const out = spreadLabels([102, 100, 101], 40, 276, 14.5);
    // Sorted 100, 101, 102 → mean 101, start 101 − 14.5.
    expect(out).toEqual([101 + 14.5, 101 - 14.5, 101]);
  });

  it('keeps a cluster inside the range and merges clusters pushed into each other', () => {
    const top = spreadLabels([41, 40, 42], 40, 276, 14.5);
    expect(Math.min(...top)).toBe(40);
    const bottom = spreadLabels([275, 276], 40, 276, 14.5);
    expect(Math.max(...bottom)).toBe(276);
    const merged = spreadLabels([100, 101, 120, 121], 40, 276, 14.5);
    const sorted = merged.slice().sort((a, b) => a - b);
    sorted.slice(1).forEach((v, i) => expect(v - sorted[i]).toBeCloseTo(14.5, 9));
    expect(sorted.reduce((s, v) => s + v, 0) / 4).toBeCloseTo(110.5, 9);
  });
});
