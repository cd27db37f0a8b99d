// Opening a pulse project trusts nothing in the file: every record is checked field by field,
// big-integer texts become BigInt, each dataset's hash is computed again from its rows, recipes
// of older versions are brought to the current version, and projects analysed with the older
// material catalogue get snapshots of the constants they used.
import { jsonDepthWithin } from '../../shell/jsonBounds';
import { computeCanonicalDatasetHash } from '../../shell/reproHashes';
import { ticksToSeconds } from '../../shell/exactTime';
import {
  detectMaterialProfileId,
  findMaterialProfile,
  getMaterialProfile,
  type MaterialPreset,
} from '../canonical/materialPresets';
import type { CanonicalPulseDataset, CanonicalRow } from '../canonical/types';
import type { PulseAnalysisSettings } from '../science/analysisSettings';
import { RECIPE_SCHEMA, RECIPE_VERSION, type PulseRecipe } from '../science/recipe';
import {
  PROJECT_SCHEMA,
  WorkbenchProjectValidationError,
  type PulseDatasetEntry,
  type PulseProject,
  type RecoveryHint,
} from './projectTypes';

type Obj = Record<string, unknown>;

function fail(code: string, hint: RecoveryHint): never {
  throw new WorkbenchProjectValidationError(code, hint);
}
function isObj(v: unknown): v is Obj {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}
function has(o: Obj, k: string): boolean {
  return Object.prototype.hasOwnProperty.call(o, k) && o[k] !== undefined;
}

const rule = {
  object(v: unknown, path: string): Obj {
    if (!isObj(v)) fail(path + '_must_be_an_object', 'R1');
    return v;
  },
  text(v: unknown, path: string): string {
    if (typeof v !== 'string') fail(path + '_must_be_a_string', 'R1');
    return v;
  },
  nonEmpty(v: unknown, path: string): string {
    if (typeof v !== 'string' || v.trim() === '') fail(path + '_must_not_be_empty', 'R1');
    return v;
  },
  finite(v: unknown, path: string): number {
    if (typeof v !== 'number' || !Number.isFinite(v)) fail(path + '_must_be_a_finite_number', 'R1');
    return v;
  },
  positive(v: unknown, path: string): number {
    const n = rule.finite(v, path);
    if (!(n > 0)) fail(path + '_must_be_positive', 'R2');
    return n;
  },
  nonNegative(v: unknown, path: string): number {
    const n = rule.finite(v, path);
    if (!(n >= 0)) fail(path + '_must_be_nonnegative', 'R2');
    return n;
  },
  boolean(v: unknown, path: string): boolean {
    if (typeof v !== 'boolean') fail(path + '_must_be_a_boolean', 'R2');
    return v;
  },
  oneOf<T extends string>(choices: readonly T[]) {
    return (v: unknown, path: string): T => {
      if (typeof v !== 'string' || !(choices as readonly string[]).includes(v)) {
        fail(path + '_must_be_one_of_' + choices.join('_or_'), 'R2');
      }
      return v as T;
    };
  },
  oneOrTwo(v: unknown, path: string): 1 | 2 {
    if (v !== 1 && v !== 2) fail(path + '_must_be_1_or_2', 'R2');
    return v;
  },
  decimal(v: unknown, path: string): bigint {
    if (typeof v !== 'string' || !/^-?\d+$/.test(v)) fail(path + '_must_be_a_decimal_string', 'R3');
    return BigInt(v);
  },
};
type Rule<T> = (v: unknown, path: string) => T;

function orNull<T>(r: Rule<T>): Rule<T | null> {
  return (v, path) => (v === null ? null : r(v, path));
}

