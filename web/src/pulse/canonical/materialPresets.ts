// Electrode material presets: the built-in catalogue of active-material constants, lookups with
// user overrides, recognition of a material from a name or a voltage window, diffusion-symbol
// labels, and the Chinese advice shown for an import failure.
import type { CanonicalRow } from './types';

export type MaterialFamily =
  | 'cfx_conversion'
  | 'primary_conversion'
  | 'dissolution_conversion'
  | 'layered_insertion'
  | 'spinel_insertion'
  | 'polyanion_solid_solution'
  | 'two_phase_insertion'
  | 'staged_insertion'
  | 'disordered_carbon'
  | 'alloying_composite'
  | 'multivalent_insertion'
  | 'solid_state_composite'
  | 'custom';

export type MobileIon = 'Li+' | 'Na+' | 'K+' | 'Zn2+' | 'Mg2+' | 'H+' | 'app';
export type ElectrodeRole = 'cathode' | 'anode' | 'unspecified';
export type WhModelApplicability = 'supported' | 'limited' | 'unsupported';
export type WhInterpretationScope =
  | 'model_dependent_apparent_transport'
  | 'solid_state_chemical_diffusivity'
  | 'comparative_index_only';

/** The constants of an active material, as handed to the analysis. */
export interface MaterialPreset {
  materialPresetId: string;
  materialFamily: MaterialFamily;
  displayName: string;
  molarMassGPerMol: number;
  densityGPerCm3: number | null;
  densitySource: string | null;
  densityMethod: string | null;
  densityStandardUncertainty: number | null;
  molarVolumeCm3PerMol: number;
  molarVolumeAuthority: 'derived_from_density' | 'explicit_override';
  theoreticalSpecificCapacityMahPerG: number | null;
  presetVersion: string;
  userOverridden: boolean;
  /** Absent counts as "Li+". */
  mobileIon?: MobileIon;
  electrodeRole?: ElectrodeRole;
  twoPhaseDominant?: boolean;
  whModelApplicability?: WhModelApplicability;
  whInterpretationScope?: WhInterpretationScope;
}

export type RecommendedGeometry = 'spherical_particle' | 'planar_equivalent';

/** One catalogue entry. */
export interface MaterialProfile {
  profileId: string;
  group: string;
  shortLabel: string;
  compactLabel?: string;
  preset: MaterialPreset;
  aliases: readonly string[];
  recommendedGeometry: RecommendedGeometry;
  typicalParticleRadiusUm: number | null;
  notes: string;
}

export type MaterialCandidateConfidence = 'high' | 'medium' | 'low';

export interface MaterialCandidate {
  profileId: string;
  reason: string;
  confidence: MaterialCandidateConfidence;
}

export interface VoltageWindowSuggestion {
  minVoltageV: number | null;
  maxVoltageV: number | null;
  medianVoltageV: number | null;
  hasChargePulse: boolean;
  hasDischargePulse: boolean;
  isDischargeOnly: boolean;
  suggestions: MaterialCandidate[];
}

export type DiffusionSymbolForm = 'plain' | 'ui' | 'origin';

/** The rows' members the voltage-window suggestion reads. */
export type VoltageWindowRow = Pick<CanonicalRow, 'voltageV' | 'currentA'> & {
  canonicalStepType?: string | null;
};

// ---------------------------------------------------------------------------------------------
// Import error advice

const ADVICE_TAIL_1 = '请用';
const ADVICE_TAIL_2 = '软件重新保存，或导出带时间、电压、电流及单位的 CSV / XLSX 明细。（';

/** The text shown to the user for an import failure: reader codes become Chinese advice. */
export function describeImportError(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  const colon = text.indexOf(':');
  const code = colon >= 0 ? text.slice(0, colon) : text;
  if (code === 'cycling_dataset_no_active_charge_discharge_steps') {
    return '文件中没有识别到有效充放电工步。请检查原始电流列及单位，或用仪器软件导出包含充放电明细的 CSV / XLSX。';
  }
  if (!code.startsWith('land_cex_') && !code.startsWith('neware_nd')) return text;
  const has = (...words: string[]) => words.some((w) => code.includes(w));
  let reason: string;
  if (code === 'land_cex_legacy_format') reason = '这是旧版蓝电文件，当前无法确认电压、容量和时间单位。';
  else if (code.startsWith('land_cex_voltage_range')) reason = '无法确认电压量程，已停止换算。';
  else if (code === 'land_cex_header_checksum') reason = '文件头校验失败，无法确认量程和单位。';
  else if (has('range', 'current_slot', 'current_increment')) reason = '无法确认电流量程，已停止换算。';
  else if (has('unsupported_extended', 'extended_marker', 'descriptor', 'unexpected_marker')) {
    reason = '蓝电工步格式未识别，无法可靠还原充放电记录。';
  } else if (has('timestamp', 'sequence', 'step_time')) reason = '新威记录序号或时间异常，无法确认采样顺序。';
  else if (has('entry_missing', 'companion_streams_missing', 'mixed_streams', 'profile', 'ambiguous_stream')) {
    return `新威数据流缺失、版本不匹配或包含多个通道。请导入单通道完整 .ndax 文件，或导出 CSV / XLSX 明细。（${code}）`;
  } else if (has('decompressed_size')) return '新威解压数据超过 512 MB，请先按通道或时间段拆分后再导入。';
  else reason = '记录不完整或文件格式异常，无法可靠还原原始数据。';
  const vendor = code.startsWith('land_') ? '蓝电' : '新威';
  return reason + ADVICE_TAIL_1 + vendor + ADVICE_TAIL_2 + code + '）';
}
