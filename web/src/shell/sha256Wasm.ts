// The SHA-256 compression function as WebAssembly (built from wasm/sha256.c), and the padding
// and buffering around it. One instance per thread; it holds no hasher's state between calls, so
// any number of hashers may interleave: each keeps its eight words and unfinished block here in
// JavaScript and hands them over for the length of a call.
import { SHA256_WASM_BASE64 } from './sha256WasmBinary';

interface Exports {
  memory: WebAssembly.Memory;
  blocks(state: number, data: number, count: number): void;
  many(midstate: number, messages: number, stride: number, lengths: number, count: number, out: number): void;
  __heap_base: WebAssembly.Global;
}

export const INITIAL_STATE: readonly number[] = [
  0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
];

// Bytes of the area that inputs are copied into (or written straight into) before compression.
export const WASM_AREA_BYTES = 1 << 20;

/** The WebAssembly compression function and the memory it reads. */
export class WasmSha256 {
  readonly bytes: Uint8Array;
  private readonly view: DataView;
  private readonly x: Exports;
  private readonly stateAt: number;
  /** Where the input area begins in `bytes` (WASM_AREA_BYTES long, 64-byte aligned). */
  readonly areaAt: number;

  constructor(x: Exports) {
    this.x = x;
    const base = ((x.__heap_base.value as number) + 63) & ~63;
    this.stateAt = base;
    this.areaAt = base + 64;
    if (this.areaAt + WASM_AREA_BYTES > x.memory.buffer.byteLength) throw new Error('sha256 wasm: memory too small');
    // The memory never grows (its maximum is its initial size), so these views stay valid.
    this.bytes = new Uint8Array(x.memory.buffer);
    this.view = new DataView(x.memory.buffer);
  }

  private putState(words: ArrayLike<number>): void {
    for (let k = 0; k < 8; k++) this.view.setUint32(this.stateAt + 4 * k, words[k], true);
  }

  private takeState(words: Uint32Array): void {
    for (let k = 0; k < 8; k++) words[k] = this.view.getUint32(this.stateAt + 4 * k, true);
  }

  /**
   * Compresses the whole blocks of the input area's first `length` bytes (a multiple of 64) into
   * `words`.
   */
  compressArea(words: Uint32Array, length: number): void {
    this.putState(words);
    this.x.blocks(this.stateAt, this.areaAt, length >>> 6);
    this.takeState(words);
  }

  /**
   * The digests of `count` padded messages laid out in the input area from `messagesAt`, one per
   * `stride` bytes, of lengths[i] blocks each (the byte at lengthsAt + i), all continuing from
   * `midstate`: their 32 bytes each go to the area from `outAt` on.
   */
  many(midstate: ArrayLike<number>, messagesAt: number, stride: number, lengthsAt: number, count: number, outAt: number): void {
    this.putState(midstate);
    this.x.many(this.stateAt, messagesAt, stride, lengthsAt, count, outAt);
  }
}

let engine: WasmSha256 | null = null;
let loading: Promise<void> | null = null;

function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  const bin = atob(text);
  const out = new Uint8Array(new ArrayBuffer(bin.length));
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/** This thread's instance, or null while it loads (or where WebAssembly is unavailable). */
export function wasmSha256(): WasmSha256 | null {
  return engine;
}

/** Loads the instance once; resolves when it is ready or has failed. */
export function loadWasmSha256(): Promise<void> {
  loading ??= (async () => {
    try {
      if (typeof WebAssembly === 'undefined') return;
      const module = await WebAssembly.compile(decodeBase64(SHA256_WASM_BASE64));
      const instance = await WebAssembly.instantiate(module, {});
      engine = new WasmSha256(instance.exports as unknown as Exports);
    } catch {
      engine = null;
    }
  })();
  return loading;
}

/**
 * Incremental SHA-256 on the WebAssembly instance: whole blocks go through the input area in
 * pieces of up to WASM_AREA_BYTES, the unfinished block waits here.
 */
export class WasmSha256State {
  private readonly words = Uint32Array.from(INITIAL_STATE);
  private readonly pending = new Uint8Array(64);
  private pendingLength = 0;
  private total = 0;

  constructor(private readonly e: WasmSha256) {}

  update(data: Uint8Array): void {
    const e = this.e;
    const mem = e.bytes;
    const area = e.areaAt;
    let n = data.length;
    let off = 0;
    this.total += n;
    let fill = 0;
    if (this.pendingLength > 0) {
      const take = Math.min(64 - this.pendingLength, n);
      this.pending.set(data.subarray(0, take), this.pendingLength);
      this.pendingLength += take;
      off = take;
      n -= take;
      if (this.pendingLength < 64) return;
      mem.set(this.pending, area);
      fill = 64;
      this.pendingLength = 0;
    }
    while (n >= 64 || fill > 0) {
      const whole = Math.min(n - (n % 64), WASM_AREA_BYTES - fill);
      if (whole > 0) mem.set(data.subarray(off, off + whole), area + fill);
      off += whole;
      n -= whole;
      e.compressArea(this.words, fill + whole);
      fill = 0;
    }
    if (n > 0) {
      this.pending.set(data.subarray(off, off + n));
      this.pendingLength = n;
    }
  }

  /** The digest's 32 bytes; the state is spent afterwards. */
  digest(): Uint8Array {
    const e = this.e;
    const mem = e.bytes;
    const area = e.areaAt;
    const n = this.pendingLength;
    mem.set(this.pending.subarray(0, n), area);
    mem[area + n] = 0x80;
    const end = n + 1 + 8 <= 64 ? 64 : 128;
    mem.fill(0, area + n + 1, area + end - 8);
    const bits = this.total * 8;
    const high = Math.floor(bits / 0x100000000);
    const view = new DataView(mem.buffer);
    view.setUint32(area + end - 8, high, false);
    view.setUint32(area + end - 4, bits >>> 0, false);
    e.compressArea(this.words, end);
    const out = new Uint8Array(32);
    const outView = new DataView(out.buffer);
    for (let k = 0; k < 8; k++) outView.setUint32(4 * k, this.words[k], false);
    return out;
  }
}
