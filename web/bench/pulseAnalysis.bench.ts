// Pulse analysis of a 1,000,000-row GITT dataset, with its configuration, input and result hashes
// (target under 15 s on 2 cores). Run: cd web && npx vitest bench --run bench/pulseAnalysis.bench.ts
// (on 2 cores: taskset -c 0,1 npx vitest bench --run bench/pulseAnalysis.bench.ts)
import { loadavg } from 'node:os';
import { bench, describe } from 'vitest';
import { SyntheticDatasetBuilder, uniformSampleTimes } from '../src/pulse/demo/syntheticBuilder';
import { analyzePulseDataset } from '../src/pulse/science/analysis';
import { createDefaultPulseAnalysisSettings, type PulseAnalysisSettings } from '../src/pulse/science/analysisSettings';
import { getMaterialPreset } from '../src/pulse/canonical/materialPresets';

const PULSES = 416; // 2,402 rows each (600 s pulse and 1,800 s rest at 1 s) → 999,233 rows with the pre-rest
const L = 0.001 / 3;
const tau = 600;

const b = new SyntheticDatasetBuilder('bench_1m_gitt', 'Bench-1M-GITT.ndax');
b.appendStep({ analysisStepId: 'pre', vendorStepId: '1', vendorStepType: 'Rest', canonicalStepType: 'rest', sampleTimesS: uniformSampleTimes(600, 1), currentAtS: () => 0, voltageAtS: () => 3.6 });
let v = 3.6;
for (let n = 1; n <= PULSES; n++) {
  const dEs = 0.001;
  const dEtau = (dEs * 2 * L) / Math.sqrt(Math.PI * tau * 1e-11);
  const vj = v + 50e-6 * 20;
  const veq = v + dEs;
  b.appendStep({ analysisStepId: `p${n}`, vendorStepId: '2', vendorStepType: 'CC_Chg', canonicalStepType: 'charge', sampleTimesS: uniformSampleTimes(tau, 1), currentAtS: () => 50e-6, voltageAtS: (t) => vj + dEtau * Math.sqrt(t / tau) });
  b.appendStep({ analysisStepId: `r${n}`, vendorStepId: '3', vendorStepType: 'Rest', canonicalStepType: 'rest', sampleTimesS: uniformSampleTimes(1800, 1), currentAtS: () => 0, voltageAtS: (t) => (t < 1350 ? veq + (vj + dEtau - veq) * Math.exp(-t / 180) : veq) });
  v = veq;
}
const dataset = b.build('bench-1m', { activeMassMg: 4, remark: 'GITT benchmark', currentRangeMa: 1, voltageRangeV: 5, programSteps: [] }).canonical;
console.log(`rows: ${dataset.rows.length}`);
// The machine may be shared: a figure means little without the load it was taken under.
console.log(`load average (1, 5, 15 min): ${loadavg().map((x) => x.toFixed(1)).join(', ')}`);

const settings: PulseAnalysisSettings = {
  ...createDefaultPulseAnalysisSettings(),
  material: getMaterialPreset('ncm811'),
  diffusionGeometryMode: 'spherical_particle',
  particleRadiusUm: 10,
  recipeElectrodeAreaCm2: 1.131,
  initialSocPct: 0,
  initialSocSource: 'user_input',
};

describe('pulse analysis', () => {
  bench(`analyse and hash ${dataset.rows.length} GITT rows`, () => {
    const r = analyzePulseDataset(dataset, settings);
    if (r.gittResults.length !== PULSES) throw new Error(`expected ${PULSES} pulses, got ${r.gittResults.length}`);
  }, { iterations: 2, time: 0, warmupIterations: 0 });
});
