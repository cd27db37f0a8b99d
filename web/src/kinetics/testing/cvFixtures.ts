// Small synthetic CV curves for the tests: Gaussian peaks of chosen height on a chosen
// background, one complete cycle, anodic sweep up and cathodic sweep down.
import type { CvCurve } from '../types';

export interface SyntheticCvOptions {
  rateMvPerS: number | null;
  /** Anodic peaks: potential (V), height (A), width σ (V). */
  anodic: Array<[number, number, number]>;
  /** Cathodic peaks: potential (V), height (A, positive number; drawn negative), width σ (V). */
  cathodic: Array<[number, number, number]>;
  eMin?: number;
  eMax?: number;
  step?: number;
  /** Background current per branch (A) as a function of potential; anodic side, cathodic mirrored. */
  background?: (e: number) => number;
  id?: string;
  fileName?: string;
  signature?: string;
  label?: string;
}

function gauss(e: number, mu: number, sigma: number): number {
  return Math.exp(-0.5 * ((e - mu) / sigma) ** 2);
}

export function syntheticCvCurve(o: SyntheticCvOptions): CvCurve {
  const eMin = o.eMin ?? 0;
  const eMax = o.eMax ?? 1;
  const step = o.step ?? 0.002;
  const n = Math.round((eMax - eMin) / step) + 1;
  const up = Array.from({ length: n }, (_, k) => Number((eMin + k * step).toFixed(6)));
  const down = up.slice().reverse();
  const bg = o.background ?? (() => 0);
  const ia = up.map((e) => bg(e) + o.anodic.reduce((s, [mu, h, sg]) => s + h * gauss(e, mu, sg), 0));
  const ic = down.map((e) => -bg(e) - o.cathodic.reduce((s, [mu, h, sg]) => s + h * gauss(e, mu, sg), 0));
  const t = (k: number) => (o.rateMvPerS ? (k * step) / (o.rateMvPerS * 0.001) : k);
  const ta = up.map((_, k) => t(k));
  const tc = down.map((_, k) => t(n - 1 + k));
  const id = o.id ?? `cv-test-${o.rateMvPerS ?? 'none'}`;
  return {
    curveId: id,
    label: o.label ?? '',
    fileName: o.fileName ?? `${id}.txt`,
    sourcePath: o.fileName ?? `${id}.txt`,
    contentSignature: o.signature ?? `sig-${id}`,
    sourceFormat: 'tabular',
    nominalScanRateMvPerS: o.rateMvPerS,
    empiricalScanRateMvPerS: null,
    scanRateSource: o.rateMvPerS ? 'header' : 'missing',
    detectedSignConvention: 'iupac_anodic_pos',
    normalizedToIupac: false,
    cycles: [
      {
        cycleNumber: 1,
        isComplete: true,
        potentialV: [...up, ...down.slice(1)],
        currentA: [...ia, ...ic.slice(1)],
        timeS: [...ta, ...tc.slice(1)],
        anodic: { potentialV: up, currentA: ia, timeS: ta },
        cathodic: { potentialV: down, currentA: ic, timeS: tc },
      },
    ],
    activeMassMg: null,
    electrodeAreaCm2: null,
    warnings: [],
  };
}

/** A set of curves whose peak heights follow |i_p| = a·v^b exactly (v in V/s), 58 mV apart. */
export function powerLawCvSet(rates: number[], b: number, a = 1e-3, e0 = 0.5): CvCurve[] {
  return rates.map((r) =>
    syntheticCvCurve({
      rateMvPerS: r,
      anodic: [[e0 + 0.029, a * (r * 0.001) ** b, 0.04]],
      cathodic: [[e0 - 0.029, a * (r * 0.001) ** b, 0.04]],
      step: 0.001,
      id: `cv-pl-${r}`,
    }),
  );
}
