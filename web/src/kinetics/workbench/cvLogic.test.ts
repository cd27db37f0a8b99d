import { describe, expect, it } from 'vitest';
import { createCvHybridDemoSet } from '../demo/cvDemos';
import type { CvCurve } from '../types';
import { cvCurveIdFor, editCvOverride, mergeCvCurves, migrateScanRateOverrides, multiPeakChartData, multiPeakLogRange } from './cvLogic';

const base = createCvHybridDemoSet().curves[0];
const curve = (id: string, sourcePath: string, sig = 'S', fileName = 'cv.mpt'): CvCurve => ({ ...base, curveId: id, sourcePath, fileName, contentSignature: sig });

describe('CV overrides', () => {
  it('clearing a typed scan rate deletes the entry; another field keeps it', () => {
    const c = curve('cv-a-0', '/x/cv.mpt');
    const typed = editCvOverride({}, c, { scanRateMvPerS: '5' });
    expect(typed['cv-a-0']).toMatchObject({ scanRateMvPerS: '5', contentSignature: 'S' });
    expect(editCvOverride(typed, c, { scanRateMvPerS: '' })).toEqual({});
    expect(Object.keys(editCvOverride(typed, c, { scanRateMvPerS: '', excluded: true }))).toEqual(['cv-a-0']);
  });
  it('an override of a changed file is not carried into an edit', () => {
    const c = curve('cv-a-0', '/x/cv.mpt', 'NEW');
    const stale = { 'cv-a-0': { contentSignature: 'OLD', scanRateMvPerS: '9', excluded: true } };
    expect(editCvOverride(stale, c, { scanRateMvPerS: '2' })['cv-a-0']).toEqual({ contentSignature: 'NEW', scanRateMvPerS: '2' });
  });
});

describe('mergeCvCurves', () => {
  it('a re-imported path replaces its curve in place', () => {
    const a = curve('cv-a-0', '/x/a.mpt', 'S1', 'a.mpt');
    const b = curve('cv-b-0', '/x/b.mpt', 'S2', 'b.mpt');
    const a2 = curve('cv-a-0', '/x/a.mpt', 'S3', 'a.mpt');
    expect(mergeCvCurves([a, b], [a2]).map((c) => [c.curveId, c.contentSignature])).toEqual([
      ['cv-b-0', 'S2'],
      ['cv-a-0', 'S3'],
    ]);
  });
  it('a legacy curve from an old project is adopted and its override moves to the new id', () => {
    const legacy = curve('legacy-cv.mpt-0', '', 'S', 'cv.mpt');
    const fresh = curve(cvCurveIdFor('/data/cv.mpt', 0), '/data/cv.mpt', 'S', 'cv.mpt');
    expect(mergeCvCurves([legacy], [fresh]).map((c) => c.curveId)).toEqual([fresh.curveId]);
    const moved = migrateScanRateOverrides([legacy], { [legacy.curveId]: { contentSignature: 'S', scanRateMvPerS: '1' } }, [fresh]);
    expect(moved).toEqual({ [fresh.curveId]: { contentSignature: 'S', scanRateMvPerS: '1' } });
  });
  it('two folders with the same file leave the legacy curve alone and mark it ambiguous', () => {
    const legacy = curve('legacy-cv.mpt-0', '', 'S', 'cv.mpt');
    const f1 = curve(cvCurveIdFor('/d1/cv.mpt', 0), '/d1/cv.mpt', 'S', 'cv.mpt');
    const f2 = curve(cvCurveIdFor('/d2/cv.mpt', 0), '/d2/cv.mpt', 'S', 'cv.mpt');
    const merged = mergeCvCurves([legacy], [f1, f2]);
    expect(merged).toHaveLength(3);
    expect(merged[0]).toMatchObject({ curveId: legacy.curveId, ambiguousLegacy: true });
  });
});

describe('multi-peak diffusivity chart values', () => {
  const family = (slope: number | null, status = 'pass', low: number | null = null, high: number | null = null) => ({
    lowRatePotentialV: 3.4,
    dCvCi95LowCm2PerS: low,
    dCvCi95HighCm2PerS: high,
    randlesSevcik: { slopeAmpPerSqrtVs: slope, qcStatus: status },
  });
  const couple = (id: string, dA: number | null, dC: number | null, a = family(2e-3), c = family(1e-3)) => ({
    coupleId: id,
    label: id,
    anodicPeakId: 'O1',
    cathodicPeakId: 'R1',
    representativePotentialV: 3.45,
    formalPotentialEHalfV: 3.449,
    dCvAnodicCm2PerS: dA,
    dCvCathodicCm2PerS: dC,
    meanDCvCm2PerS: dA !== null && dC !== null ? (dA + dC) / 2 : null,
    dCvCi95LowCm2PerS: 1e-10,
    dCvCi95HighCm2PerS: 4e-10,
    anodic: a,
    cathodic: c,
  });

  it('shows absolute D while any couple has one, else the slope-squared preview', () => {
    const d = multiPeakChartData([couple('C1', 2e-10, 3e-10, family(2e-3, 'pass', 1e-10, 5e-10)), couple('C2', null, null)]);
    expect(d.mode).toBe('diffusivity');
    expect(d.rows.map((r) => r.coupleId)).toEqual(['C1']); // C2 has no D and is left out
    expect(d.rows[0]).toMatchObject({ groupLabel: 'O1/R1 (3.45V)', anodic: { value: 2e-10, low: 1e-10, high: 5e-10 }, mean: { value: 2.5e-10, low: 1e-10, high: 4e-10 } });

    // Without area or concentration: S² = (slope in mA·s^½·V^-½)²; a rejected branch drops out of the mean.
    const s = multiPeakChartData([couple('C1', null, null), couple('C2', null, null, family(3e-3), family(1e-3, 'rejected'))]);
    expect(s.mode).toBe('slope_squared');
    expect(s.rows[0].anodic?.value).toBeCloseTo(4, 12);
    expect(s.rows[0].cathodic?.value).toBeCloseTo(1, 12);
    expect(s.rows[0].mean?.value).toBeCloseTo(2.5, 12);
    expect(s.rows[1].cathodic).toBeNull();
    expect(s.rows[1].mean?.value).toBeCloseTo(9, 12);
  });

  it('spans whole decades a quarter decade beyond the values, at least one', () => {
    expect(multiPeakLogRange([2e-10, 3e-11])).toEqual([-11, -9]);
    expect(multiPeakLogRange([1e-10])).toEqual([-11, -9]);
    expect(multiPeakLogRange([5e-10, 6e-10])).toEqual([-10, -8]); // -9.22 + 0.25 rounds up to -8
    expect(multiPeakLogRange([2e-10, 3e-10])).toEqual([-10, -9]);
    expect(multiPeakLogRange([])).toEqual([-12, -9]);
  });
});
