// The SVG chart of the CV, PITT and polarization pages: lines, markers (filled, hollow,
// square), bars with whiskers, a second y axis, clickable x bands, hover readouts written by
// the page, and a handle on the <svg> for the figure export. Axis values of log axes are log10
// of the quantity; their ticks read 10ⁿ.
import { useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';
import { formatAxisTickValue, linearTicks } from '../../shell/chartHelpers';
import { compactTick } from './common';
import { probeChartSeries } from '../../shell/chart/probe';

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
  /** The readout of point i under the pointer; series without it are not picked. */
  hover?: (i: number) => string;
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
  log?: boolean;
  ticks?: { v: number; text: string }[];
  nTicks?: number;
  tickText?: (v: number) => string;
}

export interface PlotBand {
  x0: number;
  x1: number;
  active?: boolean;
  title?: string;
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
  /** Pick series without their own readout too, read out as "name: x = …, y = …". */
  defaultHover?: boolean;
}

const W = 540;
const H = 290;
const TOP = 12;
const BOTTOM = 48;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const superscript = (n: number) => String(n).replace(/-/g, '⁻').replace(/\d/g, (d) => '⁰¹²³⁴⁵⁶⁷⁸⁹'[Number(d)]);

/** The range of the values on one axis: finite min and max widened by the margin, the fallback without values. */
export function axisRange(values: Iterable<number | null>, axis: PlotAxis): [number, number] {
  if (axis.range) return axis.range;
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of values) {
    if (finite(v)) {
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  let out: [number, number];
  if (!Number.isFinite(lo)) out = axis.fallback ?? [0, 1];
  else if (hi - lo < 1e-12) {
    const w = Math.max(0.001, Math.abs(lo) * 0.1);
    out = [lo - w, hi + w];
  } else {
    const m = Math.max((hi - lo) * (axis.margin ?? 0.06), axis.minMargin ?? 0);
    out = [lo - m, hi + m];
  }
  if (axis.floor !== undefined) out = [Math.max(axis.floor, out[0]), Math.max(out[1], axis.floor + 1e-12)];
  return out;
}

/** Whole decades thinned to at most 6 (the last kept), else nice ticks. */
function ticksOf(lo: number, hi: number, axis: PlotAxis): { v: number; text: string }[] {
  if (axis.ticks) return axis.ticks.filter((t) => t.v >= lo - 1e-9 && t.v <= hi + 1e-9);
  if (axis.log) {
    const a = Math.ceil(lo);
    const b = Math.floor(hi);
    if (b - a >= 1) {
      const all: number[] = [];
      for (let k = a; k <= b; k++) all.push(k);
      const stride = Math.ceil(all.length / 6);
      return all.filter((_, i) => i % stride === 0 || i === all.length - 1).map((k) => ({ v: k, text: `10${superscript(k)}` }));
    }
  }
  const ticks = linearTicks(lo, hi, axis.nTicks ?? 5).filter((v) => v >= lo - 1e-12 * Math.abs(hi - lo) && v <= hi + 1e-12 * Math.abs(hi - lo));
  const values = ticks.map((v) => (axis.log ? 10 ** v : v));
  let texts = values.map((v) => (axis.tickText ? axis.tickText(v) : compactTick(v)));
  for (let digits = 5; new Set(texts).size < texts.length && digits <= 10; digits++) {
    texts = values.map((v) => (v === 0 ? '0' : String(Number(v.toPrecision(digits)))));
  }
  return ticks.map((v, i) => ({ v, text: texts[i] }));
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

export function PlotChart(props: PlotChartProps) {
  const { series } = props;
  probeChartSeries(`kin:${props.ariaLabel}`, () => series.map((s) => ({ name: s.name, x: s.x, y: s.y })));
  const ownRef = useRef<SVGSVGElement | null>(null);
  const svgRef = props.svgRef ?? ownRef;
  const [hover, setHover] = useState<{ s: number; i: number } | null>(null);
  const bandXs = useMemo(() => (props.bands ?? []).flatMap((b) => [b.x0, b.x1]), [props.bands]);
  const [xLo, xHi] = useMemo(() => axisRange([...valuesOf(series, 'x'), ...bandXs], props.x), [series, props.x, bandXs]);
  const [yLo, yHi] = useMemo(() => axisRange(valuesOf(series, 'y', props.y2 ? 'left' : undefined), props.y), [series, props.y, props.y2]);
  const [y2Lo, y2Hi] = useMemo(() => (props.y2 ? axisRange(valuesOf(series, 'y', 'right'), props.y2) : [0, 1]), [series, props.y2]);
  const yt = ticksOf(yLo, yHi, props.y);
  const y2t = props.y2 ? ticksOf(y2Lo, y2Hi, props.y2) : [];
  const xt = ticksOf(xLo, xHi, props.x);
  const widest = (ts: { text: string }[]) => Math.max(0, ...ts.map((t) => t.text.length));
  const left = Math.max(62, Math.ceil(30 + 7.6 * widest(yt)));
  const right = props.y2 ? Math.max(62, Math.ceil(30 + 7.6 * widest(y2t))) : 16;
  const plotW = W - left - right;
  const plotH = H - TOP - BOTTOM;
  const px = (v: number) => left + ((v - xLo) / (xHi - xLo || 1)) * plotW;
  const pyOf = (lo: number, hi: number) => (v: number) => H - BOTTOM - ((v - lo) / (hi - lo || 1)) * plotH;
  const pyL = pyOf(yLo, yHi);
  const pyR = pyOf(y2Lo, y2Hi);
  const py = (s: PlotSeries) => ((s.axis ?? 'left') === 'right' && props.y2 ? pyR : pyL);
  const hasData = series.some((s) => {
    for (let i = 0; i < Math.min(s.x.length, s.y.length); i++) if (finite(s.x[i]) && finite(s.y[i])) return true;
    return false;
  });

  const pick = (event: React.MouseEvent<SVGSVGElement>) => {
    const svg = svgRef.current;
    if (!svg) return null;
    const rect = svg.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0) return null;
    const mx = ((event.clientX - rect.left) / rect.width) * W;
    const my = ((event.clientY - rect.top) / rect.height) * H;
    if (mx < left || mx > W - right || my < TOP || my > H - BOTTOM) return null;
    let best: { s: number; i: number; d: number } | null = null;
    series.forEach((s, si) => {
      if (!s.hover && !props.onPointClick && !props.defaultHover) return;
      const n = Math.min(s.x.length, s.y.length);
      const stride = Math.max(1, Math.floor(n / 250));
      const yMap = py(s);
      for (let i = 0; i < n; i += stride) {
        const x = s.x[i];
        const y = s.y[i];
        if (!finite(x) || !finite(y)) continue;
        const d = Math.hypot(px(x) - mx, yMap(y) - my);
        if (!best || d < best.d) best = { s: si, i, d };
      }
    });
    const found = best as { s: number; i: number; d: number } | null;
    return found && found.d < 40 ? { s: found.s, i: found.i } : null;
  };

  const hv = hover ? series[hover.s] : null;
  const readout = hover && hv ? (hv.hover ? hv.hover(hover.i) : `${hv.name}: x = ${formatAxisTickValue(hv.x[hover.i] as number, 4)}, y = ${formatAxisTickValue(hv.y[hover.i] as number, 4)}`) : null;
  const clip = `kin-plot-clip-${props.testId ?? props.ariaLabel.length}`;
  const legend = series.filter((s) => s.legend !== false).slice(0, props.legendLimit ?? 8);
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
        const w = text.length * 6.6 + 4;
        const offsets = s.labelsBelow ? [15, -7] : [-7, 15];
        for (const off of offsets) {
          const box = { l: cx - w / 2, r: cx + w / 2, t: cy + off - 11, b: cy + off + 3 };
          if (box.l < left || box.r > W - right || box.t < TOP || box.b > H - BOTTOM) continue;
          if (placed.some((q) => q.l < box.r && box.l < q.r && q.t < box.b && box.t < q.b)) continue;
          placed.push(box);
          labelSpots.set(`${si}:${i}`, { x: cx, y: cy + off });
          break;
        }
      }
    });
  }
  const base = (s: PlotSeries) => (props.y.log && (s.axis ?? 'left') === 'left' ? yLo : Math.max(yLo, Math.min(yHi, 0)));

  return (
    <div className="kin-card kin-chart" data-testid={props.testId}>
      <div className="kin-card__head">
        <h3>{props.title}</h3>
        {props.extra}
      </div>
      {!hasData ? (
        <p className="kin-empty">{props.emptyText ?? '暂无数据。'}</p>
      ) : (
        <>
          <svg
            ref={svgRef}
            className="kin-svg"
            viewBox={`0 0 ${W} ${H}`}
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
                <rect x={left} y={TOP} width={plotW} height={plotH} />
              </clipPath>
            </defs>
            <rect x={left} y={TOP} width={plotW} height={plotH} fill="none" stroke="#293445" className="kin-plot-bg" />
            {(props.bands ?? []).map((b, i) => {
              const x0 = Math.max(left, px(Math.min(b.x0, b.x1)));
              const x1 = Math.min(W - right, px(Math.max(b.x0, b.x1)));
              return (
                <rect key={`band${i}`} x={x0} y={TOP} width={Math.max(0, x1 - x0)} height={plotH}
                  className={`kin-band${b.active ? ' is-active' : ''}`} fill={b.active ? 'rgba(8,145,178,0.18)' : i % 2 ? 'rgba(148,163,184,0.06)' : 'rgba(148,163,184,0.02)'}
                  data-band={i} onClick={(e) => {
                    e.stopPropagation();
                    b.onClick?.();
                  }}>
                  {b.title && <title>{b.title}</title>}
                </rect>
              );
            })}
            {xt.map((t) => (
              <g key={`x${t.v}`}>
                <line x1={px(t.v)} x2={px(t.v)} y1={TOP} y2={H - BOTTOM} stroke="rgba(255,255,255,0.08)" className="kin-grid" pointerEvents="none" />
                <text x={px(t.v)} y={H - BOTTOM + 17} textAnchor="middle" className="kin-tick vqx-axis-tick">{t.text}</text>
              </g>
            ))}
            {yt.map((t) => (
              <g key={`y${t.v}`}>
                <line x1={left} x2={W - right} y1={pyL(t.v)} y2={pyL(t.v)} stroke="rgba(255,255,255,0.08)" className="kin-grid" pointerEvents="none" />
                {pyL(t.v) < H - BOTTOM - 7 && (
                  <text x={left - 6} y={pyL(t.v) + 4} textAnchor="end" className="kin-tick vqx-axis-tick">{t.text}</text>
                )}
              </g>
            ))}
            {y2t.map((t) =>
              pyR(t.v) < H - BOTTOM - 7 ? (
                <text key={`r${t.v}`} x={W - right + 6} y={pyR(t.v) + 4} textAnchor="start" className="kin-tick vqx-axis-tick">{t.text}</text>
              ) : null,
            )}
            <text x={(left + W - right) / 2} y={H - 8} textAnchor="middle" className="kin-axis-label vqx-axis-label">{props.x.label}</text>
            <text x={14} y={(TOP + H - BOTTOM) / 2} textAnchor="middle" className="kin-axis-label vqx-axis-label" transform={`rotate(-90 14 ${(TOP + H - BOTTOM) / 2})`}>
              {props.y.label}
            </text>
            {props.y2 && (
              <text x={W - 10} y={(TOP + H - BOTTOM) / 2} textAnchor="middle" className="kin-axis-label vqx-axis-label" transform={`rotate(90 ${W - 10} ${(TOP + H - BOTTOM) / 2})`}>
                {props.y2.label}
              </text>
            )}
            <g clipPath={`url(#${clip})`} pointerEvents="none">
              {props.zeroLine && yLo < 0 && yHi > 0 && <line x1={left} x2={W - right} y1={pyL(0)} y2={pyL(0)} stroke="rgba(148,163,184,0.5)" strokeDasharray="4 4" className="kin-zero" />}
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
                        return <rect key={`b${i}`} x={x0} width={Math.max(1, x1 - x0)} y={Math.min(y0, y1)} height={Math.abs(y1 - y0)} fill={s.color} fillOpacity={0.75} />;
                      })}
                    {s.barWidth === undefined && s.line !== false && (
                      <path d={pathOf(s.x, s.y, px, yMap) + (s.fill ? 'Z' : '')} fill={s.fill ?? 'none'} fillOpacity={s.fill ? 0.22 : undefined} stroke={s.color} strokeWidth={s.width ?? 1.6} strokeDasharray={s.dashed ? '6 4' : undefined} />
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
                        return (
                          <circle key={`m${i}`} cx={cx} cy={cy} r={r} fill={s.markers === 'hollow' ? '#FFFFFF' : s.color} stroke={s.color} strokeWidth={s.markers === 'hollow' ? 1.4 : 0}
                            className={s.markers === 'hollow' ? 'kin-marker-hollow' : undefined} />
                        );
                      })}
                    {s.labels &&
                      idx.map((i) => {
                        const spot = labelSpots.get(`${si}:${i}`);
                        if (!spot) return null;
                        return (
                          <text key={`l${i}`} x={spot.x} y={spot.y} textAnchor="middle" className="kin-point-label" fill={s.color}>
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
          <div className="kin-legend">
            {legend.map((s, i) => (
              <span key={i} className="kin-legend__item">
                <i style={{ background: s.color }} />
                {s.name}
              </span>
            ))}
          </div>
          <div className="kin-readout-line" data-testid={props.testId ? `${props.testId}-readout` : undefined}>{readout ?? '\u00a0'}</div>
          {props.footer}
        </>
      )}
    </div>
  );
}
