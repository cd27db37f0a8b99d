// SHA-256 (FIPS 180-4) digests as lowercase hexadecimal text, one-shot and incremental.
// The same module runs on the main thread and inside every worker, so all copies give
// identical digests. Strings are hashed as UTF-8; an unpaired surrogate becomes U+FFFD
// (what TextEncoder does), so a digest never depends on how a string was assembled.
//
// Two implementations give the same digests: a WebAssembly one, about 1.6 times as fast on
// hundreds of megabytes in Chromium, and a JavaScript one used until the WebAssembly one has
// loaded (it loads asynchronously) or where WebAssembly is unavailable.
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { createSHA256, type IHasher } from 'hash-wasm';

const encoder = new TextEncoder();

// Strings of up to SCRATCH_CHARS UTF-16 units fit in the scratch buffer (at most 3 bytes per
// unit), so short texts such as row identities are hashed without allocating.
const SCRATCH_CHARS = 1024;
const scratch = new Uint8Array(SCRATCH_CHARS * 4);

// Inputs below this size go to the JavaScript digest, whose call costs less.
const FAST_MIN_BYTES = 16_384;

// The one WebAssembly instance, shared by every hasher of this thread: the hasher that last
// used it owns its live state; another hasher that needs it first saves that state into the
// owner, so hashers may interleave and an abandoned one holds nothing.
let fast: IHasher | null = null;
let fastOwner: Sha256Hasher | null = null;
let fastLoading: Promise<void> | null = null;

/**
 * Starts loading the WebAssembly digest (once) and resolves when it is ready or has failed;
 * digests are correct either way, only faster once it is ready.
 */
export function loadFastSha256(): Promise<void> {
  fastLoading ??= createSHA256().then(
    (hasher) => {
      fast = hasher;
    },
    () => undefined,
  );
  return fastLoading;
}
void loadFastSha256();

function releaseFast(): IHasher {
  const f = fast as IHasher;
  if (fastOwner !== null) fastOwner.stashFastState(f.save());
  fastOwner = null;
  return f;
}

/** Digest of a byte array, or of a string's UTF-8 encoding. */
export function sha256Hex(data: Uint8Array | string): string {
  if (typeof data !== 'string') {
    if (fast !== null && data.length >= FAST_MIN_BYTES) return releaseFast().init().update(data).digest('hex');
    return bytesToHex(sha256(data));
  }
  if (data.length <= SCRATCH_CHARS) {
    // sha256() does not re-enter sha256Hex, so one scratch buffer per thread is safe.
    const { written } = encoder.encodeInto(data, scratch);
    return bytesToHex(sha256(scratch.subarray(0, written)));
  }
  return sha256Hex(encoder.encode(data));
}

/** Incremental SHA-256: feed bytes or text in pieces, take the digest once. */
export class Sha256Hasher {
  // The JavaScript state, or null while this hasher runs on the WebAssembly instance.
  private readonly state: ReturnType<typeof sha256.create> | null;
  // This hasher's WebAssembly state while another hasher owns the instance.
  private saved: Uint8Array | null = null;
  private finished = false;
  private encodeBuffer: Uint8Array = new Uint8Array(0);

  constructor() {
    if (fast === null) {
      this.state = sha256.create();
    } else {
      this.state = null;
      releaseFast().init();
      fastOwner = this;
    }
  }

  /** Called by the next owner of the WebAssembly instance: keeps this hasher's state. */
  stashFastState(state: Uint8Array): void {
    this.saved = state;
  }

  private claimFast(): IHasher {
    if (fastOwner === this) return fast as IHasher;
    const f = releaseFast();
    f.load(this.saved as Uint8Array);
    this.saved = null;
    fastOwner = this;
    return f;
  }

  update(bytes: Uint8Array): this {
    if (this.finished) throw new Error('Sha256Hasher: digest already taken');
    if (this.state !== null) this.state.update(bytes);
    else this.claimFast().update(bytes);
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
    let hex: string;
    if (this.state !== null) {
      hex = bytesToHex(this.state.digest());
    } else {
      hex = this.claimFast().digest('hex');
      fastOwner = null;
    }
    this.encodeBuffer = new Uint8Array(0);
    return hex;
  }
}
