// Background worker "gitt-dcr-file-normalizer": one cycler file's bytes in, its canonical pulse
// dataset (or the error text) out. It runs the same code as the main-thread fallback.
import { answerNormalizeRequest, type NormalizeRequest } from '../pulse/canonical/normalizeRequests';
import { whenFastSha256 } from '../shell/hash';

interface WorkerScope {
  onmessage: ((event: MessageEvent<NormalizeRequest>) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;
// Files wait for the WebAssembly digest to load (a worker started for a dropped file gets it at
// once); they keep their order.
scope.onmessage = (event) => {
  whenFastSha256(() => {
    // The rows go packed: a cloned row per record would take the page seconds to decode at once.
    // What recognition finds in them goes along, so that the page need not walk them for it.
    const { message, transfer } = answerNormalizeRequest(event.data);
    scope.postMessage(message, transfer);
  });
};
