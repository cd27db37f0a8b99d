// Order of the spectrum queue: the sort key read from a file name (sample prefix, stage level and
// number), the acquisition time, the natural order built from both and the three sort modes, the
// duplicate-free append, and the short condition label of a queue entry.
import { parseSpectrumFileName, spectrumNameTokens, type SpectrumNameInfo } from '../physics';
import type { PotentialResolution, SpectrumData } from '../types';
import { fileNameOf, pathIdentity, resolveSpectrumPotential, spectrumKey } from './fitSettings';

export type QueueSortKey = {
  samplePrefix: string;
  /** 0 pristine, 1 open circuit, 2 pre, 3 time, 4 cycle/step, 5 post, 6 potential, 7 none. */
  stageLevel: number;
  stageNum: number;
  /** The file name with its extension, case kept. */
  fileName: string;
};

export type SortMode = 'natural' | 'time' | 'voltage';

export const SORT_MODE_LABELS: Readonly<Record<SortMode, string>> = {
  natural: '文件名自然序',
  time: '测试时间',
  voltage: '测试偏压',
};

const IGNORED = new Set(['eis', 'imp', 'peis', 'geis', 'ac']);
const PRISTINE = new Set(['init', 'initial', 'fresh', 'pristine']);
const OPEN_CIRCUIT = /^(?:ocv|ocp)(\d*)$/;
const PRE = /^pre(\d*)$/;
const POST = /^(?:post|after)(\d*)$/;
const CYCLE = /^(?:cyc|cycle|step)(\d+)$/;
const TIME = /^t?(\d+(?:[p.]\d+)?)(min|hr|m|h|s)$/;
const POTENTIAL = /^(-?)(\d+(?:[p.]\d+)?)v$/;

function decimal(text: string): number {
  return Number(text.replace('p', '.'));
}

function digitsOr0(text: string): number {
  return text === '' ? 0 : Number(text);
}

/** The stage a token names, or null for an ordinary token; `undefined` for a token to ignore. */
function stageOf(lower: string): [number, number] | null | undefined {
  if (IGNORED.has(lower)) return undefined;
  if (PRISTINE.has(lower)) return [0, 0];
  let m = OPEN_CIRCUIT.exec(lower);
  if (m) return [1, digitsOr0(m[1])];
  if ((m = PRE.exec(lower))) return [2, digitsOr0(m[1])];
  if ((m = POST.exec(lower))) return [5, digitsOr0(m[1])];
  if ((m = CYCLE.exec(lower))) return [4, Number(m[1])];
  if ((m = TIME.exec(lower))) {
    const v = decimal(m[1]);
    const unit = m[2];
    return [3, unit === 'h' || unit === 'hr' ? v * 60 : unit === 's' ? v / 60 : v];
  }
  if ((m = POTENTIAL.exec(lower))) {
    const v = (m[1] === '-' ? -1 : 1) * decimal(m[2]);
    if (v >= -5 && v <= 10) return [6, -v];
  }
  return null;
}

/** The sort key of a path's file name. */
export function parseQueueSortKey(path: string): QueueSortKey {
  const fileName = fileNameOf(path);
  const dot = fileName.lastIndexOf('.');
  const stem = dot >= 0 ? fileName.slice(0, dot) : fileName;
  let stageLevel = 7;
  let stageNum = 0;
  const prefix: string[] = [];
  for (const token of spectrumNameTokens(stem)) {
    const lower = token.toLowerCase();
    const stage = stageOf(lower);
    if (stage === undefined) continue;
    if (stage === null) prefix.push(lower);
    else [stageLevel, stageNum] = stage;
  }
  return { samplePrefix: prefix.join('_'), stageLevel, stageNum, fileName };
}

const ISO_DATE_TIME = /^\d{4}-\d{2}-\d{2}(?:T\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?)?(?:Z|[+-]\d{2}:?\d{2})?$/;

/** The acquisition time in milliseconds (local time when no zone is given), or null. */
export function acquiredAtMillis(spectrum: Pick<SpectrumData, 'metadata'>): number | null {
  const raw = spectrum.metadata.acquired_at;
  if (typeof raw !== 'string') return null;
  let text = raw.trim();
  if (text === '') return null;
  if (!text.includes('T')) text = text.replace(' ', 'T');
  if (!ISO_DATE_TIME.test(text)) return null;
  // A date alone would read as UTC midnight; the instruments write local times.
  if (!text.includes('T')) text += 'T00:00:00';
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : null;
}

let collator: Intl.Collator | null = null;

/** zh-CN collation, digit runs by value, case and accents ignored. */
export function queueCollator(): Intl.Collator {
  collator ??= new Intl.Collator('zh-CN', { numeric: true, sensitivity: 'base' });
  return collator;
}

