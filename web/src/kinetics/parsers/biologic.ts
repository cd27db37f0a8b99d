// EC-Lab ASCII exports: the header row and the column names of potential and current.
import { findHeader } from './text';

export const BL_POTENTIAL: [string[], number][] = [
  [['ewe/v', 'ecell/v', '<ewe>/v', 'ewe-ece/v'], 1],
  [['ewe/mv', 'ecell/mv', '<ewe>/mv'], 0.001],
];
export const BL_CURRENT: [string[], number][] = [
  [['<i>/ma', '<i/ma>', '<i >/ma', 'i/ma'], 0.001],
  [['<i>/a', '<i/a>', 'i/a'], 1],
  [['<i>/ua', '<i/ua>', '<i>/µa', '<i/µa>', '<i>/μa', '<i/μa>', 'i/ua', 'i/µa', 'i/μa'], 1e-6],
  [['<i>/na', '<i/na>', 'i/na'], 1e-9],
];

export function findScaled(headers: readonly string[], groups: readonly [string[], number][]): { index: number; scale: number } | null {
  for (const [names, scale] of groups) {
    const index = findHeader(headers, names);
    if (index >= 0) return { index, scale };
  }
  return null;
}

/** The BioLogic header row (0-based), from "Nb header lines" or the first column-name line. */
export function biologicHeaderRow(lines: readonly string[], lastNbLine: number, fallback: (lower: string) => boolean): number {
  for (let i = 1; i < Math.min(lines.length, lastNbLine); i++) {
    const m = /^\s*nb header lines\s*:\s*(\d+)/i.exec(lines[i]);
    if (!m) continue;
    const n = Number(m[1]);
    if (n >= 2) {
      let row = n - 1;
      while (row < lines.length && lines[row].trim() === '') row++;
      if (row < lines.length) return row;
    }
    break;
  }
  return lines.findIndex((l) => fallback(l.toLowerCase()));
}
