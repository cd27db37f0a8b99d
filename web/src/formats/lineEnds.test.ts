import { describe, expect, it } from 'vitest';
import { countLineEnds, forEachLine } from './lineEnds';

/** Lines as a plain reading finds them: split at CR LF, LF or CR. */
function plainLines(text: string, from: number): [number, number][] {
  const out: [number, number][] = [];
  let start = from;
  for (let i = from; i < text.length; i++) {
    const c = text[i];
    if (c !== '\n' && c !== '\r') continue;
    out.push([start, i]);
    if (c === '\r' && text[i + 1] === '\n') i++;
    start = i + 1;
  }
  out.push([start, text.length]);
  return out;
}

// Texts of one-byte characters, laid at every offset of a larger buffer (the words are read from
// four-byte boundaries of the buffer, so every alignment of the lines meets them).
function placed(text: string, offset: number): Uint8Array {
  const buffer = new Uint8Array(offset + text.length + 3);
  const bytes = buffer.subarray(offset, offset + text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

function randomText(seed: number, length: number): string {
  let x = seed;
  const pick = ['a', ',', '\n', '\r', '\t', '\u000b', '\u000e', '~', '\u00ff', '1'];
  let s = '';
  for (let i = 0; i < length; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    s += pick[(x >>> 16) % (x % 7 === 0 ? pick.length : 3)];
  }
  return s;
}

describe('line ends read four bytes at a time', () => {
  const texts = ['', '\n', '\r', '\r\n', 'a', 'a\r\r\nb', 'abc\r', '\r\n\r\nxyzw\n', 'aaaaaaa\rbbbbbbb\r\ncccccc\n', ...Array.from({ length: 40 }, (_, k) => randomText(k + 1, 1 + k * 7))];
  it('find the lines and count LF and CR as a byte-by-byte reading does, at every alignment and start', () => {
    for (const text of texts) {
      for (let offset = 0; offset < 4; offset++) {
        const bytes = placed(text, offset);
        expect(countLineEnds(bytes)).toEqual({ lf: text.split('\n').length - 1, cr: text.split('\r').length - 1 });
        for (const from of [0, 1, 2, 5]) {
          if (from > text.length) continue;
          const lines: [number, number][] = [];
          forEachLine(bytes, from, (s, e) => lines.push([s, e]));
          expect(lines, JSON.stringify({ text, offset, from })).toEqual(plainLines(text, from));
        }
      }
    }
  });
});
