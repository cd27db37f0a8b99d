// The canvas of the batch view: the axis choice and parameter switches, the trend chart and the
// comparison table of every fit with the first two native DRT peaks of each spectrum.
import { memo, useMemo } from 'react';
import { PhysSymbol } from '../../shell/bridge/MathText';
import type { DrtCache } from '../state/drtCache';
import type { LiveBatchItem } from '../state/fitSettings';
import type { TrendAxisMode } from './batchLogic';
import { COMPARISON_RESISTANCE_COLUMNS, DRT_STALE_TOOLTIP, comparisonRow, type ComparisonRow } from './comparisonTable';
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

function DrtCellsView({ row }: { row: ComparisonRow }) {
  if (row.drt.kind === 'stale') {
    return (
      <>
        <td className="is-warn" title={DRT_STALE_TOOLTIP}>
          待重算
        </td>
        <td>—</td>
        <td>—</td>
        <td>—</td>
      </>
    );
  }
  if (row.drt.kind === 'none') {
    return (
      <>
        <td>—</td>
        <td>—</td>
        <td>—</td>
        <td>—</td>
      </>
    );
  }
  return (
    <>
      <td>{row.drt.tau1}</td>
      <td>{row.drt.r1}</td>
      <td>{row.drt.tau2}</td>
      <td>{row.drt.r2}</td>
    </>
  );
}

const ComparisonTable = memo(function ComparisonTable(props: BatchTrendViewProps) {
  const { rows, axis } = props;
  const table = useMemo(
    () => rows.map((r) => comparisonRow(r, props.drtCache, props.drtTagByIdentity, props.drtConfigTag)),
    [rows, props.drtCache, props.drtTagByIdentity, props.drtConfigTag],
  );
  const voltage = axis === 'voltage';
  return (
    <div className="vqx-eb-card" data-testid="batch-table">
      <div>
        <h3 className="vqx-eb-title">批量拟合结果对照总表（{rows.length} 张谱图）</h3>
        <p className="vqx-eb-sub">点击任意行在右侧预览拟合曲线，点「精调」直接进入单谱拟合页</p>
      </div>
      <div className="vqx-eb-scroll">
        <table className="vqx-eb-table">
          <thead>
            <tr>
              <th>#</th>
              <th>谱图名称</th>
              <th>{voltage ? '测试偏压 (V)' : '实验标注'}</th>
              <th>采用模型</th>
              {COMPARISON_RESISTANCE_COLUMNS.map((c) => (
                <th key={c}>
                  <PhysSymbol text={c} />
                </th>
              ))}
              <th>
                <PhysSymbol text="χ^2_ν" />
              </th>
              <th>
                DRT <PhysSymbol text="τ_1" /> (s)
              </th>
              <th>
                <PhysSymbol text="R_1" /> (Ω)
              </th>
              <th>
                <PhysSymbol text="τ_2" /> (s)
              </th>
              <th>
                <PhysSymbol text="R_2" /> (Ω)
              </th>
              <th>状态</th>
              <th>操作</th>
            </tr>
          </thead>
          <tbody>
            {table.map((row) => (
              <tr key={row.key} data-selected={row.key === props.selectedKey || undefined} onClick={() => props.onSelectRow(row.position)}>
                <td>{row.position + 1}</td>
                <td className="vqx-eb-name" title={row.fileName}>
                  {row.fileName}
                </td>
                {voltage ? (
                  <td onClick={(e) => e.stopPropagation()}>
                    <input
                      type="number"
                      step={0.01}
                      className="vqx-eb-input"
                      aria-label={`${row.fileName} 测试偏压`}
                      value={row.potentialText}
                      placeholder={row.potentialPlaceholder}
                      onChange={(e) => props.onSetPotentialOverride(row.key, e.currentTarget.value)}
                    />
                  </td>
                ) : (
                  <td>{row.annotation}</td>
                )}
                <td title={row.modelTooltip}>{row.model}</td>
                {row.resistances.map((v, i) => (
                  <td key={i}>{v}</td>
                ))}
                <td>{row.chi2}</td>
                <DrtCellsView row={row} />
                <td className={`is-${row.statusTone}`}>
                  {row.status}
                  {row.points && <span className="is-muted"> {row.points}</span>}
                </td>
                <td onClick={(e) => e.stopPropagation()}>
                  <button type="button" className="vqx-btn" onClick={() => props.onInspectRow(row.position)}>
                    精调
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
});
