// What the batch, DRT and variable-temperature views need of the workbench root, and the
// controller that binds them: the shared view state, the DRT configuration (the hub's, else kept
// here), the DRT, batch and export actions with hosts that always read the latest values, the
// native DRT that follows a whole-queue batch, MATLAB progress as the busy text, and the MATLAB
// paths found on this computer.
import { useEffect, useMemo, useRef } from 'react';
import type { Setter } from '../../shell/hub/sessionStore';
import type { EisDrtConfig } from '../../shell/hub/types';
import type { ConductivityState } from '../physics';
import type { NotifyFn } from '../../shell/notify/toastModel';
import type { OriginStylePreset } from '../../shell/originClient';
import { listenMatlabProgress, loadMatlabDefaults, type ExportFormat } from '../client/backend';
import {
  currentCacheTags,
  drtConfigTag,
  matlabCurvesAsResults,
  type InductanceMode,
  type MatlabForm,
  type NativeDrtOptions,
} from '../drt/drtLogic';
import { exportNativeDrtAction, reexportMatlabWorkbookAction, runMatlabDrtAction, runNativeDrtAction, type DrtHost, type MatlabHost } from '../drt/drtRuns';
import { drtHostOf, matlabHostOf } from '../drt/hostBinding';
import { exportBatchSummary, exportOriginProject, exportSelectedSpectrum, type ExportHost } from '../exports/eisExports';
import type { LiveBatchItem } from '../state/fitSettings';
import type { EisBatchConfig, FitOutcome, FitStatus, NativeDrtResult, SettingsMap, SpectrumData } from '../types';
import type { BatchDrtCompanion, WorkbenchHost } from '../workbench/actions';
import {
  chooseTrendAxisMode,
  createBatchDrtCompanion,
  fitWholeQueue,
  lockUniformModel,
  refitStale,
  type RunBatchFit,
  type TrendAxisMode,
} from './batchLogic';
import { useViewState, viewStoreFor, type EisBatchViewState, type EisBatchViewStore } from './viewStore';

export type SubViewName = 'single' | 'derived' | 'batch' | 'arrhenius' | 'drt';

/** The workbench root's context, as far as these views read it. */
export interface EisBatchContext {
  host: WorkbenchHost;
  actions: { runBatchFit: RunBatchFit; selectIndex(index: number): void };
  batchDrtCompanion: { current: BatchDrtCompanion | null };
  spectra: readonly SpectrumData[];
  selected: SpectrumData | null;
  selectedKey: string | null;
  selectedIndex: number | null;
  fit: FitOutcome | null;
  status: FitStatus;
  liveRows: readonly LiveBatchItem[];
  fitsByKey: Readonly<Record<string, FitOutcome | undefined>>;
  settingsByKey: SettingsMap;
  dirtyByKey: Readonly<Record<string, boolean | undefined>>;
  voltageOverrides: Readonly<Record<string, string | undefined>>;
  batchConfig: EisBatchConfig;
  projectEpoch: number;
  busyText: string | null;
  isDesktop: boolean;
  notify: NotifyFn;
  exportFormat: ExportFormat;
  originStylePreset: OriginStylePreset;
  onSetOriginStylePreset: (preset: OriginStylePreset) => void;
  onSelectSubView: (view: SubViewName) => void;
  /** The session hub's values and setters; where one is missing the views keep their own. */
  hub?: EisBatchHub;
}

export interface EisBatchHub {
  drtConfig?: EisDrtConfig;
  setDrtConfig?: Setter<EisDrtConfig>;
  setBatchConfig?: Setter<EisBatchConfig>;
  setVoltageOverrides?: Setter<Record<string, string>>;
  tempOverrides?: Record<string, string>;
  setTempOverrides?: Setter<Record<string, string>>;
  conductivityState?: ConductivityState;
  setConductivityState?: Setter<ConductivityState>;
}

export type EisBatchController = ReturnType<typeof useEisBatchController>;

/** The hosts of one root, reading the latest context through the store. */
type Bound = { ctx: EisBatchContext; drt: DrtHost; matlab: MatlabHost; exports: ExportHost };

const bound = new WeakMap<EisBatchViewStore, Bound>();

function drtConfigOf(ctx: EisBatchContext, state: EisBatchViewState): EisDrtConfig {
  return ctx.hub?.drtConfig ?? state.localDrtConfig;
}

function bind(store: EisBatchViewStore, ctx: EisBatchContext): Bound {
  let b = bound.get(store);
  if (b) {
    b.ctx = ctx;
    return b;
  }
  const latest = () => bound.get(store)!.ctx;
  const view = {
    drtOptions: (): NativeDrtOptions => {
      const s = store.get();
      const c = drtConfigOf(latest(), s);
      return { lambdaMode: c.lambdaMode, manualLambdaInput: c.manualLambdaInput, inductanceMode: c.inductanceMode, pointsPerDecade: s.pointsPerDecade };
    },
    drtScope: () => store.get().scope,
    matlabForm: () => store.get().matlabForm,
    setMatlabResult: (result: EisBatchViewState['matlabResult']) => store.set({ matlabResult: result }),
    setMatlabRunning: (running: boolean) => {
      store.matlabRunning = running;
    },
  };
  // The context's host is the root's own and lives as long as the root.
  const drt = drtHostOf(ctx.host, view);
  const matlab = matlabHostOf(ctx.host, view);
  const exports: ExportHost = {
    ...drt,
    liveRows: () => latest().liveRows,
    exportFormat: () => latest().exportFormat,
    drtWithBatch: () => store.get().drtWithBatch,
    dirtyByKey: () => latest().dirtyByKey,
    originStylePreset: () => latest().originStylePreset,
  };
  b = { ctx, drt, matlab, exports };
  bound.set(store, b);
  return b;
}

