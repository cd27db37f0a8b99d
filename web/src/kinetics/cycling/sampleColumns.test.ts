import { describe, expect, it } from 'vitest';
import { SampleColumns } from './sampleColumns';
import type { CyclingSample } from './types';

const sample = (i: number, over: Partial<CyclingSample> = {}): CyclingSample => ({
  timeS: i,
  stepTimeS: i % 2 === 0 ? null : i / 2,
  voltageV: 3 + i / 10,
  currentMa: i % 3 === 0 ? 0 : -1.5,
  phase: i % 3 === 0 ? 'rest' : 'discharge',
  stepOrdinal: 1 + Math.floor(i / 3),
  stepToken: `t${Math.floor(i / 3)}`,
  isExplicitCvStep: i === 4,
  explicitCycle: i < 2 ? null : -0,
  rawQChgMah: null,
  rawQDchgMah: i === 5 ? null : i * 0.25,
  ...over,
});

describe('sample columns', () => {
  it('give back the samples written, nulls, -0 and tokens included, across growth', () => {
    const c = new SampleColumns(1);
    const input = Array.from({ length: 2500 }, (_, i) => sample(i));
    for (const s of input) c.push(s);
    expect(c.length).toBe(2500);
    const back = c.samples();
    expect(back).toEqual(input);
    expect(Object.is(back[3].explicitCycle, -0)).toBe(true);
  });

  it('compare step tokens by their text, also between runs stored apart', () => {
    const c = new SampleColumns(4);
    for (const token of ['a', 'b', 'a', 'a']) c.push(sample(1, { stepToken: token }));
    expect(c.tokens).toEqual(['a', 'b', 'a']);
    expect(c.sameToken(0, 2)).toBe(true);
    expect(c.sameToken(2, 3)).toBe(true);
    expect(c.sameToken(0, 1)).toBe(false);
  });

  it('compact keeps the accepted samples in order and counts the dropped', () => {
    const c = new SampleColumns(10);
    const input = Array.from({ length: 10 }, (_, i) => sample(i));
    for (const s of input) c.push(s);
    expect(c.compact((i) => i % 4 !== 1)).toBe(3);
    expect(c.samples()).toEqual(input.filter((_, i) => i % 4 !== 1));
  });
});
