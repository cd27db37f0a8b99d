// The session hub's project actions: saving the whole session as one project file, opening a
// project (or the autosaved draft) in place of the session, and opening an older session JSON.
import { DEFAULT_CONDUCTIVITY_STATE, DEFAULT_SAMPLE_PROFILE, normalizeSampleProfile } from '../../eis/physics';
import { saveBlobAtomically, DEFAULT_SAVE_CHUNK_BYTES } from '../bridge/saveBlob';
import type { ModuleId } from '../frame/modules';
import type { ProjectFileApi } from '../hub/extensions';
import type { SessionStore } from '../hub/sessionStore';
import {
  DEFAULT_EIS_BATCH_CONFIG,
  DEFAULT_EIS_DRT_CONFIG,
  EMPTY_PULSE_PAYLOAD,
  type CCCurve,
  type FitOutcome,
  type KineticsState,
  type SpectrumData,
} from '../hub/types';
import {
  buildUnifiedProjectArchive,
  buildUnifiedProjectState,
  isLegacyJsonSession,
  normalizeEisDrtConfig,
  parseKineticsStateJson,
  readUnifiedProjectArchive,
  restoreProjectSettings,
  serializeKineticsState,
} from './projectFile';

export const MSG_SAVING = '正在压缩打包工程文件，请稍候…';
export const MSG_SAVED_BUT_CHANGED = '保存成功，但保存期间产生了新的改动（如后台拟合回写），请按需再次保存';
export const MSG_KINETICS_CORRUPT = '工程文件中的动力学状态数据（kinetics-state.json）已损坏，本次按空动力学状态恢复';
export const PROJECT_FILTER_NAME = 'Nerovix Unified Project';

/** What the project actions need of the autosaved draft. */
export interface DraftHooks {
  armCleanProjectOpen(epoch: number, hasPulseArchive: boolean): void;
  markSessionSavedClean(clearStored?: boolean, signatureAtStart?: string): boolean;
  getCurrentSignature(): string;
}

export interface ProjectActionDeps {
  version: string;
  now(): Date;
  saveBlob: typeof saveBlobAtomically;
  normalizeKineticsState(value: unknown): KineticsState;
}

