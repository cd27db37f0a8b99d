// The view state of the batch, DRT and variable-temperature views that must outlive a switch of
// sub-view: the DRT engine, scope, grid density and batch switch, the MATLAB form and its latest
// result, the trend axis and parameters, and the Arrhenius choices. One store per workbench
// root (keyed by the root's action host), so every view of that root sees the same values. None
// of it is saved; the MATLAB result goes when the project changes.
import { useSyncExternalStore } from 'react';
import type { EisDrtConfig } from '../../shell/hub/types';
import { DEFAULT_CONDUCTIVITY_STATE, type ConductivityState, type FitMetric } from '../physics';
import type { MatlabDrtRunResult } from '../types';
import { DEFAULT_MATLAB_FORM, DEFAULT_POINTS_PER_DECADE, type DrtEngine, type DrtScope, type MatlabForm } from '../drt/drtLogic';
import type { ArrheniusForm, ArrheniusMode } from '../variableTemperature/etPoints';
import type { TrendAxisMode } from './batchLogic';
import { DEFAULT_TREND_PARAMS, type TrendParam } from './trendGeometry';

export type EisBatchViewState = {
  engine: DrtEngine;
  scope: DrtScope;
  pointsPerDecade: number;
  drtWithBatch: boolean;
  /** The DRT configuration kept here when the host keeps none. */
  localDrtConfig: EisDrtConfig;
  matlabForm: MatlabForm;
  matlabResult: MatlabDrtRunResult | null;
  matlabDefaultsAsked: boolean;
  /** The axis the user picked, or null while the automatic choice applies. */
  chosenTrendAxis: TrendAxisMode | null;
  trendParams: TrendParam[];
  arrheniusMode: ArrheniusMode;
  arrheniusForm: ArrheniusForm;
  arrheniusMetric: FitMetric;
  arrheniusSample: string;
  /** Local stand-ins for host maps that a host may not supply. */
  localTempOverrides: Record<string, string>;
  localConductivityState: ConductivityState;
  epoch: number | null;
};

export function initialViewState(): EisBatchViewState {
  return {
    engine: 'native',
    scope: 'selected',
    pointsPerDecade: DEFAULT_POINTS_PER_DECADE,
    drtWithBatch: true,
    localDrtConfig: { lambdaMode: 'batch_locked', manualLambdaInput: '0.001', inductanceMode: 2 },
    matlabForm: { ...DEFAULT_MATLAB_FORM },
    matlabResult: null,
    matlabDefaultsAsked: false,
    chosenTrendAxis: null,
    trendParams: [...DEFAULT_TREND_PARAMS],
    arrheniusMode: 'resistance_ea',
    arrheniusForm: 'standard',
    arrheniusMetric: 'Rct',
    arrheniusSample: 'all',
    localTempOverrides: {},
    localConductivityState: { ...DEFAULT_CONDUCTIVITY_STATE },
    epoch: null,
  };
}

export class EisBatchViewStore {
  private state: EisBatchViewState = initialViewState();
  private readonly listeners = new Set<() => void>();
  /** True while a MATLAB run of this root is in flight. */
  matlabRunning = false;
  /** The components that listen to MATLAB progress, and the subscription they share. */
  progressUsers = 0;
  stopProgress: (() => void) | null = null;

  get = (): EisBatchViewState => this.state;

  set = (patch: Partial<EisBatchViewState> | ((s: EisBatchViewState) => Partial<EisBatchViewState>)): void => {
    const next = typeof patch === 'function' ? patch(this.state) : patch;
    let changed = false;
    for (const k of Object.keys(next) as (keyof EisBatchViewState)[]) {
      if (!Object.is(this.state[k], next[k])) changed = true;
    }
    if (!changed) return;
    this.state = { ...this.state, ...next };
    for (const l of [...this.listeners]) l();
  };

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** A new project: the MATLAB result is dropped. */
  noteEpoch(epoch: number): void {
    if (this.state.epoch === epoch) return;
    const first = this.state.epoch === null;
    this.set({ epoch, ...(first ? {} : { matlabResult: null }) });
  }
}

const stores = new WeakMap<object, EisBatchViewStore>();

/** The store of one workbench root. */
export function viewStoreFor(owner: object): EisBatchViewStore {
  let store = stores.get(owner);
  if (!store) {
    store = new EisBatchViewStore();
    stores.set(owner, store);
  }
  return store;
}

export function useViewState(store: EisBatchViewStore): EisBatchViewState {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
