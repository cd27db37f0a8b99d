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

/**
 * A wide table held by columns: `values[j]` holds column j's cells from the first row down; a column
 * shorter than `rowCount` is empty below its end.
 */
export interface ColumnTable {
  columns: readonly string[];
  values: readonly (readonly unknown[])[];
  rowCount: number;
}

/** One series of a wide table: its column names and, per column, its values from the first row down. */
export interface ColumnSeries {
  columns: readonly string[];
  values: readonly (readonly unknown[])[];
}

/**
 * Wide table: the series side by side, each column as long as its series (shorter series end in empty
 * cells). A column name given twice keeps its first place and shows the values of its last series.
 */
export function mergeColumns(series: readonly ColumnSeries[]): ColumnTable {
  const place = new Map<string, number>();
  const columns: string[] = [];
  const values: (readonly unknown[])[] = [];
  let rowCount = 0;
  for (const s of series) {
    s.columns.forEach((name, k) => {
      const column = s.values[k] ?? [];
      if (column.length > rowCount) rowCount = column.length;
      const j = place.get(name);
      if (j === undefined) {
        place.set(name, columns.length);
        columns.push(name);
        values.push(column);
      } else values[j] = column;
    });
  }
  return { columns, values, rowCount };
}
