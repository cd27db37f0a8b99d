// Background digest worker: a thin shell around the shared hashing modules, which are the same
// code the main thread runs, so a digest computed here equals the main thread's byte for byte.
import { handleHashRequest, type HashRequest } from '../shell/hashRequests';

interface WorkerScope {
  onmessage: ((event: MessageEvent<HashRequest>) => void) | null;
  postMessage(message: unknown): void;
}

const scope = self as unknown as WorkerScope;
scope.onmessage = (event) => {
  scope.postMessage(handleHashRequest(event.data));
};
