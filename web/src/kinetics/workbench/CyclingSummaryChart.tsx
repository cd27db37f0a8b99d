// The cycling summary chart: capacities (or retention) on the left axis and coulombic (or
// energy) efficiency on the right over the cycle number, with the rate stages marked and
// labelled. Long tests keep every row in the lines but thin the markers; clicking a cycle's
// marker toggles it in the voltage and ICA overlays.
import { useMemo, useRef, useState, type ReactNode } from 'react';
import { linearTicks } from '../../shell/chartHelpers';
import type { CycleRow, RateStage } from '../cycling';
import { compactTick, sig } from './common';
import { probeChartSeries } from '../../shell/chart/probe';
import { summaryLeftRange, summaryMarkerRows, summaryRightRange, summaryXRange, summaryXTicks } from './cyclingView';

const W = 540;
const H = 300;
const PAD = { right: 58, top: 26, bottom: 48 };
const DISCHARGE = '#0891B2';
const CHARGE = '#EF4444';
const EFFICIENCY = '#059669';

export interface CyclingSummaryChartProps {
  rows: readonly CycleRow[];
  specific: boolean;
  unit: string;
  leftMode: 'capacity' | 'retention';
  rightMode: 'ce' | 'ee';
  overlay: readonly number[];
  stages: readonly RateStage[];
  onToggleOverlay: (cycle: number) => void;
  extra?: ReactNode;
}

type Pt = { i: number; x: number; y: number };

function pathOf(points: readonly Pt[]): string {
  let d = '';
  let prev = -2;
  for (const p of points) {
    d += `${p.i === prev + 1 ? 'L' : 'M'}${p.x.toFixed(1)},${p.y.toFixed(1)}`;
    prev = p.i;
  }
  return d;
}

