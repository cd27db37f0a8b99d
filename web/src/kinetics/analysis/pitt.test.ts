import { describe, expect, it } from 'vitest';
import type { PittDataset, PittStep } from '../types';
import { createPittDemoDataset, pittSlabCurrent } from '../demo/pittDemo';
import { analyzePittDataset, candidatePositions, decimateRange, pittBiotReading, pittDiffusivityPoints } from './pitt';

const demo = createPittDemoDataset();

describe('PITT demonstration film', () => {
  const r = analyzePittDataset(demo.dataset, demo.config);
  it('recovers every step’s D: D_long within 2 %, D_short within 5 %', () => {
    expect(r.steps).toHaveLength(6);
    r.steps.forEach((s, k) => {
      const truth = demo.groundTruth[k].dTrueCm2PerS;
      expect(Math.abs(s.dLongCm2PerS! / truth - 1)).toBeLessThan(0.02);
      expect(Math.abs(s.dShortCm2PerS! / truth - 1)).toBeLessThan(0.05);
      expect(s.qcStatus).toBe('pass');
      expect(s.biotDiagnostic?.kineticRegime).toBe('diffusion_controlled');
      expect(s.polarity).toBe('anodic');
    });
    expect(r.qcStatus).toBe('pass');
    expect(r.thicknessUm).toBeCloseTo(40, 9);
  });

  it('without a thickness keeps the slopes, withholds both D and warns first', () => {
    const bare = analyzePittDataset(demo.dataset, { thicknessValue: null });
    expect(bare.warnings[0]).toBe('未提供有效薄膜扩散特征厚度 L (L > 0)：已保留短/长时回归斜率诊断，拒算扩散系数 D_short 与 D_long。');
    for (const s of bare.steps) {
      expect([s.dShortCm2PerS, s.dLongCm2PerS]).toEqual([null, null]);
      expect(s.qcFlags[0]).toBe('invalid_or_missing_thickness');
    }
    // The long-time slope is still reported: −π²D/(4L²).
    const s1 = bare.steps[0];
    expect(s1.longTime.slopeMPerS! / ((-(Math.PI ** 2) * 4.5e-13) / (4 * 1.6e-9))).toBeCloseTo(1, 3);
    expect(s1.shortTime.cottrellSlopeM).not.toBeNull();
    // Nothing computed, nothing passed: every step and the dataset are rejected.
    expect(new Set([bare.qcStatus, ...bare.steps.map((s) => s.qcStatus)])).toEqual(new Set(['rejected']));
  });

  it('a spherical geometry without radius behaves like a missing thickness', () => {
    const sph = analyzePittDataset(demo.dataset, { ...demo.config, geometryMode: 'spherical_particle' });
    expect(sph.thicknessM).toBeNull();
    expect(sph.steps.every((s) => s.dLongCm2PerS === null && s.dShortCm2PerS === null)).toBe(true);
  });

  it('the header thickness is used when the configuration does not name one', () => {
    const { thicknessValue: _t, ...rest } = demo.config;
    void _t;
    expect(analyzePittDataset(demo.dataset, rest).thicknessUm).toBeCloseTo(40, 9);
  });
});

function step(stepNumber: number, delta: number, tau: number[], current: number[]): PittStep {
  return {
    stepNumber,
    startPotentialV: 3.6,
    targetPotentialV: 3.6 + delta,
    equilibriumPotentialV: 3.6 + delta,
    deltaPotentialV: delta,
    midPotentialV: 3.6 + delta / 2,
    stepStartTimeS: 0,
    stepDurationS: tau[tau.length - 1],
    hasFollowingRest: false,
    restDurationS: null,
    timeS: tau,
    tauS: tau,
    potentialV: tau.map(() => 3.6 + delta),
    currentA: current,
  };
}

function dataset(steps: PittStep[]): PittDataset {
  return { ...demo.dataset, steps };
}

