import { describe, expect, it } from 'vitest';
import type { CyclerDatasetMetadata } from '../pulse/canonical/types';
import {
  applyResolutionOverride,
  float32Spacing,
  inferCurrentRangeMa,
  inferVoltageRangeV,
  landCurrentResolution,
  resolveMeasurementResolution,
} from './measurementResolution';

// Independent float32 spacing: the distance from x (rounded to float32) to the next float32 up.
function nextFloat32Gap(x: number): number {
  const f = new Float32Array([x]);
  const bits = new Uint32Array(f.buffer);
  const lo = f[0];
  bits[0] += 1;
  return f[0] - lo;
}

function meta(over: Partial<CyclerDatasetMetadata>): CyclerDatasetMetadata {
  return {
    parserProfileId: 'cycler-tabular-v1',
    parserProfileVersion: '1.0.0-provisional',
    approvalState: 'provisional',
    instrumentId: null,
    channelId: null,
    testId: null,
    testGuid: null,
    clientVersion: null,
    serverVersion: null,
    firmwareVersion: null,
    activeMassMg: null,
    remark: null,
    currentRangeMa: null,
    voltageRangeV: null,
    sourceTimeResolutionNs: 1_000_000n,
    programSteps: [],
    ...over,
  };
}

describe('float32 storage spacing', () => {
  it.each([5, 4, 3.999, 10, 0.1, 1e-3, 13, 2 ** 20 - 2 ** -4, 2 ** 20])('matches the float32 gap at %s', (x) => {
    expect(float32Spacing(x)).toBe(nextFloat32Gap(Math.fround(x)));
  });
  it('gives 2^-21 at 5 V and exactly 4 V, 2^-22 at 3.999 V, none for zero or NaN', () => {
    expect(float32Spacing(5)).toBe(2 ** -21);
    expect(float32Spacing(4)).toBe(2 ** -21);
    expect(float32Spacing(3.999)).toBe(2 ** -22);
    expect(float32Spacing(0)).toBeNull();
    expect(float32Spacing(NaN)).toBeNull();
    expect(float32Spacing(-1)).toBeNull();
  });
});

