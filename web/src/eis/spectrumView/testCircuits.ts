// Analytic impedance of small equivalent circuits, for tests: spectra with known shapes (arcs,
// valleys, diffusion tails) computed from the textbook element formulas.
import { spectrumOf } from '../testing/fixtures';
import type { SpectrumData } from '../types';

export type Cx = [number, number];

export const cadd = (a: Cx, b: Cx): Cx => [a[0] + b[0], a[1] + b[1]];
export const cinv = (a: Cx): Cx => {
  const d = a[0] * a[0] + a[1] * a[1] || 1e-300;
  return [a[0] / d, -a[1] / d];
};
/** Parallel combination of impedances. */
export const cpar = (...zs: Cx[]): Cx => cinv(zs.reduce<Cx>((s, z) => cadd(s, cinv(z)), [0, 0]));
/** CPE: 1 / (Q (jω)^n). */
export const cpe = (q: number, n: number, w: number): Cx => {
  const m = q * w ** n;
  const phi = (n * Math.PI) / 2;
  return cinv([m * Math.cos(phi), m * Math.sin(phi)]);
};
/** Semi-infinite Warburg σ(1 − j)/√ω. */
export const warburg = (sigma: number, w: number): Cx => [sigma / Math.sqrt(w), -sigma / Math.sqrt(w)];

/** Log-spaced frequencies from fMax down to fMin, `perDecade` points per decade. */
export function logFrequencies(fMax: number, fMin: number, perDecade: number): number[] {
  const out: number[] = [];
  const n = Math.round(Math.log10(fMax / fMin) * perDecade);
  for (let k = 0; k <= n; k++) out.push(fMax * 10 ** (-k / perDecade));
  return out;
}

/** A spectrum of `z(ω)` at the given frequencies. */
export function spectrumFrom(path: string, freqs: readonly number[], z: (w: number) => Cx): SpectrumData {
  return spectrumOf(
    path,
    freqs.map((f) => {
      const v = z(2 * Math.PI * f);
      return [f, v[0], v[1]] as [number, number, number];
    }),
  );
}

/** Rs + (R1 ‖ Q1) + (R2 ‖ Q2): two arcs with well separated time constants. */
export function twoArcs(rs: number, r1: number, q1: number, r2: number, q2: number, n = 0.92) {
  return (w: number): Cx => cadd(cadd([rs, 0], cpar([r1, 0], cpe(q1, n, w))), cpar([r2, 0], cpe(q2, n, w)));
}

/** Rs + (R1 ‖ Q1) + W: one arc followed by a diffusion tail. */
export function arcWithTail(rs: number, r1: number, q1: number, sigma: number) {
  return (w: number): Cx => cadd(cadd([rs, 0], cpar([r1, 0], cpe(q1, 0.9, w))), warburg(sigma, w));
}
