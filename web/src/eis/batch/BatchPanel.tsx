// The inspector of the batch view: the mixed-models banner with its lock buttons, the batch
// configuration, the DRT-with-batch switch, the run and export buttons with the OriginPro style,
// the queue counts, the missing-potential hint and the preview of the selected spectrum.
import type { ReactNode } from 'react';
import { PhysSymbol } from '../../shell/bridge/MathText';
import { formatAdaptive } from '../../shell/bridge/numberFormat';
import { ORIGIN_STYLE_PRESETS, normalizeOriginStylePreset, type OriginStylePreset } from '../../shell/originClient';
import { BUILTIN_MODELS, autoOptionText } from '../spectrumView/fitPanelLogic';
import type { LiveBatchItem } from '../state/fitSettings';
import type { EisBatchConfig } from '../types';
import {
  DOUBLE_ARC_MODEL,
  MIXED_MODELS_TEXT,
  MIXED_MODELS_TITLE,
  SINGLE_ARC_MODEL,
  batchCounts,
  hasMixedModels,
  missingPotentialRows,
  offersRefitStale,
  staleOrUnfittedRows,
  uniformModelOf,
  type TrendAxisMode,
} from './batchLogic';
import { trendParamValue } from './trendGeometry';
import './eisbatch.css';

export type BatchPanelProps = {
  rows: readonly LiveBatchItem[];
  config: EisBatchConfig;
  /** Changes the stored batch configuration (absent when the host keeps none). */
  onChangeConfig?: (patch: Partial<EisBatchConfig>) => void;
  busy: boolean;
  drtWithBatch: boolean;
  onSetDrtWithBatch: (on: boolean) => void;
  onFitQueue: () => void;
  onRefitStale: () => void;
  onLockUniform: (modelKey: string) => void;
  onExportSummary: () => void;
  onExportOrigin: () => void;
  originStylePreset: OriginStylePreset;
  onSetOriginStylePreset: (preset: OriginStylePreset) => void;
  trendAxis: TrendAxisMode;
  selected: LiveBatchItem | null;
  onInspectSelected: () => void;
  /** The compact Nyquist chart of the selected spectrum. */
  preview?: ReactNode;
};

