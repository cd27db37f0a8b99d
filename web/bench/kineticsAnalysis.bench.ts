// Kinetics engines on realistic sizes (targets: five CV curves of 2,000 points analysed in under
// 100 ms; a symmetric-cell Butler–Volmer analysis of a 2,000-point curve in under 50 ms).
// Run: cd web && npx vitest bench --run bench/kineticsAnalysis.bench.ts
// The CV set has two redox couples on a capacitive background per curve, analysed with pre-onset
// baselines (the most expensive mode); the symmetric cell follows coupled Butler–Volmer kinetics
// with α = 0.45 and a little uncompensated resistance, so the fit has work to do.
import { bench, describe } from 'vitest';
import { analyzeCvSet } from '../src/kinetics/analysis/cvAnalysis';
import { analyzeSymmetricCell } from '../src/kinetics/analysis/symmetricCell';
import type { CvCurve } from '../src/kinetics/types';

const g = (e: number, mu: number, s: number) => Math.exp(-0.5 * ((e - mu) / s) ** 2);

function cvCurve(rateMvPerS: number, index: number): CvCurve {
  const n = 1000;
  const v = rateMvPerS * 0.001;
  const up = Array.from({ length: n }, (_, k) => 3.0 + (1.4 * k) / (n - 1));
  const down = up.slice().reverse();
  const ia = up.map((e) => 0.02 * v + 0.01 * Math.sqrt(v) * (g(e, 3.47, 0.05) + 0.3 * g(e, 4.1, 0.05)));
  const ic = down.map((e) => -(0.02 * v + 0.01 * Math.sqrt(v) * (g(e, 3.43, 0.05) + 0.3 * g(e, 4.06, 0.05))));
  const t = (k: number) => (k * 1.4) / (n - 1) / v;
  const ta = up.map((_, k) => t(k));
  const tc = down.map((_, k) => t(n - 1 + k));
  return {
    curveId: `bench-${index}`,
    label: '',
    fileName: `bench_${index}.txt`,
    sourcePath: `bench_${index}.txt`,
    contentSignature: `bench-${index}`,
    sourceFormat: 'tabular',
    nominalScanRateMvPerS: rateMvPerS,
    empiricalScanRateMvPerS: null,
    scanRateSource: 'header',
    detectedSignConvention: 'iupac_anodic_pos',
    normalizedToIupac: false,
    cycles: [
      {
        cycleNumber: 1,
        isComplete: true,
        potentialV: [...up, ...down],
        currentA: [...ia, ...ic],
        timeS: [...ta, ...tc],
        anodic: { potentialV: up, currentA: ia, timeS: ta },
        cathodic: { potentialV: down, currentA: ic, timeS: tc },
      },
    ],
    activeMassMg: 3,
    electrodeAreaCm2: 1,
    warnings: [],
  };
}

const curves = [0.1, 0.2, 0.5, 1, 2].map(cvCurve);
const config = { baselineMode: 'linear_prepeak' as const, electrodeAreaValue: 1, concentrationValue: 0.02, activeMassMg: 3 };

const F = 96485.33212;
const R = 8.314462618;
const VT = (R * 298.15) / F;
const E: number[] = [];
const J: number[] = [];
for (let k = 0; k < 2000; k++) {
  // Current density grid, potential from the two-interface Butler–Volmer law with α = 0.45.
  const j = -3 + (6 * k) / 1999;
  const x = (y: number, a: number) => {
    let z = Math.asinh(y / 2) * 2;
    for (let it = 0; it < 40; it++) z -= (Math.exp(a * z) - Math.exp(-(1 - a) * z) - y) / (a * Math.exp(a * z) + (1 - a) * Math.exp(-(1 - a) * z));
    return z;
  };
  E.push(VT * (x(j / 0.6, 0.45) + x(j / 0.6, 0.55)) + j * 1e-3 * 0.3);
  J.push(j);
}
const cell = {
  potentialV: E,
  jMaCm2: J,
  areaCm2: 1,
  tempK: 298.15,
  lprHalfWindowMv: 15,
  electronNumberN: 1,
  twoElectrodeSeries: true,
  manualEtaMinMv: null,
  manualEtaMaxMv: null,
};

describe('kinetics engines', () => {
  bench('analyzeCvSet: 5 curves × 2,000 points, pre-onset baselines', () => {
    analyzeCvSet({ curves, config });
  });
  bench('analyzeSymmetricCell: 2,000-point Butler–Volmer curve', () => {
    analyzeSymmetricCell(cell);
  });
});
