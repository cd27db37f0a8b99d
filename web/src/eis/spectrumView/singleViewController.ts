// The single-spectrum view's actions and its own view state, free of React: settings edits of the
// selected spectrum (model, values, window, exclusions, splits), the manual-split reset with its
// undo, the Lin-KK run, the single export, the core-parameter copy, the overlay ticks and the
// circuit builder's apply. Each pane of the view creates a controller over the workbench root's
// action host; the state the panes share (lower chart tab, overlay mode, export format) stays with
// the root. Every asynchronous step takes the project epoch before its first wait and stops
// silently once it changed.
import { failureText } from '../../shell/bridge/runtime';
import type { NotifyFn } from '../../shell/notify/toastModel';
import { runLinKkTest, type ExportFormat } from '../client/backend';
import { exportSingleSpectrum } from '../exports/eisExports';
import {
  fileNameOf,
  fitStatusOf,
  resolveEisFitSettings,
  resolveSpectrumPotential,
  spectrumContentSignature,
  spectrumKey,
} from '../state/fitSettings';
import type { EisQueueState } from '../state/queueState';
import { builderEffectiveModel, modelExpressionForBuilder, resolvedFitModelKey } from '../circuitBuilder/builderTree';
import { isCustomModelKey } from '../physics';
import type { EisFitSettings, FitOutcome } from '../types';
import { applyBuilderResult, toggleExcluded, updateManualSplit as nextSplits, type BuilderApply } from './fitPanelLogic';
import { coreParamsTsv, linKkNotifyKind } from './resultsLogic';

/** What the controller needs of the workbench root (a part of the root's own action host). */
export interface SingleViewHost {
  read(): EisQueueState;
  apply(next: EisQueueState): void;
  setBusy(text: string | null): void;
  notify: NotifyFn;
  projectEpoch(): number;
  voltageOverrides?(): Readonly<Record<string, string>>;
}

export type BottomTab = 'residual' | 'bode' | 'linkk' | 'table';

/** The pane's own view state (not saved). */
export type SingleViewState = {
  outliersOpen: boolean;
  secondaryOpen: boolean;
  copied: boolean;
  /** The circuit builder while it is open. */
  builder: BuilderSession | null;
};

/** What the circuit builder was opened with (fixed for as long as it stays open). */
export type BuilderSession = {
  /** The spectrum it writes to. */
  key: string;
  label: string;
  /** The project epoch it was opened in. */
  epoch: number;
  initialExpression: string;
  sourceModel: string;
  effectiveModel: string | null;
  fixedParams: Record<string, number>;
  initialGuesses: Record<string, number>;
  fitParams: Record<string, number | null> | null;
};

export const MSG_SPLITS_RESET = '已恢复自动阻抗弧分界';
export const MSG_COPIED = '已复制核心拟合参数（可直接粘贴至 Excel / Origin）';
export const MSG_COPY_FAILED = '剪贴板写入失败，请使用导出功能';
export const BUSY_LINKK = '正在执行 Schönleber 线性 Kramers-Kronig 校验…';
export { BUSY_EXPORT_SINGLE } from '../exports/eisExports';
export const OVERLAY_AUTO_LIMIT = 6;

export type ClipboardWriter = (text: string) => Promise<void>;

const defaultClipboard: ClipboardWriter = (text) => {
  if (typeof navigator === 'undefined' || !navigator.clipboard) return Promise.reject(new Error('no clipboard'));
  return navigator.clipboard.writeText(text);
};

export type SingleViewController = ReturnType<typeof createSingleViewController>;

export type ControllerOptions = {
  /** Called when a Lin-KK result has been stored (the view then shows the Lin-KK tab). */
  onLinKkStored?: (key: string) => void;
  /** The workbench-wide export format. */
  exportFormat?: () => ExportFormat;
  clipboard?: ClipboardWriter;
  /** Timers (tests replace them). */
  setTimer?: (fn: () => void, ms: number) => unknown;
};

