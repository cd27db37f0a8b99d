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

export const cyclingHubServices = {
  defaultCyclingAnalysisConfig(dataset: HubCyclingDataset): Record<string, unknown> {
    return { ...defaultCyclingAnalysisConfig(normalizeCyclingDataset(dataset)) };
  },
  analyzeCyclingDataset(dataset: HubCyclingDataset, config: Record<string, unknown>): CyclingAnalysis {
    return analyzeCyclingDataset(normalizeCyclingDataset(dataset), config as Partial<CyclingAnalysisConfig>);
  },
};
