// A plain x–y chart frame shared by the CC and cross-modal charts: linear scales over a plot area,
// nice ticks with grid lines, axis titles, and nearest-point picking in screen coordinates.
import { useCallback, useState, type MouseEvent, type ReactNode } from 'react';
import { formatAxisTickValue, linearTicks } from '../shell/chartHelpers';

export interface Margins {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export interface ChartFrame {
  width: number;
  height: number;
  margins: Margins;
  xMin: number;
  xMax: number;
  yMin: number;
  yMax: number;
  /** True: x grows to the left (high to low). */
  xReversed?: boolean;
}

export const plotWidth = (f: ChartFrame) => f.width - f.margins.left - f.margins.right;
export const plotHeight = (f: ChartFrame) => f.height - f.margins.top - f.margins.bottom;

export function sx(f: ChartFrame, x: number): number {
  const span = f.xMax - f.xMin || 1;
  const u = (x - f.xMin) / span;
  return f.margins.left + (f.xReversed ? 1 - u : u) * plotWidth(f);
}

export function sy(f: ChartFrame, y: number): number {
  const span = f.yMax - f.yMin || 1;
  return f.margins.top + (1 - (y - f.yMin) / span) * plotHeight(f);
}

/** Range padded by max(fraction of the span, a floor); a fallback when there is no finite value. */
export function paddedRange(values: Iterable<number>, fraction: number, floor: number, fallback: [number, number]): [number, number] {
  let lo = Number.POSITIVE_INFINITY;
  let hi = Number.NEGATIVE_INFINITY;
  for (const v of values) {
    if (!Number.isFinite(v)) continue;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  if (!Number.isFinite(lo)) return fallback;
  const pad = Math.max((hi - lo) * fraction, floor);
  return [lo - pad, hi + pad];
}

/** Polyline path through the points (non-finite points break the line). */
export function linePath(f: ChartFrame, xs: readonly number[], ys: readonly number[]): string {
  let d = '';
  let pen = false;
  for (let i = 0; i < Math.min(xs.length, ys.length); i += 1) {
    if (!Number.isFinite(xs[i]) || !Number.isFinite(ys[i])) {
      pen = false;
      continue;
    }
    d += `${pen ? 'L' : 'M'}${sx(f, xs[i]).toFixed(2)},${sy(f, ys[i]).toFixed(2)}`;
    pen = true;
  }
  return d;
}

export interface AxesProps {
  frame: ChartFrame;
  xLabel: ReactNode;
  yLabel: ReactNode;
  xTicks?: number[];
  yTicks?: number[];
  yTickText?: (v: number) => string;
}

export function Axes({ frame: f, xLabel, yLabel, xTicks, yTicks, yTickText }: AxesProps) {
  const xs = xTicks ?? linearTicks(f.xMin, f.xMax, 7);
  const ys = yTicks ?? linearTicks(f.yMin, f.yMax, 6);
  const left = f.margins.left;
  const right = f.width - f.margins.right;
  const top = f.margins.top;
  const bottom = f.height - f.margins.bottom;
  return (
    <g className="vqx-cc-axes">
      <rect x={left} y={top} width={plotWidth(f)} height={plotHeight(f)} className="vqx-cc-plot-bg" />
      {xs.filter((v) => v >= Math.min(f.xMin, f.xMax) - 1e-12 && v <= Math.max(f.xMin, f.xMax) + 1e-12).map((v) => (
        <g key={`x${v}`}>
          <line x1={sx(f, v)} x2={sx(f, v)} y1={top} y2={bottom} className="vqx-cc-grid" />
          <text x={sx(f, v)} y={bottom + 15} textAnchor="middle" className="vqx-cc-tick">
            {formatAxisTickValue(v)}
          </text>
        </g>
      ))}
      {ys.filter((v) => v >= f.yMin - 1e-12 && v <= f.yMax + 1e-12).map((v) => (
        <g key={`y${v}`}>
          <line x1={left} x2={right} y1={sy(f, v)} y2={sy(f, v)} className="vqx-cc-grid" />
          <text x={left - 6} y={sy(f, v) + 4} textAnchor="end" className="vqx-cc-tick">
            {yTickText ? yTickText(v) : formatAxisTickValue(v)}
          </text>
        </g>
      ))}
      <line x1={left} x2={right} y1={bottom} y2={bottom} className="vqx-cc-axis" />
      <line x1={left} x2={left} y1={top} y2={bottom} className="vqx-cc-axis" />
      <text x={(left + right) / 2} y={f.height - 8} textAnchor="middle" className="vqx-cc-axis-title">
        {xLabel}
      </text>
      <text
        x={14}
        y={(top + bottom) / 2}
        textAnchor="middle"
        transform={`rotate(-90 14 ${(top + bottom) / 2})`}
        className="vqx-cc-axis-title"
      >
        {yLabel}
      </text>
    </g>
  );
}

export interface PickPoint {
  px: number;
  py: number;
}

/** The index of the point nearest to the pointer in screen coordinates (within `radius` when given). */
export function nearestPoint(points: readonly PickPoint[], x: number, y: number, radius = Number.POSITIVE_INFINITY): number | null {
  let best: number | null = null;
  let bestD = radius * radius;
  points.forEach((p, i) => {
    const d = (p.px - x) ** 2 + (p.py - y) ** 2;
    if (d <= bestD) {
      bestD = d;
      best = i;
    }
  });
  return best;
}

/** Pointer position in the SVG's own coordinates (the chart may be drawn scaled). */
export function useSvgHover<T extends PickPoint>(points: readonly T[], width: number, height: number, radius?: number) {
  const [hovered, setHovered] = useState<number | null>(null);
  const onMove = useCallback(
    (e: MouseEvent<SVGSVGElement>) => {
      const box = e.currentTarget.getBoundingClientRect();
      const x = ((e.clientX - box.left) / Math.max(box.width, 1)) * width;
      const y = ((e.clientY - box.top) / Math.max(box.height, 1)) * height;
      setHovered(nearestPoint(points, x, y, radius));
    },
    [points, width, height, radius],
  );
  const onLeave = useCallback(() => setHovered(null), []);
  return { hovered: hovered !== null && hovered < points.length ? hovered : null, onMove, onLeave };
}
