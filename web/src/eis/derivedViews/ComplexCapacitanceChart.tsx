// C′(f) and C″(f) of the complex capacitance C*(ω) = 1/(jωZ) on a logarithmic frequency axis.

import { useMemo } from 'react';
import { probeChartSeries } from '../../shell/chart/probe';
import type { ComplexCapacitanceResult } from '../physics/capacitance';
import { formatAdaptive } from '../physics/numberText';
import { complexCapChartGeometry, type CapUnitMode, COMPLEX_CAP_FRAME, makeFrame } from './chartGeometry';
import { useChartWidth } from '../../shell/chart/layout';
import { ChartAxes, MathText, Sci, usePointPicker } from './common';

export interface ComplexCapacitanceChartProps {
  result: ComplexCapacitanceResult;
  unitMode: CapUnitMode;
  selectedPointIdx: number | null;
  onSelectPoint: (index: number | null) => void;
}

export function ComplexCapacitanceChart({ result, unitMode, selectedPointIdx, onSelectPoint }: ComplexCapacitanceChartProps) {
  const [boxRef, chartWidth] = useChartWidth(COMPLEX_CAP_FRAME.width);
  const frameAt = useMemo(() => makeFrame(chartWidth, COMPLEX_CAP_FRAME.height, COMPLEX_CAP_FRAME.margins), [chartWidth]);
  const g = useMemo(() => complexCapChartGeometry(result, unitMode, frameAt), [result, unitMode, frameAt]);
  const { frame } = g;
  probeChartSeries('eis:complex-cap', () => [
    { name: 're', x: g.points.map((p) => p.freqHz), y: g.points.map((p) => p.cRe) },
    { name: 'im', x: g.points.map((p) => p.freqHz), y: g.points.map((p) => p.cIm) },
  ]);
  const { hovered, setHover, onMove, onClick } = usePointPicker(g.points, frame, selectedPointIdx, onSelectPoint);
  const selected = g.points.find((p) => p.specIndex === selectedPointIdx);
  return (
    <div className="vqx-dv-card" data-testid="complex-capacitance-chart">
      <h3>
        复电容频谱 C′(f) 与 C″(f)
        {result.peakStatus === 'resolved' && (
          <span className="vqx-dv-note" style={{ margin: 0 }}>
            <MathText text="f_0" /> = <Sci value={result.f0Hz} unit="Hz" /> · <MathText text="τ_0" /> = <Sci value={result.tau0S} unit="s" />
          </span>
        )}
      </h3>
      <div className="vqx-chart__box" ref={boxRef}>
        <svg
          className="vqx-chart__svg vqx-dv-svg"
          width={frame.width}
          height={frame.height}
          viewBox={`0 0 ${frame.width} ${frame.height}`}
          role="img"
          aria-label="复电容谱图"
          onMouseMove={onMove}
          onMouseLeave={() => setHover(null)}
          onClick={onClick}
        >
          <ChartAxes frame={frame} xAxis={g.xAxis} yAxis={g.yAxis} xLabel="f (Hz)" yLabel={`C′, C″ (${g.unit})`} xLog />
          {g.f0Px !== null && (
            <g>
              <line x1={g.f0Px} x2={g.f0Px} y1={frame.plotTop} y2={frame.plotBottom} stroke="var(--dv-fit)" strokeDasharray="5 4" />
              <text x={g.f0Px + 4} y={frame.plotTop + 12} fill="var(--dv-fit)" fontSize={11}>
                f₀
              </text>
            </g>
          )}
          <path d={g.realPath} fill="none" stroke="var(--dv-real)" strokeWidth={1.8} />
          <path d={g.imagPath} fill="none" stroke="var(--dv-imag)" strokeWidth={1.8} />
          {g.points.map((p) => (
            <g key={p.specIndex}>
              <circle cx={p.px} cy={p.pyRe} r={2.4} fill="var(--dv-real)" />
              <circle cx={p.px} cy={p.pyIm} r={2.4} fill="var(--dv-imag)" />
            </g>
          ))}
          {selected && (
            <g pointerEvents="none">
              <circle cx={selected.px} cy={selected.pyRe} r={5.5} fill="none" stroke="var(--dv-ring)" />
              <circle cx={selected.px} cy={selected.pyIm} r={5.5} fill="none" stroke="var(--dv-ring)" />
            </g>
          )}
          {hovered && (
            <line x1={hovered.px} x2={hovered.px} y1={frame.plotTop} y2={frame.plotBottom} stroke="rgba(255,255,255,0.35)" strokeDasharray="3 3" pointerEvents="none" />
          )}
        </svg>
      </div>
      <div className="vqx-dv-legend">
        <span>
          <span className="vqx-dv-swatch" style={{ background: 'var(--dv-real)' }} />
          实部储能电容 C′
        </span>
        <span>
          <span className="vqx-dv-swatch" style={{ background: 'var(--dv-imag)' }} />
          虚部耗散电容 C″
        </span>
      </div>
      <div className="vqx-dv-readout">
        {hovered
          ? `#${hovered.specIndex + 1} · f = ${formatAdaptive(hovered.freqHz, 4)} Hz · C′ = ${formatAdaptive(hovered.cRe, 4)} ${g.unit} · C″ = ${formatAdaptive(hovered.cIm, 4)} ${g.unit}`
          : '悬停频点读取实部储能电容 C′ 与虚部弛豫损耗 C″'}
      </div>
    </div>
  );
}
