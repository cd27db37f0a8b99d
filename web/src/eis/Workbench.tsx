// Slot of the EIS workbench: its title and an empty state until the workbench is built.
import type { EisWorkbenchProps } from '../shell/frame/workbenchProps';
import { WorkbenchEmptyState } from '../shell/frame/WorkbenchEmptyState';

export function EisWorkbench(props: EisWorkbenchProps) {
  void props;
  return <WorkbenchEmptyState title="交流阻抗 EIS / DRT" />;
}

export default EisWorkbench;
