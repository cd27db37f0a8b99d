// The GITT recipe setup: the pure rules behind the recipe bar, the setup section and the physical
// parameter panel. Every action here takes the working recipe (or settings) and returns the next
// one; parsing of the typed texts, the geometry conversions, the per-file versus project-wide
// scope, the stored recipe habits and the texts the pages show are decided here so that they can
// be tested without rendering.
import { readStorageJson, STORAGE_KEYS, writeStorageJson } from '../../shell/bridge/storage';
import { formatByteSize, formatNumberZh, shortenFileName } from '../../shell/bridge/numberFormat';
import {
  detectMaterialFromName,
  diffusionSymbol,
  diffusionSymbolForMaterial,
  getMaterialProfile,
  listMaterialProfiles,
  mobileIonOf,
  suggestMaterialsFromVoltageWindow,
  type MaterialPreset,
  type MaterialProfile,
  type MobileIon,
  type VoltageWindowRow,
} from '../canonical/materialPresets';
import type { PulseAnalysisSettings } from '../science/analysisSettings';
import type { PulseAnalysisEntry } from '../science/analysisQueue';
import {
  resolveDatasetGeometry,
  type AutoResolvedItem,
  type DatasetGeometry,
  type DatasetRecipeSelection,
  type MaterialParameters,
  type PulseRecipe,
  type RecipePlan,
  type RecipeSoc,
  type SelectionGeometry,
} from '../science/recipe';
import { applyProfileGeometryProjectWide, emptySelection, recommendedGeometry } from './fileManager';

export type GeometryInputMode = 'diameter' | 'area' | 'direct_thickness' | 'spherical_particle';
export const GEOMETRY_INPUT_MODES: readonly { mode: GeometryInputMode; label: string }[] = [
  { mode: 'diameter', label: '按圆片直径' },
  { mode: 'area', label: '直接输入面积' },
  { mode: 'direct_thickness', label: '直接输入涂层厚度 (L)' },
  { mode: 'spherical_particle', label: '球形颗粒半径 (R_p)' },
];

export const CELL_CONFIGURATIONS = [
  { value: 'half_cell', label: '扣式半电池 (Half-cell)' },
  { value: 'three_electrode', label: '三电极体系 (Three-electrode)' },
  { value: 'full_cell', label: '全电池 (Full-cell)' },
] as const;

export const PROTOCOL_MODES = [
  { value: 'auto', label: '自动识别 (Auto)' },
  { value: 'gitt', label: '强制 GITT' },
  { value: 'dcr', label: '强制 DCR' },
  { value: 'hppc', label: '强制 HPPC' },
] as const;

/** The sentence that tells the user a demonstration's recipe stayed with the demonstration at an import. */
export const DEMO_RECIPE_RELEASED_NOTICE = '示例的材料、电极几何与协议设置只用于示例文件；新导入的文件按全新会话的设置识别，缺少的实验信息会请您确认。';

export const MOBILE_ION_CHOICES: readonly { value: MobileIon; label: string }[] = [
  { value: 'Li+', label: 'Li⁺ (锂离子)' },
  { value: 'Na+', label: 'Na⁺ (钠离子)' },
  { value: 'K+', label: 'K⁺ (钾离子)' },
  { value: 'Zn2+', label: 'Zn²⁺ (锌离子)' },
  { value: 'Mg2+', label: 'Mg²⁺ (镁离子)' },
  { value: 'H+', label: 'H⁺ (质子/水系)' },
  { value: 'app', label: 'D_app (其他多价/表观载流子)' },
];

const CELL_LABELS: Record<string, string> = { three_electrode: '三电极', full_cell: '全电池' };
export const cellLabel = (value: string | null | undefined): string => CELL_LABELS[value ?? ''] ?? '扣式半电池';

const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;
const DECIMAL = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[+-]?\d+)?$/i;

/** A typed decimal: blank or anything that is not a finite decimal number → null. */
export function parseDecimalText(text: string | null | undefined): number | null {
  const t = (text ?? '').trim();
  if (!DECIMAL.test(t)) return null;
  const v = Number(t);
  return Number.isFinite(v) ? v : null;
}

/** A number written with at most six significant digits, without exponent noise ("10", "2.5"). */
export function sig6(x: number): string {
  return String(Number(x.toPrecision(6)));
}

// ---- mode and material scope ----------------------------------------------------------------------

export interface DraftPlan {
  entry: PulseAnalysisEntry;
  plan: RecipePlan;
}

const planProfileId = (p: RecipePlan): string | null => p.resolved.material?.profileId ?? null;

/** Two or more resolved materials, or one while another GITT file has none. */
export function isMixedChemistry(gittPlans: readonly DraftPlan[]): boolean {
  const ids = new Set<string>();
  let unresolved = false;
  for (const { plan } of gittPlans) {
    const id = planProfileId(plan);
    if (id) ids.add(id);
    else unresolved = true;
  }
  return ids.size >= 2 || (ids.size >= 1 && unresolved);
}

