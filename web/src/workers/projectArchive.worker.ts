// Background worker "project-archive": the session's state in, the project archive (or why it
// cannot be written) out. It runs the same code as the page's fallback.
import { handleArchiveRequest, type ArchiveRequest } from '../shell/project/archiveRequest';
import { whenFastSha256 } from '../shell/hash';

interface WorkerScope {
  onmessage: ((event: MessageEvent<ArchiveRequest>) => void) | null;
  postMessage(message: unknown): void;
}

const scope = self as unknown as WorkerScope;
// Requests wait for the WebAssembly digest to load, keeping their order.
scope.onmessage = (event) => {
  whenFastSha256(() => void handleArchiveRequest(event.data).then((reply) => scope.postMessage(reply)));
};
