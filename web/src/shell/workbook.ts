// The front end's XLSX writer: a list of sheets becomes an Office Open XML workbook in a stored
// (uncompressed) ZIP, with inline strings, one bold frozen header row per sheet, an auto-filter
// and computed column widths. Worksheet XML is written as UTF-8 into a reused buffer of about 1 MiB
// that is handed to the ZIP writer piece by piece, so nothing but the output grows with the sheet.
import { Zip, ZipPassThrough } from 'fflate';

/** A value a sheet cell may hold; keys of a row that are not columns are not written. */
export type ExportCellValue = number | string | boolean | null | undefined | readonly unknown[];

/** One sheet to export: its name before sanitising, ordered columns, rows keyed by column. */
export interface ExportSheet {
  name: string;
  columns: readonly string[];
  rows: readonly Readonly<Record<string, unknown>>[];
}

/**
 * A sheet held by columns (wide plot tables): `columnValues[j]` are column j's cells from the first
 * data row down; a column shorter than `rowCount` is empty below its end.
 */
export interface ColumnExportSheet {
  name: string;
  columns: readonly string[];
  columnValues: readonly (readonly unknown[])[];
  rowCount: number;
}

/** A sheet the writer takes: rows keyed by column, or columns of values. */
export type WorkbookSheet = ExportSheet | ColumnExportSheet;

const isColumnSheet = (sheet: WorkbookSheet): sheet is ColumnExportSheet => 'columnValues' in sheet;

/** Data rows of a sheet (the header row not counted). */
const dataRowCount = (sheet: WorkbookSheet): number => (isColumnSheet(sheet) ? sheet.rowCount : sheet.rows.length);

export const XLSX_MIME_TYPE = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';

/** Rows and columns a worksheet can hold (the header row counts). */
export const XLSX_MAX_ROWS = 1_048_576;
export const XLSX_MAX_COLUMNS = 16_384;

const NS_MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main';
const NS_REL_DOC = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const NS_PKG_REL = 'http://schemas.openxmlformats.org/package/2006/relationships';
const NS_CONTENT_TYPES = 'http://schemas.openxmlformats.org/package/2006/content-types';
const XML_DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
const PIECE_BYTES = 1_048_576;

const MIN_WIDTH = 10;
const MAX_WIDTH = 42;

// Characters XML 1.0 cannot carry at all (C0 controls other than tab, LF and CR; unpaired
// surrogates; U+FFFE and U+FFFF). A workbook holding one is unreadable, so they are dropped.
const MAYBE_FORBIDDEN = /[\x00-\x08\x0b\x0c\x0e-\x1f\ud800-\udfff\ufffe\uffff]/;
const FORBIDDEN = /[^\t\n\r\x20-\ud7ff\ue000-\ufffd\u{10000}-\u{10ffff}]/gu;

/** Removes the characters that XML 1.0 forbids. */
export function stripXmlForbidden(text: string): string {
  return MAYBE_FORBIDDEN.test(text) ? text.replace(FORBIDDEN, '') : text;
}

