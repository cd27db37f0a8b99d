// The properties each workbench receives from the session hub. The frame binds hub fields to these
// names; workbenches never talk to each other. Every callback here is created once per hub, so a
// workbench redraws only when a field it is given changes.
import type { NotifyFn } from '../notify/toastModel';
import type { Setter, SessionStore } from '../hub/sessionStore';
import type { HubState, MutableRef, ProjectHandoffOutcome, PulseProjectBridge } from '../hub/types';
import type { SessionHub } from '../hub/useSessionHub';
import type { ModuleId } from './modules';

export interface EisWorkbenchProps {
  spectra: HubState['eisSpectra'];
  setSpectra: Setter<HubState['eisSpectra']>;
  fitsByKey: HubState['eisFitsByKey'];
  setFitsByKey: Setter<HubState['eisFitsByKey']>;
  settingsByKey: HubState['eisSettingsByKey'];
  setSettingsByKey: Setter<HubState['eisSettingsByKey']>;
  dirtyByKey: HubState['eisDirtyByKey'];
  setDirtyByKey: Setter<HubState['eisDirtyByKey']>;
  batchConfig: HubState['eisBatchConfig'];
  setBatchConfig: Setter<HubState['eisBatchConfig']>;
  linKkByKey: HubState['eisLinKkByKey'];
  setLinKkByKey: Setter<HubState['eisLinKkByKey']>;
  voltageOverrides: HubState['voltageOverrides'];
  setVoltageOverrides: Setter<HubState['voltageOverrides']>;
  tempOverrides: HubState['tempOverrides'];
  setTempOverrides: Setter<HubState['tempOverrides']>;
  conductivityState: HubState['conductivityState'];
  setConductivityState: Setter<HubState['conductivityState']>;
  derivedStateByKey: HubState['eisDerivedStateByKey'];
  setDerivedStateByKey: Setter<HubState['eisDerivedStateByKey']>;
  drtConfig: HubState['eisDrtConfig'];
  setDrtConfig: Setter<HubState['eisDrtConfig']>;
  onPullOcvSlope: SessionHub['pullOcvSlopeForEis'];
  onSelectedSpectrumKeyChange: (key: string | null) => void;
  requestedSubTab: HubState['requestedEisSubTab'];
  onRequestedSubTabConsumed: () => void;
  projectEpoch: number;
  externalAutoFitBatch: HubState['eisAutoFitBatch'];
  onExternalAutoFitConsumed: () => void;
  onLoadDemo: () => void;
  onNotify: NotifyFn;
}

export interface PulseWorkbenchProps {
  projectEpoch: number;
  externalPulseBatches: HubState['incomingPulseBatches'];
  externalProjectHandoffs: HubState['incomingProjectHandoffs'];
  onConsumePulseBatch: (id: number) => void;
  onConsumeProjectHandoff: (id: number, outcome?: ProjectHandoffOutcome) => void;
  onStatsChange: Setter<HubState['pulseStats']>;
  onStateSignatureChange: Setter<HubState['pulseStateSignature']>;
  onCrossModalChange: Setter<HubState['pulsePayload']>;
  projectBridgeRef: MutableRef<PulseProjectBridge | null>;
  pendingSampleProfileSync: HubState['pendingPulseProfileSync'];
  /** Reference capacity in A·h: the sample profile's, else the cycling data's. */
  referenceQrefAh: number | null;
  /** Opens files on the kinetics workbench's cycling page (those that hold no pulse test). */
  onOpenInCycling: (files: File[]) => void;
  onNotify: NotifyFn;
}

export interface CcWorkbenchProps {
  curves: HubState['ccCurves'];
  setCurves: Setter<HubState['ccCurves']>;
  currentMaInput: string;
  setCurrentMaInput: Setter<string>;
  activeMassMgInput: string;
  setActiveMassMgInput: Setter<string>;
  dqdvStepMvInput: string;
  setDqdvStepMvInput: Setter<string>;
  onLoadDemo: () => void;
  onSendToCycling: SessionHub['handleSendCcToCycling'];
  projectEpoch: number;
  onNotify: NotifyFn;
}

