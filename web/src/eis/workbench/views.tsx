// The canvas and inspector content of each sub-view of the EIS workbench. Each view receives the
// root's `WorkbenchViewContext` (the selected spectrum with its settings, fit and status, the live
// rows, the queue maps and the actions) and reports through callbacks.
import { memo, useMemo } from 'react';
import { saveBlobAtomically } from '../../shell/bridge/saveBlob';
import type { NotifyFn } from '../../shell/notify/toastModel';
import { EisDerivedPanel, EisDerivedSettings } from '../derivedViews';
import type { SaveBlobFn } from '../derivedViews/exports';
import type { DerivedQueueContext, EisDerivedState } from '../physics';
import { refitNeededByKey, type LiveBatchItem } from '../state/fitSettings';
import type { EisBatchConfig, EisFitSettings, FitOutcome, FitStatus, SettingsMap, SpectrumData, SpectrumInspection } from '../types';
import type { OriginStylePreset } from '../../shell/originClient';
import type { ExportFormat } from '../client/backend';
import type { BatchDrtCompanion, WorkbenchActions, WorkbenchHost } from './actions';
import { SingleSpectrumCanvas } from '../spectrumView/SingleSpectrumCanvas';
import { SingleSpectrumInspector } from '../spectrumView/SingleSpectrumInspector';
import type { BottomTab } from '../spectrumView/singleViewController';
import {
  ArrheniusCanvasSlot,
  ArrheniusInspectorSlot,
  BatchCanvasSlot,
  BatchInspectorSlot,
  DrtCanvasSlot,
  DrtInspectorSlot,
  type EisBatchHub,
} from '../batch/slots';

export type SubView = 'single' | 'derived' | 'batch' | 'arrhenius' | 'drt';

export const SUB_VIEWS: ReadonlyArray<[SubView, string]> = [
  ['single', '单谱精修'],
  ['derived', '物理派生量'],
  ['batch', '批量与趋势'],
  ['arrhenius', '变温活化能 E_a'],
  ['drt', 'DRT 弛豫'],
];

export function isSubView(value: unknown): value is SubView {
  return SUB_VIEWS.some(([key]) => key === value);
}

export const INSPECTOR_HEADINGS: Readonly<Record<SubView, [string, string]>> = {
  single: ['单谱模型与诊断', '等效电路、频段过滤与拟合诊断'],
  derived: ['物理派生量参数', 'Warburg 窗口、几何标定与复电容配置'],
  batch: ['批量条件与队列统计', '批量拟合策略、缺失标记与预览'],
  arrhenius: ['变温活化能与电导率', 'Arrhenius 线性回归与变温离子电导率'],
  drt: ['DRT 反演参数', 'L-DRT 电感联合与 GCV/L-curve 选参'],
};

/** Everything the root hands to a sub-view. */
export interface WorkbenchViewContext {
  spectra: readonly SpectrumData[];
  selected: SpectrumData | null;
  selectedKey: string | null;
  selectedIndex: number | null;
  settings: EisFitSettings | null;
  fit: FitOutcome | null;
  status: FitStatus;
  inspection: SpectrumInspection | null;
  liveRows: readonly LiveBatchItem[];
  fitsByKey: Readonly<Record<string, FitOutcome | undefined>>;
  settingsByKey: SettingsMap;
  dirtyByKey: Readonly<Record<string, boolean | undefined>>;
  batchErrors: Readonly<Record<string, string | undefined>>;
  voltageOverrides: Readonly<Record<string, string | undefined>>;
  batchConfig: EisBatchConfig;
  derivedState: EisDerivedState;
  onChangeDerivedState: (next: EisDerivedState) => void;
  onPullOcvSlope?: () => ReturnType<NonNullable<Parameters<typeof EisDerivedSettings>[0]['onPullOcvSlope']>>;
  selectedPointIdx: number | null;
  onSelectPoint: (index: number | null) => void;
  /** Overlay of several spectra in the Nyquist view: the ticked spectra in queue order, else the selected one. */
  overlayMode: boolean;
  onSetOverlayMode: (on: boolean) => void;
  overlayKeys: readonly string[];
  overlaySeries: readonly SpectrumData[];
  equalAspect: boolean;
  onSetEqualAspect: (on: boolean) => void;
  lowerChartTab: BottomTab;
  onSetLowerChartTab: (tab: BottomTab) => void;
  exportFormat: ExportFormat;
  onSetExportFormat: (format: ExportFormat) => void;
  originStylePreset: OriginStylePreset;
  onSetOriginStylePreset: (preset: OriginStylePreset) => void;
  projectEpoch: number;
  busyText: string | null;
  isDesktop: boolean;
  actions: WorkbenchActions;
  /** The root's action host (latest state, apply, busy text, epoch), for the views' own controllers. */
  host: WorkbenchHost;
  /** Set by the DRT runs: the native DRT computed along with a whole-queue batch fit. */
  batchDrtCompanion: { current: BatchDrtCompanion | null };
  /** The hub's values and setters that the batch, DRT and variable-temperature views change. */
  hub?: EisBatchHub;
  notify: NotifyFn;
  onSelectSubView: (view: SubView) => void;
}

