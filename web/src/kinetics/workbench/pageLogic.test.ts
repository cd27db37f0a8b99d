import { describe, expect, it } from 'vitest';
import {
  polarizationFieldsInEffect,
  cvConcentrationPresets,
  isPartialNumber,
  parseFinite,
  parsePositive,
  reconcileDecimalText,
  thinPolylineIndices,
} from './pageLogic';

describe('decimal text fields', () => {
  it('parses decimals only', () => {
    const cases: [string, number | null, number | null][] = [
      // text, finite, positive
      ['1.5', 1.5, 1.5],
      [' -2e-3 ', -0.002, null],
      ['.5', 0.5, 0.5],
      ['0', 0, null],
      ['', null, null],
      ['1e', null, null],
      ['0x10', null, null],
      ['1,5', null, null],
      ['Infinity', null, null],
    ];
    for (const [text, finite, positive] of cases) {
      expect(parseFinite(text), text).toBe(finite);
      expect(parsePositive(text), text).toBe(positive);
    }
  });

  it('tells numbers being typed from other text', () => {
    const cases: [string, boolean][] = [
      ['-', true],
      ['+', true],
      ['.', true],
      ['-.', true],
      ['1.', true],
      ['1e', true],
      ['1.5e-', true],
      ['2E+', true],
      ['e', true],
      ['abc', false],
      ['1-', false],
      ['1e5e', false],
      ['1..2', false],
      ['--1', false],
    ];
    for (const [text, partial] of cases) expect(isPartialNumber(text), text).toBe(partial);
  });

  it('keeps typed text that still stands for the stored value or is still being typed', () => {
    const cases: [string, number | null, string][] = [
      // typed, new stored value, text shown
      ['1.50', 1.5, '1.50'],
      ['1.5', 1.5 + 1e-13, '1.5'],
      ['1.5', 2, '2'],
      ['1e', null, '1e'],
      ['-', null, '-'],
      ['abc', null, ''],
      ['', 3, '3'],
      ['', null, ''],
      ['0.5', null, ''],
    ];
    for (const [typed, value, shown] of cases) expect(reconcileDecimalText(typed, value, parseFinite), `${typed} → ${value}`).toBe(shown);
    // A positive field reads "0" and "0." as none, yet they are on their way to "0.5".
    expect(reconcileDecimalText('0', null, parsePositive)).toBe('0');
    expect(reconcileDecimalText('0.', null, parsePositive)).toBe('0.');
    expect(reconcileDecimalText('-3', null, parsePositive)).toBe('-3');
  });
});

describe('concentration presets', () => {
  it('give carrier concentrations z·ρ/M of the materials', () => {
    const byId = new Map(cvConcentrationPresets().map((p) => [p.id, p]));
    // LiFePO4: 3.6 g/cm³ over 157.76 g/mol; Na3V2(PO4)3 with two mobile Na: 2 × 3.16 / 455.77.
    expect(byId.get('lfp')).toMatchObject({ value: 0.0228, unit: 'mol_cm3', label: 'LFP 磷酸铁锂 (0.0228 mol/cm³)' });
    expect(byId.get('na_nvp')?.value).toBe(0.0139);
    expect(byId.get('sol10mm')).toMatchObject({ value: 0.01, unit: 'mol_L' });
    expect(cvConcentrationPresets()).toHaveLength(11);
  });
});

describe('thinning long polylines', () => {
  it('keeps the ends, a one-sample spike and the extremes that a stride drops', () => {
    const n = 20_011;
    const x = Array.from({ length: n }, (_, i) => i * 0.001);
    const y = x.map((v) => Math.sin(v));
    y[7_777] = 50; // a spike one sample wide
    y[12_345] = -40;
    x[9_001] = -1; // a back-step in x
    const kept = thinPolylineIndices(x, y);
    expect(kept.length).toBeLessThan(600 * 6 + 1);
    expect(kept.length).toBeGreaterThan(600);
    expect(kept[0]).toBe(0);
    expect(kept[kept.length - 1]).toBe(n - 1);
    expect(kept).toContain(7_777);
    expect(kept).toContain(12_345);
    expect(kept).toContain(9_001);
    expect(kept.every((v, i) => i === 0 || v > kept[i - 1])).toBe(true);
    // the drawn y range equals the full one
    const ys = kept.map((i) => y[i]);
    expect(Math.max(...ys)).toBe(50);
    expect(Math.min(...ys)).toBe(-40);
  });

  it('leaves short lines whole and keeps gaps', () => {
    expect(thinPolylineIndices([1, 2, 3], [4, 5, 6])).toEqual([0, 1, 2]);
    const n = 5000;
    const x = Array.from({ length: n }, (_, i) => i);
    const y: (number | null)[] = x.map((v) => v % 7);
    y[2500] = null;
    expect(thinPolylineIndices(x, y)).toContain(2500);
  });
});

describe('area and mass in effect on the polarization curves', () => {
  const cfg = { electrodeAreaCm2: 0.196, activeMassMg: 0.1, reaction: 'OER' };
  const curve = (fileName: string, headerAreaCm2: number | null, effectiveAreaCm2: number | null, included = true) => ({
    fileName, included, headerAreaCm2, headerMassMg: null, effectiveAreaCm2, effectiveMassMg: 0.1,
  });
  it.each([
    ['the fallback when no file has one', cfg, [curve('a.mpt', null, 0.196)], 'default', '当前生效：默认值 0.196 cm²（文件未记录面积）'],
    ['the typed value over the headers', { ...cfg, overrideHeaderArea: true, electrodeAreaCm2: 0.5 }, [curve('a.mpt', 1, 0.5)], 'manual', '当前生效：手动输入 0.5 cm²（覆盖文件表头）'],
    ['one header shared by two files', cfg, [curve('a.mpt', 1, 1), curve('b.mpt', 1, 1)], 'header', '当前生效：文件表头 1 cm²（2 个文件）'],
    ['different headers', cfg, [curve('a.mpt', 1, 1), curve('b.mpt', 2, 2)], 'mixed', '当前生效：各曲线面积不同（按各自文件取值，见曲线表）'],
    ['an excluded curve does not count', cfg, [curve('a.mpt', 1, 1), curve('b.mpt', 2, 2, false)], 'header', '当前生效：文件表头 1 cm²（a.mpt）'],
    ['none with the fallback switched off', { ...cfg, disableHeaderlessAreaFallback: true }, [curve('a.mpt', null, null)], 'none', '当前生效：未设置面积'],
  ] as const)('%s', (_name, config, curves, source, note) => {
    const { area } = polarizationFieldsInEffect(config, curves);
    expect([area!.source, area!.note]).toEqual([source, note]);
  });
});
