// Ionic conductivity of every spectrum over temperature with its Arrhenius fit: settings,
// summary, a clickable ln σ (or ln σT) against 1000/T chart, the table and its export.

import { PhysSymbol } from '../../shell/bridge/MathText';
import { useEffect, useMemo, useRef, useState } from 'react';
import { probeChartSeries } from '../../shell/chart/probe';
import { computeConductivityArrhenius, type ConductivityState, type EisAxisPoint } from '../physics/conductivity';
import { formatFixed } from '../physics/numberText';
import type { SpectrumLike } from '../physics/types';
import { fmtCrossVal } from '../physics/variableTemperature';
import { conductivityChartGeometry, nearestPoint, CONDUCTIVITY_FRAME, makeFrame } from './chartGeometry';
import { useChartWidth } from '../../shell/chart/layout';
import { ChartAxes, MathText, StatusPill, svgPoint } from './common';
import { exportConductivityWorkbook, type NotifyFn, type SaveBlobFn } from './exports';
import './derivedViews.css';

export interface ConductivityArrheniusPanelProps {
  eisPoints: readonly EisAxisPoint[];
  eisSpectra: readonly SpectrumLike[];
  state: ConductivityState;
  onChangeState: (next: ConductivityState) => void;
  projectEpoch: number;
  onNotify: NotifyFn;
  saveBlob?: SaveBlobFn;
}

function toggle(list: readonly string[], key: string): string[] {
  return list.includes(key) ? list.filter((k) => k !== key) : [...list, key];
}

