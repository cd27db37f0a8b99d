// The update client and the About dialog.
export * from './appVersion';
export * from './updateClient';
export { shellUpdaterPlatform, PROGRESS_EVENT, type DownloadEvent, type PendingUpdateHandle, type UpdaterPlatform } from './updaterPlatform';
export { UpdateBanner, type UpdateBannerProps } from './UpdateBanner';
export { AboutDialog, type AboutDialogProps } from './AboutDialog';
