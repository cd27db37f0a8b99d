// SHA-256 (FIPS 180-4) digests as lowercase hexadecimal text, one-shot and incremental.
// The same module runs on the main thread and inside every worker, so all copies give
// identical digests. Strings are hashed as UTF-8; an unpaired surrogate becomes U+FFFD
// (what TextEncoder does), so a digest never depends on how a string was assembled.
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';

const encoder = new TextEncoder();

// Strings of up to SCRATCH_CHARS UTF-16 units fit in the scratch buffer (at most 3 bytes per
// unit), so short texts such as row identities are hashed without allocating.
const SCRATCH_CHARS = 1024;
const scratch = new Uint8Array(SCRATCH_CHARS * 4);

/** Digest of a byte array, or of a string's UTF-8 encoding. */
export function sha256Hex(data: Uint8Array | string): string {
  if (typeof data !== 'string') return bytesToHex(sha256(data));
  if (data.length <= SCRATCH_CHARS) {
    // sha256() does not re-enter sha256Hex, so one scratch buffer per thread is safe.
    const { written } = encoder.encodeInto(data, scratch);
    return bytesToHex(sha256(scratch.subarray(0, written)));
  }
  return bytesToHex(sha256(encoder.encode(data)));
}

/** Incremental SHA-256: feed bytes or text in pieces, take the digest once. */
export class Sha256Hasher {
  private readonly state = sha256.create();
  private finished = false;
  private encodeBuffer: Uint8Array = new Uint8Array(0);

  update(bytes: Uint8Array): this {
    if (this.finished) throw new Error('Sha256Hasher: digest already taken');
    this.state.update(bytes);
    return this;
  }

  /**
   * Feeds a string's UTF-8 encoding. The caller must not split a surrogate pair across two
   * calls (each call encodes its own text; a lone half would become U+FFFD).
   */
  updateText(text: string): this {
    if (text.length === 0) return this;
    const need = text.length * 3;
    if (this.encodeBuffer.length < need) {
      this.encodeBuffer = new Uint8Array(Math.max(need, 4096));
    }
    const { written } = encoder.encodeInto(text, this.encodeBuffer);
    return this.update(this.encodeBuffer.subarray(0, written));
  }

  /** Appends the standard padding and returns the 64-character digest; callable once. */
  digestHex(): string {
    if (this.finished) throw new Error('Sha256Hasher: digest already taken');
    this.finished = true;
    const hex = bytesToHex(this.state.digest());
    this.encodeBuffer = new Uint8Array(0);
    return hex;
  }
}
