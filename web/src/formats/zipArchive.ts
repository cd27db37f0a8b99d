// A small ZIP reader for instrument archives and workbooks: lists the central directory and
// inflates only the entries asked for, in small pieces, counting the bytes really produced: an
// entry may not produce more than its declared size, and all entries read together not more than
// the caller's budget, so that a crafted archive is refused before it exhausts memory.
import { concatBytes, crc32, inflateInPieces, InflateDataError } from '../shell/zipInflate';

export interface ZipEntry {
  name: string;
  method: number;
  crc32: number;
  compressedSize: number;
  declaredSize: number;
  localHeaderOffset: number;
  isDirectory: boolean;
}

/** Shared count of inflated bytes over several entries of one archive. */
export interface InflateBudget {
  limitBytes: number;
  usedBytes: number;
  /** The error text thrown when the budget is exceeded. */
  exceededError: (usedAtLeast: number) => string;
}

export function isZipSignature(bytes: Uint8Array): boolean {
  return bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b && bytes[2] === 0x03 && bytes[3] === 0x04;
}

function u16(b: Uint8Array, o: number): number {
  return b[o] | (b[o + 1] << 8);
}
function u32(b: Uint8Array, o: number): number {
  return (b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (b[o + 3] << 24)) >>> 0;
}
function u64(b: Uint8Array, o: number): number {
  const v = u32(b, o) + u32(b, o + 4) * 2 ** 32;
  if (!Number.isSafeInteger(v)) throw new Error('zip_invalid_archive: 64-bit field out of range');
  return v;
}

const utf8 = new TextDecoder('utf-8');
const cp437ish = new TextDecoder('windows-1252');

/** The archive's entries from its central directory; fails with "zip_*" texts. */
export function listZipEntries(bytes: Uint8Array): ZipEntry[] {
  const minEocd = 22;
  if (bytes.length < minEocd) throw new Error('zip_invalid_archive: end of central directory not found');
  let eocd = -1;
  const stop = Math.max(0, bytes.length - minEocd - 65_535);
  for (let i = bytes.length - minEocd; i >= stop; i--) {
    if (bytes[i] === 0x50 && bytes[i + 1] === 0x4b && bytes[i + 2] === 0x05 && bytes[i + 3] === 0x06) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) throw new Error('zip_invalid_archive: end of central directory not found');
  let count = u16(bytes, eocd + 10);
  let cdSize = u32(bytes, eocd + 12);
  let cdOffset = u32(bytes, eocd + 16);
  if (count === 0xffff || cdSize === 0xffffffff || cdOffset === 0xffffffff) {
    // ZIP64: the locator just before the end record points at the ZIP64 end record.
    const loc = eocd - 20;
    if (loc < 0 || u32(bytes, loc) !== 0x07064b50) throw new Error('zip_invalid_archive: ZIP64 locator not found');
    const z = u64(bytes, loc + 8);
    if (z + 56 > bytes.length || u32(bytes, z) !== 0x06064b50) throw new Error('zip_invalid_archive: bad ZIP64 end record');
    count = u64(bytes, z + 32);
    cdSize = u64(bytes, z + 40);
    cdOffset = u64(bytes, z + 48);
  }
  if (cdOffset + cdSize > bytes.length) throw new Error('zip_invalid_archive: central directory out of range');
  const entries: ZipEntry[] = [];
  let p = cdOffset;
  for (let k = 0; k < count; k++) {
    if (p + 46 > bytes.length || u32(bytes, p) !== 0x02014b50) {
      throw new Error('zip_invalid_archive: bad central directory entry');
    }
    const flags = u16(bytes, p + 8);
    const method = u16(bytes, p + 10);
    const crc32 = u32(bytes, p + 16);
    let compressedSize = u32(bytes, p + 20);
    let declaredSize = u32(bytes, p + 24);
    const nameLen = u16(bytes, p + 28);
    const extraLen = u16(bytes, p + 30);
    const commentLen = u16(bytes, p + 32);
    let localHeaderOffset = u32(bytes, p + 42);
    if (p + 46 + nameLen > bytes.length) throw new Error('zip_invalid_archive: bad central directory entry');
    const rawName = bytes.subarray(p + 46, p + 46 + nameLen);
    const name = (flags & 0x800 ? utf8 : isAscii(rawName) ? utf8 : cp437ish).decode(rawName);
    if (compressedSize === 0xffffffff || declaredSize === 0xffffffff || localHeaderOffset === 0xffffffff) {
      // ZIP64 extra field (id 1): the 8-byte values present for each field marked 0xFFFFFFFF.
      let e = p + 46 + nameLen;
      const extraEnd = e + extraLen;
      let found = false;
      while (e + 4 <= extraEnd) {
        const id = u16(bytes, e);
        const len = u16(bytes, e + 2);
        if (id === 0x0001) {
          let q = e + 4;
          if (declaredSize === 0xffffffff) {
            declaredSize = u64(bytes, q);
            q += 8;
          }
          if (compressedSize === 0xffffffff) {
            compressedSize = u64(bytes, q);
            q += 8;
          }
          if (localHeaderOffset === 0xffffffff) localHeaderOffset = u64(bytes, q);
          found = true;
          break;
        }
        e += 4 + len;
      }
      if (!found) throw new Error('zip_invalid_archive: ZIP64 sizes missing for ' + name);
    }
    entries.push({
      name,
      method,
      crc32,
      compressedSize,
      declaredSize,
      localHeaderOffset,
      isDirectory: name.endsWith('/'),
    });
    p += 46 + nameLen + extraLen + commentLen;
  }
  return entries;
}