export interface KineticsWorkbenchProps {
  state: HubState['kineticsState'];
  setState: Setter<HubState['kineticsState']>;
  eisSpectra: HubState['eisSpectra'];
  eisFitsByKey: HubState['eisFitsByKey'];
  eisSettingsByKey: HubState['eisSettingsByKey'];
  eisDirtyByKey: HubState['eisDirtyByKey'];
  onPullRuFromEis: () => number | null;
  projectEpoch: number;
  polarizationClearEpochRef: MutableRef<number>;
  onAdvancePolarizationClearEpoch: () => void;
  onNotify: NotifyFn;
}

export interface CrossModalWorkbenchProps {
  eisSpectra: HubState['eisSpectra'];
  eisFitsByKey: HubState['eisFitsByKey'];
  eisSettingsByKey: HubState['eisSettingsByKey'];
  eisDirtyByKey: HubState['eisDirtyByKey'];
  eisDerivedStateByKey: HubState['eisDerivedStateByKey'];
  ccCurves: HubState['ccCurves'];
  pulsePayload: HubState['pulsePayload'];
  kineticsState: HubState['kineticsState'];
  voltageOverrides: HubState['voltageOverrides'];
  setVoltageOverrides: Setter<HubState['voltageOverrides']>;
  tempOverrides: HubState['tempOverrides'];
  setTempOverrides: Setter<HubState['tempOverrides']>;
  conductivityState: HubState['conductivityState'];
  setConductivityState: Setter<HubState['conductivityState']>;
  projectEpoch: number;
  onLoadDemo: () => void;
  onJumpToModule: (id: ModuleId) => void;
  onJumpToEisArrhenius: () => void;
  onNotify: NotifyFn;
}

export interface WorkbenchPropsById {
  eis: EisWorkbenchProps;
  pulse: PulseWorkbenchProps;
  cc: CcWorkbenchProps;
  kinetics: KineticsWorkbenchProps;
  cross: CrossModalWorkbenchProps;
}

/** Callbacks that do not depend on the hub's state: made once per hub and frame. */
export interface BoundCallbacks {
  onRequestedSubTabConsumed: () => void;
  onExternalAutoFitConsumed: () => void;
  onLoadDemo: () => void;
  onJumpToModule: (id: ModuleId) => void;
  onJumpToEisArrhenius: () => void;
}

export function createBoundCallbacks(store: SessionStore, switchModule: (id: ModuleId) => void): BoundCallbacks {
  return {
    onRequestedSubTabConsumed: () => store.set('requestedEisSubTab', null),
    onExternalAutoFitConsumed: () => store.set('eisAutoFitBatch', null),
    onLoadDemo: () => void store.handleLoadDemo(),
    onJumpToModule: (id) => switchModule(id),
    onJumpToEisArrhenius: () => {
      store.requestEisSubTab('arrhenius');
      switchModule('eis');
    },
  };
}

/** Reference capacity for the pulse workbench: the sample profile's (mA·h ÷ 1000), else the cycling one. */
export function pulseReferenceQrefAh(hub: Pick<SessionHub, 'sampleProfile' | 'cyclingReferenceQrefAh'>): number | null {
  const mah = hub.sampleProfile.referenceCapacityMah;
  if (typeof mah === 'number' && Number.isFinite(mah) && mah > 0) return mah / 1000;
  return hub.cyclingReferenceQrefAh;
}