const XML_SPECIAL = /[&<>"'\r]/;

/** XML-escapes & < > " ' (in this order) after dropping forbidden characters. A carriage
 *  return is written as a character reference so that XML line-end handling keeps it. */
export function xmlEscape(text: string): string {
  const clean = stripXmlForbidden(text);
  if (!XML_SPECIAL.test(clean)) return clean;
  return clean
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&apos;')
    .replace(/\r/g, '&#13;');
}

/** Bijective base-26 column letters: 0 → A, 25 → Z, 26 → AA, 702 → AAA. */
export function columnLetters(index: number): string {
  let n = index + 1;
  let out = '';
  while (n > 0) {
    const r = (n - 1) % 26;
    out = String.fromCharCode(65 + r) + out;
    n = Math.floor((n - 1) / 26);
  }
  return out;
}

/** The shortest round-trip text of a finite number (plain from 1e-6 to below 1e21); −0 as 0. */
export function numberText(value: number): string {
  return value === 0 ? '0' : String(value);
}

function listItemText(item: unknown): string {
  if (item === null || item === undefined) return '';
  if (typeof item === 'number') return Number.isFinite(item) ? numberText(item) : '';
  if (typeof item === 'string') return item;
  if (typeof item === 'boolean' || typeof item === 'bigint') return String(item);
  if (Array.isArray(item)) return item.map(listItemText).join(', ');
  try {
    return JSON.stringify(item) ?? '';
  } catch {
    return String(item);
  }
}

/** Text of a list cell: its items joined with the separator (" | " in workbooks). */
export function listText(list: readonly unknown[], separator: string): string {
  return list.map(listItemText).join(separator);
}

type Cell =
  | { kind: 'none' }
  | { kind: 'number'; text: string }
  | { kind: 'boolean'; value: boolean }
  | { kind: 'text'; text: string };

const NONE: Cell = { kind: 'none' };

function toCell(value: unknown): Cell {
  if (value === null || value === undefined) return NONE;
  switch (typeof value) {
    case 'number':
      return Number.isFinite(value) ? { kind: 'number', text: numberText(value) } : NONE;
    case 'boolean':
      return { kind: 'boolean', value };
    case 'string':
      return { kind: 'text', text: value };
    case 'bigint':
      return { kind: 'text', text: value.toString() };
    default:
      if (Array.isArray(value)) return { kind: 'text', text: listText(value, ' | ') };
      return { kind: 'text', text: listItemText(value) };
  }
}

function cellLength(cell: Cell): number {
  switch (cell.kind) {
    case 'none':
      return 0;
    case 'number':
      return cell.text.length;
    case 'boolean':
      return cell.value ? 4 : 5;
    case 'text':
      return cell.text.length;
  }
}

/** Length of the text a cell shows (0 for an empty cell), as toCell would give it. */
function cellTextLength(value: unknown): number {
  if (value === null || value === undefined) return 0;
  switch (typeof value) {
    case 'number':
      return Number.isFinite(value) ? numberText(value).length : 0;
    case 'boolean':
      return value ? 4 : 5;
    case 'string':
      return value.length;
    default:
      return cellLength(toCell(value));
  }
}

/** Column widths: min(42, max(10, L + 2)), L the longest text of the header and the cells. */
export function computeColumnWidths(sheet: WorkbookSheet): number[] {
  const columns = sheet.columns;
  const longest = columns.map((column) => column.length);
  if (isColumnSheet(sheet)) {
    for (let j = 0; j < columns.length; j++) {
      const values = sheet.columnValues[j] ?? [];
      const n = Math.min(values.length, sheet.rowCount);
      for (let i = 0; i < n; i++) {
        const length = cellTextLength(values[i]);
        if (length > longest[j]) longest[j] = length;
      }
    }
    return longest.map((length) => Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, length + 2)));
  }
  for (const row of sheet.rows) {
    for (let j = 0; j < columns.length; j++) {
      const length = cellTextLength(row[columns[j]]);
      if (length > longest[j]) longest[j] = length;
    }
  }
  return longest.map((length) => Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, length + 2)));
}

const SHEET_NAME_FORBIDDEN = /[:\\/?*[\]]/g;

function cleanSheetName(raw: string): string {
  // Cut first, then drop what XML forbids, so a surrogate pair halved by the cut disappears.
  return stripXmlForbidden(String(raw).replace(SHEET_NAME_FORBIDDEN, ' ').trim().slice(0, 31)).trim();
}

/**
 * Sanitised, unique sheet names: : \ / ? * [ ] become blanks, the name is trimmed and cut to
 * 31 characters, an empty result becomes "Sheet{i}". A name already taken by an earlier sheet
 * (compared without regard to case, as spreadsheets do) becomes its first 27 characters, a
 * blank and i; should that be taken too, "Sheet{i}", then numbered variants until one is free.
 */
export function uniqueSheetNames(names: readonly string[]): string[] {
  const taken = new Set<string>();
  const key = (name: string) => name.toLowerCase();
  return names.map((raw, index) => {
    const i = index + 1;
    let name = cleanSheetName(raw) || `Sheet${i}`;
    if (taken.has(key(name))) {
      const candidates = [cleanSheetName(`${name.slice(0, 27)} ${i}`), `Sheet${i}`];
      name = candidates.find((c) => c !== '' && !taken.has(key(c))) ?? '';
      for (let k = 2; name === ''; k++) {
        const suffix = ` ${i}-${k}`;
        const candidate = cleanSheetName(`${candidates[0].slice(0, 31 - suffix.length)}${suffix}`);
        if (!taken.has(key(candidate))) name = candidate;
      }
    }
    taken.add(key(name));
    return name;
  });
}

