// What a delimited-text cycler table may hold before it is read. A text table costs memory per
// row in every reader (the rows, the columns built from them, the samples), so a file of millions
// of short lines expands far beyond its size; it is refused at once, by its lines and bytes counted
// on the raw bytes, with advice on splitting it.

import { countLineEnds } from './lineEnds';
/** Lines of a text table: about two years of a cycler channel sampled every 30 s. */
export const TEXT_TABLE_MAX_LINES = 2_000_000;
/** Bytes of a text table: the inflate budget of a workbook. */
export const TEXT_TABLE_MAX_BYTES = 256 * 1024 * 1024;

/**
 * Refuses a text table beyond the budget (cycler_tabular_text_too_large:…), before it is decoded;
 * else gives the line feeds and carriage returns it counted.
 */
export function checkTextTableBudget(bytes: Uint8Array): { lf: number; cr: number } {
  if (bytes.length > TEXT_TABLE_MAX_BYTES) {
    throw new Error(`cycler_tabular_text_too_large:bytes=${bytes.length}:limit_bytes=${TEXT_TABLE_MAX_BYTES}`);
  }
  // Lines end in LF, CR LF or a lone CR: the larger count of the two is the number of line ends;
  // text after the last line end is one more line.
  const { lf, cr } = countLineEnds(bytes);
  const last = bytes.length === 0 ? 10 : bytes[bytes.length - 1];
  const lines = Math.max(lf, cr) + (last === 10 || last === 13 ? 0 : 1);
  if (lines > TEXT_TABLE_MAX_LINES) {
    throw new Error(`cycler_tabular_text_too_large:lines=${lines}:limit_lines=${TEXT_TABLE_MAX_LINES}`);
  }
  return { lf, cr };
}
