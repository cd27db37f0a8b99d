// The inspector of the DRT view: the engine choice, the scope, the native settings (inductance,
// λ strategy, manual λ, grid density) with the run and export buttons, the MATLAB form, and the
// summary of the latest results.
import { PhysSymbol } from '../../shell/bridge/MathText';
import type { DrtLambdaMode, EisDrtConfig } from '../../shell/hub/types';
import type { MatlabDrtRunResult } from '../types';
import { highPrecisionDensity, type DrtEngine, type DrtScope, type InductanceMode, type MatlabForm } from './drtLogic';
import '../batch/eisbatch.css';

export type DrtSidePanelProps = {
  queueLength: number;
  engine: DrtEngine;
  onSetEngine: (engine: DrtEngine) => void;
  scope: DrtScope;
  onSetScope: (scope: DrtScope) => void;
  drtConfig: EisDrtConfig;
  onChangeDrtConfig: (patch: Partial<EisDrtConfig>) => void;
  pointsPerDecade: number;
  onSetPointsPerDecade: (ppd: number) => void;
  nativeResultCount: number;
  /** The τ grid size of the first native result. */
  firstGridSize: number | null;
  busy: boolean;
  onRunNative: () => void;
  onExportNative: () => void;
  matlabForm: MatlabForm;
  onChangeMatlabForm: (patch: Partial<MatlabForm>) => void;
  matlabResult: MatlabDrtRunResult | null;
  onClearMatlabResult: () => void;
  onRunMatlab: () => void;
  onReexportMatlab: () => void;
  onPickExecutable: () => Promise<string | null>;
  onPickDirectory: () => Promise<string | null>;
};

export const INDUCTANCE_OPTIONS: ReadonlyArray<[InductanceMode, string]> = [
  [2, 'L-DRT 联合反演串联电感 (+jωL，保留全部高频点，推荐)'],
  [1, '标准全频点模式（不含串联电感 L，不裁点）'],
  [3, '直接剔除高频感抗点 (Z″>0)'],
];

export const LAMBDA_MODE_OPTIONS: ReadonlyArray<[DrtLambdaMode, string]> = [
  ['batch_locked', '原位批处理锁定统一 λ（自动内点中位数，推荐）'],
  ['default', '统一固定标准值 (λ = 10⁻³，DRTtools)'],
  ['manual', '手动指定统一 λ'],
  ['gcv', '单谱独立 GCV（含内点极小值下界保护）'],
  ['l_curve', '单谱独立 L-curve 离散曲率拐角'],
];

export const MATLAB_METHODS: ReadonlyArray<[string, string]> = [
  ['simple', '标准法 (Tikhonov RBF)'],
  ['credit', '贝叶斯置信区间'],
  ['bht', 'Bayesian Hilbert (BHT)'],
  ['peak', '峰拟合分析'],
];

export const MATLAB_INDUCTANCE: ReadonlyArray<[InductanceMode, string]> = [
  [1, '保留电感'],
  [2, '忽略电感'],
  [3, '去除高频电感'],
];

const asMode = (v: string): InductanceMode => (v === '1' ? 1 : v === '3' ? 3 : 2);

export function DrtSidePanel(props: DrtSidePanelProps) {
  const native = props.engine === 'native';
  const empty = props.queueLength === 0;
  return (
    <div className="vqx-eb" data-testid="drt-panel">
      <div className="vqx-eb-card">
        <span className="vqx-eb-sub">DRT 反演引擎选择</span>
        <div className="vqx-eb-seg" role="tablist" aria-label="DRT 反演引擎选择">
          <button type="button" role="tab" aria-selected={native} onClick={() => props.onSetEngine('native')}>
            内置快速 DRT (免 MATLAB)
          </button>
          <button type="button" role="tab" aria-selected={!native} onClick={() => props.onSetEngine('matlab')}>
            MATLAB DRTtools
          </button>
        </div>
        <label className="vqx-eb-field">
          分析范围
          <select value={props.scope} onChange={(e) => props.onSetScope(e.currentTarget.value === 'all' ? 'all' : 'selected')}>
            <option value="selected">仅当前选中谱图</option>
            <option value="all">队列全部谱图 ({props.queueLength} 张对比)</option>
          </select>
        </label>
      </div>

      {native ? (
        <div className="vqx-eb-card">
          <label className="vqx-eb-field">
            高频电感处理 (L-DRT)
            <select value={String(props.drtConfig.inductanceMode)} onChange={(e) => props.onChangeDrtConfig({ inductanceMode: asMode(e.currentTarget.value) })}>
              {INDUCTANCE_OPTIONS.map(([v, t]) => (
                <option key={v} value={String(v)}>
                  {t}
                </option>
              ))}
            </select>
          </label>
          <label className="vqx-eb-field">
            正则化参数 λ 选择策略
            <select value={props.drtConfig.lambdaMode} onChange={(e) => props.onChangeDrtConfig({ lambdaMode: e.currentTarget.value as DrtLambdaMode })}>
              {LAMBDA_MODE_OPTIONS.map(([v, t]) => (
                <option key={v} value={v}>
                  {t}
                </option>
              ))}
            </select>
          </label>
          {props.drtConfig.lambdaMode === 'manual' && (
            <label className="vqx-eb-field">
              手动正则化系数 λ
              <input type="text" value={props.drtConfig.manualLambdaInput} onChange={(e) => props.onChangeDrtConfig({ manualLambdaInput: e.currentTarget.value })} />
            </label>
          )}
          <label className="vqx-eb-field">
            <span>
              时间常数网格密度（基础 {props.pointsPerDecade} pts/dec · 高精度 {highPrecisionDensity(props.pointsPerDecade)} pts/dec
              {props.firstGridSize !== null ? ` · 实出 ${props.firstGridSize} 点` : ''}）
            </span>
            <input
              type="range"
              min={10}
              max={50}
              step={1}
              value={props.pointsPerDecade}
              aria-label="时间常数网格密度"
              onChange={(e) => props.onSetPointsPerDecade(Number(e.currentTarget.value))}
            />
          </label>
          <div className="vqx-eb-row">
            <button type="button" className="vqx-btn vqx-btn--primary" disabled={empty || props.busy} onClick={props.onRunNative}>
              反演计算 DRT
            </button>
            <button type="button" className="vqx-btn" disabled={props.nativeResultCount === 0 || props.busy} onClick={props.onExportNative}>
              导出 XLSX
            </button>
          </div>
        </div>
      ) : (
        <MatlabDrtForm {...props} />
      )}

      {native && props.nativeResultCount > 0 && (
        <div className="vqx-eb-card">
          <div className="vqx-eb-head">
            <h3 className="vqx-eb-title">内置 DRT 计算结果</h3>
            <span className="vqx-eb-pill is-ok">{props.nativeResultCount} 条曲线</span>
          </div>
          <p className="vqx-eb-note">
            多谱弛豫分布曲线、串联电感 L 与特征峰积分表已在中央画布展示，可直接导出 Excel 工作簿，并在「批量与趋势」同步纳入汇总与 Origin 工程 (.opju)。
          </p>
        </div>
      )}
      {!native && props.matlabResult && (
        <div className="vqx-eb-card" data-testid="matlab-output">
          <h3 className="vqx-eb-title">MATLAB 执行输出 (返回码 {typeof props.matlabResult.return_code === 'number' ? props.matlabResult.return_code : 'N/A'})</h3>
          {props.matlabResult.workbook_path && <p className="vqx-eb-note">已自动生成三表汇总工作簿: {props.matlabResult.workbook_path}</p>}
          <pre className="vqx-eb-mono">{`${props.matlabResult.stdout}\n${props.matlabResult.stderr}`}</pre>
        </div>
      )}
    </div>
  );
}

