// Z′ and −Z″ against ω^-1/2 with the two fitted Warburg lines over the low-frequency window.

import { useMemo } from 'react';
import { probeChartSeries } from '../../shell/chart/probe';
import { formatAdaptive } from '../physics/numberText';
import type { SpectrumLike } from '../physics/types';
import type { WarburgAnalysis } from '../physics/warburg';
import { warburgChartGeometry, WARBURG_FRAME, makeFrame } from './chartGeometry';
import { useChartWidth } from '../../shell/chart/layout';
import { ChartAxes, MathText, Sci, usePointPicker } from './common';

export interface WarburgChartProps {
  spectrum: SpectrumLike;
  warburg: WarburgAnalysis;
  selectedPointIdx: number | null;
  onSelectPoint: (index: number | null) => void;
}

export function WarburgChart({ spectrum, warburg, selectedPointIdx, onSelectPoint }: WarburgChartProps) {
  const [boxRef, chartWidth] = useChartWidth(WARBURG_FRAME.width);
  const frameAt = useMemo(() => makeFrame(chartWidth, WARBURG_FRAME.height, WARBURG_FRAME.margins), [chartWidth]);
  const g = useMemo(() => warburgChartGeometry(spectrum, warburg, frameAt), [spectrum, warburg, frameAt]);
  const { frame } = g;
  probeChartSeries('eis:warburg', () => [
    { name: 're', x: g.points.map((p) => p.x), y: g.points.map((p) => p.zRe) },
    { name: 'im', x: g.points.map((p) => p.x), y: g.points.map((p) => p.negZIm) },
  ]);
  const { hovered, setHover, onMove, onClick } = usePointPicker(g.points, frame, selectedPointIdx, onSelectPoint);
  const clipId = 'vqx-dv-warburg-clip';
  return (
    <div className="vqx-dv-card" data-testid="warburg-chart">
      <h3>
        Warburg 阻抗实虚部双线回归
        <span className="vqx-dv-note" style={{ margin: 0 }}>
          σ′ = <Sci value={warburg.sigmaRealOhmS05} unit="Ω·s⁻¹/²" /> · σ″ = <Sci value={warburg.sigmaImagOhmS05} unit="Ω·s⁻¹/²" />
        </span>
      </h3>
      <div className="vqx-chart__box" ref={boxRef}>
        <svg
          className="vqx-chart__svg vqx-dv-svg"
          width={frame.width}
          height={frame.height}
          viewBox={`0 0 ${frame.width} ${frame.height}`}
          role="img"
          aria-label="Warburg 双线回归图"
          onMouseMove={onMove}
          onMouseLeave={() => setHover(null)}
          onClick={onClick}
        >
          <defs>
            <clipPath id={clipId}>
              <rect x={frame.plotLeft} y={frame.plotTop} width={frame.plotRight - frame.plotLeft} height={frame.plotBottom - frame.plotTop} />
            </clipPath>
          </defs>
          <ChartAxes frame={frame} xAxis={g.xAxis} yAxis={g.yAxis} xLabel="ω^-1/2 (s^1/2)" yLabel="Z′, −Z″ (Ω)" />
          <g clipPath={`url(#${clipId})`}>
            {g.points
              .filter((p) => !p.inWindow)
              .map((p) => (
                <g key={`o${p.specIndex}`} opacity={0.28}>
                  <circle cx={p.px} cy={p.pyRe} r={2.5} fill="var(--dv-real)" />
                  <circle cx={p.px} cy={p.pyIm} r={2.5} fill="var(--dv-imag)" />
                </g>
              ))}
            {g.realLine && <line x1={g.realLine[0]} y1={g.realLine[1]} x2={g.realLine[2]} y2={g.realLine[3]} stroke="var(--dv-real)" strokeWidth={1.6} />}
            {g.imagLine && (
              <line x1={g.imagLine[0]} y1={g.imagLine[1]} x2={g.imagLine[2]} y2={g.imagLine[3]} stroke="var(--dv-imag)" strokeWidth={1.6} strokeDasharray="6 4" />
            )}
            {g.points
              .filter((p) => p.inWindow)
              .map((p) => {
                const selected = p.specIndex === selectedPointIdx;
                const s = selected ? 5.5 : 4;
                return (
                  <g key={`w${p.specIndex}`} data-spec-index={p.specIndex}>
                    <circle cx={p.px} cy={p.pyRe} r={s} fill="var(--dv-real)" stroke={selected ? 'var(--dv-ring)' : 'none'} />
                    <path
                      d={`M${p.px},${p.pyIm - s - 1} L${p.px + s + 1},${p.pyIm} L${p.px},${p.pyIm + s + 1} L${p.px - s - 1},${p.pyIm} Z`}
                      fill="var(--dv-imag)"
                      stroke={selected ? 'var(--dv-ring)' : 'none'}
                    />
                  </g>
                );
              })}
            {hovered && (
              <g pointerEvents="none">
                <line x1={hovered.px} x2={hovered.px} y1={frame.plotTop} y2={frame.plotBottom} stroke="rgba(255,255,255,0.35)" strokeDasharray="3 3" />
                <line x1={frame.plotLeft} x2={frame.plotRight} y1={hovered.pyRe} y2={hovered.pyRe} stroke="rgba(255,255,255,0.2)" strokeDasharray="3 3" />
              </g>
            )}
          </g>
        </svg>
      </div>
      <div className="vqx-dv-legend">
        <span>
          <span className="vqx-dv-swatch" style={{ background: 'var(--dv-real)' }} />● Z′
        </span>
        <span>
          <span className="vqx-dv-swatch" style={{ background: 'var(--dv-imag)' }} />◆ −Z″ (虚线拟合)
        </span>
      </div>
      <div className="vqx-dv-readout">
        {hovered ? (
          <>
            #{hovered.specIndex + 1} · f = {formatAdaptive(hovered.freqHz, 4)} Hz · <MathText text="ω^-1/2" /> = {formatAdaptive(hovered.x, 4)}{' '}
            <MathText text="s^1/2" /> · Z′ = {formatAdaptive(hovered.zRe, 4)} Ω · −Z″ = {formatAdaptive(hovered.negZIm, 4)} Ω
          </>
        ) : (
          '悬停或点击低频回归频点核查实虚部残差'
        )}
      </div>
    </div>
  );
}
