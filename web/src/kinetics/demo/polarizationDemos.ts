// Synthetic polarization curves with known kinetics: two OER catalysts on a rotating disk with
// exact Tafel slopes, a carbon steel in brine with known Evans parameters, and two Li‖Li
// symmetric cells that obey coupled Butler–Volmer kinetics with α = 0.5.
import type { PolarizationCurve } from '../types';
import { defaultPolarizationAreaCm2, defaultPolarizationConfig, type EcsaPoint, type PolarizationConfig } from '../analysis/polarization';
import { DEMO_FARADAY as F, DEMO_GAS_CONSTANT as R, roundDecimals, roundExp6, sha256Hex, signatureNumber } from './demoCommon';

export interface PolarizationDemoSet {
  curves: PolarizationCurve[];
  config: PolarizationConfig;
}

function signature(prefix: string, potentials: number[]): string {
  return sha256Hex(`${prefix}:${potentials.map(signatureNumber).join(',')}`);
}

interface CurveFields {
  curveId: string;
  label: string;
  fileName: string;
  signaturePrefix: string;
  potentialV: number[];
  rawSignal: number[];
  detectedAreaCm2: number;
  detectedMassMg: number | null;
  detectedScanRateMvPerS: number;
  detectedRotationRpm: number | null;
  detectedTechnique?: 'tafel';
}

function curve(f: CurveFields): PolarizationCurve {
  const out: PolarizationCurve = {
    curveId: f.curveId,
    label: f.label,
    fileName: f.fileName,
    sourcePath: f.fileName,
    contentSignature: signature(f.signaturePrefix, f.potentialV),
    sourceFormat: 'synthetic_demo',
    potentialV: f.potentialV,
    rawSignal: f.rawSignal,
    currentBasis: 'absolute_A',
    detectedAreaCm2: f.detectedAreaCm2,
    detectedMassMg: f.detectedMassMg,
    detectedScanRateMvPerS: f.detectedScanRateMvPerS,
    detectedRotationRpm: f.detectedRotationRpm,
    warnings: [],
  };
  if (f.detectedTechnique) out.detectedTechnique = f.detectedTechnique;
  return out;
}

/** The OER catalysts: id, label, Tafel slope (V/dec) and exchange current density (mA·cm⁻²). */
export const OER_DEMO_TRUTH = [
  { id: 'NiFe_LDH_OER_1600rpm', label: 'NiFe-LDH (42 mV·dec⁻¹)', tafelVPerDec: 0.042, j0MaCm2: 2e-4 },
  { id: 'IrO2_Benchmark_OER_1600rpm', label: 'IrO₂ 参比 (62 mV·dec⁻¹)', tafelVPerDec: 0.062, j0MaCm2: 0.0045 },
] as const;

/** RHE → Hg/HgO offset of the OER demo in 1 M KOH. */
export const OER_DEMO_OFFSET_V = 0.098 + ((R * 298.15 * Math.LN10) / F) * 14;

export function createOerDemoSet(): PolarizationDemoSet & { ecsaPoints: EcsaPoint[] } {
  const curves = OER_DEMO_TRUTH.map((t) => {
    const potentials: number[] = [];
    const signal: number[] = [];
    for (let k = 0; k <= 120; k++) {
      const eRhe = 1.2 + 0.0045 * k;
      const eta = eRhe - 1.2291;
      const j = eta > -0.02 ? t.j0MaCm2 * 10 ** (eta / t.tafelVPerDec) : 0;
      const I = (Math.min(180, j + 0.06) * 0.196) / 1000;
      potentials.push(roundDecimals(eRhe - OER_DEMO_OFFSET_V + I * 6.5, 6));
      signal.push(roundExp6(I));
    }
    return curve({
      curveId: `demo-${t.id}`,
      label: t.label,
      fileName: `${t.id}.txt`,
      signaturePrefix: t.id,
      potentialV: potentials,
      rawSignal: signal,
      detectedAreaCm2: 0.196,
      detectedMassMg: 0.098,
      detectedScanRateMvPerS: 5,
      detectedRotationRpm: 1600,
    });
  });
  const ecsaPoints: EcsaPoint[] = [20, 40, 60, 80, 100, 120].map((v) => ({
    scanRateMvPerS: v,
    halfDeltaJMaCm2: roundDecimals(v * 0.001 * 12.8 + 0.012, 4),
    sourceLabel: `CV_${v}mVs`,
  }));
  return {
    curves,
    ecsaPoints,
    config: {
      ...defaultPolarizationConfig,
      reaction: 'OER',
      measuredReference: 'Hg_HgO_1M_KOH',
      targetReference: 'RHE',
      electrolytePh: 14,
      temperatureC: 25,
      electrodeAreaCm2: 0.196,
      activeMassMg: 0.098,
      ruOhm: 6.5,
      irCompensationPct: 100,
      ecsaSpecificCapUfCm2: 40,
      ecsaManualPoints: ecsaPoints,
    },
  };
}

