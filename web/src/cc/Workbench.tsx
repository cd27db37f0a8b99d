// Slot of the CC workbench: its title and an empty state until the workbench is built.
import type { CcWorkbenchProps } from '../shell/frame/workbenchProps';
import { WorkbenchEmptyState } from '../shell/frame/WorkbenchEmptyState';

export function CcWorkbench(props: CcWorkbenchProps) {
  void props;
  return <WorkbenchEmptyState title="恒流充放电拼接 CC" />;
}

export default CcWorkbench;
