// The six built-in synthetic measurements: four GITT experiments on different electrode
// materials, a multi-potential single-pulse DCIR test and a bidirectional HPPC test on a full
// cell. Each is generated from a few physical parameters, so its expected results are known.
import type { ProgramStep } from '../canonical/types';
import {
  appendGittPulse,
  SyntheticDatasetBuilder,
  type GittPulseParameters,
  type LoadedPulseDataset,
} from './syntheticBuilder';

export type DemoScenarioId =
  | 'ncm811_half_cell_gitt'
  | 'lfp_two_phase_gitt'
  | 'graphite_anode_gitt'
  | 'na_hard_carbon_gitt'
  | 'coin_single_pulse_dcir'
  | 'full_cell_hppc';

const step = (
  stepId: number,
  stepTypeCode: number,
  recordIntervalS: number,
  durationS: number,
  currentMa: number,
  stopVoltageV: number | null = null,
): ProgramStep => ({
  stepId,
  stepTypeCode,
  durationMs: durationS * 1000,
  stopVoltageV,
  currentMa,
  recordIntervalMs: recordIntervalS * 1000,
  loop: null,
});

const loopStep = (stepId: number, startStepId: number, cycleCount: number): ProgramStep => ({
  stepId,
  stepTypeCode: 7,
  durationMs: null,
  stopVoltageV: null,
  currentMa: null,
  recordIntervalMs: null,
  loop: { startStepId, cycleCount },
});

export interface GittSeries {
  polarity: 'charge' | 'discharge';
  pulseDurationS: number;
  currentA: number;
  ohmicResistanceOhm: number;
  pulseVendorStepId: string;
  restVendorStepId: string;
  deltaEsV: readonly number[];
  diffusionCm2PerS: readonly number[];
}

export interface GittDemoDefinition {
  scenarioId: DemoScenarioId;
  datasetId: string;
  fileName: string;
  startVoltageV: number;
  diffusionLengthCm: number;
  restDurationS: number;
  series: readonly GittSeries[];
  activeMassMg: number;
  remark: string;
  programSteps: ProgramStep[];
}

const GRAPHITE_LENGTH_CM = (() => {
  const massG = 0.0015;
  const molarMass = 72.07;
  const molarVolume = molarMass / 2.26;
  const area = Math.PI * 0.7 * 0.7;
  return (massG * molarVolume) / (molarMass * area);
})();

