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

/**
 * The text shown to the user for an import failure: a reader's code becomes Chinese advice with the
 * code in brackets after it; a reader's Chinese text is kept; anything else (an unexpected failure
 * of the script engine or a library, in English) becomes a Chinese sentence, so that no engine text
 * reaches the user.
 */
export function describeImportError(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  const colon = text.indexOf(':');
  const code = colon >= 0 ? text.slice(0, colon) : text;
  if (code === 'cycling_dataset_no_active_charge_discharge_steps') {
    return `文件中没有识别到有效充放电工步。请检查原始电流列及单位，或用仪器软件导出包含充放电明细的 CSV / XLSX。（${code}）`;
  }
  const container = containerRefusal(code);
  if (container !== null) return `${container}（${code}）`;
  if (code.startsWith('land_cex_') || code.startsWith('neware_')) return vendorAdvice(text, code, colon);
  const reader = readerRefusal(code);
  if (reader !== null) return `${reader}（${code}）`;
  if (READER_CODE.test(code)) {
    // A code with a Chinese detail after it (a reader's own sentence): the sentence, then the code.
    const detail = colon >= 0 ? text.slice(colon + 1).trim() : '';
    if (HAN.test(detail)) return `${detail}（${code}）`;
    return `文件格式异常或内容不完整，无法读取。${RESAVE_DETAIL}（${code}）`;
  }
  if (HAN.test(text)) return text;
  return `读取文件时发生意外错误，文件未导入。请确认文件完整后重试，或导出带时间、电压、电流及单位的 CSV / XLSX 明细。`;
}

/** A failure code: lower-case words joined by "_". */
const READER_CODE = /^[a-z][a-z0-9]*(?:_[a-z0-9]+)+$/;
const HAN = /\p{Script=Han}/u;
const RESAVE_DETAIL = '请用仪器软件重新导出，或导出带时间、电压、电流及单位的 CSV / XLSX 明细。';

/** The advice for the LAND and Neware readers' codes. */
function vendorAdvice(text: string, code: string, colon: number): string {
  // A stream version the reader does not know: name the version found and the ones it reads.
  const version = /^v(\d+)_type(\d+)$/.exec(text.slice(colon + 1));
  if ((code === 'neware_ndax_unapproved_ndc_profile' || code === 'neware_ndc_profile_unsupported') && colon >= 0 && version) {
    return (
      `新威数据流版本 v${version[1]}（流类型 ${version[2]}）暂不支持：本程序读取 NDC2、NDC11、NDC14 与 NDC17 版本的 .ndax / .ndc 文件。` +
      `请用新威软件导出带时间、电压、电流及单位的 CSV / XLSX 明细后导入。（${text}）`
    );
  }
  const has = (...words: string[]) => words.some((w) => code.includes(w));
  let reason: string;
  if (code === 'land_cex_legacy_format') reason = '这是旧版蓝电文件，当前无法确认电压、容量和时间单位。';
  else if (code.startsWith('land_cex_voltage_range')) reason = '无法确认电压量程，已停止换算。';
  else if (code === 'land_cex_header_checksum') reason = '文件头校验失败，无法确认量程和单位。';
  else if (has('range', 'current_slot', 'current_increment')) reason = '无法确认电流量程，已停止换算。';
  else if (has('unsupported_extended', 'extended_marker', 'descriptor', 'unexpected_marker')) {
    reason = '蓝电工步格式未识别，无法可靠还原充放电记录。';
  } else if (has('timestamp', 'sequence', 'step_time', 'anchor_dt')) reason = '新威记录序号或时间异常，无法确认采样顺序。';
  else if (has('entry_missing', 'companion_streams_missing', 'mixed_streams', 'profile', 'ambiguous_stream')) {
    return `新威数据流缺失、版本不匹配或包含多个通道。请导入单通道完整 .ndax 文件，或导出 CSV / XLSX 明细。（${code}）`;
  } else if (has('decompressed_size')) return '新威解压数据超过 512 MB，请先按通道或时间段拆分后再导入。';
  else reason = '记录不完整或文件格式异常，无法可靠还原原始数据。';
  const vendor = code.startsWith('land_') ? '蓝电' : '新威';
  return reason + ADVICE_TAIL_1 + vendor + ADVICE_TAIL_2 + code + '）';
}

