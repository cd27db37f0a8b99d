import { describe, expect, it } from 'vitest';
import { appendAll, compensatedMean, linearFit, nanAwareMax, nanAwareMin, selectMedian } from './statistics';

describe('compensatedMean', () => {
  it('keeps what a plain sum loses', () => {
    expect(compensatedMean([1e16, 1, -1e16])).toBe(1 / 3);
    expect([1e16, 1, -1e16].reduce((a, b) => a + b) / 3).toBe(0); // the plain mean
    expect(compensatedMean(new Float64Array([0.1, 0.2, 0.3]))).toBeCloseTo(0.2, 16);
    expect(compensatedMean([])).toBeNaN();
  });
});

describe('extremes', () => {
  it('order signed zeros and propagate NaN', () => {
    expect(Object.is(nanAwareMin([0, -0]), -0)).toBe(true);
    expect(Object.is(nanAwareMax([-0, 0]), 0)).toBe(true);
    expect(nanAwareMin([3, NaN, 1])).toBeNaN();
    expect(nanAwareMax([3, NaN, 1])).toBeNaN();
    expect([nanAwareMin([]), nanAwareMax([])]).toEqual([Infinity, -Infinity]);
    expect([nanAwareMin([2, -7, 5]), nanAwareMax([2, -7, 5])]).toEqual([-7, 5]);
  });
});

describe('selectMedian', () => {
  it.each<[string, number[], number]>([
    ['even count', [3, 1, 2, 4], 2.5],
    ['odd count', [9, -1, 4], 4],
    ['one value', [7], 7],
    ['duplicates', [5, 5, 5, 1, 5, 9], 5],
    ['no overflow at the top of the range', [Number.MAX_VALUE, Number.MAX_VALUE], Number.MAX_VALUE],
    ['empty', [], NaN],
    ['NaN', [1, NaN, 2], NaN],
  ])('%s', (_name, values, expected) => {
    expect(selectMedian(values)).toBe(expected);
  });

  it('agrees with sorting on random lists and leaves the input alone', () => {
    let seed = 7;
    const rand = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    for (let trial = 0; trial < 200; trial++) {
      const n = 1 + Math.floor(rand() * 60);
      const values = Array.from({ length: n }, () => Math.floor(rand() * 10) - 5 + (rand() < 0.3 ? rand() : 0));
      const copy = [...values];
      const sorted = [...values].sort((a, b) => a - b);
      const expected = n % 2 ? sorted[n >> 1] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
      expect(selectMedian(values), `list ${copy}`).toBe(expected);
      expect(values).toEqual(copy);
    }
  });
});

describe('appendAll', () => {
  it('appends a list longer than any argument spread allows', () => {
    const big = new Float64Array(500_000).fill(1);
    const target = [0];
    expect(appendAll(target, big)).toBe(target);
    expect(target).toHaveLength(500_001);
    expect(appendAll([1], new Set([2, 3]))).toEqual([1, 2, 3]);
  });
});

describe('linearFit', () => {
  it('matches the textbook example', () => {
    // x 1..5, y 2 4 5 4 5: slope 0.6, intercept 2.2, Sxx 10, Syy 6, SSres 2.4, R² 0.6.
    const fit = linearFit([1, 2, 3, 4, 5], [2, 4, 5, 4, 5])!;
    expect(fit.slope).toBeCloseTo(0.6, 14);
    expect(fit.intercept).toBeCloseTo(2.2, 14);
    expect(fit.sxx).toBeCloseTo(10, 14);
    expect(fit.syy).toBeCloseTo(6, 14);
    expect(fit.rSquared).toBeCloseTo(0.6, 14);
    expect(fit.rmse).toBeCloseTo(Math.sqrt(2.4 / 5), 14);
    expect(fit.slopeStandardError).toBeCloseTo(Math.sqrt(0.08), 14);
    fit.predicted.forEach((p, i) => expect(p).toBeCloseTo(2.2 + 0.6 * (i + 1), 13));
    fit.residuals.forEach((r, i) => expect(r).toBeCloseTo([2, 4, 5, 4, 5][i] - (2.2 + 0.6 * (i + 1)), 13));
  });

  it('centres data offset by 1e6', () => {
    const fit = linearFit([1e6, 1e6 + 1, 1e6 + 2], [1, 3, 5])!;
    expect(fit.slope).toBe(2);
    expect(fit.intercept).toBe(1 - 2e6);
    expect(fit.rSquared).toBe(1);
    expect(fit.predicted).toEqual([1, 3, 5]);
  });

  it('stays accurate far from the origin', () => {
    // y = 3x − 2 on x = 1e9 + k·1e-3: without shifting, the mean subtraction loses most digits.
    const x = Array.from({ length: 50 }, (_, k) => 1e9 + k * 1e-3);
    const y = x.map((v) => 3 * (v - 1e9) + 1); // exact in doubles
    const fit = linearFit(x, y)!;
    expect(fit.slope).toBeCloseTo(3, 9);
    expect(fit.rSquared).toBeCloseTo(1, 12);
    fit.residuals.forEach((r) => expect(Math.abs(r)).toBeLessThan(1e-9));
  });

  it('gives an infinite slope error for two points', () => {
    const fit = linearFit([0, 1], [1, 2])!;
    expect([fit.slope, fit.intercept, fit.rSquared, fit.slopeStandardError]).toEqual([1, 1, 1, Infinity]);
  });

  it.each<[string, number[], number[]]>([
    ['different lengths', [1, 2, 3], [1, 2]],
    ['one point', [1], [1]],
    ['no spread in x', [2, 2, 2], [1, 2, 3]],
    ['NaN', [1, NaN, 3], [1, 2, 3]],
    ['infinite y', [1, 2, 3], [1, Infinity, 3]],
  ])('gives null for %s', (_name, x, y) => {
    expect(linearFit(x, y)).toBeNull();
  });

  it('gives rSquared 1 for flat y', () => {
    expect(linearFit([1, 2, 3], [4, 4, 4])!.rSquared).toBe(1);
  });
});
