// The few platform services the frame, theme and session hub use: settings storage, the
// desktop-or-browser test and the native window's file drops. Kept in one file so that the frame
// depends on the bridge through a single seam.
//
// Stand-in until the shared bridge module is available: these follow the bridge's documented
// behaviour (silent on every storage failure; no-op subscriptions in browser mode).
import { createElement, useEffect, useState } from 'react';
import { WINDOW_FILE_DROP_EVENT, listenEvent } from '../transport';
import type { UpdateClient } from './updateState';

export const STORAGE_KEYS = {
  themeMode: 'vqx.themeMode.v1',
  plotSurface: 'vqx.plotSurface.v1',
  plotSurfacePinned: 'vqx.plotSurfacePinned.v1',
  lastModule: 'vqx.lastModule',
  railCollapsed: 'vqx.railCollapsed.v1',
  dismissedUpdateVersion: 'vqx.dismissedUpdateVersion.v1',
} as const;

function storage(): Storage | null {
  try {
    return typeof window !== 'undefined' ? window.localStorage : null;
  } catch {
    return null;
  }
}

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
    /* a full or blocked storage never stops the program */
  }
}

export function readStorageFlag(key: string, fallback = false): boolean {
  const text = readStorageText(key);
  if (text === null) return fallback;
  return text === 'true' || text === '1';
}

export function writeStorageFlag(key: string, value: boolean, mode: 'boolean' | 'binary' = 'boolean'): void {
  writeStorageText(key, mode === 'binary' ? (value ? '1' : '0') : value ? 'true' : 'false');
}

/** True inside the desktop program's window (the shell put its IPC record into the page). */
export function isDesktopRuntime(): boolean {
  return typeof window !== 'undefined' && window.__NEROVIX_IPC__ != null;
}

export interface WindowFileDropEvent {
  type: 'enter' | 'over' | 'leave' | 'drop';
  paths?: string[];
}

/** The native window's drag-and-drop events; a no-op in browser mode. */
export function subscribeWindowFileDrop(handler: (event: WindowFileDropEvent) => void): () => void {
  if (!isDesktopRuntime()) return () => {};
  return listenEvent(WINDOW_FILE_DROP_EVENT, (payload) => {
    if (typeof payload !== 'object' || payload === null) return;
    const p = payload as { type?: unknown; paths?: unknown };
    if (p.type !== 'enter' && p.type !== 'over' && p.type !== 'leave' && p.type !== 'drop') return;
    const paths = Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === 'string') : [];
    handler({ type: p.type, paths });
  });
}

const REDUCED_MOTION_QUERY = '(prefers-reduced-motion: reduce)';

function reducedMotionNow(): boolean {
  try {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
      ? window.matchMedia(REDUCED_MOTION_QUERY).matches === true
      : false;
  } catch {
    return false;
  }
}

/** Follows the system's reduced-motion request; false where media queries are unavailable. */
export function useReducedMotion(): boolean {
  const [reduced, setReduced] = useState(reducedMotionNow);
  useEffect(() => {
    if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return;
    let query: MediaQueryList;
    try {
      query = window.matchMedia(REDUCED_MOTION_QUERY);
    } catch {
      return;
    }
    const onChange = () => setReduced(query.matches === true);
    query.addEventListener?.('change', onChange);
    return () => query.removeEventListener?.('change', onChange);
  }, []);
  return reduced;
}

/** A typeset symbol; covers the frame's one use ("t_+": italic t, subscript +). */
export function PhysSymbol({ text }: { text: string }) {
  const m = /^(.)_(.+)$/.exec(text);
  if (!m) return createElement('span', { className: 'vqx-phys-sym' }, text);
  return createElement(
    'span',
    { className: 'vqx-phys-sym' },
    createElement('var', { className: 'vqx-math-var' }, m[1]),
    createElement('sub', null, m[2]),
  );
}

/** The application's version text. */
export const APP_VERSION = '0.6.5';

/**
 * The update client's check and install. Until the signed-update client is available this answers
 * "unconfigured" (browser mode: only the desktop program updates itself).
 */
export const defaultUpdateClient: UpdateClient = {
  checkForUpdate: async () => ({
    status: 'unconfigured',
    message: isDesktopRuntime()
      ? '当前构建未绑定在线更新源，发布签名安装包后将自动启用。'
      : '当前为浏览器预览模式，仅 Windows 桌面安装版支持应用内在线更新。',
  }),
  installUpdate: async () => ({ ok: false, message: '待安装的更新信息已过期，请重新点击「检查更新」。' }),
};
