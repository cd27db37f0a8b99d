// The CC workbench as it registers with the shell: its page, the header screen that tells file
// routing a constant-current time–potential text, and its reader for the page without a back end.
import type { CCCurve } from '../shell/hub/types';
import type { WorkbenchDescriptor } from '../shell/workbenches/descriptor';
import type { CcServices } from '../shell/workbenches/services';
import { screenCcTextHeader } from './textScreen';

export const ccServices: CcServices = {
  isCcTextHeader: (loweredHead) => screenCcTextHeader(loweredHead).ok,
  parseCcPayloadsInBrowser: (files) => import('./browserReader').then((m) => m.parseCcPayloadsInBrowser(files) as CCCurve[]),
};

export const ccWorkbench: WorkbenchDescriptor<'cc'> = {
  id: 'cc',
  load: () => import('./Workbench').then((m) => m.CcWorkbench),
  services: ccServices,
};
