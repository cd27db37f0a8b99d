// The electrode-material constants that the pulse analyses read.
export type { MaterialPreset } from '../canonical/materialPresets';
