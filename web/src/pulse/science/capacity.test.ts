import { describe, expect, it } from 'vitest';
import { readRealFixture } from '../../formats/realFixtures';
import { normalizeCyclerFile } from '../canonical/normalize';
import type { CanonicalRow } from '../canonical/types';
import { buildSocTrajectory, checkSocInputs, integrateCapacity, type SocSettings } from './capacity';
import { every, fixtureDataset, type FixtureStep } from './testFixtures';

const rows = (steps: FixtureStep[]) => fixtureDataset(steps).rows;

/** 0.5 mAh charged at 1 mA over 1,800 s after a rest. */
const chargeHalfMah = (): CanonicalRow[] => rows([{ type: 'rest', timesMs: every(60_000, 600_000) }, { type: 'charge', timesMs: every(60_000, 1_800_000), currentA: 0.001 }]);

const settings = (extra: Partial<SocSettings> = {}): SocSettings => ({ qrefAh: 0.002, initialSocPct: 50, initialSocSource: 'user_input', ...extra });

describe('capacity integration', () => {
  it('integrates steps that share their boundary instant without a gap', () => {
    const integ = integrateCapacity(chargeHalfMah());
    expect(integ.calculationState).toBe('computed');
    expect(integ.totalNetCapacityAh).toBeCloseTo(0.0005, 15);
    expect(integ.skippedBoundaryCount).toBe(1);
    expect(integ.activityTimeCoverageFraction).toBe(1);
  });

  it('refuses a 1 s unrecorded gap at a step boundary, and the trajectory with it', () => {
    const r = rows([{ type: 'rest', timesMs: every(60_000, 600_000) }, { type: 'charge', timesMs: every(60_000, 1_800_000), currentA: 0.001, gapMs: 1000 }]);
    const integ = integrateCapacity(r);
    const gap = integ.qcFindings.find((c) => c.code === 'step_boundary_time_gap')!;
    expect(gap.metric).toBe(1);
    expect(integ.calculationState).toBe('not_computable');
    const traj = buildSocTrajectory(r, settings(), { datasetStartsAtFreshCell: false });
    expect(traj.calculationState).toBe('not_computable');
    expect(traj.points.every((p) => p.socPct === null)).toBe(true);
  });
});

