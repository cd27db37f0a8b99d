// The built-in electrode-material catalogue as the analysis and recipe planning read it: profile
// lookup, presets with overrides, recognition of a material named in a file name or remark, the
// mobile ion and the diffusion-coefficient symbol of a preset.
import type { MaterialPreset } from '../canonical/materialPresets';

export interface CatalogProfile {
  profileId: string;
  shortLabel: string;
  notes: string;
  preset: MaterialPreset;
}

type Row = [string, string, MaterialPreset['materialFamily'], number, number, number, string | null, string | null, string, boolean, string | null, string | null, string, string];

// profileId, presetId, family, M, ρ, Q, ion, role, version, two-phase, WH applicability, WH scope, short label, display name
const ROWS: Row[] = [
  ['cf1', 'CF1_PRESET_USER_DENSITY_2026_07_17', 'cfx_conversion', 31.01, 2.25, 865, null, null, '1.0.0-beta.1', false, null, null, 'CF₁', 'CF₁（项目参考密度 2.25 g/cm³；比较口径）'],
  ['mod_cf1_reference', 'MOD_CF1_REFERENCE_V1', 'cfx_conversion', 31.01, 2.25, 865, 'Li+', 'cathode', '1.0.0', false, null, null, '改性 CF₁ (参考)', '改性 CF₁（沿用 CF₁ 参考常数；比较口径）'],
  ['mno2_primary', 'MNO2_PRIMARY_V1', 'primary_conversion', 86.94, 5.03, 308, 'Li+', 'cathode', '1.1.0', true, null, null, 'MnO₂ (一次)', 'MnO₂（一次 Li/MnO₂ 体系）'],
  ['ncm811', 'NCM811_V1', 'layered_insertion', 97.28, 4.75, 275, 'Li+', 'cathode', '1.0.0', false, null, null, 'NCM811', 'NCM811 (LiNi₀.₈Co₀.₁Mn₀.₁O₂)'],
  ['ncm622', 'NCM622_V1', 'layered_insertion', 96.93, 4.72, 276, 'Li+', 'cathode', '1.0.0', false, null, null, 'NCM622', 'NCM622 (LiNi₀.₆Co₀.₂Mn₀.₂O₂)'],
  ['ncm523', 'NCM523_V1', 'layered_insertion', 96.55, 4.7, 278, 'Li+', 'cathode', '1.1.0', false, null, null, 'NCM523', 'NCM523 (LiNi₀.₅Co₀.₂Mn₀.₃O₂)'],
  ['lco', 'LCO_V1', 'layered_insertion', 97.87, 5.05, 274, 'Li+', 'cathode', '1.0.0', false, null, null, 'LCO', 'LCO (LiCoO₂)'],
  ['lmo', 'LMO_V1', 'spinel_insertion', 180.81, 4.2, 148, 'Li+', 'cathode', '1.1.0', false, 'limited', 'model_dependent_apparent_transport', 'LMO', 'LMO (LiMn₂O₄)'],
  ['li_rich_mn', 'LI_RICH_MN_V1', 'layered_insertion', 88.5, 4.2, 280, 'Li+', 'cathode', '1.1.0', false, 'limited', 'model_dependent_apparent_transport', '富锂锰基', '富锂锰基 (Li-rich Mn-based)'],
  ['lfp', 'LFP_V1', 'two_phase_insertion', 157.76, 3.6, 170, 'Li+', 'cathode', '1.0.0', true, null, null, 'LFP', 'LFP (LiFePO₄)'],
  ['lmfp', 'LMFP_V1', 'two_phase_insertion', 156.92, 3.55, 171, 'Li+', 'cathode', '1.0.0', true, null, null, 'LMFP', 'LMFP (LiMnₓFe₁₋ₓPO₄)'],
  ['graphite', 'GRAPHITE_V1', 'staged_insertion', 72.07, 2.26, 372, 'Li+', 'anode', '1.0.0', true, null, null, '石墨 (LiC₆)', '石墨负极 (Graphite / LiC₆)'],
  ['si_c', 'SI_C_V1', 'alloying_composite', 45, 2.28, 1200, 'Li+', 'anode', '1.0.0', false, null, null, '硅碳 (Si/C)', '硅碳复合负极 (Si/C)'],
  ['lto', 'LTO_V1', 'two_phase_insertion', 459.1, 3.47, 175, 'Li+', 'anode', '1.0.0', true, null, null, 'LTO', 'LTO (Li₄Ti₅O₁₂)'],
  ['na_layered_o3', 'NA_LAYERED_O3_V1', 'layered_insertion', 111.48, 4.6, 240, 'Na+', 'cathode', '1.1.0', false, 'limited', 'model_dependent_apparent_transport', '钠电 O3 层状氧化物', '钠电 O3 层状氧化物正极'],
  ['na_nvp', 'NA_NVP_V1', 'two_phase_insertion', 455.77, 3.16, 117.6, 'Na+', 'cathode', '1.0.0', true, null, null, 'NVP (磷酸钒钠)', 'NVP (Na₃V₂(PO₄)₃)'],
  ['na_nfpp', 'NA_NFPP_V1', 'polyanion_solid_solution', 623.38, 3.29, 129, 'Na+', 'cathode', '1.1.0', false, 'supported', 'solid_state_chemical_diffusivity', 'NFPP', 'NFPP (Na₄Fe₃(PO₄)₂P₂O₇)'],
  ['na_prussian_white', 'NA_PRUSSIAN_WHITE_V1', 'two_phase_insertion', 313.78, 1.95, 170.8, 'Na+', 'cathode', '1.1.0', true, null, null, '普鲁士白', '普鲁士白 (Prussian White)'],
  ['hard_carbon', 'HARD_CARBON_V1', 'disordered_carbon', 12.01, 1.55, 300, 'Na+', 'anode', '1.0.0', true, null, null, '硬碳 (HC)', '硬碳负极 (Hard Carbon)'],
  ['assb_cathode', 'ASSB_CATHODE_V1', 'solid_state_composite', 97.28, 4.75, 200, 'Li+', 'cathode', '1.0.0', false, null, null, '全固态复合正极', '全固态复合正极 (ASSB Composite)'],
  ['li_s_cathode', 'LI_S_CATHODE_V1', 'dissolution_conversion', 32.06, 2.07, 1675, 'Li+', 'cathode', '1.1.0', true, 'limited', 'comparative_index_only', '锂硫正极 (Li-S)', '锂硫正极 (Sulfur / Li₂S)'],
  ['zn_cathode', 'ZN_CATHODE_V1', 'multivalent_insertion', 86.94, 5.03, 308, 'Zn2+', 'cathode', '1.1.0', false, 'limited', 'model_dependent_apparent_transport', '水系锌电 MnO₂', '水系锌电 MnO₂ 正极 (Zn²⁺/H⁺)'],
  ['zn_v2o5', 'ZN_V2O5_V1', 'multivalent_insertion', 181.88, 3.36, 294.7, 'Zn2+', 'cathode', '1.1.0', false, 'limited', 'model_dependent_apparent_transport', '水系锌电 V₂O₅', '水系锌电 V₂O₅ 正极 (Zn²⁺/H⁺)'],
  ['custom', 'CUSTOM_MATERIAL_V1', 'custom', 100, 3, 200, 'Li+', 'unspecified', '1.0.0', false, null, null, '自定义材料', '自定义材料体系'],
];

