// The cycling dataset that stands for checked CC curves handed to the kinetics workbench: one
// branch per curve (cycle 1), capacity integrated from the constant current, and an id derived
// from the content so that sending the same curves again replaces the earlier dataset, while
// different points never take the place (or the settings) of an earlier dataset.
import { Sha256Hasher, sha256Hex } from '../hash';
import type { CCCurve, CyclingBranch, CyclingDataset } from './types';

export const CC_HANDOFF_FALLBACK_SAMPLE = 'CC_Merged';

function branchOf(curve: CCCurve, index: number, currentMa: number): CyclingBranch {
  const polarity = curve.mode === 'discharge' ? 'discharge' : 'charge';
  const magnitude = Math.abs(currentMa);
  const signed = polarity === 'discharge' ? -magnitude : magnitude;
  const timeS = [...curve.total_time_s];
  return {
    cycleNumber: 1,
    polarity,
    branchOrder: index,
    stepIndices: [index + 1],
    timeS,
    voltageV: [...curve.voltage_v],
    currentMa: timeS.map(() => signed),
    capacityMah: timeS.map((t) => (magnitude * Math.max(0, t)) / 3600),
    hasCvHoldTail: false,
    cvTailStartIndex: null,
    cvTailStartIsExclusive: true,
    hadTimeGap: false,
  };
}

/**
 * SHA-256 over the stitched points: per curve its mode and point count, then every (time, potential)
 * pair as little-endian float64, so any changed sample changes the digest.
 */
export function ccPointsHash(curves: readonly CCCurve[]): string {
  const hasher = new Sha256Hasher();
  for (const c of curves) {
    const n = Math.min(c.total_time_s.length, c.voltage_v.length);
    hasher.updateText(`${c.mode}:${c.total_time_s.length}:${c.voltage_v.length}\n`);
    const buffer = new DataView(new ArrayBuffer(16 * n));
    for (let i = 0; i < n; i += 1) {
      buffer.setFloat64(16 * i, c.total_time_s[i], true);
      buffer.setFloat64(16 * i + 8, c.voltage_v[i], true);
    }
    hasher.update(new Uint8Array(buffer.buffer));
  }
  return hasher.digestHex();
}

/**
 * The content signature: SHA-256 of the sample, the current, each curve's mode, size and start,
 * and the digest of all stitched points.
 */
export function ccHandoffSignature(curves: readonly CCCurve[], sample: string, currentMa: number): string {
  const parts = curves.map((c) => `${c.mode}:${c.voltage_v.length}:${c.voltage_v[0] ?? 0}`);
  return sha256Hex(`cc-handoff:${sample}:${currentMa}:${parts.join('|')}:${ccPointsHash(curves)}`);
}

export function buildCcHandoffDataset(
  curves: readonly CCCurve[],
  currentMa: number,
  activeMassMg: number | null,
): CyclingDataset {
  const first = curves[0]?.sample_id ?? '';
  const sample = first.trim() === '' ? CC_HANDOFF_FALLBACK_SAMPLE : first;
  const signature = ccHandoffSignature(curves, sample, currentMa);
  const branches = curves.map((c, i) => branchOf(c, i, currentMa));
  return {
    schemaVersion: 'cycling-dataset-v1',
    datasetId: `cc_${signature.slice(0, 12)}`,
    fileName: `${sample}_CC拼接.csv`,
    sourcePath: `cc-handoff/${sample}`,
    contentSignature: signature,
    sourceFormat: 'tabular_csv',
    capacityConvention: 'integrated_current_time',
    cycleNumberSource: 'explicit_column',
    totalRecords: branches.reduce((n, b) => n + b.timeS.length, 0),
    cycleNumbers: [1],
    firstActivePolarity: branches[0]?.polarity ?? 'charge',
    branches,
    metadata: {
      instrumentId: 'CHI_CC_Merged',
      channelId: sample,
      activeMassMg,
      currentRangeMa: currentMa,
      voltageRangeV: null,
      remark: 'Handoff from CC Workbench',
      parserProfileId: 'chi_cc_handoff_v1',
    },
    warnings: [],
  };
}
