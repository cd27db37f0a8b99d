// Text handling shared by the kinetics readers: decoding, line and field splitting, header
// vocabulary, numbers with decimal commas, scan-rate units and file-name rates.
import { decimalValue, MAX_TABLE_LINE_LENGTH, parseNumericCell } from '../../formats/numericText';
import { decodeByContent } from '../../formats/textDecoding';

/** A refusal of a kinetics reader; the message is shown to the user unchanged. */
export class KineticsParseError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'KineticsParseError';
  }
}

export function refuse(message: string): never {
  throw new KineticsParseError(message);
}

// ---------------------------------------------------------------------------------------------
// Decoding

/**
 * Instrument text: UTF-16 by its mark; else strict UTF-8 (mark skipped); else GB18030 when that
 * reading holds one of the marker words, else Windows-1252 when that reading holds one of its
 * markers, else GB18030 (decided on the non-ASCII part, decoded once).
 */
export function decodeKineticsText(
  bytes: Uint8Array,
  gbMarkers: readonly string[],
  latinMarkers: readonly string[] = ['EC-Lab ASCII FILE', '°', 'µ'],
): string {
  if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe) return new TextDecoder('utf-16le').decode(bytes.subarray(2));
  if (bytes.length >= 2 && bytes[0] === 0xfe && bytes[1] === 0xff) return new TextDecoder('utf-16be').decode(bytes.subarray(2));
  return decodeByContent(bytes, { gbMarkers, latinMarkers, keepSecondBom: true });
}

export const CV_GB_MARKERS = ['电位', '电压', '电流', '时间', '循环', '扫速', '质量', '活性', '面积', '段'];
export const PITT_GB_MARKERS = ['电位', '电压', '电流', '时间', '工步', '阶跃', '厚度', '面积', '质量'];
export const CA_GB_MARKERS = ['时间', '电流', '电位', '电压', '极化', '恒电位', '采样'];

/** No UTF-16 mark and at least two zero bytes among the first 512. */
export function looksBinary(bytes: Uint8Array): boolean {
  if (bytes.length >= 2 && ((bytes[0] === 0xff && bytes[1] === 0xfe) || (bytes[0] === 0xfe && bytes[1] === 0xff))) return false;
  let zeros = 0;
  const n = Math.min(512, bytes.length);
  for (let i = 0; i < n; i++) if (bytes[i] === 0 && ++zeros >= 2) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Lines and fields

export function stripBom(text: string): string {
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

export function splitPlainLines(text: string): string[] {
  return text.split(/\r\n|\n|\r/);
}

/**
 * Lines that end at CR, LF or CR LF outside double quotes (quotes stay in the line; a doubled
 * quote inside quotes is an escaped one). `openAtEnd` tells whether a quote was still open.
 */
export function splitQuotedLines(text: string): { lines: string[]; openAtEnd: boolean } {
  const lines: string[] = [];
  let start = 0;
  let inQuotes = false;
  const n = text.length;
  let i = 0;
  while (i < n) {
    const c = text.charCodeAt(i);
    if (c === 34) {
      if (inQuotes && text.charCodeAt(i + 1) === 34) {
        i += 2;
        continue;
      }
      inQuotes = !inQuotes;
    } else if (!inQuotes && (c === 10 || c === 13)) {
      lines.push(text.slice(start, i));
      if (c === 13 && text.charCodeAt(i + 1) === 10) i++;
      start = i + 1;
    }
    i++;
  }
  if (start < n) lines.push(text.slice(start));
  else if (n > 0 && start === n) {
    // the text ended with a newline: the last line was emitted already
  }
  return { lines, openAtEnd: inQuotes };
}

export type Delimiter = '\t' | ',' | ';' | ' ';

/** Tab when any tab; comma when commas ≥ semicolons (and some); semicolon when any; else blank. */
export function detectDelimiter(line: string): Delimiter {
  if (line.length > MAX_TABLE_LINE_LENGTH) return ' '; // an overlong line has no fields anyway
  let tabs = 0;
  let commas = 0;
  let semis = 0;
  let inQuotes = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === '"') inQuotes = !inQuotes;
    else if (!inQuotes) {
      if (c === '\t') tabs++;
      else if (c === ',') commas++;
      else if (c === ';') semis++;
    }
  }
  if (tabs > 0) return '\t';
  if (commas > 0 && commas >= semis) return ',';
  if (semis > 0) return ';';
  return ' ';
}

