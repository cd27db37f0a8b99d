// The exact path for long mantissas and large scales against Number(), the independent truth
// (the engine's correctly rounded reading): random cells as EC-Lab writes them, random digit
// strings, decimals exactly halfway between two numbers and decimals within a unit in the 19th
// digit of such a midpoint, subnormals, zeros, overflow, long mantissas, point and comma.
// NEROVIX_ROUNDING_CASES=5000000 runs that many cases of each kind (default 40,000), and
// NEROVIX_ROUNDING_SEED another sequence of them.
import { describe, expect, it } from 'vitest';
import { exactDecimalBytesValue, parseNumericCell } from './numericText';

const CASES = Number(process.env.NEROVIX_ROUNDING_CASES ?? 40_000);

let seed = Number(process.env.NEROVIX_ROUNDING_SEED ?? 0x9e3779b9) | 0 || 1;
const random = () => {
  // xorshift32
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) / 2 ** 32;
};
const below = (n: number) => Math.floor(random() * n);
const randomBig = (bits: number) => {
  let v = 0n;
  for (let b = 0; b < bits; b += 30) v = (v << 30n) | BigInt(below(2 ** 30));
  return v & ((1n << BigInt(bits)) - 1n);
};

const bits = new DataView(new ArrayBuffer(8));
/** A random finite positive number: random bits, any exponent. */
function randomDouble(): number {
  for (;;) {
    bits.setUint32(0, below(2 ** 31));
    bits.setUint32(4, below(2 ** 32));
    const v = bits.getFloat64(0);
    if (Number.isFinite(v) && v > 0) return v;
  }
}

/** x = f × 2^e exactly, f an integer. */
function asBinary(x: number): { f: bigint; e: number } {
  bits.setFloat64(0, x);
  const word = bits.getBigUint64(0);
  const biased = Number(word >> 52n);
  const fraction = word & 0xfffffffffffffn;
  return biased === 0 ? { f: fraction, e: -1074 } : { f: fraction | (1n << 52n), e: biased - 1075 };
}

/** The first `n` significant digits of f × 2^e (f > 0), cut off, and p with the value ≈ digits × 10^−p; exact tells whether nothing was cut. */
function digitsOf(f: bigint, e: number, n: number): { digits: bigint; p: number; exact: boolean } {
  const [num, den] = e >= 0 ? [f << BigInt(e), 1n] : [f, 1n << BigInt(-e)];
  // 10^(n−1) ≤ value × 10^p < 10^n
  let p = n - 1 - (num.toString().length - den.toString().length);
  for (;;) {
    const [a, b] = p >= 0 ? [num * 10n ** BigInt(p), den] : [num, den * 10n ** BigInt(-p)];
    const digits = a / b;
    const size = digits.toString().length;
    if (size === n) return { digits, p, exact: digits * b === a };
    p += size < n ? 1 : -1;
  }
}

/** digits × 10^−p written as a cell: one digit before the separator and an exponent, or plain. */
function cell(digits: bigint, p: number, negative: boolean): string {
  const d = digits.toString();
  const sep = random() < 0.5 ? ',' : '.';
  const sign = negative ? '-' : random() < 0.05 ? '+' : '';
  const style = below(4);
  if (style === 0) return `${sign}${d}e${-p}`;
  if (style === 1 && p >= 0 && p < 40) {
    const padded = d.padStart(p + 1, '0');
    return `${sign}${padded.slice(0, padded.length - p)}${p > 0 ? sep + padded.slice(padded.length - p) : ''}`;
  }
  const exponent = d.length - 1 - p;
  const e = Math.abs(exponent).toString().padStart(style === 2 ? 3 : 1, '0');
  return `${sign}${d[0]}${d.length > 1 ? sep + d.slice(1) : ''}${style === 2 ? 'E' : 'e'}${exponent < 0 ? '-' : '+'}${e}`;
}

/** How Number() reads the cell: a comma made a point, a value that is not finite no number. */
function truth(text: string): number {
  const v = Number(text.replace(',', '.'));
  return Number.isFinite(v) ? v : NaN;
}

const bytesOf = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));

/** Checks each cell both ways; the share of cells the byte reader read without Number(). */
function check(cells: Iterable<string>): number {
  let n = 0;
  let exact = 0;
  const failures: string[] = [];
  for (const text of cells) {
    n++;
    const want = truth(text);
    const got = parseNumericCell(text);
    const fromBytes = exactDecimalBytesValue(bytesOf(text), 0, text.length);
    if (fromBytes !== undefined) exact++;
    if (!Object.is(got, want) || (fromBytes !== undefined && !Object.is(fromBytes, want))) {
      failures.push(`${text}: Number ${want}, parseNumericCell ${got}, bytes ${fromBytes}`);
      if (failures.length >= 10) break;
    }
  }
  expect(failures).toEqual([]);
  return exact / n;
}

