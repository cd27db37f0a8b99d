import { describe, expect, it, vi } from 'vitest';
import { SessionStore } from '../hub/sessionStore';
import { defaultHubDeps } from '../hub/useSessionHub';
import { WORKBENCHES } from '../../workbenches';
import { DEFAULT_SAMPLE_PROFILE } from '../../eis/physics';
import { bindWorkbenchProps, createBoundCallbacks, pulseReferenceQrefAh, type BoundCallbacks } from './workbenchProps';
import type { SessionHub } from '../hub/useSessionHub';
import type { ModuleId } from './modules';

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
      { ...defaultHubDeps(WORKBENCHES), now: () => 42, createKineticsImportGate: () => ({ invalidateAll() {} }) },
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

// Every prop of every workbench and where it must come from: a hub field, a bound callback, the
// notifier (the pulse capacity is checked above; here its fallback). A swapped hand-off changes a row.
const BINDINGS: Record<ModuleId, Record<string, string>> = {
  eis: {
    spectra: 'hub.eisSpectra', setSpectra: 'hub.setEisSpectra',
    fitsByKey: 'hub.eisFitsByKey', setFitsByKey: 'hub.setEisFitsByKey',
    settingsByKey: 'hub.eisSettingsByKey', setSettingsByKey: 'hub.setEisSettingsByKey',
    dirtyByKey: 'hub.eisDirtyByKey', setDirtyByKey: 'hub.setEisDirtyByKey',
    batchConfig: 'hub.eisBatchConfig', setBatchConfig: 'hub.setEisBatchConfig',
    linKkByKey: 'hub.eisLinKkByKey', setLinKkByKey: 'hub.setEisLinKkByKey',
    voltageOverrides: 'hub.voltageOverrides', setVoltageOverrides: 'hub.setVoltageOverrides',
    tempOverrides: 'hub.tempOverrides', setTempOverrides: 'hub.setTempOverrides',
    conductivityState: 'hub.conductivityState', setConductivityState: 'hub.setConductivityState',
    derivedStateByKey: 'hub.eisDerivedStateByKey', setDerivedStateByKey: 'hub.setEisDerivedStateByKey',
    drtConfig: 'hub.eisDrtConfig', setDrtConfig: 'hub.setEisDrtConfig',
    onPullOcvSlope: 'hub.pullOcvSlopeForEis',
    onSelectedSpectrumKeyChange: 'hub.setSelectedEisKey',
    requestedSubTab: 'hub.requestedEisSubTab', onRequestedSubTabConsumed: 'cb.onRequestedSubTabConsumed',
    projectEpoch: 'hub.projectEpoch',
    externalAutoFitBatch: 'hub.eisAutoFitBatch', onExternalAutoFitConsumed: 'cb.onExternalAutoFitConsumed',
    onLoadDemo: 'cb.onLoadDemo',
    onNotify: 'notify',
  },
  pulse: {
    projectEpoch: 'hub.projectEpoch',
    externalPulseBatches: 'hub.incomingPulseBatches', externalProjectHandoffs: 'hub.incomingProjectHandoffs',
    onConsumePulseBatch: 'hub.consumePulseBatch', onConsumeProjectHandoff: 'hub.consumeProjectHandoff',
    onStatsChange: 'hub.setPulseStats', onStateSignatureChange: 'hub.setPulseStateSignature',
    onCrossModalChange: 'hub.setPulsePayload',
    projectBridgeRef: 'hub.pulseBridgeRef',
    pendingSampleProfileSync: 'hub.pendingPulseProfileSync',
    referenceQrefAh: 'hub.cyclingReferenceQrefAh',
    onNotify: 'notify',
  },
  cc: {
    curves: 'hub.ccCurves', setCurves: 'hub.setCcCurves',
    currentMaInput: 'hub.ccCurrentMaInput', setCurrentMaInput: 'hub.setCcCurrentMaInput',
    activeMassMgInput: 'hub.ccActiveMassMgInput', setActiveMassMgInput: 'hub.setCcActiveMassMgInput',
    dqdvStepMvInput: 'hub.ccDqdvStepMvInput', setDqdvStepMvInput: 'hub.setCcDqdvStepMvInput',
    onLoadDemo: 'cb.onLoadDemo',
    onSendToCycling: 'hub.handleSendCcToCycling',
    projectEpoch: 'hub.projectEpoch',
    onNotify: 'notify',
  },
  kinetics: {
    state: 'hub.kineticsState', setState: 'hub.setKineticsState',
    eisSpectra: 'hub.eisSpectra', eisFitsByKey: 'hub.eisFitsByKey',
    eisSettingsByKey: 'hub.eisSettingsByKey', eisDirtyByKey: 'hub.eisDirtyByKey',
    onPullRuFromEis: 'hub.pullRuFromEisToProfile',
    projectEpoch: 'hub.projectEpoch',
    polarizationClearEpochRef: 'hub.polarizationClearEpochRef',
    onAdvancePolarizationClearEpoch: 'hub.advancePolarizationClearEpoch',
    onNotify: 'notify',
  },
  cross: {
    eisSpectra: 'hub.eisSpectra', eisFitsByKey: 'hub.eisFitsByKey',
    eisSettingsByKey: 'hub.eisSettingsByKey', eisDirtyByKey: 'hub.eisDirtyByKey',
    eisDerivedStateByKey: 'hub.eisDerivedStateByKey',
    ccCurves: 'hub.ccCurves', pulsePayload: 'hub.pulsePayload', kineticsState: 'hub.kineticsState',
    voltageOverrides: 'hub.voltageOverrides', setVoltageOverrides: 'hub.setVoltageOverrides',
    tempOverrides: 'hub.tempOverrides', setTempOverrides: 'hub.setTempOverrides',
    conductivityState: 'hub.conductivityState', setConductivityState: 'hub.setConductivityState',
    projectEpoch: 'hub.projectEpoch',
    onLoadDemo: 'cb.onLoadDemo',
    onJumpToModule: 'cb.onJumpToModule', onJumpToEisArrhenius: 'cb.onJumpToEisArrhenius',
    onNotify: 'notify',
  },
};

describe('bindWorkbenchProps', () => {
  // Every hub field and callback is a distinct tagged token naming its source.
  // The sample profile has no capacity, so the pulse capacity falls back to the cycling one.
  const tokens = (prefix: string) =>
    new Proxy({} as Record<string, unknown>, {
      get: (_t, name) =>
        name === 'sampleProfile' ? { referenceCapacityMah: null } : typeof name === 'string' ? { source: `${prefix}.${name}` } : undefined,
    });
  const hub = tokens('hub') as unknown as SessionHub;
  const cb = tokens('cb') as unknown as BoundCallbacks;
  const notify = Object.assign(() => {}, { source: 'notify' });

  it.each(Object.keys(BINDINGS) as ModuleId[])('hands every %s prop over from its own source', (id) => {
    const props = bindWorkbenchProps(id, hub, cb, notify) as unknown as Record<string, { source?: string } | null>;
    const got = Object.fromEntries(Object.entries(props).map(([name, v]) => [name, v?.source]));
    expect(got).toEqual(BINDINGS[id]);
  });
});
