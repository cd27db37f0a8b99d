import { describe, expect, it } from 'vitest';
import { decodeKineticsText } from '../kinetics/parsers/text';
import {
  decodeEcLabLines,
  decodeEcLabParts,
  decodeEcLabText,
  firstNonAsciiByte,
  lastNonAsciiByte,
  splitLines,
  Utf8PieceDecoder,
} from './textDecoding';

// The encoding rule applied literally to the whole text, as independent truth: strict UTF-8, else
// the GB18030 reading when it holds a GB marker, else the Windows-1252 reading when it holds a
// Latin marker, else the GB18030 reading.
function wholeTextRule(input: Uint8Array, gbMarkers: string[], latinMarkers: string[], keepSecondBom: boolean): string {
  const bytes = input[0] === 0xef && input[1] === 0xbb && input[2] === 0xbf ? input.subarray(3) : input;
  try {
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: keepSecondBom }).decode(bytes);
  } catch {
    const gb = new TextDecoder('gb18030').decode(bytes);
    if (gbMarkers.some((w) => gb.includes(w))) return gb;
    const latin = new TextDecoder('windows-1252').decode(bytes);
    return latinMarkers.some((w) => latin.includes(w)) ? latin : gb;
  }
}

// Lines as the readers take them: at LF with one CR before it dropped, or, when a CR stands
// elsewhere, at CR LF, LF and CR.
function linesOf(text: string): string[] {
  const plain = text.split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
  return plain.some((l) => l.includes('\r')) ? text.split(/\r\n|\n|\r/) : plain;
}

const EC_LAB_GB = ['时间', '电压', '电流', '质量', '活性', '工步', '循环', '备注'];
const EC_LAB_LATIN = ['°', 'µ', 'EC-Lab ASCII FILE'];
const KINETICS_GB = ['电位', '电压', '电流', '时间', '工步', '阶跃', '厚度', '面积', '质量'];
const KINETICS_LATIN = ['EC-Lab ASCII FILE', '°', 'µ'];

let seed = 7;
const next = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32;
const pick = <T,>(items: readonly T[]): T => items[Math.floor(next() * items.length)];

// Pieces that meet at every kind of boundary: GB18030 two- and four-byte characters (some with an
// ASCII trail byte), lone lead bytes before a line feed, UTF-8 characters, byte-order marks, °/µ in
// Windows-1252, the signature, digits and line ends.
const PIECES: number[][] = [
  [...new TextEncoder().encode('EC-Lab ASCII FILE')],
  [...new TextEncoder().encode('time/s\t1,5\t')],
  [0x0a],
  [0x0d, 0x0a],
  [0x0d],
  [0x31, 0x32],
  [0x20],
  [0xca, 0xb1, 0xbc, 0xe4], // 时间 in GB18030
  [0xb5, 0xe7, 0xd1, 0xb9], // 电压
  [0x81, 0x40], // a two-byte character with an ASCII trail byte
  [0x81, 0x30, 0x81, 0x30], // a four-byte character
  [0x81], // a lone lead byte
  [0x81, 0x30], // an unfinished four-byte character
  [0xb0], // ° in Windows-1252
  [0xb5], // µ in Windows-1252
  [0xc2, 0xb5], // µ in UTF-8
  [0xe6, 0x97, 0xb6], // 时 in UTF-8
  [0xef, 0xbb, 0xbf], // a byte-order mark
  [0xff],
];

/** A random text of pieces, placed at a random offset inside a larger buffer. */
function randomBytes(): Uint8Array {
  const parts: number[] = [];
  const n = Math.floor(next() * 24);
  for (let k = 0; k < n; k++) {
    // Mostly ASCII so that the non-ASCII span has ASCII around it, as in exports.
    parts.push(...(next() < 0.6 ? pick(PIECES.slice(0, 7)) : pick(PIECES)));
  }
  const offset = Math.floor(next() * 4);
  const buffer = new Uint8Array(offset + parts.length + Math.floor(next() * 4));
  buffer.set(parts, offset);
  return buffer.subarray(offset, offset + parts.length);
}

