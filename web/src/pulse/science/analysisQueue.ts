// The pulse analysis queue: plans every loaded dataset, keys each ready one by its analysis input
// hash, runs the pending ones in background workers (one per dataset, at most L at a time) and
// keeps the replies in a cache that only the planned keys survive.
import { useEffect, useMemo, useReducer, useRef, useState } from 'react';
import type { CanonicalPulseDataset } from '../canonical/types';
import { computePulseAnalysisIdentity, type PulseAnalysisResult } from './analysis';
import { ANALYSIS_WORKER_NAME, type AnalysisReply, type AnalysisRequest } from './analysisRequests';
import type { PulseAnalysisSettings } from './analysisSettings';
import { datasetToWire } from '../canonical/datasetWire';
import { classifyPulseDataset, type PulseClassification } from './classification';
import { buildRecipePlan, resolveRecipeSettings, type PulseRecipe, type RecipePlan } from './recipe';

// ---- LRU cache --------------------------------------------------------------------------------

export interface LruCache<K, V> {
  get(key: K): V | undefined;
  peek(key: K): V | undefined;
  set(key: K, value: V): void;
  readonly size: number;
  retain(keys: ReadonlySet<K>): void;
  delete(key: K): boolean;
  clear(): void;
  has(key: K): boolean;
}

export function createLruCache<K, V>(capacity = 24): LruCache<K, V> {
  if (!Number.isSafeInteger(capacity) || capacity <= 0) throw new Error('analysis_cache_size_invalid');
  const map = new Map<K, V>();
  return {
    get(key) {
      if (!map.has(key)) return undefined;
      const v = map.get(key) as V;
      map.delete(key);
      map.set(key, v);
      return v;
    },
    peek: (key) => map.get(key),
    set(key, value) {
      map.delete(key);
      map.set(key, value);
      while (map.size > capacity) map.delete(map.keys().next().value as K);
    },
    get size() {
      return map.size;
    },
    retain(keys) {
      for (const k of [...map.keys()]) if (!keys.has(k)) map.delete(k);
    },
    delete: (key) => map.delete(key),
    clear: () => map.clear(),
    has: (key) => map.has(key),
  };
}

// ---- planning ---------------------------------------------------------------------------------

/** A loaded dataset as the queue reads it (the project's dataset entry carries more). */
export interface PulseDatasetLike {
  id?: string;
  canonical: CanonicalPulseDataset;
}

export interface CacheEntry {
  analysis: PulseAnalysisResult | null;
  error: string | null;
}

export interface PulseAnalysisEntry {
  loaded: PulseDatasetLike;
  classification: PulseClassification;
  recipePlan: RecipePlan;
  cacheKey: string | null;
  resolvedSettings: PulseAnalysisSettings | null;
  blockedReasonCodes: string[];
  analysis: PulseAnalysisResult | null;
  error: string | null;
  pending: boolean;
}

/** Blocking reason of a GITT file whose facts the user has not yet confirmed. */
export const GITT_RECIPE_UNCONFIRMED = {
  code: 'gitt_recipe_unconfirmed',
  message: '请在“项目数据”页核对实验参数后点击“确认并开始 GITT 分析”。',
  questionId: null,
} as const;

const NOTHING_HELD: ReadonlySet<string> = new Set();

/**
 * Plans every dataset. A GITT file whose source hash is in `awaitingConfirmation` stays blocked even
 * when its recipe is complete: its analysis starts only when the user confirms the recipe.
 */
