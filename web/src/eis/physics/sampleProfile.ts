// The sample shared by all workbenches (system class, geometry, mass, temperature,
// reference electrode, uncompensated resistance), potentials on other reference scales,
// ohmic-drop correction and the thermodynamic slope |dE/dc| from equilibrium data.

import {
  COULOMB_PER_MAH,
  FARADAY_C_PER_MOL,
  GAS_CONSTANT_J_PER_MOL_K,
  LN10,
  ZERO_CELSIUS_K,
} from './constants';
import { readNumberText } from './types';

// ---------------------------------------------------------------------------------------
// Tables

export type ReferenceElectrodeId =
  | 'Li_LiPlus'
  | 'Na_NaPlus'
  | 'K_KPlus'
  | 'Zn_Zn2Plus'
  | 'RHE'
  | 'SHE'
  | 'Ag_AgCl_sat'
  | 'Ag_AgCl_3p5M'
  | 'Ag_AgCl_3M'
  | 'SCE_sat'
  | 'Hg_HgO_1M_KOH'
  | 'Hg_Hg2SO4_sat';

export type SolventClass = 'nonaqueous_alkali' | 'aqueous' | 'universal';

export interface ReferenceElectrode {
  id: ReferenceElectrodeId;
  label: string;
  shortLabel: string;
  solventClass: SolventClass;
  /** Potential vs SHE at 25 °C, V. */
  e0VsShe25CV: number;
  /** Temperature coefficient, V·K⁻¹. */
  dEdtVPerK: number;
  requiresPh: boolean;
}

export const REFERENCE_ELECTRODES: readonly ReferenceElectrode[] = [
  { id: 'Li_LiPlus', label: 'Li / Li⁺ (−3.040 V vs. SHE)', shortLabel: 'vs. Li/Li⁺', solventClass: 'nonaqueous_alkali', e0VsShe25CV: -3.0401, dEdtVPerK: 0, requiresPh: false },
  { id: 'Na_NaPlus', label: 'Na / Na⁺ (−2.714 V vs. SHE)', shortLabel: 'vs. Na/Na⁺', solventClass: 'nonaqueous_alkali', e0VsShe25CV: -2.714, dEdtVPerK: 0, requiresPh: false },
  { id: 'K_KPlus', label: 'K / K⁺ (−2.931 V vs. SHE)', shortLabel: 'vs. K/K⁺', solventClass: 'nonaqueous_alkali', e0VsShe25CV: -2.931, dEdtVPerK: 0, requiresPh: false },
  { id: 'Zn_Zn2Plus', label: 'Zn / Zn²⁺ (−0.762 V vs. SHE)', shortLabel: 'vs. Zn/Zn²⁺', solventClass: 'aqueous', e0VsShe25CV: -0.7618, dEdtVPerK: 0, requiresPh: false },
  { id: 'RHE', label: 'RHE 可逆氢电极 (随 pH 与温度变化)', shortLabel: 'vs. RHE', solventClass: 'aqueous', e0VsShe25CV: 0, dEdtVPerK: 0, requiresPh: true },
  { id: 'SHE', label: 'SHE 标准氢电极 (0.000 V)', shortLabel: 'vs. SHE', solventClass: 'universal', e0VsShe25CV: 0, dEdtVPerK: 0, requiresPh: false },
  { id: 'Ag_AgCl_sat', label: 'Ag / AgCl (饱和 KCl, +0.197 V @25°C)', shortLabel: 'vs. Ag/AgCl(sat)', solventClass: 'aqueous', e0VsShe25CV: 0.197, dEdtVPerK: -0.00101, requiresPh: false },
  { id: 'Ag_AgCl_3p5M', label: 'Ag / AgCl (3.5 M KCl, +0.205 V @25°C)', shortLabel: 'vs. Ag/AgCl(3.5M)', solventClass: 'aqueous', e0VsShe25CV: 0.205, dEdtVPerK: -0.00073, requiresPh: false },
  { id: 'Ag_AgCl_3M', label: 'Ag / AgCl (3.0 M KCl, +0.210 V @25°C)', shortLabel: 'vs. Ag/AgCl(3M)', solventClass: 'aqueous', e0VsShe25CV: 0.21, dEdtVPerK: -0.00065, requiresPh: false },
  { id: 'SCE_sat', label: 'SCE 饱和甘汞电极 (+0.241 V @25°C)', shortLabel: 'vs. SCE', solventClass: 'aqueous', e0VsShe25CV: 0.2412, dEdtVPerK: -0.00076, requiresPh: false },
  { id: 'Hg_HgO_1M_KOH', label: 'Hg / HgO (1.0 M KOH, +0.098 V @25°C)', shortLabel: 'vs. Hg/HgO', solventClass: 'aqueous', e0VsShe25CV: 0.098, dEdtVPerK: -0.00011, requiresPh: false },
  { id: 'Hg_Hg2SO4_sat', label: 'Hg / Hg₂SO₄ (饱和 K₂SO₄, +0.640 V @25°C)', shortLabel: 'vs. Hg/Hg₂SO₄', solventClass: 'aqueous', e0VsShe25CV: 0.64, dEdtVPerK: -0.0008, requiresPh: false },
];

