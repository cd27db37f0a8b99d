// Delimited cycler tables read in place from the file's bytes: the lines are found on the bytes,
// a data row's cells are read where they lie (numbers from their bytes, texts decoded only when
// they differ from the row above), and only the rows a caller asks for as a whole (the header
// area) are decoded into strings. The answers are those of decoding the whole file
// (decodeTableText) and splitting it (parseDelimitedText): a file this path cannot read exactly
// the same way (UTF-16, quoted fields, GB18030 bytes that do not decode cleanly) takes that path.
import { firstNonAsciiByte, lastNonAsciiByte } from '../../formats/textDecoding';
import { countLineEnds, forEachLine } from '../../formats/lineEnds';
import { exactDecimalBytesInto, MAX_TABLE_LINE_LENGTH } from '../../formats/numericText';
import { cellNumber, detectDelimiter, parseCyclingTimeCell, type ByteTableRows, type RowCells } from './tableReader';

/** A GB18030 cell or line that does not decode cleanly: the whole-text path reads the file. */
export class ByteRowsFallback extends Error {
  constructor() {
    super('cycling_byte_rows_fallback');
  }
}

const UTF8_STRICT = new TextDecoder('utf-8', { fatal: true });
// Inside the file a byte-order mark is a character (only the file's start drops it).
const UTF8_INSIDE = new TextDecoder('utf-8', { ignoreBOM: true });
const GB18030_STRICT = (() => {
  try {
    return new TextDecoder('gb18030', { fatal: true });
  } catch {
    return null;
  }
})();

const hasBom = (bytes: Uint8Array, at: number) =>
  bytes.length >= at + 3 && bytes[at] === 0xef && bytes[at + 1] === 0xbb && bytes[at + 2] === 0xbf;

/** ASCII bytes as text, in pieces small enough for fromCharCode. */
function asciiText(bytes: Uint8Array, start: number, end: number): string {
  if (end - start <= 4096) return String.fromCharCode.apply(null, bytes.subarray(start, end) as unknown as number[]);
  return UTF8_INSIDE.decode(bytes.subarray(start, end));
}

interface Lines {
  starts: Int32Array;
  ends: Int32Array;
  count: number;
}

/**
 * The kept lines of parseDelimitedText: lines end at CR LF, LF or a lone CR; empty lines and
 * lines of nothing but delimiters are dropped.
 */
function keptLines(bytes: Uint8Array, from: number, delimiter: number, lineEnds?: { lf: number; cr: number }): Lines {
  // Sized once from the line ends (counted without memory): fresh memory is slow to touch the
  // first time, and growing by doubling touches twice the final size.
  const { lf, cr } = lineEnds ?? countLineEnds(bytes.subarray(from));
  const room = lf + cr + 1;
  const starts = new Int32Array(room);
  const ends = new Int32Array(room);
  let count = 0;
  forEachLine(bytes, from, (start, end) => {
    let i = start;
    while (i < end && bytes[i] === delimiter) i++;
    if (i === end) return;
    starts[count] = start;
    ends[count] = end;
    count++;
  });
  return { starts, ends, count };
}

/**
 * The table of a delimited text file read from its bytes, or null when the file must be decoded
 * as a whole (a UTF-16 byte-order mark, a double quote anywhere). `lineEnds`: the file's line
 * feeds and carriage returns when already counted.
 */
