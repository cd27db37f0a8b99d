// GITT plot tables shared by the single-file and project workbooks: whole traces, the selected
// pulse's rest–pulse–rest response, τ¹ᐟ²–voltage, the per-pulse result points and the same points
// restricted to the voltage window that every file covers.
import { diffusionSymbol, type MobileIon } from '../canonical/materialPresets';
import type { GittSequencePulse } from '../science/sequenceProfile';
import {
  comparePulseOrder,
  finiteNumber,
  LabelCounter,
  mergeColumns,
  type GittPlotSource,
  type GittXAxisMode,
  type GittYMetricMode,
  type WhVoltageRow,
} from './plotSources';

export interface GittPlotSheetOptions {
  xAxisMode?: GittXAxisMode;
  yMetricMode?: GittYMetricMode;
  splitBidirectionalBranches?: boolean;
  includeTwoPhasePoints?: boolean;
  includeSphericalFoExceededPoints?: boolean;
}

export interface CommonVoltageWindow {
  minV: number | null;
  maxV: number | null;
  sampleCount: number;
  status: 'available' | 'no_overlap' | 'no_eligible_data';
}

export interface GittPlotTables {
  timeVoltage: Record<string, unknown>[];
  pulseResponse: Record<string, unknown>[];
  tauVoltage: Record<string, unknown>[];
  medianDli: Record<string, unknown>[];
  medianDliCommon: Record<string, unknown>[];
  commonVoltageWindow: CommonVoltageWindow;
}

export interface GittResultPoint {
  pulseId: string;
  pulseOrder: number | null;
  x: number;
  y: number;
  polarity: 'charge' | 'discharge';
  halfCycleIndex: number | null;
  row: WhVoltageRow;
  pulse: GittSequencePulse | null;
}

export function gittXHeader(mode: GittXAxisMode | undefined): string {
  if (mode === 'specific_capacity') return 'Specific capacity / mAh·g⁻¹';
  if (mode === 'soc') return 'SOC / %';
  if (mode === 'progress') return 'Half-cycle progress / %';
  return 'Median voltage / V';
}

const KNOWN_IONS = new Set(['Li+', 'Na+', 'K+', 'Zn2+', 'Mg2+', 'H+', 'app']);

/** The plain diffusivity symbol of a source: its profile's, else that of its mobile ion. */
export function plainDiffusivitySymbol(source: Pick<GittPlotSource, 'sequenceProfile' | 'mobileIon'> | null | undefined): string {
  if (source?.sequenceProfile?.diffusivitySymbolPlain) return source.sequenceProfile.diffusivitySymbolPlain;
  const ion = source?.mobileIon ?? 'Li+';
  return diffusionSymbol((KNOWN_IONS.has(ion) ? ion : 'Li+') as MobileIon, 'plain');
}

export function gittYHeader(metric: GittYMetricMode | undefined, symbol: string): string {
  if (metric === 'overpotential') return 'Polarization overpotential η / mV';
  if (metric === 'apparent_r') return 'Apparent pulse R / Ω';
  return `${symbol} / cm²·s⁻¹`;
}

/** The y value of a pulse for a metric; null when the pulse has none. */
export function gittYValue(metric: GittYMetricMode, row: WhVoltageRow, pulse: GittSequencePulse | null): number | null {
  if (metric === 'overpotential') {
    const v = pulse?.polarizationOverpotentialMv;
    return finiteNumber(v) && v >= 0 ? v : null;
  }
  if (metric === 'apparent_r') {
    const v = pulse?.apparentPulseResistanceOhm;
    return finiteNumber(v) && v >= 0 ? v : null;
  }
  const v = row.whEndpointResultCm2PerS;
  return finiteNumber(v) && v > 0 ? v : null;
}

export function gittXValue(mode: GittXAxisMode, row: WhVoltageRow, pulse: GittSequencePulse | null): number | null {
  let v: unknown;
  if (mode === 'specific_capacity') v = pulse?.cumulativeSpecificCapacityMahPerG;
  else if (mode === 'soc') v = pulse?.socPct;
  else if (mode === 'progress') v = pulse?.halfCycleProgressPct;
  else v = finiteNumber(row.medianVoltageV) ? row.medianVoltageV : pulse?.medianVoltageV;
  return finiteNumber(v) ? v : null;
}

