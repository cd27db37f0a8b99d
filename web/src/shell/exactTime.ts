// Exact time arithmetic. Measured times are signed integer tick counts (bigint) with a tick
// length in nanoseconds; decimal texts convert exactly, rounding half away from zero to 1 ns
// only where a text has finer digits. Seconds as doubles are derived values only.
//
// Calendar timestamps without a zone are read as UTC, so no result (and no digest built on
// one) depends on the machine's time zone or a daylight-saving change.

export type ExactTimeUnit = 'ns' | 'us' | 'ms' | 's' | 'min' | 'h';

/** Length of each exact unit in nanoseconds. */
export const TIME_UNIT_NS: Readonly<Record<ExactTimeUnit, bigint>> = {
  ns: 1n,
  us: 1_000n,
  ms: 1_000_000n,
  s: 1_000_000_000n,
  min: 60_000_000_000n,
  h: 3_600_000_000_000n,
};

const NS_PER_S = 1_000_000_000n;
const MAX_WRITTEN_EXPONENT = 2 ** 53;
const MAX_DECIMAL_EXPONENT = 1000;

// sign, integer digits [. fraction digits] | . fraction digits, [e sign digits]
const DECIMAL_PATTERN = /^([+-]?)(?:(\d+)(?:\.(\d*))?|\.(\d+))(?:[eE]([+-]?\d+))?$/;

function pow10(exponent: number): bigint {
  if (!Number.isInteger(exponent) || exponent < 0 || exponent > MAX_DECIMAL_EXPONENT) {
    throw new Error('Invalid decimal exponent: ' + exponent);
  }
  return 10n ** BigInt(exponent);
}

interface ExactDecimal {
  coefficient: bigint; // signed
  exponent: number; // value = coefficient × 10^exponent
}

function parseDecimal(text: string): ExactDecimal {
  const trimmed = text.trim();
  const m = DECIMAL_PATTERN.exec(trimmed);
  if (!m) throw new Error('Invalid decimal time value: ' + text);
  const [, sign, intDigits, fracAfterInt, fracOnly, expText] = m;
  const fraction = fracOnly ?? fracAfterInt ?? '';
  const digits = ((intDigits ?? '') + fraction).replace(/^0+/, '');
  let coefficient = digits === '' ? 0n : BigInt(digits);
  if (sign === '-') coefficient = -coefficient;
  let written = 0;
  if (expText !== undefined) {
    written = Number(expText);
    if (!Number.isSafeInteger(written) || Math.abs(written) >= MAX_WRITTEN_EXPONENT) {
      throw new Error('Decimal exponent is outside the supported range: ' + expText);
    }
  }
  const exponent = written - fraction.length;
  if (Math.abs(exponent) > MAX_DECIMAL_EXPONENT) {
    throw new Error('Decimal exponent is outside the supported range: ' + (expText ?? String(written)));
  }
  return { coefficient, exponent };
}

function unitNs(unit: ExactTimeUnit): bigint {
  const ns = TIME_UNIT_NS[unit];
  if (ns === undefined) throw new Error('Unknown time unit: ' + String(unit));
  return ns;
}

/** A decimal text in the given unit as whole nanoseconds, half rounded away from zero. */
export function decimalToTicksRounded(text: string, unit: ExactTimeUnit): bigint {
  const { coefficient, exponent } = parseDecimal(text);
  const u = unitNs(unit);
  if (exponent >= 0) return coefficient * u * pow10(exponent);
  const d = pow10(-exponent);
  const p = coefficient * u;
  const q = p / d; // bigint division truncates toward zero
  const r = p - q * d; // same sign as p
  if (2n * r >= d) return q + 1n;
  if (-2n * r >= d) return q - 1n;
  return q;
}

function toBig(value: bigint | number): bigint {
  return typeof value === 'bigint' ? value : BigInt(value);
}

/** ticks × resolution; the resolution must be positive. */
export function ticksToNanoseconds(ticks: bigint, timeResolutionNs: bigint): bigint {
  const res = toBig(timeResolutionNs);
  if (res <= 0n) throw new Error('timeResolutionNs must be greater than zero');
  return toBig(ticks) * res;
}

