import { describe, expect, it } from 'vitest';
import {
  customBaselineCycle,
  icaBinMv,
  overlayChips,
  overlayChipStep,
  paddedRange,
  partialRowReason,
  peakHeightUnit,
  positiveOrNull,
  readCycleEntry,
  summaryLeftRange,
  summaryMarkerRows,
  summaryRightRange,
  summaryRowX,
  summaryXRange,
  summaryXTicks,
  tablePage,
  toggleOverlayCycle,
} from './cyclingView';

const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);

describe('overlay chips', () => {
  it('show every cycle of a test of up to 32 cycles', () => {
    expect(overlayChips(range(1, 32), [5])).toEqual(range(1, 32));
  });

  it('above 32 cycles: the selection, the ends, round multiples and evenly placed cycles up to 14 chips', () => {
    // 40 cycles: step s = max(10, round(40/12)) = 10 → multiples 10, 20, 30; then cycles at
    // positions round(t·39/12) = 3, 7, 10, 13, 16, 20 (cycles 4, 8, 11, 14, 17, 21) until 14 chips.
    expect(overlayChipStep(40)).toBe(10);
    const chips = overlayChips(range(1, 40), [7, 33]);
    expect(chips).toEqual([1, 2, 4, 7, 8, 10, 11, 14, 17, 20, 21, 30, 33, 40]);
    // 1000 cycles: s = 83 → 8.3 > 7.5 → u = 10·10; then positions 83 and 167 (cycles 84, 168).
    expect(overlayChipStep(1000)).toBe(100);
    expect(overlayChipStep(300)).toBe(20);
    expect(overlayChipStep(500)).toBe(50);
    const long = overlayChips(range(1, 1000), []);
    expect(long).toEqual([1, 2, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 84, 168].sort((a, b) => a - b));
  });

  it('keep up to 32 selected cycles and leave out selections the test does not hold', () => {
    const selected = range(1, 40).map((k) => k * 2);
    const chips = overlayChips(range(1, 100), [...selected, 500]);
    expect(chips).toHaveLength(32);
    expect(chips).not.toContain(500);
    expect(chips.slice(0, 3)).toEqual([2, 4, 6]);
  });

  it('toggling never removes the last overlay cycle and keeps the list sorted', () => {
    expect(toggleOverlayCycle([4], 4)).toBeNull();
    expect(toggleOverlayCycle([1, 9], 4)).toEqual([1, 4, 9]);
    expect(toggleOverlayCycle([1, 4, 9], 4)).toEqual([1, 9]);
  });

  it('the cycle entry toggles a held cycle and names the valid range otherwise', () => {
    const cycles = range(1, 40);
    expect(readCycleEntry('41', cycles)).toEqual({ kind: 'missing', message: '该数据不含第 41 圈（有效范围 C1 ~ C40）' });
    expect(readCycleEntry('12.7', cycles)).toEqual({ kind: 'toggle', cycle: 12 });
    expect(readCycleEntry('abc', cycles)).toEqual({ kind: 'none' });
  });
});