export type SystemClassId =
  | 'battery_intercalation'
  | 'solid_electrolyte'
  | 'supercapacitor'
  | 'electrocatalysis'
  | 'corrosion_passivation';

export interface SystemClass {
  id: SystemClassId;
  label: string;
  shortLabel: string;
  defaultReference: ReferenceElectrodeId;
  defaultElectronCount: number;
  normalizationBasis: string;
  synergyHint: string;
}

export const SYSTEM_CLASSES: readonly SystemClass[] = [
  {
    id: 'battery_intercalation',
    label: '插层电池电极 (Li⁺ / Na⁺ / K⁺ / Zn²⁺)',
    shortLabel: '插层电池',
    defaultReference: 'Li_LiPlus',
    defaultElectronCount: 1,
    normalizationBasis: '比容量 mAh·g⁻¹ / 化学扩散系数 D̃ (cm²·s⁻¹) / ASR (Ω·cm²)',
    synergyHint: '循环可逆容量标定脉冲 SOC，低倍率 |dE/dQ| 自动注入 EIS Warburg 热力学斜率，跨表征同电位对齐 Rct 与 D(E)。',
  },
  {
    id: 'solid_electrolyte',
    label: '固态与聚合物电解质 (对称/阻塞池)',
    shortLabel: '固态电解质',
    defaultReference: 'Li_LiPlus',
    defaultElectronCount: 1,
    normalizationBasis: '体相电导率 σ (mS·cm⁻¹) / 活化能 Ea / 有效阳离子电导率 σ₊ = σ·t₊',
    synergyHint: 'EIS 提取体相 Rb 与前后界面阻抗 R0/Rss，联动 Bruce–Vincent 极化计算 t₊ 与有效阳离子电导率 σ₊，变温拟合 ln(σT)–1000/T。',
  },
  {
    id: 'supercapacitor',
    label: '超级电容器与赝电容电极 (EDLC / Pseudocap)',
    shortLabel: '超级电容',
    defaultReference: 'Ag_AgCl_sat',
    defaultElectronCount: 1,
    normalizationBasis: '比电容 F·g⁻¹ · mF·cm⁻² / 弛豫时间 τ₀ / Trasatti 内外电荷占比',
    synergyHint: 'EIS 复电容谱提取 τ₀ 与 C′(ω)，CV 联动积分比电容 C(v)、Dunn k₁v 包络与 Trasatti 内外表面电容分离，CC 提取恒流放电电容与 ESR。',
  },
  {
    id: 'electrocatalysis',
    label: '电催化界面动力学 (HER / OER / ORR)',
    shortLabel: '电催化',
    defaultReference: 'Hg_HgO_1M_KOH',
    defaultElectronCount: 1,
    normalizationBasis: '几何电流密度 mA·cm⁻² (vs. RHE) / Tafel 斜率 mV·dec⁻¹ / ECSA 特异活性',
    synergyHint: 'EIS 提取未补偿溶液电阻 Ru 用于 LSV/CV 欧姆降修正，非法拉第区多扫速 CV 提取双电层电容 Cdl 折算 ECSA，LSV 提取 η10 与传质修正 Tafel 斜率。',
  },
  {
    id: 'corrosion_passivation',
    label: '金属腐蚀与钝化膜半导体 (Stern–Geary / M–S)',
    shortLabel: '腐蚀与钝化',
    defaultReference: 'SCE_sat',
    defaultElectronCount: 2,
    normalizationBasis: '腐蚀电流密度 μA·cm⁻² / 年腐蚀速率 mm·yr⁻¹ / 施主受主浓度 ND·NA',
    synergyHint: '动电位极化 Stern–Geary 提取 Ecorr、Rp 与 jcorr 并与 EIS 极化电阻 Rct·A 交叉核验，多电位 EIS Mott–Schottky 反演钝化膜平带电位 Efb 与载流子浓度。',
  },
];

