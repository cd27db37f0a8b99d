// The front end's side of online updates: one check, one download-and-install with restart, and the
// translation of every update failure into one of four Chinese messages. Only the desktop program
// updates itself; a plain web page reports that online update is not available and contacts nothing.
import { isDesktopRuntime } from '../bridge/runtime';
import { APP_VERSION } from './appVersion';
import { shellUpdaterPlatform, type PendingUpdateHandle, type UpdaterPlatform } from './updaterPlatform';

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  date: string | null;
  notes: string | null;
}

export interface UpdateProgress {
  downloadedBytes: number;
  totalBytes: number | null;
  percent: number | null;
}

export type UpdateCheckResult =
  | { status: 'up_to_date'; checkedAt: number }
  | { status: 'available'; update: UpdateInfo }
  | { status: 'unconfigured'; message: string }
  | { status: 'error'; message: string };

/** The frame's update status record, as the banner and the About dialog show it. */
export type UpdateState =
  | { status: 'idle' }
  | { status: 'checking' }
  | { status: 'up_to_date'; checkedAt: number }
  | { status: 'available'; update: UpdateInfo }
  | { status: 'unconfigured'; message: string }
  | { status: 'error'; message: string; update?: UpdateInfo }
  | { status: 'downloading'; update: UpdateInfo; progress: UpdateProgress }
  | { status: 'installing'; update: UpdateInfo };

export type InstallResult = { ok: true } | { ok: false; message: string };

export const BROWSER_MODE_MESSAGE = '当前为浏览器预览模式，仅桌面版支持应用内在线更新。';
export const STALE_UPDATE_MESSAGE = '待安装的更新信息已过期，请重新点击「检查更新」。';
export const UNCONFIGURED_MESSAGE = '当前构建未绑定在线更新源，发布签名安装包后将自动启用。';
export const SIGNATURE_MESSAGE = '更新包签名校验未通过，已中止安装以保护本地程序安全。请稍后重试或联系作者获取安装包。';
export const NETWORK_MESSAGE = '无法连接更新服务器，请检查网络连接后重试（离线本地分析功能不受影响）。';
export const GENERIC_MESSAGE = '检查或下载更新时出现异常，请稍后重试（离线本地分析功能不受影响）。';

export const DEFAULT_CHECK_TIMEOUT_MS = 12_000;
export const INSTALL_TIMEOUT_MS = 120_000;

let platform: UpdaterPlatform = shellUpdaterPlatform;
// The release found by the last successful check: at most one handle of the update service.
let pending: PendingUpdateHandle | null = null;

/** Replaces the update service (tests); forgets the pending update. */
export function setUpdaterPlatform(next: UpdaterPlatform): void {
  platform = next;
  pending = null;
}

/** The version of the pending update, if any (for views and tests). */
export function pendingUpdateVersion(): string | null {
  return pending?.version ?? null;
}

