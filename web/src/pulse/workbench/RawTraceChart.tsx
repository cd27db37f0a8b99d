// The raw voltage and current of one canonical dataset: voltage on the left scale, current on the
// right, reduced so that the current steps of short pulses stay visible in long files.
import { useMemo, useState, type MouseEvent } from 'react';
import { fixedText } from '../../shell/chart/format';
import { pointerInChart, useChartWidth } from '../../shell/chart/layout';
import '../../shell/chart/chart.css';
import type { CanonicalRow } from '../canonical/types';
import { probeChartSeries } from '../../shell/chart/probe';
import { ChartTooltip } from '../../shell/chart/ChartTooltip';
import { ChartLegend } from '../../shell/chart/Legend';

export interface RawTracePoint {
  timeS: number;
  voltageV: number;
  currentMa: number;
}

const LIMIT = 1400;
const TOTAL_CAP = 24000;
const EXTREMES_PER_BUCKET = 12;

/**
 * At most 1400 rows pass unchanged; longer traces keep, per bucket of ⌈n ÷ 1400⌉ rows, the first and
 * last rows and the extreme voltages and currents, plus the local current extremes by prominence, at
 * most 24,000 points in all.
 */
export function reduceRawTrace(rows: readonly CanonicalRow[]): RawTracePoint[] {
  const point = (r: CanonicalRow): RawTracePoint => ({ timeS: r.elapsedTimeS, voltageV: r.voltageV, currentMa: r.currentA * 1000 });
  const n = rows.length;
  if (n <= LIMIT) return rows.map(point);
  const size = Math.ceil(n / LIMIT);
  const cur = (i: number) => rows[i].currentA;
  const anchors: Set<number>[] = [];
  const extremes: { bucket: number; index: number; prominence: number }[][] = [];
  let anchorTotal = 0;
  let extremeTotal = 0;
  for (let b = 0, start = 0; start < n; b++, start += size) {
    const end = Math.min(n, start + size);
    let vMin = start, vMax = start, iMin = start, iMax = start;
    const found: { bucket: number; index: number; prominence: number }[] = [];
    for (let i = start; i < end; i++) {
      const r = rows[i];
      if (r.voltageV < rows[vMin].voltageV) vMin = i;
      if (r.voltageV > rows[vMax].voltageV) vMax = i;
      if (r.currentA < rows[iMin].currentA) iMin = i;
      if (r.currentA > rows[iMax].currentA) iMax = i;
      if (i === start || i === end - 1 || i === 0 || i === n - 1) continue;
      const c = cur(i), p = cur(i - 1), q = cur(i + 1);
      const isMax = c >= p && c >= q && (c > p || c > q);
      const isMin = c <= p && c <= q && (c < p || c < q);
      if (!isMax && !isMin) continue;
      const prominence = Math.max(Math.abs(c - p), Math.abs(c - q), Math.abs(c - cur(start)));
      if (prominence > 0) found.push({ bucket: b, index: i, prominence });
    }
    const set = new Set([start, end - 1, vMin, vMax, iMin, iMax]);
    anchors.push(set);
    extremes.push(found);
    anchorTotal += set.size;
    extremeTotal += found.length;
  }
  const kept = anchors.map((a) => new Set(a));
  if (anchorTotal + extremeTotal <= TOTAL_CAP) {
    extremes.forEach((list, b) => list.forEach((e) => kept[b].add(e.index)));
  } else {
    const rest: { bucket: number; index: number; prominence: number }[] = [];
    extremes.forEach((list, b) => {
      const sorted = [...list].sort((x, y) => y.prominence - x.prominence);
      sorted.slice(0, EXTREMES_PER_BUCKET).forEach((e) => kept[b].add(e.index));
      rest.push(...sorted.slice(EXTREMES_PER_BUCKET));
    });
    let budget = TOTAL_CAP - kept.reduce((s, k) => s + k.size, 0);
    rest.sort((x, y) => y.prominence - x.prominence);
    for (const e of rest) {
      if (budget <= 0) break;
      if (!kept[e.bucket].has(e.index)) {
        kept[e.bucket].add(e.index);
        budget--;
      }
    }
  }
  const out: RawTracePoint[] = [];
  let last = -1;
  for (const set of kept) {
    for (const i of [...set].sort((a, b) => a - b)) {
      if (i === last) continue;
      out.push(point(rows[i]));
      last = i;
    }
  }
  return out;
}

