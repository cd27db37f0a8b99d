// The cycling analysis in the shape the session hub asks for: datasets as the hub stores them
// (branches written before the exclusive-tail flag existed are read as exclusive) and
// configurations as plain records.
import type { CyclingDataset as HubCyclingDataset } from '../../shell/hub/types';
import { analyzeCyclingDataset, defaultCyclingAnalysisConfig } from './analysis';
import type { CyclingAnalysis, CyclingAnalysisConfig, CyclingDataset } from './types';

/** The dataset with every branch's `cvTailStartIsExclusive` set (true when missing). */
export function normalizeCyclingDataset(dataset: HubCyclingDataset | CyclingDataset): CyclingDataset {
  if (dataset.branches.every((b) => typeof b.cvTailStartIsExclusive === 'boolean')) return dataset as CyclingDataset;
  return {
    ...dataset,
    branches: dataset.branches.map((b) => ({ ...b, cvTailStartIsExclusive: b.cvTailStartIsExclusive ?? true })),
  };
}

/**
 * Analyses already made elsewhere (the cycling page's worker), by the dataset object and its
 * configuration's JSON: the hub's reference capacity then reads them instead of analysing the
 * same dataset again on the page's thread. Datasets are never changed in place.
 */
const madeAnalyses = new WeakMap<object, Map<string, CyclingAnalysis>>();

/** Records the analysis of `dataset` (the very object the hub will hold) under `config`. */
export function rememberCyclingAnalysis(dataset: object, config: unknown, analysis: CyclingAnalysis): void {
  let byConfig = madeAnalyses.get(dataset);
  if (!byConfig) madeAnalyses.set(dataset, (byConfig = new Map()));
  byConfig.set(JSON.stringify(config), analysis);
}

/** The analysis recorded for this very dataset object under `config`, if any. */
export function madeCyclingAnalysis(dataset: object, config: unknown): CyclingAnalysis | undefined {
  return madeAnalyses.get(dataset)?.get(JSON.stringify(config));
}

export const cyclingHubServices = {
  defaultCyclingAnalysisConfig(dataset: HubCyclingDataset): Record<string, unknown> {
    return { ...defaultCyclingAnalysisConfig(normalizeCyclingDataset(dataset)) };
  },
  analyzeCyclingDataset(dataset: HubCyclingDataset, config: Record<string, unknown>): CyclingAnalysis {
    const made = madeCyclingAnalysis(dataset, config);
    if (made) return made;
    return analyzeCyclingDataset(normalizeCyclingDataset(dataset), config as Partial<CyclingAnalysisConfig>);
  },
};
