// Shared pieces of the kinetics engines: physical constants, review statuses, the Student-t
// quantile, linear interpolation and small numeric helpers. Everything here is pure.
import { compensatedMean, linearFit, sampleMedian, type LinearFitResult } from '../../shell/statistics';

export { compensatedMean, linearFit, sampleMedian, type LinearFitResult };

export const FARADAY = 96485.33212;
export const GAS_CONSTANT = 8.314462618;
export const ZERO_CELSIUS_K = 273.15;
export const LN10 = 2.302585092994046;
/** Randles–Ševčík constant of i_p = 0.4463·nFAC·√(nFvD/RT). */
export const RANDLES_SEVCIK_CONSTANT = 0.44629;
/** ΔE_p of a reversible couple in units of RT/(nF). */
export const REVERSIBLE_SEPARATION_FACTOR = 2.218;

export type QcStatus = 'pass' | 'review' | 'rejected';

const RANK: Record<QcStatus, number> = { pass: 0, review: 1, rejected: 2 };

/** The worse of the statuses (rejected > review > pass); pass for none. */
export function worstStatus(...statuses: QcStatus[]): QcStatus {
  let worst: QcStatus = 'pass';
  for (const s of statuses) if (RANK[s] > RANK[worst]) worst = s;
  return worst;
}

/** Status of a two-branch summary: rejected only when both branches are. */
export function twoBranchStatus(a: QcStatus, b: QcStatus): QcStatus {
  if (a === 'rejected' && b === 'rejected') return 'rejected';
  if (a === 'review' || b === 'review') return 'review';
  return 'pass';
}

export function isFiniteNumber(x: unknown): x is number {
  return typeof x === 'number' && Number.isFinite(x);
}

export function positiveOrNull(x: unknown): number | null {
  return isFiniteNumber(x) && x > 0 ? x : null;
}

export function finiteOrNull(x: number | null | undefined): number | null {
  return isFiniteNumber(x) ? x : null;
}

export function clamp(x: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, x));
}

const Z975 = 1.959963984540054;

// Two-sided 95 % critical values of Student's t for ν = 1 … 30.
const T975_TABLE = [
  12.706204736432095, 4.302652729911275, 3.182446305284263, 2.7764451051977987, 2.5705818366147395, 2.4469118487916806, 2.3646242510102993, 2.3060041350333704,
  2.2621571627409915, 2.2281388519649385, 2.200985160082949, 2.1788128296634177, 2.1603686564610127, 2.1447866879169273, 2.131449545559323, 2.1199052992210112,
  2.1098155778331806, 2.10092204024096, 2.093024054408263, 2.0859634472658364, 2.079613844727662, 2.0738730679040147, 2.0686576104190406, 2.0638985616280205,
  2.059538552753294, 2.055529438642871, 2.0518305164802833, 2.048407141795244, 2.045229642132703, 2.0422724563012373,
];

/** Student-t 0.975 quantile for ν degrees of freedom (ν truncated; exact up to 30, Cornish–Fisher above). */
export function studentT975(dof: number): number {
  if (!Number.isFinite(dof)) return Z975;
  const v = Math.trunc(dof);
  if (v < 1) return NaN;
  if (v <= 30) return T975_TABLE[v - 1];
  const z = Z975;
  const z3 = z ** 3;
  const z5 = z ** 5;
  const z7 = z ** 7;
  const z9 = z ** 9;
  return (
    z +
    (z3 + z) / (4 * v) +
    (5 * z5 + 16 * z3 + 3 * z) / (96 * v ** 2) +
    (3 * z7 + 19 * z5 + 17 * z3 - 15 * z) / (384 * v ** 3) +
    (79 * z9 + 776 * z7 + 1482 * z5 - 1920 * z3 - 945 * z) / (92160 * v ** 4)
  );
}

// Index i of the bracket x[i] ≤ q ≤ x[i+1] by bisection on ascending x (n ≥ 2, q inside).
function bracket(x: ArrayLike<number>, n: number, q: number): number {
  let lo = 0;
  let hi = n - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (x[mid] <= q) lo = mid;
    else hi = mid;
  }
  return lo;
}

function between(x: ArrayLike<number>, y: ArrayLike<number>, i: number, q: number): number {
  const dx = x[i + 1] - x[i];
  if (dx === 0) return y[i];
  return y[i] + ((y[i + 1] - y[i]) * (q - x[i])) / dx;
}

/** Linear interpolation on ascending x, held at the end values outside; NaN without data. */
export function interpClamped(x: ArrayLike<number>, y: ArrayLike<number>, q: number): number {
  const n = Math.min(x.length, y.length);
  if (n === 0 || !Number.isFinite(q)) return NaN;
  if (n === 1 || q <= x[0]) return y[0];
  if (q >= x[n - 1]) return y[n - 1];
  return between(x, y, bracket(x, n, q), q);
}

/** Linear interpolation on ascending x; null for fewer than 2 points or a query more than 1e-9 outside. */
export function interpBounded(x: ArrayLike<number>, y: ArrayLike<number>, q: number): number | null {
  const n = Math.min(x.length, y.length);
  if (n < 2 || !Number.isFinite(q)) return null;
  if (q < x[0] - 1e-9 || q > x[n - 1] + 1e-9) return null;
  if (q <= x[0]) return y[0];
  if (q >= x[n - 1]) return y[n - 1];
  return between(x, y, bracket(x, n, q), q);
}

/**
 * Interpolation along a trace in its own order: the first segment whose end points bracket q
 * gives the value; null when none does.
 */
export function interpFirstBracket(x: ArrayLike<number>, y: ArrayLike<number>, q: number): number | null {
  const n = Math.min(x.length, y.length);
  for (let i = 0; i + 1 < n; i++) {
    const a = x[i];
    const b = x[i + 1];
    if (!Number.isFinite(a) || !Number.isFinite(b) || !Number.isFinite(y[i]) || !Number.isFinite(y[i + 1])) continue;
    if ((a <= q && q <= b) || (b <= q && q <= a)) {
      if (a === b) return y[i];
      return y[i] + ((y[i + 1] - y[i]) * (q - a)) / (b - a);
    }
  }
  return null;
}

/** Decimal text with fixed decimals (plain JavaScript rounding, "-" for negatives). */
export function fixed(x: number, decimals: number): string {
  return Number.isFinite(x) ? x.toFixed(decimals) : 'NaN';
}

/** Pushes a code once, with its message beside it. */
export class Findings {
  readonly codes: string[] = [];
  readonly messages: string[] = [];
  add(code: string, message: string | null): void {
    if (this.codes.includes(code)) return;
    this.codes.push(code);
    if (message !== null) this.messages.push(message);
  }
}