// Each experiment lies in its material's real potential window: NCM811 below 4.3 V, LFP with its
// two-phase plateau near 3.42 V, graphite within 0.05–0.25 V and hard carbon within 0.01–1.2 V vs Na.
// Every pulse's ΔE_s/ΔE_τ, and so its diffusion coefficient, is set by D, τ and L alone (ΔE_τ follows
// ΔE_s); the rest steps ΔE_s to keep the curves, pulse transients included, inside those windows.
export const GITT_DEMOS: readonly GittDemoDefinition[] = [
  {
    scenarioId: 'ncm811_half_cell_gitt',
    datasetId: 'demo-ncm811-half-cell-gitt',
    fileName: 'Demo-NCM811-HalfCell-Bidirectional-GITT-4.0mg.ndax',
    startVoltageV: 3.7,
    diffusionLengthCm: 0.001 / 3,
    restDurationS: 1800,
    series: [
      {
        polarity: 'charge',
        pulseDurationS: 600,
        currentA: 55e-6,
        ohmicResistanceOhm: 25,
        pulseVendorStepId: '2',
        restVendorStepId: '3',
        deltaEsV: [0.024, 0.028, 0.032, 0.032, 0.032, 0.032, 0.032, 0.028, 0.024, 0.016],
        diffusionCm2PerS: [1.1e-11, 1.2e-11, 1.3e-11, 1.2e-11, 1.0e-11, 8.5e-12, 6e-12, 3e-12, 1.4e-12, 1.1e-12],
      },
      {
        polarity: 'discharge',
        pulseDurationS: 600,
        currentA: -55e-6,
        ohmicResistanceOhm: 25,
        pulseVendorStepId: '4',
        restVendorStepId: '5',
        deltaEsV: [-0.02, -0.028, -0.036, -0.04, -0.044, -0.048, -0.048, -0.048, -0.052, -0.052, -0.052, -0.052],
        diffusionCm2PerS: [1.2e-12, 1.8e-12, 4.5e-12, 8e-12, 1.1e-11, 1.2e-11, 1.2e-11, 1e-11, 8.5e-12, 6.5e-12, 4.5e-12, 3e-12],
      },
    ],
    activeMassMg: 4,
    remark: 'NCM811 half-cell bidirectional GITT (3.70-3.98-3.46 V)',
    programSteps: [
      step(1, 4, 10, 600, 0),
      step(2, 1, 10, 600, 0.055, 4.35),
      step(3, 4, 30, 1800, 0),
      step(4, 2, 10, 600, -0.055, 2.8),
      step(5, 4, 30, 1800, 0),
      loopStep(6, 2, 30),
    ],
  },
  {
    scenarioId: 'lfp_two_phase_gitt',
    datasetId: 'demo-lfp-two-phase-gitt',
    fileName: 'Demo-LFP-TwoPhase-GITT-3.0mg.ndax',
    startVoltageV: 3.5,
    diffusionLengthCm: 0.0005 / 3,
    restDurationS: 1800,
    series: [
      {
        polarity: 'discharge',
        pulseDurationS: 300,
        currentA: -40e-6,
        ohmicResistanceOhm: 30,
        pulseVendorStepId: '2',
        restVendorStepId: '3',
        deltaEsV: [-0.0144, -0.0153, -0.0153, -0.0018, -0.00225, -0.00225, -0.00225, -0.00225, -0.0027, -0.027, -0.063, -0.1125],
        diffusionCm2PerS: [4.2e-12, 3.8e-12, 3.2e-12, 1.4e-13, 1.2e-13, 1.1e-13, 1.2e-13, 1.3e-13, 1.5e-13, 2.8e-12, 3.2e-12, 2.6e-12],
      },
    ],
    activeMassMg: 3,
    remark: 'LFP LiFePO4 two-phase GITT (3.50-3.24 V)',
    programSteps: [step(1, 4, 10, 600, 0), step(2, 2, 10, 300, -0.04, 2.5), step(3, 4, 30, 1800, 0), loopStep(4, 2, 20)],
  },
  {
    scenarioId: 'graphite_anode_gitt',
    datasetId: 'demo-graphite-anode-gitt',
    fileName: 'Demo-Graphite-Anode-Bidirectional-GITT-1.5mg.ndax',
    startVoltageV: 0.19,
    diffusionLengthCm: GRAPHITE_LENGTH_CM,
    restDurationS: 1800,
    series: [
      {
        polarity: 'discharge',
        pulseDurationS: 300,
        currentA: -30e-6,
        ohmicResistanceOhm: 20,
        pulseVendorStepId: '2',
        restVendorStepId: '3',
        deltaEsV: [-0.0168, -0.0168, -0.0156, -0.0024, -0.0096, -0.0024, -0.0048, -0.0072],
        diffusionCm2PerS: [4.5e-11, 3.8e-11, 2.8e-11, 1.5e-12, 2.2e-11, 1.4e-12, 1.8e-11, 2.4e-11],
      },
      {
        polarity: 'charge',
        pulseDurationS: 300,
        currentA: 30e-6,
        ohmicResistanceOhm: 20,
        pulseVendorStepId: '4',
        restVendorStepId: '5',
        deltaEsV: [0.0072, 0.0048, 0.0024, 0.0096, 0.0024, 0.0156, 0.0168, 0.0168],
        diffusionCm2PerS: [2.6e-11, 2e-11, 1.5e-12, 2.4e-11, 1.6e-12, 3e-11, 4e-11, 4.6e-11],
      },
    ],
    activeMassMg: 1.5,
    remark: 'Graphite LiC6 anode bidirectional GITT (0.19-0.11-0.19 V)',
    programSteps: [
      step(1, 4, 10, 600, 0),
      step(2, 2, 10, 300, -0.03, 0.005),
      step(3, 4, 30, 1800, 0),
      step(4, 1, 10, 300, 0.03, 1.2),
      step(5, 4, 30, 1800, 0),
      loopStep(6, 2, 20),
    ],
  },
  {
    scenarioId: 'na_hard_carbon_gitt',
    datasetId: 'demo-na-hard-carbon-gitt',
    fileName: 'Demo-Hard-Carbon-Na-GITT-2.0mg.ndax',
    startVoltageV: 1.2,
    diffusionLengthCm: 0.0008 / 3,
    restDurationS: 1800,
    series: [
      {
        polarity: 'discharge',
        pulseDurationS: 300,
        currentA: -40e-6,
        ohmicResistanceOhm: 35,
        pulseVendorStepId: '2',
        restVendorStepId: '3',
        deltaEsV: [-0.105, -0.098, -0.098, -0.098, -0.091, -0.084, -0.077, -0.0105, -0.0105, -0.00875, -0.007, -0.007],
        diffusionCm2PerS: [1.4e-11, 1.3e-11, 1.2e-11, 1.1e-11, 1e-11, 8.5e-12, 6.5e-12, 3.2e-13, 2.8e-13, 2.5e-13, 2.6e-13, 3e-13],
      },
    ],
    activeMassMg: 2,
    remark: 'Sodium-ion hard carbon anode GITT (1.20-0.51 V, Na+)',
    programSteps: [step(1, 4, 10, 600, 0), step(2, 2, 10, 300, -0.04, 0.005), step(3, 4, 30, 1800, 0), loopStep(4, 2, 20)],
  },
];

