// The resistance Arrhenius card: header with the sample, resistance and form choices, the
// activation-energy chips, the chart of ln(1/R) or ln(T/R) against 1000/T with its fitted line,
// and the read-out of the hovered point.
import { useMemo, useState } from 'react';
import { probeChartSeries } from '../../shell/chart/probe';
import { PhysSymbol, SvgMathText } from '../../shell/bridge/MathText';
import { formatAdaptive, formatFixed, formatPlainSignificant } from '../../shell/bridge/numberFormat';
import { ALL_SAMPLES, ALL_SAMPLES_LABEL, type FitMetric, type ResistanceArrheniusFit, type SampleArrheniusPoint } from '../physics';
import { ARRHENIUS_EMPTY_PLOT_TEXT, ARRHENIUS_VIEW, arrheniusGeometry, arrheniusPlot } from './arrheniusGeometry';
import { AxisView, type AxisModel } from '../../shell/chart/Axis';
import { useChartWidth } from '../../shell/chart/layout';
import '../../shell/chart/chart.css';
import { METRIC_SYMBOL, type ArrheniusForm } from './etPoints';
import '../batch/eisbatch.css';

export type ArrheniusChartProps = {
  result: ResistanceArrheniusFit<SampleArrheniusPoint> | null;
  form: ArrheniusForm;
  onSetForm: (form: ArrheniusForm) => void;
  metric: FitMetric;
  onSetMetric: (metric: FitMetric) => void;
  sampleOptions: readonly string[];
  effectiveSample: string;
  /** The fit pools the points of every sample into one line. */
  merged?: boolean;
  onSetSample: (sample: string) => void;
};

export const METRIC_OPTIONS: ReadonlyArray<[FitMetric, string]> = [
  ['Rct', '目标电阻: Rct'],
  ['Rsei', '目标电阻: Rsei'],
  ['Rs', '目标电阻: Rs'],
  ['Wo_R', '目标电阻: Wo (扩散电阻)'],
];

export const ARRHENIUS_NEEDS_TWO = '需至少 2 个已完成拟合且具备不同实测温度 T (°C) 的阻抗谱（可在右侧表格输入真实温度）。';

const RED = '#DC2626';
const BLUE = '#0284C7';

const withUncertainty = (value: number, u: number | null, decimals: number) =>
  u !== null && Number.isFinite(u) ? `${formatFixed(value, decimals)} ± ${formatFixed(u, decimals)}` : formatFixed(value, decimals);

/** The empty-plot message in lines of at most `maxChars` characters, broken after a comma where one fits. */
function emptyLines(text: string, maxChars: number): string[] {
  const lines: string[] = [];
  let rest = text;
  while (Array.from(rest).length > maxChars) {
    const head = Array.from(rest).slice(0, maxChars).join('');
    const comma = Math.max(head.lastIndexOf('，'), head.lastIndexOf(' '));
    const cut = comma > maxChars / 2 ? comma + 1 : head.length;
    lines.push(rest.slice(0, cut).trim());
    rest = rest.slice(cut);
  }
  if (rest.trim()) lines.push(rest.trim());
  return lines;
}

