// The canonical dataset digest written straight from packed rows: the same text, byte for byte,
// as computeCanonicalDatasetHash of the rows they unpack to, without making a row object, a big
// integer or a row id text per record. Readers that hold their records as columns pack them and
// digest the packing, so a file of 700,000 records never exists as row objects on the worker.
import { inBlocks } from '../../shell/inBlocks';
import { CANONICAL_ROW_KEYS, canonicalStringBytes, DIGEST_BUFFER_BYTES, DigestBytes, NULL_BYTES, NumberMember, ROW_ROOM } from '../../shell/reproHashes';
import { NUMBER_TEXT_MAX_BYTES, writeNumberText } from '../../shell/numberText';
import {
  B_ELAPSED,
  B_RESOLUTION,
  B_SEQUENCE,
  B_STEP_ELAPSED,
  HEX_PAIRS,
  N_CHARGE,
  N_CURRENT,
  N_DISCHARGE,
  N_NET,
  N_TEMPERATURE,
  N_VOLTAGE,
  T_STEP_ID,
  T_STEP_TYPE,
  T_VENDOR_ID,
  T_VENDOR_TYPE,
  type PackedRows,
} from './rowTransfer';

// Module-local names for the imports that the loops below use on every row: a module runner
// that reaches imports through an object (the one the tests and benchmarks run under) would
// otherwise look them up for each constant stretch and each number; bundled code is unaffected.
const HEX = HEX_PAIRS;
const numberText = writeNumberText;
const NULL_TEXT = NULL_BYTES;
// Room for one row beyond its four texts (which the row's head and tail add).
const ROOM = ROW_ROOM;

const utf8 = new TextEncoder();
const {
  K_ROW_FIRST,
  K_STEP_TYPE,
  K_CHARGE,
  K_CURRENT,
  K_DISCHARGE,
  K_ELAPSED,
  K_NET,
  K_SEQUENCE,
  K_TEMPERATURE,
  K_RESOLUTION,
  K_VENDOR_ID,
  K_VENDOR_TYPE,
  K_VOLTAGE,
} = CANONICAL_ROW_KEYS;
// The row id is written as its hex text, so its quotes go with the names around it.
const K_ROW_ID = utf8.encode(',"rowId":"');
const K_STEP_ELAPSED = utf8.encode('","stepElapsedTimeTicks":');

function copy(buf: Uint8Array, p: number, bytes: Uint8Array): number {
  const n = bytes.length;
  for (let k = 0; k < n; k++) buf[p++] = bytes[k];
  return p;
}

function compareIds(ids: Uint8Array, a: number, b: number): number {
  // Bytes in order are hex texts in order: digits and letters are in the order of their values.
  const pa = a * 32;
  const pb = b * 32;
  for (let k = 0; k < 32; k++) {
    const d = ids[pa + k] - ids[pb + k];
    if (d !== 0) return d;
  }
  return 0;
}

type BigColumn = Float64Array | Int32Array | number;
const valueOf = (col: BigColumn, i: number): number => (typeof col === 'number' ? col : col[i]);

/**
 * The rows' positions in canonical order (elapsed ticks, record sequence, row id; equal keys
 * keep their packed order), null when they are in it already, or undefined when the packing
 * holds what this digest does not take: ticks of different lengths, or a missing time, tick or
 * sequence (the rows are then digested as objects).
 */