/** Copies the listed fields: required ones always (absent fails its rule), optional ones only when given. */
function pick(source: Obj, prefix: string, required: Record<string, Rule<unknown>>, optional: Record<string, Rule<unknown>> = {}): Obj {
  const out: Obj = {};
  for (const [k, r] of Object.entries(required)) out[k] = r(source[k], `${prefix}_${k}`);
  for (const [k, r] of Object.entries(optional)) {
    if (has(source, k) && source[k] !== null) out[k] = r(source[k], `${prefix}_${k}`);
    else if (has(source, k) && source[k] === null) {
      // "optional … or null" fields keep an explicit null; plain optional fields drop it.
      try {
        out[k] = r(null, `${prefix}_${k}`);
      } catch {
        /* a null where no null is allowed counts as absent */
      }
    }
  }
  return out;
}

const MATERIAL_FAMILIES = [
  'cfx_conversion', 'primary_conversion', 'dissolution_conversion', 'layered_insertion', 'spinel_insertion',
  'polyanion_solid_solution', 'two_phase_insertion', 'staged_insertion', 'alloying_composite', 'disordered_carbon',
  'solid_state_composite', 'multivalent_insertion', 'custom',
] as const;
const MOBILE_IONS = ['Li+', 'Na+', 'K+', 'Zn2+', 'Mg2+', 'H+', 'app'] as const;
const SOC_SOURCES = ['fresh_cell_assumption', 'user_input', 'preceding_dataset', 'unknown'] as const;
const DIFFUSION_MODES = ['planar_equivalent', 'direct_thickness', 'spherical_particle'] as const;
const CELL_CONFIGS = ['half_cell', 'three_electrode', 'full_cell'] as const;
const PROTOCOLS = ['auto', 'gitt', 'dcr', 'hppc'] as const;
const INPUT_MODES = ['diameter', 'area', 'direct_thickness', 'spherical_particle'] as const;
const RADIUS_SOURCES = ['preset_example', 'user_input'] as const;

export function mapLegacyProfileId<T>(id: T): T | string {
  return typeof id === 'string' && id.endsWith('_cf1_reference') ? 'mod_cf1_reference' : id;
}

function profileIdRule(v: unknown, path: string): string {
  const mapped = mapLegacyProfileId(v);
  if (typeof mapped !== 'string' || getMaterialProfile(mapped) === null) fail(path + '_must_be_a_valid_builtin_profile', 'R2');
  return mapped;
}

export function validateMaterialRecord(value: unknown): MaterialPreset {
  const p = 'project_settings_material';
  const o = rule.object(value, p);
  return pick(
    o,
    p,
    {
      materialPresetId: rule.text,
      materialFamily: rule.oneOf(MATERIAL_FAMILIES),
      displayName: rule.text,
      molarMassGPerMol: rule.positive,
      densityGPerCm3: orNull(rule.positive),
      densitySource: orNull(rule.text),
      densityMethod: orNull(rule.text),
      densityStandardUncertainty: orNull(rule.nonNegative),
      molarVolumeCm3PerMol: rule.positive,
      molarVolumeAuthority: rule.oneOf(['derived_from_density', 'explicit_override'] as const),
      theoreticalSpecificCapacityMahPerG: orNull(rule.positive),
      presetVersion: rule.text,
      userOverridden: rule.boolean,
    },
    {
      mobileIon: rule.oneOf(MOBILE_IONS),
      electrodeRole: rule.oneOf(['cathode', 'anode', 'unspecified'] as const),
      twoPhaseDominant: rule.boolean,
      whModelApplicability: rule.oneOf(['supported', 'limited', 'unsupported'] as const),
      whInterpretationScope: rule.oneOf(['solid_state_chemical_diffusivity', 'model_dependent_apparent_transport', 'comparative_index_only'] as const),
    },
  ) as unknown as MaterialPreset;
}

