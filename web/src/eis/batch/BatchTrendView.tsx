// The canvas of the batch view: the axis choice and parameter switches, the trend chart and the
// comparison table of every fit with the first two native DRT peaks of each spectrum.
import { memo, useMemo, type MouseEvent, type ReactNode } from 'react';
import { PhysSymbol } from '../../shell/bridge/MathText';
import type { DrtCache } from '../state/drtCache';
import type { LiveBatchItem } from '../state/fitSettings';
import type { TrendAxisMode } from './batchLogic';
import { COMPARISON_RESISTANCE_COLUMNS, DRT_STALE_TOOLTIP, comparisonRow } from './comparisonTable';
import { TrendFigure } from './TrendFigure';
import { TREND_PARAM_ORDER, TREND_STYLE, trendRows, type TrendParam } from './trendGeometry';
import './eisbatch.css';

export type BatchTrendViewProps = {
  rows: readonly LiveBatchItem[];
  axis: TrendAxisMode;
  onChooseAxis: (axis: TrendAxisMode) => void;
  params: readonly TrendParam[];
  onToggleParam: (param: TrendParam) => void;
  selectedKey: string | null;
  onSelectRow: (index: number) => void;
  /** "精调": select the spectrum and open the single-spectrum view. */
  onInspectRow: (index: number) => void;
  onSetPotentialOverride: (key: string, text: string) => void;
  drtCache: DrtCache;
  /** identity → current DRT cache tag of every queued spectrum. */
  drtTagByIdentity: Readonly<Record<string, string>>;
  drtConfigTag: string;
};

export const AXIS_OPTIONS: ReadonlyArray<[TrendAxisMode, string]> = [
  ['index', '横轴: 样品序号'],
  ['time', '横轴: 测试时间 min'],
  ['voltage', '横轴: 测试偏压 V'],
];

export function BatchTrendView(props: BatchTrendViewProps) {
  const { rows, axis } = props;
  const trend = useMemo(() => trendRows(rows, axis), [rows, axis]);
  const byKey = useMemo(() => new Map(rows.map((r) => [r.key, r.index])), [rows]);
  return (
    <div className="vqx-eb" data-testid="batch-trend-view">
      <div className="vqx-eb-card">
        <div className="vqx-eb-head">
          <div>
            <h3 className="vqx-eb-title">批量参数演变趋势</h3>
            <p className="vqx-eb-sub">点击数据点可在右侧预览对应 Nyquist 拟合 · 横轴已按文件名特征自动匹配</p>
          </div>
          <div className="vqx-eb-row">
            <select className="vqx-eb-input" aria-label="趋势横轴" value={axis} onChange={(e) => props.onChooseAxis(e.currentTarget.value as TrendAxisMode)}>
              {AXIS_OPTIONS.map(([value, text]) => (
                <option key={value} value={value}>
                  {text}
                </option>
              ))}
            </select>
            {TREND_PARAM_ORDER.map((p) => (
              <button
                key={p}
                type="button"
                className="vqx-eb-chip"
                aria-pressed={props.params.includes(p)}
                style={{ ['--chip-color' as string]: TREND_STYLE[p].color }}
                onClick={() => props.onToggleParam(p)}
              >
                <PhysSymbol text={TREND_STYLE[p].symbol} />
              </button>
            ))}
          </div>
        </div>
        <TrendFigure
          rows={trend}
          params={props.params}
          axis={axis}
          selectedKey={props.selectedKey}
          onSelectKey={(key) => {
            const index = byKey.get(key);
            if (index !== undefined) props.onSelectRow(index);
          }}
        />
      </div>
      {rows.length > 0 && <ComparisonTable {...props} />}
    </div>
  );
}

/** The columns' headers, typeset; a stacked table shows them beside each value. */
function comparisonHeaders(voltage: boolean): ReactNode[] {
  return [
    '#',
    '谱图名称',
    voltage ? '测试偏压 (V)' : '实验标注',
    '采用模型',
    ...COMPARISON_RESISTANCE_COLUMNS.map((c) => <PhysSymbol key={c} text={c} />),
    <PhysSymbol key="chi" text="χ^2_ν" />,
    <>
      DRT <PhysSymbol text="τ_1" /> (s)
    </>,
    <>
      <PhysSymbol text="R_1" /> (Ω)
    </>,
    <>
      <PhysSymbol text="τ_2" /> (s)
    </>,
    <>
      <PhysSymbol text="R_2" /> (Ω)
    </>,
    '状态',
    '操作',
  ];
}