export function MatlabDrtForm(props: DrtSidePanelProps) {
  const f = props.matlabForm;
  const set = props.onChangeMatlabForm;
  const pick = async (which: 'matlabExe' | 'drttoolsDir' | 'outputDir') => {
    const path = which === 'matlabExe' ? await props.onPickExecutable() : await props.onPickDirectory();
    if (path === null) return;
    set({ [which]: path });
    if (which === 'outputDir') props.onClearMatlabResult();
  };
  return (
    <div className="vqx-eb-card" data-testid="matlab-form">
      <label className="vqx-eb-field">
        MATLAB 可执行文件 (matlab.exe)
        <span className="vqx-eb-inline">
          <input type="text" value={f.matlabExe} placeholder="C:\Program Files\MATLAB\...\bin\matlab.exe" onChange={(e) => set({ matlabExe: e.currentTarget.value })} />
          <button type="button" className="vqx-btn" onClick={() => void pick('matlabExe')}>
            浏览
          </button>
        </span>
      </label>
      <label className="vqx-eb-field">
        DRTtools 脚本目录
        <span className="vqx-eb-inline">
          <input type="text" value={f.drttoolsDir} onChange={(e) => set({ drttoolsDir: e.currentTarget.value })} />
          <button type="button" className="vqx-btn" onClick={() => void pick('drttoolsDir')}>
            浏览
          </button>
        </span>
      </label>
      <label className="vqx-eb-field">
        结果输出目录
        <span className="vqx-eb-inline">
          <input
            type="text"
            value={f.outputDir}
            onChange={(e) => {
              set({ outputDir: e.currentTarget.value });
              props.onClearMatlabResult();
            }}
          />
          <button type="button" className="vqx-btn" onClick={() => void pick('outputDir')}>
            浏览
          </button>
        </span>
      </label>
      <div className="vqx-eb-row">
        <label className="vqx-eb-field">
          计算方法
          <select value={f.method} onChange={(e) => set({ method: e.currentTarget.value })}>
            {MATLAB_METHODS.map(([v, t]) => (
              <option key={v} value={v}>
                {t}
              </option>
            ))}
          </select>
        </label>
        <label className="vqx-eb-field">
          电感处理
          <select value={String(f.inductanceMode)} onChange={(e) => set({ inductanceMode: asMode(e.currentTarget.value) })}>
            {MATLAB_INDUCTANCE.map(([v, t]) => (
              <option key={v} value={String(v)}>
                {t}
              </option>
            ))}
          </select>
        </label>
      </div>
      <div className="vqx-eb-row">
        <label className="vqx-eb-field">
          正则化 λ
          <input type="text" value={f.lambdaText} onChange={(e) => set({ lambdaText: e.currentTarget.value })} />
        </label>
        <label className="vqx-eb-field">
          FWHM Coeff
          <input type="text" value={f.coeffText} onChange={(e) => set({ coeffText: e.currentTarget.value })} />
        </label>
      </div>
      <label className="vqx-eb-field">
        <PhysSymbol text="积分分区断点 log_{10}(τ) (逗号分隔)" />
        <input type="text" value={f.breaksText} onChange={(e) => set({ breaksText: e.currentTarget.value })} />
      </label>
      <div className="vqx-eb-row">
        <button type="button" className="vqx-btn vqx-btn--primary" disabled={props.queueLength === 0 || props.busy} onClick={props.onRunMatlab}>
          运行 MATLAB DRT
        </button>
        <button type="button" className="vqx-btn" disabled={f.outputDir.trim() === ''} onClick={props.onReexportMatlab}>
          重导三表
        </button>
      </div>
    </div>
  );
}
