// EC-Lab ASCII exports: the header row, the column names of potential and current, and the
// rows that hold an impedance spectrum.
import { parseNumericCell } from '../../formats/numericText';
import { findHeader } from './text';

// EC-Lab writes averaged quantities in angle brackets, either around the name (<Ewe>/V) or, in
// some localised exports, around name and unit (<Ewe/V>).
export const BL_POTENTIAL: [string[], number][] = [
  [['ewe/v', 'ecell/v', '<ewe>/v', '<ewe/v>', '<ecell>/v', '<ecell/v>', 'ewe-ece/v'], 1],
  [['ewe/mv', 'ecell/mv', '<ewe>/mv', '<ewe/mv>', '<ecell>/mv', '<ecell/mv>'], 0.001],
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

/** The freq/Hz column of an EC-Lab header row, or -1. */
export function frequencyColumn(headers: readonly string[]): number {
  return findHeader(headers, ['freq/hz']);
}

/** A data row of an impedance spectrum: its frequency cell reads as a number above 0. */
export function isSpectrumRow(cells: readonly string[], freqColumn: number): boolean {
  return freqColumn >= 0 && parseNumericCell(cells[freqColumn] ?? '') > 0;
}

/**
 * The data rows after the header that hold an impedance spectrum, and the others. Sequence and
 * Modulo Bat exports carry a freq/Hz column on every row, 0 on the rows of other techniques.
 */
export function countSpectrumRows(
  lines: readonly string[],
  headerRow: number,
  split: (line: string) => string[],
  freqColumn: number,
): { spectrum: number; other: number } {
  let spectrum = 0;
  let other = 0;
  for (let r = headerRow + 1; r < lines.length; r++) {
    if (lines[r].trim() === '') continue;
    if (isSpectrumRow(split(lines[r]), freqColumn)) spectrum++;
    else other++;
  }
  return { spectrum, other };
}

export const skippedSpectrumWarning = (n: number) => `已跳过 ${n} 行交流阻抗谱记录 (freq/Hz > 0)，仅读取本技术的测量记录。`;

/** EC-Lab techniques that record no potential sweep, with their Chinese names and where they belong. */
const NON_SWEEP_TECHNIQUES: ReadonlyArray<readonly [RegExp, string, string]> = [
  [/^galvanostatic cycling/i, '恒流充放电循环', '，请切至循环与倍率页或脉冲工作台导入'],
  [/^chronopotentiometry/i, '计时电位法', ''],
  [/^chronoamperometry/i, '计时电流法', '，请切至迁移数页导入'],
];

/**
 * The technique line of an EC-Lab export (among the lines before "Nb header lines" says the
 * table starts, at most the first 8) when it names a technique that records no potential sweep:
 * galvanostatic cycling, chronopotentiometry, chronoamperometry. Null for sweeps and for Modulo
 * Bat and other sequences, which may hold sweeps.
 */
export function biologicNonSweepTechnique(lines: readonly string[]): { name: string; chinese: string; hint: string } | null {
  for (const raw of lines.slice(1, 8)) {
    const line = raw.trim();
    const hit = NON_SWEEP_TECHNIQUES.find(([re]) => re.test(line));
    if (hit) return { name: line, chinese: hit[1], hint: hit[2] };
  }
  return null;
}
