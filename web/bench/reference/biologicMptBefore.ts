// The EC-Lab .mpt reader as it was before it decoded the text once: the whole file decoded as
// strict UTF-8, then GB18030, then Windows-1252, and every cell trimmed and parsed on the general
// path. Kept unchanged only so that bench/mptRead.bench.ts can measure the ratio in one run;
// nothing else imports it.
import type { CyclerDatasetMetadata } from '../../src/pulse/canonical/types';
import { inferCurrentRangeMa, inferVoltageRangeV } from '../../src/formats/measurementResolution';
import { splitLines } from '../../src/formats/textDecoding';

const CHINESE_HINTS = ['时间', '电压', '电流', '质量', '活性', '工步', '循环', '备注'];

function stripUtf8Bom(bytes: Uint8Array): Uint8Array {
  return bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf ? bytes.subarray(3) : bytes;
}

function strictUtf8(bytes: Uint8Array): string | null {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

function decodeEcLabText(input: Uint8Array): string {
  const bytes = stripUtf8Bom(input);
  const utf8 = strictUtf8(bytes);
  if (utf8 !== null) return utf8;
  const gb = new TextDecoder('gb18030').decode(bytes);
  if (CHINESE_HINTS.some((w) => gb.includes(w))) return gb;
  const cp = new TextDecoder('windows-1252').decode(bytes);
  if (cp.includes('°') || cp.includes('µ') || cp.includes('EC-Lab ASCII FILE')) return cp;
  return gb;
}

/** Trimmed; a lone decimal comma (a comma and no point) becomes a point. */
function normalizeNumericText(text: string): string {
  const t = text.trim();
  if (t === '') return t;
  if (t.includes(',') && !t.includes('.')) return t.replace(',', '.');
  return t;
}

const DECIMAL_RE = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

const EXACT_POW10 = [1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15];

/**
 * The value of a short plain decimal ("-12.345" or "12,345"; at most 15 digits, one point or
 * comma, nothing else), else undefined. The digits make an exact integer m and 10^f is exact,
 * so m / 10^f is the correctly rounded value of the decimal: the number Number() reads.
 */
function shortDecimalValue(t: string): number | undefined {
  const n = t.length;
  if (n === 0 || n > 17) return undefined;
  let i = 0;
  const c0 = t.charCodeAt(0);
  const negative = c0 === 45; // '-'
  if (negative || c0 === 43 /* + */) i = 1;
  let m = 0;
  let digits = 0;
  let point = -1;
  for (; i < n; i++) {
    const c = t.charCodeAt(i);
    if (c >= 48 && c <= 57) {
      m = m * 10 + (c - 48);
      digits += 1;
    } else if ((c === 46 || c === 44) && point < 0) point = i;
    else return undefined;
  }
  if (digits === 0 || digits > 15) return undefined;
  const v = point < 0 ? m : m / EXACT_POW10[n - 1 - point];
  return negative ? -v : v;
}

/** A finite number written in plain decimal notation, else NaN. */
function parseNumericCell(text: string | null | undefined): number {
  if (text === null || text === undefined) return NaN;
  if (typeof text === 'string') {
    const fast = shortDecimalValue(text);
    if (fast !== undefined) return fast;
  }
  const t = normalizeNumericText(String(text));
  if (t === '' || !DECIMAL_RE.test(t)) return NaN;
  const v = Number(t);
  return Number.isFinite(v) ? v : NaN;
}

export type MptTimeUnit = 's' | 'ms' | 'min' | 'h';

export interface BiologicMptRecord {
  index: number;
  /** The time cell as written, trimmed, a lone decimal comma made a point. */
  timeRaw: string;
  timeUnit: MptTimeUnit;
  stepTimeS: number | null;
  voltageV: number;
  currentA: number;
  ns: number | null;
  mode: number | null;
  oxRed: number | null;
  temperatureC: number | null;
  qChargeAh: number | null;
  qDischargeAh: number | null;
  qNetAh: number | null;
}

export interface BiologicMptResult {
  records: BiologicMptRecord[];
  metadata: CyclerDatasetMetadata;
  warnings: string[];
}

const SIGNATURE = 'EC-Lab ASCII FILE';


interface ColumnAlias<U> {
  names: readonly string[];
  unit: U;
}

// Each quantity's alias rows in order; the first row with a name present in the header wins.
// EC-Lab writes averaged quantities in angle brackets (<I>/mA, <Ewe>/V); some exports use braces.
const TIME_ALIASES: ColumnAlias<MptTimeUnit>[] = [
  { names: ['time/s'], unit: 's' },
  { names: ['time/ms'], unit: 'ms' },
  { names: ['time/min'], unit: 'min' },
  { names: ['time/h'], unit: 'h' },
];
const VOLTAGE_ALIASES: ColumnAlias<number>[] = [
  { names: ['ewe/v', 'ecell/v', '{ewe}/v', '<ewe>/v', '<ecell>/v'], unit: 1 },
  { names: ['ewe/mv', 'ecell/mv', '{ewe}/mv', '<ewe>/mv', '<ecell>/mv'], unit: 0.001 },
];
const CURRENT_ALIASES: ColumnAlias<number>[] = [
  { names: ['{i/ma}', '{i }/ma', '{i}/ma', '<i>/ma', 'i/ma'], unit: 0.001 },
  { names: ['{i}/a', '<i>/a', 'i/a'], unit: 1 },
  { names: ['{i}/ua', '<i>/ua', 'i/ua', '{i}/µa', '<i>/µa', 'i/µa'], unit: 0.000001 },
  { names: ['{i}/na', '<i>/na', 'i/na'], unit: 0.000000001 },
];
const STEP_TIME_ALIASES: ColumnAlias<number>[] = [
  { names: ['step time/s', 't_step/s', 'step_time/s', 'step time', 't_step'], unit: 1 },
  { names: ['step time/ms', 't_step/ms', 'step_time/ms'], unit: 0.001 },
  { names: ['step time/min', 't_step/min', 'step_time/min'], unit: 60 },
  { names: ['step time/h', 't_step/h', 'step_time/h'], unit: 3600 },
];
const TEMPERATURE_ALIASES: ColumnAlias<number>[] = [
  { names: ['temperature/°c', 'temperature/c', 't/°c', 'temperature/℃'], unit: 1 },
];
const Q_CHARGE_ALIASES: ColumnAlias<number>[] = [{ names: ['q charge/ma.h', 'q charge/mah'], unit: 0.001 }];
const Q_DISCHARGE_ALIASES: ColumnAlias<number>[] = [{ names: ['q discharge/ma.h', 'q discharge/mah'], unit: 0.001 }];
const Q_NET_ALIASES: ColumnAlias<number>[] = [{ names: ['(q-qo)/ma.h', '(q-qo)/mah', '(q-qo)/c'], unit: 0.001 }];

interface FoundColumn<U> {
  index: number;
  name: string;
  unit: U;
}

function findColumn<U>(header: readonly string[], aliases: readonly ColumnAlias<U>[]): FoundColumn<U> | null {
  for (const row of aliases) {
    for (const name of row.names) {
      const index = header.indexOf(name);
      if (index >= 0) return { index, name, unit: row.unit };
    }
  }
  return null;
}

function normalizeColumnName(name: string): string {
  return name.trim().toLowerCase().replace(/\s+/g, ' ');
}

const NUMBER = '([+-]?[\\d.,]+(?:[eE][+-]?\\d+)?)';
const ACTIVE_MASS_RES = [
  new RegExp('Mass of active material\\s*:\\s*' + NUMBER + '\\s*(mg|g|ug|µg)?', 'i'),
  new RegExp('Characteristic mass\\s*:\\s*' + NUMBER + '\\s*(mg|g|ug|µg)?', 'i'),
];
const I_RANGE_RE = new RegExp('^I Range\\s*:\\s*' + NUMBER + '\\s*(uA|µA|mA|A)\\b', 'i');

function massToMg(value: number, unit: string | undefined): number {
  const u = (unit ?? 'mg').toLowerCase();
  if (u === 'g') return value * 1000;
  if (u === 'ug' || u === 'µg') return value / 1000;
  return value;
}

function readActiveMassMg(headerLines: readonly string[]): number | null {
  for (const re of ACTIVE_MASS_RES) {
    for (const line of headerLines) {
      const m = re.exec(line);
      if (!m) continue;
      const v = parseNumericCell(m[1]);
      if (Number.isFinite(v) && v > 0) return massToMg(v, m[2]);
    }
  }
  return null;
}

function readDeclaredRangeMa(headerLines: readonly string[]): number | null {
  for (const line of headerLines) {
    const m = I_RANGE_RE.exec(line.trim());
    if (!m) continue;
    const v = parseNumericCell(m[1]);
    if (!(Number.isFinite(v) && v > 0)) continue;
    const unit = m[2].toLowerCase();
    if (unit === 'a') return v * 1000;
    if (unit === 'ua' || unit === 'µa') return v / 1000;
    return v;
  }
  return null;
}

function readDeviceAndRemark(headerLines: readonly string[]): { device: string | null; remark: string | null } {
  let device: string | null = null;
  const parts: string[] = [];
  for (const line of headerLines) {
    if (line.trim() === '') continue;
    const colon = line.indexOf(':');
    if (colon < 0) continue;
    const keyText = line.slice(0, colon).trim();
    const key = keyText.toLowerCase();
    const value = line.slice(colon + 1).trim();
    if (value === '') continue;
    if (key === 'device') device = value;
    else if (key === 'comments' || key === 'electrode surface area' || key === 'technique') {
      parts.push(keyText + ': ' + value);
    }
  }
  if (parts.length === 0) {
    for (let i = 2; i < headerLines.length; i++) {
      const line = headerLines[i];
      if (line.trim() !== '' && !line.includes(':')) {
        parts.push(line.trim());
        break;
      }
    }
  }
  return { device, remark: parts.length > 0 ? parts.join(' | ') : null };
}

function optionalCell(cells: readonly string[], column: FoundColumn<number> | null, scale = 1): number | null {
  if (!column) return null;
  const v = parseNumericCell(cells[column.index]);
  return Number.isFinite(v) ? v * scale : null;
}

/** Reads an EC-Lab .mpt export; fails with a biologic_mpt_* code. */
export function parseBiologicMpt(bytes: Uint8Array): BiologicMptResult {
  const lines = splitLines(decodeEcLabText(bytes));
  if (!(lines[0] ?? '').replace(/^\uFEFF/, '').trim().startsWith(SIGNATURE)) {
    throw new Error('biologic_mpt_signature_invalid');
  }
  let headerCount: number | null = null;
  for (let i = 1; i < Math.min(15, lines.length); i++) {
    const m = /^nb header lines\s*:\s*(\d+)$/i.exec(lines[i].trim());
    if (m) {
      headerCount = Number(m[1]);
      break;
    }
  }
  if (headerCount === null || headerCount < 2) throw new Error('biologic_mpt_header_lines_missing');
  if (lines.length < headerCount) throw new Error('biologic_mpt_header_truncated');
  let headerIndex = headerCount - 1;
  if (lines[headerIndex].trim() === '' && headerIndex + 1 < lines.length) headerIndex += 1;
  const headerLine = lines[headerIndex];
  const byTab = headerLine.includes('\t');
  const split = byTab
    ? (line: string) => line.split('\t').map((c) => c.trim())
    : (line: string) => {
        const t = line.trim();
        return t === '' ? [] : t.split(/\s+/);
      };
  const header = split(headerLine).map(normalizeColumnName);

  const time = findColumn(header, TIME_ALIASES);
  if (!time) throw new Error('biologic_mpt_missing_time_column');
  const voltage = findColumn(header, VOLTAGE_ALIASES);
  if (!voltage) throw new Error('biologic_mpt_missing_voltage_column');
  const current = findColumn(header, CURRENT_ALIASES);
  if (!current) throw new Error('biologic_mpt_missing_current_column');
  const stepTime = findColumn(header, STEP_TIME_ALIASES);
  const nsCol = findColumn(header, [{ names: ['ns'], unit: 1 }]);
  const modeCol = findColumn(header, [{ names: ['mode'], unit: 1 }]);
  const oxRedCol = findColumn(header, [{ names: ['ox/red'], unit: 1 }]);
  const tempCol = findColumn(header, TEMPERATURE_ALIASES);
  const qCharge = findColumn(header, Q_CHARGE_ALIASES);
  const qDischarge = findColumn(header, Q_DISCHARGE_ALIASES);
  const qNet = findColumn(header, Q_NET_ALIASES);
  const qNetScale = qNet && qNet.name.endsWith('/c') ? 1 / 3600 : 0.001;

  const records: BiologicMptRecord[] = [];
  for (let i = headerIndex + 1; i < lines.length; i++) {
    const line = lines[i];
    if (line.trim() === '') continue;
    const cells = split(line);
    const timeRaw = normalizeNumericText(cells[time.index] ?? '');
    if (timeRaw === '' || !Number.isFinite(parseNumericCell(timeRaw))) continue;
    const v = parseNumericCell(cells[voltage.index]);
    const c = parseNumericCell(cells[current.index]);
    if (!Number.isFinite(v) || !Number.isFinite(c)) continue;
    records.push({
      index: records.length,
      timeRaw,
      timeUnit: time.unit,
      stepTimeS: optionalCell(cells, stepTime, stepTime?.unit ?? 1),
      voltageV: v * voltage.unit,
      currentA: c * current.unit,
      ns: optionalCell(cells, nsCol),
      mode: optionalCell(cells, modeCol),
      oxRed: optionalCell(cells, oxRedCol),
      temperatureC: optionalCell(cells, tempCol),
      qChargeAh: optionalCell(cells, qCharge, 0.001),
      qDischargeAh: optionalCell(cells, qDischarge, 0.001),
      qNetAh: optionalCell(cells, qNet, qNetScale),
    });
  }
  if (records.length === 0) throw new Error('biologic_mpt_contains_no_valid_records');

  const headerLines = lines.slice(0, headerIndex);
  const declaredRange = readDeclaredRangeMa(headerLines);
  const { device, remark } = readDeviceAndRemark(headerLines);
  const warnings = ['BioLogic EC-Lab .mpt ASCII profile is provisional.'];
  if (declaredRange === null) {
    warnings.push(
      'BioLogic I Range header was absent or non-numeric; current full-scale range is inferred from peak observed current.',
    );
  }
  const metadata: CyclerDatasetMetadata = {
    parserProfileId: 'biologic-mpt-ascii-v1',
    parserProfileVersion: '1.0.0-provisional',
    approvalState: 'provisional',
    instrumentId: device ?? 'BioLogic',
    channelId: null,
    testId: null,
    testGuid: null,
    clientVersion: 'EC-Lab',
    serverVersion: null,
    firmwareVersion: null,
    activeMassMg: readActiveMassMg(headerLines),
    remark,
    currentRangeMa: inferCurrentRangeMa(records, declaredRange),
    voltageRangeV: inferVoltageRangeV(records),
    sourceTimeResolutionNs: 1_000_000n,
    programSteps: [],
  };
  return { records, metadata, warnings };
}
