// The tagged reproducibility digests of pulse datasets and analyses. Each is the SHA-256 of the
// canonical JSON of an object carrying a schema tag, except the row identity, which digests a
// NUL-separated text, and the source file digest, which is sha256Hex of the raw bytes.
import { CanonicalDigestSink, canonicalJsonSha256, canonicalValueText } from './canonicalJson';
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

// ---- canonical texts as UTF-8 bytes --------------------------------------------------------

const utf8 = new TextEncoder();

/** A growable byte buffer that canonical texts are written into as UTF-8. */
class ByteText {
  buf: Uint8Array;
  pos = 0;

  constructor(size: number) {
    this.buf = new Uint8Array(size);
  }

  /** Makes room for n more bytes (a subclass may empty the buffer instead of growing it). */
  room(n: number): void {
    if (this.pos + n > this.buf.length) this.full(n);
  }

  protected full(n: number): void {
    const next = new Uint8Array(Math.max(this.buf.length * 2, this.pos + n));
    next.set(this.buf.subarray(0, this.pos));
    this.buf = next;
  }

  bytes(b: Uint8Array): void {
    const n = b.length;
    this.room(n);
    const buf = this.buf;
    let p = this.pos;
    if (n <= 32) for (let k = 0; k < n; k++) buf[p++] = b[k];
    else {
      buf.set(b, p);
      p += n;
    }
    this.pos = p;
  }

  /** Any well-formed text (canonical texts are: unpaired surrogates are escaped). */
  text(t: string): void {
    const n = t.length;
    this.room(n * 3);
    const buf = this.buf;
    let p = this.pos;
    let i = 0;
    for (; i < n; i++) {
      const c = t.charCodeAt(i);
      if (c >= 0x80) break;
      buf[p++] = c;
    }
    if (i < n) p += utf8.encodeInto(i === 0 ? t : t.slice(i), buf.subarray(p)).written;
    this.pos = p;
  }

  /** A safe integer's decimal digits (−0 as 0), as String(v) writes them. */
  integer(v: number): void {
    this.room(17);
    const buf = this.buf;
    let p = this.pos;
    let x = v;
    if (x < 0) {
      buf[p++] = 45; // '-'
      x = -x;
    }
    let len = 1;
    while (len < 16 && x >= POW10[len]) len++;
    p += len;
    for (let k = p - 1; k >= p - len; k--) {
      const d = x % 10;
      buf[k] = 48 + d;
      x = (x - d) / 10;
    }
    this.pos = p;
  }

  /** '"' + digits + '"' of a big integer, the canonical text of a bigint. */
  quotedBigint(v: bigint): void {
    const n = Number(v);
    if (Number.isSafeInteger(n)) {
      this.room(1);
      this.buf[this.pos++] = 34;
      this.integer(n);
      this.room(1);
      this.buf[this.pos++] = 34;
    } else this.text('"' + v + '"');
  }
}

const POW10 = [1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15];

const NULL_BYTES = utf8.encode('null');

// The UTF-8 of str(v) for short strings, kept per thread (step ids and types repeat).
const stringBytesCache = new Map<string, Uint8Array>();

function stringBytes(v: string): Uint8Array | null {
  if (v.length >= 64) return null;
  let bytes = stringBytesCache.get(v);
  if (bytes === undefined) {
    if (stringBytesCache.size >= STRING_CACHE_LIMIT) stringBytesCache.clear();
    bytes = utf8.encode(canonicalValueText(v));
    stringBytesCache.set(v, bytes);
  }
  return bytes;
}

// A locator index: a big integer in quotes, anything else by the canonical rules (null if absent).
function writeLocatorIndex(out: ByteText, v: bigint | null | undefined): void {
  if (typeof v === 'bigint') out.quotedBigint(v);
  else out.text(canonicalValueText(v ?? null));
}

