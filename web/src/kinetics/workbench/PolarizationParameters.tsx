// The parameter panel of the polarization page: reaction, temperature, area and mass with their
// header fallbacks, custom equilibrium, corrosion constants, references, iR compensation, the
// symmetric-cell windows, the Tafel window and the Koutecký–Levich inputs.
import { PhysSymbol } from '../../shell/bridge/MathText';
import type { Dispatch, SetStateAction } from 'react';
import { REFERENCE_ELECTRODES } from '../../eis/physics/sampleProfile';
import { defaultPolarizationAreaCm2, defaultPolarizationConfig, lprLinearLimitMv, type PolarizationConfig } from '../analysis';
import { DecimalTextField, SelectField } from './fields';
import { CORROSION_PRESETS, SYMMETRIC_DISK_PRESETS, parseFinite, parseNonNegative, parsePositive, type DecimalParser, type InEffect } from './pageLogic';

export const POLARIZATION_REACTIONS: readonly (readonly [PolarizationConfig['reaction'], string])[] = [
  ['symmetric_cell', '对称电池极化 (Li||Li, Zn||Zn, Na||Na)'],
  ['OER', 'OER 析氧反应 (E° = 1.229 V vs. RHE)'],
  ['HER', 'HER 析氢反应 (E° = 0.000 V vs. RHE)'],
  ['ORR', 'ORR 氧还原反应 (E° = 1.229 V vs. RHE)'],
  ['HOR', 'HOR 氢氧化反应 (E° = 0.000 V vs. RHE)'],
  ['corrosion', '金属腐蚀动电位极化 (Evans & Stern-Geary)'],
  ['custom', '自定义平衡电位 Eeq'],
];

const DEFAULT_MASS_MG = defaultPolarizationConfig.activeMassMg;
const vsText = (label: string) => label.replace(/\bvs /g, 'vs. ');
const percent: DecimalParser = (t) => {
  const v = parseFinite(t);
  return v === null ? null : Math.min(100, Math.max(0, v));
};

/** The area and mass a reaction change leaves, by the override and fallback flags. */
export function reactionChange(config: PolarizationConfig, reaction: PolarizationConfig['reaction']): PolarizationConfig {
  const symmetric = reaction === 'symmetric_cell';
  return {
    ...config,
    reaction,
    electrodeAreaCm2: config.overrideHeaderArea ? config.electrodeAreaCm2 : config.disableHeaderlessAreaFallback ? null : defaultPolarizationAreaCm2(reaction),
    activeMassMg: config.overrideHeaderMass ? config.activeMassMg : symmetric || config.disableHeaderlessMassFallback ? null : DEFAULT_MASS_MG,
  };
}

/** The LPR half window after n or the series flag changed: at most the linear limit. */
export function lowerLprWindow(config: PolarizationConfig, n: number, series: boolean): PolarizationConfig {
  const limit = lprLinearLimitMv(config.temperatureC, n || 1, series);
  return { ...config, symmetricElectronNumberN: n, symmetricTwoElectrodeSeries: series, lprHalfWindowMv: Math.min(config.lprHalfWindowMv, limit) };
}

