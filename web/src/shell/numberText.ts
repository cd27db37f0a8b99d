// A finite number's ECMAScript Number-to-String text written straight into a byte buffer as
// ASCII, with no intermediate string for the common cases: safe integers, and non-integers
// between 1e-6 and 1e14 whose shortest round-trip form has 15, 16 or 17 significant digits
// (values read from text, and float32 readings widened to double, such as 3.5999999046325684).
// Every case the exact arithmetic below cannot settle with a clear margin is handed to the
// engine's own conversion, so the text is always exactly String(v).

/** The longest text writeNumberText can write ("-1.2345678901234567e-308" and the like). */
export const NUMBER_TEXT_MAX_BYTES = 26;

const POW10 = [1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22];

// Veltkamp halves of each power of ten (for exact products without a fused multiply-add).
const SPLITTER = 134217729; // 2^27 + 1
const POW10_HI = POW10.map((p) => {
  const c = SPLITTER * p;
  return c - (c - p);
});
const POW10_LO = POW10.map((p, i) => p - POW10_HI[i]);

const bits = new Float64Array(1);
const words = new Uint32Array(bits.buffer);
// Index of the high word of a double in this machine's byte order.
const HIGH = new Uint8Array(new Float64Array([1]).buffer)[7] === 0x3f ? 1 : 0;
const LOW = 1 - HIGH;

// Digits of the candidate are gathered here before the decimal point is placed.
const digitBuf = new Uint8Array(24);

function writeEngineText(buf: Uint8Array, pos: number, v: number): number {
  const text = '' + v;
  for (let i = 0; i < text.length; i++) buf[pos++] = text.charCodeAt(i);
  return pos;
}

/** A non-negative safe integer's digits (in 32-bit integer steps: a double's % is dear). */
function writeDigits(buf: Uint8Array, pos: number, x: number): number {
  if (x < 1e9) return writeSmall(buf, pos, x | 0);
  const hi = Math.floor(x / 1e9);
  const lo = (x - hi * 1e9) | 0; // exact: hi · 1e9 is an exact double below 2^53
  pos = writeSmall(buf, pos, hi);
  for (let k = pos + 8, r = lo; k >= pos; k--) {
    const q = (r / 10) | 0;
    buf[k] = 48 + r - q * 10;
    r = q;
  }
  return pos + 9;
}

/** Digits of a non-negative 32-bit integer. */
function writeSmall(buf: Uint8Array, pos: number, x: number): number {
  let len = 1;
  while (len < 10 && x >= POW10[len]) len++;
  const end = pos + len;
  for (let k = end - 1; k >= pos; k--) {
    const q = (x / 10) | 0;
    buf[k] = 48 + x - q * 10;
    x = q;
  }
  return end;
}

/** Appends the digits of a 32-bit integer to digitBuf backwards from nd: `count` of them, or all. */
function pushDigits(x: number, nd: number, count: number): number {
  if (count > 0) {
    for (let i = 0; i < count; i++) {
      const q = (x / 10) | 0;
      digitBuf[nd++] = 48 + x - q * 10;
      x = q;
    }
    return nd;
  }
  while (x > 0) {
    const q = (x / 10) | 0;
    digitBuf[nd++] = 48 + x - q * 10;
    x = q;
  }
  return nd;
}

/**
 * Writes String(v) of a finite number v at buf[pos] (room for NUMBER_TEXT_MAX_BYTES needed) and
 * returns the position after it. Non-finite values are written as the engine spells them; the
 * caller decides whether they are allowed.
 */
export function writeNumberText(buf: Uint8Array, pos: number, v: number): number {
  if (Number.isSafeInteger(v)) {
    if (v < 0) {
      buf[pos++] = 45;
      return writeDigits(buf, pos, -v);
    }
    return writeDigits(buf, pos, v); // −0 is 0 here too
  }
  const a = v < 0 ? -v : v;
  if (!(a >= 1e-6 && a < 1e14)) return writeEngineText(buf, pos, v);
  const end = writeFraction(buf, v < 0 ? pos + 1 : pos, a);
  if (end < 0) return writeEngineText(buf, pos, v);
  if (v < 0) buf[pos] = 45;
  return end;
}

/**
 * The shortest round-trip text of a non-integer a in [1e-6, 1e14), or -1 when it is not
 * settled here. k is the decimal exponent of a's leading digit; a candidate of n significant
 * digits is an integer m near x = a·10^(n−1−k).
 *
 * 15 digits: x < 1e15, so x and m are exact doubles, and m reads back as a exactly when the
 * correctly rounded quotient m / 10^e equals a. A decimal that reads back as a lies within
 * a's rounding interval, which at 15 digits is narrower than 0.12 around x (rounding of the
 * product included), so m = round(x) is the only candidate and the shortest one once its
 * trailing zeros are dropped.
 *
 * 16 and 17 digits: m may exceed 2^53, so x is formed exactly as a sum of two doubles and m as
 * round(x) plus a small offset. m reads back as a when |m − x| is less than half of a's unit in
 * the last place times 10^e; m = round(x) is the closest candidate, the one String(x) picks. Cases
 * within a small margin of a tie, of the interval's edge, or of a power of two (whose interval
 * is not symmetric) are left to the engine. 17 digits always suffice.
 */
