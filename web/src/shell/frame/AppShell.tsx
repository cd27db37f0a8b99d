// The page's root view: the rail, the stage with its overlays and the module host. It owns which
// workbenches are mounted and shown, the theme state, the rail's collapsed state and the current
// notification; all working data lives one level down in the session hub.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { DraftBannerSlot } from '../hub/DraftBannerSlot';
import type { HubDeps } from '../hub/sessionStore';
import { defaultHubDeps, useSessionHub, type SessionHub } from '../hub/useSessionHub';
import { Toast } from '../notify/Toast';
import {
  INITIAL_TOAST_STATE,
  clearToastState,
  dismissToast,
  notifyToast,
  type NotifyFn,
  type ToastState,
} from '../notify/toastModel';
import {
  PREFERS_LIGHT_QUERY,
  applyThemeToRoot,
  nextThemeMode,
  persistTheme,
  readPlotSurface,
  readPlotSurfacePinned,
  readThemeMode,
  resolveTheme,
  surfaceForTheme,
  systemPrefersLight,
  type PlotSurface,
  type ThemeMode,
} from '../theme/theme';
import { DropOverlay } from './DropOverlay';
import { installShortcuts } from './keyboard';
import { ModuleHost } from './ModuleHost';
import { readLastModule, withMounted, writeLastModule, type ModuleId } from './modules';
import { NavRail } from './NavRail';
import { installPageDrop } from './pageDrop';
import { STORAGE_KEYS, readStorageFlag, subscribeWindowFileDrop, writeStorageFlag } from './platform';
import { AboutDialog, UpdateBanner } from '../update';
import type { UpdateClient } from './updateState';
import { useUpdateState } from './useUpdateState';
import type { WorkbenchList } from '../workbenches/descriptor';
import './frame.css';

export const PROJECT_FILE_ACCEPT = '.qzproject,.daruzure,.qzpack,.gittdcr,.json';

export interface AppShellProps {
  /** The workbenches of the program, one descriptor each (handed over by the application entry). */
  workbenches: WorkbenchList;
  /** For tests: the hub's dependencies and the update client. */
  hubDeps?: HubDeps;
  updateClient?: UpdateClient;
}

