// Canonical rows as they cross from the normalisation worker to the page: packed into member
// columns and a table of distinct texts instead of one cloned object per row. A cloned row
// carries its own copy of every text (file digest, file name, stream, step names), so a file of
// 700,000 records arrived as half a gigabyte to decode in one piece on the page; packed, the
// page rebuilds the same rows in slices, letting the page answer between them, with the texts
// that repeat shared.
import type { CanonicalRow } from './types';

// Members in the order every reader writes them, with how each is packed.
const MEMBERS = [
  ['sourceFileId', 'text'],
  ['sourceFileHash', 'text'],
  ['instrumentId', 'text'],
  ['channelId', 'text'],
  ['sourceStream', 'text'],
  ['sourceSheet', 'text'],
  ['sourceRowIndex', 'big'],
  ['sourceRecordSequence', 'big'],
  ['parserVersion', 'text'],
  ['elapsedTimeTicks', 'big'],
  ['stepElapsedTimeTicks', 'big'],
  ['timeResolutionNs', 'big'],
  ['recordSequence', 'big'],
  ['elapsedTimeS', 'number'],
  ['rowId', 'id'],
  ['voltageV', 'number'],
  ['currentA', 'number'],
  ['temperatureC', 'number'],
  ['vendorStepId', 'text'],
  ['vendorStepType', 'text'],
  ['analysisStepId', 'text'],
  ['canonicalStepType', 'text'],
  ['chargeCapacityAh', 'number'],
  ['dischargeCapacityAh', 'number'],
  ['netCapacityAh', 'number'],
] as const;

type Kind = (typeof MEMBERS)[number][1];
/** Every member, in the order a packable row holds them. */
export const KEYS: readonly string[] = MEMBERS.map(([key]) => key);
const keysOf = (kind: Kind) => MEMBERS.filter(([, k]) => k === kind).map(([key]) => key);
/** The members of each packed array, in the order of their slots in a row. */
export const TEXT_KEYS: readonly string[] = keysOf('text');
export const BIG_KEYS: readonly string[] = keysOf('big');
export const NUMBER_KEYS: readonly string[] = keysOf('number');

// The slot of each member in its packed array.
const T_AT = (key: string) => TEXT_KEYS.indexOf(key);
export const T_FILE = T_AT('sourceFileId');
export const T_FILE_HASH = T_AT('sourceFileHash');
export const T_INSTRUMENT = T_AT('instrumentId');
export const T_CHANNEL = T_AT('channelId');
export const T_STREAM = T_AT('sourceStream');
export const T_SHEET = T_AT('sourceSheet');
export const T_PARSER = T_AT('parserVersion');
export const T_VENDOR_ID = T_AT('vendorStepId');
export const T_VENDOR_TYPE = T_AT('vendorStepType');
export const T_STEP_ID = T_AT('analysisStepId');
export const T_STEP_TYPE = T_AT('canonicalStepType');
const B_AT = (key: string) => BIG_KEYS.indexOf(key);
export const B_ROW_INDEX = B_AT('sourceRowIndex');
export const B_RECORD_SEQUENCE = B_AT('sourceRecordSequence');
export const B_ELAPSED = B_AT('elapsedTimeTicks');
export const B_STEP_ELAPSED = B_AT('stepElapsedTimeTicks');
export const B_RESOLUTION = B_AT('timeResolutionNs');
export const B_SEQUENCE = B_AT('recordSequence');
const N_AT = (key: string) => NUMBER_KEYS.indexOf(key);
export const N_SECONDS = N_AT('elapsedTimeS');
export const N_VOLTAGE = N_AT('voltageV');
export const N_CURRENT = N_AT('currentA');
export const N_TEMPERATURE = N_AT('temperatureC');
export const N_CHARGE = N_AT('chargeCapacityAh');
export const N_DISCHARGE = N_AT('dischargeCapacityAh');
export const N_NET = N_AT('netCapacityAh');

/**
 * Rows as member columns. A member's entry is either a column (one value per row) or one value
 * that every row holds; a reader that keeps its records as columns hands its own arrays over.
 */