function presetOf(row: Row): MaterialPreset {
  const [profileId, presetId, family, M, rho, Q, ion, role, version, twoPhase, applicability, scope, , displayName] = row;
  const cfx = profileId === 'cf1' || profileId === 'mod_cf1_reference';
  const custom = profileId === 'custom';
  const preset: MaterialPreset = {
    materialPresetId: presetId,
    materialFamily: family,
    displayName,
    molarMassGPerMol: M,
    densityGPerCm3: rho,
    densitySource: cfx ? 'user_provided_value_2026-07-17' : custom ? 'custom_default_template' : 'literature_standard_reference',
    densityMethod: cfx || custom ? null : 'reference_literature_preset',
    densityStandardUncertainty: null,
    molarVolumeCm3PerMol: M / rho,
    molarVolumeAuthority: 'derived_from_density',
    theoreticalSpecificCapacityMahPerG: Q,
    presetVersion: version,
    userOverridden: cfx || custom,
  };
  if (ion) preset.mobileIon = ion as MaterialPreset['mobileIon'];
  if (role) preset.electrodeRole = role as MaterialPreset['electrodeRole'];
  if (twoPhase) preset.twoPhaseDominant = true;
  if (applicability) preset.whModelApplicability = applicability as MaterialPreset['whModelApplicability'];
  if (scope) preset.whInterpretationScope = scope as MaterialPreset['whInterpretationScope'];
  return preset;
}

