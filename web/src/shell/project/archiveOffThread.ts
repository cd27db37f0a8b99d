// The project archive (the session's state as JSON text, compressed into the ZIP with the pulse and
// kinetics entries) built in a background worker: a session of hundreds of spectra takes a
// noticeable time to write out and compress, and the page keeps answering meanwhile. The worker
// runs the same code as the page, which builds the archive itself where no worker can.
import { isPlainObject, packMemberNumberLists, packNumberLists, setKey, type PackedNumberLists } from '../numberLists';
import { handleArchiveRequest, type ArchiveReply, type ArchiveRequest } from './archiveRequest';
import { buildUnifiedProjectArchive, type UnifiedProjectState } from './projectFile';
import { CodedError } from './zipCore';

export { handleArchiveRequest, type ArchiveReply, type ArchiveRequest };

/**
 * A record's lists of at least this many numbers travel in the column: a sweep of a looped file
 * holds a few dozen points, and hundreds of such lists cloned one by one cost the page more than
 * their numbers do.
 */
const RECORD_PACK_MIN_LENGTH = 16;

/**
 * The state with the number lists of its spectra, CC curves, fits and Lin-KK results in one column
 * to hand over; the rest of the state is cloned as it is. Null when there is nothing to pack.
 */
function packRecords(state: UnifiedProjectState): PackedNumberLists | null {
  const s = state as unknown as Record<string, unknown>;
  const lists = ['eisSpectra', 'ccCurves'] as const;
  const maps = ['eisFitsByKey', 'eisLinKkByKey'] as const;
  const listOf = (key: string) => (Array.isArray(s[key]) ? (s[key] as unknown[]) : []);
  const mapOf = (key: string) => (isPlainObject(s[key]) ? (s[key] as Record<string, unknown>) : null);
  const groups = [...lists.map(listOf), ...maps.map((key) => Object.values(mapOf(key) ?? {}))];
  const { packed, columns } = packMemberNumberLists(groups, RECORD_PACK_MIN_LENGTH);
  if (columns.length === 0) return null;
  const out: Record<string, unknown> = { ...s };
  lists.forEach((key, i) => {
    if (Array.isArray(s[key])) out[key] = packed[i];
  });
  maps.forEach((key, i) => {
    const map = mapOf(key);
    if (map === null) return;
    const values = packed[lists.length + i];
    const rebuilt: Record<string, unknown> = {};
    Object.keys(map).forEach((k, j) => setKey(rebuilt, k, values[j]));
    out[key] = rebuilt;
  });
  return { packed: out, columns };
}

export type ArchiveWorkerFactory = () => Worker;

let createWorker: ArchiveWorkerFactory | null =
  typeof Worker === 'undefined'
    ? null
    : () => new Worker(new URL('../../workers/projectArchive.worker.ts', import.meta.url), { type: 'module', name: 'project-archive' });

/** Replaces how the worker is made (tests); null builds on this thread. */
export function setArchiveWorkerFactory(factory: ArchiveWorkerFactory | null): void {
  createWorker = factory;
}

/** The worker's reply; null when no worker could take the request or it failed (nothing was built). */
function askWorker(request: ArchiveRequest, transfer: Transferable[]): Promise<ArchiveReply | null> {
  if (createWorker === null) return Promise.resolve(null);
  let worker: Worker;
  try {
    worker = createWorker();
  } catch {
    return Promise.resolve(null);
  }
  return new Promise<ArchiveReply | null>((resolve) => {
    const done = (reply: ArchiveReply | null) => {
      worker.terminate();
      resolve(reply);
    };
    worker.onmessage = (event: MessageEvent<ArchiveReply>) => done(event.data);
    worker.onerror = (event) => {
      event.preventDefault?.();
      done(null);
    };
    worker.onmessageerror = () => done(null);
    try {
      worker.postMessage(request, transfer);
    } catch {
      // A state that cannot be copied to the worker is written here.
      done(null);
    }
  });
}

/**
 * The kinetics entry of an archive: its JSON text, null or undefined for none, or the state
 * itself, whose JSON text (JSON.stringify's) is then written where the archive is built.
 */
export type KineticsEntry = string | null | undefined | { state: unknown };

/**
 * `buildUnifiedProjectArchive`, away from the page's thread when it can be; same archive, same
 * refusals. A kinetics state given as such is written out as JSON text by the worker too (for a
 * million-row cycling file half a second less on the page): its long number lists travel in one
 * handed-over column, and a state holding what JSON might not copy as it is is written here.
 * The session's records (spectra, CC curves, fits) hand their number lists over in a column too.
 */
export async function buildProjectArchiveOffThread(
  state: UnifiedProjectState,
  pulseArchive: Blob | null | undefined,
  kinetics: KineticsEntry,
  keptPulseArchives: readonly Blob[] = [],
): Promise<Blob> {
  const given = typeof kinetics === 'object' && kinetics !== null ? kinetics : null;
  let kineticsJson: string | null | undefined = given === null ? (kinetics as string | null | undefined) : undefined;
  const packed = given !== null && createWorker !== null ? packNumberLists(given.state, true) : null;
  const asText = () => (given !== null ? (kineticsJson ??= JSON.stringify(given.state)) : kineticsJson);
  let reply: ArchiveReply | null = null;
  if (createWorker !== null) {
    const statePacked = packRecords(state);
    const request: ArchiveRequest = {
      state: statePacked === null ? state : null,
      pulseArchive,
      kineticsJson: packed === null ? asText() : null,
      keptPulseArchives: [...keptPulseArchives],
    };
    const transfer: Transferable[] = [];
    if (statePacked !== null) {
      request.statePacked = statePacked;
      transfer.push(statePacked.columns.buffer);
    }
    if (packed !== null) {
      request.kineticsPacked = packed;
      transfer.push(packed.columns.buffer);
    }
    reply = await askWorker(request, transfer);
  }
  if (reply === null) return buildUnifiedProjectArchive(state, pulseArchive, asText(), keptPulseArchives);
  if ('blob' in reply) return reply.blob;
  if ('code' in reply) throw new CodedError(reply.code);
  throw new Error(reply.failure);
}