/** Advice for the refusals of the workbook and ZIP readers, or null for other codes. */
function containerRefusal(code: string): string | null {
  const resave = '请用仪器软件重新导出，或导出 CSV 明细。';
  switch (code) {
    case 'cycler_tabular_xlsx_too_large':
      return 'XLSX 工作簿解压后的数据量超过读取上限。请按通道或时间段拆分后再导入，或导出 CSV 明细。';
    case 'cycler_tabular_xlsx_too_many_cells':
      return 'XLSX 工作簿的单元格超过 500 万个读取上限。请按通道或时间段拆分后再导入，或导出 CSV 明细。';
    case 'cycler_tabular_text_too_large':
      return (
        '文本表格超过读取上限（200 万行或 256 MB），读入会占用过多内存。请在仪器软件中按循环或时间段分段导出，' +
        '或把文件拆成每份不超过 200 万行、256 MB 的几份（每份保留表头行）后分别导入。'
      );
    case 'cycler_tabular_xlsx_too_many_rows':
      return 'XLSX 工作表超过 1,048,576 行（工作簿格式的行数上限），不是有效的工作簿。请按通道或时间段拆分后再导入，或导出 CSV 明细。';
    case 'cycler_tabular_xlsx_text_too_large':
      return 'XLSX 工作表的单元格文本合计超过读取上限（许多单元格引用同一段超长文本），不像仪器导出的数据表。' + resave;
    case 'cycler_tabular_xlsx_too_many_sheets':
      return 'XLSX 工作簿的工作表超过 256 个，不像仪器导出的数据表。' + resave;
    case 'cycler_tabular_xlsx_column_out_of_range':
      return 'XLSX 单元格位置超出工作表最大列（XFD），文件已损坏。' + resave;
    case 'cycler_tabular_xlsx_row_too_long':
      return 'XLSX 工作表中有一行数据超过 16 MB，文件已损坏。' + resave;
    case 'cycler_tabular_xlsx_no_worksheets':
      return 'XLSX 工作簿中没有工作表。' + resave;
  }
  if (code.startsWith('zip_')) return '压缩包（XLSX / NDAX）已损坏或内容与其目录不符，无法读取。' + resave;
  return null;
}

/** Advice for the refusals of the table and EC-Lab readers and of the reading workers, or null. */
function readerRefusal(code: string): string | null {
  const ecLab = '请用 EC-Lab 重新导出 .mpt 文本，或导出带时间、电压、电流及单位的 CSV / XLSX 明细。';
  switch (code) {
    case 'cycler_tabular_header_not_found':
      return '未找到同时含时间、电压和电流列的表头（文本表格看前 60 行，工作表看前 50 行），无法按充放电数据读取。' + RESAVE_DETAIL;
    case 'cycler_tabular_contains_no_valid_records':
      return '表头之后没有可读的数据行：每一行都缺少有效的时间、电压或电流数值。请检查数值列与单位，或导出带时间、电压、电流及单位的 CSV / XLSX 明细。';
    case 'biologic_mpt_signature_invalid':
      return '文件开头没有 EC-Lab 文本标识，不是完整的 BioLogic .mpt 文件。' + ecLab;
    case 'biologic_mpt_header_lines_missing':
    case 'biologic_mpt_header_truncated':
      return 'BioLogic .mpt 文件头不完整（头部行数缺失或文件在头部内结束）。' + ecLab;
    case 'biologic_mpt_missing_time_column':
      return 'BioLogic .mpt 文件中没有时间列。' + ecLab;
    case 'biologic_mpt_missing_voltage_column':
      return 'BioLogic .mpt 文件中没有电压列。' + ecLab;
    case 'biologic_mpt_missing_current_column':
      return 'BioLogic .mpt 文件中没有电流列。' + ecLab;
    case 'biologic_mpt_contains_no_valid_records':
      return 'BioLogic .mpt 文件中没有可读的数据行：每一行都缺少有效的时间、电压或电流数值。' + ecLab;
    case 'normalization_worker_failed':
    case 'cycling_worker_failed':
    case 'cycling_worker_message_decode_failed':
      return '后台读取进程意外中止，文件未导入。请重试；仍失败时请导出 CSV 明细后导入。';
  }
  return null;
}

// ---------------------------------------------------------------------------------------------
// The catalogue

type Row = [
  profileId: string,
  materialPresetId: string,
  family: MaterialFamily,
  molarMass: number,
  density: number,
  capacity: number,
  ion: MobileIon | null,
  role: ElectrodeRole | null,
  version: string,
  twoPhase: boolean,
  wh: [WhModelApplicability, WhInterpretationScope] | null,
  group: string,
  shortLabel: string,
  compactLabel: string | null,
  displayName: string,
  geometry: RecommendedGeometry,
  radiusUm: number | null,
  aliases: string[],
  notes: string,
];

const LIMITED: [WhModelApplicability, WhInterpretationScope] = ['limited', 'model_dependent_apparent_transport'];

