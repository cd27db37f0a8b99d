// The workbench's cache of native DRT results: the entries of the latest recorded run, results and
// option tags by spectrum identity (accumulated over runs), the identity of the last run that
// covered the whole queue and a run counter. Not saved; emptied when the project epoch changes.
// Removing or clearing spectra takes their part out here and an undo puts it back.
import type { NativeDrtResult, SpectrumData } from '../types';
import { spectrumContentSignature, spectrumKey } from './fitSettings';

export type DrtEntry = {
  identity: string;
  key: string;
  result: NativeDrtResult;
  /** The cache tag the result was computed under. */
  optionTag: string;
};

export type DrtCache = {
  entries: DrtEntry[];
  resultsByIdentity: Record<string, NativeDrtResult>;
  tagsByIdentity: Record<string, string>;
  queueIdentity: string;
  runCounter: number;
};

export function emptyDrtCache(runCounter = 0): DrtCache {
  return { entries: [], resultsByIdentity: {}, tagsByIdentity: {}, queueIdentity: '', runCounter };
}

/** The identity of a spectrum's data: its key, "#", its content signature. */
export function drtSpectrumIdentity(spectrum: SpectrumData): string {
  return `${spectrumKey(spectrum)}#${spectrumContentSignature(spectrum)}`;
}

// The content signature after the key starts "<count>|" (or is "empty"), so a key that itself
// holds "#" cannot claim another key's identities.
const SIGNATURE_START = /^(?:\d+\||empty$)/;

function belongsTo(identity: string, key: string): boolean {
  return identity.startsWith(`${key}#`) && SIGNATURE_START.test(identity.slice(key.length + 1));
}

function pick<T>(map: Readonly<Record<string, T>>, keep: (identity: string) => boolean): Record<string, T> {
  const out: Record<string, T> = {};
  for (const id of Object.keys(map)) if (keep(id)) out[id] = map[id];
  return out;
}

/** What a removal takes out of the cache for one key, enough to put it back. */
export type DrtRemoval = {
  results: Record<string, NativeDrtResult>;
  tags: Record<string, string>;
  entry: DrtEntry | null;
  entryIndex: number;
  queueIdentity: string;
  runCounter: number;
};

export function removeKeyFromDrtCache(cache: DrtCache, key: string): { cache: DrtCache; removal: DrtRemoval } {
  const entryIndex = cache.entries.findIndex((e) => e.key === key);
  const removal: DrtRemoval = {
    results: pick(cache.resultsByIdentity, (id) => belongsTo(id, key)),
    tags: pick(cache.tagsByIdentity, (id) => belongsTo(id, key)),
    entry: entryIndex >= 0 ? cache.entries[entryIndex] : null,
    entryIndex,
    queueIdentity: cache.queueIdentity,
    runCounter: cache.runCounter,
  };
  return {
    cache: {
      entries: cache.entries.filter((e) => e.key !== key),
      resultsByIdentity: pick(cache.resultsByIdentity, (id) => !belongsTo(id, key)),
      tagsByIdentity: pick(cache.tagsByIdentity, (id) => !belongsTo(id, key)),
      queueIdentity: '',
      runCounter: cache.runCounter,
    },
    removal,
  };
}

export function restoreKeyToDrtCache(cache: DrtCache, removal: DrtRemoval): DrtCache {
  const entries = [...cache.entries];
  if (removal.entry && !entries.some((e) => e.key === removal.entry!.key)) {
    entries.splice(Math.min(removal.entryIndex, entries.length), 0, removal.entry);
  }
  const noRunSince = cache.runCounter === removal.runCounter;
  return {
    entries,
    resultsByIdentity: { ...removal.results, ...cache.resultsByIdentity },
    tagsByIdentity: { ...removal.tags, ...cache.tagsByIdentity },
    queueIdentity: noRunSince ? removal.queueIdentity : cache.queueIdentity,
    runCounter: cache.runCounter,
  };
}

/**
 * Puts back, after a clear, the results and tags of the restored keys. The entry list comes back
 * only when it is empty now; the whole-queue identity only when no run was recorded since the
 * clear and the queue was empty when the undo began.
 */
export function restoreClearedDrtCache(
  cache: DrtCache,
  snapshot: DrtCache,
  restoredKeys: ReadonlySet<string>,
  queueWasEmpty: boolean,
): DrtCache {
  const restored = (id: string) => [...restoredKeys].some((k) => belongsTo(id, k));
  return {
    entries: cache.entries.length === 0 ? snapshot.entries.filter((e) => restoredKeys.has(e.key)) : cache.entries,
    resultsByIdentity: { ...pick(snapshot.resultsByIdentity, restored), ...cache.resultsByIdentity },
    tagsByIdentity: { ...pick(snapshot.tagsByIdentity, restored), ...cache.tagsByIdentity },
    queueIdentity: cache.runCounter === snapshot.runCounter && queueWasEmpty ? snapshot.queueIdentity : cache.queueIdentity,
    runCounter: cache.runCounter,
  };
}
