// The DRT chart: γ(ln τ) against τ for one or many spectra, trimmed to the τ window that the
// measured frequencies support unless the extension tails are asked for, with peak markers,
// frequency labels, a legend and a read-out of the hovered τ.
import { useTextScale } from '../../shell/chart/layout';
import { useMemo, useState, type MouseEvent } from 'react';
import { PhysSymbol, SvgMathText, SvgTickLabel } from '../../shell/bridge/MathText';
import type { NativeDrtResult } from '../types';
import { DRT_PLOT, DRT_VIEW, drtChartGeometry, drtReadout, hoveredLogTau } from './drtChartGeometry';
import '../batch/eisbatch.css';

export type DrtChartProps = {
  results: readonly NativeDrtResult[];
  title?: string;
  subtitle?: string;
};

export const DRT_CHART_TITLE = '弛豫时间分布曲线 γ(ln τ)';
export const DRT_CHART_SUBTITLE = '高对比弛豫时间谱 · 默认裁剪至实测频率物理有效域';
const TAIL_TITLE = '切换是否显示实测频率范围 [log10(1/2πf_max), log10(1/2πf_min)] 之外的求解缓冲尾';

export function DrtChart({ results, title, subtitle }: DrtChartProps) {
  const [showTails, setShowTails] = useState(false);
  const [hover, setHover] = useState<number | null>(null);
  const g = useMemo(() => drtChartGeometry(results, showTails), [results, showTails]);
  const [scaleRef, textScale] = useTextScale(DRT_VIEW.width);
  // A title drawn larger than its view-box size stays inside the drawing.
  const titleX = Math.max(15, 8 + 9 * (textScale['--vqx-text-scale'] ?? 1));
  const readout = hover === null ? null : drtReadout(results, hover);

  const onMove = (e: MouseEvent<SVGSVGElement>) => {
    const rect = e.currentTarget.getBoundingClientRect();
    const x = rect.width > 0 ? ((e.clientX - rect.left) * DRT_VIEW.width) / rect.width : -1;
    setHover(hoveredLogTau(x, g.xMin, g.xMax));
  };
  const px = (lt: number) => DRT_PLOT.left + ((lt - g.xMin) / (g.xMax - g.xMin)) * (DRT_PLOT.right - DRT_PLOT.left);

  return (
    <div className="vqx-eb-card" data-testid="drt-chart">
      <div className="vqx-eb-head">
        <div>
          <h3 className="vqx-eb-title">{title || DRT_CHART_TITLE}</h3>
          <p className="vqx-eb-sub">{subtitle || DRT_CHART_SUBTITLE}</p>
        </div>
        {g.tailsSwitch && (
          <button type="button" className="vqx-btn" title={TAIL_TITLE} onClick={() => setShowTails((v) => !v)}>
            {showTails ? '仅看物理有效域' : '显示外延缓冲尾'}
          </button>
        )}
      </div>
      <div className="vqx-eb-row">
        {g.legend.map((item, i) => (
          <span key={i} className="vqx-eb-legend">
            <span className="vqx-eb-swatch" style={{ background: item.color }} />
            {item.text}
          </span>
        ))}
      </div>
      <svg
        ref={scaleRef}
        style={textScale}
        data-text-scaled=""
        className="vqx-eb-svg"
        viewBox={`0 0 ${DRT_VIEW.width} ${DRT_VIEW.height}`}
        role="img"
        aria-label="DRT 弛豫时间分布"
        data-testid="drt-svg"
        data-window={g.window ? `${g.window[0]},${g.window[1]}` : ''}
        onMouseMove={onMove}
        onMouseLeave={() => setHover(null)}
      >
        <rect className="vqx-eb-canvas" x={DRT_PLOT.left} y={DRT_PLOT.top} width={DRT_PLOT.right - DRT_PLOT.left} height={DRT_PLOT.bottom - DRT_PLOT.top} />
        {g.xTicks.map((t, i) => (
          <g key={`x${i}`}>
            <line className="vqx-eb-grid" x1={t.pos} x2={t.pos} y1={DRT_PLOT.top} y2={DRT_PLOT.bottom} />
            <SvgTickLabel className="vqx-eb-tick" x={t.pos} y={DRT_PLOT.bottom + 16} value={10 ** t.value} logScale textAnchor="middle" />
          </g>
        ))}
        {g.yTicks.map((t, i) => (
          <g key={`y${i}`}>
            <line className="vqx-eb-grid" x1={DRT_PLOT.left} x2={DRT_PLOT.right} y1={t.pos} y2={t.pos} />
            <text className="vqx-eb-tick" x={DRT_PLOT.left - 6} y={t.pos + 4} textAnchor="end">
              {t.label}
            </text>
          </g>
        ))}
        <SvgMathText className="vqx-eb-axis-label" x={(DRT_PLOT.left + DRT_PLOT.right) / 2} y={311} text="τ (s)" textAnchor="middle" />
        <SvgMathText className="vqx-eb-axis-label" x={titleX} y={(DRT_PLOT.top + DRT_PLOT.bottom) / 2} text={g.yExponent === 0 ? 'γ(ln τ) (Ω)' : `γ(ln τ) (×10^{${g.yExponent}} Ω)`} textAnchor="middle" transform={`rotate(-90 ${titleX} ${(DRT_PLOT.top + DRT_PLOT.bottom) / 2})`} />
        {g.curves.map((c, i) => (
          <path key={i} d={c.path} fill="none" stroke={c.color} strokeWidth={2.3} strokeLinejoin="round" data-testid="drt-curve" />
        ))}
        {g.peaks.map((p, i) => (
          <g key={i} data-testid="drt-peak">
            <circle cx={p.cx} cy={p.cy} r={4.5} fill={p.color} className="vqx-eb-marker-bg" strokeWidth={1.5}>
              <title>{p.title}</title>
            </circle>
            {p.label && (
              <text x={p.label.x} y={p.label.y} textAnchor="middle" fontSize={10} fontWeight={600} fill={p.color} data-testid="drt-peak-label">
                {p.label.text}
              </text>
            )}
          </g>
        ))}
        {hover !== null && (
          <line x1={px(hover)} x2={px(hover)} y1={DRT_PLOT.top} y2={DRT_PLOT.bottom} stroke="var(--vqx-plot-crosshair, #94a3b8)" strokeDasharray="3 2" />
        )}
      </svg>
      <div className="vqx-eb-readout">
        {readout ? (
          <>
            <span>
              <PhysSymbol text="log_10(τ / s)" /> = {readout.logTau}
            </span>
            <span>τ = {readout.tau} s</span>
            <span>f ≈ {readout.freq} Hz</span>
            {readout.values.map((v, i) => (
              <span key={i}>
                {v.label}: γ = {v.gamma} Ω
              </span>
            ))}
          </>
        ) : (
          <span>沿弛豫分布曲线移动指针查看 τ、等效特征频率 f 与 γ(ln τ) 幅值</span>
        )}
      </div>
    </div>
  );
}
