// The cycling page's analyses: one cache per page visit, keyed by dataset, content and
// configuration. A missing key is analysed in the background worker (unless the reader's worker
// already made it); until its answer is cached the page shows the same analysis computed here on
// the main thread.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { analyzeCyclingDataset, analyzeCyclingInWorker, type CyclingAnalysis, type CyclingAnalysisConfig, type CyclingDataset } from '../cycling';
import { madeCyclingAnalysis } from '../cycling/hubServices';
import { cyclingAnalysisKey } from './cyclingView';

export interface CyclingAnalysisCache {
  get(key: string): CyclingAnalysis | undefined;
  put(key: string, analysis: CyclingAnalysis): void;
  /** Changes whenever an entry is added or the cache is emptied. */
  version: number;
  /** The project epoch the cache belongs to. */
  epoch: { current: number };
  mounted: { current: boolean };
}

/** A cache emptied whenever the project epoch changes. */
export function useCyclingAnalysisCache(projectEpoch: number): CyclingAnalysisCache {
  const map = useRef(new Map<string, CyclingAnalysis>());
  const epoch = useRef(projectEpoch);
  const mounted = useRef(true);
  const [version, setVersion] = useState(0);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  if (epoch.current !== projectEpoch) {
    // Emptied during render so that nothing of the previous project is shown even once.
    epoch.current = projectEpoch;
    map.current = new Map();
  }
  const get = useCallback((key: string) => map.current.get(key), []);
  const put = useCallback((key: string, analysis: CyclingAnalysis) => {
    map.current.set(key, analysis);
    setVersion((v) => v + 1);
  }, []);
  return useMemo(() => ({ get, put, version: version + projectEpoch * 1e9, epoch, mounted }), [get, put, version, projectEpoch]);
}

/**
 * The analysis of a dataset under a configuration: the cached one, or while none is cached the
 * main thread's, with one background request per missing key (a newer key cancels the older).
 */
export function useCyclingAnalysis(
  dataset: CyclingDataset | null,
  config: Partial<CyclingAnalysisConfig> | null,
  cache: CyclingAnalysisCache,
): CyclingAnalysis | null {
  const key = dataset && config ? cyclingAnalysisKey(dataset.datasetId, dataset.contentSignature, config) : null;
  // An analysis the reader's worker made for this very dataset and configuration (a routed import)
  // counts as cached.
  const cached = key ? (cache.get(key) ?? madeCyclingAnalysis(dataset!, config)) : undefined;
  const need = key !== null && cached === undefined;
  const { version, epoch, mounted, put } = cache;
  const input = useRef({ dataset, config });
  input.current = { dataset, config };

  useEffect(() => {
    if (!need || key === null) return;
    const { dataset: d, config: c } = input.current;
    if (!d || !c) return;
    const controller = new AbortController();
    const startEpoch = epoch.current;
    const fresh = () => mounted.current && epoch.current === startEpoch && !controller.signal.aborted;
    analyzeCyclingInWorker({ dataset: d, config: c, signal: controller.signal }).then(
      (a) => {
        if (fresh()) put(key, a);
      },
      () => {
        // A failed background run is redone here without a notice.
        if (fresh()) put(key, analyzeCyclingDataset(d, c));
      },
    );
    return () => controller.abort();
  }, [need, key, version, epoch, mounted, put]);

  const shown = useMemo(
    () => (cached !== undefined || !dataset || !config ? null : analyzeCyclingDataset(dataset, config)),
    // The key stands for the dataset and the configuration.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [cached, key],
  );
  return cached ?? shown;
}
