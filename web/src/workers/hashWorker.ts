// Background digest worker: a thin shell around the shared hashing modules, which are the same
// code the main thread runs, so a digest computed here equals the main thread's byte for byte.
import { loadFastSha256 } from '../shell/hash';
import { handleHashRequest, type HashRequest } from '../shell/hashRequests';

interface WorkerScope {
  onmessage: ((event: MessageEvent<HashRequest>) => void) | null;
  postMessage(message: unknown): void;
}

const scope = self as unknown as WorkerScope;
// Requests wait for the faster digest to load; they keep their order (one promise, queued callbacks).
const ready = loadFastSha256();
scope.onmessage = (event) => {
  void ready.then(() => scope.postMessage(handleHashRequest(event.data)));
};