export interface PackedRows {
  packedRows: 1;
  count: number;
  /** The distinct texts; text members hold indexes into it, -1 for null. */
  texts: string[];
  /** Per text member (TEXT_KEYS order). */
  text: (Int32Array | number)[];
  /** Per big-integer member (BIG_KEYS order): safe integers, NaN for null. */
  big: (Float64Array | Int32Array | number)[];
  /** Per number member (NUMBER_KEYS order); null: null in every row. */
  number: (Float64Array | number | null)[];
  /** Per number member: 1 where the column's row is null, or null when no row is. */
  numberNull: (Uint8Array | null)[];
  /** Row ids: the 32 bytes that each id's 64 lower-case hex digits spell. */
  rowIds: Uint8Array;
}

// The value of each lower-case hex digit by its character code; 255 for any other code.
const NIBBLE = new Uint8Array(128).fill(255);
for (let d = 0; d < 16; d++) NIBBLE['0123456789abcdef'.charCodeAt(d)] = d;

/** The character codes of a byte's two lower-case hex digits, at 2·byte and 2·byte + 1. */
export const HEX_PAIRS = Uint8Array.from({ length: 512 }, (_, k) => '0123456789abcdef'.charCodeAt(k & 1 ? (k >> 1) & 15 : k >> 5));

function sameKeys(row: object): boolean {
  const keys = Object.keys(row);
  if (keys.length !== KEYS.length) return false;
  for (let k = 0; k < keys.length; k++) if (keys[k] !== KEYS[k]) return false;
  return true;
}

/**
 * The rows packed, or null when any row does not have exactly the canonical members in their
 * order with values of their usual types (such rows cross as they are).
 */
export function packRows(rows: readonly CanonicalRow[]): PackedRows | null {
  const n = rows.length;
  if (n === 0) return null;
  const whole = viewedPacking(rows);
  if (whole !== null) return whole;
  for (const at of [0, n >> 1, n - 1]) if (!(rows[at] instanceof PackedRowView) && !sameKeys(rows[at])) return null;
  const T = TEXT_KEYS.length;
  const B = BIG_KEYS.length;
  const N = NUMBER_KEYS.length;
  const texts: string[] = [];
  const textIndex = new Map<string, number>();
  const text = Array.from({ length: T }, () => new Int32Array(n));
  const big = Array.from({ length: B }, () => new Float64Array(n));
  const number = Array.from({ length: N }, () => new Float64Array(n));
  const numberNull = Array.from({ length: N }, () => new Uint8Array(n));
  const rowIds = new Uint8Array(n * 32);
  // Each text member's last value and its index: texts repeat over runs of rows.
  const lastText: unknown[] = new Array<unknown>(T).fill(undefined);
  const lastIndex = new Int32Array(T);
  for (let i = 0; i < n; i++) {
    const row = rows[i] as unknown as Record<string, unknown>;
    // Every expected member is read below with a value of its type, so a row with the expected
    // count holds exactly these members; their order is checked on a sample above (the rows of
    // one reader come from one literal). A view has exactly these members.
    if (!(row instanceof PackedRowView) && Object.keys(row).length !== KEYS.length) return null;
    for (let k = 0; k < T; k++) {
      const v = row[TEXT_KEYS[k]];
      if (v === lastText[k]) text[k][i] = lastIndex[k];
      else if (v === null) text[k][i] = -1;
      else if (typeof v === 'string') {
        let at = textIndex.get(v);
        if (at === undefined) {
          at = texts.length;
          texts.push(v);
          textIndex.set(v, at);
        }
        text[k][i] = at;
        lastText[k] = v;
        lastIndex[k] = at;
      } else return null;
    }
    for (let k = 0; k < B; k++) {
      const v = row[BIG_KEYS[k]];
      if (v === null) big[k][i] = NaN;
      else if (typeof v === 'bigint') {
        const x = Number(v);
        if (!Number.isSafeInteger(x)) return null;
        big[k][i] = x;
      } else return null;
    }
    for (let k = 0; k < N; k++) {
      const v = row[NUMBER_KEYS[k]];
      if (v === null) numberNull[k][i] = 1;
      else if (typeof v === 'number') number[k][i] = v;
      else return null;
    }
    const id = row.rowId;
    if (typeof id !== 'string' || id.length !== 64) return null;
    for (let c = 0; c < 32; c++) {
      const hi = NIBBLE[id.charCodeAt(2 * c) & 0x7f] | (id.charCodeAt(2 * c) & 0xff80);
      const lo = NIBBLE[id.charCodeAt(2 * c + 1) & 0x7f] | (id.charCodeAt(2 * c + 1) & 0xff80);
      if (hi > 15 || lo > 15) return null;
      rowIds[i * 32 + c] = (hi << 4) | lo;
    }
  }
  return { packedRows: 1, count: n, texts, text, big, number, numberNull, rowIds };
}

