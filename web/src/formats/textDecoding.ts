// Text decoding of cycler exports whose encoding is not declared: UTF-8 when the bytes are
// valid UTF-8, else a legacy code page chosen by what the text contains.

const CHINESE_HINTS = ['时间', '电压', '电流', '质量', '活性', '工步', '循环', '备注'];

function stripUtf8Bom(bytes: Uint8Array): Uint8Array {
  return bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf ? bytes.subarray(3) : bytes;
}

function strictUtf8(bytes: Uint8Array): string | null {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

function optionalDecoder(label: string): TextDecoder | null {
  try {
    return new TextDecoder(label);
  } catch {
    return null;
  }
}

// Made once: a decoder that is not streaming keeps no state between calls.
const ASCII = new TextDecoder('utf-8'); // for ASCII bytes, which every encoding here reads alike
const UTF8_STRICT = new TextDecoder('utf-8', { fatal: true });
const UTF8_DROPPING_BOM = new TextDecoder('utf-8');
const UTF8_KEEPING_BOM = new TextDecoder('utf-8', { ignoreBOM: true });
const GB18030 = optionalDecoder('gb18030') ?? UTF8_DROPPING_BOM;
const WINDOWS_1252 = optionalDecoder('windows-1252');

const HIGH_BITS = 0x80808080;

/** Index of the first byte above 0x7F at or after `from`, or -1 (four bytes at a time where aligned). */
export function firstNonAsciiByte(bytes: Uint8Array, from = 0): number {
  let i = from;
  const n = bytes.length;
  while (i < n && (bytes.byteOffset + i) % 4 !== 0) {
    if (bytes[i] >= 0x80) return i;
    i++;
  }
  if (n - i >= 4) {
    const words = new Uint32Array(bytes.buffer, bytes.byteOffset + i, (n - i) >> 2);
    let w = 0;
    while (w < words.length && (words[w] & HIGH_BITS) === 0) w++;
    i += w * 4;
  }
  for (; i < n; i++) if (bytes[i] >= 0x80) return i;
  return -1;
}

/** Index of the last byte above 0x7F, or -1 (four bytes at a time where aligned). */
export function lastNonAsciiByte(bytes: Uint8Array): number {
  let i = bytes.length;
  while (i > 0 && (bytes.byteOffset + i) % 4 !== 0) {
    i--;
    if (bytes[i] >= 0x80) return i;
  }
  const lead = (4 - (bytes.byteOffset % 4)) % 4; // first index on a four-byte boundary
  if (i - lead >= 4) {
    const words = new Uint32Array(bytes.buffer, bytes.byteOffset + lead, (i - lead) >> 2);
    let w = words.length;
    while (w > 0 && (words[w - 1] & HIGH_BITS) === 0) w--;
    i = lead + w * 4;
  }
  while (i > 0) {
    i--;
    if (bytes[i] >= 0x80) return i;
  }
  return -1;
}

const isAsciiText = (text: string) => !/[^\u0000-\u007f]/.test(text);

/** Whether the ASCII text occurs in bytes[from, to) (ASCII text and its bytes are the same). */
function holdsAsciiBytes(bytes: Uint8Array, text: string, from: number, to: number): boolean {
  const n = text.length;
  if (n === 0) return true;
  const lead = text.charCodeAt(0);
  for (let i = bytes.indexOf(lead, from); i >= 0 && i + n <= to; i = bytes.indexOf(lead, i + 1)) {
    let k = 1;
    while (k < n && bytes[i + k] === text.charCodeAt(k)) k++;
    if (k === n) return true;
  }
  return false;
}

/** How `decodeByContent` chooses between strict UTF-8, GB18030 and Windows-1252. */
export interface ContentEncodingRule {
  /** Words whose presence in the GB18030 reading chooses it. */
  gbMarkers: readonly string[];
  /** Otherwise, words whose presence in the Windows-1252 reading chooses that (else GB18030). */
  latinMarkers: readonly string[];
  /** Keep a byte-order mark that follows the one already dropped (else UTF-8 drops it too). */
  keepSecondBom: boolean;
}

/** The decoder chosen for a text, and where its ASCII tail starts. */
interface ContentDecoding {
  decoder: TextDecoder;
  /** Every byte from here on is ASCII, and the decoder is between characters here. */
  asciiFrom: number;
}

/**
 * The decoder for text of undeclared encoding (its UTF-8 byte-order mark already dropped): strict
 * UTF-8 when the bytes are valid UTF-8, else GB18030 when that reading holds a GB marker, else
 * Windows-1252 when that reading holds a Latin marker, else GB18030.
 *
 * The choice is made on the span from the first non-ASCII byte to the line feed after the last
 * one (in exports, a few header lines). Every byte outside the span is ASCII, which all three
 * encodings read alike, and each decoder is between characters at both ends of the span (all
 * before it is ASCII; a line feed ends any sequence), so the whole reading is the ASCII before,
 * the span's reading and the ASCII after: the text is valid UTF-8 exactly when the span is, and
 * holds a marker exactly when the span's reading does (with the few characters beside it) or, for
 * an ASCII marker, the bytes before or after it do.
 */
function chooseDecoding(bytes: Uint8Array, rule: ContentEncodingRule): ContentDecoding {
  const utf8 = rule.keepSecondBom ? UTF8_KEEPING_BOM : UTF8_DROPPING_BOM;
  const first = firstNonAsciiByte(bytes);
  if (first < 0) return { decoder: utf8, asciiFrom: 0 };
  const lineFeed = bytes.indexOf(0x0a, lastNonAsciiByte(bytes) + 1);
  const end = lineFeed < 0 ? bytes.length : lineFeed + 1;
  const span = bytes.subarray(first, end);
  try {
    UTF8_STRICT.decode(span);
    return { decoder: utf8, asciiFrom: end };
  } catch {
    // not UTF-8
  }
  // A marker in the whole text: in the span's reading with the ASCII characters beside it, or,
  // when all ASCII, in the bytes before or after the span.
  const reach = Math.max(1, ...rule.gbMarkers.map((w) => w.length), ...rule.latinMarkers.map((w) => w.length)) - 1;
  const asciiText = (from: number, to: number) => String.fromCharCode(...bytes.subarray(Math.max(0, from), to));
  const beside = [asciiText(first - reach, first), asciiText(end, Math.min(bytes.length, end + reach))];
  const holdsAny = (reading: string, markers: readonly string[]) => {
    const around = beside[0] + reading + beside[1];
    return markers.some(
      (w) =>
        around.includes(w) ||
        (isAsciiText(w) && (holdsAsciiBytes(bytes, w, 0, first) || holdsAsciiBytes(bytes, w, end, bytes.length))),
    );
  };
  if (holdsAny(GB18030.decode(span), rule.gbMarkers)) return { decoder: GB18030, asciiFrom: end };
  if (WINDOWS_1252 && holdsAny(WINDOWS_1252.decode(span), rule.latinMarkers)) return { decoder: WINDOWS_1252, asciiFrom: end };
  return { decoder: GB18030, asciiFrom: end };
}

/** Text of undeclared encoding by `chooseDecoding`, after a UTF-8 byte-order mark; decoded once. */
export function decodeByContent(input: Uint8Array, rule: ContentEncodingRule): string {
  const bytes = stripUtf8Bom(input);
  return chooseDecoding(bytes, rule).decoder.decode(bytes);
}

const EC_LAB_RULE: ContentEncodingRule = {
  gbMarkers: CHINESE_HINTS,
  latinMarkers: ['°', 'µ', 'EC-Lab ASCII FILE'],
  keepSecondBom: false,
};

/** EC-Lab text: strict UTF-8, else GB18030 when it holds Chinese keywords, else Windows-1252
 *  when it holds °, µ or the EC-Lab signature, else GB18030; decoded once. */
export function decodeEcLabText(input: Uint8Array): string {
  return decodeByContent(input, EC_LAB_RULE);
}

/**
 * splitLines(decodeEcLabText(input)), with the ASCII lines after the last non-ASCII byte (in an
 * export, the whole table below its header) read as ASCII on their own: nothing is decoded twice.
 */
export function decodeEcLabLines(input: Uint8Array): string[] {
  const bytes = stripUtf8Bom(input);
  const { decoder, asciiFrom } = chooseDecoding(bytes, EC_LAB_RULE);
  if (asciiFrom === 0 || asciiFrom >= bytes.length) return splitLines(decoder.decode(bytes));
  // The head ends with a line feed, so no line end spans the two parts; how a lone CR splits is
  // decided on the whole text, as splitLines does.
  // A carriage return byte reads as '\r' in every one of these encodings (no multi-byte sequence
  // holds one), so the byte scan is needed only when the texts hold one.
  const headText = decoder.decode(bytes.subarray(0, asciiFrom));
  const tailText = ASCII.decode(bytes.subarray(asciiFrom));
  const loneCr = (headText.includes('\r') || tailText.includes('\r')) && hasLoneCarriageReturn(bytes);
  const lines = splitLinesAs(headText, loneCr);
  lines.pop(); // the empty start of the line the ASCII part begins
  const tail = splitLinesAs(tailText, loneCr);
  for (const line of tail) lines.push(line);
  return lines;
}

/**
 * decodeEcLabLines in two parts: the lines before the ASCII tail (decoded), and the tail's bytes,
 * not decoded: their lines, split at CR LF, LF or CR, are the remaining lines (ASCII bytes read
 * alike in every encoding here).
 */
export function decodeEcLabParts(input: Uint8Array, piece = 1 << 24): { head: string[]; tail: Uint8Array } {
  const bytes = stripUtf8Bom(input);
  const { decoder, asciiFrom } = chooseDecoding(bytes, EC_LAB_RULE);
  if (asciiFrom === 0) return { head: [], tail: bytes };
  if (asciiFrom >= bytes.length) return { head: decodeLinesInPieces(bytes, decoder, hasLoneCarriageReturn(bytes), piece), tail: bytes.subarray(bytes.length) };
  // Whether a lone CR splits the head is decided on the whole text; a head without a lone CR
  // splits alike either way (it ends with a line feed), and so do the tail's lines (without a
  // lone CR, every CR ends a CR LF): only the head's bytes are looked at.
  const headBytes = bytes.subarray(0, asciiFrom);
  const head = decodeLinesInPieces(headBytes, decoder, hasLoneCarriageReturn(headBytes), piece);
  head.pop(); // the empty start of the line the ASCII part begins
  return { head, tail: bytes.subarray(asciiFrom) };
}

/**
 * splitLinesAs(decoder.decode(bytes), loneCr), decoded in pieces of about `piece` bytes that end
 * after a line feed, so that no text longer than a piece (and its longest line) is made: a file
 * of any size is read below the engine's longest string. A line feed byte is a whole character
 * in every encoding here, so the pieces read as the whole does, but for a byte-order mark that
 * begins a piece, which the decoder drops at the start of each text and is put back.
 */
function decodeLinesInPieces(bytes: Uint8Array, decoder: TextDecoder, loneCr: boolean, piece: number): string[] {
  if (bytes.length <= piece) return splitLinesAs(decoder.decode(bytes), loneCr);
  const dropsMark = decoder.encoding === 'utf-8' && !decoder.ignoreBOM;
  const lines: string[] = [];
  for (let from = 0; from < bytes.length; ) {
    let to = bytes.length;
    if (from + piece < bytes.length) {
      to = bytes.lastIndexOf(0x0a, from + piece - 1) + 1;
      if (to <= from) {
        const lineFeed = bytes.indexOf(0x0a, from + piece);
        to = lineFeed < 0 ? bytes.length : lineFeed + 1;
      }
    }
    const part = bytes.subarray(from, to);
    const mark = from > 0 && dropsMark && part[0] === 0xef && part[1] === 0xbb && part[2] === 0xbf;
    const split = splitLinesAs((mark ? '\uFEFF' : '') + decoder.decode(part), loneCr);
    if (to < bytes.length) split.pop(); // the empty start of the next piece's first line
    for (const line of split) lines.push(line);
    from = to;
  }
  return lines;
}

/** Cycler tables: UTF-16 by byte-order mark, else strict UTF-8 (mark dropped), else GB18030. */
export function decodeTableText(input: Uint8Array): string {
  if (input.length >= 2 && input[0] === 0xff && input[1] === 0xfe) {
    return new TextDecoder('utf-16le', { ignoreBOM: true }).decode(input.subarray(2));
  }
  if (input.length >= 2 && input[0] === 0xfe && input[1] === 0xff) {
    return new TextDecoder('utf-16be', { ignoreBOM: true }).decode(input.subarray(2));
  }
  const bytes = stripUtf8Bom(input);
  return strictUtf8(bytes) ?? new TextDecoder('gb18030').decode(bytes);
}

/** Lines split at CR LF, LF or CR. */
export function splitLines(text: string): string[] {
  if (!text.includes('\r')) return text.split('\n');
  // Usually CR LF: split at LF and drop the CR; a lone CR anywhere takes the general path.
  const lines = splitLinesAs(text, false);
  return lines.some((line) => line.includes('\r')) ? splitLinesAs(text, true) : lines;
}

/** Lines at CR LF, LF or CR (`loneCr`), else at LF with one CR before it dropped. */
function splitLinesAs(text: string, loneCr: boolean): string[] {
  if (loneCr) return text.split(/\r\n|\n|\r/);
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) if (lines[i].endsWith('\r')) lines[i] = lines[i].slice(0, -1);
  return lines;
}

