// The DRT actions' host made from the workbench's own host: the queue, settings and DRT cache are
// read from and written to the workbench's queue state; the view supplies the DRT settings.
import type { WorkbenchHost } from '../workbench/actions';
import { spectrumKey } from '../state/fitSettings';
import type { MatlabDrtRunResult } from '../types';
import type { DrtScope, MatlabForm, NativeDrtOptions } from './drtLogic';
import type { DrtHost, MatlabHost } from './drtRuns';

export type DrtViewSettings = {
  drtOptions(): NativeDrtOptions;
  drtScope(): DrtScope;
};

export function drtHostOf(host: WorkbenchHost, view: DrtViewSettings): DrtHost {
  return {
    epoch: () => host.projectEpoch(),
    spectra: () => host.read().spectra,
    selectedSpectrum: () => {
      const { spectra, selectedKey } = host.read();
      if (spectra.length === 0) return null;
      return spectra.find((s) => spectrumKey(s) === selectedKey) ?? spectra[0];
    },
    settingsByKey: () => host.read().settingsByKey,
    drtOptions: view.drtOptions,
    drtScope: view.drtScope,
    drtCache: () => host.read().drt,
    setDrtCache: (next) => host.apply({ ...host.read(), drt: next }),
    setBusy: (text) => host.setBusy(text),
    notify: host.notify,
  };
}

export type MatlabViewSettings = DrtViewSettings & {
  matlabForm(): MatlabForm;
  setMatlabResult(result: MatlabDrtRunResult | null): void;
  setMatlabRunning(running: boolean): void;
};

export function matlabHostOf(host: WorkbenchHost, view: MatlabViewSettings): MatlabHost {
  return {
    ...drtHostOf(host, view),
    matlabForm: view.matlabForm,
    setMatlabResult: view.setMatlabResult,
    setMatlabRunning: view.setMatlabRunning,
  };
}
