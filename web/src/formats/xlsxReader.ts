// A reader of the cell values of XLSX workbooks, enough for measurement tables: shared strings,
// inline strings, the sheet list through the workbook relations, and number formats so that a
// date-formatted cell is read as a date or a duration rather than as a bare day count.
//
// Workbooks come from anywhere, so every step is bounded: the XML is scanned in one linear pass
// (no pattern that searches again from every unclosed tag), worksheets are inflated piece by
// piece and their rows read as the text arrives, each worksheet part is read once however often
// the workbook names it, and the number of sheets, the column of a cell, the length of a row and
// the cells kept are capped, each refusal with its own code. What the cells resolve to is bounded
// too: many cells may point at one long shared string, so a row whose text is longer than a text
// table's longest line is neither header nor data, and a sheet's text has a budget of its own.
import { MAX_TABLE_LINE_LENGTH } from './numericText';
import { Utf8PieceDecoder } from './textDecoding';
import { listZipEntries, readZipEntry, streamZipEntry, type InflateBudget, type ZipEntry } from './zipArchive';

export interface XlsxSheet {
  name: string;
  rows: string[][];
}

/** Total inflated bytes of the parts the reader opens (workbook, relations, strings, styles, sheets). */
export const XLSX_MAX_INFLATED_BYTES = 256 * 1024 * 1024;
/** Columns of a worksheet: A to XFD, the format's own maximum. */
export const XLSX_MAX_COLUMNS = 16_384;
/** Cells kept over all worksheets, a row counting as wide as its last cell; real exports stay far below. */
export const XLSX_MAX_CELLS = 5_000_000;
/** Distinct worksheets considered. */
export const XLSX_MAX_SHEETS = 256;
/** Characters of one row element's XML. */
export const XLSX_MAX_ROW_CHARS = 16 * 1024 * 1024;
/** Characters a row's cells resolve to: beyond a text table's longest line a row is neither header nor data and is left out. */
export const XLSX_MAX_ROW_TEXT_CHARS = MAX_TABLE_LINE_LENGTH;
/** Characters all cells of one worksheet resolve to (shared strings counted at every use); as many as its XML may hold. */
export const XLSX_MAX_SHEET_TEXT_CHARS = 256 * 1024 * 1024;
/** Rows of a worksheet: 1 to 1,048,576, the format's own maximum. */
export const XLSX_MAX_ROWS = 1_048_576;

const utf8 = new TextDecoder('utf-8');
/** Bytes of worksheet text decoded and read at a time. */
const SHEET_TEXT_PIECE_BYTES = 32 * 1024;

