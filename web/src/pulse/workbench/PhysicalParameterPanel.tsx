// The physical and geometric facts of one GITT file: the four geometry input modes, the material
// constants, the reference capacity, the initial state of charge and the manual regression window.
// Every field hands its raw text (Qref and SOC their parsed value) to its action; parsing, checks
// and storage belong to the recipe setup.
import { codeText } from '../../shell/codePhrases';
import { plainSymbolText } from '../../shell/chart/SymbolText';
import { useId, useRef, type ReactNode } from 'react';
import { PhysSymbol } from '../../shell/bridge/MathText';
import { SlidingPill, useSlidingIndicator } from '../../shell/bridge/viewState';
import type { PulseAnalysisSettings } from '../science/analysisSettings';
import type { DatasetGeometry, DatasetRecipeSelection, PulseRecipe, RecipePlan } from '../science/recipe';
import {
  GEOMETRY_INPUT_MODES,
  initialSocFromText,
  MOBILE_ION_CHOICES,
  qrefOverrideFromMah,
  sig6,
  type MaterialParameterKey,
  type SocOverride,
  type SphericalRecommendation,
} from './recipeSetup';

export interface PhysicalParameterActions {
  setGeometryInputMode(mode: string): void;
  applySphericalRecommendation(typicalRadiusUm: number | null): void;
  setParticleRadius(text: string, source?: string): void;
  setParticleDiameter(text: string): void;
  setArea(text: string): void;
  setDiameter(text: string): void;
  setCoatingThickness(text: string): void;
  setCoatedSides(sides: 1 | 2): void;
  setActiveMassOverride(sourceFileHash: string, text: string): void;
  setMaterialParameter(profileId: string, key: MaterialParameterKey, text: string): void;
  setDatasetSocOverride(sourceFileHash: string, fields: SocOverride): void;
  setRegressionWindowValue(side: 'startS' | 'endS', text: string): void;
}

export interface PhysicalParameterPanelProps {
  geometry: DatasetGeometry;
  sphericalRecommendation: SphericalRecommendation | null;
  materialProfileId: string | null;
  typicalParticleRadiusUm: number | null;
  particleDiameterDraft: string;
  coatedSides: 1 | 2;
  activeMassMg: number | null;
  densityGPerCm3: number | null;
  molarMassGPerMol: number | null;
  molarVolumeCm3PerMol: number | null;
  theoreticalCapacityMahPerG: number | null;
  qrefOverrideMah: number | null;
  initialSocPct: number | null;
  referenceQrefAh: number | null;
  mobileIon: string;
  isCustom: boolean;
  isSpherical: boolean;
  recipe: PulseRecipe;
  plan: RecipePlan;
  selection: DatasetRecipeSelection | undefined;
  materialParameters: PulseRecipe['materialParametersByProfileId'][string] | undefined;
  customParameters: PulseRecipe['materialParametersByProfileId'][string] | undefined;
  blockingCodes: ReadonlySet<string>;
  settings: PulseAnalysisSettings;
  disabled?: boolean;
  actions: PhysicalParameterActions;
}

// Numbers shown in an input: floating noise (0.0042 × 1000) removed, empty for none.
const shown = (v: number | null | undefined): number | '' => (typeof v === 'number' && Number.isFinite(v) ? Number(v.toPrecision(12)) : '');

interface FieldProps {
  label: string;
  unit?: string;
  note?: ReactNode;
  children: (id: string) => ReactNode;
}

function Field({ label, unit, note, children }: FieldProps) {
  const id = useId();
  return (
    <div className="pulse-param">
      <label className="pulse-param__label" htmlFor={id}>
        <PhysSymbol text={label} />
      </label>
      <div className="pulse-param__control">
        {children(id)}
        {unit && <span className="pulse-param__unit">{unit}</span>}
      </div>
      {note && <div className="pulse-param__note">{note}</div>}
    </div>
  );
}

interface NumberInputProps {
  id: string;
  value: number | '' | string;
  min: number;
  max?: number;
  step?: string;
  placeholder?: string;
  invalid?: boolean;
  disabled?: boolean;
  onText: (text: string) => void;
}

function NumberInput({ id, value, min, max, step = 'any', placeholder, invalid, disabled, onText }: NumberInputProps) {
  return (
    <input
      id={id}
      type="number"
      inputMode="decimal"
      step={step}
      min={min}
      max={max}
      value={value}
      placeholder={placeholder}
      disabled={disabled}
      aria-invalid={invalid || undefined}
      className={invalid ? 'is-invalid' : undefined}
      onChange={(e) => onText(e.target.value)}
    />
  );
}

