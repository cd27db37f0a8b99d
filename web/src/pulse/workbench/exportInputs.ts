// What the workbench hands to the export actions: report entries, DCR export sources and GITT plot
// sources built from the analysed entries, and the export selection of the current page state.
import type { PulseAnalysisEntry } from '../science/analysisQueue';
import type { PulseDatasetEntry } from '../project/projectTypes';
import type { DcrEvent } from './viewModel';
import type { DcrExportSource } from '../export/dcrSeries';
import type { ExportSelection } from '../export/exportActions';
import type { GittPlotSource } from '../export/plotSources';
import { buildGittPlotSource, type AnalysedGittFile, type GittPlotSourceOptions } from './gittPlotSource';
import type { ReportEntry } from '../export/reports';

export const reportEntryOf = (e: PulseAnalysisEntry): ReportEntry => e as unknown as ReportEntry;

export function dcrExportSourceOf(entry: PulseDatasetEntry, events: readonly DcrEvent[], areaCm2: number | null | undefined, metricKey: string | null): DcrExportSource {
  return {
    sourceId: entry.id,
    fileName: entry.fileName,
    canonicalRows: entry.canonical.rows,
    events: events.filter((e) => e.dataset.datasetId === entry.id),
    electrodeAreaCm2: typeof areaCm2 === 'number' && areaCm2 > 0 ? areaCm2 : null,
    dcrMetricKey: metricKey,
  };
}

/** The analysed GITT file of an entry (null without a sequence profile). */
export function analysedGittFileOf(e: PulseAnalysisEntry): AnalysedGittFile | null {
  const profile = e.analysis?.gittSequenceProfile;
  if (!profile) return null;
  const d = e.loaded as PulseDatasetEntry;
  return { datasetId: d.id, fileName: d.fileName, rows: d.canonical.rows, results: e.analysis!.gittResults, sequenceProfile: profile, cfxLit: e.analysis!.cfxLiterature1200s };
}

/**
 * The plot source of an analysed GITT file: whole trace, the chosen pulse's rest–pulse–rest, τ and
 * √t rows, every pulse's WH and regression-window rows, and the pulses the result charts keep.
 */
export function gittPlotSourceOf(e: PulseAnalysisEntry, options: GittPlotSourceOptions = {}): GittPlotSource | null {
  const file = analysedGittFileOf(e);
  return file ? buildGittPlotSource(file, options) : null;
}

/** Every analysed file is exported (the workbench has no per-curve export selection yet). */
export function allAnalyzedSelection(entries: readonly PulseAnalysisEntry[]): ExportSelection {
  const analysed = entries.filter((e) => e.analysis && !e.pending);
  const gittCount = analysed.filter((e) => e.classification.analysisKind === 'gitt').length;
  const dcrCount = analysed.filter((e) => e.classification.analysisKind === 'dcr').length;
  const hasPendingGitt = entries.some((e) => e.classification.analysisKind === 'gitt' && (!e.recipePlan.readyToAnalyze || e.pending));
  return { selectionMode: 'all_analyzed', gittCount, dcrCount, total: gittCount + dcrCount, hasPendingGitt };
}
