import { describe, expect, it } from 'vitest';
import {
  compareCanonicalRows,
  compareRowsByElapsedTime,
  createTimeColumnConverter,
  decimalToTicksRounded,
  type ExactTimeUnit,
  nanosecondsToSeconds,
  parseTimestampToNs,
  ticksToNanoseconds,
  ticksToSeconds,
} from './exactTime';

describe('decimalToTicksRounded', () => {
  it.each<[string, ExactTimeUnit, bigint]>([
    ['1.5', 'ns', 2n],
    ['-1.5', 'ns', -2n],
    ['2.5e-9', 's', 3n],
    ['0.0000000005', 's', 1n],
    ['-0.0000000005', 's', -1n],
    ['0.00000000049999', 's', 0n],
    ['-0.00000000049999', 's', 0n],
    ['1.25', 'min', 75_000_000_000n],
    ['.5', 'ms', 500_000n],
    ['5.', 's', 5_000_000_000n],
    ['+3E2', 'us', 300_000n],
    ['  0012.000  ', 'h', 43_200_000_000_000n],
    ['0', 's', 0n],
    ['123456789012345678901234567890', 'ns', 123456789012345678901234567890n],
    ['1700000000.1', 's', 1_700_000_000_100_000_000n],
  ])('%s %s', (text, unit, expected) => {
    expect(decimalToTicksRounded(text, unit)).toBe(expected);
  });

  it.each([
    ['1e1001', 'Decimal exponent is outside the supported range: 1001'],
    ['1e-1001', 'Decimal exponent is outside the supported range: -1001'],
    ['1e9007199254740993', 'Decimal exponent is outside the supported range: 9007199254740993'],
    ['abc', 'Invalid decimal time value: abc'],
    ['1.2.3', 'Invalid decimal time value: 1.2.3'],
    ['', 'Invalid decimal time value: '],
    ['.', 'Invalid decimal time value: .'],
    ['1e', 'Invalid decimal time value: 1e'],
  ])('refuses %s', (text, message) => {
    expect(() => decimalToTicksRounded(text, 's')).toThrow(message);
  });

  it('keeps 1,000 fraction digits exact', () => {
    expect(decimalToTicksRounded('0.' + '0'.repeat(999) + '5', 's')).toBe(0n);
    expect(decimalToTicksRounded('1' + '0'.repeat(990) + 'e-990', 'ns')).toBe(1n);
  });
});

describe('tick conversions', () => {
  it('multiplies ticks by a positive resolution', () => {
    expect(ticksToNanoseconds(-7n, 10_000_000n)).toBe(-70_000_000n);
    expect(() => ticksToNanoseconds(1n, 0n)).toThrow('timeResolutionNs must be greater than zero');
    expect(() => ticksToSeconds(1n, -1n)).toThrow('timeResolutionNs must be greater than zero');
  });

  it('keeps the fraction of a large time', () => {
    // 2^62 ns is not a double-exact count of ns; seconds = 4611686018 + 0.427387904.
    expect(ticksToSeconds(2n ** 62n, 1n)).toBe(4611686018.427387904);
    expect(ticksToSeconds(-1_500n, 1_000_000n)).toBe(-1.5);
    expect(nanosecondsToSeconds(100_000_000n)).toBe(0.1);
    expect(() => ticksToSeconds(10n ** 400n, 1n)).toThrow('Elapsed time is too large to represent as seconds');
  });
});