export function findReferenceElectrode(id: unknown): ReferenceElectrode {
  return REFERENCE_ELECTRODES.find((r) => r.id === id) ?? REFERENCE_ELECTRODES[0];
}
/** Same as `findReferenceElectrode`; the name the kinetics engines use. */
export const referenceElectrodeById = findReferenceElectrode;

export function findSystemClass(id: unknown): SystemClass {
  return SYSTEM_CLASSES.find((s) => s.id === id) ?? SYSTEM_CLASSES[0];
}

// ---------------------------------------------------------------------------------------
// Sample profile

export interface SampleProfile {
  sampleId: string;
  systemId: SystemClassId;
  electrodeAreaCm2: number | null;
  coatedSides: 1 | 2;
  activeMassMg: number | null;
  thicknessUm: number | null;
  particleRadiusUm: number | null;
  materialDensityGPerCm3: number | null;
  temperatureC: number;
  electronCountN: number;
  concentrationMolL: number | null;
  referenceElectrode: ReferenceElectrodeId;
  electrolytePh: number | null;
  uncompensatedRuOhm: number | null;
  ruSourceLabel: string | null;
  referenceCapacityMah: number | null;
  qrefSourceLabel: string | null;
}

export const DEFAULT_SAMPLE_PROFILE: Readonly<SampleProfile> = Object.freeze({
  sampleId: '',
  systemId: 'battery_intercalation',
  electrodeAreaCm2: null,
  coatedSides: 1,
  activeMassMg: null,
  thicknessUm: null,
  particleRadiusUm: null,
  materialDensityGPerCm3: null,
  temperatureC: 25,
  electronCountN: 1,
  concentrationMolL: null,
  referenceElectrode: 'Li_LiPlus',
  electrolytePh: null,
  uncompensatedRuOhm: null,
  ruSourceLabel: null,
  referenceCapacityMah: null,
  qrefSourceLabel: null,
});

const positiveOrNull = (v: unknown): number | null =>
  typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null;
const labelOrNull = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v : null);

/** Validates a stored profile field by field; anything unreadable falls back to defaults. */
export function normalizeSampleProfile(value: unknown): SampleProfile {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return { ...DEFAULT_SAMPLE_PROFILE };
  const v = value as Record<string, unknown>;
  const system = findSystemClass(v.systemId);
  const reference = REFERENCE_ELECTRODES.find((r) => r.id === v.referenceElectrode);
  return {
    sampleId: typeof v.sampleId === 'string' ? v.sampleId.trim() : '',
    systemId: system.id,
    electrodeAreaCm2: positiveOrNull(v.electrodeAreaCm2),
    coatedSides: v.coatedSides === 2 ? 2 : 1,
    activeMassMg: positiveOrNull(v.activeMassMg),
    thicknessUm: positiveOrNull(v.thicknessUm),
    particleRadiusUm: positiveOrNull(v.particleRadiusUm),
    materialDensityGPerCm3: positiveOrNull(v.materialDensityGPerCm3),
    temperatureC: typeof v.temperatureC === 'number' && Number.isFinite(v.temperatureC) ? v.temperatureC : 25,
    electronCountN: positiveOrNull(v.electronCountN) ?? 1,
    concentrationMolL: positiveOrNull(v.concentrationMolL),
    referenceElectrode: reference ? reference.id : system.defaultReference,
    electrolytePh: typeof v.electrolytePh === 'number' && Number.isFinite(v.electrolytePh) ? v.electrolytePh : null,
    uncompensatedRuOhm: positiveOrNull(v.uncompensatedRuOhm),
    ruSourceLabel: labelOrNull(v.ruSourceLabel),
    referenceCapacityMah: positiveOrNull(v.referenceCapacityMah),
    qrefSourceLabel: labelOrNull(v.qrefSourceLabel),
  };
}

