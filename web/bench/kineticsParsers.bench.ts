// Kinetics readers on large files (target: under 1 s each): a 1,000,000-sample CH Instruments CV
// binary (synthetic, 10 sweeps) and 200,000-row CSV tables for the CV, PITT and chronoamperometry readers.
// Run: cd web && npx vitest bench --run bench/kineticsParsers.bench.ts
import { bench, describe } from 'vitest';
import { parseChiVoltammetryBin } from '../src/kinetics/parsers/chiBinary';
import { parseCvFileBytes } from '../src/kinetics/parsers/cv';
import { parsePittDataset } from '../src/kinetics/parsers/pitt';
import { parseCaTransientBytes } from '../src/kinetics/parsers/chronoamperometry';
import { makeChiVoltammetryBin } from '../src/kinetics/parsers/testing/chiBinFixture';

const SAMPLES = 1_000_000;
const ROWS = 200_000;

// 10 segments of 100,000 samples of 10 µV between −0.5 and 0.5 V.
const currents = new Float64Array(SAMPLES);
for (let i = 0; i < SAMPLES; i++) currents[i] = 1e-6 * Math.sin(i / 5000);
const bin = makeChiVoltammetryBin({
  tag: 'CV',
  currents,
  eInit: -0.5,
  eFinal: -0.5,
  eHigh: 0.5,
  eLow: -0.5,
  scanRateVs: 0.01,
  sampleIntervalV: 0.00001,
  segments: 10,
});

function csv(header: string, row: (k: number) => string): Uint8Array {
  const lines = [header];
  for (let k = 0; k < ROWS; k++) lines.push(row(k));
  return new TextEncoder().encode(lines.join('\n') + '\n');
}
// CV: 0.5 mV steps over a 1 V window, 10 mV/s.
const cvCsv = csv('Time/s,Potential/V,Current/mA', (k) => {
  const phase = k % 4000;
  const e = phase < 2000 ? phase * 0.0005 : (4000 - phase) * 0.0005;
  return `${(k * 0.05).toFixed(2)},${e.toFixed(4)},${(Math.sin(k / 300) * 0.1).toFixed(6)}`;
});
// PITT: 100 steps of 10 mV, 2000 samples each.
const pittCsv = csv('Time/s,Ewe/V,Current/mA', (k) => {
  const tau = (k % 2000) + 1;
  return `${k + 1},${(3.6 + 0.01 * Math.floor(k / 2000)).toFixed(3)},${(0.5 / Math.sqrt(tau)).toExponential(6)}`;
});
const caCsv = csv('Time/s,Current/mA,Voltage/V', (k) => `${(k * 0.1).toFixed(1)},${(0.05 + 0.04 * Math.exp(-k / 3000)).toExponential(6)},0.01`);

describe('kinetics readers', () => {
  const once = { iterations: 5, time: 0, warmupIterations: 1 };
  bench(`CV binary, ${SAMPLES} samples: potential axis`, () => {
    parseChiVoltammetryBin(bin, 'big.bin');
  }, once);
  bench(`CV binary, ${SAMPLES} samples: curve with cycles`, () => {
    parseCvFileBytes('big.bin', bin);
  }, once);
  bench(`CV table, ${ROWS} rows`, () => {
    parseCvFileBytes('big.csv', cvCsv);
  }, once);
  bench(`PITT table, ${ROWS} rows`, () => {
    parsePittDataset('big.csv', pittCsv);
  }, once);
  bench(`chronoamperometry table, ${ROWS} rows`, () => {
    parseCaTransientBytes(caCsv, { fileName: 'big.csv' });
  }, once);
});
