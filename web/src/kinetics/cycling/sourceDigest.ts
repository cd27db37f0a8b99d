// The SHA-256 of a source file's bytes computed aside: the platform's digest (Web Crypto) works
// off this thread while the file is read, and gives the same hexadecimal digest as sha256Hex.
import { sha256Hex } from '../../shell/hash';

/** Files below this size are hashed in place: the digest costs less than the hand-over. */
const ASIDE_MIN_BYTES = 1 << 20;

const hex = (digest: ArrayBuffer) => {
  const bytes = new Uint8Array(digest);
  let out = '';
  for (let i = 0; i < bytes.length; i++) out += bytes[i].toString(16).padStart(2, '0');
  return out;
};

/**
 * The digest of the bytes, started now (the platform copies them first), or null where it is
 * hashed in place (a small file, or no Web Crypto). The promise does not fail: should the
 * platform's digest fail, the bytes are hashed here.
 */
export function digestAside(bytes: Uint8Array): Promise<string> | null {
  const subtle = globalThis.crypto?.subtle;
  if (subtle === undefined || bytes.length < ASIDE_MIN_BYTES) return null;
  try {
    return subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>).then(hex, () => sha256Hex(bytes));
  } catch {
    return null;
  }
}
