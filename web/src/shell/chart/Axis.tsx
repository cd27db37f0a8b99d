// Axes as data, then drawn: a linear or log10 axis maps values to pixels and carries its ticks
// with their labels (the axis's own formatter and unit); the renderer draws grid lines, tick
// labels at 11 px and the typeset axis title where the chart places it.
import type { ReactNode } from 'react';
import { SvgMathText, SvgTickLabel } from '../bridge/MathText';
import { labelWidth, tickTarget } from './layout';
import { axisTickTexts, decimalsForStep, fixedText, oneFormLabels, stepTickText } from './format';
import { distinctTicks, logAxisTicks } from './ticks';

export interface AxisTick {
  value: number;
  pos: number;
  /** Text of the label; null draws the value as a power of ten (log axes). */
  text: string | null;
}

export interface AxisModel {
  scale: 'linear' | 'log';
  /** Axis range in axis units (log10 units on a log axis). */
  lo: number;
  hi: number;
  toPx: (value: number) => number;
  ticks: AxisTick[];
  /** Positions of unlabelled minor ticks. */
  minor: number[];
}

/** A linear map of [lo, hi] onto [from, to] (a zero-width range maps to the middle). */
export function linearMap(lo: number, hi: number, from: number, to: number): (v: number) => number {
  const span = hi - lo;
  if (!(Math.abs(span) > 0) || !Number.isFinite(span)) return () => (from + to) / 2;
  return (v) => from + ((v - lo) / span) * (to - from);
}

export interface LinearAxisOptions {
  lo: number;
  hi: number;
  /** Pixel positions of lo and hi (reversed axes swap them). */
  from: number;
  to: number;
  /** Tick label text; receives the step so that decimals can follow it. */
  format?: (value: number, step: number) => string;
  /** Pixels each label needs (about the label width plus a gap). */
  spacing?: number;
  /** Fixed tick values in place of nice ones. */
  values?: readonly number[];
  maxTicks?: number;
}

/** A linear axis with nice ticks whose labels all differ. */
export function linearAxis(o: LinearAxisOptions): AxisModel {
  const toPx = linearMap(o.lo, o.hi, o.from, o.to);
  const format = o.format ?? stepTickText;
  const length = Math.abs(o.to - o.from);
  let values: readonly number[];
  let labels: string[];
  let step: number;
  if (o.values) {
    values = o.values;
    step = o.values.length > 1 ? Math.abs(o.values[1] - o.values[0]) : 1;
    labels = o.values.map((v) => format(v, step));
  } else {
    const target = tickTarget(length, o.spacing ?? 80, 2, o.maxTicks ?? 8);
    const t = distinctTicks(Math.min(o.lo, o.hi), Math.max(o.lo, o.hi), format, target);
    values = t.ticks;
    labels = t.labels;
    step = t.step;
  }
  // One label form per axis: plain numbers or every tick as a power of ten.
  labels = format === stepTickText ? axisTickTexts(values, step) : oneFormLabels(values, labels, step);
  const ticks = values.map((v, i) => ({ value: v, pos: toPx(v), text: labels[i] }));
  return { scale: 'linear', lo: o.lo, hi: o.hi, toPx, ticks, minor: [] };
}

/** A log10 axis over [lo, hi] in log10 units: labelled decades (10ⁿ) and unlabelled minor ticks. */
export function logAxis(o: { lo: number; hi: number; from: number; to: number; maxMajor?: number }): AxisModel {
  const toPx = linearMap(o.lo, o.hi, o.from, o.to);
  const t = logAxisTicks(o.lo, o.hi, o.maxMajor ?? 6);
  const perDecade = Math.abs(o.to - o.from) / Math.max(1e-9, o.hi - o.lo);
  // Minor ticks only where a decade has room for them.
  const minor = perDecade >= 36 ? t.minor.map(toPx) : t.minor.filter((v) => Number.isInteger(v)).map(toPx);
  return { scale: 'log', lo: o.lo, hi: o.hi, toPx, ticks: t.major.map((d) => ({ value: d, pos: toPx(d), text: null })), minor };
}

/** Decimal ticks with fixed decimals after the step (for charts whose Part fixes the decimals). */
export function fixedDecimalFormat(min: number, max: number) {
  return (v: number, step: number) => fixedText(v, decimalsForStep(step, min, max));
}

export interface PlotBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface AxisViewProps {
  axis: AxisModel;
  side: 'bottom' | 'left' | 'right';
  box: PlotBox;
  /** Grid lines across the plot (default true). */
  grid?: boolean;
  /** The id of the axis for checks ("x", "y", "y2"). */
  id: string;
  /** Labels of the ticks too close to the previous label are left out (grid lines stay). */
  thin?: boolean;
}

