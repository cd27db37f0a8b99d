// Helpers shared by the built-in demonstration datasets: Gaussian shape, rounding rules and
// the number text used inside content signatures.
import { sha256Hex } from '../../shell/hash';

export { sha256Hex };

export const DEMO_FARADAY = 96485.33212;
export const DEMO_GAS_CONSTANT = 8.314462618;

export function gaussian(x: number, mu: number, sigma: number): number {
  return Math.exp(-0.5 * ((x - mu) / sigma) ** 2);
}

/** Rounded to k decimals, still a number. */
export function roundDecimals(x: number, k: number): number {
  return Number(x.toFixed(k));
}

/** Rounded to k significant digits, still a number. */
export function roundSignificant(x: number, k: number): number {
  if (x === 0 || !Number.isFinite(x)) return x;
  return Number(x.toPrecision(k));
}

/** "Exponential form with 6 digits": 7 significant digits. */
export function roundExp6(x: number): number {
  return roundSignificant(x, 7);
}

/** Shortest decimal that reads back as the same double, exponent form below 1e-6. */
export function signatureNumber(x: number): string {
  return String(x);
}
