import { describe, expect, it } from 'vitest';
import { buildCcExportSheets } from './exportSheets';
import { sheetToDelimitedText } from '../shell/delimited';
import { guardFormulaText } from './exportSheets';
import {
  ccCurrentOf,
  ccMassOf,
  ccStepMvOf,
  ccTimeAxisValue,
  effectiveAxisUnit,
  effectivePlotMode,
  reconcileCcVisibleKeys,
  summarizeCcCurves,
} from './model';
import { stitchSegments } from './browserReader';
import type { CCCurve, CCSegment } from './types';

const seg = (name: string, voltage: number[], dt: number, mode: 'charge' | 'discharge'): CCSegment => ({
  source_path: name,
  source_name: name,
  sample_id: 'S01',
  target_voltage_v: null,
  mode,
  sample_interval_s: dt,
  voltage_v: voltage,
  current_sign_raw: mode === 'charge' ? -1 : 1,
  sequence_key: null,
});

// Charge 3.0 → 4.2 V over 3600 s and discharge 4.2 → 2.9 V over 1800 s (two points each, 1 h / 0.5 h apart).
const charge: CCCurve = stitchSegments('S01', 'charge', [seg('c.bin', [3.0, 4.2], 3600, 'charge')]);
const discharge: CCCurve = stitchSegments('S01', 'discharge', [seg('d.bin', [4.2, 2.9], 1800, 'discharge')]);

describe('CC inputs and axes', () => {
  it.each([
    ['', 0, null, 5],
    ['1.5', 1.5, 1.5, 1.5],
    ['-2', 0, null, 5],
    ['abc', 0, null, 5],
    ['0', 0, null, 5],
    ['0.4', 0.4, 0.4, 5],
    ['0.5', 0.5, 0.5, 0.5],
    ['100', 100, 100, 100],
    ['101', 101, 101, 5],
  ])('input %j → current %s, mass %s, step %s mV', (text, current, mass, step) => {
    expect([ccCurrentOf(text), ccMassOf(text), ccStepMvOf(text)]).toEqual([current, mass, step]);
  });

  it('capacity axes and dQ/dV fall back without a current or mass', () => {
    expect(effectiveAxisUnit('mAh', 0, 10)).toBe('min');
    expect(effectiveAxisUnit('mAh_g', 0, 10)).toBe('min');
    expect(effectiveAxisUnit('mAh_g', 1, null)).toBe('mAh');
    expect(effectiveAxisUnit('mAh_g', 1, 10)).toBe('mAh_g');
    expect(effectivePlotMode('dqdv', 0)).toBe('curve');
  });

  it.each([
    ['s', 7200],
    ['min', 120],
    ['h', 2],
    ['mAh', 4], // 2 mA × 2 h
    ['mAh_g', 400], // 4 mAh / 0.010 g
  ] as const)('7200 s at 2 mA and 10 mg on the %s axis is %s', (unit, expected) => {
    expect(ccTimeAxisValue(7200, unit, 2, 10)).toBeCloseTo(expected, 12);
  });

  it('keeps unticked curves unticked and ticks curves never seen', () => {
    const next = reconcileCcVisibleKeys(new Set(['a', 'gone']), ['a', 'b', 'c'], new Set(['a', 'b', 'gone']));
    expect([...next].sort()).toEqual(['a', 'c']);
  });
});

describe('CC summary', () => {
  it('both directions give charge, discharge and the coulombic efficiency; the discharge gives F/g', () => {
    const s = summarizeCcCurves([charge, discharge], 2, 10);
    // Qc = 2 mA × 1 h = 2 mAh; Qd = 1 mAh; CE 50 %.
    expect(s.capacityText).toBe('充 2.000 / 放 1.000 mAh (CE 50.0%)');
    expect(s.voltageWindow).toBe('2.900 ~ 4.200 V');
    // C = I·t / (m·ΔV) = 0.002 A × 1800 s / (0.010 g × 1.3 V) = 276.92 F/g.
    expect(s.specificCapacitanceFPerG).toBeCloseTo((0.002 * 1800) / (0.01 * 1.3), 9);
  });

  it('one direction gives its capacity with the specific capacity; no current gives none', () => {
    expect(summarizeCcCurves([charge], 2, 10).capacityText).toBe('2.000 mAh (200.0 mAh/g)');
    expect(summarizeCcCurves([charge], 0, 10).capacityText).toBeNull();
  });
});

describe('browser CC export sheets', () => {
  const curve: CCCurve = stitchSegments('=S01', 'charge', [seg('a.bin', [3.0, 3.01, 3.02, 3.03, 3.04], 36, 'charge')]);

  it('cc_curve carries capacity columns only with a current (and mass); cc_dqdv needs a current', () => {
    const bare = buildCcExportSheets([curve], { currentMa: null, activeMassMg: 10, dqdvStepV: null });
    expect(bare.map((s) => s.name)).toEqual(['cc_curve']);
    expect(bare[0].columns).toEqual(['sample_id', 'mode', 'total_time_s', 'segment_time_s', 'voltage_v', 'segment_index', 'source_file']);
    const full = buildCcExportSheets([curve], { currentMa: 1, activeMassMg: 10, dqdvStepV: 0.01 });
    expect(full.map((s) => s.name)).toEqual(['cc_curve', 'cc_dqdv']);
    expect(full[0].columns).toContain('specific_capacity_mah_g');
    // 1 mA for 36 s = 0.01 mAh per point: the fifth point (144 s) holds 0.04 mAh, 4 mAh/g with 10 mg.
    expect(full[0].rows[4].capacity_mah as number).toBeCloseTo(0.04, 12);
    expect(full[0].rows[4].specific_capacity_mah_g as number).toBeCloseTo(4, 10);
    // Every chord is 36 s per 10 mV at 1 mA: 0.01 mAh / 0.01 V = 1 mAh/V (100 mAh/(g·V) for 10 mg),
    // however many points rounding puts into a chord.
    const dqdv = full[1].rows;
    expect(dqdv.length).toBeGreaterThanOrEqual(2);
    for (const r of dqdv) {
      expect(r.dqdv_mah_v as number).toBeCloseTo(1, 9);
      expect(r.specific_dqdv_mah_g_v as number).toBeCloseTo(100, 7);
    }
  });

  it('text cells that a spreadsheet would evaluate are guarded in CSV and TXT', () => {
    const sheets = buildCcExportSheets([curve], { currentMa: null, activeMassMg: null, dqdvStepV: null }).map(guardFormulaText);
    for (const format of ['csv', 'txt'] as const) {
      const line = sheetToDelimitedText(sheets, format).split('\n')[1];
      expect(line.startsWith("'=S01")).toBe(true);
    }
  });
});
