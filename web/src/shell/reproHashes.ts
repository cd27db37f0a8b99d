// The tagged reproducibility digests of pulse datasets and analyses. Each is the SHA-256 of the
// canonical JSON of an object carrying a schema tag, except the row identity, which digests a
// NUL-separated text, and the source file digest, which is sha256Hex of the raw bytes.
import { canonicalJsonSha256, canonicalValueText } from './canonicalJson';
import { Sha256Hasher } from './hash';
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

const STRING_CACHE_LIMIT = 4096;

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

// ---- the dataset digest ---------------------------------------------------------------------

/** Canonical text bytes streamed into SHA-256 whenever the buffer fills. */
class DigestText extends ByteText {
  private readonly hasher = new Sha256Hasher();

  constructor() {
    super(1 << 16);
  }

  protected override full(n: number): void {
    this.flush();
    if (n > this.buf.length) this.buf = new Uint8Array(n);
  }

  private flush(): void {
    if (this.pos > 0) this.hasher.update(this.buf.subarray(0, this.pos));
    this.pos = 0;
  }

  digestHex(): string {
    this.flush();
    return this.hasher.digestHex();
  }
}

// One member's last value and its bytes: step ids and types, a constant current or a zero
// capacity repeat over runs of consecutive rows.
class ByteMemo {
  private last: unknown = undefined;
  private seen = false;
  private lastBytes: Uint8Array = NULL_BYTES;

  /** The bytes of value v as `textOf` writes them, from the memo when v repeats. */
  write(out: ByteText, v: unknown, textOf: (v: unknown) => Uint8Array): void {
    if (this.seen && v === this.last) {
      out.bytes(this.lastBytes);
      return;
    }
    const bytes = textOf(v);
    this.seen = true;
    this.last = v;
    this.lastBytes = bytes;
    out.bytes(bytes);
  }
}

// A numeric member's last value and its text (number texts are at most 25 ASCII bytes).
class NumberMemo {
  private last = 0;
  private seen = false;
  private length = 0;
  private readonly text = new Uint8Array(32);

  write(out: ByteText, v: unknown): void {
    if (this.seen && v === this.last) {
      const n = this.length;
      out.room(n);
      const buf = out.buf;
      const p = out.pos;
      for (let k = 0; k < n; k++) buf[p + k] = this.text[k];
      out.pos = p + n;
      return;
    }
    if (typeof v !== 'number' || !Number.isFinite(v)) {
      writeNumber(out, v);
      return;
    }
    out.room(80); // so that writing the number cannot empty the buffer
    const start = out.pos;
    writeNumber(out, v);
    const n = out.pos - start;
    for (let k = 0; k < n; k++) this.text[k] = out.buf[start + k];
    this.length = n;
    this.last = v;
    this.seen = true;
  }
}

// str(v) as bytes.
function strBytes(v: unknown): Uint8Array {
  if (typeof v === 'string') {
    const cached = stringBytes(v);
    if (cached !== null) return cached;
  }
  return utf8.encode(canonicalValueText(v));
}

function writeNumber(out: ByteText, v: unknown): void {
  if (typeof v === 'number') {
    if (Number.isSafeInteger(v)) {
      out.integer(v);
      return;
    }
    if (Number.isFinite(v)) {
      writeFraction(out, v);
      return;
    }
  }
  out.text(canonicalValueText(v));
}

// Number-to-text of fractional values is the dearest step of the digest (several hundred ns per
// value). Measured values repeat (quantised readings, constant currents), so the texts of
// recent values are kept in a small table indexed by the value's bits; values of at most 15
// significant digits (most numbers read from text) are written by shortFraction; the rest by
// the engine.
const CACHE_SLOTS = 4096;
const TEXT_MAX = 25; // "-1.2345678901234567e-123" and the like
const cacheValue = new Float64Array(CACHE_SLOTS).fill(NaN);
const cacheLength = new Uint8Array(CACHE_SLOTS);
const cacheText = new Uint8Array(CACHE_SLOTS * TEXT_MAX);
const bitsView = new Float64Array(1);
const bitsWords = new Int32Array(bitsView.buffer);

