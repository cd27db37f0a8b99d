// Background worker "project-archive": the session's state in, the project archive (or why it
// cannot be written) out. It runs the same code as the page's fallback.
import { handleArchiveRequest, type ArchiveRequest } from '../shell/project/archiveRequest';

interface WorkerScope {
  onmessage: ((event: MessageEvent<ArchiveRequest>) => void) | null;
  postMessage(message: unknown): void;
}

const scope = self as unknown as WorkerScope;
scope.onmessage = (event) => {
  void handleArchiveRequest(event.data).then((reply) => scope.postMessage(reply));
};
