// The program's update service as the update client sees it: a check that answers a handle on a
// newer release (or nothing), download-and-install of a handle with its progress, the release of a
// handle, and the restart. Over the shell's services "plugin:updater|…", "plugin:resources|close"
// and "plugin:process|restart"; the download progress arrives as the application event
// "update-download-progress", tagged with a channel that this page picked for its own download.
import { invokeCommand, listenAppEvent } from '../bridge/runtime';

export interface PendingUpdateHandle {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  /** The release notes as the service gives them (not trimmed). */
  notes: string | null;
}

export type DownloadEvent =
  | { event: 'Started'; contentLength: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' };

export interface UpdaterPlatform {
  check(timeoutMs: number): Promise<PendingUpdateHandle | null>;
  downloadAndInstall(handle: PendingUpdateHandle, timeoutMs: number, onEvent: (event: DownloadEvent) => void): Promise<void>;
  close(handle: PendingUpdateHandle): Promise<void>;
  restart(): Promise<void>;
}

export const PROGRESS_EVENT = 'update-download-progress';
// How long to wait for the event channel to carry our own probe before the download starts, and
// for the last progress events after the service has answered.
const CHANNEL_READY_MS = 3000;
const TRAILING_EVENTS_MS = 1000;
const PROBE_INTERVAL_MS = 100;

function asHandle(value: unknown): PendingUpdateHandle | null {
  if (value === null || value === undefined) return null;
  const v = value as Record<string, unknown>;
  if (typeof v !== 'object' || typeof v.rid !== 'number' || typeof v.version !== 'string') {
    throw 'updater check answered an unexpected value';
  }
  return {
    rid: v.rid,
    version: v.version,
    currentVersion: typeof v.currentVersion === 'string' ? v.currentVersion : '',
    date: typeof v.date === 'string' ? v.date : null,
    notes: typeof v.notes === 'string' ? v.notes : null,
  };
}

function newChannel(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

function asDownloadEvent(payload: Record<string, unknown>): DownloadEvent | null {
  const data = (payload.data ?? {}) as Record<string, unknown>;
  switch (payload.event) {
    case 'Started':
      return { event: 'Started', contentLength: typeof data.contentLength === 'number' ? data.contentLength : null };
    case 'Progress':
      return typeof data.chunkLength === 'number' ? { event: 'Progress', chunkLength: data.chunkLength } : null;
    case 'Finished':
      return { event: 'Finished' };
    default:
      return null;
  }
}

function waitFor(flag: () => boolean, limitMs: number): Promise<void> {
  return new Promise((resolve) => {
    const started = Date.now();
    const poll = () => {
      if (flag() || Date.now() - started >= limitMs) resolve();
      else setTimeout(poll, 10);
    };
    poll();
  });
}

export const shellUpdaterPlatform: UpdaterPlatform = {
  async check(timeoutMs) {
    return asHandle(await invokeCommand('plugin:updater|check', { timeoutMs }));
  },

  async downloadAndInstall(handle, timeoutMs, onEvent) {
    const channel = newChannel();
    let ready = false;
    let finished = false;
    const stop = listenAppEvent<Record<string, unknown>>(PROGRESS_EVENT, (payload) => {
      if (typeof payload !== 'object' || payload === null || payload.channel !== channel) return;
      if (payload.event === 'Ready') {
        ready = true;
        return;
      }
      const event = asDownloadEvent(payload);
      if (!event || finished) return;
      if (event.event === 'Finished') finished = true;
      onEvent(event);
    });
    try {
      // Events sent before the page's event channel is connected would be lost: send ourselves a
      // probe until one comes back, then start.
      const started = Date.now();
      try {
        while (!ready && Date.now() - started < CHANNEL_READY_MS) {
          await invokeCommand('plugin:event|emit', { event: PROGRESS_EVENT, payload: { channel, event: 'Ready' } });
          await waitFor(() => ready, PROBE_INTERVAL_MS);
        }
      } catch {
        /* no probe: progress may start late, the download itself is unaffected */
      }
      await invokeCommand('plugin:updater|download_and_install', { rid: handle.rid, timeoutMs, channel });
      await waitFor(() => finished, TRAILING_EVENTS_MS);
    } finally {
      stop();
    }
  },

  async close(handle) {
    await invokeCommand('plugin:resources|close', { rid: handle.rid });
  },

  async restart() {
    await invokeCommand('plugin:process|restart', {});
  },
};
