// Background worker "vqx-cycling-worker": parses a cycler file and analyses it, or re-analyses
// a parsed dataset; one worker per request.
import { packCyclingReply } from '../kinetics/cycling/replyColumns';
import { handleCyclingWorkerRequest, type CyclingWorkerRequest } from '../kinetics/cycling/workerProtocol';
import { whenFastSha256 } from '../shell/hash';

interface WorkerScope {
  onmessage: ((event: MessageEvent<CyclingWorkerRequest>) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;
// Requests wait for the WebAssembly digest to load, keeping their order.
scope.onmessage = (event) => {
  whenFastSha256(() => {
    void handleCyclingWorkerRequest(event.data).then((reply) => {
      // The long number lists travel in one handed-over column (see replyColumns).
      const packed = packCyclingReply(reply);
      scope.postMessage(packed, [packed.columns.buffer]);
    });
  });
};
