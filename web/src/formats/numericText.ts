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
 * The value of a decimal cell without blanks ("-12.345", "3,4228721E+000": one point or comma, an
 * optional exponent) when its digits make an exact integer m below 2^53 and the scale 10^k has
 * |k| ≤ 22: then m × 10^k (or m / 10^−k) is one correctly rounded operation on exact numbers, the
 * value Number() reads. Undefined for anything else, which takes the general path.
 */
function exactDecimalValue(t: string): number | undefined {
  const n = t.length;
  if (n === 0 || n > 32) return undefined;
  let i = 0;
  const c0 = t.charCodeAt(0);
  const negative = c0 === 45; // '-'
  if (negative || c0 === 43 /* + */) i = 1;
  let m = 0;
  let digits = 0;
  let fraction = 0;
  let point = false;
  for (; i < n; i++) {
    const c = t.charCodeAt(i);
    if (c >= 48 && c <= 57) {
      m = m * 10 + (c - 48);
      digits += 1;
      if (point) fraction += 1;
    } else if ((c === 46 || c === 44) && !point) point = true;
    else break;
  }
  if (digits === 0 || m > Number.MAX_SAFE_INTEGER) return undefined;
  let exponent = 0;
  if (i < n) {
    const e = t.charCodeAt(i);
    if (e !== 101 && e !== 69) return undefined; // 'e' / 'E'
    i += 1;
    let expNegative = false;
    const s = t.charCodeAt(i);
    if (s === 45 || s === 43) {
      expNegative = s === 45;
      i += 1;
    }
    const start = i;
    for (; i < n; i++) {
      const c = t.charCodeAt(i);
      if (c < 48 || c > 57) return undefined;
      exponent = exponent * 10 + (c - 48);
    }
    if (i === start || exponent > 999) return undefined;
    if (expNegative) exponent = -exponent;
  }
  const k = exponent - fraction;
  if (k > 22 || k < -22) return undefined;
  const v = k >= 0 ? m * EXACT_POW10[k] : m / EXACT_POW10[-k];
  return negative ? -v : v;
}

/**
 * A cell as a number: trimmed, a lone decimal comma read as the point, then as a whole a decimal
 * number of at most 64 characters with a finite value; anything else (blank, text, "inf", "nan",
 * "1e400") is NaN.
 */
export function parseNumericCell(text: string | null | undefined): number {
  if (text === null || text === undefined) return NaN;
  const s = String(text);
  const fast = exactDecimalValue(s);
  if (fast !== undefined) return fast;
  const t = normalizeNumericText(s);
  if (t === '' || !isDecimalText(t)) return NaN;
  const v = Number(t);
  return Number.isFinite(v) ? v : NaN;
}