export function validateAnalysisSettings(value: unknown): PulseAnalysisSettings {
  const p = 'project_settings';
  const o = rule.object(value, p);
  const out = pick(
    o,
    p,
    {
      electrodeDiameterCm: rule.positive,
      electrodeDiameterStandardUncertaintyCm: orNull(rule.nonNegative),
      activeMassStandardUncertaintyG: orNull(rule.nonNegative),
      currentResolutionA: orNull(rule.positive),
      voltageResolutionV: orNull(rule.positive),
      material: validateMaterialRecord,
      initialSocPct: orNull(rule.finite),
      initialSocSource: rule.oneOf(SOC_SOURCES),
      datasetStartsAtFreshCell: rule.boolean,
    },
    {
      regressionManualWindow: (v, path) => {
        const w = rule.object(v, path);
        return { startS: orNull(rule.finite)(w.startS ?? null, path + '_startS'), endS: orNull(rule.finite)(w.endS ?? null, path + '_endS') };
      },
      diffusionGeometryMode: rule.oneOf(DIFFUSION_MODES),
      coatedSides: rule.oneOrTwo,
      coatingThicknessUm: orNull(rule.positive),
      qrefOverrideAh: orNull(rule.positive),
      particleRadiusUm: orNull(rule.positive),
      cellConfiguration: rule.oneOf(CELL_CONFIGS),
      protocolOverride: rule.oneOf(PROTOCOLS),
    },
  );
  return out as unknown as PulseAnalysisSettings;
}

function percent(path: string): Rule<number | null> {
  return (v, p) => {
    const n = orNull(rule.finite)(v, p);
    if (n !== null && (n < 0 || n > 100)) fail(path + '_must_be_between_0_and_100', 'R2');
    return n;
  };
}

function validateSocBlock(value: unknown, p: string): Obj {
  const o = rule.object(value, p);
  return pick(
    o,
    p,
    {
      initialSocPct: percent(p + '_initialSocPct'),
      requested: rule.boolean,
      initialSocSource: rule.oneOf(SOC_SOURCES),
      datasetStartsAtFreshCell: rule.boolean,
    },
    { initialLithiationPct: percent(p + '_initialLithiationPct'), qrefOverrideAh: orNull(rule.positive) },
  );
}

function validateSelection(value: unknown, p: string, version: string): Obj {
  const o = rule.object(value, p);
  const required: Record<string, Rule<unknown>> = {
    materialConfirmation: orNull((v, path) => {
      const c = rule.object(v, path);
      return pick(c, path, { profileId: orNull(profileIdRule) }, {
        confidence: rule.oneOf(['confirmed', 'inferred', 'uncertain', 'unknown'] as const),
        evidence: (e, ep) => {
          if (!Array.isArray(e)) fail(p + '_materialConfirmation_evidence_must_be_an_array', 'R2');
          return e.map((t, k) => rule.text(t, `${ep}_${k}`));
        },
      });
    }),
    selectedActiveMassSourceId: orNull(rule.text),
    activeMassOverrideMg: orNull(rule.positive),
    soc: orNull((v, path) => validateSocBlock(v, path)),
  };
  const source = version === '1.0.0' && !has(o, 'activeMassOverrideMg') ? { ...o, activeMassOverrideMg: null } : o;
  return pick(source, p, required, {
    geometry: orNull((v, path) =>
      pick(rule.object(v, path), path, {}, {
        inputMode: rule.oneOf(INPUT_MODES),
        diffusionGeometryMode: rule.oneOf(DIFFUSION_MODES),
        coatingThicknessUm: orNull(rule.positive),
        electrodeDiameterMm: orNull(rule.positive),
        electrodeAreaCm2: orNull(rule.positive),
        particleRadiusUm: orNull(rule.positive),
        coatedSides: rule.oneOrTwo,
        particleRadiusSource: orNull(rule.oneOf(RADIUS_SOURCES)),
      }),
    ),
    dcrAreaCm2: orNull(rule.positive),
    dcrSocBasis: orNull((v, path) => {
      const b = rule.object(v, path);
      const qrefAh = rule.positive(b.qrefAh, path + '_qrefAh');
      const initialSocPct = rule.finite(b.initialSocPct, path + '_initialSocPct');
      if (initialSocPct < 0 || initialSocPct > 100) fail(p + '_dcrSocBasis_initialSocPct_out_of_range', 'R2');
      return { qrefAh, initialSocPct };
    }),
  });
}

