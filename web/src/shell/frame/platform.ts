// The platform services the frame, theme and session hub use, gathered in one place: settings
// storage, the desktop-or-browser test, the native window's file drops and the view helpers come
// from the native bridge; the update client's operations are reached through `UpdateClient`.
import type { UpdateClient } from './updateState';
import { isDesktopRuntime } from '../bridge/runtime';

export {
  STORAGE_KEYS,
  readStorageFlag,
  readStorageText,
  writeStorageFlag,
  writeStorageText,
} from '../bridge/storage';
export { isDesktopRuntime, subscribeWindowFileDrop, type WindowFileDropEvent } from '../bridge/runtime';
export { PhysSymbol } from '../bridge/MathText';
export { SlidingPill, usePresence, useReducedMotion, useSlidingIndicator } from '../bridge/viewState';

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