export function isPackedRows(value: unknown): value is PackedRows {
  return typeof value === 'object' && value !== null && (value as { packedRows?: unknown }).packedRows === 1;
}

/** The buffers a postMessage of packed rows can hand over instead of copying (each once). */
export function packedTransferables(p: PackedRows): ArrayBuffer[] {
  const buffers = new Set<ArrayBuffer>();
  const add = (a: unknown) => {
    if (ArrayBuffer.isView(a)) buffers.add(a.buffer as ArrayBuffer);
  };
  [...p.text, ...p.big, ...p.number, ...p.numberNull, p.rowIds].forEach(add);
  return [...buffers];
}

// A slice is at most SLICE_ROWS rows (a few milliseconds on a desktop machine) and ends early
// once it has taken SLICE_MS, checked every SLICE_STEP rows, so that a busy machine still answers
// well within 100 ms.
const SLICE_ROWS = 5_000;
const SLICE_STEP = 500;
const SLICE_MS = 25;

/**
 * The rows again, equal member by member to the ones packed. Rebuilt a slice at a time,
 * awaiting `pause` between slices so the page can answer in between.
 */
export async function unpackRows(p: PackedRows, pause: () => Promise<void> = nextTask): Promise<CanonicalRow[]> {
  const rows: CanonicalRow[] = new Array(p.count);
  const state = sliceState();
  let from = 0;
  while (from < p.count) {
    if (from > 0) await pause();
    const started = performance.now();
    const last = Math.min(p.count, from + SLICE_ROWS);
    do {
      const to = Math.min(last, from + SLICE_STEP);
      buildSlice(p, rows, from, to, state);
      from = to;
    } while (from < last && performance.now() - started < SLICE_MS);
  }
  return rows;
}

/** unpackRows in one piece, for callers on a worker or with few rows. */
export function unpackRowsNow(p: PackedRows): CanonicalRow[] {
  const rows: CanonicalRow[] = new Array(p.count);
  buildSlice(p, rows, 0, p.count, sliceState());
  return rows;
}

interface SliceState {
  // Each big-integer member's last value and its big integer, which the next value equal to it
  // in any member takes: a row's index, sequence and record number share one, and the tick
  // length one for every row (fewer objects for the page's collector to trace).
  lastValues: Float64Array;
  lastBigs: bigint[];
  codes: number[];
}

const sliceState = (): SliceState => ({
  lastValues: new Float64Array(BIG_KEYS.length).fill(NaN),
  lastBigs: new Array<bigint>(BIG_KEYS.length).fill(0n),
  codes: new Array<number>(64).fill(0),
});

// A member of row i as the packing holds it: text member k, big-integer member k (NaN for null)
// and number member k; the row id as its 64 hex digits (written through `codes`, 64 long).
function textAt(p: PackedRows, i: number, k: number): string | null {
  const col = p.text[k];
  const at = typeof col === 'number' ? col : col[i];
  return at < 0 ? null : p.texts[at];
}

function bigAt(p: PackedRows, i: number, k: number): number {
  const col = p.big[k];
  return typeof col === 'number' ? col : col[i];
}

