// DCR time series for the exports: the prepared voltage–time series with its initial rest cut,
// the pulse-zoom end, the per-file DCR points for an x mode and the wide sheet columns.
import type { CanonicalRow } from '../canonical/types';
import { chooseDcrXMode, eventPoint, prepareDcrSeries, type DcrEvent, type DcrSource as AxisSource, type DcrXMode, type PreparedDcrSeries } from '../workbench/viewModel';

export { prepareDcrSeries, type PreparedDcrSeries };
import { finiteNumber, LabelCounter, mergeColumns } from './plotSources';

export type DcrYMode = 'ohm' | 'asr_ohm_cm2';

/** One DCR file as the exports receive it. */
export interface DcrExportSource {
  sourceId: string;
  fileName: string;
  canonicalRows: readonly CanonicalRow[];
  events: readonly DcrEvent[];
  electrodeAreaCm2: number | null;
  dcrMetricKey: string | null;
  legacyCfxFixedTimeProtocol?: boolean;
}

/** Minutes from the origin at which the pulse-zoom view ends. */
export function pulseZoomEndMin(series: PreparedDcrSeries, events: readonly DcrEvent[]): number {
  const stepIds = new Set(events.filter((e) => e.eventId.includes(':dcr:')).map((e) => e.eventId.slice(e.eventId.lastIndexOf(':dcr:') + 5)));
  const minute = (r: CanonicalRow) => (r.elapsedTimeS - series.originTimeS) / 60;
  let last = -1;
  series.rows.forEach((r, i) => {
    if (stepIds.has(r.analysisStepId)) last = i;
  });
  if (last < 0) {
    const limit = series.trimmedInitialRest ? 400 : 500;
    return series.totalDurationMin > 1.15 * limit ? limit : series.totalDurationMin;
  }
  const t = minute(series.rows[last]);
  let end = t;
  for (let i = last + 1; i < series.rows.length; i++) {
    const r = series.rows[i];
    if (r.canonicalStepType !== 'rest' || minute(r) > t + 90) break;
    end = minute(r);
  }
  return Math.min(series.totalDurationMin, end + 12);
}

export function eventPolarity(event: DcrEvent): 'charge' | 'discharge' {
  if (event.pulsePolarity === 'charge' || event.pulsePolarity === 'discharge') return event.pulsePolarity;
  for (const p of event.points) {
    for (const r of p.sourceResults) if (finiteNumber(r.deltaCurrentA) && r.deltaCurrentA !== 0) return r.deltaCurrentA > 0 ? 'charge' : 'discharge';
  }
  return 'discharge';
}

export function eventResistance(event: DcrEvent, metricKey: string | null): number | null {
  const value = (key: string) => {
    const v = eventPoint(event, key)?.reportedResistanceOhm;
    return finiteNumber(v) ? v : null;
  };
  if (metricKey) return value(metricKey);
  if (event.points.some((p) => p.key === 'terminal')) return value('terminal');
  const ten = value('10s');
  if (ten !== null) return ten;
  for (const p of event.points) if (finiteNumber(p.reportedResistanceOhm)) return p.reportedResistanceOhm;
  return null;
}

const X_HEADERS: Record<DcrXMode, [string, string]> = {
  legacy_cfx_time: ['Time / min', 'Discharge Time (min)'],
  actual_time: ['Time / min', 'Time (min)'],
  soc: ['SOC / %', 'SOC (%)'],
  ocv: ['OCV / V', 'OCV (V)'],
  pulse_index: ['Pulse #', 'Pulse #'],
};
const Y_HEADERS: Record<DcrYMode, [string, string]> = { ohm: ['DCR / Ω', 'DCR (Ω)'], asr_ohm_cm2: ['ASR / Ω·cm²', 'ASR (Ω·cm\\+(2))'] };
const LEGACY_TIMES = [50, 150, 250, 350];