export function isPerFileMode(gittPlans: readonly DraftPlan[], selected: DraftPlan | null): boolean {
  return isMixedChemistry(gittPlans) || (gittPlans.length > 0 && selected !== null && planProfileId(selected.plan) === null);
}

export function activeMaterialProfileId(recipe: PulseRecipe, selected: DraftPlan | null, perFile: boolean): string {
  const projectFallback = recipe.defaultMaterialProfileId ?? (recipe.cfxSystem === true ? 'cf1' : '');
  if (!selected) return projectFallback;
  const resolved = planProfileId(selected.plan);
  if (resolved) return resolved;
  const confirmed = recipe.datasetSelectionsBySourceFileHash[selected.plan.sourceFileHash]?.materialConfirmation?.profileId;
  if (confirmed) return confirmed;
  if (!perFile && recipe.defaultMaterialProfileId) return recipe.defaultMaterialProfileId;
  return recipe.cfxSystem === true ? 'cf1' : '';
}

/** Whether an active mass is known for the geometry recommendation of a material. */
export function activeMassAvailable(recipe: PulseRecipe, selected: DraftPlan | null, datasetMassesMg: readonly (number | null | undefined)[]): boolean {
  if (selected) {
    const override = recipe.datasetSelectionsBySourceFileHash[selected.plan.sourceFileHash]?.activeMassOverrideMg;
    return selected.plan.resolved.activeMassG !== null || (override !== null && override !== undefined);
  }
  return datasetMassesMg.some(positive);
}

export interface SphericalRecommendation {
  recommended: true;
  typicalRadiusUm: number | null;
  shortLabel: string;
}

export function sphericalRecommendation(geometry: Pick<DatasetGeometry, 'inputMode' | 'diffusionGeometryMode'>, profileId: string | null | undefined): SphericalRecommendation | null {
  const profile = profileId ? getMaterialProfile(profileId) : null;
  if (!profile || profile.recommendedGeometry !== 'spherical_particle') return null;
  if (geometry.inputMode === 'spherical_particle' || geometry.diffusionGeometryMode === 'spherical_particle') return null;
  return { recommended: true, typicalRadiusUm: profile.typicalParticleRadiusUm ?? null, shortLabel: profile.shortLabel };
}

// ---- geometry update ------------------------------------------------------------------------------

const derivedDiffusionMode = (inputMode: string): string =>
  inputMode === 'spherical_particle' || inputMode === 'direct_thickness' ? inputMode : 'planar_equivalent';

/** The project-wide geometry as one record. */
export function projectGeometry(recipe: PulseRecipe): SelectionGeometry {
  return {
    inputMode: recipe.geometryInputMode,
    diffusionGeometryMode: recipe.diffusionGeometryMode ?? derivedDiffusionMode(recipe.geometryInputMode),
    electrodeDiameterMm: recipe.electrodeDiameterMm ?? null,
    electrodeAreaCm2: recipe.electrodeAreaCm2 ?? null,
    coatedSides: recipe.coatedSides === 2 ? 2 : 1,
    coatingThicknessUm: recipe.coatingThicknessUm ?? null,
    particleRadiusUm: recipe.particleRadiusUm ?? null,
    particleRadiusSource: recipe.particleRadiusSource,
  };
}

export type GeometryUpdate = (g: SelectionGeometry) => SelectionGeometry;

export interface GeometryTarget {
  /** Per-file mode: the change goes to this file's own geometry. */
  perFileHash: string | null;
}

/**
 * Applies a geometry change: to the selected file's geometry in per-file mode (starting from its
 * effective geometry), else to the project geometry, where every field the update defines is written
 * back (a cleared radius source is removed).
 */
export function applyGeometryUpdate(recipe: PulseRecipe, target: GeometryTarget, update: GeometryUpdate): PulseRecipe {
  if (target.perFileHash) {
    const hash = target.perFileHash;
    const current = recipe.datasetSelectionsBySourceFileHash[hash] ?? emptySelection();
    const effective: SelectionGeometry = { ...resolveDatasetGeometry(recipe, current.geometry) };
    const next = update(effective);
    if (next.particleRadiusSource == null) delete next.particleRadiusSource;
    return { ...recipe, datasetSelectionsBySourceFileHash: { ...recipe.datasetSelectionsBySourceFileHash, [hash]: { ...current, geometry: next } } };
  }
  const g = update(projectGeometry(recipe));
  const out: PulseRecipe = { ...recipe };
  if (g.inputMode !== undefined) out.geometryInputMode = g.inputMode;
  if (g.diffusionGeometryMode !== undefined) out.diffusionGeometryMode = g.diffusionGeometryMode;
  if (g.electrodeDiameterMm !== undefined) out.electrodeDiameterMm = g.electrodeDiameterMm;
  if (g.electrodeAreaCm2 !== undefined) out.electrodeAreaCm2 = g.electrodeAreaCm2;
  if (g.coatedSides !== undefined) out.coatedSides = g.coatedSides === 2 ? 2 : 1;
  if (g.coatingThicknessUm !== undefined) out.coatingThicknessUm = g.coatingThicknessUm;
  if (g.particleRadiusUm !== undefined) out.particleRadiusUm = g.particleRadiusUm;
  if (g.particleRadiusSource == null) delete out.particleRadiusSource;
  else out.particleRadiusSource = g.particleRadiusSource;
  return out;
}

