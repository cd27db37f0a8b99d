import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CHECK_INTERVAL_MS,
  UpdateController,
  showUpdateBannerFor,
  type UpdateCheckResult,
  type UpdateClient,
  type UpdateInfo,
  type UpdateProgress,
} from './updateState';

const v070: UpdateInfo = { version: '0.7.0', currentVersion: '0.6.5', date: '2025-01-01', notes: null };
const available: UpdateCheckResult = { status: 'available', update: v070 };

function setup(opts: { skipped?: string | null } = {}) {
  const checks: Array<{ timeoutMs: number }> = [];
  let answer: UpdateCheckResult = { status: 'up_to_date', checkedAt: 1 };
  let install: (progress: (p: UpdateProgress) => void, finished: () => void) => Promise<{ ok: true } | { ok: false; message: string }> =
    async () => ({ ok: true });
  const client: UpdateClient = {
    checkForUpdate: vi.fn(async (o) => {
      checks.push(o);
      return answer;
    }),
    installUpdate: vi.fn((p, f) => install(p, f)),
  };
  const written: string[] = [];
  const c = new UpdateController({
    client,
    readSkippedVersion: () => opts.skipped ?? null,
    writeSkippedVersion: (v) => written.push(v),
    now: () => Date.now(),
  });
  const win = new EventTarget() as unknown as Window;
  return {
    c,
    checks,
    written,
    win,
    answer: (a: UpdateCheckResult) => (answer = a),
    onInstall: (fn: typeof install) => (install = fn),
    state: () => c.getSnapshot().updateState,
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-03-01T08:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('check schedule (desktop)', () => {
  it('first silent check after 4,000 ms, then every 6 h', async () => {
    const s = setup();
    const stop = s.c.startSchedule(s.win);
    await vi.advanceTimersByTimeAsync(3999);
    expect(s.checks).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.checks).toEqual([{ timeoutMs: 8000 }]);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS - 1);
    expect(s.checks).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.checks).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(s.checks).toHaveLength(3);
    stop();
    await vi.advanceTimersByTimeAsync(2 * CHECK_INTERVAL_MS);
    expect(s.checks).toHaveLength(3);
  });

  it('focus checks only once 6 h have passed since the last check, and never before the first one', async () => {
    const s = setup();
    const stop = s.c.startSchedule(s.win);
    s.win.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.checks).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(4000);
    expect(s.checks).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(60_000);
    s.win.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.checks).toHaveLength(1);
    vi.setSystemTime(Date.now() + CHECK_INTERVAL_MS);
    s.win.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.checks).toHaveLength(2);
    stop();
  });

  it('a check on focus moves the next periodic check to 6 h after it', async () => {
    const s = setup();
    const stop = s.c.startSchedule(s.win);
    await vi.advanceTimersByTimeAsync(4000 + CHECK_INTERVAL_MS - 1000);
    expect(s.checks).toHaveLength(1);
    vi.setSystemTime(Date.now() + 1000); // the clock moved while the window slept
    s.win.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.checks).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS - 1);
    expect(s.checks).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.checks).toHaveLength(3);
    stop();
  });

  it('no periodic check while an update is available; checks resume after a failed install', async () => {
    const s = setup();
    s.answer(available);
    const stop = s.c.startSchedule(s.win);
    await vi.advanceTimersByTimeAsync(4000);
    expect(s.state().status).toBe('available');
    await vi.advanceTimersByTimeAsync(3 * CHECK_INTERVAL_MS);
    expect(s.checks).toHaveLength(1);
    s.onInstall(async () => ({ ok: false, message: 'x' }));
    await s.c.installUpdate();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(s.checks).toHaveLength(2);
    stop();
  });
});

