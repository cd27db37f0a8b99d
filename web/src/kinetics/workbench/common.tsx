// Building blocks shared by the kinetics pages: the line/scatter chart, key figures, the queue
// list, import runs with their freshness test, and the clear-with-undo notice.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { linearTicks, formatAxisTickValue, SERIES_PALETTE } from '../../shell/chartHelpers';
import { shortenFileName } from '../../shell/bridge/numberFormat';
import type { NotifyFn } from '../../shell/notify/toastModel';
import type { PickedFile } from '../state/intake';
import { probeChartSeries } from '../../shell/chart/probe';

export const PALETTE = SERIES_PALETTE;
export const UNDO_CLEAR_MS = 6000;
export const UNDO_CLEAR_LABEL = '撤销清空';
export const STATUS_TEXT: Record<string, string> = { pass: '通过', review: '需复核', rejected: '已拒算' };

export interface ChartSeries {
  name: string;
  color: string;
  x: ArrayLike<number | null>;
  y: ArrayLike<number | null>;
  dashed?: boolean;
  markers?: boolean;
  line?: boolean;
  width?: number;
  opacity?: number;
  /** Markers drawn as open circles. */
  hollow?: boolean;
  /** Left out of the legend (helper marks such as peaks). */
  noLegend?: boolean;
}

export interface ChartProps {
  title: ReactNode;
  xLabel: string;
  yLabel: string;
  series: readonly ChartSeries[];
  ariaLabel: string;
  emptyText?: string;
  /** Fraction of the span added on each side. */
  xMargin?: number;
  yMargin?: number;
  xFallback?: [number, number];
  yFallback?: [number, number];
  /** Axis values are log10 of the quantity: ticks read 10ⁿ. */
  xLog?: boolean;
  yLog?: boolean;
  /** Fixed ranges in place of the data's. */
  xRange?: [number, number];
  /** Shaded x intervals drawn under the series (e.g. an averaging window). */
  bands?: readonly { x0: number; x1: number; color: string }[];
  /** Fixed x ticks (value and text) in place of the nice ones. */
  xTicks?: readonly { v: number; text: string }[];
  yRange?: [number, number];
  /** Hover text of a point; the default shows the series name with x and y. */
  readout?: (seriesIndex: number, pointIndex: number) => ReactNode;
  /** Hover picks the point nearest in x (of `hoverSeries`, default all) instead of the nearest. */
  hoverByX?: boolean;
  hoverSeries?: readonly number[];
  /** Series whose points win the hover when within `radius` drawing units. */
  hoverPriority?: { series: readonly number[]; radius: number };
  /** Receives the chart's SVG element (figure export). */
  exportRef?: { current: SVGSVGElement | null };
  zeroLine?: boolean;
  testId?: string;
  extra?: ReactNode;
  onPointClick?: (seriesIndex: number, pointIndex: number) => void;
}

const W = 540;
const H = 290;
const PAD = { left: 74, right: 14, top: 12, bottom: 48 };

function extent(series: readonly ChartSeries[], axis: 'x' | 'y', fallback: [number, number], margin: number): [number, number] {
  let lo = Infinity;
  let hi = -Infinity;
  for (const s of series) {
    const v = s[axis];
    for (let i = 0; i < v.length; i++) {
      const q = v[i];
      if (typeof q === 'number' && Number.isFinite(q)) {
        if (q < lo) lo = q;
        if (q > hi) hi = q;
      }
    }
  }
  if (!Number.isFinite(lo)) return fallback;
  let span = hi - lo;
  if (span < 1e-12) {
    const w = Math.max(0.001, Math.abs(lo) * 0.1);
    return [lo - w, hi + w];
  }
  span *= margin;
  return [lo - span, hi + span];
}

/** Tick text short enough for the axis: plain between 1e-3 and 1e4, else one-decimal exponent form. */
export function compactTick(v: number): string {
  if (v === 0 || !Number.isFinite(v)) return '0';
  const a = Math.abs(v);
  if (a >= 1e4 || a < 1e-3) return v.toExponential(1).replace('e+', 'e');
  return formatAxisTickValue(v, 4);
}

const superscript = (n: number) => String(n).replace(/-/g, '⁻').replace(/\d/g, (d) => '⁰¹²³⁴⁵⁶⁷⁸⁹'[Number(d)]);