/** ns / 10⁹ as a double (the integer is first taken to the nearest double). */
export function nanosecondsToSeconds(ns: bigint): number {
  return Number(ns) / 1e9;
}

/** Seconds of a tick count; whole seconds and the remainder are converted apart, so the
 *  fraction keeps its precision for large times. */
export function ticksToSeconds(ticks: bigint, timeResolutionNs: bigint): number {
  const ns = ticksToNanoseconds(ticks, timeResolutionNs);
  const whole = ns / NS_PER_S;
  const rest = ns - whole * NS_PER_S;
  const seconds = Number(whole) + Number(rest) / 1e9;
  if (!Number.isFinite(seconds)) throw new Error('Elapsed time is too large to represent as seconds');
  return seconds;
}

/** The members of a row that fix its place in time order. */
export interface RowTimeKey {
  elapsedTimeTicks: bigint;
  timeResolutionNs: bigint;
  recordSequence: bigint;
}

/** The members of a row that fix its place in the canonical order. */
export interface CanonicalRowOrderKey extends RowTimeKey {
  rowId: string;
}

function cmpBig(a: bigint, b: bigint): -1 | 0 | 1 {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** By elapsed nanoseconds, then by recordSequence. */
export function compareRowsByElapsedTime(a: RowTimeKey, b: RowTimeKey): -1 | 0 | 1 {
  const ra = toBig(a.timeResolutionNs);
  const rb = toBig(b.timeResolutionNs);
  const byTime =
    ra === rb
      ? cmpBig(toBig(a.elapsedTimeTicks), toBig(b.elapsedTimeTicks))
      : cmpBig(toBig(a.elapsedTimeTicks) * ra, toBig(b.elapsedTimeTicks) * rb);
  if (byTime !== 0) return byTime;
  return cmpBig(toBig(a.recordSequence), toBig(b.recordSequence));
}

/** The one order of canonical rows: (elapsed ns, recordSequence, rowId). */
export function compareCanonicalRows(a: CanonicalRowOrderKey, b: CanonicalRowOrderKey): -1 | 0 | 1 {
  const c = compareRowsByElapsedTime(a, b);
  if (c !== 0) return c;
  return a.rowId < b.rowId ? -1 : a.rowId > b.rowId ? 1 : 0;
}

// [days (hyphens/blanks)] hours:mm:ss[.,fraction]
const DURATION_PATTERN = /^(?:(\d+)[-\s]+)?(\d+):(\d{1,2}):(\d{1,2}(?:[.,]\d+)?)$/;
// yyyy-mm-dd[T ]hh:mm[:ss[.,fraction]][Z|±hh[:]mm]
const CALENDAR_PATTERN =
  /^(\d{4})[-/](\d{1,2})[-/](\d{1,2})[Tt\s](\d{1,2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(?:([Zz])|([+-])(\d{2}):?(\d{2}))?$/;

const DAYS_IN_MONTH = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

function isLeapYear(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

function parseCalendar(m: RegExpExecArray): bigint | null {
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  const hour = Number(m[4]);
  const minute = Number(m[5]);
  const second = m[6] === undefined ? 0 : Number(m[6]);
  if (month < 1 || month > 12) return null;
  const monthDays = month === 2 && isLeapYear(year) ? 29 : DAYS_IN_MONTH[month - 1];
  if (day < 1 || day > monthDays) return null;
  if (hour > 23 || minute > 59 || second > 59) return null;
  let offsetMinutes = 0;
  if (m[9] !== undefined) {
    const oh = Number(m[10]);
    const om = Number(m[11]);
    if (oh > 23 || om > 59) return null;
    offsetMinutes = (m[9] === '-' ? -1 : 1) * (oh * 60 + om);
  }
  // A written zone shifts to UTC; no zone means UTC (never the machine's local zone).
  // Date.UTC reads years 0–99 as 1900–1999; setUTCFullYear takes the year as written.
  const date = new Date(Date.UTC(2000, 0, 1, hour, minute, second));
  date.setUTCFullYear(year, month - 1, day);
  const ms = date.getTime() - offsetMinutes * 60_000;
  if (!Number.isFinite(ms)) return null;
  let ns = BigInt(ms) * 1_000_000n;
  if (m[7] !== undefined) ns += decimalToTicksRounded('0.' + m[7], 's');
  return ns;
}

/**
 * A duration ("1-02:03:04.5", "02:03:04,25") or a calendar timestamp as integer nanoseconds;
 * null for empty or unrecognised text. Never fails.
 */
export function parseTimestampToNs(text: string | null | undefined): bigint | null {
  if (text === null || text === undefined) return null;
  const t = text.trim();
  if (t === '') return null;
  try {
    const d = DURATION_PATTERN.exec(t);
    if (d) {
      const days = d[1] === undefined ? 0n : BigInt(d[1]);
      const hours = BigInt(d[2]);
      const minutes = BigInt(d[3]);
      const seconds = decimalToTicksRounded(d[4].replace(',', '.'), 's');
      return days * 86_400n * NS_PER_S + hours * 3_600n * NS_PER_S + minutes * 60n * NS_PER_S + seconds;
    }
    const c = CALENDAR_PATTERN.exec(t);
    if (c) return parseCalendar(c);
  } catch {
    return null;
  }
  return null;
}

/** Converts one time column's cells (text and numeric value) to seconds. */
export type TimeColumnConverter = (text: string | null | undefined, value: number) => number;

const EXACT_UNIT_BY_FACTOR = new Map<number, ExactTimeUnit>([
  [1, 's'],
  [0.001, 'ms'],
  [0.000001, 'us'],
  [60, 'min'],
  [3600, 'h'],
]);

// |seconds| at or above this is an absolute clock reading rather than an elapsed time.
const ABSOLUTE_CLOCK_S = 10_000_000;

/**
 * One converter per time column. Calendar or duration texts are measured from the first
 * one; absolute clock readings (|s| ≥ 10⁷) are measured from the first one, exactly when the
 * unit is exact and the text parses; small numbers pass through as elapsed seconds.
 */
export function createTimeColumnConverter(secondsPerUnit: number): TimeColumnConverter {
  const exactUnit = EXACT_UNIT_BY_FACTOR.get(secondsPerUnit);
  let started = false;
  let exactOriginNs: bigint | null = null;
  let floatOriginS: number | null = null;

  const exactValueNs = (text: string | null | undefined): bigint | null => {
    if (exactUnit === undefined || text === null || text === undefined) return null;
    try {
      return decimalToTicksRounded(text.trim().replace(',', '.'), exactUnit);
    } catch {
      return null;
    }
  };

  return (text, value) => {
    if (text !== null && text !== undefined) {
      const t = parseTimestampToNs(text);
      if (t !== null) {
        if (!started) {
          started = true;
          exactOriginNs = t;
          floatOriginS = nanosecondsToSeconds(t);
          return 0;
        }
        if (exactOriginNs !== null) return nanosecondsToSeconds(t - exactOriginNs);
        if (floatOriginS !== null) return nanosecondsToSeconds(t) - floatOriginS;
        return nanosecondsToSeconds(t);
      }
    }
    if (!Number.isFinite(value)) return value;
    const s = value * secondsPerUnit;
    if (!started) {
      started = true;
      if (Math.abs(s) >= ABSOLUTE_CLOCK_S) {
        exactOriginNs = exactValueNs(text);
        // The floating origin is kept beside an exact one, so a later cell whose text does not
        // parse is still measured from the origin instead of passing through as a clock reading.
        floatOriginS = s;
        return 0;
      }
      return s;
    }
    if (exactOriginNs !== null) {
      const v = exactValueNs(text);
      if (v !== null) return nanosecondsToSeconds(v - exactOriginNs);
    }
    return floatOriginS !== null ? s - floatOriginS : s;
  };
}
