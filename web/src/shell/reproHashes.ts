// The tagged reproducibility digests of pulse datasets and analyses. Each is the SHA-256 of the
// canonical JSON of an object carrying a schema tag, except the row identity, which digests a
// NUL-separated text, and the source file digest, which is sha256Hex of the raw bytes.
import { canonicalJsonSha256, canonicalValueText } from './canonicalJson';
import { Sha256Hasher } from './hash';
import { NUMBER_TEXT_MAX_BYTES, writeNumberText } from './numberText';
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

export const NULL_BYTES = utf8.encode('null');

// The UTF-8 of a short string's canonical text, kept per thread (step ids and types repeat).
const stringBytesCache = new Map<string, Uint8Array>();
const STRING_CACHE_LIMIT = 4096;

/** The UTF-8 of a string's canonical text (short ones kept per thread). */
export function canonicalStringBytes(v: string): Uint8Array {
  return stringBytes(v) ?? utf8.encode(canonicalValueText(v));
}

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
  if (sourceSheet === null) {
    // The common case, written straight into the digest's message buffer.
    const buf = hasher.tailBuffer(ROW_ID_AT_NULL_SHEET_ROOM);
    const start = hasher.tailStart;
    let p = start;
    buf[p++] = 34;
    p = writeNumberText(buf, p, position);
    p = copy(buf, p, ROW_ID_INDEX_KEY_QUOTED);
    p = writeNumberText(buf, p, position);
    p = copy(buf, p, ROW_ID_SHEET_KEY_QUOTED);
    p = copy(buf, p, NULL_BYTES);
    buf[p++] = 125; // '}'
    return hasher.hexOfTail(p - start);
  }
  const out = rowIdTail;
  out.pos = 0;
  out.room(1);
  out.buf[out.pos++] = 34;
  out.integer(position);
  out.bytes(ROW_ID_INDEX_KEY_QUOTED);
  out.integer(position);
  out.bytes(ROW_ID_SHEET_KEY_QUOTED);
  const cached = stringBytes(sourceSheet);
  if (cached !== null) out.bytes(cached);
  else out.text(canonicalValueText(sourceSheet));
  out.room(1);
  out.buf[out.pos++] = 125; // '}'
  return hasher.hexOfBytes(out.buf, out.pos);
}

/**
 * computeSourceRowIdAt of every position with no sheet, each id as the 32 bytes its 64 hex
 * digits spell, written into `out` (32 bytes per position, in the order of `positions`).
 */
export function writeSourceRowIdsAt(
  sourceFileHash: string,
  channelId: string | null,
  sourceStream: string,
  positions: ArrayLike<number>,
  out: Uint8Array,
): void {
  const hasher = sourceRowIdHasher(sourceFileHash, channelId ?? '', sourceStream);
  const n = positions.length;
  for (let i = 0; i < n; i++) {
    const position = positions[i];
    if (!(Number.isSafeInteger(position) && position >= 0)) {
      throw new Error('writeSourceRowIdsAt: positions must be non-negative safe integers');
    }
  }
  // A local name for the import, looked up once rather than twice a row by a module runner
  // that reaches imports through an object.
  const numberText = writeNumberText;
  hasher.digestTailsInto(
    n,
    ROW_ID_AT_NULL_SHEET_ROOM,
    (buf, at, i) => {
      const position = positions[i];
      let p = at;
      buf[p++] = 34;
      p = numberText(buf, p, position);
      p = copy(buf, p, ROW_ID_INDEX_KEY_QUOTED);
      p = numberText(buf, p, position);
      p = copy(buf, p, ROW_ID_SHEET_KEY_QUOTED);
      p = copy(buf, p, NULL_BYTES);
      buf[p++] = 125; // '}'
      return p;
    },
    out,
  );
}

// '"' + 16 digits + '","sourceRowIndex":"' + 16 digits + '","sourceSheet":' + 'null}', with margin.
const ROW_ID_AT_NULL_SHEET_ROOM = 96;

const ROW_ID_INDEX_KEY_QUOTED = utf8.encode('","sourceRowIndex":"');
const ROW_ID_SHEET_KEY_QUOTED = utf8.encode('","sourceSheet":');

// ---- the dataset digest ---------------------------------------------------------------------

// The rows' canonical text is written as UTF-8 straight into one buffer, which is digested and
// emptied whenever it fills: no text is built per row. Members are written in code-unit order,
// values by the canonical rules; the fast paths below write exactly canonicalValueText's text
// for their type and hand every other type to it, so a row of unexpected shape is still written
// (or refused) canonically.

/** A ByteText whose full buffer is fed to a digest and reused. */
export class DigestBytes extends ByteText {
  private readonly hasher = new Sha256Hasher();

  protected override full(n: number): void {
    this.flush();
    if (n > this.buf.length) this.buf = new Uint8Array(n);
  }