export function delimitedByteRows(input: Uint8Array, lineEnds?: { lf: number; cr: number }): ByteTableRows | null {
  if (input.length >= 2 && ((input[0] === 0xff && input[1] === 0xfe) || (input[0] === 0xfe && input[1] === 0xff))) return null;
  if (input.indexOf(0x22) >= 0) return null;
  // decodeTableText: a UTF-8 byte-order mark dropped, then strict UTF-8 (whose decoder drops one
  // more mark) or else GB18030 (which keeps it).
  let from = hasBom(input, 0) ? 3 : 0;
  // Every byte outside [first, last] is ASCII: the file is valid UTF-8 exactly when that span is.
  const first = firstNonAsciiByte(input, from);
  const last = first < 0 ? -1 : lastNonAsciiByte(input);
  let utf8 = true;
  if (first >= 0) {
    try {
      UTF8_STRICT.decode(input.subarray(first, last + 1));
    } catch {
      utf8 = false;
    }
  }
  if (!utf8 && GB18030_STRICT === null) return null;
  if (utf8 && hasBom(input, from)) from += 3;
  const bytes = input;
  const decodeStrict = (start: number, end: number): string => {
    if (first < 0 || end <= first || start > last) return asciiText(bytes, start, end);
    const piece = bytes.subarray(start, end);
    if (utf8) return UTF8_INSIDE.decode(piece);
    try {
      return (GB18030_STRICT as TextDecoder).decode(piece);
    } catch {
      throw new ByteRowsFallback();
    }
  };
  // The delimiter is chosen on the first 8,192 characters, which lie in the first 32,776 bytes.
  const headEnd = Math.min(bytes.length, from + 32_776);
  let headText: string;
  if (first < 0 || first >= headEnd) headText = asciiText(bytes, from, headEnd);
  else if (utf8) headText = UTF8_INSIDE.decode(bytes.subarray(from, headEnd));
  else headText = new TextDecoder('gb18030').decode(bytes.subarray(from, headEnd));
  const delimiterText = detectDelimiter(headText);
  const delimiter = delimiterText.charCodeAt(0);
  const { starts, ends, count } = keptLines(bytes, from, delimiter, lineEnds);

  /** Whether the line [start, end) is longer than a table line may be (in UTF-16 units). */
  const overlong = (start: number, end: number) =>
    end - start > MAX_TABLE_LINE_LENGTH && decodeStrict(start, end).length > MAX_TABLE_LINE_LENGTH;

  const row = (i: number): string[] => {
    const text = decodeStrict(starts[i], ends[i]);
    return text.length > MAX_TABLE_LINE_LENGTH ? [] : text.split(delimiterText);
  };

  const rowCells = (lastColumn: number): RowCells => {
    const cellStart = new Int32Array(lastColumn + 1);
    const cellEnd = new Int32Array(lastColumn + 1);
    let cellCount = 0;
    let rowIndex = -1;
    // The last text read in each column, by its bytes.
    const seenStart = new Int32Array(lastColumn + 1).fill(-1);
    const seenEnd = new Int32Array(lastColumn + 1).fill(-1);
    const seenText: string[] = new Array<string>(lastColumn + 1).fill('');
    const cellText = (column: number): string => decodeStrict(cellStart[column], cellEnd[column]);
    return {
      at(i) {
        rowIndex = i;
        const lineStart = starts[i];
        const lineEnd = ends[i];
        if (overlong(lineStart, lineEnd)) {
          cellCount = 0;
          return;
        }
        let p = lineStart;
        let k = 0;
        for (; k <= lastColumn; k++) {
          let q = p;
          while (q < lineEnd && bytes[q] !== delimiter) q++;
          cellStart[k] = p;
          cellEnd[k] = q;
          if (q === lineEnd) {
            k += 1;
            break;
          }
          p = q + 1;
        }
        cellCount = k;
      },
      numberInto(column, out, at) {
        if (column < 0 || column >= cellCount) out[at] = NaN;
        else if (!exactDecimalBytesInto(bytes, cellStart[column], cellEnd[column], out, at)) out[at] = cellNumber(cellText(column));
      },
      timeInto(column, scale, out, at) {
        if (column < 0 || column >= cellCount) {
          out[at] = NaN;
        } else if (exactDecimalBytesInto(bytes, cellStart[column], cellEnd[column], out, at)) {
          const t = out[at] * scale;
          out[at] = Number.isFinite(t) ? t : NaN;
        } else {
          const t = parseCyclingTimeCell(cellText(column), scale);
          out[at] = t === null ? NaN : t;
        }
      },
      text(column) {
        if (column >= cellCount) return '';
        const s = cellStart[column];
        const e = cellEnd[column];
        const ps = seenStart[column];
        if (ps >= 0 && seenEnd[column] - ps === e - s) {
          let same = true;
          for (let k = 0; k < e - s; k++) {
            if (bytes[s + k] !== bytes[ps + k]) {
              same = false;
              break;
            }
          }
          if (same) {
            seenStart[column] = s;
            seenEnd[column] = e;
            return seenText[column];
          }
        }
        const t = cellText(column).trim();
        seenStart[column] = s;
        seenEnd[column] = e;
        seenText[column] = t;
        return t;
      },
      cells: () => row(rowIndex),
    };
  };

  return { length: count, row, rowCells };
}
