// Which kinetics method a file holds, from its name and the head of its text: routing asks the
// kinetics workbench's detectors (handed in under the names below) in a fixed order.

export type KineticsTab = 'polarization' | 'cv' | 'pitt' | 'transference' | 'cycling';

export interface KineticsDetectors {
  isCyclingCandidate(name: string, bytes: Uint8Array): boolean;
  isStepTableCandidate(name: string, bytes: Uint8Array): boolean;
  isCvCandidate(name: string, bytes: Uint8Array): boolean;
  isPolarizationCandidate(name: string, bytes: Uint8Array): boolean;
  isPittCandidate(name: string, bytes: Uint8Array): boolean;
  isChronoamperometryCandidate(name: string, bytes: Uint8Array): boolean;
  looksLikeEisText(name: string, bytes: Uint8Array): boolean;
  isHeaderlessNumericTable(name: string, bytes: Uint8Array): boolean;
}

const ends = (name: string, list: readonly string[]) => list.some((s) => name.toLowerCase().endsWith(s));
const TEXT_NAMES = ['.mpt', '.txt', '.csv', '.tsv'];

/** The kinetics page a file would go to; none when it is not a kinetics file. */
export function kineticsTargetTab(d: KineticsDetectors, name: string, bytes: Uint8Array, activeModule: string): KineticsTab | null {
  if (d.isPolarizationCandidate(name, bytes)) return 'polarization';
  if (d.isCvCandidate(name, bytes)) return 'cv';
  if (d.isPittCandidate(name, bytes)) return 'pitt';
  if (d.isChronoamperometryCandidate(name, bytes)) return 'transference';
  if (activeModule === 'kinetics' && ends(name, ['.ndax', '.ndc', '.cex', '.mpt', '.csv', '.tsv', '.txt', '.xlsx'])) return 'cycling';
  return null;
}

/** Which parser reads a kinetics candidate. */
export function resolveKineticsParseTab(d: KineticsDetectors, name: string, bytes: Uint8Array, target: KineticsTab, subTab: string): KineticsTab {
  if (d.isCyclingCandidate(name, bytes)) return 'cycling';
  if (target === 'cv' || target === 'pitt' || target === 'transference' || target === 'polarization') return target;
  if (ends(name, TEXT_NAMES)) {
    if (subTab === 'pitt') return 'pitt';
    if (d.isStepTableCandidate(name, bytes)) return 'cycling';
    if (subTab === 'polarization' || subTab === 'cv' || subTab === 'transference') return subTab;
  }
  return 'cycling';
}
