// What the workbench hands to the export actions: report entries, DCR export sources and GITT plot
// sources built from the analysed entries, and the export selection of the current page state.
import type { PulseAnalysisEntry } from '../science/analysisQueue';
import type { PulseDatasetEntry } from '../project/projectTypes';
import type { DcrEvent } from './viewModel';
import type { DcrExportSource } from '../export/dcrSeries';
import type { ExportSelection } from '../export/exportActions';
import type { GittPlotSource, WhVoltageRow } from '../export/plotSources';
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

/**
 * The plot source of an analysed GITT file: the full time–voltage trace (minutes from the file's
 * first row) and one WH row per sequence pulse. The single-pulse response and τ¹ᐟ² tables stay empty
 * until the page builds them.
 */
export function gittPlotSourceOf(e: PulseAnalysisEntry): GittPlotSource | null {
  const profile = e.analysis?.gittSequenceProfile;
  if (!profile) return null;
  const d = e.loaded as PulseDatasetEntry;
  const rows = d.canonical.rows;
  const t0 = rows.length ? rows[0].elapsedTimeS : 0;
  const whVoltageRows: WhVoltageRow[] = profile.pulses.map((p) => ({
    pulseId: p.pulseId,
    pulseOrder: p.sourceOrder,
    medianVoltageV: p.medianVoltageV,
    whEndpointResultCm2PerS: p.dAppCm2PerS,
    deltaEtV: p.deltaEtV,
    deltaEsV: p.deltaEsV,
  }));
  return {
    sourceId: d.id,
    fileName: d.fileName,
    mobileIon: profile.mobileIon,
    sequenceProfile: profile,
    bundle: {
      fullTraceRows: rows.map((r) => ({ timeMinutes: (r.elapsedTimeS - t0) / 60, voltageV: r.voltageV, currentA: r.currentA })),
      pulseResponseRows: [],
      sqrtFitRows: [],
      tauVoltageRows: [],
      regressionWindowRows: [],
      whVoltageRows,
    },
    eligibleMedianPulseIds: new Set(profile.pulses.filter((p) => p.displayEligible).map((p) => p.pulseId)),
  };
}

/** Every analysed file is exported (the workbench has no per-curve export selection yet). */
export function allAnalyzedSelection(entries: readonly PulseAnalysisEntry[]): ExportSelection {
  const analysed = entries.filter((e) => e.analysis && !e.pending);
  const gittCount = analysed.filter((e) => e.classification.analysisKind === 'gitt').length;
  const dcrCount = analysed.filter((e) => e.classification.analysisKind === 'dcr').length;
  const hasPendingGitt = entries.some((e) => e.classification.analysisKind === 'gitt' && (!e.recipePlan.readyToAnalyze || e.pending));
  return { selectionMode: 'all_analyzed', gittCount, dcrCount, total: gittCount + dcrCount, hasPendingGitt };
}
