// Per-dataset settings of the cycling, PITT and transference pages: finding the entry that belongs
// to a dataset (including entries kept under a bare file name by older projects), and merging an
// import into a page's list so that a re-imported file replaces its dataset and keeps its settings.
import type { DatasetSettings } from './kineticsState';

export interface SettingsDataset {
  datasetId: string;
  fileName: string;
  sourcePath?: string | null;
  contentSignature: string;
  ambiguousLegacy?: boolean;
}

export type SettingsVariant = 'cycling' | 'pitt' | 'transference';

export interface SettingsRules {
  variant: SettingsVariant;
  /** The id the page's parser gives a path or name (cyclingDatasetId, pittDatasetId, caDatasetId). */
  idOf: (name: string) => string;
}

const bareName = (name: string) => {
  const parts = name.trim().split(/[\\/]/);
  return (parts[parts.length - 1] ?? '').trim().toLowerCase();
};
const slashPath = (d: SettingsDataset) => (d.sourcePath ?? '').trim().replace(/\\/g, '/');
const hasPath = (d: SettingsDataset) => slashPath(d).includes('/');

export function resolveDatasetSettings<D extends SettingsDataset, C>(
  datasets: readonly D[],
  settings: Record<string, DatasetSettings<C>>,
  dataset: D,
  rules: SettingsRules,
  candidates: readonly D[] = [dataset],
): DatasetSettings<C> | null {
  const own = settings[dataset.datasetId];
  if (own && own.contentSignature === dataset.contentSignature) return own;

  const bare = bareName(dataset.fileName);
  const matches = (d: SettingsDataset) => d.contentSignature === dataset.contentSignature && bareName(d.fileName) === bare;
  const matchingExisting = datasets.filter(matches);

  if (rules.variant === 'pitt') {
    if (matchingExisting.length !== 1) return null;
  } else {
    if (candidates.filter(matches).length !== 1) return null;
    if (rules.variant === 'cycling' && matchingExisting.filter((d) => !hasPath(d)).length > 1) return null;
  }
  const pathPool = rules.variant === 'pitt' ? matchingExisting : [...matchingExisting, ...candidates.filter(matches)];
  const paths = new Set(pathPool.filter(hasPath).map((d) => slashPath(d).toLowerCase()));
  if (paths.size > 1) return null;
  if (matchingExisting.some((d) => d.ambiguousLegacy === true)) return null;

  const existingIds = new Set(datasets.map((d) => d.datasetId));
  const keys =
    rules.variant === 'transference'
      ? existingIds.has(rules.idOf(dataset.fileName))
        ? []
        : [rules.idOf(dataset.fileName)]
      : [bare, rules.idOf(bare)];
  for (const key of keys) {
    const entry = settings[key];
    if (!entry || existingIds.has(key) || entry.contentSignature !== dataset.contentSignature) continue;
    return { ...entry, datasetId: dataset.datasetId };
  }
  return null;
}

export interface MergeResult<D, S> {
  datasets: D[];
  settings: Record<string, S>;
  selectedId: string | null;
}

export function mergeImportedDatasets<D extends SettingsDataset, C, S extends DatasetSettings<C>>(
  existing: readonly D[],
  settings: Record<string, S>,
  incoming: readonly D[],
  rules: SettingsRules,
  defaults: (dataset: D) => S,
): MergeResult<D, S> {
  const identity = (d: SettingsDataset) => ((d.sourcePath ?? '').trim() || d.fileName).trim().replace(/\\/g, '/').toLowerCase();
  const legacy = (d: SettingsDataset) =>
    `${d.contentSignature}\u0000${rules.variant === 'transference' ? bareName(d.fileName) : d.fileName.toLowerCase()}`;

  const pathsByLegacy = new Map<string, Set<string>>();
  for (const d of [...existing, ...incoming]) {
    if (!hasPath(d)) continue;
    const k = legacy(d);
    if (!pathsByLegacy.has(k)) pathsByLegacy.set(k, new Set());
    pathsByLegacy.get(k)!.add(slashPath(d).toLowerCase());
  }
  const pathless = new Map<string, number>();
  for (const d of existing) if (!hasPath(d)) pathless.set(legacy(d), (pathless.get(legacy(d)) ?? 0) + 1);

  const newIdentities = new Set(incoming.map(identity));
  const newIds = new Set(incoming.map((d) => d.datasetId));
  const newLegacy = new Set(incoming.map(legacy));
  const kept: D[] = [];
  for (const d of existing) {
    const k = legacy(d);
    const replacedByPath =
      !hasPath(d) && d.ambiguousLegacy !== true && pathsByLegacy.get(k)?.size === 1 && pathless.get(k) === 1 && newLegacy.has(k);
    if (newIdentities.has(identity(d)) || newIds.has(d.datasetId) || replacedByPath) continue;
    if (!hasPath(d) && (pathsByLegacy.get(k)?.size ?? 0) > 1 && d.ambiguousLegacy !== true) kept.push({ ...d, ambiguousLegacy: true });
    else kept.push(d);
  }

  const datasets = [...kept, ...incoming];
  const next: Record<string, S> = {};
  if (rules.variant === 'pitt') {
    for (const d of datasets) next[d.datasetId] = (resolveDatasetSettings(datasets, settings, d, rules) as S | null) ?? defaults(d);
  } else {
    for (const d of kept) {
      const entry = settings[d.datasetId];
      next[d.datasetId] = entry && entry.contentSignature === d.contentSignature ? entry : defaults(d);
    }
    for (const d of incoming) {
      next[d.datasetId] = (resolveDatasetSettings(kept, settings, d, rules, incoming) as S | null) ?? defaults(d);
    }
  }
  return { datasets, settings: next, selectedId: incoming.length ? incoming[incoming.length - 1].datasetId : null };
}

/** Settings upkeep after a list change: selection repaired, map rebuilt; the same map when unchanged. */
export function reconcileSettings<D extends SettingsDataset, C, S extends DatasetSettings<C>>(
  datasets: readonly D[],
  settings: Record<string, S>,
  selectedId: string | null,
  rules: SettingsRules,
  defaults: (dataset: D) => S,
): { settings: Record<string, S>; selectedId: string | null } {
  const selected = datasets.length === 0 ? null : datasets.some((d) => d.datasetId === selectedId) ? selectedId : datasets[0].datasetId;
  const next: Record<string, S> = {};
  let changed = Object.keys(settings).length !== datasets.length;
  for (const d of datasets) {
    const entry = (resolveDatasetSettings(datasets, settings, d, rules) as S | null) ?? defaults(d);
    next[d.datasetId] = entry;
    if (settings[d.datasetId] !== entry) changed = true;
  }
  return { settings: changed ? next : settings, selectedId: selected };
}