export function AppShell({ workbenches, hubDeps, updateClient }: AppShellProps) {
  // ---- modules ----
  const [activeModule, setActiveModule] = useState<ModuleId>(readLastModule);
  const [mountedModules, setMountedModules] = useState<ReadonlySet<ModuleId>>(() => new Set([activeModule]));
  const switchModule = useCallback((id: ModuleId) => {
    setMountedModules((m) => withMounted(m, [id]));
    setActiveModule(id);
    writeLastModule(id);
  }, []);
  const ensureMounted = useCallback((ids: ModuleId[]) => setMountedModules((m) => withMounted(m, ids)), []);

  // ---- rail ----
  const [railCollapsed, setRailCollapsed] = useState(() => readStorageFlag(STORAGE_KEYS.railCollapsed, false));
  const toggleRail = useCallback(() => {
    setRailCollapsed((c) => {
      writeStorageFlag(STORAGE_KEYS.railCollapsed, !c);
      return !c;
    });
  }, []);

  // ---- theme ----
  const [themeMode, setThemeMode] = useState<ThemeMode>(readThemeMode);
  const [prefersLight, setPrefersLight] = useState(systemPrefersLight);
  const [surfacePinned, setSurfacePinned] = useState(readPlotSurfacePinned);
  const [pinnedSurface, setPinnedSurface] = useState<PlotSurface>(() =>
    readPlotSurface(resolveTheme(readThemeMode(), systemPrefersLight())),
  );
  const resolvedTheme = resolveTheme(themeMode, prefersLight);
  const plotSurface: PlotSurface = surfacePinned ? pinnedSurface : surfaceForTheme(resolvedTheme);

  useEffect(() => {
    if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return;
    let query: MediaQueryList;
    try {
      query = window.matchMedia(PREFERS_LIGHT_QUERY);
    } catch {
      return;
    }
    const onChange = () => setPrefersLight(query.matches === true);
    query.addEventListener?.('change', onChange);
    return () => query.removeEventListener?.('change', onChange);
  }, []);

  useEffect(() => {
    applyThemeToRoot(document.documentElement, resolvedTheme, plotSurface);
    persistTheme(themeMode, plotSurface, surfacePinned);
  }, [themeMode, resolvedTheme, plotSurface, surfacePinned]);

  const selectThemeMode = useCallback((mode: ThemeMode, unpin = false) => {
    setThemeMode(mode);
    if (unpin) setSurfacePinned(false);
  }, []);
  const cycleThemeMode = useCallback(() => setThemeMode(nextThemeMode), []);
  const togglePlotSurface = useCallback(() => {
    setPinnedSurface(plotSurface === 'paper' ? 'instrument' : 'paper');
    setSurfacePinned(true);
  }, [plotSurface]);
  const unpinPlotSurface = useCallback(() => setSurfacePinned(false), []);

  // ---- notifications ----
  const [toastState, setToastState] = useState<ToastState>(INITIAL_TOAST_STATE);
  const notify: NotifyFn = useCallback(
    (text, tone = 'info', options) => setToastState((s) => notifyToast(s, text, tone, options)),
    [],
  );
  const onDismissToast = useCallback((id?: number) => setToastState((s) => dismissToast(s, id)), []);
  const clearToast = useCallback(() => setToastState(clearToastState), []);

  // ---- session hub and update state ----
  const frame = useMemo(
    () => ({ activeModule, ensureMounted, switchModule, notify, clearToast }),
    [activeModule, ensureMounted, switchModule, notify, clearToast],
  );
  const [deps] = useState(() => hubDeps ?? defaultHubDeps(workbenches));
  const hub = useSessionHub(frame, deps);
  const update = useUpdateState(updateClient);
  const [aboutOpen, setAboutOpen] = useState(false);

  // ---- keyboard, window drops, page drops ----
  const hubRef = useRef<SessionHub>(hub);
  hubRef.current = hub;
  useEffect(
    () =>
      installShortcuts(window, () => ({
        save: () => void hubRef.current.handleSaveUnifiedProject(),
        undo: () => hubRef.current.undoTuning(),
        redo: () => hubRef.current.redoTuning(),
        toggleRail,
        switchModule,
      })),
    [toggleRail, switchModule],
  );

  const [dragActive, setDragActive] = useState(false);
  useEffect(
    () =>
      subscribeWindowFileDrop((e) => {
        if (e.type === 'enter' || e.type === 'over') {
          setDragActive(true);
          return;
        }
        setDragActive(false);
        if (e.type === 'drop' && e.paths && e.paths.length > 0) void hubRef.current.routeNativePaths(e.paths);
      }),
    [],
  );
  useEffect(
    () =>
      installPageDrop(window, {
        setActive: setDragActive,
        routeFiles: (files) => void hubRef.current.routeDroppedFiles(files),
      }),
    [],
  );

  // ---- project chooser ----
  const fileInputRef = useRef<HTMLInputElement>(null);
  const onProjectChosen = (input: HTMLInputElement) => {
    const files = input.files ? Array.from(input.files) : [];
    input.value = ''; // so that choosing the same file again triggers again
    if (files.length > 0) void hubRef.current.routeDroppedFiles(files);
  };

  return (
    <div className={`vqx-app${railCollapsed ? ' is-rail-collapsed' : ''}`}>
      <a className="skip-link" href="#vqx-main-stage">
        跳到主工作区
      </a>
      <NavRail
        activeModule={activeModule}
        isRailCollapsed={railCollapsed}
        themeMode={themeMode}
        plotSurface={plotSurface}
        plotSurfacePinned={surfacePinned}
        eisCount={hub.eisSpectra.length}
        pulseCount={hub.pulseStats.total}
        ccCount={hub.ccCurves.length}
        kineticsCount={hub.kineticsCount}
        readyModalCount={hub.readyModalCount}
        isSavingProject={hub.isSavingProject}
        hasAnyWorkbenchData={hub.hasAnyWorkbenchData}
        canUndoTuning={hub.canUndoTuning}
        canRedoTuning={hub.canRedoTuning}
        onUndoTuning={hub.undoTuning}
        onRedoTuning={hub.redoTuning}
        onSwitchModule={switchModule}
        onToggleRailCollapsed={toggleRail}
        onSelectThemeMode={selectThemeMode}
        onCycleThemeMode={cycleThemeMode}
        onTogglePlotSurface={togglePlotSurface}
        onUnpinPlotSurface={unpinPlotSurface}
        onOpenProject={() => fileInputRef.current?.click()}
        onSaveProject={() => void hub.handleSaveUnifiedProject()}
        hasAvailableUpdate={update.hasAvailableUpdate}
        onOpenAbout={() => setAboutOpen(true)}
      />
      <input
        ref={fileInputRef}
        type="file"
        multiple
        accept={PROJECT_FILE_ACCEPT}
        hidden
        data-testid="vqx-project-input"
        onChange={(e) => onProjectChosen(e.currentTarget)}
      />
      <main className="vqx-stage" id="vqx-main-stage">
        <DropOverlay active={dragActive} />
        <Toast toast={toastState.current} onDismiss={onDismissToast} />
        <UpdateBanner
          updateState={update.updateState}
          visible={update.showUpdateBanner}
          onInstall={() => void update.installUpdate()}
          onOpenAbout={() => setAboutOpen(true)}
          onDismissSession={update.dismissUpdateBanner}
          onSkipVersion={update.skipUpdateVersion}
        />
        <DraftBannerSlot hub={hub} />
        <ModuleHost
          workbenches={workbenches}
          activeModule={activeModule}
          mountedModules={mountedModules}
          session={hub}
          onSwitchModule={switchModule}
          onNotify={notify}
        />
      </main>
      {aboutOpen && (
        <AboutDialog
          onClose={() => setAboutOpen(false)}
          updateState={update.updateState}
          onCheckUpdate={() => void update.checkUpdate(false)}
          onInstallUpdate={() => void update.installUpdate()}
        />
      )}
    </div>
  );
}
