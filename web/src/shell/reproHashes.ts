// The tagged reproducibility digests of pulse datasets and analyses. Each is the SHA-256 of the
// canonical JSON of an object carrying a schema tag, except the row identity, which digests a
// NUL-separated text, and the source file digest, which is sha256Hex of the raw bytes.
import {
  CanonicalDigestSink,
  canonicalJsonSha256,
  canonicalValueText,
} from './canonicalJson';
import { ShortSha256 } from './shortSha256';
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

// The identity text is a constant prefix (tag, file digest, channel, stream) and a short locator;
// rows of one source share the prefix, so its hasher (prefix blocks already compressed) is kept.
let idPrefixFile: string | null = null;
let idPrefixChannel = '';
let idPrefixStream = '';
let idHasher: ShortSha256 | null = null;

function sourceRowIdHasher(fileHash: string, channel: string, stream: string): ShortSha256 {
  if (idHasher !== null && fileHash === idPrefixFile && channel === idPrefixChannel && stream === idPrefixStream) {
    return idHasher;
  }
  if (fileHash.includes(NUL)) throw new Error('sourceFileHash cannot contain a NUL character');
  if (channel.includes(NUL)) throw new Error('channelId cannot contain a NUL character');
  if (stream.includes(NUL)) throw new Error('sourceStream cannot contain a NUL character');
  idHasher = new ShortSha256(
    'source-row-v1' + NUL + fileHash + NUL + channel + NUL + stream + NUL + '{"sourceRecordSequence":',
  );
  idPrefixFile = fileHash;
  idPrefixChannel = channel;
  idPrefixStream = stream;
  return idHasher;
}

function locatorIndexText(v: bigint | null | undefined): string {
  return typeof v === 'bigint' ? '"' + v + '"' : canonicalValueText(v ?? null);
}

/** The row's identity: digest of its source locator, independent of its time and values. */
export function computeSourceRowId(row: SourceRowLocator): string {
  const hasher = sourceRowIdHasher(row.sourceFileHash, row.channelId ?? '', row.sourceStream);
  // Members already in sorted order: sourceRecordSequence < sourceRowIndex < sourceSheet.
  const sheet = row.sourceSheet ?? null;
  return hasher.hex(
    locatorIndexText(row.sourceRecordSequence) +
      ',"sourceRowIndex":' +
      locatorIndexText(row.sourceRowIndex) +
      ',"sourceSheet":' +
      (sheet === null ? 'null' : str(sheet)) +
      '}',
  );
}

// The fixed 15-member writer: members in code-unit order, values by the canonical rules. The
// fast paths below give exactly canonicalValueText's text for their type and hand every other
// type to it, so a row of unexpected shape is still written (or refused) canonically.
const stringTextCache = new Map<string, string>();
const STRING_CACHE_LIMIT = 4096;

// A string cut from decoded file text that held any character past U+00FF is stored with two
// bytes per character, and so is every text joined from it: one such step name makes the whole
// streamed digest text two-byte, which UTF-8 encoding handles several times slower. Texts that
// fit in one byte per character are therefore remembered as fresh one-byte copies.
function latin1Copy(text: string): string {
  const codes: number[] = new Array<number>(text.length);
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c > 0xff) return text;
    codes[i] = c;
  }
  return String.fromCharCode.apply(null, codes);
}

function str(v: unknown): string {
  if (typeof v !== 'string') return canonicalValueText(v);
  // Step ids and types repeat across many rows; row ids are unique and skip the cache.
  if (v.length < 64) {
    let text = stringTextCache.get(v);
    if (text === undefined) {
      if (stringTextCache.size >= STRING_CACHE_LIMIT) stringTextCache.clear();
      text = latin1Copy(canonicalValueText(v));
      stringTextCache.set(v, text);
    }
    return text;
  }
  return canonicalValueText(v);
}

function num(v: unknown): string {
  if (typeof v === 'number' && Number.isFinite(v)) return v === 0 ? '0' : '' + v;
  return canonicalValueText(v);
}

function big(v: unknown): string {
  return typeof v === 'bigint' ? '"' + v + '"' : canonicalValueText(v);
}

// Number-to-text is the dearest step of a row; measured values often repeat from one row to
// the next (a constant current, a zero capacity), so each numeric member remembers its last one.
class NumberMemo {
  private last: unknown = undefined;
  private text = '';
  text_of(v: unknown): string {
    if (v === this.last && v !== undefined) return this.text;
    const text = num(v);
    this.last = v;
    this.text = text;
    return text;
  }
}

const HEX_DIGEST = /^[0-9a-f]{64}$/;

// Step ids and types repeat over runs of consecutive rows: each string member remembers its last.
class StringMemo {
  private last: unknown = undefined;
  private text = '';
  text_of(v: unknown): string {
    if (v === this.last && typeof v === 'string') return this.text;
    const text = str(v);
    this.last = v;
    this.text = text;
    return text;
  }
}

interface RowMemos {
  stepId: StringMemo;
  stepType: StringMemo;
  vendorStepId: StringMemo;
  vendorStepType: StringMemo;
  charge: NumberMemo;
  current: NumberMemo;
  discharge: NumberMemo;
  net: NumberMemo;
  temperature: NumberMemo;
}

function rowText(r: CanonicalRowHashMembers, m: RowMemos): string {
  const rowId = r.rowId;
  return (
    '{"analysisStepId":' + m.stepId.text_of(r.analysisStepId) +
    ',"canonicalStepType":' + m.stepType.text_of(r.canonicalStepType) +
    ',"chargeCapacityAh":' + m.charge.text_of(r.chargeCapacityAh) +
    ',"currentA":' + m.current.text_of(r.currentA) +
    ',"dischargeCapacityAh":' + m.discharge.text_of(r.dischargeCapacityAh) +
    ',"elapsedTimeTicks":' + big(r.elapsedTimeTicks) +
    ',"netCapacityAh":' + m.net.text_of(r.netCapacityAh) +
    ',"recordSequence":' + big(r.recordSequence) +
    ',"rowId":' + (typeof rowId === 'string' && HEX_DIGEST.test(rowId) ? '"' + rowId + '"' : str(rowId)) +
    ',"stepElapsedTimeTicks":' + big(r.stepElapsedTimeTicks) +
    ',"temperatureC":' + m.temperature.text_of(r.temperatureC) +
    ',"timeResolutionNs":' + big(r.timeResolutionNs) +
    ',"vendorStepId":' + m.vendorStepId.text_of(r.vendorStepId) +
    ',"vendorStepType":' + m.vendorStepType.text_of(r.vendorStepType) +
    ',"voltageV":' + num(r.voltageV) +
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
  const memos: RowMemos = {
    stepId: new StringMemo(),
    stepType: new StringMemo(),
    vendorStepId: new StringMemo(),
    vendorStepType: new StringMemo(),
    charge: new NumberMemo(),
    current: new NumberMemo(),
    discharge: new NumberMemo(),
    net: new NumberMemo(),
    temperature: new NumberMemo(),
  };
  const sink = new CanonicalDigestSink();
  sink.push('{"rows":[');
  for (let i = 0; i < ordered.length; i++) {
    sink.push(i === 0 ? rowText(ordered[i], memos) : ',' + rowText(ordered[i], memos));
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