export function ConductivityArrheniusPanel(props: ConductivityArrheniusPanelProps) {
  const { state, onChangeState } = props;
  const set = (patch: Partial<ConductivityState>) => onChangeState({ ...state, ...patch });
  const analysis = useMemo(
    () => computeConductivityArrhenius({ eisPoints: props.eisPoints, eisSpectra: props.eisSpectra, state }),
    [props.eisPoints, props.eisSpectra, state],
  );
  const [boxRef, chartWidth] = useChartWidth(CONDUCTIVITY_FRAME.width);
  const frameAt = useMemo(() => makeFrame(chartWidth, CONDUCTIVITY_FRAME.height, CONDUCTIVITY_FRAME.margins), [chartWidth]);
  const g = useMemo(() => conductivityChartGeometry(analysis, frameAt), [analysis, frameAt]);
  const [hoverPoint, setHoverPoint] = useState<number | null>(null);
  const [hoverRow, setHoverRow] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const epochRef = useRef(props.projectEpoch);
  const mounted = useRef(true);
  useEffect(() => {
    epochRef.current = props.projectEpoch;
  }, [props.projectEpoch]);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const fit = analysis.fitResult;
  const inFit = new Set((fit?.points ?? []).map((p) => p.key));
  const exclusion = new Map(analysis.excludedSamples.map((e) => [e.key, e.reasonCode]));
  const { frame } = g;
  probeChartSeries('eis:conductivity', () => [{ name: 'sigma', x: g.points.map((p) => p.x), y: g.points.map((p) => p.y) }]);
  const hovered = hoverPoint !== null ? g.points[hoverPoint] : null;
  const hoveredRow = hovered ? analysis.rows.find((r) => r.key === hovered.key) : null;
  const defaultPellet = state.geometryMode === 'pellet_area_thickness' && state.thicknessValue === '500' && state.areaValue === '1.13';

  const doExport = async () => {
    const start = props.projectEpoch;
    setBusy(true);
    try {
      await exportConductivityWorkbook(analysis, props.onNotify, props.saveBlob, () => mounted.current && epochRef.current === start);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  return (
    <div className="vqx-dv vqx-dv-card" data-testid="conductivity-arrhenius-panel">
      <h3>
        <MathText text="变温离子电导率 σ = L / (R_b · A) 与 Arrhenius 拟合" />
        <button type="button" className="vqx-dv-btn vqx-dv-btn--ghost" onClick={() => set({ deselectedKeys: [], minTempC: '', maxTempC: '' })}>
          重置温区选点
        </button>
        <button type="button" className="vqx-dv-btn" disabled={busy || analysis.rows.length === 0} onClick={() => void doExport()}>
          导出电导率表 (.xlsx)
        </button>
      </h3>

      <div className="vqx-dv-row">
        <label className="vqx-dv-field">
          拟合方程形式
          <select value={state.form} onChange={(e) => set({ form: e.target.value as ConductivityState['form'] })}>
            <option value="ln_sigma">标准 ln(σ) vs. 1000/T</option>
            <option value="ln_sigma_t">跳跃传导 ln(σ·T) vs. 1000/T</option>
          </select>
        </label>
        <label className="vqx-dv-field">
          <span>
            <MathText text="体相电阻 R_b 来源" />
          </span>
          <select value={state.rbSource} onChange={(e) => set({ rbSource: e.target.value as ConductivityState['rbSource'] })}>
            <option value="fit_Rs">拟合欧姆电阻 Rs</option>
            <option value="fit_Rsei">拟合界面/晶界 Rsei</option>
            <option value="fit_Rct">拟合极化电阻 Rct</option>
            <option value="hf_real_intercept">高频实轴截距</option>
          </select>
        </label>
        <label className="vqx-dv-field">
          几何标定方式
          <select value={state.geometryMode} onChange={(e) => set({ geometryMode: e.target.value as ConductivityState['geometryMode'] })}>
            <option value="pellet_area_thickness">样片厚度 L + 面积 A</option>
            <option value="cell_constant">池常数 Kcell (cm⁻¹)</option>
          </select>
        </label>
        {state.geometryMode === 'pellet_area_thickness' ? (
          <>
            <label className="vqx-dv-field">
              厚度 L
              <input value={state.thicknessValue} onChange={(e) => set({ thicknessValue: e.target.value })} />
            </label>
            <label className="vqx-dv-field">
              单位
              <select value={state.thicknessUnit} onChange={(e) => set({ thicknessUnit: e.target.value as ConductivityState['thicknessUnit'] })}>
                <option value="um">μm</option>
                <option value="mm">mm</option>
                <option value="cm">cm</option>
              </select>
            </label>
            <label className="vqx-dv-field">
              面积 A (cm²)
              <input value={state.areaValue} onChange={(e) => set({ areaValue: e.target.value })} />
            </label>
          </>
        ) : (
          <label className="vqx-dv-field">
            <PhysSymbol text="K_cell (cm⁻¹)" />
            <input value={state.cellConstantCmInv} onChange={(e) => set({ cellConstantCmInv: e.target.value })} />
          </label>
        )}
        <label className="vqx-dv-field">
          <span>
            <MathText text="T_min (°C)" />
          </span>
          <input value={state.minTempC} placeholder="不限" onChange={(e) => set({ minTempC: e.target.value })} />
        </label>
        <label className="vqx-dv-field">
          <span>
            <MathText text="T_max (°C)" />
          </span>
          <input value={state.maxTempC} placeholder="不限" onChange={(e) => set({ maxTempC: e.target.value })} />
        </label>
      </div>
      {defaultPellet && (
        <p style={{ margin: '6px 0' }}>
          <span className="vqx-dv-warnchip">当前为默认样片尺寸 (500 μm, 1.13 cm²)，绝对电导率 σ 请按实测尺寸核对</span>
        </p>
      )}

      <div className="vqx-dv-row" style={{ margin: '8px 0', alignItems: 'center' }} data-testid="conductivity-summary">
        {fit ? (
          <>
            <span>
              <MathText text="E_a" /> = {fit.activationEnergyKjPerMol.toFixed(2)}
              {fit.uncertaintyKjPerMol !== null ? ` ± ${fit.uncertaintyKjPerMol.toFixed(2)}` : ''} kJ·mol⁻¹
            </span>
            <span>
              = {fit.activationEnergyEv.toFixed(3)}
              {fit.uncertaintyEv !== null ? ` ± ${fit.uncertaintyEv.toFixed(3)}` : ''} eV
            </span>
            {fit.diagnosticEligible ? (
              <StatusPill status="pass" text={`R² = ${formatFixed(fit.rSquared, 4)} (${fit.distinctTemperatureCount} 温点)`} />
            ) : (
              <StatusPill status="review" text={fit.diagnosticMessage ?? ''} />
            )}
          </>
        ) : (
          <span className="vqx-dv-note" style={{ margin: 0 }}>
            至少需勾选 2 个已完成最新拟合且具备不同温度 T (°C) 的有效谱图。
          </span>
        )}
      </div>

      <div className="vqx-chart__box" ref={boxRef}>
        <svg
          className="vqx-chart__svg vqx-dv-svg"
          width={frame.width}
          height={frame.height}
          viewBox={`0 0 ${frame.width} ${frame.height}`}
          role="img"
          aria-label="离子电导率 Arrhenius 图"
          onMouseMove={(e) => {
            const p = svgPoint(e, frame.width, frame.height);
            setHoverPoint(nearestPoint(g.points, p.x, p.y, (q) => [q.py]));
          }}
          onMouseLeave={() => setHoverPoint(null)}
        >
          <title>离子电导率 Arrhenius 图</title>
          <ChartAxes
            frame={frame}
            xAxis={g.xAxis}
            yAxis={g.yAxis}
            xLabel="1000/T (K⁻¹)"
            yLabel={state.form === 'ln_sigma_t' ? 'ln(σ·T) (S·K·cm⁻¹)' : 'ln(σ) (S·cm⁻¹)'}
          />
          {g.fitLine && <line x1={g.fitLine[0]} y1={g.fitLine[1]} x2={g.fitLine[2]} y2={g.fitLine[3]} stroke="var(--dv-fit)" strokeWidth={1.5} strokeDasharray="6 4" />}
          {g.points.map((p, i) => (
            <circle
              key={p.key}
              data-key={p.key}
              data-in-fit={p.inFit}
              cx={p.px}
              cy={p.py}
              r={hoverPoint === i ? 7 : 5}
              fill={p.inFit ? 'var(--dv-real)' : 'none'}
              stroke="var(--dv-real)"
              strokeWidth={1.6}
              pointerEvents="all"
              style={{ cursor: 'pointer' }}
              onClick={() => set({ deselectedKeys: toggle(state.deselectedKeys, p.key) })}
            />
          ))}
        </svg>
      </div>
      <div className="vqx-dv-readout">
        {hovered && hoveredRow
          ? `${hoveredRow.label} · T = ${fmtCrossVal(hoveredRow.temperatureC)} °C · R_b = ${fmtCrossVal(hoveredRow.rbOhm)} Ω · σ = ${fmtCrossVal(hoveredRow.sigmaMsPerCm)} mS·cm⁻¹`
          : '点击图上温度点可快速剔除或纳入相变折点前后子温区'}
      </div>

      <div className="vqx-dv-scroll" style={{ marginTop: 8 }}>
        <table className="vqx-dv-table">
          <thead>
            <tr>
              <th>纳入</th>
              <th>样品</th>
              <th>T / °C</th>
              <th>
                <MathText text="R_b / Ω" />
              </th>
              <th>σ / mS·cm⁻¹</th>
              <th>σ / S·m⁻¹</th>
              <th>状态 / 温区切分</th>
            </tr>
          </thead>
          <tbody>
            {analysis.rows.map((r) => {
              const reason = exclusion.get(r.key);
              const pill = r.isDirty ? (
                <StatusPill status="rejected" text="待重算已剔除" />
              ) : inFit.has(r.key) ? (
                <StatusPill status="pass" text="参与回归" />
              ) : reason === 'deselected_key' ? (
                <StatusPill status="review" text="手动排除" />
              ) : (
                <StatusPill status="info" text="未就绪" />
              );
              return (
                <tr key={r.key} data-hovered={hoverRow === r.key} onMouseEnter={() => setHoverRow(r.key)} onMouseLeave={() => setHoverRow(null)}>
                  <td>
                    <input
                      type="checkbox"
                      aria-label={`纳入 ${r.label}`}
                      checked={r.selected}
                      disabled={r.isDirty}
                      onChange={() => set({ deselectedKeys: toggle(state.deselectedKeys, r.key) })}
                    />
                  </td>
                  <td>{r.label}</td>
                  <td>{fmtCrossVal(r.temperatureC)}</td>
                  <td>{fmtCrossVal(r.rbOhm)}</td>
                  <td>{fmtCrossVal(r.sigmaMsPerCm)}</td>
                  <td>{fmtCrossVal(r.sigmaSPerM)}</td>
                  <td>
                    {pill}{' '}
                    {hoverRow === r.key && r.temperatureC !== null && (
                      <button type="button" className="vqx-dv-btn vqx-dv-btn--ghost" onClick={() => set({ minTempC: String(r.temperatureC) })}>
                        仅选 ≥{r.temperatureC}°C
                      </button>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </div>
  );
}