export function planAnalysisEntries(
  loaded: readonly PulseDatasetLike[],
  settings: PulseAnalysisSettings,
  recipe: PulseRecipe,
  awaitingConfirmation: ReadonlySet<string> = NOTHING_HELD,
): PulseAnalysisEntry[] {
  return loaded.map((item) => {
    const classification = classifyPulseDataset(item.canonical, { protocolOverride: recipe.protocolOverride });
    let recipePlan = buildRecipePlan(item.canonical, classification, recipe);
    if (recipePlan.analysisKind === 'gitt' && recipePlan.readyToAnalyze && awaitingConfirmation.has(item.canonical.sourceFileHash))
      recipePlan = { ...recipePlan, readyToAnalyze: false, blocking: [...recipePlan.blocking, { ...GITT_RECIPE_UNCONFIRMED }] };
    const entry: PulseAnalysisEntry = {
      loaded: item,
      classification,
      recipePlan,
      cacheKey: null,
      resolvedSettings: null,
      blockedReasonCodes: [],
      analysis: null,
      error: null,
      pending: false,
    };
    if (classification.analysisKind === 'unknown' || !recipePlan.readyToAnalyze) {
      entry.blockedReasonCodes = recipePlan.blocking.map((b) => b.code);
      return entry;
    }
    try {
      const resolved = resolveRecipeSettings(settings, recipePlan);
      entry.cacheKey = computePulseAnalysisIdentity(item.canonical, resolved).analysisInputHash;
      entry.resolvedSettings = resolved;
    } catch (err) {
      const code = (err as { code?: unknown })?.code;
      entry.blockedReasonCodes = [typeof code === 'string' && code ? code : 'recipe_settings_resolution_failed'];
      entry.cacheKey = null;
      entry.resolvedSettings = null;
    }
    return entry;
  });
}

// ---- running ----------------------------------------------------------------------------------

export interface AnalysisWorkerLike {
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: { message?: string }) => void) | null;
  postMessage(message: unknown): void;
  terminate(): void;
}

export type AnalysisWorkerFactory = () => AnalysisWorkerLike;

export function defaultAnalysisWorkerFactory(): AnalysisWorkerLike {
  return new Worker(new URL('../../workers/pulseAnalysis.worker.ts', import.meta.url), {
    type: 'module',
    name: ANALYSIS_WORKER_NAME,
  }) as unknown as AnalysisWorkerLike;
}

/** L = min(4, max(2, ⌊processors ÷ 2⌋)); 4 processors when the count is unknown. */
export function analysisLaneLimit(logicalProcessors: number | null | undefined): number {
  const cores = typeof logicalProcessors === 'number' && Number.isFinite(logicalProcessors) ? logicalProcessors : 4;
  return Math.min(4, Math.max(2, Math.floor(cores / 2)));
}

function errorText(err: unknown, fallback: string): string {
  return err instanceof Error && err.message ? err.message : typeof err === 'string' && err ? err : fallback;
}

/** The worker pool and cache behind the queue hook; usable without React. */
export class PulseAnalysisRunner {
  readonly cache = createLruCache<string, CacheEntry>(Number.MAX_SAFE_INTEGER);
  version = 0;
  private runId = 0;
  private running = new Set<AnalysisWorkerLike>();
  private readonly createWorker: AnalysisWorkerFactory;
  private readonly lanes: number;
  private readonly onChange: () => void;

  constructor(options: { createWorker?: AnalysisWorkerFactory; logicalProcessors?: number | null; onChange?: () => void } = {}) {
    this.createWorker = options.createWorker ?? defaultAnalysisWorkerFactory;
    this.lanes = analysisLaneLimit(
      options.logicalProcessors !== undefined ? options.logicalProcessors : typeof navigator !== 'undefined' ? navigator.hardwareConcurrency : null,
    );
    this.onChange = options.onChange ?? (() => {});
  }

  private record(key: string, entry: CacheEntry): void {
    this.cache.set(key, entry);
    this.version++;
    this.onChange();
  }

  /** Terminates every running worker; their late replies are ignored. */
  cancel(): void {
    this.runId++;
    for (const w of this.running) w.terminate();
    this.running.clear();
  }

