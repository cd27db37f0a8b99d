import { describe, expect, it } from 'vitest';
import { interpBounded, interpClamped, interpFirstBracket, studentT975, twoBranchStatus, worstStatus, type QcStatus } from './common';

describe('studentT975', () => {
  it('is exact at ν = 1 and 30 and close to tabulated values beyond', () => {
    expect(studentT975(1)).toBe(12.706204736432095);
    expect(studentT975(30)).toBe(2.0422724563012373);
    expect(studentT975(30.9)).toBe(2.0422724563012373); // ν is truncated
    // Textbook two-sided 95 % values: ν = 2 → 4.303, 10 → 2.228, 60 → 2.000, 120 → 1.980.
    expect(studentT975(2)).toBeCloseTo(4.3027, 4);
    expect(studentT975(10)).toBeCloseTo(2.2281, 4);
    expect(studentT975(60)).toBeCloseTo(2.000298, 5);
    expect(studentT975(120)).toBeCloseTo(1.97993, 5);
    expect(studentT975(0.5)).toBeNaN();
    expect(studentT975(Infinity)).toBe(1.959963984540054);
    expect(studentT975(NaN)).toBe(1.959963984540054);
  });
});

describe('status combination', () => {
  it.each<[QcStatus[], QcStatus]>([
    [['pass', 'review'], 'review'],
    [['review', 'rejected', 'pass'], 'rejected'],
    [[], 'pass'],
  ])('worst of %j is %s', (list, want) => expect(worstStatus(...list)).toBe(want));

  it.each<[QcStatus, QcStatus, QcStatus]>([
    ['rejected', 'pass', 'pass'],
    ['rejected', 'rejected', 'rejected'],
    ['rejected', 'review', 'review'],
    ['pass', 'pass', 'pass'],
  ])('two branches %s + %s give %s', (a, b, want) => expect(twoBranchStatus(a, b)).toBe(want));
});

describe('interpolation', () => {
  const x = [0, 1, 1, 3];
  const y = [0, 10, 20, 40];
  it('clamps outside, bounds within 1e-9, and follows the first bracket', () => {
    expect(interpClamped(x, y, -5)).toBe(0);
    expect(interpClamped(x, y, 9)).toBe(40);
    expect(interpClamped(x, y, 2)).toBe(30);
    expect(interpClamped([], [], 1)).toBeNaN();
    expect(interpBounded(x, y, 3 + 5e-10)).toBe(40);
    expect(interpBounded(x, y, 3 + 2e-9)).toBeNull();
    expect(interpBounded([1], [1], 1)).toBeNull();
    // A trace that goes out and back: the first bracketing segment wins.
    expect(interpFirstBracket([0, 2, 0], [0, 2, 10], 1)).toBe(1);
    expect(interpFirstBracket([0, 2], [0, 2], 3)).toBeNull();
  });
});