describe('summary chart', () => {
  it('with 200 cycles draws markers on about 96 cycles plus the overlay and hovered ones', () => {
    const cycles = range(1, 200);
    const plain = summaryMarkerRows(cycles, [], null);
    // Every ⌈200/96⌉ = 3rd row: 67 rows, plus the last.
    expect(plain.size).toBe(68);
    expect(plain.has(0) && plain.has(199) && plain.has(3) && !plain.has(4)).toBe(true);
    const withOverlay = summaryMarkerRows(cycles, [5, 50], 101);
    expect([4, 49, 100].every((i) => withOverlay.has(i))).toBe(true);
    expect(withOverlay.size).toBe(71);
    expect(summaryMarkerRows(range(1, 120), [], null).size).toBe(120);
  });

  it('cycle axis: padded by max(0.4, 3 % of the span), every cycle ticked up to 12 rows, whole numbers beyond', () => {
    expect(summaryXRange([])).toEqual([1, 10]);
    expect(summaryXRange([3])).toEqual([2.2, 3.8]);
    expect(summaryXRange(range(1, 5))).toEqual([0.6, 5.4]);
    const [lo, hi] = summaryXRange(range(1, 101));
    expect(lo).toBeCloseTo(-2, 12);
    expect(hi).toBeCloseTo(104, 12);
    expect(summaryXTicks(range(1, 12), summaryXRange(range(1, 12)))).toEqual(range(1, 12));
    const ticks = summaryXTicks(range(1, 25), summaryXRange(range(1, 25)));
    expect(ticks.every(Number.isInteger)).toBe(true);
    expect(ticks.length).toBeGreaterThanOrEqual(4);
    expect(ticks.length).toBeLessThanOrEqual(9);
  });

  it('capacity and efficiency axes follow their padding rules and reach 102 % / 100 %', () => {
    // Capacities 150–190: pad = max(0.12·40, 0.04·190) = 7.6.
    const cap = summaryLeftRange([150, 190, null], 'capacity');
    expect(cap[0]).toBeCloseTo(142.4, 9);
    expect(cap[1]).toBeCloseTo(197.6, 9);
    // Retention 99–100: pad 2, never below 0 otherwise.
    expect(summaryLeftRange([99, 100], 'retention')).toEqual([97, 102]);
    expect(summaryLeftRange([0, 5], 'capacity')[0]).toBe(0);
    expect(summaryLeftRange([], 'retention')).toEqual([0, 105]);
    // CE 99.0–99.7: m = 1.5 → [min(97.5, 92), max(101.2, 102)].
    expect(summaryRightRange([99, 99.7], 'ce')).toEqual([92, 102]);
    expect(summaryRightRange([95, 96], 'ee')).toEqual([75, 100]);
    // A first-cycle CE of 60 % opens the range downwards.
    const low = summaryRightRange([60, 99.8], 'ce');
    expect(low[0]).toBeCloseTo(60 - 0.15 * 39.8, 9);
    expect(summaryRightRange([null], 'ce')).toEqual([85, 102]);
  });

  it('padded ranges widen a flat series and fall back without data', () => {
    expect(paddedRange([], [2.5, 4.3], () => 1, () => 1)).toEqual([2.5, 4.3]);
    expect(paddedRange([4, 4], [0, 1], () => 0, () => 0)).toEqual([3.5, 4.5]);
    expect(paddedRange([0, 100], [0, 1], (s) => s / 100, (s) => s / 10, true)).toEqual([0, 110]);
  });
});

describe('settings fields', () => {
  it.each([
    ['mass 0 clears', positiveOrNull('0'), null],
    ['negative mass clears', positiveOrNull('-3'), null],
    ['blank clears', positiveOrNull('  '), null],
    ['mass kept', positiveOrNull('12.5'), 12.5],
    ['ICA bin 0.2 mV ignored', icaBinMv('0.2'), null],
    ['ICA bin 80 mV capped at 50', icaBinMv('80'), 50],
    ['ICA bin 2.5 kept', icaBinMv('2.5'), 2.5],
    ['baseline integer part', customBaselineCycle('7.9'), 7],
    ['baseline at least 1', customBaselineCycle('0'), 1],
    ['unreadable baseline gives 1', customBaselineCycle('x'), 1],
  ])('%s', (_, got, want) => {
    expect(got).toBe(want);
  });

  it('peak height units', () => {
    expect([peakHeightUnit('mAh/(g·V)'), peakHeightUnit('mAh/V'), peakHeightUnit('x'), peakHeightUnit(undefined)]).toEqual(['mAh·g⁻¹·V⁻¹', 'mAh·V⁻¹', 'x', 'dQ/dV']);
  });
});

describe('per-cycle table pages', () => {
  it('50 rows a page, the page clamped to those that exist', () => {
    expect(tablePage(120, 0)).toEqual({ start: 0, end: 50, page: 0, pages: 3 });
    expect(tablePage(120, 2)).toEqual({ start: 100, end: 120, page: 2, pages: 3 });
    expect(tablePage(120, 7)).toEqual({ start: 100, end: 120, page: 2, pages: 3 });
    expect(tablePage(0, 3)).toEqual({ start: 0, end: 0, page: 0, pages: 1 });
  });
});

describe('pairs of split cycles and partial rows on the summary chart', () => {
  it('places the pairs of a cycle side by side within it, whole cycles at their number', () => {
    const rows = [{ cycleNumber: 1 }, { cycleNumber: 3, subCycle: 1 }, { cycleNumber: 3, subCycle: 2 }, { cycleNumber: 4 }, ...[1, 2, 3, 4].map((k) => ({ cycleNumber: 5, subCycle: k }))];
    expect(summaryRowX(rows)).toEqual([1, 2.75, 3.25, 4, 4.625, 4.875, 5.125, 5.375]);
  });

  it('names why a row is partial, and nothing for a plain row', () => {
    expect(partialRowReason({ isPartialCycle: false, qcFlags: ['multi_pair_cycle_split'] })).toBeNull();
    expect(partialRowReason({ isPartialCycle: true, qcFlags: ['multi_pair_cycle_split', 'partial_cycle_missing_discharge', 'cut_off_by_end_of_test'] })).toBe('缺放电半圈、测试结束时截断');
    expect(partialRowReason({ isPartialCycle: true, qcFlags: ['partial_first_half_cycle'] })).toBe('测试从半圈中途开始');
  });
});
