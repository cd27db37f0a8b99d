// Reading a stored kinetics state until the kinetics workbench supplies its own reader: datasets
// are kept when they carry their id, settings only when they belong to a dataset of the same
// content, and every missing field takes the empty state's value.
import { createEmptyKineticsState } from '../hub/kinetics';
import type { KineticsState } from '../hub/types';

type Rec = Record<string, unknown>;
const isObject = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);

function keepDatasets(list: unknown, idField: string): Rec[] {
  return Array.isArray(list) ? list.filter((d): d is Rec => isObject(d) && typeof d[idField] === 'string') : [];
}

function keepSettings(settings: unknown, datasets: Rec[], idField: string): Rec {
  const out: Rec = {};
  if (!isObject(settings)) return out;
  const signatureById = new Map(datasets.map((d) => [d[idField] as string, d.contentSignature]));
  for (const [id, value] of Object.entries(settings)) {
    if (isObject(value) && signatureById.has(id) && value.contentSignature === signatureById.get(id)) out[id] = value;
  }
  return out;
}

export function normalizeStoredKineticsState(value: unknown): KineticsState {
  const empty = createEmptyKineticsState();
  if (!isObject(value)) return empty;
  const cycling = keepDatasets(value.cyclingDatasets, 'datasetId');
  const ca = keepDatasets(value.caDatasets, 'datasetId');
  const pitt = keepDatasets(value.pittDatasets, 'datasetId');
  const out: Rec = {
    ...empty,
    ...value,
    schemaVersion: 'nerovix_kinetics_v1',
    activeSubTab: typeof value.activeSubTab === 'string' ? value.activeSubTab : empty.activeSubTab,
    cyclingDatasets: cycling,
    cyclingSettingsById: keepSettings(value.cyclingSettingsById, cycling, 'datasetId'),
    cvCurves: keepDatasets(value.cvCurves, 'curveId'),
    caDatasets: ca,
    pittDatasets: pitt,
    polarizationCurves: keepDatasets(value.polarizationCurves, 'curveId'),
  };
  if ('caSettingsById' in value) out.caSettingsById = keepSettings(value.caSettingsById, ca, 'datasetId');
  if ('pittSettingsById' in value) out.pittSettingsById = keepSettings(value.pittSettingsById, pitt, 'datasetId');
  const selected = value.selectedCyclingId;
  out.selectedCyclingId = typeof selected === 'string' && cycling.some((d) => d.datasetId === selected) ? selected : (cycling[0]?.datasetId ?? null);
  return out as KineticsState;
}
