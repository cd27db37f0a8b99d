// The variable-temperature sub-view: the canvas with the mode switch, the resistance Arrhenius
// chart or the conductivity panel and the potential/temperature table; and its inspector panel
// with the queue summary, the mode, resistance, form and sample choices and the workbook export.
import { plainSymbolText } from '../../shell/chart/SymbolText';
import { PhysSymbol } from '../../shell/bridge/MathText';
import { useState } from 'react';
import { ConductivityArrheniusPanel, EtMappingTable } from '../derivedViews';
import type { SaveBlobFn } from '../derivedViews/exports';
import { ALL_SAMPLES, ALL_SAMPLES_LABEL, type ConductivityState, type EisAxisPoint, type FitMetric, type SampleArrheniusResult, type SpectrumLike } from '../physics';
import { ArrheniusChart } from './ArrheniusChart';
import { effectivePointCount, labelledTemperatureCount, type ArrheniusForm, type ArrheniusMode } from './etPoints';
import '../batch/eisbatch.css';

export const MSG_OVERRIDES_CLEARED = '已清空电位与温度手动覆盖，恢复按文件名自动识别';

export type VariableTemperatureViewProps = {
  points: readonly EisAxisPoint[];
  spectra: readonly SpectrumLike[];
  arrhenius: SampleArrheniusResult;
  mode: ArrheniusMode;
  onSetMode: (mode: ArrheniusMode) => void;
  form: ArrheniusForm;
  onSetForm: (form: ArrheniusForm) => void;
  metric: FitMetric;
  onSetMetric: (metric: FitMetric) => void;
  onSetSample: (sample: string) => void;
  voltageOverrides: Readonly<Record<string, string | undefined>>;
  tempOverrides: Readonly<Record<string, string | undefined>>;
  onChangeVoltageOverride: (key: string, text: string) => void;
  onChangeTempOverride: (key: string, text: string) => void;
  onClearOverrides: () => void;
  /** The mapping table's jump: first spectrum, single-spectrum view. */
  onJumpToSingle: () => void;
  conductivityState: ConductivityState;
  onChangeConductivityState: (next: ConductivityState) => void;
  projectEpoch: number;
  onNotify: (text: string, kind: 'ok' | 'warn' | 'err' | 'info') => void;
  saveBlob?: SaveBlobFn;
};

const hasText = (m: Readonly<Record<string, string | undefined>>) => Object.values(m).some((v) => typeof v === 'string' && v !== '');

export function VariableTemperatureView(props: VariableTemperatureViewProps) {
  const sigma = props.mode === 'conductivity_sigma';
  return (
    <div className="vqx-eb" data-testid="vt-view">
      <div className="vqx-eb-card">
        <div className="vqx-eb-head">
          <div>
            <h3 className="vqx-eb-title">变温阻抗活化能与离子电导率回归</h3>
            <p className="vqx-eb-sub">基于队列内变温 EIS 谱图解算界面动力学活化能与体相/晶界离子电导率</p>
          </div>
          <div className="vqx-eb-seg" role="tablist" aria-label="变温 EIS 分析模式">
            <button type="button" role="tab" aria-selected={!sigma} onClick={() => props.onSetMode('resistance_ea')}>
              <PhysSymbol text="界面电阻活化能 E_a" />
            </button>
            <button type="button" role="tab" aria-selected={sigma} onClick={() => props.onSetMode('conductivity_sigma')}>
              变温电导率 σ(T)
            </button>
          </div>
        </div>
      </div>
      {sigma ? (
        <ConductivityArrheniusPanel
          eisPoints={props.points}
          eisSpectra={props.spectra}
          state={props.conductivityState}
          onChangeState={props.onChangeConductivityState}
          projectEpoch={props.projectEpoch}
          onNotify={props.onNotify}
          saveBlob={props.saveBlob}
        />
      ) : (
        <ArrheniusChart
          result={props.arrhenius.result}
          form={props.form}
          onSetForm={props.onSetForm}
          metric={props.metric}
          onSetMetric={props.onSetMetric}
          sampleOptions={props.arrhenius.sampleOptions}
          effectiveSample={props.arrhenius.effectiveSample}
          merged={props.arrhenius.merged}
          onSetSample={props.onSetSample}
        />
      )}
      <EtMappingTable
        eisPoints={props.points}
        hasFittedEis={props.points.some((p) => p.fit !== null)}
        hasManualOverrides={hasText(props.voltageOverrides) || hasText(props.tempOverrides)}
        voltageOverrides={props.voltageOverrides}
        tempOverrides={props.tempOverrides}
        onChangeVoltageOverride={props.onChangeVoltageOverride}
        onChangeTempOverride={props.onChangeTempOverride}
        onClearManualOverrides={props.onClearOverrides}
        onJumpToEis={props.onJumpToSingle}
      />
    </div>
  );
}

