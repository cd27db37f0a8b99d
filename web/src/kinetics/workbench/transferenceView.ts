// What the transference charts show, apart from drawing: long traces thinned without losing
// their extremes, and the current unit of the transient.

/**
 * Indices that keep a trace's shape with at most about 2·buckets points: the first and last
 * sample and, in each of `buckets` equal runs of samples, the smallest and largest finite value.
 */
export function bucketIndices(values: ArrayLike<number | null>, buckets: number): number[] {
  const n = values.length;
  if (n <= 2 * buckets + 2) return Array.from({ length: n }, (_, i) => i);
  const keep = new Set<number>([0, n - 1]);
  for (let b = 0; b < buckets; b++) {
    const from = Math.floor((b * n) / buckets);
    const to = Math.floor(((b + 1) * n) / buckets);
    let lo = -1;
    let hi = -1;
    for (let i = from; i < to; i++) {
      const v = values[i];
      if (typeof v !== 'number' || !Number.isFinite(v)) continue;
      if (lo < 0 || v < (values[lo] as number)) lo = i;
      if (hi < 0 || v > (values[hi] as number)) hi = i;
    }
    if (lo >= 0) keep.add(lo);
    if (hi >= 0) keep.add(hi);
  }
  return [...keep].sort((a, b) => a - b);
}

export interface CurrentUnit {
  factor: number;
  unit: 'μA' | 'mA';
  decimals: number;
}

/** μA (2 decimals) when the largest |current| and I₀ stay below 2 mA, else mA (4 decimals). */
export function transientCurrentUnit(currentsA: readonly number[], i0A: number | null): CurrentUnit {
  let max = Math.abs(i0A ?? 0);
  for (const v of currentsA) if (Number.isFinite(v) && Math.abs(v) > max) max = Math.abs(v);
  return max < 0.002 ? { factor: 1e6, unit: 'μA', decimals: 2 } : { factor: 1e3, unit: 'mA', decimals: 4 };
}
