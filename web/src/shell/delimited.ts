// Delimited text of export sheets (CSV and tab-separated text) and the text decoder for
// instrument files that may be UTF-8, UTF-16 or GB18030.
import type { ExportSheet } from './workbook';

export type DelimitedFormat = 'csv' | 'txt';

// A spreadsheet evaluates a field starting with one of these as a formula; CSV text cells that
// start with one get an apostrophe in front, as the audit export does.
const FORMULA_TRIGGER = /^[=+\-@\t\r]/;
const NEEDS_QUOTES = /[",\n\r]/;

function itemText(item: unknown): string {
  if (item === null || item === undefined) return '';
  if (typeof item === 'number') return Number.isFinite(item) ? (item === 0 ? '0' : String(item)) : '';
  if (typeof item === 'string') return item;
  if (typeof item === 'boolean' || typeof item === 'bigint') return String(item);
  if (Array.isArray(item)) return item.map(itemText).join(',');
  try {
    return JSON.stringify(item) ?? '';
  } catch {
    return String(item);
  }
}

/** The text of a cell and whether it is free text (which the formula guard applies to). */
function cellText(value: unknown): { text: string; freeText: boolean } {
  if (typeof value === 'string') return { text: value, freeText: true };
  if (Array.isArray(value)) {
    const first = value.length > 0 ? value[0] : undefined;
    return { text: value.map(itemText).join(','), freeText: typeof first !== 'number' && typeof first !== 'boolean' };
  }
  if (value !== null && typeof value === 'object') return { text: itemText(value), freeText: true };
  return { text: itemText(value), freeText: false };
}

function field(value: unknown, comma: boolean): string {
  const { text, freeText } = cellText(value);
  if (!comma) return text;
  const guarded = freeText && FORMULA_TRIGGER.test(text) ? "'" + text : text;
  return NEEDS_QUOTES.test(guarded) ? '"' + guarded.replace(/"/g, '""') + '"' : guarded;
}

function oneSheetText(sheet: ExportSheet, delimiter: string): string {
  const comma = delimiter === ',';
  const lines = [sheet.columns.map((name) => field(name, comma)).join(delimiter)];
  for (const row of sheet.rows) {
    lines.push(sheet.columns.map((name) => field(row[name], comma)).join(delimiter));
  }
  return lines.join('\n') + '\n';
}

/**
 * Delimited text of a sheet: a header line, one line per record, every line ending with LF.
 * With the comma delimiter a field holding a comma, a double quote or a line break is quoted
 * (inner quotes doubled) and a free-text field starting with = + - @ tab or CR is guarded
 * with an apostrophe; with any other delimiter fields are written as they are.
 *
 * Also accepts (sheets, "csv" | "txt"): the text of the one sheet delimitedTextOfSheets picks.
 */
export function sheetToDelimitedText(sheet: ExportSheet, delimiter: string): string;
export function sheetToDelimitedText(sheets: readonly ExportSheet[], format: DelimitedFormat): string;
export function sheetToDelimitedText(
  sheetOrSheets: ExportSheet | readonly ExportSheet[],
  delimiterOrFormat: string,
): string {
  if (Array.isArray(sheetOrSheets)) {
    return delimitedTextOfSheets(sheetOrSheets as readonly ExportSheet[], delimiterOrFormat as DelimitedFormat);
  }
  return oneSheetText(sheetOrSheets as ExportSheet, delimiterOrFormat);
}

/**
 * Text of one sheet of several: "," for "csv", tab otherwise; no sheets give empty text; of
 * several sheets the first named "rs_rct" or "cc_curve" is written, else the first.
 */
export function delimitedTextOfSheets(sheets: readonly ExportSheet[], format: DelimitedFormat): string {
  if (sheets.length === 0) return '';
  const chosen =
    sheets.length === 1 ? sheets[0] : sheets.find((s) => s.name === 'rs_rct' || s.name === 'cc_curve') ?? sheets[0];
  return oneSheetText(chosen, format === 'csv' ? ',' : '\t');
}

function tryDecoder(label: string, options?: TextDecoderOptions): TextDecoder | null {
  try {
    return new TextDecoder(label, options);
  } catch {
    return null; // the runtime lacks this encoding
  }
}

/**
 * Instrument text of unknown encoding: by a UTF-16 byte-order mark; else strict UTF-8 (a
 * leading UTF-8 byte-order mark dropped); else GB18030; else UTF-8 with replacement
 * characters. A character cut off at the very end (callers often pass a file's first few
 * KiB) does not disqualify UTF-8: it is left out.
 */
export function decodeTextAuto(bytes: Uint8Array | ArrayBuffer): string {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (data.length >= 2) {
    if (data[0] === 0xff && data[1] === 0xfe) return new TextDecoder('utf-16le').decode(data);
    if (data[0] === 0xfe && data[1] === 0xff) return new TextDecoder('utf-16be').decode(data);
  }
  try {
    // stream: true keeps an incomplete trailing sequence back instead of failing on it.
    return new TextDecoder('utf-8', { fatal: true }).decode(data, { stream: true });
  } catch {
    // not UTF-8
  }
  const gb = tryDecoder('gb18030');
  if (gb) return gb.decode(data);
  return new TextDecoder('utf-8').decode(data);
}
