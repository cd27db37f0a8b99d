import { afterEach, describe, expect, it } from 'vitest';
import { CommandFailure, WINDOW_FILE_DROP_EVENT } from '../transport';
import { MSG_NO_NATIVE_DIALOG, openFileDialog, pickDirectory, pickExecutable, pickFiles, readFileBinary, saveFileDialog, toByteArray } from './dialogs';
import { createFakeTransport } from './fakeTransport';
import {
  invokeCommand,
  isDesktopRuntime,
  listenAppEvent,
  loopbackTransport,
  runtimeEnvironmentLabel,
  setBridgeTransport,
  subscribeWindowFileDrop,
  type WindowFileDropEvent,
} from './runtime';

afterEach(() => setBridgeTransport(loopbackTransport));

describe('commands', () => {
  it('pass JSON arguments, raw bodies and binary answers, and reject with the plain error text', async () => {
    const fake = createFakeTransport((call) => {
      if (call.name === 'parse_file') throw new CommandFailure('parse_file', 422, 'line 12: no frequency column');
      if (call.name === 'read_file_binary_cmd') return new Uint8Array([1, 2, 3]);
      return { echoed: call.args ?? null };
    });
    setBridgeTransport(fake);
    expect(isDesktopRuntime()).toBe(true);
    expect(await invokeCommand('classify_paths_cmd', { paths: ['/a.mpt'] })).toEqual({ echoed: { paths: ['/a.mpt'] } });
    await expect(invokeCommand('parse_file', { path: '/a' })).rejects.toBe('line 12: no frequency column');

    await invokeCommand('append_atomic_file_chunk_cmd', new Uint8Array([9, 8]), { headers: { 'x-write-id': 'w-1-1' } });
    expect(fake.calls.at(-1)).toEqual({ name: 'append_atomic_file_chunk_cmd', body: new Uint8Array([9, 8]), headers: { 'x-write-id': 'w-1-1' } });

    expect(await readFileBinary('/data/cell.bin')).toEqual(new Uint8Array([1, 2, 3]));
    expect(fake.calls.at(-1)).toEqual({ name: 'read_file_binary_cmd', args: { path: '/data/cell.bin' } });
  });

  it('turn every binary form into one byte array, views without copying', () => {
    const buffer = new ArrayBuffer(8);
    new Uint8Array(buffer).set([0, 1, 2, 3, 4, 5, 6, 7]);
    const view = new DataView(buffer, 2, 3);
    const bytes = toByteArray(view);
    expect(Array.from(bytes)).toEqual([2, 3, 4]);
    expect(bytes.buffer).toBe(buffer);
    expect(Array.from(toByteArray(buffer))).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    expect(Array.from(toByteArray([255, 0, 7]))).toEqual([255, 0, 7]);
    expect(() => toByteArray('text')).toThrow();
  });
});

describe('dialogs', () => {
  it('open the native dialogs with frozen options and normalise their answers', async () => {
    const answers: Record<string, unknown> = { open: ['/a.mpt'], save: '/out/x.csv' };
    const seen: unknown[] = [];
    const fake = createFakeTransport((call) => {
      seen.push(call.args);
      return call.name === 'plugin:dialog|open' ? answers.open : answers.save;
    });
    setBridgeTransport(fake);
    expect(await pickFiles([{ name: 'EC-Lab', extensions: ['mpt'] }])).toEqual(['/a.mpt']);
    expect(Object.isFrozen(seen[0])).toBe(true);
    expect(seen[0]).toEqual({ multiple: true, directory: false, filters: [{ name: 'EC-Lab', extensions: ['mpt'] }] });
    answers.open = '/only.mpt';
    expect(await pickFiles()).toEqual(['/only.mpt']);
    answers.open = '/bin/matlab';
    expect(await pickExecutable()).toBe('/bin/matlab');
    expect(seen.at(-1)).toEqual({ multiple: false, directory: false, filters: [{ name: 'Executable', extensions: ['exe', 'bat', 'cmd'] }] });
    answers.open = ['/data'];
    expect(await pickDirectory()).toBe('/data');
    answers.open = null;
    expect(await openFileDialog({ multiple: true })).toBeNull();
    expect(await pickFiles()).toBeNull();
    expect(await saveFileDialog({ defaultPath: 'x.csv' })).toBe('/out/x.csv');
  });

  it('answer null in a plain web page, and tell the user in a browser tab paired with the program', async () => {
    const page = createFakeTransport(() => '/never', null);
    setBridgeTransport(page);
    for (const ask of [openFileDialog, saveFileDialog, pickDirectory, pickExecutable, pickFiles]) expect(await ask()).toBeNull();
    expect(page.calls).toEqual([]);

    const tab = createFakeTransport(() => '/never', { key: 'k', mode: 'browser', nativeDialogs: false });
    setBridgeTransport(tab);
    expect(isDesktopRuntime()).toBe(true);
    for (const ask of [openFileDialog, saveFileDialog, pickDirectory, pickExecutable, pickFiles]) {
      await expect(ask()).rejects.toThrow(MSG_NO_NATIVE_DIALOG);
    }
    expect(tab.calls).toEqual([]);
  });
});

