// What the GITT page shows of its analysed files: step labels for tooltips and clicks, the voltage–
// time overview and the comparison chart series with their tooltips, the event filter groups and
// the label maps of the pulse table. Pure functions of the analysed files and the view state.
import { formatCompactZh, formatFixed, formatNumberZh, formatResistance, shortenFileName } from '../../shell/bridge/numberFormat';
import type { GittSequencePulse } from '../science/sequenceProfile';
import type { ChartPoint, ChartSeries } from './PulseChart';
import type { TooltipRow } from './ChartTooltip';
import { cfxComparisonEligible, cfxProtocolRows, type AnalysedGittFile } from './gittPlotSource';
import { reduceVoltagePreserving, rowsInTimeOrder, rowTimeNs } from './plotRows';
import type { GittXAxisMode, GittYMetricMode } from '../export/plotSources';

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);
const CHARGE_COLORS = ['#d5a755', '#eb7359', '#a998f2', '#ef9fce', '#c4cf64', '#f2b65c'];
export const GITT_DEFAULT_COLOR = '#44B6C6';

/** A file on the GITT page: its analysis and its display colour. */
export interface GittPageFile extends AnalysedGittFile {
  color: string;
}

export type GittEventFilter = 'main' | 'two_phase' | 'cutoff' | 'rest' | 'all';

export interface StepInfo {
  pulseId: string;
  order: number;
  phase: string;
}

/**
 * Step id → the pulse it belongs to. CFx files take the program events (pulse step and post-rest);
 * others match each pulse to the step that equals or ends its id, else the non-rest step at its
 * order; the rest after a pulse step becomes its post-rest.
 */
export function stepInfoOf(file: AnalysedGittFile): Map<string, StepInfo> {
  const out = new Map<string, StepInfo>();
  const phaseOf = (pol: string) => (pol === 'charge' ? '恒流充电脉冲' : '恒流放电脉冲');
  if (file.sequenceProfile.isCfxComparative && file.cfxLit) {
    for (const e of file.cfxLit.programExecution.allEvents) {
      out.set(e.pulseAnalysisStepId, { pulseId: e.sourcePulseId, order: e.sourceOrder, phase: phaseOf(e.stepPolarity) });
      if (e.postRestAnalysisStepId) out.set(e.postRestAnalysisStepId, { pulseId: e.sourcePulseId, order: e.sourceOrder, phase: '后静置弛豫' });
    }
    return out;
  }
  const steps: { id: string; rest: boolean }[] = [];
  const seen = new Set<string>();
  for (const r of rowsInTimeOrder(file.rows)) {
    if (seen.has(r.analysisStepId)) continue;
    seen.add(r.analysisStepId);
    steps.push({ id: r.analysisStepId, rest: r.canonicalStepType === 'rest' });
  }
  const loaded = steps.filter((s) => !s.rest);
  const byId = new Map(steps.map((s, k) => [s.id, k]));
  // A pulse id names its step directly or as the text after one of its colons.
  const stepIndexOf = (pulseId: string): number | undefined => {
    if (byId.has(pulseId)) return byId.get(pulseId);
    for (let c = pulseId.indexOf(':'); c >= 0; c = pulseId.indexOf(':', c + 1)) {
      const k = byId.get(pulseId.slice(c + 1));
      if (k !== undefined) return k;
    }
    return undefined;
  };
  file.sequenceProfile.pulses.forEach((p, i) => {
    const direct = stepIndexOf(p.pulseId);
    const step = direct !== undefined ? steps[direct] : (loaded[p.sourceOrder - 1] ?? loaded[i]);
    if (!step) return;
    const info = { pulseId: p.pulseId, order: p.sourceOrder, phase: phaseOf(p.polarity) };
    out.set(step.id, info);
    const k = direct ?? byId.get(step.id)!;
    const next = steps[k + 1];
    if (next && next.rest && !out.has(next.id)) out.set(next.id, { ...info, phase: '后静置弛豫' });
  });
  return out;
}