/** The nominal drawing: 960 × 320 with the plot at x 66…892, y 28…272 (margins kept at any width). */
const NOMINAL_W = 960;
const H = 320;
const LEFT = 66;
const RIGHT_MARGIN = 68;
const Y0 = 28;
const Y1 = 272;

const fixed = fixedText;

function padded(values: readonly number[]): [number, number] {
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of values) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  if (!Number.isFinite(lo)) return [0, 1];
  if (lo === hi) return [lo - 0.5, hi + 0.5];
  const pad = (hi - lo) * 0.06;
  return [lo - pad, hi + pad];
}

export function RawTraceChart({ rows }: { rows: readonly CanonicalRow[] }) {
  const points = useMemo(() => reduceRawTrace(rows), [rows]);
  const [hover, setHover] = useState<number | null>(null);
  const [boxRef, W] = useChartWidth(NOMINAL_W);
  const X0 = LEFT;
  const X1 = W - RIGHT_MARGIN;
  const model = useMemo(() => {
    if (points.length === 0) return null;
    const t0 = points[0].timeS;
    const minutes = points.map((p) => (p.timeS - t0) / 60);
    const tEnd = minutes[minutes.length - 1] || 1;
    const [v0, v1] = padded(points.map((p) => p.voltageV));
    const [i0, i1] = padded(points.map((p) => p.currentMa));
    const sx = (m: number) => X0 + (m / tEnd) * (X1 - X0);
    const sv = (v: number) => Y1 - ((v - v0) / (v1 - v0)) * (Y1 - Y0);
    const si = (i: number) => Y1 - ((i - i0) / (i1 - i0)) * (Y1 - Y0);
    const path = (f: (p: RawTracePoint) => number) => points.map((p, k) => `${k ? 'L' : 'M'}${sx(minutes[k]).toFixed(1)},${f(p).toFixed(1)}`).join('');
    const vs = points.map((p) => p.voltageV);
    const is = points.map((p) => p.currentMa);
    return {
      minutes,
      tEnd,
      sx,
      sv,
      si,
      vPath: path((p) => sv(p.voltageV)),
      iPath: path((p) => si(p.currentMa)),
      vMin: Math.min(...vs),
      vMax: Math.max(...vs),
      iMin: Math.min(...is),
      iMax: Math.max(...is),
    };
  }, [points, X0, X1]);
  if (model) probeChartSeries('pulse:raw-trace', () => [
    { name: 'V', x: model.minutes, y: points.map((p) => p.voltageV) },
    { name: 'I', x: model.minutes, y: points.map((p) => p.currentMa) },
  ]);
  if (!model) return <p className="vqx-chart__empty">没有可绘制的 Canonical 记录。</p>;
  const hours = (rows[rows.length - 1].elapsedTimeS - rows[0].elapsedTimeS) / 3600;
  const onMove = (ev: MouseEvent<SVGSVGElement>) => {
    const v = pointerInChart(ev, W, H);
    if (!v || v.x < X0 || v.x > X1) {
      setHover(null);
      return;
    }
    const m = ((v.x - X0) / (X1 - X0)) * model.tEnd;
    let best = 0;
    for (let k = 1; k < model.minutes.length; k++) if (Math.abs(model.minutes[k] - m) < Math.abs(model.minutes[best] - m)) best = k;
    setHover(best);
  };
  const h = hover === null ? null : points[hover];
  const grid = [0, 0.25, 0.5, 0.75, 1];
  return (
    <figure className="vqx-chart" aria-label="Canonical 电压与电流时间序列">
      <div className="vqx-chart__box" ref={boxRef} tabIndex={0} role="region" aria-label="Canonical 电压与电流图，可使用方向键横向滚动">
        <svg className="vqx-chart__svg" width={W} height={H} viewBox={`0 0 ${W} ${H}`} onMouseMove={onMove} onMouseLeave={() => setHover(null)}>
          <title>Canonical 电压与电流时间序列</title>
          <desc>
            共 {rows.length} 条记录，持续 {hours.toFixed(2)} 小时。电压范围{fixed(model.vMin, 3)} 至 {fixed(model.vMax, 3)} V；电流范围{fixed(model.iMin, 3)} 至 {fixed(model.iMax, 3)} mA。
          </desc>
          <rect x={X0} y={Y0} width={X1 - X0} height={Y1 - Y0} className="vqx-chart__plot" />
          {grid.map((f) => (
            <g key={f}>
              <line x1={X0 + f * (X1 - X0)} x2={X0 + f * (X1 - X0)} y1={Y0} y2={Y1} className="vqx-axis-grid" />
              <line x1={X0} x2={X1} y1={Y0 + f * (Y1 - Y0)} y2={Y0 + f * (Y1 - Y0)} className="vqx-axis-grid" />
            </g>
          ))}
          <path d={model.vPath} fill="none" stroke="var(--vqx-accent)" strokeWidth={1.9} />
          <path d={model.iPath} fill="none" stroke="var(--vqx-warn)" strokeWidth={1.45} opacity={0.88} />
          {/* Extremes above and below the plot corners; the time range and title on the bottom row. */}
          <text x={X0} y={Y0 - 8} className="vqx-chart__note">{fixed(model.vMax, 2)} V</text>
          <text x={X0} y={Y1 + 18} className="vqx-chart__note">{fixed(model.vMin, 2)} V</text>
          <text x={X1} y={Y0 - 8} textAnchor="end" className="vqx-chart__note">{fixed(model.iMax, 2)} mA</text>
          <text x={X1} y={Y1 + 18} textAnchor="end" className="vqx-chart__note">{fixed(model.iMin, 2)} mA</text>
          <text x={X0} y={H - 6} className="vqx-chart__note">0.0 min</text>
          <text x={X1} y={H - 6} textAnchor="end" className="vqx-chart__note">{fixed(model.tEnd, 1)} min</text>
          <text transform={`translate(16 ${(Y0 + Y1) / 2}) rotate(-90)`} textAnchor="middle" className="vqx-axis-title">Voltage / V</text>
          <text transform={`translate(${W - 30} ${(Y0 + Y1) / 2}) rotate(90)`} textAnchor="middle" className="vqx-axis-title">Current / mA</text>
          <text x={(X0 + X1) / 2} y={H - 6} textAnchor="middle" className="vqx-axis-title">Time / min</text>
          {h && hover !== null && (
            <g pointerEvents="none">
              <line x1={model.sx(model.minutes[hover])} x2={model.sx(model.minutes[hover])} y1={Y0} y2={Y1} className="vqx-chart__crosshair" />
              <circle cx={model.sx(model.minutes[hover])} cy={model.sv(h.voltageV)} r={3.5} fill="var(--vqx-accent)" />
              <circle cx={model.sx(model.minutes[hover])} cy={model.si(h.currentMa)} r={3.5} fill="var(--vqx-warn)" />
            </g>
          )}
        </svg>
        {h && hover !== null && (
          <ChartTooltip
            svgX={model.sx(model.minutes[hover])}
            svgY={(Y0 + Y1) / 2}
            viewWidth={W}
            viewHeight={H}
            title="原始记录点"
            rows={[
              { label: '时间', value: `${fixed(model.minutes[hover], 2)} min (${fixed(model.minutes[hover] * 60, 1)} s)` },
              { label: '电压', value: `${fixed(h.voltageV, 4)} V` },
              { label: '电流', value: `${fixed(h.currentMa, 4)} mA` },
            ]}
          />
        )}
      </div>
      <ChartLegend
        items={[
          { id: 'v', label: '电压 / V', color: 'var(--vqx-accent)' },
          { id: 'i', label: '电流 / mA', color: 'var(--vqx-warn)' },
        ]}
      />
    </figure>
  );
}