/** Raised for sheets the writer refuses; the message is the reason code. */
function rangeFailure(code: string): RangeError {
  return new RangeError(code);
}

function checkSheets(sheets: readonly WorkbookSheet[]): void {
  if (sheets.length === 0) throw rangeFailure('xlsx_requires_at_least_one_sheet');
  if (sheets.some((sheet) => sheet.columns.length === 0)) throw rangeFailure('xlsx_sheet_requires_columns');
  sheets.forEach((sheet, index) => {
    const rows = dataRowCount(sheet);
    if (rows + 1 > XLSX_MAX_ROWS) {
      throw rangeFailure(`xlsx_sheet_too_many_rows:sheet=${index + 1}:rows=${rows + 1}:limit=${XLSX_MAX_ROWS}`);
    }
    if (sheet.columns.length > XLSX_MAX_COLUMNS) {
      throw rangeFailure(
        `xlsx_sheet_too_many_columns:sheet=${index + 1}:columns=${sheet.columns.length}:limit=${XLSX_MAX_COLUMNS}`,
      );
    }
  });
}

function contentTypesXml(sheetCount: number): string {
  let overrides =
    `<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>` +
    `<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>`;
  for (let i = 1; i <= sheetCount; i++) {
    overrides += `<Override PartName="/xl/worksheets/sheet${i}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>`;
  }
  return (
    XML_DECL +
    `<Types xmlns="${NS_CONTENT_TYPES}">` +
    `<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>` +
    `<Default Extension="xml" ContentType="application/xml"/>` +
    overrides +
    `</Types>`
  );
}

function rootRelsXml(): string {
  return (
    XML_DECL +
    `<Relationships xmlns="${NS_PKG_REL}">` +
    `<Relationship Id="rId1" Type="${NS_REL_DOC}/officeDocument" Target="xl/workbook.xml"/>` +
    `</Relationships>`
  );
}

function workbookXml(names: readonly string[]): string {
  const sheets = names
    .map((name, index) => `<sheet name="${xmlEscape(name)}" sheetId="${index + 1}" r:id="rId${index + 1}"/>`)
    .join('');
  return XML_DECL + `<workbook xmlns="${NS_MAIN}" xmlns:r="${NS_REL_DOC}"><sheets>${sheets}</sheets></workbook>`;
}

function workbookRelsXml(sheetCount: number): string {
  let rels = '';
  for (let i = 1; i <= sheetCount; i++) {
    rels += `<Relationship Id="rId${i}" Type="${NS_REL_DOC}/worksheet" Target="worksheets/sheet${i}.xml"/>`;
  }
  rels += `<Relationship Id="rId${sheetCount + 1}" Type="${NS_REL_DOC}/styles" Target="styles.xml"/>`;
  return XML_DECL + `<Relationships xmlns="${NS_PKG_REL}">${rels}</Relationships>`;
}

function stylesXml(): string {
  return (
    XML_DECL +
    `<styleSheet xmlns="${NS_MAIN}">` +
    `<fonts count="2">` +
    `<font><sz val="11"/><name val="Calibri"/></font>` +
    `<font><b/><color rgb="FFF1F5F7"/><sz val="11"/><name val="Calibri"/></font>` +
    `</fonts>` +
    `<fills count="3">` +
    `<fill><patternFill patternType="none"/></fill>` +
    `<fill><patternFill patternType="gray125"/></fill>` +
    `<fill><patternFill patternType="solid"><fgColor rgb="FF202830"/><bgColor indexed="64"/></patternFill></fill>` +
    `</fills>` +
    `<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>` +
    `<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>` +
    `<cellXfs count="2">` +
    `<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>` +
    `<xf numFmtId="0" fontId="1" fillId="2" borderId="0" xfId="0" applyFont="1" applyFill="1"/>` +
    `</cellXfs>` +
    `<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>` +
    `</styleSheet>`
  );
}

function inlineStringCell(ref: string, style: number, text: string): string {
  return `<c r="${ref}" s="${style}" t="inlineStr"><is><t xml:space="preserve">${xmlEscape(text)}</t></is></c>`;
}

