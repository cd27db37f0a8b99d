import { describe, expect, it, vi } from 'vitest';
import { createEmptyKineticsState, cycleCapacities, defaultCyclingAnalysisConfig, hasAnyKineticsData, kineticsDatasetCount } from '../hub/kinetics';
import { SessionStore } from '../hub/sessionStore';
import { DEFAULT_SAMPLE_PROFILE } from '../../eis/physics';
import { createBoundCallbacks, pulseReferenceQrefAh } from './workbenchProps';

describe('workbench bindings', () => {
  it.each([
    ['the profile capacity in A·h', 2500, 0.7, 2.5],
    ['the cycling capacity without a profile capacity', null, 0.7, 0.7],
    ['none at all', null, null, null],
  ])('pulse reference capacity: %s', (_n, mah, cycling, expected) => {
    const hub = { sampleProfile: { ...DEFAULT_SAMPLE_PROFILE, referenceCapacityMah: mah }, cyclingReferenceQrefAh: cycling };
    expect(pulseReferenceQrefAh(hub)).toBe(expected);
  });

  it('the jump to the EIS Arrhenius view requests the sub-view before switching', () => {
    const store = new SessionStore(
      {
        now: () => 42,
        createEmptyKineticsState,
        kineticsDatasetCount,
        hasAnyKineticsData,
        defaultCyclingAnalysisConfig,
        analyzeCyclingDataset: cycleCapacities,
        loadEisCcDemo: async () => {},
        createKineticsImportGate: () => ({ invalidateAll() {} }),
      },
      { activeModule: 'cross', ensureMounted() {}, switchModule() {}, notify() {}, clearToast() {} },
    );
    const seen: unknown[] = [];
    const cb = createBoundCallbacks(store, (id) => seen.push([id, store.getState().requestedEisSubTab]));
    cb.onJumpToEisArrhenius();
    expect(seen).toEqual([['eis', { token: 42, tab: 'arrhenius' }]]);
    cb.onRequestedSubTabConsumed();
    expect(store.getState().requestedEisSubTab).toBeNull();
    const spy = vi.fn();
    createBoundCallbacks(store, spy).onJumpToModule('kinetics');
    expect(spy).toHaveBeenCalledWith('kinetics');
  });
});
