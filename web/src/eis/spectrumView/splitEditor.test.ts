import { describe, expect, it } from 'vitest';
import { spectrumOf } from '../testing/fixtures';
import { findArcEndIndex } from './nyquistGeometry';
import { canEditSplits, splitRows, splitSliderMax } from './splitEditor';
import { arcWithTail, logFrequencies, spectrumFrom } from './testCircuits';

const line = (n: number) => spectrumOf(
  'w.txt',
  Array.from({ length: n }, (_, i) => [10 ** (5 - i / 4), 2 + i, -i] as [number, number, number]),
);
const arc = spectrumFrom('arc.txt', logFrequencies(1e5, 1e-3, 6), arcWithTail(3, 25, 5e-6, 8));
const e = findArcEndIndex(arc)!;
const n = arc.freq_hz.length;

describe('splitSliderMax', () => {
  it.each([
    { name: 'seven points', s: line(7), splits: [3], want: 4 },
    { name: 'four points', s: line(4), splits: [], want: 2 },
    { name: 'no arc end (a straight diffusion line) runs to n − 3', s: line(30), splits: [5], want: 27 },
    { name: 'ten points past the arc end', s: arc, splits: [5], want: Math.min(n - 3, e + 10) },
    { name: 'four points past a late split', s: arc, splits: [5, e + 9], want: Math.min(n - 3, e + 13) },
  ])('$name', ({ s, splits, want }) => {
    expect(splitSliderMax(s, splits)).toBe(want);
  });
});

describe('split bar', () => {
  it('is offered from 10 points with at least one active split', () => {
    expect(canEditSplits(line(9), [4])).toBe(false);
    expect(canEditSplits(line(10), [])).toBe(false);
    expect(canEditSplits(line(10), [4])).toBe(true);
    expect(canEditSplits(null, [4])).toBe(false);
  });

  it('bounds one split by 2 and the slider maximum; its step buttons reach n − 4', () => {
    const s = line(30);
    const [row] = splitRows(s, [2]);
    expect(row).toMatchObject({ min: 2, max: 27, stepDown: null, stepUp: 3 });
    const [end] = splitRows(s, [26]);
    expect(end).toMatchObject({ stepDown: 25, stepUp: null });
  });

  it('keeps two splits two points apart and the second below max(4, n − 3)', () => {
    const s = line(30);
    const [a, b] = splitRows(s, [8, 10]);
    expect(a).toMatchObject({ slot: 0, min: 2, max: 8, stepDown: 7, stepUp: null });
    expect(b).toMatchObject({ slot: 1, min: 10, max: 27, stepDown: null, stepUp: 11 });
    const [, last] = splitRows(s, [8, 27]);
    expect(last).toMatchObject({ stepDown: 26, stepUp: null });
  });
});