  run(jobs: readonly PulseAnalysisEntry[], paused: boolean): void {
    this.cancel();
    const run = this.runId;
    this.cache.retain(new Set(jobs.map((j) => j.cacheKey).filter((k): k is string => k !== null)));
    if (paused) return;
    const seen = new Set<string>();
    const pending = jobs.filter((j) => {
      if (j.cacheKey === null || j.resolvedSettings === null || this.cache.has(j.cacheKey) || seen.has(j.cacheKey)) return false;
      seen.add(j.cacheKey);
      return true;
    });
    let cursor = 0;
    const next = (): void => {
      if (run !== this.runId || cursor >= pending.length) return;
      const job = pending[cursor++];
      const key = job.cacheKey as string;
      let worker: AnalysisWorkerLike;
      try {
        worker = this.createWorker();
      } catch (err) {
        this.record(key, { analysis: null, error: errorText(err, 'analysis_worker_unavailable') });
        next();
        return;
      }
      this.running.add(worker);
      let done = false;
      const finish = (entry: CacheEntry) => {
        if (done) return;
        done = true;
        worker.terminate();
        this.running.delete(worker);
        if (run !== this.runId) return;
        this.record(key, entry);
        next();
      };
      worker.onmessage = (event) => {
        if (run !== this.runId) return;
        const reply = event?.data as AnalysisReply | undefined;
        if (!reply || typeof reply !== 'object' || typeof reply.requestId !== 'string' || !('analysis' in reply)) {
          finish({ analysis: null, error: 'analysis_worker_message_decode_failed' });
          return;
        }
        if (reply.requestId !== key) return;
        if (reply.analysis === null || reply.analysis?.analysisInputHash === key) finish({ analysis: reply.analysis, error: reply.error ?? null });
        else finish({ analysis: null, error: 'analysis_worker_identity_mismatch' });
      };
      worker.onerror = (event) => finish({ analysis: null, error: event?.message || 'analysis_worker_failed' });
      try {
        const { dataset, packed } = datasetToWire(job.loaded.canonical);
        const request: AnalysisRequest = { requestId: key, dataset, packed, settings: job.resolvedSettings as PulseAnalysisSettings };
        worker.postMessage(request);
      } catch (err) {
        finish({ analysis: null, error: errorText(err, 'analysis_worker_send_failed') });
      }
    };
    for (let lane = 0; lane < Math.min(this.lanes, pending.length); lane++) next();
  }

  /** Deletes the given keys; true when any was deleted (the caller then runs again). */
  retryKeys(keys: readonly string[]): boolean {
    let any = false;
    for (const k of keys) if (k && this.cache.delete(k)) any = true;
    if (any) {
      this.version++;
      this.onChange();
    }
    return any;
  }

  entries(jobs: readonly PulseAnalysisEntry[]): PulseAnalysisEntry[] {
    return jobs.map((j) => {
      const cached = j.cacheKey !== null ? this.cache.peek(j.cacheKey) : undefined;
      return {
        ...j,
        analysis: cached?.analysis ?? null,
        error: cached?.error ?? null,
        pending: j.cacheKey !== null && j.resolvedSettings !== null && cached === undefined,
      };
    });
  }
}

export interface PulseAnalysisQueueState {
  entries: PulseAnalysisEntry[];
  cache: LruCache<string, CacheEntry>;
  pendingCount: number;
  retryKeys: (keys: readonly string[]) => void;
}

export function usePulseAnalysisQueue(
  loaded: readonly PulseDatasetLike[],
  settings: PulseAnalysisSettings,
  recipe: PulseRecipe,
  paused: boolean,
  options: { createWorker?: AnalysisWorkerFactory; logicalProcessors?: number | null; awaitingConfirmation?: ReadonlySet<string> } = {},
): PulseAnalysisQueueState {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const [retryCounter, setRetryCounter] = useState(0);
  const runnerRef = useRef<PulseAnalysisRunner | null>(null);
  if (runnerRef.current === null) runnerRef.current = new PulseAnalysisRunner({ ...options, onChange: rerender });
  const runner = runnerRef.current;
  const held = options.awaitingConfirmation ?? NOTHING_HELD;
  const jobs = useMemo(() => planAnalysisEntries(loaded, settings, recipe, held), [loaded, settings, recipe, held]);
  useEffect(() => {
    runner.run(jobs, paused);
    return () => runner.cancel();
  }, [runner, jobs, paused, retryCounter]);
  const entries = runner.entries(jobs);
  return {
    entries,
    cache: runner.cache,
    pendingCount: entries.filter((e) => e.pending).length,
    retryKeys: (keys) => {
      if (runner.retryKeys(keys)) setRetryCounter((c) => c + 1);
    },
  };
}
