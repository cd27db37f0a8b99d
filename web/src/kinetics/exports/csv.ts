// Sheets built from a header row and data rows, and the CSV text of one sheet (safe to open in a
// spreadsheet program: formula-like texts are defused with an apostrophe).
import type { ExportSheet } from '../../shell/workbook';

export type Cell = number | string | boolean | null | undefined;

export function tableToSheet(name: string, table: readonly (readonly Cell[])[]): ExportSheet {
  const header = table[0] ?? [];
  const columns = header.map((c, i) => (c === null || c === undefined || String(c) === '' ? `Col_${i + 1}` : String(c)));
  const rows = table.slice(1).map((row) => {
    const rec: Record<string, Cell> = {};
    columns.forEach((col, i) => {
      rec[col] = i < row.length && row[i] !== undefined ? row[i] : null;
    });
    return rec;
  });
  return { name, columns, rows };
}

function csvField(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : '';
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  let text = String(value);
  if (/^[=+\-@\t\r]/.test(text)) text = `'${text}`;
  if (/[",\n]/.test(text)) text = `"${text.replace(/"/g, '""')}"`;
  return text;
}

export function sheetToCsv(sheet: ExportSheet): string {
  const lines = [sheet.columns.map(csvField).join(',')];
  for (const row of sheet.rows) lines.push(sheet.columns.map((c) => csvField(row[c])).join(','));
  return `\uFEFF${lines.join('\n')}\n`;
}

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
