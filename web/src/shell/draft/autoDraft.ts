// Whether the session has unsaved changes, the close guard, the draft written to the web view's
// database after a quiet period, and the offer to restore the draft found at start-up.
import { describeProjectOpenError } from '../project/projectFile';
import type { NotifyFn } from '../notify/toastModel';
import { validDraftRecord, type DraftStorage } from './draftStorage';

export const DRAFT_QUIET_MS = 2500;
export const MAX_DRAFT_BYTES = 47_185_920;
export const DRAFT_DISPLAY_NAME = '自动保存草稿.qzproject';

export interface RecoverableDraft {
  savedAtIso: string;
  summaryText: string;
  byteLength: number;
}

export interface AutoDraftInputs {
  epoch: number;
  hasData: boolean;
  isSaving: boolean;
  signature: string;
  pulseSig: string;
}

export interface AutoDraftDeps {
  storage: DraftStorage | null;
  buildDraftArchive(): Promise<{ blob: Blob; summaryText: string } | null>;
  restoreArchiveBlob(blob: Blob, name: string, seq: undefined, options: { isUnsavedDraftRestore: true }): Promise<void>;
  notify: NotifyFn;
  now(): Date;
  /** Where the close guard listens; none in tests that do not need it. */
  target?: Pick<Window, 'addEventListener' | 'removeEventListener'> | null;
}

export interface AutoDraftView {
  isSessionDirty: boolean;
  recoverableDraft: RecoverableDraft | null;
  isRestoringDraft: boolean;
}

export class AutoDraftController {
  private inputs: AutoDraftInputs = { epoch: 0, hasData: false, isSaving: false, signature: '', pulseSig: '' };
  private dirty = false;
  private cleanSignature: string | null = null;
  private pendingOpen: { epoch: number; waitPulseHydration: boolean } | null = null;
  private draft: RecoverableDraft | null = null;
  private draftBytes: Uint8Array | null = null;
  private restoring = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private timerGeneration = 0;
  private timerKey = '';
  /** The draft write the last timer started (for callers that must wait for it). */
  lastDraftWrite: Promise<void> | null = null;
  private snapshot: AutoDraftView = { isSessionDirty: false, recoverableDraft: null, isRestoringDraft: false };
  private readonly listeners = new Set<() => void>();
  private readonly onBeforeUnload = (event: BeforeUnloadEvent) => {
    if (this.inputs.isSaving || (this.dirty && this.inputs.hasData)) {
      event.preventDefault();
      event.returnValue = '';
    }
  };

  constructor(private readonly deps: AutoDraftDeps) {
    deps.target?.addEventListener('beforeunload', this.onBeforeUnload as EventListener);
  }