function axisTicks(lo: number, hi: number, log: boolean): { v: number; text: string }[] {
  if (log) {
    const a = Math.ceil(lo);
    const b = Math.floor(hi);
    if (b - a >= 1) {
      const all: number[] = [];
      for (let k = a; k <= b; k++) all.push(k);
      const stride = Math.ceil(all.length / 6);
      const kept = all.filter((_, i) => i % stride === 0 || i === all.length - 1);
      return kept.map((k) => ({ v: k, text: `10${superscript(k)}` }));
    }
  }
  const ticks = linearTicks(lo, hi, log ? 4 : 5);
  const values = ticks.map((v) => (log ? 10 ** v : v));
  let texts = values.map(compactTick);
  // A narrow range can round several ticks to one text: add digits until they differ.
  for (let digits = 5; new Set(texts).size < texts.length && digits <= 10; digits++) {
    texts = values.map((v) => (v === 0 ? '0' : String(Number(v.toPrecision(digits)))));
  }
  return ticks.map((v, i) => ({ v, text: texts[i] }));
}

function pathOf(xs: ArrayLike<number | null>, ys: ArrayLike<number | null>, px: (v: number) => number, py: (v: number) => number): string {
  const n = Math.min(xs.length, ys.length);
  const stride = Math.max(1, Math.floor(n / 1200));
  let d = '';
  let pen = false;
  for (let i = 0; i < n; i += stride) {
    const x = xs[i];
    const y = ys[i];
    if (typeof x !== 'number' || typeof y !== 'number' || !Number.isFinite(x) || !Number.isFinite(y)) {
      pen = false;
      continue;
    }
    d += `${pen ? 'L' : 'M'}${px(x).toFixed(1)},${py(y).toFixed(1)}`;
    pen = true;
  }
  return d;
}

