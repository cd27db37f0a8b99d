// A kinetics state holding one demo of every page (cycling, CV, transference, PITT, polarization).
import { createCvDualRedoxDemoSet } from '../demo/cvDemos';
import { createCyclingDemoDataset } from '../demo/cyclingDemo';
import { createPittDemoDataset } from '../demo/pittDemo';
import { createOerDemoSet } from '../demo/polarizationDemos';
import { createCaDemoTransient } from '../demo/transferenceDemo';
import { createEmptyKineticsState, makeCyclingSettings, type KineticsState } from '../state/kineticsState';
import type { CyclingDataset } from '../../shell/hub/types';

export function allDemosState(): KineticsState {
  const s = createEmptyKineticsState();
  const cv = createCvDualRedoxDemoSet();
  const pitt = createPittDemoDataset();
  const oer = createOerDemoSet();
  const cyc = createCyclingDemoDataset() as unknown as CyclingDataset;
  return {
    ...s,
    cyclingDatasets: [cyc],
    cyclingSettingsById: { [cyc.datasetId]: makeCyclingSettings(cyc, { nominalOneCMa: 2.4 }) },
    cvCurves: cv.curves,
    cvConfig: cv.config,
    caDatasets: [createCaDemoTransient()],
    pittDatasets: [pitt.dataset],
    pittSettingsById: { [pitt.dataset.datasetId]: { datasetId: pitt.dataset.datasetId, contentSignature: pitt.dataset.contentSignature, config: pitt.config } },
    polarizationCurves: oer.curves,
    polarizationConfig: oer.config,
  };
}