export type VariableTemperaturePanelProps = {
  points: readonly EisAxisPoint[];
  queueLength: number;
  arrhenius: SampleArrheniusResult;
  mode: ArrheniusMode;
  onSetMode: (mode: ArrheniusMode) => void;
  form: ArrheniusForm;
  onSetForm: (form: ArrheniusForm) => void;
  metric: FitMetric;
  onSetMetric: (metric: FitMetric) => void;
  onSetSample: (sample: string) => void;
  onJumpToBatch: () => void;
  /** Writes the workbook; resolves when done. */
  onExport: () => Promise<unknown>;
};

export function VariableTemperaturePanel(props: VariableTemperaturePanelProps) {
  const [exporting, setExporting] = useState(false);
  const labelled = labelledTemperatureCount(props.points);
  const effective = effectivePointCount(props.points);
  const sigma = props.mode === 'conductivity_sigma';
  const samples = props.arrhenius.sampleOptions;
  const run = async () => {
    setExporting(true);
    try {
      await props.onExport();
    } finally {
      setExporting(false);
    }
  };
  return (
    <div className="vqx-eb" data-testid="vt-panel">
      <div className="vqx-eb-card">
        <div className="vqx-eb-head">
          <h3 className="vqx-eb-title">变温队列概况与选参</h3>
          <span className={`vqx-eb-pill ${labelled >= 2 ? 'is-ok' : 'is-warn'}`}>
            已标温度 {labelled} / {props.queueLength}
          </span>
        </div>
        <label className="vqx-eb-field">
          变温分析子视图
          <select value={props.mode} onChange={(e) => props.onSetMode(e.currentTarget.value === 'conductivity_sigma' ? 'conductivity_sigma' : 'resistance_ea')}>
            <option value="resistance_ea">{plainSymbolText('界面/电荷转移电阻活化能 E_a')}</option>
            <option value="conductivity_sigma">体相/晶界离子电导率 σ(T)</option>
          </select>
        </label>
        {sigma ? (
          <p className="vqx-eb-note">
            <PhysSymbol text="在中央面板填入电解质片厚度 L 与电极面积 A（或电极常数 K = L/A），系统自动提取各温度谱图的体相欧姆电阻 R_b 并绘制电导率 Arrhenius 图。" />
          </p>
        ) : (
          <>
            <label className="vqx-eb-field">
              目标拟合阻抗
              <select value={props.metric} onChange={(e) => props.onSetMetric(e.currentTarget.value as FitMetric)}>
                <option value="Rct">{plainSymbolText('R_{ct} (电荷转移)')}</option>
                <option value="Rsei">{plainSymbolText('R_{SEI} (界面膜)')}</option>
                <option value="Rs">{plainSymbolText('R_s (欧姆高频)')}</option>
                <option value="Wo_R">{plainSymbolText('W_{o,R} (扩散电阻)')}</option>
              </select>
            </label>
            <label className="vqx-eb-field">
              Arrhenius 形式
              <select value={props.form} onChange={(e) => props.onSetForm(e.currentTarget.value === 'modified' ? 'modified' : 'standard')}>
                <option value="standard">标准 ln(1/R)</option>
                <option value="modified">热激活跃迁 ln(T/R)</option>
              </select>
            </label>
            {samples.length > 1 && (
              <label className="vqx-eb-field">
                按样品分组回归
                <select value={props.arrhenius.effectiveSample} onChange={(e) => props.onSetSample(e.currentTarget.value)}>
                  {samples.map((s) => (
                    <option key={s} value={s}>
                      样品: {s}
                    </option>
                  ))}
                  <option value={ALL_SAMPLES}>{ALL_SAMPLES_LABEL}</option>
                </select>
              </label>
            )}
            <p className="vqx-eb-note">
              有效拟合变温点：{effective} 个。若部分谱图尚未拟合，可切至「批量与趋势」一键批量拟合，并在左侧表格补齐每张谱图的测试温度 T (°C)。
            </p>
            {effective < 2 && props.queueLength >= 2 && (
              <button type="button" className="vqx-btn" onClick={props.onJumpToBatch}>
                前往批量与趋势页执行批量拟合
              </button>
            )}
          </>
        )}
        <button type="button" className="vqx-btn vqx-btn--primary" disabled={exporting} onClick={() => void run()}>
          导出变温工作簿 (.xlsx)
        </button>
      </div>
    </div>
  );
}
