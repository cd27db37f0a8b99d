// One CV file over its successive cycles: diagnosis, key figures, the overlay of every cycle,
// a trend of one family of features (of the tracked redox couple), figure exports and the
// per-cycle table.
import { SymbolText } from '../../shell/chart/SymbolText';
import { PhysSymbol } from '../../shell/bridge/MathText';
import { useMemo, useRef, useState } from 'react';
import { analyzeCvCycleEvolution, type CvConfig, type CvCurveOverride } from '../analysis';
import type { CvCurve } from '../types';
import { Chart, KeyFigures, fmt, sig, type ChartSeries } from './common';
import { shortenFileName } from '../../shell/bridge/numberFormat';
import type { NotifyFn } from '../../shell/notify/toastModel';
import { fileStem } from '../exports/csv';
import { FigureButtons } from './figureButtons';

const DIAGNOSIS: Record<string, [string, string]> = {
  stabilized: ['循环趋稳', 'ok'],
  activation: ['浸润活化', 'info'],
  fading: ['容量/峰衰减', 'warn'],
  polarization_growth: ['极化增大', 'warn'],
  single_cycle: ['单圈数据', 'info'],
};

/** Trend axes: every cycle labelled "#n" (thinned past 12), the range padded as the values ask. */
export function trendAxes(cycles: readonly number[], values: readonly (number | null)[]) {
  const first = cycles.length ? Math.min(...cycles) : 1;
  const last = cycles.length ? Math.max(...cycles) : 1;
  const pad = first === last ? 1 : Math.max(0.3, 0.04 * (last - first));
  const stride = Math.max(1, Math.ceil(cycles.length / 12));
  const ticks = [...new Set(cycles)].sort((a, b) => a - b).filter((_, i) => i % stride === 0).map((c) => ({ v: c, text: `#${c}` }));
  const v = values.filter((x): x is number => typeof x === 'number' && Number.isFinite(x));
  let lo = v.length ? Math.min(...v) : 0;
  let hi = v.length ? Math.max(...v) : 1;
  if (hi - lo < 1e-9) {
    const w = Math.max(Math.abs(lo) * 0.05, 0.5);
    [lo, hi] = lo >= 0 ? [Math.max(0, lo - w), hi + w] : [lo - w, hi + w];
  }
  const span = hi - lo;
  const yRange: [number, number] = [lo >= 0 ? Math.max(0, lo - 0.14 * span) : lo - 0.12 * span, hi + 0.14 * span];
  return { xRange: [first - pad, last + pad] as [number, number], ticks, yRange };
}

function rowColor(t: number, n: number): string {
  if (n <= 1) return '#2563eb';
  const f = t / (n - 1);
  return `rgb(${Math.round(100 * (1 - f) + 37 * f)}, ${Math.round(148 * (1 - f) + 99 * f)}, ${Math.round(168 * (1 - f) + 235 * f)})`;
}

