import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeTransport } from '../bridge/fakeTransport';
import { loopbackTransport, setBridgeTransport } from '../bridge/runtime';
import { APP_VERSION, BUILD_COMMIT } from './appVersion';
import {
  BROWSER_MODE_MESSAGE,
  GENERIC_MESSAGE,
  NETWORK_MESSAGE,
  SIGNATURE_MESSAGE,
  STALE_UPDATE_MESSAGE,
  UNCONFIGURED_MESSAGE,
  checkForUpdate,
  classifyUpdaterError,
  describeUpdateStatus,
  downloadLine,
  formatMegabytes,
  installUpdate,
  setUpdaterPlatform,
  type UpdateProgress,
  type UpdateState,
} from './updateClient';
import { PROGRESS_EVENT, shellUpdaterPlatform, type DownloadEvent, type PendingUpdateHandle, type UpdaterPlatform } from './updaterPlatform';

const HANDLE = (rid: number, notes: string | null = '  faster fits \n'): PendingUpdateHandle => ({
  rid,
  version: '0.7.0',
  currentVersion: '0.6.5',
  date: '2025-05-01',
  notes,
});

// A scripted update service that records what was asked of it.
function scriptedPlatform(script: Partial<UpdaterPlatform> = {}) {
  const log: string[] = [];
  const platform: UpdaterPlatform = {
    check: vi.fn(async (timeoutMs: number) => {
      log.push(`check ${timeoutMs}`);
      return script.check ? script.check(timeoutMs) : HANDLE(1);
    }),
    downloadAndInstall: vi.fn(async (handle: PendingUpdateHandle, timeoutMs: number, onEvent: (e: DownloadEvent) => void) => {
      log.push(`install ${handle.rid} ${timeoutMs}`);
      if (script.downloadAndInstall) await script.downloadAndInstall(handle, timeoutMs, onEvent);
    }),
    close: vi.fn(async (handle: PendingUpdateHandle) => {
      log.push(`close ${handle.rid}`);
      if (script.close) await script.close(handle);
    }),
    restart: vi.fn(async () => {
      log.push('restart');
    }),
  };
  setUpdaterPlatform(platform);
  return { platform, log };
}

function desktop() {
  setBridgeTransport(createFakeTransport());
}

afterEach(() => {
  setBridgeTransport(loopbackTransport);
  setUpdaterPlatform(shellUpdaterPlatform);
  vi.restoreAllMocks();
});

describe('update failures', () => {
  it('are classified by their words, in the table order and without regard to case', () => {
    const cases: [unknown, string][] = [
      ['Invalid URL: relative', UNCONFIGURED_MESSAGE],
      ['updater is not configured: no public key (pubkey) is set', UNCONFIGURED_MESSAGE],
      [new Error('plugin not found: updater'), UNCONFIGURED_MESSAGE],
      ['signature verification failed: the download does not match its minisign signature', SIGNATURE_MESSAGE],
      ['Checksum mismatch', SIGNATURE_MESSAGE],
      ['network error, but also a bad Signature', SIGNATURE_MESSAGE],
      ['update check: the update server answered HTTP status 503 for https://x', NETWORK_MESSAGE],
      ['operation Timed Out', NETWORK_MESSAGE],
      [{ message: 'error sending request for url' }, NETWORK_MESSAGE],
      ['Failed to fetch', NETWORK_MESSAGE],
      ['the installer failed with exit code 3', GENERIC_MESSAGE],
      [null, GENERIC_MESSAGE],
      [undefined, GENERIC_MESSAGE],
      [42, GENERIC_MESSAGE],
    ];
    for (const [error, message] of cases) {
      const c = classifyUpdaterError(error);
      expect({ error, message: c.message, kind: c.kind }).toEqual({
        error,
        message,
        kind: message === UNCONFIGURED_MESSAGE ? 'unconfigured' : 'error',
      });
    }
  });
});