const ROW_ID_INDEX_KEY = utf8.encode(',"sourceRowIndex":');
const ROW_ID_SHEET_KEY = utf8.encode(',"sourceSheet":');
const rowIdTail = new ByteText(256);

/** The row's identity: digest of its source locator, independent of its time and values. */
export function computeSourceRowId(row: SourceRowLocator): string {
  const hasher = sourceRowIdHasher(row.sourceFileHash, row.channelId ?? '', row.sourceStream);
  // Members already in sorted order: sourceRecordSequence < sourceRowIndex < sourceSheet.
  const sheet = row.sourceSheet ?? null;
  const out = rowIdTail;
  out.pos = 0;
  writeLocatorIndex(out, row.sourceRecordSequence);
  out.bytes(ROW_ID_INDEX_KEY);
  writeLocatorIndex(out, row.sourceRowIndex);
  out.bytes(ROW_ID_SHEET_KEY);
  if (sheet === null) out.bytes(NULL_BYTES);
  else {
    const cached = typeof sheet === 'string' ? stringBytes(sheet) : null;
    if (cached !== null) out.bytes(cached);
    else out.text(canonicalValueText(sheet));
  }
  out.room(1);
  out.buf[out.pos++] = 125; // '}'
  return hasher.hexOfBytes(out.buf, out.pos);
}

/**
 * computeSourceRowId of a row whose sourceRowIndex and sourceRecordSequence are both the same
 * non-negative safe integer `position`, without building the locator (readers of many rows).
 */
export function computeSourceRowIdAt(
  sourceFileHash: string,
  channelId: string | null,
  sourceStream: string,
  sourceSheet: string | null,
  position: number,
): string {
  if (!(Number.isSafeInteger(position) && position >= 0)) {
    throw new Error('computeSourceRowIdAt: position must be a non-negative safe integer');
  }
  const hasher = sourceRowIdHasher(sourceFileHash, channelId ?? '', sourceStream);
  const out = rowIdTail;
  out.pos = 0;
  out.room(1);
  out.buf[out.pos++] = 34;
  out.integer(position);
  out.bytes(ROW_ID_INDEX_KEY_QUOTED);
  out.integer(position);
  out.bytes(ROW_ID_SHEET_KEY_QUOTED);
  if (sourceSheet === null) out.bytes(NULL_BYTES);
  else {
    const cached = stringBytes(sourceSheet);
    if (cached !== null) out.bytes(cached);
    else out.text(canonicalValueText(sourceSheet));
  }
  out.room(1);
  out.buf[out.pos++] = 125; // '}'
  return hasher.hexOfBytes(out.buf, out.pos);
}

const ROW_ID_INDEX_KEY_QUOTED = utf8.encode('","sourceRowIndex":"');
const ROW_ID_SHEET_KEY_QUOTED = utf8.encode('","sourceSheet":');

// ---- the dataset digest ---------------------------------------------------------------------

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
  if (typeof v === 'number' && Number.isFinite(v)) return numberText(v);
  return canonicalValueText(v);
}

/** The text the dataset digest writes for a number (the canonical number text). */
export function digestNumberText(v: number): string {
  return num(v);
}

// Number-to-text of fractional values is the dearest step of the digest (several hundred ns per
// value). Measured values repeat (quantised readings, constant currents), so the texts of
// recent values are kept in a small table indexed by the value's bits; values of at most 15
// significant digits (most numbers read from text) are assembled from two integers by
// shortFractionText; the rest are left to the engine.
const CACHE_SLOTS = 4096;
const cacheValue = new Float64Array(CACHE_SLOTS).fill(NaN);
const cacheText: string[] = new Array<string>(CACHE_SLOTS).fill('');
const bitsView = new Float64Array(1);
const bitsWords = new Int32Array(bitsView.buffer);

