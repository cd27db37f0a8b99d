// A scatter/line chart of the pulse pages: series of points on linear or log10 axes, drawn in a
// fixed view box that scales with its card, with a legend and a click on a point. Optional: hidden
// series with toggling legend entries, hover with crosshairs and a tooltip, keyboard on points.
import { useMemo, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { formatAxisTickValue, linearTicks, logDecadeTicks } from '../../shell/chartHelpers';
import { ChartTooltip, type TooltipRow } from './ChartTooltip';
import { SvgMathText } from '../../shell/bridge/MathText';
import { formatScientific } from '../../shell/bridge/numberFormat';
import { probeChartSeries } from '../../shell/chart/probe';

export interface ChartPoint {
  id: string;
  x: number;
  y: number;
  /** Name of the point for its tooltip and keyboard button. */
  label?: string;
  state?: string;
  tooltipTitle?: string;
  tooltipRows?: TooltipRow[];
  tooltipHint?: string;
}
export interface ChartSeries {
  id: string;
  label: string;
  color: string;
  points: ChartPoint[];
  line?: boolean;
  /** false: a line without markers (voltage–time traces). */
  markers?: boolean;
  hidden?: boolean;
}

export interface PulseChartProps {
  title: string;
  series: readonly ChartSeries[];
  xLabel: string;
  yLabel: string;
  yLog?: boolean;
  reverseX?: boolean;
  reverseY?: boolean;
  emptyText: string;
  selectedId?: string | null;
  onPointClick?: (id: string) => void;
  height?: number;
  /** Hover crosshair and tooltip on the nearest point; a click activates it within 44 view-box units. */
  hover?: boolean;
  /** Markers become focusable buttons that Enter or Space activates (needs onPointClick). */
  keyboardPoints?: boolean;
  formatX?: (x: number) => string;
  formatY?: (y: number) => string;
  /** Marker colours by point state instead of the series colour. */
  markerColorMode?: 'series' | 'state';
  /** Axis titles typeset ("D_{Li}⁺") and log-scale ticks written as powers of ten. */
  typeset?: boolean;
  /** Legend entries become toggles of their series (hidden ones stay listed); Alt passes solo. */
  onToggleSeries?: (id: string, options: { altKey: boolean }) => void;
  /** Series hidden by the series bar or the legend (the chart keeps their legend entries). */
  hiddenSeriesIds?: ReadonlySet<string>;
  /** Shown instead of the empty text when every numeric point belongs to a hidden series. */
  allHiddenText?: string;
  /** Hover and keyboard points together. */
  interactive?: boolean;
  /** Lower bound of the x domain (at most the smallest x). */
  minimumX?: number;
  /** Axis tick labels written with formatX / formatY too (else plain numbers). */
  formatTicks?: boolean;
}

const STATE_COLORS: Record<string, string> = { valid: '#65b98b', review: '#d5a755', rejected: '#dc7373' };
const stateColor = (state: string | undefined) => STATE_COLORS[state ?? ''] ?? '#77838c';
const STATE_TEXT: Record<string, string> = { valid: '通过', review: '需复核', rejected: '拒绝' };

/** "{k} 个数值点，{s} 条系列。" plus the visible points without numbers. */
function describe(shown: readonly ChartSeries[], numeric: (p: ChartPoint) => boolean): string {
  let k = 0;
  let m = 0;
  for (const s of shown) {
    for (const p of s.points) {
      if (numeric(p)) k++;
      else m++;
    }
  }
  return `${k} 个数值点，${shown.length} 条系列。${m > 0 ? ` 另有 ${m} 个无数值点未进入趋势线。` : ''}`;
}

interface Hovered {
  series: ChartSeries;
  point: ChartPoint;
  px: number;
  py: number;
}

const W = 720;
const M = { left: 70, right: 16, top: 14, bottom: 44 };

function extent(values: number[]): [number, number] {
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of values) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  if (!Number.isFinite(lo)) return [0, 1];
  if (lo === hi) {
    const pad = Math.max(Math.abs(lo) * 0.05, 1e-3);
    return [lo - pad, hi + pad];
  }
  const pad = (hi - lo) * 0.05;
  return [lo - pad, hi + pad];
}