const ROWS: Row[] = [
  ['cf1', 'CF1_PRESET_USER_DENSITY_2026_07_17', 'cfx_conversion', 31.01, 2.25, 865, null, null, '1.0.0-beta.1', false, null, '一次转化体系', 'CF₁', '参考密度 2.25 g/cm³', 'CF₁（项目参考密度 2.25 g/cm³；比较口径）', 'planar_equivalent', null,
    ['cf1', 'cfx', 'cf_x', 'cf-1', '氟化碳'], '项目冻结 CF₁ 比较参考体系（沿用用户参考密度 2.25 g/cm³）；WH 扩散值仅作体系内比较指标。'],
  ['mod_cf1_reference', 'MOD_CF1_REFERENCE_V1', 'cfx_conversion', 31.01, 2.25, 865, 'Li+', 'cathode', '1.0.0', false, null, '一次转化体系', '改性 CF₁ (参考)', '沿用 CF₁ 参考口径', '改性 CF₁（沿用 CF₁ 参考常数；比较口径）', 'planar_equivalent', null,
    ['mod_cf1', 'mod-cf1', 'modcf1', 'mod_cfx', 'mod-cfx', 'modcfx', '改性cfx', '改性cf1', '改性氟化碳'], '改性氟化碳样品沿用 CF₁ 参考常数进行同口径比较；不代表改性样品实测真密度。'],
  ['mno2_primary', 'MNO2_PRIMARY_V1', 'primary_conversion', 86.94, 5.03, 308, 'Li+', 'cathode', '1.1.0', true, null, '一次转化体系', 'MnO₂ (一次)', null, 'MnO₂（一次 Li/MnO₂ 体系）', 'planar_equivalent', null,
    ['mno2_primary', 'li-mno2', 'li/mno2', 'mno2', '二氧化锰'], '一次锂/二氧化锰（β/γ-MnO₂ 参考密度 5.03 g/cm³），~2.8–3.0 V 平台常伴随相变或不可逆还原，WH 仅作表观传输指标。'],
  ['ncm811', 'NCM811_V1', 'layered_insertion', 97.28, 4.75, 275, 'Li+', 'cathode', '1.0.0', false, null, '锂电正极', 'NCM811', 'LiNi₀.₈Co₀.₁Mn₀.₁O₂', 'NCM811 (LiNi₀.₈Co₀.₁Mn₀.₁O₂)', 'spherical_particle', 5,
    ['ncm811', 'nmc811', '811'], '高镍三元层状正极，单相固溶嵌入主导，推荐球形颗粒口径或平面等效厚度口径。'],
  ['ncm622', 'NCM622_V1', 'layered_insertion', 96.93, 4.72, 276, 'Li+', 'cathode', '1.0.0', false, null, '锂电正极', 'NCM622', 'LiNi₀.₆Co₀.₂Mn₀.₂O₂', 'NCM622 (LiNi₀.₆Co₀.₂Mn₀.₂O₂)', 'spherical_particle', 5,
    ['ncm622', 'nmc622', '622'], '中镍三元层状正极，单相固溶嵌入，适用 Weppner–Huggins 化学扩散系数模型。'],
  ['ncm523', 'NCM523_V1', 'layered_insertion', 96.55, 4.7, 278, 'Li+', 'cathode', '1.1.0', false, null, '锂电正极', 'NCM523', 'LiNi₀.₅Co₀.₂Mn₀.₃O₂', 'NCM523 (LiNi₀.₅Co₀.₂Mn₀.₃O₂)', 'spherical_particle', 5,
    ['ncm523', 'nmc523', '523'], '常规三元层状正极，单相固溶嵌入主导。'],
  ['lco', 'LCO_V1', 'layered_insertion', 97.87, 5.05, 274, 'Li+', 'cathode', '1.0.0', false, null, '锂电正极', 'LCO', 'LiCoO₂', 'LCO (LiCoO₂)', 'spherical_particle', 6,
    ['lco', 'licoo2', '钴酸锂'], '钴酸锂层状正极，主体固溶嵌入区间适用 WH 化学扩散系数。'],
  ['lmo', 'LMO_V1', 'spinel_insertion', 180.81, 4.2, 148, 'Li+', 'cathode', '1.1.0', false, LIMITED, '锂电正极', 'LMO', 'LiMn₂O₄', 'LMO (LiMn₂O₄)', 'spherical_particle', 4,
    ['lmo', 'limn2o4', '锰酸锂'], '尖晶石锰酸锂三维锂离子通道正极；~4.0–4.15 V 存在立方-立方两相相变台阶，默认按模型受限表观输运判读。'],
  ['li_rich_mn', 'LI_RICH_MN_V1', 'layered_insertion', 88.5, 4.2, 280, 'Li+', 'cathode', '1.1.0', false, LIMITED, '锂电正极', '富锂锰基', 'Li-rich Mn-based', '富锂锰基 (Li-rich Mn-based)', 'spherical_particle', 4,
    ['li_rich_mn', 'li-rich', 'lirich', 'llo', '富锂锰基', '富锂'], '富锂锰基层状正极；高电位（>4.4 V）氧阴离子氧化还原、过渡金属迁移与显著电压滞后偏离理想单相扩散，默认模型受限。'],
  ['lfp', 'LFP_V1', 'two_phase_insertion', 157.76, 3.6, 170, 'Li+', 'cathode', '1.0.0', true, null, '锂电正极', 'LFP', 'LiFePO₄', 'LFP (LiFePO₄)', 'spherical_particle', 0.25,
    ['lfp', 'lifepo4', '磷酸铁锂'], '橄榄石磷酸铁锂，3.4 V 两相共存平台区 ΔEs 极小，需结合极化过电位与表观内阻综合判读。'],
  ['lmfp', 'LMFP_V1', 'two_phase_insertion', 156.92, 3.55, 171, 'Li+', 'cathode', '1.0.0', true, null, '锂电正极', 'LMFP', 'LiMnₓFe₁₋ₓPO₄', 'LMFP (LiMnₓFe₁₋ₓPO₄)', 'spherical_particle', 0.3,
    ['lmfp', 'limnfepo4', '磷酸锰铁锂'], '磷酸锰铁锂存在 Fe²⁺/³⁺ 与 Mn²⁺/³⁺ 双平台两相行为，WH 扩散系数受平台效应影响显著。'],
  ['graphite', 'GRAPHITE_V1', 'staged_insertion', 72.07, 2.26, 372, 'Li+', 'anode', '1.0.0', true, null, '锂电负极', '石墨 (LiC₆)', null, '石墨负极 (Graphite / LiC₆)', 'spherical_particle', 8,
    ['graphite', 'lic6', '石墨', '人造石墨', '天然石墨'], '石墨阶梯插层负极，低电位多级相变平台（~0.08–0.20 V）导致 ΔEs 接近平台平坦区。'],
  ['si_c', 'SI_C_V1', 'alloying_composite', 45, 2.28, 1200, 'Li+', 'anode', '1.0.0', false, null, '锂电负极', '硅碳 (Si/C)', 'Si/C 复合负极', '硅碳复合负极 (Si/C)', 'spherical_particle', 5,
    ['si_c', 'si-c', 'si/c', 'sic', 'silicon-carbon', '硅碳', '氧化亚硅'], '硅碳合金化复合负极，伴随体积膨胀与相变滞后，WH 扩散值为模型依赖表观传输系数。'],
  ['lto', 'LTO_V1', 'two_phase_insertion', 459.1, 3.47, 175, 'Li+', 'anode', '1.0.0', true, null, '锂电负极', 'LTO', 'Li₄Ti₅O₁₂', 'LTO (Li₄Ti₅O₁₂)', 'spherical_particle', 0.5,
    ['lto', 'li4ti5o12', '钛酸锂'], '钛酸锂零应变两相嵌入负极（~1.55 V 平台），平台区 ΔEs 极小时应参考极化过电位与表观内阻。'],
  ['na_layered_o3', 'NA_LAYERED_O3_V1', 'layered_insertion', 111.48, 4.6, 240, 'Na+', 'cathode', '1.1.0', false, LIMITED, '钠电体系', '钠电 O3 层状氧化物', 'O3 层状正极', '钠电 O3 层状氧化物正极', 'spherical_particle', 5,
    ['na_layered_o3', 'na-o3', 'o3-na', 'nfm', 'nfmo', '钠电层状', 'o3层状'], '钠离子 O3 型层状氧化物参考（按 O3-NaNFM111 一电子理论 240 mAh/g）；充放电伴随多步 O3↔P3 相变平台，默认模型受限。'],
  ['na_nvp', 'NA_NVP_V1', 'two_phase_insertion', 455.77, 3.16, 117.6, 'Na+', 'cathode', '1.0.0', true, null, '钠电体系', 'NVP (磷酸钒钠)', 'Na₃V₂(PO₄)₃', 'NVP (Na₃V₂(PO₄)₃)', 'spherical_particle', 0.5,
    ['na_nvp', 'nvp', 'na3v2(po4)3', '磷酸钒钠'], 'NASICON 结构磷酸钒钠正极，存在明显 3.4 V 两相平台特征（载流子 Na⁺）。'],
  ['na_nfpp', 'NA_NFPP_V1', 'polyanion_solid_solution', 623.38, 3.29, 129, 'Na+', 'cathode', '1.1.0', false, ['supported', 'solid_state_chemical_diffusivity'], '钠电体系', 'NFPP', 'Na₄Fe₃(PO₄)₂P₂O₇', 'NFPP (Na₄Fe₃(PO₄)₂P₂O₇)', 'spherical_particle', 0.4,
    ['na_nfpp', 'nfpp', 'na4fe3(po4)2p2o7', '焦磷酸磷酸铁钠'], '3D 混合聚阴离子焦磷酸磷酸铁钠（正交 Pn2₁a 晶体密度 ~3.29 g/cm³，3e⁻ 129 mAh/g），以低应变（<4%）单相固溶反应为主。'],
  ['na_prussian_white', 'NA_PRUSSIAN_WHITE_V1', 'two_phase_insertion', 313.78, 1.95, 170.8, 'Na+', 'cathode', '1.1.0', true, null, '钠电体系', '普鲁士白', 'Prussian White', '普鲁士白 (Prussian White)', 'spherical_particle', 1.5,
    ['na_prussian_white', 'prussian_white', 'prussian-white', '普鲁士白'], '无水化学计量普鲁士白 Na₂Fe[Fe(CN)₆] 参考（2e⁻ 170.8 mAh/g，骨架密度 ~1.95 g/cm³）；~3.0–3.3 V 平台具两相特征，含水或缺陷样品请实测覆写。'],
  ['hard_carbon', 'HARD_CARBON_V1', 'disordered_carbon', 12.01, 1.55, 300, 'Na+', 'anode', '1.0.0', true, null, '钠电体系', '硬碳 (HC)', 'Hard Carbon 负极', '硬碳负极 (Hard Carbon)', 'spherical_particle', 6,
    ['hard_carbon', 'hard-carbon', 'hard carbon', 'hc', '硬碳'], '钠电无序硬碳负极（载流子 Na⁺），高电位斜坡吸附与低电位闭孔填充/准金属钠团簇双机制并存；低压平台提示用于辅助筛选，不等同经典晶体两相共存。'],
  ['assb_cathode', 'ASSB_CATHODE_V1', 'solid_state_composite', 97.28, 4.75, 200, 'Li+', 'cathode', '1.0.0', false, null, '固态·转化·多价水系', '全固态复合正极', 'ASSB Composite', '全固态复合正极 (ASSB Composite)', 'spherical_particle', 4,
    ['assb_cathode', 'assb', 'all-solid-state', '全固态', '固态正极'], '全固态复合正极（默认按 NCM811 活性相常数与 200 mAh/g 可逆容量参考）；受固-固有效接触面积与化学-力学脱接触限制，仅作表观动力学参考，请记录实际活性相与接触条件。'],
  ['li_s_cathode', 'LI_S_CATHODE_V1', 'dissolution_conversion', 32.06, 2.07, 1675, 'Li+', 'cathode', '1.1.0', true, ['limited', 'comparative_index_only'], '固态·转化·多价水系', '锂硫正极 (Li-S)', 'Sulfur / Li₂S', '锂硫正极 (Sulfur / Li₂S)', 'planar_equivalent', null,
    ['li_s_cathode', 'li-s', 'li/s', 'lithium-sulfur', '锂硫'], '锂硫多步液相溶解-沉积转化正极，受多硫化物穿梭、静置自放电与成核过电位影响，WH 仅作同条件表观比较指标。'],
  ['zn_cathode', 'ZN_CATHODE_V1', 'multivalent_insertion', 86.94, 5.03, 308, 'Zn2+', 'cathode', '1.1.0', false, LIMITED, '固态·转化·多价水系', '水系锌电 MnO₂', 'Zn/MnO₂ (Zn²⁺/H⁺)', '水系锌电 MnO₂ 正极 (Zn²⁺/H⁺)', 'spherical_particle', 0.5,
    ['zn_cathode', 'zn-mno2', 'zn/mno2', '锌锰'], '水系锌电 MnO₂ 正极（默认 β/γ-MnO₂ 参考密度 5.03 g/cm³，1e⁻ 308 mAh/g；δ-MnO₂ 请覆写密度）；含 H⁺/Zn²⁺ 共嵌及副产物沉积，WH 仅作表观输运指标。'],
  ['zn_v2o5', 'ZN_V2O5_V1', 'multivalent_insertion', 181.88, 3.36, 294.7, 'Zn2+', 'cathode', '1.1.0', false, LIMITED, '固态·转化·多价水系', '水系锌电 V₂O₅', 'Zn/V₂O₅ (Zn²⁺/H⁺)', '水系锌电 V₂O₅ 正极 (Zn²⁺/H⁺)', 'spherical_particle', 0.5,
    ['zn_v2o5', 'zn-v2o5', 'zn/v2o5', 'v2o5', '锌钒', '五氧化二钒'], '水系锌电 V₂O₅ 正极（参考密度 3.36 g/cm³，按 2e⁻ / 1 Zn²⁺ 理论 294.7 mAh/g）；含 H⁺/Zn²⁺ 共嵌与多相层间演化，WH 仅作表观输运指标。'],
  ['custom', 'CUSTOM_MATERIAL_V1', 'custom', 100, 3, 200, 'Li+', 'unspecified', '1.0.0', false, null, '自定义', '自定义材料', '自定义密度与摩尔质量', '自定义材料体系', 'planar_equivalent', null,
    ['custom', '自定义'], '自定义材料模板（默认示例 M=100 g/mol, ρ=3.0 g/cm³, Qth=200 mAh/g），请按实际体系核改参数。'],
];

