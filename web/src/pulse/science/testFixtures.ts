// Small hand-made pulse datasets for the engine tests: steps sampled on a 1 ms tick base, with
// models of current and voltage per step, so that durations and gaps can be set to the millisecond.
import type { CanonicalPulseDataset, CanonicalRow, CanonicalStepType, ProgramStep } from '../canonical/types';
import type { MaterialPreset } from './materialTypes';

export interface FixtureStep {
  type: CanonicalStepType;
  /** Sample times from the step start, ms. */
  timesMs: number[];
  currentA?: number | ((tS: number) => number);
  voltageV?: number | ((tS: number) => number);
  vendorStepId?: string;
  /** Milliseconds between the previous step's last sample and this step's first (default 0). */
  gapMs?: number;
  /** Leave stepElapsedTimeTicks null. */
  noStepClock?: boolean;
  temperatureC?: number | null;
}

export interface FixtureOptions {
  fileName?: string;
  remark?: string | null;
  parserProfileId?: string;
  programSteps?: ProgramStep[];
  activeMassMg?: number | null;
  currentRangeMa?: number | null;
  voltageRangeV?: number | null;
  sourceStream?: string;
}

export const every = (stepMs: number, endMs: number, startMs = 0): number[] => {
  const out: number[] = [];
  for (let t = startMs; t <= endMs; t += stepMs) out.push(t);
  return out;
};

const value = (v: number | ((t: number) => number) | undefined, t: number, fallback: number): number =>
  v === undefined ? fallback : typeof v === 'number' ? v : v(t);

export function fixtureDataset(steps: FixtureStep[], options: FixtureOptions = {}): CanonicalPulseDataset {
  const hash = 'f'.repeat(64);
  const rows: CanonicalRow[] = [];
  let clock = 0;
  steps.forEach((s, k) => {
    const start = clock + (k === 0 ? 0 : (s.gapMs ?? 0));
    const defaultCurrent = s.type === 'charge' ? 0.001 : s.type === 'discharge' ? -0.001 : 0;
    for (const t of s.timesMs) {
      const seq = BigInt(rows.length);
      const elapsed = start + t;
      rows.push({
        sourceFileId: options.fileName ?? 'cell.ndax',
        sourceFileHash: hash,
        instrumentId: null,
        channelId: '1',
        sourceStream: options.sourceStream ?? 'ndax:data.ndc:main',
        sourceSheet: null,
        sourceRowIndex: seq,
        sourceRecordSequence: seq,
        parserVersion: 'test',
        rowId: 'row' + String(rows.length).padStart(7, '0'),
        elapsedTimeTicks: BigInt(elapsed),
        stepElapsedTimeTicks: s.noStepClock ? null : BigInt(t),
        timeResolutionNs: 1_000_000n,
        recordSequence: seq,
        elapsedTimeS: elapsed / 1000,
        voltageV: value(s.voltageV, t / 1000, 3.7),
        currentA: value(s.currentA, t / 1000, defaultCurrent),
        temperatureC: s.temperatureC === undefined ? 25 : s.temperatureC,
        vendorStepId: s.vendorStepId ?? String(k + 1),
        vendorStepType: s.type === 'rest' ? 'Rest' : s.type === 'charge' ? 'CC_Chg' : 'CC_DChg',
        analysisStepId: `step-${k}`,
        canonicalStepType: s.type,
        chargeCapacityAh: null,
        dischargeCapacityAh: null,
        netCapacityAh: null,
      });
    }
    clock = start + s.timesMs[s.timesMs.length - 1];
  });
  return {
    rows,
    metadata: {
      parserProfileId: options.parserProfileId ?? 'neware-ndax-ndc17-v1',
      parserProfileVersion: 'test',
      approvalState: 'provisional',
      instrumentId: null,
      channelId: '1',
      testId: null,
      testGuid: null,
      clientVersion: null,
      serverVersion: null,
      firmwareVersion: null,
      activeMassMg: options.activeMassMg ?? null,
      remark: options.remark ?? null,
      currentRangeMa: options.currentRangeMa === undefined ? 10 : options.currentRangeMa,
      voltageRangeV: options.voltageRangeV === undefined ? 5 : options.voltageRangeV,
      sourceTimeResolutionNs: 1_000_000n,
      programSteps: options.programSteps ?? [],
      ndcVersion: 17,
    },
    sourceFileHash: hash,
    canonicalDatasetHash: '0'.repeat(64),
    normalizationReceiptHash: '0'.repeat(64),
    warnings: [],
  };
}

export function programStep(stepId: number, stepTypeCode: number, durationMs: number | null, extra: Partial<ProgramStep> = {}): ProgramStep {
  return { stepId, stepTypeCode, durationMs, stopVoltageV: null, currentMa: null, recordIntervalMs: null, loop: null, ...extra };
}

/** Constants of a few materials, as literature gives them (molar volume = M/ρ). */
export function testMaterial(kind: 'ncm811' | 'lfp' | 'graphite' | 'hard_carbon' | 'cf1'): MaterialPreset {
  const table = {
    ncm811: ['NCM811_V1', 'layered_insertion', 97.28, 4.75, 275, 'cathode', false],
    lfp: ['LFP_V1', 'two_phase_insertion', 157.76, 3.6, 170, 'cathode', true],
    graphite: ['GRAPHITE_V1', 'staged_insertion', 72.07, 2.26, 372, 'anode', true],
    hard_carbon: ['HARD_CARBON_V1', 'disordered_carbon', 12.01, 1.55, 300, 'anode', true],
    cf1: ['CF1_PRESET_USER_DENSITY_2026_07_17', 'cfx_conversion', 31.01, 2.25, 865, 'cathode', false],
  } as const;
  const [id, family, M, rho, Q, role, twoPhase] = table[kind];
  const preset: MaterialPreset = {
    materialPresetId: id,
    materialFamily: family,
    displayName: kind,
    molarMassGPerMol: M,
    densityGPerCm3: rho,
    densitySource: 'literature_standard_reference',
    densityMethod: 'reference_literature_preset',
    densityStandardUncertainty: null,
    molarVolumeCm3PerMol: M / rho,
    molarVolumeAuthority: 'derived_from_density',
    theoreticalSpecificCapacityMahPerG: Q,
    presetVersion: '1.0.0',
    userOverridden: false,
    mobileIon: kind === 'hard_carbon' ? 'Na+' : 'Li+',
    electrodeRole: role,
  };
  if (twoPhase) preset.twoPhaseDominant = true;
  return preset;
}