describe('PITT step rules', () => {
  const tau = demo.dataset.steps[0].tauS;
  const exact = (sign: number) => tau.map((t) => sign * pittSlabCurrent(t, 0.1, 5e-13, 4e-5));

  it('rejects a step with four usable points and gives it no Biot reading', () => {
    const s = analyzePittDataset(
      dataset([
        step(
          1,
          0.1,
          [1, 2, 3, 4],
          [4, 3, 2, 1].map((x) => x * 1e-4),
        ),
      ]),
      demo.config,
    ).steps[0];
    expect(s.qcFlags).toContain('insufficient_step_points');
    expect(s.qcStatus).toBe('rejected');
    expect(s.biotDiagnostic).toBeUndefined();
  });

  it('a manual short window around a single point gives no short-time result', () => {
    const s = analyzePittDataset(dataset([step(1, 0.1, tau, exact(1))]), { ...demo.config, globalShortTauMinS: 4.9, globalShortTauMaxS: 5.1 }).steps[0];
    expect(s.shortTime.qcStatus).toBe('rejected');
    expect(s.dShortCm2PerS).toBeNull();
    expect(s.dLongCm2PerS).not.toBeNull();
  });

  it('auto background skips a tail that is still 3 % of the peak', () => {
    const current = tau.map((t, k) => (k === 0 ? 1e-3 : 1e-3 * (0.03 + 0.97 * Math.exp(-t / 50))));
    const s = analyzePittDataset(dataset([step(1, 0.1, tau, current)]), { ...demo.config, backgroundMode: 'auto_tail_steady' }).steps[0];
    expect(s.backgroundAudit.appliedBackgroundCurrentA).toBeNull();
    expect(s.qcFlags).toContain('tail_not_steady_background_skipped');
  });

  it('numbers diffusivity branches by polarity changes', () => {
    const steps = [1, 1, -1, 1].map((sg, k) => step(k + 1, 0.1 * sg, tau, exact(sg)));
    const ds = dataset(steps);
    const points = pittDiffusivityPoints(ds, analyzePittDataset(ds, demo.config));
    expect(points.map((p) => p.branchId.split(':').slice(1).join(':'))).toEqual(['anodic:b1', 'anodic:b1', 'cathodic:b2', 'anodic:b3']);
    expect(points[2].dLongCm2PerS! / 5e-9).toBeCloseTo(1, 3);
  });
});

describe('window helpers', () => {
  it('keeps all positions up to 64 points and at most about 64 beyond', () => {
    expect(candidatePositions(10)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    const p = candidatePositions(151);
    expect(p[0]).toBe(0);
    expect(p[p.length - 1]).toBe(150);
    expect(p.length).toBeLessThanOrEqual(80);
    expect(new Set(p).size).toBe(p.length);
  });
  it('decimates with a stride and keeps the end', () => {
    expect(decimateRange(0, 9, 4)).toEqual([0, 2, 4, 6, 8, 9]);
    expect(decimateRange(3, 5, 10)).toEqual([3, 4, 5]);
  });
});

describe('short-time θ limits', () => {
  it('keeps D_short with review between 0.20 and 0.35 and withdraws it above 0.35', () => {
    const seen = new Set<string>();
    for (const tauMax of [300, 700, 900, 1100, 1300, 1600, 2200]) {
      const s = analyzePittDataset(dataset(demo.dataset.steps.slice(0, 1)), { ...demo.config, globalShortTauMinS: 0.5, globalShortTauMaxS: tauMax }).steps[0];
      const theta = s.shortTime.thetaMaxShort!;
      if (theta > 0.35) {
        expect([s.shortTime.qcStatus, s.dShortCm2PerS]).toEqual(['rejected', null]);
        seen.add('withdrawn');
      } else if (theta > 0.2) {
        expect(s.shortTime.qcStatus).toBe('review');
        expect(s.dShortCm2PerS).not.toBeNull();
        seen.add('review');
      } else {
        expect(s.qcFlags).not.toContain('short_time_exceeds_cottrell_regime');
        seen.add('inside');
      }
      if (theta > 0.2) expect(s.qcFlags).toContain('short_time_exceeds_cottrell_regime');
    }
    expect(seen).toEqual(new Set(['inside', 'review', 'withdrawn']));
  });
});

describe('Biot reading', () => {
  it.each<[number, string, number | null]>([
    [1, 'diffusion_controlled', 25],
    [1.35, 'diffusion_controlled', 25],
    [0.65, 'diffusion_controlled', 25],
    [0.6, 'mixed_biot', null],
    [2, 'mixed_biot', Math.round((1.8 / (Math.SQRT2 - 1)) * 100) / 100],
    [4, 'interfacial_limited', 1.8],
  ])('D_long/D_short = %f reads %s', (ratio, regime, lambda) => {
    const b = pittBiotReading(1e-9, ratio * 1e-9, null, null, null, true);
    expect(b.kineticRegime).toBe(regime);
    expect(b.estimatedBiotLambda).toBe(lambda);
  });

  it('is unavailable without both coefficients', () => {
    expect(pittBiotReading(null, 1e-9, null, null, null, true).kineticRegime).toBe('unavailable');
  });
});
