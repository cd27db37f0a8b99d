// The frame's update state: when to check, one check or install at a time, the skipped and
// dismissed versions and the status record that the banner, the rail and the About dialog show.
// The check and the install themselves belong to the update client; this controller only calls
// them through `UpdateClient`.
import type { InstallResult, UpdateCheckResult, UpdateInfo, UpdateProgress, UpdateState } from '../update/updateClient';

export type { InstallResult, UpdateCheckResult, UpdateInfo, UpdateProgress, UpdateState };

/** The two operations of the update client that the frame calls. Neither throws. */
export interface UpdateClient {
  checkForUpdate(options: { timeoutMs: number }): Promise<UpdateCheckResult>;
  installUpdate(onProgress: (p: UpdateProgress) => void, onFinished: () => void): Promise<InstallResult>;
}

export interface UpdateControllerEnv {
  client: UpdateClient;
  /** The persisted skipped version (read once) and its writer. */
  readSkippedVersion(): string | null;
  writeSkippedVersion(version: string): void;
  now(): number;
}

export const FIRST_CHECK_DELAY_MS = 4_000;
export const CHECK_INTERVAL_MS = 21_600_000; // 6 h
export const SILENT_CHECK_TIMEOUT_MS = 8_000;
export const MANUAL_CHECK_TIMEOUT_MS = 12_000;

export interface UpdateSnapshot {
  updateState: UpdateState;
  skippedVersion: string | null;
  dismissedVersion: string | null;
}

/** The update carried by a state, if any. */
export function updateOf(state: UpdateState): UpdateInfo | undefined {
  return 'update' in state ? state.update : undefined;
}

export function showUpdateBannerFor(s: UpdateSnapshot): boolean {
  const st = s.updateState;
  switch (st.status) {
    case 'downloading':
    case 'installing':
      return true;
    case 'available':
      return st.update.version !== s.skippedVersion && st.update.version !== s.dismissedVersion;
    case 'error':
      // A persisted skip does not hide an error that happened while installing.
      return st.update !== undefined && st.update.version !== s.dismissedVersion;
    default:
      return false;
  }
}

export class UpdateController {
  private snapshot: UpdateSnapshot;
  private readonly listeners = new Set<() => void>();
  private busy = false;
  private lastCheckAt = 0;
  private firstCheckDone = false;

  constructor(private readonly env: UpdateControllerEnv) {
    const skipped = env.readSkippedVersion()?.trim() || null;
    this.snapshot = { updateState: { status: 'idle' }, skippedVersion: skipped, dismissedVersion: null };
  }

  getSnapshot = (): UpdateSnapshot => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<UpdateSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...patch };
    for (const l of [...this.listeners]) l();
  }

  checkUpdate = async (silent: boolean): Promise<void> => {
    if (this.busy) return;
    this.busy = true;
    try {
      if (!silent) this.set({ updateState: { status: 'checking' } });
      const result = await this.env.client.checkForUpdate({
        timeoutMs: silent ? SILENT_CHECK_TIMEOUT_MS : MANUAL_CHECK_TIMEOUT_MS,
      });
      this.lastCheckAt = this.env.now();
      this.onCheckDone?.();
      if (silent) {
        // Silent checks never show a failure or an "up to date": only a found update counts.
        if (result.status === 'available') this.set({ updateState: result });
      } else if (result.status === 'available') {
        this.set({ updateState: result, dismissedVersion: null });
      } else {
        this.set({ updateState: result });
      }
    } finally {
      this.busy = false;
    }
  };

  installUpdate = async (): Promise<void> => {
    if (this.busy) return;
    const st = this.snapshot.updateState;
    const update = st.status === 'available' || st.status === 'error' ? updateOf(st) : undefined;
    if (!update) return;
    this.busy = true;
    try {
      this.set({
        dismissedVersion: null,
        updateState: { status: 'downloading', update, progress: { downloadedBytes: 0, totalBytes: null, percent: null } },
      });
      const result = await this.env.client.installUpdate(
        (progress) => this.set({ updateState: { status: 'downloading', update, progress } }),
        () => this.set({ updateState: { status: 'installing', update } }),
      );
      if (!result.ok) this.set({ updateState: { status: 'error', message: result.message, update } });
    } finally {
      this.busy = false;
    }
  };

  /** Hides the banner for the version it shows until the next start. */
  dismissUpdateBanner = (): void => {
    const update = updateOf(this.snapshot.updateState);
    if (update) this.set({ dismissedVersion: update.version });
  };

  /** Skips a version for good (persisted) and hides it for this run. */
  skipUpdateVersion = (version: string): void => {
    const v = version.trim();
    if (!v) return;
    this.env.writeSkippedVersion(v);
    this.set({ skippedVersion: v, dismissedVersion: v });
  };

  /** Whether a later silent check is due: no update pending and at least 6 h since the last one. */
  private periodicCheckDue(): boolean {
    if (!this.firstCheckDone) return false;
    const s = this.snapshot.updateState.status;
    if (s === 'available' || s === 'downloading' || s === 'installing') return false;
    return this.env.now() - this.lastCheckAt >= CHECK_INTERVAL_MS;
  }

  private onCheckDone: (() => void) | null = null;

  /**
   * Desktop schedule: a silent check 4 s after start; then a silent check 6 h after the last one
   * and on window focus, whenever one is due. The periodic timer is re-armed from the end of each
   * check, so that checks do come every 6 h (a fixed 6 h interval counted from the start would
   * always fall a few seconds short of "6 h since the last check" and skip every other tick).
   * Returns the function that ends the timers and the focus listener.
   */
  startSchedule(win: Pick<Window, 'addEventListener' | 'removeEventListener'>): () => void {
    let periodic: ReturnType<typeof setTimeout> | null = null;
    const arm = (delayMs: number) => {
      if (periodic !== null) clearTimeout(periodic);
      periodic = setTimeout(tick, Math.max(0, delayMs));
    };
    const maybeCheck = () => {
      if (this.periodicCheckDue()) void this.checkUpdate(true);
    };
    const tick = () => {
      periodic = null;
      if (this.periodicCheckDue()) void this.checkUpdate(true);
      else arm(CHECK_INTERVAL_MS);
    };
    this.onCheckDone = () => arm(this.lastCheckAt + CHECK_INTERVAL_MS - this.env.now());
    const first = setTimeout(() => {
      this.firstCheckDone = true;
      void this.checkUpdate(true);
    }, FIRST_CHECK_DELAY_MS);
    win.addEventListener('focus', maybeCheck);
    return () => {
      clearTimeout(first);
      if (periodic !== null) clearTimeout(periodic);
      this.onCheckDone = null;
      win.removeEventListener('focus', maybeCheck);
    };
  }
}