const PROFILES: readonly CatalogProfile[] = ROWS.map((row) => ({ profileId: row[0], shortLabel: row[12], notes: '', preset: Object.freeze(presetOf(row)) }));

const copy = (p: MaterialPreset): MaterialPreset => ({ ...p });

export function listMaterialProfiles(): CatalogProfile[] {
  return PROFILES.map((p) => ({ ...p, preset: copy(p.preset) }));
}

export function getMaterialProfile(profileId: string | null | undefined): CatalogProfile | null {
  const p = PROFILES.find((x) => x.profileId === profileId);
  return p ? { ...p, preset: copy(p.preset) } : null;
}

export function findMaterialProfile(idOrPresetId: string | null | undefined): CatalogProfile | null {
  if (!idOrPresetId) return null;
  return getMaterialProfile(idOrPresetId) ?? getMaterialProfile(PROFILES.find((x) => x.preset.materialPresetId === idOrPresetId)?.profileId);
}

export function cf1ReferencePreset(): MaterialPreset {
  return copy(PROFILES[0].preset);
}

export function getMaterialPreset(profileId: string, overrides?: Partial<MaterialPreset>): MaterialPreset {
  const profile = PROFILES.find((x) => x.profileId === profileId);
  if (!profile) throw new RangeError(`Unknown built-in material profile id: ${profileId}`);
  const base = copy(profile.preset);
  if (!overrides || Object.keys(overrides).length === 0) return base;
  const out: MaterialPreset = { ...base, ...overrides };
  if (
    out.molarVolumeAuthority === 'derived_from_density' &&
    overrides.molarVolumeCm3PerMol === undefined &&
    (overrides.molarMassGPerMol !== undefined || overrides.densityGPerCm3 !== undefined) &&
    typeof out.densityGPerCm3 === 'number' &&
    out.densityGPerCm3 > 0 &&
    out.molarMassGPerMol > 0
  ) {
    out.molarVolumeCm3PerMol = out.molarMassGPerMol / out.densityGPerCm3;
  }
  if (overrides.userOverridden === undefined) out.userOverridden = true;
  return out;
}

export function mobileIonOf(preset: Pick<MaterialPreset, 'mobileIon'> | null | undefined): string {
  return preset?.mobileIon ?? 'Li+';
}

const SYMBOLS: Record<string, [string, string, string]> = {
  'Li+': ['D_Li', 'D_Li⁺', '\\i(D)\\-(Li\\+(+))'],
  'Na+': ['D_Na', 'D_Na⁺', '\\i(D)\\-(Na\\+(+))'],
  'K+': ['D_K', 'D_K⁺', '\\i(D)\\-(K\\+(+))'],
  'Zn2+': ['D_Zn', 'D_Zn²⁺', '\\i(D)\\-(Zn\\+(2+))'],
  'Mg2+': ['D_Mg', 'D_Mg²⁺', '\\i(D)\\-(Mg\\+(2+))'],
  'H+': ['D_H', 'D_H⁺', '\\i(D)\\-(H\\+(+))'],
  app: ['D_app', 'D_app', '\\i(D)\\-(app)'],
};

export function diffusionSymbolForMaterial(preset: MaterialPreset, form: 'plain' | 'ui' | 'origin'): string {
  const col = form === 'plain' ? 0 : form === 'ui' ? 1 : 2;
  if (preset.materialFamily === 'multivalent_insertion') return ['D_app', 'D_app (Zn²⁺/H⁺)', '\\i(D)\\-(app)'][col];
  if (preset.materialFamily !== 'cfx_conversion' && (preset.materialFamily === 'dissolution_conversion' || preset.whInterpretationScope === 'comparative_index_only')) {
    return SYMBOLS.app[col];
  }
  return (SYMBOLS[mobileIonOf(preset)] ?? SYMBOLS['Li+'])[col];
}