function writeFraction(buf: Uint8Array, pos: number, a: number): number {
  let k = Math.floor(Math.log10(a));
  let e = 14 - k;
  let x = a * POW10[e];
  if (x >= 1e15) {
    k += 1;
    e -= 1;
    x = a * POW10[e];
  } else if (x < 1e14) {
    k -= 1;
    e += 1;
    x = a * POW10[e];
  }
  if (e < 1 || e > 20 || x < 1e14 || x >= 1e15) return -1;
  // 15 digits or fewer.
  const m = Math.round(x);
  if (m / POW10[e] === a) {
    // digits of m (15 of them when m < 1e15; m = 1e15 has 16 and is also right)
    const mh = Math.floor(m / 1e8);
    const ml = m - mh * 1e8; // exact, as below
    const nd = pushDigits(mh | 0, pushDigits(ml | 0, 0, 8), 0);
    // digitBuf holds the digits backwards; value = m · 10^−e
    return placePoint(buf, pos, nd, nd - e, true);
  }
  // a's half unit in the last place; a power of two has a narrower interval below it.
  bits[0] = a;
  if (words[LOW] === 0 && (words[HIGH] & 0xfffff) === 0) return -1;
  const exponent = (words[HIGH] >>> 20) & 0x7ff; // a ≥ 1e-6 is normal
  words[HIGH] = (exponent - 53) << 20;
  words[LOW] = 0;
  const halfUlp = bits[0]; // 2^(exponent − 1023 − 53)
  // Veltkamp halves of a.
  const c = SPLITTER * a;
  const ah = c - (c - a);
  const al = a - ah;
  for (let digits = 16; digits <= 17; digits++) {
    const f = e + digits - 15;
    const p = POW10[f];
    // x = xh + xl exactly (Dekker's product).
    const ph = POW10_HI[f];
    const pl = POW10_LO[f];
    const xh = a * p;
    const xl = ah * ph - xh + ah * pl + al * ph + al * pl;
    const bound = halfUlp * p; // exact: a power of two times an exact power of ten
    const xi = Math.round(xh);
    const d0 = xi - xh - xl; // (xi − xh) is exact; the rest is off by far less than the margins
    const off = -Math.round(d0);
    const d = d0 + off;
    const ad = d < 0 ? -d : d;
    if (ad > 0.4999999 || Math.abs(ad - bound) < 1e-7) return -1;
    if (ad >= bound) continue;
    // m = xi + off, split into 9 high and 8 low digits.
    let hi = Math.floor(xi / 1e8);
    let lo = xi - hi * 1e8;
    if (lo < 0) {
      lo += 1e8;
      hi -= 1;
    } else if (lo >= 1e8) {
      lo -= 1e8;
      hi += 1;
    }
    lo += off;
    if (lo < 0) {
      lo += 1e8;
      hi -= 1;
    } else if (lo >= 1e8) {
      lo -= 1e8;
      hi += 1;
    }
    if (hi < POW10[digits - 9] || hi >= POW10[digits - 8]) return -1;
    const nd = pushDigits(hi | 0, pushDigits(lo | 0, 0, 8), 0);
    return placePoint(buf, pos, nd, k + 1, false);
  }
  return -1;
}

/**
 * Writes the nd digits held backwards in digitBuf with `whole` of them before the decimal
 * point (zero or fewer: "0." and zeros first), trailing zeros of the fraction dropped.
 * Returns -1 when no fraction digit is left (not a non-integer text).
 */
function placePoint(buf: Uint8Array, pos: number, nd: number, whole: number, allowShort: boolean): number {
  let low = 0; // index of the last significant digit (digitBuf is backwards)
  while (low < nd && digitBuf[low] === 48) low++;
  if (low >= nd) return -1;
  if (!allowShort && whole > nd) return -1;
  if (whole >= nd - low) return -1; // no fraction digit: an integer text
  if (whole > 0) {
    for (let i = nd - 1; i >= nd - whole; i--) buf[pos++] = digitBuf[i];
    buf[pos++] = 46;
    for (let i = nd - whole - 1; i >= low; i--) buf[pos++] = digitBuf[i];
  } else {
    buf[pos++] = 48;
    buf[pos++] = 46;
    for (let z = 0; z < -whole; z++) buf[pos++] = 48;
    for (let i = nd - 1; i >= low; i--) buf[pos++] = digitBuf[i];
  }
  return pos;
}

const scratch = new Uint8Array(NUMBER_TEXT_MAX_BYTES + 8);

/** String(v) by way of writeNumberText (for tests and for callers that need the text). */
export function numberTextOf(v: number): string {
  const end = writeNumberText(scratch, 0, v);
  return String.fromCharCode.apply(null, scratch.subarray(0, end) as unknown as number[]);
}
