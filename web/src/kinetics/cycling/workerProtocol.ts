// Messages of the cycling worker ("vqx-cycling-worker") and the handler it runs; the client's
// main-thread fallback runs the same code.
import { analyzeCyclingDataset } from './analysis';
import { buildCyclingDataset } from './dataset';
import type { CyclingAnalysis, CyclingAnalysisConfig, CyclingDataset } from './types';

export const CYCLING_WORKER_NAME = 'vqx-cycling-worker';

export interface ParseAndAnalyzeRequest {
  type: 'parse_and_analyze';
  requestId: string;
  fileName: string;
  /** The file's bytes, handed over to the worker. */
  bytes: ArrayBuffer;
  /** The SHA-256 of the bytes when the page has it already (see buildCyclingDataset); null to hash here. */
  sourceDigest?: string | null;
  configOverrides: Partial<CyclingAnalysisConfig> | null;
}

export interface AnalyzeOnlyRequest {
  type: 'analyze_only';
  requestId: string;
  dataset: CyclingDataset;
  config: Partial<CyclingAnalysisConfig>;
}

export type CyclingWorkerRequest = ParseAndAnalyzeRequest | AnalyzeOnlyRequest;

export type CyclingWorkerReply =
  | { requestId: string; ok: true; dataset: CyclingDataset; analysis: CyclingAnalysis }
  | { requestId: string; ok: false; error: string };

export function errorText(err: unknown, fallback: string): string {
  if (err instanceof Error && err.message) return err.message;
  if (typeof err === 'string' && err) return err;
  return fallback;
}

export async function handleCyclingWorkerRequest(request: CyclingWorkerRequest): Promise<CyclingWorkerReply> {
  try {
    if (request.type === 'parse_and_analyze') {
      const bytes = request.bytes instanceof Uint8Array ? request.bytes : new Uint8Array(request.bytes);
      const dataset = await buildCyclingDataset(request.fileName, bytes, undefined, request.sourceDigest);
      const analysis = analyzeCyclingDataset(dataset, request.configOverrides);
      return { requestId: request.requestId, ok: true, dataset, analysis };
    }
    const analysis = analyzeCyclingDataset(request.dataset, request.config);
    return { requestId: request.requestId, ok: true, dataset: request.dataset, analysis };
  } catch (err) {
    return { requestId: request.requestId, ok: false, error: errorText(err, 'cycling_worker_failed') };
  }
}
