// Structural shapes of the records the physics reads. They mirror the JSON records that
// cross from the back end (snake_case fields); only the fields the physics touches are
// listed, so any fuller record type is accepted.

export interface SpectrumMetadataLike {
  file_path: string;
  [key: string]: unknown;
}

export interface SpectrumLike {
  metadata: SpectrumMetadataLike;
  freq_hz: readonly number[];
  z_real_ohm: readonly number[];
  z_imag_ohm: readonly number[];
}

export interface FitOutcomeLike {
  model_key: string;
  model_label?: string;
  status?: string;
  parameters: Readonly<Record<string, number | null>>;
  statistics?: Readonly<Record<string, number | null>>;
}

/** A workbook sheet: name, ordered column headers and rows keyed by header. */
export type { ExportSheet } from '../../shell/workbook';

/** Quality verdict shared by the front-end physics results. */
export type QcStatus = 'pass' | 'review' | 'rejected';

/** A set or list of 0-based point indices. */
export type IndexCollection = ReadonlySet<number> | readonly number[];

export function toIndexSet(indices: IndexCollection | null | undefined): ReadonlySet<number> {
  if (!indices) return new Set<number>();
  if (indices instanceof Set) return indices;
  return new Set(indices as readonly number[]);
}

/** A finite number, or null. */
export function finiteOrNull(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

/** Reads user-typed text as a number: trimmed, not blank, finite; else null. */
export function readNumberText(text: unknown): number | null {
  if (typeof text === 'number') return Number.isFinite(text) ? text : null;
  if (typeof text !== 'string') return null;
  const t = text.trim();
  if (t === '') return null;
  const v = Number(t);
  return Number.isFinite(v) ? v : null;
}
