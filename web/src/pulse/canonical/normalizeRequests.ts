// Normalisation requests as they cross to the "gitt-dcr-file-normalizer" workers, the handler
// they run, and the pool that spreads a batch of files over min(L, files) workers taking the
// next file from one shared cursor (falling back to this thread where workers are missing).
import { normalizeCyclerFile, normalizeCyclerFileForTransfer } from './normalize';
import type { NormalizedFile } from './newareCanonical';
import { isPackedRows, packedTransferables, packRows, rowsForPage, type PackedRows } from './rowTransfer';
import { datasetFacts, packedClassificationFacts } from './packedRecognition';
import { adoptClassificationFacts, type ClassificationFacts } from '../science/classification';
import type { CanonicalPulseDataset } from './types';

export interface NormalizeRequest {
  /** The workbench uses "{index}:{file name}:{size}". */
  requestId: string;
  fileName: string;
  bytes: Uint8Array;
}

/** Exactly one of canonical and error is non-null. */
export interface NormalizeReply {
  requestId: string;
  canonical: CanonicalPulseDataset | null;
  error: string | null;
}

export const NORMALIZER_WORKER_NAME = 'gitt-dcr-file-normalizer';

/**
 * A reply as the worker posts it: the dataset's rows packed beside it when they could be, and what
 * recognition found in them (so that the page does not walk the rows again for it).
 */
export interface NormalizeWireReply extends NormalizeReply {
  packed?: PackedRows;
  classification?: ClassificationFacts;
}

/** The worker's message for a reply, and the buffers to hand over with it. */
export function wireReply(reply: NormalizeReply): { message: NormalizeWireReply; transfer: ArrayBuffer[] } {
  const packed = reply.canonical === null ? null : packRows(reply.canonical.rows);
  if (packed === null || reply.canonical === null) return { message: reply, transfer: [] };
  return { message: { ...reply, canonical: { ...reply.canonical, rows: [] }, packed }, transfer: packedTransferables(packed) };
}

/** The message with what recognition finds in its dataset (before its buffers are handed over). */
export function recognizeOnWire(message: NormalizeWireReply): NormalizeWireReply {
  if (message.canonical === null) return message;
  const classification = message.packed !== undefined ? packedClassificationFacts(message.canonical, message.packed) : datasetFacts(message.canonical);
  return { ...message, classification };
}

/** What the normalisation worker posts for a request: handleNormalizeWire, with recognition. */
export function answerNormalizeRequest(request: NormalizeRequest): { message: NormalizeWireReply; transfer: ArrayBuffer[] } {
  const { message, transfer } = handleNormalizeWire(request);
  return { message: recognizeOnWire(message), transfer };
}

/**
 * The reply again from the worker's message: packed rows are rebuilt in slices, or for a large
 * dataset read through views (rowsForPage; `viewedFrom` rows or more).
 */
export async function replyFromWire(message: NormalizeWireReply, viewedFrom?: number): Promise<NormalizeReply> {
  const { packed, classification, ...reply } = message;
  if (reply.canonical === null) return reply;
  const canonical = packed === undefined || !isPackedRows(packed) ? reply.canonical : { ...reply.canonical, rows: await rowsForPage(packed, viewedFrom) };
  adoptClassificationFacts(canonical, classification);
  return { ...reply, canonical };
}

/**
 * What the worker runs for a request: handleNormalizeWire and wireReply in one, with rows
 * that the reader packs straight from its columns never made into row objects here.
 */
export function handleNormalizeWire(request: NormalizeRequest): { message: NormalizeWireReply; transfer: ArrayBuffer[] } {
  let file: NormalizedFile;
  try {
    file = normalizeCyclerFileForTransfer(request.bytes, request.fileName);
  } catch (err) {
    return wireReply({ requestId: request.requestId, canonical: null, error: errorText(err) });
  }
  if (file.packed === null) return wireReply({ requestId: request.requestId, canonical: file.canonical, error: null });
  const message: NormalizeWireReply = { requestId: request.requestId, canonical: file.canonical, error: null, packed: file.packed };
  return { message, transfer: packedTransferables(file.packed) };
}

function errorText(err: unknown): string {
  const text = err instanceof Error ? err.message : typeof err === 'string' ? err : '';
  return text || 'normalization_worker_failed';
}