// ---------------------------------------------------------------------------------------
// Reference potentials

/** Nernst slope R·T·ln10/F in V per pH unit (NaN when T ≤ 0 K). */
export function nernstSlopeV(temperatureC = 25): number {
  const t = Number.isFinite(temperatureC) ? temperatureC : 25;
  const tK = t + ZERO_CELSIUS_K;
  if (tK <= 0) return NaN;
  return (GAS_CONSTANT_J_PER_MOL_K * tK * LN10) / FARADAY_C_PER_MOL;
}

export type ReferencePotentialResult =
  | { ok: true; eVsSheV: number }
  | { ok: false; errorCode: 'invalid_temperature' | 'missing_or_invalid_ph' };

export function referencePotentialVsShe(
  referenceId: ReferenceElectrodeId | string,
  temperatureC = 25,
  ph: number | null = null,
): ReferencePotentialResult {
  if (!Number.isFinite(temperatureC) || temperatureC <= -ZERO_CELSIUS_K) return { ok: false, errorCode: 'invalid_temperature' };
  const ref = findReferenceElectrode(referenceId);
  if (ref.requiresPh) {
    if (ph === null || ph === undefined || !Number.isFinite(ph) || ph < -2 || ph > 16) {
      return { ok: false, errorCode: 'missing_or_invalid_ph' };
    }
    return { ok: true, eVsSheV: -nernstSlopeV(temperatureC) * ph };
  }
  return { ok: true, eVsSheV: ref.e0VsShe25CV + ref.dEdtVPerK * (temperatureC - 25) };
}

export interface PotentialConversion {
  ok: boolean;
  convertedV: number | null;
  offsetAddedV: number | null;
  crossSolventWarning: boolean;
  formulaNote: string;
  errorCode: 'non_finite_potential' | 'invalid_temperature' | 'missing_or_invalid_ph' | null;
}

export interface ConvertPotentialRequest {
  potentialV: number;
  fromRef: ReferenceElectrodeId | string;
  toRef: ReferenceElectrodeId | string;
  temperatureC?: number | null;
  ph?: number | null;
}

const NOTE_PH = '涉及 RHE 可逆氢电极换算时必须提供有效电解液 pH 值（-2 ~ 16）。';
const NOTE_TEMPERATURE = '温度参数超出热力学有效范围。';

export function convertPotential(req: ConvertPotentialRequest): PotentialConversion {
  const fail = (errorCode: PotentialConversion['errorCode'], formulaNote: string): PotentialConversion => ({
    ok: false,
    convertedV: null,
    offsetAddedV: null,
    crossSolventWarning: false,
    formulaNote,
    errorCode,
  });
  if (typeof req.potentialV !== 'number' || !Number.isFinite(req.potentialV)) {
    return fail('non_finite_potential', '输入电位非有限数值。');
  }
  const t = typeof req.temperatureC === 'number' && Number.isFinite(req.temperatureC) ? req.temperatureC : 25;
  const ph = req.ph ?? null;
  const from = findReferenceElectrode(req.fromRef);
  const to = findReferenceElectrode(req.toRef);
  if (from.id === to.id) {
    return {
      ok: true,
      convertedV: req.potentialV,
      offsetAddedV: 0,
      crossSolventWarning: false,
      formulaNote: `同一参比基准 (${from.shortLabel})，偏移 0.0 mV`,
      errorCode: null,
    };
  }
  const eFrom = referencePotentialVsShe(from.id, t, ph);
  const eTo = referencePotentialVsShe(to.id, t, ph);
  for (const e of [eFrom, eTo]) {
    if (!e.ok) return fail(e.errorCode, e.errorCode === 'missing_or_invalid_ph' ? NOTE_PH : NOTE_TEMPERATURE);
  }
  const offset = (eFrom as { eVsSheV: number }).eVsSheV - (eTo as { eVsSheV: number }).eVsSheV;
  const classes = new Set([from.solventClass, to.solventClass]);
  const crossSolventWarning = classes.has('nonaqueous_alkali') && classes.has('aqueous');
  const phPart = ph !== null && (from.requiresPh || to.requiresPh) ? `, pH=${ph}` : '';
  const sign = offset >= 0 ? '+' : '-';
  return {
    ok: true,
    convertedV: req.potentialV + offset,
    offsetAddedV: offset,
    crossSolventWarning,
    formulaNote: `E(${to.shortLabel}) = E(${from.shortLabel}) ${sign} ${Math.abs(offset).toFixed(4)} V (@${t.toFixed(1)}°C${phPart})`,
    errorCode: null,
  };
}

