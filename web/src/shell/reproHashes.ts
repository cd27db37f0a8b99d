// The tagged reproducibility digests of pulse datasets and analyses. Each is the SHA-256 of the
// canonical JSON of an object carrying a schema tag, except the row identity, which digests a
// NUL-separated text, and the source file digest, which is sha256Hex of the raw bytes.
import {
  CanonicalDigestSink,
  canonicalJsonSha256,
  canonicalValueText,
} from './canonicalJson';
import { sha256Hex } from './hash';
import { compareCanonicalRows, type CanonicalRowOrderKey } from './exactTime';

/** Where a row came from: the members that make up its identity. */
export interface SourceRowLocator {
  sourceFileHash: string;
  channelId: string | null;
  sourceStream: string;
  sourceSheet: string | null;
  sourceRowIndex: bigint | null;
  sourceRecordSequence: bigint | null;
}

/** The 15 members of a canonical row that enter the dataset digest. */
export interface CanonicalRowHashMembers extends CanonicalRowOrderKey {
  analysisStepId: string;
  canonicalStepType: string;
  chargeCapacityAh: number | null;
  currentA: number;
  dischargeCapacityAh: number | null;
  elapsedTimeTicks: bigint;
  netCapacityAh: number | null;
  recordSequence: bigint;
  rowId: string;
  stepElapsedTimeTicks: bigint | null;
  temperatureC: number | null;
  timeResolutionNs: bigint;
  vendorStepId: string;
  vendorStepType: string;
  voltageV: number;
}

const NUL = '\u0000';

/** The row's identity: digest of its source locator, independent of its time and values. */
export function computeSourceRowId(row: SourceRowLocator): string {
  const channel = row.channelId ?? '';
  if (row.sourceFileHash.includes(NUL)) throw new Error('sourceFileHash cannot contain a NUL character');
  if (channel.includes(NUL)) throw new Error('channelId cannot contain a NUL character');
  if (row.sourceStream.includes(NUL)) throw new Error('sourceStream cannot contain a NUL character');
  // Members already in sorted order: sourceRecordSequence < sourceRowIndex < sourceSheet.
  const locator =
    '{"sourceRecordSequence":' +
    canonicalValueText(row.sourceRecordSequence ?? null) +
    ',"sourceRowIndex":' +
    canonicalValueText(row.sourceRowIndex ?? null) +
    ',"sourceSheet":' +
    canonicalValueText(row.sourceSheet ?? null) +
    '}';
  return sha256Hex(
    'source-row-v1' + NUL + row.sourceFileHash + NUL + channel + NUL + row.sourceStream + NUL + locator,
  );
}

// The fixed 15-member writer: members in code-unit order, values by the canonical rules.
function rowText(r: CanonicalRowHashMembers): string {
  return (
    '{"analysisStepId":' +
    canonicalValueText(r.analysisStepId) +
    ',"canonicalStepType":' +
    canonicalValueText(r.canonicalStepType) +
    ',"chargeCapacityAh":' +
    canonicalValueText(r.chargeCapacityAh) +
    ',"currentA":' +
    canonicalValueText(r.currentA) +
    ',"dischargeCapacityAh":' +
    canonicalValueText(r.dischargeCapacityAh) +
    ',"elapsedTimeTicks":' +
    canonicalValueText(r.elapsedTimeTicks) +
    ',"netCapacityAh":' +
    canonicalValueText(r.netCapacityAh) +
    ',"recordSequence":' +
    canonicalValueText(r.recordSequence) +
    ',"rowId":' +
    canonicalValueText(r.rowId) +
    ',"stepElapsedTimeTicks":' +
    canonicalValueText(r.stepElapsedTimeTicks) +
    ',"temperatureC":' +
    canonicalValueText(r.temperatureC) +
    ',"timeResolutionNs":' +
    canonicalValueText(r.timeResolutionNs) +
    ',"vendorStepId":' +
    canonicalValueText(r.vendorStepId) +
    ',"vendorStepType":' +
    canonicalValueText(r.vendorStepType) +
    ',"voltageV":' +
    canonicalValueText(r.voltageV) +
    '}'
  );
}

