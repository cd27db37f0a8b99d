// Geometry of the derived-quantity charts, computed as data before anything is drawn:
// plot frame, axis ranges, ticks with positions and labels, and point positions.
// No React and no DOM here, so each chart's layout is testable on its own.

import { linearTicks, logDecadeTicks } from '../../shell/chartHelpers';
import type { ComplexCapacitanceResult } from '../physics/capacitance';
import type { ConductivityAnalysis } from '../physics/conductivity';
import type { MottSchottkyResult } from '../physics/mottSchottky';
import { formatAdaptive } from '../physics/numberText';
import type { SpectrumLike } from '../physics/types';
import type { WarburgAnalysis } from '../physics/warburg';

export interface Margins {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export interface Frame {
  width: number;
  height: number;
  margins: Margins;
  plotLeft: number;
  plotRight: number;
  plotTop: number;
  plotBottom: number;
}

export function makeFrame(width: number, height: number, margins: Margins): Frame {
  return {
    width,
    height,
    margins,
    plotLeft: margins.left,
    plotRight: width - margins.right,
    plotTop: margins.top,
    plotBottom: height - margins.bottom,
  };
}

export interface Tick {
  value: number;
  position: number;
  label: string;
}

export interface Axis {
  min: number;
  max: number;
  ticks: Tick[];
  toPixel: (value: number) => number;
}

function linearAxis(min: number, max: number, from: number, to: number, ticks: number[], label: (v: number) => string): Axis {
  const span = max - min || 1;
  const toPixel = (v: number) => from + ((v - min) / span) * (to - from);
  return {
    min,
    max,
    toPixel,
    ticks: ticks.filter((t) => t >= min - 1e-12 * span && t <= max + 1e-12 * span).map((t) => ({ value: t, position: toPixel(t), label: label(t) })),
  };
}

/** Tick text with at most `decimals` decimals and "−" as minus sign. */
export function tickText(value: number, decimals: number): string {
  const text = String(Number(value.toFixed(decimals)));
  return text.startsWith('-') ? `−${text.slice(1)}` : text;
}

function finiteValues(values: Iterable<number | null | undefined>): number[] {
  const out: number[] = [];
  for (const v of values) if (typeof v === 'number' && Number.isFinite(v)) out.push(v);
  return out;
}

function rangeOf(values: number[], fallback: [number, number]): [number, number] {
  if (values.length === 0) return fallback;
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of values) {
    lo = Math.min(lo, v);
    hi = Math.max(hi, v);
  }
  return [lo, hi];
}

// ---------------------------------------------------------------------------------------
// Warburg chart

export const WARBURG_FRAME = makeFrame(740, 312, { left: 64, right: 24, top: 20, bottom: 44 });

export interface WarburgChartPoint {
  specIndex: number;
  freqHz: number;
  x: number;
  zRe: number;
  negZIm: number;
  px: number;
  pyRe: number;
  pyIm: number;
  inWindow: boolean;
}

export interface WarburgChartGeometry {
  frame: Frame;
  xAxis: Axis;
  yAxis: Axis;
  points: WarburgChartPoint[];
  realLine: [number, number, number, number] | null;
  imagLine: [number, number, number, number] | null;
}

