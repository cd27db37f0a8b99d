// The x–y chart of the analysis pages: lines, markers (filled, hollow, square), bars with
// whiskers, a second y axis, shaded or clickable x bands, point labels, hover read-outs written by
// the page, and a handle on the <svg> for the figure export. Values on a log axis are log10 of the
// quantity; its ticks sit at whole decades (10ⁿ) with unlabelled minor ticks.
import { useMemo, useRef, useState, type MouseEvent, type ReactNode, type RefObject } from 'react';
import { formatAxisTickValue } from '../chartHelpers';
import { AxisTitle, AxisView, linearAxis, linearMap, logAxis, type AxisModel, type PlotBox } from './Axis';
import { stepTickText } from './format';
import { ChartLegend, type LegendItem } from './Legend';
import { labelWidth, pointerInChart, useChartWidth } from './layout';
import { probeChartSeries } from './probe';
import { typesetLabel } from './SymbolText';
import { spanRange, toWholeDecades } from './range';
import './chart.css';

export type MarkerKind = 'filled' | 'hollow' | 'square';

export interface PlotSeries {
  name: string;
  color: string;
  x: ArrayLike<number | null>;
  y: ArrayLike<number | null>;
  axis?: 'left' | 'right';
  line?: boolean;
  dashed?: boolean;
  /** Fill the closed polyline with this colour (faint). */
  fill?: string;
  width?: number;
  opacity?: number;
  markers?: MarkerKind;
  markerSize?: number | ((i: number) => number);
  /** Bars from the bottom of the axis to each value, this wide in x units. */
  barWidth?: number;
  /** Vertical whiskers from errLow to errHigh at each point. */
  errLow?: ArrayLike<number | null>;
  errHigh?: ArrayLike<number | null>;
  /** Text written above each point (below with labelsBelow). */
  labels?: ArrayLike<string | null>;
  labelsBelow?: boolean;
  /** The read-out of point i under the pointer; series without it are not picked. */
  hover?: (i: number) => string;
  /** Left out of the legend (helper marks such as peaks). */
  legend?: boolean;
}

export interface PlotAxis {
  label: string;
  /** A fixed range in place of the data's. */
  range?: [number, number];
  fallback?: [number, number];
  /** Fraction of the span added on each side. */
  margin?: number;
  /** The margin on each side is at least this much (axis units). */
  minMargin?: number;
  /** The range never goes below this value. */
  floor?: number;
  /** Values are log10 of the quantity. */
  log?: boolean;
  /** Fixed ticks (value and text) in place of nice ones. */
  ticks?: { v: number; text: string }[];
  nTicks?: number;
  /** Tick text of a value; the step is passed for decimals that follow it. */
  tickText?: (v: number, step: number) => string;
}

export interface PlotBand {
  x0: number;
  x1: number;
  active?: boolean;
  title?: string;
  /** A shaded interval in this colour (not clickable). */
  color?: string;
  onClick?: () => void;
}

export interface PlotChartProps {
  title: ReactNode;
  ariaLabel: string;
  x: PlotAxis;
  y: PlotAxis;
  y2?: PlotAxis;
  series: readonly PlotSeries[];
  bands?: readonly PlotBand[];
  zeroLine?: boolean;
  emptyText?: string;
  testId?: string;
  extra?: ReactNode;
  footer?: ReactNode;
  legendLimit?: number;
  svgRef?: RefObject<SVGSVGElement | null>;
  onPointClick?: (seriesIndex: number, pointIndex: number) => void;
  /** Pick series without their own read-out too, read out as "name: x = …, y = …". */
  defaultHover?: boolean;
  /** The read-out of a hovered point in place of the series' own. */
  readout?: (seriesIndex: number, pointIndex: number) => ReactNode;
  /** Hover picks the point nearest in x (of `hoverSeries`, default all) instead of the nearest. */
  hoverByX?: boolean;
  hoverSeries?: readonly number[];
  /** Series whose points win the hover when within `radius` pixels. */
  hoverPriority?: { series: readonly number[]; radius: number };
  /** The read-out sits in the legend row (else on its own line under it). */
  readoutInLegend?: boolean;
  /** Drawing height in pixels (default PLOT_CHART_HEIGHT). */
  height?: number;
  /** Extra CSS class of the card. */
  className?: string;
}

