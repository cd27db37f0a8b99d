// Background worker "gitt-dcr-file-normalizer": one cycler file's bytes in, its canonical pulse
// dataset (or the error text) out. It runs the same code as the main-thread fallback.
import { handleNormalizeWire, type NormalizeRequest } from '../pulse/canonical/normalizeRequests';

interface WorkerScope {
  onmessage: ((event: MessageEvent<NormalizeRequest>) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;
scope.onmessage = (event) => {
  // The rows go packed: a cloned row per record would take the page seconds to decode at once.
  const { message, transfer } = handleNormalizeWire(event.data);
  scope.postMessage(message, transfer);
};
