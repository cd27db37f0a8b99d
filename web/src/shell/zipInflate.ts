// Inflation of ZIP entry data in small fixed pieces, shared by every reader of ZIP containers
// (instrument archives, workbooks, project files), and the CRC-32 of ZIP, computed in one go or
// piece by piece. Feeding the inflater a little at a time and looking at each produced chunk
// before the next piece is what lets a caller refuse a compression bomb after a few megabytes.
import { Inflate } from 'fflate';

/**
 * Compressed bytes handed to the inflater at a time. Deflate expands at most 1032-fold, so one
 * piece yields at most ~17 MB before its output can be looked at; larger pieces were measured to
 * save nothing.
 */
export const INFLATE_PIECE_BYTES = 16_384;
/**
 * The piece used first and after any piece that expanded more than 64-fold. Data that expands
 * like that (zero runs, repeated markup, bombs) comes out of the inflater in ~1 MB chunks: the
 * inflater grows its buffer less (measured 2.5 times faster on a bomb, even on a cold start)
 * and a caller's limit is overshot by at most ~1 MB.
 */
export const INFLATE_SMALL_PIECE_BYTES = 1024;
const HIGH_EXPANSION = 64;

/** The deflate data itself is damaged or ends early; `detail` is the inflater's own text. */
export class InflateDataError extends Error {
  constructor(readonly detail: string) {
    super(detail);
    this.name = 'InflateDataError';
  }
}

/**
 * Inflates raw deflate data piece by piece and hands every produced chunk to `onChunk` as it comes.
 * `onChunk` returns true when it needs nothing more (the rest is then never inflated); whatever it
 * throws stops the inflation and passes through unchanged. Damaged data, or data that ends before
 * the deflate stream does (unless stopped early), fails with `InflateDataError`.
 */
export function inflateInPieces(data: Uint8Array, onChunk: (chunk: Uint8Array) => boolean | void): void {
  let ended = false;
  let stop = false;
  let produced = 0;
  let fromCallback: { error: unknown } | null = null;
  const inflater = new Inflate((chunk, final) => {
    if (final) ended = true;
    produced += chunk.length;
    if (stop || chunk.length === 0) return;
    try {
      if (onChunk(chunk) === true) stop = true;
    } catch (error) {
      fromCallback = { error };
      throw error;
    }
  });
  try {
    if (data.length === 0) inflater.push(data, true);
    let piece = INFLATE_SMALL_PIECE_BYTES;
    for (let at = 0; at < data.length && !stop; ) {
      const end = Math.min(data.length, at + piece);
      const before = produced;
      inflater.push(data.subarray(at, end), end === data.length);
      piece = produced - before > HIGH_EXPANSION * (end - at) ? INFLATE_SMALL_PIECE_BYTES : INFLATE_PIECE_BYTES;
      at = end;
    }
  } catch (error) {
    if (fromCallback !== null) throw (fromCallback as { error: unknown }).error;
    throw new InflateDataError(error instanceof Error ? error.message : String(error));
  }
  if (!ended && !stop) throw new InflateDataError('unexpected end of data');
}

let crcTable: Uint32Array | null = null;

function table(): Uint32Array {
  if (crcTable) return crcTable;
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  crcTable = t;
  return t;
}

/** The CRC-32 so far after `bytes` more (start from 0; the result of each step is final). */
export function crc32Update(crc: number, bytes: Uint8Array): number {
  const t = table();
  let c = (crc ^ 0xffffffff) >>> 0;
  for (let i = 0; i < bytes.length; i += 1) c = t[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** The unsigned CRC-32 of ZIP (reflected polynomial 0xEDB88320). */
export function crc32(bytes: Uint8Array): number {
  return crc32Update(0, bytes);
}

/** The pieces joined into one array (the piece itself when there is only one). */
export function concatBytes(parts: readonly Uint8Array[]): Uint8Array {
  if (parts.length === 1) return parts[0];
  let size = 0;
  for (const p of parts) size += p.length;
  const out = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
