// Two synthetic multi-scan-rate CV sets built from closed-form currents: a hybrid
// intercalation-pseudocapacitive electrode whose current is exactly k₁v + k₂v^½ at every
// potential, and a two-couple cathode whose peak heights follow Randles–Ševčík for known D.
import type { CvCurve, CvCycle } from '../types';
import { resolveCvConfig, type CvConfig } from '../analysis/cvConfig';
import { DEMO_FARADAY as F, DEMO_GAS_CONSTANT as R, gaussian as G, roundDecimals, sha256Hex, signatureNumber } from './demoCommon';

export const CV_DEMO_SCAN_RATES_MV_S = [0.1, 0.2, 0.5, 1, 2] as const;

export interface CvDemoSet {
  curves: CvCurve[];
  config: CvConfig;
  description: string;
}

function rateText(s: number): string {
  return signatureNumber(s).replace('.', 'p');
}

function grid(start: number, step: number, count: number): number[] {
  return Array.from({ length: count }, (_, k) => roundDecimals(start + step * k, 4));
}

interface Sweep {
  potentialV: number[];
  currentA: number[];
  timeS: number[];
}

// Sweeps and a running clock: each point after the first of a sweep adds 0.004/v s.
class Clock {
  t = 0;
  sweep(potentials: number[], current: (e: number) => number, v: number): Sweep {
    const out: Sweep = { potentialV: [], currentA: [], timeS: [] };
    potentials.forEach((e, k) => {
      if (k > 0) this.t += 0.004 / v;
      out.potentialV.push(e);
      out.currentA.push(current(e));
      out.timeS.push(roundDecimals(this.t, 4));
    });
    return out;
  }
}

function cycleOf(cycleNumber: number, fwd: Sweep, back: Sweep): CvCycle {
  return {
    cycleNumber,
    isComplete: true,
    potentialV: [...fwd.potentialV, ...back.potentialV.slice(1)],
    currentA: [...fwd.currentA, ...back.currentA.slice(1)],
    timeS: [...fwd.timeS, ...back.timeS.slice(1)],
    anodic: { potentialV: fwd.potentialV, currentA: fwd.currentA, timeS: fwd.timeS },
    cathodic: { potentialV: back.potentialV, currentA: back.currentA, timeS: back.timeS },
  };
}

function curveRecord(fileName: string, signatureText: string, label: string, s: number, massMg: number, cycles: CvCycle[]): CvCurve {
  return {
    curveId: `cv-${sha256Hex(fileName.toLowerCase()).slice(0, 16)}-0`,
    label,
    fileName,
    sourcePath: fileName,
    contentSignature: sha256Hex(signatureText),
    sourceFormat: 'synthetic',
    nominalScanRateMvPerS: s,
    empiricalScanRateMvPerS: s,
    scanRateSource: 'header',
    detectedSignConvention: 'iupac_anodic_pos',
    normalizedToIupac: false,
    cycles,
    activeMassMg: massMg,
    electrodeAreaCm2: 1.13,
    warnings: [],
  };
}

/** Hybrid-electrode shapes (A): capacitive per V/s and diffusive per (V/s)^½ of each branch. */
export const hybridShapes = {
  anodicCapacitive: (E: number) => 0.18 + 0.12 * G(E, 1.74, 0.16) + 0.045 * G(E, 1.52, 0.14),
  cathodicCapacitive: (E: number) => -(0.18 + 0.115 * G(E, 1.69, 0.16) + 0.042 * G(E, 1.48, 0.14)),
  anodicDiffusive: (E: number) => 0.0022 + 0.0145 * G(E, 1.745, 0.072) + 0.0032 * G(E, 1.88, 0.11),
  cathodicDiffusive: (E: number) => -(0.0022 + 0.0138 * G(E, 1.673, 0.074) + 0.003 * G(E, 1.55, 0.11)),
};

