// Synthetic CH Instruments binary impedance files for tests, laid out byte by byte: a zeroed
// header of fixed size (the "IMP" tag, record counts at 606/614, an optional acquisition-time
// block) followed by 16-byte records (f₁, f₂, Z′, Z″ as little-endian 32-bit floats) that end
// the file. The same layout the back end's tests build.
export class ChiBinBuilder {
  private bytes: number[];

  /** A zeroed header of `headerBytes` with "IMP" at `tagOffset` (negative: no tag). */
  constructor(headerBytes = 1024, tagOffset = 0) {
    this.bytes = new Array<number>(headerBytes).fill(0);
    if (tagOffset >= 0) this.putText(tagOffset, 'IMP');
  }

  private grow(size: number): void {
    while (this.bytes.length < size) this.bytes.push(0);
  }

  putText(offset: number, text: string): this {
    const encoded = new TextEncoder().encode(text);
    this.grow(offset + encoded.length);
    encoded.forEach((b, i) => (this.bytes[offset + i] = b));
    return this;
  }

  putU16(offset: number, v: number): this {
    this.grow(offset + 2);
    this.bytes[offset] = v & 0xff;
    this.bytes[offset + 1] = (v >> 8) & 0xff;
    return this;
  }

  putU32(offset: number, v: number): this {
    this.grow(offset + 4);
    for (let k = 0; k < 4; k++) this.bytes[offset + k] = (v >>> (8 * k)) & 0xff;
    return this;
  }

  /** Nine-word acquisition-time block: m, 0, m, year, month, day, hour, minute, second. */
  putTimeBlock(offset: number, m: number, year: number, month: number, day: number, hour: number, minute: number, second: number): this {
    [m, 0, m, year, month, day, hour, minute, second].forEach((w, k) => this.putU32(offset + 4 * k, w));
    return this;
  }

  /** One record; `f2` defaults to `f1`. */
  record(f1: number, zRe: number, zIm: number, f2 = f1): this {
    const view = new DataView(new ArrayBuffer(16));
    [f1, f2, zRe, zIm].forEach((v, k) => view.setFloat32(4 * k, v, true));
    for (let k = 0; k < 16; k++) this.bytes.push(view.getUint8(k));
    return this;
  }

  build(): Uint8Array {
    return Uint8Array.from(this.bytes);
  }
}

/** A CH Instruments binary with a falling sweep of `n` points of a parallel RC behind 5 Ω. */
export function chiBinarySpectrum(n = 40, model = 'CHI660E'): Uint8Array {
  const b = new ChiBinBuilder(1024, 0).putText(40, 'A.C. Impedance').putText(64, model).putU16(606, n);
  b.putTimeBlock(300, 20, 2023, 5, 17, 14, 3, 9);
  for (let k = 0; k < n; k++) {
    const f = 10 ** (5 - (7 * k) / (n - 1));
    const w = 2 * Math.PI * f;
    // Z = Rs + R / (1 + jωRC), R = 50 Ω, C = 20 µF.
    const wrc = w * 50 * 2e-5;
    b.record(f, 5 + 50 / (1 + wrc * wrc), (-50 * wrc) / (1 + wrc * wrc));
  }
  return b.build();
}