export const overviewPointId = (datasetId: string, rowId: string) => `${datasetId}:${rowId}`;

/** The voltage–time overview: each file from its own first row, at most 1600 points per file. */
export function gittOverviewSeries(
  files: readonly GittPageFile[],
  steps: ReadonlyMap<string, Map<string, StepInfo>>,
): { series: ChartSeries[]; pulseOfPoint: Map<string, { datasetId: string; pulseId: string }> } {
  const pulseOfPoint = new Map<string, { datasetId: string; pulseId: string }>();
  const series = files.map((f) => {
    const ordered = rowsInTimeOrder(f.sequenceProfile.isCfxComparative ? cfxProtocolRows(f.rows, f.cfxLit) : f.rows);
    const t0 = ordered.length ? rowTimeNs(ordered[0]) : 0n;
    const info = steps.get(f.datasetId);
    const label = `${f.sequenceProfile.materialDisplayName} · ${f.fileName}`;
    const points: ChartPoint[] = reduceVoltagePreserving(ordered, 1600).map((r) => {
      const minutes = Number(rowTimeNs(r) - t0) / 6e10;
      const step = info?.get(r.analysisStepId);
      if (step) pulseOfPoint.set(overviewPointId(f.datasetId, r.rowId), { datasetId: f.datasetId, pulseId: step.pulseId });
      const rows: TooltipRow[] = [
        { label: '时间', value: `${formatNumberZh(minutes, 5)} min${minutes >= 60 ? ` (${formatFixed(minutes / 60, 2)} h)` : ''}` },
        { label: '电压', value: `${formatFixed(r.voltageV, 4)} V` },
        { label: '电流', value: `${formatFixed(r.currentA * 1000, 4)} mA` },
        {
          label: '工步阶段',
          value: step ? `脉冲 #${step.order} (${step.phase})` : r.canonicalStepType === 'rest' ? '静置段' : r.canonicalStepType === 'charge' ? '充电段' : '放电段',
        },
      ];
      return {
        id: overviewPointId(f.datasetId, r.rowId),
        x: minutes,
        y: r.voltageV,
        state: 'neutral',
        tooltipTitle: label,
        tooltipRows: rows,
        tooltipHint: step ? '点击切换至该脉冲单段诊断图' : undefined,
      };
    });
    return { id: f.datasetId, label: `${f.sequenceProfile.materialDisplayName} · ${shortenFileName(f.fileName, 28)}`, color: f.color, markers: false, points };
  });
  return { series, pulseOfPoint };
}

export interface ComparisonOptions {
  xMode: GittXAxisMode;
  yMode: GittYMetricMode;
  hideTwoPhase: boolean;
  hideFo: boolean;
  /** Files whose curves are hidden (their series are dropped; axis symbol and direction from the others). */
  hiddenIds?: ReadonlySet<string>;
}

export interface ComparisonModel {
  series: ChartSeries[];
  xLabel: string;
  yLabel: string;
  yLog: boolean;
  reverseX: boolean;
  symbol: string;
  /** Chart point id → its file and pulse. */
  owner: Map<string, { datasetId: string; pulseId: string }>;
}

export const comparisonPointId = (datasetId: string, pulseId: string) => `${datasetId}\u0000${pulseId}`;

const X_LABELS: Record<GittXAxisMode, string> = {
  voltage: 'Voltage / V',
  specific_capacity: 'Specific Capacity / mAh·g⁻¹',
  soc: 'SOC / %',
  progress: 'Half-cycle Progress / %',
};

function xOf(p: GittSequencePulse, mode: GittXAxisMode): number | null {
  const v = mode === 'voltage' ? p.medianVoltageV : mode === 'specific_capacity' ? p.cumulativeSpecificCapacityMahPerG : mode === 'soc' ? p.socPct : p.halfCycleProgressPct;
  return finite(v) ? v : null;
}

