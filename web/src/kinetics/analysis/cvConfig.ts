// Settings of the multi-scan-rate CV analysis and the per-curve overrides kept with the kinetics state.
import type { SignConvention } from '../types';
import type { CvBaselineMode } from './cvPeaks';

export type CvSignConventionSetting = 'auto' | SignConvention;
export type CvTargetCycleMode = 'last_complete' | 'cycle_1' | 'custom';
export type CvAreaUnit = 'mm2' | 'cm2' | 'm2';
export type CvConcentrationUnit = 'mol_L' | 'mol_cm3' | 'mol_m3';

export interface CvConfig {
  signConvention: CvSignConventionSetting;
  targetCycleMode: CvTargetCycleMode;
  customCycleNumber: number;
  baselineMode: CvBaselineMode;
  peakWindowMinV: number | null;
  peakWindowMaxV: number | null;
  vertexExcludeMv: number;
  gridStepMv: number;
  vertexMarginV: number;
  referenceScanRateMvPerS: number | null;
  electronCount: number;
  electrodeAreaValue: number | null;
  electrodeAreaUnit: CvAreaUnit;
  concentrationValue: number | null;
  concentrationUnit: CvConcentrationUnit;
  temperatureC: number;
  activeMassMg: number | null;
  ruOhm: number | null;
  irCompensationPct: number;
  minPeakProminencePct: number;
  minPeakSeparationMv: number;
  maxPeaksPerBranch: number;
  /** Electron count per couple id ("C1") or peak id ("O1", "R2"). */
  peakElectronCounts: Record<string, number>;
}

export const defaultCvConfig: CvConfig = Object.freeze({
  signConvention: 'auto',
  targetCycleMode: 'last_complete',
  customCycleNumber: 1,
  baselineMode: 'raw_zero',
  peakWindowMinV: null,
  peakWindowMaxV: null,
  vertexExcludeMv: 15,
  gridStepMv: 5,
  vertexMarginV: 0.02,
  referenceScanRateMvPerS: null,
  electronCount: 1,
  electrodeAreaValue: null,
  electrodeAreaUnit: 'cm2',
  concentrationValue: null,
  concentrationUnit: 'mol_cm3',
  temperatureC: 25,
  activeMassMg: null,
  ruOhm: null,
  irCompensationPct: 85,
  minPeakProminencePct: 3,
  minPeakSeparationMv: 45,
  maxPeaksPerBranch: 6,
  peakElectronCounts: Object.freeze({}) as Record<string, number>,
}) as CvConfig;

export interface CvCurveOverride {
  contentSignature: string;
  /** As typed by the user. */
  scanRateMvPerS?: string | null;
  signConventionOverride?: CvSignConventionSetting | null;
  customCycleNumber?: number | null;
  excluded?: boolean;
}

/** The partial configuration laid over the defaults field by field (undefined keeps the default). */
export function resolveCvConfig(partial: Partial<CvConfig> | null | undefined): CvConfig {
  const out: CvConfig = { ...defaultCvConfig, peakElectronCounts: { ...defaultCvConfig.peakElectronCounts } };
  if (!partial) return out;
  for (const key of Object.keys(partial) as Array<keyof CvConfig>) {
    const v = partial[key];
    if (v !== undefined) (out as unknown as Record<string, unknown>)[key] = v;
  }
  return out;
}

export const AREA_TO_M2: Record<CvAreaUnit, number> = { mm2: 1e-6, cm2: 1e-4, m2: 1 };
export const CONCENTRATION_TO_MOL_M3: Record<CvConcentrationUnit, number> = { mol_L: 1e3, mol_cm3: 1e6, mol_m3: 1 };