// ---------------------------------------------------------------------------------------
// iR compensation

export interface IrCompensation {
  correctedPotentialV: number[];
  appliedRuOhm: number;
  maxAbsIrDropV: number;
  backbendingDetected: boolean;
  backbendingCount: number;
}

export interface IrCompensationRequest {
  potentialV: readonly number[];
  currentA: readonly number[];
  ruOhm: number | null | undefined;
  compensationPct?: number | null;
}

/** E_corr = E − I·(pct/100)·Ru, with a count of points where the correction bends the curve back. */
export function compensateIrDrop(req: IrCompensationRequest): IrCompensation {
  const n = Math.min(req.potentialV.length, req.currentA.length);
  const rawPct = req.compensationPct === undefined ? 100 : req.compensationPct;
  const pct = typeof rawPct === 'number' && Number.isFinite(rawPct) ? Math.min(100, Math.max(0, rawPct)) : 0;
  const ru = req.ruOhm;
  const applied = typeof ru === 'number' && Number.isFinite(ru) && ru > 0 ? (pct / 100) * ru : 0;
  if (applied === 0 || n === 0) {
    return {
      correctedPotentialV: req.potentialV.slice(0, n),
      appliedRuOhm: 0,
      maxAbsIrDropV: 0,
      backbendingDetected: false,
      backbendingCount: 0,
    };
  }
  const corrected = new Array<number>(n);
  let maxDrop = 0;
  let count = 0;
  for (let i = 0; i < n; i++) {
    const current = Number.isFinite(req.currentA[i]) ? req.currentA[i] : 0;
    const drop = current * applied;
    corrected[i] = req.potentialV[i] - drop;
    maxDrop = Math.max(maxDrop, Math.abs(drop));
    if (i > 0) {
      const dE = req.potentialV[i] - req.potentialV[i - 1];
      const dEc = corrected[i] - corrected[i - 1];
      const prevI = Number.isFinite(req.currentA[i - 1]) ? req.currentA[i - 1] : 0;
      if (Math.abs(dE) >= 5e-4 && Math.abs(current) > Math.abs(prevI) && dE * dEc < -1e-7) count += 1;
    }
  }
  return {
    correctedPotentialV: corrected,
    appliedRuOhm: applied,
    maxAbsIrDropV: maxDrop,
    backbendingDetected: count >= 2,
    backbendingCount: count,
  };
}

// ---------------------------------------------------------------------------------------
// Thermodynamic slope |dE/dc|

/** Active volume in m³: mass/density, else area × thickness, else the fallback. */
export function sampleActiveVolumeM3(profile: SampleProfile, fallbackVolumeM3?: number | null): number | null {
  const mass = profile.activeMassMg;
  const density = profile.materialDensityGPerCm3;
  if (mass !== null && mass > 0 && density !== null && density > 0) return ((mass * 1e-3) / density) * 1e-6;
  const area = profile.electrodeAreaCm2;
  const thickness = profile.thicknessUm;
  if (area !== null && area > 0 && thickness !== null && thickness > 0) return area * 1e-4 * thickness * 1e-6;
  if (typeof fallbackVolumeM3 === 'number' && Number.isFinite(fallbackVolumeM3) && fallbackVolumeM3 > 0) return fallbackVolumeM3;
  return null;
}

export type ThermodynamicSlope =
  | {
      ok: true;
      matchedPotentialV: number;
      absDeDqVPerMah: number;
      absDeDcVm3PerMol: number | null;
      sourceNote: string;
    }
  | { ok: false; matchedPotentialV: number | null; message: string };

export interface ThermodynamicSlopeRequest {
  potentialV: readonly number[];
  capacityMah: readonly number[];
  targetPotentialV: number;
  electronCountN?: number;
  activeVolumeM3?: number | null;
  sourceLabel?: string;
}

