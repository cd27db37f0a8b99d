// Which workbench a file belongs to, from its name and the first 64 KiB: the page's own
// classifier for browser File objects, and the content probes it is built from. Whether a text is
// a constant-current time–potential text is the CC workbench's header screen, handed in.
import { decodeTextAuto } from '../delimited';
import {
  CURRENT_HEADER_MARKERS,
  CYCLER_STEP_WORDS,
  CYCLING_EXTRA_WORDS,
  EIS_AXIS_MARKERS,
  EIS_WORDS,
  NON_CC_TECHNIQUE_WORDS,
  OCP_WORDS,
  STEP_TABLE_MARKERS,
} from './contentWords';

export type FileDomain = 'eis' | 'cc' | 'pulse' | 'project' | 'unknown';

export const HEAD_BYTES = 65_536;

const has = (text: string, words: readonly string[]) => words.some((w) => text.includes(w));
const endsWithAny = (name: string, suffixes: readonly string[]) => suffixes.some((s) => name.endsWith(s));

export const hasEisAxisMarkers = (t: string) => has(t, EIS_AXIS_MARKERS);
export const hasEisWords = (t: string) => hasEisAxisMarkers(t) || has(t, EIS_WORDS);
export const hasNonCcTechniqueWords = (t: string) => has(t, NON_CC_TECHNIQUE_WORDS);
export const hasCurrentOrTechniqueWords = (t: string) => hasNonCcTechniqueWords(t) || has(t, CURRENT_HEADER_MARKERS);
export const hasCyclerStepWords = (t: string) => has(t, CYCLER_STEP_WORDS);
export const hasCyclingWords = (t: string) => hasCyclerStepWords(t) || has(t, CYCLING_EXTRA_WORDS);
export const hasOcpWords = (t: string) => has(t, OCP_WORDS);
export const hasStepTableMarkers = (t: string) => has(t, STEP_TABLE_MARKERS);

const stripBom = (t: string) => t.replace(/^\uFEFF+/, '');

/** Trimmed, non-empty lines not beginning with "#": the first 60. */
function dataLines(text: string): string[] {
  const out: string[] = [];
  for (const raw of stripBom(text).split(/\r\n|\n|\r/)) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    out.push(line);
    if (out.length === 60) break;
  }
  return out;
}

export function splitHeaderCells(line: string): string[] {
  let cells: string[];
  if (line.includes('\t')) cells = line.split('\t');
  else if (line.includes(';')) cells = line.split(';');
  else if (line.includes(',')) cells = line.split(',');
  else if (/ {2,}/.test(line)) cells = line.split(/ {2,}/);
  else cells = line.split(' ');
  cells = cells.map((c) => c.trim());
  while (cells.length > 0 && cells[cells.length - 1] === '') cells.pop();
  return cells;
}

const toNumber = (cell: string) => (cell.trim() === '' ? 0 : Number(cell));

export function isNumericRow(cells: readonly string[]): boolean {
  return cells.length >= 2 && Number.isFinite(toNumber(cells[0])) && Number.isFinite(toNumber(cells[1]));
}

/** The cell without the quotes at its two ends (one pass: a run of quotes is not searched again from each quote). */
function unquoteCell(cell: string): string {
  const isQuote = (c: number) => c === 34 || c === 39;
  let start = 0;
  let end = cell.length;
  while (start < end && isQuote(cell.charCodeAt(start))) start++;
  while (end > start && isQuote(cell.charCodeAt(end - 1))) end--;
  return cell.slice(start, end);
}

export function isTimeHeader(cell: string): boolean {
  const c = unquoteCell(cell);
  return c !== '' && (c.includes('time') || c.includes('时间') || /^t(\s*[/([_-].*)?$/.test(c));
}

export function isPotentialHeader(cell: string): boolean {
  const c = unquoteCell(cell);
  if (c === '') return false;
  if (['potential', 'voltage', 'volt', 'ewe', 'ecell', '电位', '电压'].some((w) => c.includes(w))) return true;
  return /^[ev](\s*[/([_-].*)?$/.test(c);
}

export function hasCurrentColumnHeader(text: string): boolean {
  for (const line of dataLines(text)) {
    const cells = splitHeaderCells(line);
    if (cells.length < 2 || isNumericRow(cells)) continue;
    if (cells.some((c) => has(unquoteCell(c), CURRENT_HEADER_MARKERS))) return true;
  }
  return false;
}

export function isTwoColumnTimePotentialText(text: string): boolean {
  let headerSeen = false;
  for (const line of dataLines(text)) {
    const cells = splitHeaderCells(line);
    if (isNumericRow(cells)) return headerSeen && cells.length === 2;
    if (cells.length === 2 && isTimeHeader(cells[0]) && isPotentialHeader(cells[1])) headerSeen = true;
  }
  return headerSeen;
}

function asciiAt(bytes: Uint8Array, at: number, text: string): boolean {
  if (at + text.length > bytes.length) return false;
  for (let i = 0; i < text.length; i += 1) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
}

function asciiIndexOf(bytes: Uint8Array, text: string): boolean {
  for (let at = 0; at + text.length <= bytes.length; at += 1) if (asciiAt(bytes, at, text)) return true;
  return false;
}

export function isChiCcBinary(bytes: Uint8Array): boolean {
  if (bytes.length < 96) return false;
  const head = bytes.subarray(0, 96);
  return (
    (asciiAt(head, 8, 'CP') && asciiIndexOf(head, 'Chronopotentiometry')) ||
    (asciiAt(head, 8, 'ISTEP') && asciiIndexOf(head, 'Multi-Current Steps'))
  );
}

export function isChiImpedanceBinary(bytes: Uint8Array): boolean {
  if (bytes.length < 64) return false;
  const last = Math.min(31, bytes.length - 3);
  for (let at = 0; at <= last; at += 1) if (asciiAt(bytes, at, 'IMP')) return true;
  return false;
}

/** The head as lower-cased text (byte-order marks removed). */
export function headText(bytes: Uint8Array): string {
  return stripBom(decodeTextAuto(bytes.subarray(0, HEAD_BYTES)).toLowerCase());
}

/** The CC workbench's header screen: whether a lower-cased text head is a CC time–potential text. */
export type CcTextScreen = (loweredHead: string) => boolean;

export function classifyFileForRouting(fileName: string, head: Uint8Array, isCcText: CcTextScreen): FileDomain {
  const name = fileName.toLowerCase();
  if (endsWithAny(name, ['.ndax', '.ndc', '.cex', '.xlsx'])) return 'pulse';
  if (endsWithAny(name, ['.daruzure', '.qzproject', '.qzpack', '.gittdcr', '.json'])) return 'project';
  const bytes = head.subarray(0, HEAD_BYTES);
  if (name.endsWith('.bin')) {
    if (isChiCcBinary(bytes)) return 'cc';
    if (isChiImpedanceBinary(bytes)) return 'eis';
    return 'unknown';
  }
  const isMpt = name.endsWith('.mpt');
  if (!isMpt && !endsWithAny(name, ['.txt', '.csv', '.tsv'])) return 'unknown';
  const text = headText(bytes);
  if (isMpt) {
    return hasEisAxisMarkers(text) || has(text, ['potentio electrochemical impedance', 'galvano electrochemical impedance']) ? 'eis' : 'pulse';
  }
  if (hasOcpWords(text) && !hasEisWords(text) && !hasCyclerStepWords(text) && !hasCurrentOrTechniqueWords(text)) return 'unknown';
  if (isCcText(text)) return 'cc';
  if (hasStepTableMarkers(text) && !hasEisAxisMarkers(text)) return 'pulse';
  return 'eis';
}
