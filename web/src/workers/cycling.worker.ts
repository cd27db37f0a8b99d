// Background worker "vqx-cycling-worker": parses a cycler file and analyses it, or re-analyses
// a parsed dataset; one worker per request.
import { handleCyclingWorkerRequest, type CyclingWorkerRequest } from '../kinetics/cycling/workerProtocol';

interface WorkerScope {
  onmessage: ((event: MessageEvent<CyclingWorkerRequest>) => void) | null;
  postMessage(message: unknown): void;
}

const scope = self as unknown as WorkerScope;
scope.onmessage = (event) => {
  void handleCyclingWorkerRequest(event.data).then((reply) => scope.postMessage(reply));
};
