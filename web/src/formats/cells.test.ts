import { describe, expect, it } from 'vitest';
import { isBiologicMptAscii, parseNumericCell } from './cells';

describe('number cells', () => {
  it.each([
    ['1.5', 1.5],
    [' 1,5 ', 1.5],
    ['-3,2E-003', -0.0032],
    ['9,693702445496222E-003', 0.009693702445496222],
    ['1,234.5', NaN],
    ['1,2,3', NaN],
    ['', NaN],
    ['abc', NaN],
    ['.5', 0.5],
    ['1e5', 100000],
  ])('%j reads as %f', (text, value) => {
    expect(parseNumericCell(text)).toBe(value);
  });
});

describe('EC-Lab signature', () => {
  const enc = (s: string) => new TextEncoder().encode(s);
  it.each([
    ['EC-Lab ASCII FILE\nNb header lines : 3', true],
    ['\r\n  EC-Lab ASCII FILE', true],
    ['\ufeffEC-Lab ASCII FILE', true],
    ['EC-Lab ASCII', false],
    ['mode\ttime/s', false],
  ])('%j → %s', (text, expected) => {
    expect(isBiologicMptAscii(enc(text))).toBe(expected);
  });
});
