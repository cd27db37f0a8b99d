// The session hub's project actions: saving the whole session as one project file, opening a
// project (or the autosaved draft) in place of the session, and opening an older session JSON.
import { saveBlobAtomically, DEFAULT_SAVE_CHUNK_BYTES } from '../bridge/saveBlob';
import type { ModuleId } from '../frame/modules';
import type { ProjectFileApi } from '../hub/sessionApis';
import { createEmptyKineticsState, hasAnyKineticsData, kineticsDatasetCount } from '../hub/kinetics';
import type { SessionStore } from '../hub/sessionStore';
import {
  DEFAULT_EIS_BATCH_CONFIG,
  DEFAULT_EIS_DRT_CONFIG,
  EMPTY_PULSE_PAYLOAD,
  type CCCurve,
  type FitOutcome,
  type PulseArchiveHold,
  type SpectrumData,
} from '../hub/types';
import { describeProjectFailure } from './projectMessages';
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
  armCleanProjectOpen(epoch: number, hasPulseArchive: boolean, unsaved?: boolean): void;
  markSessionSavedClean(clearStored?: boolean, signatureAtStart?: string): boolean;
  getCurrentSignature(): string;
}

export interface ProjectActionDeps {
  version: string;
  now(): Date;
  saveBlob: typeof saveBlobAtomically;
  /** How long a save waits for pulse files still being loaded into the pulse workbench. */
  pulseWaitMs?: number;
}

/** A save waits this long for pulse files routed to the pulse workbench before it goes on without them. */
export const PULSE_WAIT_MS = 120_000;

/** Where the pulse entry of a save or draft came from. */
export type PulseEntrySource =
  /** The pulse workbench's own archive of its datasets. */
  | 'workbench'
  /** The opened project's archive, still loading into the pulse workbench: its bytes as opened. */
  | 'loading'
  /** The opened project's archive that the pulse workbench refused: its bytes, kept unchanged. */
  | 'refused'
  | 'none';

export interface PulseEntry {
  blob: Blob | null;
  source: PulseEntrySource;
  /** The workbench's datasets replaced an opened archive it had refused; that archive is not in the file. */
  refusedLeftOut: boolean;
}

/** The open notice waiting for the pulse workbench to end loading the project's pulse archive. */
interface PendingAnnouncement {
  epoch: number;
  handoffId: number;
  head: string;
  kineticsWarning: string | null;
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
  private announcement: PendingAnnouncement | null = null;

