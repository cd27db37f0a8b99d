// Screening of a text file's head before it is read as a two-column time–potential segment: other
// techniques (impedance, voltammetry, open-circuit rest) and cycler tables are refused with the
// reason; an instrument export that names the constant-current technique, or a plain two-column
// time/potential table, is accepted.

import {
  CURRENT_HEADER_MARKERS,
  CYCLER_STEP_WORDS,
  CYCLING_EXTRA_WORDS,
  EIS_AXIS_MARKERS,
  EIS_WORDS,
  NON_CC_TECHNIQUE_WORDS,
  OCP_WORDS,
} from '../shell/routing/contentWords';
import { decimalValue, MAX_TABLE_LINE_LENGTH } from '../formats/numericText';

export type CcTextScreen = { ok: true; isExplicitChi: boolean } | { ok: false; reason: string };

export const REASON_EIS = '检测到 EIS 阻抗特征，非恒流 Time-Potential 文件';
export const REASON_TECHNIQUE = '检测到 CV/LSV/CA 等非恒流技术表头，非恒流 Time-Potential 文件';
export const REASON_OCP = '检测到开路电位静置 (OCPT) 表头，非恒流充放电文件';
export const REASON_EXPLICIT_MULTI = '检测到多列循环/工步或电流表头，非两列恒流 Time-Potential 文件';
export const REASON_CURRENT = '检测到 CV/LSV 或电流列特征，非恒流 Time-Potential 文件';
export const REASON_CYCLING = '检测到充放电循环/工步表头，非两列恒流 Time-Potential 文件';
export const REASON_UNRECOGNISED = '未识别到辰华 Chronopotentiometry 或两列 Time-Potential 表头';

const EIS = [...EIS_AXIS_MARKERS, ...EIS_WORDS];
const EXPLICIT_WORDS = ['chronopotentiometry', 'multi-current steps'];
const CYCLING_WORDS = [...CYCLER_STEP_WORDS, ...CYCLING_EXTRA_WORDS];

export const CC_HEADER_LINES = 60;

const containsAny = (text: string, words: readonly string[]) => words.some((w) => text.includes(w));

/** A field that is a finite decimal number. */
export function isNumericField(field: string): boolean {
  return Number.isFinite(decimalValue(field.trim()));
}

/** The text without the quotes at its start and end. */
function withoutQuotes(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && (text[start] === '"' || text[start] === "'")) start++;
  while (end > start && (text[end - 1] === '"' || text[end - 1] === "'")) end--;
  return text.slice(start, end);
}

/** Fields of a line: at tab, ";" or ","; else at runs of two or more blanks; else at blanks. */
export function splitCcFields(line: string): string[] {
  if (line.length > MAX_TABLE_LINE_LENGTH) return []; // no table line
  const trimmed = line.trim();
  let parts: string[];
  if (/[\t;,]/.test(trimmed)) parts = trimmed.split(/[\t;,]/);
  else if (/ {2,}/.test(trimmed)) parts = trimmed.split(/ {2,}/);
  else parts = trimmed.split(/\s+/);
  parts = parts.map((p) => withoutQuotes(p.trim()));
  while (parts.length > 0 && parts[parts.length - 1] === '') parts.pop();
  return parts;
}

/** Non-blank lines that are not comments ("#"), trimmed, at most `limit`. */
export function dataAreaLines(text: string, limit = Number.POSITIVE_INFINITY): string[] {
  const out: string[] = [];
  for (const raw of text.split(/\r\n|\r|\n/)) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    out.push(line);
    if (out.length >= limit) break;
  }
  return out;
}

const SEPARATOR = /^[\s/([_\-<,;:]/;

/** time, 时间, or "t" followed by a separator (or nothing). */
export function namesTime(field: string): boolean {
  const f = field.trim().toLowerCase();
  if (f.startsWith('time') || f.startsWith('时间')) return true;
  return f === 't' || (f.startsWith('t') && SEPARATOR.test(f.slice(1)));
}

/** potential, voltage, volt, ewe, ecell, 电位, 电压, or "e"/"v" followed by a separator (or nothing). */
export function namesPotential(field: string): boolean {
  const f = field.trim().toLowerCase();
  if (['potential', 'voltage', 'volt', 'ewe', 'ecell', '电位', '电压'].some((w) => f.startsWith(w))) return true;
  return f === 'e' || f === 'v' || ((f.startsWith('e') || f.startsWith('v')) && SEPARATOR.test(f.slice(1)));
}

function hasCurrentColumnHeader(lines: readonly string[]): boolean {
  return lines.some((line) => {
    const fields = splitCcFields(line);
    return fields.length >= 2 && !fields.every(isNumericField) && fields.some((f) => containsAny(f, CURRENT_HEADER_MARKERS));
  });
}

/**
 * The number of fields of the first numeric line after a two-field time/potential header among the
 * lines, or none when there is no such header (or no numeric line after it).
 */
export function timePotentialDataWidth(lines: readonly string[]): number | null {
  for (let i = 0; i < lines.length; i += 1) {
    const fields = splitCcFields(lines[i]);
    if (fields.length !== 2 || !namesTime(fields[0]) || !namesPotential(fields[1])) continue;
    for (let j = i + 1; j < lines.length; j += 1) {
      const next = splitCcFields(lines[j]);
      if (next.length > 0 && next.every(isNumericField)) return next.length;
    }
    return null;
  }
  return null;
}

/** Screens lower-cased text (a leading byte-order mark is ignored); the first rule that applies wins. */
export function screenCcTextHeader(lowered: string): CcTextScreen {
  const text = lowered.replace(/^\uFEFF+/, '');
  if (containsAny(text, EIS)) return { ok: false, reason: REASON_EIS };
  if (containsAny(text, NON_CC_TECHNIQUE_WORDS)) return { ok: false, reason: REASON_TECHNIQUE };
  if (containsAny(text, OCP_WORDS)) return { ok: false, reason: REASON_OCP };
  const lines = dataAreaLines(text, CC_HEADER_LINES);
  if (containsAny(text, EXPLICIT_WORDS)) {
    if (containsAny(text, CYCLER_STEP_WORDS) || hasCurrentColumnHeader(lines)) return { ok: false, reason: REASON_EXPLICIT_MULTI };
    return { ok: true, isExplicitChi: true };
  }
  if (containsAny(text, CURRENT_HEADER_MARKERS)) return { ok: false, reason: REASON_CURRENT };
  if (containsAny(text, CYCLING_WORDS)) return { ok: false, reason: REASON_CYCLING };
  if (timePotentialDataWidth(lines) === 2) return { ok: true, isExplicitChi: false };
  return { ok: false, reason: REASON_UNRECOGNISED };
}
