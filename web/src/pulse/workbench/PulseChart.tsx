// A scatter/line chart of the pulse pages: series of points on linear or log10 axes, drawn in a
// fixed view box that scales with its card, with a legend and a click on a point. Optional: hidden
// series with toggling legend entries, hover with crosshairs and a tooltip, keyboard on points.
import { useMemo, useRef, useState, type CSSProperties, type KeyboardEvent, type MouseEvent } from 'react';
import { formatAxisTickValue, linearTicks, logDecadeTicks } from '../../shell/chartHelpers';

export interface ChartPoint {
  id: string;
  x: number;
  y: number;
  /** Name of the point for its keyboard button ("选择 {label}: x, y (state)"). */
  label?: string;
  /** `valid`, `review`, `rejected` or anything else: the marker colour in state mode. */
  state?: string;
  tooltipTitle?: string;
  tooltipRows?: readonly { label: string; value: string }[];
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
  /** Series hidden by the series bar or the legend (the chart keeps their legend entries). */
  hiddenSeriesIds?: ReadonlySet<string>;
  /** Makes legend entries toggle buttons; Alt-click shows that series alone. */
  onToggleSeries?: (id: string, options: { altKey: boolean }) => void;
  /** Shown instead of the empty text when every numeric point belongs to a hidden series. */
  allHiddenText?: string;
  /** Hover crosshairs and tooltip; a click activates the hovered point; markers become focusable buttons. */
  interactive?: boolean;
  formatX?: (x: number) => string;
  formatY?: (y: number) => string;
  /** Lower bound of the x domain (at most the smallest x). */
  minimumX?: number;
  /** `state`: markers coloured by the point's state. */
  markerColorMode?: 'series' | 'state';
}

const STATE_COLORS: Record<string, string> = { valid: '#65b98b', review: '#d5a755', rejected: '#dc7373' };
const stateColor = (state: string | undefined) => STATE_COLORS[state ?? ''] ?? '#77838c';

interface Hover {
  point: ChartPoint;
  series: ChartSeries;
  sx: number;
  sy: number;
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
  const legendSeries = hiddenIds ? props.series.filter((s) => !s.hidden && s.points.length > 0) : shown;
  const [hover, setHover] = useState<Hover | null>(null);
  const svgRef = useRef<SVGSVGElement>(null);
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

  const interactive = !!props.interactive;
  const numeric = (p: ChartPoint) => Number.isFinite(p.x) && Number.isFinite(p.y) && (!props.yLog || p.y > 0);
  const nearest = (vx: number, vy: number): Hover | null => {
    if (!geometry) return null;
    let best: Hover | null = null;
    let bestD = Infinity;
    for (const s of shown) {
      for (const p of s.points) {
        if (!numeric(p)) continue;
        const px = geometry.sx(p.x);
        const py = geometry.sy(p.y);
        const d = (px - vx) ** 2 + (py - vy) ** 2;
        if (d < bestD) {
          bestD = d;
          best = { point: p, series: s, sx: px, sy: py };
        }
      }
    }
    return best;
  };
  const toView = (ev: MouseEvent<SVGSVGElement>) => {
    const el = svgRef.current;
    if (!el) return null;
    const box = el.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return null;
    return { x: ((ev.clientX - box.left) / box.width) * W, y: ((ev.clientY - box.top) / box.height) * H };
  };
  const onMove = (ev: MouseEvent<SVGSVGElement>) => {
    const v = toView(ev);
    if (!v || !geometry || v.x < M.left || v.x > M.left + geometry.pw || v.y < M.top || v.y > M.top + geometry.ph) {
      setHover(null);
      return;
    }
    setHover(nearest(v.x, v.y));
  };
  const onChartClick = (ev: MouseEvent<SVGSVGElement>) => {
    if (!props.onPointClick) return;
    const v = toView(ev);
    const h = v ? nearest(v.x, v.y) : null;
    if (h && v && Math.hypot(h.sx - v.x, h.sy - v.y) <= 44) props.onPointClick(h.point.id);
  };
  const fx = (x: number) => (props.formatX ? props.formatX(x) : formatAxisTickValue(x));
  const fy = (y: number) => (props.formatY ? props.formatY(y) : formatAxisTickValue(y));
  const markerFill = (s: ChartSeries, p: ChartPoint) => (props.markerColorMode === 'state' ? stateColor(p.state) : s.color);
  const hiddenNumeric = !!hiddenIds && props.series.some((s) => isHidden(s) && s.points.some(numeric));