describe('parseTimestampToNs', () => {
  const S = 1_000_000_000n;
  // 2024-01-02T03:04:05Z is 1,704,164,645 s after the epoch.
  const JAN2 = 1_704_164_645n * S;
  it.each<[string, bigint | null]>([
    ['1-02:03:04.5', 93_784_500_000_000n],
    ['02:03:04,25', 7_384_250_000_000n],
    ['3 - 0:0:0', 3n * 86_400n * S],
    ['100:00:00', 360_000n * S],
    ['0:75:99', 75n * 60n * S + 99n * S], // minutes and seconds are not range-checked
    ['00:00:00.0000000005', 1n],
    ['2024-01-02T03:04:05Z', JAN2],
    ['2024-01-02 03:04:05', JAN2], // no zone: UTC
    ['2024/1/2 3:04:05', JAN2],
    ['2024-01-02t03:04:05z', JAN2],
    ['2024-01-02T05:04:05+02:00', JAN2],
    ['2024-01-02T00:34:05-0230', JAN2],
    ['2024-01-02 03:04:05.123456789', JAN2 + 123_456_789n],
    ['2024-01-02 03:04:05,5', JAN2 + 500_000_000n],
    ['2024-01-02 03:04', JAN2 - 5n * S],
    ['1969-12-31 23:59:59.25', -750_000_000n],
    ['2024-02-29 00:00', 1_709_164_800n * S],
    ['2023-02-29 00:00', null],
    ['2024-13-01 00:00', null],
    ['2024-01-01 24:00', null],
    ['2024-01-01 00:00:00+25:00', null],
    ['', null],
    ['   ', null],
    ['abc', null],
    ['2024-01-02', null],
  ])('%s', (text, expected) => {
    expect(parseTimestampToNs(text)).toBe(expected);
  });

  it('takes years 0000–0099 as written, not as 1900–1999', () => {
    // ISO date-time strings carry the full year, so Date's parser is an independent reading.
    for (const text of ['0000-01-01T00:00:00Z', '0045-07-15T12:30:00Z', '0099-12-31T23:59:59Z', '0100-03-01T00:00:00Z']) {
      expect(parseTimestampToNs(text), text).toBe(BigInt(Date.parse(text)) * 1_000_000n);
    }
    expect(parseTimestampToNs('0004-02-29 00:00')).toBe(BigInt(Date.parse('0004-02-29T00:00:00Z')) * 1_000_000n);
  });

  it('gives null for a missing text', () => {
    expect(parseTimestampToNs(null)).toBeNull();
    expect(parseTimestampToNs(undefined)).toBeNull();
  });
});

describe('createTimeColumnConverter', () => {
  const run = (factor: number, cells: [string | null, number][]) => {
    const convert = createTimeColumnConverter(factor);
    return cells.map(([text, value]) => convert(text, value));
  };

  it('measures an absolute clock column exactly from its first reading', () => {
    const out = run(1, [['1700000000', 1700000000], ['1700000000.1', 1700000000.1]]);
    expect(out).toEqual([0, 0.1]);
    expect(1700000000.1 - 1700000000).not.toBe(0.1); // what floating subtraction would give
    expect(run(0.001, [['1700000000000', 1700000000000], ['1700000000100', 1700000000100]])).toEqual([0, 0.1]);
    expect(run(60, [['300000', 300000], ['300000,5', 300000.5]])).toEqual([0, 30]);
  });

  it('passes elapsed times through', () => {
    expect(run(1, [['0', 0], ['1', 1], ['2', 2]])).toEqual([0, 1, 2]);
    expect(run(0.001, [[null, 1500], [null, 2500]])).toEqual([1.5, 2.5]);
  });

  it('uses a floating origin for a unit without an exact length', () => {
    expect(run(86400, [[null, 200], [null, 201]])).toEqual([0, 86400]);
  });

  it('measures calendar texts from the first one', () => {
    expect(run(1, [['2024-01-01 00:00:00', NaN], ['2024-01-01 00:00:01.5', NaN], ['2024-01-02 00:00:00', NaN]])).toEqual([
      0, 1.5, 86400,
    ]);
  });

  it('leaves a non-finite value alone and does not start on it', () => {
    expect(run(1, [[null, NaN], [null, 2e7], [null, 2e7 + 3]])).toEqual([NaN, 0, 3]);
  });

  it('keeps measuring from the origin when a later text does not parse', () => {
    expect(run(1, [['1700000000', 1700000000], ['n/a', 1700000001]])).toEqual([0, 1]);
  });
});

describe('row order', () => {
  const row = (ticks: bigint, res: bigint, seq: bigint, rowId = 'a') => ({
    elapsedTimeTicks: ticks,
    timeResolutionNs: res,
    recordSequence: seq,
    rowId,
  });
  it.each([
    ['earlier time first', row(1n, 1000n, 9n), row(2n, 1000n, 0n), -1],
    ['time compared in ns across resolutions', row(2n, 1000n, 0n), row(1n, 1500n, 5n), 1],
    ['negative elapsed time sorts first', row(-1n, 1n, 5n), row(0n, 1n, 0n), -1],
    ['then record sequence', row(3n, 1n, 2n), row(3n, 1n, 1n), 1],
    ['then rowId', row(3n, 1n, 1n, 'b'), row(3n, 1n, 1n, 'ab'), 1],
    ['equal', row(3n, 1n, 1n, 'c'), row(3n, 1n, 1n, 'c'), 0],
  ] as const)('%s', (_name, a, b, expected) => {
    expect(compareCanonicalRows(a, b)).toBe(expected);
    expect(compareCanonicalRows(b, a)).toBe(-expected || 0);
  });

  it('ignores rowId when ordering by elapsed time', () => {
    expect(compareRowsByElapsedTime(row(3n, 1n, 1n, 'b'), row(3n, 1n, 1n, 'a'))).toBe(0);
  });
});
