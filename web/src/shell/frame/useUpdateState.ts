// The frame's update state as a hook: one controller for the page, its snapshot, and in desktop
// mode the schedule of silent checks.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { STORAGE_KEYS, defaultUpdateClient, isDesktopRuntime, readStorageText, writeStorageText } from './platform';
import { UpdateController, showUpdateBannerFor, type UpdateClient, type UpdateState } from './updateState';

export interface UpdateStateApi {
  updateState: UpdateState;
  hasAvailableUpdate: boolean;
  showUpdateBanner: boolean;
  checkUpdate: (silent: boolean) => Promise<void>;
  installUpdate: () => Promise<void>;
  dismissUpdateBanner: () => void;
  skipUpdateVersion: (version: string) => void;
}

export function useUpdateState(client: UpdateClient = defaultUpdateClient, desktop: boolean = isDesktopRuntime()): UpdateStateApi {
  const [controller] = useState(
    () =>
      new UpdateController({
        client,
        readSkippedVersion: () => readStorageText(STORAGE_KEYS.dismissedUpdateVersion),
        writeSkippedVersion: (v) => writeStorageText(STORAGE_KEYS.dismissedUpdateVersion, v),
        now: () => Date.now(),
      }),
  );
  const snapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot, controller.getSnapshot);
  useEffect(() => (desktop ? controller.startSchedule(window) : undefined), [controller, desktop]);
  return {
    updateState: snapshot.updateState,
    hasAvailableUpdate: snapshot.updateState.status === 'available',
    showUpdateBanner: showUpdateBannerFor(snapshot),
    checkUpdate: controller.checkUpdate,
    installUpdate: controller.installUpdate,
    dismissUpdateBanner: controller.dismissUpdateBanner,
    skipUpdateVersion: controller.skipUpdateVersion,
  };
}