  return (
    <figure className="pulse-chart" aria-label={props.title}>
      <figcaption className="pulse-chart__title">{props.title}</figcaption>
      {geometry === null ? (
        <p className="pulse-chart__empty">{hiddenNumeric && props.allHiddenText ? props.allHiddenText : props.emptyText}</p>
      ) : (
        <div className={interactive ? 'pulse-chart__frame' : undefined}>
        <svg
          ref={svgRef}
          className="pulse-chart__svg"
          viewBox={`0 0 ${W} ${H}`}
          role={interactive ? 'group' : 'img'}
          aria-label={props.title}
          preserveAspectRatio="xMidYMid meet"
          onMouseMove={interactive ? onMove : undefined}
          onMouseLeave={interactive ? () => setHover(null) : undefined}
          onClick={interactive ? onChartClick : undefined}
        >
          {interactive && (
            <>
              <title>{props.title}</title>
              <desc>{chartDescription(shown, numeric)}</desc>
            </>
          )}
          <rect x={M.left} y={M.top} width={geometry.pw} height={geometry.ph} className="pulse-chart__plot" />
          {geometry.xTicks.map((t) => (
            <g key={`x${t}`}>
              <line x1={geometry.sx(t)} x2={geometry.sx(t)} y1={M.top} y2={M.top + geometry.ph} className="pulse-chart__grid" />
              <text x={geometry.sx(t)} y={H - M.bottom + 16} textAnchor="middle" className="pulse-chart__tick">
                {props.formatX ? props.formatX(t) : formatAxisTickValue(t)}
              </text>
            </g>
          ))}
          {geometry.yTicks.map((t) => (
            <g key={`y${t}`}>
              <line x1={M.left} x2={M.left + geometry.pw} y1={geometry.sy(t)} y2={geometry.sy(t)} className="pulse-chart__grid" />
              <text x={M.left - 6} y={geometry.sy(t) + 4} textAnchor="end" className="pulse-chart__tick">
                {props.yLog ? `1e${Math.round(Math.log10(t))}` : props.formatY ? props.formatY(t) : formatAxisTickValue(t)}
              </text>
            </g>
          ))}
          <text x={M.left + geometry.pw / 2} y={H - 6} textAnchor="middle" className="pulse-chart__axis-title">
            {props.xLabel}
          </text>
          <text transform={`translate(14 ${M.top + geometry.ph / 2}) rotate(-90)`} textAnchor="middle" className="pulse-chart__axis-title">
            {props.yLabel}
          </text>
          <g clipPath="none">
            {shown.map((s) => {
              const pts = s.points.filter((p) => Number.isFinite(p.x) && Number.isFinite(p.y) && (!props.yLog || p.y > 0));
              return (
                <g key={s.id} data-series={s.id}>
                  {s.line !== false && pts.length > 1 && (
                    <polyline
                      fill="none"
                      stroke={s.color}
                      strokeWidth={interactive && hover ? (hover.series.id === s.id ? 2.2 : 1.5) : 1.6}
                      opacity={interactive && hover && hover.series.id !== s.id && shown.length > 1 ? 0.38 : 1}
                      points={pts.map((p) => `${geometry.sx(p.x).toFixed(1)},${geometry.sy(p.y).toFixed(1)}`).join(' ')}
                    />
                  )}
                  {s.markers !== false && pts.length <= 400 &&
                    pts.map((p) => (
                      <circle
                        key={p.id}
                        cx={geometry.sx(p.x)}
                        cy={geometry.sy(p.y)}
                        r={p.id === props.selectedId ? 5.5 : 3.5}
                        fill={markerFill(s, p)}
                        stroke={p.id === props.selectedId ? 'var(--vqx-text-strong)' : 'none'}
                        onClick={props.onPointClick && !interactive ? () => props.onPointClick?.(p.id) : undefined}
                        className={props.onPointClick ? 'pulse-chart__point is-clickable' : 'pulse-chart__point'}
                        {...(interactive && props.onPointClick
                          ? {
                              role: 'button',
                              tabIndex: 0,
                              'aria-label': `选择 ${p.label ?? s.label}: ${fx(p.x)}, ${fy(p.y)}${p.state ? ` (${p.state})` : ''}`,
                              onFocus: () => setHover({ point: p, series: s, sx: geometry.sx(p.x), sy: geometry.sy(p.y) }),
                              onBlur: () => setHover(null),
                              onKeyDown: (ev: KeyboardEvent<SVGCircleElement>) => {
                                if (ev.key === 'Enter' || ev.key === ' ') {
                                  ev.preventDefault();
                                  props.onPointClick?.(p.id);
                                }
                              },
                            }
                          : {})}
                      />
                    ))}
                </g>
              );
            })}
          </g>
          {interactive && hover && (
            <g className="pulse-chart__hover" pointerEvents="none">
              <line x1={hover.sx} x2={hover.sx} y1={M.top} y2={M.top + geometry.ph} className="pulse-chart__crosshair" />
              <line x1={M.left} x2={M.left + geometry.pw} y1={hover.sy} y2={hover.sy} className="pulse-chart__crosshair" />
              <circle cx={hover.sx} cy={hover.sy} r={7} fill="none" stroke={hover.series.color} strokeWidth={1.4} />
              <circle cx={hover.sx} cy={hover.sy} r={3.4} fill={markerFill(hover.series, hover.point)} />
            </g>
          )}
        </svg>
        {interactive && hover && (
          <ChartTooltip
            left={(hover.sx / W) * 100}
            top={(hover.sy / H) * 100}
            title={hover.point.tooltipTitle ?? hover.series.label}
            color={hover.series.color}
            rows={hover.point.tooltipRows ?? [{ label: props.xLabel, value: fx(hover.point.x) }, { label: props.yLabel, value: fy(hover.point.y) }]}
            hint={hover.point.tooltipHint}
          />
        )}
        </div>
      )}
      {props.onToggleSeries && legendSeries.length > 0 ? (
        <ul className="pulse-chart__legend">
          {legendSeries.map((s) => {
            const on = !isHidden(s);
            return (
              <li key={s.id}>
                <button
                  type="button"
                  className={`pulse-chart__legend-toggle${on ? '' : ' is-off'}`}
                  aria-pressed={on}
                  title="点击显示/隐藏该曲线；按住 Alt 点击可单独查看该曲线"
                  onClick={(ev) => props.onToggleSeries?.(s.id, { altKey: ev.altKey })}
                >
                  <span className="pulse-chart__swatch" style={{ background: s.color }} />
                  {s.label}
                </button>
              </li>
            );
          })}
        </ul>
      ) : shown.length > 0 && (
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

/** The floating tooltip: opens to the left in the right half, below the point near the top, above it near the bottom. */
function ChartTooltip(props: { left: number; top: number; title: string; color: string; rows: readonly { label: string; value: string }[]; hint?: string }) {
  const left = Math.max(0, Math.min(100, props.left));
  const top = Math.max(8, Math.min(92, props.top));
  const openLeft = left > 50;
  const vertical = top < 35 ? 'below' : top > 65 ? 'above' : 'middle';
  const style = {
    left: `${left}%`,
    top: `${top}%`,
    '--vqx-tooltip-avail-x': `${openLeft ? left : 100 - left}%`,
  } as CSSProperties;
  return (
    <div className={`pulse-chart__tooltip is-${openLeft ? 'left' : 'right'} is-${vertical}`} style={style} role="status" aria-live="polite">
      <div className="pulse-chart__tooltip-title">
        <span className="pulse-chart__swatch" style={{ background: props.color }} />
        {props.title}
      </div>
      <dl>
        {props.rows.map((r) => (
          <div key={r.label}>
            <dt>{r.label}</dt>
            <dd>{r.value}</dd>
          </div>
        ))}
      </dl>
      {props.hint && <p className="pulse-chart__tooltip-hint">{props.hint}</p>}
    </div>
  );
}

/** "{k} 个数值点，{s} 条系列。" and, when some shown points have no numbers, how many. */
function chartDescription(shown: readonly ChartSeries[], numeric: (p: ChartPoint) => boolean): string {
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