function presetOf(row: Row): MaterialPreset {
  const [profileId, id, family, m, rho, q, ion, role, version, twoPhase, wh, , , , displayName] = row;
  const userDensity = profileId === 'cf1' || profileId === 'mod_cf1_reference';
  const preset: MaterialPreset = {
    materialPresetId: id,
    materialFamily: family,
    displayName,
    molarMassGPerMol: m,
    densityGPerCm3: rho,
    densitySource: userDensity ? 'user_provided_value_2026-07-17' : profileId === 'custom' ? 'custom_default_template' : 'literature_standard_reference',
    densityMethod: userDensity || profileId === 'custom' ? null : 'reference_literature_preset',
    densityStandardUncertainty: null,
    molarVolumeCm3PerMol: m / rho,
    molarVolumeAuthority: 'derived_from_density',
    theoreticalSpecificCapacityMahPerG: q,
    presetVersion: version,
    userOverridden: userDensity || profileId === 'custom',
  };
  if (ion !== null) preset.mobileIon = ion;
  if (role !== null) preset.electrodeRole = role;
  if (twoPhase) preset.twoPhaseDominant = true;
  if (wh !== null) {
    preset.whModelApplicability = wh[0];
    preset.whInterpretationScope = wh[1];
  }
  return preset;
}