export function CvEvolutionView(props: {
  curves: CvCurve[];
  config: CvConfig;
  overrides: Record<string, CvCurveOverride>;
  targetId: string | null;
  onTarget: (id: string) => void;
  onExportCsv: (curve: CvCurve, referenceCycle: number | null) => void;
  onNotify?: NotifyFn;
}) {
  const { curves } = props;
  const defaultTarget = useMemo(() => {
    let best: CvCurve | null = null;
    for (const c of curves) if (!best || c.cycles.length > best.cycles.length) best = c;
    return best;
  }, [curves]);
  const target = curves.find((c) => c.curveId === props.targetId) ?? defaultTarget;
  const [refCycle, setRefCycle] = useState<number | null>(null);
  const [coupleId, setCoupleId] = useState<string | null>(null);
  // A new target curve starts from the analysis' own reference cycle and primary couple.
  const [shownTarget, setShownTarget] = useState(target?.curveId ?? null);
  if (shownTarget !== (target?.curveId ?? null)) {
    setShownTarget(target?.curveId ?? null);
    setRefCycle(null);
    setCoupleId(null);
  }
  const [tab, setTab] = useState<'current_retention' | 'potential_polarization' | 'charge_capacitance'>('current_retention');
  const overlayRef = useRef<SVGSVGElement | null>(null);
  const trendRef = useRef<SVGSVGElement | null>(null);
  const ev = useMemo(
    () => (target ? analyzeCvCycleEvolution({ curve: target, config: props.config, scanRateOverride: props.overrides[target.curveId] ?? null, referenceCycleNumber: refCycle }) : null),
    [target, props.config, props.overrides, refCycle],
  );
  if (!target || !ev) return <p className="kin-empty">暂无 CV 曲线。</p>;
  const rows = ev.rows;
  const track =
    ev.coupleTracks.find((t) => t.coupleId === coupleId) ?? ev.coupleTracks.find((t) => t.coupleId === ev.primaryCoupleId) ?? ev.coupleTracks[0] ?? null;
  const maxI = Math.max(0, ...rows.flatMap((r) => [r.maxAnodicAbsCurrentA ?? 0, r.maxCathodicAbsCurrentA ?? 0]));
  const micro = maxI < 5e-4;
  const k = micro ? 1e6 : 1e3;
  const unit = micro ? 'μA' : 'mA';
  const maxQ = Math.max(0, ...rows.flatMap((r) => [Math.abs(r.anodicChargeC ?? 0), Math.abs(r.cathodicChargeC ?? 0)]));
  const qk = maxQ < 5e-4 ? 1e6 : 1e3;
  const qUnit = maxQ < 5e-4 ? 'μC' : 'mC';
  const last = [...rows].reverse().find((r) => r.isComplete) ?? rows[rows.length - 1];
  const refRow = rows.find((r) => r.cycleNumber === ev.referenceCycleNumber) ?? rows[0];
  const lastPoint = track ? ([...track.points].reverse().find((p) => p.isComplete) ?? track.points[track.points.length - 1]) : null;
  const refPoint = track ? (track.points.find((p) => p.cycleNumber === ev.referenceCycleNumber) ?? track.points[0]) : null;
  const stem = fileStem(target.fileName, 'cv');
  const saved = (f: 'SVG' | 'PNG', path: string) => `已导出多圈演化图 (${f}): ${path}`;
  const [pill, tone] = DIAGNOSIS[ev.diagnosis] ?? ['—', 'info'];
  const overlay: ChartSeries[] = rows.map((r, t) => ({
    name: `Cycle ${r.cycleNumber}`,
    color: rowColor(t, rows.length),
    x: r.fullLoop.potentialV,
    y: r.fullLoop.currentA.map((i) => i * k),
    width: t === rows.length - 1 || r.cycleNumber === ev.referenceCycleNumber ? 2.4 : 1.2,
    opacity: t === rows.length - 1 || r.cycleNumber === ev.referenceCycleNumber ? 1 : 0.6,
  }));
  const cycles = rows.map((r) => r.cycleNumber);
  const tc = track?.points.map((p) => p.cycleNumber) ?? [];
  const pts = track?.points ?? [];
  let trend: ChartSeries[];
  let trendLabel: string;
  if (tab === 'current_retention') {
    if (pts.some((p) => p.ipaA !== null || p.ipcA !== null)) {
      trendLabel = `峰值电流 |i_p| (${unit})`;
      trend = [
        { name: `|i_pa| (${unit})`, color: '#EF4444', x: tc, y: pts.map((p) => (p.ipaA === null ? null : Math.abs(p.ipaA) * k)), markers: true },
        { name: `|i_pc| (${unit})`, color: '#3B82F6', x: tc, y: pts.map((p) => (p.ipcA === null ? null : Math.abs(p.ipcA) * k)), markers: true },
      ];
    } else {
      trendLabel = `分支最大电流 |i_max| (${unit})`;
      trend = [
        { name: `阳极 |i_{max,a}| (${unit})`, color: '#EF4444', x: cycles, y: rows.map((r) => (r.maxAnodicAbsCurrentA === null ? null : r.maxAnodicAbsCurrentA * k)), markers: true },
        { name: `阴极 |i_{max,c}| (${unit})`, color: '#3B82F6', x: cycles, y: rows.map((r) => (r.maxCathodicAbsCurrentA === null ? null : r.maxCathodicAbsCurrentA * k)), markers: true },
      ];
    }
  } else if (tab === 'potential_polarization') {
    if (pts.some((p) => p.deltaEpMv !== null)) {
      trendLabel = '极化电位差 ΔE_p (mV)';
      trend = [{ name: 'ΔE_p (mV)', color: '#D97706', x: tc, y: pts.map((p) => p.deltaEpMv), markers: true }];
    } else if (pts.some((p) => p.epaV !== null || p.epcV !== null)) {
      trendLabel = '特征峰电位 E_p (V)';
      trend = [
        { name: 'E_pa (V)', color: '#EF4444', x: tc, y: pts.map((p) => p.epaV), markers: true },
        { name: 'E_pc (V)', color: '#3B82F6', x: tc, y: pts.map((p) => p.epcV), markers: true },
      ];
    } else {
      trendLabel = `中点半宽电流 Δi½ (${unit})`;
      trend = [{ name: `Δi½ (${unit})`, color: '#D97706', x: cycles, y: rows.map((r) => (r.midWindowHalfDeltaIA === null ? null : r.midWindowHalfDeltaIA * k)), markers: true }];
    }
  } else {
    trendLabel = `半周积分电量 Q (${qUnit})`;
    trend = [
      { name: `阳极 Q_a (${qUnit})`, color: '#059669', x: cycles, y: rows.map((r) => (r.anodicChargeC === null ? null : r.anodicChargeC * qk)), markers: true },
      { name: `阴极 Q_c (${qUnit})`, color: '#8B5CF6', x: cycles, y: rows.map((r) => (r.cathodicChargeC === null ? null : r.cathodicChargeC * qk)), markers: true },
    ];
  }
  const axes = trendAxes(cycles, trend.flatMap((t) => Array.from(t.y)));
  return (
    <div className="kin-evolution" data-testid="cv-evolution">
      <div className="kin-card__head">
        <h3>单文件多圈伏安演化追踪</h3>
        <span className={`kin-pill kin-pill--${tone}`}>{pill}</span>
      </div>
      <div className="kin-toolbar">
        <label>
          目标曲线
          <select aria-label="选择多圈演化目标 CV 曲线" value={target.curveId} onChange={(e) => props.onTarget(e.target.value)}>
            {curves.map((c) => (
              <option key={c.curveId} value={c.curveId}>
                {shortenFileName(c.label || c.fileName, 24)} ({c.cycles.length} 圈)
              </option>
            ))}
          </select>
        </label>
        <label>
          基准圈
          <select
            aria-label="选择保持率基准圈"
            value={ev.referenceCycleNumber ?? ''}
            onChange={(e) => setRefCycle(Number(e.target.value))}
          >
            {rows.map((r) => (
              <option key={r.cycleNumber} value={r.cycleNumber}>
                第 {r.cycleNumber} 圈{r.isComplete ? '' : ' (半圈)'}
              </option>
            ))}
          </select>
        </label>
        {ev.coupleTracks.length > 1 && track && (
          <label>
            追踪电对
            <select aria-label="选择追踪氧化还原电对" value={track.coupleId} onChange={(e) => setCoupleId(e.target.value)}>
              {ev.coupleTracks.map((t) => (
                <option key={t.coupleId} value={t.coupleId}>
                  {t.label}
                </option>
              ))}
            </select>
          </label>
        )}
        <button type="button" className="vqx-btn vqx-btn--ghost" title="导出当前曲线逐圈特征峰、电量与保持率数据表 (.csv)" onClick={() => props.onExportCsv(target, ev.referenceCycleNumber)}>
          演化表 (.csv)
        </button>
      </div>
      <KeyFigures
        items={[
          { label: '总扫描周次 / 基准', value: `${ev.totalCycles} 圈 (${ev.completeCycles} 完整) · 基准 #${ev.referenceCycleNumber ?? 1}` },
          {
            label: track ? '末完整圈峰值保持率' : '末完整圈积分电量保持率',
            value: (() => {
              const v = lastPoint?.anodicRetentionPct ?? lastPoint?.cathodicRetentionPct ?? last?.loopChargeRetentionPct ?? null;
              return v === null ? '—' : `${fmt(v, 1)}%`;
            })(),
          },
          lastPoint?.deltaEpMv != null
            ? {
                label: '极化间距演化 ΔE_p',
                value: `${refPoint?.deltaEpMv != null ? `${fmt(refPoint.deltaEpMv, 1)} → ` : ''}${fmt(lastPoint.deltaEpMv, 1)} mV`,
              }
            : {
                label: '中点双电层半宽 Δi½',
                value:
                  last?.midWindowHalfDeltaIA != null
                    ? `${sig((refRow?.midWindowHalfDeltaIA ?? 0) * k, 3)} → ${sig(last.midWindowHalfDeltaIA * k, 3)} ${unit}`
                    : '—',
              },
          { label: '末完整圈对称度 Q_c / Q_a', value: last?.chargeSymmetryPct == null ? '—' : `${fmt(last.chargeSymmetryPct, 1)}%` },
        ]}
      />
      {ev.qcMessages[0] && <p className="kin-note"><SymbolText text={ev.qcMessages[0]} /></p>}
      <div className="kin-grid2">
        <Chart
          testId="cv-evolution-overlay"
          title={`逐圈伏安叠图 (Cycle ${rows[0]?.cycleNumber ?? '—'}–${rows[rows.length - 1]?.cycleNumber ?? '—'})`}
          xLabel="电位 E (V)"
          yLabel={`电流 i (${unit})`}
          series={overlay}
          ariaLabel="逐圈伏安叠图"
          exportRef={overlayRef}
          extra={<FigureButtons svg={() => overlayRef.current} baseName={`cv_multicycle_overlay_${stem}`} onNotify={props.onNotify} savedText={saved} label="逐圈伏安叠图" />}
        />
        <Chart
          testId="cv-evolution-trend"
          title="逐圈特征演化"
          xLabel="循环周次 Cycle #"
          yLabel={trendLabel}
          series={trend}
          xRange={axes.xRange}
          xTicks={axes.ticks}
          yRange={axes.yRange}
          ariaLabel="逐圈特征演化"
          exportRef={trendRef}
          readout={(si, i) => `Cycle #${trend[si].x[i]}: ${sig(trend[si].y[i])}`}
          extra={
            <div className="kin-tabs kin-tabs--small">
              <FigureButtons svg={() => trendRef.current} baseName={`cv_multicycle_${tab}_${stem}`} onNotify={props.onNotify} savedText={saved} label="逐圈特征演化" />
              {(
                [
                  ['current_retention', '峰电流演化'],
                  ['potential_polarization', '极化 / 电位'],
                  ['charge_capacitance', '积分电量'],
                ] as const
              ).map(([key, label]) => (
                <button key={key} type="button" className={tab === key ? 'is-active' : undefined} onClick={() => setTab(key)}>
                  {label}
                </button>
              ))}
            </div>
          }
        />
      </div>
      <div className="kin-card">
        <h3>多圈逐周定量核验明细</h3>
        <div className="kin-table-wrap">
          <table className="kin-table">
            <thead>
              <tr>
                <th>周次</th><th>完整性</th><th><PhysSymbol text="E_pa (V)" /></th><th><PhysSymbol text={`i_{pa} (${unit})`} /></th><th><PhysSymbol text="E_pc (V)" /></th><th><PhysSymbol text={`i_{pc} (${unit})`} /></th><th><PhysSymbol text="ΔE_p (mV)" /></th>
                <th>峰值保持率</th><th><PhysSymbol text="Q_a (mC)" /></th><th><PhysSymbol text="Q_c (mC)" /></th><th><PhysSymbol text="Q_c / Q_a" /></th><th>积分保持率</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r, i) => {
                const p = track?.points[i];
                const epa = p ? p.epaV : r.primaryEpaV;
                const ipa = p ? p.ipaA : r.primaryIpaA;
                const epc = p ? p.epcV : r.primaryEpcV;
                const ipc = p ? p.ipcA : r.primaryIpcA;
                const ret = p ? (p.anodicRetentionPct ?? p.cathodicRetentionPct) : (r.primaryAnodicRetentionPct ?? r.primaryCathodicRetentionPct);
                return (
                  <tr key={r.cycleNumber}>
                    <td>#{r.cycleNumber}</td>
                    <td>{r.isComplete ? '完整圈' : '半圈'}</td>
                    <td>{fmt(epa, 4)}</td>
                    <td>{sig(ipa === null ? null : ipa * k)}</td>
                    <td>{fmt(epc, 4)}</td>
                    <td>{sig(ipc === null ? null : ipc * k)}</td>
                    <td>{fmt(p ? p.deltaEpMv : r.primaryDeltaEpMv, 1)}</td>
                    <td>{ret === null ? '—' : `${fmt(ret, 1)}%`}</td>
                    <td>{sig(r.anodicChargeC === null ? null : r.anodicChargeC * 1000)}</td>
                    <td>{sig(r.cathodicChargeC === null ? null : r.cathodicChargeC * 1000)}</td>
                    <td>{r.chargeSymmetryPct === null ? '—' : `${fmt(r.chargeSymmetryPct, 1)}%`}</td>
                    <td>{r.loopChargeRetentionPct === null ? '—' : `${fmt(r.loopChargeRetentionPct, 1)}%`}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      </div>
    </div>
  );
}
