// The one request an analysis worker answers, and its handler: the same code runs in the worker
// and, for comparison and fallback, on the main thread.
import { datasetFromWire } from '../canonical/datasetWire';
import type { PackedRows } from '../canonical/rowTransfer';
import type { CanonicalPulseDataset } from '../canonical/types';
import { analyzePulseDataset, type PulseAnalysisResult } from './analysis';
import type { PulseAnalysisSettings } from './analysisSettings';

export const ANALYSIS_WORKER_NAME = 'gitt-dcr-science-analysis';

export interface AnalysisRequest {
  /** The analysis input hash computed by the sender. */
  requestId: string;
  dataset: CanonicalPulseDataset;
  /** The dataset's rows when they cross packed (datasetToWire). */
  packed?: PackedRows;
  settings: PulseAnalysisSettings;
}

export interface AnalysisReply {
  requestId: string;
  analysis: PulseAnalysisResult | null;
  error: string | null;
}

export function handleAnalysisRequest(request: AnalysisRequest): AnalysisReply {
  try {
    const dataset = datasetFromWire({ dataset: request.dataset, packed: request.packed });
    return { requestId: request.requestId, analysis: analyzePulseDataset(dataset, request.settings), error: null };
  } catch (err) {
    const message = err instanceof Error && err.message ? err.message : 'analysis_worker_failed';
    return { requestId: request?.requestId, analysis: null, error: message };
  }
}
