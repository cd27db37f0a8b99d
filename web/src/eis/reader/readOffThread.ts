// The page's reading of impedance files without the back end, done in a background worker: the
// bytes are decoded, split into rows and sweeps there, and only the spectra come back. Where no
// worker can be started (or one fails) the same code runs on this thread, with identical results.
import type { ReadResult } from './plainWebReader';
import { EIS_READER_WORKER_NAME, handleEisReadRequest, type EisReadReply, type EisReadRequest } from './readRequest';

export { handleEisReadRequest, type EisReadReply, type EisReadRequest };

export type EisReaderWorkerFactory = () => Worker;

const defaultFactory: EisReaderWorkerFactory = () =>
  new Worker(new URL('../../workers/eisRead.worker.ts', import.meta.url), { type: 'module', name: EIS_READER_WORKER_NAME });

let createWorker: EisReaderWorkerFactory | null = typeof Worker === 'undefined' ? null : defaultFactory;
let worker: Worker | null = null;
let nextId = 1;
/** Reads wait for each other: one worker, one file at a time, in the order asked. */
let queue: Promise<unknown> = Promise.resolve();

/** Replaces how the worker is made (tests); null reads on this thread. */
export function setEisReaderWorkerFactory(factory: EisReaderWorkerFactory | null): void {
  worker?.terminate();
  worker = null;
  createWorker = factory;
}

/** Asks the worker; null when it failed rather than answered (it is not used again). */
function askWorker(w: Worker, request: EisReadRequest): Promise<EisReadReply | null> {
  return new Promise((resolve) => {
    w.onmessage = (event: MessageEvent<EisReadReply>) => resolve(event.data?.requestId === request.requestId ? event.data : null);
    w.onerror = (event) => {
      event.preventDefault?.();
      resolve(null);
    };
    w.onmessageerror = () => resolve(null);
    try {
      // A dropped file goes as it is (the worker reads it); bytes are copied, the caller keeps its own.
      w.postMessage(request);
    } catch {
      resolve(null);
    }
  });
}

async function readOnce(fileName: string, data: Uint8Array | Blob): Promise<ReadResult> {
  const request: EisReadRequest = { requestId: nextId++, fileName, data };
  let reply: EisReadReply | null = null;
  if (createWorker !== null) {
    try {
      worker ??= createWorker();
      reply = await askWorker(worker, request);
    } catch {
      reply = null;
    }
    if (reply === null) {
      worker?.terminate();
      worker = null;
    }
  }
  reply ??= await handleEisReadRequest(request);
  if ('thrown' in reply) throw new Error(reply.thrown);
  return reply.read;
}

/** An impedance file read as `parseEisBytesInBrowser` reads it, away from the page's thread when it can be. */
export function readEisFileOffThread(fileName: string, data: Uint8Array | Blob): Promise<ReadResult> {
  const run = queue.then(() => readOnce(fileName, data));
  queue = run.catch(() => undefined);
  return run;
}