describe('resolution evidence by vendor', () => {
  it('LAND CDCC uses the header range per 32256 counts, not the code table', () => {
    const e = landCurrentResolution(10, '0.7.0-cdcc-provisional');
    expect(e).toMatchObject({ value: 10 / 32_256_000, basisValue: 3_225_600, source: 'vendor_profile_declared' });
    expect(landCurrentResolution(null, '0.7.0-cdcc-provisional')).toMatchObject({
      source: 'unavailable',
      message: 'LAND CEX current range could not be identified from supported record range codes.',
    });
  });

  it('LAND V7 ranges: validated 1 mA / 10 mA codes and decade-scaled others', () => {
    expect(landCurrentResolution(1, '0.5.0-provisional')).toEqual({
      value: 1 / 32_256_000,
      basisValue: 32_256_000,
      source: 'vendor_oracle_validated_raw_code_lsb',
      provisional: true,
      message:
        'LAND CEX range-specific signed current code uses 32256000 counts/A (observed 1 mA / 1 mA range); this is a code LSB, not an accuracy specification.',
    });
    const low = landCurrentResolution(0.1, '0.5.0-provisional');
    expect(low.source).toBe('vendor_profile_declared');
    expect(low.message).toContain('322560000 counts/A (100 µA / 0.1 mA range, decade-scaled');
    expect(landCurrentResolution(3, '0.5.0-provisional').source).toBe('unavailable');
    const land = resolveMeasurementResolution(meta({ parserProfileId: 'land-cex-binary-v1', currentRangeMa: 10 }));
    expect(land.voltageV.message).toBe('Voltage resolution evidence is unavailable.');
  });

  it('Neware: NDC2 increments, NDC11 unit conversions, float32 bounds otherwise', () => {
    const ndc2 = resolveMeasurementResolution(meta({ parserProfileId: 'neware-ndax-ndc2-v1', ndcVersion: 2, ndc2CurrentIncrementA: 1e-5 }));
    expect(ndc2.currentA).toMatchObject({ value: 1e-5, basisValue: 1e-5, source: 'vendor_profile_declared' });
    expect(ndc2.voltageV).toMatchObject({ value: 0.0001, basisValue: 10000 });
    expect(resolveMeasurementResolution(meta({ parserProfileId: 'x', ndcVersion: 2, ndc2CurrentIncrementA: null })).currentA.message).toBe(
      'NDC2 has no active current range.',
    );
    for (const bad of [{}, { ndc2CurrentIncrementA: 0 }, { ndc2CurrentIncrementA: NaN }]) {
      expect(() => resolveMeasurementResolution(meta({ parserProfileId: 'x', ndcVersion: 2, ...bad }))).toThrow(
        'neware_ndc2_missing_current_increment',
      );
    }
    const v11 = resolveMeasurementResolution(meta({ parserProfileId: 'x', ndcVersion: 11, currentRangeMa: 10, voltageRangeV: 5 }));
    expect(v11.currentA.value).toBe(2 ** (3 - 23) * 0.001);
    expect(v11.currentA.basisValue).toBe(10);
    expect(v11.voltageV.value).toBe(float32Spacing(50000)! * 0.0001);
    expect(v11.voltageV.basisValue).toBe(50000);
    const v11none = resolveMeasurementResolution(meta({ parserProfileId: 'x', ndcVersion: 11 }));
    expect(v11none.currentA).toMatchObject({ source: 'unavailable', value: null });
    expect(v11none.currentA.message).toMatch(/^NDC11 current is stored as float32 mA/);
    const v17 = resolveMeasurementResolution(meta({ parserProfileId: 'x', ndcVersion: 17, voltageRangeV: 5 }));
    expect(v17.currentA.message).toBe(
      'Current full-scale range is absent or invalid, so no record-storage resolution bound is available.',
    );
    expect(v17.voltageV.value).toBe(2 ** -21);
    expect(resolveMeasurementResolution(meta({ parserProfileId: 'x', ndcVersion: 14, currentRangeMa: 1000 })).currentA.value).toBe(
      2 ** -23,
    );
  });

  it('tables and BioLogic state a serialization bound with the range in the message', () => {
    const t = resolveMeasurementResolution(meta({ currentRangeMa: 10, voltageRangeV: 13 }));
    expect(t.currentA.value).toBe(2 ** (-7 - 23)); // 0.01 A lies in [2^-7, 2^-6)
    expect(t.currentA.message).toBe(
      'Tabular cycler export current resolution bound derived from the declared/observed full-scale range (0.01). This is a provisional serialization bound, not a manufacturer accuracy specification.',
    );
    expect(t.voltageV.value).toBe(2 ** (3 - 23));
    const b = resolveMeasurementResolution(meta({ parserProfileId: 'biologic-mpt-ascii-v1' }));
    expect(b.voltageV.message).toBe(
      'BioLogic EC-Lab ASCII voltage range is absent or invalid, so no serialization resolution bound is available.',
    );
  });

  it('an override replaces the evidence, an invalid one makes it unavailable', () => {
    const base = resolveMeasurementResolution(meta({ currentRangeMa: 10 })).currentA;
    expect(applyResolutionOverride(null, base, 'Current')).toBe(base);
    expect(applyResolutionOverride(0, base, 'Current')).toEqual({
      value: null,
      basisValue: null,
      source: 'unavailable',
      provisional: true,
      message: 'Current override is absent or invalid.',
    });
    expect(applyResolutionOverride(NaN, base, 'Voltage').message).toBe('Voltage override is absent or invalid.');
    expect(applyResolutionOverride(1e-7, base, 'Current')).toMatchObject({
      value: 1e-7,
      basisValue: null,
      source: 'advanced_user_override',
    });
  });
});

describe('inferred ranges', () => {
  it.each([
    [0.00005, 0.1],
    [150, 1000000],
    [0.15, 1000],
    [0.001, 1],
    [0, null],
  ])('peak %s A infers %s mA', (peakA, range) => {
    expect(inferCurrentRangeMa([{ currentA: -peakA }, { currentA: NaN }])).toBe(range);
  });
  it('a declared current range wins; voltage ranges 5, 10 and the ceiling above', () => {
    expect(inferCurrentRangeMa([{ currentA: 5 }], 10)).toBe(10);
    expect(inferVoltageRangeV([{ voltageV: 5.0 }])).toBe(5);
    expect(inferVoltageRangeV([{ voltageV: 7 }])).toBe(10);
    expect(inferVoltageRangeV([{ voltageV: -12.2 }])).toBe(13);
    expect(inferVoltageRangeV([])).toBeNull();
  });
});