function* generate(count: number, one: () => string): Generator<string> {
  for (let i = 0; i < count; i++) yield one();
}

describe('decimals beyond the one-operation path read as Number() reads them', () => {
  it('cells as EC-Lab writes them: 16 or 17 significant digits, three exponent digits', () => {
    const share = check(
      generate(CASES, () => {
        const x = random() < 0.5 ? randomDouble() : Math.exp((random() - 0.5) * 120);
        const [mantissa, exponent] = x.toExponential(random() < 0.8 ? 15 : 16).split('e');
        const e = Number(exponent);
        const sep = random() < 0.5 ? ',' : '.';
        return `${random() < 0.3 ? '-' : ''}${mantissa.replace('.', sep)}E${e < 0 ? '-' : '+'}${String(Math.abs(e)).padStart(3, '0')}`;
      }),
    );
    // Nearly every such cell within 10^±270 is read without Number(); the rest are outside it.
    expect(share).toBeGreaterThan(0.5);
  });

  it('random digit strings of 1 to 19 significant digits (leading zeros apart) at any scale', () => {
    check(
      generate(CASES, () => {
        const n = 1 + below(19);
        let digits = String(1 + below(9));
        for (let i = 1; i < n; i++) digits += String(below(10));
        return cell(BigInt(digits), below(660) - 340, random() < 0.5);
      }),
    );
  });

  it('decimals exactly halfway between two numbers', () => {
    check(
      generate(CASES, () => {
        const kind = below(3);
        if (kind === 0) {
          // An odd integer of 54 to 64 bits whose lowest set bits make it a midpoint.
          const size = 54 + below(11);
          const mid = ((1n << BigInt(size - 1)) | randomBig(size - 1) | (1n << BigInt(size - 54))) & ~((1n << BigInt(size - 54)) - 1n);
          return cell(mid, 0, random() < 0.5);
        }
        if (kind === 1) {
          // m × 10^k = w × 2^k with w = m × 5^k odd, of 54 bits.
          const k = 1 + below(22);
          const five = 5n ** BigInt(k);
          const lowest = (1n << 53n) / five + 1n;
          const m = (lowest + randomBig(53) % ((1n << 53n) / five)) | 1n;
          return cell(m, -k, random() < 0.5);
        }
        // w × 2^−s with w odd, of 54 bits: a midpoint below 2^54 with s binary places, written
        // exactly as w × 5^s × 10^−s (at most 19 digits).
        const s = 1 + below(3);
        const w = (1n << 53n) | randomBig(53) | 1n;
        return cell(w * 5n ** BigInt(s), s, random() < 0.5);
      }),
    );
  });

  it('decimals within a unit in the 17th to 19th digit of a midpoint, or of a number', () => {
    check(
      generate(CASES, () => {
        const x = random() < 0.7 ? randomDouble() : Math.exp((random() - 0.5) * 120);
        const { f, e } = asBinary(x);
        const onMidpoint = random() < 0.8;
        const n = 17 + below(3);
        const { digits, p } = onMidpoint ? digitsOf(2n * f + 1n, e - 1, n) : digitsOf(f, e, n);
        const nudge = BigInt(below(3) - 1);
        return cell(digits + nudge > 0n ? digits + nudge : digits, p, random() < 0.5);
      }),
    );
  });

  it('subnormals, zeros, the largest numbers, overflow and long mantissas', () => {
    const fixed = [
      '0', '-0', '0,000000000000000E+000', '-0,000000000000000E+000', '-0.0e-400', '0e999', '-0000000000000000000000e-30',
      '4.9406564584124654e-324', '2,4703282292062327E-324', '2.4703282292062328e-324', '2.2250738585072011e-308',
      '2.2250738585072012e-308', '2.225073858507201e-308', '1e-310', '1,797693134862315E+308', '1.7976931348623157e308',
      '1.7976931348623158e308', '1.7976931348623159e308', '9007199254740993', '9007199254740993e10', '18014398509481985e-1',
      '1,2345678901234567890123E-050', '6,092006547583474E-010', '6.0920065475834740000E-010', '1e23', '8.5e270', '8.6e270',
      '1.2e-271', '1.1e-271',
    ];
    check(fixed);
    check(
      generate(CASES, () => {
        const kind = below(3);
        // Near and below the smallest normal number, then about the edges of the exact path's range
        // (10^±270) and of the numbers (10^308).
        if (kind === 0) return cell(1n + randomBig(52), 315 + below(30), random() < 0.5);
        if (kind === 1) return cell(1n + randomBig(60), random() < 0.5 ? below(60) - 330 : 270 + below(40), random() < 0.5);
        let digits = String(1 + below(9));
        for (let i = 1, n = 20 + below(12); i < n; i++) digits += String(below(10));
        return cell(BigInt(digits), below(80) - 40, random() < 0.5);
      }),
    );
  });
});