function validateParameterMap(value: unknown): Obj {
  const p = 'project_recipe_materialParametersByProfileId';
  const o = rule.object(value, p);
  const out: Obj = {};
  for (const [key, entry] of Object.entries(o)) {
    const id = mapLegacyProfileId(key);
    if (getMaterialProfile(id) === null) fail(p + '_key_must_be_a_valid_builtin_profile', 'R2');
    const ep = `${p}_${id}`;
    const e = rule.object(entry, ep);
    const src = { densityGPerCm3: null, molarMassGPerMol: null, ...e };
    out[id] = pick(src, ep, { densityGPerCm3: orNull(rule.positive), molarMassGPerMol: orNull(rule.positive) }, {
      molarVolumeCm3PerMol: orNull(rule.positive),
      theoreticalSpecificCapacityMahPerG: orNull(rule.positive),
      mobileIon: rule.oneOf(MOBILE_IONS),
      customDisplayName: orNull(rule.text),
    });
  }
  return out;
}

export function validateRecipe(value: unknown): PulseRecipe {
  const p = 'project_recipe';
  const o = rule.object(value, p);
  if (o.schema !== RECIPE_SCHEMA) fail('unsupported_project_recipe_schema', 'R1');
  const version = o.recipeVersion;
  if (version !== '1.0.0' && version !== '1.1.0' && version !== '1.2.0') fail('unsupported_project_recipe_version', 'R1');
  const out: Obj = { schema: RECIPE_SCHEMA, recipeVersion: RECIPE_VERSION };
  out.cfxSystem = version === '1.2.0' ? orNull(rule.boolean)(o.cfxSystem, p + '_cfxSystem') : null;
  out.geometryInputMode = version === '1.0.0' ? 'diameter' : rule.oneOf(INPUT_MODES)(o.geometryInputMode, p + '_geometryInputMode');
  out.electrodeDiameterMm = orNull(rule.positive)(o.electrodeDiameterMm, p + '_electrodeDiameterMm');
  out.electrodeAreaCm2 = version === '1.0.0' ? null : orNull(rule.positive)(o.electrodeAreaCm2, p + '_electrodeAreaCm2');
  out.materialParametersByProfileId = version === '1.0.0' ? {} : validateParameterMap(o.materialParametersByProfileId);
  out.soc = validateSocBlock(o.soc, p + '_soc');
  const selections = rule.object(o.datasetSelectionsBySourceFileHash, p + '_datasetSelectionsBySourceFileHash');
  const sel: Obj = {};
  for (const [key, entry] of Object.entries(selections)) {
    if (!/^[0-9a-f]{64}$/.test(key)) fail('project_recipe_datasetSelectionsBySourceFileHash_key_must_be_a_lowercase_sha256', 'R2');
    sel[key] = validateSelection(entry, `project_recipe_datasetSelection_${key}`, version);
  }
  out.datasetSelectionsBySourceFileHash = sel;
  const optional = pick(o, p, {}, {
    defaultMaterialProfileId: orNull(profileIdRule),
    cellConfiguration: rule.oneOf(CELL_CONFIGS),
    diffusionGeometryMode: rule.oneOf(DIFFUSION_MODES),
    coatedSides: rule.oneOrTwo,
    coatingThicknessUm: orNull(rule.positive),
    particleRadiusUm: orNull(rule.positive),
    particleRadiusSource: orNull(rule.oneOf(RADIUS_SOURCES)),
    protocolOverride: rule.oneOf(PROTOCOLS),
    presetCatalogVersion: rule.oneOf(['1.0.0', '1.1.0'] as const),
  });
  Object.assign(out, optional);
  if (isObj(o.materialPresetSnapshotsByProfileId)) {
    const snaps: Obj = {};
    for (const [key, entry] of Object.entries(o.materialPresetSnapshotsByProfileId)) {
      const id = mapLegacyProfileId(key);
      if (getMaterialProfile(id) === null) fail('project_recipe_materialPresetSnapshotsByProfileId_key_invalid', 'R2');
      snaps[id] = validateMaterialRecord(entry);
    }
    if (Object.keys(snaps).length > 0) out.materialPresetSnapshotsByProfileId = snaps;
  } else if (has(o, 'materialPresetSnapshotsByProfileId') && o.materialPresetSnapshotsByProfileId !== null) {
    rule.object(o.materialPresetSnapshotsByProfileId, p + '_materialPresetSnapshotsByProfileId');
  }
  return out as unknown as PulseRecipe;
}

