// The cycling pipeline: reader and dataset, analysis, worker client.
export * from './types';
export { buildCyclingDataset, buildCyclingDatasetSync, cyclingDatasetId, detectCvHoldTail, NO_ACTIVE_STEPS } from './dataset';
export { analyzeCyclingDataset, defaultCyclingAnalysisConfig, pickOverlayCycles, cRateLabel } from './analysis';
export { computeIcaDva, monotoneResample, savitzkyGolayDerivative, findIcaPeaks } from './icaDva';
export { parseAndAnalyzeCyclingBytes, analyzeCyclingInWorker, setCyclingWorkerFactory } from './client';