export function PolarizationParameters(props: {
  config: PolarizationConfig;
  setConfig: Dispatch<SetStateAction<PolarizationConfig>> | ((update: (c: PolarizationConfig) => PolarizationConfig) => void);
  onExtractEcsa: () => void;
  onPullRuFromEis?: () => number | null;
  /** Area and mass as they act on the loaded curves (a file header can supply them); none without curves. */
  inEffect?: { area: InEffect | null; mass: InEffect | null };
}) {
  const { config } = props;
  const areaInEffect = props.inEffect?.area ?? null;
  const massInEffect = props.inEffect?.mass ?? null;
  const setConfig = props.setConfig as (update: (c: PolarizationConfig) => PolarizationConfig) => void;
  const patch = (p: Partial<PolarizationConfig>) => setConfig((c) => ({ ...c, ...p }));
  const symmetric = config.reaction === 'symmetric_cell';
  const corrosion = config.reaction === 'corrosion';
  const series = config.symmetricTwoElectrodeSeries !== false;
  const limit = lprLinearLimitMv(config.temperatureC, config.symmetricElectronNumberN || 1, series);
  const areaFlags = config.overrideHeaderArea || config.disableHeaderlessAreaFallback;
  const massFlags = config.overrideHeaderMass || config.disableHeaderlessMassFallback;
  return (
    <aside className="kin-inspector" data-testid="pol-parameters">
      <h3>{symmetric ? '对称电池与极片参数' : '反应体系与参比换算'}</h3>
      <SelectField label="电极反应类型" value={config.reaction} options={POLARIZATION_REACTIONS} onChange={(v) => setConfig((c) => reactionChange(c, v))} />
      {symmetric && (
        <SelectField label="金属离子价态 n" value={config.symmetricElectronNumberN === 2 ? 2 : 1}
          options={[[1, ' n = 1 (Li / Na / K)'], [2, ' n = 2 (Zn / Mg / Ca)']]} onChange={(n) => setConfig((c) => lowerLprWindow(c, n, c.symmetricTwoElectrodeSeries !== false))} />
      )}
      <DecimalTextField label="测试温度 T (°C)" min={-80} max={600} keepOnNone value={config.temperatureC} onCommit={(v) => v !== null && patch({ temperatureC: v })} />
      {symmetric && (
        <label className="kin-check">
          <input type="checkbox" checked={series} onChange={(e) => setConfig((c) => lowerLprWindow(c, c.symmetricElectronNumberN, e.target.checked))} />
          <PhysSymbol text="双电极对称串联折算 (V_{cell} = 2η_{单侧} + iR_u)" />
        </label>
      )}
      <DecimalTextField label={symmetric ? '极片有效面积 A (cm²)' : '电极面积 A (cm²)'} value={areaInEffect ? areaInEffect.value : config.electrodeAreaCm2}
        onCommit={(v) => {
          // Leaving the field with the value already in effect keeps its origin (a header stays a header).
          if (!config.overrideHeaderArea && areaInEffect && v === areaInEffect.value) return;
          patch({ electrodeAreaCm2: v, overrideHeaderArea: true, disableHeaderlessAreaFallback: false });
        }} />
      {areaInEffect && <p className="kin-note" data-testid="pol-area-in-effect">{areaInEffect.note}</p>}
      {(symmetric || areaFlags) && (
        <div className="kin-presets">
          {symmetric &&
            SYMMETRIC_DISK_PRESETS.map(([label, area]) => (
              <button key={label} type="button" aria-pressed={config.overrideHeaderArea && Math.abs((config.electrodeAreaCm2 ?? NaN) - area) < 0.001}
                onClick={() => patch({ electrodeAreaCm2: area, overrideHeaderArea: true, disableHeaderlessAreaFallback: false })}>{label}</button>
            ))}
          {areaFlags && (
            <button type="button" onClick={() => patch({ overrideHeaderArea: false, disableHeaderlessAreaFallback: false, electrodeAreaCm2: defaultPolarizationAreaCm2(config.reaction) })}>优先表头面积</button>
          )}
        </div>
      )}
      <DecimalTextField label={symmetric ? '活性质量 m (mg，比质量电流文件换算用)' : '活性质量 m (mg)'} placeholder="优先表头" value={massInEffect ? massInEffect.value : config.activeMassMg}
        onCommit={(v) => {
          if (!config.overrideHeaderMass && massInEffect && v === massInEffect.value) return;
          patch({ activeMassMg: v, overrideHeaderMass: v !== null, ...(v === null && !symmetric ? { disableHeaderlessMassFallback: true } : {}) });
        }} />
      {massInEffect && <p className="kin-note" data-testid="pol-mass-in-effect">{massInEffect.note}</p>}
      {massFlags && (
        <div className="kin-presets">
          <button type="button" onClick={() => patch({ overrideHeaderMass: false, disableHeaderlessMassFallback: false, activeMassMg: symmetric ? null : DEFAULT_MASS_MG })}>优先表头质量</button>
        </div>
      )}
      {config.reaction === 'custom' && (
        <>
          <DecimalTextField label="平衡电位 E_eq (V)" step={0.001} keepOnNone value={config.customEquilibriumPotentialV} onCommit={(v) => v !== null && patch({ customEquilibriumPotentialV: v })} />
          <SelectField label="极化反应极性" value={config.customReactionPolarity} onChange={(v) => patch({ customReactionPolarity: v })}
            options={[['auto', '自动识别分支'], ['anodic', '阳极氧化 (j > 0)'], ['cathodic', '阴极还原 (j < 0)']]} />
        </>
      )}
      {corrosion && (
        <>
          <label className="kin-field">
            <span>常用金属/合金腐蚀参数预设</span>
            <select aria-label="常用金属/合金腐蚀参数预设" value="" onChange={(e) => {
              const p = CORROSION_PRESETS.find((q) => q.id === e.target.value);
              if (p) patch({ corrosionEquivalentWeightG: p.ew, corrosionDensityGPerCm3: p.rho });
            }}>
              <option value="">选择材质填入当量 EW 与密度 ρ…</option>
              {CORROSION_PRESETS.map((p) => (
                <option key={p.id} value={p.id}>{p.label}</option>
              ))}
            </select>
          </label>
          <div className="kin-field-row">
            <DecimalTextField label="当量质量 EW (g·eq⁻¹)" min={0.1} step={0.01} parse={parsePositive} keepOnNone value={config.corrosionEquivalentWeightG} onCommit={(v) => v !== null && patch({ corrosionEquivalentWeightG: v })} />
            <DecimalTextField label="材料密度 ρ (g·cm⁻³)" parse={parsePositive} keepOnNone value={config.corrosionDensityGPerCm3} onCommit={(v) => v !== null && patch({ corrosionDensityGPerCm3: v })} />
          </div>
          <DecimalTextField label="LPR 线性极化半窗 (±mV vs. E_corr)" min={5} max={50} parse={parsePositive} keepOnNone value={Number.isFinite(config.lprHalfWindowMv) ? config.lprHalfWindowMv : null}
            onCommit={(v) => v !== null && patch({ lprHalfWindowMv: v })} />
        </>
      )}
      {!symmetric && (
        <>
          <SelectField label="测量参比电极" value={config.measuredReference} options={REFERENCE_ELECTRODES.map((r) => [r.id, vsText(r.shortLabel)] as const)} onChange={(v) => patch({ measuredReference: v })} />
          <SelectField label="目标电位标尺" value={config.targetReference} options={REFERENCE_ELECTRODES.map((r) => [r.id, vsText(r.shortLabel)] as const)} onChange={(v) => patch({ targetReference: v })} />
          <DecimalTextField label="电解液 pH" step={0.1} value={config.electrolytePh} onCommit={(v) => patch({ electrolytePh: v })} />
        </>
      )}
      <div className="kin-field-row">
        <DecimalTextField label="溶液电阻 R_u (Ω)" placeholder="0" parse={parseNonNegative} value={config.ruOhm} onCommit={(v) => patch({ ruOhm: v })} />
        <DecimalTextField label="iR_u 补偿比例 (%)" min={0} max={100} step={5} parse={percent} keepOnNone value={config.irCompensationPct} onCommit={(v) => v !== null && patch({ irCompensationPct: v })} />
      </div>
      <label className="kin-check">
        <input type="checkbox" checked={config.invertCurrentPolarity} onChange={(e) => patch({ invertCurrentPolarity: e.target.checked })} />
        翻转原始电流符号（适配辰华极谱正阴极电流文件）
      </label>
      <div className="kin-presets">
        {props.onPullRuFromEis && (
          <button type="button" onClick={() => {
            const v = props.onPullRuFromEis?.();
            if (typeof v === 'number') patch({ ruOhm: v });
          }}><PhysSymbol text="引用 EIS R_s" /></button>
        )}
        {!symmetric && <button type="button" onClick={props.onExtractEcsa}>从多扫速 CV 提取 ECSA</button>}
      </div>
      {symmetric ? (
        <>
          <h3>微极化与切线拟合电位窗口</h3>
          <DecimalTextField label={`LPR 微极化线性半窗 (±mV vs. E_0，线性上限 ±${limit.toFixed(0)} mV)`} min={3} max={limit}
            value={Number.isFinite(config.lprHalfWindowMv) ? config.lprHalfWindowMv : null} onCommit={(v) => patch({ lprHalfWindowMv: v ?? NaN })} />
          <div className="kin-field-row">
            <DecimalTextField label="切线下限 |ΔE|_min (mV)" placeholder="自动寻优" value={config.symmetricEtaMinMv} onCommit={(v) => patch({ symmetricEtaMinMv: v })} />
            <DecimalTextField label="切线上限 |ΔE|_max (mV)" placeholder="自动寻优" value={config.symmetricEtaMaxMv} onCommit={(v) => patch({ symmetricEtaMaxMv: v })} />
          </div>
          {(config.symmetricEtaMinMv !== null || config.symmetricEtaMaxMv !== null) && (
            <div className="kin-presets">
              <button type="button" onClick={() => patch({ symmetricEtaMinMv: null, symmetricEtaMaxMv: null })}>恢复自动切线窗口</button>
            </div>
          )}
        </>
      ) : (
        <>
          <h3>Tafel 窗口与传质修正</h3>
          <div className="kin-field-row">
            <DecimalTextField label="j_min (mA·cm⁻²)" placeholder="自动搜索" value={config.tafelJMinMaCm2} onCommit={(v) => patch({ tafelJMinMaCm2: v })} />
            <DecimalTextField label="j_max (mA·cm⁻²)" placeholder="自动搜索" value={config.tafelJMaxMaCm2} onCommit={(v) => patch({ tafelJMaxMaCm2: v })} />
          </div>
          <label className="kin-check">
            <input type="checkbox" checked={config.enableMassTransportCorrection} onChange={(e) => patch({ enableMassTransportCorrection: e.target.checked })} />
            <PhysSymbol text="启用 Koutecký-Levich 传质修正 j_k = j · j_L / (j_L − j)" />
          </label>
          {config.enableMassTransportCorrection && (
            <DecimalTextField label="极限电流密度 |j_L| (mA·cm⁻²)（留空取平台极值）" placeholder="自动提取扩散受限极值" parse={parsePositive} value={config.manualLimitingJMaCm2}
              onCommit={(v) => patch({ manualLimitingJMaCm2: v })} />
          )}
          {!corrosion && (
            <>
              <DecimalTextField label="K-L 采样电位 (V)" value={Number.isFinite(config.klProbePotentialV) ? config.klProbePotentialV : null} onCommit={(v) => patch({ klProbePotentialV: v ?? NaN })} />
              <DecimalTextField label="扩散系数 D (cm²·s⁻¹)" parse={parsePositive} keepOnNone value={config.klDiffusivityCm2PerS} onCommit={(v) => v !== null && patch({ klDiffusivityCm2PerS: v })} />
              <div className="kin-field-row">
                <DecimalTextField label="运动黏度 ν (cm²·s⁻¹)" parse={parsePositive} keepOnNone value={config.klKinematicViscosityCm2PerS} onCommit={(v) => v !== null && patch({ klKinematicViscosityCm2PerS: v })} />
                <DecimalTextField label="本体浓度 c (mol·cm⁻³)" parse={parsePositive} keepOnNone value={config.klBulkConcentrationMolCm3} onCommit={(v) => v !== null && patch({ klBulkConcentrationMolCm3: v })} />
              </div>
            </>
          )}
        </>
      )}
    </aside>
  );
}
