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
 * reads. Otherwise `exactScaledDecimal` reads up to 19 significant digits, and failing that
 * Number() reads it, the comma made a point; a value that is not finite is NaN.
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
  const mantissaEnd = i;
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
  if (m === 0) return negative ? -0 : 0;
  let hi = 0;
  let lo = 0;
  let count = 0;
  for (let j = integerAt; j < mantissaEnd; j++) {
    const d = t.charCodeAt(j) - 48;
    if (d < 0 || (count === 0 && d === 0)) continue; // the separator, a leading zero
    if (count++ < 15) hi = hi * 10 + d;
    else lo = lo * 10 + d;
  }
  const scaled = count <= 19 ? exactScaledDecimal(hi, count - 15, lo, k) : undefined;
  if (scaled !== undefined) return negative ? -scaled : scaled;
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
 * `simpleDecimalValue` reads without Number() (one point or comma, an optional exponent, and
 * digits and scale that the one-operation path or `exactScaledDecimal` read): the value
 * parseNumericCell gives its text. Otherwise undefined, and the caller reads the cell's text.
 */
export function exactDecimalBytesValue(bytes: Uint8Array, start: number, end: number): number | undefined {
  return exactDecimalBytesInto(bytes, start, end, VALUE, 0) ? VALUE[0] : undefined;
}

const VALUE = new Float64Array(1);

/**
 * `exactDecimalBytesValue` written to out[at] (true), or false when undefined: a caller that reads
 * many cells keeps their values in an array, not each in a number object of its own.
 */
export function exactDecimalBytesInto(bytes: Uint8Array, start: number, end: number, out: Float64Array, at: number): boolean {
  if (end === start || end - start > 32) return false;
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
  if (digits === 0) return false;
  const mantissaEnd = i;
  let exponent = 0;
  if (i < end) {
    const e = bytes[i];
    if (e !== 101 && e !== 69) return false; // 'e' / 'E'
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
      if (c < 48 || c > 57) return false;
      exponent = exponent * 10 + (c - 48);
    }
    if (i === exponentAt) return false;
    if (expNegative) exponent = -exponent;
  }
  const k = exponent - fraction;
  if (m <= Number.MAX_SAFE_INTEGER && k <= 22 && k >= -22) {
    const v = k >= 0 ? m * EXACT_POW10[k] : m / EXACT_POW10[-k];
    out[at] = negative ? -v : v;
    return true;
  }
  if (m === 0) {
    out[at] = negative ? -0 : 0;
    return true;
  }
  let hi = 0;
  let lo = 0;
  let count = 0;
  for (let j = integerAt; j < mantissaEnd; j++) {
    const d = bytes[j] - 48;
    if (d < 0 || (count === 0 && d === 0)) continue; // the separator, a leading zero
    if (count++ < 15) hi = hi * 10 + d;
    else lo = lo * 10 + d;
  }
  const scaled = count <= 19 ? exactScaledDecimal(hi, count - 15, lo, k) : undefined;
  if (scaled === undefined) return false;
  out[at] = negative ? -scaled : scaled;
  return true;
}

// The exact path for the decimals the one-operation path above cannot read (digits making an
// integer above 2^53, or a scale beyond 10^±22, as in "6,092006547583474E-010"; at most 19
// significant digits): the product of the digits and the power of ten, each held as an
// unevaluated sum of two numbers, carried to about 100 bits, then rounded once. The error of that
// product has a proven bound; when the two roundings of its lowest and highest possible value
// agree, every value in between (the exact one among them) rounds to the same number, which is
// the value Number() reads (correctly rounded). Otherwise (a decimal within about 2^-94 of its
// size from the midpoint between two numbers) the caller reads the text.

const SPLIT = 134_217_729; // 2^27 + 1: splits a number into two halves of 26 and 27 bits
const TWO_POW_60 = 1_152_921_504_606_846_976;
const POW10_MIN = -300;
const POW10_MAX = 290;
// 10^k ≈ POW10_HI[k − POW10_MIN] + POW10_LO[k − POW10_MIN] within 2^-104 × 10^k; filled on first use (NaN before).
const POW10_HI = new Float64Array(POW10_MAX - POW10_MIN + 1).fill(NaN);
const POW10_LO = new Float64Array(POW10_MAX - POW10_MIN + 1);
const BITS = new DataView(new ArrayBuffer(8));

