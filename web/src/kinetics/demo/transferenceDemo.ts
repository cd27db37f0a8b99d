// A synthetic chronoamperometric polarization of a Li‖Li cell under 10 mV with known paired
// resistances, for the transference-number page.
import type { CaTransientDataset } from '../types';
import { caDatasetId } from '../parsers/chronoamperometry';
import { roundDecimals, roundSignificant, sha256Hex } from './demoCommon';

export const CA_DEMO_FILE_NAME = 'Li_SymCell_10mV_Polarization_Demo.csv';

/** Sample times: 0 … 20 s by 0.5, 22 … 300 s by 2, 310 … 3600 s by 10. */
export function caDemoTimes(): number[] {
  const out: number[] = [];
  for (let k = 0; k <= 40; k++) out.push(roundDecimals(k * 0.5, 4));
  for (let t = 22; t <= 300; t += 2) out.push(t);
  for (let t = 310; t <= 3600; t += 10) out.push(t);
  return out;
}

/** Current of the demo transient at time t (s), before rounding. */
export function caDemoCurrent(t: number): number {
  if (t === 0) return 1e-4;
  return 5.8e-5 + 1e-5 * Math.exp(-t / 28) + 3.2e-5 * Math.exp(-t / 260) + 3.5e-8 * Math.sin(0.073 * t + 0.4);
}

export function createCaDemoTransient(): CaTransientDataset {
  const times = caDemoTimes();
  const path = CA_DEMO_FILE_NAME;
  return {
    datasetId: caDatasetId({ sourcePath: path, fileName: path }),
    fileName: path,
    sourcePath: path,
    contentSignature: sha256Hex(`ca-demo-v1:${path}:${times.length}:10:40:45`),
    sourceFormat: 'synthetic_demo',
    timeS: times,
    currentA: times.map((t) => roundSignificant(caDemoCurrent(t), 8)),
    potentialV: times.map(() => 0.01),
    stepOnsetTimeS: 0,
    rawTimeOffsetS: 0,
    detectedDeltaVMv: 10,
    headerInitialCurrentA: null,
    headerSampleIntervalS: 0.5,
    defaultPairedResistances: { r0Ohm: 40, rssOhm: 45, rb0Ohm: 60, rbSsOhm: 61 },
    warnings: [],
  };
}
