// SHA-256 for many short texts: one reusable block buffer and message schedule, the UTF-8 bytes
// written straight into it, and an optional fixed prefix whose whole blocks are compressed once.
// Per-row identities hash a long constant prefix (tag, file digest, channel, stream) followed by
// a short varying tail, so only the tail's blocks are compressed for each row.
const K = new Int32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
]);

const INITIAL = new Int32Array([
  0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
]);

const HEX_CODE = Array.from('0123456789abcdef', (c) => c.charCodeAt(0));
const hexCodes: number[] = new Array<number>(64).fill(0);

import { WASM_AREA_BYTES, wasmSha256 } from './sha256Wasm';

const encoder = new TextEncoder();

// Shared by every instance of this thread: compress() never re-enters itself.
const schedule = new Int32Array(64);

function compress(state: Int32Array, data: Uint8Array, off: number): void {
  const w = schedule;
  for (let i = 0; i < 16; i++) {
    const j = off + i * 4;
    w[i] = (data[j] << 24) | (data[j + 1] << 16) | (data[j + 2] << 8) | data[j + 3];
  }
  for (let i = 16; i < 64; i++) {
    const x = w[i - 15];
    const y = w[i - 2];
    const s0 = ((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3);
    const s1 = ((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10);
    w[i] = (w[i - 16] + s0 + w[i - 7] + s1) | 0;
  }
  let a = state[0];
  let b = state[1];
  let c = state[2];
  let d = state[3];
  let e = state[4];
  let f = state[5];
  let g = state[6];
  let h = state[7];
  for (let i = 0; i < 64; i++) {
    const S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
    const ch = (e & f) ^ (~e & g);
    const t1 = (h + S1 + ch + K[i] + w[i]) | 0;
    const S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
    const maj = (a & b) ^ (a & c) ^ (b & c);
    h = g;
    g = f;
    f = e;
    e = (d + t1) | 0;
    d = c;
    c = b;
    b = a;
    a = (t1 + S0 + maj) | 0;
  }
  state[0] = (state[0] + a) | 0;
  state[1] = (state[1] + b) | 0;
  state[2] = (state[2] + c) | 0;
  state[3] = (state[3] + d) | 0;
  state[4] = (state[4] + e) | 0;
  state[5] = (state[5] + f) | 0;
  state[6] = (state[6] + g) | 0;
  state[7] = (state[7] + h) | 0;
}

function copyState(to: Int32Array, from: Int32Array): void {
  for (let k = 0; k < 8; k++) to[k] = from[k];
}

/**
 * Digests of `prefix + tail` for a fixed prefix and many tails, as lowercase hex; the same
 * digests as SHA-256 of the UTF-8 encoding of the whole text (a lone surrogate becomes U+FFFD).
 * The prefix must not end in the first half of a surrogate pair.
 */
export class ShortSha256 {
  private readonly midstate = new Int32Array(8);
  private readonly state = new Int32Array(8);
  // Bytes of the prefix past its last whole block, copied to the front of every message.
  private readonly carry: Uint8Array;
  private readonly prefixBlockBytes: number;
  private buf = new Uint8Array(1024);
  // The first block of the last message of two or more blocks, and the state after it: tails
  // that differ only past their first few bytes (consecutive row numbers) share that block.
  private readonly firstBlock = new Uint8Array(64);
  private readonly firstState = new Int32Array(8);
  private firstValid = false;

  constructor(prefix = '') {
    const bytes = encoder.encode(prefix);
    const whole = bytes.length - (bytes.length % 64);
    this.midstate.set(INITIAL);
    for (let off = 0; off < whole; off += 64) compress(this.midstate, bytes, off);
    this.prefixBlockBytes = whole;
    this.carry = bytes.slice(whole);
    this.buf.set(this.carry);
  }

  /** Lowercase hex digest of the prefix followed by `tail`. */
  hex(tail: string): string {
    const n = tail.length;
    // At most 3 UTF-8 bytes per UTF-16 unit, plus the carried prefix bytes and the padding.
    const buf = this.message(n * 3);
    let pos = this.carry.length;
    let i = 0;
    for (; i < n; i++) {
      const c = tail.charCodeAt(i);
      if (c >= 0x80) break;
      buf[pos++] = c;
    }
    if (i < n) pos += encoder.encodeInto(tail.slice(i), buf.subarray(pos)).written;
    return this.finish(pos);
  }

  /** Lowercase hex digest of the prefix followed by the first `length` bytes of `tail` (UTF-8). */
  hexOfBytes(tail: Uint8Array, length: number): string {
    const buf = this.message(length);
    const start = this.carry.length;
    if (length <= 64) {
      for (let k = 0; k < length; k++) buf[start + k] = tail[k];
    } else {
      buf.set(tail.subarray(0, length), start);
    }
    return this.finish(start + length);
  }

  // The message buffer with the carried prefix bytes in front (they stay there: tails and
  // padding are written after them) and room for `tailBytes` more.
  private message(tailBytes: number): Uint8Array {
    const need = this.carry.length + tailBytes + 72;
    if (this.buf.length < need) {
      this.buf = new Uint8Array(need * 2);
      this.buf.set(this.carry);
    }
    return this.buf;
  }

  /**
   * The message buffer with room for `tailBytes` bytes of tail from tailStart on, for a caller
   * that writes its tail in place and then calls hexOfTail.
   */
  tailBuffer(tailBytes: number): Uint8Array {
    return this.message(tailBytes);
  }

  /** Where tailBuffer's tail begins. */
  get tailStart(): number {
    return this.carry.length;
  }

  /** Lowercase hex digest of the prefix followed by the `length` tail bytes written in place. */
  hexOfTail(length: number): string {
    return this.finish(this.carry.length + length);
  }

  /**
   * hexOfTail as the digest's 32 bytes, written into `out` at `at` instead of being returned as
   * a text (callers that keep many digests in one byte array).
   */
  digestOfTailInto(length: number, out: Uint8Array, at: number): void {
    this.compressMessage(this.carry.length + length);
    const state = this.state;
    for (let k = 0; k < 8; k++) {
      const v = state[k];
      out[at++] = v >>> 24;
      out[at++] = (v >>> 16) & 0xff;
      out[at++] = (v >>> 8) & 0xff;
      out[at++] = v & 0xff;
    }
  }

  /**
   * The digests of `count` tails, each as its 32 bytes into `out` (tail i at 32 * i): writeTail
   * writes tail i into `buf` from `at` on, at most `maxTailBytes` bytes, and returns where it
   * ends. On the WebAssembly digest the tails are written straight into its memory and digested
   * in batches by one call each; otherwise one by one as digestOfTailInto does.
   */
  digestTailsInto(
    count: number,
    maxTailBytes: number,
    writeTail: (buf: Uint8Array, at: number, i: number) => number,
    out: Uint8Array,
  ): void {
    const e = wasmSha256();
    if (e === null) {
      const start = this.carry.length;
      for (let i = 0; i < count; i++) {
        const end = writeTail(this.message(maxTailBytes), start, i);
        this.digestOfTailInto(end - start, out, i * 32);
      }
      return;
    }
    const carry = this.carry;
    const c = carry.length;
    // Each message in a slot of whole blocks, room for its padding included.
    const stride = (c + maxTailBytes + 9 + 63) & ~63;
    const per = Math.floor((WASM_AREA_BYTES - 128) / (stride + 33));
    const mem = e.bytes;
    const area = e.areaAt;
    const lengthsAt = area + per * stride;
    const outAt = (lengthsAt + per + 63) & ~63;
    const prefixBits = this.prefixBlockBytes * 8;
    for (let from = 0; from < count; from += per) {
      const n = Math.min(per, count - from);
      for (let j = 0; j < n; j++) {
        const m = area + j * stride;
        // The carried prefix bytes stay in their slots from one batch to the next.
        if (from === 0) for (let k = 0; k < c; k++) mem[m + k] = carry[k];
        let p = writeTail(mem, m + c, from + j);
        const bits = prefixBits + (p - m) * 8;
        mem[p++] = 0x80;
        const end = m + ((p - m + 8 + 63) & ~63);
        for (; p < end - 8; p++) mem[p] = 0;
        const high = Math.floor(bits / 0x100000000);
        const low = bits >>> 0;
        mem[end - 8] = high >>> 24;
        mem[end - 7] = (high >>> 16) & 0xff;
        mem[end - 6] = (high >>> 8) & 0xff;
        mem[end - 5] = high & 0xff;
        mem[end - 4] = low >>> 24;
        mem[end - 3] = (low >>> 16) & 0xff;
        mem[end - 2] = (low >>> 8) & 0xff;
        mem[end - 1] = low & 0xff;
        mem[lengthsAt + j] = (end - m) >>> 6;
      }
      e.many(this.midstate, area, stride, lengthsAt, n, outAt);
      out.set(mem.subarray(outAt, outAt + 32 * n), from * 32);
    }
  }

  // Pads the message that ends at `pos`, compresses its blocks and returns the hex digest.
  private finish(end0: number): string {
    this.compressMessage(end0);
    const state = this.state;
    const codes = hexCodes;
    for (let k = 0; k < 8; k++) {
      const v = state[k];
      for (let s = 0; s < 8; s++) codes[k * 8 + s] = HEX_CODE[(v >>> (28 - 4 * s)) & 15];
    }
    return String.fromCharCode.apply(null, codes);
  }

  // Pads the message that ends at `pos` and compresses its blocks into this.state.
  private compressMessage(end0: number): void {
    const buf = this.buf;
    let pos = end0;
    const messageBytes = this.prefixBlockBytes + pos;
    buf[pos++] = 0x80;
    const end = (pos + 8 + 63) & ~63;
    // Short runs are set here rather than by the typed-array methods, whose call costs more.
    for (let k = pos; k < end - 8; k++) buf[k] = 0;
    const bits = messageBytes * 8;
    const high = Math.floor(bits / 0x100000000);
    const low = bits >>> 0;
    buf[end - 8] = high >>> 24;
    buf[end - 7] = (high >>> 16) & 0xff;
    buf[end - 6] = (high >>> 8) & 0xff;
    buf[end - 5] = high & 0xff;
    buf[end - 4] = low >>> 24;
    buf[end - 3] = (low >>> 16) & 0xff;
    buf[end - 2] = (low >>> 8) & 0xff;
    buf[end - 1] = low & 0xff;
    const state = this.state;
    let off = 0;
    if (end > 64) {
      const first = this.firstBlock;
      let same = this.firstValid;
      // The carried prefix bytes at its front are the same in every message.
      if (same) {
        for (let k = this.carry.length; k < 64; k++) {
          if (buf[k] !== first[k]) {
            same = false;
            break;
          }
        }
      }
      if (same) copyState(state, this.firstState);
      else {
        copyState(state, this.midstate);
        compress(state, buf, 0);
        this.firstState.set(state);
        first.set(buf.subarray(0, 64));
        this.firstValid = true;
      }
      off = 64;
    } else copyState(state, this.midstate);
    for (; off < end; off += 64) compress(state, buf, off);
  }
}
