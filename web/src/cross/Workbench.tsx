// The cross-modal module's entry: the workbench the frame mounts.
export { CrossModalWorkbench, CrossModalWorkbench as default } from './CrossModalWorkbench';
