// A plain x–y frame for charts that draw their own marks: linear scales over a plot area, axes
// with nice ticks and typeset titles, line paths, and nearest-point picking in drawing units.
import { useCallback, useState, type MouseEvent, type ReactNode } from 'react';
import { AxisTitle, AxisView, linearAxis, type AxisModel, type PlotBox } from './Axis';
import { stepTickText } from './format';
import { pointerInChart } from './layout';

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
export const plotBox = (f: ChartFrame): PlotBox => ({ left: f.margins.left, top: f.margins.top, right: f.width - f.margins.right, bottom: f.height - f.margins.bottom });

export function sx(f: ChartFrame, x: number): number {
  const span = f.xMax - f.xMin || 1;
  const u = (x - f.xMin) / span;
  return f.margins.left + (f.xReversed ? 1 - u : u) * plotWidth(f);
}

export function sy(f: ChartFrame, y: number): number {
  const span = f.yMax - f.yMin || 1;
  return f.margins.top + (1 - (y - f.yMin) / span) * plotHeight(f);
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

/** The x and y axes of a frame: nice ticks whose labels differ, at the room the plot has. */
export function frameAxes(f: ChartFrame, format?: { x?: (v: number, step: number) => string; y?: (v: number, step: number) => string }): { x: AxisModel; y: AxisModel } {
  const box = plotBox(f);
  const x = linearAxis({ lo: f.xMin, hi: f.xMax, from: f.xReversed ? box.right : box.left, to: f.xReversed ? box.left : box.right, format: format?.x ?? stepTickText, spacing: 80 });
  const y = linearAxis({ lo: f.yMin, hi: f.yMax, from: box.bottom, to: box.top, format: format?.y ?? stepTickText, spacing: 42, maxTicks: 7 });
  return { x, y };
}

export interface FrameAxesProps {
  frame: ChartFrame;
  xLabel: ReactNode;
  yLabel: ReactNode;
  yTickText?: (v: number, step: number) => string;
}

/** Plot background, grid, ticks and the two axis titles of a frame. */
export function FrameAxes({ frame: f, xLabel, yLabel, yTickText }: FrameAxesProps) {
  const box = plotBox(f);
  const axes = frameAxes(f, { y: yTickText });
  return (
    <g className="vqx-frame-axes">
      <rect x={box.left} y={box.top} width={box.right - box.left} height={box.bottom - box.top} className="vqx-chart__plot" />
      <AxisView axis={axes.x} side="bottom" box={box} id="x" />
      <AxisView axis={axes.y} side="left" box={box} id="y" />
      <AxisTitle text={xLabel} placement="bottom" box={box} width={f.width} height={f.height} />
      <AxisTitle text={yLabel} placement="left" box={box} width={f.width} height={f.height} />
    </g>
  );
}

export interface PickPoint {
  px: number;
  py: number;
}

/** The index of the point nearest to (x, y) in drawing units (within `radius` when given). */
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

/** Hover over a drawing of `width` × `height` units: the nearest point's index, or null. */
export function useSvgHover<T extends PickPoint>(points: readonly T[], width: number, height: number, radius?: number) {
  const [hovered, setHovered] = useState<number | null>(null);
  const onMove = useCallback(
    (e: MouseEvent<SVGSVGElement>) => {
      const v = pointerInChart(e, width, height);
      setHovered(v ? nearestPoint(points, v.x, v.y, radius) : null);
    },
    [points, width, height, radius],
  );
  const onLeave = useCallback(() => setHovered(null), []);
  return { hovered: hovered !== null && hovered < points.length ? hovered : null, onMove, onLeave };
}
