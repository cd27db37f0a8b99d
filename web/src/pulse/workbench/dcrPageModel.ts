// What the DCR page draws: the files shown, the voltage–time overview (full or pulse-zoom window)
// with its step labels, the trend of the chosen metric over the chosen x axis, the filtered pulse
// list and the summary counts. Pure; the page memoises it on its inputs.
import { formatNumberZh, formatResistance, shortenFileName, formatFixed } from '../../shell/bridge/numberFormat';
import type { CanonicalRow } from '../canonical/types';
import type { ChartPoint, ChartSeries } from './PulseChart';
import {
  chooseDcrXModeOver,
  dcrFilePoints,
  dcrStepLabels,
  prepareDcrSeries,
  pulseZoomEndMin,
  selectDcrWindow,
  type DcrExportSource,
  type PreparedDcrSeries,
  type DcrWindowMode,
  type DcrXMode,
  type DcrYMode,
} from './dcrTimeSeries';
import { eventPoint, type DcrEvent, type DcrMetricSpec, type DcrPoint, type PointState } from './viewModel';

export type DcrPointFilter = 'all' | PointState;

export const CHARGE_COLORS = ['#d5a755', '#eb7359', '#a998f2', '#ef9fce', '#c4cf64', '#f2b65c'];
const FALLBACK_COLOR = '#44B6C6';

export interface DcrPageFile {
  id: string;
  fileName: string;
  color: string | null;
  rows: readonly CanonicalRow[];
  /** The confirmed electrode area (positive), else null. */
  areaCm2: number | null;
}

export interface DcrPageInput {
  files: readonly DcrPageFile[];
  events: readonly DcrEvent[];
  metric: DcrMetricSpec;
  allFiles: boolean;
  selectedId: string | null;
  visibleIds: readonly string[];
  filter: DcrPointFilter;
  windowMode: DcrWindowMode;
  trimInitialRest: boolean;
  xAxisMode: string;
  yMode: DcrYMode;
}

export interface DcrListedEvent {
  event: DcrEvent;
  order: number;
  point: DcrPoint | null;
  file: DcrPageFile;
}

export interface DcrPageModel {
  shownFiles: DcrPageFile[];
  selectedFile: DcrPageFile | null;
  overview: { series: ChartSeries[]; pulseZoomEndMin: number; trimmedCount: number; eventByPointId: Map<string, DcrEvent>; fileByPointId: Map<string, string> };
  trend: {
    series: ChartSeries[];
    effectiveXMode: DcrXMode;
    xLabel: string;
    yLabel: string;
    hasMissingAreaForAsr: boolean;
    eventByPointId: Map<string, DcrEvent>;
  };
  listed: DcrListedEvent[];
  /** `missing` counts target points without a result; `rejected` those computed and then rejected. */
  summary: { analysed: number; shownVisible: number; eventCount: number; usable: number; review: number; missing: number; rejected: number };
}

/** "—", hours from 3600 s, minutes from 60 s, else seconds; four significant digits. */
export function formatDurationZh(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '—';
  if (Math.abs(seconds) >= 3600) return `${formatNumberZh(seconds / 3600, 4)} h`;
  if (Math.abs(seconds) >= 60) return `${formatNumberZh(seconds / 60, 4)} min`;
  return `${formatNumberZh(seconds, 4)} s`;
}

export const POINT_STATE_TEXT: Record<PointState, string> = { usable: '已计算', review: '已计算 · 有提示', missing: '目标点缺失' };
export const chartStateOf = (s: PointState) => (s === 'usable' ? 'valid' : s === 'review' ? 'review' : 'not_computable');

/** A point whose resistance was computed and then rejected by a finding (it is withheld, not missing). */
export const isRejectedPoint = (p: DcrPoint | null | undefined): boolean => !!p && p.calculationState === 'computed' && p.qcStatus === 'rejected';

/** The state a table row or tooltip names: "拒绝" for a rejected result, else the point state's text. */
export function pointStatusText(p: DcrPoint | null | undefined): string {
  if (!p) return '—';
  return isRejectedPoint(p) ? '拒绝' : POINT_STATE_TEXT[p.state];
}

