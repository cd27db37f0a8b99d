import { describe, expect, it } from 'vitest';
import { NUMBER_TEXT_MAX_BYTES, numberTextOf, writeNumberText } from './numberText';

// The engine's Number-to-String is the definition; −0 is written as 0 like String(-0).
function mismatches(values: Iterable<number>): string[] {
  const out: string[] = [];
  for (const v of values) {
    const want = String(v);
    const got = numberTextOf(v);
    if (got !== want && out.length < 5) out.push(`${want} written as ${got}`);
  }
  return out;
}

function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 0x100000000;
  };
}

function* generated(n: number, make: (next: () => number) => number, seed: number): Generator<number> {
  const next = rng(seed);
  for (let i = 0; i < n; i++) yield make(next);
}

const words = new Uint32Array(2);
const asDouble = new Float64Array(words.buffer);

describe('writeNumberText', () => {
  it.each([
    ['float32 readings (voltages)', (r: () => number) => Math.fround(2 + 3 * r())],
    ['float32 readings of any size', (r: () => number) => Math.fround(r() * 10 ** (Math.floor(r() * 24) - 8))],
    ['float32 milliamperes as amperes', (r: () => number) => Math.fround((r() - 0.5) * 5000) / 1000],
    ['differences of float32 capacities', (r: () => number) => Math.fround(r() * 3) - Math.fround(r() * 3)],
    ['interpolated readings', (r: () => number) => Math.fround(r() * 4) + (Math.fround(r() * 4) - Math.fround(r() * 4)) * r()],
    ['decimals read from text', (r: () => number) => Number(`${Math.floor(r() * 1e9)}${Math.floor(r() * 1e8)}e${Math.floor(r() * 30) - 24}`)],
    ['short decimals', (r: () => number) => Math.round(r() * 1e6) / 10 ** Math.floor(r() * 12)],
    ['any finite double', (r: () => number) => {
      words[0] = r() * 2 ** 32;
      words[1] = r() * 2 ** 32;
      return Number.isFinite(asDouble[0]) ? asDouble[0] : 1.5;
    }],
    ['doubles between 1e-7 and 1e15', (r: () => number) => {
      words[0] = r() * 2 ** 32;
      words[1] = (Math.floor(0x3e7 + r() * (0x431 - 0x3e7)) << 20) | Math.floor(r() * 0x100000);
      return r() < 0.5 ? asDouble[0] : -asDouble[0];
    }],
  ])('writes what Number-to-String writes: %s', (_name, make) => {
    expect(mismatches(generated(200_000, make, 53))).toEqual([]);
  });

  it('writes what Number-to-String writes at powers of two and ten and their neighbours', () => {
    const values: number[] = [0, -0, 1e-6, 1e-7, 1e14, 1e15, 1e21, 5e-324, Number.MAX_VALUE, 2 ** 53, -(2 ** 53) - 2, 0.1, 0.3, 1 / 3];
    for (let e = -1074; e <= 1023; e++) {
      const p = 2 ** e;
      values.push(p, -p, p * 1.5, p * (1 + 2 ** -52), p * (1 - 2 ** -53), p * (2 - 2 ** -52));
    }
    for (let e = -20; e <= 22; e++) {
      const p = 10 ** e;
      for (const f of [1, 1 + 2 ** -52, 1 - 2 ** -53, 9.999999999999998, 0.5, 1.25, 1.0000000000000002]) values.push(p * f, -p * f);
    }
    expect(mismatches(values)).toEqual([]);
  });

  it('writes what Number-to-String writes where two candidates tie (short binary fractions)', () => {
    // k / 2^j has an exact decimal expansion; where it is one digit longer than the shortest
    // text can be, the two nearest candidates lie equally far from it.
    const values: number[] = [];
    for (let j = 1; j <= 70; j++) {
      for (const k of [1, 3, 5, 7, 99, 12345, 654321, 8388607, 16777215, 2 ** 30 + 1, 2 ** 40 + 3, 2 ** 52 - 1]) {
        const v = k / 2 ** j;
        values.push(v, -v, v * 3, v * 10, v * 1000 + 0.5);
      }
    }
    expect(mismatches(values)).toEqual([]);
  });

  it('stays within its stated room and returns the end of what it wrote', () => {
    const buf = new Uint8Array(NUMBER_TEXT_MAX_BYTES + 4).fill(0xff);
    for (const v of [-1.2345678901234567e-308, -2.2250738585072014e-308, -1.7976931348623157e308, -0.00000123456789012345]) {
      const end = writeNumberText(buf, 2, v);
      expect(end - 2).toBe(String(v).length);
      expect(end).toBeLessThanOrEqual(2 + NUMBER_TEXT_MAX_BYTES);
      expect(buf[0]).toBe(0xff);
    }
  });
});
