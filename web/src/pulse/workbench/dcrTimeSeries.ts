// DCR time series shared by the DCR page, the report workbooks and the Origin payload: the
// pulse-zoom end of a prepared voltage–time series, the full / pulse-zoom window with its
// step-preserving reduction, event polarity and resistance, the per-file DCR points for an x mode,
// and the step labels of the voltage–time overview. All functions are pure.
import type { CanonicalRow } from '../canonical/types';
import {
  reduceSeries,
  chooseDcrXMode,
  eventPoint,
  prepareDcrSeries,
  type DcrEvent,
  type DcrSource,
  type DcrXMode,
  type PreparedDcrSeries,
} from './viewModel';

export { chooseDcrXMode, prepareDcrSeries, type DcrXMode, type PreparedDcrSeries };

export type DcrYMode = 'ohm' | 'asr_ohm_cm2';
export type DcrWindowMode = 'full' | 'pulse_zoom';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** One analysed DCR file: its rows, its batch events, its confirmed area and the metric shown. */
export interface DcrExportSource {
  sourceId: string;
  fileName: string;
  canonicalRows: readonly CanonicalRow[];
  events: readonly DcrEvent[];
  electrodeAreaCm2: number | null;
  dcrMetricKey: string | null;
  legacyCfxFixedTimeProtocol?: boolean;
}

/** The pulse step of an event: the text after the last ":dcr:" of its id (none without one). */
export function eventStepId(eventId: string): string | null {
  const at = eventId.lastIndexOf(':dcr:');
  return at < 0 ? null : eventId.slice(at + 5);
}

const minuteOf = (series: PreparedDcrSeries, r: CanonicalRow) => (r.elapsedTimeS - series.originTimeS) / 60;

/**
 * Minutes from the origin at which the pulse-zoom view ends: the last row of an event's pulse step,
 * plus the rest step that follows it for at most 90 min, plus 12 min. Files whose events cannot be
 * placed end at 400 min (initial rest trimmed) or 500 min, unless they are barely longer.
 */
export function pulseZoomEndMin(series: PreparedDcrSeries, events: readonly DcrEvent[]): number {
  const stepIds = new Set(events.map((e) => eventStepId(e.eventId)).filter((s): s is string => s !== null));
  let last = -1;
  series.rows.forEach((r, i) => {
    if (stepIds.has(r.analysisStepId)) last = i;
  });
  if (last < 0) {
    const limit = series.trimmedInitialRest ? 400 : 500;
    return series.totalDurationMin > 1.15 * limit ? limit : series.totalDurationMin;
  }
  const t = minuteOf(series, series.rows[last]);
  let end = t;
  const next = series.rows[last + 1];
  if (next && next.canonicalStepType === 'rest') {
    for (let i = last + 1; i < series.rows.length; i++) {
      const r = series.rows[i];
      if (r.analysisStepId !== next.analysisStepId) break;
      const m = minuteOf(series, r);
      if (m > t + 90) break;
      end = m;
    }
  }
  return Math.min(series.totalDurationMin, end + 12);
}

export interface DcrWindowPoint {
  row: CanonicalRow;
  minutes: number;
  voltageV: number;
}


/**
 * The rows a voltage–time chart draws. `pulse_zoom` keeps the rows up to the zoom end; `full` keeps
 * everything, spending about 62 % of the point budget on the pulse region so that its steps survive
 * next to a long tail. Every bucket keeps its extreme voltages and currents.
 */
export function selectDcrWindow(series: PreparedDcrSeries, zoomEndMin: number, mode: DcrWindowMode, maxPoints = 1800): DcrWindowPoint[] {
  const rows = series.rows;
  const cutMin = Math.max(0, finite(zoomEndMin) ? zoomEndMin : 0);
  const after = rows.findIndex((r) => minuteOf(series, r) > cutMin);
  let picked: CanonicalRow[];
  if (mode === 'pulse_zoom') {
    picked = reduceSeries(after < 0 ? rows : rows.slice(0, after), maxPoints);
    if (after === 0) picked = reduceSeries(rows, maxPoints);
  } else if (after > 0) {
    const head = Math.max(400, Math.round(0.62 * maxPoints));
    picked = [...reduceSeries(rows.slice(0, after), head), ...reduceSeries(rows.slice(after), Math.max(300, maxPoints - head))];
  } else {
    picked = reduceSeries(rows, maxPoints);
  }
  return picked.map((row) => ({ row, minutes: minuteOf(series, row), voltageV: row.voltageV }));
}

