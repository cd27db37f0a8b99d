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

// ASCII of the two digits of 0 … 99, tens and units.
const TENS = Uint8Array.from({ length: 100 }, (_, i) => 48 + Math.floor(i / 10));
const UNITS = Uint8Array.from({ length: 100 }, (_, i) => 48 + (i % 10));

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
  return writePadded(buf, pos, lo, 9);
}

/** Digits of a non-negative 32-bit integer. */
function writeSmall(buf: Uint8Array, pos: number, x: number): number {
  let len = 1;
  while (len < 10 && x >= POW10[len]) len++;
  return writePadded(buf, pos, x, len);
}

/**
 * The last `count` digits of a non-negative 32-bit integer x below 10^count, zeros first where
 * it has fewer, two at a time; returns the position after them.
 */
function writePadded(buf: Uint8Array, pos: number, x: number, count: number): number {
  const end = pos + count;
  let k = end;
  while (k - pos >= 2) {
    const q = (x / 100) | 0;
    const r = x - q * 100;
    buf[--k] = UNITS[r];
    buf[--k] = TENS[r];
    x = q;
  }
  if (k > pos) buf[pos] = 48 + x;
  return end;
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

// log10(2), for the decimal exponent of a double from its binary one.
const LOG10_2 = 0.3010299956639812;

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
  bits[0] = a;
  const high = words[HIGH];
  const exponent = (high >>> 20) & 0x7ff; // a ≥ 1e-6 is normal
  // floor(log10 a) is this or one more; the range checks below settle which.
  let k = Math.floor((exponent - 1023) * LOG10_2);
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
    if (m >= 1e15) return -1; // 10^15 itself: left to the engine
    // m's 15 digits as 7 and 8; value = m · 10^−e, so k + 1 of them stand before the point.
    const mh = Math.floor(m / 1e8);
    return placePoint(buf, pos, mh, 7, m - mh * 1e8, k + 1);
  }
  // a's half unit in the last place; a power of two has a narrower interval below it.
  if (words[LOW] === 0 && (high & 0xfffff) === 0) return -1;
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
    let off = -Math.round(d0);
    const d = d0 + off;
    const ad = d < 0 ? -d : d;
    if (ad > 0.4999999) {
      // Near a tie between two candidates (float32 readings widened to double have short
      // binary expansions, so their x often ends in exactly .5): a narrow interval holds
      // neither, a wide one both, and of an exact tie String takes the even one. The rest is
      // left to the engine. x = xh + xl is exact (Dekker), and so is d at every scale here
      // (a multiple of 2^−50 or coarser), so an exact tie gives ad = 0.5 exactly.
      if (ad === 0.5 && Math.abs(bound - 0.5) > 1e-7) {
        if (bound < 0.5) continue;
        if (((xi % 2) + off) % 2 !== 0) off += d > 0 ? -1 : 1;
      } else if (bound < 0.4) continue;
      else return -1;
    } else if (Math.abs(ad - bound) < 1e-7) return -1;
    else if (ad >= bound) continue;
    // m = xi + off, split into digits − 8 high and 8 low digits. xi − hi · 1e8 is exact, and
    // within a few units of [0, 1e8) (the quotient's rounding, then the offset): one carry
    // brings it in.
    let hi = Math.floor(xi / 1e8);
    let lo = xi - hi * 1e8 + off;
    if (lo < 0) {
      lo += 1e8;
      hi -= 1;
    } else if (lo >= 1e8) {
      lo -= 1e8;
      hi += 1;
    }
    if (hi < POW10[digits - 9] || hi >= POW10[digits - 8]) return -1;
    return placePoint(buf, pos, hi, digits - 8, lo, k + 1);
  }
  return -1;
}
/**
 * Writes the decimal whose digits are hi (nh of them) followed by lo (8, zeros first), with
 * `whole` of them before the point ("0." and zeros first when none), trailing zeros of the
 * fraction dropped. Returns -1 when no fraction digit is left (not a non-integer text).
 */
function placePoint(buf: Uint8Array, pos: number, hi: number, nh: number, lo: number, whole: number): number {
  let p = pos;
  if (whole <= 0) {
    buf[p++] = 48;
    buf[p++] = 46;
    for (let z = 0; z < -whole; z++) buf[p++] = 48;
    p = writePadded(buf, writePadded(buf, p, hi, nh), lo, 8);
  } else if (whole <= nh) {
    // The point falls within hi.
    const scale = POW10[nh - whole];
    const hw = (hi / scale) | 0;
    p = writePadded(buf, p, hw, whole);
    buf[p++] = 46;
    p = writePadded(buf, writePadded(buf, p, hi - hw * scale, nh - whole), lo, 8);
  } else if (whole < nh + 8) {
    // The point falls within lo.
    const scale = POW10[nh + 8 - whole];
    const lw = (lo / scale) | 0;
    p = writePadded(buf, writePadded(buf, p, hi, nh), lw, whole - nh);
    buf[p++] = 46;
    p = writePadded(buf, p, lo - lw * scale, nh + 8 - whole);
  } else return -1;
  while (buf[p - 1] === 48) p--;
  return buf[p - 1] === 46 ? -1 : p;
}

const scratch = new Uint8Array(NUMBER_TEXT_MAX_BYTES + 8);

/** String(v) by way of writeNumberText (for tests and for callers that need the text). */
export function numberTextOf(v: number): string {
  const end = writeNumberText(scratch, 0, v);
  return String.fromCharCode.apply(null, scratch.subarray(0, end) as unknown as number[]);
}