const TICK_GAP = 6;

/** Grid lines, minor tick marks and tick labels of one axis. */
export function AxisView({ axis, side, box, grid = true, id, thin = true }: AxisViewProps) {
  const horizontal = side === 'bottom';
  const labels: { t: AxisTick; anchor: 'start' | 'middle' | 'end' }[] = [];
  let lastEdge = -Infinity;
  const sorted = [...axis.ticks].sort((a, b) => a.pos - b.pos);
  for (const t of sorted) {
    const text = t.text ?? `10${t.value}`;
    if (horizontal) {
      const w = labelWidth(text);
      let anchor: 'start' | 'middle' | 'end' = 'middle';
      let left = t.pos - w / 2;
      if (left < box.left - 30) {
        anchor = 'start';
        left = t.pos;
      } else if (t.pos + w / 2 > box.right + 20) {
        anchor = 'end';
        left = t.pos - w;
      }
      if (thin && left < lastEdge + 8) continue;
      lastEdge = left + w;
      labels.push({ t, anchor });
    } else {
      if (thin && t.pos - lastEdge < 13) continue;
      lastEdge = t.pos;
      labels.push({ t, anchor: side === 'left' ? 'end' : 'start' });
    }
  }
  return (
    <g className="vqx-axis" data-axis={id} data-axis-scale={axis.scale}>
      {grid &&
        axis.ticks.map((t) =>
          horizontal ? (
            <line key={`g${t.value}`} className="vqx-axis-grid" x1={t.pos} x2={t.pos} y1={box.top} y2={box.bottom} />
          ) : (
            <line key={`g${t.value}`} className="vqx-axis-grid" x1={box.left} x2={box.right} y1={t.pos} y2={t.pos} />
          ),
        )}
      {axis.minor.map((p, i) =>
        horizontal ? (
          <line key={`m${i}`} className="vqx-axis-minor" x1={p} x2={p} y1={box.bottom} y2={box.bottom + 4} />
        ) : (
          <line key={`m${i}`} className="vqx-axis-minor" x1={side === 'left' ? box.left - 4 : box.right} x2={side === 'left' ? box.left : box.right + 4} y1={p} y2={p} />
        ),
      )}
      {labels.map(({ t, anchor }) => {
        const x = horizontal ? t.pos : side === 'left' ? box.left - TICK_GAP : box.right + TICK_GAP;
        // A y label at the plot's bottom edge sits just above it, clear of the first x label.
        const y = horizontal ? box.bottom + 18 : Math.min(t.pos + 4, box.bottom - 1);
        return t.text === null ? (
          <SvgTickLabel key={`t${t.value}`} className="vqx-axis-tick" x={x} y={y} value={10 ** t.value} logScale textAnchor={anchor} />
        ) : (
          <text key={`t${t.value}`} className="vqx-axis-tick" x={x} y={y} textAnchor={anchor}>
            {t.text}
          </text>
        );
      })}
    </g>
  );
}

export type TitlePlacement = 'bottom' | 'bottom-right' | 'top-left' | 'left' | 'right';

/** An axis title, typeset ("τ^{1/2} (s^{1/2})"), at its place beside the plot. */
export function AxisTitle({ text, placement, box, width, height }: { text: ReactNode; placement: TitlePlacement; box: PlotBox; width: number; height: number }) {
  if (text === null || text === undefined || text === '') return null;
  const mid = (box.top + box.bottom) / 2;
  const props =
    placement === 'bottom'
      ? { x: (box.left + box.right) / 2, y: height - 8, textAnchor: 'middle' as const }
      : placement === 'bottom-right'
        ? { x: box.right, y: box.bottom + 36, textAnchor: 'end' as const }
        : placement === 'top-left'
          ? { x: Math.max(4, box.left - 40), y: box.top - 10, textAnchor: 'start' as const }
          : placement === 'left'
            ? { x: 0, y: 0, textAnchor: 'middle' as const, transform: `translate(14 ${mid}) rotate(-90)` }
            : { x: 0, y: 0, textAnchor: 'middle' as const, transform: `translate(${width - 14} ${mid}) rotate(90)` };
  if (typeof text !== 'string') {
    return (
      <text className="vqx-axis-title" {...props}>
        {text}
      </text>
    );
  }
  return <SvgMathText className="vqx-axis-title" text={text} {...props} />;
}