// The record-storage resolution codes say where a resolution came from; they accompany every result of a
// file and explain no single verdict.
const PROVENANCE_CODE = /^(current|voltage)_resolution_(inferred_from_record_storage|profile_provisional|advanced_override|unavailable)$/;

/**
 * A point's finding codes, the cause first: the product's own codes (absent or duplicate result), then
 * the findings that rejected it, then those that ask for review, and the resolution-provenance codes last.
 */
export function dcrReasonCodes(p: DcrPoint | null | undefined): string[] {
  if (!p) return [];
  const status = new Map((p.scientificResult?.qcFindings ?? []).map((f) => [f.code, f.status]));
  const rank = (code: string) => (status.get(code) === 'rejected' ? 0 : PROVENANCE_CODE.test(code) ? 2 : 1);
  const ordered = p.qcCodes.map((code, i) => ({ code, i })).sort((a, b) => rank(a.code) - rank(b.code) || a.i - b.i);
  return [...p.productIssueCodes, ...ordered.map((x) => x.code)];
}

/** The point a table row shows: the current metric's, else the first with a reported resistance, else the first. */
export function shownPoint(event: DcrEvent, metricKey: string): DcrPoint | null {
  return eventPoint(event, metricKey) ?? event.points.find((p) => p.reportedResistanceOhm !== null) ?? event.points[0] ?? null;
}

function minutesText(min: number): string {
  const base = `${formatNumberZh(min, 5)} min`;
  return Math.abs(min) >= 60 ? `${base} (${(min / 60).toFixed(2)} h)` : base;
}

const X_TITLES: Record<DcrXMode, string> = {
  soc: 'SOC / %',
  ocv: 'OCV / V',
  pulse_index: 'Pulse #',
  legacy_cfx_time: 'Discharge Time / min',
  actual_time: 'Time / min',
};

export function formatDcrX(mode: DcrXMode, x: number): string {
  if (mode === 'soc') return `${formatNumberZh(x, 4)} %`;
  if (mode === 'ocv') return `${formatNumberZh(x, 4)} V`;
  if (mode === 'pulse_index') return `#${Math.round(x)}`;
  return `${formatFixed(Math.round(x), 0)} min`;
}

// Preparing a series sorts its rows; a file's rows never change, so each file is prepared once per trim setting.
const preparedCache = new WeakMap<readonly CanonicalRow[], Map<boolean, PreparedDcrSeries>>();
function preparedOf(rows: readonly CanonicalRow[], trim: boolean): PreparedDcrSeries {
  let byTrim = preparedCache.get(rows);
  if (!byTrim) preparedCache.set(rows, (byTrim = new Map()));
  let series = byTrim.get(trim);
  if (!series) byTrim.set(trim, (series = prepareDcrSeries(rows, trim)));
  return series;
}

