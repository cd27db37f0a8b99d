// Side panel of the derived-quantity view: the settings of the selected spectrum, grouped
// by sub-view, and the export of the derived workbook.

import { SymbolText } from '../../shell/chart/SymbolText';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { seriesInductanceFromFit, seriesResistanceFromFit } from '../physics/capacitance';
import {
  computeEisDerived,
  tortuosityUsingDefaults,
  type DerivedQueueContext,
  type EisDerivedEvaluation,
  type EisDerivedState,
} from '../physics/derived';
import { formatAdaptive, formatFixed, formatScientific } from '../physics/numberText';
import type { FitOutcomeLike, IndexCollection, SpectrumLike } from '../physics/types';
import { defaultWarburgFMaxText } from '../physics/warburg';
import { sweepKey } from '../reader/sweeps';
import { MathText } from './common';
import { exportEisDerivedWorkbook, type NotifyFn, type SaveBlobFn } from './exports';
import './derivedViews.css';

export interface OcvSlopeLookup {
  absDeDcVm3PerMol: number;
  sourceLabel: string;
}

export interface EisDerivedSettingsProps extends DerivedQueueContext {
  spectrum: SpectrumLike | null;
  fit: FitOutcomeLike | null;
  isFitDirty: boolean;
  excludedIndices: IndexCollection;
  state: EisDerivedState;
  onChangeState: (next: EisDerivedState) => void;
  projectEpoch: number;
  busyText: string | null;
  onNotify: NotifyFn;
  /** Looks |dE/dc| up at the spectrum's potential; nothing when the look-up failed (the host warns). */
  onPullOcvSlope?: () => OcvSlopeLookup | null | undefined | Promise<OcvSlopeLookup | null | undefined>;
  /** The evaluation already on screen, reused by the export. */
  evaluation?: EisDerivedEvaluation | null;
  /** How files are saved; the browser download when absent. */
  saveBlob?: SaveBlobFn;
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="vqx-dv-field">
      <span>
        <MathText text={label} />
      </span>
      {children}
    </label>
  );
}

function TextInput({ value, onChange, placeholder, ariaLabel }: { value: string; onChange: (v: string) => void; placeholder?: string; ariaLabel?: string }) {
  return <input type="text" value={value} placeholder={placeholder} aria-label={ariaLabel} onChange={(e) => onChange(e.target.value)} />;
}

function Select<T extends string>({ value, options, onChange, ariaLabel }: { value: T; options: Array<[T, string]>; onChange: (v: T) => void; ariaLabel?: string }) {
  return (
    <select value={value} aria-label={ariaLabel} onChange={(e) => onChange(e.target.value as T)}>
      {options.map(([v, label]) => (
        <option key={v} value={v}>
          {label}
        </option>
      ))}
    </select>
  );
}

const KAPPA_PRESETS: Array<[string, string]> = [
  ['1 M LiPF_6 (10)', '10'],
  ['1 M KOH (200)', '200'],
  ['1 M H_2SO_4 (400)', '400'],
];