export function defaultProjectRecipe(): PulseRecipe {
  return {
    schema: RECIPE_SCHEMA,
    recipeVersion: RECIPE_VERSION,
    cfxSystem: null,
    geometryInputMode: 'diameter',
    electrodeDiameterMm: null,
    electrodeAreaCm2: null,
    materialParametersByProfileId: {},
    soc: { requested: false, initialSocPct: null, initialSocSource: 'unknown', datasetStartsAtFreshCell: false },
    datasetSelectionsBySourceFileHash: {},
  };
}

const ROW_BIGINTS = ['elapsedTimeTicks', 'timeResolutionNs', 'recordSequence', 'sourceRowIndex', 'sourceRecordSequence'] as const;

export function validateDatasetEntry(value: unknown, position: number): PulseDatasetEntry {
  const p = `dataset_${position}`;
  const entry = rule.object(value, p);
  const canonical = rule.object(entry.canonical, p + '_canonical');
  if (!Array.isArray(canonical.rows)) fail(p + '_rows_must_be_an_array', 'R3');
  const metadata = rule.object(canonical.metadata, p + '_metadata');
  const rows: CanonicalRow[] = new Array(canonical.rows.length);
  for (let j = 0; j < canonical.rows.length; j++) {
    const rp = `row_${j}`;
    const raw = rule.object(canonical.rows[j], rp);
    const row: Obj = { ...raw };
    for (const k of ROW_BIGINTS) row[k] = rule.decimal(raw[k], `${rp}_${k}`);
    row.stepElapsedTimeTicks = raw.stepElapsedTimeTicks == null ? null : rule.decimal(raw.stepElapsedTimeTicks, `${rp}_stepElapsedTimeTicks`);
    // A derived member is computed again from the exact ticks, never taken from the file.
    row.elapsedTimeS = ticksToSeconds(row.elapsedTimeTicks as bigint, row.timeResolutionNs as bigint);
    rows[j] = row as unknown as CanonicalRow;
  }
  const meta: Obj = { ...metadata, sourceTimeResolutionNs: rule.decimal(metadata.sourceTimeResolutionNs, p + '_sourceTimeResolutionNs') };
  const sourceFileHash = rule.text(canonical.sourceFileHash, p + '_sourceFileHash');
  const canonicalDatasetHash = rule.text(canonical.canonicalDatasetHash, p + '_canonicalDatasetHash');
  const normalizationReceiptHash = rule.text(canonical.normalizationReceiptHash, p + '_normalizationReceiptHash');
  const warnings = Array.isArray(canonical.warnings) ? canonical.warnings.map((w, k) => rule.text(w, `${p}_warning_${k}`)) : [];
  if (computeCanonicalDatasetHash(rows) !== canonicalDatasetHash) fail(p + '_canonical_hash_mismatch', 'R3');
  for (const row of rows) if (row.sourceFileHash !== sourceFileHash) fail(p + '_source_hash_mismatch', 'R3');
  const dataset = {
    ...canonical,
    rows,
    metadata: meta,
    sourceFileHash,
    canonicalDatasetHash,
    normalizationReceiptHash,
    warnings,
  } as unknown as CanonicalPulseDataset;
  const out: PulseDatasetEntry = {
    id: rule.text(entry.id, p + '_id'),
    fileName: rule.text(entry.fileName, p + '_fileName'),
    fileSize: rule.finite(entry.fileSize, p + '_fileSize'),
    importedAtIso: rule.text(entry.importedAtIso, p + '_importedAtIso'),
    canonical: dataset,
  };
  if (has(entry, 'displayColor')) out.displayColor = rule.text(entry.displayColor, p + '_displayColor');
  return out;
}

