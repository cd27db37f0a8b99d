// The queue and everything keyed by its spectra, as one value, with the operations on it: adding
// loaded spectra, moving, sorting, removing and clearing, and the undo of a removal or a clear.
// Each operation returns the next value; the workbench writes the fields that changed.
import type { FitOutcome, LinKkResult, SpectrumData, StoredFitSettings } from '../types';
import { emptyDrtCache, removeKeyFromDrtCache, restoreClearedDrtCache, restoreKeyToDrtCache, type DrtCache, type DrtRemoval } from './drtCache';
import { fileNameOf, pathIdentity, spectrumKey } from './fitSettings';
import { appendSpectraUnique, queueHasPath, sortSpectra, type SortMode } from './queueOrder';

export type EisQueueState = {
  spectra: SpectrumData[];
  fitsByKey: Record<string, FitOutcome>;
  settingsByKey: Record<string, StoredFitSettings>;
  dirtyByKey: Record<string, boolean>;
  linKkByKey: Record<string, LinKkResult>;
  derivedByKey: Record<string, unknown>;
  batchErrors: Record<string, string>;
  overlayKeys: string[];
  drt: DrtCache;
  selectedKey: string | null;
};

/** The maps keyed by spectrum key. */
export const PER_KEY_FIELDS = ['fitsByKey', 'settingsByKey', 'dirtyByKey', 'linKkByKey', 'derivedByKey', 'batchErrors'] as const;
export type PerKeyField = (typeof PER_KEY_FIELDS)[number];

/** Results of an earlier file under a newly added key are dropped (its settings stay). */
const RESULT_FIELDS: readonly PerKeyField[] = ['fitsByKey', 'dirtyByKey', 'linKkByKey', 'derivedByKey', 'batchErrors'];

export function emptyQueueState(): EisQueueState {
  return {
    spectra: [],
    fitsByKey: {},
    settingsByKey: {},
    dirtyByKey: {},
    linKkByKey: {},
    derivedByKey: {},
    batchErrors: {},
    overlayKeys: [],
    drt: emptyDrtCache(),
    selectedKey: null,
  };
}

const hasOwn = (m: object, k: string) => Object.prototype.hasOwnProperty.call(m, k);

/** The map without the keys; the same map when none of them is in it. */
export function withoutKeys<T>(map: Readonly<Record<string, T>>, keys: Iterable<string>): Record<string, T> {
  let out: Record<string, T> | null = null;
  for (const key of keys) {
    if (!hasOwn(out ?? map, key)) continue;
    out ??= { ...map };
    delete out[key];
  }
  return out ?? (map as Record<string, T>);
}

/** The selected queue index: the key's position, 0 when it is not found, null for an empty queue. */
export function selectedIndexOf(spectra: readonly SpectrumData[], selectedKey: string | null): number | null {
  if (spectra.length === 0) return null;
  const i = selectedKey === null ? -1 : spectra.findIndex((s) => spectrumKey(s) === selectedKey);
  return i >= 0 ? i : 0;
}

// ---- adding ------------------------------------------------------------------------------------

export type CommitResult = { state: EisQueueState; added: SpectrumData[]; skipped: number };

/** Appends loaded spectra (two or more in natural order among themselves) without duplicates. */
export function commitLoadedSpectra(state: EisQueueState, loaded: readonly SpectrumData[]): CommitResult {
  const ordered = loaded.length >= 2 ? sortSpectra(loaded, 'natural') : loaded;
  const { queue, added, skipped } = appendSpectraUnique(state.spectra, ordered);
  if (added.length === 0) return { state, added, skipped };
  const keys = added.map(spectrumKey);
  const next: EisQueueState = { ...state, spectra: queue, selectedKey: keys[0] };
  for (const field of RESULT_FIELDS) (next[field] as Record<string, unknown>) = withoutKeys(state[field], keys);
  return { state: next, added, skipped };
}

// ---- moving and sorting --------------------------------------------------------------------------

export function moveSelected(state: EisQueueState, delta: -1 | 1): EisQueueState {
  const i = state.selectedKey === null ? -1 : state.spectra.findIndex((s) => spectrumKey(s) === state.selectedKey);
  const j = i + delta;
  if (i < 0 || j < 0 || j >= state.spectra.length) return state;
  const spectra = [...state.spectra];
  [spectra[i], spectra[j]] = [spectra[j], spectra[i]];
  return { ...state, spectra };
}

export function sortQueue(state: EisQueueState, mode: SortMode, voltageOverrides?: Readonly<Record<string, string | undefined>>): EisQueueState {
  if (state.spectra.length < 2) return state;
  return { ...state, spectra: sortSpectra(state.spectra, mode, voltageOverrides) };
}

