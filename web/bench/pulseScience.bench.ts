// Pulse science engine: classification of a 1,000,000-row dataset (target under 300 ms), a
// Theil–Sen line over 2,048 ticks (target under 50 ms) and 500 GITT pulses evaluated (target under 2 s).
// Run: cd web && npx vitest bench --run bench/pulseScience.bench.ts
import { bench, describe } from 'vitest';
import type { CanonicalPulseDataset, CanonicalRow } from '../src/pulse/canonical/types';
import { buildGittPulseEvents, classifyPulseDataset } from '../src/pulse/science/classification';
import { buildRegressionWindows } from '../src/pulse/science/gittEngine';
import { evaluateGittPulse } from '../src/pulse/science/gittPulse';
import { theilSenFit } from '../src/pulse/science/robustStats';
import { testMaterial } from '../src/pulse/science/testFixtures';
import { appendGittPulse, SyntheticDatasetBuilder } from '../src/pulse/demo/syntheticBuilder';

const ROWS = 1_000_000;
const hash = 'b'.repeat(64);

// Rest 600 rows, pulse 200 rows, rest 600 rows, … at 1 s ticks: a long GITT run.
function makeLargeDataset(n: number): CanonicalPulseDataset {
  const rows: CanonicalRow[] = new Array(n);
  let step = 0;
  let inStep = 0;
  for (let i = 0; i < n; i++) {
    const pulse = step % 2 === 1;
    const len = pulse ? 200 : 600;
    if (inStep === len) {
      step++;
      inStep = 0;
    }
    const isPulse = step % 2 === 1;
    rows[i] = {
      sourceFileId: 'bench-GITT.ndax',
      sourceFileHash: hash,
      instrumentId: null,
      channelId: '1',
      sourceStream: 'ndax:data.ndc:main',
      sourceSheet: null,
      sourceRowIndex: BigInt(i),
      sourceRecordSequence: BigInt(i),
      parserVersion: 'bench',
      rowId: i.toString(16).padStart(16, '0'),
      elapsedTimeTicks: BigInt(i),
      stepElapsedTimeTicks: BigInt(inStep),
      timeResolutionNs: 1_000_000_000n,
      recordSequence: BigInt(i),
      elapsedTimeS: i,
      voltageV: 3.7 - (isPulse ? 0.05 : 0),
      currentA: isPulse ? -0.001 : 0,
      temperatureC: 25,
      vendorStepId: isPulse ? '2' : '3',
      vendorStepType: isPulse ? 'CC_DChg' : 'Rest',
      analysisStepId: `s-${step}`,
      canonicalStepType: isPulse ? 'discharge' : 'rest',
      chargeCapacityAh: null,
      dischargeCapacityAh: null,
      netCapacityAh: null,
    };
    inStep++;
  }
  return {
    rows,
    metadata: {
      parserProfileId: 'neware-ndax-ndc17-v1',
      parserProfileVersion: 'bench',
      approvalState: 'provisional',
      instrumentId: null,
      channelId: '1',
      testId: null,
      testGuid: null,
      clientVersion: null,
      serverVersion: null,
      firmwareVersion: null,
      activeMassMg: 4,
      remark: null,
      currentRangeMa: 1,
      voltageRangeV: 5,
      sourceTimeResolutionNs: 1_000_000_000n,
      programSteps: [],
      ndcVersion: 17,
    },
    sourceFileHash: hash,
    canonicalDatasetHash: '',
    normalizationReceiptHash: '',
    warnings: [],
  };
}

const large = makeLargeDataset(ROWS);

const tsX = Array.from({ length: 2048 }, (_, i) => i * 0.5);
const tsY = tsX.map((x) => 3.7 + 1e-5 * x + 1e-4 * Math.sin(x));

const material = testMaterial('ncm811');
const builder = new SyntheticDatasetBuilder('bench_500', 'Bench-500-GITT.ndax');
builder.appendStep({ analysisStepId: 'pre', vendorStepId: '1', vendorStepType: 'Rest', canonicalStepType: 'rest', sampleTimesS: [0, 300, 600], currentAtS: () => 0, voltageAtS: () => 3.6 });
let v = 3.6;
for (let k = 1; k <= 500; k++) {
  v = appendGittPulse(builder, k, v, 0.001 / 3, {
    polarity: 'charge',
    pulseDurationS: 600,
    restDurationS: 1800,
    currentA: 55e-6,
    deltaEsV: 0.001,
    diffusionCm2PerS: 1e-11,
    ohmicResistanceOhm: 25,
    pulseVendorStepId: '2',
    restVendorStepId: '3',
  });
}
const gittDataset = builder.build('bench-500', { activeMassMg: 4, remark: 'GITT', currentRangeMa: 1, voltageRangeV: 5, programSteps: [] }).canonical;

describe('pulse science engine', () => {
  bench(`classify ${ROWS} rows`, () => {
    classifyPulseDataset(large);
  }, { iterations: 5, time: 0, warmupIterations: 1 });

  bench('Theil–Sen over 2,048 ticks', () => {
    theilSenFit(tsX, tsY);
  }, { iterations: 10, time: 0, warmupIterations: 1 });

  bench('500 GITT pulses: events and evaluation', () => {
    const events = buildGittPulseEvents(gittDataset, material, 1.2);
    for (const e of events) {
      e.config.diffusionGeometryMode = 'spherical_particle';
      e.config.particleRadiusUm = 10;
      e.config.regressionWindows = buildRegressionWindows({ material }, 600);
      evaluateGittPulse(e);
    }
    if (events.length !== 500) throw new Error(`expected 500 pulses, got ${events.length}`);
  }, { iterations: 3, time: 0, warmupIterations: 1 });
});
