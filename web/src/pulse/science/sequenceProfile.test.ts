import { describe, expect, it, vi } from 'vitest';
import type { ProgramStep } from '../canonical/types';
import { getDemoScenario } from '../demo/demoScenarios';
import { appendGittPulse, SyntheticDatasetBuilder, uniformSampleTimes } from '../demo/syntheticBuilder';
import { analyzePulseDataset } from './analysis';
import { planAnalysisEntries } from './analysisQueue';
import { createDefaultPulseAnalysisSettings, type PulseAnalysisSettings } from './analysisSettings';
import { getMaterialPreset } from '../canonical/materialPresets';

// Whole demonstration files are built and analysed here: generous limits, so a busy machine slows them without failing them.
vi.setConfig({ testTimeout: 180_000 });

/** GITT blocks of the given polarities (two pulses each), 600 s pulses and 600 s rests. */
function blocks(polarities: ('charge' | 'discharge')[], options: { lastRestS?: number; program?: ProgramStep[]; massMg?: number | null } = {}) {
  const b = new SyntheticDatasetBuilder('seq_test', 'Seq_GITT.ndax');
  b.appendStep({ analysisStepId: 'pre', vendorStepId: '1', vendorStepType: 'Rest', canonicalStepType: 'rest', sampleTimesS: uniformSampleTimes(600, 10), currentAtS: () => 0, voltageAtS: () => 3.6 });
  let v = 3.6;
  let n = 1;
  const total = polarities.length * 2;
  for (const p of polarities) {
    for (let k = 0; k < 2; k++, n++) {
      const sign = p === 'charge' ? 1 : -1;
      v = appendGittPulse(b, n, v, 0.001 / 3, {
        polarity: p,
        pulseDurationS: 600,
        restDurationS: n === total && options.lastRestS ? options.lastRestS : 600,
        currentA: sign * 50e-6,
        deltaEsV: sign * 0.02,
        diffusionCm2PerS: 1e-11,
        ohmicResistanceOhm: 20,
        pulseVendorStepId: p === 'charge' ? '2' : '4',
        restVendorStepId: p === 'charge' ? '3' : '5',
      });
    }
  }
  return b.build('seq', { activeMassMg: options.massMg === undefined ? 4 : options.massMg, remark: 'GITT', currentRangeMa: 1, voltageRangeV: 5, programSteps: options.program ?? [] }).canonical;
}

const ncmSpherical = (): PulseAnalysisSettings => ({
  ...createDefaultPulseAnalysisSettings(),
  material: getMaterialPreset('ncm811'),
  diffusionGeometryMode: 'spherical_particle',
  particleRadiusUm: 10,
  recipeElectrodeAreaCm2: 1.131,
});

describe('GITT sequence profile', () => {
  it('splits alternating blocks into discharge-1, charge-1 and discharge-2', () => {
    const r = analyzePulseDataset(blocks(['discharge', 'charge', 'discharge']), ncmSpherical());
    const seq = r.gittSequenceProfile!;
    expect(seq.pulses.map((p) => [p.branchId, p.halfCycleIndex])).toEqual([
      ['discharge-1', 1],
      ['discharge-1', 1],
      ['charge-1', 2],
      ['charge-1', 2],
      ['discharge-2', 3],
      ['discharge-2', 3],
    ]);
    expect(seq.branches.map((b) => b.branchId)).toEqual(['discharge-1', 'charge-1', 'discharge-2']);
    expect(seq.summary.branchCount).toBe(3);
    // Equal pulses: each half-cycle's midpoints sit at 25 % and 75 % of its charge.
    expect(seq.pulses.slice(0, 2).map((p) => p.halfCycleProgressPct)).toEqual([25, 75]);
    // 50 µA for 600 s = 1/120 mAh per pulse on 4 mg: half a pulse is 1.0417 mAh/g.
    expect(seq.pulses[0].halfCycleSpecificCapacityMahPerG).toBeCloseTo(((0.5 * 50e-6 * 600) / 3600) * 1000 / 0.004, 9);
    expect(seq.pulses.every((p) => p.displayEligible)).toBe(true);
    expect(seq.mobileIon).toBe('Li+');
    expect(seq.diffusivitySymbolUi).toBe('D_Li⁺');
    expect(seq.materialProfileId).toBe('ncm811');
  });

  it('marks a programmed 600 s rest cut by the end of the file as truncated', () => {
    const program: ProgramStep[] = [
      { stepId: 2, stepTypeCode: 1, durationMs: 600_000, stopVoltageV: null, currentMa: 0.05, recordIntervalMs: 10_000, loop: null },
      { stepId: 3, stepTypeCode: 4, durationMs: 600_000, stopVoltageV: null, currentMa: 0, recordIntervalMs: 30_000, loop: null },
    ];
    const r = analyzePulseDataset(blocks(['charge'], { lastRestS: 300, program }), ncmSpherical());
    const last = r.gittSequenceProfile!.pulses[1];
    expect([last.postRestState, last.protocolStatus, last.displayEligible]).toEqual(['file_end_truncated', 'insufficient_rest', false]);
    expect(last.warningCodes).toContain('post_rest_truncated');
    expect(r.gittSequenceProfile!.pulses[0].postRestState).toBe('completed_rest');
  });

  it('falls back to time progress and warns when a spherical analysis has no mass', () => {
    const r = analyzePulseDataset(blocks(['discharge'], { massMg: null }), ncmSpherical());
    const seq = r.gittSequenceProfile!;
    expect(seq.pulses.map((p) => p.cumulativeSpecificCapacityMahPerG)).toEqual([null, null]);
    expect(seq.pulses.map((p) => p.halfCycleSpecificCapacityMahPerG)).toEqual([null, null]);
    // Progress by charge still works: the pulse charge does not need the mass.
    expect(seq.pulses.map((p) => p.halfCycleProgressPct)).toEqual([25, 75]);
    expect(seq.advisories).toContain('当前球形颗粒模式未提供活性物质质量，已跳过 Qref 与比容量坐标换算。');
  });

  it('counts the LFP plateau pulses and leaves them out of the two-phase-free view', () => {
    const s = getDemoScenario('lfp_two_phase_gitt')!;
    const [e] = planAnalysisEntries([s.dataset], createDefaultPulseAnalysisSettings(), s.recommendedRecipe);
    const seq = analyzePulseDataset(s.dataset.canonical, e.resolvedSettings!).gittSequenceProfile!;
    expect(seq.summary.twoPhaseSuspectedCount).toBe(6);
    expect(seq.advisories[0]).toBe('检测到 6 个脉冲疑似处于两相共存平台区（ΔEs 极小），建议结合极化过电位、表观内阻或切换“隐藏两相平台点”进行对照分析。');
    expect(seq.pulses.filter((p) => p.displayEligibleExcludingTwoPhase).length).toBe(seq.summary.displayEligibleCount! - 6);
    expect(seq.twoPhaseDominant).toBe(true);
  });
});
