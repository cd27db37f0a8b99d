// From an analysed GITT file to what the GITT page and the exports draw: the pulse chosen for the
// single-pulse diagnostic, the pulses eligible for the result charts and the file's plot source.
import type { CanonicalRow } from '../canonical/types';
import type { CfxLiterature1200s } from '../science/analysis';
import type { GittPulseResult } from '../science/gittPulse';
import type { GittSequenceProfile } from '../science/sequenceProfile';
import type { GittPlotSource, GittYMetricMode } from '../export/plotSources';
import { buildGittPlotRows, rowsInTimeOrder } from './plotRows';

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

/** The analysed GITT file as the page model holds it. */
export interface AnalysedGittFile {
  datasetId: string;
  fileName: string;
  rows: readonly CanonicalRow[];
  results: readonly GittPulseResult[];
  sequenceProfile: GittSequenceProfile;
  cfxLit: CfxLiterature1200s | null;
}

/**
 * The pulse shown in the diagnostic: the requested one when the profile has it; otherwise, for a
 * CFx comparative file, its first complete standard-rest pulse after the first, else the first such
 * pulse, else its first pulse; for other files the first display-eligible pulse after the first,
 * else the first display-eligible, else the first pulse.
 */
export function chooseDiagnosticPulseId(profile: GittSequenceProfile, requested: string | null | undefined, cfxLit: CfxLiterature1200s | null): string | null {
  if (requested && profile.pulses.some((p) => p.pulseId === requested)) return requested;
  const comparative = profile.isCfxComparative && cfxLit ? cfxLit.comparativeProfile.pulses : null;
  if (comparative) {
    if (requested && comparative.some((p) => p.sourcePulseId === requested)) return requested;
    const complete = comparative.filter((p) => p.eventClassification === 'complete_1200s_standard_rest');
    return (complete.find((p) => p.sourceOrder > 1) ?? complete[0] ?? comparative[0])?.sourcePulseId ?? profile.pulses[0]?.pulseId ?? null;
  }
  const eligible = profile.pulses.filter((p) => p.displayEligible);
  return (eligible.find((p) => p.sourceOrder > 1) ?? eligible[0] ?? profile.pulses[0])?.pulseId ?? null;
}

/** D finite and positive, median voltage finite, ΔE_τ and ΔE_s finite, non-zero and of one sign. */
export function cfxComparisonEligible(r: GittPulseResult): boolean {
  const d = r.metricValueCm2PerS;
  const et = r.deltaEtV;
  const es = r.deltaEsV;
  return finite(d) && d > 0 && finite(r.medianVoltageV) && finite(et) && finite(es) && et !== 0 && es !== 0 && Math.sign(et) === Math.sign(es);
}

/**
 * The rows shown for a CFx comparative file: up to the end of the first pulse (with its post-rest)
 * whose median voltage falls below the comparison threshold — the lowest programmed stop voltage
 * when that lies below the profile's target median voltage, else the target. Files with charge
 * pulses or a positive pulse-end polarization, or without such a pulse, keep every row.
 */
export function cfxProtocolRows(rows: readonly CanonicalRow[], cfxLit: CfxLiterature1200s | null): readonly CanonicalRow[] {
  const comparative = cfxLit?.comparativeProfile;
  if (!cfxLit || !comparative) return rows;
  const events = cfxLit.programExecution.allEvents;
  if (events.some((e) => e.stepPolarity === 'charge')) return rows;
  if (comparative.pulses.some((p) => finite(p.polarization?.pulseEndPolarizationV) && (p.polarization.pulseEndPolarizationV as number) > 0)) return rows;
  const target = comparative.profile.comparisonTargetMedianVoltageV;
  const stops = events.map((e) => e.program.stopVoltageV).filter(finite);
  const lowest = stops.length ? Math.min(...stops) : null;
  const threshold = lowest !== null && lowest < target ? lowest : target;
  const first = [...comparative.pulses].sort((a, b) => a.sourceOrder - b.sourceOrder).find((p) => finite(p.medianVoltageV) && p.medianVoltageV < threshold);
  const event = first ? events.find((e) => e.sourcePulseId === first.sourcePulseId) : undefined;
  if (!event) return rows;
  const stepId = event.postRestAnalysisStepId ?? event.pulseAnalysisStepId;
  const ordered = rowsInTimeOrder(rows);
  let last = -1;
  ordered.forEach((r, i) => {
    if (r.analysisStepId === stepId) last = i;
  });
  return last < 0 ? rows : ordered.slice(0, last + 1);
}

export interface GittPlotSourceOptions {
  requestedPulseId?: string | null;
  yMetricMode?: GittYMetricMode;
  hideTwoPhasePlateaus?: boolean;
  hideSphericalFoExceeded?: boolean;
}

export function eligibleMedianPulseIds(file: AnalysedGittFile, options: GittPlotSourceOptions = {}): Set<string> {
  const metric = options.yMetricMode ?? 'd_app';
  const cfx = metric === 'd_app' && file.sequenceProfile.isCfxComparative && file.cfxLit;
  const results = new Map(file.results.map((r) => [r.pulseId, r]));
  const out = new Set<string>();
  for (const p of file.sequenceProfile.pulses) {
    if (!(metric === 'd_app' ? p.displayEligible : p.overpotentialEligible)) continue;
    if (options.hideTwoPhasePlateaus && p.twoPhasePlateauSuspected) continue;
    if (metric === 'd_app' && options.hideSphericalFoExceeded && p.sphericalFoBoundaryExceeded === true) continue;
    if (cfx) {
      const r = results.get(p.pulseId);
      if (r && !cfxComparisonEligible(r)) continue;
    }
    out.add(p.pulseId);
  }
  return out;
}

/**
 * The plot source of one analysed GITT file. The whole trace of a CFx comparative file ends at its
 * protocol cut-off. The rest–pulse–rest, τ and √t rows are those of the chosen pulse only (none
 * without one), always from the uncut rows so that a pulse after the cut-off still shows its
 * response; the WH and regression-window rows cover every pulse.
 */
export function buildGittPlotSource(file: AnalysedGittFile, options: GittPlotSourceOptions = {}): GittPlotSource {
  const selected = chooseDiagnosticPulseId(file.sequenceProfile, options.requestedPulseId, file.cfxLit);
  const pulseOrders = new Map(file.sequenceProfile.pulses.map((p) => [p.pulseId, p.sourceOrder]));
  const detailPulseIds = new Set(selected ? [selected] : []);
  const shownRows = file.sequenceProfile.isCfxComparative ? cfxProtocolRows(file.rows, file.cfxLit) : file.rows;
  let bundle = buildGittPlotRows(file.rows, file.results, { pulseOrders, detailPulseIds });
  if (shownRows !== file.rows) bundle = { ...bundle, fullTraceRows: buildGittPlotRows(shownRows, [], {}).fullTraceRows };
  return {
    sourceId: file.datasetId,
    fileName: file.fileName,
    mobileIon: file.sequenceProfile.mobileIon,
    sequenceProfile: file.sequenceProfile,
    bundle,
    eligibleMedianPulseIds: eligibleMedianPulseIds(file, options),
  };
}
