// Statistics helpers shared by the analyses and charts: compensated mean, NaN-aware extremes,
// median by selection and a least-squares line that stays accurate for offset data. None of
// them fails: they answer NaN, infinities or null as documented.

/** Neumaier-compensated mean; NaN for no values. */
export function compensatedMean(values: ArrayLike<number>): number {
  const n = values.length;
  if (n === 0) return NaN;
  let sum = 0;
  let compensation = 0;
  for (let i = 0; i < n; i++) {
    const v = values[i];
    const t = sum + v;
    compensation += Math.abs(sum) >= Math.abs(v) ? sum - t + v : v - t + sum;
    sum = t;
  }
  return (sum + compensation) / n;
}

/** Smallest value; NaN if any value is NaN; −0 below +0; +∞ for no values. */
export function nanAwareMin(values: ArrayLike<number>): number {
  let min = Infinity;
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (Number.isNaN(v)) return NaN;
    if (v < min || (v === 0 && min === 0 && Object.is(v, -0))) min = v;
  }
  return min;
}

/** Largest value; NaN if any value is NaN; +0 above −0; −∞ for no values. */
export function nanAwareMax(values: ArrayLike<number>): number {
  let max = -Infinity;
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (Number.isNaN(v)) return NaN;
    if (v > max || (v === 0 && max === 0 && Object.is(max, -0))) max = v;
  }
  return max;
}

/** Appends the values one by one (no argument spread, so any length works); returns target. */
export function appendAll<T>(target: T[], values: ArrayLike<T> | Iterable<T>): T[] {
  if (typeof (values as ArrayLike<T>).length === 'number') {
    const list = values as ArrayLike<T>;
    for (let i = 0; i < list.length; i++) target.push(list[i]);
  } else {
    for (const v of values as Iterable<T>) target.push(v);
  }
  return target;
}

function swap(a: Float64Array, i: number, j: number): void {
  const t = a[i];
  a[i] = a[j];
  a[j] = t;
}

// In-place quickselect: afterwards a[k] is the k-th smallest and everything left of k is ≤ it.
function quickselect(a: Float64Array, k: number): void {
  let lo = 0;
  let hi = a.length - 1;
  while (hi > lo) {
    const mid = lo + ((hi - lo) >> 1);
    // Median of three: order first, middle and last, then park the median at the end as pivot.
    if (a[mid] < a[lo]) swap(a, lo, mid);
    if (a[hi] < a[lo]) swap(a, lo, hi);
    if (a[hi] < a[mid]) swap(a, mid, hi);
    swap(a, mid, hi);
    const pivot = a[hi];
    let i = lo - 1;
    let j = hi;
    for (;;) {
      while (a[++i] < pivot);
      while (j > lo && pivot < a[--j]);
      if (i >= j) break;
      swap(a, i, j);
    }
    swap(a, i, hi);
    if (i === k) return;
    if (k < i) hi = i - 1;
    else lo = i + 1;
  }
}

const HALF_MAX = Number.MAX_VALUE / 2;

/** Median by selection on a private copy (linear expected time); NaN for none or any NaN. */
export function selectMedian(values: ArrayLike<number>): number {
  const n = values.length;
  if (n === 0) return NaN;
  const buffer = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const v = values[i];
    if (Number.isNaN(v)) return NaN;
    buffer[i] = v;
  }
  const k = n >> 1;
  quickselect(buffer, k);
  const a = buffer[k];
  if (n % 2 === 1) return a;
  let b = -Infinity;
  for (let i = 0; i < k; i++) if (buffer[i] > b) b = buffer[i];
  return Math.abs(a) > HALF_MAX || Math.abs(b) > HALF_MAX ? a / 2 + b / 2 : (a + b) / 2;
}

/** The same median under the name the kinetics views use. */
export const sampleMedian = selectMedian;

export interface LinearFitResult {
  slope: number;
  intercept: number;
  rSquared: number;
  rmse: number;
  slopeStandardError: number;
  predicted: number[];
  residuals: number[];
  sxx: number;
  syy: number;
}

// A list is shifted by its first value before fitting when its spread is nil or tiny next to
// its offset (|first| > 1024 × range), where centring on a plain mean would lose digits.
function needsCentring(values: ArrayLike<number>): boolean {
  let min = Infinity;
  let max = -Infinity;
  for (let i = 0; i < values.length; i++) {
    if (values[i] < min) min = values[i];
    if (values[i] > max) max = values[i];
  }
  const range = max - min;
  return range === 0 || Math.abs(values[0]) > 1024 * range;
}

/**
 * Least-squares line of y on x. Null for lists of different length, fewer than 2 points, no
 * spread in x, or any non-finite result. slopeStandardError is +∞ for two points.
 */
export function linearFit(x: ArrayLike<number>, y: ArrayLike<number>): LinearFitResult | null {
  const n = x.length;
  if (n !== y.length || n < 2) return null;
  const shifted = needsCentring(x) || needsCentring(y);
  const xShift = shifted ? x[0] : 0;
  const yShift = shifted ? y[0] : 0;
  const xs = new Float64Array(n);
  const ys = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    xs[i] = x[i] - xShift;
    ys[i] = y[i] - yShift;
  }
  let mx: number;
  let my: number;
  if (shifted) {
    mx = compensatedMean(xs);
    my = compensatedMean(ys);
  } else {
    let sx = 0;
    let sy = 0;
    for (let i = 0; i < n; i++) {
      sx += xs[i];
      sy += ys[i];
    }
    mx = sx / n;
    my = sy / n;
  }
  const dx = new Float64Array(n);
  const dy = new Float64Array(n);
  let sxx = 0;
  let sxy = 0;
  let syy = 0;
  for (let i = 0; i < n; i++) {
    dx[i] = xs[i] - mx;
    dy[i] = ys[i] - my;
    sxx += dx[i] * dx[i];
    sxy += dx[i] * dy[i];
    syy += dy[i] * dy[i];
  }
  if (!(sxx > 0) || !Number.isFinite(sxx) || !Number.isFinite(sxy) || !Number.isFinite(syy)) return null;
  const slope = sxy / sxx;
  const intercept = yShift - slope * xShift + (my - slope * mx);
  if (!Number.isFinite(slope) || !Number.isFinite(intercept)) return null;
  const predicted: number[] = new Array(n);
  const residuals: number[] = new Array(n);
  let ssRes = 0;
  for (let i = 0; i < n; i++) {
    if (shifted) {
      predicted[i] = yShift + my + slope * dx[i];
      residuals[i] = dy[i] - slope * dx[i];
    } else {
      predicted[i] = intercept + slope * x[i];
      residuals[i] = y[i] - predicted[i];
    }
    if (!Number.isFinite(predicted[i])) return null;
    ssRes += residuals[i] * residuals[i];
  }
  if (!Number.isFinite(ssRes)) return null;
  return {
    slope,
    intercept,
    rSquared: syy > 0 ? Math.max(0, 1 - ssRes / syy) : 1,
    rmse: Math.sqrt(ssRes / n),
    slopeStandardError: n > 2 ? Math.sqrt(ssRes / (n - 2) / sxx) : Infinity,
    predicted,
    residuals,
    sxx,
    syy,
  };
}
