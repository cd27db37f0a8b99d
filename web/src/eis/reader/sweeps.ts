// Impedance files that hold several sweeps one after the other (a looped PEIS, impedance between
// the charge steps of a sequence, runs at several potentials): where sweeps split, and how a
// spectrum that is one sweep of several is told apart from its file's other sweeps.
import type { SpectrumData } from '../types';

/** Header entries of a spectrum that is one sweep of several in its file (1-based index, count). */
export const SWEEP_INDEX_KEY = 'Sweep Index';
export const SWEEP_COUNT_KEY = 'Sweep Count';

/**
 * How far the frequency must step back against a sweep's own direction, as the ratio of two
 * neighbouring points, to start a new sweep. Noise at the low-frequency end moves a point by
 * percents; a restart jumps back by decades.
 */
export const SWEEP_RESTART_RATIO = 3;

/**
 * Positions of the first row of every sweep (0 first; empty for no rows). A sweep starts where a
 * row's marks (the file's cycle and sequence columns, joined) differ from the previous row's, and
 * where, within a run of equal marks, the frequency steps against the run's prevailing direction
 * by more than SWEEP_RESTART_RATIO. A run without a prevailing direction is not split.
 */
export function sweepStarts(freqs: readonly number[], marks?: readonly string[]): number[] {
  const starts: number[] = [];
  const n = freqs.length;
  let begin = 0;
  for (let i = 1; i <= n; i++) {
    if (i < n && (marks === undefined || marks[i] === marks[i - 1])) continue;
    if (n === 0) break;
    starts.push(begin);
    let down = 0;
    let up = 0;
    for (let j = begin + 1; j < i; j++) {
      if (freqs[j] < freqs[j - 1]) down++;
      else if (freqs[j] > freqs[j - 1]) up++;
    }
    if (down !== up) {
      const falling = down > up;
      for (let j = begin + 1; j < i; j++) {
        const prev = freqs[j - 1];
        const cur = freqs[j];
        if (falling ? cur > SWEEP_RESTART_RATIO * prev : prev > SWEEP_RESTART_RATIO * cur) starts.push(j);
      }
    }
    begin = i;
  }
  return starts;
}

type WithMetadata = { metadata: { file_path: string } };

/** The spectrum's sweep position when its file holds several sweeps, else null. */
export function sweepOf(spectrum: WithMetadata | Pick<SpectrumData, 'metadata'>): { index: number; count: number } | null {
  const header = (spectrum.metadata as { header?: Record<string, unknown> }).header;
  if (!header) return null;
  const index = Number(header[SWEEP_INDEX_KEY]);
  const count = Number(header[SWEEP_COUNT_KEY]);
  if (!(Number.isInteger(index) && Number.isInteger(count) && count > 1 && index >= 1 && index <= count)) return null;
  return { index, count };
}

/**
 * " · 扫频 k／n" for one sweep of several, "" otherwise: appended to the file's path in the spectrum's
 * key and so to its name wherever that is shown. The slash is the full-width one: the key's last path
 * part stays the file's own name with the sweep after it, and it may become part of a file name.
 */
export function sweepSuffix(spectrum: WithMetadata): string {
  const sweep = sweepOf(spectrum);
  return sweep ? ` · 扫频 ${sweep.index}／${sweep.count}` : '';
}

/** The key of a spectrum in the session's maps: its `file_path`, with the sweep suffix for one sweep of several. */
export function sweepKey(spectrum: WithMetadata): string {
  return spectrum.metadata.file_path + sweepSuffix(spectrum);
}
