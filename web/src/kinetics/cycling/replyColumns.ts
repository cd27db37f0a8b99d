// The worker's reply travels with its long number lists moved into one Float64Array that is
// handed over, not copied: a structured clone of millions of numbers in plain arrays holds the
// page for about a second when it arrives. The page rebuilds the same plain arrays in slices,
// giving the page back between slices.

import { isPackedList, isPlainObject, packNumberLists, setKey } from '../../shell/numberLists';

/** The page copies numbers back for about this long (ms) before it yields; checked every UNPACK_CHECK numbers. */
const UNPACK_SLICE_MS = 12;
const UNPACK_CHECK = 4096;

/** What the worker posts: the reply with its long lists replaced by places in `columns`. */
export interface PackedCyclingReply {
  requestId: string;
  packedReply: unknown;
  columns: Float64Array;
}

/**
 * Moves every list of at least 256 numbers (and nothing else: a list holding one null or string
 * stays as it is) into one Float64Array; the reply itself is not changed. Doubles keep every
 * value exactly, NaN and -0 included.
 */
export function packCyclingReply(reply: { requestId: string }): PackedCyclingReply {
  const { packed, columns } = packNumberLists(reply);
  return { requestId: reply.requestId, packedReply: packed, columns };
}

export function isPackedCyclingReply(v: unknown): v is PackedCyclingReply {
  return isPlainObject(v) && typeof v.requestId === 'string' && v.columns instanceof Float64Array && 'packedReply' in v;
}

const yieldToPage = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * Rebuilds the reply packCyclingReply was given, yielding to the page between slices of numbers
 * and once more at the end: what the caller does with the reply (storing it, drawing the page)
 * starts in a task of its own, not in the one that copied the last numbers.
 */
export async function unpackCyclingReply(packed: PackedCyclingReply): Promise<unknown> {
  const { columns } = packed;
  let sliceStart = performance.now();
  const pause = async () => {
    if (performance.now() - sliceStart < UNPACK_SLICE_MS) return;
    await yieldToPage();
    sliceStart = performance.now();
  };
  const walk = async (v: unknown): Promise<unknown> => {
    if (isPackedList(v)) {
      // Sized once and filled: about twice as fast as growing the list number by number.
      const list: number[] = new Array<number>(v.length);
      const from = v.offset;
      for (let k = 0; k < v.length; ) {
        const stop = Math.min(v.length, k + UNPACK_CHECK);
        for (; k < stop; k++) list[k] = columns[from + k];
        await pause();
      }
      return list;
    }
    if (Array.isArray(v)) {
      if (!v.some((item) => typeof item === 'object' && item !== null)) return v;
      const out: unknown[] = [];
      for (const item of v) out.push(await walk(item));
      await pause();
      return out;
    }
    if (isPlainObject(v)) {
      const out: Record<string, unknown> = {};
      for (const key of Object.keys(v)) setKey(out, key, await walk(v[key]));
      return out;
    }
    return v;
  };
  const reply = await walk(packed.packedReply);
  await yieldToPage();
  return reply;
}
