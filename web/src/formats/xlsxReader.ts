// A reader of the cell values of XLSX workbooks, enough for measurement tables: shared strings,
// inline strings, the sheet list through the workbook relations, and number formats so that a
// date-formatted cell is read as a date or a duration rather than as a bare day count.
import { listZipEntries, readZipEntry, type InflateBudget, type ZipEntry } from './zipArchive';

export interface XlsxSheet {
  name: string;
  rows: string[][];
}

/** Total inflated bytes of the parts the reader opens (workbook, relations, strings, styles, sheets). */
export const XLSX_MAX_INFLATED_BYTES = 256 * 1024 * 1024;

const utf8 = new TextDecoder('utf-8');

export function decodeXmlEntities(text: string): string {
  if (!text.includes('&')) return text;
  return text
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'")
    .replace(/&#x([0-9a-fA-F]+);/g, (_, h: string) => safeCodePoint(parseInt(h, 16)))
    .replace(/&#(\d+);/g, (_, d: string) => safeCodePoint(parseInt(d, 10)))
    .replace(/&amp;/g, '&');
}

function safeCodePoint(cp: number): string {
  return Number.isFinite(cp) && cp >= 0 && cp <= 0x10ffff ? String.fromCodePoint(cp) : '';
}

const attrPatterns = new Map<string, RegExp>();

function attr(attrs: string, name: string): string | null {
  let re = attrPatterns.get(name);
  if (re === undefined) {
    re = new RegExp('(?:^|\\s)' + name.replace(':', '\\:') + '\\s*=\\s*(?:"([^"]*)"|\'([^\']*)\')');
    attrPatterns.set(name, re);
  }
  const m = re.exec(attrs);
  return m ? decodeXmlEntities(m[1] ?? m[2] ?? '') : null;
}

/** Text of a string item: phonetic runs removed, all <t> contents joined. */
function richText(xml: string): string {
  const body = xml.replace(/<rPh\b[\s\S]*?<\/rPh>/g, '');
  let out = '';
  const re = /<t\b[^>]*?(?:\/>|>([\s\S]*?)<\/t>)/g;
  let m: RegExpExecArray | null;
  while ((m = re.exec(body)) !== null) out += m[1] ?? '';
  return decodeXmlEntities(out);
}

function parseSharedStrings(xml: string): string[] {
  const out: string[] = [];
  const re = /<si\b[^>]*?(?:\/>|>([\s\S]*?)<\/si>)/g;
  let m: RegExpExecArray | null;
  while ((m = re.exec(xml)) !== null) out.push(richText(m[1] ?? ''));
  return out;
}

function parseRelations(xml: string): Map<string, string> {
  const map = new Map<string, string>();
  const re = /<Relationship\b([^>]*?)\/?>/g;
  let m: RegExpExecArray | null;
  while ((m = re.exec(xml)) !== null) {
    const id = attr(m[1], 'Id');
    const target = attr(m[1], 'Target');
    if (id === null || target === null) continue;
    let path = target.replace(/^\/+/, '');
    if (path.startsWith('xl/')) {
      // kept
    } else if (path.startsWith('../')) path = path.slice(3);
    else path = 'xl/' + path;
    map.set(id, path.toLowerCase());
  }
  return map;
}

// Built-in number formats that show a date or a time.
const BUILTIN_DATE_FORMATS = new Set([14, 15, 16, 17, 22, 27, 30, 36, 50, 57]);
const BUILTIN_TIME_FORMATS = new Set([18, 19, 20, 21, 45, 46, 47]);

type CellKind = 'date' | 'time' | null;

function classifyFormatCode(code: string): CellKind {
  // Drop quoted literals, escaped characters and bracketed colour/condition sections, but keep
  // elapsed-time brackets such as [h].
  const cleaned = code
    .replace(/"[^"]*"/g, '')
    .replace(/\\./g, '')
    .replace(/\[(?![hms]+\])[^\]]*\]/gi, '')
    .toLowerCase();
  const section = cleaned.split(';')[0];
  if (/[yd]/.test(section) || /(^|[^a-z])m{3,}/.test(section)) return 'date';
  if (/[hs]/.test(section)) return 'time';
  if (/m/.test(section) && /:/.test(section)) return 'time';
  return null;
}