  dispose(): void {
    this.deps.target?.removeEventListener('beforeunload', this.onBeforeUnload as EventListener);
    this.cancelTimer();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  view = (): AutoDraftView => this.snapshot;

  private publish(): void {
    const next = { isSessionDirty: this.dirty, recoverableDraft: this.draft, isRestoringDraft: this.restoring };
    const s = this.snapshot;
    if (s.isSessionDirty === next.isSessionDirty && s.recoverableDraft === next.recoverableDraft && s.isRestoringDraft === next.isRestoringDraft) return;
    this.snapshot = next;
    for (const l of [...this.listeners]) l();
  }

  /** Reads the draft left by an earlier run; an invalid record or no database counts as none. */
  async loadStartupDraft(): Promise<void> {
    if (!this.deps.storage) return;
    let value: unknown;
    try {
      value = await this.deps.storage.read();
    } catch {
      return;
    }
    const record = validDraftRecord(value);
    if (!record) return;
    this.draft = { savedAtIso: record.savedAtIso, summaryText: record.summaryText, byteLength: record.archiveBytes.byteLength };
    this.draftBytes = record.archiveBytes;
    this.publish();
  }

  getCurrentSignature = (): string => this.inputs.signature;

  /** Feeds the session's current values; re-evaluates dirtiness and the draft timer on change. */
  update(next: AutoDraftInputs): void {
    const prev = this.inputs;
    this.inputs = next;
    if (
      prev.hasData !== next.hasData ||
      prev.epoch !== next.epoch ||
      prev.signature !== next.signature ||
      prev.pulseSig !== next.pulseSig
    ) {
      this.evaluateDirty();
    }
    this.scheduleDraft();
    this.publish();
  }

  private hideBanner(): void {
    this.draft = null;
  }

  private evaluateDirty(): void {
    const { epoch, hasData, signature, pulseSig } = this.inputs;
    const pending = this.pendingOpen;
    if (pending && pending.epoch === epoch) {
      if (pending.waitPulseHydration && pulseSig === '') {
        if (this.cleanSignature === null) {
          this.cleanSignature = signature;
          this.dirty = false;
        } else if (signature === this.cleanSignature) {
          this.dirty = false;
        } else {
          this.dirty = true;
          this.pendingOpen = null;
          this.hideBanner();
        }
      } else {
        this.cleanSignature = signature;
        this.pendingOpen = null;
        this.dirty = false;
      }
      return;
    }
    this.pendingOpen = null;
    if (!hasData || signature === this.cleanSignature) {
      this.dirty = false;
    } else {
      this.dirty = true;
      this.hideBanner();
    }
  }

  armCleanProjectOpen = (epoch: number, hasPulseArchive: boolean): void => {
    this.pendingOpen = { epoch, waitPulseHydration: hasPulseArchive };
    this.cleanSignature = null;
    this.dirty = false;
    this.scheduleDraft();
    this.publish();
  };

  markSessionSavedClean = (clearStored = true, signatureAtStart?: string): boolean => {
    if (signatureAtStart !== undefined && signatureAtStart !== this.inputs.signature) {
      this.cleanSignature = signatureAtStart;
      this.dirty = true;
      this.scheduleDraft();
      this.publish();
      return false;
    }
    this.pendingOpen = null;
    this.cleanSignature = this.inputs.signature;
    this.dirty = false;
    this.draft = null;
    this.draftBytes = null;
    if (clearStored && this.deps.storage) this.deps.storage.remove().catch(() => {});
    this.scheduleDraft();
    this.publish();
    return true;
  };

  restoreRecoverableDraft = async (): Promise<void> => {
    const bytes = this.draftBytes;
    if (!bytes || this.restoring) return;
    this.restoring = true;
    this.publish();
    try {
      const blob = new Blob([bytes as BlobPart], { type: 'application/octet-stream' });
      await this.deps.restoreArchiveBlob(blob, DRAFT_DISPLAY_NAME, undefined, { isUnsavedDraftRestore: true });
      this.draft = null;
      this.draftBytes = null;
    } catch (error) {
      this.deps.notify(`恢复未保存草稿失败: ${describeProjectOpenError(error)}`, 'err');
    } finally {
      this.restoring = false;
      this.publish();
    }
  };

  dismissRecoverableDraft = (): void => {
    this.draft = null;
    this.draftBytes = null;
    this.deps.storage?.remove().catch(() => {});
    this.publish();
  };

  // ---- the draft write ------------------------------------------------------------------------

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.timerGeneration += 1;
  }

  private scheduleDraft(): void {
    const { hasData, isSaving, signature } = this.inputs;
    const wanted = hasData && this.dirty && !isSaving;
    const key = JSON.stringify([wanted, signature]);
    if (key === this.timerKey) return;
    this.timerKey = key;
    this.cancelTimer();
    if (!wanted || !this.deps.storage) return;
    const generation = this.timerGeneration;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.lastDraftWrite = this.writeDraft(generation);
    }, DRAFT_QUIET_MS);
  }

  private async writeDraft(generation: number): Promise<void> {
    const storage = this.deps.storage;
    if (!storage) return;
    try {
      const built = await this.deps.buildDraftArchive();
      if (generation !== this.timerGeneration || !built) return;
      const size = built.blob.size;
      if (size === 0 || size > MAX_DRAFT_BYTES) return;
      const bytes = new Uint8Array(await built.blob.arrayBuffer());
      if (generation !== this.timerGeneration) return;
      await storage.write({ savedAtIso: this.deps.now().toISOString(), summaryText: built.summaryText, archiveBytes: bytes });
    } catch {
      /* the next change tries again */
    }
  }
}