/** The text of a failure as the notifications show it. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return String(error);
  if (typeof error === 'object' && error !== null && typeof (error as { text?: unknown }).text === 'string') {
    return (error as { text: string }).text;
  }
  return String(error);
}

export class ProjectActions implements ProjectFileApi {
  constructor(
    private readonly store: SessionStore,
    private readonly deps: ProjectActionDeps,
    private readonly draft: () => DraftHooks | null,
  ) {}

  isLegacyJsonSession = isLegacyJsonSession;

  private buildArchiveFromSession = async (pulse: Blob | null): Promise<Blob> => {
    const s = this.store.getState();
    const state = buildUnifiedProjectState(
      {
        version: this.deps.version,
        eisSpectra: s.eisSpectra,
        eisFitsByKey: s.eisFitsByKey,
        eisSettingsByKey: s.eisSettingsByKey,
        eisDirtyByKey: s.eisDirtyByKey,
        eisBatchConfig: s.eisBatchConfig,
        eisLinKkByKey: s.eisLinKkByKey,
        ccCurves: s.ccCurves,
        ccCurrentMaInput: s.ccCurrentMaInput,
        ccActiveMassMgInput: s.ccActiveMassMgInput,
        ccDqdvStepMvInput: s.ccDqdvStepMvInput,
        voltageOverrides: s.voltageOverrides,
        tempOverrides: s.tempOverrides,
        eisDerivedStateByKey: s.eisDerivedStateByKey,
        conductivityState: s.conductivityState,
        sampleProfile: s.sampleProfile,
        eisDrtConfig: s.eisDrtConfig,
      },
      this.deps.now(),
    );
    const kinetics = serializeKineticsState(s.kineticsState, this.store.deps.hasAnyKineticsData);
    return buildUnifiedProjectArchive(state, pulse, kinetics);
  };

  private async pulseArchive(): Promise<Blob | null> {
    if (!this.store.pulseBridgeHasDatasets()) return null;
    const exporter = this.store.pulseBridgeRef.current?.exportArchiveBlob;
    return exporter ? ((await exporter()) ?? null) : null;
  }

  /** The draft: the same archive as a save, with a short summary; null without data. */
  buildDraftArchive = async (): Promise<{ blob: Blob; summaryText: string } | null> => {
    if (!this.store.hasSavableData()) return null;
    const pulse = await this.pulseArchive();
    const blob = await this.buildArchiveFromSession(pulse);
    const s = this.store.getState();
    const parts: string[] = [];
    if (s.eisSpectra.length > 0) parts.push(`EIS ${s.eisSpectra.length}`);
    if (s.pulseStats.total > 0 || (pulse && pulse.size > 0)) parts.push(`脉冲 ${Math.max(1, s.pulseStats.total)}`);
    if (s.ccCurves.length > 0) parts.push(`CC ${s.ccCurves.length}`);
    const k = this.store.kineticsCount();
    if (k > 0) parts.push(`动力学 ${k}`);
    return { blob, summaryText: parts.length > 0 ? parts.join(' · ') : '工作台数据' };
  };

  handleSaveUnifiedProject = async (): Promise<void> => {
    const store = this.store;
    if (!store.beginSaveChecks()) return;
    const epoch = store.getState().projectEpoch;
    const switchSeq = store.latestProjectSwitchSeqRef.current;
    const valid = () => store.getState().projectEpoch === epoch && store.latestProjectSwitchSeqRef.current === switchSeq;
    const draft = this.draft();
    const signature = draft ? draft.getCurrentSignature() : '';
    store.patch({ isSavingProject: true });
    store.notify(MSG_SAVING, 'info');
    try {
      const pulse = await this.pulseArchive();
      if (!valid()) return;
      const blob = await this.buildArchiveFromSession(pulse);
      if (!valid()) return;
      const date = this.deps.now().toISOString().slice(0, 10);
      const path = await this.deps.saveBlob(
        `electrochem-project-${date}.qzproject`,
        blob,
        PROJECT_FILTER_NAME,
        DEFAULT_SAVE_CHUNK_BYTES,
        (written, total) => {
          if (valid() && total > DEFAULT_SAVE_CHUNK_BYTES && written < total) {
            const percent = Math.min(99, Math.round((written / total) * 100));
            store.notify(`正在写入工程文件 (${percent}%)…`, 'info');
          }
        },
        valid,
      );
      if (!valid()) return;
      if (path === null) {
        store.clearToast();
        return;
      }
      const clean = draft ? draft.markSessionSavedClean(true, signature) : true;
      const s = store.getState();
      const k = store.kineticsCount();
      const kineticsPart = k > 0 ? ` · 动力学 ${k}` : '';
      const pulsePart = pulse && pulse.size > 0 ? ` · 脉冲数据集 ${s.pulseStats.total}` : '';
      store.notify(`已保存一体化工程: ${path}（EIS ${s.eisSpectra.length} · CC ${s.ccCurves.length}${kineticsPart}${pulsePart}）`, 'ok');
      if (!clean) store.notify(MSG_SAVED_BUT_CHANGED, 'warn');
    } catch (error) {
      if (valid()) store.notify(`保存工程失败: ${errorText(error)}`, 'err');
    } finally {
      store.patch({ isSavingProject: false });
    }
  };

  private clearedPulseSide() {
    try {
      this.store.pulseBridgeRef.current?.resetProject?.();
    } catch (err) {
      console.error('pulse workbench could not reset its project', err);
    }
    return {
      incomingPulseBatches: [],
      pulseStats: { total: 0, gitt: 0, dcr: 0 },
      pulseStateSignature: '',
      pulsePayload: { ...EMPTY_PULSE_PAYLOAD, gittSeries: [], dcrRows: [] },
    };
  }

  restoreUnifiedProjectBlob = async (
    blob: Blob,
    displayName: string,
    switchSeq?: number,
    options?: { isUnsavedDraftRestore?: boolean },
  ): Promise<void> => {
    const store = this.store;
    const seq = switchSeq ?? store.nextNavOpSeq();
    store.latestProjectSwitchSeqRef.current = Math.max(store.latestProjectSwitchSeqRef.current, seq);
    store.restoreGenerationRef.current += 1;
    const generation = store.restoreGenerationRef.current;
    const opened = await readUnifiedProjectArchive(blob);
    if (store.restoreGenerationRef.current !== generation || seq < store.latestProjectSwitchSeqRef.current) return;
    const wb = opened.workbench;
    const { restoredSettings, restoredDerived, restoredConductivity } = restoreProjectSettings(wb);
    let kineticsCorrupt = false;
    let kineticsRefusal: string | undefined;
    const valueWarnings = opened.valueWarning ? [opened.valueWarning] : [];
    const kineticsState = parseKineticsStateJson(
      opened.kineticsStateJson,
      (refusal) => {
        kineticsCorrupt = true;
        kineticsRefusal = refusal;
      },
      store.deps.createEmptyKineticsState,
      this.deps.normalizeKineticsState,
      (warning) => valueWarnings.push(warning),
    );
    const epoch = store.advanceProjectEpoch();
    const hasPulse = opened.pulseArchiveBlob !== null;
    if (!options?.isUnsavedDraftRestore) this.draft()?.armCleanProjectOpen(epoch, hasPulse);
    const handoffs = hasPulse
      ? [
          {
            id: store.nextHandoffId(),
            epoch,
            file: new File([opened.pulseArchiveBlob as Blob], 'restored-pulse.daruzure', { type: 'application/zip' }),
          },
        ]
      : [];
    store.patch({
      eisAutoFitBatch: null,
      eisSpectra: wb.eisSpectra,
      eisFitsByKey: wb.eisFitsByKey,
      eisSettingsByKey: restoredSettings,
      eisDerivedStateByKey: restoredDerived,
      conductivityState: restoredConductivity,
      eisDirtyByKey: wb.eisDirtyByKey ?? {},
      eisLinKkByKey: wb.eisLinKkByKey ?? {},
      eisBatchConfig: wb.eisBatchConfig ?? { ...DEFAULT_EIS_BATCH_CONFIG },
      ccCurves: wb.ccCurves,
      ccCurrentMaInput: wb.ccParams?.currentMaInput ?? '',
      ccActiveMassMgInput: wb.ccParams?.activeMassMgInput ?? '',
      ccDqdvStepMvInput: wb.ccParams?.dqdvStepMvInput ?? '5',
      voltageOverrides: wb.voltageOverrides,
      tempOverrides: wb.tempOverrides,
      kineticsState,
      sampleProfile: wb.sampleProfile ? normalizeSampleProfile(wb.sampleProfile) : normalizeSampleProfile(undefined),
      eisDrtConfig: normalizeEisDrtConfig(wb.eisDrtConfig),
      ...this.clearedPulseSide(),
      incomingProjectHandoffs: handoffs,
    });
    const hasKinetics = store.deps.hasAnyKineticsData(kineticsState);
    const mount: ModuleId[] = ['eis', 'cc', 'cross'];
    if (hasKinetics) mount.push('kinetics');
    if (hasPulse) mount.push('pulse');
    store.ensureMounted(mount);
    let target: ModuleId;
    if (wb.eisSpectra.length > 0) target = 'eis';
    else if (hasPulse) target = 'pulse';
    else if (wb.ccCurves.length > 0) target = 'cc';
    else if (hasKinetics) target = 'kinetics';
    else target = 'eis';
    store.switchModule(target);
    const n = wb.eisSpectra.length;
    const m = wb.ccCurves.length;
    if (opened.recoveryWarning) {
      store.notify(`已抢救恢复工程 ${displayName}：EIS ${n} 张 · CC ${m} 条。${opened.recoveryWarning}`, 'warn');
    } else {
      const k = store.deps.kineticsDatasetCount(kineticsState);
      const kineticsPart = k > 0 ? ` · 动力学 ${k} 项` : '';
      const pulsePart = hasPulse ? ' · 含脉冲动力学数据集' : '';
      store.notify(`已恢复一体化工程 ${displayName}：EIS ${n} 张 · CC ${m} 条${kineticsPart}${pulsePart}`, 'ok');
    }
    if (valueWarnings.length > 0) store.notify(valueWarnings.join(' '), 'warn');
    if (kineticsCorrupt) store.notify(kineticsRefusal ?? MSG_KINETICS_CORRUPT, 'warn');
  };

  applyLegacyJsonSession = (session: unknown, switchSeq?: number): void => {
    const store = this.store;
    const seq = switchSeq ?? store.nextNavOpSeq();
    if (seq < store.latestProjectSwitchSeqRef.current) return;
    store.latestProjectSwitchSeqRef.current = seq;
    store.restoreGenerationRef.current += 1;
    const epoch = store.advanceProjectEpoch();
    this.draft()?.armCleanProjectOpen(epoch, false);
    const v = (typeof session === 'object' && session !== null ? session : {}) as Record<string, unknown>;
    const spectra = Array.isArray(v.eisSpectra) ? (v.eisSpectra as SpectrumData[]) : [];
    const fits =
      typeof v.eisFitsByKey === 'object' && v.eisFitsByKey !== null && !Array.isArray(v.eisFitsByKey)
        ? (v.eisFitsByKey as Record<string, FitOutcome>)
        : {};
    const curves = Array.isArray(v.ccCurves) ? (v.ccCurves as CCCurve[]) : [];
    store.patch({
      eisAutoFitBatch: null,
      eisSpectra: spectra,
      eisFitsByKey: fits,
      ccCurves: curves,
      eisSettingsByKey: {},
      eisDirtyByKey: {},
      eisLinKkByKey: {},
      eisDerivedStateByKey: {},
      voltageOverrides: {},
      tempOverrides: {},
      eisBatchConfig: { ...DEFAULT_EIS_BATCH_CONFIG },
      conductivityState: { ...DEFAULT_CONDUCTIVITY_STATE, deselectedKeys: [] },
      kineticsState: store.deps.createEmptyKineticsState(),
      sampleProfile: { ...DEFAULT_SAMPLE_PROFILE },
      eisDrtConfig: { ...DEFAULT_EIS_DRT_CONFIG },
      ccCurrentMaInput: '',
      ccActiveMassMgInput: '',
      ccDqdvStepMvInput: '5',
      ...this.clearedPulseSide(),
      incomingProjectHandoffs: [],
    });
    store.ensureMounted(['eis', 'cc', 'cross']);
    store.switchModule(spectra.length > 0 ? 'eis' : 'cc');
    store.notify(`已恢复工作台旧版会话：EIS ${spectra.length} 张 · CC ${curves.length} 条`, 'ok');
  };
}
