// The kinetics workbench module: its root component and the state services the shell uses.
export { KineticsWorkbench, default } from './workbench/KineticsWorkbench';
export { createEmptyKineticsState, hasAnyKineticsData, normalizeKineticsPersistedState, readKineticsPersistedState } from './state/kineticsState';
