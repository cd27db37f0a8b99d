// The three parts of the session hub that other modules supply: the project file (save and open),
// the autosaved draft with the tuning undo history, and the routing of dropped or chosen files.
// Each is reached through one slot hook below, called by `useSessionHub` on every render. Until a
// module provides its part, its slot answers with a stand-in that keeps the frame working: no draft
// and no undo steps, a save that stops after the hub's own checks, and routing that reports what
// arrived. A module installs itself by having its slot hook call its own hook with the store.
import type { NotifyFn } from '../notify/toastModel';
import type { SessionStore } from './sessionStore';

export interface AutodraftApi {
  isSessionDirty: boolean;
  recoverableDraft: unknown | null;
  isRestoringDraft: boolean;
  restoreRecoverableDraft(): void;
  dismissRecoverableDraft(): void;
  canUndoTuning: boolean;
  canRedoTuning: boolean;
  undoTuning(): void;
  redoTuning(): void;
  /** A project open started a new epoch; the session counts as clean from there. */
  armCleanProjectOpen(epoch: number, hasPulseArchive: boolean): void;
  /** After a save: false when the session changed while it was being saved. */
  markSessionSavedClean(clean: boolean, signature: string): boolean;
  getCurrentSignature(): string;
}

export interface ProjectFileApi {
  handleSaveUnifiedProject(): Promise<void>;
  restoreUnifiedProjectBlob(
    blob: Blob,
    displayName: string,
    switchSeq?: number,
    options?: { isUnsavedDraftRestore?: boolean },
  ): Promise<void>;
  isLegacyJsonSession(value: unknown): boolean;
  applyLegacyJsonSession(session: unknown, switchSeq?: number): void;
}

export interface RoutingApi {
  routeNativePaths(paths: string[]): Promise<void>;
  routeDroppedFiles(files: File[]): Promise<void>;
}

const STAND_IN_AUTODRAFT: AutodraftApi = Object.freeze({
  isSessionDirty: false,
  recoverableDraft: null,
  isRestoringDraft: false,
  restoreRecoverableDraft: () => {},
  dismissRecoverableDraft: () => {},
  canUndoTuning: false,
  canRedoTuning: false,
  undoTuning: () => {},
  redoTuning: () => {},
  armCleanProjectOpen: () => {},
  markSessionSavedClean: () => true,
  getCurrentSignature: () => '',
});

export const MSG_PROJECT_FILE_UNAVAILABLE = '工程文件模块尚未接入，暂无法保存或打开 .qzproject 工程';

/** The autosaved draft and undo history of the session. */
export function useAutodraftSlot(store: SessionStore): AutodraftApi {
  void store;
  return STAND_IN_AUTODRAFT;
}

/** Saving and opening whole sessions. */
export function useProjectFileSlot(store: SessionStore, autodraft: AutodraftApi): ProjectFileApi {
  void autodraft;
  return standInProjectFile(store);
}

/** Routing of native paths and browser files to the workbenches. */
export function useRoutingSlot(store: SessionStore, autodraft: AutodraftApi, project: ProjectFileApi): RoutingApi {
  void autodraft;
  void project;
  return standInRouting(store.notify);
}

const projectFileCache = new WeakMap<SessionStore, ProjectFileApi>();

function standInProjectFile(store: SessionStore): ProjectFileApi {
  let api = projectFileCache.get(store);
  if (!api) {
    const unavailable = () => store.notify(MSG_PROJECT_FILE_UNAVAILABLE, 'warn');
    api = {
      handleSaveUnifiedProject: async () => {
        if (store.beginSaveChecks()) unavailable();
      },
      restoreUnifiedProjectBlob: async () => {
        unavailable();
      },
      isLegacyJsonSession: (value) =>
        typeof value === 'object' && value !== null && (value as { kind?: unknown }).kind === 'nerovix_session_v1',
      applyLegacyJsonSession: unavailable,
    };
    projectFileCache.set(store, api);
  }
  return api;
}

const baseName = (path: string) => path.replace(/^.*[\\/]/, '');

/** The names of what arrived, at most three, for the stand-in's notice. */
export function describeArrivals(names: readonly string[]): string {
  const shown = names.slice(0, 3).map(baseName).join('、');
  return names.length > 3 ? `${shown} 等` : shown;
}

const routingCache = new WeakMap<NotifyFn, RoutingApi>();

function standInRouting(notify: NotifyFn): RoutingApi {
  let api = routingCache.get(notify);
  if (!api) {
    const report = (names: string[]) => {
      if (names.length === 0) return;
      notify(`已接收 ${names.length} 个文件（${describeArrivals(names)}），文件导入路由模块尚未接入`, 'info');
    };
    api = {
      routeNativePaths: async (paths) => report(paths),
      routeDroppedFiles: async (files) => report(files.map((f) => f.name)),
    };
    routingCache.set(notify, api);
  }
  return api;
}
