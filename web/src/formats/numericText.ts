// Numbers and lines in instrument text, one copy for every front-end reader: the decimal pattern
// (linear time, at most 64 characters), the lone decimal comma, and the rule that a cell whose
// value is not finite ("inf", "nan", "1e400", "-1e309") is not a number. Also the longest line a
// table reader splits into fields or scans for a header.

/** Longest cell text read as a number: real cells have at most about 25 characters. */
export const MAX_NUMBER_TEXT_LENGTH = 64;

/**
 * Longest text line that a table reader splits into fields or scans for a header. A longer line
 * is not a table line: it is no header and no data row (real exports stay far below, even with
 * hundreds of columns).
 */
export const MAX_TABLE_LINE_LENGTH = 65_536;

// Integer part and fraction cannot share a digit, so a failing match gives back each digit once.
const DECIMAL_RE = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

/** True when the whole text is a decimal number (sign, point and exponent allowed), at most 64 characters. */
export function isDecimalText(text: string): boolean {
  return text.length <= MAX_NUMBER_TEXT_LENGTH && DECIMAL_RE.test(text);
}

/** The finite value of a plain decimal text (no blanks, no comma), else NaN. */
export function decimalValue(text: string): number {
  if (!isDecimalText(text)) return NaN;
  const v = Number(text);
  return Number.isFinite(v) ? v : NaN;
}

/** Trimmed; a text with a comma and no point has its first comma read as the point. */
export function normalizeNumericText(text: string): string {
  const t = text.trim();
  if (t === '') return t;
  if (t.includes(',') && !t.includes('.')) return t.replace(',', '.');
  return t;
}

const EXACT_POW10 = [
  1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20,
  1e21, 1e22,
];

/**
 * The value of the cell t[start, n) when it is a decimal without blanks ("-12.345",
 * "3,4228721E+000": one point or comma, an optional exponent), else undefined (the general path
 * decides). When its digits make an exact integer m below 2^53 and its scale 10^k has |k| ≤ 22,
 * m × 10^k (or m / 10^−k) is one correctly rounded operation on exact numbers: the value Number()
 * reads. Otherwise Number() reads it, the comma made a point; a value that is not finite is NaN.
 */
function simpleDecimalValue(t: string, start: number, n: number): number | undefined {
  if (n === start || n - start > 32) return undefined;
  let i = start;
  const c0 = t.charCodeAt(start);
  const negative = c0 === 45; // '-'
  if (negative || c0 === 43 /* + */) i += 1;
  // Digits before and after the separator in two loops (the hot path of every table reader).
  let m = 0;
  const integerAt = i;
  for (; i < n; i++) {
    const d = t.charCodeAt(i) - 48;
    if (d < 0 || d > 9) break;
    m = m * 10 + d;
  }
  let digits = i - integerAt;
  let fraction = 0;
  let separator = -1;
  const s = i < n ? t.charCodeAt(i) : -1;
  if (s === 46 || s === 44) {
    separator = i;
    i += 1;
    const fractionAt = i;
    for (; i < n; i++) {
      const d = t.charCodeAt(i) - 48;
      if (d < 0 || d > 9) break;
      m = m * 10 + d;
    }
    fraction = i - fractionAt;
    digits += fraction;
  }
  if (digits === 0) return undefined;
  let exponent = 0;
  if (i < n) {
    const e = t.charCodeAt(i);
    if (e !== 101 && e !== 69) return undefined; // 'e' / 'E'
    i += 1;
    let expNegative = false;
    const sign = i < n ? t.charCodeAt(i) : -1;
    if (sign === 45 || sign === 43) {
      expNegative = sign === 45;
      i += 1;
    }
    const exponentAt = i;
    for (; i < n; i++) {
      const c = t.charCodeAt(i);
      if (c < 48 || c > 57) return undefined;
      exponent = exponent * 10 + (c - 48);
    }
    if (i === exponentAt) return undefined;
    if (expNegative) exponent = -exponent;
  }
  const k = exponent - fraction;
  if (m <= Number.MAX_SAFE_INTEGER && k <= 22 && k >= -22) {
    const v = k >= 0 ? m * EXACT_POW10[k] : m / EXACT_POW10[-k];
    return negative ? -v : v;
  }
  const comma = separator >= 0 && t.charCodeAt(separator) === 44;
  const v = Number(comma ? t.slice(start, separator) + '.' + t.slice(separator + 1, n) : t.slice(start, n));
  return Number.isFinite(v) ? v : NaN;
}

/**
 * A cell as a number: trimmed, a lone decimal comma read as the point, then as a whole a decimal
 * number of at most 64 characters with a finite value; anything else (blank, text, "inf", "nan",
 * "1e400") is NaN.
 */
export function parseNumericCell(text: string | null | undefined): number {
  if (text === null || text === undefined) return NaN;
  const s = String(text);
  const fast = simpleDecimalValue(s, 0, s.length);
  if (fast !== undefined) return fast;
  const t = normalizeNumericText(s);
  if (t === '' || !isDecimalText(t)) return NaN;
  const v = Number(t);
  return Number.isFinite(v) ? v : NaN;
}

/** parseNumericCell of text.slice(start, end); a short plain decimal is read in place. */
export function parseNumericCellAt(text: string, start: number, end: number): number {
  const fast = simpleDecimalValue(text, start, end);
  return fast !== undefined ? fast : parseNumericCell(text.slice(start, end));
}

/**
 * The value of the cell bytes[start, end) when it is a plain decimal of ASCII characters that
 * `simpleDecimalValue` reads exactly (one point or comma, an optional exponent, its digits an
 * integer below 2^53 and its scale 10^k with |k| ≤ 22): the value parseNumericCell gives its
 * text. Otherwise undefined, and the caller reads the cell's text.
 */
export function exactDecimalBytesValue(bytes: Uint8Array, start: number, end: number): number | undefined {
  if (end === start || end - start > 32) return undefined;
  let i = start;
  const c0 = bytes[start];
  const negative = c0 === 45; // '-'
  if (negative || c0 === 43 /* + */) i += 1;
  let m = 0;
  const integerAt = i;
  for (; i < end; i++) {
    const d = bytes[i] - 48;
    if (d < 0 || d > 9) break;
    m = m * 10 + d;
  }
  let digits = i - integerAt;
  let fraction = 0;
  const s = i < end ? bytes[i] : -1;
  if (s === 46 || s === 44) {
    i += 1;
    const fractionAt = i;
    for (; i < end; i++) {
      const d = bytes[i] - 48;
      if (d < 0 || d > 9) break;
      m = m * 10 + d;
    }
    fraction = i - fractionAt;
    digits += fraction;
  }
  if (digits === 0) return undefined;
  let exponent = 0;
  if (i < end) {
    const e = bytes[i];
    if (e !== 101 && e !== 69) return undefined; // 'e' / 'E'
    i += 1;
    let expNegative = false;
    const sign = i < end ? bytes[i] : -1;
    if (sign === 45 || sign === 43) {
      expNegative = sign === 45;
      i += 1;
    }
    const exponentAt = i;
    for (; i < end; i++) {
      const c = bytes[i];
      if (c < 48 || c > 57) return undefined;
      exponent = exponent * 10 + (c - 48);
    }
    if (i === exponentAt) return undefined;
    if (expNegative) exponent = -exponent;
  }
  const k = exponent - fraction;
  if (m > Number.MAX_SAFE_INTEGER || k > 22 || k < -22) return undefined;
  const v = k >= 0 ? m * EXACT_POW10[k] : m / EXACT_POW10[-k];
  return negative ? -v : v;
}
