// What the cycling, PITT and transference pages share: the selected dataset with its settings,
// settings edits under the signature rule, removal, and clearing with undo.
import type { DatasetSettings } from '../state/kineticsState';
import { resolveDatasetSettings, type SettingsDataset, type SettingsRules } from '../state/datasetSettings';
import type { NotifyFn } from '../../shell/notify/toastModel';
import { notifyClearWithUndo, type useImportRuns } from './common';
import type { FieldSetter } from './types';

/** A dataset page's part of the kinetics state: its datasets, their settings and the selection. */
export interface DatasetPageFields<D, S> {
  datasets: D[];
  settings: Record<string, S>;
  selectedId: string | null;
  setDatasets: FieldSetter<D[]>;
  setSettings: FieldSetter<Record<string, S>>;
  setSelectedId: FieldSetter<string | null>;
}

export function selectedWithSettings<D extends SettingsDataset, C, S extends DatasetSettings<C>>(
  datasets: readonly D[],
  settings: Record<string, S>,
  selectedId: string | null,
  rules: SettingsRules,
  defaults: (d: D) => S,
): { dataset: D | null; entry: S | null } {
  const dataset = datasets.find((d) => d.datasetId === selectedId) ?? datasets[0] ?? null;
  if (!dataset) return { dataset: null, entry: null };
  return { dataset, entry: (resolveDatasetSettings(datasets, settings, dataset, rules) as S | null) ?? defaults(dataset) };
}

/** Writes the selected dataset's entry: current config (defaults when stale) with the patch laid over. */
export function patchSettings<D extends SettingsDataset, C, S extends DatasetSettings<C>>(
  setSettings: FieldSetter<Record<string, S>>,
  dataset: D,
  current: S,
  patch: Partial<C>,
  extra: Partial<S> = {},
): void {
  setSettings((map) => ({
    ...map,
    [dataset.datasetId]: { ...current, ...extra, datasetId: dataset.datasetId, contentSignature: dataset.contentSignature, config: { ...current.config, ...patch } },
  }));
}

export function removeDataset<D extends SettingsDataset, S>(
  id: string,
  selectedId: string | null,
  setDatasets: FieldSetter<D[]>,
  setSettings: FieldSetter<Record<string, S>>,
  setSelectedId: FieldSetter<string | null>,
  datasets: readonly D[],
): void {
  const rest = datasets.filter((d) => d.datasetId !== id);
  setDatasets(rest);
  setSettings((m) => {
    const n = { ...m };
    delete n[id];
    return n;
  });
  if (selectedId === id || !rest.some((d) => d.datasetId === selectedId)) setSelectedId(rest[0]?.datasetId ?? null);
}

/**
 * Empties the page, cancelling its running import; the notice (`text` of the number cleared)
 * offers to bring all back while the page is shown and the project unchanged.
 */
export function clearDatasetsWithUndo<D, S>(
  page: DatasetPageFields<D, S>,
  runs: Pick<ReturnType<typeof useImportRuns>, 'cancel' | 'epoch' | 'stillShown'>,
  onNotify: NotifyFn,
  text: (count: number) => string,
): void {
  runs.cancel();
  const snap = { datasets: page.datasets, settings: page.settings, selectedId: page.selectedId };
  const epoch = runs.epoch.current;
  page.setDatasets([]);
  page.setSettings({});
  page.setSelectedId(null);
  notifyClearWithUndo(onNotify, text(snap.datasets.length), () => {
    page.setDatasets(snap.datasets);
    page.setSettings(snap.settings);
    page.setSelectedId(snap.selectedId);
  }, () => runs.stillShown(epoch));
}
