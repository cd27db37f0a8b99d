import { describe, expect, it } from 'vitest';
import { createCvHybridDemoSet } from '../demo/cvDemos';
import type { CvCurve } from '../types';
import { cvCurveIdFor, editCvOverride, mergeCvCurves, migrateScanRateOverrides } from './cvLogic';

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
