// The OriginPro payload of the pulse workbench: one JSON document with the GITT and DCR samples
// that the pulse bridge script draws. Every key is read by that script: names, nesting, units and
// when a key is present are fixed.
import type { OriginStylePreset } from '../../shell/originClient';
import { diffusionSymbol, type MobileIon } from '../canonical/materialPresets';
import { chooseDcrXMode } from '../workbench/viewModel';
import { axisSource, dcrFilePoints, prepareDcrSeries, pulseZoomEndMin, type DcrExportSource, type DcrYMode } from './dcrSeries';
import { gittResultPoints } from './gittPlotSheets';
import { finiteNumber, type GittPlotSource, type GittXAxisMode, type GittYMetricMode, type SqrtFitRow } from './plotSources';

export type OriginScope = 'dcr' | 'gitt' | 'project';

export interface PulseOriginPayloadOptions {
  scope: OriginScope;
  stylePreset: OriginStylePreset;
  reverseDliY?: boolean;
  dcrTrimInitialRest?: boolean;
  gittXAxisMode?: GittXAxisMode;
  gittYMetricMode?: GittYMetricMode;
  includeTwoPhasePoints?: boolean;
  includeSphericalFoExceededPoints?: boolean;
  dcrXAxisMode?: string;
  dcrMetricKey?: string;
  dcrYAxisMode?: DcrYMode;
  gittSources: readonly GittPlotSource[];
  dcrSources: readonly DcrExportSource[];
}

export type OriginSample = Record<string, unknown>;

export interface PulseOriginPayload {
  scope: OriginScope;
  style_preset: OriginStylePreset;
  reverse_dli_y: boolean;
  dcr_trim_initial_rest: boolean;
  gitt_samples: OriginSample[];
  dcr_samples: OriginSample[];
}

const EXTENSION = /\.(ndax|ndc|cex|xlsx|csv|txt)$/i;
/** The tester address that cycler file names carry: "_127.0.0.1_…", "_192.168.x.y-…", "_10.0.x.y_…". */
const TESTER_ADDRESS = /_(?:127\.0\.0\.1|192\.168\.[0-9.]*|10\.0\.[0-9.]*)[-_]/g;

/** The label of a sample: numbered "{label} [n]" from its second use on. */
export function originSampleLabel(fileName: string | null | undefined, sourceId: string | null | undefined, used: Map<string, number>): string {
  let label = (fileName ?? '').trim() || (sourceId ?? '').trim() || 'sample';
  label = label.replace(EXTENSION, '');
  for (const m of label.matchAll(TESTER_ADDRESS)) {
    if (m.index >= 3) {
      label = label.slice(0, m.index);
      break;
    }
  }
  const n = (used.get(label) ?? 0) + 1;
  used.set(label, n);
  return n === 1 ? label : `${label} [${n}]`;
}

const byNumber = (a: number, b: number) => a - b;

function boundText(v: number): string {
  const nearest = Math.round(v);
  if (v >= 5 && Math.abs(v - nearest) <= 0.15) return String(nearest);
  const r = Math.round(v * 10) / 10;
  return Number.isInteger(r) ? String(r) : r.toFixed(1);
}

interface FitChoice {
  points: SqrtFitRow[];
  manual: boolean;
}

function chooseFitPoints(rows: readonly SqrtFitRow[]): FitChoice | null {
  const usable = rows.filter((r) => finiteNumber(r.timeS) && finiteNumber(r.sqrtTimeSqrtS) && finiteNumber(r.voltageV));
  let points = usable.filter((r) => r.inAutomaticFitWindow);
  let fallbackManual = false;
  if (points.length < 2) {
    const manual = usable.filter((r) => r.usedByManual);
    if (manual.length >= 2) {
      points = manual;
      fallbackManual = true;
    } else if (usable.some((r) => r.usedByAdaptiveEarly === true)) {
      points = [];
    } else {
      const legacy = usable.filter((r) => r.usedByLegacyFirst5);
      points = legacy.length >= 2 ? legacy : usable.filter((r) => r.usedByCfx10s);
    }
  }
  points = [...points].sort((a, b) => byNumber(a.sqrtTimeSqrtS as number, b.sqrtTimeSqrtS as number));
  if (points.length < 2 || !finiteNumber(points[0].fitSlopeVPerSqrtS) || !finiteNumber(points[0].fitInterceptV)) return null;
  const source = points[0].fitSelectionSource;
  const manual = source === 'manual' || ((source === undefined || source === null) && fallbackManual);
  return { points, manual };
}