describe('state of charge', () => {
  it('adds 0.5 mAh to 50 % of 2 mAh: SOC 75 %, DOD 25 %, and anode lithiation 10 % − 25 %', () => {
    const traj = buildSocTrajectory(chargeHalfMah(), settings(), { datasetStartsAtFreshCell: false });
    const last = traj.points[traj.points.length - 1];
    expect(traj.capacitySource).toBe('integrated');
    expect(last.socPct).toBeCloseTo(75, 9);
    expect(last.dodPct).toBeCloseTo(25, 9);
    expect(last.remainingCapacityPct).toBeCloseTo(75, 9);
    const anode = buildSocTrajectory(chargeHalfMah(), settings({ electrodeRole: 'anode', initialLithiationPct: 10 }), { datasetStartsAtFreshCell: false });
    expect(anode.points[anode.points.length - 1].electrodeLithiationPct).toBeCloseTo(-15, 9);
  });

  it('prefers vendor counters that agree with the coulomb count; partial ones give way to the coulomb count', () => {
    const withNet = chargeHalfMah();
    let q = 0;
    withNet.forEach((r, i) => {
      if (i > 0 && r.canonicalStepType === 'charge' && withNet[i - 1].canonicalStepType === 'charge') q += (0.001 * 60) / 3600;
      r.netCapacityAh = q;
    });
    const vendor = buildSocTrajectory(withNet, settings(), { datasetStartsAtFreshCell: false });
    expect(vendor.capacitySource).toBe('vendor');
    expect(vendor.vendorValidation.counterLayout).toBe('cumulative');
    expect(vendor.vendorValidation.qcFindings.map((c) => c.code)).toEqual(['vendor_capacity_agrees_with_integration']);
    const partial = chargeHalfMah();
    partial[5].netCapacityAh = 0;
    const t = buildSocTrajectory(partial, settings(), { datasetStartsAtFreshCell: false });
    expect(t.vendorValidation.qcFindings.map((c) => c.code)).toEqual(['vendor_capacity_fields_partial_or_ambiguous']);
    expect(t.capacitySource).toBe('integrated');
    expect(t.calculationState).toBe('computed');
    expect(t.qcStatus).toBe('review');
    expect(t.qcCodes).toEqual(['vendor_capacity_unusable_integrated_fallback']);
    expect(t.points[t.points.length - 1].socPct).toBeCloseTo(75, 9);
  });

  describe('capacity counters that start again at every step (Neware)', () => {
    // Rest 10 min, then three times a 1 mA charge pulse of 10 min and a 10 min rest, sampled every
    // minute. Each pulse passes 1 mA × 600 s = 1/6 mAh, so with Qref 2 mAh the SOC before pulse k
    // (k = 0, 1, 2) is 50 % + k × (1/6) / 2 × 100 %.
    const pulses = (): CanonicalRow[] => {
      const steps: FixtureStep[] = [{ type: 'rest', timesMs: every(60_000, 600_000) }];
      for (let k = 0; k < 3; k++) {
        steps.push({ type: 'charge', timesMs: every(60_000, 600_000), currentA: 0.001 });
        steps.push({ type: 'rest', timesMs: every(60_000, 600_000) });
      }
      const r = rows(steps);
      // The vendor's counters: charge passed since the step began, 0 on rests.
      for (const row of r) {
        const tS = Number(row.stepElapsedTimeTicks) / 1000;
        row.chargeCapacityAh = row.canonicalStepType === 'charge' ? (0.001 * tS) / 3600 : 0;
        row.dischargeCapacityAh = 0;
        row.netCapacityAh = row.chargeCapacityAh;
      }
      return r;
    };
    const socBeforePulses = (t: ReturnType<typeof buildSocTrajectory>, r: readonly CanonicalRow[]) =>
      r.flatMap((row, i) => (i + 1 < r.length && row.canonicalStepType === 'rest' && r[i + 1].canonicalStepType === 'charge' ? [t.points[i].socPct] : []));

    it('compares them step by step and gives the SOC of the coulomb count', () => {
      const r = pulses();
      const t = buildSocTrajectory(r, settings(), { datasetStartsAtFreshCell: false });
      expect(t.vendorValidation.counterLayout).toBe('per_step');
      expect(t.vendorValidation.qcFindings.map((c) => c.code)).toEqual(['vendor_capacity_agrees_with_integration']);
      expect(t.vendorValidation.relativeDifference).toBeLessThan(1e-12);
      expect(t.capacitySource).toBe('vendor');
      expect(t.calculationState).toBe('computed');
      const expected = [50, 50 + (1 / 6 / 2) * 100, 50 + (2 / 6 / 2) * 100];
      socBeforePulses(t, r).forEach((soc, k) => expect(soc).toBeCloseTo(expected[k], 9));
      expect(t.points[t.points.length - 1].socPct).toBeCloseTo(75, 9);
    });

    it.each([
      ['separate charge and discharge counters', (row: CanonicalRow) => (row.netCapacityAh = null)],
      ['the net counter alone', (row: CanonicalRow) => ((row.chargeCapacityAh = null), (row.dischargeCapacityAh = null))],
    ])('reads %s the same way', (_name, strip) => {
      const r = pulses();
      r.forEach(strip);
      const t = buildSocTrajectory(r, settings(), { datasetStartsAtFreshCell: false });
      expect([t.vendorValidation.counterLayout, t.capacitySource, t.calculationState]).toEqual(['per_step', 'vendor', 'computed']);
      expect(t.points[t.points.length - 1].socPct).toBeCloseTo(75, 9);
    });

    it('the real Neware v17 archive: per-step counters agree with the coulomb count, SOC from the vendor', () => {
      const d = normalizeCyclerFile(readRealFixture('NewareNDA/TESTCELL0001-Test_Data_Collection_Ndc17.ndax'), 'cell.ndax');
      const t = buildSocTrajectory(d.rows, settings({ qrefAh: 0.01 }), { datasetStartsAtFreshCell: false });
      expect([t.vendorValidation.counterLayout, t.capacitySource, t.calculationState]).toEqual(['per_step', 'vendor', 'computed']);
      expect(t.vendorValidation.relativeDifference).toBeLessThan(1e-5);
    });

    it('falls back to the coulomb count, with a review, when the counters disagree with it', () => {
      const r = pulses();
      for (const row of r) row.netCapacityAh = (row.netCapacityAh as number) * 200; // a counter in the wrong unit
      const t = buildSocTrajectory(r, settings(), { datasetStartsAtFreshCell: false });
      expect(t.vendorValidation.qcFindings.map((c) => c.code)).toEqual(['vendor_capacity_difference_excessive']);
      expect([t.capacitySource, t.calculationState, t.qcStatus]).toEqual(['integrated', 'computed', 'review']);
      expect(t.qcFindings.find((c) => c.code === 'vendor_capacity_unusable_integrated_fallback')?.message).toContain('vendor_capacity_difference_excessive');
      expect(t.points[t.points.length - 1].socPct).toBeCloseTo(75, 9);
    });
  });

  it.each([
    ['an unconfirmed fresh cell', { initialSocSource: 'fresh_cell_assumption' as const }, false, 'fresh_cell_assumption_unverified', 'rejected'],
    ['a non-finite Qref', { qrefAh: NaN }, false, 'qref_invalid', 'rejected'],
    ['an unknown initial SOC', { initialSocPct: null }, false, 'initial_soc_unknown', 'rejected'],
    ['an unknown initial SOC of a lithiated anode', { initialSocPct: null, electrodeRole: 'anode', initialLithiationPct: 10 }, false, 'initial_soc_unknown', 'review'],
    ['an unknown source', { initialSocSource: 'unknown' as const }, false, 'initial_soc_source_unknown', 'review'],
  ])('checks %s', (_name, extra, fresh, code, status) => {
    const checks = checkSocInputs(settings(extra), { datasetStartsAtFreshCell: fresh });
    expect(checks.find((c) => c.code === code)?.status).toBe(status);
  });

  it('accepts a confirmed fresh cell and user input', () => {
    expect(checkSocInputs(settings({ initialSocSource: 'fresh_cell_assumption' }), { datasetStartsAtFreshCell: true })).toEqual([]);
    expect(checkSocInputs(settings(), { datasetStartsAtFreshCell: false })).toEqual([]);
  });
});
