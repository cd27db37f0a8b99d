// The Bruce–Vincent run as the transference page, the suite workbook and the OriginPro payload
// share it: stored settings over the dataset's defaults, and the EIS fit pair when asked for.
import { fitStatusOf, resolveEisFitSettings, spectrumKey } from '../../eis/state/fitSettings';
import type { FitOutcome, SpectrumData } from '../../eis/types';
import {
  analyzeBruceVincent,
  defaultTransferenceSettings,
  type BruceVincentResult,
  type EisFitPair,
  type EisFitSnapshot,
  type TransferenceSettings,
} from '../analysis';
import type { CaTransientDataset } from '../types';

export interface EisInputs {
  eisSpectra?: readonly SpectrumData[];
  eisFitsByKey?: Record<string, FitOutcome>;
  eisSettingsByKey?: Record<string, unknown>;
  eisDirtyByKey?: Record<string, boolean>;
}

type SettingsMap = Parameters<typeof resolveEisFitSettings>[0];

export function eisFitStatus(key: string, eis: EisInputs) {
  return fitStatusOf(eis.eisFitsByKey?.[key] ?? null, resolveEisFitSettings(eis.eisSettingsByKey as SettingsMap, key), eis.eisDirtyByKey?.[key]);
}

function snapshot(key: string | null, eis: EisInputs): { missing: boolean; fit: EisFitSnapshot | null } {
  if (!key) return { missing: true, fit: null };
  const spectrum = (eis.eisSpectra ?? []).find((s) => spectrumKey(s) === key);
  if (!spectrum) return { missing: true, fit: null };
  const fit = eis.eisFitsByKey?.[key];
  if (!fit) return { missing: false, fit: null };
  const status = eisFitStatus(key, eis);
  const parameters: Record<string, number> = {};
  for (const [k, v] of Object.entries(fit.parameters ?? {})) if (typeof v === 'number') parameters[k] = v;
  return {
    missing: false,
    fit: {
      spectrumKey: key,
      label: spectrum ? spectrumKey(spectrum) : key,
      model_key: fit.model_key,
      model_label: fit.model_label,
      status: fit.status,
      parameters,
      needsRefit: status.needsRefit,
      staleReason: status.reason ?? null,
    },
  };
}

export function buildEisFitPair(config: TransferenceSettings, eis: EisInputs): EisFitPair {
  const before = snapshot(config.beforeEisKey, eis);
  const after = snapshot(config.afterEisKey, eis);
  return {
    beforeFit: before.fit,
    afterFit: after.fit,
    beforeMissingSpectrum: before.missing,
    afterMissingSpectrum: after.missing,
    interfacialMode: config.interfacialResistanceMode,
  };
}

export function runBruceVincentAnalysis(input: { dataset: CaTransientDataset; config?: Partial<TransferenceSettings> | null } & EisInputs): BruceVincentResult {
  const config: TransferenceSettings = { ...defaultTransferenceSettings(input.dataset), ...(input.config ?? {}) };
  const pair = config.resistanceSource === 'eis_pair' ? buildEisFitPair(config, input) : null;
  return analyzeBruceVincent(input.dataset, config, pair);
}
