// The trend chart of the batch view: one lane per fitted resistance (or one shared lane), markers
// that select their spectrum, value labels, the guide of the hovered or selected spectrum, the
// legend with the lane-layout switch and the pinned read-out under the chart.
import { useTextScale } from '../../shell/chart/layout';
import { useMemo, useState } from 'react';
import { PhysSymbol, SvgMathText } from '../../shell/bridge/MathText';
import { formatAdaptive } from '../../shell/bridge/numberFormat';
import type { TrendAxisMode } from './batchLogic';
import {
  SHARED_LANE_LABEL,
  TREND_MARGIN,
  TREND_PLOT_WIDTH,
  TREND_STYLE,
  trendGeometry,
  trendParamValue,
  type TrendLayout,
  type TrendParam,
  type TrendRow,
} from './trendGeometry';
import './eisbatch.css';

export type TrendFigureProps = {
  rows: readonly TrendRow[];
  params: readonly TrendParam[];
  axis: TrendAxisMode;
  selectedKey: string | null;
  onSelectKey: (key: string) => void;
};

const GUIDE_COLOR = '#38BDF8';
const STALE_OUTLINE = '#D97706';

export function TrendFigure({ rows, params, axis, selectedKey, onSelectKey }: TrendFigureProps) {
  const [layout, setLayout] = useState<TrendLayout>('faceted');
  const [hoveredKey, setHoveredKey] = useState<string | null>(null);
  const chart = useMemo(
    () => trendGeometry({ rows, params, axis, layout, selectedKey, hoveredKey }),
    [rows, params, axis, layout, selectedKey, hoveredKey],
  );
  const [scaleRef, textScale] = useTextScale(chart.kind === 'empty' ? 1 : chart.width);
  const textK = textScale['--vqx-text-scale'] ?? 1;

  if (chart.kind === 'empty') {
    return (
      <div className="vqx-eb-empty" data-testid="trend-empty">
        {chart.message}
      </div>
    );
  }

  const pinned = rows.find((r) => r.key === hoveredKey) ?? rows.find((r) => r.key === selectedKey) ?? null;
  const lastLane = chart.lanes[chart.lanes.length - 1];
  const plotRight = TREND_MARGIN.left + TREND_PLOT_WIDTH;

  return (
    <div className="vqx-eb" data-testid="trend-figure">
      <div className="vqx-eb-row">
        {chart.drawn.map((p) => (
          <span key={p} className="vqx-eb-legend">
            <span className="vqx-eb-swatch" style={{ background: TREND_STYLE[p].color }} />
            <span style={{ color: TREND_STYLE[p].color }}>
              <PhysSymbol text={TREND_STYLE[p].legend} />
            </span>
          </span>
        ))}
        {chart.drawn.length > 1 && (
          <span className="vqx-eb-row" style={{ marginLeft: 'auto' }}>
            <span className="vqx-eb-sub">纵轴量程模式</span>
            <span className="vqx-eb-seg" role="group" aria-label="纵轴量程模式">
              <button
                type="button"
                aria-pressed={layout === 'faceted'}
                title="每个电阻参数使用独立纵坐标子图，避免小阻值 Rs 被大阻值 Rct / Wo_R 压扁"
                onClick={() => setLayout('faceted')}
              >
                分栏独立量程
              </button>
              <button type="button" aria-pressed={layout === 'combined'} title="将所有勾选参数绘制在同一纵坐标轴内对比绝对大小" onClick={() => setLayout('combined')}>
                同图合并坐标
              </button>
            </span>
          </span>
        )}
      </div>

      <svg
        ref={scaleRef}
        style={textScale}
        data-text-scaled=""
        className="vqx-eb-svg"
        viewBox={`0 0 ${chart.width} ${chart.height}`}
        data-testid="trend-svg"
        role="img"
        aria-label="批量参数演变趋势"
        onMouseLeave={() => setHoveredKey(null)}
      >
        {chart.lanes.map((lane, k) => (
          <g key={k}>
            <rect className="vqx-eb-canvas" x={TREND_MARGIN.left} y={lane.top} width={TREND_PLOT_WIDTH} height={lane.height} />
            {chart.xTicks.map((t, i) => (
              <line key={`x${i}`} className="vqx-eb-grid" x1={t.pos} x2={t.pos} y1={lane.top} y2={lane.top + lane.height} />
            ))}
            {lane.yTicks.map((t, i) => (
              <g key={`y${i}`}>
                <line className="vqx-eb-grid" x1={TREND_MARGIN.left} x2={plotRight} y1={t.pos} y2={t.pos} />
                <text className="vqx-eb-tick" x={TREND_MARGIN.left - 6} y={t.pos + 4} textAnchor="end">
                  {t.label}
                </text>
              </g>
            ))}
            {lane.title && (
              <g>
                <rect
                  x={TREND_MARGIN.left}
                  y={lane.top - 2 - 16 * textK}
                  width={146 * textK}
                  height={16 * textK}
                  rx={3}
                  fill="var(--vqx-plot-frame, #0d131c)"
                  stroke={TREND_STYLE[lane.title].color}
                />
                <SvgMathText
                  x={TREND_MARGIN.left + 6}
                  y={lane.top - 2 - 4 * textK}
                  text={TREND_STYLE[lane.title].legend}
                  fontSize={11 * textK}
                  fontWeight={600}
                  fill={TREND_STYLE[lane.title].color}
                />
              </g>
            )}
            {chart.guideX !== null && (
              <line x1={chart.guideX} x2={chart.guideX} y1={lane.top} y2={lane.top + lane.height} stroke={GUIDE_COLOR} strokeDasharray="3 3" strokeWidth={1.2} />
            )}
          </g>
        ))}
        {chart.lanes.length === 1 && (
          <SvgMathText
            x={16}
            y={chart.lanes[0].top + chart.lanes[0].height / 2}
            text={SHARED_LANE_LABEL}
            textAnchor="middle"
            className="vqx-eb-axis-label"
            transform={`rotate(-90 16 ${chart.lanes[0].top + chart.lanes[0].height / 2})`}
          />
        )}
        {chart.xTicks.map((t, i) => (
          <text key={i} className="vqx-eb-tick" x={t.pos} y={lastLane.top + lastLane.height + 15} textAnchor="middle">
            {t.label}
          </text>
        ))}
        <text className="vqx-eb-axis-label" x={TREND_MARGIN.left + TREND_PLOT_WIDTH / 2} y={chart.height - 5} textAnchor="middle">
          {chart.xAxisLabel}
        </text>

        {chart.series.map((s) => (
          <g key={s.param} data-param={s.param}>
            <path d={s.path} fill="none" stroke={s.color} strokeWidth={2.2} strokeLinejoin="round" />
            {s.points.map((p) => (
              <g
                key={p.key}
                style={{ cursor: 'pointer' }}
                onMouseEnter={() => setHoveredKey(p.key)}
                onClick={() => onSelectKey(p.key)}
                data-testid="trend-point"
              >
                {(p.selected || p.hovered) && <circle cx={p.px} cy={p.py} r={7.5} fill={s.color} opacity={0.22} />}
                <circle
                  cx={p.px}
                  cy={p.py}
                  r={p.radius}
                  fill={p.stale ? 'var(--vqx-plot-canvas, #090e15)' : s.color}
                  stroke={p.stale ? STALE_OUTLINE : 'var(--vqx-plot-marker-bg, #090e15)'}
                  strokeWidth={p.stale ? 1.4 : 1}
                  strokeDasharray={p.stale ? '2 1' : undefined}
                >
                  <title>{p.tooltip}</title>
                </circle>
                {p.valueLabel && (
                  <text x={p.valueLabel.x} y={p.valueLabel.y} textAnchor="middle" fontSize={11 * textK} fontWeight={p.valueLabel.bold ? 700 : 400} fill={s.color}>
                    {p.valueLabel.text}
                  </text>
                )}
              </g>
            ))}
          </g>
        ))}
      </svg>

      {pinned && (
        <div className="vqx-eb-pinned" data-testid="trend-pinned">
          <strong>#{pinned.position + 1}</strong>
          <span className="vqx-eb-name" title={pinned.key}>
            {pinned.fileName}
          </span>
          {chart.drawn.map((p) => (
            <span key={p}>
              <PhysSymbol text={TREND_STYLE[p].symbol} /> = {formatAdaptive(trendParamValue(pinned.fit, p), 4)} Ω
            </span>
          ))}
          {pinned.needsRefit && <span className="vqx-eb-pill is-warn">待重算</span>}
        </div>
      )}
    </div>
  );
}