// The nine presets of catalogue 1.0.0 that differ in 1.1.0, as the older projects were analysed.
const LEGACY_ROWS: [string, string, MaterialPreset['materialFamily'], string, number, number, number, MaterialPreset['mobileIon'], boolean][] = [
  ['ncm523', 'NCM523_V1', 'layered_insertion', 'NCM523 (LiNi₀.₅Co₀.₂Mn₀.₃O₂)', 96.46, 4.7, 278, 'Li+', false],
  ['lmo', 'LMO_V1', 'layered_insertion', 'LMO (LiMn₂O₄)', 180.81, 4.2, 148, 'Li+', false],
  ['li_rich_mn', 'LI_RICH_MN_V1', 'layered_insertion', '富锂锰基 (Li-rich Mn-based)', 88.5, 4.2, 280, 'Li+', false],
  ['na_layered_o3', 'NA_LAYERED_O3_V1', 'layered_insertion', '钠电 O3 层状氧化物正极', 105, 4.6, 240, 'Na+', false],
  ['na_nfpp', 'NA_NFPP_V1', 'two_phase_insertion', 'NFPP (Na₄Fe₃(PO₄)₂P₂O₇)', 596.65, 3.2, 129, 'Na+', true],
  ['na_prussian_white', 'NA_PRUSSIAN_WHITE_V1', 'two_phase_insertion', '普鲁士白 (Prussian White)', 332, 1.95, 170, 'Na+', false],
  ['li_s_cathode', 'LI_S_CATHODE_V1', 'primary_conversion', '锂硫正极 (Sulfur / Li₂S)', 32.06, 2.07, 1675, 'Li+', true],
  ['zn_cathode', 'ZN_CATHODE_V1', 'multivalent_insertion', '水系锌电正极 (Zn²⁺)', 86.94, 5.03, 308, 'Zn2+', false],
  ['mno2_primary', 'MNO2_PRIMARY_V1', 'primary_conversion', 'MnO₂（一次 Li/MnO₂ 体系）', 86.94, 5.03, 308, 'Li+', false],
];

export const LEGACY_PRESET_SNAPSHOTS: Readonly<Record<string, Readonly<MaterialPreset>>> = Object.freeze(
  Object.fromEntries(
    LEGACY_ROWS.map(([profileId, presetId, family, name, m, rho, q, ion, twoPhase]) => {
      const preset: MaterialPreset = {
        materialPresetId: presetId,
        materialFamily: family,
        displayName: name,
        molarMassGPerMol: m,
        densityGPerCm3: rho,
        densitySource: 'literature_standard_reference',
        densityMethod: 'reference_literature_preset',
        densityStandardUncertainty: null,
        molarVolumeCm3PerMol: m / rho,
        molarVolumeAuthority: 'derived_from_density',
        theoreticalSpecificCapacityMahPerG: q,
        presetVersion: '1.0.0',
        userOverridden: false,
        mobileIon: ion,
        electrodeRole: 'cathode',
        ...(twoPhase ? { twoPhaseDominant: true } : {}),
      };
      return [profileId, Object.freeze(preset)];
    }),
  ),
);

function nonBlank(t: unknown): string | null {
  return typeof t === 'string' && t.trim() !== '' ? t : null;
}

