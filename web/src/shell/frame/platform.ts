// The platform services the frame, theme and session hub use, gathered in one place: settings
// storage, the desktop-or-browser test, the native window's file drops and the view helpers come
// from the native bridge; the update client's check and install from the update client.
import type { UpdateClient } from './updateState';
import { checkForUpdate, installUpdate } from '../update/updateClient';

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

export { APP_VERSION } from '../update/appVersion';

/** The update client's check and install, as the frame's update state calls them. */
export const defaultUpdateClient: UpdateClient = { checkForUpdate, installUpdate };