export function canonicalOrder(p: PackedRows): Int32Array | null | undefined {
  const { rowIds, count } = p;
  const ticks = p.big[B_RESOLUTION];
  const times = p.big[B_ELAPSED];
  const sequences = p.big[B_SEQUENCE];
  const tick = valueOf(ticks, 0);
  if (tick !== tick) return undefined;
  if (typeof ticks !== 'number') for (let i = 0; i < count; i++) if (ticks[i] !== tick) return undefined;
  // Where each ascending run begins: the rows come in time order but for a few steps back.
  const runs: number[] = [0];
  let tp = NaN;
  let sp = NaN;
  for (let i = 0; i < count; i++) {
    const t = valueOf(times, i);
    const s = valueOf(sequences, i);
    if (t !== t || s !== s) return undefined;
    if (i > 0 && (tp > t || (tp === t && (sp > s || (sp === s && compareIds(rowIds, i - 1, i) > 0))))) runs.push(i);
    tp = t;
    sp = s;
  }
  if (runs.length === 1) return null;
  runs.push(count);
  // Neighbouring runs merged until one is left; of equal keys the earlier run's row goes
  // first, so rows keep their packed order as the stable sort of row objects does.
  const before = (a: number, b: number): boolean => {
    const ta = valueOf(times, a);
    const tb = valueOf(times, b);
    if (ta !== tb) return ta < tb;
    const sa = valueOf(sequences, a);
    const sb = valueOf(sequences, b);
    if (sa !== sb) return sa < sb;
    return compareIds(rowIds, a, b) < 0;
  };
  let from = new Int32Array(count);
  for (let i = 0; i < count; i++) from[i] = i;
  let to = new Int32Array(count);
  let bounds = runs;
  while (bounds.length > 2) {
    const next: number[] = [0];
    for (let r = 0; r + 1 < bounds.length; r += 2) {
      const lo = bounds[r];
      const mid = bounds[r + 1];
      const hi = r + 2 < bounds.length ? bounds[r + 2] : mid;
      let a = lo;
      let b = mid;
      let o = lo;
      while (a < mid && b < hi) to[o++] = before(from[b], from[a]) ? from[b++] : from[a++];
      while (a < mid) to[o++] = from[a++];
      while (b < hi) to[o++] = from[b++];
      next.push(hi);
    }
    [from, to] = [to, from];
    bounds = next;
  }
  return from;
}

// A big-integer slot: '"' + digits + '"' (every packed value is a safe integer), or null.
function writeBig(buf: Uint8Array, p: number, v: number): number {
  if (v !== v) return copy(buf, p, NULL_TEXT);
  buf[p++] = 34;
  p = numberText(buf, p, v);
  buf[p++] = 34;
  return p;
}

// The number texts of a member, kept in a small table by value: a measured current or voltage
// takes a few thousand distinct values over a file (the instrument's resolution) while its rows
// change from one to the next, so most of its texts are copied instead of made again.
const SLOTS = 4096;
const SLOT_BYTES = NUMBER_TEXT_MAX_BYTES;
// Rows over which a member's table is judged.
const TRIAL = 8192;
const valueBits = new Float64Array(1);
const valueWords = new Uint32Array(valueBits.buffer);

class NumberColumn {
  private readonly keys = new Float64Array(SLOTS).fill(NaN);
  private readonly lengths = new Uint8Array(SLOTS);
  private readonly texts = new Uint8Array(SLOTS * SLOT_BYTES);
  // Values the canonical text refuses, written (and refused) by the general rules.
  private readonly general = new NumberMember();
  private readonly column: Float64Array | number | null;
  private readonly nulls: Uint8Array | null;
  // A member whose values seldom repeat (a voltage read to the float32's last bit, a capacity
  // that counts) writes its texts directly for a while, then tries the table again.
  private lookups = 0;
  private hits = 0;
  private directLeft = 0;

  constructor(p: PackedRows, member: number) {
    this.column = p.number[member];
    this.nulls = p.numberNull[member];
  }

  isNull(i: number): boolean {
    const nulls = this.nulls;
    return this.column === null || (nulls !== null && nulls[i] === 1);
  }

