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
  type ColumnSeries,
  type ColumnTable,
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
  timeVoltage: ColumnTable;
  pulseResponse: ColumnTable;
  tauVoltage: ColumnTable;
  medianDli: ColumnTable;
  medianDliCommon: ColumnTable;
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

function resultSeries(label: string, points: readonly GittResultPoint[], xh: string, yh: string, split: boolean): ColumnSeries[] {
  const hasCharge = points.some((p) => p.polarity === 'charge');
  const hasDischarge = points.some((p) => p.polarity === 'discharge');
  const both = hasCharge && hasDischarge;
  // x and y columns of the points, with an empty row wherever breakOn separates two neighbours.
  const withBreaks = (pts: readonly GittResultPoint[], breakOn: (a: GittResultPoint, b: GittResultPoint) => boolean): unknown[][] => {
    const xs: unknown[] = [];
    const ys: unknown[] = [];
    pts.forEach((p, i) => {
      if (i > 0 && breakOn(pts[i - 1], p)) (xs.push(null), ys.push(null));
      xs.push(p.x);
      ys.push(p.y);
    });
    return [xs, ys];
  };
  const halfCycleChange = (a: GittResultPoint, b: GittResultPoint) => a.halfCycleIndex !== null && b.halfCycleIndex !== null && a.halfCycleIndex !== b.halfCycleIndex;
  if (both && split) {
    return (['charge', 'discharge'] as const).map((pol) => {
      const name = `${label} (${pol === 'charge' ? 'Chg' : 'DChg'})`;
      return { columns: [`${name} | ${xh}`, `${name} | ${yh}`], values: withBreaks(points.filter((p) => p.polarity === pol), halfCycleChange) };
    });
  }
  const breakOn = both ? (a: GittResultPoint, b: GittResultPoint) => a.polarity !== b.polarity : halfCycleChange;
  return [{ columns: [`${label} | ${xh}`, `${label} | ${yh}`], values: withBreaks(points, breakOn) }];
}

/**
 * The rows whose x is a finite number, in ascending x (rows of equal x keep their order), as an x and a
 * y column (a missing y is null). Rows already in order, as traces usually are, are not sorted; the
 * columns are made at their final length (a trace has tens of thousands of rows per file).
 */
function orderedXY<R>(rows: readonly R[], x: (r: R) => unknown, y: (r: R) => unknown): unknown[][] {
  let count = 0;
  let last = -Infinity;
  let ordered = true;
  for (let i = 0; i < rows.length; i++) {
    const v = x(rows[i]);
    if (!finiteNumber(v)) continue;
    if (v < last) ordered = false;
    last = v;
    count++;
  }
  let source = rows;
  if (!ordered) {
    const kept = rows.filter((r) => finiteNumber(x(r)));
    kept.sort((p, q) => (x(p) as number) - (x(q) as number));
    source = kept;
  }
  const xs = new Array<unknown>(count);
  const ys = new Array<unknown>(count);
  let k = 0;
  for (let i = 0; i < source.length; i++) {
    const r = source[i];
    const v = x(r);
    if (!finiteNumber(v)) continue;
    xs[k] = v;
    ys[k++] = y(r) ?? null;
  }
  return [xs, ys];
}

export function buildGittPlotSheets(sources: readonly GittPlotSource[], options: GittPlotSheetOptions = {}): GittPlotTables {
  const xMode = options.xAxisMode ?? 'voltage';
  const metric = options.yMetricMode ?? 'd_app';
  const split = options.splitBidirectionalBranches ?? true;
  const labels = new LabelCounter();
  const pointsPerFile = sources.map((s) => gittResultPoints(s, options));
  const window = commonWindow(pointsPerFile, xMode);
  const xh = gittXHeader(xMode);
  const yh = gittYHeader(metric, plainDiffusivitySymbol(sources[0]));
  const time: ColumnSeries[] = [];
  const response: ColumnSeries[] = [];
  const tau: ColumnSeries[] = [];
  const results: ColumnSeries[] = [];
  const common: ColumnSeries[] = [];
  sources.forEach((s, i) => {
    const label = labels.next(s.fileName.trim() || s.sourceId.trim() || 'sample');
    const b = s.bundle;
    const trace = orderedXY(b.fullTraceRows, (r) => r.timeMinutes, (r) => r.voltageV);
    time.push({ columns: [`${label} | Time / min`, `${label} | Voltage / V`], values: trace });
    const byPulse = new Map<string, typeof b.pulseResponseRows>();
    for (const r of b.pulseResponseRows) {
      const list = byPulse.get(r.pulseId);
      if (list) list.push(r);
      else byPulse.set(r.pulseId, [r]);
    }
    const pulseKeys = [...byPulse.values()].map((rows) => ({ pulseId: rows[0].pulseId, pulseOrder: rows[0].pulseOrder })).sort(comparePulseOrder);
    const respX: unknown[] = [];
    const respY: unknown[] = [];
    pulseKeys.forEach((k, n) => {
      if (n > 0) (respX.push(null), respY.push(null));
      const [xs, ys] = orderedXY(byPulse.get(k.pulseId)!, (r) => r.timeMinutes, (r) => r.voltageV);
      for (let m = 0; m < xs.length; m++) (respX.push(xs[m]), respY.push(ys[m]));
    });
    response.push({ columns: [`${label} | Time / min`, `${label} | Voltage / V`], values: [respX, respY] });
    const tauColumns = orderedXY(b.tauVoltageRows, (r) => r.sqrtTauSqrtS, (r) => r.voltageV);
    tau.push({ columns: [`${label} | τ¹ᐟ² / s¹ᐟ²`, `${label} | Voltage / V`], values: tauColumns });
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
    medianDliCommon: mergeColumns(window.status === 'available' ? common : []),
    commonVoltageWindow: window,
  };
}