export function pulsePolarityOf(row: WhVoltageRow, pulse: GittSequencePulse | null): 'charge' | 'discharge' {
  if (pulse?.polarity === 'charge' || pulse?.polarity === 'discharge') return pulse.polarity;
  if (finiteNumber(row.deltaEtV) && row.deltaEtV !== 0) return row.deltaEtV > 0 ? 'charge' : 'discharge';
  if (finiteNumber(row.deltaEsV) && row.deltaEsV > 0) return 'charge';
  return 'discharge';
}

/** Whether a pulse passes the eligibility test of the metric. */
export function pulseEligible(source: GittPlotSource, metric: GittYMetricMode, row: WhVoltageRow, pulse: GittSequencePulse | null): boolean {
  if (metric === 'd_app' || !pulse || typeof pulse.overpotentialEligible !== 'boolean') return source.eligibleMedianPulseIds.has(row.pulseId);
  return pulse.overpotentialEligible;
}

export function gittResultPoints(source: GittPlotSource, options: GittPlotSheetOptions = {}): GittResultPoint[] {
  const xMode = options.xAxisMode ?? 'voltage';
  const metric = options.yMetricMode ?? 'd_app';
  const includeTwoPhase = options.includeTwoPhasePoints ?? true;
  const includeFo = options.includeSphericalFoExceededPoints ?? true;
  const pulses = new Map((source.sequenceProfile?.pulses ?? []).map((p) => [p.pulseId, p]));
  const out: GittResultPoint[] = [];
  for (const row of source.bundle.whVoltageRows) {
    const pulse = pulses.get(row.pulseId) ?? null;
    if (!pulseEligible(source, metric, row, pulse)) continue;
    const y = gittYValue(metric, row, pulse);
    if (y === null) continue;
    if (!includeTwoPhase && pulse?.twoPhasePlateauSuspected) continue;
    if (metric === 'd_app' && !includeFo && pulse?.sphericalFoBoundaryExceeded === true) continue;
    const x = gittXValue(xMode, row, pulse);
    if (x === null) continue;
    out.push({
      pulseId: row.pulseId,
      pulseOrder: row.pulseOrder,
      x,
      y,
      polarity: pulsePolarityOf(row, pulse),
      halfCycleIndex: finiteNumber(pulse?.halfCycleIndex) ? pulse.halfCycleIndex : null,
      row,
      pulse,
    });
  }
  return out.sort(comparePulseOrder);
}

function commonWindow(pointsPerFile: readonly GittResultPoint[][], xMode: GittXAxisMode): CommonVoltageWindow {
  if (xMode !== 'voltage') return { minV: null, maxV: null, sampleCount: 0, status: 'no_eligible_data' };
  const withPoints = pointsPerFile.filter((p) => p.length > 0);
  if (withPoints.length === 0 || withPoints.length < pointsPerFile.length) {
    return { minV: null, maxV: null, sampleCount: withPoints.length, status: 'no_eligible_data' };
  }
  let minV = -Infinity;
  let maxV = Infinity;
  for (const pts of withPoints) {
    let lo = Infinity;
    let hi = -Infinity;
    for (const p of pts) {
      if (p.x < lo) lo = p.x;
      if (p.x > hi) hi = p.x;
    }
    minV = Math.max(minV, lo);
    maxV = Math.min(maxV, hi);
  }
  return { minV, maxV, sampleCount: withPoints.length, status: minV <= maxV ? 'available' : 'no_overlap' };
}

type Series = { columns: string[]; rows: unknown[][] };

