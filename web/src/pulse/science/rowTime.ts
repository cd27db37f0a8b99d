// Exact row times for the pulse engines: absolute and step times in integer nanoseconds, and the
// canonical row order without re-sorting a list that is already in it.
import { compareCanonicalRows } from '../../shell/exactTime';
import type { CanonicalRow } from '../canonical/types';

/** elapsedTimeTicks × timeResolutionNs; null when the resolution is not positive or the ticks are negative. */
export function absoluteNs(row: CanonicalRow): bigint | null {
  const res = row.timeResolutionNs;
  if (typeof res !== 'bigint' || res <= 0n) return null;
  const t = row.elapsedTimeTicks;
  if (typeof t !== 'bigint' || t < 0n) return null;
  return t * res;
}

/** stepElapsedTimeTicks × timeResolutionNs; null when absent, negative or the resolution is not positive. */
export function stepNs(row: CanonicalRow): bigint | null {
  const res = row.timeResolutionNs;
  const s = row.stepElapsedTimeTicks;
  if (s === null || s === undefined || typeof res !== 'bigint' || res <= 0n || s < 0n) return null;
  return s * res;
}

export function nsToSeconds(ns: bigint): number {
  const whole = ns / 1_000_000_000n;
  return Number(whole) + Number(ns - whole * 1_000_000_000n) / 1e9;
}

function fastInOrder(rows: readonly CanonicalRow[]): boolean {
  const n = rows.length;
  if (n < 2) return true;
  const res = rows[0].timeResolutionNs;
  for (let i = 1; i < n; i++) {
    const a = rows[i - 1];
    const b = rows[i];
    if (b.timeResolutionNs !== res || a.timeResolutionNs !== res) return false;
    if (b.elapsedTimeTicks > a.elapsedTimeTicks) continue;
    if (b.elapsedTimeTicks < a.elapsedTimeTicks) return false;
    if (b.recordSequence > a.recordSequence) continue;
    if (b.recordSequence < a.recordSequence) return false;
    if (!(b.rowId >= a.rowId)) return false;
  }
  return true;
}

// Lists their maker put in canonical order and will not change.
const madeInOrder = new WeakSet<readonly CanonicalRow[]>();

/** Marks a list its maker put in canonical order: inCanonicalOrder then takes it without a check. */
export function madeInCanonicalOrder<T extends readonly CanonicalRow[]>(rows: T): T {
  madeInOrder.add(rows);
  return rows;
}

/** The rows in canonical order (elapsed ns, recordSequence, rowId); the list itself when already so. */
export function inCanonicalOrder(rows: readonly CanonicalRow[]): readonly CanonicalRow[] {
  if (madeInOrder.has(rows) || fastInOrder(rows)) return rows;
  for (let i = 1; i < rows.length; i++) {
    if (compareCanonicalRows(rows[i - 1], rows[i]) > 0) return rows.slice().sort(compareCanonicalRows);
  }
  return rows;
}
