import { describe, expect, it } from 'vitest';
import { bucketIndices, transientCurrentUnit } from './transferenceView';

describe('transient thinning', () => {
  it('keeps the first and last sample and every bucket extreme, so a one-sample spike survives', () => {
    const n = 20000;
    const y = Array.from({ length: n }, (_, i) => Math.exp(-i / 3000));
    y[12345] = 5;
    y[777] = -1;
    const keep = bucketIndices(y, 900);
    expect(keep.length).toBeLessThanOrEqual(2 * 900 + 2);
    expect(keep[0]).toBe(0);
    expect(keep[keep.length - 1]).toBe(n - 1);
    expect(keep).toContain(12345);
    expect(keep).toContain(777);
    expect([...keep].sort((a, b) => a - b)).toEqual(keep);
  });

  it('keeps short traces whole and skips missing values', () => {
    expect(bucketIndices([1, 2, 3], 900)).toEqual([0, 1, 2]);
    const y: (number | null)[] = Array.from({ length: 50 }, (_, i) => (i % 2 ? null : i));
    expect(bucketIndices(y, 5).every((i) => i === 49 || y[i] !== null)).toBe(true);
  });
});

describe('transient current unit', () => {
  it.each([
    [[1e-4, 5.8e-5], null, 'μA'],
    [[1e-4], 0.0025, 'mA'],
    [[-0.003], null, 'mA'],
    [[0.00199], 0.001, 'μA'],
  ] as const)('%j with I0 %s reads in %s', (currents, i0, unit) => {
    expect(transientCurrentUnit([...currents], i0).unit).toBe(unit);
  });
});
