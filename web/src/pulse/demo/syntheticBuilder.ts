// Builder of synthetic pulse measurements: steps of modelled current and voltage, sampled at whole
// seconds, become canonical rows with exact one-second ticks, running capacity counters and row
// identities derived from the scenario, so that the same program always gives the same dataset.
import { computeCanonicalDatasetHash, computeSourceRowId } from '../../shell/reproHashes';
import { sha256Hex } from '../../shell/hash';
import type { CanonicalRow, CanonicalStepType, CyclerDatasetMetadata, CanonicalPulseDataset, ProgramStep } from '../canonical/types';

export interface SyntheticStep {
  analysisStepId: string;
  vendorStepId: string;
  vendorStepType: string;
  canonicalStepType: CanonicalStepType;
  /** Seconds from the step start; rounded to whole seconds. */
  sampleTimesS: readonly number[];
  currentAtS: (t: number) => number;
  voltageAtS: (t: number) => number;
  temperatureC?: number;
}

export interface LoadedPulseDataset {
  id: string;
  fileName: string;
  fileSize: number;
  importedAtIso: string;
  canonical: CanonicalPulseDataset;
}

export interface SyntheticMetadataFields {
  activeMassMg: number | null;
  remark: string;
  currentRangeMa: number;
  voltageRangeV: number;
  programSteps: ProgramStep[];
}

const PARSER_VERSION = '0.1.2-provisional';
const TICK_NS = 1_000_000_000n;

/** 0, spacing, 2·spacing, … up to end, with end appended when it is off the grid. */
export function uniformSampleTimes(endS: number, spacingS = 30): number[] {
  const out: number[] = [];
  for (let t = 0; t <= endS + 1e-9; t += spacingS) out.push(t);
  if (out[out.length - 1] !== endS) out.push(endS);
  return out;
}

export class SyntheticDatasetBuilder {
  readonly scenarioId: string;
  readonly fileName: string;
  readonly sourceFileHash: string;
  private readonly rows: CanonicalRow[] = [];
  private elapsedS = 0;
  private chargeAh = 0;
  private dischargeAh = 0;

  constructor(scenarioId: string, fileName: string) {
    this.scenarioId = scenarioId;
    this.fileName = fileName;
    this.sourceFileHash = sha256Hex('nerovix-demo-v1:' + scenarioId);
  }

  currentElapsedS(): number {
    return this.elapsedS;
  }

  appendStep(step: SyntheticStep): void {
    const start = this.elapsedS;
    let prevT: number | null = null;
    let prevI = 0;
    let lastT = 0;
    for (const raw of step.sampleTimesS) {
      const t = Math.round(raw);
      const current = step.currentAtS(t);
      const voltage = step.voltageAtS(t);
      if (prevT !== null) {
        const dt = t - prevT;
        if (dt > 0) {
          const q = (((prevI + current) / 2) * dt) / 3600;
          if (q > 0) this.chargeAh += q;
          else if (q < 0) this.dischargeAh += -q;
        }
      }
      prevT = t;
      prevI = current;
      lastT = t;
      const position = BigInt(this.rows.length);
      const locator = {
        sourceFileHash: this.sourceFileHash,
        channelId: '1',
        sourceStream: 'synthetic-demo',
        sourceSheet: null,
        sourceRowIndex: position,
        sourceRecordSequence: position,
      };
      const elapsed = start + t;
      this.rows.push({
        sourceFileId: this.fileName,
        sourceFileHash: this.sourceFileHash,
        instrumentId: 'SYNTHETIC-BTS8',
        channelId: '1',
        sourceStream: 'synthetic-demo',
        sourceSheet: null,
        sourceRowIndex: position,
        sourceRecordSequence: position,
        parserVersion: PARSER_VERSION,
        rowId: computeSourceRowId(locator),
        elapsedTimeTicks: BigInt(elapsed),
        stepElapsedTimeTicks: BigInt(t),
        timeResolutionNs: TICK_NS,
        recordSequence: position,
        elapsedTimeS: elapsed,
        voltageV: voltage,
        currentA: current,
        temperatureC: step.temperatureC ?? 25,
        vendorStepId: step.vendorStepId,
        vendorStepType: step.vendorStepType,
        analysisStepId: step.analysisStepId,
        canonicalStepType: step.canonicalStepType,
        chargeCapacityAh: this.chargeAh,
        dischargeCapacityAh: this.dischargeAh,
        netCapacityAh: this.chargeAh - this.dischargeAh,
      });
    }
    this.elapsedS = start + lastT;
  }

