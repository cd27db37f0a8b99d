import { describe, expect, it } from 'vitest';
import type { CanonicalRow } from '../canonical/types';
import { reduceRawTrace } from './RawTraceChart';

// A long discharge trace with a 2 s, 1 A pulse every 600 s; `noisy` adds a ±1 mA ripple on every row,
// which makes every row a local current extreme.
function trace(n: number, noisy = false): CanonicalRow[] {
  const rows: CanonicalRow[] = new Array(n);
  for (let i = 0; i < n; i++) {
    const pulse = i % 600 >= 300 && i % 600 < 302;
    const ripple = noisy ? (i % 2 ? 0.001 : -0.001) : 0;
    rows[i] = { elapsedTimeS: i, voltageV: 3.7 - i * 1e-8 - (pulse ? 0.05 : 0), currentA: (pulse ? -1 : -0.01) + ripple } as unknown as CanonicalRow;
  }
  return rows;
}
const pulseCount = (n: number) => Math.floor(n / 600) + (n % 600 > 300 ? 1 : 0);

describe('raw trace reduction', () => {
  it('passes 1,400 rows unchanged, with current in mA', () => {
    const rows = trace(1400);
    const out = reduceRawTrace(rows);
    expect(out).toHaveLength(1400);
    expect(out[300].currentMa).toBeCloseTo(-1000, 9);
  });

  it.each([
    [400_000, false],
    [300_000, true], // 300,000 current extremes: over the 24,000 cap
  ])('draws %i rows (ripple %s) with at most 24,000 points and keeps every pulse visible', (n, noisy) => {
    const out = reduceRawTrace(trace(n, noisy));
    expect(out.length).toBeLessThanOrEqual(24_000);
    const pulses = new Set(out.filter((p) => p.currentMa < -500).map((p) => Math.floor(p.timeS / 600)));
    expect(pulses.size).toBe(pulseCount(n));
    expect(out.every((p, i) => i === 0 || p.timeS > out[i - 1].timeS)).toBe(true);
  }, 60_000);
});