describe('subscriptions', () => {
  it('stop delivering the moment they are cancelled', () => {
    const fake = createFakeTransport();
    setBridgeTransport(fake);
    const got: unknown[] = [];
    const stop = listenAppEvent('matlab-drt-progress', (p) => got.push(p));
    fake.emit('matlab-drt-progress', { message: 'stage 1' });
    stop();
    stop();
    fake.emit('matlab-drt-progress', { message: 'stage 2' });
    expect(got).toEqual([{ message: 'stage 1' }]);
    expect(fake.listenerCount('matlab-drt-progress')).toBe(0);
  });

  it('ignores a late delivery from a registration that was already cancelled', () => {
    // A transport that keeps delivering to the handler it was given, as an in-flight registration would.
    let delivered: ((payload: unknown) => void) | null = null;
    const fake = createFakeTransport();
    setBridgeTransport({ ...fake, listen: (_e, handler) => ((delivered = handler), () => {}) });
    const got: unknown[] = [];
    listenAppEvent('x', (p) => got.push(p))();
    delivered!('late');
    expect(got).toEqual([]);
  });

  it('survives a registration that fails', () => {
    const fake = createFakeTransport();
    setBridgeTransport({
      ...fake,
      listen: () => {
        throw new Error('no event channel');
      },
    });
    const stop = listenAppEvent('x', () => {});
    expect(() => stop()).not.toThrow();
  });

  it('hands window drops over with their native paths', () => {
    const fake = createFakeTransport();
    setBridgeTransport(fake);
    const events: WindowFileDropEvent[] = [];
    const stop = subscribeWindowFileDrop((e) => events.push(e));
    fake.emit(WINDOW_FILE_DROP_EVENT, { type: 'enter', paths: [], position: { x: 10, y: 20 } });
    fake.emit(WINDOW_FILE_DROP_EVENT, { type: 'drop', paths: ['/data/a.mpt', 7, '/data/b'], position: { x: 1, y: 2 } });
    fake.emit(WINDOW_FILE_DROP_EVENT, { type: 'bogus' });
    fake.emit(WINDOW_FILE_DROP_EVENT, 'not an object');
    stop();
    fake.emit(WINDOW_FILE_DROP_EVENT, { type: 'leave' });
    expect(events).toEqual([
      { type: 'enter', position: { x: 10, y: 20 } },
      { type: 'drop', paths: ['/data/a.mpt', '/data/b'], position: { x: 1, y: 2 } },
    ]);
  });
});

describe('the runtime the About dialog names', () => {
  it('is the desktop program on the platform the browser reports, a paired browser tab, or the browser preview', () => {
    expect(runtimeEnvironmentLabel()).toBe('浏览器预览模式');
    setBridgeTransport(createFakeTransport(() => null, { key: 'k', mode: 'browser', nativeDialogs: false }));
    expect(runtimeEnvironmentLabel()).toBe('浏览器模式');
    setBridgeTransport(createFakeTransport());
    for (const [ua, label] of [
      ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'Linux 桌面版'],
      ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Windows 桌面版'],
      ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macOS 桌面版'],
      ['SomeAgent/1.0', '桌面版'],
    ]) {
      Object.defineProperty(navigator, 'userAgent', { value: ua, configurable: true });
      Object.defineProperty(navigator, 'platform', { value: '', configurable: true });
      expect(runtimeEnvironmentLabel(), ua).toBe(label);
    }
    for (const key of ['userAgent', 'platform']) Reflect.deleteProperty(navigator, key); // back to the prototype's
  });
});