function yOf(p: GittSequencePulse, mode: GittYMetricMode): number | null {
  const v = mode === 'd_app' ? p.dAppCm2PerS : mode === 'overpotential' ? p.polarizationOverpotentialMv : p.apparentPulseResistanceOhm;
  if (!finite(v)) return null;
  return mode === 'd_app' && !(v > 0) ? null : v;
}

/** Whether a pulse enters the comparison chart under the page's switches. */
const resultIndex = new WeakMap<AnalysedGittFile['results'], Map<string, AnalysedGittFile['results'][number]>>();
function resultOf(file: AnalysedGittFile, pulseId: string) {
  let m = resultIndex.get(file.results);
  if (!m) resultIndex.set(file.results, (m = new Map(file.results.map((r) => [r.pulseId, r]))));
  return m.get(pulseId);
}

export function comparisonEligible(file: AnalysedGittFile, p: GittSequencePulse, o: Pick<ComparisonOptions, 'yMode' | 'hideTwoPhase' | 'hideFo'>): boolean {
  if (!(o.yMode === 'd_app' ? p.displayEligible : p.overpotentialEligible)) return false;
  if (o.hideTwoPhase && p.twoPhasePlateauSuspected) return false;
  if (o.yMode === 'd_app' && o.hideFo && p.sphericalFoBoundaryExceeded === true) return false;
  if (o.yMode === 'd_app' && file.sequenceProfile.isCfxComparative && file.cfxLit) {
    const r = resultOf(file, p.pulseId);
    if (r && !cfxComparisonEligible(r)) return false;
  }
  return true;
}

