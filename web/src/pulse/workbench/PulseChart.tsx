// A scatter/line chart of the pulse pages: series of points on linear or log10 axes, drawn in a
// fixed view box that scales with its card, with a legend and a click on a point.
import { useMemo } from 'react';
import { formatAxisTickValue, linearTicks, logDecadeTicks } from '../../shell/chartHelpers';

export interface ChartPoint {
  id: string;
  x: number;
  y: number;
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
  const shown = props.series.filter((s) => !s.hidden && s.points.length > 0);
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
    const [x0, x1] = extent(xs);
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
  }, [shown, props.yLog, props.reverseX, props.reverseY, H]);

  return (
    <figure className="pulse-chart" aria-label={props.title}>
      <figcaption className="pulse-chart__title">{props.title}</figcaption>
      {geometry === null ? (
        <p className="pulse-chart__empty">{props.emptyText}</p>
      ) : (
        <svg className="pulse-chart__svg" viewBox={`0 0 ${W} ${H}`} role="img" aria-label={props.title} preserveAspectRatio="xMidYMid meet">
          <rect x={M.left} y={M.top} width={geometry.pw} height={geometry.ph} className="pulse-chart__plot" />
          {geometry.xTicks.map((t) => (
            <g key={`x${t}`}>
              <line x1={geometry.sx(t)} x2={geometry.sx(t)} y1={M.top} y2={M.top + geometry.ph} className="pulse-chart__grid" />
              <text x={geometry.sx(t)} y={H - M.bottom + 16} textAnchor="middle" className="pulse-chart__tick">
                {formatAxisTickValue(t)}
              </text>
            </g>
          ))}
          {geometry.yTicks.map((t) => (
            <g key={`y${t}`}>
              <line x1={M.left} x2={M.left + geometry.pw} y1={geometry.sy(t)} y2={geometry.sy(t)} className="pulse-chart__grid" />
              <text x={M.left - 6} y={geometry.sy(t) + 4} textAnchor="end" className="pulse-chart__tick">
                {props.yLog ? `1e${Math.round(Math.log10(t))}` : formatAxisTickValue(t)}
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
                      strokeWidth={1.6}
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
                        fill={s.color}
                        stroke={p.id === props.selectedId ? 'var(--vqx-text-strong)' : 'none'}
                        onClick={props.onPointClick ? () => props.onPointClick?.(p.id) : undefined}
                        className={props.onPointClick ? 'pulse-chart__point is-clickable' : 'pulse-chart__point'}
                      />
                    ))}
                </g>
              );
            })}
          </g>
        </svg>
      )}
      {shown.length > 0 && (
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