/** Switching the input mode converts between diameter and area where one of them is known. */
export function withInputMode(mode: string): GeometryUpdate {
  return (g) => {
    if (mode === 'spherical_particle' || mode === 'direct_thickness') return { ...g, inputMode: mode, diffusionGeometryMode: mode };
    if (mode === 'area') {
      const area = positive(g.electrodeAreaCm2) ? g.electrodeAreaCm2 : positive(g.electrodeDiameterMm) ? Math.PI * (g.electrodeDiameterMm / 20) ** 2 : null;
      return { ...g, inputMode: 'area', diffusionGeometryMode: 'planar_equivalent', electrodeAreaCm2: area };
    }
    const diameter = positive(g.electrodeDiameterMm) ? g.electrodeDiameterMm : positive(g.electrodeAreaCm2) ? 20 * Math.sqrt(g.electrodeAreaCm2 / Math.PI) : null;
    return { ...g, inputMode: 'diameter', diffusionGeometryMode: 'planar_equivalent', electrodeDiameterMm: diameter };
  };
}

/** Spherical mode, keeping a radius already given or taking the material's typical one. */
export function withSphericalRecommendation(typicalRadiusUm: number | null): GeometryUpdate {
  return (g) => {
    const base = { ...g, inputMode: 'spherical_particle', diffusionGeometryMode: 'spherical_particle' };
    if (positive(g.particleRadiusUm)) return { ...base, particleRadiusSource: g.particleRadiusSource ?? 'user_input' };
    if (positive(typicalRadiusUm)) return { ...base, particleRadiusUm: typicalRadiusUm, particleRadiusSource: 'preset_example' };
    return { ...base, particleRadiusUm: null, particleRadiusSource: undefined };
  };
}

export type NumericGeometryField = 'electrodeDiameterMm' | 'electrodeAreaCm2' | 'coatingThicknessUm';
export const withNumber = (field: NumericGeometryField, text: string): GeometryUpdate => (g) => ({ ...g, [field]: parseDecimalText(text) });
export const withCoatedSides = (sides: 1 | 2): GeometryUpdate => (g) => ({ ...g, coatedSides: sides });

export function withRadius(radius: number | null, source: string): GeometryUpdate {
  return (g) => ({ ...g, particleRadiusUm: radius, particleRadiusSource: positive(radius) ? source : undefined });
}

/** A typed particle radius: the geometry change and the diameter draft that follows it. */
export function particleRadiusInput(text: string, source = 'user_input'): { update: GeometryUpdate; draft: string } {
  const r = parseDecimalText(text);
  return { update: withRadius(r, source), draft: positive(r) ? sig6(2 * r) : '' };
}

/** A typed D50: the draft keeps the text, the radius is half of it. */
export function particleDiameterInput(text: string): { update: GeometryUpdate; draft: string } {
  const d = parseDecimalText(text);
  return { update: withRadius(d === null ? null : d / 2, 'user_input'), draft: text };
}

/** The D50 draft after the effective radius changed. */
export function syncDiameterDraft(radiusUm: number | null | undefined, draft: string): string {
  const d = parseDecimalText(draft);
  if (!positive(radiusUm)) return positive(d) ? '' : draft;
  if (d === null || Math.abs(d / 2 - radiusUm) > 1e-9) return sig6(2 * radiusUm);
  return draft;
}

// ---- material and per-file actions --------------------------------------------------------------

function withSelection(recipe: PulseRecipe, hash: string, fields: Partial<DatasetRecipeSelection>): PulseRecipe {
  const current = recipe.datasetSelectionsBySourceFileHash[hash] ?? emptySelection();
  return { ...recipe, datasetSelectionsBySourceFileHash: { ...recipe.datasetSelectionsBySourceFileHash, [hash]: { ...current, ...fields } } };
}

export interface SelectMaterialContext {
  perFile: boolean;
  applyToAll: boolean;
  /** The selected GITT file's `sourceFileHash`, or null. */
  selectedHash: string | null;
  activeMassAvailable: boolean;
  /** Every GITT file's `sourceFileHash`: files that relied on the project material keep it. */
  gittHashes?: readonly string[];
}

/**
 * The recipe after a material was chosen; `projectWide` tells whether the habits change. A choice
 * for one file ends the project-wide material; the other GITT files that had no material of their
 * own keep the one they were analysed with as their own confirmation, so that choosing a material
 * for one file never silently unconfirms the others.
 */
