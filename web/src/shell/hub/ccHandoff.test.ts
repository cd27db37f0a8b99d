import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { buildCcHandoffDataset, ccPointsHash } from './ccHandoff';
import { cyclingHubServices } from '../../kinetics/cycling/hubServices';
import type { CCCurve } from './types';

const sha256 = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');

const charge: CCCurve = { sample_id: 'S01', mode: 'charge', total_time_s: [-2, 0, 900, 1800], voltage_v: [3.05, 3.1, 3.6, 4.2] };
const discharge: CCCurve = { sample_id: 'S02', mode: 'discharge', total_time_s: [0, 3600], voltage_v: [4.1, 2.8] };

describe('CC hand-off dataset', () => {
  it('id and signature come from the sample, the current and each curve', () => {
    const ds = buildCcHandoffDataset([charge, discharge], 0.5, 2.25);
    // The points' digest, computed here from the float64 bytes of every (t, E) pair.
    const points = (c: CCCurve) => {
      const b = Buffer.alloc(16 * c.voltage_v.length);
      c.voltage_v.forEach((v, i) => {
        b.writeDoubleLE(c.total_time_s[i], 16 * i);
        b.writeDoubleLE(v, 16 * i + 8);
      });
      return Buffer.concat([Buffer.from(`${c.mode}:${c.total_time_s.length}:${c.voltage_v.length}\n`), b]);
    };
    const digest = createHash('sha256').update(Buffer.concat([points(charge), points(discharge)])).digest('hex');
    const expected = sha256(`cc-handoff:S01:0.5:charge:4:3.05|discharge:2:4.1:${digest}`);
    expect(ds.contentSignature).toBe(expected);
    expect(ds.datasetId).toBe(`cc_${expected.slice(0, 12)}`);
    expect(ds.fileName).toBe('S01_CC拼接.csv');
    expect(ds.sourcePath).toBe('cc-handoff/S01');
    expect(ds.metadata).toMatchObject({ channelId: 'S01', activeMassMg: 2.25, currentRangeMa: 0.5, instrumentId: 'CHI_CC_Merged' });
  });

  it('one branch per curve with the signed current and Q = |I|·max(0, t)/3600', () => {
    const ds = buildCcHandoffDataset([charge, discharge], 0.5, null);
    const [b0, b1] = ds.branches;
    expect(b0).toMatchObject({ cycleNumber: 1, polarity: 'charge', branchOrder: 0, stepIndices: [1], hasCvHoldTail: false, cvTailStartIsExclusive: true });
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
    expect(ds.contentSignature).toBe(sha256(`cc-handoff:CC_Merged:1:discharge:0:0:${ccPointsHash([bare])}`));
    expect(ds.fileName).toBe('CC_Merged_CC拼接.csv');
    expect(ds.firstActivePolarity).toBe('discharge');
  });

  it('any mode other than "discharge" is a charge branch', () => {
    const ds = buildCcHandoffDataset([{ ...discharge, mode: 'rest' }], 1, null);
    expect(ds.branches[0].polarity).toBe('charge');
    expect(ds.branches[0].currentMa).toEqual([1, 1]);
  });

  it('curves that differ only inside (same mode, size, start and current) get different ids', () => {
    const moved: CCCurve = { ...charge, voltage_v: [3.05, 3.1, 3.7, 4.2] };
    expect(buildCcHandoffDataset([moved], 0.5, null).datasetId).not.toBe(buildCcHandoffDataset([charge], 0.5, null).datasetId);
    expect(buildCcHandoffDataset([{ ...charge }], 0.5, null).datasetId).toBe(buildCcHandoffDataset([charge], 0.5, null).datasetId);
  });

  it('S01 charged and discharged at 1 mA is one complete cycle; its coulombic efficiency follows from the times', () => {
    // Charge 3600 s, discharge 3240 s at 1 mA: 1 mAh in, 0.9 mAh out, CE 90 %.
    const c: CCCurve = { sample_id: 'S01', mode: 'charge', total_time_s: [0, 1800, 3600], voltage_v: [3.0, 3.6, 4.2] };
    const d: CCCurve = { sample_id: 'S01', mode: 'discharge', total_time_s: [0, 1620, 3240], voltage_v: [4.2, 3.5, 2.8] };
    const ds = buildCcHandoffDataset([c, d], 1, null);
    expect(ds.branches.map((b) => [b.cycleNumber, b.polarity, b.branchOrder, b.capacityMah[0]])).toEqual([
      [1, 'charge', 0, 0],
      [1, 'discharge', 1, 0],
    ]);
    const config = cyclingHubServices.defaultCyclingAnalysisConfig(ds);
    const rows = cyclingHubServices.analyzeCyclingDataset(ds, config).cycleRows;
    expect(rows).toHaveLength(1);
    expect(rows[0].qChargeMah).toBeCloseTo(1, 12);
    expect(rows[0].qDischargeMah).toBeCloseTo(0.9, 12);
    expect(rows[0].qDischargeMah! / rows[0].qChargeMah!).toBeCloseTo(0.9, 12);
  });
});
