// Background digest worker: a thin shell around the shared hashing modules, which are the same
// code the main thread runs, so a digest computed here equals the main thread's byte for byte.
import { loadFastSha256 } from '../shell/hash';
import { handleHashRequest, type HandBackRequest, type HashReply, type HashRequest } from '../shell/hashRequests';

interface WorkerScope {
  onmessage: ((event: MessageEvent<HashRequest | HandBackRequest>) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;
// Requests wait for the faster digest to load; they keep their order (one promise, queued callbacks).
const ready = loadFastSha256();
/** A Blob handed over is read here, off the page's thread, then digested like bytes. */
async function answer(request: HashRequest | HandBackRequest): Promise<HashReply> {
  if (request.kind === 'sha256HexHandBack' && !(request.data instanceof Uint8Array)) {
    try {
      return handleHashRequest({ ...request, data: new Uint8Array(await request.data.arrayBuffer()) });
    } catch (err) {
      return { requestId: request.requestId, digest: null, error: err instanceof Error && err.message ? err.message : 'hash_worker_failed' };
    }
  }
  return handleHashRequest(request as HashRequest);
}

scope.onmessage = (event) => {
  void ready
    .then(() => answer(event.data))
    .then((reply) => {
      // Bytes handed over (or read here) go back the same way.
      scope.postMessage(reply, reply.data ? [reply.data.buffer as ArrayBuffer] : []);
    });
};
