// Pieces every cycler path uses to close a canonical dataset: the normalisation receipt, the
// three digests and the derived seconds of a tick count.
import { resolveMeasurementResolution, type MeasurementResolution } from '../../formats/measurementResolution';
import { belowFirstWarning, decreaseWarning, type RowNaming, type TimeOrderScan } from '../../formats/timeOrder';
import { ticksToSeconds } from '../../shell/exactTime';
import { computeCanonicalDatasetHash, computeNormalizationReceiptHash } from '../../shell/reproHashes';
import { packedDatasetHash } from './packedDatasetHash';
import { unpackRowsNow, type PackedRows } from './rowTransfer';
import type { CanonicalPulseDataset, CanonicalRow, CyclerDatasetMetadata } from './types';

export interface NormalizationReceiptTexts {
  unitEvidence: Record<string, string>;
  signEvidence: string;
  timeEvidence: string;
  capacityEvidence: string;
}

/** The receipt that is hashed into normalizationReceiptHash (and then dropped). */
export interface NormalizationReceipt extends NormalizationReceiptTexts {
  sourceFileHash: string;
  parserVersion: string;
  vendorProfileVersion: string;
  vendorProfileId: string;
  resolutionEvidence: MeasurementResolution;
}

export function buildNormalizationReceipt(
  sourceFileHash: string,
  metadata: CyclerDatasetMetadata,
  texts: NormalizationReceiptTexts,
): NormalizationReceipt {
  return {
    sourceFileHash,
    parserVersion: metadata.parserProfileVersion,
    vendorProfileVersion: metadata.parserProfileVersion,
    vendorProfileId: metadata.parserProfileId,
    ...texts,
    resolutionEvidence: resolveMeasurementResolution(metadata),
  };
}

/** Closes a dataset: digests of the rows and of the receipt. */
export function finishDataset(
  rows: CanonicalRow[],
  metadata: CyclerDatasetMetadata,
  sourceFileHash: string,
  receipt: NormalizationReceipt,
  warnings: string[],
): CanonicalPulseDataset {
  return {
    rows,
    metadata,
    sourceFileHash,
    canonicalDatasetHash: computeCanonicalDatasetHash(rows),
    normalizationReceiptHash: computeNormalizationReceiptHash(receipt as unknown as Record<string, unknown>),
    warnings,
  };
}

/** finishDataset for rows that stay packed: the dataset (with no row objects) and its packing. */
export function finishPackedDataset(
  packed: PackedRows,
  metadata: CyclerDatasetMetadata,
  sourceFileHash: string,
  receipt: NormalizationReceipt,
  warnings: string[],
): { canonical: CanonicalPulseDataset; packed: PackedRows } {
  const canonicalDatasetHash = packedDatasetHash(packed) ?? computeCanonicalDatasetHash(unpackRowsNow(packed));
  const canonical: CanonicalPulseDataset = {
    rows: [],
    metadata,
    sourceFileHash,
    canonicalDatasetHash,
    normalizationReceiptHash: computeNormalizationReceiptHash(receipt as unknown as Record<string, unknown>),
    warnings,
  };
  return { canonical, packed };
}

/** ticksToSeconds, computed in safe integers when the nanoseconds allow (same digits). */
export function secondsOf(ticks: bigint, tick: bigint): number {
  const a = Number(ticks);
  const ns = a * Number(tick);
  // Both factors are exact integers; a product within the safe range is exact too.
  if (Number.isSafeInteger(a) && Number.isSafeInteger(ns)) {
    const rest = ns % 1e9;
    return (ns - rest) / 1e9 + rest / 1e9;
  }
  return ticksToSeconds(ticks, tick);
}

/**
 * secondsOf for a tick count already held as a number: the same digits, computed in safe
 * integers when the count and its nanoseconds allow (else from the big integers).
 */
export function secondsOfSafe(ticks: number, tickNs: number, ticksBig: bigint, tick: bigint): number {
  const ns = ticks * tickNs;
  if (Number.isSafeInteger(ticks) && Number.isSafeInteger(ns)) {
    const rest = ns % 1e9;
    return (ns - rest) / 1e9 + rest / 1e9;
  }
  return secondsOf(ticksBig, tick);
}

/**
 * Warnings for times in reader order that decrease or fall below the first; elapsed times count
 * from the earliest time. `label` names the row at a position; the times are shown as seconds
 * since `shownFrom` (a clock's own reading is shown relative to the first record).
 */
export function timeOrderWarnings(
  scan: TimeOrderScan<bigint>,
  tick: bigint,
  naming: RowNaming,
  label: (position: number) => number,
  shownFrom = 0n,
): string[] {
  const out: string[] = [];
  const s = (t: bigint) => secondsOf(t - shownFrom, tick);
  const d = scan.firstDecrease;
  if (d !== null) out.push(decreaseWarning(naming, label(d.at), s(d.from), s(d.to), scan.decreases));
  const b = scan.firstBelowFirst;
  if (b !== null) out.push(belowFirstWarning(naming, label(b.at), s(b.from), s(b.to), scan.belowFirst, s(scan.earliest)));
  return out;
}

// Step times repeat from step to step (the same record interval): their big integers are kept
// in a small table indexed by the value, instead of being made again for every row.
const BIG_SLOTS = 65_536;
const bigKeys = new Float64Array(BIG_SLOTS).fill(-1);
const bigValues: bigint[] = new Array<bigint>(BIG_SLOTS).fill(0n);

/** BigInt(n) for a safe integer n (fails like BigInt for any other number). */
export function bigintOf(n: number): bigint {
  if (n >= 0 && n <= 0x7fffffff && n === Math.floor(n)) {
    const slot = n & (BIG_SLOTS - 1);
    if (bigKeys[slot] === n) return bigValues[slot];
    const b = BigInt(n);
    bigKeys[slot] = n;
    bigValues[slot] = b;
    return b;
  }
  return BigInt(n);
}
