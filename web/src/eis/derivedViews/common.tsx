// Small building blocks shared by the derived-quantity views: status pills, figures,
// number text with units, and labels with sub- and superscripts in HTML and SVG.

import { useState, type ReactNode } from 'react';
import { PhysSymbol, SvgMathText } from '../../shell/bridge/MathText';
import { AxisTitle, AxisView, type AxisModel } from '../../shell/chart/Axis';
import '../../shell/chart/chart.css';
import { formatAdaptive } from '../physics/numberText';
import type { QcStatus } from '../physics/types';
import { nearestPoint } from './chartGeometry';

export const STATUS_WORD: Record<QcStatus, string> = { pass: '通过', review: '复核', rejected: '拒算' };

export function statusWord(status: string): string {
  return status === 'pass' ? '通过' : status === 'review' ? '复核' : '拒算';
}

export function statusClass(status: string): string {
  return status === 'pass' ? 'pass' : status === 'review' ? 'review' : 'rejected';
}

export function StatusPill({ status, text, title }: { status: string; text?: string; title?: string }) {
  return (
    <span className={`vqx-dv-pill vqx-dv-pill--${status === 'info' ? 'info' : statusClass(status)}`} title={title}>
      {text ?? statusWord(status)}
    </span>
  );
}

/** A label with sub- and superscripts as HTML (the shell's typesetting). */
export function MathText({ text }: { text: string }) {
  return <PhysSymbol text={text} className="vqx-math" />;
}

/** A label with sub- and superscripts as one SVG text element (the shell's typesetting). */
export function SvgMath({
  x,
  y,
  text,
  className,
  textAnchor,
  transform,
}: {
  x: number;
  y: number;
  text: string;
  className?: string;
  textAnchor?: 'start' | 'middle' | 'end';
  transform?: string;
}) {
  return <SvgMathText x={x} y={y} text={text} className={className} textAnchor={textAnchor} transform={transform} />;
}

/** A number (4 significant digits, plain between 0.001 and 1e5) with an optional unit. */
export function Sci({ value, unit, digits = 4 }: { value: number | null | undefined; unit?: string; digits?: number }) {
  const text = formatAdaptive(value, digits);
  return (
    <span className="vqx-sci">
      {text}
      {unit && text !== '—' ? (
        <span className="vqx-sci-unit">
          {unit === '%' || unit.startsWith('°') ? '' : ' '}
          <MathText text={unit} />
        </span>
      ) : null}
    </span>
  );
}

export function Figure({ label, children, emphasised }: { label: string; children: ReactNode; emphasised?: boolean }) {
  return (
    <div className={`vqx-dv-figure${emphasised ? ' vqx-dv-figure--emph' : ''}`}>
      <span className="vqx-dv-figure-label">
        <MathText text={label} />
      </span>
      <span className="vqx-dv-figure-value">{children}</span>
    </div>
  );
}

type FrameBox = { width: number; height: number; plotLeft: number; plotRight: number; plotTop: number; plotBottom: number };
type GeometryAxis = { min: number; max: number; toPixel: (v: number) => number; ticks: Array<{ value: number; position: number; label: string }> };

/** The kit's axis model of a derived-chart axis (a log axis labels its whole decades as 10ⁿ). */
function axisModel(a: GeometryAxis, log: boolean): AxisModel {
  const ticks = log
    ? a.ticks.filter((t) => Math.abs(t.value - Math.round(t.value)) < 1e-9).map((t) => ({ value: Math.round(t.value), pos: t.position, text: null }))
    : a.ticks.map((t) => ({ value: t.value, pos: t.position, text: t.label }));
  const minor = log ? a.ticks.filter((t) => Math.abs(t.value - Math.round(t.value)) >= 1e-9).map((t) => t.position) : [];
  return { scale: log ? 'log' : 'linear', lo: a.min, hi: a.max, toPx: a.toPixel, ticks, minor };
}

/** Frame, grid, ticks and axis labels of a chart. */
export function ChartAxes({
  frame,
  xAxis,
  yAxis,
  xLabel,
  yLabel,
  xLog = false,
}: {
  frame: FrameBox;
  xAxis: GeometryAxis;
  yAxis: GeometryAxis;
  xLabel: string;
  yLabel: string;
  /** The x values are log10 of the quantity. */
  xLog?: boolean;
}) {
  const box = { left: frame.plotLeft, right: frame.plotRight, top: frame.plotTop, bottom: frame.plotBottom };
  return (
    <g>
      <rect x={box.left} y={box.top} width={box.right - box.left} height={box.bottom - box.top} className="vqx-chart__plot" />
      <AxisView axis={axisModel(xAxis, xLog)} side="bottom" box={box} id="x" />
      <AxisView axis={axisModel(yAxis, false)} side="left" box={box} id="y" />
      <AxisTitle text={xLabel} placement="bottom" box={box} width={frame.width} height={frame.height} />
      <AxisTitle text={yLabel} placement="left" box={box} width={frame.width} height={frame.height} />
    </g>
  );
}

/** SVG-space pointer position from a mouse event on an SVG element with a viewBox. */
export function svgPoint(event: { clientX: number; clientY: number; currentTarget: Element }, width: number, height: number) {
  const rect = event.currentTarget.getBoundingClientRect();
  const sx = rect.width > 0 ? width / rect.width : 1;
  const sy = rect.height > 0 ? height / rect.height : 1;
  return { x: (event.clientX - rect.left) * sx, y: (event.clientY - rect.top) * sy };
}

/**
 * Hover and click selection over the points of a two-series chart (real and imaginary part at each
 * point's x): the hovered point is the nearest within the pick radius; a click selects it, or clears
 * the selection when it is already selected.
 */
export function usePointPicker<P extends { px: number; pyRe: number; pyIm: number; specIndex: number }>(
  points: readonly P[],
  frame: { width: number; height: number },
  selectedPointIdx: number | null,
  onSelectPoint: (index: number | null) => void,
) {
  const [hover, setHover] = useState<number | null>(null);
  const hovered = hover !== null ? (points[hover] ?? null) : null;
  const onMove = (e: React.MouseEvent<SVGSVGElement>) => {
    const p = svgPoint(e, frame.width, frame.height);
    setHover(nearestPoint(points, p.x, p.y, (q) => [q.pyRe, q.pyIm]));
  };
  const onClick = () => {
    if (hovered) onSelectPoint(selectedPointIdx === hovered.specIndex ? null : hovered.specIndex);
  };
  return { hovered, setHover, onMove, onClick };
}