/** |dE/dQ| by a chord of at least 4 mV around the point nearest the target, and |dE/dc|. */
export function thermodynamicSlope(req: ThermodynamicSlopeRequest): ThermodynamicSlope {
  const n0 = Math.min(req.potentialV.length, req.capacityMah.length);
  const electrons = req.electronCountN ?? 1;
  const label = req.sourceLabel ?? 'OCV';
  if (n0 < 3 || !Number.isFinite(req.targetPotentialV) || !(electrons > 0)) {
    return { ok: false, matchedPotentialV: null, message: '容量-电位点数不足 3 点，无法提取热力学斜率。' };
  }
  const e: number[] = [];
  const q: number[] = [];
  for (let i = 0; i < n0; i++) {
    if (Number.isFinite(req.potentialV[i]) && Number.isFinite(req.capacityMah[i])) {
      e.push(req.potentialV[i]);
      q.push(req.capacityMah[i]);
    }
  }
  const n = e.length;
  if (n < 3) return { ok: false, matchedPotentialV: null, message: '有效有限电位-容量点不足。' };
  let nearest = 0;
  for (let i = 1; i < n; i++) {
    if (Math.abs(e[i] - req.targetPotentialV) < Math.abs(e[nearest] - req.targetPotentialV)) nearest = i;
  }
  if (Math.abs(e[nearest] - req.targetPotentialV) > 0.15) {
    return {
      ok: false,
      matchedPotentialV: e[nearest],
      message: `目标电位 ${req.targetPotentialV.toFixed(3)} V 超出 ${label} 覆盖范围（最近点 ${e[nearest].toFixed(3)} V）。`,
    };
  }
  let lo = Math.max(0, nearest - 1);
  let hi = Math.min(n - 1, nearest + 1);
  while (Math.abs(e[hi] - e[lo]) < 0.004 && lo > 0) lo -= 1;
  while (Math.abs(e[hi] - e[lo]) < 0.004 && hi < n - 1) hi += 1;
  const dQ = q[hi] - q[lo];
  const dE = e[hi] - e[lo];
  if (Math.abs(dQ) <= 1e-9 || Math.abs(dE) <= 1e-7) {
    return { ok: false, matchedPotentialV: e[nearest], message: '局部容量或电位增量为零，无法计算有限差分斜率。' };
  }
  const deDq = Math.abs(dE / dQ);
  const volume = req.activeVolumeM3;
  const deDc =
    typeof volume === 'number' && Number.isFinite(volume) && volume > 0
      ? (deDq * electrons * FARADAY_C_PER_MOL * volume) / COULOMB_PER_MAH
      : null;
  return {
    ok: true,
    matchedPotentialV: e[nearest],
    absDeDqVPerMah: deDq,
    absDeDcVm3PerMol: deDc,
    sourceNote: `${label} @ ${e[nearest].toFixed(3)} V (|dE/dQ| = ${deDq.toExponential(3)} V·mAh⁻¹)`,
  };
}

export interface EquilibriumOcvTrack {
  label: string;
  potentialV: readonly number[];
  capacityMah: readonly number[];
  activeVolumeM3: number | null;
}

export interface CyclingDatasetLike {
  datasetId: string;
  fileName: string;
  branches: ReadonlyArray<{ cycleNumber: number; voltageV: readonly number[]; capacityMah: readonly number[] }>;
}

export interface CcCurveLike {
  sample_id: string;
  voltage_v: readonly number[];
  total_time_s: readonly number[];
}

/** Text fields of a spectrum's derived-view settings that the slope look-up reads. */
export interface DerivedGeometryText {
  electronCount?: string;
  areaValue?: string;
  areaUnit?: string;
  thicknessValue?: string;
  thicknessUnit?: string;
}

export interface FindThermodynamicSlopeRequest {
  targetPotentialV: number;
  sampleProfile: SampleProfile;
  localDerivedState: DerivedGeometryText | null;
  gittTracks: readonly EquilibriumOcvTrack[];
  cyclingDatasets: readonly CyclingDatasetLike[];
  selectedCyclingId: string | null;
  ccCurves: readonly CcCurveLike[];
  ccCurrentMaInput: string;
}

