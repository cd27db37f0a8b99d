import { describe, expect, it, vi } from 'vitest';
import { analyzePulseDataset } from './analysis';
import { createDefaultPulseAnalysisSettings } from './analysisSettings';
import { buildCfxDataset } from './cfxFixture';

// Whole demonstration files are built and analysed here: generous limits, so a busy machine slows them without failing them.
vi.setConfig({ testTimeout: 180_000 });

const settings = () => createDefaultPulseAnalysisSettings();

describe('CFx 1200 s profiles', () => {
  it('recognises the 1.5 V stop program, stops at the first pulse within tolerance and drops the rest of the run', () => {
    const r = analyzePulseDataset(buildCfxDataset(), settings());
    expect(r.classification.vendorProfileId).toBe('neware-bts8-gitt-1200s-v1');
    expect(r.versions.algorithmId).toBe('WH_PLANAR_MANUAL_ENDPOINT');
    const exec = r.cfxLiterature1200s!.programExecution;
    expect(exec.programRecognized).toBe(true);
    expect(exec.allEvents.map((e) => e.termination)).toEqual([
      'time_limit_reached',
      'time_limit_reached',
      'time_limit_reached',
      'stop_voltage_terminated',
      'stop_voltage_terminated',
    ]);
    const fourth = exec.allEvents[3];
    // V(t) = 1.58 − 0.08·√(t/1200) first reaches 1.505 V at t ≥ 1,054.7 s: the 1,060 s record.
    expect(fourth.firstNearCutoffElapsedS).toBe(1060);
    expect(fourth.firstNearCutoffVoltageV).toBeCloseTo(1.58 - 0.08 * Math.sqrt(1060 / 1200), 12);
    expect(exec.allEvents.map((e) => e.isPostProtocolCutoff)).toEqual([false, false, false, false, true]);
    expect(exec.events).toHaveLength(4);
    expect(exec.summary.firstCutoffSourcePulseId).toBe(fourth.sourcePulseId);
    expect(exec.allEvents.map((e) => e.postRestState)).toEqual([
      'completed_standard_rest',
      'completed_standard_rest',
      'completed_standard_rest',
      'completed_standard_rest',
      'file_end_truncated',
    ]);
    const profile = r.cfxLiterature1200s!.comparativeProfile;
    expect(profile.pulses.map((p) => p.eventClassification)).toEqual([
      'complete_1200s_standard_rest',
      'complete_1200s_standard_rest',
      'complete_1200s_standard_rest',
      'excluded_cutoff_early',
      'post_protocol_cutoff',
    ]);
    expect(profile.headline).toBe('3 个完整 1200 s 脉冲中，3 个已按端点手算法完成计算。');
    expect(profile.nextSteps.map((s) => s.code)).toEqual(['compare_only_matched_protocols', 'keep_generic_wh_qc_for_general_use', 'inspect_cutoff_early_pulses']);
    expect(profile.qref.qrefAh).toBeCloseTo((865 * 0.002) / 1000, 15);
    expect(profile.comparabilityGroupingKey).toBe(
      'CFX_LITERATURE_GITT_1200S_COMPARATIVE_V1|material=cfx_conversion:CF₁（项目参考密度 2.25 g/cm³；比较口径）|specificCapacityMahPerG=865|pulseS=1200|postRestS=14400',
    );
    // Equivalent current from the pulse charge fraction equals the applied 0.1 mA.
    expect(profile.pulses[0].polarization.equivalentAverageCurrentA).toBeCloseTo(1e-4, 9);
  });

  it('recognises the program from the observed durations when the table is missing', () => {
    const r = analyzePulseDataset(buildCfxDataset({ withProgram: false }), { ...settings(), protocolOverride: 'gitt' });
    const exec = r.cfxLiterature1200s!.programExecution;
    expect(exec.allEvents[0].program.programRecognized).toBe(true);
    expect(exec.allEvents[0].program.plannedPulseDurationS).toBe(1200);
    expect(exec.allEvents[0].program.plannedPostRestDurationS).toBe(14400);
    expect(exec.allEvents[0].termination).toBe('time_limit_reached');
  });
});