  build(datasetId: string, fields: SyntheticMetadataFields): LoadedPulseDataset {
    const metadata: CyclerDatasetMetadata = {
      parserProfileId: 'neware-ndax-ndc17-v1',
      parserProfileVersion: PARSER_VERSION,
      approvalState: 'provisional',
      ndcVersion: 17,
      instrumentId: 'SYNTHETIC-BTS8',
      channelId: '1',
      testId: datasetId,
      testGuid: null,
      clientVersion: null,
      serverVersion: null,
      firmwareVersion: null,
      activeMassMg: fields.activeMassMg,
      remark: fields.remark,
      currentRangeMa: fields.currentRangeMa,
      voltageRangeV: fields.voltageRangeV,
      sourceTimeResolutionNs: TICK_NS,
      programSteps: fields.programSteps,
    };
    const rows = this.rows.slice();
    return {
      id: datasetId,
      fileName: this.fileName,
      fileSize: rows.length * 128,
      importedAtIso: '2026-11-27T00:00:00.000Z',
      canonical: {
        rows,
        metadata,
        sourceFileHash: this.sourceFileHash,
        canonicalDatasetHash: computeCanonicalDatasetHash(rows),
        normalizationReceiptHash: sha256Hex('nerovix-demo-receipt-v1:' + datasetId),
        warnings: [],
      },
    };
  }
}

export interface GittPulseParameters {
  polarity: 'charge' | 'discharge';
  pulseDurationS: number;
  restDurationS: number;
  currentA: number;
  deltaEsV: number;
  diffusionCm2PerS: number;
  ohmicResistanceOhm: number;
  pulseVendorStepId: string;
  restVendorStepId: string;
}

function gittPulseSampleTimes(tau: number): number[] {
  if (tau === 300) return [0, 2, 5, 10, 20, 30, 40, 50, 60, 120, 180, 240, 300];
  if (tau === 600) return [0, 2, 5, 10, 20, 30, 40, 50, 60, 120, 240, 360, 480, 600];
  const out = [0, 2, 5, 10, 20, 30, 40, 50, 60];
  for (let t = 120; t < tau; t += 120) out.push(t);
  out.push(tau);
  return out;
}

/**
 * One GITT pulse and its relaxation, built so that D = 4/(πτ)·L²·(ΔEs/ΔEτ)² gives back the
 * target D. Returns the equilibrium voltage after the rest (the next pulse's start voltage).
 */
export function appendGittPulse(
  builder: SyntheticDatasetBuilder,
  pulseNumber: number,
  startVoltageV: number,
  diffusionLengthCm: number,
  p: GittPulseParameters,
): number {
  const tau = p.pulseDurationS;
  const dEtau = (p.deltaEsV * 2 * diffusionLengthCm) / Math.sqrt(Math.PI * tau * p.diffusionCm2PerS);
  const vJump = startVoltageV + p.currentA * p.ohmicResistanceOhm;
  const vEnd = vJump + dEtau;
  const vEq = startVoltageV + p.deltaEsV;
  const theta = Math.max(30, p.restDurationS / 10);
  builder.appendStep({
    analysisStepId: `gitt-pulse-${pulseNumber}`,
    vendorStepId: p.pulseVendorStepId,
    vendorStepType: p.polarity === 'charge' ? 'CC_Chg' : 'CC_DChg',
    canonicalStepType: p.polarity,
    sampleTimesS: gittPulseSampleTimes(tau),
    currentAtS: () => p.currentA,
    voltageAtS: (t) => vJump + dEtau * Math.sqrt(t / tau),
  });
  const rest = p.restDurationS;
  builder.appendStep({
    analysisStepId: `gitt-post-rest-${pulseNumber}`,
    vendorStepId: p.restVendorStepId,
    vendorStepType: 'Rest',
    canonicalStepType: 'rest',
    sampleTimesS: uniformSampleTimes(rest, 30),
    currentAtS: () => 0,
    voltageAtS: (t) => (t < 0.75 * rest ? vEq + (vEnd - vEq) * Math.exp(-t / theta) : vEq),
  });
  return vEq;
}