export function buildGittDemoDataset(def: GittDemoDefinition): LoadedPulseDataset {
  const b = new SyntheticDatasetBuilder(def.scenarioId, def.fileName);
  const pre: number[] = [];
  for (let t = 0; t <= 600; t += 10) pre.push(t);
  b.appendStep({
    analysisStepId: 'gitt-pre-rest-0',
    vendorStepId: '1',
    vendorStepType: 'Rest',
    canonicalStepType: 'rest',
    sampleTimesS: pre,
    currentAtS: () => 0,
    voltageAtS: () => def.startVoltageV,
  });
  let v = def.startVoltageV;
  let n = 1;
  for (const s of def.series) {
    for (let k = 0; k < s.deltaEsV.length; k++) {
      const p: GittPulseParameters = {
        polarity: s.polarity,
        pulseDurationS: s.pulseDurationS,
        restDurationS: def.restDurationS,
        currentA: s.currentA,
        deltaEsV: s.deltaEsV[k],
        diffusionCm2PerS: s.diffusionCm2PerS[k],
        ohmicResistanceOhm: s.ohmicResistanceOhm,
        pulseVendorStepId: s.pulseVendorStepId,
        restVendorStepId: s.restVendorStepId,
      };
      v = appendGittPulse(b, n++, v, def.diffusionLengthCm, p);
    }
  }
  return b.build(def.datasetId, {
    activeMassMg: def.activeMassMg,
    remark: def.remark,
    currentRangeMa: 1,
    voltageRangeV: 5,
    programSteps: def.programSteps,
  });
}

const range = (from: number, to: number, stepS = 1): number[] => {
  const out: number[] = [];
  for (let t = from; t <= to; t += stepS) out.push(t);
  return out;
};

export const DCIR_LEVELS: readonly { ocvV: number; r0Ohm: number; rctOhm: number }[] = [
  { ocvV: 4.1, r0Ohm: 18, rctOhm: 12 },
  { ocvV: 3.88, r0Ohm: 19, rctOhm: 15 },
  { ocvV: 3.68, r0Ohm: 21, rctOhm: 19 },
  { ocvV: 3.48, r0Ohm: 23, rctOhm: 24 },
  { ocvV: 3.25, r0Ohm: 27, rctOhm: 32 },
];
export const DCIR_PULSE_CURRENT_A = -0.002;

