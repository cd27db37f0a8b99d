// Kinetics kind detectors: small predicates over a file name and its first bytes that decide which
// kinetics page claims a dropped file. They never fail: any decoding trouble answers "no".
import { declaresCvFileType } from './cvFileType';
import { decodeTextAuto } from '../../shell/delimited';
import { isBiologicMptAscii } from '../../formats/biologicMpt';
import { isChiCvBinary, isChiSweepBinary } from './chiBinary';
import { isNumberText, stripBom, stripNoteLines } from './text';

const lowerName = (name: string): string => name.trim().toLowerCase();
const TEXT_EXTENSIONS = ['.mpt', '.txt', '.csv', '.tsv'];
const PLAIN_TABLE_EXTENSIONS = ['.txt', '.csv', '.tsv'];

function hasExtension(name: string, extensions: readonly string[]): boolean {
  const n = lowerName(name);
  return extensions.some((e) => n.endsWith(e));
}

function headerText(bytes: Uint8Array, limit: number): string {
  try {
    return stripNoteLines(decodeTextAuto(bytes.subarray(0, Math.min(limit, bytes.length)))).toLowerCase();
  } catch {
    return '';
  }
}

const containsAny = (text: string, words: readonly string[]): boolean => words.some((w) => text.includes(w));

const CYCLING_WORDS = ['charge_cap', 'discharge_cap', '充电容量', '放电容量', 'modulo bat', 'galvanostatic cycling with potential limitation'];
const STEP_WORDS = [
  'step_type',
  'step type',
  'step_index',
  'step index',
  'step_id',
  'step id',
  'step_no',
  'step no',
  'step_time',
  'step time',
  'prog. time',
  '工步',
];

export function looksLikeCyclingFile(name: string, bytes: Uint8Array): boolean {
  if (hasExtension(name, ['.ndax', '.ndc', '.cex', '.xlsx'])) return true;
  return hasExtension(name, TEXT_EXTENSIONS) && containsAny(headerText(bytes, 4096), CYCLING_WORDS);
}

export function looksLikeCyclingOrStepTable(name: string, bytes: Uint8Array): boolean {
  if (looksLikeCyclingFile(name, bytes)) return true;
  // EC-Lab exports of every technique (CV and chronoamperometry included) carry a "step time/s"
  // column; their technique line, checked by looksLikeCyclingFile, tells a cycling file instead.
  if (isBiologicMptAscii(bytes)) return false;
  return hasExtension(name, TEXT_EXTENSIONS) && containsAny(headerText(bytes, 4096), STEP_WORDS);
}

export function looksLikeCvFile(name: string, bytes: Uint8Array): boolean {
  if (lowerName(name).endsWith('.bin')) return isChiCvBinary(bytes);
  if (!hasExtension(name, TEXT_EXTENSIONS)) return false;
  if (declaresCvFileType(bytes)) return true;
  if (looksLikeCyclingOrStepTable(name, bytes)) return false;
  return containsAny(headerText(bytes, 4096), ['cyclic voltammetry', 'scan rate (v/s)']);
}

const POLARIZATION_NAME_WORDS = new Set(['lsv', 'tafel', 'lpr', 'orr', 'oer', 'her', 'corr']);

export function looksLikePolarizationFile(name: string, bytes: Uint8Array): boolean {
  if (lowerName(name).endsWith('.bin')) return isChiSweepBinary(bytes);
  if (!hasExtension(name, TEXT_EXTENSIONS) || looksLikeCyclingOrStepTable(name, bytes) || declaresCvFileType(bytes)) return false;
  const header = headerText(bytes, 4096);
  if (containsAny(header, ['linear sweep voltammetry', 'tafel', 'linear polarization', 'potentiodynamic polarization', 'corrosion'])) {
    return true;
  }
  const words = lowerName(name).split(/[^a-z0-9_]+/);
  return words.some((w) => POLARIZATION_NAME_WORDS.has(w));
}

export function looksLikePittFile(name: string, bytes: Uint8Array): boolean {
  if (!hasExtension(name, TEXT_EXTENSIONS) || looksLikeCyclingFile(name, bytes)) return false;
  return containsAny(headerText(bytes, 4096), ['potentiostatic intermittent titration', 'multi-potential steps']);
}

export function looksLikeChronoamperometryFile(name: string, bytes: Uint8Array): boolean {
  if (!hasExtension(name, TEXT_EXTENSIONS)) return false;
  if (looksLikeCyclingOrStepTable(name, bytes) || looksLikePittFile(name, bytes)) return false;
  return containsAny(headerText(bytes, 4096), ['chronoamperometry', 'amperometric i-t curve']);
}

const IMPEDANCE_WORDS = [
  'freq/hz',
  'frequency',
  '|z|',
  "z'",
  'z"',
  're(z)',
  'im(z)',
  'z_real',
  'zreal',
  'a.c. impedance',
  'nyquist',
  'potentio electrochemical impedance',
  'galvano electrochemical impedance',
];

/** Any file that is not a plain .txt/.csv/.tsv table counts as "not a bare table" here. */
export function looksLikeImpedanceTable(name: string, bytes: Uint8Array): boolean {
  if (!hasExtension(name, PLAIN_TABLE_EXTENSIONS)) return true;
  return !declaresCvFileType(bytes) && containsAny(headerText(bytes, 65_536), IMPEDANCE_WORDS);
}

export function looksLikeBareNumericTable(name: string, bytes: Uint8Array): boolean {
  if (!hasExtension(name, PLAIN_TABLE_EXTENSIONS) || looksLikeImpedanceTable(name, bytes)) return false;
  let text: string;
  try {
    text = stripBom(decodeTextAuto(bytes.subarray(0, Math.min(16_384, bytes.length))));
  } catch {
    return false;
  }
  const lines = text
    .split(/\r\n|\n|\r/)
    .filter((l) => l.trim() !== '' && !l.trimStart().startsWith('#'))
    .slice(0, 12);
  const selected: string[][] = [];
  for (const line of lines) {
    const fields = line.includes('\t')
      ? line.split('\t')
      : line.includes(',')
        ? line.split(',')
        : line.includes(';')
          ? line.split(';')
          : line.trim().split(/\s+/);
    if (fields.length >= 2 && fields.every((f) => isNumberText(f))) selected.push(fields);
  }
  if (selected.length === 0) return false;
  if (selected.every((f) => f.length === 2)) return true;
  return selected.every((f) => f.length === 3) && Number(selected[0][0].trim().replace(',', '.')) <= 0;
}

/** Trimmed, backslashes as slashes, lower-cased: the key under which imports are de-duplicated. */
export function normalizeSourcePathKey(path: string): string {
  return path.trim().replace(/\\/g, '/').toLowerCase();
}

export function sourcePathBaseName(path: string): string {
  const key = normalizeSourcePathKey(path);
  return key.slice(key.lastIndexOf('/') + 1);
}