export type FindThermodynamicSlopeResult =
  | { ok: true; absDeDcVm3PerMol: number; sourceLabel: string }
  | { ok: false; message: string };

const AREA_TO_M2: Record<string, number> = { mm2: 1e-6, cm2: 1e-4, m2: 1 };
const LENGTH_TO_M: Record<string, number> = { um: 1e-6, mm: 1e-3, cm: 1e-2, m: 1 };

function derivedViewVolumeM3(state: DerivedGeometryText | null): number | null {
  if (!state) return null;
  const area = readNumberText(state.areaValue);
  const thickness = readNumberText(state.thicknessValue);
  const af = AREA_TO_M2[state.areaUnit ?? ''];
  const lf = LENGTH_TO_M[state.thicknessUnit ?? ''];
  if (area === null || area <= 0 || thickness === null || thickness <= 0 || af === undefined || lf === undefined) return null;
  return area * af * thickness * lf;
}

export const MSG_SLOPE_NEEDS_VOLUME =
  '请先在当前谱图右侧衍生面板填写「电极面积 A + 厚度 L」（或在 GITT 页加载含几何体积的脉冲数据）以折算活性体积 V_active';
export const MSG_SLOPE_NOT_FOUND =
  '未在已加载的 GITT 平衡电位、循环支路或 CC 恒流曲线（需填电流 mA）中匹配到覆盖该电位的斜率';

/**
 * Looks |dE/dc| up at a spectrum's potential from the equilibrium data of other
 * workbenches: pulse OCV tracks first, then cycling branches, then constant-current curves.
 */
export function findThermodynamicSlope(req: FindThermodynamicSlopeRequest): FindThermodynamicSlopeResult {
  const local = readNumberText(req.localDerivedState?.electronCount);
  const electrons = local !== null && local > 0 ? local : req.sampleProfile.electronCountN;
  const viewVolume = derivedViewVolumeM3(req.localDerivedState);
  let knownVolume: number | null = viewVolume ?? sampleActiveVolumeM3(req.sampleProfile, null);

  const tryTrace = (
    potentialV: readonly number[],
    capacityMah: readonly number[],
    volume: number,
    label: string,
  ): FindThermodynamicSlopeResult | null => {
    const r = thermodynamicSlope({
      potentialV,
      capacityMah,
      targetPotentialV: req.targetPotentialV,
      electronCountN: electrons,
      activeVolumeM3: volume,
      sourceLabel: label,
    });
    return r.ok && r.absDeDcVm3PerMol !== null ? { ok: true, absDeDcVm3PerMol: r.absDeDcVm3PerMol, sourceLabel: r.sourceNote } : null;
  };

  for (const track of req.gittTracks) {
    const volume = viewVolume ?? sampleActiveVolumeM3(req.sampleProfile, track.activeVolumeM3);
    if (volume === null) continue;
    knownVolume ??= volume;
    const hit = tryTrace(track.potentialV, track.capacityMah, volume, track.label);
    if (hit) return hit;
  }
  if (knownVolume === null) return { ok: false, message: MSG_SLOPE_NEEDS_VOLUME };

  const datasets = [...req.cyclingDatasets];
  const selected = datasets.findIndex((d) => d.datasetId === req.selectedCyclingId);
  if (selected > 0) datasets.unshift(...datasets.splice(selected, 1));
  for (const ds of datasets) {
    for (const branch of ds.branches) {
      if (branch.voltageV.length < 3) continue;
      const hit = tryTrace(branch.voltageV, branch.capacityMah, knownVolume, `循环 C${branch.cycleNumber} (${ds.fileName})`);
      if (hit) return hit;
    }
  }

  const currentMa = readNumberText(req.ccCurrentMaInput);
  if (currentMa !== null && currentMa > 0) {
    for (const curve of req.ccCurves) {
      if (curve.voltage_v.length < 3) continue;
      const capacity = curve.total_time_s.map((t) => (Math.abs(currentMa) * Math.max(0, t)) / 3600);
      const hit = tryTrace(curve.voltage_v, capacity, knownVolume, `CC 恒流曲线 (${curve.sample_id})`);
      if (hit) return hit;
    }
  }
  return { ok: false, message: MSG_SLOPE_NOT_FOUND };
}