export function selectMaterial(recipe: PulseRecipe, profileId: string, ctx: SelectMaterialContext): { recipe: PulseRecipe; projectWide: boolean } {
  if (ctx.perFile && !ctx.applyToAll && ctx.selectedHash) {
    const hash = ctx.selectedHash;
    const effective: SelectionGeometry = { ...resolveDatasetGeometry(recipe, recipe.datasetSelectionsBySourceFileHash[hash]?.geometry) };
    const projectProfile = recipe.defaultMaterialProfileId ?? (recipe.cfxSystem === true ? 'cf1' : null);
    let r = recipe;
    if (projectProfile) {
      for (const other of ctx.gittHashes ?? []) {
        if (other === hash || r.datasetSelectionsBySourceFileHash[other]?.materialConfirmation?.profileId) continue;
        r = withSelection(r, other, { materialConfirmation: { profileId: projectProfile, confidence: 'confirmed', evidence: ['preserved_before_per_file_selection'] } });
      }
    }
    r = withSelection(r, hash, {
      geometry: recommendedGeometry(effective, profileId, ctx.activeMassAvailable),
      materialConfirmation: { profileId, confidence: 'confirmed', evidence: ['user_per_file_selection'] },
    });
    r = { ...r, cfxSystem: null };
    delete r.defaultMaterialProfileId;
    return { recipe: r, projectWide: false };
  }
  const r = applyProfileGeometryProjectWide(recipe, profileId, ctx.activeMassAvailable);
  return {
    recipe: {
      ...r,
      defaultMaterialProfileId: profileId,
      cfxSystem: profileId === 'cf1' || profileId === 'mod_cf1_reference',
      datasetSelectionsBySourceFileHash: Object.fromEntries(
        Object.entries(r.datasetSelectionsBySourceFileHash).map(([h, s]) => [h, { ...s, materialConfirmation: null, geometry: null }]),
      ),
    },
    projectWide: true,
  };
}

export type MaterialParameterKey = keyof MaterialParameters;

export function setMaterialParameter(recipe: PulseRecipe, profileId: string, key: MaterialParameterKey, text: string): PulseRecipe {
  const current: MaterialParameters = recipe.materialParametersByProfileId[profileId] ?? { densityGPerCm3: null, molarMassGPerMol: null };
  let value: string | number | null;
  if (key === 'mobileIon') value = text;
  else if (key === 'customDisplayName') value = text.trim() ? text : null;
  else value = parseDecimalText(text);
  return { ...recipe, materialParametersByProfileId: { ...recipe.materialParametersByProfileId, [profileId]: { ...current, [key]: value } } };
}

export function setActiveMassOverride(recipe: PulseRecipe, hash: string, text: string): PulseRecipe {
  return withSelection(recipe, hash, { activeMassOverrideMg: parseDecimalText(text) });
}

export function setSelectedActiveMassSource(recipe: PulseRecipe, hash: string, sourceId: string): PulseRecipe {
  return withSelection(recipe, hash, { selectedActiveMassSourceId: sourceId });
}

export interface SocOverride {
  qrefOverrideAh?: number | null;
  initialSocPct?: number | null;
}

/** Per-file SOC facts: given fields replace, missing ones keep their old value. */
export function setDatasetSocOverride(recipe: PulseRecipe, hash: string, fields: SocOverride): PulseRecipe {
  const old: Partial<RecipeSoc> = recipe.datasetSelectionsBySourceFileHash[hash]?.soc ?? {};
  const initialGiven = 'initialSocPct' in fields && fields.initialSocPct !== null && fields.initialSocPct !== undefined;
  const soc: Partial<RecipeSoc> = {
    ...old,
    qrefOverrideAh: 'qrefOverrideAh' in fields ? (fields.qrefOverrideAh ?? null) : (old.qrefOverrideAh ?? null),
    initialSocPct: 'initialSocPct' in fields ? (fields.initialSocPct ?? null) : (old.initialSocPct ?? null),
    requested: initialGiven || old.requested === true,
  };
  if (initialGiven) soc.initialSocSource = 'user_input';
  return withSelection(recipe, hash, { soc });
}

/** A Qref text in mA·h → the per-file override in A·h (null unless finite and positive). */
export const qrefOverrideFromMah = (text: string): number | null => {
  const v = parseDecimalText(text);
  return positive(v) ? v / 1000 : null;
};

/** An initial SOC text → a percentage in [0, 100], else null. */
export const initialSocFromText = (text: string): number | null => {
  const v = parseDecimalText(text);
  return v !== null && v >= 0 && v <= 100 ? v : null;
};

export function setRegressionWindowValue(settings: PulseAnalysisSettings, side: 'startS' | 'endS', text: string): PulseAnalysisSettings {
  const old = settings.regressionManualWindow;
  const window = { startS: old?.startS ?? null, endS: old?.endS ?? null, [side]: parseDecimalText(text) };
  return { ...settings, regressionManualWindow: window };
}

// ---- stored habits ----------------------------------------------------------------------------------

export const RECIPE_HABIT_KEY = STORAGE_KEYS.pulseRecipe;

