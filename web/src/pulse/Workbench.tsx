// Slot of the pulse workbench: its title and an empty state until the workbench is built.
import type { PulseWorkbenchProps } from '../shell/frame/workbenchProps';
import { WorkbenchEmptyState } from '../shell/frame/WorkbenchEmptyState';

export function PulseWorkbench(props: PulseWorkbenchProps) {
  void props;
  return <WorkbenchEmptyState title="脉冲动力学 GITT / DCR" />;
}

export default PulseWorkbench;
