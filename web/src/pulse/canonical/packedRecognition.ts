// Recognition of the test a dataset holds (classificationFacts), worked out by a worker beside the
// rows it sends, so that the page need not walk a large file's rows for it.
import { canonicalOrder } from './packedDatasetHash';
import { packedRowViews, type PackedRows } from './rowTransfer';
import type { CanonicalPulseDataset } from './types';
import { classificationFacts, type ClassificationFacts } from '../science/classification';
import { madeInCanonicalOrder } from '../science/rowTime';

// Recognition is a convenience for the page: should it fail, the page classifies the rows itself.
export function datasetFacts(dataset: CanonicalPulseDataset): ClassificationFacts | undefined {
  try {
    return classificationFacts(dataset);
  } catch {
    return undefined;
  }
}

/**
 * The facts of packed rows, read through views (no row objects). Recognition reads rows in canonical
 * order; given them so, it neither checks nor sorts them.
 */
export function packedClassificationFacts(dataset: CanonicalPulseDataset, packed: PackedRows): ClassificationFacts | undefined {
  const order = canonicalOrder(packed);
  const views = packedRowViews(packed, order ?? null);
  return datasetFacts({ ...dataset, rows: order === undefined ? views : madeInCanonicalOrder(views) });
}
