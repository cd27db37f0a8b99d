import { describe, expect, it } from 'vitest';
import {
  baseName,
  formatAdaptive,
  formatByteSize,
  formatCompactZh,
  formatFixed,
  formatMillivolts,
  formatNumberZh,
  formatPercent,
  formatPlainSignificant,
  formatResistance,
  formatScientific,
  formatTickLabel,
  formatTickText,
  formatVolts,
  shortenFileName,
  shortenHash,
} from './numberFormat';

// Reads a formatted number back: "−1.234 × 10⁻⁵" → -1.234e-5, "12,345" → 12345.
function readBack(text: string): number {
  const sup: Record<string, string> = { '⁰': '0', '¹': '1', '²': '2', '³': '3', '⁴': '4', '⁵': '5', '⁶': '6', '⁷': '7', '⁸': '8', '⁹': '9', '⁻': '-' };
  const plain = text.replace(/−/g, '-').replace(/,/g, '');
  const m = /^(-?[\d.]+) × 10([⁰¹²³⁴⁵⁶⁷⁸⁹⁻]+)$/.exec(plain);
  if (m) return Number(`${m[1]}e${Array.from(m[2], (c) => sup[c]).join('')}`);
  return Number(plain);
}

// Deterministic values over many decades, both signs.
function sampleValues(count: number): number[] {
  let seed = 12345;
  const next = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  return Array.from({ length: count }, () => (next() < 0.5 ? -1 : 1) * 10 ** (next() * 24 - 12) * (1 + next()));
}

describe('number formatters', () => {
  it('print the documented examples', () => {
    const cases: [string, string, string][] = [
      ['formatAdaptive(0.000999)', formatAdaptive(0.000999), '9.990 × 10⁻⁴'],
      ['formatAdaptive(12.5)', formatAdaptive(12.5), '12.5'],
      ['formatAdaptive(99999.6)', formatAdaptive(99999.6), '1.000 × 10⁵'],
      ['formatAdaptive(99994)', formatAdaptive(99994), '99990'],
      ['formatAdaptive(-0)', formatAdaptive(-0), '0'],
      ['formatAdaptive(-0.0123)', formatAdaptive(-0.0123), '−0.0123'],
      ['formatAdaptive(NaN)', formatAdaptive(Number.NaN), '—'],
      ['formatAdaptive(null)', formatAdaptive(null), '—'],
      ['formatScientific(1.23e-4)', formatScientific(1.23e-4), '1.23 × 10⁻⁴'],
      ['formatScientific(-4560, 2)', formatScientific(-4560, 2), '−4.6 × 10³'],
      ['formatScientific(1, compact)', formatScientific(1, { compactUnitMantissa: true }), '10⁰'],
      ['formatScientific(1000, compact)', formatScientific(1000, { compactUnitMantissa: true }), '10³'],
      ['formatScientific(2.5, plainZero)', formatScientific(2.5, { plainZeroExponent: true }), '2.50'],
      ['formatScientific(2.5e7, trim)', formatScientific(2.5e7, { trimTrailingZeros: true }), '2.5 × 10⁷'],
      ['formatScientific(Infinity, fallback)', formatScientific(Infinity, { fallback: 'n/a' }), 'n/a'],
      ['formatScientific(9.9999, 3)', formatScientific(9.9999), '1.00 × 10¹'],
      ['formatPlainSignificant(0.00012346)', formatPlainSignificant(0.00012346), '0.0001235'],
      ['formatPlainSignificant(123456)', formatPlainSignificant(123456), '123500'],
      ['formatFixed(-0.00001)', formatFixed(-0.00001), '0.0000'],
      ['formatVolts(-0.00001)', formatVolts(-0.00001), '0.0000 V'],
      ['formatVolts(-3.25, 2)', formatVolts(-3.25, 2), '−3.25 V'],
      ['formatResistance(0.5)', formatResistance(0.5), '500 mΩ'],
      ['formatResistance(1500)', formatResistance(1500), '1.5 kΩ'],
      ['formatResistance(0)', formatResistance(0), '0 Ω'],
      ['formatResistance(-2.5)', formatResistance(-2.5), '−2.5 Ω'],
      ['formatMillivolts(0.0123456)', formatMillivolts(0.0123456), '12.35 mV'],
      ['formatPercent(0.98765)', formatPercent(0.98765), '98.8%'],
      ['formatNumberZh(1234567)', formatNumberZh(1234567), '1,235,000'],
      ['formatNumberZh(-0.5)', formatNumberZh(-0.5), '−0.5'],
      ['formatNumberZh(-0.00001, 1)', formatNumberZh(-0.00001, 1), '−0.00001'],
      ['formatCompactZh(0.0005)', formatCompactZh(0.0005), '5.000 × 10⁻⁴'],
      ['formatCompactZh(12345)', formatCompactZh(12345), '1.235 × 10⁴'],
      ['formatCompactZh(9999)', formatCompactZh(9999), '9,999'],
      ['formatByteSize(1023)', formatByteSize(1023), '1023 B'],
      ['formatByteSize(1536)', formatByteSize(1536), '1.5 KB'],
      ['formatByteSize(2 MiB)', formatByteSize(2 * 1024 * 1024), '2.0 MB'],
      ['shortenHash', shortenHash('0123456789abcdef0123456789abcdef'), '0123456789…89abcdef'],
      ['baseName', baseName('C:\\data\\run 1/cell.mpt'), 'cell.mpt'],
    ];
    for (const [label, actual, expected] of cases) expect({ label, actual }).toEqual({ label, actual: expected });
  });

  it('shortens long file names around their extension', () => {
    const name = `${'a'.repeat(33)}.xlsx`;
    expect(name).toHaveLength(38);
    const short = shortenFileName(name);
    expect(short).toBe(`${'a'.repeat(22)}…${'.xlsx'}`);
    expect(Array.from(short)).toHaveLength(28);
    expect(shortenFileName('short.csv')).toBe('short.csv');
    expect(shortenFileName('x'.repeat(40))).toBe(`${'x'.repeat(27)}…`);
    // Only a real extension is kept: a long tail after the last point is part of the name.
    expect(shortenFileName(`name-of-file.${'e'.repeat(30)}`)).toBe(`name-of-file.${'e'.repeat(14)}…`);
  });

  it.each<[string, string, number, string]>([
    ['a point inside the stem is no extension', 'cv.issue_149.mpt', 15, 'cv.issue_1….mpt'],
    ['a label with a rate has no extension', 'cva.issue_202 (50000 mV/s)', 18, 'cva.issue_202 (50…'],
    ['a number with a unit is never cut at its point', '0.1 mV·s⁻¹ scan of a long sample', 12, '0.1 mV·s⁻¹ …'],
    ['digits after the last point are no extension', 'sample run 2024.12', 12, 'sample run …'],
    ['a real extension of letters and digits is kept', 'Demo-FullCell-Bidirectional-HPPC.ndax', 24, 'Demo-FullCell-Bidi….ndax'],
  ])('%s', (_case, name, limit, expected) => {
    expect(shortenFileName(name, limit)).toBe(expected);
    expect(Array.from(shortenFileName(name, limit))).toHaveLength(limit);
  });

  it('formatAdaptive and formatScientific read back as the value rounded to their digits', () => {
    for (const value of sampleValues(400)) {
      for (const digits of [1, 3, 4, 6]) {
        const expected = Number(value.toPrecision(digits));
        const adaptive = formatAdaptive(value, digits);
        expect({ value, digits, adaptive, back: readBack(adaptive) }).toEqual({ value, digits, adaptive, back: expected });
        const sci = formatScientific(value, digits);
        expect(readBack(sci)).toBe(expected);
        expect(sci).toMatch(digits === 1 ? /^−?\d × 10[⁻⁰-⁹¹²³]+$/ : new RegExp(`^−?\\d\\.\\d{${digits - 1}} × 10`));
        const abs = Math.abs(expected);
        expect(adaptive.includes('×')).toBe(Math.abs(value) < 0.001 || abs >= 1e5);
      }
    }
  });
});

