// Theme rules: the stored mode, the system's preference and the plot surface become the page
// root's `data-theme`, `data-plot-surface` and colour scheme. Views colour themselves only through
// the `--vqx-` variables of theme.css, so a switch recolours everything without redrawing data.
import {
  STORAGE_KEYS,
  readStorageFlag,
  readStorageText,
  writeStorageFlag,
  writeStorageText,
} from '../frame/platform';

export type ThemeMode = 'system' | 'light' | 'dark';
export type ResolvedTheme = 'light' | 'dark';
export type PlotSurface = 'paper' | 'instrument';

export const THEME_MODES: readonly ThemeMode[] = ['system', 'light', 'dark'];
export const PREFERS_LIGHT_QUERY = '(prefers-color-scheme: light)';

export function isThemeMode(value: unknown): value is ThemeMode {
  return value === 'system' || value === 'light' || value === 'dark';
}

export function isPlotSurface(value: unknown): value is PlotSurface {
  return value === 'paper' || value === 'instrument';
}

/** The stored theme mode; anything unknown or unreadable reads as "system". */
export function readThemeMode(): ThemeMode {
  const text = readStorageText(STORAGE_KEYS.themeMode);
  return isThemeMode(text) ? text : 'system';
}

/** Whether the system asks for a light colour scheme; false without media-query support. */
export function systemPrefersLight(): boolean {
  try {
    if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return false;
    return window.matchMedia(PREFERS_LIGHT_QUERY).matches === true;
  } catch {
    return false;
  }
}

export function resolveTheme(mode: ThemeMode, prefersLight: boolean): ResolvedTheme {
  if (mode === 'light') return 'light';
  if (mode === 'dark') return 'dark';
  return prefersLight ? 'light' : 'dark';
}

/** The surface that goes with a theme while the user has not pinned one. */
export function surfaceForTheme(theme: ResolvedTheme): PlotSurface {
  return theme === 'light' ? 'paper' : 'instrument';
}

export function readPlotSurfacePinned(): boolean {
  return readStorageFlag(STORAGE_KEYS.plotSurfacePinned, false);
}

/**
 * The plot surface to use. A pinned, valid stored surface wins; an unpinned one follows the given
 * theme; without a theme the stored surface is used when valid.
 */
export function readPlotSurface(theme?: ResolvedTheme): PlotSurface {
  const stored = readStorageText(STORAGE_KEYS.plotSurface);
  const pinned = readPlotSurfacePinned();
  if (pinned && isPlotSurface(stored)) return stored;
  if (!pinned && theme) return surfaceForTheme(theme);
  if (isPlotSurface(stored)) return stored;
  return theme === 'light' ? 'paper' : 'instrument';
}

/** system → light → dark → system: the collapsed rail's single theme button. */
export function nextThemeMode(mode: ThemeMode): ThemeMode {
  return mode === 'system' ? 'light' : mode === 'light' ? 'dark' : 'system';
}

export function applyThemeToRoot(root: HTMLElement, theme: ResolvedTheme, surface: PlotSurface): void {
  root.setAttribute('data-theme', theme);
  root.setAttribute('data-plot-surface', surface);
  root.style.colorScheme = theme;
}

export function persistTheme(mode: ThemeMode, surface: PlotSurface, pinned: boolean): void {
  writeStorageText(STORAGE_KEYS.themeMode, mode);
  writeStorageText(STORAGE_KEYS.plotSurface, surface);
  writeStorageFlag(STORAGE_KEYS.plotSurfacePinned, pinned);
}

/** Applies the stored theme to the page root; run once before the first view is drawn. */
export function applyStoredTheme(): void {
  if (typeof document === 'undefined' || !document.documentElement) return;
  const theme = resolveTheme(readThemeMode(), systemPrefersLight());
  applyThemeToRoot(document.documentElement, theme, readPlotSurface(theme));
}
