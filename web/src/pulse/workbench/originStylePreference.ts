// The Origin style preset of the pulse workbench, kept in the web view's storage across sessions.
import { normalizeOriginStylePreset, type OriginStylePreset } from '../../shell/originClient';
import { readStorageText, STORAGE_KEYS, writeStorageText } from '../../shell/bridge/storage';

/** The stored preset, or "classic_heavy" when none or an unknown one is stored. */
export function loadPulseOriginStylePreset(): OriginStylePreset {
  return normalizeOriginStylePreset(readStorageText(STORAGE_KEYS.originStylePresetPulse));
}

/** Stores the preset (an unknown value as the default) and returns what was stored. */
export function storePulseOriginStylePreset(value: unknown): OriginStylePreset {
  const preset = normalizeOriginStylePreset(value);
  writeStorageText(STORAGE_KEYS.originStylePresetPulse, preset);
  return preset;
}
