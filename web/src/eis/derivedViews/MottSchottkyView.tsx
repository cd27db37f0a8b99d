// Mott–Schottky analysis of the queue: 1/C² against potential with the depletion line,
// conductivity type, flat-band potential, carrier density and depletion width.

import { SymbolText } from '../../shell/chart/SymbolText';
import { useMemo } from 'react';
import { probeChartSeries } from '../../shell/chart/probe';
import type { MottSchottkyResult } from '../physics/mottSchottky';
import { formatAdaptive, formatFixed, formatScientific } from '../physics/numberText';
import { mottSchottkyChartGeometry, MOTT_SCHOTTKY_FRAME, makeFrame } from './chartGeometry';
import { useChartWidth } from '../../shell/chart/layout';
import { ChartAxes, Figure, MathText, StatusPill } from './common';

const TYPE_TEXT: Record<MottSchottkyResult['conductivityType'], string> = {
  n_type: 'n 型半导体（正斜率）',
  p_type: 'p 型半导体（负斜率）',
  ambiguous: '待判定',
};

export interface MottSchottkyViewProps {
  result: MottSchottkyResult;
  queueSize: number;
}

export function MottSchottkyView({ result, queueSize }: MottSchottkyViewProps) {
  const [boxRef, chartWidth] = useChartWidth(MOTT_SCHOTTKY_FRAME.width);
  const frameAt = useMemo(() => makeFrame(chartWidth, MOTT_SCHOTTKY_FRAME.height, MOTT_SCHOTTKY_FRAME.margins), [chartWidth]);
  const g = useMemo(() => mottSchottkyChartGeometry(result, frameAt), [result, frameAt]);
  const { frame } = g;
  probeChartSeries('eis:mott-schottky', () => [{ name: 'ms', x: g.points.map((p) => p.potentialV), y: g.points.map((p) => p.y9) }]);
  return (
    <div className="vqx-dv-card" data-testid="mott-schottky-view">
      <h3>
        Mott-Schottky 空间电荷层分析（偏压谱 {result.points.length} / {queueSize} 张）
        <StatusPill status={result.qcStatus} text={TYPE_TEXT[result.conductivityType]} />
      </h3>
      <div className="vqx-dv-figures">
        <Figure label="平带电位 E_fb (V)">{formatFixed(result.flatBandPotentialV, 4)}</Figure>
        <Figure label="施主/受主浓度 N_D / N_A (cm^-3)">
          {result.carrierDensityCm3 !== null
            ? formatScientific(result.carrierDensityCm3, { sigDigits: 4 })
            : result.relativePermittivity === null
              ? '需填 ε_r'
              : '—'}
        </Figure>
        <Figure label="空间电荷层宽度 W_sc (nm)">{formatFixed(result.depletionWidthAtMaxSpanNm, 2)}</Figure>
        <Figure label="线性回归 R^2">{formatFixed(result.rSquared, 4)}</Figure>
      </div>
      {result.points.length >= 2 ? (
        <div className="vqx-chart__box" ref={boxRef}>
          <svg
            className="vqx-chart__svg vqx-dv-svg"
            width={frame.width}
            height={frame.height}
            style={{ marginTop: 8 }}
            viewBox={`0 0 ${frame.width} ${frame.height}`}
            role="img"
            aria-label="Mott-Schottky C⁻² 对电位图"
          >
            <defs>
              <clipPath id="vqx-dv-ms-clip">
                <rect x={frame.plotLeft} y={frame.plotTop} width={frame.plotRight - frame.plotLeft} height={frame.plotBottom - frame.plotTop} />
              </clipPath>
            </defs>
            <ChartAxes frame={frame} xAxis={g.xAxis} yAxis={g.yAxis} xLabel="外加电极电位 E (V)" yLabel="C^-2 (×10^9 cm⁴·F⁻²)" />
            <g clipPath="url(#vqx-dv-ms-clip)">
              {g.fitLine && (
                <line x1={g.fitLine[0]} y1={g.fitLine[1]} x2={g.fitLine[2]} y2={g.fitLine[3]} stroke="var(--dv-fit)" strokeWidth={1.5} strokeDasharray="6 4" />
              )}
              {g.points.map((p) => (
                <circle key={p.key} cx={p.px} cy={p.py} r={4.5} fill={p.inWindow ? 'var(--dv-real)' : 'var(--dv-off)'} data-in-window={p.inWindow}>
                  <title>{`${p.label}: E = ${p.potentialV} V`}</title>
                </circle>
              ))}
            </g>
          </svg>
        </div>
      ) : (
        <p className="vqx-dv-note">
          Mott-Schottky 分析需在队列中加载至少 3 张不同测试偏压的 EIS 谱图（文件名含电位如 `0p20V` 或在「批量与趋势」填写测试偏压）。
        </p>
      )}
      {result.qcMessages.map((m, i) => (
        <p key={i} className="vqx-dv-msg">
          <StatusPill status={result.qcStatus} /> <SymbolText text={m} />
        </p>
      ))}
      <h4 style={{ marginTop: 10 }}>各电位空间电荷电容明细</h4>
      <div className="vqx-dv-scroll">
        <table className="vqx-dv-table">
          <thead>
            <tr>
              <th>谱图</th>
              <th>电位 E (V)</th>
              <th>探针频率 f (Hz)</th>
              <th>
                <MathText text="C_sc (μF·cm^-2)" />
              </th>
              <th>
                <MathText text="C^-2 (cm⁴·F⁻²)" />
              </th>
            </tr>
          </thead>
          <tbody>
            {result.points.map((p) => (
              <tr key={p.key} data-in-window={p.inDepletionWindow}>
                <td>{p.label}</td>
                <td>{formatFixed(p.potentialV, 4)}</td>
                <td>{formatAdaptive(p.probeFreqHz, 4)}</td>
                <td>{formatScientific(p.cscMicroFaradPerCm2, { sigDigits: 5 })}</td>
                <td>{formatScientific(p.invCscSquaredCm4PerF2, { sigDigits: 5 })}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}
