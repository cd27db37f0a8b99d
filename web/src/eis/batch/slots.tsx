// The batch, DRT and variable-temperature views bound to the workbench root's context: canvas
// and inspector of each sub-view, and the hook the root calls so that the native DRT follows a
// batch fit from any view.
import { useMemo } from 'react';
import { pickDirectory, pickExecutable } from '../../shell/bridge/dialogs';
import { failureText } from '../../shell/bridge/runtime';
import { saveBlobAtomically } from '../../shell/bridge/saveBlob';
import { DEFAULT_CONDUCTIVITY_STATE, MSG_ARRHENIUS_EXPORT_NEEDS_DATA, computeConductivityArrhenius, fitSampleArrhenius, type ConductivityState } from '../physics';
import { exportEisArrheniusWorkbook, type SaveBlobFn } from '../derivedViews/exports';
import { clampPointsPerDecade } from '../drt/drtLogic';
import { DrtSidePanel } from '../drt/DrtSidePanel';
import { DrtView } from '../drt/DrtView';
import { NyquistPlot } from '../spectrumView/NyquistPlot';
import { activeSplitsOf } from '../spectrumView/fitPanelLogic';
import type { EisBatchConfig, EisFitSettings, SpectrumInspection } from '../types';
import { buildEtPoints, variableTemperatureExportHasData } from '../variableTemperature/etPoints';
import { MSG_OVERRIDES_CLEARED, VariableTemperaturePanel, VariableTemperatureView } from '../variableTemperature/VariableTemperatureViews';
import { BatchPanel } from './BatchPanel';
import { BatchTrendView } from './BatchTrendView';
import { useEisBatchController, useMatlabDefaults, type EisBatchContext } from './controller';
import { toggleTrendParam } from './trendGeometry';

export type { EisBatchContext, EisBatchHub } from './controller';

/** The context with what the Nyquist chart of the selected spectrum needs. */
export type EisBatchSlotContext = EisBatchContext & {
  settings?: EisFitSettings | null;
  inspection?: SpectrumInspection | null;
  equalAspect?: boolean;
  onSetEqualAspect?: (on: boolean) => void;
  selectedPointIdx?: number | null;
  onSelectPoint?: (index: number | null) => void;
};

/** The selected spectrum's Nyquist chart with its fit, splits and exclusions; no split editing. */
function SelectedNyquist({ ctx, compact }: { ctx: EisBatchSlotContext; compact: boolean }) {
  const spectrum = ctx.selected;
  if (!spectrum) return null;
  const equal = ctx.equalAspect ?? true;
  return (
    <NyquistPlot
      spectrum={spectrum}
      fit={ctx.fit}
      splitIndices={ctx.settings ? activeSplitsOf(ctx.settings, ctx.inspection ?? null) : []}
      canAdjustSplits={false}
      equalAspect={equal}
      onToggleEqualAspect={ctx.onSetEqualAspect ? () => ctx.onSetEqualAspect!(!equal) : undefined}
      excludedIndices={ctx.settings?.excludedIndices ?? []}
      selectedPointIdx={ctx.selectedPointIdx}
      onSelectPoint={ctx.onSelectPoint}
      compact={compact}
    />
  );
}

const saveBlob: SaveBlobFn = (name, data, filterName, stillValid) => saveBlobAtomically(name, data, filterName, undefined, undefined, stillValid);

/** Called by the workbench root: installs the DRT that follows a batch and keeps the views' state. */
export function useEisBatchRoot(ctx: EisBatchContext): { drtEngine: 'native' | 'matlab' } {
  return { drtEngine: useEisBatchController(ctx).state.engine };
}

// ---- batch --------------------------------------------------------------------------------------

export function BatchCanvasSlot({ ctx }: { ctx: EisBatchSlotContext }) {
  const c = useEisBatchController(ctx);
  const setOverride = ctx.hub?.setVoltageOverrides;
  return (
    <BatchTrendView
      rows={ctx.liveRows}
      axis={c.trendAxis}
      onChooseAxis={(axis) => c.set({ chosenTrendAxis: axis })}
      params={c.state.trendParams}
      onToggleParam={(p) => c.set((s) => ({ trendParams: toggleTrendParam(s.trendParams, p) }))}
      selectedKey={ctx.selectedKey}
      onSelectRow={(i) => ctx.actions.selectIndex(i)}
      onInspectRow={(i) => {
        ctx.actions.selectIndex(i);
        ctx.onSelectSubView('single');
      }}
      onSetPotentialOverride={(key, text) => setOverride?.((prev) => ({ ...prev, [key]: text }))}
      drtCache={c.cache}
      drtTagByIdentity={c.tagByIdentity}
      drtConfigTag={c.configTag}
    />
  );
}