export function decodeXmlEntities(text: string): string {
  if (!text.includes('&')) return text;
  return text
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'")
    .replace(/&#x([0-9a-fA-F]+);/g, (_, h: string) => safeCodePoint(parseInt(h, 16)))
    .replace(/&#(\d+);/g, (_, d: string) => safeCodePoint(parseInt(d, 10)))
    .replace(/&amp;/g, '&');
}

function safeCodePoint(cp: number): string {
  return Number.isFinite(cp) && cp >= 0 && cp <= 0x10ffff ? String.fromCodePoint(cp) : '';
}

const isSpace = (c: number) => c === 32 || c === 9 || c === 10 || c === 13;
/** A character that continues an element name (what a word boundary after the name rules out). */
const isWordChar = (c: number) =>
  (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95;

/**
 * Walks the name="value" and name='value' attributes of a start tag's text in one pass, calling
 * `visit` with where each name starts, its length and the value's bounds (quotes excluded); an
 * unquoted value is passed over. The walk ends when `visit` returns true or at a quote that is
 * never closed.
 */
function walkAttributes(
  attrs: string,
  visit: (nameStart: number, nameLength: number, valueStart: number, valueEnd: number) => boolean | void,
): void {
  const n = attrs.length;
  let i = 0;
  while (i < n) {
    while (i < n && isSpace(attrs.charCodeAt(i))) i++;
    const nameStart = i;
    while (i < n && !isSpace(attrs.charCodeAt(i)) && attrs.charCodeAt(i) !== 61) i++;
    const nameLength = i - nameStart;
    while (i < n && isSpace(attrs.charCodeAt(i))) i++;
    if (i >= n || attrs.charCodeAt(i) !== 61) continue;
    i++;
    while (i < n && isSpace(attrs.charCodeAt(i))) i++;
    const quote = attrs.charCodeAt(i);
    if (quote !== 34 && quote !== 39) {
      while (i < n && !isSpace(attrs.charCodeAt(i))) i++;
      continue;
    }
    const close = attrs.indexOf(quote === 34 ? '"' : "'", i + 1);
    if (close < 0) return;
    if (visit(nameStart, nameLength, i + 1, close) === true) return;
    i = close + 1;
  }
}

/** The value of attribute `name` in the attribute text of a start tag (quotes ' or "), decoded. */
function attr(attrs: string, name: string): string | null {
  let value: string | null = null;
  walkAttributes(attrs, (nameStart, nameLength, valueStart, valueEnd) => {
    if (nameLength !== name.length || !attrs.startsWith(name, nameStart)) return false;
    value = decodeXmlEntities(attrs.slice(valueStart, valueEnd));
    return true;
  });
  return value;
}

/** The next "<name" at or after `from` that is followed by a character ending the name (within `to`). */
function findStart(text: string, tag: string, from: number, to: number): number {
  let at = from;
  for (;;) {
    const s = text.indexOf(tag, at);
    if (s < 0 || s + tag.length >= to) return -1;
    if (!isWordChar(text.charCodeAt(s + tag.length))) return s;
    at = s + 1;
  }
}

/**
 * Every element `name` in text[from, to) in document order, as the pattern
 * <name\b([^>]*?)(?:\/>|>([\s\S]*?)<\/name>) finds them, in one linear pass: `visit` gets the
 * attribute text and the body's bounds (bodyEnd −1 for an element closed by "/>"). An element whose
 * end tag never comes is passed over.
 */
function scanElements(
  text: string,
  name: string,
  from: number,
  to: number,
  visit: (attrs: string, bodyStart: number, bodyEnd: number) => void,
): void {
  const open = '<' + name;
  const close = '</' + name + '>';
  let pos = from;
  let nextGt = -2; // first '>' at or after the current start, −1 when none is left
  let nextClose = -2; // first end tag at or after the current body, −1 when none is left
  for (;;) {
    const s = findStart(text, open, pos, to);
    if (s < 0) return;
    if (nextGt !== -1 && nextGt < s) {
      nextGt = text.indexOf('>', s);
      if (nextGt >= to) nextGt = -1;
    }
    if (nextGt < 0) return; // no later start tag can end either
    const g = nextGt;
    if (text.charCodeAt(g - 1) === 47) {
      visit(text.slice(s + open.length, g - 1), g + 1, -1);
      pos = g + 1;
      continue;
    }
    if (nextClose !== -1 && nextClose <= g) {
      nextClose = text.indexOf(close, g + 1);
      if (nextClose < 0 || nextClose + close.length > to) nextClose = -1;
    }
    if (nextClose < 0) {
      pos = s + 1; // only elements closed by "/>" can still follow
      continue;
    }
    visit(text.slice(s + open.length, g), g + 1, nextClose);
    pos = nextClose + close.length;
  }
}

/** Every start tag `name` (attribute text without a closing "/"), in one linear pass. */
function scanStartTags(text: string, name: string, visit: (attrs: string) => void): void {
  const open = '<' + name;
  let pos = 0;
  for (;;) {
    const s = findStart(text, open, pos, text.length);
    if (s < 0) return;
    const g = text.indexOf('>', s);
    if (g < 0) return;
    visit(text.slice(s + open.length, text.charCodeAt(g - 1) === 47 ? g - 1 : g));
    pos = g + 1;
  }
}

/** The body of the first element `name` in text[from, to) that has an end tag, as
 *  /<name\b[^>]*>([\s\S]*?)<\/name>/ finds it, or null. */
function firstBody(text: string, name: string, from: number, to: number): string | null {
  const s = findStart(text, '<' + name, from, to);
  if (s < 0) return null;
  const g = text.indexOf('>', s);
  if (g < 0 || g >= to) return null;
  const e = text.indexOf('</' + name + '>', g + 1);
  if (e < 0 || e + name.length + 3 > to) return null;
  return text.slice(g + 1, e);
}

/** The text with every <rPh …>…</rPh> (phonetic run) removed. */
function withoutPhonetics(xml: string): string {
  if (!xml.includes('<rPh')) return xml;
  let out = '';
  let pos = 0;
  for (;;) {
    const s = findStart(xml, '<rPh', pos, xml.length);
    if (s < 0) break;
    const e = xml.indexOf('</rPh>', s);
    if (e < 0) break;
    out += xml.slice(pos, s);
    pos = e + 6;
  }
  return out + xml.slice(pos);
}

/** Text of a string item: phonetic runs removed, all <t> contents joined. */
function richText(xml: string): string {
  const body = withoutPhonetics(xml);
  let out = '';
  scanElements(body, 't', 0, body.length, (_attrs, start, end) => {
    if (end >= 0) out += body.slice(start, end);
  });
  return decodeXmlEntities(out);
}

function parseSharedStrings(xml: string): string[] {
  const out: string[] = [];
  scanElements(xml, 'si', 0, xml.length, (_attrs, start, end) => out.push(end < 0 ? '' : richText(xml.slice(start, end))));
  return out;
}

function parseRelations(xml: string): Map<string, string> {
  const map = new Map<string, string>();
  scanStartTags(xml, 'Relationship', (attrs) => {
    const id = attr(attrs, 'Id');
    const target = attr(attrs, 'Target');
    if (id === null || target === null) return;
    let path = target.replace(/^\/+/, '');
    if (path.startsWith('xl/')) {
      // kept
    } else if (path.startsWith('../')) path = path.slice(3);
    else path = 'xl/' + path;
    map.set(id, path.toLowerCase());
  });
  return map;
}

// Built-in number formats that show a date or a time.
const BUILTIN_DATE_FORMATS = new Set([14, 15, 16, 17, 22, 27, 30, 36, 50, 57]);
const BUILTIN_TIME_FORMATS = new Set([18, 19, 20, 21, 45, 46, 47]);

type CellKind = 'date' | 'time' | null;

// Three one-pass removals, applied in this order to a number format code. Each removes what its
// pattern's global replace would and looks at every character once.

/** Quoted literals: what /"[^"]*"/g matches (an unpaired last quote stays). */
function withoutQuoted(code: string): string {
  let out = '';
  let from = 0;
  for (;;) {
    const open = code.indexOf('"', from);
    const close = open < 0 ? -1 : code.indexOf('"', open + 1);
    if (close < 0) return out + code.slice(from);
    out += code.slice(from, open);
    from = close + 1;
  }
}

/** Escaped characters: what /\\./g matches (a backslash before a line end or at the end stays). */
function withoutEscapes(code: string): string {
  let out = '';
  let from = 0;
  for (let i = code.indexOf('\\'); i >= 0; i = code.indexOf('\\', i)) {
    const next = code.charCodeAt(i + 1);
    if (i + 1 >= code.length || next === 10 || next === 13 || next === 0x2028 || next === 0x2029) {
      i += 1;
      continue;
    }
    out += code.slice(from, i);
    from = i + 2;
    i += 2;
  }
  return out + code.slice(from);
}

/** Bracketed sections other than elapsed-time ones like [h] or [mm]: what /\[(?![hms]+\])[^\]]*\]/gi matches. */
function withoutBracketSections(code: string): string {
  let out = '';
  let from = 0;
  let nextClose = -2;
  for (let i = code.indexOf('['); i >= 0; i = code.indexOf('[', i + 1)) {
    let k = i + 1;
    while (k < code.length && 'hmsHMS'.includes(code[k])) k++;
    if (k > i + 1 && code.charCodeAt(k) === 93) continue;
    if (nextClose <= i) nextClose = code.indexOf(']', i + 1);
    if (nextClose < 0) break;
    out += code.slice(from, i);
    from = nextClose + 1;
    i = nextClose;
  }
  return out + code.slice(from);
}

/** A number format code without its quoted literals, escaped characters and bracketed sections other than elapsed-time ones, in lower case. */
export function formatCodeSections(code: string): string {
  return withoutBracketSections(withoutEscapes(withoutQuoted(code))).toLowerCase();
}

function classifyFormatCode(code: string): CellKind {
  // The format's own limit is 255 characters; a longer code is no real number format.
  if (code.length > 1024) return null;
  // Drop quoted literals, escaped characters and bracketed colour/condition sections, but keep
  // elapsed-time brackets such as [h].
  const cleaned = formatCodeSections(code);
  const section = cleaned.split(';')[0];
  if (/[yd]/.test(section) || /(^|[^a-z])m{3,}/.test(section)) return 'date';
  if (/[hs]/.test(section)) return 'time';
  if (/m/.test(section) && /:/.test(section)) return 'time';
  return null;
}

/** Per style index: whether the cell shows a date, a time/duration, or neither. */
function parseStyleKinds(xml: string): CellKind[] {
  const custom = new Map<number, CellKind>();
  scanStartTags(xml, 'numFmt', (attrs) => {
    const id = Number(attr(attrs, 'numFmtId'));
    const code = attr(attrs, 'formatCode');
    if (Number.isFinite(id) && code !== null) custom.set(id, classifyFormatCode(code));
  });
  const kinds: CellKind[] = [];
  const xfs = firstBody(xml, 'cellXfs', 0, xml.length);
  if (xfs === null) return kinds;
  scanStartTags(xfs, 'xf', (attrs) => {
    const id = Number(attr(attrs, 'numFmtId') ?? '0');
    let kind: CellKind = null;
    if (custom.has(id)) kind = custom.get(id) ?? null;
    else if (BUILTIN_DATE_FORMATS.has(id)) kind = 'date';
    else if (BUILTIN_TIME_FORMATS.has(id)) kind = 'time';
    kinds.push(kind);
  });
  return kinds;
}

function pad(n: number, width = 2): string {
  return String(n).padStart(width, '0');
}

/** A date-formatted serial day number as a calendar text (zone-less), to the millisecond. */
export function excelSerialToDateText(serial: number, date1904: boolean): string {
  // Day 0 of the 1900 system is 1899-12-31 and the system counts a 29 February 1900 that never
  // was, so from day 61 on the epoch is 1899-12-30.
  const epochMs = date1904 ? Date.UTC(1904, 0, 1) : serial < 61 ? Date.UTC(1899, 11, 31) : Date.UTC(1899, 11, 30);
  const d = new Date(epochMs + Math.round(serial * 86_400_000));
  return (
    `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())} ` +
    `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}.${pad(d.getUTCMilliseconds(), 3)}`
  );
}

/** A time-formatted serial day fraction as an elapsed-time text h:mm:ss.fff. */
export function excelSerialToDurationText(serial: number): string {
  const totalMs = Math.round(Math.abs(serial) * 86_400_000);
  const h = Math.floor(totalMs / 3_600_000);
  const min = Math.floor((totalMs % 3_600_000) / 60_000);
  const s = Math.floor((totalMs % 60_000) / 1000);
  const ms = totalMs % 1000;
  return `${serial < 0 ? '-' : ''}${h}:${pad(min)}:${pad(s)}.${pad(ms, 3)}`;
}

/** The 0-based column of a cell reference's letters (A is 0), null without letters; refuses
 *  a column beyond XFD. */
function columnIndex(ref: string): number | null {
  let letters = 0;
  for (;;) {
    const c = ref.charCodeAt(letters) | 32;
    if (!(c >= 97 && c <= 122)) break;
    letters++;
  }
  if (letters === 0) return null;
  if (letters > 3) throw new Error(`cycler_tabular_xlsx_column_out_of_range:${ref.slice(0, 24)}`);
  let n = 0;
  for (let i = 0; i < letters; i++) n = n * 26 + ((ref.charCodeAt(i) | 32) - 96);
  if (n > XLSX_MAX_COLUMNS) throw new Error(`cycler_tabular_xlsx_column_out_of_range:${ref.slice(0, 24)}`);
  return n - 1;
}

interface SheetContext {
  shared: readonly string[];
  kinds: readonly CellKind[];
  date1904: boolean;
  /** Cells kept so far over the whole workbook. */
  cells: number;
  /** Characters the cells of the sheet being read resolved to so far. */
  sheetChars: number;
}

// The attributes of the cell being read (r, t, s), set by readCellAttrs.
let cellRef: string | null = null;
let cellType: string | null = null;
let cellStyle: string | null = null;

/** Reads r, t and s of a cell's attribute text in one pass (the first of each name counts, as in attr()). */
function readCellAttrs(attrs: string): void {
  cellRef = null;
  cellType = null;
  cellStyle = null;
  walkAttributes(attrs, (nameStart, nameLength, valueStart, valueEnd) => {
    if (nameLength !== 1) return;
    const first = attrs.charCodeAt(nameStart);
    if (first === 114 && cellRef === null) cellRef = decodeXmlEntities(attrs.slice(valueStart, valueEnd));
    else if (first === 116 && cellType === null) cellType = decodeXmlEntities(attrs.slice(valueStart, valueEnd));
    else if (first === 115 && cellStyle === null) cellStyle = decodeXmlEntities(attrs.slice(valueStart, valueEnd));
  });
}

/** The body of the first <v> (or <is>) in text[from, to) that has an end tag, or null. */
function firstValueBody(text: string, open: string, close: string, from: number, to: number): string | null {
  const s = findStart(text, open, from, to);
  if (s < 0) return null;
  const g = text.indexOf('>', s);
  if (g < 0 || g >= to) return null;
  const e = text.indexOf(close, g + 1);
  if (e < 0 || e + close.length > to) return null;
  return text.slice(g + 1, e);
}

/** The value of the cell whose attributes readCellAttrs just read. */
function cellValue(text: string, innerStart: number, innerEnd: number, ctx: SheetContext): string {
  const type = cellType;
  if (type === 'inlineStr') {
    const is = innerEnd < 0 ? null : firstValueBody(text, '<is', '</is>', innerStart, innerEnd);
    return is === null ? '' : richText(is);
  }
  const v = innerEnd < 0 ? null : firstValueBody(text, '<v', '</v>', innerStart, innerEnd);
  const raw = v === null ? '' : decodeXmlEntities(v);
  if (type === 's') return ctx.shared[Number(raw)] ?? '';
  if (type === 'b') return raw === '1' || raw.toUpperCase() === 'TRUE' ? 'TRUE' : 'FALSE';
  if (type === 'e') return '';
  if ((type === null || type === 'n') && cellStyle !== null && raw.trim() !== '') {
    const kind = ctx.kinds[Number(cellStyle)] ?? null;
    const serial = Number(raw);
    if (kind !== null && Number.isFinite(serial)) {
      return kind === 'date' ? excelSerialToDateText(serial, ctx.date1904) : excelSerialToDurationText(serial);
    }
  }
  return raw;
}

const rowCols: number[] = [];
const rowValues: string[] = [];

/**
 * The cells of one row body text[start, end) appended to `rows` (a row without a non-empty cell
 * is dropped); missing columns become empty cells. Cells are found as scanElements finds them,
 * written out here because this is the loop every cell of a workbook passes through.
 */
function readRow(text: string, start: number, end: number, ctx: SheetContext, rows: string[][]): void {
  let n = 0;
  let col = -1;
  let width = 0;
  let anyValue = false;
  let rowChars = 0;
  let pos = start;
  let nextGt = -2;
  let nextClose = -2;
  for (;;) {
    const s = findStart(text, '<c', pos, end);
    if (s < 0) break;
    if (nextGt !== -1 && nextGt < s) {
      nextGt = text.indexOf('>', s);
      if (nextGt >= end) nextGt = -1;
    }
    if (nextGt < 0) break;
    const g = nextGt;
    const innerStart = g + 1;
    let innerEnd = -1;
    const selfClosing = text.charCodeAt(g - 1) === 47;
    if (!selfClosing) {
      if (nextClose !== -1 && nextClose <= g) {
        nextClose = text.indexOf('</c>', g + 1);
        if (nextClose < 0 || nextClose + 4 > end) nextClose = -1;
      }
      if (nextClose < 0) {
        pos = s + 1;
        continue;
      }
      innerEnd = nextClose;
    }
    const attrsEnd = selfClosing ? g - 1 : g;
    if (attrsEnd > s + 2) readCellAttrs(text.slice(s + 2, attrsEnd));
    else cellRef = cellType = cellStyle = null;
    const idx = cellRef === null ? null : columnIndex(cellRef);
    col = idx === null ? col + 1 : idx;
    if (col >= XLSX_MAX_COLUMNS) throw new Error(`cycler_tabular_xlsx_column_out_of_range:${col + 1}`);
    const value = cellValue(text, innerStart, innerEnd, ctx).trim();
    rowChars += value.length;
    rowCols[n] = col;
    rowValues[n] = value;
    n++;
    if (col >= width) width = col + 1;
    if (value !== '') anyValue = true;
    pos = selfClosing ? g + 1 : innerEnd + 4;
  }
  ctx.sheetChars += rowChars;
  if (ctx.sheetChars > XLSX_MAX_SHEET_TEXT_CHARS) {
    throw new Error(`cycler_tabular_xlsx_text_too_large:limit=${XLSX_MAX_SHEET_TEXT_CHARS}`);
  }
  if (!anyValue || rowChars > XLSX_MAX_ROW_TEXT_CHARS) return;
  ctx.cells += width;
  if (ctx.cells > XLSX_MAX_CELLS) throw new Error(`cycler_tabular_xlsx_too_many_cells:limit=${XLSX_MAX_CELLS}`);
  const row: string[] = new Array<string>(width);
  for (let i = 0; i < width; i++) row[i] = '';
  for (let i = 0; i < n; i++) row[rowCols[i]] = rowValues[i];
  rows.push(row);
}

/**
 * The rows of a worksheet whose text arrives in pieces. Each row element is found once: text
 * before a row is dropped, a row whose end has not come yet is kept in pieces and searched again
 * only where new text arrived, so the whole sheet is read in one linear pass whatever its tags.
 */
class SheetRowReader {
  readonly rows: string[][] = [];
  /** Up to four characters that may begin "<row". */
  private carry = '';
  /** The text of an unfinished row, from its "<row". */
  private open: string[] = [];
  private openChars = 0;
  /** The last five characters of the unfinished row (an end tag may straddle two pieces). */
  private openTail = '';
  /** Whether the unfinished row's start tag has ended. */
  private tagEnded = false;
  /** Row elements met so far; whether the first has come. */
  private rowElements = 0;
  private rowsBegun = false;

  constructor(private readonly ctx: SheetContext) {}

  /**
   * Counts a row element whose start tag is w[s, g): a sheet of more row elements than the
   * format's last row, or a row numbered beyond it, is refused.
   */
  private countRow(w: string, s: number, g: number): void {
    if (++this.rowElements > XLSX_MAX_ROWS) throw new Error(`cycler_tabular_xlsx_too_many_rows:limit=${XLSX_MAX_ROWS}`);
    // Only a number of seven digits or more can lie beyond; shorter tags are not looked into.
    if (g - s < 16) return;
    const r = attr(w.slice(s + 4, w.charCodeAt(g - 1) === 47 ? g - 1 : g), 'r');
    if (r !== null && r.length >= 7 && Number(r) > XLSX_MAX_ROWS) {
      throw new Error(`cycler_tabular_xlsx_too_many_rows:limit=${XLSX_MAX_ROWS}`);
    }
  }

  /**
   * The sheet's declared extent (<dimension ref="A1:C1600000"/>, before the first row): one that
   * reaches beyond the format's last row is refused before any row is read.
   */
  private checkDimension(head: string): void {
    const at = findStart(head, '<dimension', 0, head.length);
    if (at < 0) return;
    const g = head.indexOf('>', at);
    const ref = attr(head.slice(at + 10, g < 0 ? head.length : g), 'ref');
    if (ref === null) return;
    for (const corner of ref.split(':')) {
      const digits = /\d+$/.exec(corner);
      if (digits && Number(digits[0]) > XLSX_MAX_ROWS) {
        throw new Error(`cycler_tabular_xlsx_too_many_rows:limit=${XLSX_MAX_ROWS}`);
      }
    }
  }

  push(text: string): void {
    if (text === '') return;
    if (this.open.length === 0) {
      const carry = this.carry;
      this.carry = '';
      this.scan(carry === '' ? text : carry + text);
      return;
    }
    // How far into this text the unfinished row reaches: to the "/>" of a start tag without
    // cells, or past its "</row>". Only the new text is searched (plus a joint of a few characters
    // where a tag may straddle two pieces); the row's text is joined once, when it is complete.
    let cut = -1;
    if (!this.tagEnded) {
      const gt = text.indexOf('>');
      if (gt < 0) {
        this.keepOpen(text);
        return;
      }
      const before = gt > 0 ? text.charCodeAt(gt - 1) : this.openTail.charCodeAt(this.openTail.length - 1);
      if (before === 47) cut = gt + 1;
      else this.tagEnded = true;
    }
    if (cut < 0) {
      const joint = (this.openTail + text.slice(0, 5)).indexOf('</row>');
      if (joint >= 0) cut = joint + 6 - this.openTail.length;
      else {
        const end = text.indexOf('</row>');
        if (end < 0) {
          this.keepOpen(text);
          return;
        }
        cut = end + 6;
      }
    }
    const row = this.open.join('') + text.slice(0, cut);
    this.open = [];
    this.openChars = 0;
    this.scan(row);
    if (cut < text.length) this.push(text.slice(cut));
  }

  private keepOpen(text: string): void {
    this.open.push(text);
    this.openChars += text.length;
    this.openTail = text.length >= 5 ? text.slice(-5) : (this.openTail + text).slice(-5);
    if (this.openChars > XLSX_MAX_ROW_CHARS) {
      throw new Error(`cycler_tabular_xlsx_row_too_long:limit=${XLSX_MAX_ROW_CHARS}`);
    }
  }

  /** Reads every complete row of `w`; an unfinished one is kept open. */
  private scan(w: string): void {
    let pos = 0;
    for (;;) {
      const s = w.indexOf('<row', pos);
      if (!this.rowsBegun) {
        const head = s < 0 ? w : w.slice(0, s);
        if (head.length <= SHEET_TEXT_PIECE_BYTES * 2) this.checkDimension(head);
        if (s >= 0) this.rowsBegun = true;
      }
      if (s < 0) {
        // Keep an end that may begin "<row" in the next piece.
        const lt = w.lastIndexOf('<');
        if (lt >= pos && lt > w.length - 4 && '<row'.startsWith(w.slice(lt))) this.carry = w.slice(lt);
        return;
      }
      if (s + 4 >= w.length) {
        this.carry = w.slice(s);
        return;
      }
      if (isWordChar(w.charCodeAt(s + 4))) {
        pos = s + 1;
        continue;
      }
      const g = w.indexOf('>', s + 4);
      if (g >= 0 && w.charCodeAt(g - 1) === 47) {
        this.countRow(w, s, g);
        pos = g + 1;
        continue;
      }
      const e = g < 0 ? -1 : w.indexOf('</row>', g + 1);
      if (e < 0) {
        this.tagEnded = g >= 0;
        this.openTail = '';
        this.keepOpen(w.slice(s));
        return;
      }
      this.countRow(w, s, g);
      readRow(w, g + 1, e, this.ctx, this.rows);
      pos = e + 6;
    }
  }
}

function naturalCompare(a: string, b: string): number {
  const ta = a.match(/\d+|\D+/g) ?? [];
  const tb = b.match(/\d+|\D+/g) ?? [];
  for (let i = 0; i < Math.min(ta.length, tb.length); i++) {
    const x = ta[i];
    const y = tb[i];
    if (x === y) continue;
    const nx = /^\d/.test(x);
    const ny = /^\d/.test(y);
    if (nx && ny) {
      const d = Number(x) - Number(y);
      if (d !== 0) return d;
    }
    return x < y ? -1 : 1;
  }
  return ta.length - tb.length;
}

/** The worksheets of a workbook, in workbook order; fails with a code or a zip_* text. */
export function readXlsxSheets(bytes: Uint8Array, limitBytes = XLSX_MAX_INFLATED_BYTES): XlsxSheet[] {
  const entries = listZipEntries(bytes);
  const tooLarge = (n: number) =>
    `cycler_tabular_xlsx_too_large: workbook parts inflate beyond ${limitBytes} bytes (at least ${n})`;
  const budget: InflateBudget = { limitBytes, usedBytes: 0, exceededError: tooLarge };
  const parts = new Map<string, ZipEntry>();
  const wanted = (name: string) =>
    name === 'xl/workbook.xml' ||
    name === 'xl/_rels/workbook.xml.rels' ||
    name === 'xl/sharedstrings.xml' ||
    name === 'xl/styles.xml' ||
    name.startsWith('xl/worksheets/');
  for (const entry of entries) {
    if (entry.isDirectory) continue;
    const key = entry.name.replace(/^\/+/, '').toLowerCase();
    if (wanted(key) && !parts.has(key)) parts.set(key, entry);
  }
  // Sizes a part declares are what it may inflate to (a larger output is refused as it comes):
  // parts that declare more than the budget are refused before anything is inflated.
  const declared = (keys: Iterable<string>) => {
    let sum = 0;
    for (const key of keys) sum += parts.get(key)?.declaredSize ?? 0;
    return sum;
  };
  const fixed = ['xl/workbook.xml', 'xl/_rels/workbook.xml.rels', 'xl/sharedstrings.xml', 'xl/styles.xml'];
  if (declared(fixed) > limitBytes) throw new Error(tooLarge(declared(fixed)));
  const text = (key: string) => {
    const entry = parts.get(key);
    return entry === undefined ? '' : utf8.decode(readZipEntry(bytes, entry, budget));
  };
  const workbook = text('xl/workbook.xml');
  const rels = parseRelations(text('xl/_rels/workbook.xml.rels'));

  // Each worksheet part once, in the order the workbook first names it.
  const sheets: { name: string; path: string }[] = [];
  const taken = new Set<string>();
  const take = (name: string, path: string) => {
    if (taken.has(path)) return;
    if (sheets.length >= XLSX_MAX_SHEETS) throw new Error(`cycler_tabular_xlsx_too_many_sheets:limit=${XLSX_MAX_SHEETS}`);
    taken.add(path);
    sheets.push({ name, path });
  };
  scanStartTags(workbook, 'sheet', (attrs) => {
    const name = attr(attrs, 'name') ?? `Sheet${sheets.length + 1}`;
    const rid = attr(attrs, 'r:id') ?? attr(attrs, 'id');
    const path = rid === null ? undefined : rels.get(rid);
    if (path !== undefined && parts.has(path)) take(name, path);
  });
  if (sheets.length === 0) {
    const paths = [...parts.keys()]
      .filter((k) => k.startsWith('xl/worksheets/') && k.endsWith('.xml') && !k.slice(14).includes('/'))
      .sort(naturalCompare);
    paths.forEach((path, i) => take(`Sheet${i + 1}`, path));
  }
  if (sheets.length === 0) throw new Error('cycler_tabular_xlsx_no_worksheets');
  const all = declared(fixed) + declared(sheets.map((s) => s.path));
  if (all > limitBytes) throw new Error(tooLarge(all));

  const pr = findStart(workbook, '<workbookPr', 0, workbook.length);
  let date1904 = false;
  if (pr >= 0) {
    const g = workbook.indexOf('>', pr);
    const d1904 = g < 0 ? null : attr(workbook.slice(pr + 12, g), 'date1904');
    date1904 = d1904 === '1' || d1904 === 'true';
  }
  const ctx: SheetContext = {
    shared: parseSharedStrings(text('xl/sharedstrings.xml')),
    kinds: parseStyleKinds(text('xl/styles.xml')),
    date1904,
    cells: 0,
    sheetChars: 0,
  };
  return sheets.map((s) => {
    ctx.sheetChars = 0;
    const reader = new SheetRowReader(ctx);
    const decoder = new Utf8PieceDecoder();
    streamZipEntry(bytes, parts.get(s.path) as ZipEntry, budget, (chunk) => {
      // Text of a few tens of kilobytes at a time: much larger strings cost more to make.
      for (let at = 0; at < chunk.length; at += SHEET_TEXT_PIECE_BYTES) {
        reader.push(decoder.decode(chunk.subarray(at, at + SHEET_TEXT_PIECE_BYTES)));
      }
    });
    reader.push(decoder.end());
    return { name: s.name, rows: reader.rows };
  });
}