export function warburgChartGeometry(spectrum: SpectrumLike, warburg: WarburgAnalysis, frame = WARBURG_FRAME): WarburgChartGeometry {
  const windowIdx = new Set(warburg.points.map((p) => p.specIndex));
  const n = Math.min(spectrum.freq_hz.length, spectrum.z_real_ohm.length, spectrum.z_imag_ohm.length);
  const all: Array<Omit<WarburgChartPoint, 'px' | 'pyRe' | 'pyIm'>> = [];
  for (let i = 0; i < n; i++) {
    const f = spectrum.freq_hz[i];
    const zr = spectrum.z_real_ohm[i];
    const zi = spectrum.z_imag_ohm[i];
    if (!(f > 0) || !Number.isFinite(f) || !Number.isFinite(zr) || !Number.isFinite(zi)) continue;
    all.push({ specIndex: i, freqHz: f, x: 1 / Math.sqrt(2 * Math.PI * f), zRe: zr, negZIm: -zi, inWindow: windowIdx.has(i) });
  }
  const basis = warburg.points.length > 0 ? all.filter((p) => p.inWindow) : all;
  const [x0, x1] = rangeOf(
    basis.map((p) => p.x),
    [0, 1],
  );
  const xPad = Math.max(0.1 * (x1 - x0), 0.02);
  const xMin = Math.max(0, x0 - xPad);
  const xMax = x1 + xPad;
  const yValues = finiteValues([
    ...basis.flatMap((p) => [p.zRe, p.negZIm]),
    ...warburg.points.flatMap((p) => [p.fittedZRealOhm, p.fittedNegZImagOhm]),
  ]);
  const [y0, y1] = rangeOf(yValues, [0, 10]);
  const yPad = Math.max(0.12 * (y1 - y0), 0.5);
  const xAxis = linearAxis(xMin, xMax, frame.plotLeft, frame.plotRight, linearTicks(xMin, xMax, 6), (v) => formatAdaptive(v, 3, 0.001, 1e4));
  const yAxis = linearAxis(y0 - yPad, y1 + yPad, frame.plotBottom, frame.plotTop, linearTicks(y0 - yPad, y1 + yPad, 5), (v) => formatAdaptive(v, 4, 0.001, 1e5));
  const points = all.map((p) => ({ ...p, px: xAxis.toPixel(p.x), pyRe: yAxis.toPixel(p.zRe), pyIm: yAxis.toPixel(p.negZIm) }));
  const line = (slope: number | null, intercept: number | null): [number, number, number, number] | null => {
    if (slope === null || intercept === null || warburg.points.length < 2) return null;
    const a = warburg.points[0].invSqrtOmegaS05;
    const b = warburg.points[warburg.points.length - 1].invSqrtOmegaS05;
    return [xAxis.toPixel(a), yAxis.toPixel(intercept + slope * a), xAxis.toPixel(b), yAxis.toPixel(intercept + slope * b)];
  };
  return {
    frame,
    xAxis,
    yAxis,
    points,
    realLine: line(warburg.sigmaRealOhmS05, warburg.interceptRealOhm),
    imagLine: line(warburg.sigmaImagOhmS05, warburg.interceptImagOhm),
  };
}

// ---------------------------------------------------------------------------------------
// Complex capacitance chart

export const COMPLEX_CAP_FRAME = makeFrame(740, 312, { left: 64, right: 24, top: 20, bottom: 44 });

export type CapUnitMode = 'F' | 'uF_cm2' | 'mF_g';

export interface ComplexCapChartPoint {
  specIndex: number;
  freqHz: number;
  cRe: number;
  cIm: number;
  px: number;
  pyRe: number;
  pyIm: number;
}

export interface ComplexCapChartGeometry {
  frame: Frame;
  unit: 'μF' | 'μF·cm⁻²' | 'mF·g⁻¹';
  xAxis: Axis;
  yAxis: Axis;
  points: ComplexCapChartPoint[];
  realPath: string;
  imagPath: string;
  f0Px: number | null;
}

/** Values of a point in the chart unit: µF·cm⁻² or mF·g⁻¹ when the points carry them, else µF. */
export function capacitanceInUnit(result: ComplexCapacitanceResult, mode: CapUnitMode) {
  const hasArea = result.points.length > 0 && result.points.every((p) => p.cRealUfPerCm2 !== null);
  const hasMass = result.points.length > 0 && result.points.every((p) => p.cRealMfPerG !== null);
  if (mode === 'uF_cm2' && hasArea) {
    return { unit: 'μF·cm⁻²' as const, values: result.points.map((p) => [p.cRealUfPerCm2 as number, p.cImagUfPerCm2 as number]) };
  }
  if (mode === 'mF_g' && hasMass) {
    return { unit: 'mF·g⁻¹' as const, values: result.points.map((p) => [p.cRealMfPerG as number, p.cImagMfPerG as number]) };
  }
  return { unit: 'μF' as const, values: result.points.map((p) => [p.cRealF * 1e6, p.cImagF * 1e6]) };
}