  /** Row i's text: its number, or null. */
  write(out: DigestBytes, buf: Uint8Array, p: number, i: number): number {
    const column = this.column;
    if (column === null) return copy(buf, p, NULL_TEXT);
    const nulls = this.nulls;
    if (nulls !== null && nulls[i] === 1) return copy(buf, p, NULL_TEXT);
    const v = typeof column === 'number' ? column : column[i];
    if (v - v !== 0) return this.general.write(out, buf, p, v);
    if (this.directLeft > 0) {
      this.directLeft--;
      return numberText(buf, p, v);
    }
    if (++this.lookups === TRIAL) {
      if (this.hits < TRIAL / 8) this.directLeft = 4 * TRIAL;
      this.lookups = 0;
      this.hits = 0;
    }
    valueBits[0] = v;
    const slot = Math.imul(valueWords[0] ^ valueWords[1], 0x9e3779b1) >>> 20;
    const at = slot * SLOT_BYTES;
    const texts = this.texts;
    if (this.keys[slot] === v) {
      this.hits++;
      const n = this.lengths[slot];
      for (let k = 0; k < n; k++) buf[p++] = texts[at + k];
      return p;
    }
    const end = numberText(buf, p, v);
    const n = end - p;
    for (let k = 0; k < n; k++) texts[at + k] = buf[p + k];
    this.lengths[slot] = n;
    this.keys[slot] = v;
    return end;
  }
}

/** A segment of constant text as little-endian 32-bit words and the bytes after the last whole one. */
interface Piece {
  words: Int32Array;
  rest: Uint8Array;
}

function pieceOf(bytes: Uint8Array): Piece {
  const whole = bytes.length & ~3;
  const words = new Int32Array(whole / 4);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let k = 0; k < words.length; k++) words[k] = view.getInt32(4 * k, true);
  return { words, rest: bytes.slice(whole) };
}

// A piece written four bytes at a time (a quarter of the stores of a byte copy).
function put(view: DataView, buf: Uint8Array, p: number, piece: Piece): number {
  const words = piece.words;
  const n = words.length;
  for (let k = 0; k < n; k++) {
    view.setInt32(p, words[k], true);
    p += 4;
  }
  const rest = piece.rest;
  for (let k = 0; k < rest.length; k++) buf[p++] = rest[k];
  return p;
}

// A byte's two hex digits as one little-endian 16-bit word.
const HEX_WORDS = Uint16Array.from({ length: 256 }, (_, b) => HEX[2 * b] | (HEX[2 * b + 1] << 8));

function joined(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, b) => n + b.length, 0));
  let p = 0;
  for (const b of parts) {
    out.set(b, p);
    p += b.length;
  }
  return out;
}

const P_CURRENT = pieceOf(K_CURRENT);
const P_DISCHARGE = pieceOf(K_DISCHARGE);
const P_ELAPSED = pieceOf(K_ELAPSED);
const P_NET = pieceOf(K_NET);
const P_SEQUENCE = pieceOf(K_SEQUENCE);
const P_ROW_ID = pieceOf(K_ROW_ID);
const P_STEP_ELAPSED = pieceOf(K_STEP_ELAPSED);
const P_TEMPERATURE = pieceOf(K_TEMPERATURE);
const P_TEMPERATURE_NULL = pieceOf(joined([K_TEMPERATURE, NULL_TEXT]));

/**
 * canonical-dataset-v1 of the rows unpackRows would give, or null when the packing holds what
 * this digest does not take (see canonicalOrder); values the canonical text refuses (a number
 * that is not finite) throw as they do for row objects.
 */
