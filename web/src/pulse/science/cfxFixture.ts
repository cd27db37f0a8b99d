// A generated CFx 1200 s GITT measurement for the tests: 1,200 s discharge pulses with a 1.5 V stop
// and 14,400 s rests; the fourth pulse reaches the stop voltage near its end, the fifth starts
// below it and its rest is cut by the end of the file.
import type { CanonicalPulseDataset, ProgramStep } from '../canonical/types';
import { SyntheticDatasetBuilder, uniformSampleTimes } from '../demo/syntheticBuilder';

export const CFX_EQUILIBRIA = [2.3, 2.1, 1.9, 1.78, 1.7, 1.65];
export const CFX_PULSE_CURRENT_A = -0.0001;

const step = (stepId: number, code: number, durationMs: number | null, extra: Partial<ProgramStep> = {}): ProgramStep => ({
  stepId,
  stepTypeCode: code,
  durationMs,
  stopVoltageV: null,
  currentMa: null,
  recordIntervalMs: null,
  loop: null,
  ...extra,
});

export function buildCfxDataset(options: { withProgram?: boolean; fileName?: string } = {}): CanonicalPulseDataset {
  const b = new SyntheticDatasetBuilder('test_cfx_1200s', options.fileName ?? 'CFx-GITT-2mg.ndax');
  b.appendStep({
    analysisStepId: 'pre-rest',
    vendorStepId: '1',
    vendorStepType: 'Rest',
    canonicalStepType: 'rest',
    sampleTimesS: uniformSampleTimes(600, 60),
    currentAtS: () => 0,
    voltageAtS: () => CFX_EQUILIBRIA[0],
  });
  for (let n = 0; n < 5; n++) {
    const E = CFX_EQUILIBRIA[n];
    const next = CFX_EQUILIBRIA[n + 1];
    const end = E - 0.2 - 0.08;
    b.appendStep({
      analysisStepId: `pulse-${n + 1}`,
      vendorStepId: '2',
      vendorStepType: 'CC_DChg',
      canonicalStepType: 'discharge',
      sampleTimesS: uniformSampleTimes(1200, 10),
      currentAtS: () => CFX_PULSE_CURRENT_A,
      voltageAtS: (t) => E - 0.2 - 0.08 * Math.sqrt(t / 1200),
    });
    const restEnd = n === 4 ? 3600 : 14400;
    b.appendStep({
      analysisStepId: `rest-${n + 1}`,
      vendorStepId: '3',
      vendorStepType: 'Rest',
      canonicalStepType: 'rest',
      sampleTimesS: uniformSampleTimes(restEnd, 60),
      currentAtS: () => 0,
      voltageAtS: (t) => (t < 0.75 * 14400 ? next + (end - next) * Math.exp(-t / 1440) : next),
    });
  }
  const program =
    options.withProgram === false
      ? []
      : [
          step(1, 4, 600_000, { recordIntervalMs: 60_000 }),
          step(2, 2, 1_200_000, { stopVoltageV: 1.5, currentMa: -0.1, recordIntervalMs: 10_000 }),
          step(3, 4, 14_400_000, { recordIntervalMs: 60_000 }),
          step(4, 7, null, { loop: { startStepId: 2, cycleCount: 10 } }),
        ];
  return b.build('test-cfx', { activeMassMg: 2, remark: 'CFx GITT 1200s', currentRangeMa: 1, voltageRangeV: 5, programSteps: program }).canonical;
}