const encoder = new TextEncoder();
const asciiBytes = (text: string): Uint8Array => encoder.encode(text);
const ROW_OPEN = asciiBytes('<row r="');
const TAG_END = asciiBytes('">');
const ROW_CLOSE = asciiBytes('</row>');
const CELL_OPEN = asciiBytes('<c r="');
const NUMBER_CELL = asciiBytes('" s="0"><v>');
const BOOLEAN_CELL = asciiBytes('" s="0" t="b"><v>');
const VALUE_CLOSE = asciiBytes('</v></c>');

/**
 * Worksheet XML written straight into bytes: one reused buffer filled row by row and handed out, at a
 * row's end, once it holds about PIECE_BYTES bytes. Numbers, cell references and tags are ASCII and go
 * in byte by byte; texts are UTF-8 encoded into place. No string per row or per piece is built.
 */
class SheetBytes {
  private buffer = new Uint8Array(PIECE_BYTES + 65_536);
  private at = 0;

  constructor(private readonly onPiece: (bytes: Uint8Array) => void) {}

  /** Room for n more bytes; a row longer than the buffer grows it. */
  private room(n: number): void {
    if (this.at + n <= this.buffer.length) return;
    const grown = new Uint8Array(Math.max(2 * this.buffer.length, this.at + n));
    grown.set(this.buffer.subarray(0, this.at));
    this.buffer = grown;
  }

  bytes(b: Uint8Array): void {
    this.room(b.length);
    const buffer = this.buffer;
    let at = this.at;
    for (let k = 0; k < b.length; k++) buffer[at++] = b[k];
    this.at = at;
  }

  /** A text of ASCII characters only (numbers, cell references). */
  ascii(text: string): void {
    this.room(text.length);
    const buffer = this.buffer;
    let at = this.at;
    for (let k = 0; k < text.length; k++) buffer[at++] = text.charCodeAt(k);
    this.at = at;
  }

  text(text: string): void {
    this.room(3 * text.length);
    this.at += encoder.encodeInto(text, this.buffer.subarray(this.at)).written;
  }

  /** Ends a row: hands the bytes out once there are enough of them. */
  rowEnd(): void {
    if (this.at >= PIECE_BYTES) this.flush();
  }

  flush(): void {
    if (this.at > 0) this.onPiece(this.buffer.subarray(0, this.at));
    this.at = 0;
  }
}

/** The rows of a worksheet (its header row first) as UTF-8 XML, in pieces of about PIECE_BYTES bytes. */
function writeSheetRows(sheet: WorkbookSheet, onPiece: (bytes: Uint8Array) => void): void {
  const columns = sheet.columns;
  const nColumns = columns.length;
  const letters = columns.map((_, j) => columnLetters(j));
  const byColumn = isColumnSheet(sheet) ? columns.map((_, j) => sheet.columnValues[j] ?? []) : null;
  const rows = isColumnSheet(sheet) ? null : sheet.rows;
  const nRows = dataRowCount(sheet);
  const out = new SheetBytes(onPiece);
  out.text('<row r="1">' + columns.map((name, j) => inlineStringCell(`${letters[j]}1`, 1, name)).join('') + '</row>');
  for (let i = 0; i < nRows; i++) {
    const row = rows ? rows[i] : null;
    const r = String(i + 2);
    out.bytes(ROW_OPEN);
    out.ascii(r);
    out.bytes(TAG_END);
    for (let j = 0; j < nColumns; j++) {
      let value: unknown;
      if (row) value = row[columns[j]];
      else {
        const values = byColumn![j];
        value = i < values.length ? values[i] : undefined;
      }
      if (value === null || value === undefined) continue;
      switch (typeof value) {
        case 'number':
          if (Number.isFinite(value)) {
            out.bytes(CELL_OPEN);
            out.ascii(letters[j]);
            out.ascii(r);
            out.bytes(NUMBER_CELL);
            out.ascii(numberText(value));
            out.bytes(VALUE_CLOSE);
          }
          break;
        case 'boolean':
          out.bytes(CELL_OPEN);
          out.ascii(letters[j]);
          out.ascii(r);
          out.bytes(BOOLEAN_CELL);
          out.ascii(value ? '1' : '0');
          out.bytes(VALUE_CLOSE);
          break;
        case 'string':
          out.text(inlineStringCell(letters[j] + r, 0, value));
          break;
        default:
          out.text(inlineStringCell(letters[j] + r, 0, (toCell(value) as { text: string }).text));
      }
    }
    out.bytes(ROW_CLOSE);
    out.rowEnd();
  }
  out.flush();
}