export function eventPolarity(event: DcrEvent): 'charge' | 'discharge' {
  if (event.pulsePolarity === 'charge' || event.pulsePolarity === 'discharge') return event.pulsePolarity;
  for (const p of event.points) {
    for (const r of p.sourceResults) if (finite(r.deltaCurrentA) && r.deltaCurrentA !== 0) return r.deltaCurrentA > 0 ? 'charge' : 'discharge';
  }
  return 'discharge';
}

/** The reported resistance of the metric; without a metric the terminal, else 10 s, else the first one reported. */
export function eventResistance(event: DcrEvent, metricKey: string | null): number | null {
  const value = (key: string) => {
    const v = eventPoint(event, key)?.reportedResistanceOhm;
    return finite(v) ? v : null;
  };
  if (metricKey) return value(metricKey);
  if (event.points.some((p) => p.key === 'terminal')) return value('terminal');
  const ten = value('10s');
  if (ten !== null) return ten;
  for (const p of event.points) if (finite(p.reportedResistanceOhm)) return p.reportedResistanceOhm;
  return null;
}

/** Sheet header and Origin label of each x and y mode. */
export const DCR_X_HEADERS: Record<DcrXMode, [string, string]> = {
  legacy_cfx_time: ['Time / min', 'Discharge Time (min)'],
  actual_time: ['Time / min', 'Time (min)'],
  soc: ['SOC / %', 'SOC (%)'],
  ocv: ['OCV / V', 'OCV (V)'],
  pulse_index: ['Pulse #', 'Pulse #'],
};
export const DCR_Y_HEADERS: Record<DcrYMode, [string, string]> = { ohm: ['DCR / Ω', 'DCR (Ω)'], asr_ohm_cm2: ['ASR / Ω·cm²', 'ASR (Ω·cm\\+(2))'] };
export const LEGACY_CFX_TIMES = [50, 150, 250, 350] as const;

export interface DcrFilePoint {
  x: number | null;
  y: number | null;
  rawOhm: number | null;
  actualTimeMin: number | null;
  polarity: 'charge' | 'discharge';
  /** The event the point stands for (none for a missing legacy slot). */
  event: DcrEvent | null;
  /** 1-based position of the event within its file. */
  order: number;
}

export interface DcrFilePoints {
  effectiveXMode: DcrXMode;
  yAxisMode: DcrYMode;
  xHeaderBase: string;
  yHeaderBase: string;
  xOriginLabel: string;
  yOriginLabel: string;
  hasBidirectional: boolean;
  points: DcrFilePoint[];
}

export function axisSource(source: DcrExportSource, series: PreparedDcrSeries): DcrSource {
  return {
    sourceId: source.sourceId,
    fileName: source.fileName,
    events: source.events,
    originTimeMin: series.originTimeS / 60,
    legacyCfxFixedTimeProtocol: source.legacyCfxFixedTimeProtocol,
  };
}

/** One point per event (four fixed slots in the legacy CFx mode); y is the resistance or, in ASR mode, resistance × area. */
export function dcrFilePoints(
  source: DcrExportSource,
  series: PreparedDcrSeries,
  options: { xMode: DcrXMode; metricKey: string | null; yMode: DcrYMode },
): DcrFilePoints {
  const { xMode, yMode } = options;
  const area = source.electrodeAreaCm2;
  const originMin = series.originTimeS / 60;
  const yOf = (ohm: number | null) => (ohm === null ? null : yMode === 'asr_ohm_cm2' ? (finite(area) && area > 0 ? ohm * area : null) : ohm);
  const relTime = (e: DcrEvent) => (finite(e.eventTimeMin) ? e.eventTimeMin - originMin : null);
  let points: DcrFilePoint[];
  if (xMode === 'legacy_cfx_time') {
    points = LEGACY_CFX_TIMES.map((t, i) => {
      const e = source.events[i];
      if (!e) return { x: t, y: null, rawOhm: null, actualTimeMin: t, polarity: 'discharge' as const, event: null, order: i + 1 };
      const raw = eventResistance(e, options.metricKey);
      return { x: t, y: yOf(raw), rawOhm: raw, actualTimeMin: relTime(e) ?? t, polarity: eventPolarity(e), event: e, order: i + 1 };
    });
  } else {
    points = source.events.map((e, i) => {
      const raw = eventResistance(e, options.metricKey);
      const x = xMode === 'actual_time' ? relTime(e) : xMode === 'soc' ? e.socPrePulsePct : xMode === 'ocv' ? e.ocvBaselineV : i + 1;
      return { x: finite(x) ? x : null, y: yOf(raw), rawOhm: raw, actualTimeMin: relTime(e), polarity: eventPolarity(e), event: e, order: i + 1 };
    });
  }
  const pols = new Set(points.map((p) => p.polarity));
  return {
    effectiveXMode: xMode,
    yAxisMode: yMode,
    xHeaderBase: DCR_X_HEADERS[xMode][0],
    yHeaderBase: DCR_Y_HEADERS[yMode][0],
    xOriginLabel: DCR_X_HEADERS[xMode][1],
    yOriginLabel: DCR_Y_HEADERS[yMode][1],
    hasBidirectional: xMode !== 'legacy_cfx_time' && pols.size === 2,
    points,
  };
}

