// LAND .cex files to canonical datasets: one row per stored record, grouped into analysis steps,
// with cumulative capacities carried across steps and the current range of every step.
import {
  groupLandSteps,
  LAND_CURRENT_RANGES,
  landRecordCurrentA,
  readLandCexRecords,
} from '../../formats/landCex';
import { sha256Hex } from '../../shell/hash';
import { computeSourceRowId } from '../../shell/reproHashes';
import { buildNormalizationReceipt, finishDataset, secondsOf } from './datasetAssembly';
import type { CanonicalPulseDataset, CanonicalRow } from './types';

const TICK = 10_000_000n;
const STREAM = 'land:cex:binary';

export function parseLandCexToCanonical(input: Uint8Array | ArrayBuffer, sourceFileId: string): CanonicalPulseDataset {
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
  const sourceFileHash = sha256Hex(bytes);
  const { records, metadata, warnings, layout } = readLandCexRecords(bytes);
  const steps = groupLandSteps(records);
  const t0 = BigInt(records[0].timeTick);
  const version = metadata.parserProfileVersion;
  const rows: CanonicalRow[] = [];
  const stepRanges: Record<string, number> = {};
  let chargeTotal = 0;
  let dischargeTotal = 0;
  let chargeBase = 0;
  let dischargeBase = 0;
  let previousLastTick: number | null = null;
  steps.forEach((step, k) => {
    const analysisStepId = `land-step-${k}`;
    const first = step.records[0];
    const start = first.timeTick;
    const stepTimeKnown = !(k > 0 && previousLastTick !== null && start > previousLastTick);
    if (first.stepMode !== undefined && first.rawCapacity === 0) {
      if (step.phase === 'charge') chargeBase = chargeTotal;
      else if (step.phase === 'discharge') dischargeBase = dischargeTotal;
    }
    let largest = 0;
    for (const rec of step.records) {
      if (step.phase === 'charge') chargeTotal = chargeBase + rec.rawCapacity;
      else if (step.phase === 'discharge') dischargeTotal = dischargeBase + rec.rawCapacity;
      const position = BigInt(rows.length);
      const elapsed = BigInt(rec.timeTick) - t0;
      if (rec.rawCurrentCode !== 0) {
        const range = rec.slotRangeMa ?? LAND_CURRENT_RANGES.find((r) => r.code === rec.currentRangeCode)?.rangeMa ?? 0;
        if (range > largest) largest = range;
      }
      rows.push({
        sourceFileId,
        sourceFileHash,
        instrumentId: 'LAND',
        channelId: null,
        sourceStream: STREAM,
        sourceSheet: null,
        sourceRowIndex: position,
        sourceRecordSequence: position,
        parserVersion: version,
        elapsedTimeTicks: elapsed,
        stepElapsedTimeTicks: stepTimeKnown ? BigInt(rec.timeTick - start) : null,
        timeResolutionNs: TICK,
        recordSequence: position,
        elapsedTimeS: secondsOf(elapsed, TICK),
        rowId: computeSourceRowId({
          sourceFileHash,
          channelId: null,
          sourceStream: STREAM,
          sourceSheet: null,
          sourceRowIndex: position,
          sourceRecordSequence: position,
        }),
        voltageV: rec.voltageV,
        currentA: landRecordCurrentA(rec),
        temperatureC: null,
        vendorStepId: layout === 'cdcc' ? String(rec.vendorStepId) : step.phase === 'rest' ? '3' : '2',
        vendorStepType:
          rec.stepMode === 5 ? 'CV_Chg' : step.phase === 'rest' ? 'Rest' : step.phase === 'discharge' ? 'DChg' : 'Chg',
        analysisStepId,
        canonicalStepType: step.phase,
        chargeCapacityAh: chargeTotal,
        dischargeCapacityAh: dischargeTotal,
        netCapacityAh: chargeTotal - dischargeTotal,
      });
    }
    if (largest > 0) stepRanges[analysisStepId] = largest;
    previousLastTick = step.records[step.records.length - 1].timeTick;
  });
  const receipt = buildNormalizationReceipt(sourceFileHash, metadata, {
    unitEvidence: {
      voltage: `LAND CEX header byte 0x18 declares the ${metadata.voltageRangeV} V range; record +4/+5 is an unsigned voltage count. Official LAND DLL confirms voltageV = voltageCode / (32256 / voltageRangeV).`,
      current:
        layout === 'cdcc'
          ? 'LAND CDCC marker +9 low two bits select the header range in mA, signed +6/+7 at 32256 counts per full scale.'
          : 'LAND CEX signed raw current code at +6/+7 is decoded with the current-range code at marker +9 across decimal ranges (code 1: 10 A / 3225.6, code 2: 1 A / 32256, code 3: 100 mA / 322560, code 4: 10 mA / 3225600, code 5: 1 mA / 32256000, code 6: 100 uA / 322560000, code 7: 10 uA / 3225600000 counts/A).',
      capacity: 'LAND CEX V7 float32 field +8 is cumulative capacity in Ah storage units; no additional scale is applied.',
      energy: 'Observed LAND CEX float32 field +12 is retained as raw energy evidence; it is not used by the science core.',
    },
    signEvidence:
      'Signed 16-bit field +6/+7 is decoded directly: zero indicates rest, negative indicates discharge, positive indicates charge; raw current counts/A are directly oracle-validated against official LANDdt for ranges 4–5 (10 mA / 1 mA) and decade-scaled from that table for provisional ranges 1–3 and 6–7 while the profile remains provisional.',
    timeEvidence:
      layout === 'cdcc'
        ? 'LAND CDCC Rec.TestTime in 10 ms ticks, with sub-3 s transitions suppressed and long gaps preserved.'
        : 'LAND CEX V7 uint32 record field +0 is elapsed time in 10 ms ticks; official LAND Rec.StepTime confirms the scale.',
    capacityEvidence:
      'Raw cumulative capacity is retained through canonical rows as an independent evidence field; it is not used to reconstruct current when the validated raw current code is present.',
  });
  return { ...finishDataset(rows, metadata, sourceFileHash, receipt, [...warnings]), stepCurrentRangeMaByStepId: stepRanges };
}
