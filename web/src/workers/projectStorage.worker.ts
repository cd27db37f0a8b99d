// Background worker "daruzure-project-storage": one save or open of a pulse project archive per
// worker; the ZIP work runs on this worker's own thread.
import { handleProjectWorkerRequest } from '../pulse/project/projectArchive';
import { projectReplyToWire } from '../pulse/project/projectWire';
import type { ProjectWorkerRequest } from '../pulse/project/projectTypes';
import { whenFastSha256 } from '../shell/hash';

interface WorkerScope {
  onmessage: ((event: MessageEvent<ProjectWorkerRequest>) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;
// Requests wait for the WebAssembly digest to load, keeping their order.
scope.onmessage = (event) => {
  whenFastSha256(
    () =>
      void handleProjectWorkerRequest(event.data).then((reply) => {
        const { message, transfer } = projectReplyToWire(reply);
        scope.postMessage(message, transfer);
      }),
  );
};