  flush(): void {
    if (this.pos > 0) this.hasher.update(this.buf.subarray(0, this.pos));
    this.pos = 0;
  }

  digestHex(): string {
    this.flush();
    return this.hasher.digestHex();
  }
}

export const DIGEST_BUFFER_BYTES = 1 << 20;

/** The text the dataset digest writes for a number (the canonical number text). */
export function digestNumberText(v: number): string {
  if (!Number.isFinite(v)) return canonicalValueText(v);
  const buf = new Uint8Array(NUMBER_TEXT_MAX_BYTES);
  return String.fromCharCode.apply(null, buf.subarray(0, writeNumberText(buf, 0, v)) as unknown as number[]);
}

/**
 * Room made before each row for everything but its string members, which make their own:
 * 16 keys (about 270 bytes), 6 numbers, 4 big integers and a 64-digit row id, with margin.
 */
export const ROW_ROOM = 1024;

function copy(buf: Uint8Array, p: number, bytes: Uint8Array): number {
  const n = bytes.length;
  for (let k = 0; k < n; k++) buf[p++] = bytes[k];
  return p;
}

// Any member value by the general canonical rules (a type the fast paths do not take, or a
// refusal such as NaN); the buffer may be emptied or replaced, so callers re-read out.buf.
function writeGeneral(out: ByteText, p: number, v: unknown): number {
  out.pos = p;
  out.text(canonicalValueText(v));
  out.room(ROW_ROOM);
  return out.pos;
}

// A number member: finite numbers are formatted into the buffer, null as null, anything else
// (a missing member, a big integer, NaN refused) by the general rules. Measured values repeat
// over runs of rows (a constant current, the capacity that is not counting), so each member
// keeps the text of its last finite value.
export class NumberMember {
  private last = NaN;
  private readonly text = new Uint8Array(NUMBER_TEXT_MAX_BYTES);
  private length = 0;
  write(out: ByteText, buf: Uint8Array, p: number, v: unknown): number {
    if (typeof v === 'number' && v - v === 0) {
      const text = this.text;
      if (v === this.last) {
        const n = this.length;
        for (let k = 0; k < n; k++) buf[p++] = text[k];
        return p;
      }
      const end = writeNumberText(buf, p, v);
      const n = end - p;
      for (let k = 0; k < n; k++) text[k] = buf[p + k];
      this.length = n;
      this.last = v;
      return end;
    }
    if (v === null) return copy(buf, p, NULL_BYTES);
    return writeGeneral(out, p, v);
  }
}

// A big-integer member: '"' + digits + '"' when the value is a safe integer.
function writeBigAt(out: ByteText, buf: Uint8Array, p: number, v: unknown): number {
  if (typeof v === 'bigint') {
    const n = Number(v);
    if (Number.isSafeInteger(n)) {
      buf[p++] = 34;
      p = writeNumberText(buf, p, n);
      buf[p++] = 34;
      return p;
    }
  } else if (v === null) return copy(buf, p, NULL_BYTES);
  return writeGeneral(out, p, v);
}

// A string member; step ids and types repeat over runs of rows, so each member remembers the
// bytes of its last value.
class StringMember {
  private last: unknown = undefined;
  private text: Uint8Array = NULL_BYTES;
  write(out: ByteText, p: number, v: unknown): number {
    if (v !== this.last || typeof v !== 'string') {
      const cached = typeof v === 'string' ? stringBytes(v) : null;
      this.text = cached ?? utf8.encode(canonicalValueText(v));
      this.last = v;
    }
    const text = this.text;
    out.pos = p;
    out.room(text.length + ROW_ROOM);
    return copy(out.buf, out.pos, text);
  }
}

// A 64-digit lower-case hex text (every row id our readers build) is its own JSON text but quoted.
function writeRowIdAt(out: ByteText, buf: Uint8Array, p: number, rowId: unknown, fallback: StringMember): number {
  if (typeof rowId === 'string' && rowId.length === 64) {
    const start = p;
    buf[p++] = 34;
    let i = 0;
    for (; i < 64; i++) {
      const c = rowId.charCodeAt(i);
      if (!((c >= 48 && c <= 57) || (c >= 97 && c <= 102))) break;
      buf[p++] = c;
    }
    if (i === 64) {
      buf[p++] = 34;
      return p;
    }
    p = start;
  }
  return fallback.write(out, p, rowId);
}