/** Evans parameters of the corrosion demo. */
export const CORROSION_DEMO_TRUTH = { eCorrV: -0.62, jCorrUaCm2: 18.5, betaAnodicMvPerDec: 68, betaCathodicMvPerDec: 118 } as const;

export function createCorrosionDemoSet(): PolarizationDemoSet {
  const potentials: number[] = [];
  const signal: number[] = [];
  for (let k = 0; k <= 120; k++) {
    const E = roundDecimals(-0.86 + 0.004 * k, 5);
    const eta = E + 0.62;
    const i = 0.0185 * (10 ** (eta / 0.068) - 10 ** (-eta / 0.118));
    potentials.push(E);
    signal.push(roundExp6(i / 1000));
  }
  return {
    curves: [
      curve({
        curveId: 'demo-q235-nacl-polarization',
        label: 'Q235 碳钢 (3.5% NaCl)',
        fileName: 'Q235_3p5NaCl_Tafel.txt',
        signaturePrefix: 'corrosion',
        potentialV: potentials,
        rawSignal: signal,
        detectedAreaCm2: 1,
        detectedMassMg: null,
        detectedScanRateMvPerS: 1,
        detectedRotationRpm: null,
      }),
    ],
    config: {
      ...defaultPolarizationConfig,
      reaction: 'corrosion',
      measuredReference: 'SCE_sat',
      targetReference: 'SCE_sat',
      electrolytePh: 7,
      temperatureC: 25,
      electrodeAreaCm2: defaultPolarizationAreaCm2('corrosion'),
      ruOhm: 0,
      irCompensationPct: 0,
      lprHalfWindowMv: 15,
      corrosionEquivalentWeightG: 27.92,
      corrosionDensityGPerCm3: 7.87,
    },
  };
}

/** The Li‖Li cells: id, label, j₀ (mA·cm⁻²), E₀ (V), uncompensated resistance (Ω). */
export const SYMMETRIC_DEMO_TRUTH = [
  { id: 'li-base-carbonate', label: 'Baseline 常规碳酸酯 (Li||Li)', j0MaCm2: 0.42, e0V: -0.0008, ruOhm: 3.2 },
  { id: 'li-mod-sei', label: '改性高氟界面电解液 (Li||Li)', j0MaCm2: 1.38, e0V: 0.0005, ruOhm: 2.8 },
] as const;

export function createSymmetricCellDemoSet(): PolarizationDemoSet {
  const curves = SYMMETRIC_DEMO_TRUTH.map((t) => {
    const potentials: number[] = [];
    const signal: number[] = [];
    for (let k = 0; k <= 180; k++) {
      const eta = -0.18 + 0.002 * k;
      const I = (2 * t.j0MaCm2 * Math.sinh(9.730436123902278 * eta) * 1.131) / 1000;
      potentials.push(roundDecimals(t.e0V + eta + I * t.ruOhm, 6));
      signal.push(roundExp6(I));
    }
    return curve({
      curveId: `demo-${t.id}`,
      label: t.label,
      fileName: `${t.id}_Tafel.bin`,
      signaturePrefix: t.id,
      potentialV: potentials,
      rawSignal: signal,
      detectedAreaCm2: 1.131,
      detectedMassMg: null,
      detectedScanRateMvPerS: 1,
      detectedRotationRpm: null,
      detectedTechnique: 'tafel',
    });
  });
  return {
    curves,
    config: {
      ...defaultPolarizationConfig,
      reaction: 'symmetric_cell',
      measuredReference: 'Li_LiPlus',
      targetReference: 'Li_LiPlus',
      temperatureC: 25,
      electrodeAreaCm2: 1.131,
      ruOhm: 3,
      irCompensationPct: 85,
      lprHalfWindowMv: 15,
      symmetricElectronNumberN: 1,
      symmetricTwoElectrodeSeries: true,
      symmetricEtaMinMv: null,
      symmetricEtaMaxMv: null,
    },
  };
}
