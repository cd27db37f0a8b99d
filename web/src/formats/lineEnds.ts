// Line ends (LF and CR) of a large text found four bytes at a time: a 32-bit word none of whose
// bytes is below 14 holds neither, and most words of a table hold no line end. Tested against a
// byte-by-byte reading (lineEnds.test.ts).

/** Whether any of the word's four bytes is below 14 (exact: no word with such a byte is missed). */
const mayHoldLineEnd = (x: number) => ((x - 0x0e0e0e0e) & ~x & 0x80808080) !== 0;

/**
 * Positions from which `bytes` can be read as 32-bit words: `words[k]` holds the bytes at
 * `wordStart + 4k` … `+ 3`. The bytes before `wordStart` and from `wordEnd` are read one by one.
 */
function wordView(bytes: Uint8Array, from: number): { words: Int32Array; wordStart: number; wordEnd: number } {
  const n = bytes.length;
  const wordStart = Math.min(n, from + ((4 - ((bytes.byteOffset + from) & 3)) & 3));
  const count = (n - wordStart) >> 2;
  const words = count === 0 ? new Int32Array(0) : new Int32Array(bytes.buffer, bytes.byteOffset + wordStart, count);
  return { words, wordStart, wordEnd: wordStart + 4 * count };
}

/** Line feeds and carriage returns of the bytes. */
export function countLineEnds(bytes: Uint8Array): { lf: number; cr: number } {
  let lf = 0;
  let cr = 0;
  const { words, wordStart, wordEnd } = wordView(bytes, 0);
  const countByte = (b: number) => {
    if (b === 10) lf++;
    else if (b === 13) cr++;
  };
  for (let i = 0; i < wordStart; i++) countByte(bytes[i]);
  for (let k = 0; k < words.length; k++) {
    if (!mayHoldLineEnd(words[k])) continue;
    const at = wordStart + 4 * k;
    countByte(bytes[at]);
    countByte(bytes[at + 1]);
    countByte(bytes[at + 2]);
    countByte(bytes[at + 3]);
  }
  for (let i = wordEnd; i < bytes.length; i++) countByte(bytes[i]);
  return { lf, cr };
}

/**
 * The lines of `bytes` from `from`: a line ends at CR LF, LF or a lone CR; `onLine(start, end)`
 * gets each line without its end, the text after the last line end included (also when empty).
 */
export function forEachLine(bytes: Uint8Array, from: number, onLine: (start: number, end: number) => void): void {
  const n = bytes.length;
  const { words, wordStart, wordEnd } = wordView(bytes, from);
  let start = from;
  let i = from;
  let k = 0;
  for (;;) {
    // Whole words without a line end are skipped; other bytes are read one by one.
    if (i >= wordStart && i < wordEnd && ((i - wordStart) & 3) === 0) {
      k = (i - wordStart) >> 2;
      while (k < words.length && !mayHoldLineEnd(words[k])) k++;
      i = wordStart + 4 * k;
    }
    if (i >= n) break;
    const b = bytes[i];
    if (b === 10 || b === 13) {
      onLine(start, i);
      if (b === 13 && i + 1 < n && bytes[i + 1] === 10) i++;
      start = i + 1;
    }
    i++;
  }
  onLine(start, n);
}