  constructor(
    private readonly store: SessionStore,
    private readonly deps: ProjectActionDeps,
    private readonly draft: () => DraftHooks | null,
  ) {
    store.subscribe(this.announceOpenOutcome);
  }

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
    const kinetics = serializeKineticsState(s.kineticsState, hasAnyKineticsData);
    return buildUnifiedProjectArchive(state, pulse, kinetics);
  };

  private async workbenchPulseArchive(): Promise<Blob | null> {
    if (!this.store.pulseBridgeHasDatasets()) return null;
    const exporter = this.store.pulseBridgeRef.current?.exportArchiveBlob;
    return exporter ? ((await exporter()) ?? null) : null;
  }

  /**
   * The pulse entry of a save or draft: everything the session holds of the pulse workbench. An
   * opened project's archive that the workbench has not loaded (still loading, or refused) is
   * written as its bytes were opened; otherwise the workbench's own archive of its datasets.
   */
  async pulseEntry(): Promise<PulseEntry> {
    const hold = this.store.currentPulseHold();
    const held = this.store.heldPulseArchive();
    if (hold !== null && hold.state === 'loading' && held !== null) return { blob: held, source: 'loading', refusedLeftOut: false };
    const own = await this.workbenchPulseArchive();
    if (own !== null && own.size > 0) return { blob: own, source: 'workbench', refusedLeftOut: held !== null };
    if (held !== null) return { blob: held, source: 'refused', refusedLeftOut: false };
    return { blob: null, source: 'none', refusedLeftOut: false };
  }

  /** The draft: the same archive as a save, with a short summary; null without data. */
  buildDraftArchive = async (): Promise<{ blob: Blob; summaryText: string } | null> => {
    if (!this.store.hasSavableData()) return null;
    const pulse = await this.pulseEntry();
    const blob = await this.buildArchiveFromSession(pulse.blob);
    const s = this.store.getState();
    const parts: string[] = [];
    if (s.eisSpectra.length > 0) parts.push(`EIS ${s.eisSpectra.length}`);
    if (pulse.source === 'workbench') parts.push(`脉冲 ${Math.max(1, s.pulseStats.total)}`);
    else if (pulse.source === 'loading') parts.push('脉冲归档');
    else if (pulse.source === 'refused') parts.push('脉冲归档（未载入）');
    if (s.ccCurves.length > 0) parts.push(`CC ${s.ccCurves.length}`);
    const k = this.store.kineticsCount();
    if (k > 0) parts.push(`动力学 ${k}`);
    return { blob, summaryText: parts.length > 0 ? parts.join(' · ') : '工作台数据' };
  };

  /**
   * Waits until the pulse workbench has taken the pulse files and archives routed to it in this
   * session, so that the save holds them; gives up after `pulseWaitMs` or when the save stops
   * being valid. Answers how many are still waiting.
   */
  private async waitForRoutedPulseWork(valid: () => boolean): Promise<number> {
    const store = this.store;
    const pending = () => store.pendingRoutedPulseWork();
    if (pending() === 0) return 0;
    store.notify(`正在等待脉冲动力学工作台载入 ${pending()} 项数据后保存…`, 'info');
    await new Promise<void>((resolve) => {
      let timer: ReturnType<typeof setTimeout> | null = null;
      const done = () => {
        unsubscribe();
        if (timer !== null) clearTimeout(timer);
        resolve();
      };
      const unsubscribe = store.subscribe(() => {
        if (!valid() || pending() === 0) done();
      });
      timer = setTimeout(done, this.deps.pulseWaitMs ?? PULSE_WAIT_MS);
    });
    if (valid()) store.notify(MSG_SAVING, 'info');
    return pending();
  }

  handleSaveUnifiedProject = async (): Promise<void> => {
    const store = this.store;
    if (!store.beginSaveChecks()) return;
    const epoch = store.getState().projectEpoch;
    const switchSeq = store.latestProjectSwitchSeqRef.current;
    const valid = () => store.getState().projectEpoch === epoch && store.latestProjectSwitchSeqRef.current === switchSeq;
    const draft = this.draft();
    store.patch({ isSavingProject: true });
    store.notify(MSG_SAVING, 'info');
    try {
      const stillRouted = await this.waitForRoutedPulseWork(valid);
      if (!valid()) return;
      const signature = draft ? draft.getCurrentSignature() : '';
      const pulse = await this.pulseEntry();
      if (!valid()) return;
      const blob = await this.buildArchiveFromSession(pulse.blob);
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
      let pulsePart = '';
      if (pulse.source === 'workbench') pulsePart = ` · 脉冲数据集 ${s.pulseStats.total}`;
      else if (pulse.source === 'loading') pulsePart = ' · 脉冲归档（尚在载入，按打开时的内容写入）';
      else if (pulse.source === 'refused') pulsePart = ' · 脉冲归档（未能载入，按原样保留）';
      const missing: string[] = [];
      if (pulse.refusedLeftOut) missing.push('原工程中未能载入的脉冲归档已由当前脉冲数据集取代，未写入本文件');
      if (stillRouted > 0) missing.push(`另有 ${stillRouted} 项脉冲数据仍在载入，未写入本文件`);
      const head = `已保存一体化工程: ${path}（EIS ${s.eisSpectra.length} · CC ${s.ccCurves.length}${kineticsPart}${pulsePart}）`;
      // The refused archive has now been left out once, with the user told; later saves do not repeat it.
      if (pulse.refusedLeftOut) store.patch({ pulseArchiveHold: null });
      if (missing.length > 0) store.notify(`${head}；${missing.join('；')}`, 'warn');
      else store.notify(head, pulse.source === 'refused' ? 'warn' : 'ok');
      if (!clean) store.notify(MSG_SAVED_BUT_CHANGED, 'warn');
    } catch (error) {
      if (valid()) store.notify(`保存工程失败: ${describeProjectFailure(error, 'save')}`, 'err');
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
      pulseArchiveHold: null,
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
    const eis = store.workbenches.eis;
    const { restoredSettings, restoredDerived, restoredConductivity } = restoreProjectSettings(wb, eis);
    let kineticsCorrupt = false;
    let kineticsRefusal: string | undefined;
    const valueWarnings = opened.valueWarning ? [opened.valueWarning] : [];
    const kineticsState = parseKineticsStateJson(
      opened.kineticsStateJson,
      (refusal) => {
        kineticsCorrupt = true;
        kineticsRefusal = refusal;
      },
      createEmptyKineticsState,
      store.workbenches.kinetics.normalizeKineticsState,
      (warning) => valueWarnings.push(warning),
    );
    const epoch = store.advanceProjectEpoch();
    const pulseArchive = opened.pulseArchiveBlob !== null && opened.pulseArchiveBlob.size > 0 ? opened.pulseArchiveBlob : null;
    const hasPulse = pulseArchive !== null;
    // A restored draft is armed like an open (its state settles once its pulse archive has loaded),
    // but stays unsaved.
    this.draft()?.armCleanProjectOpen(epoch, hasPulse, options?.isUnsavedDraftRestore === true);
    const handoffId = hasPulse ? store.nextHandoffId() : 0;
    const handoffs = pulseArchive
      ? [{ id: handoffId, epoch, fromProject: true, file: new File([pulseArchive], 'restored-pulse.daruzure', { type: 'application/zip' }) }]
      : [];
    const hold: PulseArchiveHold | null = pulseArchive
      ? { epoch, handoffId, state: 'loading', archive: pulseArchive, datasetCount: null, reason: null }
      : null;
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
      sampleProfile: wb.sampleProfile ? eis.normalizeSampleProfile(wb.sampleProfile) : eis.normalizeSampleProfile(undefined),
      eisDrtConfig: normalizeEisDrtConfig(wb.eisDrtConfig),
      ...this.clearedPulseSide(),
      incomingProjectHandoffs: handoffs,
      pulseArchiveHold: hold,
    });
    const hasKinetics = hasAnyKineticsData(kineticsState);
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
    const kineticsWarning = kineticsCorrupt ? (kineticsRefusal ?? MSG_KINETICS_CORRUPT) : null;
    // Numbers that were not finite and were cleaned on reading, named after the open's own notice.
    const notifyValueWarnings = () => {
      if (valueWarnings.length > 0) store.notify(valueWarnings.join(' '), 'warn');
    };
    if (opened.recoveryWarning) {
      store.notify(`已抢救恢复工程 ${displayName}：EIS ${n} 张 · CC ${m} 条。${opened.recoveryWarning}`, 'warn');
      notifyValueWarnings();
      if (kineticsWarning) store.notify(kineticsWarning, 'warn');
      return;
    }
    const k = kineticsDatasetCount(kineticsState);
    const head = `已恢复一体化工程 ${displayName}：EIS ${n} 张 · CC ${m} 条${k > 0 ? ` · 动力学 ${k} 项` : ''}`;
    if (!hasPulse) {
      store.notify(head, 'ok');
      notifyValueWarnings();
      if (kineticsWarning) store.notify(kineticsWarning, 'warn');
      return;
    }
    // The pulse datasets count as restored only once the pulse workbench has loaded them.
    this.announcement = { epoch, handoffId, head, kineticsWarning };
    store.notify(`${head}；正在载入脉冲动力学数据集…`, 'info');
    notifyValueWarnings();
  };

  /** Tells how an open ended once the pulse workbench has loaded (or refused) the project's pulse archive. */
  private announceOpenOutcome = (): void => {
    const pending = this.announcement;
    if (pending === null) return;
    const store = this.store;
    const hold = store.getState().pulseArchiveHold;
    if (store.getState().projectEpoch !== pending.epoch || hold === null || hold.handoffId !== pending.handoffId) {
      this.announcement = null; // another open, or the archive was dropped for a later one
      return;
    }
    if (hold.state === 'loading') return;
    this.announcement = null;
    const tail = pending.kineticsWarning ? `；${pending.kineticsWarning}` : '';
    if (hold.state === 'loaded') {
      store.notify(`${pending.head} · 脉冲数据集 ${hold.datasetCount ?? 0}${tail}`, pending.kineticsWarning ? 'warn' : 'ok');
    } else {
      store.notify(`${pending.head}；其中的脉冲动力学归档未能载入：${hold.reason ?? '未知原因'}。保存工程时将原样保留该归档${tail}`, 'warn');
    }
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
      conductivityState: store.workbenches.eis.defaultConductivityState(),
      kineticsState: createEmptyKineticsState(),
      sampleProfile: store.workbenches.eis.defaultSampleProfile(),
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