export function gittComparisonModel(files: readonly GittPageFile[], o: ComparisonOptions): ComparisonModel {
  const visible = files.filter((f) => !o.hiddenIds?.has(f.datasetId));
  const basis = visible.length ? visible : files;
  const symbols = new Set(basis.map((f) => f.sequenceProfile.diffusivitySymbolUi));
  const symbol = symbols.size === 1 ? [...symbols][0] : 'D_app';
  const owner = new Map<string, { datasetId: string; pulseId: string }>();
  const series: ChartSeries[] = [];
  files.forEach((f, n) => {
    // Hidden files keep their series, marked hidden, so their legend entries can bring them back.
    const hiddenFile = !!o.hiddenIds?.has(f.datasetId);
    const prof = f.sequenceProfile;
    const polarities = new Set(prof.pulses.map((p) => p.polarity));
    const bidirectional = prof.branches.length > 1 || polarities.size > 1;
    const material = prof.materialDisplayName;
    const groups = new Map<string, ChartSeries>();
    for (const p of [...prof.pulses].sort((a, b) => a.sourceOrder - b.sourceOrder)) {
      if (!comparisonEligible(f, p, o)) continue;
      const x = xOf(p, o.xMode);
      const y = yOf(p, o.yMode);
      if (x === null || y === null) continue;
      const pol = p.polarity === 'charge' ? 'Chg' : 'DChg';
      const key = bidirectional ? `${f.datasetId}:${p.branchId}` : f.datasetId;
      let s = groups.get(key);
      if (!s) {
        s = {
          id: key,
          label: bidirectional ? `${material} · ${shortenFileName(f.fileName, 20)} (${pol})` : `${material} · ${shortenFileName(f.fileName, 20)}`,
          color: bidirectional && p.polarity === 'charge' ? CHARGE_COLORS[n % CHARGE_COLORS.length] : f.color,
          points: [],
          hidden: hiddenFile,
        };
        groups.set(key, s);
      }
      const rows: TooltipRow[] = [{ label: '脉冲序号', value: `#${p.sourceOrder}${bidirectional ? ` (${pol})` : ''}` }];
      if (finite(p.medianVoltageV)) rows.push({ label: '中值电压', value: `${formatFixed(p.medianVoltageV, 4)} V` });
      if (finite(p.cumulativeSpecificCapacityMahPerG)) rows.push({ label: '比容量', value: `${formatNumberZh(p.cumulativeSpecificCapacityMahPerG, 4)} mAh·g⁻¹` });
      if (finite(p.socPct)) rows.push({ label: '校准 SOC', value: `${formatNumberZh(p.socPct, 4)}%` });
      if (finite(p.halfCycleProgressPct)) rows.push({ label: '半周进度', value: `${formatNumberZh(p.halfCycleProgressPct, 4)}%` });
      rows.push({ label: `${prof.diffusivitySymbolUi} (WH)`, value: finite(p.dAppCm2PerS) ? `${formatCompactZh(p.dAppCm2PerS, 4)} cm²·s⁻¹` : '—' });
      rows.push({ label: '扩散极化 η_{diff}', value: finite(p.polarizationOverpotentialMv) ? `${formatNumberZh(p.polarizationOverpotentialMv, 4)} mV` : '—' });
      rows.push({ label: '瞬态 iR 压降', value: finite(p.irDropMv) ? `${formatNumberZh(p.irDropMv, 4)} mV` : '—' });
      rows.push({ label: '表观脉冲电阻', value: formatResistance(p.apparentPulseResistanceOhm) });
      if (p.twoPhasePlateauSuspected) rows.push({ label: '物相提示', value: '疑似两相平台 (ΔE_s/ΔE_τ 微弱，扩散表观值仅供趋势参考)' });
      if (p.sphericalFoBoundaryExceeded) rows.push({ label: '球形 Fo 预警', value: '自洽 Fo > 0.05（超出短时近似边界，WH 球形值偏低；中位数已默认剔除）' });
      const id = comparisonPointId(f.datasetId, p.pulseId);
      owner.set(id, { datasetId: f.datasetId, pulseId: p.pulseId });
      s.points.push({
        id,
        x,
        y,
        label: `${s.label} · 脉冲 #${p.sourceOrder}`,
        state: p.twoPhasePlateauSuspected || p.sphericalFoBoundaryExceeded ? 'review' : 'neutral',
        tooltipTitle: `${material} · ${shortenFileName(f.fileName, 30)}`,
        tooltipRows: rows,
        tooltipHint: '点击切换上方单脉冲过程图',
      });
    }
    series.push(...groups.values());
  });
  const reverseX =
    o.xMode === 'voltage' && basis.length > 0 && basis.every((f) => f.sequenceProfile.electrodeRole !== 'anode' && !f.sequenceProfile.pulses.some((p) => p.polarity === 'charge'));
  return {
    series,
    xLabel: X_LABELS[o.xMode],
    yLabel: o.yMode === 'd_app' ? `${symbol} / cm²·s⁻¹` : o.yMode === 'overpotential' ? 'Overpotential η_diff / mV' : 'Pulse R_app / Ω',
    yLog: o.yMode === 'd_app',
    reverseX,
    symbol,
    owner,
  };
}

// ---- pulse table and its filter ------------------------------------------------------------------

export function eventFilterMatches(p: GittSequencePulse, filter: GittEventFilter, o: { hideTwoPhase: boolean; hideFo: boolean }): boolean {
  switch (filter) {
    case 'main':
      return (o.hideTwoPhase ? p.displayEligibleExcludingTwoPhase : p.displayEligible) && !(o.hideFo && p.sphericalFoBoundaryExceeded === true);
    case 'two_phase':
      return p.twoPhasePlateauSuspected;
    case 'cutoff':
      return p.termination === 'stop_voltage_terminated';
    case 'rest':
      return p.postRestState !== 'completed_standard_rest' && p.postRestState !== 'completed_rest';
    default:
      return true;
  }
}

export function eventFilterCounts(pulses: readonly GittSequencePulse[], o: { hideTwoPhase: boolean; hideFo: boolean }): Record<GittEventFilter, number> {
  const count = (f: GittEventFilter) => pulses.filter((p) => eventFilterMatches(p, f, o)).length;
  return { main: count('main'), two_phase: count('two_phase'), cutoff: count('cutoff'), rest: count('rest'), all: pulses.length };
}

