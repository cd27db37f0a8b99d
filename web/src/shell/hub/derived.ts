// Values the hub derives from its state on every change.
import type { CyclingAnalysisLike, CyclingDataset, HubState, KineticsState } from './types';

const nonEmpty = (v: unknown): boolean => Array.isArray(v) && v.length > 0;

/**
 * How many kinds of experiment can be compared on one potential axis (0 to 4): EIS spectra, pulse
 * results, CC curves, and kinetics data that carries potentials (PITT, CV or cycling; neither
 * chronoamperometry nor polarization counts).
 */
export function readyModalCount(s: Pick<HubState, 'eisSpectra' | 'pulseStats' | 'pulsePayload' | 'ccCurves' | 'kineticsState'>): number {
  let n = 0;
  if (s.eisSpectra.length > 0) n += 1;
  if (s.pulseStats.total > 0 || nonEmpty(s.pulsePayload.gittSeries) || nonEmpty(s.pulsePayload.dcrRows)) n += 1;
  if (s.ccCurves.length > 0) n += 1;
  const k = s.kineticsState;
  if (nonEmpty(k.pittDatasets) || nonEmpty(k.cvCurves) || nonEmpty(k.cyclingDatasets)) n += 1;
  return n;
}

export interface QrefDeps {
  defaultCyclingAnalysisConfig(dataset: CyclingDataset): Record<string, unknown>;
  analyzeCyclingDataset(dataset: CyclingDataset, config: Record<string, unknown>): CyclingAnalysisLike;
}

const positive = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

/**
 * Reference capacity in A·h from the selected (else first) cycling dataset: the first cycle with a
 * positive capacity, its discharge capacity when known, else its charge capacity.
 */
export function cyclingReferenceQrefAh(kinetics: KineticsState, deps: QrefDeps): number | null {
  const datasets = kinetics.cyclingDatasets ?? [];
  if (datasets.length === 0) return null;
  const dataset = datasets.find((d) => d.datasetId === kinetics.selectedCyclingId) ?? datasets[0];
  const config = kinetics.cyclingSettingsById?.[dataset.datasetId]?.config ?? deps.defaultCyclingAnalysisConfig(dataset);
  let analysis: CyclingAnalysisLike;
  try {
    analysis = deps.analyzeCyclingDataset(dataset, config);
  } catch {
    return null;
  }
  const row = analysis.cycleRows.find((r) => positive(r.qDischargeMah) || positive(r.qChargeMah));
  if (!row) return null;
  const q = row.qDischargeMah !== null && row.qDischargeMah !== undefined ? row.qDischargeMah : row.qChargeMah;
  return positive(q) ? q / 1000 : null;
}
