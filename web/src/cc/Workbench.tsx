// The CC module's entry: the workbench the frame mounts.
export { CcWorkbench, CcWorkbench as default } from './CcWorkbench';
