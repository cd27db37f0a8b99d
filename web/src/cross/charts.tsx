// The cross-modal charts: EIS resistance above and GITT diffusivity, dQ/dV, DCR or a CC curve below
// on one potential axis; and the diffusion coefficients of every method on a log scale.
import { useMemo, useState } from 'react';
import type { EisAxisPoint } from '../eis/physics';
import { formatScientific } from '../shell/bridge';
import { formatAxisTickValue } from '../shell/chartHelpers';
import type { CCCurve } from '../cc/types';
import { AxisTitle, AxisView, linearAxis, logAxis, type AxisModel, type PlotBox } from '../shell/chart/Axis';
import { fixedText } from '../shell/chart/format';
import { nearestPoint } from '../shell/chart/frame';
import { pointerInChart, useChartWidth } from '../shell/chart/layout';
import { SymbolText } from '../shell/chart/SymbolText';
import { PhysSymbol, SvgMathText } from '../shell/bridge/MathText';
import '../shell/chart/chart.css';
import { MSG_GITT_ALL_HIDDEN, type DcrPoint, type DiffusionSeries, type DqdvTrace, type GittSeries } from './model';
import { probeChartSeries } from '../shell/chart/probe';
import { CodeLabel } from '../shell/CodeLabel';

export const EIS_GROUP_COLORS = ['#DC2626', '#7C3AED', '#EA580C', '#0D9488'];
const MUTED = '#94A3B8';
const STALE = '#D97706';

export const MSG_NO_VISIBLE_GITT = MSG_GITT_ALL_HIDDEN;
export const IDLE_HOVER = '悬停 EIS 或 GITT 数据点查看跨表征电位对齐数值';

/** The nominal drawing is 780 × 440 with the plots from x 82 to 754; the width follows the box. */
const NOMINAL_W = 780;
const H = 440;
const X0 = 82;
const RIGHT_MARGIN = 26;
const UP = [26, 182] as const;
const LOW = [236, 394] as const;

interface HoverPoint {
  px: number;
  py: number;
  source: string;
  label: string;
  e: number;
  value: string;
}

export interface CoPotentialChartProps {
  eisPoints: readonly EisAxisPoint[];
  metricSymbol: string;
  potentialRange: [number, number];
  lowToHigh: boolean;
  /** The explicit sample whose line alone is drawn (others dimmed), or none. */
  focusSample: string | null;
  mode: 'gitt' | 'dqdv' | 'dcr' | 'cc';
  gittCandidates: readonly GittSeries[];
  gittVisible: readonly GittSeries[];
  onToggleGitt: (seriesId: string) => void;
  trace: DqdvTrace | null;
  /** The lower panel's text when it has nothing to draw (by default the all-GITT-hidden text). */
  lowerEmptyText?: string | null;
  dcrPoints: readonly DcrPoint[];
  ccCurve: CCCurve | null;
  subtitle: string;
}

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** |dQ/dV| of a trace at a potential, by linear interpolation between its grid points. */
function traceHeightAt(trace: DqdvTrace, e: number): number {
  const x = trace.potentialV;
  let best = 0;
  for (let i = 0; i + 1 < x.length; i++) {
    const a = x[i];
    const b = x[i + 1];
    if ((e - a) * (e - b) <= 0 && a !== b) return trace.absDqdv[i] + ((e - a) / (b - a)) * (trace.absDqdv[i + 1] - trace.absDqdv[i]);
    if (Math.abs(x[i] - e) < Math.abs(x[best] - e)) best = i;
  }
  return trace.absDqdv[best] ?? 0;
}

