// Background pulse analysis ("gitt-dcr-science-analysis"): one request in, one reply out; a thin
// shell around the shared analysis module, so its results equal the main thread's.
import { handleAnalysisRequest, type AnalysisRequest } from '../pulse/science/analysisRequests';

interface WorkerScope {
  onmessage: ((event: MessageEvent<AnalysisRequest>) => void) | null;
  postMessage(message: unknown): void;
}

const scope = self as unknown as WorkerScope;
scope.onmessage = (event) => {
  scope.postMessage(handleAnalysisRequest(event.data));
};