function numberAt(p: PackedRows, i: number, k: number): number | null {
  const col = p.number[k];
  if (col === null) return null;
  if (typeof col === 'number') return col;
  const nulls = p.numberNull[k];
  return nulls !== null && nulls[i] === 1 ? null : col[i];
}

function rowIdText(p: PackedRows, i: number, codes: number[]): string {
  for (let c = 0; c < 32; c++) {
    const v = p.rowIds[i * 32 + c] * 2;
    codes[2 * c] = HEX_PAIRS[v];
    codes[2 * c + 1] = HEX_PAIRS[v + 1];
  }
  return String.fromCharCode.apply(null, codes);
}

// Kept out of the async function so that it is compiled like any other loop.
function buildSlice(p: PackedRows, rows: CanonicalRow[], from: number, to: number, state: SliceState): void {
  const { codes, lastValues, lastBigs } = state;
  const slots = lastValues.length;
  const s = (i: number, k: number): string | null => textAt(p, i, k);
  const b = (i: number, k: number): bigint | null => {
    const x = bigAt(p, i, k);
    if (x !== x) return null;
    if (x === lastValues[k]) return lastBigs[k];
    let v: bigint | null = null;
    for (let j = 0; j < slots; j++) {
      if (lastValues[j] === x) {
        v = lastBigs[j];
        break;
      }
    }
    v ??= BigInt(x);
    lastValues[k] = x;
    lastBigs[k] = v;
    return v;
  };
  const f = (i: number, k: number): number | null => numberAt(p, i, k);
  for (let i = from; i < to; i++) {
    rows[i] = {
      sourceFileId: s(i, 0) as string,
      sourceFileHash: s(i, 1) as string,
      instrumentId: s(i, 2),
      channelId: s(i, 3),
      sourceStream: s(i, 4) as string,
      sourceSheet: s(i, 5),
      sourceRowIndex: b(i, 0) as bigint,
      sourceRecordSequence: b(i, 1) as bigint,
      parserVersion: s(i, 6) as string,
      elapsedTimeTicks: b(i, 2) as bigint,
      stepElapsedTimeTicks: b(i, 3),
      timeResolutionNs: b(i, 4) as bigint,
      recordSequence: b(i, 5) as bigint,
      elapsedTimeS: f(i, 0) as number,
      rowId: rowIdText(p, i, codes),
      voltageV: f(i, 1) as number,
      currentA: f(i, 2) as number,
      temperatureC: f(i, 3),
      vendorStepId: s(i, 7) as string,
      vendorStepType: s(i, 8) as string,
      analysisStepId: s(i, 9) as string,
      canonicalStepType: s(i, 10) as CanonicalRow['canonicalStepType'],
      chargeCapacityAh: f(i, 4),
      dischargeCapacityAh: f(i, 5),
      netCapacityAh: f(i, 6),
    };
  }
}

/**
 * Rows that read their members from the packing when asked, without a row object per record
 * being built up front. A view answers every member as the rebuilt row would, and `toJSON` gives
 * that row; but it has no own members, so a list of views crosses to another thread packed
 * (packRows takes views), never cloned. With `order`, the i-th view reads row order[i].
 */
export function packedRowViews(p: PackedRows, order: Int32Array | null = null): CanonicalRow[] {
  const rows = new Array<CanonicalRow>(p.count);
  for (let i = 0; i < p.count; i++) rows[i] = new PackedRowView(p, order === null ? i : order[i]) as unknown as CanonicalRow;
  if (order === null) viewLists.set(rows, p);
  return rows;
}

// Lists of views in packed order, each with its packing: packed again, such a list is its packing.
const viewLists = new WeakMap<readonly CanonicalRow[], PackedRows>();

function viewedPacking(rows: readonly CanonicalRow[]): PackedRows | null {
  const p = viewLists.get(rows);
  if (p === undefined || p.count !== rows.length) return null;
  // A list changed since it was made (sorted in place, say) is packed view by view.
  for (let at = 0; at < rows.length; at++) {
    const v = rows[at] as unknown;
    if (!(v instanceof PackedRowView) || v.p !== p || v.i !== at) return null;
  }
  return p;
}

