// The cycling summary chart: capacities (or retention) on the left axis and coulombic (or
// energy) efficiency on the right over the cycle number, with the rate stages marked and
// labelled. Long tests keep every row in the lines but thin the markers; clicking a cycle's
// marker toggles it in the voltage and ICA overlays.
import { useMemo, useState, type ReactNode } from 'react';
import { PhysSymbol } from '../../shell/bridge/MathText';
import { AxisTitle, AxisView, linearAxis, linearMap, type AxisModel, type PlotBox } from '../../shell/chart/Axis';
import { ChartLegend } from '../../shell/chart/Legend';
import { labelWidth, pointerInChart, useChartWidth } from '../../shell/chart/layout';
import '../../shell/chart/chart.css';
import { cycleLabel, type CycleRow, type RateStage } from '../cycling';
import { fmt, sig } from './common';
import { probeChartSeries } from '../../shell/chart/probe';
import { partialRowReason, summaryLeftRange, summaryMarkerRows, summaryRightRange, summaryRowX, summaryXRange, summaryXTicks } from './cyclingView';

const NOMINAL_W = 540;
/** Height of the drawing in pixels. */
export const SUMMARY_CHART_HEIGHT = 300;
const H = SUMMARY_CHART_HEIGHT;
const PAD = { top: 26, bottom: 48 };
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
  const [boxRef, W] = useChartWidth(NOMINAL_W);
  const cycles = useMemo(() => rows.map((r) => r.cycleNumber), [rows]);
  // Pairs of a split cycle sit side by side within their cycle; hover picks a row.
  const xs = useMemo(() => summaryRowX(rows), [rows]);
  const partial = rows.map((r) => r.isPartialCycle);
  const qd = rows.map((r) => (specific ? r.qDischargeMahPerG : r.qDischargeMah));
  const qc = rows.map((r) => (specific ? r.qChargeMahPerG : r.qChargeMah));
  const ret = rows.map((r) => r.retentionPct);
  const eff = rows.map((r) => (rightMode === 'ce' ? r.coulombicEfficiencyPct : r.energyEfficiencyPct));
  probeChartSeries('kin:cyc-summary', () =>
    leftMode === 'capacity'
      ? [{ name: 'qd', x: cycles, y: qd }, { name: 'qc', x: cycles, y: qc }, { name: 'eff', x: cycles, y: eff }]
      : [{ name: 'ret', x: cycles, y: ret }, { name: 'eff', x: cycles, y: eff }],
  );
  const [xLo, xHi] = summaryXRange(xs);
  const [lLo, lHi] = summaryLeftRange(leftMode === 'capacity' ? [...qd, ...qc] : ret, leftMode);
  const [rLo, rHi] = summaryRightRange(eff, rightMode);
  const bottom = H - PAD.bottom;
  const lAxis0 = linearAxis({ lo: lLo, hi: lHi, from: bottom, to: PAD.top, spacing: 40, maxTicks: 6 });
  const rAxis0 = linearAxis({ lo: rLo, hi: rHi, from: bottom, to: PAD.top, spacing: 40, maxTicks: 6 });
  const widest = (a: AxisModel) => Math.max(0, ...a.ticks.map((t) => labelWidth(t.text ?? '')));
  const box: PlotBox = { left: Math.max(60, Math.ceil(34 + widest(lAxis0))), right: W - Math.max(52, Math.ceil(34 + widest(rAxis0))), top: PAD.top, bottom };
  const lAxis = linearAxis({ lo: lLo, hi: lHi, from: box.bottom, to: box.top, spacing: 40, maxTicks: 6 });
  const rAxis = linearAxis({ lo: rLo, hi: rHi, from: box.bottom, to: box.top, spacing: 40, maxTicks: 6 });
  const px = linearMap(xLo, xHi, box.left, box.right);
  const xTickValues = summaryXTicks([...new Set(cycles)], [xLo, xHi]);
  const xAxis: AxisModel = { scale: 'linear', lo: xLo, hi: xHi, toPx: px, ticks: xTickValues.map((t) => ({ value: t, pos: px(t), text: String(t) })), minor: [] };
  const pl = lAxis.toPx;
  const pr = rAxis.toPx;
  const plotW = box.right - box.left;
  const markers = summaryMarkerRows(cycles, overlay, hovered === null ? null : cycles[hovered] ?? null);
  // Partial rows (a side missing, a part-way start, a cut-off end) are no plain values: they
  // are left out of the lines and drawn as hollow markers.
  const points = (values: readonly (number | null)[], py: (v: number) => number, flagged: boolean): Pt[] => {
    const out: Pt[] = [];
    values.forEach((v, i) => {
      if (partial[i] === flagged && typeof v === 'number' && Number.isFinite(v)) out.push({ i, x: px(xs[i]), y: py(v) });
    });
    return out;
  };
  const leftSeries =
    leftMode === 'capacity'
      ? [
          { name: `放电容量 (${unit})`, color: DISCHARGE, pts: points(qd, pl, false), flagged: points(qd, pl, true) },
          { name: `充电容量 (${unit})`, color: CHARGE, pts: points(qc, pl, false), flagged: points(qc, pl, true) },
        ]
      : [{ name: '容量保持率 (%)', color: DISCHARGE, pts: points(ret, pl, false), flagged: [] as Pt[] }];
  const effPts = points(eff, pr, false);
  const hasData = leftSeries.some((s) => s.pts.length > 0 || s.flagged.length > 0) || effPts.length > 0;
  const hasFlagged = leftSeries.some((s) => s.flagged.length > 0);

  // Rate stages: a separator before each later stage and each stage's label above its span,
  // a label left out where it would run into the previous one.
  const stageMarks = stages.length > 1 ? stages : [];
  const labels: { x: number; text: string }[] = [];
  let lastRight = -Infinity;
  const rowIndex = (cycle: number, sub: number | undefined) => rows.findIndex((r) => r.cycleNumber === cycle && r.subCycle === sub);
  const rowHalf = (i: number) => (rows[i]?.subCycle === undefined ? 0.5 : 0.5 / Math.max(1, rows.filter((r) => r.cycleNumber === rows[i].cycleNumber).length));
  const stageEdge = (st: RateStage, end: boolean) => {
    const i = end ? rowIndex(st.endCycle, st.endSubCycle) : rowIndex(st.startCycle, st.startSubCycle);
    if (i < 0) return end ? st.endCycle + 0.5 : st.startCycle - 0.5;
    return end ? xs[i] + rowHalf(i) : xs[i] - rowHalf(i);
  };
  for (const st of stageMarks) {
    const a = Math.max(px(stageEdge(st, false)), box.left);
    const b = Math.min(px(stageEdge(st, true)), box.right);
    const x = (a + b) / 2;
    const half = labelWidth(st.cRateLabel) / 2;
    if (x - half < lastRight + 4 || b < a) continue;
    labels.push({ x, text: st.cRateLabel });
    lastRight = x + half;
  }

  const onMove = (e: React.MouseEvent<SVGSVGElement>) => {
    const v = pointerInChart(e, W, H);
    if (!v || cycles.length === 0) return;
    if (v.x < box.left - 6 || v.x > box.right + 6) {
      setHovered(null);
      return;
    }
    const c = xLo + ((v.x - box.left) / plotW) * (xHi - xLo);
    let best = 0;
    xs.forEach((x, i) => {
      if (Math.abs(x - c) < Math.abs(xs[best] - c)) best = i;
    });
    setHovered(best);
  };
  const hoveredRow = hovered === null ? null : rows[hovered] ?? null;
  const hoveredReason = hoveredRow === null ? null : partialRowReason(hoveredRow);

  return (
    <div className="kin-card kin-chart vqx-chart" data-testid="cyc-summary">
      <div className="kin-card__head">
        <h3>循环保持率与效率演变</h3>
        {props.extra}
      </div>
      {!hasData ? (
        <p className="kin-empty">暂无循环汇总数据。</p>
      ) : (
        <>
          <div className="vqx-chart__box" ref={boxRef}>
            <svg className="vqx-chart__svg kin-svg" width={W} height={H} viewBox={`0 0 ${W} ${H}`} role="img" aria-label="循环保持率与效率演变" onMouseMove={onMove} onMouseLeave={() => setHovered(null)}>
              <defs>
                <clipPath id="kin-clip-cyc-summary">
                  <rect x={box.left} y={box.top} width={plotW} height={box.bottom - box.top} />
                </clipPath>
              </defs>
              <rect x={box.left} y={box.top} width={plotW} height={box.bottom - box.top} className="vqx-chart__plot" />
              <AxisView axis={xAxis} side="bottom" box={box} id="x" />
              <AxisView axis={lAxis} side="left" box={box} id="y" />
              <AxisView axis={rAxis} side="right" box={box} id="y2" grid={false} />
              <AxisTitle text="循环圈数 Cycle #" placement="bottom" box={box} width={W} height={H} />
              <AxisTitle text={leftMode === 'capacity' ? (specific ? '比容量 q (mAh·g⁻¹)' : '容量 Q (mAh)') : '容量保持率 Retention (%)'} placement="left" box={box} width={W} height={H} />
              <AxisTitle text={rightMode === 'ce' ? 'CE (%)' : 'EE (%)'} placement="right" box={box} width={W} height={H} />
              {labels.map((l) => (
                <text key={`s${l.x}`} x={l.x} y={box.top - 8} textAnchor="middle" className="vqx-chart__note kin-stage-label">{l.text}</text>
              ))}
              <g clipPath="url(#kin-clip-cyc-summary)">
                {100 > rLo && 100 < rHi && <line x1={box.left} x2={box.right} y1={pr(100)} y2={pr(100)} className="vqx-chart__zero" />}
                {stageMarks.slice(1).map((st) => (
                  <line key={`sep${st.stageNumber}`} x1={px(stageEdge(st, false))} x2={px(stageEdge(st, false))} y1={box.top} y2={box.bottom} className="kin-stage-sep" />
                ))}
                {hovered !== null && xs[hovered] !== undefined && <line x1={px(xs[hovered])} x2={px(xs[hovered])} y1={box.top} y2={box.bottom} className="vqx-chart__crosshair" />}
                {leftSeries.map((s) => (
                  <g key={s.name}>
                    <path d={pathOf(s.pts)} fill="none" stroke={s.color} strokeWidth={1.6} />
                    {s.pts
                      .filter((p) => markers.has(p.i))
                      .map((p) => (
                        <circle key={p.i} cx={p.x} cy={p.y} r={overlay.includes(cycles[p.i]) ? 4 : 3.2} fill={s.color} className="kin-clickable" data-cycle={cycles[p.i]} onClick={() => props.onToggleOverlay(cycles[p.i])} />
                      ))}
                    {s.flagged.map((p) => (
                      <circle key={`f${p.i}`} cx={p.x} cy={p.y} r={3.6} fill="var(--vqx-surface, #fff)" stroke={s.color} strokeWidth={1.4} strokeDasharray="2 1.5" className="kin-clickable kin-flagged-point" data-cycle={cycles[p.i]} data-partial="true" onClick={() => props.onToggleOverlay(cycles[p.i])}>
                        <title>{`Cycle #${cycleLabel(rows[p.i])}：${partialRowReason(rows[p.i]) ?? ''}（不计 CE、保持率与基准）`}</title>
                      </circle>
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
          </div>
          <ChartLegend
            items={[
              ...leftSeries.map((s) => ({ id: s.name, label: s.name, color: s.color })),
              { id: 'eff', label: rightMode === 'ce' ? 'CE (%)' : 'EE (%)', color: EFFICIENCY, dashed: true },
              ...(hasFlagged ? [{ id: 'flagged', label: '空心点：残缺圈（不计 CE 与保持率）', color: '#94A3B8', dashed: true }] : []),
            ]}
          >
            {hoveredRow && (
              <span className="vqx-legend__readout kin-readout" data-testid="cyc-summary-readout">
                <PhysSymbol
                  text={`Cycle #${cycleLabel(hoveredRow)}${hoveredReason !== null ? `（残缺：${hoveredReason}）` : ''} · Q_dchg: ${sig(specific ? hoveredRow.qDischargeMahPerG : hoveredRow.qDischargeMah)} ${unit} · Q_chg: ${sig(specific ? hoveredRow.qChargeMahPerG : hoveredRow.qChargeMah)} ${unit} · CE: ${sig(hoveredRow.coulombicEfficiencyPct)}% · 保持率: ${sig(hoveredRow.retentionPct)}%${hoveredRow.deltaVMidV !== null ? ` · ΔV_mid: ${fmt(hoveredRow.deltaVMidV * 1000, 1)} mV` : ''}`}
                />
              </span>
            )}
          </ChartLegend>
        </>
      )}
    </div>
  );
}