export type RecipeHabits = Pick<
  PulseRecipe,
  'geometryInputMode' | 'electrodeDiameterMm' | 'electrodeAreaCm2' | 'coatedSides' | 'coatingThicknessUm' | 'particleRadiusUm' | 'diffusionGeometryMode' | 'cellConfiguration' | 'materialParametersByProfileId'
>;

export function recipeHabits(r: PulseRecipe): RecipeHabits {
  return {
    geometryInputMode: r.geometryInputMode,
    electrodeDiameterMm: r.electrodeDiameterMm,
    electrodeAreaCm2: r.electrodeAreaCm2,
    coatedSides: r.coatedSides,
    coatingThicknessUm: r.coatingThicknessUm,
    particleRadiusUm: r.particleRadiusUm,
    diffusionGeometryMode: r.diffusionGeometryMode,
    cellConfiguration: r.cellConfiguration,
    materialParametersByProfileId: r.materialParametersByProfileId,
  };
}

const INPUT_MODES = new Set(['diameter', 'area', 'direct_thickness', 'spherical_particle']);
const DIFFUSION_MODES = new Set(['planar_equivalent', 'direct_thickness', 'spherical_particle']);
const CELLS = new Set(['half_cell', 'three_electrode', 'full_cell']);
const IONS = new Set<string>(MOBILE_ION_CHOICES.map((c) => c.value));
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function cleanParameters(raw: unknown): Record<string, MaterialParameters> | null {
  if (!isObject(raw)) return null;
  const out: Record<string, MaterialParameters> = {};
  for (const [id, p] of Object.entries(raw)) {
    if (!getMaterialProfile(id) || !isObject(p)) continue;
    const num = (v: unknown) => (positive(v) ? v : null);
    const params: MaterialParameters = { densityGPerCm3: num(p.densityGPerCm3), molarMassGPerMol: num(p.molarMassGPerMol) };
    if ('molarVolumeCm3PerMol' in p) params.molarVolumeCm3PerMol = num(p.molarVolumeCm3PerMol);
    if ('theoreticalSpecificCapacityMahPerG' in p) params.theoreticalSpecificCapacityMahPerG = num(p.theoreticalSpecificCapacityMahPerG);
    if (typeof p.mobileIon === 'string' && IONS.has(p.mobileIon)) params.mobileIon = p.mobileIon;
    if ('customDisplayName' in p) params.customDisplayName = typeof p.customDisplayName === 'string' ? p.customDisplayName : null;
    out[id] = params;
  }
  return out;
}

/**
 * The default recipe with the stored habits laid over it. Values that do not belong to a field's
 * vocabulary are ignored, so a damaged or foreign entry falls back to the defaults field by field.
 */
export function mergeRecipeHabits(base: PulseRecipe, stored: unknown): PulseRecipe {
  if (!isObject(stored)) return base;
  const out: PulseRecipe = { ...base };
  const s = stored;
  if (typeof s.geometryInputMode === 'string' && INPUT_MODES.has(s.geometryInputMode)) out.geometryInputMode = s.geometryInputMode;
  if (s.coatedSides === 1 || s.coatedSides === 2) out.coatedSides = s.coatedSides;
  if (typeof s.diffusionGeometryMode === 'string' && DIFFUSION_MODES.has(s.diffusionGeometryMode)) out.diffusionGeometryMode = s.diffusionGeometryMode;
  if (typeof s.cellConfiguration === 'string' && CELLS.has(s.cellConfiguration)) out.cellConfiguration = s.cellConfiguration;
  const params = cleanParameters(s.materialParametersByProfileId);
  if (params) out.materialParametersByProfileId = params;
  const numeric = (v: unknown): v is number | null => v === null || (typeof v === 'number' && Number.isFinite(v));
  if (numeric(s.electrodeDiameterMm)) out.electrodeDiameterMm = s.electrodeDiameterMm;
  if (numeric(s.electrodeAreaCm2)) out.electrodeAreaCm2 = s.electrodeAreaCm2;
  if (numeric(s.coatingThicknessUm)) out.coatingThicknessUm = s.coatingThicknessUm;
  if (numeric(s.particleRadiusUm)) out.particleRadiusUm = s.particleRadiusUm;
  return out;
}

export function loadRecipeWithHabits(base: PulseRecipe): PulseRecipe {
  return mergeRecipeHabits(base, readStorageJson(RECIPE_HABIT_KEY));
}

export function storeRecipeHabits(recipe: PulseRecipe): void {
  writeStorageJson(RECIPE_HABIT_KEY, recipeHabits(recipe));
}

// ---- texts ----------------------------------------------------------------------------------------

export function materialOptionLabel(p: MaterialProfile): string {
  return `${p.shortLabel} · ${p.compactLabel ?? p.preset.displayName} (${diffusionSymbol(mobileIonOf(p.preset), 'ui')})`;
}

