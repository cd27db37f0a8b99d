// Client of the cycling worker: one worker per request, replies matched by request id,
// cancellation terminates the worker. Without background workers the same code runs here.
import { analyzeCyclingDataset } from './analysis';
import { buildCyclingDataset } from './dataset';
import type { CyclingAnalysis, CyclingAnalysisConfig, CyclingDataset } from './types';
import { isPackedCyclingReply, unpackCyclingReply } from './replyColumns';
import { CYCLING_WORKER_NAME, errorText, type CyclingWorkerReply, type CyclingWorkerRequest } from './workerProtocol';

export const CYCLING_WORKER_ABORTED = 'cycling_worker_aborted';
export const CYCLING_WORKER_FAILED = 'cycling_worker_failed';
export const CYCLING_WORKER_DECODE_FAILED = 'cycling_worker_message_decode_failed';

/** The part of a Worker the client uses. */
export interface CyclingWorkerLike {
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  onmessageerror: ((event: MessageEvent) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
  terminate(): void;
}

export type CyclingWorkerFactory = () => CyclingWorkerLike;

const defaultFactory: CyclingWorkerFactory = () =>
  new Worker(new URL('../../workers/cycling.worker.ts', import.meta.url), {
    type: 'module',
    name: CYCLING_WORKER_NAME,
  }) as unknown as CyclingWorkerLike;

let factoryOverride: CyclingWorkerFactory | null | undefined;

/** Replaces how workers are made: a factory, null for "no background workers", undefined to restore. */
export function setCyclingWorkerFactory(factory: CyclingWorkerFactory | null | undefined): void {
  factoryOverride = factory;
}

function currentFactory(): CyclingWorkerFactory | null {
  if (factoryOverride !== undefined) return factoryOverride;
  return typeof Worker !== 'undefined' ? defaultFactory : null;
}

let counter = 0;
function nextId(kind: 'parse' | 'analyze'): string {
  counter += 1;
  return `cyc-${kind}-${counter}`;
}

export interface CyclingResult {
  dataset: CyclingDataset;
  analysis: CyclingAnalysis;
}

export function runCyclingWorker(
  factory: CyclingWorkerFactory,
  message: CyclingWorkerRequest,
  transfer: Transferable[],
  signal?: AbortSignal,
): Promise<CyclingResult> {
  return new Promise<CyclingResult>((resolve, reject) => {
    if (signal?.aborted) {
      reject(new Error(CYCLING_WORKER_ABORTED));
      return;
    }
    let worker: CyclingWorkerLike;
    try {
      worker = factory();
    } catch (err) {
      reject(new Error(errorText(err, CYCLING_WORKER_FAILED)));
      return;
    }
    let done = false;
    const finish = (outcome: () => void) => {
      if (done) return;
      done = true;
      signal?.removeEventListener('abort', onAbort);
      worker.onmessage = null;
      worker.onerror = null;
      worker.onmessageerror = null;
      worker.terminate();
      outcome();
    };
    const onAbort = () => finish(() => reject(new Error(CYCLING_WORKER_ABORTED)));
    signal?.addEventListener('abort', onAbort, { once: true });
    const settle = (data: CyclingWorkerReply | null) => {
      if (data === null || typeof data !== 'object' || typeof data.requestId !== 'string') {
        finish(() => reject(new Error(CYCLING_WORKER_DECODE_FAILED)));
        return;
      }
      if (data.requestId !== message.requestId) return;
      if (data.ok) finish(() => resolve({ dataset: data.dataset, analysis: data.analysis }));
      else finish(() => reject(new Error(data.error || CYCLING_WORKER_FAILED)));
    };
    worker.onmessage = (event) => {
      const data: unknown = event.data;
      if (!isPackedCyclingReply(data)) {
        settle(data as CyclingWorkerReply | null);
        return;
      }
      if (data.requestId !== message.requestId) return;
      // Rebuilt in slices; a cancellation meanwhile has already settled the request.
      unpackCyclingReply(data).then(
        (reply) => settle(reply as CyclingWorkerReply | null),
        () => finish(() => reject(new Error(CYCLING_WORKER_DECODE_FAILED))),
      );
    };
    worker.onerror = (event) => {
      event.preventDefault?.();
      finish(() => reject(new Error(event.message || CYCLING_WORKER_FAILED)));
    };
    worker.onmessageerror = () => finish(() => reject(new Error(CYCLING_WORKER_DECODE_FAILED)));
    try {
      worker.postMessage(message, transfer);
    } catch (err) {
      finish(() => reject(new Error(errorText(err, CYCLING_WORKER_FAILED))));
    }
  });
}

export interface ParseAndAnalyzeArgs {
  fileName: string;
  bytes: Uint8Array;
  /**
   * The caller gives its bytes up: a buffer the bytes fill whole is handed to the worker as it is
   * (no copy of the file on the page) and is empty afterwards. Otherwise the worker gets a copy.
   */
  handOverBytes?: boolean;
  /** The SHA-256 (lower-case hex) of the bytes when already computed: the file is not hashed again. */
  sourceDigest?: string | null;
  configOverrides?: Partial<CyclingAnalysisConfig> | null;
  signal?: AbortSignal;
}

/** Parses and analyses a cycler file off the user-interface thread; the caller's bytes stay intact unless handed over. */
export async function parseAndAnalyzeCyclingBytes(args: ParseAndAnalyzeArgs): Promise<CyclingResult> {
  const requestId = nextId('parse');
  const factory = currentFactory();
  if (factory === null) {
    if (args.signal?.aborted) throw new Error(CYCLING_WORKER_ABORTED);
    let dataset: CyclingDataset;
    try {
      dataset = await buildCyclingDataset(args.fileName, args.bytes, args.signal, args.sourceDigest);
    } catch (err) {
      if (args.signal?.aborted) throw new Error(CYCLING_WORKER_ABORTED);
      throw new Error(errorText(err, CYCLING_WORKER_FAILED));
    }
    if (args.signal?.aborted) throw new Error(CYCLING_WORKER_ABORTED);
    try {
      return { dataset, analysis: analyzeCyclingDataset(dataset, args.configOverrides) };
    } catch (err) {
      throw new Error(errorText(err, CYCLING_WORKER_FAILED));
    }
  }
  const whole = args.bytes.byteOffset === 0 && args.bytes.byteLength === args.bytes.buffer.byteLength && args.bytes.buffer instanceof ArrayBuffer;
  const buffer = (args.handOverBytes === true && whole ? args.bytes : args.bytes.slice()).buffer as ArrayBuffer;
  return runCyclingWorker(
    factory,
    {
      type: 'parse_and_analyze',
      requestId,
      fileName: args.fileName,
      bytes: buffer,
      sourceDigest: args.sourceDigest ?? null,
      configOverrides: args.configOverrides ?? null,
    },
    [buffer],
    args.signal,
  );
}

export interface AnalyzeArgs {
  dataset: CyclingDataset;
  config: Partial<CyclingAnalysisConfig>;
  signal?: AbortSignal;
}

/** Re-analyses a parsed dataset with a new configuration, off the user-interface thread. */
export async function analyzeCyclingInWorker(args: AnalyzeArgs): Promise<CyclingAnalysis> {
  const requestId = nextId('analyze');
  const factory = currentFactory();
  if (factory === null) {
    if (args.signal?.aborted) throw new Error(CYCLING_WORKER_ABORTED);
    try {
      return analyzeCyclingDataset(args.dataset, args.config);
    } catch (err) {
      throw new Error(errorText(err, CYCLING_WORKER_FAILED));
    }
  }
  const result = await runCyclingWorker(
    factory,
    { type: 'analyze_only', requestId, dataset: args.dataset, config: args.config },
    [],
    args.signal,
  );
  return result.analysis;
}
