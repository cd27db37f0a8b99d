import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { buildCcHandoffDataset } from './ccHandoff';
import type { CCCurve } from './types';

const sha256 = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');

const charge: CCCurve = { sample_id: 'S01', mode: 'charge', total_time_s: [-2, 0, 900, 1800], voltage_v: [3.05, 3.1, 3.6, 4.2] };
const discharge: CCCurve = { sample_id: 'S02', mode: 'discharge', total_time_s: [0, 3600], voltage_v: [4.1, 2.8] };

describe('CC hand-off dataset', () => {
  it('id and signature come from the sample, the current and each curve', () => {
    const ds = buildCcHandoffDataset([charge, discharge], 0.5, 2.25);
    const expected = sha256('cc-handoff:S01:0.5:charge:4:3.05|discharge:2:4.1');
    expect(ds.contentSignature).toBe(expected);
    expect(ds.datasetId).toBe(`cc_${expected.slice(0, 12)}`);
    expect(ds.fileName).toBe('S01_CC拼接.csv');
    expect(ds.sourcePath).toBe('cc-handoff/S01');
    expect(ds.metadata).toMatchObject({ channelId: 'S01', activeMassMg: 2.25, currentRangeMa: 0.5, instrumentId: 'CHI_CC_Merged' });
  });

  it('one branch per curve with the signed current and Q = |I|·max(0, t)/3600', () => {
    const ds = buildCcHandoffDataset([charge, discharge], 0.5, null);
    const [b0, b1] = ds.branches;
    expect(b0).toMatchObject({ cycleNumber: 1, polarity: 'charge', branchOrder: 0, stepIndices: [1] });
    expect(b0.currentMa).toEqual([0.5, 0.5, 0.5, 0.5]);
    expect(b0.capacityMah).toEqual([0, 0, 0.125, 0.25]);
    expect(b1).toMatchObject({ polarity: 'discharge', branchOrder: 1, stepIndices: [2] });
    expect(b1.currentMa).toEqual([-0.5, -0.5]);
    expect(b1.capacityMah).toEqual([0, 0.5]);
    expect(b0.timeS).not.toBe(charge.total_time_s);
    expect(ds.totalRecords).toBe(6);
    expect(ds.firstActivePolarity).toBe('charge');
  });

  it('an empty sample id becomes "CC_Merged"; a curve without points starts at 0 V', () => {
    const bare: CCCurve = { sample_id: '', mode: 'discharge', total_time_s: [], voltage_v: [] };
    const ds = buildCcHandoffDataset([bare], 1, null);
    expect(ds.contentSignature).toBe(sha256('cc-handoff:CC_Merged:1:discharge:0:0'));
    expect(ds.fileName).toBe('CC_Merged_CC拼接.csv');
    expect(ds.firstActivePolarity).toBe('discharge');
  });

  it('any mode other than "discharge" is a charge branch', () => {
    const ds = buildCcHandoffDataset([{ ...discharge, mode: 'rest' }], 1, null);
    expect(ds.branches[0].polarity).toBe('charge');
    expect(ds.branches[0].currentMa).toEqual([1, 1]);
  });
});