/** The catalogue grouped for the material select, groups and profiles in catalogue order. */
export function materialProfileGroups(): { group: string; profiles: MaterialProfile[] }[] {
  const groups: { group: string; profiles: MaterialProfile[] }[] = [];
  for (const p of listMaterialProfiles()) {
    let g = groups.find((x) => x.group === p.group);
    if (!g) groups.push((g = { group: p.group, profiles: [] }));
    g.profiles.push(p);
  }
  return groups;
}

export function recognitionText(entry: PulseAnalysisEntry | null): string | null {
  if (!entry) return null;
  const c = entry.classification;
  if (c.analysisKind === 'dcr') {
    if (c.dcrProtocolKind === 'hppc_bidirectional') return '识别：双向 HPPC';
    if (c.dcrProtocolKind === 'single_pulse') return '识别：单脉冲 DCIR';
    return '识别：DCR';
  }
  if (c.analysisKind === 'gitt') {
    const profile = entry.analysis?.gittSequenceProfile;
    if (!profile) return '识别：GITT';
    const charge = profile.pulses.some((p) => p.polarity === 'charge');
    const discharge = profile.pulses.some((p) => p.polarity === 'discharge');
    return charge && discharge ? '识别：双向 GITT' : '识别：单向 GITT';
  }
  return '未识别工步';
}

/** The mobile ion the user chose for a profile, else the preset's, else Li⁺. */
export function mobileIonFor(recipe: PulseRecipe, profileId: string | null | undefined): MobileIon {
  const user = profileId ? recipe.materialParametersByProfileId[profileId]?.mobileIon : undefined;
  if (user && IONS.has(user)) return user as MobileIon;
  const preset = profileId ? getMaterialProfile(profileId)?.preset : undefined;
  return mobileIonOf(preset);
}

export function diffusivityLabel(recipe: PulseRecipe, profileId: string | null | undefined): string {
  const preset = profileId ? getMaterialProfile(profileId)?.preset : undefined;
  const ion = mobileIonFor(recipe, profileId);
  if (!preset) return diffusionSymbol(ion, 'ui');
  return diffusionSymbolForMaterial({ mobileIon: ion, materialFamily: preset.materialFamily, whInterpretationScope: preset.whInterpretationScope }, 'ui');
}

type GeometryView = Pick<DatasetGeometry, 'diffusionGeometryMode' | 'coatedSides'> & { particleRadiusUm?: number | null; coatingThicknessUm?: number | null };

export function modelText(g: GeometryView): string {
  if (g.diffusionGeometryMode === 'spherical_particle') {
    return positive(g.particleRadiusUm) ? `球形 R_p = ${formatNumberZh(g.particleRadiusUm, 6)} μm` : '球形 L_eff (R_p/3，待填半径)';
  }
  if (g.diffusionGeometryMode === 'direct_thickness') {
    return positive(g.coatingThicknessUm) ? `直接厚度 L = ${formatNumberZh(g.coatingThicknessUm, 6)} μm` : '直接厚度 L（待填厚度）';
  }
  return g.coatedSides === 2 ? '平面等效 (双面)' : '平面等效 (单面)';
}

export function lengthLabel(g: GeometryView): string {
  if (g.diffusionGeometryMode === 'spherical_particle') return '球形 L_eff (R_p/3)';
  if (g.diffusionGeometryMode === 'direct_thickness') {
    return positive(g.coatingThicknessUm) ? `直接厚度 L = ${formatNumberZh(g.coatingThicknessUm, 6)} μm` : '直接厚度 L';
  }
  return g.coatedSides === 2 ? '平面等效 (双面)' : '平面等效 (单面)';
}

export function scopeSentence(profileId: string | null | undefined, cellConfiguration: string | null | undefined, diffusivity: string): string {
  if (profileId === 'cf1' || profileId === 'mod_cf1_reference') return 'CF_x 体系按 WH 平面端点口径输出；结果用于同条件比较，不标注为本征固相扩散系数。';
  const name = (profileId ? getMaterialProfile(profileId)?.preset.displayName : undefined) ?? '所选体系';
  if (cellConfiguration === 'full_cell') return `当前按 ${name} 全电池端电压口径计算，结果仅作整芯表观动力学响应 ${diffusivity}，不直接等同单电极固相扩散。`;
  return `当前按 ${name} (${cellLabel(cellConfiguration)}) 口径计算表观化学扩散系数 ${diffusivity}；疑似两相平台脉冲将自动加注警示提示。`;
}

export interface MatchStrip {
  label: string;
  source: string;
  scope: string;
  model: string;
  carrier: string;
  notes: string[];
}