const NOMINAL_WIDTH = 540;
const TOP = 14;
const BOTTOM = 48;
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function* valuesOf(series: readonly PlotSeries[], key: 'x' | 'y', axis?: 'left' | 'right'): Generator<number | null> {
  for (const s of series) {
    if (axis && (s.axis ?? 'left') !== axis) continue;
    const v = s[key];
    for (let i = 0; i < v.length; i++) yield v[i];
    if (key === 'y') {
      if (s.errLow) for (let i = 0; i < s.errLow.length; i++) yield s.errLow[i];
      if (s.errHigh) for (let i = 0; i < s.errHigh.length; i++) yield s.errHigh[i];
    }
  }
}

/** The range of one axis: finite min and max widened by the margin, the fallback without values. */
export function axisRange(values: Iterable<number | null>, axis: PlotAxis): [number, number] {
  if (axis.range) return axis.range;
  return spanRange(values, { margin: axis.margin ?? 0.06, minMargin: axis.minMargin, fallback: axis.fallback ?? [0, 1], floor: axis.floor });
}

/** The axis model of one plot axis laid along [from, to] pixels. */
function buildAxis(axis: PlotAxis, range: [number, number], from: number, to: number, spacing: number): AxisModel {
  if (axis.ticks) {
    const toPx = linearMap(range[0], range[1], from, to);
    const inside = axis.ticks.filter((t) => t.v >= Math.min(...range) - 1e-9 && t.v <= Math.max(...range) + 1e-9);
    return { scale: axis.log ? 'log' : 'linear', lo: range[0], hi: range[1], toPx, ticks: inside.map((t) => ({ value: t.v, pos: toPx(t.v), text: t.text })), minor: [] };
  }
  if (axis.log) return logAxis({ lo: range[0], hi: range[1], from, to });
  return linearAxis({ lo: range[0], hi: range[1], from, to, format: axis.tickText ?? stepTickText, spacing, maxTicks: axis.nTicks ? axis.nTicks + 1 : 8 });
}

/** A log range keeps whole decades at its ends so that its labels are decades. */
function logReady(axis: PlotAxis, range: [number, number]): [number, number] {
  if (!axis.log || axis.ticks) return range;
  const inside = Math.floor(range[1] + 1e-9) - Math.ceil(range[0] - 1e-9) + 1;
  return inside >= 2 ? range : toWholeDecades(range);
}

function pathOf(xs: ArrayLike<number | null>, ys: ArrayLike<number | null>, px: (v: number) => number, py: (v: number) => number): string {
  const n = Math.min(xs.length, ys.length);
  let d = '';
  let pen = false;
  for (let i = 0; i < n; i++) {
    const x = xs[i];
    const y = ys[i];
    if (!finite(x) || !finite(y)) {
      pen = false;
      continue;
    }
    d += `${pen ? 'L' : 'M'}${px(x).toFixed(1)},${py(y).toFixed(1)}`;
    pen = true;
  }
  return d;
}

const typeset = typesetLabel;
/** Default drawing height in pixels. */
export const PLOT_CHART_HEIGHT = 290;