export function buildDcrPageModel(input: DcrPageInput): DcrPageModel {
  const { files, metric } = input;
  const visible = new Set(input.visibleIds);
  const selectedFile = files.find((f) => f.id === input.selectedId) ?? files[0] ?? null;
  const shownFiles = input.allFiles ? [...files] : selectedFile ? [selectedFile] : [];
  const eventsOf = new Map<string, DcrEvent[]>();
  for (const e of input.events) {
    const list = eventsOf.get(e.dataset.datasetId);
    if (list) list.push(e);
    else eventsOf.set(e.dataset.datasetId, [e]);
  }
  const prepared = new Map(shownFiles.map((f) => [f.id, preparedOf(f.rows, input.trimInitialRest)]));

  // Overview: the time–voltage traces of the shown files.
  const limit = shownFiles.length > 3 ? 1300 : 1800;
  const zoomEnds = shownFiles.map((f) => pulseZoomEndMin(prepared.get(f.id)!, eventsOf.get(f.id) ?? []));
  const zoomOver = shownFiles.map((f, i) => (visible.has(f.id) ? zoomEnds[i] : null)).filter((z): z is number => z !== null);
  const zoomEnd = Math.max(0, ...(zoomOver.length > 0 ? zoomOver : zoomEnds));
  const eventByOverviewId = new Map<string, DcrEvent>();
  const fileByOverviewId = new Map<string, string>();
  let trimmedCount = 0;
  const overviewSeries: ChartSeries[] = shownFiles.map((f) => {
    const series = prepared.get(f.id)!;
    if (series.trimmedInitialRest) trimmedCount++;
    const events = eventsOf.get(f.id) ?? [];
    const labels = dcrStepLabels(series.rows, events, metric, formatResistance);
    const firstStep = series.rows[0];
    const points: ChartPoint[] = selectDcrWindow(series, zoomEnd, input.windowMode, limit).map(({ row, minutes, voltageV }) => {
      const info = labels.get(row.analysisStepId);
      const id = `${f.id}:${row.rowId}`;
      fileByOverviewId.set(id, f.id);
      if (info) eventByOverviewId.set(id, info.event);
      const phase =
        info?.label ??
        (firstStep && row.analysisStepId === firstStep.analysisStepId && row.canonicalStepType === 'rest'
          ? '首段开路静置'
          : row.canonicalStepType === 'rest'
            ? '静置段'
            : row.canonicalStepType === 'charge'
              ? '恒流充电段'
              : '恒流放电段');
      const rows = [
        { label: series.trimmedInitialRest ? '放电计时' : '总时间', value: minutesText(minutes) },
        ...(series.trimmedInitialRest ? [{ label: '原始总时间', value: minutesText(row.elapsedTimeS / 60) }] : []),
        { label: '电压', value: `${voltageV.toFixed(4)} V` },
        { label: '电流', value: `${(row.currentA * 1000).toFixed(4)} mA` },
        { label: '工步阶段', value: phase },
      ];
      return { id, x: minutes, y: voltageV, tooltipTitle: f.fileName, tooltipRows: rows, tooltipHint: info ? '点击查看该脉冲审计详情' : undefined };
    });
    return { id: f.id, label: shortenFileName(f.fileName, 28), color: f.color ?? FALLBACK_COLOR, markers: false, points };
  });

  // Trend: one point per event of the chosen metric.
  const matches = (e: DcrEvent) => {
    if (input.filter === 'all') return true;
    const p = eventPoint(e, metric.key);
    return (p?.state ?? 'missing') === input.filter;
  };
  const sources: DcrExportSource[] = shownFiles.map((f) => ({
    sourceId: f.id,
    fileName: f.fileName,
    canonicalRows: f.rows,
    events: eventsOf.get(f.id) ?? [],
    electrodeAreaCm2: f.areaCm2,
    dcrMetricKey: metric.key,
  }));
  const preparedList = shownFiles.map((f) => prepared.get(f.id)!);
  const xMode = chooseDcrXModeOver(sources, preparedList, input.xAxisMode, metric.key);
  const eventByTrendId = new Map<string, DcrEvent>();
  const trendSeries: ChartSeries[] = [];
  sources.forEach((src, n) => {
    const f = shownFiles[n];
    const fp = dcrFilePoints(src, preparedList[n], { xMode, metricKey: metric.key, yMode: input.yMode });
    const groups = new Map<string, ChartSeries>();
    for (const p of fp.points) {
      const e = p.event;
      if (!e || !matches(e) || p.x === null) continue;
      const point = eventPoint(e, metric.key);
      const seriesId = fp.hasBidirectional ? `${f.id}:${p.polarity}` : f.id;
      let s = groups.get(seriesId);
      if (!s) {
        s = fp.hasBidirectional
          ? {
              id: seriesId,
              label: `${shortenFileName(f.fileName, 24)} (${p.polarity === 'charge' ? '回充' : '放电'})`,
              color: p.polarity === 'charge' ? CHARGE_COLORS[n % CHARGE_COLORS.length] : (f.color ?? FALLBACK_COLOR),
              points: [],
            }
          : { id: f.id, label: shortenFileName(f.fileName, 28), color: f.color ?? FALLBACK_COLOR, points: [] };
        groups.set(seriesId, s);
      }
      const state = point?.state ?? 'missing';
      const asr = input.yMode === 'asr_ohm_cm2';
      const id = `${e.eventKey}:${metric.key}`;
      eventByTrendId.set(id, e);
      const rows = [
        { label: X_TITLES[xMode], value: `${formatDcrX(xMode, p.x)}（脉冲 #${p.order}）` },
        ...(fp.hasBidirectional ? [{ label: '脉冲方向', value: p.polarity === 'charge' ? '充电 / 回充' : '放电' }] : []),
        {
          label: `${metric.label}${asr ? ' ASR' : ''}`,
          value: asr ? (p.y === null ? '待填写极片面积' : `${formatNumberZh(p.y, 4)} Ω·cm²`) : formatResistance(p.rawOhm),
        },
        ...(asr ? [{ label: '原始内阻', value: formatResistance(p.rawOhm) }] : []),
        { label: '脉冲前 SOC', value: e.socPrePulsePct === null ? '—' : `${formatNumberZh(e.socPrePulsePct, 4)} %` },
        { label: '静置基线 OCV', value: e.ocvBaselineV === null ? '—' : `${e.ocvBaselineV.toFixed(4)} V` },
        { label: '状态', value: e.earlyCutoffTerminated ? '触发早截断 · 需复核' : pointStatusText(point) },
        { label: '实际采样', value: formatDurationZh(point?.scientificResult?.actualElapsedFromTransitionS ?? null) },
      ];
      s.points.push({
        id,
        x: p.x,
        y: p.y ?? Number.NaN,
        label: `${shortenFileName(f.fileName, 30)} · 脉冲 #${p.order}`,
        state: isRejectedPoint(point) ? 'rejected' : e.earlyCutoffTerminated && state !== 'missing' ? 'review' : chartStateOf(state),
        tooltipTitle: f.fileName,
        tooltipRows: rows,
        tooltipHint: '点击打开脉冲审计详情',
      });
    }
    trendSeries.push(...groups.values());
  });

  // Pulse list and summary.
  const listedFiles = shownFiles.filter((f) => !input.allFiles || visible.has(f.id));
  const listed: DcrListedEvent[] = [];
  for (const f of listedFiles) {
    (eventsOf.get(f.id) ?? []).forEach((event, i) => {
      if (matches(event)) listed.push({ event, order: i + 1, point: shownPoint(event, metric.key), file: f });
    });
  }
  const counted = listedFiles.flatMap((f) => eventsOf.get(f.id) ?? []);
  const stateCount = (s: PointState) => counted.filter((e) => (eventPoint(e, metric.key)?.state ?? 'missing') === s).length;
  const rejectedCount = counted.filter((e) => isRejectedPoint(eventPoint(e, metric.key))).length;
  return {
    shownFiles,
    selectedFile,
    overview: { series: overviewSeries, pulseZoomEndMin: zoomEnd, trimmedCount, eventByPointId: eventByOverviewId, fileByPointId: fileByOverviewId },
    trend: {
      series: trendSeries,
      effectiveXMode: xMode,
      xLabel: X_TITLES[xMode],
      yLabel: input.yMode === 'asr_ohm_cm2' ? 'ASR / Ω·cm²' : 'DCR / Ω',
      hasMissingAreaForAsr: input.yMode === 'asr_ohm_cm2' && shownFiles.some((f) => !(f.areaCm2 !== null && f.areaCm2 > 0)),
      eventByPointId: eventByTrendId,
    },
    listed,
    summary: {
      analysed: files.length,
      shownVisible: input.allFiles ? files.filter((f) => visible.has(f.id)).length : files.length,
      eventCount: counted.length,
      usable: stateCount('usable'),
      review: stateCount('review'),
      missing: stateCount('missing') - rejectedCount,
      rejected: rejectedCount,
    },
  };
}