export function matchStrip(recipe: PulseRecipe, plan: RecipePlan, perFile: boolean, geometry: GeometryView): MatchStrip | null {
  const material = plan.resolved.material;
  if (!material) return null;
  const profile = getMaterialProfile(material.profileId);
  const confirmed = recipe.datasetSelectionsBySourceFileHash[plan.sourceFileHash]?.materialConfirmation;
  const source = confirmed
    ? '已确认（当前文件）'
    : plan.autoResolved.some((a) => a.id === 'material_profile_inferred')
      ? '自动识别（文件名/备注）'
      : perFile
        ? '已匹配（当前文件）'
        : '全项目共享口径';
  const notes: string[] = [];
  if (recipe.cellConfiguration === 'full_cell' && material.preset.materialFamily !== 'cfx_conversion') notes.push('全电池口径：仅作整芯表观动力学响应');
  if (material.preset.twoPhaseDominant) notes.push('两相平台敏感 · 建议结合过电位判读');
  return {
    label: profile?.shortLabel ?? material.preset.displayName,
    source,
    scope: perFile ? '仅当前文件' : '全项目共享',
    model: modelText(geometry),
    carrier: diffusionSymbolForMaterial(material.preset, 'ui'),
    notes,
  };
}

export interface MaterialSuggestion {
  profileId: string;
  shortLabel: string;
  reason: string;
}

/** The suggestion bar of a GITT file whose material is not resolved. */
export function materialSuggestions(fileName: string, remark: string | null | undefined, rows: readonly VoltageWindowRow[]): { text: string; suggestions: MaterialSuggestion[] } {
  const window = suggestMaterialsFromVoltageWindow(rows);
  let text = `${shortenFileName(fileName, 32)} 待确认材料`;
  if (window.minVoltageV !== null && window.maxVoltageV !== null) {
    text += ` · 实测${window.isDischargeOnly ? '单向放电' : '充放电'}${window.minVoltageV.toFixed(2)}–${window.maxVoltageV.toFixed(2)} V`;
  }
  const out: MaterialSuggestion[] = [];
  for (const c of [...detectMaterialFromName(`${fileName}${remark ?? ''}`), ...window.suggestions]) {
    if (out.length >= 3 || out.some((s) => s.profileId === c.profileId)) continue;
    const p = getMaterialProfile(c.profileId);
    if (p) out.push({ profileId: c.profileId, shortLabel: p.shortLabel, reason: c.reason });
  }
  return { text, suggestions: out };
}

const HIDDEN_FACTS = new Set([
  'cf1_density_reference_2_25_g_per_cm3',
  'material_density_default',
  'material_density_user_override',
  'material_molar_mass_user_override',
  'material_theoretical_capacity_default',
  'material_theoretical_capacity_user_override',
  'electrode_diameter_project_value',
  'electrode_area_project_value',
  'particle_radius_project_value',
  'active_mass_user_override',
]);

const FACT_UNITS: Record<string, string> = {
  cf1_density_reference_2_25_g_per_cm3: ' g·cm⁻³',
  material_density_default: ' g·cm⁻³',
  material_density_user_override: ' g·cm⁻³',
  material_molar_mass_user_override: ' g·mol⁻¹',
  cf1_theoretical_capacity_865_mah_per_g: ' mAh·g⁻¹',
  material_theoretical_capacity_default: ' mAh·g⁻¹',
  material_theoretical_capacity_user_override: ' mAh·g⁻¹',
  electrode_diameter_project_value: ' mm',
  electrode_area_project_value: ' cm²',
  particle_radius_project_value: ' μm',
  neware_active_mass_metadata: ' mg',
  active_mass_user_override: ' mg',
};

/** An auto-resolved fact as shown: value and unit, numbers with five significant digits. */
export function factValueText(item: AutoResolvedItem): string {
  if (item.value === null || item.value === undefined) return '—';
  if (item.id === 'coated_sides_double') return '双面涂布 (2)';
  const value = typeof item.value === 'number' ? formatNumberZh(item.value, 5) : item.value;
  return `${value}${FACT_UNITS[item.id] ?? ''}`;
}

export function visibleFacts(plan: RecipePlan): AutoResolvedItem[] {
  return plan.autoResolved.filter((a) => !HIDDEN_FACTS.has(a.id));
}

export type MassGridMode = 'spherical' | 'direct' | 'planar';
export const massGridMode = (diffusionGeometryMode: string | null | undefined): MassGridMode =>
  diffusionGeometryMode === 'spherical_particle' ? 'spherical' : diffusionGeometryMode === 'direct_thickness' ? 'direct' : 'planar';

export const MASS_GRID_TEXT: Record<MassGridMode, { heading: string; text: string; noSource: string; noMass: string }> = {
  spherical: {
    heading: '批量 GITT 文件（球形颗粒模型按 L_eff = R_p/3 计算）',
    text: '球形颗粒模式下，WH 特征长度直接取 L_eff = R_p/3；活性物质质量仅用于比电流换算（可选）。',
    noSource: '球形模式不强制质量',
    noMass: '可选',
  },
  direct: {
    heading: '批量 GITT 文件（直接厚度 L 模型计算）',
    text: '直接厚度模式下，WH 特征长度直接取极片厚度 L；活性物质质量仅用于比容量换算（可选）。',
    noSource: '直接厚度模式不强制质量',
    noMass: '可选',
  },
  planar: {
    heading: '批量文件的活性物质质量分别计算',
    text: '每个数据文件独立使用自己的质量与涂布参数；仅进入对应文件的 Q_ref 与 WH 归一化，不会跨文件取平均。',
    noSource: '质量待确认',
    noMass: '待确认',
  },
};