const CF1_FROZEN: Readonly<MaterialPreset> = Object.freeze(presetOf(ROWS[0]));

export const MATERIAL_PROFILES: readonly MaterialProfile[] = Object.freeze(
  ROWS.map((row): MaterialProfile => {
    const [profileId, , , , , , , , , , , group, shortLabel, compactLabel, , geometry, radius, aliases, notes] = row;
    const profile: MaterialProfile = {
      profileId,
      group,
      shortLabel,
      preset: profileId === 'cf1' ? { ...CF1_FROZEN } : presetOf(row),
      aliases: Object.freeze([...aliases]),
      recommendedGeometry: geometry,
      typicalParticleRadiusUm: radius,
      notes,
    };
    if (compactLabel !== null) profile.compactLabel = compactLabel;
    return profile;
  }),
);

const BY_ID = new Map(MATERIAL_PROFILES.map((p) => [p.profileId, p]));

export function listMaterialProfiles(): readonly MaterialProfile[] {
  return MATERIAL_PROFILES;
}

export function getMaterialProfile(profileId: string): MaterialProfile | null {
  return BY_ID.get(profileId) ?? null;
}

export function findMaterialProfile(idOrPresetId: string): MaterialProfile | null {
  if (!idOrPresetId) return null;
  return BY_ID.get(idOrPresetId) ?? MATERIAL_PROFILES.find((p) => p.preset.materialPresetId === idOrPresetId) ?? null;
}

