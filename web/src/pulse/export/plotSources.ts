// What the exports read of the pulse plot rows: the GITT plot-row tables of one analysed file and
// the per-file DCR series and points, as the pages compute them.
import type { MobileIon } from '../canonical/materialPresets';
import type { GittSequenceProfile } from '../science/sequenceProfile';

export interface FullTraceRow {
  rowId?: string;
  timeMinutes: number | null;
  voltageV: number | null;
  currentA?: number | null;
  analysisStepId?: string;
  stepType?: string;
}

export interface PulseResponseRow {
  pulseId: string;
  pulseOrder: number | null;
  segment: 'pre_rest' | 'pulse' | 'post_rest';
  timeMinutes: number | null;
  voltageV: number | null;
}

export interface SqrtFitRow {
  pulseId: string;
  pulseOrder: number | null;
  timeS: number | null;
  sqrtTimeSqrtS: number | null;
  voltageV: number | null;
  inAutomaticFitWindow: boolean;
  usedByLegacyFirst5: boolean;
  usedByCfx10s: boolean;
  usedByAdaptiveEarly?: boolean;
  usedByCfx4To25?: boolean;
  usedByCfx1To64?: boolean;
  usedByManual: boolean;
  fitSelectionSource?: 'manual' | 'automatic' | null;
  fitSlopeVPerSqrtS: number | null;
  fitInterceptV: number | null;
  fitRSquared: number | null;
}

export interface TauVoltageRow {
  pulseId: string;
  pulseOrder: number | null;
  sqrtTauSqrtS: number | null;
  voltageV: number | null;
}

export interface WhVoltageRow {
  pulseId: string;
  pulseOrder: number | null;
  medianVoltageV: number | null;
  whEndpointResultCm2PerS: number | null;
  deltaEtV: number | null;
  deltaEsV: number | null;
  [key: string]: unknown;
}

export interface GittPlotBundle {
  fullTraceRows: FullTraceRow[];
  pulseResponseRows: PulseResponseRow[];
  sqrtFitRows: SqrtFitRow[];
  tauVoltageRows: TauVoltageRow[];
  regressionWindowRows: Record<string, unknown>[];
  whVoltageRows: WhVoltageRow[];
}

/** One analysed GITT file ready for the plot sheets and the OriginPro payload. */
export interface GittPlotSource {
  sourceId: string;
  fileName: string;
  mobileIon: MobileIon | string | null;
  sequenceProfile: GittSequenceProfile | null;
  bundle: GittPlotBundle;
  eligibleMedianPulseIds: ReadonlySet<string>;
}

export type GittXAxisMode = 'voltage' | 'specific_capacity' | 'soc' | 'progress';
export type GittYMetricMode = 'd_app' | 'overpotential' | 'apparent_r';

/** Unique labels: the first use of a label returns it, the n-th "{label} [n]". */
export class LabelCounter {
  private readonly used = new Map<string, number>();
  next(label: string): string {
    const n = (this.used.get(label) ?? 0) + 1;
    this.used.set(label, n);
    return n === 1 ? label : `${label} [${n}]`;
  }
}

export const finiteNumber = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

/** Orders by pulse order (missing last), then pulse id. */
export function comparePulseOrder(a: { pulseOrder: number | null; pulseId: string }, b: { pulseOrder: number | null; pulseId: string }): number {
  const ao = finiteNumber(a.pulseOrder) ? a.pulseOrder : Infinity;
  const bo = finiteNumber(b.pulseOrder) ? b.pulseOrder : Infinity;
  if (ao !== bo) return ao < bo ? -1 : 1;
  return a.pulseId < b.pulseId ? -1 : a.pulseId > b.pulseId ? 1 : 0;
}

/** Wide table: every series gives its columns; rows padded with null to the longest series. */
export function mergeColumns(series: readonly { columns: readonly string[]; rows: readonly (readonly unknown[])[] }[]): Record<string, unknown>[] {
  const length = series.reduce((m, s) => Math.max(m, s.rows.length), 0);
  const out: Record<string, unknown>[] = [];
  for (let i = 0; i < length; i++) {
    const row: Record<string, unknown> = {};
    for (const s of series) {
      const values = s.rows[i];
      s.columns.forEach((c, k) => (row[c] = values ? (values[k] ?? null) : null));
    }
    out.push(row);
  }
  return out;
}