/** The material a dataset names in its file name and remark, when they agree on one. */
export function inferDatasetProfile(dataset: PulseDatasetEntry): string | null {
  const texts = [nonBlank(dataset.canonical.rows[0]?.sourceFileId), nonBlank(dataset.canonical.metadata.remark)].filter(
    (t): t is string => t !== null,
  );
  if (texts.length === 0) return null;
  const singles = texts.map((t) => detectMaterialProfileId(t)).filter((id): id is string => id !== null);
  if (singles.length === 2 && singles[0] !== singles[1]) return null;
  const joined = detectMaterialProfileId(texts.join(' '));
  if (joined === null) return null;
  if (singles.length === 1 && singles[0] !== joined) return null;
  return joined;
}

export function migratePresetCatalog(
  recipe: PulseRecipe,
  settings: PulseAnalysisSettings,
  datasets: readonly PulseDatasetEntry[],
  declaredCatalogVersion: string | undefined,
): PulseRecipe {
  const version = declaredCatalogVersion ?? recipe.presetCatalogVersion;
  if (version === '1.1.0' || (recipe.materialPresetSnapshotsByProfileId && Object.keys(recipe.materialPresetSnapshotsByProfileId).length > 0)) {
    return recipe;
  }
  const profiles = new Set<string>();
  if (recipe.defaultMaterialProfileId) profiles.add(recipe.defaultMaterialProfileId);
  for (const sel of Object.values(recipe.datasetSelectionsBySourceFileHash)) {
    const id = sel.materialConfirmation?.profileId;
    if (id) profiles.add(id);
  }
  const settingsProfile = findMaterialProfile(settings.material.materialPresetId)?.profileId ?? null;
  if (settingsProfile) profiles.add(settingsProfile);
  for (const d of datasets) {
    const id = inferDatasetProfile(d);
    if (id) profiles.add(id);
  }
  const snapshots: Record<string, MaterialPreset> = {};
  for (const id of profiles) {
    const legacy = LEGACY_PRESET_SNAPSHOTS[id];
    if (!legacy) continue;
    snapshots[id] = settingsProfile === id && settings.material.presetVersion === '1.0.0' ? { ...settings.material } : { ...legacy };
  }
  if (Object.keys(snapshots).length === 0) return recipe;
  return { ...recipe, presetCatalogVersion: '1.0.0', materialPresetSnapshotsByProfileId: snapshots };
}

export function validateProject(value: unknown): PulseProject {
  if (!isObj(value)) fail('project_must_be_an_object', 'R1');
  if (value.schema !== PROJECT_SCHEMA) fail('unsupported_project_schema', 'R1');
  const appVersion = rule.nonEmpty(value.appVersion, 'project_appVersion');
  if (value.sourceFilesEmbedded !== false) fail('unsupported_embedded_source_contract', 'R1');
  if (!Array.isArray(value.datasets)) fail('project_datasets_must_be_an_array', 'R1');
  let declared: '1.0.0' | '1.1.0' | undefined;
  if (has(value, 'presetCatalogVersion')) declared = rule.oneOf(['1.0.0', '1.1.0'] as const)(value.presetCatalogVersion, 'project_presetCatalogVersion');
  const settings = validateAnalysisSettings(value.settings);
  const datasets = value.datasets.map((d, i) => validateDatasetEntry(d, i));
  const recipe = migratePresetCatalog(has(value, 'recipe') ? validateRecipe(value.recipe) : defaultProjectRecipe(), settings, datasets, declared);
  const savedAtIso = rule.text(value.savedAtIso, 'project_savedAtIso');
  const project: PulseProject = {
    schema: PROJECT_SCHEMA,
    appVersion,
    savedAtIso,
    sourceFilesEmbedded: false,
    settings,
    recipe,
    datasets,
  };
  if (declared !== undefined) project.presetCatalogVersion = declared;
  return project;
}

export function parseProjectJson(text: string): PulseProject {
  let value: unknown;
  try {
    // Nesting is bounded before parsing: a deeply nested text takes the parser seconds.
    if (!jsonDepthWithin(text)) throw new Error('too deep');
    value = JSON.parse(text);
  } catch {
    fail('project_json_invalid', 'R4');
  }
  return validateProject(value);
}
