// The project archive (the session's state as JSON text, compressed into the ZIP with the pulse and
// kinetics entries) built in a background worker: a session of hundreds of spectra takes a
// noticeable time to write out and compress, and the page keeps answering meanwhile. The worker
// runs the same code as the page, which builds the archive itself where no worker can.
import { packNumberLists } from '../numberLists';
import { handleArchiveRequest, type ArchiveReply, type ArchiveRequest } from './archiveRequest';
import { buildUnifiedProjectArchive, type UnifiedProjectState } from './projectFile';
import { CodedError } from './zipCore';

export { handleArchiveRequest, type ArchiveReply, type ArchiveRequest };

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
 * The session state's long lists (the spectra) are handed over the same way.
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
    // The spectra's columns travel handed over in one column too; a state holding what JSON might
    // not copy as it is goes as it is (and is built here when it cannot be copied).
    const statePacked = packNumberLists(state, true);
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
