// The five workbenches of the program, in rail order, as the application entry hands them to the
// shell.
import { ccWorkbench } from './cc/descriptor';
import { crossWorkbench } from './cross/descriptor';
import { eisWorkbench } from './eis/descriptor';
import { kineticsWorkbench } from './kinetics/descriptor';
import { pulseWorkbench } from './pulse/descriptor';
import type { WorkbenchList } from './shell/workbenches/descriptor';

export const WORKBENCHES: WorkbenchList = [eisWorkbench, pulseWorkbench, ccWorkbench, kineticsWorkbench, crossWorkbench];