describe('silent and manual checks', () => {
  it.each<[string, UpdateCheckResult]>([
    ['up to date', { status: 'up_to_date', checkedAt: 5 }],
    ['unconfigured', { status: 'unconfigured', message: '当前构建未绑定在线更新源，发布签名安装包后将自动启用。' }],
    ['failed', { status: 'error', message: '无法连接更新服务器，请检查网络连接后重试（离线本地分析功能不受影响）。' }],
  ])('a silent check that finds %s changes nothing', async (_n, result) => {
    const s = setup();
    s.answer(result);
    await s.c.checkUpdate(true);
    expect(s.state()).toEqual({ status: 'idle' });
  });

  it('a failing silent check leaves an earlier "available"; a failing manual check replaces it', async () => {
    const s = setup();
    s.answer(available);
    await s.c.checkUpdate(true);
    const failure: UpdateCheckResult = { status: 'error', message: '检查或下载更新时出现异常，请稍后重试（离线本地分析功能不受影响）。' };
    s.answer(failure);
    await s.c.checkUpdate(true);
    expect(s.state()).toEqual(available);
    expect(showUpdateBannerFor(s.c.getSnapshot())).toBe(true);
    await s.c.checkUpdate(false);
    expect(s.state()).toEqual(failure);
    expect(s.checks.at(-1)).toEqual({ timeoutMs: 12000 });
  });

  it('a manual check shows "checking" while it runs and is the only one running', async () => {
    const s = setup();
    let release!: (r: UpdateCheckResult) => void;
    (s.c as unknown as { env: { client: UpdateClient } }).env.client.checkForUpdate = () =>
      new Promise((r) => (release = r));
    const first = s.c.checkUpdate(false);
    expect(s.state().status).toBe('checking');
    await s.c.checkUpdate(false); // ignored while busy
    release(available);
    await first;
    expect(s.state()).toEqual(available);
  });

  it('a manual check that finds an update clears the dismissal for this run', async () => {
    const s = setup();
    s.answer(available);
    await s.c.checkUpdate(true);
    s.c.dismissUpdateBanner();
    expect(showUpdateBannerFor(s.c.getSnapshot())).toBe(false);
    await s.c.checkUpdate(false);
    expect(showUpdateBannerFor(s.c.getSnapshot())).toBe(true);
  });
});

describe('install and banner', () => {
  it('reports progress, then installing; a failure keeps the update for a retry', async () => {
    const s = setup();
    s.answer(available);
    await s.c.checkUpdate(true);
    const seen: string[] = [];
    s.c.subscribe(() => {
      const st = s.state();
      seen.push(st.status === 'downloading' ? `downloading ${st.progress.percent}` : st.status);
    });
    s.onInstall(async (progress, finished) => {
      progress({ downloadedBytes: 1_048_576, totalBytes: 2_097_152, percent: 50 });
      finished();
      return { ok: false, message: '更新包签名校验未通过，已中止安装以保护本地程序安全。请稍后重试或联系作者获取安装包。' };
    });
    await s.c.installUpdate();
    expect(seen).toEqual(['downloading null', 'downloading 50', 'installing', 'error']);
    expect(s.state()).toMatchObject({ status: 'error', update: v070 });
    expect(showUpdateBannerFor(s.c.getSnapshot())).toBe(true);
  });

  it('install does nothing without an update', async () => {
    const s = setup();
    await s.c.installUpdate();
    expect(s.state()).toEqual({ status: 'idle' });
  });

  it('skipping 0.7.0 hides it for good, but an install error of 0.7.0 shows the banner again', async () => {
    const s = setup({ skipped: ' 0.7.0 ' });
    s.answer(available);
    await s.c.checkUpdate(true);
    expect(showUpdateBannerFor(s.c.getSnapshot())).toBe(false);
    s.onInstall(async () => ({ ok: false, message: 'x' }));
    await s.c.installUpdate();
    expect(showUpdateBannerFor(s.c.getSnapshot())).toBe(true);
  });

  it('skipVersion persists the trimmed version and ignores an empty one', () => {
    const s = setup();
    s.c.skipUpdateVersion('   ');
    s.c.skipUpdateVersion(' 0.8.1 ');
    expect(s.written).toEqual(['0.8.1']);
    expect(s.c.getSnapshot()).toMatchObject({ skippedVersion: '0.8.1', dismissedVersion: '0.8.1' });
  });

  it.each([
    ['idle', { status: 'idle' as const }, false],
    ['downloading', { status: 'downloading' as const, update: v070, progress: { downloadedBytes: 0, totalBytes: null, percent: null } }, true],
    ['installing', { status: 'installing' as const, update: v070 }, true],
    ['error of a check (no update)', { status: 'error' as const, message: 'm' }, false],
  ])('banner while %s: %s', (_n, updateState, shown) => {
    expect(showUpdateBannerFor({ updateState, skippedVersion: '0.7.0', dismissedVersion: '0.7.0' })).toBe(shown);
  });
});