function resultSeries(label: string, points: readonly GittResultPoint[], xh: string, yh: string, split: boolean): Series[] {
  const hasCharge = points.some((p) => p.polarity === 'charge');
  const hasDischarge = points.some((p) => p.polarity === 'discharge');
  const both = hasCharge && hasDischarge;
  const withBreaks = (pts: readonly GittResultPoint[], breakOn: (a: GittResultPoint, b: GittResultPoint) => boolean): unknown[][] => {
    const rows: unknown[][] = [];
    pts.forEach((p, i) => {
      if (i > 0 && breakOn(pts[i - 1], p)) rows.push([null, null]);
      rows.push([p.x, p.y]);
    });
    return rows;
  };
  const halfCycleChange = (a: GittResultPoint, b: GittResultPoint) => a.halfCycleIndex !== null && b.halfCycleIndex !== null && a.halfCycleIndex !== b.halfCycleIndex;
  if (both && split) {
    return (['charge', 'discharge'] as const).map((pol) => {
      const name = `${label} (${pol === 'charge' ? 'Chg' : 'DChg'})`;
      return { columns: [`${name} | ${xh}`, `${name} | ${yh}`], rows: withBreaks(points.filter((p) => p.polarity === pol), halfCycleChange) };
    });
  }
  const breakOn = both ? (a: GittResultPoint, b: GittResultPoint) => a.polarity !== b.polarity : halfCycleChange;
  return [{ columns: [`${label} | ${xh}`, `${label} | ${yh}`], rows: withBreaks(points, breakOn) }];
}

const byNumber = (a: number, b: number) => a - b;

export function buildGittPlotSheets(sources: readonly GittPlotSource[], options: GittPlotSheetOptions = {}): GittPlotTables {
  const xMode = options.xAxisMode ?? 'voltage';
  const metric = options.yMetricMode ?? 'd_app';
  const split = options.splitBidirectionalBranches ?? true;
  const labels = new LabelCounter();
  const pointsPerFile = sources.map((s) => gittResultPoints(s, options));
  const window = commonWindow(pointsPerFile, xMode);
  const xh = gittXHeader(xMode);
  const yh = gittYHeader(metric, plainDiffusivitySymbol(sources[0]));
  const time: Series[] = [];
  const response: Series[] = [];
  const tau: Series[] = [];
  const results: Series[] = [];
  const common: Series[] = [];
  sources.forEach((s, i) => {
    const label = labels.next(s.fileName.trim() || s.sourceId.trim() || 'sample');
    const b = s.bundle;
    const trace = b.fullTraceRows
      .filter((r) => finiteNumber(r.timeMinutes))
      .sort((p, q) => byNumber(p.timeMinutes as number, q.timeMinutes as number))
      .map((r) => [r.timeMinutes, r.voltageV]);
    time.push({ columns: [`${label} | Time / min`, `${label} | Voltage / V`], rows: trace });
    const byPulse = new Map<string, typeof b.pulseResponseRows>();
    for (const r of b.pulseResponseRows) {
      const list = byPulse.get(r.pulseId);
      if (list) list.push(r);
      else byPulse.set(r.pulseId, [r]);
    }
    const pulseKeys = [...byPulse.values()].map((rows) => ({ pulseId: rows[0].pulseId, pulseOrder: rows[0].pulseOrder })).sort(comparePulseOrder);
    const resp: unknown[][] = [];
    pulseKeys.forEach((k, n) => {
      if (n > 0) resp.push([null, null]);
      const rows = byPulse.get(k.pulseId)!.filter((r) => finiteNumber(r.timeMinutes));
      rows.sort((p, q) => byNumber(p.timeMinutes as number, q.timeMinutes as number));
      for (const r of rows) resp.push([r.timeMinutes, r.voltageV]);
    });
    response.push({ columns: [`${label} | Time / min`, `${label} | Voltage / V`], rows: resp });
    const tauRows = b.tauVoltageRows
      .filter((r) => finiteNumber(r.sqrtTauSqrtS))
      .sort((p, q) => byNumber(p.sqrtTauSqrtS as number, q.sqrtTauSqrtS as number))
      .map((r) => [r.sqrtTauSqrtS, r.voltageV]);
    tau.push({ columns: [`${label} | τ¹ᐟ² / s¹ᐟ²`, `${label} | Voltage / V`], rows: tauRows });
    const pts = pointsPerFile[i];
    results.push(...resultSeries(label, pts, xh, yh, split));
    if (window.status === 'available') {
      const inside = pts.filter((p) => p.x >= (window.minV as number) && p.x <= (window.maxV as number));
      common.push(...resultSeries(label, inside, xh, yh, split));
    }
  });
  return {
    timeVoltage: mergeColumns(time),
    pulseResponse: mergeColumns(response),
    tauVoltage: mergeColumns(tau),
    medianDli: mergeColumns(results),
    medianDliCommon: window.status === 'available' ? mergeColumns(common) : [],
    commonVoltageWindow: window,
  };
}
