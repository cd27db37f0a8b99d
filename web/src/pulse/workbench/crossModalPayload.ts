// The payload the pulse workbench hands to the cross-modal workbench: one D-versus-potential series
// per analysed GITT file (or per branch of a bidirectional file) with the diffusion model's labels,
// and one row per DCR event with its resistance at the current metric.
import type { GittSequenceProfile } from '../science/sequenceProfile';
import { eventPoint, type DcrEvent } from './viewModel';

export const CHARGE_SERIES_COLORS = ['#d5a755', '#eb7359', '#a998f2', '#ef9fce', '#c4cf64', '#f2b65c'];

export interface CrossModalGittPoint {
  pulseOrder: number;
  medianVoltageV: number;
  dAppCm2PerS: number;
}

export interface CrossModalGittSeries {
  seriesId: string;
  datasetId: string;
  visibleInPulse: boolean;
  seriesLabel: string;
  color: string;
  polarity: 'charge' | 'discharge';
  mobileIon: string;
  diffusivityLabel: string;
  electrodeRole: string;
  metricKind: string | null;
  modelApplicability: string | null;
  interpretationScope: string | null;
  cellConfiguration: string;
  points: CrossModalGittPoint[];
}

export interface CrossModalDcrRow {
  fileName: string;
  eventIndex: number;
  terminalOhm: number | null;
  activeResistanceOhm: number | null;
  pulsePolarity: 'charge' | 'discharge' | null;
  socPrePulsePct: number | null;
  ocvBaselineV: number | null;
}

export interface CrossModalPayload {
  gittSeries: CrossModalGittSeries[];
  dcrRows: CrossModalDcrRow[];
  [key: string]: unknown;
}

export interface CrossModalGittFile {
  datasetId: string;
  fileName: string;
  color: string;
  profile: GittSequenceProfile;
}

export interface CrossModalOptions {
  /** Dataset ids shown in the pulse GITT view; null while the workbench keeps no visible set (all shown). */
  gittVisibleIds: ReadonlySet<string> | null;
  hideTwoPhasePlateaus: boolean;
  hideSphericalFoExceeded: boolean;
  dcrMetricKey: string;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Series of the analysed GITT files, in file order; `files[n]` is the n-th analysed GITT file. */
export function crossModalGittSeries(files: readonly CrossModalGittFile[], options: CrossModalOptions): CrossModalGittSeries[] {
  const out: CrossModalGittSeries[] = [];
  files.forEach((file, n) => {
    const profile = file.profile;
    const eligible = profile.pulses.filter(
      (p) =>
        p.displayEligible &&
        !(options.hideTwoPhasePlateaus && p.twoPhasePlateauSuspected) &&
        !(options.hideSphericalFoExceeded && p.sphericalFoBoundaryExceeded === true) &&
        finite(p.medianVoltageV) &&
        finite(p.dAppCm2PerS) &&
        p.dAppCm2PerS > 0,
    );
    const pointOf = (p: (typeof eligible)[number]): CrossModalGittPoint => ({
      pulseOrder: p.sourceOrder,
      medianVoltageV: p.medianVoltageV as number,
      dAppCm2PerS: p.dAppCm2PerS as number,
    });
    const base = {
      datasetId: file.datasetId,
      visibleInPulse: options.gittVisibleIds === null || options.gittVisibleIds.has(file.datasetId),
      mobileIon: profile.mobileIon,
      diffusivityLabel: profile.diffusivitySymbolUi,
      electrodeRole: profile.electrodeRole,
      metricKind: profile.metricKind ?? null,
      modelApplicability: profile.modelApplicability ?? null,
      interpretationScope: profile.interpretationScope ?? null,
      cellConfiguration: profile.cellConfiguration,
    };
    const polarities = new Set(profile.pulses.map((p) => p.polarity));
    if (profile.branches.length > 1 || polarities.size > 1) {
      for (const branch of profile.branches) {
        const points = eligible.filter((p) => p.branchId === branch.branchId).map(pointOf);
        if (points.length === 0) continue;
        const charge = branch.polarity === 'charge';
        out.push({
          ...base,
          seriesId: `${file.datasetId}:${branch.branchId}`,
          seriesLabel: `${file.fileName} (${charge ? 'Chg' : 'DChg'})`,
          color: charge ? CHARGE_SERIES_COLORS[n % CHARGE_SERIES_COLORS.length] : file.color,
          polarity: branch.polarity,
          points,
        });
      }
      return;
    }
    if (eligible.length === 0) return;
    out.push({
      ...base,
      seriesId: file.datasetId,
      seriesLabel: file.fileName,
      color: file.color,
      polarity: profile.pulses[0]?.polarity ?? 'discharge',
      points: eligible.map(pointOf),
    });
  });
  return out;
}

/** The resistance of the current metric's point, else the terminal point's, else the first reported one. */
export function activeResistanceOf(event: DcrEvent, metricKey: string): number | null {
  const reported = (key: string) => {
    const v = eventPoint(event, key)?.reportedResistanceOhm;
    return finite(v) ? v : null;
  };
  const first = event.points.find((p) => finite(p.reportedResistanceOhm))?.reportedResistanceOhm ?? null;
  return reported(metricKey) ?? reported('terminal') ?? first;
}

/** One row per event in the batch model's order; `eventIndex` counts from 1 within each file. */
export function crossModalDcrRows(events: readonly DcrEvent[], metricKey: string): CrossModalDcrRow[] {
  const counters = new Map<string, number>();
  return events.map((e) => {
    const index = (counters.get(e.dataset.datasetId) ?? 0) + 1;
    counters.set(e.dataset.datasetId, index);
    const terminal = eventPoint(e, 'terminal')?.reportedResistanceOhm;
    return {
      fileName: e.dataset.fileName,
      eventIndex: index,
      terminalOhm: finite(terminal) ? terminal : null,
      activeResistanceOhm: activeResistanceOf(e, metricKey),
      pulsePolarity: e.pulsePolarity ?? null,
      socPrePulsePct: finite(e.socPrePulsePct) ? e.socPrePulsePct : null,
      ocvBaselineV: finite(e.ocvBaselineV) ? e.ocvBaselineV : null,
    };
  });
}

export function buildCrossModalPayload(gittFiles: readonly CrossModalGittFile[], dcrEvents: readonly DcrEvent[], options: CrossModalOptions): CrossModalPayload {
  return { gittSeries: crossModalGittSeries(gittFiles, options), dcrRows: crossModalDcrRows(dcrEvents, options.dcrMetricKey) };
}