export function PulseChart(props: PulseChartProps) {
  const H = props.height ?? 320;
  const hiddenIds = props.hiddenSeriesIds;
  const isHidden = (s: ChartSeries) => !!s.hidden || !!hiddenIds?.has(s.id);
  const shown = props.series.filter((s) => !isHidden(s) && s.points.length > 0);
  probeChartSeries(`pulse:${props.title}`, () => shown.map((s) => ({ name: s.label, x: s.points.map((p) => p.x), y: s.points.map((p) => p.y) })));
  const hoverOn = !!(props.hover || props.interactive);
  const keyboardOn = !!(props.keyboardPoints || props.interactive);
  const geometry = useMemo(() => {
    const xs: number[] = [];
    const ys: number[] = [];
    for (const s of shown) {
      for (const p of s.points) {
        if (!Number.isFinite(p.x) || !Number.isFinite(p.y) || (props.yLog && !(p.y > 0))) continue;
        xs.push(p.x);
        ys.push(props.yLog ? Math.log10(p.y) : p.y);
      }
    }
    if (xs.length === 0) return null;
    const [xLow, x1] = extent(xs);
    const x0 = props.minimumX !== undefined && Number.isFinite(props.minimumX) ? Math.min(props.minimumX, Math.min(...xs)) : xLow;
    let [y0, y1] = extent(ys);
    if (props.yLog) {
      y0 = Math.floor(y0 * 4) / 4;
      y1 = Math.ceil(y1 * 4) / 4;
    }
    const pw = W - M.left - M.right;
    const ph = H - M.top - M.bottom;
    const sx = (x: number) => M.left + (props.reverseX ? (x1 - x) : (x - x0)) / (x1 - x0) * pw;
    const sy = (yRaw: number) => {
      const y = props.yLog ? Math.log10(yRaw) : yRaw;
      const f = (y - y0) / (y1 - y0);
      return M.top + (props.reverseY ? f : 1 - f) * ph;
    };
    const xTicks = linearTicks(x0, x1, 6).filter((t) => t >= x0 && t <= x1);
    const yTicks = props.yLog ? logDecadeTicks(y0, y1).map((e) => 10 ** e) : linearTicks(y0, y1, 5).filter((t) => t >= y0 && t <= y1);
    return { sx, sy, xTicks, yTicks, pw, ph };
  }, [shown, props.yLog, props.reverseX, props.reverseY, props.minimumX, H]);
  const [hovered, setHovered] = useState<Hovered | null>(null);
  const numeric = (p: ChartPoint) => Number.isFinite(p.x) && Number.isFinite(p.y) && (!props.yLog || p.y > 0);
  const nearest = (ev: PointerEvent<SVGSVGElement>): (Hovered & { distance: number }) | null => {
    if (!geometry) return null;
    const rect = ev.currentTarget.getBoundingClientRect();
    if (!(rect.width > 0) || !(rect.height > 0)) return null;
    // The view box keeps its aspect ratio: one scale for both directions, centred.
    const scale = Math.min(rect.width / W, rect.height / H);
    const vx = (ev.clientX - rect.left - (rect.width - W * scale) / 2) / scale;
    const vy = (ev.clientY - rect.top - (rect.height - H * scale) / 2) / scale;
    if (vx < M.left || vx > M.left + geometry.pw || vy < M.top || vy > M.top + geometry.ph) return null;
    let best: (Hovered & { distance: number }) | null = null;
    for (const s of shown) {
      for (const p of s.points) {
        if (!numeric(p)) continue;
        const px = geometry.sx(p.x);
        const py = geometry.sy(p.y);
        const d = Math.hypot(px - vx, py - vy);
        if (!best || d < best.distance) best = { series: s, point: p, px, py, distance: d };
      }
    }
    return best;
  };
  const fx = (x: number) => (props.formatX ? props.formatX(x) : formatAxisTickValue(x));
  const fy = (y: number) => (props.formatY ? props.formatY(y) : formatAxisTickValue(y));
  const markerFill = (s: ChartSeries, p: ChartPoint) => (props.markerColorMode === 'state' ? stateColor(p.state) : s.color);
  const activate = (ev: KeyboardEvent, id: string) => {
    if (ev.key === 'Enter' || ev.key === ' ') {
      ev.preventDefault();
      props.onPointClick?.(id);
    }
  };

  return (
    <figure className="pulse-chart" aria-label={props.title}>
      <figcaption className="pulse-chart__title">{props.title}</figcaption>
      {geometry === null ? (
        <p className="pulse-chart__empty">
          {props.allHiddenText && props.series.some((s) => isHidden(s) && s.points.some(numeric)) ? props.allHiddenText : props.emptyText}
        </p>
      ) : (
        <div className="pulse-chart__stage">
        <svg
          className="pulse-chart__svg"
          viewBox={`0 0 ${W} ${H}`}
          role={keyboardOn ? 'group' : 'img'}
          aria-label={props.title}
          preserveAspectRatio="xMidYMid meet"
          onPointerMove={hoverOn ? (ev) => {
            const n = nearest(ev);
            setHovered(n ? { series: n.series, point: n.point, px: n.px, py: n.py } : null);
          } : undefined}
          onPointerLeave={hoverOn ? () => setHovered(null) : undefined}
          onClick={hoverOn && props.onPointClick ? (ev) => {
            const n = nearest(ev as unknown as PointerEvent<SVGSVGElement>);
            if (n && n.distance <= 44) props.onPointClick?.(n.point.id);
          } : undefined}
        >
          {(hoverOn || keyboardOn) && (
            <>
              <title>{props.title}</title>
              <desc>{describe(shown, numeric)}</desc>
            </>
          )}
          <rect x={M.left} y={M.top} width={geometry.pw} height={geometry.ph} className="pulse-chart__plot" />
          {geometry.xTicks.map((t) => (
            <g key={`x${t}`}>
              <line x1={geometry.sx(t)} x2={geometry.sx(t)} y1={M.top} y2={M.top + geometry.ph} className="pulse-chart__grid" />
              <text x={geometry.sx(t)} y={H - M.bottom + 16} textAnchor="middle" className="pulse-chart__tick">
                {props.formatTicks && props.formatX ? props.formatX(t) : formatAxisTickValue(t)}
              </text>
            </g>
          ))}
          {geometry.yTicks.map((t) => (
            <g key={`y${t}`}>
              <line x1={M.left} x2={M.left + geometry.pw} y1={geometry.sy(t)} y2={geometry.sy(t)} className="pulse-chart__grid" />
              <text x={M.left - 6} y={geometry.sy(t) + 4} textAnchor="end" className="pulse-chart__tick">
                {props.yLog ? (props.typeset ? formatScientific(t, { sigDigits: 1, compactUnitMantissa: true }) : `1e${Math.round(Math.log10(t))}`) : props.formatTicks && props.formatY ? props.formatY(t) : formatAxisTickValue(t)}
              </text>
            </g>
          ))}
          {props.typeset ? (
            <>
              <SvgMathText text={props.xLabel} x={M.left + geometry.pw / 2} y={H - 6} textAnchor="middle" className="pulse-chart__axis-title" />
              <SvgMathText text={props.yLabel} transform={`translate(14 ${M.top + geometry.ph / 2}) rotate(-90)`} textAnchor="middle" className="pulse-chart__axis-title" />
            </>
          ) : (
            <>
              <text x={M.left + geometry.pw / 2} y={H - 6} textAnchor="middle" className="pulse-chart__axis-title">
                {props.xLabel}
              </text>
              <text transform={`translate(14 ${M.top + geometry.ph / 2}) rotate(-90)`} textAnchor="middle" className="pulse-chart__axis-title">
                {props.yLabel}
              </text>
            </>
          )}
          <g clipPath="none">
            {shown.map((s) => {
              const pts = s.points.filter((p) => Number.isFinite(p.x) && Number.isFinite(p.y) && (!props.yLog || p.y > 0));
              return (
                <g key={s.id} data-series={s.id}>
                  {s.line !== false && pts.length > 1 && (
                    <polyline
                      fill="none"
                      stroke={s.color}
                      strokeWidth={hovered && hovered.series.id === s.id ? 2.2 : 1.6}
                      opacity={hovered && hovered.series.id !== s.id && shown.length > 1 ? 0.38 : 1}
                      points={pts.map((p) => `${geometry.sx(p.x).toFixed(1)},${geometry.sy(p.y).toFixed(1)}`).join(' ')}
                    />
                  )}
                  {s.markers !== false && pts.length <= 400 &&
                    pts.map((p) =>
                      keyboardOn && props.onPointClick ? (
                        <g
                          key={p.id}
                          role="button"
                          tabIndex={0}
                          aria-label={`选择 ${p.label ?? s.label}: ${fx(p.x)}, ${fy(p.y)} (${STATE_TEXT[p.state ?? ''] ?? p.state ?? '—'})`}
                          aria-pressed={p.id === props.selectedId}
                          className="pulse-chart__point is-clickable"
                          onKeyDown={(ev) => activate(ev, p.id)}
                          onClick={hoverOn ? undefined : () => props.onPointClick?.(p.id)}
                        >
                          {p.id === props.selectedId && <circle cx={geometry.sx(p.x)} cy={geometry.sy(p.y)} r={7} fill="none" stroke="var(--vqx-accent-strong)" strokeWidth={1.4} />}
                          <circle cx={geometry.sx(p.x)} cy={geometry.sy(p.y)} r={p.id === props.selectedId ? 4.2 : 3.1} fill={markerFill(s, p)} />
                        </g>
                      ) : (
                        <circle
                          key={p.id}
                          cx={geometry.sx(p.x)}
                          cy={geometry.sy(p.y)}
                          r={p.id === props.selectedId ? 5.5 : 3.5}
                          fill={markerFill(s, p)}
                          stroke={p.id === props.selectedId ? 'var(--vqx-text-strong)' : 'none'}
                          onClick={props.onPointClick && !hoverOn ? () => props.onPointClick?.(p.id) : undefined}
                          className={props.onPointClick ? 'pulse-chart__point is-clickable' : 'pulse-chart__point'}
                        />
                      ),
                    )}
                </g>
              );
            })}
          </g>
          {hovered && (
            <g className="pulse-chart__hover" pointerEvents="none">
              <line x1={hovered.px} x2={hovered.px} y1={M.top} y2={M.top + geometry.ph} className="pulse-chart__crosshair" />
              <line x1={M.left} x2={M.left + geometry.pw} y1={hovered.py} y2={hovered.py} className="pulse-chart__crosshair" />
              <circle cx={hovered.px} cy={hovered.py} r={7} fill="none" stroke={hovered.series.color} strokeWidth={1.4} />
              <circle cx={hovered.px} cy={hovered.py} r={3.4} fill={hovered.series.markers === false ? hovered.series.color : markerFill(hovered.series, hovered.point)} />
            </g>
          )}
        </svg>
        {hovered && (
          <ChartTooltip
            svgX={hovered.px}
            svgY={hovered.py}
            viewWidth={W}
            viewHeight={H}
            title={hovered.point.tooltipTitle ?? hovered.series.label}
            swatchColor={hovered.series.color}
            rows={hovered.point.tooltipRows ?? [{ label: props.xLabel, value: fx(hovered.point.x) }, { label: props.yLabel, value: fy(hovered.point.y) }]}
            hint={hovered.point.tooltipHint}
          />
        )}
        </div>
      )}
      {props.onToggleSeries && props.series.length > 0 && (
        <ul className="pulse-chart__legend">
          {props.series.map((s) => (
            <li key={s.id}>
              <button
                type="button"
                className={isHidden(s) ? 'pulse-chart__toggle is-hidden' : 'pulse-chart__toggle'}
                aria-pressed={!isHidden(s)}
                title="点击显示/隐藏该曲线；按住 Alt 点击可单独查看该曲线"
                onClick={(ev) => props.onToggleSeries?.(s.id, { altKey: ev.altKey })}
              >
                <span className="pulse-chart__swatch" style={{ background: s.color }} />
                {s.label}
              </button>
            </li>
          ))}
        </ul>
      )}
      {!props.onToggleSeries && shown.length > 0 && (
        <ul className="pulse-chart__legend">
          {shown.map((s) => (
            <li key={s.id} title={s.label}>
              <span className="pulse-chart__swatch" style={{ background: s.color }} />
              {s.label}
            </li>
          ))}
        </ul>
      )}
    </figure>
  );
}
