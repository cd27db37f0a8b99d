// Robust statistics and small regressions of the pulse analyses: median absolute deviation,
// Theil–Sen line (median of pair slopes, subsampled above 2048 points), quadratic least squares
// on normalised abscissae, and the Durbin–Watson statistic. None of them throws.
import { compensatedMean, selectMedian } from '../../shell/statistics';

/** median(|x − median(x)|); NaN when the median is not finite. */
export function medianAbsoluteDeviation(values: ArrayLike<number>): number {
  const m = selectMedian(values);
  if (!Number.isFinite(m)) return NaN;
  const d = new Float64Array(values.length);
  for (let i = 0; i < values.length; i++) d[i] = Math.abs(values[i] - m);
  return selectMedian(d);
}

/** 1.4826 × MAD: the standard deviation of normal data, robust to outliers. */
export function robustSigma(values: ArrayLike<number>): number {
  return 1.4826 * medianAbsoluteDeviation(values);
}

/** |robustSigma / median|; null below two values or for a zero or non-finite median. */
export function robustCv(values: ArrayLike<number>): number | null {
  if (values.length < 2) return null;
  const m = selectMedian(values);
  if (!Number.isFinite(m) || m === 0) return null;
  return Math.abs(robustSigma(values) / m);
}

export interface TheilSenLine {
  slope: number;
  intercept: number;
}

const THEIL_SEN_MAX_POINTS = 2048;

// Scratch for the pair slopes (about 2.1 M values at the cap), kept between calls so that a worker
// analysing many rests and windows does not allocate 17 MB per line.
let slopeScratch = new Float64Array(0);

function swap(a: Float64Array, i: number, j: number): void {
  const t = a[i];
  a[i] = a[j];
  a[j] = t;
}

/** Median of a[0..n) by in-place selection (the buffer is reordered); no NaN may be present. */
function medianInPlace(a: Float64Array, n: number): number {
  const k = n >> 1;
  let lo = 0;
  let hi = n - 1;
  while (hi > lo) {
    const mid = lo + ((hi - lo) >> 1);
    if (a[mid] < a[lo]) swap(a, lo, mid);
    if (a[hi] < a[lo]) swap(a, lo, hi);
    if (a[hi] < a[mid]) swap(a, mid, hi);
    const pivot = a[mid];
    let i = lo;
    let j = hi;
    while (i <= j) {
      while (a[i] < pivot) i++;
      while (a[j] > pivot) j--;
      if (i <= j) {
        swap(a, i, j);
        i++;
        j--;
      }
    }
    if (k <= j) hi = j;
    else if (k >= i) lo = i;
    else break;
  }
  const upper = a[k];
  if (n % 2 === 1) return upper;
  let lower = -Infinity;
  for (let i = 0; i < k; i++) if (a[i] > lower) lower = a[i];
  const HALF_MAX = Number.MAX_VALUE / 2;
  return Math.abs(lower) > HALF_MAX || Math.abs(upper) > HALF_MAX ? lower / 2 + upper / 2 : (lower + upper) / 2;
}

/**
 * Theil–Sen line: slope = median of the pair slopes (x_j ≠ x_i), intercept = median of
 * y − slope·x over all points. Above 2048 points the slope uses 2048 evenly spread points.
 */
export function theilSenFit(x: ArrayLike<number>, y: ArrayLike<number>): TheilSenLine | null {
  const n = x.length;
  if (n !== y.length || n < 2) return null;
  let idx: Int32Array;
  if (n > THEIL_SEN_MAX_POINTS) {
    for (let i = 0; i < n; i++) if (Number.isNaN(x[i]) || Number.isNaN(y[i])) return { slope: NaN, intercept: NaN };
    idx = new Int32Array(THEIL_SEN_MAX_POINTS);
    for (let k = 0; k < THEIL_SEN_MAX_POINTS; k++) idx[k] = Math.round((k * (n - 1)) / (THEIL_SEN_MAX_POINTS - 1));
  } else {
    idx = new Int32Array(n);
    for (let k = 0; k < n; k++) idx[k] = k;
  }
  const m = idx.length;
  const xs = new Float64Array(m);
  const ys = new Float64Array(m);
  for (let k = 0; k < m; k++) {
    xs[k] = x[idx[k]];
    ys[k] = y[idx[k]];
  }
  const pairCount = (m * (m - 1)) / 2;
  if (slopeScratch.length < pairCount) slopeScratch = new Float64Array(pairCount);
  const slopes = slopeScratch;
  let count = 0;
  for (let i = 0; i < m; i++) {
    const xi = xs[i];
    const yi = ys[i];
    for (let j = i + 1; j < m; j++) {
      const dx = xs[j] - xi;
      if (dx === 0) continue;
      const s = (ys[j] - yi) / dx;
      if (Number.isNaN(s)) return { slope: NaN, intercept: NaN };
      slopes[count++] = s;
    }
  }
  if (count === 0) return null;
  const slope = medianInPlace(slopes, count);
  const r = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    r[i] = y[i] - slope * x[i];
    if (Number.isNaN(r[i])) return { slope, intercept: NaN };
  }
  return { slope, intercept: selectMedian(r) };
}

