// The cross-modal workbench as it registers with the shell: its page alone; it reads the other
// workbenches' data and writes the overrides and conductivity settings through its props.
import type { ComponentType } from 'react';
import type { CrossModalWorkbenchProps } from '../shell/frame/workbenchProps';
import type { WorkbenchDescriptor } from '../shell/workbenches/descriptor';

export const crossWorkbench: WorkbenchDescriptor<'cross'> = {
  id: 'cross',
  // The hub keeps the derived-view and conductivity settings as the EIS and cross-modal
  // workbenches write them; the page reads them in their full shape.
  load: () => import('./Workbench').then((m) => m.CrossModalWorkbench as unknown as ComponentType<CrossModalWorkbenchProps>),
};
