// The pulse workbench module: mounted by the frame in its pulse slot.
export { PulseWorkbench, default } from './workbench/PulseWorkbench';
