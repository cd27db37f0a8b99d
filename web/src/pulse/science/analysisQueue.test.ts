import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { buildDcirDemoDataset } from '../demo/demoDatasets';
import { getDemoScenario } from '../demo/demoScenarios';
import {
  analysisLaneLimit,
  createLruCache,
  planAnalysisEntries,
  PulseAnalysisRunner,
  usePulseAnalysisQueue,
  type AnalysisWorkerLike,
  type PulseDatasetLike,
} from './analysisQueue';
import type { AnalysisRequest } from './analysisRequests';
import { createDefaultPulseAnalysisSettings } from './analysisSettings';
import { createDefaultPulseRecipe } from './recipe';

// Whole demonstration files are built and analysed here: generous limits, so a busy machine slows them without failing them.
vi.setConfig({ testTimeout: 180_000 });

class FakeWorker implements AnalysisWorkerLike {
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: { message?: string }) => void) | null = null;
  request: AnalysisRequest | null = null;
  terminated = false;
  postMessage(message: unknown): void {
    this.request = message as AnalysisRequest;
  }
  terminate(): void {
    this.terminated = true;
  }
  reply(overrides: Record<string, unknown> = {}): void {
    const key = this.request!.requestId;
    this.onmessage?.({ data: { requestId: key, analysis: { analysisInputHash: key }, error: null, ...overrides } });
  }
}

function fakePool() {
  const workers: FakeWorker[] = [];
  let peak = 0;
  const live = () => workers.filter((w) => !w.terminated).length;
  const create = () => {
    const w = new FakeWorker();
    workers.push(w);
    peak = Math.max(peak, live());
    return w;
  };
  return { workers, create, live, peak: () => peak };
}

/** Eight DCR datasets that differ only in their content digest, hence in their analysis key. */
function eightDatasets(): PulseDatasetLike[] {
  const base = buildDcirDemoDataset().canonical;
  return Array.from({ length: 8 }, (_, i) => ({ id: `d${i}`, canonical: { ...base, canonicalDatasetHash: i.toString(16).padStart(64, '0') } }));
}

const dcrRecipe = () => ({ ...createDefaultPulseRecipe(), protocolOverride: 'dcr' });