/**
 * Fills the MATLAB fields that are still empty with the paths found on this computer, once per
 * workbench root; asked when the DRT view first opens.
 */
export function useMatlabDefaults(host: object): void {
  const store = viewStoreFor(host);
  useEffect(() => {
    if (store.get().matlabDefaultsAsked) return;
    store.set({ matlabDefaultsAsked: true });
    loadMatlabDefaults().then(
      (paths) => {
        store.set((s) => ({
          matlabForm: {
            ...s.matlabForm,
            matlabExe: s.matlabForm.matlabExe || (paths?.matlab_exe ?? ''),
            drttoolsDir: s.matlabForm.drttoolsDir || (paths?.drttools_dir ?? ''),
            outputDir: s.matlabForm.outputDir || (paths?.default_output_dir ?? ''),
            bridgeDir: s.matlabForm.bridgeDir || (paths?.matlab_bridge_dir ?? ''),
          },
        }));
      },
      () => {
        /* no paths found: the fields stay as they are */
      },
    );
  }, [store]);
}

/**
 * The controller of the batch, DRT and variable-temperature views of one workbench root. Every
 * view calls it; the root calls it too, so that the native DRT follows a batch fit even before
 * any of these views has been opened.
 */
export function useEisBatchController(ctx: EisBatchContext) {
  const store = viewStoreFor(ctx.host);
  const state = useViewState(store);
  const b = bind(store, ctx);
  const ctxRef = useRef(ctx);
  ctxRef.current = ctx;

  // The native DRT after a whole-queue batch, for the root's batch run.
  useEffect(() => {
    const companion = createBatchDrtCompanion(b.drt, () => store.get().drtWithBatch);
    ctx.batchDrtCompanion.current = companion;
  }, [b, store, ctx.batchDrtCompanion]);

  useEffect(() => store.noteEpoch(ctx.projectEpoch), [store, ctx.projectEpoch]);

  // MATLAB progress becomes the busy text while a run of this root is in flight.
  useEffect(() => {
    store.progressUsers += 1;
    if (store.progressUsers === 1) {
      store.stopProgress = listenMatlabProgress((p) => {
        if (store.matlabRunning && typeof p?.message === 'string') bound.get(store)?.ctx.host.setBusy(p.message);
      });
    }
    return () => {
      store.progressUsers -= 1;
      if (store.progressUsers === 0) {
        store.stopProgress?.();
        store.stopProgress = null;
      }
    };
  }, [store]);

  const drtConfig = drtConfigOf(ctx, state);
  const setDrtConfig = (patch: Partial<EisDrtConfig>) => {
    const hub = ctxRef.current.hub;
    if (hub?.drtConfig && hub.setDrtConfig) hub.setDrtConfig((prev) => ({ ...prev, ...patch }));
    else store.set((s) => ({ localDrtConfig: { ...s.localDrtConfig, ...patch } }));
  };

  const options: NativeDrtOptions = { ...drtConfig, pointsPerDecade: state.pointsPerDecade };
  const configTag = drtConfigTag(options);
  // The configuration tag spells out every option, so it stands for them in the dependencies.
  const tagByIdentity = useMemo(() => currentCacheTags(ctx.spectra, ctx.settingsByKey, options), [ctx.spectra, ctx.settingsByKey, configTag]); // eslint-disable-line react-hooks/exhaustive-deps
  const cache = ctx.host.read().drt;
  const nativeResults: NativeDrtResult[] = useMemo(() => cache.entries.map((e) => e.result), [cache.entries]);
  const matlabResults = useMemo(() => matlabCurvesAsResults(state.matlabResult, state.matlabForm.lambdaText), [state.matlabResult, state.matlabForm.lambdaText]);
  const trendAxis: TrendAxisMode = state.chosenTrendAxis ?? chooseTrendAxisMode(ctx.liveRows);

  const run = (spectra: readonly SpectrumData[], label: string, config?: EisBatchConfig) => ctxRef.current.actions.runBatchFit(spectra, label, config);

  return {
    state,
    set: store.set,
    drtConfig,
    setDrtConfig,
    setInductanceMode: (mode: InductanceMode) => setDrtConfig({ inductanceMode: mode }),
    setMatlabForm: (patch: Partial<MatlabForm>) => store.set((s) => ({ matlabForm: { ...s.matlabForm, ...patch } })),
    options,
    configTag,
    tagByIdentity,
    cache,
    nativeResults,
    matlabResults,
    trendAxis,
    runNativeDrt: () => runNativeDrtAction(b.drt),
    exportNativeDrt: () => exportNativeDrtAction(b.drt),
    runMatlabDrt: () => runMatlabDrtAction(b.matlab),
    reexportMatlab: () => reexportMatlabWorkbookAction(b.matlab, store.get().matlabResult),
    exportSelected: () => exportSelectedSpectrum(b.exports),
    exportSummary: () => exportBatchSummary(b.exports),
    exportOrigin: () => exportOriginProject(b.exports),
    fitQueue: () => fitWholeQueue(run, ctxRef.current.spectra, ctxRef.current.batchConfig),
    refitStale: () => refitStale(run, ctxRef.current.liveRows),
    lockUniform: (modelKey: string) => {
      const c = ctxRef.current;
      return lockUniformModel(run, c.spectra, c.batchConfig, modelKey, (next) => c.hub?.setBatchConfig?.(() => next));
    },
  };
}