/** Whether the rows are views over a packing (a large dataset's rows on the page). */
export function holdsRowViews(rows: readonly CanonicalRow[]): boolean {
  return rows.length > 0 && (rows[0] as unknown) instanceof PackedRowView;
}

/** From this many rows on, the page keeps a dataset's rows packed and reads them through views. */
export const VIEWED_ROWS = 100_000;

/**
 * The page's rows for a packing: rebuilt row objects (unpackRows), or, for a dataset of
 * `viewedFrom` rows or more, views made a slice at a time. A rebuilt row costs the page about
 * 300 bytes of new memory and a view about 20: for 700,000 records that is two seconds of
 * rebuilding and a quarter of a gigabyte for the collector to trace, against a few tenths of a
 * second.
 */
export async function rowsForPage(p: PackedRows, viewedFrom = VIEWED_ROWS, pause: () => Promise<void> = nextTask): Promise<CanonicalRow[]> {
  if (p.count < viewedFrom) return unpackRows(p, pause);
  const rows = new Array<CanonicalRow>(p.count);
  let from = 0;
  while (from < p.count) {
    if (from > 0) await pause();
    const started = performance.now();
    do {
      const to = Math.min(p.count, from + VIEW_STEP);
      for (let i = from; i < to; i++) rows[i] = new PackedRowView(p, i) as unknown as CanonicalRow;
      from = to;
    } while (from < p.count && performance.now() - started < VIEW_SLICE_MS);
  }
  viewLists.set(rows, p);
  return rows;
}

// Views are made VIEW_STEP at a time until a slice has taken VIEW_SLICE_MS: short slices, as the
// collector's pauses for the new views fall into them.
const VIEW_STEP = 1_000;
const VIEW_SLICE_MS = 8;

class PackedRowView {
  constructor(
    readonly p: PackedRows,
    readonly i: number,
  ) {}

  toJSON(): CanonicalRow {
    const rows: CanonicalRow[] = [];
    buildSlice(this.p, rows, this.i, this.i + 1, sliceState());
    return rows[this.i];
  }

  private s(k: number): string | null {
    return textAt(this.p, this.i, k);
  }

  private b(k: number): bigint | null {
    const x = bigAt(this.p, this.i, k);
    return x !== x ? null : BigInt(x);
  }

  private f(k: number): number | null {
    return numberAt(this.p, this.i, k);
  }

  get sourceFileId() { return this.s(T_FILE); }
  get sourceFileHash() { return this.s(T_FILE_HASH); }
  get instrumentId() { return this.s(T_INSTRUMENT); }
  get channelId() { return this.s(T_CHANNEL); }
  get sourceStream() { return this.s(T_STREAM); }
  get sourceSheet() { return this.s(T_SHEET); }
  get sourceRowIndex() { return this.b(B_ROW_INDEX); }
  get sourceRecordSequence() { return this.b(B_RECORD_SEQUENCE); }
  get parserVersion() { return this.s(T_PARSER); }
  get elapsedTimeTicks() { return this.b(B_ELAPSED); }
  get stepElapsedTimeTicks() { return this.b(B_STEP_ELAPSED); }
  get timeResolutionNs() { return this.b(B_RESOLUTION); }
  get recordSequence() { return this.b(B_SEQUENCE); }
  get elapsedTimeS() { return this.f(N_SECONDS); }
  get rowId() { return rowIdText(this.p, this.i, new Array<number>(64)); }
  get voltageV() { return this.f(N_VOLTAGE); }
  get currentA() { return this.f(N_CURRENT); }
  get temperatureC() { return this.f(N_TEMPERATURE); }
  get vendorStepId() { return this.s(T_VENDOR_ID); }
  get vendorStepType() { return this.s(T_VENDOR_TYPE); }
  get analysisStepId() { return this.s(T_STEP_ID); }
  get canonicalStepType() { return this.s(T_STEP_TYPE); }
  get chargeCapacityAh() { return this.f(N_CHARGE); }
  get dischargeCapacityAh() { return this.f(N_DISCHARGE); }
  get netCapacityAh() { return this.f(N_NET); }
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
