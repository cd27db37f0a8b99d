// Which kinetics method a file holds, from its name and the head of its text. These are the
// routing's own copies until the kinetics parsers supply theirs (`RoutingDeps.detectors`).
import { decodeTextAuto } from '../delimited';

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

const NOTE_LINE = /^\s*(note|remark|comment|备注|说明)\s*[:=].*$/gim;

function text(bytes: Uint8Array, limit: number): string {
  return decodeTextAuto(bytes.subarray(0, limit)).toLowerCase().replace(NOTE_LINE, '');
}

const has = (t: string, words: readonly string[]) => words.some((w) => t.includes(w));
const ends = (name: string, list: readonly string[]) => list.some((s) => name.toLowerCase().endsWith(s));
const TEXT_NAMES = ['.mpt', '.txt', '.csv', '.tsv'];
const TABLE_NAMES = ['.txt', '.csv', '.tsv'];

/** The technique a CH Instruments binary holds; the kinetics parsers supply the real reader. */
export type ChiTechniqueOf = (bytes: Uint8Array) => string | null;

export function createKineticsDetectors(chiTechnique: ChiTechniqueOf = () => null): KineticsDetectors {
  const cycling = (name: string, bytes: Uint8Array) =>
    ends(name, ['.ndax', '.ndc', '.cex', '.xlsx']) ||
    (ends(name, TEXT_NAMES) &&
      has(text(bytes, 4096), ['charge_cap', 'discharge_cap', '充电容量', '放电容量', 'modulo bat', 'galvanostatic cycling with potential limitation']));
  const stepTable = (name: string, bytes: Uint8Array) =>
    cycling(name, bytes) ||
    (ends(name, TEXT_NAMES) &&
      has(text(bytes, 4096), ['step_type', 'step type', 'step_index', 'step index', 'step_id', 'step id', 'step_no', 'step no', 'step_time', 'step time', 'prog. time', '工步']));
  const pitt = (name: string, bytes: Uint8Array) =>
    ends(name, TEXT_NAMES) && !cycling(name, bytes) && has(text(bytes, 4096), ['potentiostatic intermittent titration', 'multi-potential steps']);
  const binTechnique = (name: string, bytes: Uint8Array) => (ends(name, ['.bin']) && bytes.length >= 1296 ? chiTechnique(bytes) : null);
  const looksLikeEis = (name: string, bytes: Uint8Array) =>
    !ends(name, TABLE_NAMES) ||
    has(text(bytes, 65536), [
      'freq/hz', 'frequency', '|z|', "z'", 'z"', 're(z)', 'im(z)', 'z_real', 'zreal', 'a.c. impedance', 'nyquist',
      'potentio electrochemical impedance', 'galvano electrochemical impedance',
    ]);
  return {
    isCyclingCandidate: cycling,
    isStepTableCandidate: stepTable,
    isCvCandidate: (name, bytes) =>
      binTechnique(name, bytes) === 'CV' ||
      (ends(name, TEXT_NAMES) && !stepTable(name, bytes) && has(text(bytes, 4096), ['cyclic voltammetry', 'scan rate (v/s)'])),
    isPolarizationCandidate: (name, bytes) => {
      const tech = binTechnique(name, bytes);
      if (tech === 'LSV' || tech === 'TAFEL') return true;
      if (!ends(name, TEXT_NAMES) || stepTable(name, bytes)) return false;
      if (has(text(bytes, 4096), ['linear sweep voltammetry', 'tafel', 'linear polarization', 'potentiodynamic polarization', 'corrosion'])) return true;
      const words = name.toLowerCase().split(/[^a-z]+/);
      return ['lsv', 'tafel', 'lpr', 'orr', 'oer', 'her', 'corr'].some((w) => words.includes(w));
    },
    isPittCandidate: pitt,
    isChronoamperometryCandidate: (name, bytes) =>
      ends(name, TEXT_NAMES) && !stepTable(name, bytes) && !pitt(name, bytes) && has(text(bytes, 4096), ['chronoamperometry', 'amperometric i-t curve']),
    looksLikeEisText: looksLikeEis,
    isHeaderlessNumericTable: (name, bytes) => {
      if (!ends(name, TABLE_NAMES) || looksLikeEis(name, bytes)) return false;
      const lines = decodeTextAuto(bytes.subarray(0, 16384))
        .replace(/^\uFEFF/, '')
        .split(/\r\n|\n|\r/)
        .map((l) => l.trim())
        .filter((l) => l !== '' && !l.startsWith('#'))
        .slice(0, 12);
      const rows: number[][] = [];
      for (const line of lines) {
        const cells = line.includes('\t') ? line.split('\t') : line.includes(',') ? line.split(',') : line.includes(';') ? line.split(';') : line.split(/\s+/);
        const values = cells.map((c) => c.trim()).filter((c) => c !== '');
        if (values.length >= 2 && values.every((v) => Number.isFinite(Number(v)))) rows.push(values.map(Number));
      }
      if (rows.length === 0) return false;
      return rows.every((r) => r.length === 2) || (rows.every((r) => r.length === 3) && rows[0][0] <= 0);
    },
  };
}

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