describe('checkForUpdate', () => {
  it('contacts nothing in browser mode', async () => {
    setBridgeTransport(createFakeTransport(() => null, null));
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    const { log } = scriptedPlatform();
    expect(await checkForUpdate()).toEqual({ status: 'unconfigured', message: BROWSER_MODE_MESSAGE });
    expect(log).toEqual([]);
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it('offers a release, releases the previous handle on the next check and keeps it after a failed one', async () => {
    desktop();
    const answers: (() => PendingUpdateHandle | null)[] = [
      () => HANDLE(1),
      () => HANDLE(2, ' \n '),
      () => {
        throw 'update check timed out after 8000 ms: https://x';
      },
      () => null,
    ];
    const { log } = scriptedPlatform({
      check: async () => answers.shift()!(),
      close: async () => {
        throw 'already gone';
      },
    });
    expect(await checkForUpdate()).toEqual({
      status: 'available',
      update: { version: '0.7.0', currentVersion: '0.6.5', date: '2025-05-01', notes: 'faster fits' },
    });
    const second = await checkForUpdate({ timeoutMs: 8000 });
    expect(second).toMatchObject({ status: 'available', update: { notes: null } });
    expect(await checkForUpdate({ timeoutMs: 8000 })).toEqual({ status: 'error', message: NETWORK_MESSAGE });
    const before = Date.now();
    const latest = await checkForUpdate();
    expect(latest.status).toBe('up_to_date');
    expect(latest.status === 'up_to_date' && latest.checkedAt).toBeGreaterThanOrEqual(before);
    expect(log).toEqual(['check 12000', 'check 8000', 'close 1', 'check 8000', 'check 12000', 'close 2']);
    // The last check found nothing: an install now has nothing to install.
    expect(await installUpdate(() => {}, () => {})).toEqual({ ok: false, message: STALE_UPDATE_MESSAGE });
  });

  it('reports an unconfigured updater as such', async () => {
    desktop();
    scriptedPlatform({
      check: async () => {
        throw 'updater is not configured: no public key (pubkey) is set';
      },
    });
    expect(await checkForUpdate()).toEqual({ status: 'unconfigured', message: UNCONFIGURED_MESSAGE });
  });
});

describe('installUpdate', () => {
  it('reports progress, ends at 100 %, restarts and spends the pending update', async () => {
    desktop();
    const { log } = scriptedPlatform({
      downloadAndInstall: async (_h, _t, onEvent) => {
        onEvent({ event: 'Started', contentLength: 2_097_152 });
        onEvent({ event: 'Progress', chunkLength: 1_048_576 });
        onEvent({ event: 'Progress', chunkLength: 1_000_000 });
        onEvent({ event: 'Finished' });
      },
    });
    await checkForUpdate();
    const progress: UpdateProgress[] = [];
    const finished = vi.fn();
    expect(await installUpdate((p) => progress.push(p), finished)).toEqual({ ok: true });
    expect(progress).toEqual([
      { downloadedBytes: 0, totalBytes: 2_097_152, percent: 0 },
      { downloadedBytes: 1_048_576, totalBytes: 2_097_152, percent: 50 },
      { downloadedBytes: 2_048_576, totalBytes: 2_097_152, percent: 98 },
      { downloadedBytes: 2_097_152, totalBytes: 2_097_152, percent: 100 },
    ]);
    expect(downloadLine('0.7.0', progress[1])).toBe('正在下载 v0.7.0（50% · 1.0 MB / 2.0 MB）');
    expect(finished).toHaveBeenCalledTimes(2);
    expect(log).toEqual(['check 12000', 'install 1 120000', 'restart']);
    expect(await installUpdate(() => {}, () => {})).toEqual({ ok: false, message: STALE_UPDATE_MESSAGE });
  });

  it('shows no percentage while the size is unknown', async () => {
    desktop();
    scriptedPlatform({
      downloadAndInstall: async (_h, _t, onEvent) => {
        onEvent({ event: 'Started', contentLength: null });
        onEvent({ event: 'Progress', chunkLength: 524_288 });
        onEvent({ event: 'Finished' });
      },
    });
    await checkForUpdate();
    const progress: UpdateProgress[] = [];
    await installUpdate((p) => progress.push(p), () => {});
    expect(progress.map((p) => p.percent)).toEqual([null, null, null]);
    expect(progress.at(-1)).toEqual({ downloadedBytes: 524_288, totalBytes: null, percent: null });
    expect(downloadLine('0.7.0', progress[1])).toBe('正在下载 v0.7.0（0.5 MB）');
  });

  it('turns failures into messages and keeps the update for a retry', async () => {
    desktop();
    const failures = [
      'signature verification failed: the download does not match its minisign signature',
      'stale update handle 1: it is unknown or was released',
    ];
    const { log } = scriptedPlatform({
      downloadAndInstall: async () => {
        throw new Error(failures.shift());
      },
    });
    await checkForUpdate();
    expect(await installUpdate(() => {}, () => {})).toEqual({ ok: false, message: SIGNATURE_MESSAGE });
    expect(await installUpdate(() => {}, () => {})).toEqual({ ok: false, message: STALE_UPDATE_MESSAGE });
    expect(await installUpdate(() => {}, () => {})).toEqual({ ok: false, message: STALE_UPDATE_MESSAGE });
    expect(log.filter((l) => l.startsWith('install'))).toHaveLength(2);
    expect(log).not.toContain('restart');
  });
});

describe('status texts', () => {
  it('describe every update state', () => {
    const update = { version: '0.7.0', currentVersion: '0.6.5', date: null, notes: null };
    const cases: [UpdateState, string | null, string][] = [
      [{ status: 'idle' }, null, `在线更新就绪（当前 v${APP_VERSION}，离线不影响本地分析）`],
      [{ status: 'checking' }, null, '正在连接更新服务器检查新版本…'],
      [{ status: 'up_to_date', checkedAt: 1 }, 'is-ok', `当前已是最新版本（v${APP_VERSION}）`],
      [{ status: 'available', update }, 'is-available', '发现新版本 v0.7.0（当前 v0.6.5）'],
      [
        { status: 'downloading', update, progress: { downloadedBytes: 1_572_864, totalBytes: null, percent: null } },
        'is-available',
        '正在下载 v0.7.0（1.5 MB）',
      ],
      [{ status: 'installing', update }, 'is-available', 'v0.7.0 签名校验通过，正在启动安装并重启…'],
      [{ status: 'unconfigured', message: UNCONFIGURED_MESSAGE }, null, UNCONFIGURED_MESSAGE],
      [{ status: 'error', message: NETWORK_MESSAGE }, 'is-error', NETWORK_MESSAGE],
    ];
    for (const [state, toneClass, text] of cases) {
      expect({ status: state.status, ...describeUpdateStatus(state) }).toEqual({ status: state.status, toneClass, text });
    }
    expect([formatMegabytes(0), formatMegabytes(Number.NaN), formatMegabytes(-5), formatMegabytes(1_572_864)]).toEqual([
      '0.0 MB',
      '0.0 MB',
      '0.0 MB',
      '1.5 MB',
    ]);
    expect([APP_VERSION, BUILD_COMMIT]).toEqual(['0.6.5', 'working-tree']);
  });
});

describe('the shell update service adapter', () => {
  it('runs the download on its own progress channel once the channel carries events', async () => {
    let channel: unknown = null;
    const fake = createFakeTransport((call) => {
      if (call.name === 'plugin:event|emit') {
        const payload = call.args?.payload as { channel: string };
        channel = payload.channel;
        setTimeout(() => fake.emit(PROGRESS_EVENT, payload), 5);
        return null;
      }
      if (call.name === 'plugin:updater|download_and_install') {
        expect(call.args).toEqual({ rid: 4, timeoutMs: 120000, channel });
        fake.emit(PROGRESS_EVENT, { channel: 'another page', event: 'Started', data: { contentLength: 1 } });
        fake.emit(PROGRESS_EVENT, { channel, event: 'Started', data: { contentLength: 10 } });
        fake.emit(PROGRESS_EVENT, { channel, event: 'Progress', data: { chunkLength: 10 } });
        // The last event may arrive after the answer: the adapter waits for it.
        setTimeout(() => fake.emit(PROGRESS_EVENT, { channel, event: 'Finished', data: {} }), 20);
        return null;
      }
      if (call.name === 'plugin:updater|check') return { rid: 4, currentVersion: '0.6.5', version: '0.7.0', date: null, notes: 'n' };
      return null;
    });
    setBridgeTransport(fake);
    expect(await shellUpdaterPlatform.check(8000)).toEqual({ rid: 4, currentVersion: '0.6.5', version: '0.7.0', date: null, notes: 'n' });
    const events: DownloadEvent[] = [];
    await shellUpdaterPlatform.downloadAndInstall(HANDLE(4), 120000, (e) => events.push(e));
    expect(events).toEqual([
      { event: 'Started', contentLength: 10 },
      { event: 'Progress', chunkLength: 10 },
      { event: 'Finished' },
    ]);
    expect(fake.listenerCount(PROGRESS_EVENT)).toBe(0);
    await shellUpdaterPlatform.close(HANDLE(4));
    await shellUpdaterPlatform.restart();
    expect(fake.calls.map((c) => c.name)).toEqual([
      'plugin:updater|check',
      'plugin:event|emit',
      'plugin:updater|download_and_install',
      'plugin:resources|close',
      'plugin:process|restart',
    ]);
    expect(fake.calls.at(-2)?.args).toEqual({ rid: 4 });
  });
});
