// The ZIP layer of the project file: CRC-32, a streamed writer whose entries carry data
// descriptors, and a reader that lists the central directory itself and inflates every entry
// under a hard cap, so that neither a lying size field nor a compression bomb can make it hold
// more than the caller allows.
import { Inflate, Zip, ZipDeflate, ZipPassThrough } from 'fflate';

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

/** The unsigned CRC-32 of ZIP (reflected polynomial 0xEDB88320). */
export function crc32(bytes: Uint8Array): number {
  const t = table();
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i += 1) c = t[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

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
        let size = 0;
        for (const p of parts) size += p.length;
        const out = new Uint8Array(size);
        let at = 0;
        for (const p of parts) {
          out.set(p, at);
          at += p.length;
        }
        resolve(out);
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
  const minEnd = Math.max(0, bytes.length - 22 - 65535);
  let end = -1;
  for (let p = bytes.length - 22; p >= minEnd; p -= 1) {
    if (u32(bytes, p) === 0x06054b50) {
      end = p;
      break;
    }
  }
  if (end < 0) throw new ZipListingError('zip: end of central directory not found');
  const count = u16(bytes, end + 10);
  const cdSize = u32(bytes, end + 12);
  const cdOffset = u32(bytes, end + 16);
  if (count === 0xffff || cdSize === 0xffffffff || cdOffset === 0xffffffff) {
    throw new ZipListingError('zip: ZIP64 archives are not supported');
  }
  if (cdOffset + cdSize > end) throw new ZipListingError('zip: central directory truncated');
  const entries: ZipEntryInfo[] = [];
  let p = cdOffset;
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

/**
 * Inflates raw deflate data, failing with `tooLarge` as soon as the output passes `cap` bytes.
 * The input is fed in small pieces so a bomb is stopped after little output.
 */
export function inflateCapped(data: Uint8Array, cap: number, tooLarge: () => Error): Uint8Array {
  const parts: Uint8Array[] = [];
  let total = 0;
  const inflater = new Inflate((chunk) => {
    total += chunk.length;
    if (total > cap) throw tooLarge();
    parts.push(chunk);
  });
  const step = 16384;
  if (data.length === 0) inflater.push(data, true);
  for (let at = 0; at < data.length; at += step) {
    inflater.push(data.subarray(at, Math.min(data.length, at + step)), at + step >= data.length);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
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
  const raw = bytes.subarray(start, stop);
  let data: Uint8Array;
  if (entry.method === 0) {
    data = raw;
  } else if (entry.method === 8) {
    // Never more than the declared size: a larger output is a damaged or forged entry.
    const limit = entry.uncompressedSize;
    let overDeclared = false;
    try {
      data = inflateCapped(raw, limit, () => {
        overDeclared = true;
        return new Error(`zip: ${entry.name} inflates beyond its declared size`);
      });
    } catch (error) {
      if (overDeclared) throw error;
      throw new Error(`zip: data of ${entry.name} is damaged (${error instanceof Error ? error.message : String(error)})`);
    }
  } else {
    throw new Error(`zip: compression method ${entry.method} of ${entry.name} is not supported`);
  }
  if (data.length > cap) throw tooLarge();
  if (data.length !== entry.uncompressedSize) throw new Error(`zip: size of ${entry.name} does not match its record`);
  if (crc32(data) !== entry.crc) throw new Error(`zip: CRC-32 of ${entry.name} does not match`);
  return data;
}

export { u16 as readU16, u32 as readU32 };
