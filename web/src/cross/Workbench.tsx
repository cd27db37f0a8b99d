// Slot of the cross-modal workbench: its title and an empty state until the workbench is built.
import type { CrossModalWorkbenchProps } from '../shell/frame/workbenchProps';
import { WorkbenchEmptyState } from '../shell/frame/WorkbenchEmptyState';

export function CrossModalWorkbench(props: CrossModalWorkbenchProps) {
  void props;
  return <WorkbenchEmptyState title="同电位多方法对标" />;
}

export default CrossModalWorkbench;