export interface DcrFilePoint {
  x: number | null;
  y: number | null;
  rawOhm: number | null;
  actualTimeMin: number | null;
  polarity: 'charge' | 'discharge';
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

export function axisSource(source: DcrExportSource, series: PreparedDcrSeries): AxisSource {
  return {
    sourceId: source.sourceId,
    fileName: source.fileName,
    events: source.events,
    originTimeMin: series.originTimeS / 60,
    legacyCfxFixedTimeProtocol: source.legacyCfxFixedTimeProtocol,
  };
}

export function dcrFilePoints(
  source: DcrExportSource,
  series: PreparedDcrSeries,
  options: { xMode: DcrXMode; metricKey: string | null; yMode: DcrYMode },
): DcrFilePoints {
  const { xMode, yMode } = options;
  const area = source.electrodeAreaCm2;
  const originMin = series.originTimeS / 60;
  const yOf = (ohm: number | null) => (ohm === null ? null : yMode === 'asr_ohm_cm2' ? (finiteNumber(area) && area > 0 ? ohm * area : null) : ohm);
  const relTime = (e: DcrEvent) => (finiteNumber(e.eventTimeMin) ? e.eventTimeMin - originMin : null);
  let points: DcrFilePoint[];
  if (xMode === 'legacy_cfx_time') {
    points = LEGACY_TIMES.map((t, i) => {
      const e = source.events[i];
      if (!e) return { x: t, y: null, rawOhm: null, actualTimeMin: t, polarity: 'discharge' as const };
      const raw = eventResistance(e, options.metricKey);
      return { x: t, y: yOf(raw), rawOhm: raw, actualTimeMin: relTime(e) ?? t, polarity: eventPolarity(e) };
    });
  } else {
    points = source.events.map((e, i) => {
      const raw = eventResistance(e, options.metricKey);
      const x = xMode === 'actual_time' ? relTime(e) : xMode === 'soc' ? e.socPrePulsePct : xMode === 'ocv' ? e.ocvBaselineV : i + 1;
      return { x: finiteNumber(x) ? x : null, y: yOf(raw), rawOhm: raw, actualTimeMin: relTime(e), polarity: eventPolarity(e) };
    });
  }
  const pols = new Set(points.map((p) => p.polarity));
  return {
    effectiveXMode: xMode,
    yAxisMode: yMode,
    xHeaderBase: X_HEADERS[xMode][0],
    yHeaderBase: Y_HEADERS[yMode][0],
    xOriginLabel: X_HEADERS[xMode][1],
    yOriginLabel: Y_HEADERS[yMode][1],
    hasBidirectional: xMode !== 'legacy_cfx_time' && pols.size === 2,
    points,
  };
}

export interface DcrSheetOptions {
  trimInitialRest: boolean;
  xMode: string;
  metricKey: string | null;
  yMode: DcrYMode;
}

/** The DCR time–voltage and time–DCR tables over all sources, as rows keyed by column. */
export function dcrSheetColumns(sources: readonly DcrExportSource[], options: DcrSheetOptions) {
  const prepared = sources.map((s) => prepareDcrSeries(s.canonicalRows, options.trimInitialRest));
  const xMode = chooseDcrXMode(sources.map((s, i) => axisSource(s, prepared[i])), options.xMode, options.metricKey);
  const labels = new LabelCounter();
  const tv: { columns: string[]; rows: unknown[][] }[] = [];
  const dcr: { columns: string[]; rows: unknown[][] }[] = [];
  sources.forEach((s, i) => {
    const label = labels.next(s.fileName.trim() || s.sourceId.trim() || 'sample');
    const series = prepared[i];
    tv.push({
      columns: [`${label} | Time / min`, `${label} | Voltage / V`],
      rows: series.rows.map((r) => [(r.elapsedTimeS - series.originTimeS) / 60, r.voltageV]),
    });
    const fp = dcrFilePoints(s, series, { xMode, metricKey: options.metricKey ?? s.dcrMetricKey, yMode: options.yMode });
    const pair = (name: string, pts: DcrFilePoint[]) => ({ columns: [`${name} | ${fp.xHeaderBase}`, `${name} | ${fp.yHeaderBase}`], rows: pts.map((p) => [p.x, p.y]) });
    if (fp.hasBidirectional) {
      dcr.push(pair(`${label} (DChg)`, fp.points.filter((p) => p.polarity === 'discharge')));
      dcr.push(pair(`${label} (Regen Chg)`, fp.points.filter((p) => p.polarity === 'charge')));
    } else dcr.push(pair(label, fp.points));
  });
  return { xMode, timeVoltage: mergeColumns(tv), timeDcr: mergeColumns(dcr) };
}