export function terminationText(value: string | null | undefined, cfx: boolean): string {
  if (value === 'time_limit_reached') return cfx ? '达到 1200 s 上限' : '达到工步时间上限';
  if (value === 'stop_voltage_terminated') return cfx ? '触发 1.5 V 截止' : '触发截止电压提前结束';
  if (value === 'unknown_early_termination') return '提前结束，原因未知';
  return '未识别程序证据';
}

export function postRestText(value: string | null | undefined, cfx: boolean): string {
  if (value === 'completed_standard_rest') return '4 h 静置完成';
  if (value === 'completed_rest') return '后静置完成';
  if (value === 'file_end_truncated') return '文件末尾静置截断';
  if (value === 'ended_before_standard_rest') return cfx ? '静置未达到 4 h' : '静置未达设定时长';
  return '后静置缺失';
}

export function protocolStatusText(value: string): { text: string; state: string } {
  switch (value) {
    case 'compatible':
      return { text: '主序列', state: 'comparative' };
    case 'post_protocol_cutoff':
      return { text: '协议截止后数据', state: 'review' };
    case 'excluded_cutoff_early':
      return { text: '截止早停', state: 'review' };
    case 'incomplete_pulse':
      return { text: '未达到完整工步', state: 'missing' };
    case 'insufficient_rest':
      return { text: '静置不足', state: 'missing' };
    default:
      return { text: '需复核', state: value === 'review' ? 'review' : 'missing' };
  }
}

export function cfxClassificationText(value: string): { text: string; state: string } {
  switch (value) {
    case 'complete_1200s_standard_rest':
      return { text: '主比较序列', state: 'comparative' };
    case 'post_protocol_cutoff':
      return { text: '协议截止后数据', state: 'review' };
    case 'excluded_cutoff_early':
      return { text: '1.5 V 截止早停', state: 'review' };
    case 'excluded_post_rest_truncated':
      return { text: '静置未完成', state: 'missing' };
    case 'excluded_nonstandard_post_rest':
      return { text: '非标准静置', state: 'missing' };
    default:
      return { text: '未达到完整工步', state: 'missing' };
  }
}

/** "—", else hours from 3600 s, minutes from 60 s, else seconds, each with 4 significant digits. */
export function formatDurationZh(seconds: number | null | undefined): string {
  if (!finite(seconds)) return '—';
  if (seconds >= 3600) return `${formatNumberZh(seconds / 3600, 4)} h`;
  if (seconds >= 60) return `${formatNumberZh(seconds / 60, 4)} min`;
  return `${formatNumberZh(seconds, 4)} s`;
}

// ---- curve visibility ------------------------------------------------------------------------------

export type VisibilityAction = { kind: 'toggle'; id: string } | { kind: 'solo'; id: string } | { kind: 'select_all' } | { kind: 'invert' };

/**
 * The visible ids after an action over the available ids. An id names its file directly or as a
 * prefix before a colon ("{file}:{branch}"); ids that are not available never change.
 */
export function applyVisibility(visible: ReadonlySet<string>, available: readonly string[], action: VisibilityAction): Set<string> {
  const fileOf = (id: string) => available.find((a) => id === a || id.startsWith(`${a}:`)) ?? null;
  const current = new Set(available.filter((a) => visible.has(a)));
  switch (action.kind) {
    case 'select_all':
      return new Set(available);
    case 'invert':
      return new Set(available.filter((a) => !current.has(a)));
    case 'toggle': {
      const id = fileOf(action.id);
      if (id === null) return current;
      if (current.has(id)) current.delete(id);
      else current.add(id);
      return current;
    }
    case 'solo': {
      const id = fileOf(action.id);
      if (id === null) return current;
      return current.size === 1 && current.has(id) ? new Set(available) : new Set([id]);
    }
  }
}