describe('axis tick labels', () => {
  it('choose plain, power-of-ten or scientific forms', () => {
    const cases: [number, Parameters<typeof formatTickLabel>[1], ReturnType<typeof formatTickLabel>, string][] = [
      [1000, { logScale: true }, { kind: 'power10', negative: false, exponent: 3 }, '10³'],
      [0.01, { logScale: true }, { kind: 'power10', negative: false, exponent: -2 }, '10⁻²'],
      [2000, { logScale: true }, { kind: 'sci', negative: false, mantissa: '2', exponent: 3 }, '2 × 10³'],
      [20000, {}, { kind: 'sci', negative: false, mantissa: '2', exponent: 4 }, '2 × 10⁴'],
      [10000, {}, { kind: 'power10', negative: false, exponent: 4 }, '10⁴'],
      [-10000, {}, { kind: 'power10', negative: true, exponent: 4 }, '−10⁴'],
      [10000, { compactUnitMantissa: false }, { kind: 'sci', negative: false, mantissa: '1', exponent: 4 }, '1 × 10⁴'],
      [0.0004, {}, { kind: 'sci', negative: false, mantissa: '4', exponent: -4 }, '4 × 10⁻⁴'],
      [1234.5678, {}, { kind: 'plain', text: '1234.568' }, '1234.568'],
      [-0.25, {}, { kind: 'plain', text: '−0.25' }, '−0.25'],
      [0.0014, { maxDecimals: 2 }, { kind: 'plain', text: '0' }, '0'],
      [9999.9996, { sigDigits: 8 }, { kind: 'power10', negative: false, exponent: 4 }, '10⁴'],
      [0, {}, { kind: 'plain', text: '0' }, '0'],
      [Number.NaN, {}, { kind: 'plain', text: '—' }, '—'],
    ];
    for (const [value, options, label, text] of cases) {
      expect({ value, options, label: formatTickLabel(value, options) }).toEqual({ value, options, label });
      expect({ value, options, text: formatTickText(value, options) }).toEqual({ value, options, text });
    }
  });
});
