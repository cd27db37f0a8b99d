import { describe, expect, it } from 'vitest';
import type { CvCurve, CvCycle } from '../types';
import { syntheticCvCurve } from '../testing/cvFixtures';
import { analyzeCvCycleEvolution } from './cvCycleEvolution';

// A curve of several cycles, each a copy of one synthetic cycle with its currents scaled and its
// cathodic peak moved.
function multiCycle(scales: number[], cathodicShiftsV: number[] = scales.map(() => 0)): CvCurve {
  const base = (shift: number) =>
    syntheticCvCurve({ rateMvPerS: 10, anodic: [[0.53, 1e-3, 0.03]], cathodic: [[0.47 - shift, 1e-3, 0.03]], step: 0.002 }).cycles[0];
  const cycles: CvCycle[] = scales.map((s, k) => {
    const c = base(cathodicShiftsV[k]);
    const scale = (xs: number[]) => xs.map((x) => x * s);
    return {
      ...c,
      cycleNumber: k + 1,
      currentA: scale(c.currentA),
      anodic: { ...c.anodic, currentA: scale(c.anodic.currentA) },
      cathodic: { ...c.cathodic, currentA: scale(c.cathodic.currentA) },
    };
  });
  return { ...syntheticCvCurve({ rateMvPerS: 10, anodic: [], cathodic: [] }), cycles };
}

describe('analyzeCvCycleEvolution', () => {
  it('a single cycle is reported as such and passes', () => {
    const r = analyzeCvCycleEvolution({ curve: multiCycle([1]) });
    expect([r.diagnosis, r.qcStatus]).toEqual(['single_cycle', 'pass']);
  });

  it.each<[number[], string, string, number]>([
    [[1, 1.1], 'activation', 'pass', 110],
    [[1, 0.99, 0.98], 'stabilized', 'pass', 98],
    [[1, 0.8], 'fading', 'pass', 80],
    [[1, 0.7], 'fading', 'review', 70],
  ])('scales %j read as %s (%s)', (scales, diagnosis, status, retention) => {
    const r = analyzeCvCycleEvolution({ curve: multiCycle(scales) });
    expect(r.diagnosis).toBe(diagnosis);
    expect(r.qcStatus).toBe(status);
    expect(r.rows[r.rows.length - 1].primaryAnodicRetentionPct).toBeCloseTo(retention, 6);
  });

  it('flags polarization growth when ΔE_p widens by more than 18 mV', () => {
    const r = analyzeCvCycleEvolution({ curve: multiCycle([1, 1, 1], [0, 0.01, 0.03]) });
    expect(r.diagnosis).toBe('polarization_growth');
    expect(r.qcStatus).toBe('review');
    expect(r.rows.map((x) => x.primaryDeltaEpMv)).toEqual([60, 70, 90].map((v) => expect.closeTo(v, 6)));
    expect(r.coupleTracks[0].label).toBe('C1 (O1/R1, 0.50 V)');
    expect(r.coupleTracks[0].points[2].epcShiftMv).toBeCloseTo(-30, 6);
  });

  it('integrates the loop charge of each cycle from the time column', () => {
    const r = analyzeCvCycleEvolution({ curve: multiCycle([1, 1]) });
    // Two Gaussians of height 1 mA and σ 30 mV swept at 10 mV/s: each holds √(2π)·σ·h/v of charge.
    const q = (Math.sqrt(2 * Math.PI) * 0.03 * 1e-3) / 0.01;
    expect(r.rows[0].anodicChargeC).toBeCloseTo(q, 6);
    expect(r.rows[0].cathodicChargeC).toBeCloseTo(q, 6);
    expect(r.rows[0].chargeSymmetryPct).toBeCloseTo(100, 6);
    expect(r.rows[1].loopChargeRetentionPct).toBeCloseTo(100, 9);
  });
});
