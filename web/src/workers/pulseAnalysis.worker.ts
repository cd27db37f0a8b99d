// Background pulse analysis ("gitt-dcr-science-analysis"): one request in, one reply out; a thin
// shell around the shared analysis module, so its results equal the main thread's.
import { handleAnalysisRequest, type AnalysisRequest } from '../pulse/science/analysisRequests';
import { whenFastSha256 } from '../shell/hash';

interface WorkerScope {
  onmessage: ((event: MessageEvent<AnalysisRequest>) => void) | null;
  postMessage(message: unknown): void;
}

const scope = self as unknown as WorkerScope;
// Requests wait for the WebAssembly digest to load, keeping their order.
scope.onmessage = (event) => {
  whenFastSha256(() => scope.postMessage(handleAnalysisRequest(event.data)));
};