/** The 15-member projection of a row, as hashed (for callers that need the object itself). */
export function canonicalRowProjection(r: CanonicalRowHashMembers): Record<string, unknown> {
  return {
    analysisStepId: r.analysisStepId,
    canonicalStepType: r.canonicalStepType,
    chargeCapacityAh: r.chargeCapacityAh,
    currentA: r.currentA,
    dischargeCapacityAh: r.dischargeCapacityAh,
    elapsedTimeTicks: r.elapsedTimeTicks,
    netCapacityAh: r.netCapacityAh,
    recordSequence: r.recordSequence,
    rowId: r.rowId,
    stepElapsedTimeTicks: r.stepElapsedTimeTicks,
    temperatureC: r.temperatureC,
    timeResolutionNs: r.timeResolutionNs,
    vendorStepId: r.vendorStepId,
    vendorStepType: r.vendorStepType,
    voltageV: r.voltageV,
  };
}

/**
 * canonical-dataset-v1: the rows' projections in canonical order. Streams the text into the
 * digest; sorts a copy only when the rows are out of order (the caller's array is untouched).
 */
export function computeCanonicalDatasetHash(rows: readonly CanonicalRowHashMembers[]): string {
  let ordered = rows;
  for (let i = 1; i < rows.length; i++) {
    if (compareCanonicalRows(rows[i - 1], rows[i]) > 0) {
      ordered = rows.slice().sort(compareCanonicalRows);
      break;
    }
  }
  const sink = new CanonicalDigestSink();
  sink.push('{"rows":[');
  for (let i = 0; i < ordered.length; i++) {
    sink.push(i === 0 ? rowText(ordered[i]) : ',' + rowText(ordered[i]));
  }
  sink.push('],"schema":"canonical-dataset-v1"}');
  return sink.digestHex();
}

/** normalization-receipt-v1: the receipt's own members plus the tag. */
export function computeNormalizationReceiptHash(receipt: Readonly<Record<string, unknown>>): string {
  return canonicalJsonSha256({ ...receipt, schema: 'normalization-receipt-v1' });
}

/** analysis-config-v1. */
export function computeAnalysisConfigHash(config: unknown): string {
  return canonicalJsonSha256({ schema: 'analysis-config-v1', config });
}

/** The version members that enter the analysis identity (appVersion and buildCommit do not). */
export const HASHED_SCIENTIFIC_VERSION_KEYS = [
  'scientificContractVersion',
  'canonicalSchemaVersion',
  'parserVersion',
  'vendorProfileId',
  'vendorProfileVersion',
  'stepSegmentationVersion',
  'socContractVersion',
  'algorithmId',
  'algorithmVersion',
  'qcPolicyId',
  'materialPresetId',
  'uncertaintyModelVersion',
  'manifestSchemaVersion',
  'oraclePackVersion',
] as const;

/**
 * analysis-input-v2. The two optional members are left out of the object entirely (not
 * written as null) when the caller does not supply them (undefined or null).
 */
export function computeAnalysisInputHash(
  canonicalDatasetHash: string,
  configHash: string,
  versions: Readonly<Record<string, unknown>>,
  datasetProgramContext?: unknown,
  stepCurrentRangeMaByStepId?: unknown,
): string {
  const scientificVersions: Record<string, unknown> = {};
  for (const key of HASHED_SCIENTIFIC_VERSION_KEYS) scientificVersions[key] = versions[key];
  const input: Record<string, unknown> = {
    schema: 'analysis-input-v2',
    canonicalDatasetHash,
    configHash,
    scientificVersions,
  };
  if (datasetProgramContext !== undefined && datasetProgramContext !== null) {
    input.datasetProgramContext = datasetProgramContext;
  }
  if (stepCurrentRangeMaByStepId !== undefined && stepCurrentRangeMaByStepId !== null) {
    input.stepCurrentRangeMaByStepId = stepCurrentRangeMaByStepId;
  }
  return canonicalJsonSha256(input);
}

/** scientific-result-v1. */
export function computeScientificResultHash(result: unknown): string {
  return canonicalJsonSha256({ schema: 'scientific-result-v1', result });
}
