// The EIS workbench module, loaded on demand by the application frame.
export { EisWorkbench, default } from './workbench/EisWorkbench';