/** Per style index: whether the cell shows a date, a time/duration, or neither. */
function parseStyleKinds(xml: string): CellKind[] {
  const custom = new Map<number, CellKind>();
  const fmtRe = /<numFmt\b([^>]*?)\/?>/g;
  let m: RegExpExecArray | null;
  while ((m = fmtRe.exec(xml)) !== null) {
    const id = Number(attr(m[1], 'numFmtId'));
    const code = attr(m[1], 'formatCode');
    if (Number.isFinite(id) && code !== null) custom.set(id, classifyFormatCode(code));
  }
  const kinds: CellKind[] = [];
  const xfs = /<cellXfs\b[^>]*>([\s\S]*?)<\/cellXfs>/.exec(xml);
  if (!xfs) return kinds;
  const xfRe = /<xf\b([^>]*?)(?:\/>|>)/g;
  while ((m = xfRe.exec(xfs[1])) !== null) {
    const id = Number(attr(m[1], 'numFmtId') ?? '0');
    let kind: CellKind = null;
    if (custom.has(id)) kind = custom.get(id) ?? null;
    else if (BUILTIN_DATE_FORMATS.has(id)) kind = 'date';
    else if (BUILTIN_TIME_FORMATS.has(id)) kind = 'time';
    kinds.push(kind);
  }
  return kinds;
}

function pad(n: number, width = 2): string {
  return String(n).padStart(width, '0');
}

/** A date-formatted serial day number as a calendar text (zone-less), to the millisecond. */
export function excelSerialToDateText(serial: number, date1904: boolean): string {
  // Day 0 of the 1900 system is 1899-12-31 and the system counts a 29 February 1900 that never
  // was, so from day 61 on the epoch is 1899-12-30.
  const epochMs = date1904 ? Date.UTC(1904, 0, 1) : serial < 61 ? Date.UTC(1899, 11, 31) : Date.UTC(1899, 11, 30);
  const d = new Date(epochMs + Math.round(serial * 86_400_000));
  return (
    `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())} ` +
    `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}.${pad(d.getUTCMilliseconds(), 3)}`
  );
}

/** A time-formatted serial day fraction as an elapsed-time text h:mm:ss.fff. */
export function excelSerialToDurationText(serial: number): string {
  const totalMs = Math.round(Math.abs(serial) * 86_400_000);
  const h = Math.floor(totalMs / 3_600_000);
  const min = Math.floor((totalMs % 3_600_000) / 60_000);
  const s = Math.floor((totalMs % 60_000) / 1000);
  const ms = totalMs % 1000;
  return `${serial < 0 ? '-' : ''}${h}:${pad(min)}:${pad(s)}.${pad(ms, 3)}`;
}

function columnIndex(ref: string): number | null {
  const m = /^([A-Za-z]+)/.exec(ref);
  if (!m) return null;
  let n = 0;
  for (const ch of m[1].toUpperCase()) n = n * 26 + (ch.charCodeAt(0) - 64);
  return n - 1;
}

function parseSheetRows(xml: string, shared: readonly string[], kinds: readonly CellKind[], date1904: boolean): string[][] {
  const rows: string[][] = [];
  const rowRe = /<row\b[^>]*?(?:\/>|>([\s\S]*?)<\/row>)/g;
  const cellRe = /<c\b([^>]*?)(?:\/>|>([\s\S]*?)<\/c>)/g;
  let rm: RegExpExecArray | null;
  while ((rm = rowRe.exec(xml)) !== null) {
    const body = rm[1];
    if (!body) continue;
    const row: string[] = [];
    let col = -1;
    cellRe.lastIndex = 0;
    let cm: RegExpExecArray | null;
    while ((cm = cellRe.exec(body)) !== null) {
      const attrs = cm[1];
      const inner = cm[2] ?? '';
      const ref = attr(attrs, 'r');
      const idx = ref === null ? null : columnIndex(ref);
      col = idx === null ? col + 1 : idx;
      const type = attr(attrs, 't');
      let value: string;
      if (type === 'inlineStr') {
        const is = /<is\b[^>]*>([\s\S]*?)<\/is>/.exec(inner);
        value = is ? richText(is[1]) : '';
      } else {
        const v = /<v\b[^>]*>([\s\S]*?)<\/v>/.exec(inner);
        const raw = v ? decodeXmlEntities(v[1]) : '';
        if (type === 's') value = shared[Number(raw)] ?? '';
        else if (type === 'b') value = raw === '1' || raw.toUpperCase() === 'TRUE' ? 'TRUE' : 'FALSE';
        else if (type === 'e') value = '';
        else if ((type === null || type === 'n') && raw.trim() !== '') {
          const s = attr(attrs, 's');
          const kind = s === null ? null : (kinds[Number(s)] ?? null);
          const serial = Number(raw);
          if (kind !== null && Number.isFinite(serial)) {
            value = kind === 'date' ? excelSerialToDateText(serial, date1904) : excelSerialToDurationText(serial);
          } else value = raw;
        } else value = raw;
      }
      while (row.length < col) row.push('');
      row[col] = value.trim();
    }
    if (row.some((c) => c !== '')) rows.push(row.map((c) => c ?? ''));
  }
  return rows;
}