export function cf1ReferencePreset(): MaterialPreset {
  return { ...CF1_FROZEN };
}

/** The profile's constants with the user's overrides applied. */
export function getMaterialPreset(profileId: string, overrides?: Partial<MaterialPreset> | null): MaterialPreset {
  const hasOverrides = overrides !== undefined && overrides !== null && Object.keys(overrides).length > 0;
  if (profileId === 'cf1' && !hasOverrides) return cf1ReferencePreset();
  const profile = BY_ID.get(profileId);
  if (!profile) throw new RangeError(`Unknown built-in material profile id: ${profileId}`);
  const base: MaterialPreset = profileId === 'cf1' ? cf1ReferencePreset() : { ...profile.preset };
  if (!hasOverrides) return base;
  const out: MaterialPreset = { ...base };
  for (const [k, v] of Object.entries(overrides as object)) {
    if (v !== undefined) (out as unknown as Record<string, unknown>)[k] = v;
  }
  const o = overrides as Partial<MaterialPreset>;
  if (
    out.molarVolumeAuthority === 'derived_from_density' &&
    o.molarVolumeCm3PerMol === undefined &&
    (o.molarMassGPerMol !== undefined || o.densityGPerCm3 !== undefined) &&
    Number.isFinite(out.densityGPerCm3) &&
    (out.densityGPerCm3 as number) > 0 &&
    Number.isFinite(out.molarMassGPerMol) &&
    out.molarMassGPerMol > 0
  ) {
    out.molarVolumeCm3PerMol = out.molarMassGPerMol / (out.densityGPerCm3 as number);
  }
  if (o.userOverridden === undefined) out.userOverridden = true;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Keyword recognition

function normalizeName(text: string): string {
  return text.normalize('NFKC').toLowerCase().trim();
}

/** A pattern matched as a whole word: bounded by the text's ends or characters other than a–z, 0–9. */
function word(pattern: string, flags = 'g'): RegExp {
  return new RegExp('(?<![a-z0-9])(?:' + pattern + ')(?![a-z0-9])', flags);
}

const MOD_CFX = new RegExp('(?<![a-z0-9])mod[-_]?cf(?:x|1)(?![a-z0-9])|改性[-_\\s]*(?:cfx|cf1|氟化碳)', 'g');
const ZINC_CONTEXT = word('aqueous[-_]?zn|zn[-_]?cathode|zn(?:2\\+)?');
const ZINC_WORDS = ['水系锌', '锌电'];
const ZN_MNO2 = word('zn[-_/]?mno2');

const KEYWORDS: [string, RegExp, string[]][] = [
  ['lmfp', word('lmfp|limnfepo4|limnxfe'), ['磷酸锰铁锂']],
  ['lfp', word('lfp|lifepo4'), ['磷酸铁锂']],
  ['ncm811', word('ncm[-_]?811|nmc[-_]?811'), []],
  ['ncm622', word('ncm[-_]?622|nmc[-_]?622'), []],
  ['ncm523', word('ncm[-_]?523|nmc[-_]?523'), []],
  ['lco', word('lco|licoo2'), ['钴酸锂']],
  ['lmo', word('lmo|limn2o4'), ['锰酸锂']],
  ['li_rich_mn', word('li[-_]?rich(?:[-_]?mn)?|lirich|llo'), ['富锂锰基', '富锂']],
  ['graphite', word('graphite|lic6'), ['人造石墨', '天然石墨', '石墨']],
  ['si_c', word('si[-_/]?c|silicon[-_]?carbon'), ['硅碳']],
  ['lto', word('lto|li4ti5o12'), ['钛酸锂']],
  ['na_layered_o3', word('na[-_]?layered[-_]?o3|na[-_]?o3|o3[-_]?na|nfmo?'), ['钠电层状', 'o3层状']],
  ['na_nvp', word('na[-_]?nvp|nvp'), ['磷酸钒钠']],
  ['na_nfpp', word('na[-_]?nfpp|nfpp'), ['焦磷酸磷酸铁钠']],
  ['na_prussian_white', word('na[-_]?prussian[-_]?white|prussian[-_]?white'), ['普鲁士白']],
  ['hard_carbon', word('hard[-_\\s]?carbon|hc'), ['硬碳']],
  ['assb_cathode', word('assb[-_]?cathode'), ['固态正极']],
  ['li_s_cathode', word('li[-_/]?s(?:[-_]?cathode)?|lithium[-_]?sulfur'), ['锂硫']],
  ['zn_v2o5', word('zn[-_/]?v2o5|v2o5'), ['锌钒', '五氧化二钒']],
  ['zn_cathode', ZN_MNO2, ['锌锰']],
];

const test = (re: RegExp, text: string) => {
  re.lastIndex = 0;
  return re.test(text);
};

function matchNormalized(text: string): string[] {
  if (text === '') return [];
  const found: string[] = [];
  const add = (id: string) => {
    if (!found.includes(id)) found.push(id);
  };
  let rest = text;
  if (test(MOD_CFX, text)) {
    add('mod_cf1_reference');
    rest = text.replace(MOD_CFX, ' ');
  }
  if (test(word('cf(?:x|1)'), rest) || rest.includes('氟化碳')) add('cf1');
  for (const [id, re, anywhere] of KEYWORDS) {
    if (test(re, rest) || anywhere.some((w) => rest.includes(w))) add(id);
  }
  const zincContext = test(ZINC_CONTEXT, rest) || ZINC_WORDS.some((w) => rest.includes(w));
  const noZnMno2 = rest.replace(ZN_MNO2, ' ');
  const primaryWords = word('mno2[-_]?primary|li[-_/]?mno2');
  if ((test(word('mno2[-_]?primary|li[-_/]?mno2|mno2'), noZnMno2) || noZnMno2.includes('二氧化锰')) && !found.includes('zn_cathode')) {
    add(zincContext && !test(primaryWords, noZnMno2) ? 'zn_cathode' : 'mno2_primary');
  }
  return found;
}

/** Profile ids named in a file name or remark, in the order found. */
export function matchMaterialKeywords(text: string): string[] {
  return matchNormalized(normalizeName(text ?? ''));
}

export function detectMaterialProfileId(text: string): string | null {
  const ids = matchMaterialKeywords(text);
  return ids.length === 1 ? ids[0] : null;
}

/** Candidates when a name names several materials or only hints at one (at most three). */
export function detectMaterialFromName(text: string): MaterialCandidate[] {
  const norm = normalizeName(text ?? '');
  if (norm === '') return [];
  const ids = matchNormalized(norm);
  if (ids.length >= 2) {
    return ids.slice(0, 3).map((profileId) => ({ profileId, reason: '文件名或备注同时包含多个材料关键词，请确认目标体系', confidence: 'medium' as const }));
  }
  if (ids.length === 1) return [];
  const out: MaterialCandidate[] = [];
  const add = (profileId: string, reason: string, confidence: MaterialCandidateConfidence) => {
    if (out.length < 3 && !out.some((c) => c.profileId === profileId)) out.push({ profileId, reason, confidence });
  };
  for (const [digits, id] of [['811', 'ncm811'], ['622', 'ncm622'], ['523', 'ncm523']] as const) {
    if (test(word(digits), norm)) add(id, `文件名含数字 "${digits}"，请确认是否为对应三元正极`, 'medium');
  }
  if (test(word('assb|all[-_]?solid[-_]?state'), norm) || norm.includes('全固态')) add('assb_cathode', '文件名含固态电池构型词，请确认实际正极体系', 'medium');
  if (test(ZINC_CONTEXT, norm) || ZINC_WORDS.some((w) => norm.includes(w))) {
    add('zn_cathode', '文件名含通用锌电关键词，请确认具体正极（MnO₂ 或 V₂O₅）', 'medium');
    add('zn_v2o5', '水系锌电 V₂O₅ 正极候选（密度与 MnO₂ 差异显著）', 'medium');
  }
  if (test(word('prussian[-_]?blue'), norm) || norm.includes('普鲁士蓝')) {
    add('na_prussian_white', '文件名含普鲁士蓝关键词，请确认是否采用无水普鲁士白常数或覆写实测值', 'low');
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Suggestions from the voltage window

const two = (x: number) => x.toFixed(2);

export function suggestMaterialsFromVoltageWindow(rows: readonly VoltageWindowRow[]): VoltageWindowSuggestion {
  const voltages: number[] = [];
  let hasCharge = false;
  let hasDischarge = false;
  let started = false;
  for (const r of rows) {
    const type = r.canonicalStepType ?? null;
    if (!started) {
      if (r.currentA === 0 && Math.abs(r.voltageV) < 0.0001 && (type === 'rest' || type === null)) continue;
      started = true;
    }
    if (Number.isFinite(r.voltageV)) voltages.push(r.voltageV);
    if (type === 'charge' || (type !== 'rest' && Number.isFinite(r.currentA) && r.currentA > 1e-7)) hasCharge = true;
    else if (type === 'discharge' || (type !== 'rest' && r.currentA < -1e-7)) hasDischarge = true;
  }
  const isDischargeOnly = hasDischarge && !hasCharge;
  if (voltages.length === 0) {
    return { minVoltageV: null, maxVoltageV: null, medianVoltageV: null, hasChargePulse: hasCharge, hasDischargePulse: hasDischarge, isDischargeOnly, suggestions: [] };
  }
  voltages.sort((a, b) => a - b);
  const L = voltages[0];
  const H = voltages[voltages.length - 1];
  const m = voltages[Math.floor(voltages.length / 2)];
  const out: MaterialCandidate[] = [];
  const add = (profileId: string, reason: string, confidence: MaterialCandidateConfidence) => {
    if (out.length < 3 && !out.some((c) => c.profileId === profileId)) out.push({ profileId, reason, confidence });
  };
  if (isDischargeOnly && H >= 2.5 && L >= 0.8 && L <= 2.3) {
    add('cf1', `单向放电 ${two(L)}–${two(H)} V（符合一次转化体系）`, 'medium');
    add('mno2_primary', '单向放电一次锂体系候选', 'low');
  }
  if (H <= 2.2 && L <= 0.35) {
    if (m <= 0.5 || H <= 1.6) {
      add('graphite', `低电位 ${two(L)}–${two(H)} V（插层/碳负极特征）`, 'medium');
      add('si_c', '低电位硅碳复合负极候选', 'low');
      add('hard_carbon', '低电位钠电硬碳负极候选', 'low');
    } else {
      add('hard_carbon', `宽电压负极窗 ${two(L)}–${two(H)} V`, 'medium');
      add('graphite', '石墨负极候选', 'low');
      add('si_c', '硅碳负极候选', 'low');
    }
  } else if (L >= 0.9 && H <= 2.7 && m >= 1.35 && m <= 1.85) {
    add('lto', `~${two(m)} V 平台（LTO 钛酸锂特征）`, 'medium');
    add('zn_cathode', '水系锌电正极候选', 'low');
  } else if (L >= 1.5 && H <= 2.9 && m > 1.85 && m <= 2.45) {
    add('li_s_cathode', '1.7–2.6 V 转化窗口（Li-S 锂硫特征）', 'medium');
    add('cf1', '氟化碳比较体系候选', 'low');
  }
  if (H >= 3.45 && H <= 4.05 && L >= 2 && m >= 3.1 && m <= 3.6) {
    add('lfp', `电压窗 ${two(L)}–${two(H)} V（中位 ${two(m)} V，接近 LFP 区间）`, 'medium');
    add('na_nvp', '磷酸钒钠（3.4 V 钠电正极）候选', 'low');
    add('na_layered_o3', '钠电 O3 层状正极候选', 'low');
  } else if (H >= 4.45) {
    add('li_rich_mn', `高截止电位 ${two(H)} V（富锂锰基特征）`, 'medium');
    add('lco', '高压 LCO 正极候选', 'low');
    add('ncm811', '高镍三元正极候选', 'low');
  } else if (H >= 4.05 && L >= 3 && m >= 3.85) {
    add('lco', `3.0–${two(H)} V 高电位区间（LCO 特征）`, 'medium');
    add('ncm811', 'NCM811 高镍三元候选', 'low');
    add('ncm622', 'NCM622 三元候选', 'low');
  } else if (H >= 4.05) {
    add('ncm811', `高电位 ${two(L)}–${two(H)} V（层状三元正极特征）`, 'medium');
    add('ncm622', 'NCM622 三元候选', 'low');
    add('lco', 'LCO 钴酸锂候选', 'low');
  }
  return { minVoltageV: L, maxVoltageV: H, medianVoltageV: m, hasChargePulse: hasCharge, hasDischargePulse: hasDischarge, isDischargeOnly, suggestions: out };
}

// ---------------------------------------------------------------------------------------------
// Diffusion-coefficient symbols

export const DIFFUSION_SYMBOLS: Readonly<Record<MobileIon, Readonly<Record<DiffusionSymbolForm, string>>>> = Object.freeze({
  'Li+': { plain: 'D_Li', ui: 'D_Li⁺', origin: '\\i(D)\\-(Li\\+(+))' },
  'Na+': { plain: 'D_Na', ui: 'D_Na⁺', origin: '\\i(D)\\-(Na\\+(+))' },
  'K+': { plain: 'D_K', ui: 'D_K⁺', origin: '\\i(D)\\-(K\\+(+))' },
  'Zn2+': { plain: 'D_Zn', ui: 'D_Zn²⁺', origin: '\\i(D)\\-(Zn\\+(2+))' },
  'Mg2+': { plain: 'D_Mg', ui: 'D_Mg²⁺', origin: '\\i(D)\\-(Mg\\+(2+))' },
  'H+': { plain: 'D_H', ui: 'D_H⁺', origin: '\\i(D)\\-(H\\+(+))' },
  app: { plain: 'D_app', ui: 'D_app', origin: '\\i(D)\\-(app)' },
});

export function mobileIonOf(preset: Pick<MaterialPreset, 'mobileIon'> | null | undefined): MobileIon {
  return preset?.mobileIon ?? 'Li+';
}

export function diffusionSymbol(key: MobileIon, form: DiffusionSymbolForm): string {
  return DIFFUSION_SYMBOLS[key][form];
}

export function diffusionSymbolForMaterial(
  preset: Pick<MaterialPreset, 'materialFamily' | 'mobileIon' | 'whInterpretationScope'>,
  form: DiffusionSymbolForm,
): string {
  if (preset.materialFamily === 'multivalent_insertion') {
    return form === 'plain' ? 'D_app' : form === 'ui' ? 'D_app (Zn²⁺/H⁺)' : '\\i(D)\\-(app)';
  }
  if (
    preset.materialFamily !== 'cfx_conversion' &&
    (preset.materialFamily === 'dissolution_conversion' || preset.whInterpretationScope === 'comparative_index_only')
  ) {
    return DIFFUSION_SYMBOLS.app[form];
  }
  return DIFFUSION_SYMBOLS[mobileIonOf(preset)][form];
}