/** The file's mass in mg: its override, else the plan's resolved mass. */
export function displayMassMg(selection: DatasetRecipeSelection | undefined, plan: RecipePlan): number | null {
  const override = selection?.activeMassOverrideMg;
  if (typeof override === 'number' && Number.isFinite(override)) return override;
  return plan.resolved.activeMassG !== null ? plan.resolved.activeMassG * 1000 : null;
}

export interface ConfirmButton {
  label: string;
  disabled: boolean;
  note: string;
}

export function confirmButton(o: {
  analysed: boolean;
  planReady: boolean;
  uncommitted: boolean;
  blockedCount: number;
  gittCount: number;
  busy: boolean;
  /** GITT files ready but held until the user confirms. */
  awaiting?: number;
}): ConfirmButton {
  const current = o.analysed && o.planReady && !o.uncommitted && !(o.awaiting ?? 0);
  const label = current ? '已按当前配方完成分析' : o.analysed && o.uncommitted ? '确认并重新分析 GITT' : '确认并开始 GITT 分析';
  const note = current
    ? '如需重算，请更改任意参数，结果将自动同步。'
    : o.blockedCount > 1
      ? `还有 ${o.blockedCount - 1} 个 GITT 文件需确认，可在右侧文件栏切换。`
      : o.blockedCount === 0 && (o.awaiting ?? 0) > 0
        ? `${o.awaiting} 个 GITT 文件的必要参数已齐，确认后才开始计算。`
        : 'DCR / HPPC 不受此步骤阻塞，已自动分析。';
  return { label, disabled: current || o.blockedCount > 0 || o.gittCount === 0 || o.busy, note };
}

export type ConfirmOutcome = { kind: 'blocked'; message: string } | { kind: 'confirmed'; message: string } | { kind: 'none' };

export function confirmOutcome(gittPlans: readonly DraftPlan[], blockedFileNames: readonly string[]): ConfirmOutcome {
  if (blockedFileNames.length > 0) return { kind: 'blocked', message: `请先完成 ${blockedFileNames[0]} 的必要确认，再开始 GITT 分析。` };
  if (gittPlans.length === 0) return { kind: 'none' };
  return { kind: 'confirmed', message: `已确认 ${gittPlans.length} 个 GITT 文件的实验配方；正在按各文件已确认事实计算。` };
}

// ---- file list --------------------------------------------------------------------------------------

export function entryKindLabel(entry: PulseAnalysisEntry): string {
  const c = entry.classification;
  if (c.analysisKind === 'dcr') return c.dcrProtocolKind === 'hppc_bidirectional' ? 'HPPC' : c.dcrProtocolKind === 'single_pulse' ? 'DCIR' : 'DCR';
  if (c.analysisKind === 'gitt') return 'GITT';
  return '未识别';
}

/** The second line of a file row and whether it carries the pending-material style. */
export function entryDetail(o: {
  plan: RecipePlan | null;
  selection: DatasetRecipeSelection | undefined;
  fileSize: number;
  statusLabel: string;
}): { text: string; pendingMaterial: boolean } {
  if (!o.plan) return { text: `${formatByteSize(o.fileSize)} · ${o.statusLabel}`, pendingMaterial: false };
  const material = o.plan.resolved.material;
  const materialText = material ? (getMaterialProfile(material.profileId)?.shortLabel ?? material.profileId) : '待确认材料';
  const mass = displayMassMg(o.selection, o.plan);
  const massText = mass !== null ? `${formatNumberZh(mass, 4)} mg` : '质量待确认';
  return { text: `${materialText} · ${massText}`, pendingMaterial: !material };
}

/** Values the panel shows for a material: the user's, else (except for `custom`) the preset's. */
export function materialFieldValues(recipe: PulseRecipe, profileId: string | null | undefined): {
  density: number | null;
  molarMass: number | null;
  molarVolume: number | null;
  capacity: number | null;
} {
  const params = profileId ? recipe.materialParametersByProfileId[profileId] : undefined;
  const preset: MaterialPreset | undefined = profileId && profileId !== 'custom' ? getMaterialProfile(profileId)?.preset : undefined;
  const pick = (user: number | null | undefined, fallback: number | null | undefined) =>
    user !== null && user !== undefined ? user : fallback !== null && fallback !== undefined ? Number(fallback.toPrecision(6)) : null;
  return {
    density: pick(params?.densityGPerCm3, preset?.densityGPerCm3),
    molarMass: pick(params?.molarMassGPerMol, preset?.molarMassGPerMol),
    molarVolume: pick(params?.molarVolumeCm3PerMol, preset?.molarVolumeCm3PerMol),
    capacity: pick(params?.theoreticalSpecificCapacityMahPerG, preset?.theoreticalSpecificCapacityMahPerG),
  };
}