function pathOf(pts: Array<[number, number]>): string {
  return pts.map(([x, y], i) => `${i === 0 ? 'M' : 'L'}${x.toFixed(2)},${y.toFixed(2)}`).join(' ');
}

export function complexCapChartGeometry(result: ComplexCapacitanceResult, mode: CapUnitMode, frame = COMPLEX_CAP_FRAME): ComplexCapChartGeometry {
  const { unit, values } = capacitanceInUnit(result, mode);
  const logs = result.points.map((p) => Math.log10(p.freqHz));
  const [l0, l1] = rangeOf(logs, [-2, 5]);
  const xMin = l0 - 0.15;
  const xMax = l1 + 0.15;
  const flat = finiteValues(values.flat());
  const [v0, v1] = rangeOf(flat, [0, 10]);
  const pad = Math.max(0.12 * (v1 - v0), 0.2);
  const yMin = Math.min(0, v0) - 0.4 * pad;
  const yMax = v1 + pad;
  const xAxis = linearAxis(xMin, xMax, frame.plotLeft, frame.plotRight, logDecadeTicks(xMin, xMax, 8), (v) => {
    const f = 10 ** v;
    return formatAdaptive(f, 3, 0.01, 1e4);
  });
  const yAxis = linearAxis(yMin, yMax, frame.plotBottom, frame.plotTop, linearTicks(yMin, yMax, 5), (v) => formatAdaptive(v, 3, 0.001, 1e5));
  const points = result.points.map((p, i) => ({
    specIndex: p.specIndex,
    freqHz: p.freqHz,
    cRe: values[i][0],
    cIm: values[i][1],
    px: xAxis.toPixel(logs[i]),
    pyRe: yAxis.toPixel(values[i][0]),
    pyIm: yAxis.toPixel(values[i][1]),
  }));
  return {
    frame,
    unit,
    xAxis,
    yAxis,
    points,
    realPath: pathOf(points.filter((p) => Number.isFinite(p.pyRe)).map((p) => [p.px, p.pyRe])),
    imagPath: pathOf(points.filter((p) => Number.isFinite(p.pyIm)).map((p) => [p.px, p.pyIm])),
    f0Px: result.f0Hz !== null ? xAxis.toPixel(Math.log10(result.f0Hz)) : null,
  };
}

// ---------------------------------------------------------------------------------------
// Mott–Schottky chart

export const MOTT_SCHOTTKY_FRAME = makeFrame(680, 288, { left: 68, right: 24, top: 20, bottom: 46 });

export interface MottSchottkyChartGeometry {
  frame: Frame;
  xAxis: Axis;
  yAxis: Axis;
  points: Array<{ key: string; label: string; px: number; py: number; inWindow: boolean; potentialV: number; y9: number }>;
  fitLine: [number, number, number, number] | null;
}

export function mottSchottkyChartGeometry(result: MottSchottkyResult, frame = MOTT_SCHOTTKY_FRAME): MottSchottkyChartGeometry {
  const xs = finiteValues([...result.points.map((p) => p.potentialV), result.flatBandPotentialV]);
  const [x0, x1] = rangeOf(xs, [0, 1]);
  const pad = Math.max(0.08 * (x1 - x0), 0.05);
  const xMin = x0 - pad;
  const xMax = x1 + pad;
  const ys = result.points.map((p) => p.invCscSquaredCm4PerF2 * 1e-9);
  const yMax = Math.max(1.12 * Math.max(0, ...finiteValues(ys)), 1e-6);
  const xAxis = linearAxis(xMin, xMax, frame.plotLeft, frame.plotRight, linearTicks(xMin, xMax, 6), (v) => tickText(v, 3));
  const yAxis = linearAxis(0, yMax, frame.plotBottom, frame.plotTop, linearTicks(0, yMax, 5), (v) => formatAdaptive(v, 3, 0.001, 1e5));
  let fitLine: [number, number, number, number] | null = null;
  if (result.slopeCm4PerF2V !== null && result.interceptCm4PerF2 !== null) {
    const at = (e: number) => (result.interceptCm4PerF2 as number) * 1e-9 + (result.slopeCm4PerF2V as number) * 1e-9 * e;
    fitLine = [xAxis.toPixel(xMin), yAxis.toPixel(at(xMin)), xAxis.toPixel(xMax), yAxis.toPixel(at(xMax))];
  }
  return {
    frame,
    xAxis,
    yAxis,
    points: result.points.map((p, i) => ({
      key: p.key,
      label: p.label,
      potentialV: p.potentialV,
      y9: ys[i],
      px: xAxis.toPixel(p.potentialV),
      py: yAxis.toPixel(ys[i]),
      inWindow: p.inDepletionWindow,
    })),
    fitLine,
  };
}

