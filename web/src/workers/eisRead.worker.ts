// Background worker "eis-file-reader": one impedance file (its bytes or the dropped file itself) in,
// the page's reading of it out, so that a large file is decoded and split into sweeps away from the
// page's thread. It runs the same code as the page's fallback.
import { handleEisReadRequest, type EisReadRequest } from '../eis/reader/readRequest';
import { whenFastSha256 } from '../shell/hash';

interface WorkerScope {
  onmessage: ((event: MessageEvent<EisReadRequest>) => void) | null;
  postMessage(message: unknown): void;
}

const scope = self as unknown as WorkerScope;
// Requests wait for the WebAssembly digest to load, keeping their order.
scope.onmessage = (event) => {
  whenFastSha256(() => void handleEisReadRequest(event.data).then((reply) => scope.postMessage(reply)));
};
