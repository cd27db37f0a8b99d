import { describe, expect, it } from 'vitest';
import { sha256Hex } from '../../shell/hash';
import { createCvDualRedoxDemoSet, createCvHybridDemoSet } from './cvDemos';
import { createPittDemoDataset, pittDemoTimeGrid, pittSlabCurrent } from './pittDemo';
import { createCorrosionDemoSet, createOerDemoSet, createSymmetricCellDemoSet, OER_DEMO_OFFSET_V } from './polarizationDemos';
import { createCaDemoTransient } from './transferenceDemo';

describe('demonstration datasets', () => {
  it('are identical when built twice (ids and signatures included)', () => {
    for (const make of [
      createCvHybridDemoSet,
      createCvDualRedoxDemoSet,
      createPittDemoDataset,
      createOerDemoSet,
      createCorrosionDemoSet,
      createSymmetricCellDemoSet,
      createCaDemoTransient,
    ]) {
      expect(JSON.stringify(make())).toBe(JSON.stringify(make()));
    }
  });

  it('CV sets: five rates, file names with "p" for the point, ids from the lower-cased name', () => {
    const hybrid = createCvHybridDemoSet();
    expect(hybrid.curves.map((c) => c.fileName)).toEqual(['0p1', '0p2', '0p5', '1', '2'].map((s) => `TNb2O5_Hybrid_CV_${s}mVs.mpt`));
    const first = hybrid.curves[0];
    expect(first.curveId).toBe(`cv-${sha256Hex('tnb2o5_hybrid_cv_0p1mvs.mpt').slice(0, 16)}-0`);
    expect(first.contentSignature).toBe(sha256Hex('demo:cv:tnb2o5:v1:0.1'));
    expect(first.cycles).toHaveLength(2);
    expect(first.cycles[0].anodic.potentialV).toHaveLength(251);
    expect(first.cycles[1].potentialV).toHaveLength(501);
    // One clock through both cycles: 4 sweeps of 250 steps of 0.004/v s.
    expect(first.cycles[1].timeS[500]).toBeCloseTo((4 * 250 * 0.004) / 1e-4, 4);
    const dual = createCvDualRedoxDemoSet();
    expect(dual.curves[0].cycles[0].cycleNumber).toBe(2);
    expect(dual.curves[4].cycles[0].anodic.potentialV[338]).toBeCloseTo(4.402, 9);
  });

  it('PITT: 151 points per step, 907 samples ending at 43200 s, exact slab currents', () => {
    expect(pittDemoTimeGrid(7200)).toHaveLength(151);
    const d = createPittDemoDataset();
    expect(d.dataset.fullTimeS).toHaveLength(907);
    expect(d.dataset.fullTimeS[906]).toBe(43200);
    expect(d.dataset.contentSignature).toBe(
      sha256Hex('pitt-demo-wbhw1979-v1:40:3.65:4.5e-9:0.085|3.75:6.2e-9:0.145|3.85:8.4e-9:0.195|3.95:4.1e-9:0.24|4.05:7.1e-9:0.16|4.15:5.4e-9:0.115'),
    );
    // The charge of the series integrates to ΔQ∞: ∫I dτ = ΔQ∞·(1 − Σ 8/((2k+1)²π²)·e^{…}) → ΔQ∞ for long times.
    // Trapezoid rule on a logarithmic grid from 1e-6 s (the charge before that is ~1e-5 of the total) to 2e5 s.
    let q = 0;
    let prevT = 1e-6;
    let prevI = pittSlabCurrent(prevT, 0.085, 4.5e-13, 4e-5);
    for (let k = 1; k <= 4000; k++) {
      const t = 1e-6 * 10 ** ((11.3 * k) / 4000);
      const i = pittSlabCurrent(t, 0.085, 4.5e-13, 4e-5);
      q += 0.5 * (i + prevI) * (t - prevT);
      prevT = t;
      prevI = i;
    }
    expect(q / 0.085).toBeCloseTo(1, 2);
  });

  it('OER: the first point is background only at 1.2 V vs RHE', () => {
    const d = createOerDemoSet();
    const c = d.curves[0];
    const i = (0.06 * 0.196) / 1000;
    expect(c.rawSignal[0]).toBe(Number(i.toPrecision(7)));
    expect(c.potentialV[0]).toBeCloseTo(1.2 - OER_DEMO_OFFSET_V + 6.5 * i, 6);
    expect(OER_DEMO_OFFSET_V).toBeCloseTo(0.9262, 4);
    expect(d.ecsaPoints.map((p) => p.halfDeltaJMaCm2)).toEqual([0.268, 0.524, 0.78, 1.036, 1.292, 1.548]);
  });

  it('chronoamperometry: 511 samples from 0 to 3600 s with the paired resistances', () => {
    const d = createCaDemoTransient();
    expect(d.timeS).toHaveLength(511);
    expect([d.timeS[0], d.timeS[40], d.timeS[41], d.timeS[510]]).toEqual([0, 20, 22, 3600]);
    expect(d.currentA[0]).toBe(1e-4);
    expect(d.contentSignature).toBe(sha256Hex('ca-demo-v1:Li_SymCell_10mV_Polarization_Demo.csv:511:10:40:45'));
    expect(d.defaultPairedResistances).toEqual({ r0Ohm: 40, rssOhm: 45, rb0Ohm: 60, rbSsOhm: 61 });
  });
});
