import { afterEach, describe, expect, it } from 'vitest';
import { loadPulseOriginStylePreset, storePulseOriginStylePreset } from './originStylePreference';

const KEY = 'vqx.originStylePreset.pulse.v2';
afterEach(() => localStorage.clear());

describe('pulse Origin style preset storage', () => {
  it.each([
    [null, 'classic_heavy'],
    ['nature_clean', 'nature_clean'],
    ['acs_modern', 'acs_modern'],
    ['ACS_MODERN', 'classic_heavy'],
    ['{"x":1}', 'classic_heavy'],
  ])('stored %s reads as %s', (stored, preset) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    expect(loadPulseOriginStylePreset()).toBe(preset);
  });

  it('writes a known preset under the pulse key and an unknown one as the default', () => {
    expect(storePulseOriginStylePreset('acs_modern')).toBe('acs_modern');
    expect(localStorage.getItem(KEY)).toBe('acs_modern');
    expect(loadPulseOriginStylePreset()).toBe('acs_modern');
    expect(storePulseOriginStylePreset('bogus')).toBe('classic_heavy');
    expect(localStorage.getItem(KEY)).toBe('classic_heavy');
    // The other workbenches' presets are separate settings.
    expect(localStorage.getItem('vqx.originStylePreset.eis.v1')).toBeNull();
  });
});