export function CyclingSummaryChart(props: CyclingSummaryChartProps) {
  const { rows, specific, unit, leftMode, rightMode, overlay, stages } = props;
  const [hovered, setHovered] = useState<number | null>(null);
  const svgRef = useRef<SVGSVGElement | null>(null);
  const cycles = useMemo(() => rows.map((r) => r.cycleNumber), [rows]);
  const qd = rows.map((r) => (specific ? r.qDischargeMahPerG : r.qDischargeMah));
  const qc = rows.map((r) => (specific ? r.qChargeMahPerG : r.qChargeMah));
  const ret = rows.map((r) => r.retentionPct);
  const eff = rows.map((r) => (rightMode === 'ce' ? r.coulombicEfficiencyPct : r.energyEfficiencyPct));
  probeChartSeries('kin:cyc-summary', () =>
    leftMode === 'capacity'
      ? [{ name: 'qd', x: cycles, y: qd }, { name: 'qc', x: cycles, y: qc }, { name: 'eff', x: cycles, y: eff }]
      : [{ name: 'ret', x: cycles, y: ret }, { name: 'eff', x: cycles, y: eff }],
  );
  const [xLo, xHi] = summaryXRange(cycles);
  const [lLo, lHi] = summaryLeftRange(leftMode === 'capacity' ? [...qd, ...qc] : ret, leftMode);
  const [rLo, rHi] = summaryRightRange(eff, rightMode);
  const lTicks = linearTicks(lLo, lHi, 5).filter((t) => t >= lLo - 1e-9 && t <= lHi + 1e-9);
  const rTicks = linearTicks(rLo, rHi, 5).filter((t) => t >= rLo - 1e-9 && t <= rHi + 1e-9);
  const xTicks = summaryXTicks(cycles, [xLo, xHi]);
  const lTexts = lTicks.map(compactTick);
  const left = Math.max(64, Math.ceil(30 + 7.6 * Math.max(0, ...lTexts.map((t) => t.length))));
  const plotW = W - left - PAD.right;
  const plotH = H - PAD.top - PAD.bottom;
  const px = (v: number) => left + ((v - xLo) / (xHi - xLo || 1)) * plotW;
  const pl = (v: number) => H - PAD.bottom - ((v - lLo) / (lHi - lLo || 1)) * plotH;
  const pr = (v: number) => H - PAD.bottom - ((v - rLo) / (rHi - rLo || 1)) * plotH;
  const markers = summaryMarkerRows(cycles, overlay, hovered);
  const points = (values: readonly (number | null)[], py: (v: number) => number): Pt[] => {
    const out: Pt[] = [];
    values.forEach((v, i) => {
      if (typeof v === 'number' && Number.isFinite(v)) out.push({ i, x: px(cycles[i]), y: py(v) });
    });
    return out;
  };
  const leftSeries =
    leftMode === 'capacity'
      ? [
          { name: `放电容量 (${unit})`, color: DISCHARGE, pts: points(qd, pl) },
          { name: `充电容量 (${unit})`, color: CHARGE, pts: points(qc, pl) },
        ]
      : [{ name: '容量保持率 (%)', color: DISCHARGE, pts: points(ret, pl) }];
  const effPts = points(eff, pr);
  const hasData = leftSeries.some((s) => s.pts.length > 0) || effPts.length > 0;

  // Rate stages: a separator before each later stage and each stage's label above its span,
  // a label left out where it would run into the previous one.
  const stageMarks = stages.length > 1 ? stages : [];
  const labels: { x: number; text: string }[] = [];
  let lastRight = -Infinity;
  for (const st of stageMarks) {
    const a = Math.max(px(st.startCycle - 0.5), left);
    const b = Math.min(px(st.endCycle + 0.5), W - PAD.right);
    const x = (a + b) / 2;
    const half = (st.cRateLabel.length * 6.4) / 2;
    if (x - half < lastRight + 4 || b < a) continue;
    labels.push({ x, text: st.cRateLabel });
    lastRight = x + half;
  }

  const onMove = (e: React.MouseEvent<SVGSVGElement>) => {
    const svg = svgRef.current;
    if (!svg || cycles.length === 0) return;
    const rect = svg.getBoundingClientRect();
    const mx = ((e.clientX - rect.left) / rect.width) * W;
    if (mx < left - 6 || mx > W - PAD.right + 6) {
      setHovered(null);
      return;
    }
    const v = xLo + ((mx - left) / plotW) * (xHi - xLo);
    let best = cycles[0];
    for (const c of cycles) if (Math.abs(c - v) < Math.abs(best - v)) best = c;
    setHovered(best);
  };
  const hoveredRow = hovered === null ? null : rows.find((r) => r.cycleNumber === hovered) ?? null;
  const yMid = (PAD.top + H - PAD.bottom) / 2;

  return (
    <div className="kin-card kin-chart" data-testid="cyc-summary">
      <div className="kin-card__head">
        <h3>循环保持率与效率演变</h3>
        {props.extra}
      </div>
      {!hasData ? (
        <p className="kin-empty">暂无循环汇总数据。</p>
      ) : (
        <>
          <svg ref={svgRef} className="kin-svg" viewBox={`0 0 ${W} ${H}`} role="img" aria-label="循环保持率与效率演变" onMouseMove={onMove} onMouseLeave={() => setHovered(null)}>
            <defs>
              <clipPath id="kin-clip-cyc-summary">
                <rect x={left} y={PAD.top} width={plotW} height={plotH} />
              </clipPath>
            </defs>
            <rect x={left} y={PAD.top} width={plotW} height={plotH} className="kin-plot-bg" />
            {xTicks.map((t) => (
              <g key={`x${t}`}>
                <line x1={px(t)} x2={px(t)} y1={PAD.top} y2={H - PAD.bottom} className="kin-grid" />
                <text x={px(t)} y={H - PAD.bottom + 17} textAnchor="middle" className="kin-tick">{t}</text>
              </g>
            ))}
            {lTicks.map((t, i) => (
              <g key={`l${t}`}>
                <line x1={left} x2={W - PAD.right} y1={pl(t)} y2={pl(t)} className="kin-grid" />
                <text x={left - 6} y={pl(t) + 4} textAnchor="end" className="kin-tick">{lTexts[i]}</text>
              </g>
            ))}
            {rTicks.map((t) => (
              <text key={`r${t}`} x={W - PAD.right + 6} y={pr(t) + 4} textAnchor="start" className="kin-tick">{compactTick(t)}</text>
            ))}
            <text x={(left + W - PAD.right) / 2} y={H - 8} textAnchor="middle" className="kin-axis-label">循环圈数 Cycle #</text>
            <text x={14} y={yMid} textAnchor="middle" className="kin-axis-label" transform={`rotate(-90 14 ${yMid})`}>
              {leftMode === 'capacity' ? (specific ? '比容量 q (mAh·g⁻¹)' : '容量 Q (mAh)') : '容量保持率 Retention (%)'}
            </text>
            <text x={W - 10} y={yMid} textAnchor="middle" className="kin-axis-label" transform={`rotate(90 ${W - 10} ${yMid})`}>
              {rightMode === 'ce' ? 'CE (%)' : 'EE (%)'}
            </text>
            {labels.map((l) => (
              <text key={`s${l.x}`} x={l.x} y={PAD.top - 8} textAnchor="middle" className="kin-tick kin-stage-label">{l.text}</text>
            ))}
            <g clipPath="url(#kin-clip-cyc-summary)">
              {100 > rLo && 100 < rHi && <line x1={left} x2={W - PAD.right} y1={pr(100)} y2={pr(100)} className="kin-zero" />}
              {stageMarks.slice(1).map((st) => (
                <line key={`sep${st.stageNumber}`} x1={px(st.startCycle - 0.5)} x2={px(st.startCycle - 0.5)} y1={PAD.top} y2={H - PAD.bottom} className="kin-stage-sep" />
              ))}
              {hovered !== null && <line x1={px(hovered)} x2={px(hovered)} y1={PAD.top} y2={H - PAD.bottom} className="kin-hover-line" />}
              {leftSeries.map((s) => (
                <g key={s.name}>
                  <path d={pathOf(s.pts)} fill="none" stroke={s.color} strokeWidth={1.6} />
                  {s.pts
                    .filter((p) => markers.has(p.i))
                    .map((p) => (
                      <circle key={p.i} cx={p.x} cy={p.y} r={overlay.includes(cycles[p.i]) ? 4 : 3.2} fill={s.color} className="kin-clickable" data-cycle={cycles[p.i]} onClick={() => props.onToggleOverlay(cycles[p.i])} />
                    ))}
                </g>
              ))}
              <path d={pathOf(effPts)} fill="none" stroke={EFFICIENCY} strokeWidth={1.4} strokeDasharray="6 4" />
              {effPts
                .filter((p) => markers.has(p.i))
                .map((p) => (
                  <rect key={p.i} x={p.x - 3} y={p.y - 3} width={6} height={6} fill={EFFICIENCY} className="kin-clickable" data-cycle={cycles[p.i]} onClick={() => props.onToggleOverlay(cycles[p.i])} />
                ))}
            </g>
          </svg>
          <div className="kin-legend">
            {leftSeries.map((s) => (
              <span key={s.name} className="kin-legend__item">
                <i style={{ background: s.color }} />
                {s.name}
              </span>
            ))}
            <span className="kin-legend__item">
              <i style={{ background: EFFICIENCY }} />
              {rightMode === 'ce' ? 'CE (%)' : 'EE (%)'}
            </span>
            {hoveredRow && (
              <span className="kin-readout" data-testid="cyc-summary-readout">
                Cycle #{hoveredRow.cycleNumber} · Q_dchg: {sig(specific ? hoveredRow.qDischargeMahPerG : hoveredRow.qDischargeMah)} {unit} · Q_chg:{' '}
                {sig(specific ? hoveredRow.qChargeMahPerG : hoveredRow.qChargeMah)} {unit} · CE: {sig(hoveredRow.coulombicEfficiencyPct)}% · 保持率: {sig(hoveredRow.retentionPct)}%
                {hoveredRow.deltaVMidV !== null ? ` · ΔV_mid: ${(hoveredRow.deltaVMidV * 1000).toFixed(1)} mV` : ''}
              </span>
            )}
          </div>
        </>
      )}
    </div>
  );
}