/**
 * Fields of a line. Blank delimiter: runs of non-blanks, quotes group blanks, no empty fields.
 * Other delimiters: a quote opens only at the start of a field (after blanks), fields trimmed,
 * empty fields kept. A line longer than the line cap is no table line: no fields.
 */
export function splitFields(line: string, delimiter: Delimiter): string[] {
  const out: string[] = [];
  if (line.length > MAX_TABLE_LINE_LENGTH) return out;
  if (delimiter === ' ') {
    let cur = '';
    let inField = false;
    let inQuotes = false;
    for (let i = 0; i < line.length; i++) {
      const c = line[i];
      if (inQuotes) {
        if (c === '"') {
          if (line[i + 1] === '"') {
            cur += '"';
            i++;
          } else inQuotes = false;
        } else cur += c;
      } else if (c === '"') {
        inQuotes = true;
        inField = true;
      } else if (c === ' ' || c === '\t') {
        if (inField) out.push(cur);
        cur = '';
        inField = false;
      } else {
        cur += c;
        inField = true;
      }
    }
    if (inField) out.push(cur);
    return out;
  }
  let cur = '';
  let inQuotes = false;
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (inQuotes) {
      if (c === '"') {
        if (line[i + 1] === '"') {
          cur += '"';
          i++;
        } else inQuotes = false;
      } else cur += c;
    } else if (c === delimiter) {
      out.push(quoted ? cur : cur.trim());
      cur = '';
      quoted = false;
    } else if (c === '"' && cur.trim() === '' && !quoted) {
      inQuotes = true;
      quoted = true;
      cur = '';
    } else cur += c;
  }
  out.push(quoted ? cur : cur.trim());
  return out;
}

/** Plain split for unquoted rows with a tab, comma or semicolon delimiter (same fields), else `splitFields`. */
export function splitRow(line: string, delimiter: Delimiter): string[] {
  if (line.length > MAX_TABLE_LINE_LENGTH) return [];
  if (delimiter !== ' ' && line.indexOf('"') < 0) {
    const f = line.split(delimiter);
    for (let k = 0; k < f.length; k++) f[k] = f[k].trim();
    return f;
  }
  return splitFields(line, delimiter);
}

/** Byte-order mark removed, trimmed, lower-cased, blank runs collapsed. */
export function normalizeHeader(text: string): string {
  return stripBom(text).trim().toLowerCase().replace(/\s+/g, ' ');
}

export function findHeader(headers: readonly string[], candidates: readonly string[]): number {
  const norm = headers.map(normalizeHeader);
  for (const c of candidates) {
    const k = norm.indexOf(c);
    if (k >= 0) return k;
  }
  return -1;
}

/** A number cell: plain reading with a comma delimiter, else a lone decimal comma is a point. */
export function cellNumber(text: string | undefined, delimiter: Delimiter): number {
  if (text === undefined) return NaN;
  if (delimiter === ',') return decimalValue(text.trim());
  return parseNumericCell(text);
}

export function isNumberText(text: string): boolean {
  return Number.isFinite(parseNumericCell(text));
}

const NOTE_LINE = /^\s*(note|remark|comment|备注|说明)\s*[:=]/i;

export function isNoteLine(line: string): boolean {
  return NOTE_LINE.test(line);
}

export function stripNoteLines(text: string): string {
  return splitPlainLines(text)
    .filter((l) => !isNoteLine(l))
    .join('\n');
}

// ---------------------------------------------------------------------------------------------
// Paths