function gittSample(source: GittPlotSource, options: PulseOriginPayloadOptions, labels: Map<string, number>): OriginSample {
  const xMode = options.gittXAxisMode ?? 'voltage';
  const metric = options.gittYMetricMode ?? 'd_app';
  const b = source.bundle;
  const shownId = b.pulseResponseRows[0]?.pulseId ?? b.sqrtFitRows[0]?.pulseId ?? null;
  const wh = shownId === null ? undefined : b.whVoltageRows.find((r) => r.pulseId === shownId);
  const response = shownId === null ? [] : b.pulseResponseRows.filter((r) => r.pulseId === shownId);
  const finiteTV = <T extends { timeMinutes: number | null; voltageV: number | null }>(rows: readonly T[]) =>
    rows.filter((r) => finiteNumber(r.timeMinutes) && finiteNumber(r.voltageV)).sort((p, q) => byNumber(p.timeMinutes as number, q.timeMinutes as number));
  const trace = finiteTV(b.fullTraceRows);
  const segment = (s: string) => finiteTV(response.filter((r) => r.segment === s));
  const pre = segment('pre_rest');
  const pulse = segment('pulse');
  const post = segment('post_rest');
  let start: number | null = null;
  if (response.length > 0) {
    start = pulse.length ? (pulse[0].timeMinutes as number) : pre.length ? (pre[pre.length - 1].timeMinutes as number) : post.length ? (post[0].timeMinutes as number) : 0;
  }
  const tau = (shownId === null ? [] : b.tauVoltageRows.filter((r) => r.pulseId === shownId))
    .filter((r) => finiteNumber(r.sqrtTauSqrtS) && finiteNumber(r.voltageV))
    .sort((p, q) => byNumber(p.sqrtTauSqrtS as number, q.sqrtTauSqrtS as number));
  const order = wh ? wh.pulseOrder : (response[0]?.pulseOrder ?? null);
  const sample: OriginSample = {
    label: originSampleLabel(source.fileName, source.sourceId, labels),
    file_name: source.fileName,
    time_min: trace.map((r) => r.timeMinutes),
    voltage_v: trace.map((r) => r.voltageV),
    pulse_order: finiteNumber(order) ? order : null,
    pulse_start_time_min: start,
    pulse_delta_es_v: finiteNumber(wh?.deltaEsV) ? wh.deltaEsV : null,
    pulse_delta_et_v: finiteNumber(wh?.deltaEtV) ? wh.deltaEtV : null,
    pulse_response: {
      pre_rest_time_min: pre.map((r) => r.timeMinutes),
      pre_rest_voltage_v: pre.map((r) => r.voltageV),
      pulse_time_min: pulse.map((r) => r.timeMinutes),
      pulse_voltage_v: pulse.map((r) => r.voltageV),
      post_rest_time_min: post.map((r) => r.timeMinutes),
      post_rest_voltage_v: post.map((r) => r.voltageV),
    },
    tau_sqrt_s: tau.map((r) => r.sqrtTauSqrtS),
    tau_voltage_v: tau.map((r) => r.voltageV),
  };
  const sqrtRows = shownId === null ? [] : b.sqrtFitRows.filter((r) => r.pulseId === shownId);
  const fit = chooseFitPoints(sqrtRows);
  if (fit) {
    const first = fit.points[0];
    const slope = first.fitSlopeVPerSqrtS as number;
    const intercept = first.fitInterceptV as number;
    sample.tau_fit_sqrt_s = fit.points.map((p) => p.sqrtTimeSqrtS);
    sample.tau_fit_voltage_v = fit.points.map((p) => {
      const own = finiteNumber(p.fitSlopeVPerSqrtS) && finiteNumber(p.fitInterceptV);
      return (own ? (p.fitInterceptV as number) : intercept) + (own ? (p.fitSlopeVPerSqrtS as number) : slope) * (p.sqrtTimeSqrtS as number);
    });
    sample.tau_fit_slope = slope;
    sample.tau_fit_intercept = intercept;
    sample.tau_fit_r2 = finiteNumber(first.fitRSquared) ? first.fitRSquared : null;
    sample.tau_fit_window_label = `${boundText(first.timeS as number)}–${boundText(fit.points[fit.points.length - 1].timeS as number)} s`;
    if (fit.manual) sample.tau_fit_is_manual = true;
  } else if (shownId !== null || b.sqrtFitRows.length > 0) {
    sample.tau_fit_omitted = true;
  }
  const profile = source.sequenceProfile;
  const hasIon = !!source.mobileIon || !!profile;
  const ion = (source.mobileIon || profile?.mobileIon || 'Li+') as string;
  if (hasIon) sample.mobile_ion = ion;
  if (metric === 'overpotential' || metric === 'apparent_r') {
    sample.y_metric_mode = metric;
    sample.y_scale = 'linear';
    sample.y_axis_label = metric === 'overpotential' ? 'Overpotential \\g(h) (mV)' : 'Apparent Pulse R (\\g(W))';
  } else if (hasIon) {
    const liSymbol = diffusionSymbol('Li+', 'origin');
    const known = ['Li+', 'Na+', 'K+', 'Zn2+', 'Mg2+', 'H+', 'app'].includes(ion);
    const symbol = profile?.diffusivitySymbolOrigin || (known ? diffusionSymbol(ion as MobileIon, 'origin') : liSymbol);
    if (ion !== 'Li+' || (profile && profile.diffusivitySymbolOrigin !== liSymbol)) sample.y_axis_label = `${symbol} (cm\\+(2) s\\+(-1))`;
  }
  const points = gittResultPoints(source, {
    xAxisMode: xMode,
    yMetricMode: metric,
    includeTwoPhasePoints: options.includeTwoPhasePoints ?? true,
    includeSphericalFoExceededPoints: options.includeSphericalFoExceededPoints ?? true,
  });
  if (xMode !== 'voltage') {
    sample.x_axis_mode = xMode;
    sample.x_axis_label = xMode === 'specific_capacity' ? 'Specific Capacity (mAh g\\+(-1))' : xMode === 'soc' ? 'SOC (%)' : 'Half-Cycle Progress (%)';
    sample.d_li_x_values = points.map((p) => p.x);
  }
  if (profile) sample.d_li_two_phase_suspected = points.map((p) => p.pulse?.twoPhasePlateauSuspected === true);
  sample.median_voltage_v = points.map((p) =>
    finiteNumber(p.row.medianVoltageV) ? p.row.medianVoltageV : finiteNumber(p.pulse?.medianVoltageV) ? p.pulse.medianVoltageV : null,
  );
  sample.d_li_cm2_s = points.map((p) => p.y);
  sample.d_li_polarity = points.map((p) => p.polarity);
  return sample;
}