function naturalCompare(a: string, b: string): number {
  const ta = a.match(/\d+|\D+/g) ?? [];
  const tb = b.match(/\d+|\D+/g) ?? [];
  for (let i = 0; i < Math.min(ta.length, tb.length); i++) {
    const x = ta[i];
    const y = tb[i];
    if (x === y) continue;
    const nx = /^\d/.test(x);
    const ny = /^\d/.test(y);
    if (nx && ny) {
      const d = Number(x) - Number(y);
      if (d !== 0) return d;
    }
    return x < y ? -1 : 1;
  }
  return ta.length - tb.length;
}

/** The worksheets of a workbook, in workbook order; fails with a code or a zip_* text. */
export function readXlsxSheets(bytes: Uint8Array, limitBytes = XLSX_MAX_INFLATED_BYTES): XlsxSheet[] {
  const entries = listZipEntries(bytes);
  const budget: InflateBudget = {
    limitBytes,
    usedBytes: 0,
    exceededError: (n) =>
      `cycler_tabular_xlsx_too_large: workbook parts inflate beyond ${limitBytes} bytes (at least ${n})`,
  };
  const texts = new Map<string, string>();
  const wanted = (name: string) =>
    name === 'xl/workbook.xml' ||
    name === 'xl/_rels/workbook.xml.rels' ||
    name === 'xl/sharedstrings.xml' ||
    name === 'xl/styles.xml' ||
    name.startsWith('xl/worksheets/');
  for (const entry of entries as ZipEntry[]) {
    if (entry.isDirectory) continue;
    const key = entry.name.replace(/^\/+/, '').toLowerCase();
    if (!wanted(key)) continue;
    texts.set(key, utf8.decode(readZipEntry(bytes, entry, budget)));
  }
  const workbook = texts.get('xl/workbook.xml') ?? '';
  const rels = parseRelations(texts.get('xl/_rels/workbook.xml.rels') ?? '');
  const shared = parseSharedStrings(texts.get('xl/sharedstrings.xml') ?? '');
  const kinds = parseStyleKinds(texts.get('xl/styles.xml') ?? '');
  const pr = /<workbookPr\b([^>]*?)\/?>/.exec(workbook);
  const d1904 = pr ? attr(pr[1], 'date1904') : null;
  const date1904 = d1904 === '1' || d1904 === 'true';

  const sheets: { name: string; path: string }[] = [];
  const sheetRe = /<sheet\b([^>]*?)\/?>/g;
  let m: RegExpExecArray | null;
  while ((m = sheetRe.exec(workbook)) !== null) {
    const name = attr(m[1], 'name') ?? `Sheet${sheets.length + 1}`;
    const rid = attr(m[1], 'r:id') ?? attr(m[1], 'id');
    const path = rid === null ? undefined : rels.get(rid);
    if (path !== undefined && texts.has(path)) sheets.push({ name, path });
  }
  if (sheets.length === 0) {
    const paths = [...texts.keys()]
      .filter((k) => k.startsWith('xl/worksheets/') && k.endsWith('.xml') && !k.slice(14).includes('/'))
      .sort(naturalCompare);
    paths.forEach((path, i) => sheets.push({ name: `Sheet${i + 1}`, path }));
  }
  if (sheets.length === 0) throw new Error('cycler_tabular_xlsx_no_worksheets');
  return sheets.map((s) => ({ name: s.name, rows: parseSheetRows(texts.get(s.path) ?? '', shared, kinds, date1904) }));
}