function numberText(v: number): string {
  if (Number.isSafeInteger(v)) return v === 0 ? '0' : '' + v;
  bitsView[0] = v;
  const slot = (Math.imul(bitsWords[0] ^ bitsWords[1], 0x9e3779b1) >>> 20) & (CACHE_SLOTS - 1);
  if (cacheValue[slot] === v) return cacheText[slot];
  const text = shortFractionText(v) ?? '' + v;
  cacheValue[slot] = v;
  cacheText[slot] = text;
  return text;
}

const POW10_EXACT = [1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22];
const ZEROS = Array.from({ length: 22 }, (_, k) => '0'.repeat(k));

/**
 * Number-to-String of a finite non-integer v whose shortest round-trip form has at most 15
 * significant digits and 1e-6 ≤ |v| < 1e15 (plain notation); null otherwise (the caller then
 * asks the engine). With e chosen so that x = |v|·10^e lies in [1e14, 1e15), a decimal of at
 * most 15 significant digits that reads back as v is an integer m times 10^-e, and x is within
 * 0.25 of m (rounding of the product included), so m = round(x). The quotient m / 10^e of two
 * exact doubles is correctly rounded, so m / 10^e === |v| tests exactly "reads back as v"; two
 * such decimals lie further apart than one double's rounding interval, so this one is the only
 * candidate and its shortest spelling is m with trailing zeros dropped.
 */
function shortFractionText(v: number): string | null {
  const a = v < 0 ? -v : v;
  if (!(a >= 1e-6 && a < 1e15)) return null;
  let e = 14 - Math.floor(Math.log10(a));
  if (e > 21) return null;
  let x = a * POW10_EXACT[e];
  if (x >= 1e15) {
    e -= 1;
    x = a * POW10_EXACT[e];
  }
  if (e < 1 || x >= 1e15) return null;
  let m = Math.round(x);
  if (m / POW10_EXACT[e] !== a) return null;
  while (m % 10 === 0) {
    m /= 10;
    e -= 1;
  }
  const p = POW10_EXACT[e];
  const frac = m % p;
  const whole = (m - frac) / p;
  const digits = '' + frac;
  const text = whole + '.' + (digits.length < e ? ZEROS[e - digits.length] + digits : digits);
  return v < 0 ? '-' + text : text;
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

// A 64-digit lower-case hex text (every row id our readers build) is its own JSON text but quoted.
function isHexDigest(s: string): boolean {
  if (s.length !== 64) return false;
  for (let i = 0; i < 64; i++) {
    const c = s.charCodeAt(i);
    if (!((c >= 48 && c <= 57) || (c >= 97 && c <= 102))) return false;
  }
  return true;
}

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
    ',"rowId":' + (typeof rowId === 'string' && isHexDigest(rowId) ? '"' + rowId + '"' : str(rowId)) +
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

// Whether row a may precede row b: the common shapes are decided here, the rest (equal times
// and sequences, other tick lengths, other types) by compareCanonicalRows.
function inCanonicalOrder(a: CanonicalRowHashMembers, b: CanonicalRowHashMembers): boolean {
  const ta = a.elapsedTimeTicks;
  const tb = b.elapsedTimeTicks;
  if (typeof ta === 'bigint' && typeof tb === 'bigint' && typeof a.timeResolutionNs === 'bigint' && a.timeResolutionNs === b.timeResolutionNs) {
    if (ta < tb) return true;
    if (ta > tb) return false;
    const sa = a.recordSequence;
    const sb = b.recordSequence;
    if (typeof sa === 'bigint' && typeof sb === 'bigint') {
      if (sa < sb) return true;
      if (sa > sb) return false;
    }
  }
  return compareCanonicalRows(a, b) <= 0;
}

/**
 * canonical-dataset-v1: the rows' projections in canonical order. Streams the text into the
 * digest; sorts a copy only when the rows are out of order (the caller's array is untouched).
 */
export function computeCanonicalDatasetHash(rows: readonly CanonicalRowHashMembers[]): string {
  let ordered = rows;
  for (let i = 1; i < rows.length; i++) {
    if (!inCanonicalOrder(rows[i - 1], rows[i])) {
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
