// Plain data with long lists of numbers, sent to or from a worker: the lists move into one
// Float64Array that is handed over, not copied. A structured clone of millions of numbers in plain
// arrays holds the sending and the receiving thread for about a second each; one handed-over
// column costs a copy of the numbers on each side.

/** Lists at least this long travel in the column; shorter ones are cloned as they are. */
export const PACK_MIN_LENGTH = 256;

const PACKED_MARK = '__packedNumberList';

interface PackedList {
  [PACKED_MARK]: true;
  offset: number;
  length: number;
}

/** A value with its long number lists replaced by places in `columns`. */
export interface PackedNumberLists {
  packed: unknown;
  columns: Float64Array;
}

/** Sets a key as an own property, "__proto__" included. */
export function setKey(out: Record<string, unknown>, key: string, value: unknown): void {
  Object.defineProperty(out, key, { value, enumerable: true, writable: true, configurable: true });
}

export const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && Object.getPrototypeOf(v) === Object.prototype;

function allNumbers(list: unknown[]): list is number[] {
  for (let i = 0; i < list.length; i++) if (typeof list[i] !== 'number') return false;
  return true;
}

/** Thrown inside packNumberLists when `jsonOnly` meets a value JSON text does not hold as such. */
class NotJsonData extends Error {}

/**
 * Moves every list of at least PACK_MIN_LENGTH numbers (and nothing else: a list holding one
 * null or string stays as it is) into one Float64Array; the value itself is not changed. Doubles
 * keep every value exactly, NaN and -0 included. With `jsonOnly`, the answer is null when the
 * value holds anything but plain objects, arrays, strings, numbers, booleans, null and undefined
 * (a Date, a class instance, a function...), whose JSON text a copy might not reproduce.
 */
export function packNumberLists(value: unknown, jsonOnly: true): PackedNumberLists | null;
export function packNumberLists(value: unknown, jsonOnly?: false): PackedNumberLists;
export function packNumberLists(value: unknown, jsonOnly = false): PackedNumberLists | null {
  const lists: number[][] = [];
  let total = 0;
  const walk = (v: unknown): unknown => {
    if (Array.isArray(v)) {
      if (v.length >= PACK_MIN_LENGTH && allNumbers(v)) {
        const packed: PackedList = { [PACKED_MARK]: true, offset: total, length: v.length };
        lists.push(v);
        total += v.length;
        return packed;
      }
      return v.map(walk);
    }
    if (isPlainObject(v)) {
      const out: Record<string, unknown> = {};
      for (const key of Object.keys(v)) setKey(out, key, walk(v[key]));
      return out;
    }
    if (jsonOnly && v !== null && v !== undefined && typeof v !== 'string' && typeof v !== 'number' && typeof v !== 'boolean') {
      throw new NotJsonData();
    }
    return v;
  };
  let packed: unknown;
  try {
    packed = walk(value);
  } catch (err) {
    if (err instanceof NotJsonData) return null;
    throw err;
  }
  return { packed, columns: joinLists(lists, total) };
}

/** The lists, `total` numbers in all, one after another in one Float64Array. */
function joinLists(lists: readonly number[][], total: number): Float64Array {
  const columns = new Float64Array(total);
  let at = 0;
  // set() copies a plain array of numbers natively: tens of times faster than a loop here.
  for (const list of lists) {
    columns.set(list, at);
    at += list.length;
  }
  return columns;
}

/**
 * Groups of records with each record's own members that are lists of at least `minLength`
 * numbers replaced by places in one Float64Array; every other member is kept as it is (not walked
 * or copied here). Many small records (spectra, fits) so cross to a worker without their number
 * lists cloned one by one; unpackNumberLists rebuilds each group.
 */
export function packMemberNumberLists(
  groups: readonly (readonly unknown[])[],
  minLength: number,
): { packed: unknown[][]; columns: Float64Array } {
  const lists: number[][] = [];
  let total = 0;
  const packed = groups.map((items) =>
    items.map((item) => {
      if (!isPlainObject(item)) return item;
      let out: Record<string, unknown> | null = null;
      for (const key of Object.keys(item)) {
        const v = item[key];
        if (!Array.isArray(v) || v.length < minLength || !allNumbers(v)) continue;
        out ??= { ...item };
        const place: PackedList = { [PACKED_MARK]: true, offset: total, length: v.length };
        setKey(out, key, place);
        lists.push(v);
        total += v.length;
      }
      return out ?? item;
    }),
  );
  return { packed, columns: joinLists(lists, total) };
}

export const isPackedList = (v: unknown): v is PackedList => isPlainObject(v) && v[PACKED_MARK] === true;

/** The value packNumberLists was given, rebuilt at once (a worker's thread). */
export function unpackNumberLists({ packed, columns }: PackedNumberLists): unknown {
  const walk = (v: unknown): unknown => {
    if (isPackedList(v)) {
      const list: number[] = new Array<number>(v.length);
      for (let i = 0; i < v.length; i++) list[i] = columns[v.offset + i];
      return list;
    }
    if (Array.isArray(v)) return v.map(walk);
    if (isPlainObject(v)) {
      const out: Record<string, unknown> = {};
      for (const key of Object.keys(v)) setKey(out, key, walk(v[key]));
      return out;
    }
    return v;
  };
  return walk(packed);
}
