// The trend chart: series of points on a linear x axis and a linear or log10 y axis, with state-
// coloured markers, lines, a legend that can hide series, hover with crosshairs and a tooltip, and
// markers that are buttons for the keyboard. The y title sits above the plot at the left, the x
// title under it at the right; both are typeset.
import { useMemo, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { formatAxisTickValue } from '../chartHelpers';
import { AxisTitle, AxisView, linearAxis, logAxis, type PlotBox } from './Axis';
import { ChartTooltip, type TooltipRow } from './ChartTooltip';
import { stepTickText } from './format';
import { ChartLegend } from './Legend';
import { labelWidth, pointerInChart, useChartWidth } from './layout';
import { markerFill as markerFillOf, stateWord } from './markers';
import { probeChartSeries } from './probe';
import { decadeRange, trendRange } from './range';
import './chart.css';

export interface TrendPoint {
  id: string;
  x: number;
  y: number;
  /** Name of the point for its tooltip and keyboard button. */
  label?: string;
  /** `valid`, `review`, `rejected` or anything else (a plain point). */
  state?: string;
  tooltipTitle?: string;
  tooltipRows?: TooltipRow[];
  tooltipHint?: string;
}

export interface TrendSeries {
  id: string;
  label: string;
  color: string;
  points: TrendPoint[];
  line?: boolean;
  /** false: a line without markers (voltage–time traces). */
  markers?: boolean;
  hidden?: boolean;
}

export interface TrendChartProps {
  title: string;
  series: readonly TrendSeries[];
  xLabel: string;
  yLabel: string;
  yLog?: boolean;
  reverseX?: boolean;
  reverseY?: boolean;
  emptyText: string;
  selectedId?: string | null;
  onPointClick?: (id: string) => void;
  height?: number;
  /** Hover crosshair and tooltip on the nearest point; a click activates it within 44 units. */
  hover?: boolean;
  /** Markers become focusable buttons that Enter or Space activates (needs onPointClick). */
  keyboardPoints?: boolean;
  /** Hover and keyboard points together. */
  interactive?: boolean;
  formatX?: (x: number) => string;
  formatY?: (y: number) => string;
  /** Tick labels written with formatX / formatY (else the step-following default). */
  formatTicks?: boolean;
  /** Tick labels of the y axis (value, tick step), in place of formatY. */
  yTickText?: (y: number, step: number) => string;
  /** Marker colours by point state (the default) or by series. */
  markerColorMode?: 'state' | 'series';
  /** Kept for callers; labels are always typeset. */
  typeset?: boolean;
  /** Legend entries become toggles of their series (hidden ones stay listed); Alt passes solo. */
  onToggleSeries?: (id: string, options: { altKey: boolean }) => void;
  /** Series hidden by a series bar or the legend (the chart keeps their legend entries). */
  hiddenSeriesIds?: ReadonlySet<string>;
  /** Shown instead of the empty text when every numeric point belongs to a hidden series. */
  allHiddenText?: string;
  /** Lower bound of the x domain (at most the smallest x). */
  minimumX?: number;
  /** Lower bound of the y domain (on a log axis only when positive). */
  minimumY?: number;
}

/** The nominal drawing: 960 × 320 with the plot at x 64…936, y 28…266. */
const NOMINAL_WIDTH = 960;
const MARGIN = { left: 64, right: 24, top: 28, bottom: 54 };
const MARKER_LIMIT = 400;

interface Hovered {
  series: TrendSeries;
  point: TrendPoint;
  px: number;
  py: number;
}

/** "{k} 个数值点，{s} 条系列。" plus the visible points without numbers. */
export function describeTrend(shown: readonly TrendSeries[], numeric: (p: TrendPoint) => boolean): string {
  let k = 0;
  let m = 0;
  for (const s of shown) for (const p of s.points) (numeric(p) ? k++ : m++);
  return `${k} 个数值点，${shown.length} 条系列。${m > 0 ? ` 另有 ${m} 个无数值点未进入趋势线。` : ''}`;
}

export function TrendChart(props: TrendChartProps) {
  const height = props.height ?? 320;
  const [boxRef, width] = useChartWidth(NOMINAL_WIDTH);
  const hiddenIds = props.hiddenSeriesIds;
  const isHidden = (s: TrendSeries) => !!s.hidden || !!hiddenIds?.has(s.id);
  const shown = props.series.filter((s) => !isHidden(s) && s.points.length > 0);
  const yLog = !!props.yLog;
  const numeric = (p: TrendPoint) => Number.isFinite(p.x) && Number.isFinite(p.y) && (!yLog || p.y > 0);
  probeChartSeries(`pulse:${props.title}`, () => shown.map((s) => ({ name: s.label, x: s.points.map((p) => p.x), y: s.points.map((p) => p.y) })));
  const hoverOn = !!(props.hover || props.interactive);
  const keyboardOn = !!(props.keyboardPoints || props.interactive);
  const fx = (x: number) => (props.formatX ? props.formatX(x) : formatAxisTickValue(x));
  const fy = (y: number) => (props.formatY ? props.formatY(y) : formatAxisTickValue(y));

  const geometry = useMemo(() => {
    const xs: number[] = [];
    const ys: number[] = [];
    for (const s of shown) for (const p of s.points) if (numeric(p)) (xs.push(p.x), ys.push(p.y));
    if (xs.length === 0) return null;
    const xr = trendRange(xs, props.minimumX) as [number, number];
    let yr: [number, number];
    if (yLog) {
      yr = decadeRange(ys) as [number, number];
      if (props.minimumY !== undefined && props.minimumY > 0) yr = [Math.min(yr[0], Math.floor(Math.log10(props.minimumY))), yr[1]];
    } else {
      yr = trendRange(ys, props.minimumY) as [number, number];
    }
    // Room for the y tick labels: the widest label decides the left margin (at least the nominal).
    const yTickFormat = props.yTickText ?? (props.formatTicks && props.formatY ? (v: number) => props.formatY!(v) : stepTickText);
    const draftY = yLog ? null : linearAxis({ lo: yr[0], hi: yr[1], from: height - MARGIN.bottom, to: MARGIN.top, format: yTickFormat, spacing: 44, maxTicks: 6 });
    const widest = draftY ? Math.max(0, ...draftY.ticks.map((t) => labelWidth(t.text ?? ''))) : 40;
    const box: PlotBox = { left: Math.max(MARGIN.left, Math.ceil(widest + 14)), top: MARGIN.top, right: width - MARGIN.right, bottom: height - MARGIN.bottom };
    const xFrom = props.reverseX ? box.right : box.left;
    const xTo = props.reverseX ? box.left : box.right;
    const xAxis = linearAxis({
      lo: xr[0],
      hi: xr[1],
      from: xFrom,
      to: xTo,
      format: props.formatTicks && props.formatX ? (v) => props.formatX!(v) : stepTickText,
      spacing: Math.max(70, ...[xr[0], xr[1]].map((v) => labelWidth(props.formatTicks && props.formatX ? props.formatX(v) : stepTickText(v, (xr[1] - xr[0]) / 4)) + 24)),
      maxTicks: 7,
    });
    const yFrom = props.reverseY ? box.top : box.bottom;
    const yTo = props.reverseY ? box.bottom : box.top;
    const yAxis = yLog
      ? logAxis({ lo: yr[0], hi: yr[1], from: yFrom, to: yTo })
      : linearAxis({ lo: yr[0], hi: yr[1], from: yFrom, to: yTo, format: yTickFormat, spacing: 44, maxTicks: 6 });
    const sx = xAxis.toPx;
    const sy = (y: number) => yAxis.toPx(yLog ? Math.log10(y) : y);
    return { box, xAxis, yAxis, sx, sy };
    // The formatters are recreated by the pages on each render; the data and flags decide.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown.map((s) => s.id).join('\u0000'), props.series, hiddenIds, yLog, props.reverseX, props.reverseY, props.minimumX, props.minimumY, props.formatTicks, width, height]);

  const [hovered, setHovered] = useState<Hovered | null>(null);
  const nearest = (ev: PointerEvent<SVGSVGElement>): (Hovered & { distance: number }) | null => {
    if (!geometry) return null;
    const v = pointerInChart(ev, width, height);
    if (!v) return null;
    const { box } = geometry;
    if (v.x < box.left || v.x > box.right || v.y < box.top || v.y > box.bottom) return null;
    let best: (Hovered & { distance: number }) | null = null;
    for (const s of shown) {
      for (const p of s.points) {
        if (!numeric(p)) continue;
        const px = geometry.sx(p.x);
        const py = geometry.sy(p.y);
        const d = Math.hypot(px - v.x, py - v.y);
        if (!best || d < best.distance) best = { series: s, point: p, px, py, distance: d };
      }
    }
    return best;
  };
  const markerFill = (s: TrendSeries, p: TrendPoint) => markerFillOf(props.markerColorMode, s.color, p.state);
  const activate = (ev: KeyboardEvent, id: string) => {
    if (ev.key === 'Enter' || ev.key === ' ') {
      ev.preventDefault();
      props.onPointClick?.(id);
    }
  };
  const someHiddenNumeric = props.series.some((s) => isHidden(s) && s.points.some(numeric));
  const togglable = !!props.onToggleSeries;
  const legendShown = props.series.length > 1 || (props.series.length >= 1 && (togglable || someHiddenNumeric));

  return (
    <figure className="vqx-chart" aria-label={props.title}>
      <figcaption className="vqx-chart__title">{props.title}</figcaption>
      {geometry === null ? (
        <p className="vqx-chart__empty">{someHiddenNumeric && props.allHiddenText ? props.allHiddenText : props.emptyText}</p>
      ) : (
        <div className="vqx-chart__box" ref={boxRef}>
          <svg
            className="vqx-chart__svg"
            width={width}
            height={height}
            viewBox={`0 0 ${width} ${height}`}
            role={keyboardOn && props.onPointClick ? 'group' : 'img'}
            aria-label={props.title}
            onPointerMove={
              hoverOn
                ? (ev) => {
                    const n = nearest(ev);
                    setHovered(n ? { series: n.series, point: n.point, px: n.px, py: n.py } : null);
                  }
                : undefined
            }
            onPointerLeave={hoverOn ? () => setHovered(null) : undefined}
            onClick={
              hoverOn && props.onPointClick
                ? (ev) => {
                    const n = nearest(ev as unknown as PointerEvent<SVGSVGElement>);
                    if (n && n.distance <= 44) props.onPointClick?.(n.point.id);
                  }
                : undefined
            }
          >
            <title>{props.title}</title>
            <desc>{describeTrend(shown, numeric)}</desc>
            <rect x={geometry.box.left} y={geometry.box.top} width={geometry.box.right - geometry.box.left} height={geometry.box.bottom - geometry.box.top} className="vqx-chart__plot" />
            <AxisView axis={geometry.xAxis} side="bottom" box={geometry.box} id="x" />
            <AxisView axis={geometry.yAxis} side="left" box={geometry.box} id="y" />
            <AxisTitle text={props.yLabel} placement="top-left" box={geometry.box} width={width} height={height} />
            <AxisTitle text={props.xLabel} placement="bottom-right" box={geometry.box} width={width} height={height} />
            <g>
              {shown.map((s) => {
                const pts = s.points.filter(numeric);
                const hoveredHere = hovered && hovered.series.id === s.id;
                return (
                  <g key={s.id} data-series={s.id}>
                    {s.line !== false && pts.length > 1 && (
                      <polyline
                        fill="none"
                        stroke={s.color}
                        strokeWidth={hoveredHere ? 2.2 : 1.5}
                        opacity={hovered && !hoveredHere && shown.length > 1 ? 0.38 : 1}
                        points={pts.map((p) => `${geometry.sx(p.x).toFixed(1)},${geometry.sy(p.y).toFixed(1)}`).join(' ')}
                      />
                    )}
                    {s.markers !== false &&
                      pts.length <= MARKER_LIMIT &&
                      pts.map((p) => {
                        const cx = geometry.sx(p.x);
                        const cy = geometry.sy(p.y);
                        const selected = p.id === props.selectedId;
                        const clickable = !!props.onPointClick;
                        return keyboardOn && clickable ? (
                          <g
                            key={p.id}
                            role="button"
                            tabIndex={0}
                            aria-label={`选择 ${p.label ?? s.label}: ${fx(p.x)}, ${fy(p.y)} (${stateWord(p.state)})`}
                            aria-pressed={selected}
                            className="vqx-chart__point is-clickable"
                            onKeyDown={(ev) => activate(ev, p.id)}
                            onClick={hoverOn ? undefined : () => props.onPointClick?.(p.id)}
                          >
                            {selected && <circle cx={cx} cy={cy} r={7} fill="none" stroke="var(--vqx-accent-strong)" strokeWidth={1.4} />}
                            <circle cx={cx} cy={cy} r={selected ? 4.2 : 3.1} fill={markerFill(s, p)} />
                          </g>
                        ) : (
                          <g key={p.id} className={clickable ? 'vqx-chart__point is-clickable' : 'vqx-chart__point'} onClick={clickable && !hoverOn ? () => props.onPointClick?.(p.id) : undefined}>
                            {selected && <circle cx={cx} cy={cy} r={7} fill="none" stroke="var(--vqx-accent-strong)" strokeWidth={1.4} />}
                            <circle cx={cx} cy={cy} r={selected ? 4.2 : 3.1} fill={markerFill(s, p)} />
                          </g>
                        );
                      })}
                  </g>
                );
              })}
            </g>
            {hovered && (
              <g pointerEvents="none">
                <line x1={hovered.px} x2={hovered.px} y1={geometry.box.top} y2={geometry.box.bottom} className="vqx-chart__crosshair" />
                <line x1={geometry.box.left} x2={geometry.box.right} y1={hovered.py} y2={hovered.py} className="vqx-chart__crosshair" />
                <circle cx={hovered.px} cy={hovered.py} r={7} fill="none" stroke={hovered.series.color} strokeWidth={1.4} />
                <circle cx={hovered.px} cy={hovered.py} r={3.4} fill={hovered.series.markers === false ? hovered.series.color : markerFill(hovered.series, hovered.point)} />
              </g>
            )}
          </svg>
          {hovered && (
            <ChartTooltip
              svgX={hovered.px}
              svgY={hovered.py}
              viewWidth={width}
              viewHeight={height}
              title={hovered.point.tooltipTitle ?? hovered.series.label}
              swatchColor={hovered.series.color}
              rows={hovered.point.tooltipRows ?? [
                { label: props.xLabel, value: fx(hovered.point.x) },
                { label: props.yLabel, value: fy(hovered.point.y) },
              ]}
              hint={hovered.point.tooltipHint}
            />
          )}
        </div>
      )}
      {legendShown && (
        <ChartLegend
          items={props.series.map((s) => ({ id: s.id, label: s.label, color: s.color, hidden: isHidden(s), marker: s.markers === false ? 'line' : 'circle' }))}
          onToggle={props.onToggleSeries}
          toggleTitle="点击显示/隐藏该曲线；按住 Alt 点击可单独查看该曲线"
          ariaLabel={togglable ? `${props.title} 图例` : undefined}
        />
      )}
    </figure>
  );
}