export function Chart(props: ChartProps) {
  const { series, xMargin = 0.04, yMargin = 0.08 } = props;
  probeChartSeries(`kin:${props.ariaLabel}`, () => series.map((s) => ({ name: s.name, x: s.x, y: s.y })));
  const [xLo, xHi] = useMemo(
    () => props.xRange ?? extent(series, 'x', props.xFallback ?? [0, 1], xMargin),
    [series, props.xFallback, props.xRange, xMargin],
  );
  const [yLo, yHi] = useMemo(
    () => props.yRange ?? extent(series, 'y', props.yFallback ?? [0, 1], yMargin),
    [series, props.yFallback, props.yRange, yMargin],
  );
  const yt = axisTicks(yLo, yHi, !!props.yLog);
  // Room for the widest y tick text between the rotated axis label and the plot.
  const left = Math.max(PAD.left, Math.ceil(30 + 7.6 * Math.max(0, ...yt.map((t) => t.text.length))));
  const px = (v: number) => left + ((v - xLo) / (xHi - xLo || 1)) * (W - left - PAD.right);
  const py = (v: number) => H - PAD.bottom - ((v - yLo) / (yHi - yLo || 1)) * (H - PAD.top - PAD.bottom);
  const hasData = series.some((s) => {
    for (let i = 0; i < Math.min(s.x.length, s.y.length); i++) if (Number.isFinite(s.x[i] as number) && Number.isFinite(s.y[i] as number)) return true;
    return false;
  });
  const [hover, setHover] = useState<{ s: number; i: number } | null>(null);
  const svgRef = useRef<SVGSVGElement | null>(null);
  const pick = (event: React.MouseEvent<SVGSVGElement>) => {
    const svg = svgRef.current;
    if (!svg) return null;
    const rect = svg.getBoundingClientRect();
    const mx = ((event.clientX - rect.left) / rect.width) * W;
    const my = ((event.clientY - rect.top) / rect.height) * H;
    const nearest = (indices: readonly number[], byX: boolean) => {
      let best: { s: number; i: number; d: number } | null = null;
      for (const si of indices) {
        const s = series[si];
        if (!s) continue;
        const n = Math.min(s.x.length, s.y.length);
        const stride = byX ? 1 : Math.max(1, Math.floor(n / 250));
        for (let i = 0; i < n; i += stride) {
          const x = s.x[i];
          const y = s.y[i];
          if (typeof x !== 'number' || typeof y !== 'number' || !Number.isFinite(x) || !Number.isFinite(y)) continue;
          const d = byX ? Math.abs(px(x) - mx) : Math.hypot(px(x) - mx, py(y) - my);
          if (!best || d < best.d) best = { s: si, i, d };
        }
      }
      return best;
    };
    const every = series.map((_, i) => i);
    if (props.hoverPriority) {
      const first = nearest(props.hoverPriority.series, false);
      if (first && first.d <= props.hoverPriority.radius) return { s: first.s, i: first.i };
    }
    if (props.hoverByX) {
      if (mx < left - 4 || mx > W - PAD.right + 4) return null;
      const hit = nearest(props.hoverSeries ?? every, true);
      return hit ? { s: hit.s, i: hit.i } : null;
    }
    const others = props.hoverPriority ? every.filter((i) => !props.hoverPriority!.series.includes(i)) : every;
    const best = nearest(props.hoverSeries ?? others, false);
    return best && best.d < 40 ? { s: best.s, i: best.i } : null;
  };
  const xt = props.xTicks ?? axisTicks(xLo, xHi, !!props.xLog);
  const hv = hover ? series[hover.s] : null;
  const clip = `kin-clip-${props.testId ?? props.ariaLabel.length}`;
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
            ref={(el) => {
              svgRef.current = el;
              if (props.exportRef) props.exportRef.current = el;
            }}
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
                <rect x={left} y={PAD.top} width={W - left - PAD.right} height={H - PAD.top - PAD.bottom} />
              </clipPath>
            </defs>
            <rect x={left} y={PAD.top} width={W - left - PAD.right} height={H - PAD.top - PAD.bottom} className="kin-plot-bg" />
            {xt.map((t) => (
              <g key={`x${t.v}`}>
                <line x1={px(t.v)} x2={px(t.v)} y1={PAD.top} y2={H - PAD.bottom} className="kin-grid" />
                <text x={px(t.v)} y={H - PAD.bottom + 17} textAnchor="middle" className="kin-tick">{t.text}</text>
              </g>
            ))}
            {yt.map((t) => (
              <g key={`y${t.v}`}>
                <line x1={left} x2={W - PAD.right} y1={py(t.v)} y2={py(t.v)} className="kin-grid" />
                {py(t.v) < H - PAD.bottom - 7 && (
                  <text x={left - 6} y={py(t.v) + 4} textAnchor="end" className="kin-tick">{t.text}</text>
                )}
              </g>
            ))}
            <text x={(left + W - PAD.right) / 2} y={H - 8} textAnchor="middle" className="kin-axis-label">{props.xLabel}</text>
            <text x={14} y={(PAD.top + H - PAD.bottom) / 2} textAnchor="middle" className="kin-axis-label" transform={`rotate(-90 14 ${(PAD.top + H - PAD.bottom) / 2})`}>
              {props.yLabel}
            </text>
            <g clipPath={`url(#${clip})`}>
              {props.bands?.map((b, i) => (
                <rect key={`band${i}`} x={Math.min(px(b.x0), px(b.x1))} y={PAD.top} width={Math.abs(px(b.x1) - px(b.x0))} height={H - PAD.top - PAD.bottom} fill={b.color} opacity={0.14} />
              ))}
              {props.zeroLine && yLo < 0 && yHi > 0 && <line x1={left} x2={W - PAD.right} y1={py(0)} y2={py(0)} className="kin-zero" />}
              {series.map((s, si) => (
                <g key={si} opacity={s.opacity ?? 1}>
                  {s.line !== false && (
                    <path d={pathOf(s.x, s.y, px, py)} fill="none" stroke={s.color} strokeWidth={s.width ?? 1.6} strokeDasharray={s.dashed ? '6 4' : undefined} />
                  )}
                  {s.markers &&
                    Array.from({ length: Math.min(s.x.length, s.y.length) }, (_, i) => i)
                      .filter((i) => Number.isFinite(s.x[i] as number) && Number.isFinite(s.y[i] as number))
                      .map((i) =>
                        s.hollow ? (
                          <circle key={i} cx={px(s.x[i] as number)} cy={py(s.y[i] as number)} r={4} fill="none" stroke={s.color} strokeWidth={1.5} />
                        ) : (
                          <circle key={i} cx={px(s.x[i] as number)} cy={py(s.y[i] as number)} r={3.4} fill={s.color} />
                        ),
                      )}
                </g>
              ))}
              {hover && hv && (
                <circle cx={px(hv.x[hover.i] as number)} cy={py(hv.y[hover.i] as number)} r={5} fill="none" stroke="currentColor" strokeWidth={1.5} />
              )}
            </g>
          </svg>
          <div className="kin-legend">
            {series.filter((s) => !s.noLegend).slice(0, 8).map((s, i) => (
              <span key={i} className="kin-legend__item">
                <i style={{ background: s.color }} />
                {s.name}
              </span>
            ))}
            {hover && hv && (
              <span className="kin-readout">
                {props.readout
                  ? props.readout(hover.s, hover.i)
                  : `${hv.name}: x = ${formatAxisTickValue(hv.x[hover.i] as number, 4)}, y = ${formatAxisTickValue(hv.y[hover.i] as number, 4)}`}
              </span>
            )}
          </div>
        </>
      )}
    </div>
  );
}