export function handleNormalizeRequest(request: NormalizeRequest): NormalizeReply {
  try {
    const canonical = normalizeCyclerFile(request.bytes, request.fileName);
    return { requestId: request.requestId, canonical, error: null };
  } catch (err) {
    return { requestId: request.requestId, canonical: null, error: errorText(err) };
  }
}

/** L = min(4, max(2, floor(logical processors / 2))), 4 processors assumed when unknown. */
export function workerPoolLimit(hardwareConcurrency?: number): number {
  const cores =
    hardwareConcurrency ??
    (typeof navigator !== 'undefined' && navigator.hardwareConcurrency > 0 ? navigator.hardwareConcurrency : 4);
  return Math.min(4, Math.max(2, Math.floor(cores / 2)));
}

export type WorkerFactory = () => Worker;

const defaultFactory: WorkerFactory = () =>
  new Worker(new URL('../../workers/normalize.worker.ts', import.meta.url), {
    type: 'module',
    name: NORMALIZER_WORKER_NAME,
  });

interface WorkerAnswer {
  reply: NormalizeReply;
  /** The worker failed rather than answered: it is not used again. */
  broken: boolean;
}

function runOnWorker(worker: Worker, request: NormalizeRequest): Promise<WorkerAnswer> {
  return new Promise<WorkerAnswer>((resolve) => {
    const fail = (message: string) =>
      resolve({ reply: { requestId: request.requestId, canonical: null, error: message || 'normalization_worker_failed' }, broken: true });
    worker.onmessage = (event: MessageEvent<NormalizeWireReply>) => {
      replyFromWire(event.data).then(
        (reply) => resolve({ reply, broken: false }),
        (err: unknown) => fail(err instanceof Error ? err.message : ''),
      );
    };
    worker.onerror = (event) => {
      event.preventDefault?.();
      fail(event.message);
    };
    worker.onmessageerror = () => fail('normalization_worker_failed');
    // The bytes are handed over, not copied; the caller's array is detached afterwards. A view
    // into a larger buffer (which other requests may share) is copied first.
    const whole = request.bytes.byteOffset === 0 && request.bytes.byteLength === request.bytes.buffer.byteLength;
    const bytes = whole ? request.bytes : request.bytes.slice();
    try {
      worker.postMessage({ ...request, bytes }, [bytes.buffer]);
    } catch (err) {
      fail(err instanceof Error ? err.message : '');
    }
  });
}

/** Reported just before a file is handed to its worker: its request index and how many files are done. */
export type NormalizeProgress = (progress: { index: number; finished: number; total: number; workerCount: number }) => void;

/**
 * Normalises every file, in parallel on min(L, files) workers; replies come back in the order of
 * the requests. Without Worker support every file runs on this thread, with identical results.
 * A worker that fails (rather than answering) is replaced for the lane's next file.
 */
export async function normalizeFilesInPool(
  requests: readonly NormalizeRequest[],
  options: { limit?: number; createWorker?: WorkerFactory; onProgress?: NormalizeProgress } = {},
): Promise<NormalizeReply[]> {
  const replies: NormalizeReply[] = new Array(requests.length);
  let finished = 0;
  const canUseWorkers = options.createWorker !== undefined || typeof Worker !== 'undefined';
  if (!canUseWorkers) {
    requests.forEach((r, i) => {
      options.onProgress?.({ index: i, finished, total: requests.length, workerCount: 1 });
      replies[i] = handleNormalizeRequest(r);
      finished++;
    });
    return replies;
  }
  const create = options.createWorker ?? defaultFactory;
  const count = Math.min(options.limit ?? workerPoolLimit(), requests.length);
  let cursor = 0;
  const lanes: Promise<void>[] = [];
  for (let w = 0; w < count; w++) {
    lanes.push(
      (async () => {
        let worker: Worker | null = null;
        try {
          while (cursor < requests.length) {
            const i = cursor++;
            options.onProgress?.({ index: i, finished, total: requests.length, workerCount: count });
            if (worker === null) {
              try {
                worker = create();
              } catch {
                // Workers cannot be started here: this thread runs the same code.
                replies[i] = handleNormalizeRequest(requests[i]);
                finished++;
                continue;
              }
            }
            const answer = await runOnWorker(worker, requests[i]);
            replies[i] = answer.reply;
            finished++;
            if (answer.broken) {
              worker.terminate();
              worker = null;
            }
          }
        } finally {
          worker?.terminate();
        }
      })(),
    );
  }
  await Promise.all(lanes);
  return replies;
}