function sheetRange(sheet: WorkbookSheet): string {
  return `A1:${columnLetters(Math.max(0, sheet.columns.length - 1))}${dataRowCount(sheet) + 1}`;
}

function sheetHead(sheet: WorkbookSheet, widths: readonly number[]): string {
  const cols = widths.map((w, j) => `<col min="${j + 1}" max="${j + 1}" width="${w}" customWidth="1"/>`).join('');
  return (
    XML_DECL +
    `<worksheet xmlns="${NS_MAIN}" xmlns:r="${NS_REL_DOC}">` +
    `<dimension ref="${sheetRange(sheet)}"/>` +
    `<sheetViews><sheetView workbookViewId="0">` +
    `<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>` +
    `</sheetView></sheetViews>` +
    `<cols>${cols}</cols>` +
    `<sheetData>`
  );
}

function sheetFoot(sheet: WorkbookSheet): string {
  return `</sheetData><autoFilter ref="${sheetRange(sheet)}"/></worksheet>`;
}

/** Writes one worksheet's XML to `emit` as UTF-8, in pieces of about PIECE_BYTES bytes (views of a
 *  reused buffer: valid until `emit` returns). */
function writeWorksheetBytes(sheet: WorkbookSheet, emit: (bytes: Uint8Array) => void): void {
  emit(encoder.encode(sheetHead(sheet, computeColumnWidths(sheet))));
  writeSheetRows(sheet, emit);
  emit(encoder.encode(sheetFoot(sheet)));
}

/** Writes one worksheet's XML to `emit` in pieces of about PIECE_BYTES bytes of UTF-8, each ending at a row's end. */
export function writeWorksheetXml(sheet: WorkbookSheet, emit: (piece: string) => void): void {
  const decoder = new TextDecoder();
  writeWorksheetBytes(sheet, (bytes) => emit(decoder.decode(bytes)));
}

/**
 * Builds the workbook. Fails with the range failures xlsx_requires_at_least_one_sheet,
 * xlsx_sheet_requires_columns, xlsx_sheet_too_many_rows:… or xlsx_sheet_too_many_columns:…
 * before anything is built. Failures of the ZIP writer pass through unchanged.
 */
export async function createXlsxWorkbook(sheets: readonly WorkbookSheet[]): Promise<Blob> {
  checkSheets(sheets);
  // Each output chunk becomes a Blob part at once (a Blob keeps its own copy of the bytes), so
  // the writer may hand the ZIP writer views of a reused buffer.
  const parts: Blob[] = [];
  let zipError: Error | null = null;
  let delivered = 0;
  const zip = new Zip((err, data) => {
    if (err) zipError = err;
    else {
      delivered += data.length;
      parts.push(new Blob([data as Uint8Array<ArrayBuffer>]));
    }
  });
  const addEntry = (path: string, write: (emit: (bytes: Uint8Array) => void) => void) => {
    const entry = new ZipPassThrough(path);
    zip.add(entry);
    write((bytes) => {
      if (bytes.length === 0) return;
      const before = delivered;
      entry.push(bytes);
      // A stored entry written after the previous one has ended passes its bytes through at once;
      // were they kept for later, the reused buffer would be overwritten under them.
      if (delivered - before < bytes.length) throw new Error('xlsx_zip_chunk_not_passed_through');
    });
    entry.push(new Uint8Array(0), true);
  };
  const text = (xml: string) => (emit: (bytes: Uint8Array) => void) => emit(encoder.encode(xml));
  const names = uniqueSheetNames(sheets.map((sheet) => sheet.name));
  addEntry('[Content_Types].xml', text(contentTypesXml(sheets.length)));
  addEntry('_rels/.rels', text(rootRelsXml()));
  addEntry('xl/workbook.xml', text(workbookXml(names)));
  addEntry('xl/_rels/workbook.xml.rels', text(workbookRelsXml(sheets.length)));
  addEntry('xl/styles.xml', text(stylesXml()));
  sheets.forEach((sheet, index) => {
    addEntry(`xl/worksheets/sheet${index + 1}.xml`, (emit) => writeWorksheetBytes(sheet, emit));
  });
  zip.end();
  if (zipError) throw zipError;
  return new Blob(parts, { type: XLSX_MIME_TYPE });
}
