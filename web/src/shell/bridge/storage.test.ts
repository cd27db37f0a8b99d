import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  STORAGE_KEYS,
  readDismissedUpdateVersion,
  readStorageFlag,
  readStorageJson,
  readStorageText,
  readStoredLastModule,
  readStoredPlotSurface,
  readStoredThemeMode,
  writeStorageFlag,
  writeStorageJson,
  writeStorageText,
} from './storage';

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

describe('settings storage', () => {
  it('reads every stored form with its default', () => {
    const set = (key: string, value: string | null) =>
      value === null ? window.localStorage.removeItem(key) : window.localStorage.setItem(key, value);
    const K = STORAGE_KEYS;
    const cases: [string, string | null, () => unknown, unknown][] = [
      [K.lastModule, 'settings', readStoredLastModule, 'eis'],
      [K.lastModule, '', readStoredLastModule, 'eis'],
      [K.lastModule, 'kinetics', readStoredLastModule, 'kinetics'],
      [K.themeMode, 'blue', readStoredThemeMode, 'system'],
      [K.themeMode, null, readStoredThemeMode, 'system'],
      [K.themeMode, 'dark', readStoredThemeMode, 'dark'],
      [K.dismissedUpdateVersion, '  0.7.0 ', readDismissedUpdateVersion, '0.7.0'],
      [K.dismissedUpdateVersion, '   ', readDismissedUpdateVersion, null],
    ];
    for (const [key, stored, read, expected] of cases) {
      set(key, stored);
      expect({ key, stored, value: read() }).toEqual({ key, stored, value: expected });
    }
    expect(readStoredPlotSurface('dark')).toBe('instrument');
    expect(readStoredPlotSurface('light')).toBe('paper');
    window.localStorage.setItem(STORAGE_KEYS.plotSurface, 'paper');
    expect(readStoredPlotSurface('dark')).toBe('paper');
  });

  it('reads flags and JSON tolerantly', () => {
    const key = STORAGE_KEYS.railCollapsed;
    for (const [stored, expected] of [['yes', false], ['1', true], ['true', true], ['TRUE', false], ['0', false]] as const) {
      window.localStorage.setItem(key, stored);
      expect({ stored, flag: readStorageFlag(key, true) }).toEqual({ stored, flag: expected });
    }
    window.localStorage.removeItem(key);
    expect(readStorageFlag(key)).toBe(false);
    expect(readStorageFlag(key, true)).toBe(true);

    writeStorageFlag(STORAGE_KEYS.eisQueueCollapsed, true, 'binary');
    expect(readStorageText(STORAGE_KEYS.eisQueueCollapsed)).toBe('1');
    writeStorageFlag(STORAGE_KEYS.railCollapsed, false);
    expect(readStorageText(STORAGE_KEYS.railCollapsed)).toBe('false');

    for (const stored of ['', '   ', '{"a":', 'undefined']) {
      window.localStorage.setItem(STORAGE_KEYS.pulseRecipe, stored);
      expect(readStorageJson(STORAGE_KEYS.pulseRecipe)).toBeNull();
    }
    writeStorageJson(STORAGE_KEYS.pulseRecipe, { mode: 'gitt', pulses: [1, 2] });
    expect(readStorageJson(STORAGE_KEYS.pulseRecipe)).toEqual({ mode: 'gitt', pulses: [1, 2] });
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(() => writeStorageJson(STORAGE_KEYS.pulseRecipe, cyclic)).not.toThrow();
  });

  it('never throws when the storage fails or is missing', () => {
    const failing = {
      getItem: () => {
        throw new Error('SecurityError');
      },
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
    };
    vi.spyOn(window, 'localStorage', 'get').mockReturnValue(failing as unknown as Storage);
    expect(readStorageText(STORAGE_KEYS.themeMode)).toBeNull();
    expect(readStoredThemeMode()).toBe('system');
    expect(readStorageFlag(STORAGE_KEYS.railCollapsed, true)).toBe(true);
    expect(readStorageJson(STORAGE_KEYS.pulseRecipe)).toBeNull();
    expect(() => writeStorageText(STORAGE_KEYS.themeMode, 'dark')).not.toThrow();
    expect(() => writeStorageJson(STORAGE_KEYS.pulseRecipe, {})).not.toThrow();

    vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new Error('storage disabled');
    });
    expect(readStoredLastModule()).toBe('eis');
    expect(() => writeStorageFlag(STORAGE_KEYS.railCollapsed, true)).not.toThrow();
  });
});