export function buildDcirDemoDataset(): LoadedPulseDataset {
  const b = new SyntheticDatasetBuilder('coin_single_pulse_dcir', 'Demo-CoinCell-MultiPotential-SinglePulse-DCIR.ndax');
  const I = DCIR_PULSE_CURRENT_A;
  DCIR_LEVELS.forEach((lv, idx) => {
    const k = idx + 1;
    b.appendStep({
      analysisStepId: `dcir-pre-rest-${k}`,
      vendorStepId: '1',
      vendorStepType: 'Rest',
      canonicalStepType: 'rest',
      sampleTimesS: [0, 60, 75, 90, 105, 115, 120],
      currentAtS: () => 0,
      voltageAtS: () => lv.ocvV,
    });
    b.appendStep({
      analysisStepId: `dcir-pulse-${k}`,
      vendorStepId: '2',
      vendorStepType: 'CC_DChg',
      canonicalStepType: 'discharge',
      sampleTimesS: range(0, 30),
      currentAtS: () => I,
      voltageAtS: (t) => lv.ocvV + I * (lv.r0Ohm + lv.rctOhm * (1 - Math.exp(-t / 12))),
    });
    b.appendStep({
      analysisStepId: `dcir-post-rest-${k}`,
      vendorStepId: '3',
      vendorStepType: 'Rest',
      canonicalStepType: 'rest',
      sampleTimesS: [0, 30, 60, 90, 120],
      currentAtS: () => 0,
      voltageAtS: (t) => lv.ocvV - 0.015 * Math.exp(-t / 30),
    });
    if (idx + 1 < DCIR_LEVELS.length) {
      const next = DCIR_LEVELS[idx + 1].ocvV;
      b.appendStep({
        analysisStepId: `dcir-cond-${k}`,
        vendorStepId: '4',
        vendorStepType: 'CC_DChg',
        canonicalStepType: 'discharge',
        sampleTimesS: [0, 150, 300, 450, 600],
        currentAtS: () => I,
        voltageAtS: (t) => lv.ocvV + ((next - lv.ocvV) * t) / 600 + I * lv.r0Ohm,
      });
    }
  });
  return b.build('demo-coin-single-pulse-dcir', {
    activeMassMg: 5,
    remark: 'Coin cell multi-potential single-pulse DCIR (1s/5s/10s/18s/30s)',
    currentRangeMa: 10,
    voltageRangeV: 5,
    programSteps: [step(1, 4, 15, 120, 0), step(2, 2, 1, 30, -2, 2.5), step(3, 4, 30, 120, 0), step(4, 2, 150, 600, -0.5)],
  });
}

export const HPPC_DISCHARGE_A = -2.5;
export const HPPC_CHARGE_A = 1.875;
export const HPPC_LEVELS: readonly { socPct: number; ocvV: number; r0Ohm: number; r1Ohm: number }[] = [
  [100, 4.18, 0.024, 0.02],
  [90, 4.06, 0.021, 0.017],
  [80, 3.96, 0.02, 0.015],
  [70, 3.86, 0.019, 0.014],
  [60, 3.77, 0.018, 0.013],
  [50, 3.69, 0.018, 0.013],
  [40, 3.63, 0.02, 0.016],
  [30, 3.57, 0.023, 0.02],
  [20, 3.49, 0.03, 0.028],
  [10, 3.22, 0.048, 0.052],
].map(([socPct, ocvV, r0Ohm, r1Ohm]) => ({ socPct, ocvV, r0Ohm, r1Ohm }));