/**
 * A body cell that carries its column's typeset header: shown only when the table is stacked (the
 * shell's stacking leaves tables marked `data-own-labels` to their cells).
 */
function Cell({ label, children, className, title, onClick }: { label: ReactNode; children: ReactNode; className?: string; title?: string; onClick?: (e: MouseEvent) => void }) {
  return (
    <td className={className} onClick={onClick}>
      <span className="vqx-stack-label" aria-hidden="true">
        {label}
      </span>
      <span className="vqx-stack-value" title={title}>
        {children}
      </span>
    </td>
  );
}

const ComparisonTable = memo(function ComparisonTable(props: BatchTrendViewProps) {
  const { rows, axis } = props;
  const table = useMemo(
    () => rows.map((r) => comparisonRow(r, props.drtCache, props.drtTagByIdentity, props.drtConfigTag)),
    [rows, props.drtCache, props.drtTagByIdentity, props.drtConfigTag],
  );
  const voltage = axis === 'voltage';
  const heads = comparisonHeaders(voltage);
  const stop = (e: MouseEvent) => e.stopPropagation();
  return (
    <div className="vqx-eb-card" data-testid="batch-table">
      <div>
        <h3 className="vqx-eb-title">批量拟合结果对照总表（{rows.length} 张谱图）</h3>
        <p className="vqx-eb-sub">点击任意行在右侧预览拟合曲线，点「精调」直接进入单谱拟合页</p>
      </div>
      <div className="vqx-eb-scroll">
        <table className="vqx-eb-table" data-own-labels="">
          <thead>
            <tr>
              {heads.map((h, i) => (
                <th key={i}>{h}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {table.map((row) => {
              const drt: [ReactNode, string | undefined, string | undefined][] =
                row.drt.kind === 'stale'
                  ? [['待重算', 'is-warn', DRT_STALE_TOOLTIP], ['—', undefined, undefined], ['—', undefined, undefined], ['—', undefined, undefined]]
                  : row.drt.kind === 'none'
                    ? [['—', undefined, undefined], ['—', undefined, undefined], ['—', undefined, undefined], ['—', undefined, undefined]]
                    : [row.drt.tau1, row.drt.r1, row.drt.tau2, row.drt.r2].map((t) => [t, undefined, undefined]);
              const first = 4 + row.resistances.length + 1;
              return (
                <tr key={row.key} data-selected={row.key === props.selectedKey || undefined} onClick={() => props.onSelectRow(row.position)}>
                  <Cell label={heads[0]}>{row.position + 1}</Cell>
                  <Cell label={heads[1]} className="vqx-eb-name" title={row.fileName}>
                    <span data-verbatim="">{row.fileName}</span>
                  </Cell>
                  {voltage ? (
                    <Cell label={heads[2]} onClick={stop}>
                      <input
                        type="number"
                        step={0.01}
                        className="vqx-eb-input"
                        aria-label={`${row.fileName} 测试偏压`}
                        value={row.potentialText}
                        placeholder={row.potentialPlaceholder}
                        onChange={(e) => props.onSetPotentialOverride(row.key, e.currentTarget.value)}
                      />
                    </Cell>
                  ) : (
                    <Cell label={heads[2]}>{row.annotation}</Cell>
                  )}
                  <Cell label={heads[3]} title={row.modelTooltip}>
                    {row.model}
                  </Cell>
                  {row.resistances.map((v, i) => (
                    <Cell key={i} label={heads[4 + i]}>
                      {v}
                    </Cell>
                  ))}
                  <Cell label={heads[4 + row.resistances.length]}>{row.chi2}</Cell>
                  {drt.map(([text, tone, title], i) => (
                    <Cell key={`d${i}`} label={heads[first + i]} className={tone} title={title}>
                      {text}
                    </Cell>
                  ))}
                  <Cell label={heads[first + 4]} className={`is-${row.statusTone}`}>
                    {row.status}
                    {row.points && <span className="is-muted"> {row.points}</span>}
                  </Cell>
                  <Cell label={heads[first + 5]} onClick={stop}>
                    <button type="button" className="vqx-btn" onClick={() => props.onInspectRow(row.position)}>
                      精调
                    </button>
                  </Cell>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </div>
  );
});