function writeFraction(out: ByteText, v: number): void {
  bitsView[0] = v;
  const slot = (Math.imul(bitsWords[0] ^ bitsWords[1], 0x9e3779b1) >>> 20) & (CACHE_SLOTS - 1);
  out.room(80);
  const buf = out.buf;
  const start = out.pos;
  const at = slot * TEXT_MAX;
  if (cacheValue[slot] === v) {
    const n = cacheLength[slot];
    for (let k = 0; k < n; k++) buf[start + k] = cacheText[at + k];
    out.pos = start + n;
    return;
  }
  if (!shortFraction(out, v)) out.text('' + v);
  const n = out.pos - start;
  if (n <= TEXT_MAX) {
    for (let k = 0; k < n; k++) cacheText[at + k] = buf[start + k];
    cacheLength[slot] = n;
    cacheValue[slot] = v;
  }
}

/**
 * Writes a finite non-integer v as Number-to-String does when its shortest round-trip form has
 * at most 15 significant digits and 1e-6 ≤ |v| < 1e15 (plain notation); false (nothing written)
 * otherwise. The smallest e for which m = round(|v|·10^e) satisfies m / 10^e === |v| gives that
 * form: with m < 10^15 the product's rounding error is far below 0.5, so m is found at the first
 * e where it exists; the quotient of two exact doubles is correctly rounded, so the test is
 * exactly "the decimal m·10^-e reads back as v"; and two decimals of at most 15 digits are
 * further apart than one double's rounding interval, so that decimal is the only candidate.
 */
function shortFraction(out: ByteText, v: number): boolean {
  const a = v < 0 ? -v : v;
  if (!(a >= 1e-6 && a < 1e15)) return false;
  let e = 1;
  let m = 0;
  for (; e <= 21; e++) {
    const x = a * POW10_EXACT[e];
    if (x >= 1e15) return false;
    m = Math.round(x);
    if (m / POW10_EXACT[e] === a) break;
  }
  if (e > 21) return false;
  let len = 1;
  while (len < 16 && m >= POW10[len]) len++;
  out.room(len + e + 3);
  const buf = out.buf;
  let p = out.pos;
  if (v < 0) buf[p++] = 45; // '-'
  let digitsAt: number;
  if (len > e) {
    // ddd.fff: the point sits after len - e digits.
    const end = p + len + 1;
    let x = m;
    for (let k = end - 1; k >= end - e; k--) {
      const d = x % 10;
      buf[k] = 48 + d;
      x = (x - d) / 10;
    }
    buf[end - e - 1] = 46; // '.'
    for (let k = end - e - 2; k >= p; k--) {
      const d = x % 10;
      buf[k] = 48 + d;
      x = (x - d) / 10;
    }
    out.pos = end;
    return true;
  }
  // 0.000ddd
  buf[p++] = 48;
  buf[p++] = 46;
  for (let k = len; k < e; k++) buf[p++] = 48;
  digitsAt = p;
  let x = m;
  for (let k = digitsAt + len - 1; k >= digitsAt; k--) {
    const d = x % 10;
    buf[k] = 48 + d;
    x = (x - d) / 10;
  }
  out.pos = digitsAt + len;
  return true;
}

const numberProbe = new ByteText(32);
const latin = new TextDecoder('latin1');

/** The text the dataset digest writes for a number (the canonical number text). */
export function digestNumberText(v: number): string {
  numberProbe.pos = 0;
  writeNumber(numberProbe, v);
  return latin.decode(numberProbe.buf.subarray(0, numberProbe.pos));
}

const POW10_EXACT = [1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22];

function writeBig(out: ByteText, v: unknown): void {
  if (typeof v === 'bigint') out.quotedBigint(v);
  else out.text(canonicalValueText(v));
}

function writeRowId(out: ByteText, v: unknown): void {
  if (typeof v === 'string' && v.length === 64) {
    out.room(66);
    const buf = out.buf;
    const p = out.pos;
    let ok = true;
    for (let k = 0; k < 64; k++) {
      const c = v.charCodeAt(k);
      if (!((c >= 48 && c <= 57) || (c >= 97 && c <= 102))) {
        ok = false;
        break;
      }
      buf[p + 1 + k] = c;
    }
    if (ok) {
      buf[p] = 34;
      buf[p + 65] = 34;
      out.pos = p + 66;
      return;
    }
  }
  out.bytes(strBytes(v));
}