export function packedDatasetHash(p: PackedRows): string | null {
  const order = canonicalOrder(p);
  if (order === undefined) return null;
  const { texts, rowIds, count } = p;
  const textBytes: (Uint8Array | undefined)[] = new Array(texts.length);
  const bytesOf = (at: number): Uint8Array => {
    if (at < 0) return NULL_TEXT;
    let b = textBytes[at];
    if (b === undefined) b = textBytes[at] = canonicalStringBytes(texts[at]);
    return b;
  };
  const stepIds = p.text[T_STEP_ID];
  const stepTypes = p.text[T_STEP_TYPE];
  const vendorIds = p.text[T_VENDOR_ID];
  const vendorTypes = p.text[T_VENDOR_TYPE];
  const times = p.big[B_ELAPSED];
  const sequences = p.big[B_SEQUENCE];
  const stepTimes = p.big[B_STEP_ELAPSED];
  // Every row has the same tick (canonicalOrder checks): its text is part of the constant
  // stretch after the temperature, made again only when the vendor step's texts change, as the
  // stretch before the charge is when the analysis step's do.
  const tickText = new Uint8Array(32);
  const tickBytes = tickText.slice(0, writeBig(tickText, 0, valueOf(p.big[B_RESOLUTION], 0)));
  let headStep = -2;
  let headType = -2;
  let head = pieceOf(K_ROW_FIRST);
  let tailId = -2;
  let tailType = -2;
  let tail = pieceOf(K_VOLTAGE);
  let headLength = 0;
  let tailLength = 0;
  let view: DataView | null = null;
  let viewOf: Uint8Array | null = null;
  const charge = new NumberColumn(p, N_CHARGE);
  const current = new NumberColumn(p, N_CURRENT);
  const discharge = new NumberColumn(p, N_DISCHARGE);
  const net = new NumberColumn(p, N_NET);
  const temperature = new NumberColumn(p, N_TEMPERATURE);
  const voltage = new NumberColumn(p, N_VOLTAGE);
  const out = new DigestBytes(DIGEST_BUFFER_BYTES);
  out.text('{"rows":[');
  inBlocks(count, (from, to) => {
    for (let r = from; r < to; r++) {
      const i = order === null ? r : order[r];
      const stepId = typeof stepIds === 'number' ? stepIds : stepIds[i];
      const stepType = typeof stepTypes === 'number' ? stepTypes : stepTypes[i];
      if (stepId !== headStep || stepType !== headType) {
        const bytes = joined([K_ROW_FIRST, bytesOf(stepId), K_STEP_TYPE, bytesOf(stepType), K_CHARGE]);
        head = pieceOf(bytes);
        headLength = bytes.length;
        headStep = stepId;
        headType = stepType;
      }
      const vendorId = typeof vendorIds === 'number' ? vendorIds : vendorIds[i];
      const vendorType = typeof vendorTypes === 'number' ? vendorTypes : vendorTypes[i];
      if (vendorId !== tailId || vendorType !== tailType) {
        const bytes = joined([K_RESOLUTION, tickBytes, K_VENDOR_ID, bytesOf(vendorId), K_VENDOR_TYPE, bytesOf(vendorType), K_VOLTAGE]);
        tail = pieceOf(bytes);
        tailLength = bytes.length;
        tailId = vendorId;
        tailType = vendorType;
      }
      out.room(ROOM + headLength + tailLength);
      // A number member may hand a value it refuses to the general rules, which throw; nothing
      // below empties or replaces the buffer otherwise.
      const buf = out.buf;
      if (buf !== viewOf) {
        view = new DataView(buf.buffer, buf.byteOffset, buf.byteLength);
        viewOf = buf;
      }
      const v = view as DataView;
      let q = out.pos;
      if (r > 0) buf[q++] = 44; // ','
      q = put(v, buf, q, head);
      q = charge.write(out, buf, q, i);
      q = put(v, buf, q, P_CURRENT);
      q = current.write(out, buf, q, i);
      q = put(v, buf, q, P_DISCHARGE);
      q = discharge.write(out, buf, q, i);
      q = put(v, buf, q, P_ELAPSED);
      q = writeBig(buf, q, valueOf(times, i));
      q = put(v, buf, q, P_NET);
      q = net.write(out, buf, q, i);
      q = put(v, buf, q, P_SEQUENCE);
      q = writeBig(buf, q, valueOf(sequences, i));
      q = put(v, buf, q, P_ROW_ID);
      for (let k = i * 32, end = k + 32; k < end; k += 2) {
        v.setInt32(q, HEX_WORDS[rowIds[k]] | (HEX_WORDS[rowIds[k + 1]] << 16), true);
        q += 4;
      }
      q = put(v, buf, q, P_STEP_ELAPSED);
      q = writeBig(buf, q, valueOf(stepTimes, i));
      q = temperature.isNull(i) ? put(v, buf, q, P_TEMPERATURE_NULL) : temperature.write(out, buf, put(v, buf, q, P_TEMPERATURE), i);
      q = put(v, buf, q, tail);
      q = voltage.write(out, buf, q, i);
      buf[q++] = 125; // '}'
      out.pos = q;
    }
  });
  out.text('],"schema":"canonical-dataset-v1"}');
  return out.digestHex();
}