const saveDerivedBlob: SaveBlobFn = (name, data, filterName, stillValid) => saveBlobAtomically(name, data, filterName, undefined, undefined, stillValid);

// ---- single spectrum -----------------------------------------------------------------------------

function SingleCanvasView({ ctx }: { ctx: WorkbenchViewContext }) {
  return <SingleSpectrumCanvas ctx={ctx} />;
}

function SingleInspector({ ctx }: { ctx: WorkbenchViewContext }) {
  return <SingleSpectrumInspector ctx={ctx} />;
}

// ---- derived quantities ---------------------------------------------------------------------------

/**
 * What the derived-quantity panel and its settings both take from the workbench. Its dirty map
 * marks every fit that is not current by fitStatusOf (not only those flagged dirty), so a stale
 * fit's Rs never enters the Mott–Schottky series or the derived workbook.
 */
function useDerivedCommonProps(ctx: WorkbenchViewContext) {
  const { spectra, fitsByKey, settingsByKey, dirtyByKey } = ctx;
  const staleByKey = useMemo(
    () => refitNeededByKey(spectra, fitsByKey, settingsByKey, dirtyByKey),
    [spectra, fitsByKey, settingsByKey, dirtyByKey],
  );
  return {
    spectrum: ctx.selected,
    fit: ctx.fit,
    isFitDirty: ctx.status.needsRefit,
    excludedIndices: ctx.settings?.excludedIndices ?? [],
    state: ctx.derivedState,
    onChangeState: ctx.onChangeDerivedState,
    allSpectra: ctx.spectra,
    fitsByKey: ctx.fitsByKey,
    settingsByKey: ctx.settingsByKey as DerivedQueueContext['settingsByKey'],
    dirtyByKey: staleByKey,
    voltageOverrides: ctx.voltageOverrides,
  };
}

function DerivedCanvas({ ctx }: { ctx: WorkbenchViewContext }) {
  return (
    <EisDerivedPanel
      {...useDerivedCommonProps(ctx)}
      selectedPointIdx={ctx.selectedPointIdx}
      onSelectPoint={ctx.onSelectPoint}
    />
  );
}

function DerivedInspector({ ctx }: { ctx: WorkbenchViewContext }) {
  return (
    <EisDerivedSettings
      {...useDerivedCommonProps(ctx)}
      projectEpoch={ctx.projectEpoch}
      busyText={ctx.busyText}
      onNotify={ctx.notify}
      onPullOcvSlope={ctx.onPullOcvSlope}
      saveBlob={saveDerivedBlob}
    />
  );
}

// ---- dispatch ------------------------------------------------------------------------------------

function CanvasView({ view, ctx }: { view: SubView; ctx: WorkbenchViewContext }) {
  switch (view) {
    case 'single':
      return <SingleCanvasView ctx={ctx} />;
    case 'derived':
      return <DerivedCanvas ctx={ctx} />;
    case 'batch':
      return <BatchCanvasSlot ctx={ctx} />;
    case 'arrhenius':
      return <ArrheniusCanvasSlot ctx={ctx} />;
    case 'drt':
      return <DrtCanvasSlot ctx={ctx} />;
  }
}

function InspectorView({ view, ctx }: { view: SubView; ctx: WorkbenchViewContext }) {
  switch (view) {
    case 'single':
      return <SingleInspector ctx={ctx} />;
    case 'derived':
      return <DerivedInspector ctx={ctx} />;
    case 'batch':
      return <BatchInspectorSlot ctx={ctx} />;
    case 'arrhenius':
      return <ArrheniusInspectorSlot ctx={ctx} />;
    case 'drt':
      return <DrtInspectorSlot ctx={ctx} />;
  }
}

export const WorkbenchCanvas = memo(CanvasView);
export const WorkbenchInspector = memo(InspectorView);
