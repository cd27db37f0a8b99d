// The OriginPro payload of the CC workbench: the ticked curves as they are, with the current and
// mass; the bridge script reads these keys exactly.
import type { CCCurve } from './types';

export interface CcOriginPayload {
  scope: 'cc';
  style_preset: 'acs_modern';
  cc: { current_ma: number | null; active_mass_mg: number | null; curves: readonly CCCurve[] };
}

export function buildCcOriginPayload(curves: readonly CCCurve[], currentMa: number, massMg: number | null): CcOriginPayload {
  return {
    scope: 'cc',
    style_preset: 'acs_modern',
    cc: {
      current_ma: Number.isFinite(currentMa) && currentMa > 0 ? currentMa : null,
      active_mass_mg: massMg !== null && Number.isFinite(massMg) && massMg > 0 ? massMg : null,
      curves,
    },
  };
}
