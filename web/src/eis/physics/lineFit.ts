// The least-squares line of every regression in the EIS physics is the shell's statistics
// helper (offset-safe centring, compensated means), so the front end has one fitted line.
export { linearFit, type LinearFitResult } from '../../shell/statistics';
