// The ZIP layer of the project file: CRC-32, a streamed writer whose entries carry data
// descriptors, and a reader that lists the central directory itself and inflates every entry
// under a hard cap, so that neither a lying size field nor a compression bomb can make it hold
// more than the caller allows. The reader works on the file's Blob: it reads the directory and
// the entries it needs as slices, and hands a stored entry on as a slice of the file, never as a
// copy of it.
import { Zip, ZipDeflate, ZipPassThrough } from 'fflate';
import { concatBytes, crc32, crc32Update, inflateInPieces, InflateDataError } from '../zipInflate';

export { crc32 };

/** A failure of this module: its message is a code, so `String(error)` reads "Error: code". */
export class CodedError extends Error {
  constructor(readonly code: string) {
    super(code);
    this.name = 'Error';
  }
}

/** The ZIP could not be listed (no or a damaged end record / central directory). */
export class ZipListingError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'Error';
  }
}

export interface ZipInputEntry {
  name: string;
  data: Uint8Array;
  /** Deflate at this level, or store (no compression) when absent. */
  level?: 0 | 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9;
}

/** Builds a ZIP in memory; every entry is streamed (flag bit 3, signed data descriptor). */
export function writeZip(entries: readonly ZipInputEntry[]): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const parts: Uint8Array[] = [];
    let settled = false;
    const zip = new Zip((error, chunk, final) => {
      if (settled) return;
      if (error) {
        settled = true;
        reject(error);
        return;
      }
      parts.push(chunk);
      if (final) {
        settled = true;
        resolve(concatBytes(parts));
      }
    });
    try {
      for (const entry of entries) {
        const file = entry.level === undefined ? new ZipPassThrough(entry.name) : new ZipDeflate(entry.name, { level: entry.level });
        zip.add(file);
        file.push(entry.data, true);
      }
      zip.end();
    } catch (error) {
      try {
        zip.terminate();
      } catch {
        /* the first failure is the one reported */
      }
      if (!settled) {
        settled = true;
        reject(error);
      }
    }
  });
}

export interface ZipEntryInfo {
  name: string;
  isDirectory: boolean;
  method: number;
  flags: number;
  crc: number;
  compressedSize: number;
  uncompressedSize: number;
  localHeaderOffset: number;
}

const u16 = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8);
const u32 = (b: Uint8Array, at: number) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;

const utf8 = new TextDecoder('utf-8');

/** Lists the central directory. Fails with `ZipListingError` when it is missing or truncated. */
export function listZip(bytes: Uint8Array): ZipEntryInfo[] {
  const end = findEndRecord(bytes);
  const { count, cdOffset } = readEndRecord(bytes, end, 0);
  return readDirectory(bytes.subarray(cdOffset, end), count);
}

/** listZip for a ZIP held in a Blob: only the end of the file and its directory are read. */
export async function listZipBlob(blob: Blob): Promise<ZipEntryInfo[]> {
  const tailStart = Math.max(0, blob.size - 22 - 65535);
  const tail = await bytesOf(blob.slice(tailStart));
  const end = findEndRecord(tail);
  const { count, cdOffset } = readEndRecord(tail, end, tailStart);
  const directory =
    cdOffset >= tailStart ? tail.subarray(cdOffset - tailStart, end) : await bytesOf(blob.slice(cdOffset, tailStart + end));
  return readDirectory(directory, count);
}

/** Position of the end-of-central-directory record in the last 64 KiB + 22 bytes. */
function findEndRecord(bytes: Uint8Array): number {
  const minEnd = Math.max(0, bytes.length - 22 - 65535);
  for (let p = bytes.length - 22; p >= minEnd; p -= 1) if (u32(bytes, p) === 0x06054b50) return p;
  throw new ZipListingError('zip: end of central directory not found');
}

/** The end record of `bytes` (which begin at file offset `base`). */
function readEndRecord(bytes: Uint8Array, end: number, base: number): { count: number; cdOffset: number } {
  const count = u16(bytes, end + 10);
  const cdSize = u32(bytes, end + 12);
  const cdOffset = u32(bytes, end + 16);
  if (count === 0xffff || cdSize === 0xffffffff || cdOffset === 0xffffffff) {
    throw new ZipListingError('zip: ZIP64 archives are not supported');
  }
  if (cdOffset + cdSize > base + end) throw new ZipListingError('zip: central directory truncated');
  return { count, cdOffset };
}