// ---- removing ----------------------------------------------------------------------------------

/** What a removal took away: enough to put the spectrum back where it was. */
export type RemovalRecord = {
  spectrum: SpectrumData;
  key: string;
  fileName: string;
  index: number;
  values: Partial<Record<PerKeyField, unknown>>;
  overlayTicked: boolean;
  drt: DrtRemoval;
};

export function removeSelected(state: EisQueueState): { state: EisQueueState; record: RemovalRecord } | null {
  const index = state.selectedKey === null ? -1 : state.spectra.findIndex((s) => spectrumKey(s) === state.selectedKey);
  if (index < 0) return null;
  const spectrum = state.spectra[index];
  const key = spectrumKey(spectrum);
  const values: RemovalRecord['values'] = {};
  for (const field of PER_KEY_FIELDS) if (hasOwn(state[field], key)) values[field] = state[field][key];
  const { cache, removal } = removeKeyFromDrtCache(state.drt, key);
  const spectra = state.spectra.filter((_, i) => i !== index);
  const nextSelected = spectra.length === 0 ? null : spectrumKey(spectra[Math.min(index, spectra.length - 1)]);
  const next: EisQueueState = {
    ...state,
    spectra,
    overlayKeys: state.overlayKeys.filter((k) => k !== key),
    drt: cache,
    selectedKey: nextSelected,
  };
  for (const field of PER_KEY_FIELDS) (next[field] as Record<string, unknown>) = withoutKeys(state[field], [key]);
  return {
    state: next,
    record: { spectrum, key, fileName: fileNameOf(key), index, values, overlayTicked: state.overlayKeys.includes(key), drt: removal },
  };
}

/** Puts a removed spectrum back; refused when the queue meanwhile holds the same path. */
export function undoRemoval(state: EisQueueState, record: RemovalRecord): { state: EisQueueState; conflict: boolean } {
  if (queueHasPath(state.spectra, record.key)) return { state, conflict: true };
  const spectra = [...state.spectra];
  spectra.splice(Math.min(record.index, spectra.length), 0, record.spectrum);
  const next: EisQueueState = {
    ...state,
    spectra,
    overlayKeys: record.overlayTicked && !state.overlayKeys.includes(record.key) ? [...state.overlayKeys, record.key] : state.overlayKeys,
    drt: restoreKeyToDrtCache(state.drt, record.drt),
    selectedKey: record.key,
  };
  for (const field of PER_KEY_FIELDS) {
    if (hasOwn(record.values, field)) (next[field] as Record<string, unknown>) = { ...state[field], [record.key]: record.values[field] };
  }
  return { state: next, conflict: false };
}

// ---- clearing ----------------------------------------------------------------------------------

/** Empties the queue and everything keyed by it; the previous value is the undo's snapshot. */
export function clearAll(state: EisQueueState): { state: EisQueueState; snapshot: EisQueueState } {
  const cleared = emptyQueueState();
  cleared.drt = emptyDrtCache(state.drt.runCounter);
  return { state: cleared, snapshot: state };
}

function pickKeys<T>(map: Readonly<Record<string, T>>, keys: ReadonlySet<string>): Record<string, T> {
  const out: Record<string, T> = {};
  for (const k of Object.keys(map)) if (keys.has(k)) out[k] = map[k];
  return out;
}

/**
 * Brings back the snapshot's spectra whose paths are not queued now, with their per-key values
 * (values set since the clear win), overlay ticks and DRT results.
 */
export function undoClear(state: EisQueueState, snapshot: EisQueueState): { state: EisQueueState; restored: number } {
  const queueWasEmpty = state.spectra.length === 0;
  const { queue, added } = appendSpectraUnique(state.spectra, snapshot.spectra);
  const restoredKeys = new Set(added.map(spectrumKey));
  if (restoredKeys.size === 0) return { state, restored: 0 };
  const queuedIds = new Set(state.spectra.map((s) => pathIdentity(spectrumKey(s))));
  const overlayBack = snapshot.overlayKeys.filter((k) => restoredKeys.has(k) && !queuedIds.has(pathIdentity(k)) && !state.overlayKeys.includes(k));
  const next: EisQueueState = {
    ...state,
    spectra: queue,
    overlayKeys: [...state.overlayKeys, ...overlayBack],
    drt: restoreClearedDrtCache(state.drt, snapshot.drt, restoredKeys, queueWasEmpty),
    selectedKey: state.selectedKey ?? snapshot.selectedKey,
  };
  for (const field of PER_KEY_FIELDS) {
    (next[field] as Record<string, unknown>) = { ...pickKeys(snapshot[field] as Record<string, unknown>, restoredKeys), ...state[field] };
  }
  return { state: next, restored: restoredKeys.size };
}