/** Sets the collation up when the page is next idle; returns the cancel (for an effect's clean-up). */
export function warmQueueCollator(): () => void {
  if (collator) return () => {};
  const idle = (globalThis as { requestIdleCallback?: (cb: () => void) => number }).requestIdleCallback;
  if (idle) {
    const handle = idle(() => queueCollator());
    return () => (globalThis as unknown as { cancelIdleCallback(h: number): void }).cancelIdleCallback(handle);
  }
  const timer = setTimeout(() => queueCollator(), 200);
  return () => clearTimeout(timer);
}

type Decorated = { spectrum: SpectrumData; key: QueueSortKey; time: number | null };

function decorate(spectrum: SpectrumData): Decorated {
  return { spectrum, key: parseQueueSortKey(spectrumKey(spectrum)), time: acquiredAtMillis(spectrum) };
}

function compareDecorated(a: Decorated, b: Decorated): number {
  const pa = a.key.samplePrefix;
  const pb = b.key.samplePrefix;
  if ((pa === '') !== (pb === '')) return pa === '' ? 1 : -1;
  if (pa !== '' && pb !== '' && pa !== pb) {
    const c = queueCollator().compare(pa, pb);
    if (c !== 0) return c;
  }
  if (a.time !== null && b.time !== null) {
    if (a.time !== b.time) return a.time - b.time;
  } else if (a.time !== null) {
    return -1;
  } else if (b.time !== null) {
    return 1;
  }
  if (a.key.stageLevel !== b.key.stageLevel) return a.key.stageLevel - b.key.stageLevel;
  if (a.key.stageNum !== b.key.stageNum) return a.key.stageNum - b.key.stageNum;
  return a.key.fileName === b.key.fileName ? 0 : queueCollator().compare(a.key.fileName, b.key.fileName);
}

/** Natural order of two spectra: sample prefix, acquisition time, stage, file name. */
export function compareSpectraNatural(a: SpectrumData, b: SpectrumData): number {
  return compareDecorated(decorate(a), decorate(b));
}

/** Present-and-different values in ascending order; a present value before a missing one; else 0. */
function compareOptional(a: number | null, b: number | null, missingLast: boolean): number {
  if (a !== null && b !== null) return a === b ? 0 : a - b;
  if (!missingLast) return 0;
  if (a !== null) return -1;
  if (b !== null) return 1;
  return 0;
}

/** A sorted copy (stable) of the spectra in the given mode. */
export function sortSpectra(
  spectra: readonly SpectrumData[],
  mode: SortMode,
  voltageOverrides?: Readonly<Record<string, string | undefined>> | null,
): SpectrumData[] {
  const items = spectra.map(decorate);
  let compare: (a: Decorated, b: Decorated) => number = compareDecorated;
  if (mode === 'time') {
    const minutes = new Map<Decorated, number | null>(items.map((d) => [d, parseSpectrumFileName(spectrumKey(d.spectrum)).timeMin]));
    compare = (a, b) =>
      compareOptional(a.time, b.time, false) ||
      compareOptional(minutes.get(a)!, minutes.get(b)!, true) ||
      compareDecorated(a, b);
  } else if (mode === 'voltage') {
    const volts = new Map<Decorated, number | null>(
      items.map((d) => [d, resolveSpectrumPotential(spectrumKey(d.spectrum), voltageOverrides).voltageV]),
    );
    compare = (a, b) => compareOptional(volts.get(a)!, volts.get(b)!, true) || compareDecorated(a, b);
  }
  return items.sort(compare).map((d) => d.spectrum);
}

/** Whether the queue holds a spectrum with the same path identity. */
export function queueHasPath(queue: readonly SpectrumData[], path: string): boolean {
  const id = pathIdentity(path);
  return queue.some((s) => pathIdentity(spectrumKey(s)) === id);
}

export type AppendResult = { queue: SpectrumData[]; added: SpectrumData[]; skipped: number };

/** Appends the spectra whose path identity is new; the existing queue keeps its order. */
export function appendSpectraUnique(queue: readonly SpectrumData[], incoming: readonly SpectrumData[]): AppendResult {
  const seen = new Set(queue.map((s) => pathIdentity(spectrumKey(s))));
  const added: SpectrumData[] = [];
  let skipped = 0;
  for (const spectrum of incoming) {
    const id = pathIdentity(spectrumKey(spectrum));
    if (seen.has(id)) {
      skipped += 1;
      continue;
    }
    seen.add(id);
    added.push(spectrum);
  }
  return { queue: added.length > 0 ? [...queue, ...added] : [...queue], added, skipped };
}

/** The short condition of a queue entry: potential, else time, else "OCV"; null when none. */
export function formatQueueConditionLabel(info: SpectrumNameInfo, potential: PotentialResolution): string | null {
  const v = potential.voltageV;
  if (typeof v === 'number' && Number.isFinite(v)) return `${v.toFixed(2)} V${potential.source === 'manual' ? '*' : ''}`;
  const t = info.timeMin;
  if (typeof t === 'number' && Number.isFinite(t)) {
    if (t >= 60 && t % 60 === 0) return `${t / 60} h`;
    return `${Number(t.toPrecision(4))} min`;
  }
  if (info.shortLabel.toLowerCase().includes('ocv')) return 'OCV';
  return null;
}
