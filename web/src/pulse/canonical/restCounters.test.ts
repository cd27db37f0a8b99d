import { describe, expect, it } from 'vitest';
import { normalizeCyclerFile } from './normalize';
import { buildSocTrajectory } from '../science/capacity';
import { readRealFixture } from '../../formats/realFixtures';
import { layoutRecords, nestedLayoutCsv } from '../science/protocolLayouts';

const soc = (rows: Parameters<typeof buildSocTrajectory>[0]) =>
  buildSocTrajectory(rows, { qrefAh: 0.002, initialSocPct: 0, initialSocSource: 'user_input' } as never, { datasetStartsAtFreshCell: false } as never);

describe('rest rows of a per-step generic capacity column', () => {
  it('hold the counter where the rest leaves it, so the vendor series is used when it agrees with the coulomb count', () => {
    // A 1 mA charge for an hour (1 mAh), a rest, a 1 mA discharge for half an hour (0.5 mAh), a rest.
    const csv = nestedLayoutCsv(layoutRecords([[
      { name: 'Rest', seconds: 60 },
      { name: 'CC_Chg', seconds: 3600, currentMa: 1, sampleS: 60 },
      { name: 'Rest', seconds: 300 },
      { name: 'CC_DChg', seconds: 1800, currentMa: 1, sampleS: 60 },
      { name: 'Rest', seconds: 300 },
    ]]));
    const ds = normalizeCyclerFile(new TextEncoder().encode(csv), 'cell.csv');
    const rests = ds.rows.filter((r) => r.canonicalStepType === 'rest');
    expect(rests.every((r) => r.chargeCapacityAh === 0 && r.dischargeCapacityAh === 0 && r.netCapacityAh === 0)).toBe(true);
    const t = soc(ds.rows);
    expect(t.capacitySource).toBe('vendor');
    expect(t.qcFindings.map((q) => q.code)).not.toContain('vendor_capacity_unusable_integrated_fallback');
    const series = t.vendorValidation.cumulativeNetCapacityAh!;
    expect(series[series.length - 1]).toBeCloseTo(0.0005, 12);
    // The rest after the charge holds 1 mAh.
    const afterCharge = ds.rows.findIndex((r, i) => i > 0 && r.canonicalStepType === 'rest' && ds.rows[i - 1].canonicalStepType === 'charge');
    expect(series[afterCharge + 3]).toBeCloseTo(0.001, 12);
  });

  it('reads the vendor\'s CSV export of a real test as its binary file reads it', () => {
    const csv = normalizeCyclerFile(readRealFixture('fastnda/TESTCELL0001-Test_Data_Collection_Ndc17.vendor.csv'), 'TESTCELL.vendor.csv');
    const ndax = normalizeCyclerFile(readRealFixture('NewareNDA/TESTCELL0001-Test_Data_Collection_Ndc17.ndax'), 'TESTCELL.ndax');
    const t = soc(csv.rows);
    expect([t.capacitySource, t.vendorValidation.counterLayout]).toEqual(['vendor', 'per_step']);
    expect(t.qcFindings.map((q) => q.code)).not.toContain('vendor_capacity_unusable_integrated_fallback');
    const rest = (rows: typeof csv.rows) => rows.filter((r) => r.canonicalStepType === 'rest').map((r) => r.netCapacityAh);
    expect(rest(csv.rows)).toEqual(rest(ndax.rows));
  });

  it('leaves counters that do not restart at every step as they are', () => {
    // Charge counters that keep counting across steps: not the per-step layout, nothing is filled.
    const csv = ['Step Type,Time(s),Voltage(V),Current(mA),Capacity(mAh)', 'Rest,0,3.6,0,', 'CC_Chg,10,3.7,1,0.5', 'CC_Chg,20,3.7,1,0.6', 'Rest,30,3.6,0,', 'CC_Chg,40,3.7,1,0.7', 'CC_Chg,50,3.7,1,0.8'].join('\n');
    const ds = normalizeCyclerFile(new TextEncoder().encode(csv), 'cumulative.csv');
    expect(ds.rows.filter((r) => r.canonicalStepType === 'rest').map((r) => r.netCapacityAh)).toEqual([null, null]);
  });
});