function dcrSamples(options: PulseOriginPayloadOptions): OriginSample[] {
  const trim = options.dcrTrimInitialRest ?? true;
  const sources = options.dcrSources;
  const prepared = sources.map((s) => prepareDcrSeries(s.canonicalRows, trim));
  const xMode = chooseDcrXMode(sources.map((s, i) => axisSource(s, prepared[i])), options.dcrXAxisMode ?? 'auto', options.dcrMetricKey ?? null);
  const yMode = options.dcrYAxisMode ?? 'ohm';
  const labels = new Map<string, number>();
  return sources.map((source, i) => {
    const series = prepared[i];
    const fp = dcrFilePoints(source, series, { xMode, metricKey: options.dcrMetricKey ?? source.dcrMetricKey, yMode });
    const kept = fp.points.filter((p) => finiteNumber(p.x) && finiteNumber(p.y) && finiteNumber(p.actualTimeMin));
    const sample: OriginSample = {
      label: originSampleLabel(source.fileName, source.sourceId, labels),
      file_name: source.fileName,
      time_min: series.rows.map((r) => (r.elapsedTimeS - series.originTimeS) / 60),
      voltage_v: series.rows.map((r) => r.voltageV),
    };
    if (series.rows.length > 0) {
      const zoom = pulseZoomEndMin(series, source.events);
      if (finiteNumber(zoom) && zoom > 0) sample.pulse_zoom_end_min = zoom;
    }
    sample.dcr_time_min = kept.map((p) => p.actualTimeMin);
    sample.dcr_ohm = kept.map((p) => (finiteNumber(p.rawOhm) ? p.rawOhm : p.y));
    const plainLegacy =
      fp.effectiveXMode === 'legacy_cfx_time' &&
      yMode === 'ohm' &&
      !fp.hasBidirectional &&
      options.dcrXAxisMode === undefined &&
      options.dcrMetricKey === undefined &&
      options.dcrYAxisMode === undefined &&
      !source.dcrMetricKey;
    if (!plainLegacy) {
      sample.dcr_x_values = kept.map((p) => p.x);
      sample.dcr_x_label = fp.xOriginLabel;
      sample.dcr_y_values = kept.map((p) => p.y);
      sample.dcr_y_label = fp.yOriginLabel;
      sample.dcr_polarity = kept.map((p) => p.polarity);
    }
    return sample;
  });
}

/** Pure: reads only its options. */
export function buildPulseOriginPayload(options: PulseOriginPayloadOptions): PulseOriginPayload {
  const metric = options.gittYMetricMode ?? 'd_app';
  const gittLabels = new Map<string, number>();
  return {
    scope: options.scope,
    style_preset: options.stylePreset,
    reverse_dli_y: options.reverseDliY ?? metric === 'd_app',
    dcr_trim_initial_rest: options.dcrTrimInitialRest ?? true,
    gitt_samples: options.scope === 'dcr' ? [] : options.gittSources.map((s) => gittSample(s, options, gittLabels)),
    dcr_samples: options.scope === 'gitt' ? [] : dcrSamples(options),
  };
}
