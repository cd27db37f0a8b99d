// The split bar under the Nyquist chart: when it is offered, the slider bounds of the one or two
// arc splits and the targets of the one-point step buttons. Point indices run from high to low
// frequency, so −1 moves a split towards higher frequency. Pure functions.
import type { SpectrumData } from '../types';
import { findArcEndIndex } from './nyquistGeometry';

type Points = Pick<SpectrumData, 'freq_hz' | 'z_real_ohm' | 'z_imag_ohm'>;

const count = (s: Points) => Math.min(s.freq_hz.length, s.z_real_ohm.length, s.z_imag_ohm.length);

/**
 * The last index the slider reaches: it stays near the first arc (ten points past its end, or
 * four past the largest split) unless the arc end cannot be found.
 */
export function splitSliderMax(spectrum: Points, splits: readonly number[] | null | undefined): number {
  const n = count(spectrum);
  if (n < 8) return Math.max(2, n - 3);
  const e = findArcEndIndex(spectrum);
  const m = splits && splits.length > 0 ? Math.max(...splits) : 0;
  if (e === null) return Math.max(4, n - 3);
  return Math.min(n - 3, Math.max(e + 10, m + 4, 10));
}

/** The split bar is offered with at least 10 points and at least one active split. */
export function canEditSplits(spectrum: Points | null | undefined, activeSplits: readonly number[]): boolean {
  return !!spectrum && count(spectrum) >= 10 && activeSplits.length > 0;
}

export type SplitRow = {
  /** 0 for split 1, 1 for split 2. */
  slot: 0 | 1;
  value: number;
  min: number;
  max: number;
  /** Target of "◀ -1点", or null when the button is disabled. */
  stepDown: number | null;
  /** Target of "+1点 ▶", or null when the button is disabled. */
  stepUp: number | null;
};

/** The rows of the split bar for the active splits (one or two). */
export function splitRows(spectrum: Points, activeSplits: readonly number[]): SplitRow[] {
  const n = count(spectrum);
  const sliderMax = splitSliderMax(spectrum, activeSplits);
  const [s0, s1] = activeSplits;
  const two = activeSplits.length >= 2;
  const rows: SplitRow[] = [];
  const bound0 = two ? Math.max(3, s1 - 2) : Math.max(3, n - 4);
  rows.push({
    slot: 0,
    value: s0,
    min: 2,
    max: two ? Math.max(3, s1 - 2) : sliderMax,
    stepDown: s0 <= 2 ? null : Math.max(2, s0 - 1),
    stepUp: s0 >= bound0 ? null : Math.min(bound0, s0 + 1),
  });
  if (two) {
    const top = Math.max(4, n - 3);
    rows.push({
      slot: 1,
      value: s1,
      min: Math.min(n - 4, s0 + 2),
      max: sliderMax,
      stepDown: s1 <= s0 + 2 ? null : Math.max(s0 + 2, s1 - 1),
      stepUp: s1 >= top ? null : Math.min(top, s1 + 1),
    });
  }
  return rows;
}
