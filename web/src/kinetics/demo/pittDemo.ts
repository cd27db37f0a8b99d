// A synthetic six-step PITT measurement of a planar film: every transient is the exact
// finite-slab series, so each step's diffusion coefficient is known.
import type { PittDataset, PittStep } from '../types';
import { defaultPittConfig, type PittConfig } from '../analysis/pitt';
import { pittDatasetId } from '../parsers/pitt';
import { roundDecimals, sha256Hex, signatureNumber } from './demoCommon';

export const PITT_DEMO_THICKNESS_M = 4e-5;

/** The six steps: start and target potential (V), true D (cm²·s⁻¹) and total charge ΔQ∞ (C). */
export const PITT_DEMO_STEPS = [
  { start: 3.55, target: 3.65, dCm2PerS: 4.5e-9, deltaQInfC: 0.085 },
  { start: 3.65, target: 3.75, dCm2PerS: 6.2e-9, deltaQInfC: 0.145 },
  { start: 3.75, target: 3.85, dCm2PerS: 8.4e-9, deltaQInfC: 0.195 },
  { start: 3.85, target: 3.95, dCm2PerS: 4.1e-9, deltaQInfC: 0.24 },
  { start: 3.95, target: 4.05, dCm2PerS: 7.1e-9, deltaQInfC: 0.16 },
  { start: 4.05, target: 4.15, dCm2PerS: 5.4e-9, deltaQInfC: 0.115 },
] as const;

/** Times within a step: dense at the start, coarser later, ending at the step length. */
export function pittDemoTimeGrid(durationS: number): number[] {
  const out: number[] = [];
  const run = (from: number, to: number, step: number) => {
    for (let k = 0; ; k++) {
      const t = roundDecimals(from + k * step, 4);
      if (t > to + 1e-9) break;
      out.push(t);
    }
  };
  run(0.5, 10, 0.5);
  run(12, 60, 2);
  run(70, 300, 10);
  run(340, 1200, 40);
  run(1300, 7200, 100);
  const kept = out.filter((t) => t <= durationS);
  if (kept[kept.length - 1] !== durationS) kept.push(durationS);
  return kept;
}

/** Current of a potential step into a film of thickness L (m): exact series, D in m²·s⁻¹. */
export function pittSlabCurrent(tauS: number, deltaQC: number, dM2PerS: number, lengthM: number): number {
  let sum = 0;
  for (let k = 0; k < 200; k++) {
    const e = -((2 * k + 1) ** 2 * Math.PI ** 2 * dM2PerS * tauS) / (4 * lengthM * lengthM);
    if (e < -740) break;
    sum += Math.exp(e);
  }
  return ((2 * deltaQC * dM2PerS) / (lengthM * lengthM)) * sum;
}

export interface PittDemo {
  dataset: PittDataset;
  config: PittConfig;
  groundTruth: Array<{ stepNumber: number; targetPotentialV: number; dTrueCm2PerS: number; deltaQInfC: number }>;
  description: string;
}

export function createPittDemoDataset(): PittDemo {
  const fileName = 'Demo_Cathode_PITT_40um_3.65_4.15V.mpt';
  const sourcePath = `demo/${fileName}`;
  const grid = pittDemoTimeGrid(7200);
  const fullT = [0];
  const fullE = [3.55];
  const fullI = [0];
  const steps: PittStep[] = PITT_DEMO_STEPS.map((s, k) => {
    const start = k * 7200;
    const current = grid.map((t) => pittSlabCurrent(t, s.deltaQInfC, s.dCm2PerS * 1e-4, PITT_DEMO_THICKNESS_M));
    const timeS = grid.map((t) => start + t);
    timeS.forEach((t, i) => {
      fullT.push(t);
      fullE.push(s.target);
      fullI.push(current[i]);
    });
    return {
      stepNumber: k + 1,
      startPotentialV: s.start,
      targetPotentialV: s.target,
      equilibriumPotentialV: s.target,
      deltaPotentialV: roundDecimals(s.target - s.start, 6),
      midPotentialV: roundDecimals((s.start + s.target) / 2, 6),
      stepStartTimeS: start,
      stepDurationS: 7200,
      hasFollowingRest: false,
      restDurationS: null,
      timeS,
      tauS: grid.slice(),
      potentialV: grid.map(() => s.target),
      currentA: current,
    };
  });
  const stepText = PITT_DEMO_STEPS.map((s) => `${signatureNumber(s.target)}:${signatureNumber(s.dCm2PerS)}:${signatureNumber(s.deltaQInfC)}`).join('|');
  const dataset: PittDataset = {
    datasetId: pittDatasetId({ sourcePath, fileName }),
    fileName,
    sourcePath,
    contentSignature: sha256Hex(`pitt-demo-wbhw1979-v1:40:${stepText}`),
    sourceFormat: 'synthetic_demo',
    steps,
    fullTimeS: fullT,
    fullPotentialV: fullE,
    fullCurrentA: fullI,
    headerElectrodeAreaCm2: 1.13,
    headerActiveMassMg: 12.4,
    headerThicknessUm: 40,
    warnings: [],
  };
  return {
    dataset,
    config: { ...defaultPittConfig, thicknessValue: 40, thicknessUnit: 'um', electrodeAreaValue: 1.13, electrodeAreaUnit: 'cm2' },
    groundTruth: PITT_DEMO_STEPS.map((s, k) => ({ stepNumber: k + 1, targetPotentialV: s.target, dTrueCm2PerS: s.dCm2PerS, deltaQInfC: s.deltaQInfC })),
    description: '6 阶跃插层正极薄膜 PITT 演示数据 (3.65 V → 4.15 V, L = 40 μm, 200 项有限平板精确级数)',
  };
}