export function EisDerivedSettings(props: EisDerivedSettingsProps) {
  const { spectrum, fit, isFitDirty, state, onChangeState, onNotify } = props;
  const set = (patch: Partial<EisDerivedState>) => onChangeState({ ...state, ...patch });
  const [expanded, setExpanded] = useState(false);
  const [exporting, setExporting] = useState(false);
  const key = spectrum ? sweepKey(spectrum) : '';
  useEffect(() => setExpanded(false), [key]);

  const epochRef = useRef(props.projectEpoch);
  const mounted = useRef(true);
  useEffect(() => {
    epochRef.current = props.projectEpoch;
  }, [props.projectEpoch]);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const evaluation =
    props.evaluation ??
    (spectrum ? computeEisDerived({ spectrum, fit, isFitDirty, excludedIndices: props.excludedIndices, state }) : null);
  const w = evaluation?.warburg ?? null;
  const fitRs = fit ? seriesResistanceFromFit(fit.model_key, fit.parameters ?? {}) : null;
  const fitL = fit ? seriesInductanceFromFit(fit.model_key, fit.parameters ?? {}) : null;
  const defaultArea = state.areaValue.trim() === '1.13' && state.areaUnit === 'cm2';
  const defaultConc =
    state.subView === 'warburg' && state.warburgMode === 'ideal_dilute' && state.concentrationValue.trim() === '1.0' && state.concentrationUnit === 'mol_L';
  const usingDefaults = tortuosityUsingDefaults(state);

  const pullSlope = async () => {
    if (!props.onPullOcvSlope) return;
    const found = await props.onPullOcvSlope();
    if (!found) return;
    const text = String(Number(found.absDeDcVm3PerMol.toPrecision(4)));
    set({ absDeDcValue: text, absDeDcUnit: 'V_m3_mol' });
    onNotify(`已从 ${found.sourceLabel} 自动插值填入 |dE/dc| = ${text} V·m³·mol⁻¹`, 'ok');
  };

  const doExport = async () => {
    if (!spectrum) return;
    const startEpoch = props.projectEpoch;
    setExporting(true);
    try {
      await exportEisDerivedWorkbook(
        {
          spectrum,
          fit,
          isFitDirty,
          excludedIndices: props.excludedIndices,
          state,
          allSpectra: props.allSpectra,
          fitsByKey: props.fitsByKey,
          settingsByKey: props.settingsByKey,
          dirtyByKey: props.dirtyByKey,
          voltageOverrides: props.voltageOverrides,
          evaluation,
        },
        onNotify,
        props.saveBlob,
        () => mounted.current && epochRef.current === startEpoch,
      );
    } finally {
      if (mounted.current) setExporting(false);
    }
  };

  return (
    <div className="vqx-dv vqx-dv-side" data-testid="eis-derived-settings">
      <section className="vqx-dv-card">
        <h4>电极几何参数</h4>
        <div className="vqx-dv-row">
          <Field label="有效面积 A">
            <TextInput value={state.areaValue} onChange={(v) => set({ areaValue: v })} ariaLabel="有效面积 A" />
          </Field>
          <Field label="面积单位">
            <Select value={state.areaUnit} options={[['cm2', 'cm²'], ['mm2', 'mm²'], ['m2', 'm²']]} onChange={(v) => set({ areaUnit: v })} />
          </Field>
        </div>
        {defaultArea && defaultConc && <p className="vqx-dv-note"><MathText text="默认示例参数：A = 1.13 cm^2，c = 1.0 mol·L^-1，请按实测电极核对" /></p>}
        {defaultArea && !defaultConc && <p className="vqx-dv-note"><MathText text="默认示例面积 A = 1.13 cm^2，请按实测电极核对" /></p>}
        {!defaultArea && defaultConc && <p className="vqx-dv-note"><MathText text="默认示例浓度 c = 1.0 mol·L^-1，请按实测体系核对" /></p>}
      </section>

      {state.subView === 'warburg' && (
        <section className="vqx-dv-card">
          <h4>
            Warburg 低频扩散配置
            <button
              type="button"
              className="vqx-dv-btn vqx-dv-btn--ghost"
              onClick={() => set({ warburgFMinHz: '', warburgFMaxHz: spectrum ? defaultWarburgFMaxText(spectrum.freq_hz) : '' })}
            >
              低频 25%
            </button>
          </h4>
          <div className="vqx-dv-row">
            <Field label="f_min (Hz)">
              <TextInput value={state.warburgFMinHz} placeholder="不限" onChange={(v) => set({ warburgFMinHz: v })} ariaLabel="f_min (Hz)" />
            </Field>
            <Field label="f_max (Hz)">
              <TextInput value={state.warburgFMaxHz} placeholder="不限" onChange={(v) => set({ warburgFMaxHz: v })} ariaLabel="f_max (Hz)" />
            </Field>
          </div>
          <Field label="热力学换算模式">
            <Select
              value={state.warburgMode}
              options={[
                ['ideal_dilute', '理想稀固溶近似 (RT / nFc)'],
                ['thermodynamic_slope', '热力学斜率 |dEeq/dc|'],
              ]}
              onChange={(v) => set({ warburgMode: v })}
              ariaLabel="热力学换算模式"
            />
          </Field>
          <div className="vqx-dv-row">
            <Field label="电子数 n">
              <TextInput value={state.electronCount} onChange={(v) => set({ electronCount: v })} />
            </Field>
            <Field label="温度 T (°C)">
              <TextInput value={state.temperatureC} onChange={(v) => set({ temperatureC: v })} />
            </Field>
          </div>
          {state.warburgMode === 'ideal_dilute' ? (
            <div className="vqx-dv-row">
              <Field label="活性浓度 c">
                <TextInput value={state.concentrationValue} onChange={(v) => set({ concentrationValue: v })} ariaLabel="活性浓度 c" />
              </Field>
              <Field label="浓度单位">
                <Select
                  value={state.concentrationUnit}
                  options={[['mol_L', 'mol·L⁻¹'], ['mol_cm3', 'mol·cm⁻³'], ['mol_m3', 'mol·m⁻³']]}
                  onChange={(v) => set({ concentrationUnit: v })}
                />
              </Field>
            </div>
          ) : (
            <>
              <div className="vqx-dv-row">
                <Field label="热力学斜率 |dE_eq/dc|">
                  <TextInput value={state.absDeDcValue} placeholder="输入正数" onChange={(v) => set({ absDeDcValue: v })} ariaLabel="热力学斜率 |dE_eq/dc|" />
                </Field>
                <Field label="|dE/dc| 单位">
                  <Select
                    value={state.absDeDcUnit}
                    options={[['V_m3_mol', 'V·m³·mol⁻¹'], ['V_cm3_mol', 'V·cm³·mol⁻¹']]}
                    onChange={(v) => set({ absDeDcUnit: v })}
                  />
                </Field>
              </div>
              {props.onPullOcvSlope && (
                <button type="button" className="vqx-dv-btn" onClick={() => void pullSlope()}>
                  自动估算 |dE/dc|
                </button>
              )}
            </>
          )}
          {w && (
            <div style={{ marginTop: 8 }}>
              <div className="vqx-dv-figures">
                <div className="vqx-dv-figure">
                  <span className="vqx-dv-figure-label">
                    <MathText text="D_EIS (cm^2·s^-1)" />
                  </span>
                  <span className="vqx-dv-figure-value">
                    {w.diffusivityCm2PerS !== null ? formatScientific(w.diffusivityCm2PerS, { sigDigits: 4 }) : '拒算 / 缺参'}
                  </span>
                </div>
                <div className="vqx-dv-figure">
                  <span className="vqx-dv-figure-label">
                    斜率比 σ″/σ′ / <MathText text="R^2" />
                  </span>
                  <span className="vqx-dv-figure-value">
                    {w.slopeRatio !== null && !Number.isFinite(w.slopeRatio) ? '∞' : formatFixed(w.slopeRatio, 3)} / {formatFixed(w.rSquaredReal, 4)}
                  </span>
                </div>
              </div>
              {w.qcMessages.length > 0 && <p className="vqx-dv-msg"><SymbolText text={w.qcMessages[0]} /></p>}
              {w.qcMessages.length > 1 && (
                <>
                  <button type="button" className="vqx-dv-btn vqx-dv-btn--ghost" onClick={() => setExpanded(!expanded)}>
                    {expanded ? '收起其余判据' : `展开其余 ${w.qcMessages.length - 1} 项判据`}
                  </button>
                  {expanded &&
                    w.qcMessages.slice(1).map((m, i) => (
                      <p key={i} className="vqx-dv-msg">
                        <SymbolText text={m} />
                      </p>
                    ))}
                </>
              )}
            </div>
          )}
        </section>
      )}

      {state.subView === 'capacitance_conductivity' && (
        <section className="vqx-dv-card">
          <h4>电导率与支路参数</h4>
          <Field label="几何标定方式">
            <Select
              value={state.geometryMode}
              options={[
                ['pellet_area_thickness', '样片/隔膜厚度 L + 面积 A'],
                ['cell_constant', '电导池常数 Kcell (cm⁻¹)'],
              ]}
              onChange={(v) => set({ geometryMode: v })}
            />
          </Field>
          {state.geometryMode === 'pellet_area_thickness' ? (
            <div className="vqx-dv-row">
              <Field label="厚度 L">
                <TextInput value={state.thicknessValue} onChange={(v) => set({ thicknessValue: v })} />
              </Field>
              <Field label="厚度单位">
                <Select value={state.thicknessUnit} options={[['um', 'μm'], ['mm', 'mm'], ['cm', 'cm']]} onChange={(v) => set({ thicknessUnit: v })} />
              </Field>
            </div>
          ) : (
            <Field label="池常数 K_cell (cm^-1)">
              <TextInput value={state.cellConstantCmInv} onChange={(v) => set({ cellConstantCmInv: v })} />
            </Field>
          )}
          <Field label="体相电阻 R_b 来源">
            <Select
              value={state.rbSource}
              options={[
                ['fit_Rs', '拟合串联欧姆电阻 Rs'],
                ['fit_Rsei', '拟合晶界/界面膜电阻 RSEI'],
                ['fit_Rct', '拟合极化电阻 Rct'],
                ['hf_real_intercept', '高频实轴截距估算'],
                ['manual', '手动输入 Rb'],
              ]}
              onChange={(v) => set({ rbSource: v })}
            />
          </Field>
          {state.rbSource === 'manual' && (
            <Field label="手动 R_b (Ω)">
              <TextInput value={state.manualRbOhm} onChange={(v) => set({ manualRbOhm: v })} />
            </Field>
          )}
          <label className="vqx-dv-field" style={{ flexDirection: 'row', gap: 6, marginTop: 6 }}>
            <input type="checkbox" checked={state.customBranchEnabled} onChange={(e) => set({ customBranchEnabled: e.target.checked })} />
            追加手动 R∥CPE 支路换算
          </label>
          {state.customBranchEnabled && (
            <div className="vqx-dv-row">
              <TextInput value={state.customRsOhm} placeholder="Rs,eff (Ω)" onChange={(v) => set({ customRsOhm: v })} ariaLabel="Rs,eff (Ω)" />
              <TextInput value={state.customRpOhm} placeholder="Rp (Ω)" onChange={(v) => set({ customRpOhm: v })} ariaLabel="Rp (Ω)" />
              <TextInput value={state.customQ} placeholder="Q (S·sⁿ)" onChange={(v) => set({ customQ: v })} ariaLabel="Q (S·sⁿ)" />
              <TextInput value={state.customAlpha} placeholder="α (0~1)" onChange={(v) => set({ customAlpha: v })} ariaLabel="α (0~1)" />
            </div>
          )}
          <h4 style={{ marginTop: 10 }}>
            <MathText text="多孔电极 TLM 迂曲度参数 (κ_0 与 ε)" />
          </h4>
          <div className="vqx-dv-row">
            <Field label="本体电导率 κ_0 (mS·cm^-1)">
              <TextInput
                value={state.bulkElectrolyteMsCm}
                placeholder="如 10"
                onChange={(v) => set({ bulkElectrolyteMsCm: v, tortuosityAssumptionsConfirmed: true })}
                ariaLabel="本体电导率 κ_0"
              />
            </Field>
            <Field label="孔隙率 ε (0~1)">
              <TextInput
                value={state.electrodePorosity}
                placeholder="如 0.35"
                onChange={(v) => set({ electrodePorosity: v, tortuosityAssumptionsConfirmed: true })}
                ariaLabel="孔隙率 ε"
              />
            </Field>
          </div>
          <div className="vqx-dv-row" style={{ marginTop: 6 }}>
            {KAPPA_PRESETS.map(([label, value]) => (
              <button
                key={value}
                type="button"
                className="vqx-dv-chip"
                data-active={state.tortuosityAssumptionsConfirmed && state.bulkElectrolyteMsCm.trim() === value}
                onClick={() => set({ bulkElectrolyteMsCm: value, tortuosityAssumptionsConfirmed: true })}
              >
                <MathText text={label} />
              </button>
            ))}
          </div>
          {usingDefaults && <p className="vqx-dv-note"><MathText text="默认假设 κ_0 = 10 mS·cm^-1、ε = 0.35，拟合 TLM R_ion 后请按实际电解液与孔隙率确认" /></p>}
        </section>
      )}

      {state.subView === 'complex_capacitance' && (
        <section className="vqx-dv-card">
          <h4>复电容变换配置</h4>
          <Field label="阻抗口径">
            <Select
              value={state.capMode}
              options={[
                ['raw_cell', '原始全电池阻抗 Z(ω)'],
                ['interfacial_sub_rs_l', '界面阻抗 (扣除串联 Rs 与 jωL)'],
              ]}
              onChange={(v) => set({ capMode: v })}
            />
          </Field>
          <div className="vqx-dv-row">
            <Field label="扣除 R_s (Ω)">
              <TextInput value={state.subRsOhm} placeholder={fitRs !== null ? formatAdaptive(fitRs, 4) : '0'} onChange={(v) => set({ subRsOhm: v })} />
            </Field>
            <Field label="扣除 L (H)">
              <TextInput value={state.subInductanceH} placeholder={fitL !== null ? formatAdaptive(fitL, 3) : '0'} onChange={(v) => set({ subInductanceH: v })} />
            </Field>
          </div>
          <Field label="纵轴归一化单位">
            <Select
              value={state.capUnitMode}
              options={[
                ['F', '绝对电容 (μF)'],
                ['uF_cm2', '面积比电容 (μF·cm⁻²)'],
                ['mF_g', '质量比电容 (mF·g⁻¹)'],
              ]}
              onChange={(v) => set({ capUnitMode: v })}
            />
          </Field>
          <Field label="活性物质质量 m (g)">
            <TextInput value={state.activeMassG} placeholder="选填" onChange={(v) => set({ activeMassG: v })} />
          </Field>
        </section>
      )}

      {state.subView === 'mott_schottky' && (
        <section className="vqx-dv-card">
          <h4>Mott-Schottky 空间电荷配置</h4>
          <div className="vqx-dv-row">
            <Field label="探针频率 f (Hz)">
              <TextInput value={state.msProbeFreqHz} onChange={(v) => set({ msProbeFreqHz: v })} />
            </Field>
            <Field label="相对介电常数 ε_r">
              <TextInput value={state.msEpsilonR} placeholder="如 12" onChange={(v) => set({ msEpsilonR: v })} />
            </Field>
          </div>
          <Field label="界面电容提取模型">
            <Select
              value={state.msExtractionMode}
              options={[
                ['parallel_sub_rs', '并联模型（扣除 Rs 后 Y″/ω，推荐钝化膜）'],
                ['series', '串联模型（−1 / ωZ″）'],
              ]}
              onChange={(v) => set({ msExtractionMode: v })}
            />
          </Field>
          <div className="vqx-dv-row">
            <Field label="耗尽区下限 E_min (V)">
              <TextInput value={state.msEMinV} placeholder="自动搜寻线性段" onChange={(v) => set({ msEMinV: v })} />
            </Field>
            <Field label="耗尽区上限 E_max (V)">
              <TextInput value={state.msEMaxV} placeholder="自动搜寻线性段" onChange={(v) => set({ msEMaxV: v })} />
            </Field>
          </div>
        </section>
      )}

      <button
        type="button"
        className="vqx-dv-btn"
        disabled={!spectrum || !!props.busyText || exporting}
        title={props.busyText ?? undefined}
        onClick={() => void doExport()}
      >
        导出物理派生量工作簿 (.xlsx)
      </button>
    </div>
  );
}