/** Puts 10^k into the table as the number nearest it and the remainder, read from exact integers. */
function fillPow10(k: number): void {
  const high = Number(`1e${k}`); // correctly rounded, and a normal number over the whole range
  let low: number;
  if (k >= 0) {
    low = Number(10n ** BigInt(k) - BigInt(high));
  } else {
    // high = f / 2^s exactly; 10^k − high = (2^s − f × 10^−k) / (10^−k × 2^s).
    BITS.setFloat64(0, high);
    const word = BITS.getBigUint64(0);
    const f = (word & 0xfffffffffffffn) | 0x10000000000000n;
    const s = 1075n - (word >> 52n);
    const ten = 10n ** BigInt(-k);
    const num = (1n << s) - f * ten;
    const den = ten << s;
    const size = (x: bigint) => x.toString(2).length;
    const magnitude = num < 0n ? -num : num;
    // 64 bits of the quotient, cut off: the error is below 2^-63 of it, then one rounding.
    const shift = magnitude === 0n ? 0 : 64 + size(den) - size(magnitude);
    let v = magnitude === 0n ? 0 : Number((magnitude << BigInt(shift)) / den);
    for (let left = shift; left > 0; left -= 60) v /= left >= 60 ? TWO_POW_60 : 2 ** left;
    low = num < 0n ? -v : v;
  }
  POW10_HI[k - POW10_MIN] = high;
  POW10_LO[k - POW10_MIN] = low;
}

/** a × b − p exactly, for p = a × b rounded (Dekker's product of the two numbers' halves). */
function productError(a: number, b: number, p: number): number {
  const c = SPLIT * a;
  const aH = c - (c - a);
  const aL = a - aH;
  const d = SPLIT * b;
  const bH = d - (d - b);
  const bL = b - bH;
  return aH * bH - p + aH * bL + aL * bH + aL * bL;
}

/**
 * (hi × 10^r + lo) × 10^k correctly rounded, for digits hi < 10^15, lo < 10^r, r ≤ 4 (r < 0 when
 * there are fewer than 16 digits: then lo is 0 and the integer is hi), and hi > 0; undefined when the
 * rounding is not certain or the value lies outside about 10^±270.
 */
function exactScaledDecimal(hi: number, r: number, lo: number, k: number): number | undefined {
  if (k < POW10_MIN || k > POW10_MAX) return undefined;
  // The integer as m1 + m0, exactly: hi × 10^r = p + pe (Dekker's product), then p + lo = m1 + se.
  let m1 = hi;
  let m0 = 0;
  if (r > 0) {
    const ten = EXACT_POW10[r];
    const p = hi * ten;
    const pe = productError(hi, ten, p);
    m1 = p + lo;
    const b = m1 - p;
    const se = p - (m1 - b) + (lo - b);
    m0 = pe + se; // two integers below 2^11: exact
  }
  const at = k - POW10_MIN;
  if (POW10_HI[at] !== POW10_HI[at]) fillPow10(k);
  const p1 = POW10_HI[at];
  const p0 = POW10_LO[at];
  // m1 × p1 = h + l exactly (Dekker's product; no overflow or underflow in the range checked below).
  const h = m1 * p1;
  if (!(h > 1.2e-271 && h < 8.5e270)) return undefined; // within 2^-900 … 2^900
  const l = productError(m1, p1, h);
  // The rest of the product; its terms are each below about 2^-51 × h, so that with the rounding of
  // each operation, the term left out (m0 × p0) and the table's error, the exact product differs
  // from h + t by less than 2^-100 × h. The bound taken is 32 times that.
  const t = l + (m1 * p0 + m0 * p1);
  const bound = h * 2 ** -95;
  const low = h + (t - bound);
  return low === h + (t + bound) ? low : undefined;
}
