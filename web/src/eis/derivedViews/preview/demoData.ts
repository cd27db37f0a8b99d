// Synthetic spectra for the standalone preview of the derived-quantity views: a Randles
// cell with a Warburg tail, a porous electrode, a Mott–Schottky potential series and a
// temperature series of a solid electrolyte. Each is generated from its circuit formula.

import type { EisAxisPoint } from '../../physics/conductivity';
import { parseSpectrumFileName } from '../../physics/spectrumFileName';
import type { FitOutcomeLike, SpectrumLike } from '../../physics/types';

const TWO_PI = 2 * Math.PI;

export function logFrequencies(fHi: number, fLo: number, n: number): number[] {
  return Array.from({ length: n }, (_, k) => fHi * (fLo / fHi) ** (k / (n - 1)));
}

/** Rs + (Rct ∥ CPE(Q, α)) + semi-infinite Warburg σ. */
export function randlesSpectrum(path: string, rs: number, rct: number, q: number, alpha: number, sigma: number): SpectrumLike {
  const f = logFrequencies(1e5, 0.01, 50);
  const zr: number[] = [];
  const zi: number[] = [];
  for (const v of f) {
    const w = TWO_PI * v;
    const yr = 1 / rct + q * w ** alpha * Math.cos((alpha * Math.PI) / 2);
    const yi = q * w ** alpha * Math.sin((alpha * Math.PI) / 2);
    const d = yr * yr + yi * yi;
    const ws = sigma / Math.sqrt(w);
    zr.push(rs + yr / d + ws);
    zi.push(-yi / d - ws);
  }
  return { metadata: { file_path: path }, freq_hz: f, z_real_ohm: zr, z_imag_ohm: zi };
}

/** Rs in series with a capacitor C (a blocking space-charge layer). */
export function capacitorSpectrum(path: string, rs: number, c: number): SpectrumLike {
  const f = logFrequencies(1e4, 1, 41);
  return { metadata: { file_path: path }, freq_hz: f, z_real_ohm: f.map(() => rs), z_imag_ohm: f.map((v) => -1 / (TWO_PI * v * c)) };
}

export const randles = randlesSpectrum('D:/lab/S1_EIS_3p60V.txt', 4.2, 35, 2e-5, 0.88, 18);
export const randlesFit: FitOutcomeLike = {
  model_key: 'zview_segmented_rq_rwo',
  model_label: 'Rs + (Rct∥CPE) + Wo',
  parameters: { Rs: 4.2, CPE_T: 2e-5, CPE_P: 0.88, Rct: 35, Wo_R: 400, Wo_T: 40, Wo_P: 0.5 },
};

type Complex = [number, number];
const cmul = (a: Complex, b: Complex): Complex => [a[0] * b[0] - a[1] * b[1], a[0] * b[1] + a[1] * b[0]];
const cdiv = (a: Complex, b: Complex): Complex => {
  const d = b[0] * b[0] + b[1] * b[1];
  return [(a[0] * b[0] + a[1] * b[1]) / d, (a[1] * b[0] - a[0] * b[1]) / d];
};
const csqrt = (a: Complex): Complex => {
  const r = Math.hypot(a[0], a[1]);
  const re = Math.sqrt((r + a[0]) / 2);
  const im = Math.sign(a[1] || 1) * Math.sqrt(Math.max(0, (r - a[0]) / 2));
  return [re, im];
};
const ccoth = (a: Complex): Complex => {
  // coth(x + iy) = (sinh 2x − i sin 2y) / (cosh 2x − cos 2y)
  const d = Math.cosh(2 * a[0]) - Math.cos(2 * a[1]);
  return [Math.sinh(2 * a[0]) / d, -Math.sin(2 * a[1]) / d];
};

/** Rs + blocking transmission line: √(R_ion·Z_Q)·coth(√(R_ion/Z_Q)), Z_Q = 1/(Q(jω)^n). */
export function tlmBlockingSpectrum(path: string, rs: number, rIon: number, q: number, n: number): SpectrumLike {
  const f = logFrequencies(1e5, 0.01, 50);
  const zr: number[] = [];
  const zi: number[] = [];
  for (const v of f) {
    const w = TWO_PI * v;
    const zq = cdiv([1, 0], [q * w ** n * Math.cos((n * Math.PI) / 2), q * w ** n * Math.sin((n * Math.PI) / 2)]);
    const z = cmul(csqrt(cmul([rIon, 0], zq)), ccoth(csqrt(cdiv([rIon, 0], zq))));
    zr.push(rs + z[0]);
    zi.push(z[1]);
  }
  return { metadata: { file_path: path }, freq_hz: f, z_real_ohm: zr, z_imag_ohm: zi };
}

export const porous = tlmBlockingSpectrum('D:/lab/S2_TLM_3p20V.txt', 2.1, 100, 5e-3, 0.92);
export const porousFit: FitOutcomeLike = {
  model_key: 'zview_tlm_blocking',
  model_label: 'TLM (blocking)',
  parameters: { Rs: 2.1, R_ion: 100, Q_dl: 5e-3, n_dl: 0.92 },
};

/** A film with flat-band potential −0.40 V: 1/(C/A)² = k·(E − E0) with k = 4e9 cm⁴·F⁻²·V⁻¹. */
export const mottSchottkyQueue: SpectrumLike[] = [0, 0.1, 0.2, 0.3, 0.4, 0.5].map((e) =>
  capacitorSpectrum(`D:/film/F1_${e.toFixed(2).replace('.', 'p')}V.txt`, 12, 1.13 / Math.sqrt(4e9 * (e + 0.4))),
);

const R = 8.314462618;
/** A solid electrolyte pellet whose bulk resistance follows σ = 300·exp(−32 kJ·mol⁻¹/RT) S/cm. */
export const temperatureQueue: Array<{ spectrum: SpectrumLike; fit: FitOutcomeLike }> = [25, 35, 45, 55, 65, 75].map((t) => {
  const k = 0.05 / 1.13;
  const rb = k / (300 * Math.exp(-32e3 / (R * (t + 273.15))));
  const spectrum = randlesSpectrum(`D:/ssE/S3_${t}C.txt`, rb, 3 * rb, 1e-6, 0.9, 50);
  return { spectrum, fit: { model_key: 'zview_blocking_rq_q', model_label: 'Rs + (Rct∥Q1) + Q', parameters: { Rs: rb, Q1: 1e-6, n1: 0.9, Rct: 3 * rb, Q_blk: 1e-5, n_blk: 0.9 } } };
});

export function axisPointsOf(items: Array<{ spectrum: SpectrumLike; fit: FitOutcomeLike | null }>, metric = 'Rct'): EisAxisPoint[] {
  return items.map(({ spectrum, fit }, idx) => {
    const info = parseSpectrumFileName(spectrum.metadata.file_path);
    const v = fit?.parameters[metric];
    return {
      idx,
      key: spectrum.metadata.file_path,
      fileName: spectrum.metadata.file_path.split(/[\\/]/).pop() ?? '',
      sampleId: info.sampleId,
      hasExplicitSampleId: info.hasExplicitSampleId,
      shortLabel: info.shortLabel,
      voltageV: info.voltageV,
      temperatureC: info.temperatureC,
      timeMin: info.timeMin,
      fit,
      isDirty: false,
      metricVal: typeof v === 'number' ? v : null,
    };
  });
}
