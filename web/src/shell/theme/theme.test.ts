import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  applyStoredTheme,
  nextThemeMode,
  readPlotSurface,
  readThemeMode,
  resolveTheme,
  systemPrefersLight,
  type ResolvedTheme,
} from './theme';

function preferLight(light: boolean | 'throws' | 'missing') {
  if (light === 'missing') {
    vi.stubGlobal('matchMedia', undefined);
    return;
  }
  vi.stubGlobal(
    'matchMedia',
    vi.fn((query: string) => {
      if (light === 'throws') throw new Error('no media queries here');
      return { matches: query === '(prefers-color-scheme: light)' ? light : false, media: query };
    }),
  );
}

function store(entries: Record<string, string>) {
  for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe('stored theme settings', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['blue', 'system'],
    ['', 'system'],
  ])('stored mode %j reads as %s', (stored, expected) => {
    store({ 'vqx.themeMode.v1': stored });
    expect(readThemeMode()).toBe(expected);
  });

  it('an absent mode reads as system', () => {
    expect(readThemeMode()).toBe('system');
  });

  it.each<[string, Record<string, string>, ResolvedTheme | undefined, string]>([
    ['unpinned paper ignored in the dark theme', { 'vqx.plotSurface.v1': 'paper' }, 'dark', 'instrument'],
    ['pinned paper kept in the dark theme', { 'vqx.plotSurface.v1': 'paper', 'vqx.plotSurfacePinned.v1': 'true' }, 'dark', 'paper'],
    ['pinned but invalid stored value follows the theme', { 'vqx.plotSurface.v1': 'canvas', 'vqx.plotSurfacePinned.v1': 'true' }, 'light', 'paper'],
    ['unpinned instrument ignored in the light theme', { 'vqx.plotSurface.v1': 'instrument' }, 'light', 'paper'],
    ['no theme given: the valid stored value', { 'vqx.plotSurface.v1': 'paper' }, undefined, 'paper'],
    ['no theme and nothing stored', {}, undefined, 'instrument'],
    ['a pin stored as "yes" is not a pin', { 'vqx.plotSurface.v1': 'paper', 'vqx.plotSurfacePinned.v1': 'yes' }, 'dark', 'instrument'],
  ])('%s', (_name, stored, theme, expected) => {
    store(stored);
    expect(readPlotSurface(theme)).toBe(expected);
  });
});

describe('resolving the theme', () => {
  it('system follows the preference, explicit modes do not', () => {
    expect(resolveTheme('system', true)).toBe('light');
    expect(resolveTheme('system', false)).toBe('dark');
    expect(resolveTheme('dark', true)).toBe('dark');
    expect(resolveTheme('light', false)).toBe('light');
  });

  it('cycles system → light → dark → system', () => {
    expect([nextThemeMode('system'), nextThemeMode('light'), nextThemeMode('dark')]).toEqual(['light', 'dark', 'system']);
  });

  it.each(['throws', 'missing'] as const)('without working media queries (%s) the system counts as dark', (kind) => {
    preferLight(kind);
    expect(systemPrefersLight()).toBe(false);
  });
});

describe('applyStoredTheme on a first start', () => {
  it.each([
    [true, 'light', 'paper'],
    [false, 'dark', 'instrument'],
  ])('system prefers light = %s gives the %s theme on the %s surface', (light, theme, surface) => {
    preferLight(light);
    applyStoredTheme();
    const root = document.documentElement;
    expect(root.getAttribute('data-theme')).toBe(theme);
    expect(root.getAttribute('data-plot-surface')).toBe(surface);
    expect(root.style.colorScheme).toBe(theme);
  });

  it('a stored dark mode wins over a light system, and a pinned paper surface stays', () => {
    preferLight(true);
    store({ 'vqx.themeMode.v1': 'dark', 'vqx.plotSurface.v1': 'paper', 'vqx.plotSurfacePinned.v1': 'true' });
    applyStoredTheme();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(document.documentElement.getAttribute('data-plot-surface')).toBe('paper');
  });
});