export function bindWorkbenchProps<K extends ModuleId>(
  id: K,
  hub: SessionHub,
  cb: BoundCallbacks,
  onNotify: NotifyFn,
): WorkbenchPropsById[K] {
  const props: { [M in ModuleId]: () => WorkbenchPropsById[M] } = {
    eis: () => ({
      spectra: hub.eisSpectra,
      setSpectra: hub.setEisSpectra,
      fitsByKey: hub.eisFitsByKey,
      setFitsByKey: hub.setEisFitsByKey,
      settingsByKey: hub.eisSettingsByKey,
      setSettingsByKey: hub.setEisSettingsByKey,
      dirtyByKey: hub.eisDirtyByKey,
      setDirtyByKey: hub.setEisDirtyByKey,
      batchConfig: hub.eisBatchConfig,
      setBatchConfig: hub.setEisBatchConfig,
      linKkByKey: hub.eisLinKkByKey,
      setLinKkByKey: hub.setEisLinKkByKey,
      voltageOverrides: hub.voltageOverrides,
      setVoltageOverrides: hub.setVoltageOverrides,
      tempOverrides: hub.tempOverrides,
      setTempOverrides: hub.setTempOverrides,
      conductivityState: hub.conductivityState,
      setConductivityState: hub.setConductivityState,
      derivedStateByKey: hub.eisDerivedStateByKey,
      setDerivedStateByKey: hub.setEisDerivedStateByKey,
      drtConfig: hub.eisDrtConfig,
      setDrtConfig: hub.setEisDrtConfig,
      onPullOcvSlope: hub.pullOcvSlopeForEis,
      onSelectedSpectrumKeyChange: hub.setSelectedEisKey,
      requestedSubTab: hub.requestedEisSubTab,
      onRequestedSubTabConsumed: cb.onRequestedSubTabConsumed,
      projectEpoch: hub.projectEpoch,
      externalAutoFitBatch: hub.eisAutoFitBatch,
      onExternalAutoFitConsumed: cb.onExternalAutoFitConsumed,
      onLoadDemo: cb.onLoadDemo,
      onNotify,
    }),
    pulse: () => ({
      projectEpoch: hub.projectEpoch,
      externalPulseBatches: hub.incomingPulseBatches,
      externalProjectHandoffs: hub.incomingProjectHandoffs,
      onConsumePulseBatch: hub.consumePulseBatch,
      onConsumeProjectHandoff: hub.consumeProjectHandoff,
      onStatsChange: hub.setPulseStats,
      onStateSignatureChange: hub.setPulseStateSignature,
      onCrossModalChange: hub.setPulsePayload,
      projectBridgeRef: hub.pulseBridgeRef,
      pendingSampleProfileSync: hub.pendingPulseProfileSync,
      referenceQrefAh: pulseReferenceQrefAh(hub),
      onOpenInCycling: (files: File[]) => void hub.routeFilesToCycling(files),
      onNotify,
    }),
    cc: () => ({
      curves: hub.ccCurves,
      setCurves: hub.setCcCurves,
      currentMaInput: hub.ccCurrentMaInput,
      setCurrentMaInput: hub.setCcCurrentMaInput,
      activeMassMgInput: hub.ccActiveMassMgInput,
      setActiveMassMgInput: hub.setCcActiveMassMgInput,
      dqdvStepMvInput: hub.ccDqdvStepMvInput,
      setDqdvStepMvInput: hub.setCcDqdvStepMvInput,
      onLoadDemo: cb.onLoadDemo,
      onSendToCycling: hub.handleSendCcToCycling,
      projectEpoch: hub.projectEpoch,
      onNotify,
    }),
    kinetics: () => ({
      state: hub.kineticsState,
      setState: hub.setKineticsState,
      eisSpectra: hub.eisSpectra,
      eisFitsByKey: hub.eisFitsByKey,
      eisSettingsByKey: hub.eisSettingsByKey,
      eisDirtyByKey: hub.eisDirtyByKey,
      onPullRuFromEis: hub.pullRuFromEisToProfile,
      projectEpoch: hub.projectEpoch,
      polarizationClearEpochRef: hub.polarizationClearEpochRef,
      onAdvancePolarizationClearEpoch: hub.advancePolarizationClearEpoch,
      onNotify,
    }),
    cross: () => ({
      eisSpectra: hub.eisSpectra,
      eisFitsByKey: hub.eisFitsByKey,
      eisSettingsByKey: hub.eisSettingsByKey,
      eisDirtyByKey: hub.eisDirtyByKey,
      eisDerivedStateByKey: hub.eisDerivedStateByKey,
      ccCurves: hub.ccCurves,
      pulsePayload: hub.pulsePayload,
      kineticsState: hub.kineticsState,
      voltageOverrides: hub.voltageOverrides,
      setVoltageOverrides: hub.setVoltageOverrides,
      tempOverrides: hub.tempOverrides,
      setTempOverrides: hub.setTempOverrides,
      conductivityState: hub.conductivityState,
      setConductivityState: hub.setConductivityState,
      projectEpoch: hub.projectEpoch,
      onLoadDemo: cb.onLoadDemo,
      onJumpToModule: cb.onJumpToModule,
      onJumpToEisArrhenius: cb.onJumpToEisArrhenius,
      onNotify,
    }),
  };
  return props[id]();
}
