// The pulse workbench as it registers with the shell: its page alone. It meets the hub through
// its props (routed pulse files and project hand-offs, which it acknowledges by id) and through
// the project bridge it places in the hub's reference slot while mounted.
import type { WorkbenchDescriptor } from '../shell/workbenches/descriptor';

export const pulseWorkbench: WorkbenchDescriptor<'pulse'> = {
  id: 'pulse',
  load: () => import('./Workbench').then((m) => m.PulseWorkbench),
};