export function PlotChart(props: PlotChartProps) {
  const { series } = props;
  const height = props.height ?? PLOT_CHART_HEIGHT;
  probeChartSeries(`kin:${props.ariaLabel}`, () => series.map((s) => ({ name: s.name, x: s.x, y: s.y })));
  const [boxRef, width] = useChartWidth(NOMINAL_WIDTH);
  const ownRef = useRef<SVGSVGElement | null>(null);
  const svgRef = props.svgRef ?? ownRef;
  const [hover, setHover] = useState<{ s: number; i: number } | null>(null);
  const bandXs = useMemo(() => (props.bands ?? []).flatMap((b) => [b.x0, b.x1]), [props.bands]);

  const layout = useMemo(() => {
    const xr = logReady(props.x, axisRange([...valuesOf(series, 'x'), ...bandXs], props.x));
    const yr = logReady(props.y, axisRange(valuesOf(series, 'y', props.y2 ? 'left' : undefined), props.y));
    const y2r = props.y2 ? logReady(props.y2, axisRange(valuesOf(series, 'y', 'right'), props.y2)) : ([0, 1] as [number, number]);
    const bottom = height - BOTTOM;
    // Margins wide enough for the widest y tick labels.
    const draftY = buildAxis(props.y, yr, bottom, TOP, 40);
    const draftY2 = props.y2 ? buildAxis(props.y2, y2r, bottom, TOP, 40) : null;
    const widest = (a: AxisModel | null) => (a ? Math.max(0, ...a.ticks.map((t) => labelWidth(t.text ?? `10${t.value}`))) : 0);
    const left = Math.max(56, Math.ceil(34 + widest(draftY)));
    const right = props.y2 ? Math.max(56, Math.ceil(34 + widest(draftY2))) : 16;
    const box: PlotBox = { left, top: TOP, right: width - right, bottom };
    const xAxis = buildAxis(props.x, xr, box.left, box.right, 78);
    const yAxis = buildAxis(props.y, yr, box.bottom, box.top, 40);
    const y2Axis = props.y2 ? buildAxis(props.y2, y2r, box.bottom, box.top, 40) : null;
    return { xr, yr, y2r, box, xAxis, yAxis, y2Axis };
  }, [series, bandXs, props.x, props.y, props.y2, width, height]);
  const { box, xAxis, yAxis, y2Axis, yr } = layout;
  const px = xAxis.toPx;
  const pyL = yAxis.toPx;
  const pyR = y2Axis ? y2Axis.toPx : pyL;
  const py = (s: PlotSeries) => ((s.axis ?? 'left') === 'right' && props.y2 ? pyR : pyL);
  const hasData = series.some((s) => {
    for (let i = 0; i < Math.min(s.x.length, s.y.length); i++) if (finite(s.x[i]) && finite(s.y[i])) return true;
    return false;
  });

  const pickable = (s: PlotSeries) => !!(s.hover || props.onPointClick || props.defaultHover || props.readout);
  const pick = (event: MouseEvent<SVGSVGElement>) => {
    const v = pointerInChart(event, width, height);
    if (!v) return null;
    const nearest = (indices: readonly number[], byX: boolean) => {
      let best: { s: number; i: number; d: number } | null = null;
      for (const si of indices) {
        const s = series[si];
        if (!s) continue;
        const n = Math.min(s.x.length, s.y.length);
        const stride = byX ? 1 : Math.max(1, Math.floor(n / 250));
        const yMap = py(s);
        for (let i = 0; i < n; i += stride) {
          const x = s.x[i];
          const y = s.y[i];
          if (!finite(x) || !finite(y)) continue;
          const d = byX ? Math.abs(px(x) - v.x) : Math.hypot(px(x) - v.x, yMap(y) - v.y);
          if (!best || d < best.d) best = { s: si, i, d };
        }
      }
      return best;
    };
    const every = series.map((_, i) => i).filter((i) => pickable(series[i]));
    if (props.hoverPriority) {
      const first = nearest(props.hoverPriority.series, false);
      if (first && first.d <= props.hoverPriority.radius) return { s: first.s, i: first.i };
    }
    if (props.hoverByX) {
      if (v.x < box.left - 4 || v.x > box.right + 4) return null;
      const hit = nearest(props.hoverSeries ?? every, true);
      return hit ? { s: hit.s, i: hit.i } : null;
    }
    if (v.x < box.left || v.x > box.right || v.y < box.top || v.y > box.bottom) return null;
    const others = props.hoverPriority ? every.filter((i) => !props.hoverPriority!.series.includes(i)) : every;
    const best = nearest(props.hoverSeries ?? others, false);
    return best && best.d < 40 ? { s: best.s, i: best.i } : null;
  };

  const hv = hover ? series[hover.s] : null;
  const readout: ReactNode = hover && hv
    ? props.readout
      ? props.readout(hover.s, hover.i)
      : hv.hover
        ? hv.hover(hover.i)
        : `${hv.name}: x = ${formatAxisTickValue(hv.x[hover.i] as number, 4)}, y = ${formatAxisTickValue(hv.y[hover.i] as number, 4)}`
    : null;
  const clip = `vqx-plot-clip-${(props.testId ?? props.ariaLabel).replace(/[^A-Za-z0-9_-]/g, '') || 'chart'}-${props.ariaLabel.length}`;
  const legendItems: LegendItem[] = series
    .map((s, i) => ({ s, i }))
    .filter(({ s }) => s.legend !== false)
    .slice(0, props.legendLimit ?? 8)
    .map(({ s, i }) => ({
      id: String(i),
      label: s.name,
      color: s.color,
      dashed: s.dashed,
      marker: s.barWidth !== undefined ? 'square' : s.line === false ? (s.markers === 'hollow' ? 'hollow' : s.markers === 'square' ? 'square' : 'circle') : 'line',
    }));
  // Point labels: above (or below) the point, then the other side; a label that would leave the
  // plot or cover one already placed is left out.
  const labelSpots = new Map<string, { x: number; y: number }>();
  {
    const placed: { l: number; r: number; t: number; b: number }[] = [];
    series.forEach((s, si) => {
      if (!s.labels) return;
      const yMap = py(s);
      const n = Math.min(s.x.length, s.y.length, s.labels.length);
      for (let i = 0; i < n; i++) {
        const text = s.labels[i];
        const x = s.x[i];
        const y = s.y[i];
        if (!text || !finite(x) || !finite(y)) continue;
        const cx = px(x);
        const cy = yMap(y);
        const w = labelWidth(text) + 4;
        const offsets = s.labelsBelow ? [15, -7] : [-7, 15];
        for (const off of offsets) {
          const b = { l: cx - w / 2, r: cx + w / 2, t: cy + off - 11, b: cy + off + 3 };
          if (b.l < box.left || b.r > box.right || b.t < box.top || b.b > box.bottom) continue;
          if (placed.some((q) => q.l < b.r && b.l < q.r && q.t < b.b && b.t < q.b)) continue;
          placed.push(b);
          labelSpots.set(`${si}:${i}`, { x: cx, y: cy + off });
          break;
        }
      }
    });
  }
  const base = (s: PlotSeries) => (props.y.log && (s.axis ?? 'left') === 'left' ? yr[0] : Math.max(Math.min(...yr), Math.min(Math.max(...yr), 0)));
  const readoutNode = readout === null ? null : typeset(readout);

  return (
    <div className={`kin-card kin-chart vqx-chart${props.className ? ` ${props.className}` : ''}`} data-testid={props.testId}>
      <div className="kin-card__head">
        <h3>{typeset(props.title)}</h3>
        {props.extra}
      </div>
      {!hasData ? (
        <p className="kin-empty">{props.emptyText ?? '暂无数据。'}</p>
      ) : (
        <>
          <div className="vqx-chart__box" ref={boxRef}>
            <svg
              ref={svgRef}
              className="vqx-chart__svg kin-svg"
              width={width}
              height={height}
              viewBox={`0 0 ${width} ${height}`}
              role="img"
              aria-label={props.ariaLabel}
              onMouseMove={(e) => setHover(pick(e))}
              onMouseLeave={() => setHover(null)}
              onClick={(e) => {
                const p = pick(e);
                if (p && props.onPointClick) props.onPointClick(p.s, p.i);
              }}
            >
              <defs>
                <clipPath id={clip}>
                  <rect x={box.left} y={box.top} width={box.right - box.left} height={box.bottom - box.top} />
                </clipPath>
              </defs>
              <rect x={box.left} y={box.top} width={box.right - box.left} height={box.bottom - box.top} className="vqx-chart__plot" />
              {(props.bands ?? []).map((b, i) => {
                const x0 = Math.max(box.left, Math.min(px(b.x0), px(b.x1)));
                const x1 = Math.min(box.right, Math.max(px(b.x0), px(b.x1)));
                if (b.color) return <rect key={`band${i}`} x={x0} y={box.top} width={Math.max(0, x1 - x0)} height={box.bottom - box.top} fill={b.color} opacity={0.14} pointerEvents="none" />;
                return (
                  <rect
                    key={`band${i}`}
                    x={x0}
                    y={box.top}
                    width={Math.max(0, x1 - x0)}
                    height={box.bottom - box.top}
                    className={`kin-band${b.active ? ' is-active' : ''}`}
                    fill={b.active ? 'rgba(8,145,178,0.18)' : i % 2 ? 'rgba(148,163,184,0.06)' : 'rgba(148,163,184,0.02)'}
                    data-band={i}
                    onClick={(e) => {
                      e.stopPropagation();
                      b.onClick?.();
                    }}
                  >
                    {b.title && <title>{b.title}</title>}
                  </rect>
                );
              })}
              <AxisView axis={xAxis} side="bottom" box={box} id="x" />
              <AxisView axis={yAxis} side="left" box={box} id="y" />
              {y2Axis && <AxisView axis={y2Axis} side="right" box={box} id="y2" grid={false} />}
              <AxisTitle text={props.x.label} placement="bottom" box={box} width={width} height={height} />
              <AxisTitle text={props.y.label} placement="left" box={box} width={width} height={height} />
              {props.y2 && <AxisTitle text={props.y2.label} placement="right" box={box} width={width} height={height} />}
              <g clipPath={`url(#${clip})`} pointerEvents="none">
                {props.zeroLine && Math.min(...yr) < 0 && Math.max(...yr) > 0 && <line x1={box.left} x2={box.right} y1={pyL(0)} y2={pyL(0)} className="vqx-chart__zero" />}
                {series.map((s, si) => {
                  const yMap = py(s);
                  const n = Math.min(s.x.length, s.y.length);
                  const idx = Array.from({ length: n }, (_, i) => i).filter((i) => finite(s.x[i]) && finite(s.y[i]));
                  const size = (i: number) => (typeof s.markerSize === 'function' ? s.markerSize(i) : (s.markerSize ?? 3.4));
                  return (
                    <g key={si} opacity={s.opacity ?? 1}>
                      {s.barWidth !== undefined &&
                        idx.map((i) => {
                          const x0 = px((s.x[i] as number) - s.barWidth! / 2);
                          const x1 = px((s.x[i] as number) + s.barWidth! / 2);
                          const y0 = yMap(base(s));
                          const y1 = yMap(s.y[i] as number);
                          return <rect key={`b${i}`} x={Math.min(x0, x1)} width={Math.max(1, Math.abs(x1 - x0))} y={Math.min(y0, y1)} height={Math.abs(y1 - y0)} fill={s.color} fillOpacity={0.75} />;
                        })}
                      {s.barWidth === undefined && s.line !== false && (
                        <path
                          d={pathOf(s.x, s.y, px, yMap) + (s.fill ? 'Z' : '')}
                          fill={s.fill ?? 'none'}
                          fillOpacity={s.fill ? 0.22 : undefined}
                          stroke={s.color}
                          strokeWidth={s.width ?? 1.6}
                          strokeDasharray={s.dashed ? '6 4' : undefined}
                        />
                      )}
                      {(s.errLow || s.errHigh) &&
                        idx.map((i) => {
                          const lo = s.errLow?.[i];
                          const hi = s.errHigh?.[i];
                          if (!finite(lo) || !finite(hi)) return null;
                          const x = px(s.x[i] as number);
                          return (
                            <g key={`e${i}`} stroke={s.color} strokeWidth={1.1}>
                              <line x1={x} x2={x} y1={yMap(lo)} y2={yMap(hi)} />
                              <line x1={x - 4} x2={x + 4} y1={yMap(lo)} y2={yMap(lo)} />
                              <line x1={x - 4} x2={x + 4} y1={yMap(hi)} y2={yMap(hi)} />
                            </g>
                          );
                        })}
                      {s.markers &&
                        idx.map((i) => {
                          const cx = px(s.x[i] as number);
                          const cy = yMap(s.y[i] as number);
                          const r = size(i);
                          if (s.markers === 'square') return <rect key={`m${i}`} x={cx - r} y={cy - r} width={2 * r} height={2 * r} fill={s.color} />;
                          return s.markers === 'hollow' ? (
                            <circle key={`m${i}`} cx={cx} cy={cy} r={r + 0.6} fill="var(--vqx-plot-marker-bg, #fff)" stroke={s.color} strokeWidth={1.5} className="kin-marker-hollow" />
                          ) : (
                            <circle key={`m${i}`} cx={cx} cy={cy} r={r} fill={s.color} />
                          );
                        })}
                      {s.labels &&
                        idx.map((i) => {
                          const spot = labelSpots.get(`${si}:${i}`);
                          if (!spot) return null;
                          return (
                            <text key={`l${i}`} x={spot.x} y={spot.y} textAnchor="middle" className="vqx-chart__note kin-point-label" fill={s.color}>
                              {s.labels?.[i]}
                            </text>
                          );
                        })}
                    </g>
                  );
                })}
                {hover && hv && finite(hv.x[hover.i]) && finite(hv.y[hover.i]) && (
                  <circle cx={px(hv.x[hover.i] as number)} cy={py(hv)(hv.y[hover.i] as number)} r={5.5} fill="none" stroke="currentColor" strokeWidth={1.5} />
                )}
              </g>
            </svg>
          </div>
          <ChartLegend items={legendItems}>
            {props.readoutInLegend && readoutNode !== null && <span className="vqx-legend__readout kin-readout">{readoutNode}</span>}
          </ChartLegend>
          {!props.readoutInLegend && (
            <div className="vqx-chart__readout kin-readout-line" data-testid={props.testId ? `${props.testId}-readout` : undefined}>
              {readoutNode ?? '\u00a0'}
            </div>
          )}
          {props.footer}
        </>
      )}
    </div>
  );
}