export function createSingleViewController(host: SingleViewHost, options: ControllerOptions = {}) {
  let state: SingleViewState = {
    outliersOpen: false,
    secondaryOpen: false,
    copied: false,
    builder: null,
  };
  let epochSeen = host.projectEpoch();
  const listeners = new Set<() => void>();
  const setTimer = options.setTimer ?? ((fn: () => void, ms: number) => setTimeout(fn, ms));
  const clipboard = options.clipboard ?? defaultClipboard;

  function set(patch: Partial<SingleViewState>): void {
    const next = { ...state, ...patch };
    if (Object.keys(patch).every((k) => next[k as keyof SingleViewState] === state[k as keyof SingleViewState])) return;
    state = next;
    listeners.forEach((l) => l());
  }

  /** The view state; a new project closes the builder and clears the copied flag. */
  function getState(): SingleViewState {
    const epoch = host.projectEpoch();
    if (epoch !== epochSeen) {
      epochSeen = epoch;
      state = { ...state, builder: null, copied: false };
    }
    return state;
  }

  function subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  }

  const stillCurrent = (epoch: number) => host.projectEpoch() === epoch;
  const spectrumOf = (key: string) => host.read().spectra.find((s) => spectrumKey(s) === key) ?? null;

  // ---- settings ---------------------------------------------------------------------------------

  /**
   * Stores `edit` of the key's resolved settings. A dirty flag that was false (a fit known to be
   * current under other recorded conditions) becomes true; an absent or true flag stays.
   */
  function updateSpectrumSettings(key: string, edit: (s: EisFitSettings) => EisFitSettings): void {
    const live = host.read();
    const current = resolveEisFitSettings(live.settingsByKey, key);
    const next = edit(current);
    if (next === current) return;
    const dirtyByKey = live.dirtyByKey[key] === false ? { ...live.dirtyByKey, [key]: true } : live.dirtyByKey;
    host.apply({ ...live, settingsByKey: { ...live.settingsByKey, [key]: next }, dirtyByKey });
  }

  function toggleExcludedPoint(key: string, index: number): void {
    updateSpectrumSettings(key, (s) => toggleExcluded(s, index));
  }

  function clearExcluded(key: string): void {
    updateSpectrumSettings(key, (s) => (s.excludedIndices.length === 0 ? s : { ...s, excludedIndices: [] }));
  }

  /** Moves split `slot` of the key's spectrum to `index` (see `updateManualSplit` of the panel rules). */
  function updateManualSplit(key: string, activeSplits: readonly number[], slot: number, index: number): void {
    updateSpectrumSettings(key, (s) => nextSplits(s, activeSplits, slot, index) ?? s);
  }

  /** Back to the inspection's automatic splits; "撤销" restores the stored list while it can. */
  function resetManualSplits(key: string): void {
    const before = resolveEisFitSettings(host.read().settingsByKey, key).manualSplits;
    updateSpectrumSettings(key, (s) => (s.manualSplits === null ? s : { ...s, manualSplits: null }));
    if (!before) {
      host.notify(MSG_SPLITS_RESET, 'info');
      return;
    }
    const epoch = host.projectEpoch();
    host.notify(MSG_SPLITS_RESET, 'info', {
      actionLabel: '撤销',
      onAction: () => {
        if (!stillCurrent(epoch) || !spectrumOf(key)) return;
        updateSpectrumSettings(key, (s) => ({ ...s, manualSplits: [...before] }));
      },
    });
  }

  // ---- fit, Lin-KK, export, copy ------------------------------------------------------------------

  /** The Lin-KK test of a spectrum with the window and exclusions of its settings. */
  async function runLinKk(key: string): Promise<void> {
    const spectrum = spectrumOf(key);
    if (!spectrum) return;
    const epoch = host.projectEpoch();
    const content = spectrumContentSignature(spectrum);
    const s = resolveEisFitSettings(host.read().settingsByKey, key);
    host.setBusy(BUSY_LINKK);
    try {
      const result = await runLinKkTest(spectrum, { fMinHz: s.fMinHz, fMaxHz: s.fMaxHz, excludedIndices: s.excludedIndices });
      if (!stillCurrent(epoch)) return;
      const live = host.read();
      const now = live.spectra.find((x) => spectrumKey(x) === key);
      // A result for a spectrum that left the queue or changed meanwhile is not kept.
      if (!now || spectrumContentSignature(now) !== content) return;
      host.apply({ ...live, linKkByKey: { ...live.linKkByKey, [key]: result } });
      options.onLinKkStored?.(key);
      host.notify(result.message, linKkNotifyKind(result.status));
    } catch (error) {
      if (stillCurrent(epoch)) host.notify(`Lin-KK 校验失败: ${failureText(error)}`, 'err');
    } finally {
      host.setBusy(null);
    }
  }

  /** "导出当前谱数据": the spectrum with its fit (stale ones too), potential and refit flag. */
  async function exportSelected(key: string): Promise<void> {
    const spectrum = spectrumOf(key);
    if (!spectrum) return;
    const live = host.read();
    const fit = live.fitsByKey[key] ?? null;
    const settings = resolveEisFitSettings(live.settingsByKey, key);
    await exportSingleSpectrum(
      {
        spectrum,
        fit,
        potential: resolveSpectrumPotential(key, host.voltageOverrides?.() ?? {}),
        needsRefit: fitStatusOf(fit, settings, live.dirtyByKey[key]).needsRefit,
        format: options.exportFormat?.() ?? 'xlsx',
      },
      { setBusy: (t) => host.setBusy(t), notify: host.notify, epoch: () => host.projectEpoch() },
    );
  }

  /** Copies the core parameters as two tab-separated lines; "已复制参数" shows for 1.6 s. */
  async function copyCoreParams(key: string, fit: FitOutcome): Promise<void> {
    try {
      await clipboard(coreParamsTsv(fileNameOf(key), fit));
    } catch {
      host.notify(MSG_COPY_FAILED, 'warn');
      return;
    }
    host.notify(MSG_COPIED, 'ok');
    set({ copied: true });
    setTimer(() => set({ copied: false }), 1600);
  }

  // ---- the circuit builder ------------------------------------------------------------------------

  /** Opens the builder for the key's spectrum with its model, values and (current custom) fit. */
  function openBuilder(key: string): void {
    const live = host.read();
    if (!spectrumOf(key)) return;
    const settings = resolveEisFitSettings(live.settingsByKey, key);
    const fit = live.fitsByKey[key] ?? null;
    const current = !!fit && !fitStatusOf(fit, settings, live.dirtyByKey[key]).needsRefit;
    const resolved = resolvedFitModelKey(fit, current);
    const custom = isCustomModelKey(settings.modelKey);
    set({
      builder: {
        key,
        label: fileNameOf(key),
        epoch: host.projectEpoch(),
        initialExpression: modelExpressionForBuilder(settings.modelKey, resolved),
        sourceModel: settings.modelKey,
        effectiveModel: custom ? null : builderEffectiveModel(settings.modelKey, resolved),
        fixedParams: { ...(settings.fixedParams ?? {}) },
        initialGuesses: { ...(settings.initialGuesses ?? {}) },
        fitParams: current && custom && fit!.model_key === settings.modelKey ? { ...fit!.parameters } : null,
      },
    });
  }

  function closeBuilder(): void {
    set({ builder: null });
  }

  /**
   * Writes the builder's result to the spectrum it was opened for, only while the project is the
   * same and that spectrum is still queued. Answers whether it was written.
   */
  function applyBuilder(apply: BuilderApply): boolean {
    const session = state.builder;
    if (!session || !stillCurrent(session.epoch) || !spectrumOf(session.key)) return false;
    updateSpectrumSettings(session.key, (s) => applyBuilderResult(s, apply));
    return true;
  }

  // ---- overlay ------------------------------------------------------------------------------------

  /**
   * Overlay mode turning on: with nothing ticked, tick the selected spectrum and then the queue's
   * spectra in order until 6 are ticked.
   */
  function prepareOverlay(): void {
    const live = host.read();
    if (live.overlayKeys.length > 0) return;
    const keys: string[] = [];
    if (live.selectedKey && spectrumOf(live.selectedKey)) keys.push(live.selectedKey);
    for (const s of live.spectra) {
      if (keys.length >= OVERLAY_AUTO_LIMIT) break;
      const k = spectrumKey(s);
      if (!keys.includes(k)) keys.push(k);
    }
    host.apply({ ...live, overlayKeys: keys });
  }

  function removeOverlayKey(key: string): void {
    const live = host.read();
    host.apply({ ...live, overlayKeys: live.overlayKeys.filter((k) => k !== key) });
  }

  function selectAllOverlay(): void {
    const live = host.read();
    host.apply({ ...live, overlayKeys: live.spectra.map(spectrumKey) });
  }

  /** "仅看当前": tick only the selected spectrum (the caller leaves overlay mode). */
  function onlyCurrentOverlay(): void {
    const live = host.read();
    host.apply({ ...live, overlayKeys: live.selectedKey ? [live.selectedKey] : [] });
  }

  return {
    host,
    getState,
    subscribe,
    setOutliersOpen: (outliersOpen: boolean) => set({ outliersOpen }),
    setSecondaryOpen: (secondaryOpen: boolean) => set({ secondaryOpen }),
    updateSpectrumSettings,
    toggleExcludedPoint,
    clearExcluded,
    updateManualSplit,
    resetManualSplits,
    runLinKk,
    exportSelected,
    copyCoreParams,
    openBuilder,
    closeBuilder,
    applyBuilder,
    prepareOverlay,
    removeOverlayKey,
    selectAllOverlay,
    onlyCurrentOverlay,
  };
}

/** "{stem}_eis_fit": the file name without folders and extension. */
export function singleExportBaseName(path: string): string {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf('.');
  return `${dot > 0 ? name.slice(0, dot) : name}_eis_fit`;
}
