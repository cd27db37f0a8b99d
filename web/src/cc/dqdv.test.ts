import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { computeCcDqdv } from './dqdv';
import type { CCCurve } from './types';

interface VectorCase {
  name: string;
  curve: CCCurve;
  current_ma: number;
  active_mass_mg: number | null;
  step_v: number;
  expected:
    | { mid_voltage_v: number[]; dq_dv: number[]; tolerance: number }
    | { all_dq_dv: number; count_min: number; count_max: number; tolerance: number };
}

// The worked cases shared with the back end's tests.
const vectors = (
  JSON.parse(readFileSync(path.resolve(__dirname, '../../../testdata/dqdv_vectors.json'), 'utf8')) as Array<VectorCase | { $schema_note: string }>
).filter((c): c is VectorCase => 'name' in c);

describe('CC dQ/dV on the shared worked cases', () => {
  it('the fixture holds the cases', () => {
    expect(vectors.map((v) => v.name)).toContain('segment_jump_restarts');
  });

  it.each(vectors.map((v) => [v.name, v] as const))('%s', (_name, v) => {
    const result = computeCcDqdv(v.curve, v.current_ma, v.active_mass_mg, v.step_v);
    const e = v.expected;
    if ('all_dq_dv' in e) {
      expect(result).not.toBeNull();
      expect(result!.values.length).toBeGreaterThanOrEqual(e.count_min);
      expect(result!.values.length).toBeLessThanOrEqual(e.count_max);
      for (const y of result!.values) expect(Math.abs(y - e.all_dq_dv)).toBeLessThanOrEqual(e.tolerance);
      return;
    }
    if (e.mid_voltage_v.length === 0) {
      expect(result).toBeNull();
      return;
    }
    expect(result!.voltages).toHaveLength(e.mid_voltage_v.length);
    result!.voltages.forEach((x, k) => expect(Math.abs(x - e.mid_voltage_v[k])).toBeLessThanOrEqual(e.tolerance));
    result!.values.forEach((y, k) => expect(Math.abs(y - e.dq_dv[k])).toBeLessThanOrEqual(e.tolerance * Math.max(1, Math.abs(e.dq_dv[k]))));
  });

  it('labels the curve and names the unit by the mass', () => {
    const ramp = vectors.find((v) => v.name === 'ramp_1mV_discharge_10mg')!;
    const r = computeCcDqdv(ramp.curve, 1, 10, 0.005)!;
    expect([r.key, r.label, r.unitLabel]).toEqual(['T__discharge', 'T (放电)', 'dq/dV / mAh·g⁻¹·V⁻¹']);
    expect(computeCcDqdv(ramp.curve, 1, null, 0.005)!.unitLabel).toBe('dQ/dV / mAh·V⁻¹');
  });
});
