// A pulse dataset as it crosses from the page to a worker (an analysis, a project save). Rows the
// page reads through views (a large file's) go packed beside the dataset: a structured clone would
// copy a view's packing reference and index, not its members, and cloning 700,000 row objects
// instead would hold the page for seconds. Smaller datasets go as they are.
import { holdsRowViews, isPackedRows, packRows, unpackRowsNow, type PackedRows } from './rowTransfer';
import type { CanonicalPulseDataset, CanonicalRow } from './types';

export interface DatasetOnWire {
  dataset: CanonicalPulseDataset;
  /** The dataset's rows, when `dataset.rows` was emptied for the crossing. */
  packed?: PackedRows;
}

export function datasetToWire(dataset: CanonicalPulseDataset): DatasetOnWire {
  if (!holdsRowViews(dataset.rows)) return { dataset };
  const packed = packRows(dataset.rows);
  // Views always pack; should a list ever not, its rows cross as the rows they stand for.
  if (packed === null) return { dataset: { ...dataset, rows: dataset.rows.map((r) => (r as unknown as { toJSON(): CanonicalRow }).toJSON()) } };
  return { dataset: { ...dataset, rows: [] }, packed };
}

/** The dataset on the worker's side, its rows as row objects. */
export function datasetFromWire(wire: DatasetOnWire): CanonicalPulseDataset {
  return wire.packed !== undefined && isPackedRows(wire.packed) ? { ...wire.dataset, rows: unpackRowsNow(wire.packed) } : wire.dataset;
}