/** The x mode chosen over several files, each prepared with the trim option. */
export function chooseDcrXModeOver(sources: readonly DcrExportSource[], prepared: readonly PreparedDcrSeries[], mode: string, metricKey: string | null): DcrXMode {
  return chooseDcrXMode(sources.map((s, i) => axisSource(s, prepared[i])), mode, metricKey);
}

// ---- step labels of the voltage–time overview ------------------------------------------------------

export interface DcrStepInfo {
  label: string;
  event: DcrEvent;
}

interface StepGroup {
  id: string;
  type: string;
}

const groupCache = new WeakMap<readonly CanonicalRow[], StepGroup[]>();

/** Step groups in order of their first row (remembered per row list: a file's rows never change). */
export function stepGroups(rows: readonly CanonicalRow[]): StepGroup[] {
  const cached = groupCache.get(rows);
  if (cached) return cached;
  const seen = new Set<string>();
  const out: StepGroup[] = [];
  for (const r of rows) {
    if (seen.has(r.analysisStepId)) continue;
    seen.add(r.analysisStepId);
    out.push({ id: r.analysisStepId, type: r.canonicalStepType });
  }
  groupCache.set(rows, out);
  return out;
}

/**
 * What each step of a file means for its pulses: the pulse step, the rests just before it, the
 * low-current baseline discharge before those and the relaxation after it, each tied to its event.
 */
export function dcrStepLabels(
  rows: readonly CanonicalRow[],
  events: readonly DcrEvent[],
  metric: { key: string; label: string },
  formatOhm: (ohm: number) => string,
): Map<string, DcrStepInfo> {
  const groups = stepGroups(rows);
  const index = new Map(groups.map((g, i) => [g.id, i]));
  const out = new Map<string, DcrStepInfo>();
  events.forEach((event, i) => {
    const step = eventStepId(event.eventId);
    const g = step === null ? undefined : index.get(step);
    if (g === undefined) return;
    const order = i + 1;
    const kind =
      eventPolarity(event) === 'charge' ? '充电 / 回充脉冲' : event.protocolKind === 'two_current_differential' ? '大电流脉冲放电' : '恒流脉冲放电';
    const shown = eventPoint(event, metric.key);
    const point = shown && shown.reportedResistanceOhm !== null ? shown : event.points.find((p) => p.reportedResistanceOhm !== null);
    const detail = point && point.reportedResistanceOhm !== null ? ` · ${point === shown ? metric.label : point.label} ${formatOhm(point.reportedResistanceOhm)}` : '';
    out.set(groups[g].id, { label: `脉冲 #${order}（${kind}${detail}）`, event });
    let k = g - 1;
    while (k >= 0 && groups[k].type === 'rest' && !out.has(groups[k].id)) {
      out.set(groups[k].id, { label: `脉冲 #${order}（脉冲前静置）`, event });
      k--;
    }
    if (k >= 0 && groups[k].type === 'discharge' && !out.has(groups[k].id)) out.set(groups[k].id, { label: `脉冲 #${order}（小电流基准放电）`, event });
    const after = groups[g + 1];
    if (after && after.type === 'rest' && !out.has(after.id)) out.set(after.id, { label: `脉冲 #${order}（脉冲后弛豫恢复）`, event });
  });
  return out;
}