/** Trimmed (empty → fallback), backslashes as slashes, slash runs collapsed; case kept. */
export function normalizeSourcePath(path: string | null | undefined, fallback: string): string {
  const t = (path ?? '').trim();
  return (t === '' ? fallback : t).replace(/\\/g, '/').replace(/\/{2,}/g, '/');
}

export function baseNameOf(path: string, fallback: string): string {
  const i = path.lastIndexOf('/');
  const base = i >= 0 ? path.slice(i + 1) : path;
  return base === '' ? fallback : base;
}

export function stemOf(name: string): string {
  const i = name.lastIndexOf('.');
  return i > 0 ? name.slice(0, i) : name;
}

// ---------------------------------------------------------------------------------------------
// Rounding and formatting

const POW10 = [1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12];

/** Rounded to a number of decimals (half away from zero); −0 becomes 0. */
export function roundDecimals(x: number, decimals: number): number {
  if (!Number.isFinite(x)) return x;
  const f = POW10[decimals] ?? 10 ** decimals;
  const v = (x < 0 ? -Math.round(-x * f) : Math.round(x * f)) / f;
  return v === 0 ? 0 : v;
}

export function roundSignificant(x: number, digits: number): number {
  if (!Number.isFinite(x)) return NaN;
  if (x === 0) return 0;
  const v = Number(x.toPrecision(digits));
  return v === 0 ? 0 : v;
}

/** A number written with up to `digits` significant digits, no exponent for ordinary rates. */
export function formatSignificant(x: number, digits: number): string {
  return String(roundSignificant(x, digits));
}

// ---------------------------------------------------------------------------------------------
// Scan-rate units and file-name rates

const SR_SEP = '[/_\\-p⋅·.]';
const SR_TAIL = '(?:\\^-1|-1|⁻¹)?';

/** Factor from a scan-rate unit text to mV/s; `fallback` when the text is none of the units. */
export function scanRateUnitFactor(unit: string, fallback: number): number {
  const t = unit.trim().toLowerCase();
  if (t === 'uv' || t === 'µv' || t === 'μv') return 0.001;
  if (t === 'mv') return 1;
  if (t === 'v/s' || t === 'vs' || t === 'v') return 1000;
  // "mV s^-1" and "mV s-1" are common too: a blank also separates mV (µV) from s.
  if (new RegExp(`(?<![a-zµμ])(?:uv|µv|μv)(?:${SR_SEP}| )?s${SR_TAIL}(?![a-z])`).test(t)) return 0.001;
  if (new RegExp(`(?<![a-zµμ])mv(?:${SR_SEP}| )?s${SR_TAIL}(?![a-z])`).test(t)) return 1;
  if (new RegExp(`(?<![a-zµμ])v${SR_SEP}s`).test(t) || /(?<![a-zµμ])v ?s\^-1/.test(t) || /(?<![a-zµμ])vs-1/.test(t)) return 1000;
  return fallback;
}

function fileNumber(text: string): number {
  return Number(text.replace(/[pP]/, '.'));
}

/** Scan rate in mV/s written in a file name (CV_0p5mVps, CV_50mV-s, CV_0.1Vs), or null. */
export function scanRateFromFileName(name: string): number | null {
  const slash = Math.max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
  const stem = stemOf(name.slice(slash + 1));
  const num = '(\\d+(?:[.pP]\\d+)?|[.]\\d+)';
  const tail = '(?:\\^-1|\\^1|⁻¹|-1)?';
  const patterns: [RegExp, (m: RegExpExecArray) => number][] = [
    [
      new RegExp(`(?<![A-Za-z0-9.])${num}[ _-]*(mV|uV|µV|μV)${SR_SEP}?s${tail}(?![A-Za-z0-9])`, 'i'),
      (m) => fileNumber(m[1]) * (m[2].toLowerCase() === 'mv' ? 1 : 0.001),
    ],
    [new RegExp(`(?<![A-Za-z0-9.])${num}[ _-]*V${SR_SEP}s${tail}(?![A-Za-z0-9])`, 'i'), (m) => fileNumber(m[1]) * 1000],
    [new RegExp(`${num}Vs`), (m) => fileNumber(m[1]) * 1000],
  ];
  for (const [re, value] of patterns) {
    const m = re.exec(stem);
    if (m) {
      const v = value(m);
      if (Number.isFinite(v) && v > 0) return v;
    }
  }
  return null;
}