export function BatchInspectorSlot({ ctx }: { ctx: EisBatchSlotContext }) {
  const c = useEisBatchController(ctx);
  const setBatchConfig = ctx.hub?.setBatchConfig;
  const selected = ctx.liveRows.find((r) => r.key === ctx.selectedKey) ?? null;
  return (
    <BatchPanel
      rows={ctx.liveRows}
      config={ctx.batchConfig}
      onChangeConfig={setBatchConfig ? (patch: Partial<EisBatchConfig>) => setBatchConfig((prev) => ({ ...prev, ...patch })) : undefined}
      busy={ctx.busyText !== null}
      drtWithBatch={c.state.drtWithBatch}
      onSetDrtWithBatch={(on) => c.set({ drtWithBatch: on })}
      onFitQueue={() => void c.fitQueue()}
      onRefitStale={() => void c.refitStale()}
      onLockUniform={(model) => void c.lockUniform(model)}
      onExportSummary={() => void c.exportSummary()}
      onExportOrigin={() => void c.exportOrigin()}
      originStylePreset={ctx.originStylePreset}
      onSetOriginStylePreset={ctx.onSetOriginStylePreset}
      trendAxis={c.trendAxis}
      selected={selected}
      onInspectSelected={() => ctx.onSelectSubView('single')}
      preview={selected ? <SelectedNyquist ctx={ctx} compact /> : null}
    />
  );
}

// ---- DRT ----------------------------------------------------------------------------------------

export function DrtCanvasSlot({ ctx }: { ctx: EisBatchSlotContext }) {
  const c = useEisBatchController(ctx);
  useMatlabDefaults(ctx.host);
  return (
    <DrtView
      drtMode={c.state.engine}
      nativeEntries={c.cache.entries}
      nativeResults={c.nativeResults}
      currentDrtOptionTag={c.configTag}
      currentDrtOptionTagByIdentity={c.tagByIdentity}
      matlabResults={c.matlabResults}
      emptyChart={ctx.spectra.length > 0 ? <SelectedNyquist ctx={ctx} compact={false} /> : null}
    />
  );
}

export function DrtInspectorSlot({ ctx }: { ctx: EisBatchSlotContext }) {
  const c = useEisBatchController(ctx);
  const first = c.nativeResults[0];
  return (
    <DrtSidePanel
      queueLength={ctx.spectra.length}
      engine={c.state.engine}
      onSetEngine={(engine) => c.set({ engine })}
      scope={c.state.scope}
      onSetScope={(scope) => c.set({ scope })}
      drtConfig={c.drtConfig}
      onChangeDrtConfig={c.setDrtConfig}
      pointsPerDecade={c.state.pointsPerDecade}
      onSetPointsPerDecade={(ppd) => c.set({ pointsPerDecade: clampPointsPerDecade(ppd) })}
      nativeResultCount={c.nativeResults.length}
      firstGridSize={first && Array.isArray(first.tau_s) ? first.tau_s.length : null}
      busy={ctx.busyText !== null}
      onRunNative={() => void c.runNativeDrt()}
      onExportNative={() => void c.exportNativeDrt()}
      matlabForm={c.state.matlabForm}
      onChangeMatlabForm={c.setMatlabForm}
      matlabResult={c.state.matlabResult}
      onClearMatlabResult={() => c.set({ matlabResult: null })}
      onRunMatlab={() => void c.runMatlabDrt()}
      onReexportMatlab={() => void c.reexportMatlab()}
      onPickExecutable={() => pickOrTell(pickExecutable, ctx.notify)}
      onPickDirectory={() => pickOrTell(pickDirectory, ctx.notify)}
    />
  );
}

/** A native picker whose failure (no dialogs in a browser tab) is told to the user, not swallowed. */
async function pickOrTell(pick: () => Promise<string | null>, notify: EisBatchContext['notify']): Promise<string | null> {
  try {
    return await pick();
  } catch (error) {
    notify(failureText(error), 'warn');
    return null;
  }
}

/** The inspector subtitle of the DRT view by engine. */
export function drtInspectorSubtitle(engine: 'native' | 'matlab'): string {
  return engine === 'matlab' ? 'MATLAB DRTtools 桥接参数' : 'L-DRT 电感联合与 GCV/L-curve 选参';
}

/** The engine text of the DRT view's bar. */
export function drtEngineText(engine: 'native' | 'matlab'): string {
  return engine === 'matlab' ? 'MATLAB DRTtools' : '内置 Gaussian-RBF';
}

// ---- variable temperature ----------------------------------------------------------------------

