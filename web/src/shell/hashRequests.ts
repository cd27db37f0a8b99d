// Digest requests as they cross to a background worker, and their handler. The handler is
// pure, so the worker and the main-thread fallback run the same code.
import { canonicalJsonSha256 } from './canonicalJson';
import { sha256Hex } from './hash';
import { computeCanonicalDatasetHash, type CanonicalRowHashMembers } from './reproHashes';

export type HashRequest =
  | { requestId: string; kind: 'sha256Hex'; data: Uint8Array | string }
  | { requestId: string; kind: 'canonicalJsonSha256'; value: unknown }
  | { requestId: string; kind: 'canonicalDatasetHash'; rows: readonly CanonicalRowHashMembers[] }
  /**
   * The bytes are handed to the worker and handed back beside the digest (no copy either way); a
   * Blob is read by the worker (its bytes never pass through the page's thread) before it comes here.
   */
  | { requestId: string; kind: 'sha256HexHandBack'; data: Uint8Array };

/** A 'sha256HexHandBack' request as it crosses to the worker: bytes, or a Blob the worker reads. */
export type HandBackRequest = { requestId: string; kind: 'sha256HexHandBack'; data: Uint8Array | Blob };

/** Exactly one of digest and error is non-null. */
export interface HashReply {
  requestId: string;
  digest: string | null;
  error: string | null;
  /** The handed-over bytes of a 'sha256HexHandBack' request. */
  data?: Uint8Array;
}

export function handleHashRequest(request: HashRequest): HashReply {
  try {
    let digest: string;
    switch (request.kind) {
      case 'sha256Hex':
        digest = sha256Hex(request.data);
        break;
      case 'canonicalJsonSha256':
        digest = canonicalJsonSha256(request.value);
        break;
      case 'canonicalDatasetHash':
        digest = computeCanonicalDatasetHash(request.rows);
        break;
      case 'sha256HexHandBack':
        return { requestId: request.requestId, digest: sha256Hex(request.data), error: null, data: request.data };
      default:
        throw new Error('unknown_hash_request');
    }
    return { requestId: request.requestId, digest, error: null };
  } catch (err) {
    const message = err instanceof Error && err.message ? err.message : 'hash_worker_failed';
    const data = request.kind === 'sha256HexHandBack' ? { data: request.data } : {};
    return { requestId: request.requestId, digest: null, error: message, ...data };
  }
}

/**
 * Runs one request in a fresh background worker, or on this thread when workers are not
 * available; resolves with the digest, rejects with the error text.
 */
export async function digestOffThread(request: HashRequest): Promise<string> {
  let reply: HashReply;
  if (typeof Worker === 'undefined') {
    reply = handleHashRequest(request);
  } else {
    const worker = new Worker(new URL('../workers/hashWorker.ts', import.meta.url), { type: 'module' });
    try {
      reply = await new Promise<HashReply>((resolve, reject) => {
        worker.onmessage = (event: MessageEvent<HashReply>) => resolve(event.data);
        worker.onerror = (event) => reject(new Error(event.message || 'hash_worker_failed'));
        worker.postMessage(request);
      });
    } finally {
      worker.terminate();
    }
  }
  if (reply.error !== null || reply.digest === null) throw new Error(reply.error ?? 'hash_worker_failed');
  return reply.digest;
}

/**
 * The SHA-256 of large bytes in a fresh background worker without copying them on the page: bytes
 * are handed to the worker and handed back; a Blob (a picked file) is read by the worker itself.
 * Resolves with the digest and the bytes; rejects when the worker failed, and then bytes given
 * are gone (detached).
 */
export async function digestHandedBytes(source: Uint8Array | Blob): Promise<{ digest: string; bytes: Uint8Array }> {
  if (typeof Worker === 'undefined') {
    const bytes = source instanceof Uint8Array ? source : new Uint8Array(await source.arrayBuffer());
    return { digest: sha256Hex(bytes), bytes };
  }
  let data: Uint8Array | Blob = source;
  const transfer: ArrayBuffer[] = [];
  if (source instanceof Uint8Array) {
    const whole = source.byteOffset === 0 && source.byteLength === source.buffer.byteLength && source.buffer instanceof ArrayBuffer;
    data = whole ? source : source.slice();
    transfer.push((data as Uint8Array).buffer as ArrayBuffer);
  }
  const worker = new Worker(new URL('../workers/hashWorker.ts', import.meta.url), { type: 'module' });
  let reply: HashReply;
  try {
    reply = await new Promise<HashReply>((resolve, reject) => {
      worker.onmessage = (event: MessageEvent<HashReply>) => resolve(event.data);
      worker.onerror = (event) => reject(new Error(event.message || 'hash_worker_failed'));
      const request: HandBackRequest = { requestId: 'hand-back', kind: 'sha256HexHandBack', data };
      worker.postMessage(request, transfer);
    });
  } finally {
    worker.terminate();
  }
  if (reply.error !== null || reply.digest === null || !(reply.data instanceof Uint8Array)) {
    throw new Error(reply.error ?? 'hash_worker_failed');
  }
  return { digest: reply.digest, bytes: reply.data };
}