export function buildHppcDemoDataset(): LoadedPulseDataset {
  const b = new SyntheticDatasetBuilder('full_cell_hppc', 'Demo-FullCell-Bidirectional-HPPC-100to10SOC.ndax');
  const Id = HPPC_DISCHARGE_A;
  const Ic = HPPC_CHARGE_A;
  HPPC_LEVELS.forEach((lv, idx) => {
    const s = lv.socPct;
    const cold = s === 10;
    const temperatureC = cold ? 5 : 25;
    const { ocvV: ocv, r0Ohm: r0, r1Ohm: r1 } = lv;
    b.appendStep({
      analysisStepId: `hppc-pre-rest-${s}`,
      vendorStepId: '1',
      vendorStepType: 'Rest',
      canonicalStepType: 'rest',
      sampleTimesS: [0, 30, 60, 75, 90, 105, 115, 120],
      currentAtS: () => 0,
      voltageAtS: () => ocv,
      temperatureC,
    });
    const tDis = cold ? 18 : 30;
    b.appendStep({
      analysisStepId: `hppc-dis-${s}`,
      vendorStepId: '2',
      vendorStepType: 'CC_DChg',
      canonicalStepType: 'discharge',
      sampleTimesS: range(0, tDis),
      currentAtS: () => Id,
      voltageAtS: cold
        ? (t) => ocv + Id * r0 + ((2.5 - (ocv + Id * r0)) * t) / 18
        : (t) => ocv + Id * (r0 + r1 * (1 - Math.exp(-t / 10))),
      temperatureC,
    });
    b.appendStep({
      analysisStepId: `hppc-mid-rest-${s}`,
      vendorStepId: '3',
      vendorStepType: 'Rest',
      canonicalStepType: 'rest',
      sampleTimesS: range(0, 40, 5),
      currentAtS: () => 0,
      voltageAtS: (t) => ocv - 0.015 - 0.005 * Math.exp(-t / 8),
      temperatureC,
    });
    b.appendStep({
      analysisStepId: `hppc-chg-${s}`,
      vendorStepId: '4',
      vendorStepType: 'CC_Chg',
      canonicalStepType: 'charge',
      sampleTimesS: range(0, 10),
      currentAtS: () => Ic,
      voltageAtS: (t) => ocv - 0.015 + Ic * (0.95 * r0 + 0.9 * r1 * (1 - Math.exp(-t / 10))),
      temperatureC,
    });
    b.appendStep({
      analysisStepId: `hppc-post-rest-${s}`,
      vendorStepId: '5',
      vendorStepType: 'Rest',
      canonicalStepType: 'rest',
      sampleTimesS: [0, 20, 40, 60],
      currentAtS: () => 0,
      voltageAtS: () => ocv - 0.01,
      temperatureC,
    });
    const next = idx + 1 < HPPC_LEVELS.length ? HPPC_LEVELS[idx + 1].ocvV : 2.85;
    const Ik = ((-0.25 - ((Id * tDis) / 3600 + (Ic * 10) / 3600)) * 3600) / 360;
    b.appendStep({
      analysisStepId: `hppc-cond-${s}`,
      vendorStepId: '6',
      vendorStepType: 'CC_DChg',
      canonicalStepType: 'discharge',
      sampleTimesS: [0, 90, 180, 270, 360],
      currentAtS: () => Ik,
      voltageAtS: (t) => ocv + ((next - ocv) * t) / 360 + Ik * r0,
      temperatureC: 25,
    });
  });
  return b.build('demo-full-cell-hppc', {
    activeMassMg: null,
    remark: 'Full cell bidirectional HPPC 100%-10% SOC with 10% SOC cutoff at 5C',
    currentRangeMa: 10000,
    voltageRangeV: 5,
    programSteps: [
      step(1, 4, 15, 120, 0),
      step(2, 2, 1, 30, -2500, 2.5),
      step(3, 4, 5, 40, 0),
      step(4, 1, 1, 10, 1875, 4.25),
      step(5, 4, 20, 60, 0),
      step(6, 2, 90, 360, -2500),
    ],
  });
}
