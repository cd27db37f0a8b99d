// SHA-256 (FIPS 180-4) digests as lowercase hexadecimal text, one-shot and incremental.
// The same module runs on the main thread and inside every worker, so all copies give
// identical digests. Strings are hashed as UTF-8; an unpaired surrogate becomes U+FFFD
// (what TextEncoder does), so a digest never depends on how a string was assembled.
//
// Three implementations give the same digests: the runtime's own native one where it offers a
// synchronous incremental digest (Node, which runs the tests, benchmarks and scripts: several
// times faster again), a WebAssembly one, about 1.6 times as fast as JavaScript on hundreds of
// megabytes in Chromium, and a JavaScript one used until the WebAssembly one has loaded (it
// loads asynchronously) or where WebAssembly is unavailable.
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { loadWasmSha256, wasmSha256, WasmSha256State } from './sha256Wasm';

const encoder = new TextEncoder();

// Strings of up to SCRATCH_CHARS UTF-16 units fit in the scratch buffer (at most 3 bytes per
// unit), so short texts such as row identities are hashed without allocating.
const SCRATCH_CHARS = 1024;
const scratch = new Uint8Array(SCRATCH_CHARS * 4);

// Inputs below this size go to the JavaScript digest, whose call costs less.
const FAST_MIN_BYTES = 16_384;

interface NativeHash {
  update(data: Uint8Array): NativeHash;
  digest(encoding: 'hex'): string;
}
interface NativeCrypto {
  createHash(algorithm: 'sha256'): NativeHash;
}

// Node's crypto module when this runs under Node (never in the page, whose Web Crypto digest is
// neither synchronous nor incremental).
const nodeCrypto: NativeCrypto | null = (() => {
  const proc = (globalThis as { process?: { getBuiltinModule?: (id: string) => unknown } }).process;
  try {
    const mod = proc?.getBuiltinModule?.('node:crypto') as NativeCrypto | undefined;
    return mod && typeof mod.createHash === 'function' ? mod : null;
  } catch {
    return null;
  }
})();
let nativeAllowed = true;

function nativeSha256(): NativeCrypto | null {
  return nativeAllowed ? nodeCrypto : null;
}

/**
 * Whether digests may use the runtime's native SHA-256 (default yes). Benchmarks turn it off to
 * time the WebAssembly digest that the page uses; the digests are the same either way.
 */
export function allowNativeSha256(allowed: boolean): void {
  nativeAllowed = allowed;
}

/**
 * Starts loading the WebAssembly digest (once) and resolves when it is ready or has failed;
 * digests are correct either way, only faster once it is ready.
 */
export function loadFastSha256(): Promise<void> {
  return loadWasmSha256();
}
void loadFastSha256();

/**
 * Runs `run` once the WebAssembly digest has loaded (or failed to), calls in the order they were
 * made: a worker's requests are answered with the faster digest from the first. What `run`
 * throws is thrown again outside the promise, so that it still reaches the page as the worker's
 * error.
 */
export function whenFastSha256(run: () => void): void {
  void loadFastSha256().then(() => {
    try {
      run();
    } catch (err) {
      setTimeout(() => {
        throw err;
      });
    }
  });
}

/** Digest of a byte array, or of a string's UTF-8 encoding. */
export function sha256Hex(data: Uint8Array | string): string {
  if (typeof data !== 'string') {
    const native = data.length >= FAST_MIN_BYTES ? nativeSha256() : null;
    if (native !== null) return native.createHash('sha256').update(data).digest('hex');
    const fast = data.length >= FAST_MIN_BYTES ? wasmSha256() : null;
    if (fast !== null) {
      const state = new WasmSha256State(fast);
      state.update(data);
      return bytesToHex(state.digest());
    }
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
  // Exactly one of the three runs this hasher: the runtime's own, WebAssembly or JavaScript.
  private readonly native: NativeHash | null = null;
  private readonly wasm: WasmSha256State | null = null;
  private readonly state: ReturnType<typeof sha256.create> | null = null;
  private finished = false;
  private encodeBuffer: Uint8Array = new Uint8Array(0);

  constructor() {
    const native = nativeSha256();
    const fast = wasmSha256();
    if (native !== null) this.native = native.createHash('sha256');
    else if (fast !== null) this.wasm = new WasmSha256State(fast);
    else this.state = sha256.create();
  }

  update(bytes: Uint8Array): this {
    if (this.finished) throw new Error('Sha256Hasher: digest already taken');
    if (this.native !== null) this.native.update(bytes);
    else if (this.wasm !== null) this.wasm.update(bytes);
    else (this.state as ReturnType<typeof sha256.create>).update(bytes);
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
    this.encodeBuffer = new Uint8Array(0);
    if (this.native !== null) return this.native.digest('hex');
    if (this.wasm !== null) return bytesToHex(this.wasm.digest());
    return bytesToHex((this.state as ReturnType<typeof sha256.create>).digest());
  }
}
