// Least-squares line used by every regression of the EIS physics. It follows the shell's
// statistics helper exactly (centring for offset data, compensated means) so that the
// front end has one definition of a fitted line.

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

function neumaierMean(values: readonly number[]): number {
  if (values.length === 0) return NaN;
  let sum = 0;
  let comp = 0;
  for (const v of values) {
    const t = sum + v;
    if (Math.abs(sum) >= Math.abs(v)) comp += sum - t + v;
    else comp += v - t + sum;
    sum = t;
  }
  return (sum + comp) / values.length;
}

function needsCentring(values: readonly number[]): boolean {
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of values) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  const range = hi - lo;
  return range === 0 || Math.abs(values[0]) > 1024 * range;
}

export function linearFit(xs: readonly number[], ys: readonly number[]): LinearFitResult | null {
  const n = xs.length;
  if (n !== ys.length || n < 2) return null;
  const shift = needsCentring(xs) || needsCentring(ys);
  const x0 = shift ? xs[0] : 0;
  const y0 = shift ? ys[0] : 0;
  const sx = shift ? xs.map((v) => v - x0) : xs;
  const sy = shift ? ys.map((v) => v - y0) : ys;
  let mx: number;
  let my: number;
  if (shift) {
    mx = neumaierMean(sx);
    my = neumaierMean(sy);
  } else {
    let ax = 0;
    let ay = 0;
    for (let i = 0; i < n; i++) {
      ax += sx[i];
      ay += sy[i];
    }
    mx = ax / n;
    my = ay / n;
  }
  let sxx = 0;
  let sxy = 0;
  let syy = 0;
  const dx = new Array<number>(n);
  const dy = new Array<number>(n);
  for (let i = 0; i < n; i++) {
    dx[i] = sx[i] - mx;
    dy[i] = sy[i] - my;
    sxx += dx[i] * dx[i];
    sxy += dx[i] * dy[i];
    syy += dy[i] * dy[i];
  }
  if (!(sxx > 0) || !Number.isFinite(sxx) || !Number.isFinite(sxy) || !Number.isFinite(syy)) return null;
  const slope = sxy / sxx;
  const intercept = y0 - slope * x0 + (my - slope * mx);
  if (!Number.isFinite(slope) || !Number.isFinite(intercept)) return null;
  const predicted = new Array<number>(n);
  const residuals = new Array<number>(n);
  let ssRes = 0;
  for (let i = 0; i < n; i++) {
    if (shift) {
      predicted[i] = y0 + my + slope * dx[i];
      residuals[i] = dy[i] - slope * dx[i];
    } else {
      predicted[i] = intercept + slope * xs[i];
      residuals[i] = ys[i] - predicted[i];
    }
    if (!Number.isFinite(predicted[i])) return null;
    ssRes += residuals[i] * residuals[i];
  }
  if (!Number.isFinite(ssRes)) return null;
  const rSquared = syy > 0 ? Math.max(0, 1 - ssRes / syy) : 1;
  return {
    slope,
    intercept,
    rSquared,
    rmse: Math.sqrt(ssRes / n),
    slopeStandardError: n > 2 ? Math.sqrt(ssRes / (n - 2) / sxx) : Infinity,
    predicted,
    residuals,
    sxx,
    syy,
  };
}