function useVariableTemperature(ctx: EisBatchContext) {
  const c = useEisBatchController(ctx);
  const hub = ctx.hub;
  const tempOverrides = hub?.tempOverrides ?? c.state.localTempOverrides;
  const conductivityState: ConductivityState = hub?.conductivityState ?? c.state.localConductivityState ?? DEFAULT_CONDUCTIVITY_STATE;
  const { arrheniusMetric: metric, arrheniusForm: form, arrheniusSample: sample, arrheniusMode: mode } = c.state;
  const points = useMemo(
    () => buildEtPoints(ctx.spectra, ctx.fitsByKey, ctx.settingsByKey, ctx.dirtyByKey, metric, ctx.voltageOverrides, tempOverrides),
    [ctx.spectra, ctx.fitsByKey, ctx.settingsByKey, ctx.dirtyByKey, metric, ctx.voltageOverrides, tempOverrides],
  );
  const arrhenius = useMemo(() => fitSampleArrhenius({ eisPoints: points, arrheniusForm: form, selectedSample: sample }), [points, form, sample]);
  const setTemp = (key: string, text: string) => {
    if (hub?.tempOverrides && hub.setTempOverrides) hub.setTempOverrides((prev) => ({ ...prev, [key]: text }));
    else c.set((s) => ({ localTempOverrides: { ...s.localTempOverrides, [key]: text } }));
  };
  const setConductivity = (next: ConductivityState) => {
    if (hub?.conductivityState && hub.setConductivityState) hub.setConductivityState(() => next);
    else c.set({ localConductivityState: next });
  };
  const choices = {
    mode,
    onSetMode: (m: typeof mode) => c.set({ arrheniusMode: m }),
    form,
    onSetForm: (f: typeof form) => c.set({ arrheniusForm: f }),
    metric,
    onSetMetric: (m: typeof metric) => c.set({ arrheniusMetric: m }),
    onSetSample: (s: string) => c.set({ arrheniusSample: s }),
  };
  return { c, points, arrhenius, tempOverrides, conductivityState, setTemp, setConductivity, choices };
}

export function ArrheniusCanvasSlot({ ctx }: { ctx: EisBatchSlotContext }) {
  const v = useVariableTemperature(ctx);
  const hub = ctx.hub;
  return (
    <VariableTemperatureView
      points={v.points}
      spectra={ctx.spectra}
      arrhenius={v.arrhenius}
      {...v.choices}
      voltageOverrides={ctx.voltageOverrides}
      tempOverrides={v.tempOverrides}
      onChangeVoltageOverride={(key, text) => hub?.setVoltageOverrides?.((prev) => ({ ...prev, [key]: text }))}
      onChangeTempOverride={v.setTemp}
      onClearOverrides={() => {
        hub?.setVoltageOverrides?.(() => ({}));
        if (hub?.tempOverrides && hub.setTempOverrides) hub.setTempOverrides(() => ({}));
        else v.c.set({ localTempOverrides: {} });
        ctx.notify(MSG_OVERRIDES_CLEARED, 'info');
      }}
      onJumpToSingle={() => {
        ctx.actions.selectIndex(0);
        ctx.onSelectSubView('single');
      }}
      conductivityState={v.conductivityState}
      onChangeConductivityState={v.setConductivity}
      projectEpoch={ctx.projectEpoch}
      onNotify={(text, kind) => ctx.notify(text, kind)}
      saveBlob={saveBlob}
    />
  );
}

export function ArrheniusInspectorSlot({ ctx }: { ctx: EisBatchSlotContext }) {
  const v = useVariableTemperature(ctx);
  return (
    <VariableTemperaturePanel
      points={v.points}
      queueLength={ctx.spectra.length}
      arrhenius={v.arrhenius}
      {...v.choices}
      onJumpToBatch={() => ctx.onSelectSubView('batch')}
      onExport={async () => {
        const analysis = computeConductivityArrhenius({ eisPoints: v.points, eisSpectra: ctx.spectra, state: v.conductivityState });
        if (!variableTemperatureExportHasData(v.arrhenius.result?.points.length ?? 0, analysis.rows)) {
          ctx.notify(MSG_ARRHENIUS_EXPORT_NEEDS_DATA, 'warn');
          return null;
        }
        const epoch = ctx.projectEpoch;
        const stillValid = () => ctx.host.projectEpoch() === epoch;
        return exportEisArrheniusWorkbook(
          {
            eisPoints: v.points,
            eisSpectra: ctx.spectra,
            conductivityState: v.conductivityState,
            metric: v.choices.metric,
            form: v.choices.form,
            selectedSample: v.arrhenius.effectiveSample,
          },
          (text, kind) => ctx.notify(text, kind),
          saveBlob,
          stillValid,
        );
      }}
    />
  );
}