export function KeyFigures({ items }: { items: { label: ReactNode; value: ReactNode; title?: string }[] }) {
  return (
    <div className="kin-figures">
      {items.map((it, i) => (
        <div key={i} className="kin-figure" title={it.title}>
          <span className="kin-figure__label">{it.label}</span>
          <span className="kin-figure__value">{it.value}</span>
        </div>
      ))}
    </div>
  );
}

export interface QueueItem {
  id: string;
  name: string;
  title: string;
  detail: ReactNode;
}

export function QueueList(props: {
  title: string;
  count: string;
  items: QueueItem[];
  selectedId: string | null;
  emptyText: string;
  onSelect: (id: string) => void;
  onRemove: (id: string) => void;
  actions: ReactNode;
}) {
  return (
    <aside className="kin-queue">
      <div className="kin-queue__head">
        <strong>{props.title}</strong>
        <span className="kin-muted">{props.count}</span>
      </div>
      <div className="kin-queue__actions">{props.actions}</div>
      {props.items.length === 0 ? (
        <p className="kin-empty">{props.emptyText}</p>
      ) : (
        <ul className="kin-queue__list">
          {props.items.map((it) => (
            <li key={it.id} className={it.id === props.selectedId ? 'is-selected' : undefined}>
              <button type="button" className="kin-queue__item" title={it.title} onClick={() => props.onSelect(it.id)}>
                <span className="kin-queue__name">{shortenFileName(it.name, 24)}</span>
                <span className="kin-muted">{it.detail}</span>
              </button>
              <button type="button" className="kin-queue__remove" aria-label={`移除 ${it.name}`} onClick={() => props.onRemove(it.id)}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
    </aside>
  );
}

/** An import run's freshness: page shown, project epoch unchanged, token unchanged, not cancelled. */
export function useImportRuns(projectEpoch: number) {
  const token = useRef(0);
  const mounted = useRef(true);
  const epoch = useRef(projectEpoch);
  const controller = useRef<AbortController | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      controller.current?.abort();
    };
  }, []);
  useEffect(() => {
    if (epoch.current !== projectEpoch) {
      epoch.current = projectEpoch;
      token.current += 1;
      controller.current?.abort();
      setBusy(false);
    }
  }, [projectEpoch]);
  const begin = useCallback(() => {
    token.current += 1;
    controller.current?.abort();
    const c = new AbortController();
    controller.current = c;
    const mine = token.current;
    const startEpoch = epoch.current;
    const isCurrent = () => mounted.current && epoch.current === startEpoch && token.current === mine && !c.signal.aborted;
    return { isCurrent, signal: c.signal };
  }, []);
  const cancel = useCallback(() => {
    token.current += 1;
    controller.current?.abort();
    setBusy(false);
  }, []);
  const stillShown = useCallback((startEpoch: number) => mounted.current && epoch.current === startEpoch, []);
  return { begin, cancel, busy, setBusy, epoch, stillShown };
}

/** Clear with an undo action in the notice, valid while the page is shown and the project unchanged. */
export function notifyClearWithUndo(
  onNotify: NotifyFn,
  text: string,
  restore: () => void,
  stillValid: () => boolean,
): void {
  onNotify(text, 'info', {
    actionLabel: UNDO_CLEAR_LABEL,
    durationMs: UNDO_CLEAR_MS,
    onAction: () => {
      if (stillValid()) restore();
    },
  });
}

export function hasExtension(name: string, exts: readonly string[]): boolean {
  const lower = name.toLowerCase();
  return exts.some((e) => lower.endsWith(`.${e}`));
}

const DECLINED = ['.qzproject', '.daruzure', '.qzpack', '.gittdcr', '.json'];

/** Whether a page takes a drop: files, none of them a project, at least one of the page's kinds. */
export function acceptsDrop(names: readonly string[], exts: readonly string[]): boolean {
  if (names.length === 0) return false;
  if (names.some((n) => DECLINED.some((d) => n.toLowerCase().endsWith(d)))) return false;
  return names.some((n) => hasExtension(n, exts));
}

export type { PickedFile };

export function fmt(v: number | null | undefined, decimals: number): string {
  return typeof v === 'number' && Number.isFinite(v) ? v.toFixed(decimals) : '—';
}
export function sci(v: number | null | undefined, digits = 3): string {
  return typeof v === 'number' && Number.isFinite(v) ? v.toExponential(digits - 1) : '—';
}
export function sig(v: number | null | undefined, digits = 4): string {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '—';
  const a = Math.abs(v);
  if (a !== 0 && (a < 0.001 || a >= 1e5)) return v.toExponential(digits - 1);
  return String(Number(v.toPrecision(digits)));
}
