// Background worker "gitt-dcr-file-normalizer": one cycler file's bytes in, its canonical pulse
// dataset (or the error text) out. It runs the same code as the main-thread fallback.
import { handleNormalizeRequest, type NormalizeRequest } from '../pulse/canonical/normalizeRequests';

interface WorkerScope {
  onmessage: ((event: MessageEvent<NormalizeRequest>) => void) | null;
  postMessage(message: unknown): void;
}

const scope = self as unknown as WorkerScope;
scope.onmessage = (event) => {
  scope.postMessage(handleNormalizeRequest(event.data));
};
