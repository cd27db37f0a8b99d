// Sheets built from a header row and data rows, and the CSV text of one sheet (safe to open in a
// spreadsheet program: formula-like texts are defused with an apostrophe).

export type Cell = number | string | boolean | null | undefined;

// One sheet writer for every kinetics export: the cycling sheets' table and CSV rules.
export { sheetToCsv, tableToSheet } from '../export/cyclingSheets';

/** File name without its last extension. */
export function fileStem(name: string, fallback: string): string {
  const base = name.split(/[\\/]/).pop() ?? '';
  const dot = base.lastIndexOf('.');
  const stem = dot > 0 ? base.slice(0, dot) : base;
  return stem.trim() || fallback;
}

export function isoDate(now = new Date()): string {
  return now.toISOString().slice(0, 10);
}

export const nn = (v: number | null | undefined): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
export const times = (v: number | null | undefined, k: number): number | null => (typeof v === 'number' && Number.isFinite(v) ? v * k : null);