// ---- recognition of a material named in a text -------------------------------------------------

const BOUND = '(?<![a-z0-9])';
const END = '(?![a-z0-9])';
const word = (p: string) => new RegExp(BOUND + '(?:' + p + ')' + END, 'g');

const KEYWORDS: [string, string | null, string[]][] = [
  ['lmfp', 'lmfp|limnfepo4|limnxfe', ['磷酸锰铁锂']],
  ['lfp', 'lfp|lifepo4', ['磷酸铁锂']],
  ['ncm811', 'ncm[-_]?811|nmc[-_]?811', []],
  ['ncm622', 'ncm[-_]?622|nmc[-_]?622', []],
  ['ncm523', 'ncm[-_]?523|nmc[-_]?523', []],
  ['lco', 'lco|licoo2', ['钴酸锂']],
  ['lmo', 'lmo|limn2o4', ['锰酸锂']],
  ['li_rich_mn', 'li[-_]?rich(?:[-_]?mn)?|lirich|llo', ['富锂锰基', '富锂']],
  ['graphite', 'graphite|lic6', ['人造石墨', '天然石墨', '石墨']],
  ['si_c', 'si[-_/]?c|silicon[-_]?carbon', ['硅碳']],
  ['lto', 'lto|li4ti5o12', ['钛酸锂']],
  ['na_layered_o3', 'na[-_]?layered[-_]?o3|na[-_]?o3|o3[-_]?na|nfmo?', ['钠电层状', 'o3层状']],
  ['na_nvp', 'na[-_]?nvp|nvp', ['磷酸钒钠']],
  ['na_nfpp', 'na[-_]?nfpp|nfpp', ['焦磷酸磷酸铁钠']],
  ['na_prussian_white', 'na[-_]?prussian[-_]?white|prussian[-_]?white', ['普鲁士白']],
  ['hard_carbon', 'hard[-_\\s]?carbon|hc', ['硬碳']],
  ['assb_cathode', 'assb[-_]?cathode', ['固态正极']],
  ['li_s_cathode', 'li[-_/]?s(?:[-_]?cathode)?|lithium[-_]?sulfur', ['锂硫']],
  ['zn_v2o5', 'zn[-_/]?v2o5|v2o5', ['锌钒', '五氧化二钒']],
  ['zn_cathode', 'zn[-_/]?mno2', ['锌锰']],
];

export function matchMaterialKeywords(text: string | null | undefined): string[] {
  const t0 = (text ?? '').normalize('NFKC').toLowerCase().trim();
  if (!t0) return [];
  const out: string[] = [];
  const add = (id: string) => {
    if (!out.includes(id)) out.push(id);
  };
  const modPattern = new RegExp(`${BOUND}mod[-_]?cf(?:x|1)${END}|改性[-_\\s]*(?:cfx|cf1|氟化碳)`, 'g');
  let t = t0;
  if (modPattern.test(t0)) {
    add('mod_cf1_reference');
    t = t0.replace(new RegExp(modPattern.source, 'g'), ' ');
  }
  if (word('cf(?:x|1)').test(t) || t.includes('氟化碳')) add('cf1');
  for (const [id, pattern, anywhere] of KEYWORDS) {
    if ((pattern && word(pattern).test(t)) || anywhere.some((a) => t.includes(a))) add(id);
  }
  const zincContext = word('aqueous[-_]?zn|zn[-_]?cathode|zn(?:2\\+)?').test(t) || t.includes('水系锌') || t.includes('锌电');
  const stripped = t.replace(word('zn[-_/]?mno2'), ' ');
  if ((word('mno2[-_]?primary|li[-_/]?mno2|mno2').test(stripped) || stripped.includes('二氧化锰')) && !out.includes('zn_cathode')) {
    add(zincContext && !word('mno2[-_]?primary|li[-_/]?mno2').test(stripped) ? 'zn_cathode' : 'mno2_primary');
  }
  return out;
}

export function detectMaterialProfileId(text: string | null | undefined): string | null {
  const ids = matchMaterialKeywords(text);
  return ids.length === 1 ? ids[0] : null;
}
