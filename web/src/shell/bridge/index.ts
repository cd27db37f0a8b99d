// The native bridge and platform helpers: the one module through which views reach the desktop
// back end, the native window and the settings storage, plus the shared number and label typesetting.
export * from './storage';
export * from './runtime';
export * from './dialogs';
export * from './saveBlob';
export * from './units';
export * from './mathLabel';
export * from './numberFormat';
export * from './MathText';
export * from './viewState';
export { installNativeBridge } from './install';
