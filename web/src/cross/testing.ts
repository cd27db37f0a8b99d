// Fixtures of the cross-modal tests: Warburg spectra with a known diffusion coefficient, a PITT
// measurement swept up and back down, and payload records.
import type { EisDerivedState } from '../eis/physics';
import type { SpectrumData } from '../eis/types';
import { createPittDemoDataset } from '../kinetics/demo/pittDemo';
import type { PittDataset } from '../kinetics/types';
import { createEmptyKineticsState } from '../shell/hub/kinetics';
import type { KineticsState } from '../shell/hub/types';

export const GAS_R = 8.314462618;
export const FARADAY_F = 96485.33212;

/** Z′ = 5 Ω + σω^-1/2, −Z″ = σω^-1/2 from 10 Hz to 10 mHz: a pure semi-infinite Warburg line. */
export function warburgSpectrum(path: string, sigma: number): SpectrumData {
  const freq = Array.from({ length: 21 }, (_, k) => 10 * (1e-3) ** (k / 20));
  const x = freq.map((f) => 1 / Math.sqrt(2 * Math.PI * f));
  return {
    freq_hz: freq,
    z_real_ohm: x.map((v) => 5 + sigma * v),
    z_imag_ohm: x.map((v) => -sigma * v),
    metadata: { file_path: path },
  } as unknown as SpectrumData;
}

/** Settings of a 1 cm² electrode, 1 mol/L, n = 1 (temperature comes from the point). */
export const WARBURG_STATE = {
  areaValue: '1',
  areaUnit: 'cm2',
  concentrationValue: '1',
  concentrationUnit: 'mol_L',
  electronCount: '1',
} as unknown as EisDerivedState;

/** D (cm²/s) of the ideal dilute case: ½ (RT / (n²F²Acσ))² with A = 1e-4 m², c = 1000 mol/m³. */
export function warburgTruthCm2PerS(sigma: number, temperatureC: number): number {
  const t = temperatureC + 273.15;
  return 0.5 * ((GAS_R * t) / (FARADAY_F * FARADAY_F * 1e-4 * 1000 * sigma)) ** 2 * 1e4;
}

/** The first `count` steps of the demo film (3.65 V upwards) and then the same steps back down. */
export function pittUpAndDown(count = 3): { dataset: PittDataset; kinetics: KineticsState; truth: number[] } {
  const demo = createPittDemoDataset();
  const up = demo.dataset.steps.slice(0, count);
  const lastStart = up[up.length - 1].stepStartTimeS + up[up.length - 1].stepDurationS;
  const down = [...up].reverse().map((s, k) => {
    const start = lastStart + k * s.stepDurationS;
    return {
      ...s,
      stepNumber: up.length + k + 1,
      startPotentialV: s.targetPotentialV,
      targetPotentialV: s.startPotentialV,
      equilibriumPotentialV: s.startPotentialV,
      deltaPotentialV: -s.deltaPotentialV,
      midPotentialV: s.midPotentialV,
      stepStartTimeS: start,
      timeS: s.tauS.map((t) => start + t),
      potentialV: s.potentialV.map(() => s.startPotentialV),
      currentA: s.currentA.map((i) => -i),
    };
  });
  const dataset: PittDataset = { ...demo.dataset, steps: [...up, ...down], contentSignature: `${demo.dataset.contentSignature}-updown` };
  const kinetics: KineticsState = {
    ...createEmptyKineticsState(),
    pittDatasets: [dataset],
    pittSettingsById: { [dataset.datasetId]: { datasetId: dataset.datasetId, contentSignature: dataset.contentSignature, config: demo.config } },
    selectedPittId: dataset.datasetId,
  };
  return { dataset, kinetics, truth: demo.groundTruth.slice(0, count).map((g) => g.dTrueCm2PerS) };
}
