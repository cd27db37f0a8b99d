// Slot of the kinetics workbench: its title and an empty state until the workbench is built.
import type { KineticsWorkbenchProps } from '../shell/frame/workbenchProps';
import { WorkbenchEmptyState } from '../shell/frame/WorkbenchEmptyState';

export function KineticsWorkbench(props: KineticsWorkbenchProps) {
  void props;
  return <WorkbenchEmptyState title="循环与伏安动力学" />;
}

export default KineticsWorkbench;