/** The records of a central directory (the bytes from its start to the end record). */
function readDirectory(bytes: Uint8Array, count: number): ZipEntryInfo[] {
  const end = bytes.length;
  const entries: ZipEntryInfo[] = [];
  let p = 0;
  for (let i = 0; i < count; i += 1) {
    if (p + 46 > end || u32(bytes, p) !== 0x02014b50) throw new ZipListingError('zip: central directory truncated');
    const nameLength = u16(bytes, p + 28);
    const extraLength = u16(bytes, p + 30);
    const commentLength = u16(bytes, p + 32);
    const next = p + 46 + nameLength + extraLength + commentLength;
    if (next > end) throw new ZipListingError('zip: central directory truncated');
    const name = utf8.decode(bytes.subarray(p + 46, p + 46 + nameLength));
    entries.push({
      name,
      isDirectory: name.endsWith('/'),
      flags: u16(bytes, p + 8),
      method: u16(bytes, p + 10),
      crc: u32(bytes, p + 16),
      compressedSize: u32(bytes, p + 20),
      uncompressedSize: u32(bytes, p + 24),
      localHeaderOffset: u32(bytes, p + 42),
    });
    p = next;
  }
  return entries;
}

async function bytesOf(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.arrayBuffer());
}

/**
 * Inflates raw deflate data, failing with `tooLarge` as soon as the output passes `cap` bytes.
 * The input is fed in small pieces so a bomb is stopped after little output.
 */
export function inflateCapped(data: Uint8Array, cap: number, tooLarge: () => Error, watch?: ContentWatch): Uint8Array {
  return concatBytes(inflatePartsCapped(data, cap, tooLarge, watch));
}

/** A look at an entry's content as it is read: false refuses the content from that piece on. */
export type ContentWatch = (piece: Uint8Array) => boolean;

/** A content watch refused an entry; `head` holds the entry's bytes read up to that point. */
export class EntryContentRefused extends Error {
  constructor(readonly head: Uint8Array) {
    super('entry content refused');
    this.name = 'EntryContentRefused';
  }
}

/** inflateCapped, the output left in the pieces the inflater produced; a watch sees each piece
 *  before the next is inflated. */
function inflatePartsCapped(data: Uint8Array, cap: number, tooLarge: () => Error, watch?: ContentWatch): Uint8Array[] {
  const parts: Uint8Array[] = [];
  let total = 0;
  inflateInPieces(data, (chunk) => {
    total += chunk.length;
    if (total > cap) throw tooLarge();
    parts.push(chunk);
    if (watch && !watch(chunk)) throw new EntryContentRefused(concatBytes(parts));
  });
  return parts;
}

/**
 * The bytes of one listed entry, CRC-checked. The real size (stored or inflated) must equal the
 * declared one and may never pass `cap`; `tooLarge` is the failure for the cap.
 */
export function extractEntry(bytes: Uint8Array, entry: ZipEntryInfo, cap: number, tooLarge: () => Error): Uint8Array {
  if (entry.uncompressedSize > cap) throw tooLarge();
  const at = entry.localHeaderOffset;
  if (at + 30 > bytes.length || u32(bytes, at) !== 0x04034b50) throw new Error(`zip: local header of ${entry.name} not found`);
  const start = at + 30 + u16(bytes, at + 26) + u16(bytes, at + 28);
  const stop = start + entry.compressedSize;
  if (stop > bytes.length) throw new Error(`zip: data of ${entry.name} truncated`);
  return concatBytes(checkedParts(bytes.subarray(start, stop), entry, cap, tooLarge));
}

/** extractEntry for a ZIP held in a Blob, reading only the entry's own bytes; a watch that refuses
 *  the content ends the reading with EntryContentRefused. */
