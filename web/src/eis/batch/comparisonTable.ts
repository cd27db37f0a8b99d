// Cells of the batch comparison table: one row per queued spectrum with its fitted resistances,
// the fit's quality, the first two peaks of its cached native DRT and its status. The DRT cells
// show "待重算" while the cached result was computed under other DRT settings than now.
import { formatAdaptive } from '../../shell/bridge/numberFormat';
import { drtCellState, drtSpectrumIdentity } from '../drt/drtLogic';
import type { DrtCache } from '../state/drtCache';
import { describeAppliedConditions, interfaceResistanceOf, type LiveBatchItem } from '../state/fitSettings';
import { formatQueueConditionLabel } from '../state/queueOrder';
import type { FitState, NativeDrtPeak } from '../types';
import { trendParamValue } from './trendGeometry';

export const COMPARISON_RESISTANCE_COLUMNS = ['R_s (Ω)', 'R_{SEI} (Ω)', 'R_ct (Ω)', 'R_{int} (Ω)', 'W_{o,R} (Ω)'] as const;
export const DRT_STALE_TOOLTIP = 'DRT 反演参数已修改，请重新运行 DRT';

export const STATUS_TEXT: Readonly<Record<FitState, string>> = {
  stale: '待重算',
  ok: '正常',
  warn: '警告',
  failed: '失败',
  unfitted: '未拟合',
};

export type StatusTone = 'warn' | 'warn-strong' | 'ok' | 'err' | 'muted';

export function statusTone(state: FitState): StatusTone {
  if (state === 'stale') return 'warn-strong';
  if (state === 'warn') return 'warn';
  if (state === 'ok') return 'ok';
  if (state === 'failed') return 'err';
  return 'muted';
}

export type DrtCells =
  | { kind: 'none' }
  | { kind: 'stale' }
  | { kind: 'peaks'; tau1: string; r1: string; tau2: string; r2: string };

export type ComparisonRow = {
  position: number;
  key: string;
  fileName: string;
  /** Other axes than voltage: the queue condition label, or "—". */
  annotation: string;
  /** Voltage axis: the field's text (the override, else the file name's potential) and placeholder. */
  potentialText: string;
  potentialPlaceholder: string;
  model: string;
  modelTooltip: string;
  resistances: string[];
  chi2: string;
  drt: DrtCells;
  status: string;
  statusTone: StatusTone;
  points: string;
};

const MISSING = '—';
const sig = (v: number | null | undefined, digits: number) => formatAdaptive(v, digits);

function peakCells(peaks: readonly NativeDrtPeak[]): DrtCells {
  const p1 = peaks[0];
  const p2 = peaks[1];
  return {
    kind: 'peaks',
    tau1: p1 ? sig(p1.tau_s, 3) : MISSING,
    r1: p1 ? sig(p1.area_r_ohm, 3) : MISSING,
    tau2: p2 ? sig(p2.tau_s, 3) : MISSING,
    r2: p2 ? sig(p2.area_r_ohm, 3) : MISSING,
  };
}

/**
 * One table row. `tagByIdentity` holds the current cache tag of every queued spectrum's identity;
 * `configTag` stands in for an identity without one.
 */
export function comparisonRow(
  item: LiveBatchItem,
  cache: DrtCache,
  tagByIdentity: Readonly<Record<string, string>>,
  configTag: string,
): ComparisonRow {
  const fit = item.fit;
  const fromName = item.coords.voltageV;
  const hasName = typeof fromName === 'number' && Number.isFinite(fromName);
  const identity = drtSpectrumIdentity(item.spectrum);
  const tag = Object.prototype.hasOwnProperty.call(tagByIdentity, identity) ? tagByIdentity[identity] : configTag;
  const drtState = drtCellState(cache, item.spectrum, tag);
  const applied = fit?.applied_conditions;
  return {
    position: item.index,
    key: item.key,
    fileName: item.fileName,
    annotation: formatQueueConditionLabel(item.coords, item.potential) ?? MISSING,
    potentialText: item.potential.overrideRaw !== '' ? item.potential.overrideRaw : hasName ? String(fromName) : '',
    potentialPlaceholder: hasName ? (fromName as number).toFixed(2) : '输入 V',
    model: fit ? fit.model_label : MISSING,
    modelTooltip: fit ? describeAppliedConditions(fit, item.settings) : '',
    resistances: [
      sig(trendParamValue(fit, 'Rs'), 4),
      sig(trendParamValue(fit, 'Rsei'), 4),
      sig(trendParamValue(fit, 'Rct'), 4),
      sig(interfaceResistanceOf(fit), 4),
      sig(trendParamValue(fit, 'Wo_R'), 4),
    ],
    chi2: sig(fit?.statistics?.chi2_reduced ?? null, 3),
    drt: drtState.kind === 'current' ? peakCells(drtState.result.peaks ?? []) : drtState,
    status: STATUS_TEXT[item.badgeState],
    statusTone: statusTone(item.badgeState),
    points: applied ? `${applied.used_points}/${applied.total_points}pt` : '',
  };
}
