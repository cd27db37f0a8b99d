// Digest requests as they cross to a background worker, and their handler. The handler is
// pure, so the worker and the main-thread fallback run the same code.
import { canonicalJsonSha256 } from './canonicalJson';
import { sha256Hex } from './hash';
import { computeCanonicalDatasetHash, type CanonicalRowHashMembers } from './reproHashes';

export type HashRequest =
  | { requestId: string; kind: 'sha256Hex'; data: Uint8Array | string }
  | { requestId: string; kind: 'canonicalJsonSha256'; value: unknown }
  | { requestId: string; kind: 'canonicalDatasetHash'; rows: readonly CanonicalRowHashMembers[] };

/** Exactly one of digest and error is non-null. */
export interface HashReply {
  requestId: string;
  digest: string | null;
  error: string | null;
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
      default:
        throw new Error('unknown_hash_request');
    }
    return { requestId: request.requestId, digest, error: null };
  } catch (err) {
    const message = err instanceof Error && err.message ? err.message : 'hash_worker_failed';
    return { requestId: request.requestId, digest: null, error: message };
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