export function PhysicalParameterPanel(p: PhysicalParameterPanelProps) {
  const { geometry: g, actions: a, plan, blockingCodes: codes } = p;
  const mode = g.inputMode;
  const hash = plan.sourceFileHash;
  const groupRef = useRef<HTMLDivElement>(null);
  const indicator = useSlidingIndicator(groupRef, mode);
  const planar = mode === 'area' || mode === 'diameter';
  const noMaterial = !p.materialProfileId;
  const profileId = p.materialProfileId ?? '';
  const userParams = p.materialParameters;
  const override = p.selection?.activeMassOverrideMg;
  const hasOverride = override !== null && override !== undefined;
  const densityPlaceholder = p.isCustom ? (mode === 'spherical_particle' || mode === 'direct_thickness' ? '可选' : '必填（g·cm⁻³）') : '输入密度';
  const areaNote = '使用几何接触面积（非 BET 比表面积）；涂布面数决定有效固液界面 S。';
  const setMaterial = (key: MaterialParameterKey) => (text: string) => a.setMaterialParameter(profileId, key, text);
  const window = p.settings.regressionManualWindow;

  return (
    <div className="pulse-params">
      <div className="pulse-params__head">
        <h3>可确认或修改的物理与几何参数</h3>
        <p className="pulse-muted"><PhysSymbol text="支持圆片直径、几何面积、直接输入涂层厚度 L 与球形颗粒特征长度 L_eff (R_p/3) 四种 WH 几何模型。" /></p>
      </div>
      <div className="pulse-segmented" role="group" aria-label="极片与颗粒几何输入方式" ref={groupRef}>
        <SlidingPill metrics={indicator} className="pulse-segmented__pill" />
        {GEOMETRY_INPUT_MODES.map((m) => (
          <button key={m.mode} type="button" data-tab-key={m.mode} aria-pressed={mode === m.mode} className={mode === m.mode ? 'is-active' : ''} disabled={p.disabled} onClick={() => a.setGeometryInputMode(m.mode)}>
            <PhysSymbol text={m.label} />
          </button>
        ))}
      </div>
      {p.sphericalRecommendation && (
        <div className="pulse-params__hint">
          <span>{p.sphericalRecommendation.shortLabel} 推荐颗粒模型（当前暂用平面等效实时出图）</span>
          <button type="button" className="pulse-chip" disabled={p.disabled} onClick={() => a.applySphericalRecommendation(p.sphericalRecommendation!.typicalRadiusUm)}>
            {p.sphericalRecommendation.typicalRadiusUm === null ? '切为球形模型' : `切为球形模型（参考 R_p = ${p.sphericalRecommendation.typicalRadiusUm} μm）`}
          </button>
        </div>
      )}

      <div className="pulse-params__grid" data-testid="geometry-fields">
        {mode === 'spherical_particle' && (
          <>
            <Field
              label="活性颗粒半径 R_p"
              unit="μm"
              note={
                <>
                  <p><PhysSymbol text="球形颗粒模型按 D = (4/πτ)·(R_p/3)²·(ΔE_s/ΔE_τ)² 计算；多晶材料需区分一次晶粒与二次团聚体半径。" /></p>
                  {g.particleRadiusUm == null && p.typicalParticleRadiusUm !== null && (
                    <button type="button" className="pulse-chip" onClick={() => a.setParticleRadius(String(p.typicalParticleRadiusUm), 'preset_example')}>
                      填入示例参考 R_p = {p.typicalParticleRadiusUm} μm
                    </button>
                  )}
                </>
              }
            >
              {(id) => (
                <NumberInput id={id} value={shown(g.particleRadiusUm)} min={0.000001} placeholder="例如 5.0" disabled={p.disabled}
                  invalid={codes.has('particle_radius_required') || codes.has('particle_radius_invalid')} onText={(t) => a.setParticleRadius(t)} />
              )}
            </Field>
            <Field label="中位粒径 D_50（便捷换算 R_p = D_50 / 2）" unit="μm" note={<p><PhysSymbol text="输入 SEM / 激光粒度 D_50 后自动同步写入 R_p = D_50 / 2。" /></p>}>
              {(id) => <NumberInput id={id} value={p.particleDiameterDraft} min={0.000001} placeholder="例如 10.0" disabled={p.disabled} onText={a.setParticleDiameter} />}
            </Field>
          </>
        )}
        {mode === 'direct_thickness' && (
          <>
            <Field label="实测极片涂层/薄膜厚度 L" unit="μm" note={<p><PhysSymbol text="直接采用实测截面厚度 L 计算 D = (4/πτ)·L²·(ΔE_s/ΔE_τ)²，无需活性质量与骨架密度。" /></p>}>
              {(id) => (
                <NumberInput id={id} value={shown(g.coatingThicknessUm)} min={0.001} placeholder="例如 45.0" disabled={p.disabled}
                  invalid={codes.has('coating_thickness_required') || codes.has('coating_thickness_invalid')} onText={a.setCoatingThickness} />
              )}
            </Field>
            <Field label="极片单面几何面积（可选）" unit="cm²" note={<p>选填以输出面积比阻抗与表观电流密度参考。</p>}>
              {(id) => <NumberInput id={id} value={shown(g.electrodeAreaCm2)} min={0.000001} placeholder="选填，如 1.131" disabled={p.disabled} onText={a.setArea} />}
            </Field>
          </>
        )}
        {mode === 'area' && (
          <Field label="极片单面几何面积" unit="cm²" note={<p>{areaNote}</p>}>
            {(id) => (
              <NumberInput id={id} value={shown(g.electrodeAreaCm2)} min={0.000001} placeholder="例如 1.131" disabled={p.disabled}
                invalid={codes.has('electrode_area_required') || codes.has('electrode_area_invalid')} onText={a.setArea} />
            )}
          </Field>
        )}
        {mode === 'diameter' && (
          <Field label="圆片直径" unit="mm" note={<p>{areaNote}</p>}>
            {(id) => (
              <NumberInput id={id} value={shown(g.electrodeDiameterMm)} min={0.000001} placeholder="例如 12.0" disabled={p.disabled}
                invalid={codes.has('electrode_diameter_required') || codes.has('electrode_diameter_invalid')} onText={a.setDiameter} />
            )}
          </Field>
        )}
        {planar && (
          <>
            <div className="pulse-param">
              <span className="pulse-param__label" id={`sides-${hash}`}>极片涂布面数</span>
              <div className="pulse-param__control" role="group" aria-labelledby={`sides-${hash}`}>
                {([1, 2] as const).map((n) => (
                  <button key={n} type="button" className={p.coatedSides === n ? 'is-active' : ''} aria-pressed={p.coatedSides === n} disabled={p.disabled} onClick={() => a.setCoatedSides(n)}>
                    {n === 1 ? '单面涂布 (1)' : '双面涂布 (2)'}
                  </button>
                ))}
              </div>
              <div className="pulse-param__note">
                <p><PhysSymbol text="双面涂布有效接触面积按 2×S_{单面} 计。" /></p>
                {p.recipe.cellConfiguration === 'full_cell' && p.coatedSides === 1 && (
                  <button type="button" className="pulse-link" onClick={() => a.setCoatedSides(2)}>全电池若为双面涂布，点此切换双面</button>
                )}
              </div>
            </div>
            <Field
              label="活性物质质量"
              unit="mg"
              note={<p>{hasOverride ? '当前为用户修改值；清空可恢复文件自动值。' : `当前来源：${plan.resolved.activeMassSourceId ? codeText(plan.resolved.activeMassSourceId) : '文件证据待确认'}；清空保持自动值。`}</p>}
            >
              {(id) => (
                <NumberInput id={id} value={shown(p.activeMassMg)} min={0.000001} placeholder="从测试文件自动读取" disabled={p.disabled}
                  invalid={codes.has('active_mass_override_invalid') || codes.has('active_mass_metadata_missing')} onText={(t) => a.setActiveMassOverride(hash, t)} />
              )}
            </Field>
          </>
        )}
      </div>

      <div className="pulse-params__grid">
        <Field
          label="材料晶体/骨架密度 ρ"
          unit="g·cm⁻³"
          note={<p>{userParams?.densityGPerCm3 == null ? '当前使用材料默认值；修改后进入配置哈希。' : '当前为用户覆盖值；清空恢复预设默认。'}</p>}
        >
          {(id) => (
            <NumberInput id={id} value={shown(p.densityGPerCm3)} min={0.000001} placeholder={densityPlaceholder} disabled={p.disabled || noMaterial}
              invalid={codes.has('material_density_invalid') || codes.has('custom_material_density_required')} onText={setMaterial('densityGPerCm3')} />
          )}
        </Field>
        <Field label="材料摩尔质量 M" unit="g·mol⁻¹" note={<p><PhysSymbol text="当摩尔体积按 V_m = M/ρ 派生时，M 用于化学计量定义与审计。" /></p>}>
          {(id) => (
            <NumberInput id={id} value={shown(p.molarMassGPerMol)} min={0.000001} placeholder="输入摩尔质量" disabled={p.disabled || noMaterial}
              invalid={codes.has('material_molar_mass_invalid') || codes.has('custom_material_molar_mass_required')} onText={setMaterial('molarMassGPerMol')} />
          )}
        </Field>
        <Field label="显式摩尔体积覆盖 V_m（可选）" unit="cm³·mol⁻¹" note={<p><PhysSymbol text="填写后显式覆盖晶胞摩尔体积 V_m（用于精确质量归一化公式）。" /></p>}>
          {(id) => (
            <NumberInput id={id} value={shown(p.molarVolumeCm3PerMol)} min={0.001} placeholder="留空按 M/ρ 派生" disabled={p.disabled || noMaterial}
              invalid={codes.has('material_molar_volume_invalid')} onText={setMaterial('molarVolumeCm3PerMol')} />
          )}
        </Field>
        <Field label="理论比容量 Q_th" unit="mAh·g⁻¹" note={<p><PhysSymbol text="用于默认 m·Q_th 参考容量计算；也可在下方填入实测可逆容量 Q_ref。" /></p>}>
          {(id) => (
            <NumberInput id={id} value={shown(p.theoreticalCapacityMahPerG)} min={0.000001} placeholder={p.isCustom ? '可选（留空跳过 Qref）' : '输入比容量'}
              disabled={p.disabled || noMaterial} invalid={codes.has('material_theoretical_capacity_invalid')} onText={setMaterial('theoreticalSpecificCapacityMahPerG')} />
          )}
        </Field>
        <Field
          label="实测参考容量 Q_ref（覆盖 m·Q_th）"
          unit="mAh"
          note={
            <>
              <p><PhysSymbol text="小扰动比 ΔQ/Q_ref 与 SOC 轨迹优先采信实测可逆容量。" /></p>
              {typeof p.referenceQrefAh === 'number' && p.referenceQrefAh > 0 && (
                <button type="button" className="pulse-link" onClick={() => a.setDatasetSocOverride(hash, { qrefOverrideAh: p.referenceQrefAh })}>
                  引用参考 Q_ref ({(p.referenceQrefAh * 1000).toFixed(3)} mAh)
                </button>
              )}
            </>
          }
        >
          {(id) => (
            <NumberInput id={id} value={p.qrefOverrideMah === null ? '' : sig6(p.qrefOverrideMah)} min={0.0001} placeholder="留空按理论比容量算" disabled={p.disabled}
              onText={(t) => a.setDatasetSocOverride(hash, { qrefOverrideAh: qrefOverrideFromMah(t) })} />
          )}
        </Field>
        <Field label="初始荷电状态 SOC_0（可选）" unit="%" note={<p><PhysSymbol text="填写初始 SOC_0 后启用 GITT / DCR 荷电状态横轴（SOC %）。" /></p>}>
          {(id) => (
            <NumberInput id={id} value={shown(p.initialSocPct)} min={0} max={100} step="0.5" placeholder="如 100 或 0" disabled={p.disabled}
              onText={(t) => a.setDatasetSocOverride(hash, { initialSocPct: initialSocFromText(t) })} />
          )}
        </Field>
        {p.isCustom && (
          <>
            <Field label="自定义材料名称" note={<p>将显示在图表标签、审计报告及 Origin 导出的系列前缀中。</p>}>
              {(id) => (
                <input id={id} type="text" value={p.customParameters?.customDisplayName ?? ''} placeholder="例如 LiFe0.5Mn0.5PO4 / K-PBA" disabled={p.disabled}
                  onChange={(e) => a.setMaterialParameter('custom', 'customDisplayName', e.target.value)} />
              )}
            </Field>
            <Field label="迁移载流子类型" note={<p><PhysSymbol text="决定图谱纵轴与报告输出的扩散符号（如 D_Li⁺、D_Na⁺、D_Zn²⁺）。" /></p>}>
              {(id) => (
                <select id={id} aria-label="自定义材料迁移离子" value={p.mobileIon} disabled={p.disabled} onChange={(e) => a.setMaterialParameter('custom', 'mobileIon', e.target.value)}>
                  {MOBILE_ION_CHOICES.map((c) => <option key={c.value} value={c.value}>{plainSymbolText(c.label)}</option>)}
                </select>
              )}
            </Field>
          </>
        )}
      </div>

      <div className="pulse-params__window">
        <h4>回归验证窗口（可选）</h4>
        <p className="pulse-muted">
          <PhysSymbol text="只影响 E 对 t^{1/2} 回归诊断，不影响 endpoint、τ、中值电压、协议筛选或 DCR。" />
        </p>
        <p className="pulse-muted">单位：脉冲内经过时间 / s</p>
        <div className="pulse-params__grid">
          <Field label="手动回归起点" unit="s" note={<p>留空则不启用手动窗口。</p>}>
            {(id) => <NumberInput id={id} value={shown(window?.startS)} min={0} disabled={p.disabled} onText={(t) => a.setRegressionWindowValue('startS', t)} />}
          </Field>
          <Field label="手动回归终点" unit="s" note={<p>终点必须大于起点；不满足时只标记回归不可计算。</p>}>
            {(id) => <NumberInput id={id} value={shown(window?.endS)} min={0} disabled={p.disabled} onText={(t) => a.setRegressionWindowValue('endS', t)} />}
          </Field>
        </div>
      </div>
    </div>
  );
}