function isAscii(b: Uint8Array): boolean {
  for (let i = 0; i < b.length; i++) if (b[i] > 0x7f) return false;
  return true;
}

/** Stored entries are handed out in views of this size, so that a reader of the text never has to decode a whole part at once. */
const STORED_PIECE_BYTES = 1024 * 1024;

/** CRC-32 (IEEE) of bytes, as stored in ZIP entries. */
export function crc32Of(data: Uint8Array): number {
  return crc32(data);
}

/** readZipEntry, then a CRC-32 check against the central directory. */
export function readZipEntryChecked(bytes: Uint8Array, entry: ZipEntry, budget: InflateBudget): Uint8Array {
  const data = readZipEntry(bytes, entry, budget);
  if (crc32Of(data) !== entry.crc32) throw new Error('zip_crc_mismatch: ' + entry.name);
  return data;
}

/**
 * The entry's bytes handed to `onChunk` as they are inflated (stored entries as views of the
 * archive), every produced byte charged to the budget before the next piece is inflated. An
 * entry that produces more than its declared size is refused at once: a true archive never does,
 * and a forged size must not make the reader inflate a bomb up to the budget. `onChunk` returns
 * true to stop reading (the rest is then never inflated).
 */
export function streamZipEntry(
  bytes: Uint8Array,
  entry: ZipEntry,
  budget: InflateBudget,
  onChunk: (chunk: Uint8Array) => boolean | void,
): void {
  const h = entry.localHeaderOffset;
  if (h + 30 > bytes.length || u32(bytes, h) !== 0x04034b50) {
    throw new Error('zip_invalid_archive: bad local header for ' + entry.name);
  }
  const start = h + 30 + u16(bytes, h + 26) + u16(bytes, h + 28);
  const end = start + entry.compressedSize;
  if (end > bytes.length) throw new Error('zip_invalid_archive: entry data out of range for ' + entry.name);
  const data = bytes.subarray(start, end);
  let produced = 0;
  const charge = (n: number) => {
    produced += n;
    if (produced > entry.declaredSize) {
      throw new Error(`zip_entry_size_mismatch: ${entry.name} inflates beyond its declared ${entry.declaredSize} bytes`);
    }
    budget.usedBytes += n;
    if (budget.usedBytes > budget.limitBytes) throw new Error(budget.exceededError(budget.usedBytes));
  };
  if (entry.method === 0) {
    for (let at = 0; at < data.length; at += STORED_PIECE_BYTES) {
      const piece = data.subarray(at, Math.min(data.length, at + STORED_PIECE_BYTES));
      charge(piece.length);
      if (onChunk(piece) === true) return;
    }
    return;
  }
  if (entry.method !== 8) throw new Error('zip_unsupported_compression: method ' + entry.method + ' for ' + entry.name);
  try {
    inflateInPieces(data, (chunk) => {
      charge(chunk.length);
      return onChunk(chunk);
    });
  } catch (err) {
    if (err instanceof InflateDataError) throw new Error('zip_invalid_deflate_data: ' + entry.name + ': ' + err.detail);
    throw err;
  }
}

/** The entry's bytes, inflated; every produced byte is charged to the budget (see streamZipEntry). */
export function readZipEntry(bytes: Uint8Array, entry: ZipEntry, budget: InflateBudget): Uint8Array {
  const chunks: Uint8Array[] = [];
  streamZipEntry(bytes, entry, budget, (chunk) => {
    chunks.push(chunk);
  });
  return concatBytes(chunks);
}

/** The first `limit` bytes of the entry (fewer when it is shorter), inflating no more than needed. */
export function readZipEntryHead(bytes: Uint8Array, entry: ZipEntry, budget: InflateBudget, limit: number): Uint8Array {
  const chunks: Uint8Array[] = [];
  let total = 0;
  streamZipEntry(bytes, entry, budget, (chunk) => {
    chunks.push(chunk.subarray(0, Math.min(chunk.length, limit - total)));
    total += chunk.length;
    return total >= limit;
  });
  return concatBytes(chunks);
}
