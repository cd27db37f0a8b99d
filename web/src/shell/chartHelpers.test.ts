import { describe, expect, it } from 'vitest';
import {
  CHART_PALETTE,
  equalAspectTickStep,
  formatAxisTickValue,
  linearTicks,
  logDecadeTicks,
  niceTickStep,
  seriesColor,
  SERIES_PALETTE,
  ticksAtStep,
} from './chartHelpers';

describe('tick helpers', () => {
  it.each<[string, () => number, number]>([
    ['span 7, target 5 → 2', () => niceTickStep(7, 5), 2],
    ['span 0 → 1', () => niceTickStep(0), 1],
    ['span NaN → 1', () => niceTickStep(NaN), 1],
    ['negative span → 1', () => niceTickStep(-5), 1],
    ['f = 1.5 stays 1', () => niceTickStep(6, 5), 1], // raw 1.5
    ['f just above 7 → 10', () => niceTickStep(0.0284, 5), 0.01], // raw 0.0071
    ['large span', () => niceTickStep(3.2e6, 5), 1e6], // raw 8e5 → 10 × 1e5
    ['equal aspect takes the larger step', () => equalAspectTickStep(0, 100, 0, 10, 600, 300), 20],
    ['equal aspect, tall plot', () => equalAspectTickStep(0, 1, 0, 40, 100, 400), 2], // y target 24
  ])('%s', (_name, compute, expected) => {
    expect(compute()).toBeCloseTo(expected, 15);
  });

  it.each<[string, number[], number[]]>([
    ['linear 0..10', linearTicks(0, 10), [0, 2, 4, 6, 8, 10]],
    ['linear 3..3', linearTicks(3, 3), [2, 3, 4]],
    ['linear non-finite', linearTicks(NaN, 1), [0, 1]],
    ['linear crossing zero without -0 or dust', linearTicks(-0.3, 0.3), [-0.3, -0.2, -0.1, 0, 0.1, 0.2, 0.3]],
    ['decimal steps rounded to 10 digits', ticksAtStep(0.1, 0.7, 0.1), [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7]],
    ['at most 21 ticks', ticksAtStep(0, 1000, 1), Array.from({ length: 21 }, (_, i) => i)],
    ['one tick falls back to the bounds', ticksAtStep(0.2, 0.4, 1), [0.2, 0.4]],
    ['invalid step', ticksAtStep(0, 1, 0), [0, 1]],
    ['upper bound tolerance', ticksAtStep(0, 0.9999999, 0.25), [0, 0.25, 0.5, 0.75, 1]],
    ['log 1e-2..1e5, six ticks', logDecadeTicks(-2, 5, 6), [-2, 0, 2, 4]],
    ['log 0.01 Hz .. 1 MHz', logDecadeTicks(-2, 6), [-2, 0, 2, 4, 6]],
    ['log two decades', logDecadeTicks(0, 1), [0, 1]],
    ['log reversed', logDecadeTicks(2, 1), [0, 1]],
  ])('%s', (_name, ticks, expected) => {
    expect(ticks).toHaveLength(expected.length);
    ticks.forEach((t, i) => expect(t).toBeCloseTo(expected[i], 12));
    expect(ticks.some((t) => Object.is(t, -0))).toBe(false);
  });

  it('uses 1-2-5 ticks inside one decade', () => {
    expect(logDecadeTicks(0.1, 0.9)).toEqual([Math.log10(2), Math.log10(5)]);
    expect(logDecadeTicks(1.35, 1.6)).toEqual(linearTicks(1.35, 1.6, 4)); // no 1-2-5 value within
  });

  it('rounds decimal ticks to the exact decimal values', () => {
    expect(ticksAtStep(0, 0.3, 0.1)).toEqual([0, 0.1, 0.2, 0.3]); // not 0.30000000000000004
  });
});

describe('palette', () => {
  it('has the eight series colours in order and wraps', () => {
    expect(SERIES_PALETTE).toEqual(['#0891B2', '#EF4444', '#059669', '#D97706', '#8B5CF6', '#DB2777', '#3B82F6', '#EA580C']);
    expect(CHART_PALETTE).toBe(SERIES_PALETTE);
    expect([seriesColor(0), seriesColor(8), seriesColor(9), seriesColor(-1)]).toEqual(['#0891B2', '#0891B2', '#EF4444', '#EA580C']);
  });
});

describe('formatAxisTickValue', () => {
  it.each<[number | null, number | undefined, string]>([
    [12.5, undefined, '12.5'],
    [0.01, undefined, '0.01'],
    [0.005, undefined, '5.000 × 10⁻³'],
    [-0.000999, undefined, '−9.990 × 10⁻⁴'],
    [1234.5, undefined, '1235'],
    [9999.6, undefined, '1.000 × 10⁴'], // the rounded value is compared
    [9999.4, undefined, '9999'],
    [1e5, undefined, '1.000 × 10⁵'],
    [123456, 3, '1.23 × 10⁵'],
    [-0.5, undefined, '−0.5'],
    [2000, undefined, '2000'],
    [0.1 + 0.2, undefined, '0.3'],
    [-0, undefined, '0'],
    [null, undefined, '—'],
    [NaN, undefined, '—'],
    [Infinity, undefined, '—'],
  ])('%s (%s digits) → %s', (value, digits, expected) => {
    expect(formatAxisTickValue(value, digits)).toBe(expected);
  });
});