function errorText(error: unknown): string {
  if (error === null || error === undefined) return '';
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

const CLASSES: { words: string[]; kind: 'unconfigured' | 'error'; message: string }[] = [
  {
    words: ['endpoints', 'pubkey', 'public key', 'not configured', 'missing updater', 'no updater', 'invalid url', 'plugin not found'],
    kind: 'unconfigured',
    message: UNCONFIGURED_MESSAGE,
  },
  { words: ['signature', 'verify', 'checksum', 'minisign'], kind: 'error', message: SIGNATURE_MESSAGE },
  {
    words: ['timeout', 'timed out', 'dns', 'network', 'connect', 'failed to fetch', 'error sending request', 'status', '404', '502', '503'],
    kind: 'error',
    message: NETWORK_MESSAGE,
  },
];

/** One of four messages for any failure of a check or an install, by the words its text contains. */
export function classifyUpdaterError(error: unknown): { kind: 'unconfigured' | 'error'; message: string } {
  const text = errorText(error).toLowerCase();
  for (const c of CLASSES) {
    if (c.words.some((w) => text.includes(w))) return { kind: c.kind, message: c.message };
  }
  return { kind: 'error', message: GENERIC_MESSAGE };
}

/** "1.5 MB"; anything not finite or not above 0 gives "0.0 MB". */
export function formatMegabytes(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '0.0 MB';
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

/** "正在下载 v0.7.0（50% · 1.0 MB / 2.0 MB）". */
export function downloadLine(version: string, progress: UpdateProgress): string {
  const size =
    progress.totalBytes !== null
      ? `${formatMegabytes(progress.downloadedBytes)} / ${formatMegabytes(progress.totalBytes)}`
      : formatMegabytes(progress.downloadedBytes);
  const percent = progress.percent !== null ? `${progress.percent}% · ` : '';
  return `正在下载 v${version}（${percent}${size}）`;
}

export function installingLine(version: string): string {
  return `v${version} 签名校验通过，正在启动安装并重启…`;
}

export function availableLine(update: UpdateInfo): string {
  return `发现新版本 v${update.version}（当前 v${update.currentVersion}）`;
}

function trimmedNotes(notes: string | null): string | null {
  const t = notes?.trim() ?? '';
  return t === '' ? null : t;
}

/** Asks the program's update service for a newer release. Never throws. */
export async function checkForUpdate(options: { timeoutMs?: number } = {}): Promise<UpdateCheckResult> {
  if (!isDesktopRuntime()) return { status: 'unconfigured', message: BROWSER_MODE_MESSAGE };
  try {
    const found = await platform.check(options.timeoutMs ?? DEFAULT_CHECK_TIMEOUT_MS);
    const previous = pending;
    pending = found;
    if (previous && previous.rid !== found?.rid) {
      try {
        await platform.close(previous);
      } catch {
        /* a handle the service no longer knows is released anyway */
      }
    }
    if (!found) return { status: 'up_to_date', checkedAt: Date.now() };
    return {
      status: 'available',
      update: { version: found.version, currentVersion: found.currentVersion, date: found.date, notes: trimmedNotes(found.notes) },
    };
  } catch (error) {
    const c = classifyUpdaterError(error);
    return c.kind === 'unconfigured' ? { status: 'unconfigured', message: c.message } : { status: 'error', message: c.message };
  }
}

/** Asks the shell's process service to restart the program. */
export function restartApplication(): Promise<void> {
  return platform.restart();
}

/**
 * Downloads, verifies and installs the pending update, then restarts the program. Reports progress
 * after every event; `onFinished` runs when the download ends and again when the install returns.
 * Never throws.
 */
export async function installUpdate(onProgress: (progress: UpdateProgress) => void, onFinished: () => void): Promise<InstallResult> {
  const handle = pending;
  if (!handle) return { ok: false, message: STALE_UPDATE_MESSAGE };
  let downloaded = 0;
  let total: number | null = null;
  const report = () =>
    onProgress({
      downloadedBytes: downloaded,
      totalBytes: total,
      percent: total !== null && total > 0 ? Math.min(100, Math.round((downloaded / total) * 100)) : null,
    });
  try {
    await platform.downloadAndInstall(handle, INSTALL_TIMEOUT_MS, (event) => {
      if (event.event === 'Started') {
        downloaded = 0;
        total = typeof event.contentLength === 'number' && event.contentLength > 0 ? event.contentLength : null;
        report();
      } else if (event.event === 'Progress') {
        downloaded += event.chunkLength;
        report();
      } else {
        if (total !== null && downloaded < total) downloaded = total;
        report();
        onFinished();
      }
    });
    if (pending === handle) pending = null;
    onFinished();
    await restartApplication();
    return { ok: true };
  } catch (error) {
    // A handle the service no longer knows (the program restarted meanwhile) is as stale as none.
    if (errorText(error).includes('stale update handle')) {
      if (pending === handle) pending = null;
      return { ok: false, message: STALE_UPDATE_MESSAGE };
    }
    return { ok: false, message: classifyUpdaterError(error).message };
  }
}

export type UpdateTone = 'is-ok' | 'is-available' | 'is-error' | null;

/** The About dialog's status line. */
export function describeUpdateStatus(state: UpdateState): { toneClass: UpdateTone; text: string } {
  switch (state.status) {
    case 'idle':
      return { toneClass: null, text: `在线更新就绪（当前 v${APP_VERSION}，离线不影响本地分析）` };
    case 'checking':
      return { toneClass: null, text: '正在连接更新服务器检查新版本…' };
    case 'up_to_date':
      return { toneClass: 'is-ok', text: `当前已是最新版本（v${APP_VERSION}）` };
    case 'available':
      return { toneClass: 'is-available', text: availableLine(state.update) };
    case 'downloading':
      return { toneClass: 'is-available', text: downloadLine(state.update.version, state.progress) };
    case 'installing':
      return { toneClass: 'is-available', text: installingLine(state.update.version) };
    case 'unconfigured':
      return { toneClass: null, text: state.message };
    case 'error':
      return { toneClass: 'is-error', text: state.message };
  }
}