export async function extractEntryFromBlob(
  blob: Blob,
  entry: ZipEntryInfo,
  cap: number,
  tooLarge: () => Error,
  watch?: ContentWatch,
): Promise<Uint8Array> {
  if (entry.uncompressedSize > cap) throw tooLarge();
  const { start, stop } = await entryDataRange(blob, entry);
  return concatBytes(checkedParts(await bytesOf(blob.slice(start, stop)), entry, cap, tooLarge, watch));
}

/** Bytes of a stored entry read at a time for its CRC. */
const CRC_SLICE_BYTES = 4 * 1024 * 1024;

/**
 * The entry as a Blob of `type`, under the same checks as extractEntry, without a second copy: a
 * stored entry is a slice of the file (its CRC computed over slices of a few MiB), a deflated one
 * is the inflater's pieces joined by the Blob itself.
 */
export async function extractEntryAsBlob(
  blob: Blob,
  entry: ZipEntryInfo,
  cap: number,
  tooLarge: () => Error,
  type: string,
): Promise<Blob> {
  if (entry.uncompressedSize > cap) throw tooLarge();
  const { start, stop } = await entryDataRange(blob, entry);
  if (entry.method !== 0) return new Blob(checkedParts(await bytesOf(blob.slice(start, stop)), entry, cap, tooLarge) as BlobPart[], { type });
  if (stop - start > cap) throw tooLarge();
  if (stop - start !== entry.uncompressedSize) throw new Error(`zip: size of ${entry.name} does not match its record`);
  let crc = 0;
  for (let at = start; at < stop; at += CRC_SLICE_BYTES) {
    crc = crc32Update(crc, await bytesOf(blob.slice(at, Math.min(stop, at + CRC_SLICE_BYTES))));
  }
  if (crc !== entry.crc) throw new Error(`zip: CRC-32 of ${entry.name} does not match`);
  return blob.slice(start, stop, type);
}

/** Where the entry's data lies in the file, from its local header. */
async function entryDataRange(blob: Blob, entry: ZipEntryInfo): Promise<{ start: number; stop: number }> {
  const at = entry.localHeaderOffset;
  const header = await bytesOf(blob.slice(at, at + 30));
  if (header.length < 30 || u32(header, 0) !== 0x04034b50) throw new Error(`zip: local header of ${entry.name} not found`);
  const start = at + 30 + u16(header, 26) + u16(header, 28);
  const stop = start + entry.compressedSize;
  if (stop > blob.size) throw new Error(`zip: data of ${entry.name} truncated`);
  return { start, stop };
}

/** The entry's content from its raw data, in pieces: stored or inflated (never beyond the
 *  declared size), then held to the cap, the declared size and the CRC-32. */
function checkedParts(raw: Uint8Array, entry: ZipEntryInfo, cap: number, tooLarge: () => Error, watch?: ContentWatch): Uint8Array[] {
  let parts: Uint8Array[];
  if (entry.method === 0) {
    if (watch && raw.length <= cap && !watch(raw)) throw new EntryContentRefused(raw);
    parts = [raw];
  } else if (entry.method === 8) {
    // Never more than the declared size: a larger output is a damaged or forged entry.
    let overDeclared = false;
    try {
      parts = inflatePartsCapped(
        raw,
        entry.uncompressedSize,
        () => {
          overDeclared = true;
          return new Error(`zip: ${entry.name} inflates beyond its declared size`);
        },
        watch,
      );
    } catch (error) {
      if (overDeclared || !(error instanceof InflateDataError)) throw error;
      throw new Error(`zip: data of ${entry.name} is damaged (${error.detail})`);
    }
  } else {
    throw new Error(`zip: compression method ${entry.method} of ${entry.name} is not supported`);
  }
  let size = 0;
  let crc = 0;
  for (const part of parts) {
    size += part.length;
    crc = crc32Update(crc, part);
  }
  if (size > cap) throw tooLarge();
  if (size !== entry.uncompressedSize) throw new Error(`zip: size of ${entry.name} does not match its record`);
  if (crc !== entry.crc) throw new Error(`zip: CRC-32 of ${entry.name} does not match`);
  return parts;
}

export { u16 as readU16, u32 as readU32 };