const KEY = (text: string) => utf8.encode(text);
/** The bytes of a canonical row's member names with what stands between them, in member order. */
export const CANONICAL_ROW_KEYS = {
  K_ROW_FIRST: KEY('{"analysisStepId":'),
  K_ROW_NEXT: KEY(',{"analysisStepId":'),
  K_STEP_TYPE: KEY(',"canonicalStepType":'),
  K_CHARGE: KEY(',"chargeCapacityAh":'),
  K_CURRENT: KEY(',"currentA":'),
  K_DISCHARGE: KEY(',"dischargeCapacityAh":'),
  K_ELAPSED: KEY(',"elapsedTimeTicks":'),
  K_NET: KEY(',"netCapacityAh":'),
  K_SEQUENCE: KEY(',"recordSequence":'),
  K_ROW_ID: KEY(',"rowId":'),
  K_STEP_ELAPSED: KEY(',"stepElapsedTimeTicks":'),
  K_TEMPERATURE: KEY(',"temperatureC":'),
  K_RESOLUTION: KEY(',"timeResolutionNs":'),
  K_VENDOR_ID: KEY(',"vendorStepId":'),
  K_VENDOR_TYPE: KEY(',"vendorStepType":'),
  K_VOLTAGE: KEY(',"voltageV":'),
} as const;
const {
  K_ROW_FIRST,
  K_ROW_NEXT,
  K_STEP_TYPE,
  K_CHARGE,
  K_CURRENT,
  K_DISCHARGE,
  K_ELAPSED,
  K_NET,
  K_SEQUENCE,
  K_ROW_ID,
  K_STEP_ELAPSED,
  K_TEMPERATURE,
  K_RESOLUTION,
  K_VENDOR_ID,
  K_VENDOR_TYPE,
  K_VOLTAGE,
} = CANONICAL_ROW_KEYS;

interface RowMembers {
  stepId: StringMember;
  stepType: StringMember;
  vendorStepId: StringMember;
  vendorStepType: StringMember;
  rowId: StringMember;
  charge: NumberMember;
  current: NumberMember;
  discharge: NumberMember;
  net: NumberMember;
  temperature: NumberMember;
  voltage: NumberMember;
}

// One row's text. Every writer that may empty or replace the buffer (string members, values of
// other types) leaves ROW_ROOM bytes free and is followed by a fresh read of out.buf.
function writeRow(out: ByteText, r: CanonicalRowHashMembers, first: boolean, m: RowMembers): void {
  out.room(ROW_ROOM);
  let p = copy(out.buf, out.pos, first ? K_ROW_FIRST : K_ROW_NEXT);
  p = m.stepId.write(out, p, r.analysisStepId);
  p = copy(out.buf, p, K_STEP_TYPE);
  p = m.stepType.write(out, p, r.canonicalStepType);
  let buf = out.buf;
  p = copy(buf, p, K_CHARGE);
  p = m.charge.write(out, buf, p, r.chargeCapacityAh);
  buf = out.buf;
  p = copy(buf, p, K_CURRENT);
  p = m.current.write(out, buf, p, r.currentA);
  buf = out.buf;
  p = copy(buf, p, K_DISCHARGE);
  p = m.discharge.write(out, buf, p, r.dischargeCapacityAh);
  buf = out.buf;
  p = copy(buf, p, K_ELAPSED);
  p = writeBigAt(out, buf, p, r.elapsedTimeTicks);
  buf = out.buf;
  p = copy(buf, p, K_NET);
  p = m.net.write(out, buf, p, r.netCapacityAh);
  buf = out.buf;
  p = copy(buf, p, K_SEQUENCE);
  p = writeBigAt(out, buf, p, r.recordSequence);
  buf = out.buf;
  p = copy(buf, p, K_ROW_ID);
  p = writeRowIdAt(out, buf, p, r.rowId, m.rowId);
  buf = out.buf;
  p = copy(buf, p, K_STEP_ELAPSED);
  p = writeBigAt(out, buf, p, r.stepElapsedTimeTicks);
  buf = out.buf;
  p = copy(buf, p, K_TEMPERATURE);
  p = m.temperature.write(out, buf, p, r.temperatureC);
  buf = out.buf;
  p = copy(buf, p, K_RESOLUTION);
  p = writeBigAt(out, buf, p, r.timeResolutionNs);
  p = copy(out.buf, p, K_VENDOR_ID);
  p = m.vendorStepId.write(out, p, r.vendorStepId);
  p = copy(out.buf, p, K_VENDOR_TYPE);
  p = m.vendorStepType.write(out, p, r.vendorStepType);
  buf = out.buf;
  p = copy(buf, p, K_VOLTAGE);
  p = m.voltage.write(out, buf, p, r.voltageV);
  buf = out.buf;
  buf[p++] = 125; // '}'
  out.pos = p;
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
  const members: RowMembers = {
    stepId: new StringMember(),
    stepType: new StringMember(),
    vendorStepId: new StringMember(),
    vendorStepType: new StringMember(),
    rowId: new StringMember(),
    charge: new NumberMember(),
    current: new NumberMember(),
    discharge: new NumberMember(),
    net: new NumberMember(),
    temperature: new NumberMember(),
    voltage: new NumberMember(),
  };
  const out = new DigestBytes(DIGEST_BUFFER_BYTES);
  out.text('{"rows":[');
  for (let i = 0; i < ordered.length; i++) writeRow(out, ordered[i], i === 0, members);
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
