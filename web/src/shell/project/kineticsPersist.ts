// The refusal of a stored kinetics state (project or draft): the kinetics workbench's reader
// (`KineticsServices.normalizeKineticsState`) throws it for a state written under another schema
// version, and the project open shows its message, a recovery hint, in place of the generic one.

/** A stored kinetics state that this program does not read; its message says how to recover. */
export class KineticsStateRefused extends Error {
  override name = 'KineticsStateRefused';
}