export interface QuadraticFit {
  intercept: number;
  linear: number;
  quadratic: number;
  residuals: number[];
}

function rangeOf(values: ArrayLike<number>): { min: number; max: number } {
  let min = Infinity;
  let max = -Infinity;
  for (let i = 0; i < values.length; i++) {
    if (values[i] < min) min = values[i];
    if (values[i] > max) max = values[i];
  }
  return { min, max };
}

/** y ≈ intercept + linear·x + quadratic·x², solved on normalised x when the data call for it. */
export function quadraticLeastSquares(x: ArrayLike<number>, y: ArrayLike<number>): QuadraticFit | null {
  const n = x.length;
  if (n !== y.length || n < 3) return null;
  const xr = rangeOf(x);
  const yr = rangeOf(y);
  const xRange = xr.max - xr.min;
  const yRange = yr.max - yr.min;
  const yNeedsCentring = yRange === 0 || Math.abs(y[0]) > 1024 * yRange;
  const normalise = Math.abs(x[0]) > 4 * xRange || xRange < 0.001 || xRange > 1000 || yNeedsCentring;
  let mean = 0;
  let h = 1;
  let yMean = 0;
  if (normalise) {
    mean = compensatedMean(x);
    h = Math.max(xr.max - mean, mean - xr.min);
    yMean = compensatedMean(y);
    if (!(h > 0) || !Number.isFinite(h)) return null;
  }
  const s = new Float64Array(n);
  const v = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    s[i] = (x[i] - mean) / h;
    v[i] = y[i] - yMean;
  }
  // Normal equations [Σs^(i+j)] [a b c]ᵀ = [Σ v s^i].
  const S = [0, 0, 0, 0, 0];
  const T = [0, 0, 0];
  for (let i = 0; i < n; i++) {
    const si = s[i];
    const s2 = si * si;
    S[0] += 1;
    S[1] += si;
    S[2] += s2;
    S[3] += s2 * si;
    S[4] += s2 * s2;
    T[0] += v[i];
    T[1] += v[i] * si;
    T[2] += v[i] * s2;
  }
  const A = [
    [S[0], S[1], S[2], T[0]],
    [S[1], S[2], S[3], T[1]],
    [S[2], S[3], S[4], T[2]],
  ];
  for (let col = 0; col < 3; col++) {
    let pivot = col;
    for (let r = col + 1; r < 3; r++) if (Math.abs(A[r][col]) > Math.abs(A[pivot][col])) pivot = r;
    if (!(Math.abs(A[pivot][col]) >= 1e-20)) return null;
    if (pivot !== col) [A[pivot], A[col]] = [A[col], A[pivot]];
    const p = A[col][col];
    for (let c = col; c < 4; c++) A[col][c] /= p;
    for (let r = 0; r < 3; r++) {
      if (r === col) continue;
      const f = A[r][col];
      if (f === 0) continue;
      for (let c = col; c < 4; c++) A[r][c] -= f * A[col][c];
    }
  }
  const a = A[0][3];
  const b = A[1][3];
  const c = A[2][3];
  const quadratic = c / (h * h);
  const linear = b / h - 2 * mean * quadratic;
  const intercept = yMean + a - mean * (b / h - mean * quadratic);
  if (!Number.isFinite(quadratic) || !Number.isFinite(linear) || !Number.isFinite(intercept)) return null;
  const residuals: number[] = new Array(n);
  for (let i = 0; i < n; i++) residuals[i] = v[i] - (a + b * s[i] + c * s[i] * s[i]);
  return { intercept, linear, quadratic, residuals };
}

/** Σ(eᵢ − eᵢ₋₁)² / Σeᵢ²; null below three residuals or when Σe² = 0. */
export function durbinWatson(residuals: ArrayLike<number>): number | null {
  const n = residuals.length;
  if (n < 3) return null;
  let num = 0;
  let den = 0;
  for (let i = 0; i < n; i++) {
    den += residuals[i] * residuals[i];
    if (i > 0) {
      const d = residuals[i] - residuals[i - 1];
      num += d * d;
    }
  }
  if (den === 0) return null;
  return num / den;
}
