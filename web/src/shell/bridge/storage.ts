// The settings kept in the web view's key-value storage: the complete list of keys, and readers and
// writers that never throw. A blocked, full or missing storage (background workers have none) must
// never stop the application, so every failure reads as "absent" and every failed write is dropped.

export const STORAGE_KEYS = {
  themeMode: 'vqx.themeMode.v1',
  plotSurface: 'vqx.plotSurface.v1',
  plotSurfacePinned: 'vqx.plotSurfacePinned.v1',
  lastModule: 'vqx.lastModule',
  railCollapsed: 'vqx.railCollapsed.v1',
  eisQueueCollapsed: 'vqx.eisQueueCollapsed.v1',
  ccQueueCollapsed: 'vqx.ccQueueCollapsed.v1',
  originStylePresetEis: 'vqx.originStylePreset.eis.v1',
  originStylePresetPulse: 'vqx.originStylePreset.pulse.v2',
  originStylePresetKinetics: 'vqx.originStylePreset.kinetics.v1',
  pulseRecipe: 'vqx.pulseRecipe.v2',
  dismissedUpdateVersion: 'vqx.dismissedUpdateVersion.v1',
} as const;

export type StorageKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS];

export type StorageFlagMode = 'boolean' | 'binary';

function storage(): Storage | null {
  try {
    return typeof window !== 'undefined' && window.localStorage ? window.localStorage : null;
  } catch {
    return null; // reading the property itself throws where storage is blocked
  }
}

/** The stored text, or null when absent or unreadable. */
export function readStorageText(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStorageText(key: string, text: string): void {
  try {
    storage()?.setItem(key, text);
  } catch {
    /* full or blocked storage: the setting lasts for this page only */
  }
}

/** Absent → the default; "true" or "1" → true; any other text → false. */
export function readStorageFlag(key: string, fallback = false): boolean {
  const text = readStorageText(key);
  if (text === null) return fallback;
  return text === 'true' || text === '1';
}

/** Writes "true"/"false", or "1"/"0" in binary mode. */
export function writeStorageFlag(key: string, value: boolean, mode: StorageFlagMode = 'boolean'): void {
  writeStorageText(key, mode === 'binary' ? (value ? '1' : '0') : value ? 'true' : 'false');
}

/** The parsed value, or null when the key is absent, empty or not valid JSON. */
export function readStorageJson<T = unknown>(key: string): T | null {
  const text = readStorageText(key);
  if (text === null || text.trim() === '') return null;
  try {
    return JSON.parse(text) as T;
  } catch {
    return null;
  }
}

export function writeStorageJson(key: string, value: unknown): void {
  let text: string | undefined;
  try {
    text = JSON.stringify(value);
  } catch {
    return; // cyclic or otherwise unserialisable: nothing is written
  }
  if (text !== undefined) writeStorageText(key, text);
}

// Typed readers of the keys whose stored texts have a fixed set of values, each with its default.

export type ThemeMode = 'light' | 'dark' | 'system';
export type PlotSurface = 'paper' | 'instrument';
export type ModuleId = 'eis' | 'pulse' | 'cc' | 'kinetics' | 'cross';

const MODULE_IDS: readonly ModuleId[] = ['eis', 'pulse', 'cc', 'kinetics', 'cross'];

/** "light", "dark" or "system"; anything else gives "system". */
export function readStoredThemeMode(): ThemeMode {
  const text = readStorageText(STORAGE_KEYS.themeMode);
  return text === 'light' || text === 'dark' || text === 'system' ? text : 'system';
}

/** The stored surface, else the one that goes with the resolved theme (light → paper, dark → instrument). */
export function readStoredPlotSurface(resolvedTheme: 'light' | 'dark'): PlotSurface {
  const text = readStorageText(STORAGE_KEYS.plotSurface);
  if (text === 'paper' || text === 'instrument') return text;
  return resolvedTheme === 'dark' ? 'instrument' : 'paper';
}

/** One of the five module ids; anything else gives "eis". */
export function readStoredLastModule(): ModuleId {
  const text = readStorageText(STORAGE_KEYS.lastModule);
  return MODULE_IDS.includes(text as ModuleId) ? (text as ModuleId) : 'eis';
}

/** The version the user chose to skip, trimmed; null when none (an empty text counts as none). */
export function readDismissedUpdateVersion(): string | null {
  const text = readStorageText(STORAGE_KEYS.dismissedUpdateVersion)?.trim() ?? '';
  return text === '' ? null : text;
}
