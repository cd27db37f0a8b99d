// Value ranges of chart axes, each rule written once: the trend charts' padding, whole-decade log
// ranges, span-fraction margins with a fallback when no value is finite, and padding with a floor.

/** [smallest, largest] of the finite values, or null when there is none. */
export function extent(values: Iterable<number | null | undefined>): [number, number] | null {
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of values) {
    if (typeof v !== 'number' || !Number.isFinite(v)) continue;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return Number.isFinite(lo) ? [lo, hi] : null;
}

/** Finite minimum and maximum, or null when no value is finite. */
export const finiteExtent = extent;

/**
 * The trend charts' range: min and max padded by 6 % of the range each side; a single value v by
 * max(5 % of |v|, 1); with `minimum`, the lower bound is min(minimum, smallest value). Null when
 * no value is finite.
 */
export function trendRange(values: Iterable<number | null | undefined>, minimum?: number): [number, number] | null {
  const e = extent(values);
  if (!e) return null;
  const [lo, hi] = e;
  let out: [number, number];
  if (hi === lo) {
    const pad = Math.max(0.05 * Math.abs(lo), 1);
    out = [lo - pad, hi + pad];
  } else {
    const pad = 0.06 * (hi - lo);
    out = [lo - pad, hi + pad];
  }
  if (minimum !== undefined && Number.isFinite(minimum)) out[0] = Math.min(minimum, lo);
  return out;
}

/**
 * A log10 range of whole decades around the positive values: ⌊log₁₀ min + 10⁻⁹⌋ … ⌈log₁₀ max − 10⁻⁹⌉,
 * widened by one decade each side when they coincide. Null without a positive finite value.
 */
export function decadeRange(values: Iterable<number | null | undefined>): [number, number] | null {
  const logs: number[] = [];
  for (const v of values) if (typeof v === 'number' && Number.isFinite(v) && v > 0) logs.push(Math.log10(v));
  const e = extent(logs);
  if (!e) return null;
  let lo = Math.floor(e[0] + 1e-9) + 0; // + 0 turns −0 into 0
  let hi = Math.ceil(e[1] - 1e-9) + 0;
  if (hi <= lo) {
    lo -= 1;
    hi += 1;
  }
  return [lo, hi];
}

/** A log10 range widened outwards to whole decades (at least one decade wide). */
export function toWholeDecades([lo, hi]: readonly [number, number]): [number, number] {
  let a = Math.floor(lo + 1e-9);
  let b = Math.ceil(hi - 1e-9);
  if (b <= a) {
    a = Math.floor(lo);
    b = a + 1;
  }
  return [a, b];
}

export interface SpanRangeOptions {
  /** Fraction of the span added on each side. */
  margin: number;
  /** The margin on each side is at least this much. */
  minMargin?: number;
  /** The range when no value is finite. */
  fallback: readonly [number, number];
  /** A span narrower than `tiny.below` is widened by max(tiny.absolute, tiny.relative × |value|) each side. */
  tiny?: { below: number; absolute: number; relative: number };
  /** The range never goes below this value. */
  floor?: number;
}

const DEFAULT_TINY = { below: 1e-12, absolute: 0.001, relative: 0.1 };

/** The finite values' range widened by a fraction of its span; the fallback without values. */
export function spanRange(values: Iterable<number | null | undefined>, o: SpanRangeOptions): [number, number] {
  const e = extent(values);
  let out: [number, number];
  if (!e) out = [o.fallback[0], o.fallback[1]];
  else {
    const [lo, hi] = e;
    const tiny = o.tiny ?? DEFAULT_TINY;
    if (hi - lo < tiny.below) {
      const w = Math.max(tiny.absolute, Math.abs(lo) * tiny.relative);
      out = [lo - w, hi + w];
    } else {
      const m = Math.max((hi - lo) * o.margin, o.minMargin ?? 0);
      out = [lo - m, hi + m];
    }
  }
  if (o.floor !== undefined) out = [Math.max(o.floor, out[0]), Math.max(out[1], o.floor + 1e-12)];
  return out;
}

/** The range padded by max(fraction of the span, a floor) each side; the fallback without values. */
export function paddedRange(values: Iterable<number | null | undefined>, fraction: number, floor: number, fallback: readonly [number, number]): [number, number] {
  const e = extent(values);
  if (!e) return [fallback[0], fallback[1]];
  const pad = Math.max((e[1] - e[0]) * fraction, floor);
  return [e[0] - pad, e[1] + pad];
}
