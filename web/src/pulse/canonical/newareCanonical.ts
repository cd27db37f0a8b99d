// Neware archives and streams to canonical datasets.
import type { CanonicalPulseDataset } from './types';

export function normalizeNewareArchive(_bytes: Uint8Array, _fileName: string): CanonicalPulseDataset {
  throw new Error('neware_reader_unavailable');
}

export function normalizeStandaloneNdc(_bytes: Uint8Array, _fileName: string): CanonicalPulseDataset {
  throw new Error('neware_reader_unavailable');
}
