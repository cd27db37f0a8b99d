// LAND .cex files to canonical datasets.
import type { CanonicalPulseDataset } from './types';

export function parseLandCexToCanonical(_bytes: Uint8Array, _fileName: string): CanonicalPulseDataset {
  throw new Error('land_cex_reader_unavailable');
}