const ROW_KEYS = [
  '{"analysisStepId":',
  ',"canonicalStepType":',
  ',"chargeCapacityAh":',
  ',"currentA":',
  ',"dischargeCapacityAh":',
  ',"elapsedTimeTicks":',
  ',"netCapacityAh":',
  ',"recordSequence":',
  ',"rowId":',
  ',"stepElapsedTimeTicks":',
  ',"temperatureC":',
  ',"timeResolutionNs":',
  ',"vendorStepId":',
  ',"vendorStepType":',
  ',"voltageV":',
  '}',
].map((k) => utf8.encode(k));
const [
  K_STEP_ID, K_STEP_TYPE, K_CHARGE, K_CURRENT, K_DISCHARGE, K_ELAPSED, K_NET, K_SEQUENCE, K_ROW_ID,
  K_STEP_ELAPSED, K_TEMPERATURE, K_RESOLUTION, K_VENDOR_ID, K_VENDOR_TYPE, K_VOLTAGE, K_END,
] = ROW_KEYS;

interface RowMemos {
  stepId: ByteMemo;
  stepType: ByteMemo;
  vendorStepId: ByteMemo;
  vendorStepType: ByteMemo;
  charge: NumberMemo;
  current: NumberMemo;
  discharge: NumberMemo;
  net: NumberMemo;
  temperature: NumberMemo;
  resolution: ByteMemo;
}

// The fixed 15-member text: members in code-unit order, values by the canonical rules. The
// fast paths give exactly canonicalValueText's text for their type and hand every other type
// to it, so a row of unexpected shape is still written (or refused) canonically.
function writeRow(out: ByteText, r: CanonicalRowHashMembers, m: RowMemos): void {
  out.bytes(K_STEP_ID);
  m.stepId.write(out, r.analysisStepId, strBytes);
  out.bytes(K_STEP_TYPE);
  m.stepType.write(out, r.canonicalStepType, strBytes);
  out.bytes(K_CHARGE);
  m.charge.write(out, r.chargeCapacityAh);
  out.bytes(K_CURRENT);
  m.current.write(out, r.currentA);
  out.bytes(K_DISCHARGE);
  m.discharge.write(out, r.dischargeCapacityAh);
  out.bytes(K_ELAPSED);
  writeBig(out, r.elapsedTimeTicks);
  out.bytes(K_NET);
  m.net.write(out, r.netCapacityAh);
  out.bytes(K_SEQUENCE);
  writeBig(out, r.recordSequence);
  out.bytes(K_ROW_ID);
  writeRowId(out, r.rowId);
  out.bytes(K_STEP_ELAPSED);
  writeBig(out, r.stepElapsedTimeTicks);
  out.bytes(K_TEMPERATURE);
  m.temperature.write(out, r.temperatureC);
  out.bytes(K_RESOLUTION);
  m.resolution.write(out, r.timeResolutionNs, bigBytes);
  out.bytes(K_VENDOR_ID);
  m.vendorStepId.write(out, r.vendorStepId, strBytes);
  out.bytes(K_VENDOR_TYPE);
  m.vendorStepType.write(out, r.vendorStepType, strBytes);
  out.bytes(K_VOLTAGE);
  writeNumber(out, r.voltageV);
  out.bytes(K_END);
}

const bigScratch = new ByteText(32);
function bigBytes(v: unknown): Uint8Array {
  const out = bigScratch;
  out.pos = 0;
  writeBig(out, v);
  return out.buf.slice(0, out.pos);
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
    stepId: new ByteMemo(),
    stepType: new ByteMemo(),
    vendorStepId: new ByteMemo(),
    vendorStepType: new ByteMemo(),
    charge: new NumberMemo(),
    current: new NumberMemo(),
    discharge: new NumberMemo(),
    net: new NumberMemo(),
    temperature: new NumberMemo(),
    resolution: new ByteMemo(),
  };
  const out = new DigestText();
  out.text('{"rows":[');
  for (let i = 0; i < ordered.length; i++) {
    if (i > 0) {
      out.room(1);
      out.buf[out.pos++] = 44; // ','
    }
    writeRow(out, ordered[i], memos);
  }
  out.text('],"schema":"canonical-dataset-v1"}');
  return out.digestHex();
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
