// The session's tuning settings as one snapshot (what undo and redo restore), and the draft
// trigger signature that decides whether two sessions are the same.
import { fitStatusOf } from '../../eis/state/fitSettings';
import type { SessionStore } from '../hub/sessionStore';
import type { HubState, KineticsState } from '../hub/types';

export const KINETICS_TUNING_FIELDS = [
  'activeSubTab',
  'cyclingSettingsById',
  'cvConfig',
  'cvScanRateOverrides',
  'caSettingsById',
  'pittSettingsById',
  'polarizationConfig',
  'polarizationOverrides',
] as const;

export type KineticsTuning = Partial<Pick<KineticsState, (typeof KINETICS_TUNING_FIELDS)[number]>>;

export interface TuningSnapshot {
  eisSettingsByKey: HubState['eisSettingsByKey'];
  eisBatchConfig: HubState['eisBatchConfig'];
  eisDrtConfig: HubState['eisDrtConfig'];
  eisDerivedStateByKey: HubState['eisDerivedStateByKey'];
  voltageOverrides: HubState['voltageOverrides'];
  tempOverrides: HubState['tempOverrides'];
  conductivityState: HubState['conductivityState'];
  ccCurrentMaInput: string;
  ccActiveMassMgInput: string;
  ccDqdvStepMvInput: string;
  kineticsTuning: KineticsTuning;
}

const HUB_TUNING_FIELDS = [
  'eisSettingsByKey',
  'eisBatchConfig',
  'eisDrtConfig',
  'eisDerivedStateByKey',
  'voltageOverrides',
  'tempOverrides',
  'conductivityState',
  'ccCurrentMaInput',
  'ccActiveMassMgInput',
  'ccDqdvStepMvInput',
] as const;

/** The snapshot of `state`; `previous` itself when none of its fields changed identity. */
export function tuningSnapshotOf(state: HubState, previous: TuningSnapshot | null): TuningSnapshot {
  const kinetics = state.kineticsState as unknown as Record<string, unknown>;
  if (previous) {
    const same =
      HUB_TUNING_FIELDS.every((f) => previous[f] === state[f]) &&
      KINETICS_TUNING_FIELDS.every((f) => (previous.kineticsTuning as Record<string, unknown>)[f] === kinetics[f]);
    if (same) return previous;
  }
  const kineticsTuning: Record<string, unknown> = {};
  for (const f of KINETICS_TUNING_FIELDS) if (f in kinetics) kineticsTuning[f] = kinetics[f];
  const snap = { kineticsTuning } as TuningSnapshot;
  for (const f of HUB_TUNING_FIELDS) (snap as unknown as Record<string, unknown>)[f] = state[f];
  return snap;
}

/** Writes a snapshot back: settings, and dirty flags rebuilt from whether each fit still matches. */
export function applyTuningSnapshot(store: SessionStore, snap: TuningSnapshot): void {
  const s = store.getState();
  const dirty: Record<string, boolean> = {};
  for (const spectrum of s.eisSpectra) {
    const key = spectrum.metadata.file_path;
    const fit = s.eisFitsByKey[key];
    const settings = snap.eisSettingsByKey[key];
    if (!fit) continue;
    if (settings && fitStatusOf(fit as never, settings as never).needsRefit) dirty[key] = true;
  }
  store.patch({
    eisSettingsByKey: snap.eisSettingsByKey,
    eisDirtyByKey: dirty,
    eisBatchConfig: snap.eisBatchConfig,
    eisDrtConfig: snap.eisDrtConfig,
    eisDerivedStateByKey: snap.eisDerivedStateByKey,
    voltageOverrides: snap.voltageOverrides,
    tempOverrides: snap.tempOverrides,
    conductivityState: snap.conductivityState,
    ccCurrentMaInput: snap.ccCurrentMaInput,
    ccActiveMassMgInput: snap.ccActiveMassMgInput,
    ccDqdvStepMvInput: snap.ccDqdvStepMvInput,
    kineticsState: { ...s.kineticsState, ...snap.kineticsTuning } as KineticsState,
  });
}

const sigList = (v: unknown): unknown[] =>
  Array.isArray(v) ? v.map((d) => (d && typeof d === 'object' ? (d as { contentSignature?: unknown }).contentSignature ?? null : null)) : [];

/** The JSON text that two equal sessions share (data lists by content signature). */
export function draftTriggerSignature(state: HubState, pulseSig: string): string {
  const k = state.kineticsState as unknown as Record<string, unknown>;
  return JSON.stringify({
    epoch: state.projectEpoch,
    eisKeys: state.eisSpectra.map((s) => s.metadata.file_path),
    fits: Object.entries(state.eisFitsByKey).map(([key, f]) => [key, f?.model_key, f?.status, f?.parameters]),
    eisDirtyByKey: state.eisDirtyByKey,
    eisSettingsByKey: state.eisSettingsByKey,
    eisBatchConfig: state.eisBatchConfig,
    eisDrtConfig: state.eisDrtConfig,
    eisLinKkKeys: Object.keys(state.eisLinKkByKey),
    eisDerivedStateByKey: state.eisDerivedStateByKey,
    voltageOverrides: state.voltageOverrides,
    tempOverrides: state.tempOverrides,
    conductivityState: state.conductivityState,
    sampleProfile: state.sampleProfile,
    ccSigs: state.ccCurves.map((c) => [c.sample_id, c.mode, Array.isArray(c.total_time_s) ? c.total_time_s.length : 0]),
    ccCurrentMaInput: state.ccCurrentMaInput,
    ccActiveMassMgInput: state.ccActiveMassMgInput,
    ccDqdvStepMvInput: state.ccDqdvStepMvInput,
    kin: {
      sub: k.activeSubTab,
      cyc: sigList(k.cyclingDatasets),
      cycCfg: k.cyclingSettingsById,
      selCyc: k.selectedCyclingId,
      cv: sigList(k.cvCurves),
      cvCfg: k.cvConfig,
      cvOv: k.cvScanRateOverrides,
      pol: sigList(k.polarizationCurves),
      polCfg: k.polarizationConfig,
      polOv: k.polarizationOverrides,
      ca: sigList(k.caDatasets),
      caCfg: k.caSettingsById,
      selCa: k.selectedCaId,
      pitt: sigList(k.pittDatasets),
      pittCfg: k.pittSettingsById,
      selPitt: k.selectedPittId,
    },
    pulseSig,
  });
}