export function CoPotentialChart(p: CoPotentialChartProps) {
  const [boxRef, W] = useChartWidth(NOMINAL_W);
  const XW = W - X0 - RIGHT_MARGIN;
  const [lo, hi] = p.potentialRange;
  const xOf = (e: number) => {
    const u = (e - lo) / (hi - lo || 1);
    return X0 + (p.lowToHigh ? u : 1 - u) * XW;
  };
  const lin = (v: number, a: number, b: number, top: number, bottom: number) => bottom - ((v - a) / (b - a || 1)) * (bottom - top);

  const geometry = useMemo(() => {
    const hover: HoverPoint[] = [];
    // ---- upper panel: the EIS metric
    const metrics = p.eisPoints.map((q) => q.metricVal as number);
    const mMin = metrics.length > 0 ? Math.max(0, 0.85 * Math.min(...metrics)) : 0;
    const mMax = metrics.length > 0 ? 1.15 * Math.max(...metrics) : 100;
    const yUp = (v: number) => lin(v, mMin, mMax === mMin ? mMin + 1 : mMax, UP[0], UP[1]);
    const explicit = [...new Set(p.eisPoints.filter((q) => q.hasExplicitSampleId).map((q) => q.sampleId))];
    const groups = explicit.map((id, k) => ({
      id,
      color: EIS_GROUP_COLORS[k % 4],
      dimmed: p.focusSample !== null && id.toUpperCase() !== p.focusSample,
      points: p.eisPoints.filter((q) => q.hasExplicitSampleId && q.sampleId === id),
    }));
    const unpaired = p.eisPoints.filter((q) => !q.hasExplicitSampleId);
    const eisLines = groups
      .filter((g) => g.points.length >= 2 && !g.dimmed)
      .map((g) => ({ key: g.id, color: g.color, d: g.points.map((q, i) => `${i ? 'L' : 'M'}${xOf(q.voltageV as number).toFixed(2)},${yUp(q.metricVal as number).toFixed(2)}`).join('') }));
    const eisDots = [
      ...groups.flatMap((g) => g.points.map((q) => ({ q, color: q.isDirty ? STALE : g.dimmed ? MUTED : g.color, opacity: g.dimmed ? 0.42 : 1 }))),
      ...unpaired.map((q) => ({ q, color: q.isDirty ? STALE : MUTED, opacity: 1 })),
    ].map(({ q, color, opacity }) => {
      const px = xOf(q.voltageV as number);
      const py = yUp(q.metricVal as number);
      hover.push({ px, py, source: 'EIS', label: `${q.shortLabel}${q.isDirty ? '（参数待重算）' : ''}`, e: q.voltageV as number, value: `${p.metricSymbol} = ${formatAxisTickValue(q.metricVal as number)} Ω` });
      return { key: q.key, px, py, color, opacity };
    });

    // ---- lower panel
    const lower: { lines: Array<{ key: string; d: string; color: string; dash?: string }>; dots: Array<{ key: string; px: number; py: number; color: string }>; axis: AxisModel | null; yLabel: string; xAxis?: AxisModel; hLines?: number[]; empty?: string; peaks?: Array<{ key: string; px: number; py: number; potentialV: number; label: string }> } = {
      lines: [],
      dots: [],
      axis: null,
      yLabel: '',
    };
    if (p.mode === 'gitt') {
      const logs = p.gittVisible.flatMap((s) => s.points.filter((q) => num(q.dAppCm2PerS) && q.dAppCm2PerS > 0).map((q) => Math.log10(q.dAppCm2PerS as number)));
      const a = logs.length > 0 ? Math.floor(Math.min(...logs)) - 0.3 : -14;
      const b = logs.length > 0 ? Math.ceil(Math.max(...logs)) + 0.3 : -9;
      const y = (v: number) => lin(v, a, b, LOW[0], LOW[1]);
      lower.axis = logAxis({ lo: a, hi: b, from: LOW[1], to: LOW[0], maxMajor: 5 });
      const both = p.gittVisible.some((s) => s.polarity === 'charge') && p.gittVisible.some((s) => s.polarity === 'discharge');
      p.gittVisible.forEach((s) => {
        const color = s.color ?? '#0891B2';
        const pts = [...s.points]
          .filter((q) => num(q.dAppCm2PerS) && q.dAppCm2PerS > 0 && (num(q.xValue) || num(q.medianVoltageV)))
          .sort((u, v) => u.pulseOrder - v.pulseOrder);
        const xy = pts.map((q) => {
          const e = num(q.xValue) ? q.xValue : (q.medianVoltageV as number);
          return { q, e, px: xOf(e), py: y(Math.log10(q.dAppCm2PerS as number)) };
        });
        lower.lines.push({ key: s.seriesId, color, dash: both && s.polarity === 'charge' ? '6 4' : undefined, d: xy.map((c, i) => `${i ? 'L' : 'M'}${c.px.toFixed(2)},${c.py.toFixed(2)}`).join('') });
        for (const c of xy) {
          lower.dots.push({ key: `${s.seriesId}-${c.q.pulseOrder}`, px: c.px, py: c.py, color });
          hover.push({ px: c.px, py: c.py, source: 'GITT', label: s.seriesLabel, e: c.e, value: `D = ${formatScientific(c.q.dAppCm2PerS, 3)} cm²·s⁻¹` });
        }
      });
      const labels = new Set(p.gittVisible.map((s) => s.diffusivityLabel));
      const kinds = new Set(p.gittVisible.map((s) => s.metricKind));
      const shared = labels.size === 1 && kinds.size === 1 && !p.gittVisible.some((s) => s.interpretationScope === 'comparative_index_only');
      lower.yLabel = shared ? `${[...labels][0]} (cm²·s⁻¹)` : 'D_app (cm²·s⁻¹)';
      if (p.gittVisible.length === 0) lower.empty = p.lowerEmptyText ?? MSG_NO_VISIBLE_GITT;
    } else if (p.mode === 'dqdv' && p.trace) {
      const max = Math.max(...p.trace.absDqdv);
      const b = 1.15 * (max > 0 ? max : 1);
      const y = (v: number) => lin(v, 0, b, LOW[0], LOW[1]);
      lower.axis = linearAxis({ lo: 0, hi: b, from: LOW[1], to: LOW[0], spacing: 36, maxTicks: 5 });
      lower.lines.push({ key: 'trace', color: '#059669', d: p.trace.potentialV.map((e, i) => `${i ? 'L' : 'M'}${xOf(e).toFixed(2)},${y(p.trace!.absDqdv[i]).toFixed(2)}`).join('') });
      p.trace.potentialV.forEach((e, i) => hover.push({ px: xOf(e), py: y(p.trace!.absDqdv[i]), source: 'dQ/dV', label: p.trace!.sourceLabel, e, value: formatAxisTickValue(p.trace!.absDqdv[i]) }));
      // The cycling analysis's ICA peaks, marked on the trace at their potentials.
      lower.peaks = (p.trace.peaks ?? []).map((pk) => {
        const height = traceHeightAt(p.trace!, pk.potentialV);
        const py = y(height);
        hover.push({ px: xOf(pk.potentialV), py, source: 'ICA 峰', label: `${p.trace!.sourceLabel} · ${pk.label}`, e: pk.potentialV, value: formatAxisTickValue(height) });
        return { key: pk.label, px: xOf(pk.potentialV), py, potentialV: pk.potentialV, label: pk.label };
      });
      lower.yLabel = p.trace.unitLabel;
    } else if (p.mode === 'dcr' && p.dcrPoints.length > 0) {
      const rs = p.dcrPoints.map((d) => d.resistanceOhm);
      const a = 0.85 * Math.min(...rs);
      const b = 1.15 * Math.max(...rs);
      const y = (v: number) => lin(v, a, b === a ? a + 1 : b, LOW[0], LOW[1]);
      lower.axis = linearAxis({ lo: a, hi: b === a ? a + 1 : b, from: LOW[1], to: LOW[0], spacing: 36, maxTicks: 5 });
      p.dcrPoints.forEach((d) => {
        lower.dots.push({ key: `${d.fileName}-${d.eventIndex}`, px: xOf(d.voltageV), py: y(d.resistanceOhm), color: '#EA580C' });
        hover.push({ px: xOf(d.voltageV), py: y(d.resistanceOhm), source: 'DCR', label: `${d.fileName} #${d.eventIndex}`, e: d.voltageV, value: `R = ${formatAxisTickValue(d.resistanceOhm)} Ω` });
      });
      lower.lines.push({ key: 'dcr', color: '#EA580C', d: p.dcrPoints.map((d, i) => `${i ? 'L' : 'M'}${xOf(d.voltageV).toFixed(2)},${y(d.resistanceOhm).toFixed(2)}`).join('') });
      lower.yLabel = 'DCR (Ω)';
    } else if (p.mode === 'cc' && p.ccCurve) {
      const c = p.ccCurve;
      const tMax = (c.total_time_s[c.total_time_s.length - 1] ?? 0) / 60 || 1;
      const xt = (t: number) => X0 + (t / tMax) * XW;
      const y = (e: number) => lin(e, lo, hi, LOW[0], LOW[1]);
      const step = Math.max(1, Math.ceil(c.voltage_v.length / 1200));
      let d = '';
      for (let i = 0; i < c.voltage_v.length; i += step) d += `${d ? 'L' : 'M'}${xt(c.total_time_s[i] / 60).toFixed(2)},${y(c.voltage_v[i]).toFixed(2)}`;
      lower.lines.push({ key: 'cc', color: '#0284C7', d });
      lower.axis = linearAxis({ lo, hi, from: LOW[1], to: LOW[0], spacing: 36, maxTicks: 5 });
      lower.xAxis = linearAxis({ lo: 0, hi: tMax, from: X0, to: X0 + XW, spacing: 80 });
      lower.hLines = p.eisPoints.map((q) => y(q.voltageV as number));
      lower.yLabel = 'E (V)';
    }
    return { mMin, mMax, yUp, eisLines, eisDots, lower, hover };
    // xOf depends on the range, direction and width only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [p.eisPoints, p.gittVisible, p.mode, p.trace, p.dcrPoints, p.ccCurve, lo, hi, p.lowToHigh, p.focusSample, p.metricSymbol, W]);

  probeChartSeries('cross:upper', () => [{ name: 'eis', x: p.eisPoints.map((q) => q.voltageV as number), y: p.eisPoints.map((q) => q.metricVal as number) }]);
  probeChartSeries(`cross:lower:${p.mode}`, () => {
    if (p.mode === 'gitt') return p.gittVisible.map((s) => { const pts = [...s.points].filter((q) => num(q.dAppCm2PerS) && q.dAppCm2PerS > 0 && (num(q.xValue) || num(q.medianVoltageV))).sort((u, v) => u.pulseOrder - v.pulseOrder); return { name: s.seriesLabel, x: pts.map((q) => (num(q.xValue) ? q.xValue : (q.medianVoltageV as number))), y: pts.map((q) => q.dAppCm2PerS as number) }; });
    if (p.mode === 'dqdv' && p.trace) return [{ name: p.trace.sourceLabel, x: p.trace.potentialV, y: p.trace.absDqdv }];
    if (p.mode === 'dcr') return [{ name: 'dcr', x: p.dcrPoints.map((d) => d.voltageV), y: p.dcrPoints.map((d) => d.resistanceOhm) }];
    if (p.mode === 'cc' && p.ccCurve) { const c = p.ccCurve; const step = Math.max(1, Math.ceil(c.voltage_v.length / 1200)); const xs: number[] = []; const ys: number[] = []; for (let i = 0; i < c.voltage_v.length; i += step) { xs.push(c.total_time_s[i] / 60); ys.push(c.voltage_v[i]); } return [{ name: 'cc', x: xs, y: ys }, { name: 'hlines', x: p.eisPoints.map((_, i) => i), y: p.eisPoints.map((q) => q.voltageV as number) }]; }
    return [];
  });
  const [hovered, setHovered] = useState<number | null>(null);
  const hp = hovered !== null ? geometry.hover[hovered] : null;
  const ccMode = p.mode === 'cc' && p.ccCurve !== null;
  const upBox: PlotBox = { left: X0, right: X0 + XW, top: UP[0], bottom: UP[1] };
  const lowBox: PlotBox = { left: X0, right: X0 + XW, top: LOW[0], bottom: LOW[1] };
  const potentialAxis = linearAxis({ lo: Math.min(lo, hi), hi: Math.max(lo, hi), from: p.lowToHigh ? X0 : X0 + XW, to: p.lowToHigh ? X0 + XW : X0, spacing: 80 });
  const upAxis = linearAxis({ lo: geometry.mMin, hi: geometry.mMax, from: UP[1], to: UP[0], spacing: 36, maxTicks: 5 });
  const upGrid: AxisModel = { ...potentialAxis };
  const metricLabel = `${p.metricSymbol} (Ω)`;

  return (
    <div className="vqx-cross-card vqx-chart" data-testid="co-potential-chart">
      <div className="vqx-cross-card__head">
        <span className="vqx-cross-card__title">共电位动力学演化</span>
        <span className="vqx-cross-card__sub">{p.subtitle}</span>
      </div>
      <div className="vqx-chart__box" ref={boxRef}>
        <svg
          className="vqx-chart__svg vqx-cross-svg"
          width={W}
          height={H}
          viewBox={`0 0 ${W} ${H}`}
          role="img"
          aria-label="共电位联合图"
          onMouseMove={(e) => {
            const v = pointerInChart(e, W, H);
            setHovered(v ? nearestPoint(geometry.hover, v.x, v.y, 30) : null);
          }}
          onMouseLeave={() => setHovered(null)}
        >
          <rect x={X0} y={UP[0]} width={XW} height={UP[1] - UP[0]} className="vqx-chart__plot" />
          <rect x={X0} y={LOW[0]} width={XW} height={LOW[1] - LOW[0]} className="vqx-chart__plot" />
          <AxisView axis={upGrid} side="bottom" box={upBox} id="x-upper" />
          {!ccMode && <AxisView axis={potentialAxis} side="bottom" box={lowBox} id="x-lower" />}
          {ccMode && geometry.lower.xAxis && <AxisView axis={geometry.lower.xAxis} side="bottom" box={lowBox} id="x-time" />}
          <AxisView axis={upAxis} side="left" box={upBox} id="y-upper" />
          <AxisTitle text={metricLabel} placement="left" box={upBox} width={W} height={H} />
          {geometry.eisLines.map((l) => (
            <path key={l.key} d={l.d} fill="none" stroke={l.color} strokeWidth={1.8} />
          ))}
          {geometry.eisDots.map((d) => (
            <circle key={d.key} cx={d.px} cy={d.py} r={4.2} fill={d.color} fillOpacity={d.opacity} stroke="var(--vqx-plot-marker-bg, #fff)" strokeWidth={0.8} />
          ))}
          {p.eisPoints.length === 0 && (
            <SvgMathText x={X0 + XW / 2} y={(UP[0] + UP[1]) / 2} textAnchor="middle" className="vqx-chart__note" text={`完成 EIS 谱图拟合并确认电位坐标后，在此绘制 ${p.metricSymbol}-电位演化曲线`} />
          )}
          {geometry.lower.axis && <AxisView axis={geometry.lower.axis} side="left" box={lowBox} id="y-lower" />}
          {geometry.lower.hLines?.map((y, i) => (
            <line key={`h${i}`} x1={X0} x2={X0 + XW} y1={y} y2={y} stroke="#DC2626" strokeDasharray="5 4" strokeOpacity={0.7} />
          ))}
          <AxisTitle text={geometry.lower.yLabel} placement="left" box={lowBox} width={W} height={H} />
          {geometry.lower.lines.map((l) => (
            <path key={l.key} d={l.d} fill="none" stroke={l.color} strokeWidth={1.8} strokeDasharray={l.dash} />
          ))}
          {geometry.lower.dots.map((d) => (
            <circle key={d.key} cx={d.px} cy={d.py} r={3.6} fill={d.color} />
          ))}
          {geometry.lower.peaks?.map((pk) => (
            <g key={pk.key} className="vqx-cross-ica-peak" data-potential-v={pk.potentialV}>
              <path d={`M${pk.px.toFixed(2)},${(pk.py - 4).toFixed(2)}l-5,-8h10z`} fill="none" stroke="#059669" strokeWidth={1.4} />
              <text x={pk.px} y={pk.py - 15} textAnchor="middle" className="vqx-chart__note">
                {pk.label}
              </text>
            </g>
          ))}
          {geometry.lower.empty && (
            <text x={X0 + XW / 2} y={(LOW[0] + LOW[1]) / 2} textAnchor="middle" className="vqx-chart__note">
              {geometry.lower.empty}
            </text>
          )}
          <AxisTitle
            text={ccMode ? '恒流充放电时间 t / min（红色虚线对应上方原位 EIS 采样电位）' : p.mode === 'dqdv' ? '共享电极电位轴 E / V（相变氧化还原峰与上方阻抗极值直接对齐）' : '电极电位 E / V'}
            placement="bottom"
            box={lowBox}
            width={W}
            height={H}
          />
          {hp && <circle cx={hp.px} cy={hp.py} r={6} fill="none" stroke="#F59E0B" strokeWidth={2} />}
        </svg>
      </div>
      {p.mode === 'gitt' && p.gittCandidates.length > 0 && (
        <div className="vqx-cross-legend" role="group" aria-label="GITT 图例">
          {p.gittCandidates.map((s) => {
            const on = p.gittVisible.some((v) => v.seriesId === s.seriesId);
            return (
              <button key={s.seriesId} type="button" className={`vqx-cross-chip${on ? '' : ' is-off'}`} aria-pressed={on} onClick={() => p.onToggleGitt(s.seriesId)}>
                <i style={{ background: s.color ?? '#0891B2' }} />
                <SymbolText text={s.seriesLabel} />
              </button>
            );
          })}
        </div>
      )}
      <p className="vqx-chart__readout vqx-cc-readout" aria-live="polite">
        {hp ? <SymbolText text={`[${hp.source}] ${hp.label} · E = ${fixedText(hp.e, 3)} V · ${hp.value}`} /> : IDLE_HOVER}
      </p>
    </div>
  );
}

// ---- multi-method view ------------------------------------------------------------------------

/** The nominal drawing is 760 × 320; the width follows the box. */
const MW = 760;
const MH = 320;
const MM = { left: 70, right: 20, top: 18, bottom: 44 };

export interface DiffusionPlotPoint {
  px: number;
  py: number;
  series: number;
  e: number;
  d: number;
}

/** Geometry of the multi-method view at a width: ranges, paths and the screen points of every series. */
export function diffusionGeometry(series: readonly DiffusionSeries[], width = MW) {
  const es = series.flatMap((s) => s.points.map((p) => p.potentialV));
  const logs = series.flatMap((s) => s.points.map((p) => Math.log10(p.dCm2PerS)));
  const eLo = Math.min(...es);
  const eHi = Math.max(...es);
  const pad = Math.max(0.05, (eHi - eLo) * 0.08);
  const xMin = eLo - pad;
  const xMax = eHi + pad;
  const yMin = Math.floor(Math.min(...logs) - 0.3);
  const yMax = Math.ceil(Math.max(...logs) + 0.3);
  const x = (e: number) => MM.left + ((e - xMin) / (xMax - xMin)) * (width - MM.left - MM.right);
  const y = (l: number) => MH - MM.bottom - ((l - yMin) / (yMax - yMin || 1)) * (MH - MM.top - MM.bottom);
  const points: DiffusionPlotPoint[] = series.flatMap((s, k) => s.points.map((p) => ({ px: x(p.potentialV), py: y(Math.log10(p.dCm2PerS)), series: k, e: p.potentialV, d: p.dCm2PerS })));
  const paths = series.map((s) => (s.scatterOnly ? '' : s.points.map((p, i) => `${i ? 'L' : 'M'}${x(p.potentialV).toFixed(2)},${y(Math.log10(p.dCm2PerS)).toFixed(2)}`).join('')));
  return { xMin, xMax, yMin, yMax, x, y, points, paths };
}

function Marker({ s, px, py, big }: { s: DiffusionSeries; px: number; py: number; big: boolean }) {
  const k = big ? 1.4 : 1;
  if (s.method === 'PITT_long') return <circle cx={px} cy={py} r={6 * k} fill="none" stroke={s.color} strokeWidth={1.6} />;
  if (s.method === 'EIS_Warburg') {
    const r = 4.4 * k * 1.3;
    return <path d={`M${px},${py - r}L${px + r},${py}L${px},${py + r}L${px - r},${py}Z`} fill={s.color} />;
  }
  if (s.method === 'CV_Randles') {
    const r = 4.4 * k;
    return <rect x={px - r} y={py - r} width={2 * r} height={2 * r} fill={s.color} />;
  }
  return <circle cx={px} cy={py} r={(s.method === 'PITT_short' ? 3.6 : 4.4) * k} fill={s.color} />;
}

const logText = (v: number) => fixedText(v, 3);

export interface MultiMethodDiffusionViewProps {
  series: readonly DiffusionSeries[];
  hidden: ReadonlySet<string>;
  onToggle: (id: string) => void;
  onShowAll: () => void;
}

export function MultiMethodDiffusionView({ series, hidden, onToggle, onShowAll }: MultiMethodDiffusionViewProps) {
  const shown = useMemo(() => {
    const visible = series.filter((s) => !hidden.has(s.id));
    return visible.length > 0 ? visible : [...series];
  }, [series, hidden]);
  const [boxRef, width] = useChartWidth(MW);
  const g = useMemo(() => (shown.length > 0 ? diffusionGeometry(shown, width) : null), [shown, width]);
  probeChartSeries('cross:multi-d', () => shown.map((s) => ({ name: s.label, x: s.points.map((q) => q.potentialV), y: s.points.map((q) => q.dCm2PerS) })));
  const [hovered, setHovered] = useState<number | null>(null);
  if (series.length === 0 || !g) {
    return (
      <div className="vqx-cross-card" data-testid="multi-d-view">
        <div className="vqx-cross-card__head">
          <span className="vqx-cross-card__title">共电位多方法表观扩散系数联合对比（GITT / PITT / EIS / CV）</span>
        </div>
        <p className="vqx-cc-empty-note">
          当前尚未汇聚到带电极电位的扩散系数点。可在脉冲页运行 GITT、在动力学页运行平面 PITT / 多扫速 CV，或在 EIS 物理派生页计算低频 Warburg <PhysSymbol text="D_{EIS}" /> 后自动在此同轴对比。
        </p>
      </div>
    );
  }
  const hp = hovered !== null && hovered < g.points.length ? g.points[hovered] : null;
  const single = g.points.length === 1;
  const box: PlotBox = { left: MM.left, right: width - MM.right, top: MM.top, bottom: MH - MM.bottom };
  const xAxis = linearAxis({ lo: g.xMin, hi: g.xMax, from: box.left, to: box.right, spacing: 80 });
  const yAxis = logAxis({ lo: g.yMin, hi: g.yMax, from: box.bottom, to: box.top });
  return (
    <div className="vqx-cross-card vqx-chart" data-testid="multi-d-view">
      <div className="vqx-cross-card__head">
        <span className="vqx-cross-card__title">共电位多方法表观扩散系数联合对比（GITT / PITT / EIS / CV）</span>
      </div>
      <div className="vqx-cross-legend" role="group" aria-label="扩散系数序列">
        {series.map((s) => (
          <button key={s.id} type="button" className={`vqx-cross-chip${hidden.has(s.id) ? ' is-off' : ''}`} aria-pressed={!hidden.has(s.id)} onClick={() => onToggle(s.id)}>
            <i style={{ background: s.color }} />
            <SymbolText text={s.label} />
          </button>
        ))}
        {hidden.size > 0 && (
          <button type="button" className="vqx-cross-chip" onClick={onShowAll}>
            显示全部 ({series.length})
          </button>
        )}
      </div>
      <div className="vqx-chart__box" ref={boxRef}>
        <svg
          className="vqx-chart__svg vqx-cross-svg vqx-cross-svg--multi"
          width={width}
          height={MH}
          viewBox={`0 0 ${width} ${MH}`}
          role="img"
          aria-label="多方法扩散系数图"
          onMouseMove={(e) => {
            const v = pointerInChart(e, width, MH);
            setHovered(v ? nearestPoint(g.points, v.x, v.y, 44) : null);
          }}
          onMouseLeave={() => setHovered(null)}
        >
          <rect x={box.left} y={box.top} width={box.right - box.left} height={box.bottom - box.top} className="vqx-chart__plot" />
          <AxisView axis={xAxis} side="bottom" box={box} id="x" />
          <AxisView axis={yAxis} side="left" box={box} id="y" />
          <AxisTitle text="电极电位 E (V)" placement="bottom" box={box} width={width} height={MH} />
          <AxisTitle text="D (cm²·s⁻¹)" placement="left" box={box} width={width} height={MH} />
          {shown.map((s, k) =>
            g.paths[k] ? (
              <path
                key={s.id}
                d={g.paths[k]}
                fill="none"
                stroke={s.color}
                strokeWidth={1.6}
                strokeDasharray={s.method === 'PITT_long' ? '6 4' : s.method === 'GITT' && s.polarity === 'charge' ? '5 3' : undefined}
              />
            ) : null,
          )}
          {g.points.map((p, i) => (
            <Marker key={i} s={shown[p.series]} px={p.px} py={p.py} big={single || i === hovered} />
          ))}
        </svg>
      </div>
      <p className="vqx-chart__readout vqx-cc-readout" aria-live="polite">
        {hp ? (
          <SymbolText text={`${shown[hp.series].label} · E = ${fixedText(hp.e, 3)} V · D = ${formatScientific(hp.d, 4)} cm²·s⁻¹ · log_{10} D = ${logText(Math.log10(hp.d))}`} />
        ) : (
          '悬停数据点查看电位与扩散系数'
        )}
      </p>
      <h4 className="vqx-cross-subtitle">多方法扩散系数逐点对照表</h4>
      <div className="vqx-cc-scroll">
        <table className="vqx-cc-table" data-testid="multi-d-table">
          <thead>
            <tr>
              <th>表征方法</th>
              <th>序列来源</th>
              <th>电极电位 E (V)</th>
              <th>D (cm²·s⁻¹)</th>
              <th>log₁₀ D</th>
            </tr>
          </thead>
          <tbody>
            {shown.flatMap((s) =>
              s.points.map((p, i) => (
                <tr key={`${s.id}-${i}`}>
                  <td>
                    <CodeLabel code={s.method} />
                  </td>
                  <td>
                    <SymbolText text={s.label} />
                  </td>
                  <td>{fixedText(p.potentialV, 3)}</td>
                  <td>{formatScientific(p.dCm2PerS, 4)}</td>
                  <td>{logText(Math.log10(p.dCm2PerS))}</td>
                </tr>
              )),
            )}
          </tbody>
        </table>
      </div>
    </div>
  );
}
