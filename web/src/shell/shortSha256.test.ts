import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { loadWasmSha256, wasmSha256 } from './sha256Wasm';
import { ShortSha256 } from './shortSha256';

const nodeSha = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');

// A small deterministic generator so a failure names a reproducible case.
function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 0x100000000;
  };
}

const ALPHABET = ['a', 'Z', '0', '"', '\\', '\0', '{', 'é', '记', '😀', '\ud800', '\udc00', '\u007f', '\u0080'];

function randomText(next: () => number, maxLength: number): string {
  const n = Math.floor(next() * (maxLength + 1));
  let s = '';
  for (let i = 0; i < n; i++) s += ALPHABET[Math.floor(next() * ALPHABET.length)];
  return s;
}

describe('ShortSha256', () => {
  it.each([
    ['', ''],
    ['', 'abc'],
    ['a'.repeat(55), ''], // padding just fits the first block
    ['a'.repeat(56), ''], // padding spills into a second block
    ['a'.repeat(64), 'b'], // prefix of exactly one block
    ['x'.repeat(63), 'y'.repeat(66)],
    ['source-row-v1\0' + 'f'.repeat(64) + '\0\0tabular:csv\0', '{"sourceSheet":"记录"}'],
  ])('digests prefix %j + tail %j as the whole text', (prefix, tail) => {
    expect(new ShortSha256(prefix).hex(tail)).toBe(nodeSha(prefix + tail));
  });

  it('matches the reference digest on random prefixes and tails, reusing one hasher per prefix', () => {
    const next = rng(20261217);
    for (let p = 0; p < 40; p++) {
      // A lone high surrogate at the end of the prefix would be joined differently: not allowed.
      let prefix = randomText(next, 150);
      if (/[\ud800-\udbff]$/.test(prefix)) prefix += 'x';
      const hasher = new ShortSha256(prefix);
      for (let t = 0; t < 25; t++) {
        const tail = randomText(next, t === 0 ? 700 : 130);
        expect(hasher.hex(tail), JSON.stringify([prefix, tail])).toBe(nodeSha(prefix + tail));
      }
    }
  });

  it('digests tails that share their first block with the previous message and tails that do not', () => {
    // Row-number tails: runs of consecutive numbers share the message's first block, and a
    // longer or shorter tail, or a change in an early digit, does not.
    for (const carried of [0, 5, 40, 61, 63]) {
      const prefix = 'p'.repeat(64 + carried);
      const hasher = new ShortSha256(prefix);
      const positions = [0, 1, 9, 10, 11, 99, 100, 101, 109, 110, 1000, 1001, 1099, 1100, 2000, 1001, 98_765, 98_766];
      for (const position of positions) {
        for (const tail of [`"${position}","sourceRowIndex":"${position}","sourceSheet":null}`, `${position}`, 'x'.repeat(200 + position % 7)]) {
          expect(hasher.hex(tail), JSON.stringify([carried, tail])).toBe(nodeSha(prefix + tail));
        }
      }
    }
  });

  // Before the WebAssembly digest loads the tails go one by one through JavaScript, after it in
  // batches through its memory; more tails than one batch holds, of one to three blocks.
  it.each([
    ['JavaScript', false],
    ['WebAssembly', true],
  ])('digestTailsInto gives each tail the whole text\'s digest (%s)', async (_name, wasm) => {
    if (wasm) await loadWasmSha256();
    expect(wasmSha256() !== null).toBe(wasm);
    const utf8 = new TextEncoder();
    const failures: string[] = [];
    for (const carried of [0, 5, 40, 61, 63]) {
      const prefix = 'p'.repeat(64 + carried);
      const hasher = new ShortSha256(prefix);
      const tails = Array.from({ length: 15_000 }, (_, i) => {
        const position = i < 12_000 ? i : 98_765_432_100 + i * 7;
        return `"${position}","sourceRowIndex":"${position}","sourceSheet":null}` + 'x'.repeat((i * 13) % 90);
      });
      const out = new Uint8Array(32 * tails.length);
      hasher.digestTailsInto(tails.length, 200, (buf, at, i) => at + utf8.encodeInto(tails[i], buf.subarray(at)).written, out);
      tails.forEach((tail, i) => {
        const got = Buffer.from(out.subarray(32 * i, 32 * i + 32)).toString('hex');
        if (got !== nodeSha(prefix + tail)) failures.push(`${carried}: ${tail}`);
      });
    }
    expect(failures.slice(0, 5)).toEqual([]);
  });
});