/** Whether splitLines takes the general path: a CR followed by anything but a line feed. */
function hasLoneCarriageReturn(bytes: Uint8Array): boolean {
  for (let i = bytes.indexOf(0x0d); i >= 0 && i + 1 < bytes.length; i = bytes.indexOf(0x0d, i + 1)) {
    if (bytes[i + 1] !== 0x0a) return true;
  }
  return false;
}

/**
 * The text of UTF-8 bytes that arrive in pieces, as a streaming TextDecoder('utf-8') gives it (a
 * byte-order mark at the very start dropped, invalid bytes read as U+FFFD), with each piece
 * decoded on its own: only a character cut by the piece's end is held back for the next piece.
 * A streaming decode call costs several times a whole one in some engines.
 */
export class Utf8PieceDecoder {
  private held: Uint8Array | null = null;
  private atStart = true;

  decode(piece: Uint8Array): string {
    let bytes = piece;
    if (this.held !== null) {
      bytes = new Uint8Array(this.held.length + piece.length);
      bytes.set(this.held);
      bytes.set(piece, this.held.length);
      this.held = null;
    }
    const cut = bytes.length - unfinishedUtf8Tail(bytes);
    if (cut < bytes.length) this.held = bytes.slice(cut);
    return this.text(bytes.subarray(0, cut));
  }

  /** The held bytes of an unfinished character (each invalid byte sequence is one U+FFFD). */
  end(): string {
    const held = this.held;
    this.held = null;
    return held === null ? '' : this.text(held);
  }

  private text(bytes: Uint8Array): string {
    if (bytes.length === 0) return '';
    if (!this.atStart) return UTF8_KEEPING_BOM.decode(bytes);
    // The first text holds a whole mark when there is one: a cut one is an unfinished character.
    this.atStart = false;
    return UTF8_DROPPING_BOM.decode(bytes);
  }
}

/**
 * How many bytes at the end begin a UTF-8 character that the piece's end may have cut (0–3): a
 * lead byte with fewer continuation bytes after it than it needs. Cutting before a lead byte is
 * always safe, as a lead byte ends any unfinished character before it; held bytes that turn out
 * invalid read the same once joined to the next piece.
 */
function unfinishedUtf8Tail(bytes: Uint8Array): number {
  const n = bytes.length;
  for (let back = 1; back <= 3 && back <= n; back++) {
    const b = bytes[n - back];
    if (b < 0x80) return 0;
    if (b < 0xc0) continue; // a continuation byte: look further back for its lead
    const length = b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 0;
    return back < length ? back : 0;
  }
  return 0;
}