export function ArrheniusChart(props: ArrheniusChartProps) {
  const { result, form, metric } = props;
  const [hoverKey, setHoverKey] = useState<string | null>(null);
  const [boxRef, viewWidth] = useChartWidth(ARRHENIUS_VIEW.width);
  const g = useMemo(() => arrheniusGeometry(result, form, metric, viewWidth), [result, form, metric, viewWidth]);
  const hovered = g.marks.find((m) => m.key === hoverKey) ?? null;
  probeChartSeries('eis:arrhenius', () => [{ name: 'r', x: g.marks.map((m) => m.point.inv1000TK as number), y: g.marks.map((m) => (m.point as unknown as { lnConductance: number }).lnConductance) }]);
  const { x, y, width, height } = arrheniusPlot(viewWidth);
  const box = { left: x, right: x + width, top: y, bottom: y + height };
  const xAxis: AxisModel = { scale: 'linear', lo: g.xMin, hi: g.xMax, toPx: (v) => v, ticks: g.xTicks.map((t, i) => ({ value: i, pos: t.pos, text: t.label })), minor: [] };
  const yAxis: AxisModel = { scale: 'linear', lo: g.yMin, hi: g.yMax, toPx: (v) => v, ticks: g.yTicks.map((t, i) => ({ value: i, pos: t.pos, text: t.label })), minor: [] };

  return (
    <div className="vqx-eb-card" data-testid="arrhenius-chart">
      <div className="vqx-eb-head">
        <div>
          <h3 className="vqx-eb-title">变温阻抗 Arrhenius 线性拟合与表观活化能提取</h3>
          <p className="vqx-eb-sub">自动识别文件名 `25C`/`-10degC` 温度标签，或直接在右侧表格输入各谱实测温度</p>
        </div>
        <div className="vqx-eb-row">
          {props.sampleOptions.length > 1 && (
            <select className="vqx-eb-input" aria-label="样品分组" value={props.effectiveSample} onChange={(e) => props.onSetSample(e.currentTarget.value)}>
              {props.sampleOptions.map((s) => (
                <option key={s} value={s}>
                  样品: {s}
                </option>
              ))}
              <option value={ALL_SAMPLES}>{ALL_SAMPLES_LABEL}</option>
            </select>
          )}
          <select className="vqx-eb-input" aria-label="目标电阻" value={metric} onChange={(e) => props.onSetMetric(e.currentTarget.value as FitMetric)}>
            {METRIC_OPTIONS.map(([v, t]) => (
              <option key={v} value={v}>
                {t}
              </option>
            ))}
          </select>
          <select className="vqx-eb-input" aria-label="Arrhenius 形式" value={form} onChange={(e) => props.onSetForm(e.currentTarget.value === 'modified' ? 'modified' : 'standard')}>
            <option value="standard">标准形式 ln(1/R) vs. 1000/T</option>
            <option value="modified">修正形式 ln(T/R) vs. 1000/T</option>
          </select>
        </div>
      </div>

      {result ? (
        <div className="vqx-eb-chips" data-testid="arrhenius-energy">
          {props.sampleOptions.length > 1 && (
            <span className="vqx-eb-statchip" data-testid="arrhenius-group">
              {props.merged
                ? `${ALL_SAMPLES_LABEL}（${props.sampleOptions.length} 个样品合并为一条直线）`
                : `样品: ${props.effectiveSample}`}
            </span>
          )}
          <span className="vqx-eb-statchip">
            活化能 <PhysSymbol text="E_a" /> = <strong>{withUncertainty(result.activationEnergyKjPerMol, result.uncertaintyKjPerMol, 2)}</strong> kJ·mol⁻¹
          </span>
          <span className="vqx-eb-statchip">
            电子伏特 <PhysSymbol text="E_a" /> = <strong>{withUncertainty(result.activationEnergyEv, result.uncertaintyEv, 3)}</strong> eV
          </span>
          <span className="vqx-eb-statchip">
            线性度 R² = {formatFixed(result.rSquared, 4)}（N = {result.points.length} 温度点）
          </span>
        </div>
      ) : (
        <p className="vqx-eb-note">{ARRHENIUS_NEEDS_TWO}</p>
      )}
      {result?.diagnosticMessage && <p className="vqx-eb-note">{result.diagnosticMessage}</p>}

      <div className="vqx-chart__box" ref={boxRef}>
      <svg className="vqx-chart__svg vqx-eb-svg" width={viewWidth} height={ARRHENIUS_VIEW.height} viewBox={`0 0 ${viewWidth} ${ARRHENIUS_VIEW.height}`} role="img" aria-label="Arrhenius 图" data-testid="arrhenius-svg">
        <rect className="vqx-chart__plot" x={x} y={y} width={width} height={height} />
        <AxisView axis={xAxis} side="bottom" box={box} id="x" thin={false} />
        <AxisView axis={yAxis} side="left" box={box} id="y" thin={false} />
        <text className="vqx-axis-title" x={x + width / 2} y={405} textAnchor="middle">
          {g.xLabel}
        </text>
        <SvgMathText className="vqx-axis-title" x={17} y={196} text={g.yLabel} textAnchor="middle" transform="rotate(-90 17 196)" />
        {!result && (
          <>
            {emptyLines(ARRHENIUS_EMPTY_PLOT_TEXT, Math.max(12, Math.floor((width - 24) / 13))).map((line, i, all) => (
              <SvgMathText key={i} className="vqx-eb-empty-text" x={x + width / 2} y={y + height / 2 + (i - (all.length - 1) / 2) * 18} textAnchor="middle" text={line} />
            ))}
          </>
        )}
        {g.line && <line x1={g.line.x1} y1={g.line.y1} x2={g.line.x2} y2={g.line.y2} stroke={BLUE} strokeWidth={2.2} strokeDasharray="6 4" />}
        {hovered && <line x1={hovered.cx} x2={hovered.cx} y1={y} y2={y + height} stroke="var(--vqx-plot-crosshair, #94a3b8)" strokeDasharray="3 3" />}
        {g.marks.map((m) => (
          <g key={m.key} onMouseEnter={() => setHoverKey(m.key)} onMouseLeave={() => setHoverKey(null)} data-testid="arrhenius-point">
            <circle cx={m.cx} cy={m.cy} r={m.key === hoverKey ? 6.8 : 5.2} fill={RED} className="vqx-eb-marker-bg" strokeWidth={1.2}>
              <title>{m.tooltip}</title>
            </circle>
            <text className="vqx-eb-tick" x={m.cx} y={m.cy - 10} textAnchor="middle">
              {m.temperatureLabel}
            </text>
          </g>
        ))}
        {g.summary && (
          <text className="vqx-eb-axis-label" x={x + width - 8} y={y + 18} textAnchor="end">
            {g.summary}
          </text>
        )}
      </svg>
      </div>
      <div className="vqx-eb-readout">
        {hovered ? (
          <>
            <span>{hovered.point.label}</span>
            <span>
              T = {formatPlainSignificant(hovered.point.temperatureC, 4)} °C (1000/T = {formatFixed(hovered.point.inv1000TK, 3)} K⁻¹)
            </span>
            <span>
              <PhysSymbol text={METRIC_SYMBOL[metric]} /> = {formatAdaptive(hovered.point.resistanceOhm, 4, 0.01, 1e4)} Ω
            </span>
          </>
        ) : (
          <span>悬停 Arrhenius 数据点查看温度与实测电阻明细</span>
        )}
      </div>
    </div>
  );
}
