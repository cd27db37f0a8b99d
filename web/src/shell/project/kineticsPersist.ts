// Reading the kinetics state stored in a project or draft: the kinetics workbench's own reader,
// which refuses a state written under another schema version with a recovery hint.
import { readKineticsPersistedState } from '../../kinetics/state/kineticsState';
import type { KineticsState } from '../hub/types';

/** A stored kinetics state that this program does not read; its message says how to recover. */
export class KineticsStateRefused extends Error {
  override name = 'KineticsStateRefused';
}

export function normalizeStoredKineticsState(value: unknown): KineticsState {
  const reading = readKineticsPersistedState(value);
  if (!reading.ok) throw new KineticsStateRefused(reading.error);
  return reading.state as unknown as KineticsState;
}