describe('decoding text of undeclared encoding once', () => {
  it('gives exactly what the rule gives on the whole text (and its lines), for EC-Lab and kinetics markers', () => {
    for (let k = 0; k < 20_000; k++) {
      const bytes = randomBytes();
      const ecLab = wholeTextRule(bytes, EC_LAB_GB, EC_LAB_LATIN, false);
      expect(decodeEcLabText(bytes), `${k}: ${[...bytes]}`).toBe(ecLab);
      expect(splitLines(ecLab), `${k}: ${[...bytes]}`).toEqual(linesOf(ecLab));
      expect(decodeEcLabLines(bytes), `${k}: ${[...bytes]}`).toEqual(linesOf(ecLab));
      // The lines before the ASCII tail, decoded whole or in pieces of a few bytes (as a large
      // file is): the first lines of the text, the tail's bytes the rest of it.
      const piece = 1 + (k % 7);
      const parts = decodeEcLabParts(bytes);
      expect(decodeEcLabParts(bytes, piece), `${k}, pieces of ${piece}: ${[...bytes]}`).toEqual(parts);
      const lines = linesOf(ecLab);
      if (parts.head.length === 0) {
        expect(String.fromCharCode(...parts.tail), `${k}: ${[...bytes]}`).toBe(ecLab); // all ASCII
      } else if (parts.tail.length > 0) {
        expect(parts.head, `${k}: ${[...bytes]}`).toEqual(lines.slice(0, parts.head.length));
        expect(ecLab.endsWith(String.fromCharCode(...parts.tail)), `${k}: ${[...bytes]}`).toBe(true);
      } else {
        expect(parts.head, `${k}: ${[...bytes]}`).toEqual(lines);
      }
      expect(decodeKineticsText(bytes, KINETICS_GB), `${k}: ${[...bytes]}`).toBe(
        wholeTextRule(bytes, KINETICS_GB, KINETICS_LATIN, true),
      );
    }
  }, 60_000);

  it('reads a Windows-1252 header above a long ASCII body, and a GB18030 one', () => {
    const body = '1\t3,5\t0,1\n'.repeat(10_000);
    const latin = Uint8Array.from('EC-Lab ASCII FILE\nTemperature/\u00b0C\n' + body, (c) => c.charCodeAt(0));
    expect(decodeEcLabText(latin)).toBe('EC-Lab ASCII FILE\nTemperature/°C\n' + body);
    const gb = new Uint8Array([...new TextEncoder().encode('EC-Lab ASCII FILE\n'), 0xca, 0xb1, 0xbc, 0xe4, 0x0a, ...new TextEncoder().encode(body)]);
    expect(decodeEcLabText(gb)).toBe('EC-Lab ASCII FILE\n时间\n' + body);
  });

  it('finds the first and last byte above 0x7F at any alignment', () => {
    for (let k = 0; k < 5_000; k++) {
      const length = Math.floor(next() * 40);
      const offset = Math.floor(next() * 4);
      const buffer = new Uint8Array(offset + length + 4).fill(0x80); // high bytes around the view
      const bytes = buffer.subarray(offset, offset + length);
      bytes.fill(0x41);
      const highs = Math.floor(next() * 3);
      for (let h = 0; h < highs && length > 0; h++) bytes[Math.floor(next() * length)] = 0x80 + Math.floor(next() * 128);
      const positions = [...bytes.keys()].filter((i) => bytes[i] >= 0x80);
      expect(firstNonAsciiByte(bytes)).toBe(positions.length > 0 ? positions[0] : -1);
      expect(lastNonAsciiByte(bytes)).toBe(positions.length > 0 ? positions[positions.length - 1] : -1);
    }
  });
});

describe('Utf8PieceDecoder', () => {
  // Valid and broken sequences of every length, a byte-order mark and ASCII.
  const UTF8_PIECES = [
    [0x41], [0x0a], [0xc3, 0xa9], [0xe2, 0x82, 0xac], [0xf0, 0x9f, 0x98, 0x80], [0xef, 0xbb, 0xbf],
    [0xe0, 0x80], [0xed, 0xa0, 0x80], [0xf4, 0x90], [0xf0, 0x80], [0xc0], [0xff], [0x80], [0xe2, 0x82], [0xf0, 0x9f, 0x98],
  ];

  it('gives what a streaming TextDecoder gives, wherever the pieces are cut', () => {
    for (let k = 0; k < 20_000; k++) {
      const parts: number[] = [];
      const n = Math.floor(next() * 12);
      for (let i = 0; i < n; i++) parts.push(...pick(UTF8_PIECES));
      const bytes = Uint8Array.from(parts);
      const streaming = new TextDecoder('utf-8');
      const pieces = new Utf8PieceDecoder();
      let expected = '';
      let actual = '';
      for (let at = 0; at < bytes.length; ) {
        const end = Math.min(bytes.length, at + Math.floor(next() * 5));
        expected += streaming.decode(bytes.subarray(at, end), { stream: true });
        actual += pieces.decode(bytes.subarray(at, end));
        at = end;
      }
      expected += streaming.decode();
      actual += pieces.end();
      expect(actual, `${k}: ${[...bytes]}`).toBe(expected);
    }
  });
});