export function createCvHybridDemoSet(): CvDemoSet {
  const forward = grid(1.2, 0.004, 251);
  const backward = forward.slice().reverse();
  const h = hybridShapes;
  const curves = CV_DEMO_SCAN_RATES_MV_S.map((s) => {
    const v = s * 0.001;
    const clock = new Clock();
    const cycles = [1, 2].map((number) => {
      const scale = number === 1 ? 1.03 : 1;
      const fwd = clock.sweep(forward, (E) => scale * (h.anodicCapacitive(E) * v + h.anodicDiffusive(E) * Math.sqrt(v)), v);
      const back = clock.sweep(backward, (E) => scale * (h.cathodicCapacitive(E) * v + h.cathodicDiffusive(E) * Math.sqrt(v)), v);
      return cycleOf(number, fwd, back);
    });
    return curveRecord(`TNb2O5_Hybrid_CV_${rateText(s)}mVs.mpt`, `demo:cv:tnb2o5:v1:${signatureNumber(s)}`, `T-Nb₂O₅ 混合电极 (${s} mV·s⁻¹)`, s, 2.4, cycles);
  });
  return {
    curves,
    config: resolveCvConfig({
      referenceScanRateMvPerS: 1,
      electronCount: 1,
      electrodeAreaValue: 1.13,
      electrodeAreaUnit: 'cm2',
      concentrationValue: 0.022,
      concentrationUnit: 'mol_cm3',
      temperatureC: 25,
    }),
    description: 'T-Nb₂O₅ 嵌入赝电容混合电极 5 扫速演示集 (0.1–2.0 mV·s⁻¹, 1.20–2.20 V vs. Li/Li⁺)',
  };
}

/** Randles–Ševčík amplitude (A·(V/s)^−½) of the dual-redox demo for D in cm²·s⁻¹. */
export function dualRedoxAmplitude(dCm2PerS: number): number {
  return 0.44629 * F * 1.13e-4 * 22500 * Math.sqrt((F * dCm2PerS * 1e-4) / (R * 298.15));
}

/** The two couples of the dual-redox demo with their generating diffusion coefficients (cm²·s⁻¹). */
export const DUAL_REDOX_TRUTH = [
  { formalPotentialV: 3.45, dCm2PerS: 2.4e-10 },
  { formalPotentialV: 4.08, dCm2PerS: 4.5e-11 },
] as const;

export function createCvDualRedoxDemoSet(): CvDemoSet {
  const forward = grid(3.05, 0.004, 339);
  const backward = forward.slice().reverse();
  const i1 = dualRedoxAmplitude(DUAL_REDOX_TRUTH[0].dCm2PerS);
  const i2 = dualRedoxAmplitude(DUAL_REDOX_TRUTH[1].dCm2PerS);
  const curves = CV_DEMO_SCAN_RATES_MV_S.map((s) => {
    const v = s * 0.001;
    const sv = Math.sqrt(v);
    const u = 0.033 + 0.004 * Math.log10(s / 0.1 + 1);
    const w = 0.038 + 0.006 * Math.log10(s / 0.1 + 1);
    const clock = new Clock();
    const fwd = clock.sweep(forward, (E) => 0.018 * v + i1 * sv * G(E, 3.45 + u, 0.048) + i2 * sv * G(E, 4.08 + w, 0.052), v);
    const back = clock.sweep(backward, (E) => -(0.018 * v + i1 * sv * G(E, 3.45 - u, 0.048) + i2 * sv * G(E, 4.08 - w, 0.052)), v);
    return curveRecord(`LMFP_DualRedox_CV_${rateText(s)}mVs.mpt`, `demo:cv:lmfp-dual:v1:${signatureNumber(s)}`, `LMFP 双平台正极 (${s} mV·s⁻¹)`, s, 3.2, [
      cycleOf(2, fwd, back),
    ]);
  });
  return {
    curves,
    config: resolveCvConfig({
      baselineMode: 'linear_prepeak',
      referenceScanRateMvPerS: 1,
      electronCount: 1,
      electrodeAreaValue: 1.13,
      electrodeAreaUnit: 'cm2',
      concentrationValue: 0.0225,
      concentrationUnit: 'mol_cm3',
      temperatureC: 25,
      activeMassMg: 3.2,
    }),
    description: 'LMFP 双氧化还原电对 5 扫速演示集 (Fe²⁺/Fe³⁺ 3.45 V + Mn²⁺/Mn³⁺ 4.08 V, 0.1–2.0 mV·s⁻¹)',
  };
}