// ---------------------------------------------------------------------------------------------
// Column vocabulary

/** A header that names a current (not yet judged for density). */
export function isCurrentName(header: string): boolean {
  const h = normalizeHeader(header);
  if (/(^|[^a-z])(current|i_total|itotal|density)([^a-z]|$)/.test(h)) return true;
  if (/^<?[ij](_[a-z0-9]+)?>?\s*([/([]|$)/.test(h)) return true;
  return h.includes('电流');
}

/** Current density or specific current, judged from the header and its unit-row text. */
export function isCurrentDensityHeader(header: string, unitText = ''): boolean {
  const joined = normalizeHeader(`${header} ${unitText}`);
  if (joined.includes('current density') || joined.includes('电流密度') || joined.includes('比电流')) return true;
  if (!isCurrentName(header)) return false;
  if (/[/·. (]\s*(cm|mm|m)(\^2|²|\^-2|⁻²|-2)/.test(joined)) return true;
  if (/(?<![a-z])m?g\s*(\^-1|⁻¹)/.test(joined)) return true;
  return /(?<![a-z])(ma|ua|µa|μa|na|a)\s*\/\s*(cm2|cm\^2|cm²|mm2|mm²|m2|m\^2|m²|mg|g)(?![a-z])/.test(joined);
}

/** The wider density test of the transient readers (PITT, chronoamperometry). */
export function isCurrentDensityHeaderWide(header: string, unitText = '', extraNames: readonly string[] = []): boolean {
  const joined = normalizeHeader(`${header} ${unitText}`);
  if (
    joined.includes('current density') ||
    joined.includes('specific current') ||
    joined.includes('电流密度') ||
    joined.includes('比电流')
  )
    return true;
  const h = normalizeHeader(header);
  const named = isCurrentName(header) || extraNames.some((n) => new RegExp(`(^|[^a-z])${n}([^a-z]|$)`).test(h));
  if (!named) return false;
  if (/[/·⋅∙×. _(]\s*(cm|mm|m|dm|um|µm|μm|nm)(\^2|²|\^-2|⁻²|-2)/.test(joined)) return true;
  if (/[/·⋅∙×. _(]\s*([mkuµμ]?g|mol|l|ml)\s*(\^-1|⁻¹)/.test(joined)) return true;
  return /(?<![a-z])(ma|ua|µa|μa|na|pa|ka|a)\s*(\/|_per_| per )\s*(cm2|cm\^2|cm²|mm2|mm\^2|mm²|m2|m\^2|m²|[mkuµμ]?g|mol|l|ml)(?![a-z0-9])/.test(
    joined,
  );
}

/** Charge/discharge step or capacity columns that mark a cycler table. */
export function isStepOrCapacityHeader(header: string): boolean {
  const h = normalizeHeader(header);
  if (/(^|[^a-z])(charge|discharge|chg|dchg|dischg)[ _-]?(cap|capacity)([^a-z]|$)/.test(h)) return true;
  if (/(specific|areal)[ _-]?capacity/.test(h) || /(^|[^a-z])capacity([^a-z]|$)/.test(h)) return true;
  if (/coulombic[ _-]?efficiency/.test(h)) return true;
  if (/(^|[^a-z])step[ _-]?(type|index|idx|no|id)([^a-z]|$)/.test(h)) return true;
  return ['充电容量', '放电容量', '比容量', '库伦效率', '工步类型', '工步序号'].some((w) => h.includes(w));
}

export function densityRefusal(columns: readonly string[], name: string): never {
  refuse(
    `检测到电流密度或比电流列 (${columns.join(', ')}) 且缺少绝对电流列；请导出绝对电流 (A / mA / µA) 数据列或换算为绝对电流后导入: ${name}`,
  );
}