export function BatchPanel(props: BatchPanelProps) {
  const { rows, config, busy } = props;
  const counts = batchCounts(rows);
  const pending = staleOrUnfittedRows(rows).length;
  const missing = missingPotentialRows(rows).length;
  const uniform = config.mode === 'uniform';
  const preset = ORIGIN_STYLE_PRESETS.find((p) => p.value === props.originStylePreset) ?? ORIGIN_STYLE_PRESETS[2];
  const sel = props.selected;
  const fit = sel?.fit ?? null;
  const rsei = trendParamValue(fit, 'Rsei');

  return (
    <div className="vqx-eb" data-testid="batch-panel">
      {hasMixedModels(rows, config) && (
        <div className="vqx-eb-banner" role="status">
          <strong>{MIXED_MODELS_TITLE}</strong>
          <span>
            <PhysSymbol text={MIXED_MODELS_TEXT} />
          </span>
          <div className="vqx-eb-row">
            <button type="button" className="vqx-btn" disabled={busy} onClick={() => props.onLockUniform(SINGLE_ARC_MODEL)}>
              锁定统一单弧重算
            </button>
            <button type="button" className="vqx-btn" disabled={busy} onClick={() => props.onLockUniform(DOUBLE_ARC_MODEL)}>
              锁定统一双弧重算
            </button>
          </div>
        </div>
      )}

      <div className="vqx-eb-card">
        <label className="vqx-eb-field">
          批量拟合条件模式
          <select
            value={config.mode}
            disabled={!props.onChangeConfig}
            onChange={(e) => props.onChangeConfig?.({ mode: e.currentTarget.value === 'uniform' ? 'uniform' : 'per_spectrum' })}
          >
            <option value="per_spectrum">默认：沿用各谱独立设置（模型 / 频段 / 剔除点 / 分界）</option>
            <option value="uniform">改用统一设定（指定统一模型或频段）</option>
          </select>
        </label>
        {uniform && (
          <>
            <label className="vqx-eb-field">
              统一等效电路模型
              <select value={uniformModelOf(config)} disabled={!props.onChangeConfig} onChange={(e) => props.onChangeConfig?.({ uniformModelKey: e.currentTarget.value })}>
                <option value="auto">{autoOptionText('modulus')}</option>
                {BUILTIN_MODELS.map((m) => (
                  <option key={m.key} value={m.key}>
                    {m.text}
                  </option>
                ))}
              </select>
            </label>
            <label className="vqx-eb-check">
              <input
                type="checkbox"
                checked={config.keepPerSpectrumMasks}
                disabled={!props.onChangeConfig}
                onChange={(e) => props.onChangeConfig?.({ keepPerSpectrumMasks: e.currentTarget.checked })}
              />
              保留各谱已设置的截断频段与手动剔除点
            </label>
          </>
        )}
        <label className="vqx-eb-check">
          <input type="checkbox" checked={props.drtWithBatch} onChange={(e) => props.onSetDrtWithBatch(e.currentTarget.checked)} />
          同时计算内置 DRT（自动写入下方总表与汇总导出）
        </label>
        <div className="vqx-eb-row">
          <button type="button" className="vqx-btn vqx-btn--primary" disabled={rows.length === 0 || busy} onClick={props.onFitQueue}>
            批量拟合队列 ({rows.length})
          </button>
          {offersRefitStale(rows) && (
            <button type="button" className="vqx-btn" disabled={busy} onClick={props.onRefitStale}>
              重算待更新 ({pending})
            </button>
          )}
          <button type="button" className="vqx-btn" disabled={rows.length === 0 || busy} onClick={props.onExportSummary}>
            导出汇总
          </button>
        </div>
        <div className="vqx-eb-row">
          <select
            className="vqx-eb-input"
            aria-label="Origin 风格"
            title={preset.hint}
            value={preset.value}
            onChange={(e) => props.onSetOriginStylePreset(normalizeOriginStylePreset(e.currentTarget.value))}
          >
            {ORIGIN_STYLE_PRESETS.map((p) => (
              <option key={p.value} value={p.value} title={p.hint}>
                风格: {p.label}
              </option>
            ))}
          </select>
          <button type="button" className="vqx-btn" disabled={rows.length < 2 || busy} onClick={props.onExportOrigin}>
            导出 Origin (.opju)
          </button>
        </div>
      </div>

      {rows.length > 0 && (
        <dl className="vqx-eb-counts" data-testid="batch-counts">
          <div>
            <dt>队列总数</dt>
            <dd>{counts.total}</dd>
          </div>
          <div>
            <dt>最新正常</dt>
            <dd>{counts.ok}</dd>
          </div>
          <div>
            <dt>待重算 / 警告</dt>
            <dd>{counts.staleOrWarn}</dd>
          </div>
          <div>
            <dt>未拟合 / 失败</dt>
            <dd>{counts.unfittedOrFailed}</dd>
          </div>
        </dl>
      )}

      {props.trendAxis === 'voltage' && missing > 0 && (
        <div className="vqx-eb-banner">
          <strong>{missing} 张谱图未含偏压标记</strong>
          <span>可在中央对照总表的「测试偏压 (V)」列逐谱填入实测电位，或将趋势横轴切换为样品序号 / 测试时间。</span>
        </div>
      )}

      {sel && (
        <div className="vqx-eb-card" data-testid="batch-preview">
          {props.preview}
          <div className="vqx-eb-head">
            <span className="vqx-eb-name" title={sel.key}>
              #{sel.index + 1} {sel.fileName}
            </span>
            <button type="button" className="vqx-btn" onClick={props.onInspectSelected}>
              进入单谱精调
            </button>
          </div>
          {fit ? (
            <div className="vqx-eb-row">
              <span>
                <PhysSymbol text="R_s" /> = {formatAdaptive(trendParamValue(fit, 'Rs'), 3)} Ω
              </span>
              {rsei !== null && (
                <span>
                  <PhysSymbol text="R_{SEI}" /> = {formatAdaptive(rsei, 3)} Ω
                </span>
              )}
              <span>
                <PhysSymbol text="R_ct" /> = {formatAdaptive(trendParamValue(fit, 'Rct'), 3)} Ω
              </span>
            </div>
          ) : (
            <p className="vqx-eb-note">该谱尚未拟合，可点击上方「批量拟合队列」或进入单谱拟合。</p>
          )}
        </div>
      )}
    </div>
  );
}