// ---------------------------------------------------------------------------------------
// Conductivity Arrhenius chart

export const CONDUCTIVITY_FRAME = makeFrame(760, 304, { left: 64, right: 24, top: 20, bottom: 44 });

export interface ArrheniusChartPoint {
  key: string;
  label: string;
  x: number;
  y: number;
  px: number;
  py: number;
  inFit: boolean;
}

export interface ArrheniusChartGeometry {
  frame: Frame;
  xAxis: Axis;
  yAxis: Axis;
  points: ArrheniusChartPoint[];
  fitLine: [number, number, number, number] | null;
}

export function conductivityChartGeometry(analysis: ConductivityAnalysis, frame = CONDUCTIVITY_FRAME): ArrheniusChartGeometry {
  const rows = analysis.rows.filter((r) => r.inv1000TK !== null && r.ordinateY !== null && !r.isDirty);
  const fitPoints = analysis.fitResult?.points ?? [];
  const inFit = new Set(fitPoints.map((p) => p.key));
  const [x0, x1] = rangeOf(
    finiteValues(rows.map((r) => r.inv1000TK)),
    [3, 3.6],
  );
  const xPad = Math.max(0.12 * (x1 - x0), 0.05);
  const [y0, y1] = rangeOf(finiteValues([...rows.map((r) => r.ordinateY), ...fitPoints.map((p) => p.fittedOrdinateY)]), [-8, -2]);
  const yPad = Math.max(0.14 * (y1 - y0), 0.25);
  const xAxis = linearAxis(x0 - xPad, x1 + xPad, frame.plotLeft, frame.plotRight, linearTicks(x0 - xPad, x1 + xPad, 6), (v) => tickText(v, 3));
  const yAxis = linearAxis(y0 - yPad, y1 + yPad, frame.plotBottom, frame.plotTop, linearTicks(y0 - yPad, y1 + yPad, 5), (v) => tickText(v, 2));
  let fitLine: [number, number, number, number] | null = null;
  if (fitPoints.length >= 2) {
    const a = fitPoints[0];
    const b = fitPoints[fitPoints.length - 1];
    fitLine = [xAxis.toPixel(a.inv1000TK), yAxis.toPixel(a.fittedOrdinateY as number), xAxis.toPixel(b.inv1000TK), yAxis.toPixel(b.fittedOrdinateY as number)];
  }
  return {
    frame,
    xAxis,
    yAxis,
    fitLine,
    points: rows.map((r) => ({
      key: r.key,
      label: r.label,
      x: r.inv1000TK as number,
      y: r.ordinateY as number,
      px: xAxis.toPixel(r.inv1000TK as number),
      py: yAxis.toPixel(r.ordinateY as number),
      inFit: inFit.has(r.key),
    })),
  };
}

/** Index of the chart point nearest to a pointer position, within `radius` pixels. */
export function nearestPoint<P extends { px: number }>(points: readonly P[], px: number, py: number, yOf: (p: P) => number[], radius = 14): number | null {
  let best: number | null = null;
  let bestD = radius * radius;
  points.forEach((p, i) => {
    for (const y of yOf(p)) {
      const d = (p.px - px) ** 2 + (y - py) ** 2;
      if (d <= bestD) {
        bestD = d;
        best = i;
      }
    }
  });
  return best;
}