describe('analysis queue', () => {
  it.each([
    [16, 4],
    [2, 2],
    [null, 2],
    [64, 4],
  ])('runs eight datasets on %s processors %s at a time', (cores, lanes) => {
    expect(analysisLaneLimit(cores)).toBe(lanes);
    const pool = fakePool();
    const runner = new PulseAnalysisRunner({ createWorker: pool.create, logicalProcessors: cores });
    const jobs = planAnalysisEntries(eightDatasets(), createDefaultPulseAnalysisSettings(), dcrRecipe());
    expect(new Set(jobs.map((j) => j.cacheKey)).size).toBe(8);
    runner.run(jobs, false);
    expect(pool.live()).toBe(lanes);
    while (pool.live() > 0) pool.workers.find((w) => !w.terminated)!.reply();
    expect(pool.workers).toHaveLength(8);
    expect(pool.peak()).toBe(lanes);
    expect(runner.cache.size).toBe(8);
    expect(runner.entries(jobs).every((e) => !e.pending && e.analysis !== null && e.error === null)).toBe(true);
    // Each worker got the dataset, its resolved settings and its key as the request id.
    expect(pool.workers.map((w) => w.request!.requestId).sort()).toEqual(jobs.map((j) => j.cacheKey).sort());
  });

  it('terminates running workers on a recipe change and ignores their late replies', () => {
    const pool = fakePool();
    const runner = new PulseAnalysisRunner({ createWorker: pool.create, logicalProcessors: 16 });
    const data = eightDatasets().slice(0, 2);
    const first = planAnalysisEntries(data, createDefaultPulseAnalysisSettings(), dcrRecipe());
    runner.run(first, false);
    const old = pool.workers.slice();
    const second = planAnalysisEntries(data, { ...createDefaultPulseAnalysisSettings(), voltageResolutionV: 1e-4 }, dcrRecipe());
    expect(second[0].cacheKey).not.toBe(first[0].cacheKey);
    runner.run(second, false);
    expect(old.every((w) => w.terminated)).toBe(true);
    old[0].reply();
    expect(runner.cache.has(first[0].cacheKey!)).toBe(false);
    expect(pool.live()).toBe(2);
  });

  it('reuses a cached result only for an identical identity', () => {
    const pool = fakePool();
    const runner = new PulseAnalysisRunner({ createWorker: pool.create, logicalProcessors: 16 });
    const data = eightDatasets().slice(0, 1);
    const jobs = planAnalysisEntries(data, createDefaultPulseAnalysisSettings(), dcrRecipe());
    runner.run(jobs, false);
    pool.workers[0].reply();
    // Same identity (planning again gives the same key): nothing new starts.
    runner.run(planAnalysisEntries(data, createDefaultPulseAnalysisSettings(), dcrRecipe()), false);
    expect(pool.workers).toHaveLength(1);
    // A change that enters the identity: a new job; the old key is dropped from the cache.
    const changed = planAnalysisEntries(data, { ...createDefaultPulseAnalysisSettings(), currentResolutionA: 1e-6 }, dcrRecipe());
    runner.run(changed, false);
    expect(pool.workers).toHaveLength(2);
    expect(runner.cache.has(jobs[0].cacheKey!)).toBe(false);
  });

  it('keeps cached results and starts nothing while paused; retrying a key runs it again', () => {
    const pool = fakePool();
    const runner = new PulseAnalysisRunner({ createWorker: pool.create, logicalProcessors: 16 });
    const jobs = planAnalysisEntries(eightDatasets().slice(0, 2), createDefaultPulseAnalysisSettings(), dcrRecipe());
    runner.run(jobs.slice(0, 1), false);
    pool.workers[0].reply();
    runner.run(jobs, true);
    expect(pool.workers).toHaveLength(1);
    expect(runner.entries(jobs).map((e) => [e.analysis !== null, e.pending])).toEqual([
      [true, false],
      [false, true],
    ]);
    expect(runner.retryKeys([jobs[0].cacheKey!, ''])).toBe(true);
    runner.run(jobs, false);
    expect(pool.workers).toHaveLength(3);
  });

  it.each([
    ['an analysis of another identity', (w: FakeWorker) => w.reply({ analysis: { analysisInputHash: 'f'.repeat(64) } }), 'analysis_worker_identity_mismatch'],
    ['a worker error event', (w: FakeWorker) => w.onerror!({ message: '' }), 'analysis_worker_failed'],
    ['an undecodable reply', (w: FakeWorker) => w.onmessage!({ data: 42 }), 'analysis_worker_message_decode_failed'],
    ['the worker’s own error', (w: FakeWorker) => w.reply({ analysis: null, error: 'Canonical JSON does not permit NaN or Infinity' }), 'Canonical JSON does not permit NaN or Infinity'],
  ])('records %s as the job error', (_name, act, error) => {
    const pool = fakePool();
    const runner = new PulseAnalysisRunner({ createWorker: pool.create, logicalProcessors: 16 });
    const jobs = planAnalysisEntries(eightDatasets().slice(0, 1), createDefaultPulseAnalysisSettings(), dcrRecipe());
    runner.run(jobs, false);
    act(pool.workers[0]);
    expect(runner.entries(jobs)[0]).toMatchObject({ analysis: null, error, pending: false });
    expect(pool.workers[0].terminated).toBe(true);
  });

  it('records a worker that cannot be created and moves on', () => {
    let calls = 0;
    const pool = fakePool();
    const runner = new PulseAnalysisRunner({
      createWorker: () => {
        if (calls++ === 0) throw new Error('');
        return pool.create();
      },
      logicalProcessors: 2,
    });
    const jobs = planAnalysisEntries(eightDatasets().slice(0, 2), createDefaultPulseAnalysisSettings(), dcrRecipe());
    runner.run(jobs, false);
    expect(runner.entries(jobs)[0].error).toBe('analysis_worker_unavailable');
    expect(pool.workers).toHaveLength(1);
  });

  it('blocks plans that are not ready and settings that cannot be keyed', () => {
    const gitt = getDemoScenario('ncm811_half_cell_gitt')!.dataset;
    const [blocked] = planAnalysisEntries([gitt], createDefaultPulseAnalysisSettings(), { ...createDefaultPulseRecipe(), cfxSystem: false });
    expect([blocked.cacheKey, blocked.blockedReasonCodes]).toEqual([null, ['cfx_system_not_confirmed']]);
    const demo = getDemoScenario('ncm811_half_cell_gitt')!;
    const [nan] = planAnalysisEntries([gitt], { ...createDefaultPulseAnalysisSettings(), electrodeDiameterStandardUncertaintyCm: NaN }, demo.recommendedRecipe);
    expect([nan.cacheKey, nan.resolvedSettings, nan.blockedReasonCodes]).toEqual([null, null, ['recipe_settings_resolution_failed']]);
    const [ok] = planAnalysisEntries([gitt], createDefaultPulseAnalysisSettings(), demo.recommendedRecipe);
    expect(ok.cacheKey).toMatch(/^[0-9a-f]{64}$/);
  });

  it('holds a complete GITT recipe that awaits confirmation, and only GITT files', () => {
    const gitt = getDemoScenario('ncm811_half_cell_gitt')!;
    const dcr = getDemoScenario('coin_single_pulse_dcir')!.dataset;
    const held = new Set([gitt.dataset.canonical.sourceFileHash, dcr.canonical.sourceFileHash]);
    const [g, d] = planAnalysisEntries([gitt.dataset, dcr], createDefaultPulseAnalysisSettings(), gitt.recommendedRecipe, held);
    expect([g.cacheKey, g.recipePlan.readyToAnalyze, g.blockedReasonCodes]).toEqual([null, false, ['gitt_recipe_unconfirmed']]);
    expect(d.cacheKey).toMatch(/^[0-9a-f]{64}$/);
  });

  it('keeps an LRU order and refuses a bad capacity', () => {
    const c = createLruCache<string, number>(2);
    c.set('a', 1);
    c.set('b', 2);
    c.get('a');
    c.set('c', 3);
    expect([c.peek('a'), c.peek('b'), c.peek('c')]).toEqual([1, undefined, 3]);
    c.retain(new Set(['c']));
    expect(c.size).toBe(1);
    expect(() => createLruCache(0)).toThrow('analysis_cache_size_invalid');
    expect(() => createLruCache(1.5)).toThrow('analysis_cache_size_invalid');
  });
});

describe('queue hook', () => {
  it('shows pending entries, then the replies, and terminates workers when the view closes', async () => {
    const pool = fakePool();
    const loaded = eightDatasets().slice(0, 3);
    const settings = createDefaultPulseAnalysisSettings();
    const recipe = dcrRecipe();
    const { result, unmount } = renderHook(() =>
      usePulseAnalysisQueue(loaded, settings, recipe, false, { createWorker: pool.create, logicalProcessors: 4 }),
    );
    await waitFor(() => expect(pool.workers).toHaveLength(2));
    expect(result.current.pendingCount).toBe(3);
    act(() => pool.workers[0].reply());
    await waitFor(() => expect(result.current.pendingCount).toBe(2));
    expect(pool.workers).toHaveLength(3);
    unmount();
    expect(pool.workers.every((w) => w.terminated)).toBe(true);
  });
});
