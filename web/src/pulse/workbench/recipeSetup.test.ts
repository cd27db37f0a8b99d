import { beforeEach, describe, expect, it } from 'vitest';
import { buildCfxDataset } from '../science/cfxFixture';
import { classifyPulseDataset } from '../science/classification';
import type { PulseAnalysisEntry } from '../science/analysisQueue';
import { createDefaultPulseAnalysisSettings } from '../science/analysisSettings';
import { buildRecipePlan, createDefaultPulseRecipe, resolveDatasetGeometry, type PulseRecipe } from '../science/recipe';
import type { CanonicalPulseDataset } from '../canonical/types';
import {
  applyGeometryUpdate,
  confirmButton,
  confirmOutcome,
  entryDetail,
  initialSocFromText,
  isPerFileMode,
  loadRecipeWithHabits,
  materialSuggestions,
  mergeRecipeHabits,
  particleDiameterInput,
  particleRadiusInput,
  qrefOverrideFromMah,
  RECIPE_HABIT_KEY,
  recipeHabits,
  selectMaterial,
  setDatasetSocOverride,
  setMaterialParameter,
  setRegressionWindowValue,
  sphericalRecommendation,
  storeRecipeHabits,
  syncDiameterDraft,
  withInputMode,
  withSphericalRecommendation,
  type DraftPlan,
} from './recipeSetup';

// The CFx fixture's rows under another file id, without mass or remark, as its own source file.
function variant(fileId: string, hashChar: string): CanonicalPulseDataset {
  const base = buildCfxDataset();
  return {
    ...base,
    sourceFileHash: hashChar.repeat(64),
    rows: base.rows.map((r) => ({ ...r, sourceFileId: fileId })),
    metadata: { ...base.metadata, remark: null, activeMassMg: null },
  };
}

function draft(dataset: CanonicalPulseDataset, recipe: PulseRecipe): DraftPlan {
  const classification = classifyPulseDataset(dataset, {});
  const plan = buildRecipePlan(dataset, classification, recipe);
  const entry = { loaded: { id: dataset.sourceFileHash, fileName: dataset.rows[0].sourceFileId, fileSize: 100, canonical: dataset }, classification, recipePlan: plan } as unknown as PulseAnalysisEntry;
  return { entry, plan };
}

describe('geometry input modes', () => {
  it.each([
    // from, to, expected field and value
    [{ inputMode: 'diameter', electrodeDiameterMm: 12, electrodeAreaCm2: null }, 'area', 'electrodeAreaCm2', Math.PI * 0.6 ** 2],
    [{ inputMode: 'area', electrodeDiameterMm: null, electrodeAreaCm2: 1 }, 'diameter', 'electrodeDiameterMm', 20 / Math.sqrt(Math.PI)],
    [{ inputMode: 'area', electrodeDiameterMm: null, electrodeAreaCm2: null }, 'diameter', 'electrodeDiameterMm', null],
    // an area already given wins over the diameter
    [{ inputMode: 'diameter', electrodeDiameterMm: 12, electrodeAreaCm2: 2 }, 'area', 'electrodeAreaCm2', 2],
  ] as const)('%o → %s', (g, mode, field, expected) => {
    const out = withInputMode(mode)({ ...g });
    expect(out.inputMode).toBe(mode);
    expect(out.diffusionGeometryMode).toBe('planar_equivalent');
    if (expected === null) expect(out[field]).toBeNull();
    else expect(out[field]).toBeCloseTo(expected, 12);
  });

  it('the worked examples: 12 mm disc ↔ 1.1309733552923256 cm², 1 cm² ↔ 11.283791670955125 mm', () => {
    expect(withInputMode('area')({ electrodeDiameterMm: 12 }).electrodeAreaCm2).toBeCloseTo(1.1309733552923256, 15);
    expect(withInputMode('diameter')({ electrodeAreaCm2: 1 }).electrodeDiameterMm).toBeCloseTo(11.283791670955125, 13);
  });

  it('spherical and thickness modes set input and diffusion mode together and keep the disc', () => {
    for (const mode of ['spherical_particle', 'direct_thickness']) {
      const out = withInputMode(mode)({ inputMode: 'diameter', electrodeDiameterMm: 12 });
      expect(out).toMatchObject({ inputMode: mode, diffusionGeometryMode: mode, electrodeDiameterMm: 12 });
    }
  });

  it('the spherical recommendation keeps a given radius, else takes the typical one as an example', () => {
    expect(withSphericalRecommendation(5)({ particleRadiusUm: 3 })).toMatchObject({ particleRadiusUm: 3, particleRadiusSource: 'user_input' });
    expect(withSphericalRecommendation(5)({ particleRadiusUm: 3, particleRadiusSource: 'preset_example' }).particleRadiusSource).toBe('preset_example');
    expect(withSphericalRecommendation(5)({ particleRadiusUm: null })).toMatchObject({ particleRadiusUm: 5, particleRadiusSource: 'preset_example' });
    expect(withSphericalRecommendation(null)({}).particleRadiusUm).toBeNull();
    // offered only for spherical-recommended materials not already spherical
    expect(sphericalRecommendation({ inputMode: 'diameter', diffusionGeometryMode: 'planar_equivalent' }, 'ncm811')).toEqual({ recommended: true, typicalRadiusUm: 5, shortLabel: 'NCM811' });
    expect(sphericalRecommendation({ inputMode: 'diameter', diffusionGeometryMode: 'planar_equivalent' }, 'cf1')).toBeNull();
    expect(sphericalRecommendation({ inputMode: 'spherical_particle', diffusionGeometryMode: 'spherical_particle' }, 'ncm811')).toBeNull();
  });
});

describe('particle radius and D50', () => {
  it('radius and diameter texts stay in step; clearing the radius clears the draft and the source', () => {
    const typed = particleRadiusInput('5');
    expect(typed.draft).toBe('10');
    expect(typed.update({})).toMatchObject({ particleRadiusUm: 5, particleRadiusSource: 'user_input' });
    const cleared = particleRadiusInput('  ');
    expect(cleared.draft).toBe('');
    expect(cleared.update({ particleRadiusUm: 5, particleRadiusSource: 'user_input' })).toMatchObject({ particleRadiusUm: null, particleRadiusSource: undefined });
    const d50 = particleDiameterInput('7.5');
    expect(d50.draft).toBe('7.5');
    expect(d50.update({}).particleRadiusUm).toBe(3.75);
    expect(particleDiameterInput('abc').update({ particleRadiusUm: 2 }).particleRadiusUm).toBeNull();
  });

  it.each([
    [null, '10', ''], // radius cleared elsewhere
    [null, '', ''],
    [5, '10', '10'], // in step: the user's text is kept
    [5, '10.0', '10.0'],
    [2.5, '10', '5'], // changed elsewhere
    [1 / 3, '', '0.666667'],
  ])('radius %s with draft %j → %j', (radius, draftText, expected) => {
    expect(syncDiameterDraft(radius, draftText)).toBe(expected);
  });
});

describe('per-file and project-wide scope', () => {
  const ncm = variant('NCM811_gitt_cell', 'a');
  const lfp = variant('LFP_gitt_cell', 'b');
  const plain = variant('cell_07', 'c');

  it('two GITT files of different materials put the setup into per-file mode', () => {
    const r = createDefaultPulseRecipe();
    expect(ncm.sourceFileHash).not.toBe(lfp.sourceFileHash);
    const plans = [draft(ncm, r), draft(lfp, r)];
    expect(plans.map((p) => p.plan.analysisKind)).toEqual(['gitt', 'gitt']);
    expect(isPerFileMode(plans, plans[0])).toBe(true);
    expect(isPerFileMode([plans[0]], plans[0])).toBe(false);
    // one file without a material while it is the selected one
    const unknown = draft(plain, r);
    expect(unknown.plan.resolved.material).toBeNull();
    expect(isPerFileMode([unknown], unknown)).toBe(true);
  });

  it('choosing a material in per-file mode changes only the selected file; applying to all clears every file choice', () => {
    let r = createDefaultPulseRecipe();
    r = selectMaterial(r, 'lco', { perFile: true, applyToAll: false, selectedHash: ncm.sourceFileHash, activeMassAvailable: false }).recipe;
    const sel = r.datasetSelectionsBySourceFileHash[ncm.sourceFileHash];
    expect(sel.materialConfirmation).toEqual({ profileId: 'lco', confidence: 'confirmed', evidence: ['user_per_file_selection'] });
    expect(sel.geometry).toMatchObject({ inputMode: 'spherical_particle', diffusionGeometryMode: 'spherical_particle' });
    expect(r.datasetSelectionsBySourceFileHash[lfp.sourceFileHash]).toBeUndefined();
    expect(r.defaultMaterialProfileId).toBeUndefined();
    expect(draft(ncm, r).plan.resolved.material?.profileId).toBe('lco');
    expect(draft(lfp, r).plan.resolved.material?.profileId).toBe('lfp');

    const all = selectMaterial(r, 'cf1', { perFile: true, applyToAll: true, selectedHash: ncm.sourceFileHash, activeMassAvailable: true });
    expect(all.projectWide).toBe(true);
    expect(all.recipe).toMatchObject({ defaultMaterialProfileId: 'cf1', cfxSystem: true, geometryInputMode: 'diameter', diffusionGeometryMode: 'planar_equivalent' });
    expect(all.recipe.datasetSelectionsBySourceFileHash[ncm.sourceFileHash]).toMatchObject({ materialConfirmation: null, geometry: null });
    for (const d of [ncm, lfp]) expect(draft(d, all.recipe).plan.resolved.material?.profileId).toBe('cf1');
  });

  it('a per-file choice keeps the project material on the other files instead of unconfirming them', () => {
    // NCM811 project-wide, the LFP file confirmed on its own: choosing LCO for the LFP file must
    // leave the NCM file on NCM811.
    let r: PulseRecipe = { ...createDefaultPulseRecipe(), defaultMaterialProfileId: 'ncm811', cfxSystem: false };
    r = { ...r, datasetSelectionsBySourceFileHash: { [lfp.sourceFileHash]: { materialConfirmation: { profileId: 'lfp', confidence: 'confirmed' }, selectedActiveMassSourceId: null, activeMassOverrideMg: null, soc: null } } };
    const plans = [draft(plain, r), draft(lfp, r)];
    expect(plans.map((p) => p.plan.resolved.material?.profileId)).toEqual(['ncm811', 'lfp']);
    expect(isPerFileMode(plans, plans[1])).toBe(true);
    const out = selectMaterial(r, 'lco', { perFile: true, applyToAll: false, selectedHash: lfp.sourceFileHash, activeMassAvailable: false, gittHashes: [plain.sourceFileHash, lfp.sourceFileHash] }).recipe;
    expect(out.defaultMaterialProfileId).toBeUndefined();
    expect(draft(plain, out).plan.resolved.material?.profileId).toBe('ncm811');
    expect(draft(lfp, out).plan.resolved.material?.profileId).toBe('lco');
  });

  it('a geometry change goes to the selected file in per-file mode and to the project otherwise', () => {
    const base = { ...createDefaultPulseRecipe(), particleRadiusUm: 4, particleRadiusSource: 'user_input' };
    const perFile = applyGeometryUpdate(base, { perFileHash: ncm.sourceFileHash }, withInputMode('area'));
    expect(perFile.geometryInputMode).toBe('diameter');
    expect(resolveDatasetGeometry(perFile, perFile.datasetSelectionsBySourceFileHash[ncm.sourceFileHash].geometry)).toMatchObject({
      inputMode: 'area',
      electrodeAreaCm2: expect.closeTo(Math.PI * 0.36, 12),
    });
    expect(resolveDatasetGeometry(perFile, perFile.datasetSelectionsBySourceFileHash[lfp.sourceFileHash]?.geometry).inputMode).toBe('diameter');

    const project = applyGeometryUpdate(base, { perFileHash: null }, particleRadiusInput('').update);
    expect(project.particleRadiusUm).toBeNull();
    expect('particleRadiusSource' in project).toBe(false);
    expect(project.datasetSelectionsBySourceFileHash).toEqual({});
  });
});

describe('typed values', () => {
  it.each([
    ['', null],
    ['2', 0.002],
    ['0', null],
    ['-1', null],
    ['1e3', 1],
  ])('Qref %j mAh → %s Ah', (text, ah) => expect(qrefOverrideFromMah(text)).toBe(ah));

  it.each([
    ['0', 0],
    ['100', 100],
    ['101', null],
    ['', null],
    ['-0.5', null],
    ['x', null],
  ])('SOC₀ %j → %s', (text, pct) => expect(initialSocFromText(text)).toBe(pct));

  it('per-file SOC facts replace only what is given and mark SOC as requested by the user', () => {
    const hash = 'a'.repeat(64);
    let r = setDatasetSocOverride(createDefaultPulseRecipe(), hash, { qrefOverrideAh: 0.002 });
    expect(r.datasetSelectionsBySourceFileHash[hash].soc).toEqual({ qrefOverrideAh: 0.002, initialSocPct: null, requested: false });
    r = setDatasetSocOverride(r, hash, { initialSocPct: 0 });
    expect(r.datasetSelectionsBySourceFileHash[hash].soc).toEqual({ qrefOverrideAh: 0.002, initialSocPct: 0, requested: true, initialSocSource: 'user_input' });
    r = setDatasetSocOverride(r, hash, { qrefOverrideAh: null });
    expect(r.datasetSelectionsBySourceFileHash[hash].soc).toMatchObject({ qrefOverrideAh: null, initialSocPct: 0, requested: true });
  });

  it('material parameters: numbers parsed, blank names cleared, the ion kept as chosen', () => {
    let r = setMaterialParameter(createDefaultPulseRecipe(), 'custom', 'densityGPerCm3', '3.2');
    r = setMaterialParameter(r, 'custom', 'molarMassGPerMol', '12,5');
    r = setMaterialParameter(r, 'custom', 'customDisplayName', '   ');
    r = setMaterialParameter(r, 'custom', 'mobileIon', 'Na+');
    expect(r.materialParametersByProfileId.custom).toEqual({ densityGPerCm3: 3.2, molarMassGPerMol: null, customDisplayName: null, mobileIon: 'Na+' });
  });

  it('the regression window keeps the other side', () => {
    let s = setRegressionWindowValue(createDefaultPulseAnalysisSettings(), 'startS', '2');
    s = setRegressionWindowValue(s, 'endS', '30');
    s = setRegressionWindowValue(s, 'startS', '');
    expect(s.regressionManualWindow).toEqual({ startS: null, endS: 30 });
  });
});

describe('stored recipe habits', () => {
  beforeEach(() => localStorage.clear());

  it('round trip through storage; a missing entry leaves the defaults', () => {
    expect(loadRecipeWithHabits(createDefaultPulseRecipe())).toEqual(createDefaultPulseRecipe());
    const r: PulseRecipe = {
      ...createDefaultPulseRecipe(),
      geometryInputMode: 'spherical_particle',
      diffusionGeometryMode: 'spherical_particle',
      particleRadiusUm: 4,
      electrodeDiameterMm: null,
      coatedSides: 2,
      cellConfiguration: 'full_cell',
      materialParametersByProfileId: { lfp: { densityGPerCm3: 3.5, molarMassGPerMol: null } },
      defaultMaterialProfileId: 'lfp',
    };
    storeRecipeHabits(r);
    const back = loadRecipeWithHabits(createDefaultPulseRecipe());
    expect(recipeHabits(back)).toEqual(recipeHabits(r));
    expect(back.defaultMaterialProfileId).toBeUndefined(); // a material is not a habit
    expect(back.electrodeDiameterMm).toBeNull(); // a stored null replaces the default 12 mm
  });

  it('damaged or foreign values fall back field by field', () => {
    localStorage.setItem(RECIPE_HABIT_KEY, '{not json');
    expect(loadRecipeWithHabits(createDefaultPulseRecipe())).toEqual(createDefaultPulseRecipe());
    const merged = mergeRecipeHabits(createDefaultPulseRecipe(), {
      geometryInputMode: '',
      coatedSides: 3,
      cellConfiguration: 'pouch',
      electrodeDiameterMm: '14',
      electrodeAreaCm2: 1.5,
      materialParametersByProfileId: { nope: { densityGPerCm3: 2 }, lco: { densityGPerCm3: -1, molarMassGPerMol: 98, mobileIon: 'Xe+' } },
    });
    expect(merged).toMatchObject({ geometryInputMode: 'diameter', electrodeDiameterMm: 12, electrodeAreaCm2: 1.5 });
    expect(merged.coatedSides).toBeUndefined();
    expect(merged.cellConfiguration).toBeUndefined();
    expect(merged.materialParametersByProfileId).toEqual({ lco: { densityGPerCm3: null, molarMassGPerMol: 98 } });
  });
});

describe('file rows, suggestions and the confirm step', () => {
  const plainDataset = variant('cell_07', 'c');

  it('a GITT row shows the missing material and mass, then the override with four significant digits', () => {
    const r = { ...createDefaultPulseRecipe(), geometryInputMode: 'diameter' };
    const { plan } = draft(plainDataset, r);
    expect(entryDetail({ plan, selection: undefined, fileSize: 1, statusLabel: '' })).toEqual({ text: '待确认材料 · 质量待确认', pendingMaterial: true });
    const selection = { materialConfirmation: null, selectedActiveMassSourceId: null, activeMassOverrideMg: 12.3456, soc: null };
    expect(entryDetail({ plan, selection, fileSize: 1, statusLabel: '' }).text).toBe('待确认材料 · 12.35 mg');
    expect(entryDetail({ plan: null, selection: undefined, fileSize: 6246, statusLabel: '已完成计算' }).text).toBe('6.1 KB · 已完成计算');
  });

  it('suggestions: at most three, one per material, name hints before the voltage window', () => {
    // A charge/discharge window 2.50–3.65 V with median 3.40 V suggests LFP, NVP and O3.
    const rows = [2.5, 3.3, 3.4, 3.4, 3.65].map((voltageV, i) => ({ voltageV, currentA: i % 2 ? 0.001 : -0.001 }));
    const s = materialSuggestions('lfp_vs_graphite.csv', null, rows);
    expect(s.text).toBe('lfp_vs_graphite.csv 待确认材料 · 实测充放电2.50–3.65 V');
    expect(s.suggestions.map((x) => x.profileId)).toEqual(['lfp', 'graphite', 'na_nvp']);
    expect(materialSuggestions('cell.csv', null, []).text).toBe('cell.csv 待确认材料');
  });

  it('confirm names the first blocked file and leaves the analysis recipe alone', () => {
    const r = createDefaultPulseRecipe();
    const plans = [draft(plainDataset, r)];
    expect(plans[0].plan.readyToAnalyze).toBe(false);
    expect(confirmOutcome(plans, ['cell_07.csv', 'other.csv'])).toEqual({ kind: 'blocked', message: '请先完成 cell_07.csv 的必要确认，再开始 GITT 分析。' });
    expect(confirmOutcome(plans, [])).toEqual({ kind: 'confirmed', message: '已确认 1 个 GITT 文件的实验配方；正在按各文件已确认事实计算。' });
    expect(confirmOutcome([], [])).toEqual({ kind: 'none' });
  });

  it.each([
    [{ analysed: true, planReady: true, uncommitted: false, blockedCount: 0 }, '已按当前配方完成分析', true, '如需重算，请更改任意参数，结果将自动同步。'],
    [{ analysed: true, planReady: true, uncommitted: true, blockedCount: 0 }, '确认并重新分析 GITT', false, 'DCR / HPPC 不受此步骤阻塞，已自动分析。'],
    [{ analysed: false, planReady: false, uncommitted: true, blockedCount: 3 }, '确认并开始 GITT 分析', true, '还有 2 个 GITT 文件需确认，可在右侧文件栏切换。'],
    // Facts complete and committed, the analysis held for the user's word (here for another file).
    [{ analysed: false, planReady: true, uncommitted: false, blockedCount: 0, awaiting: 1 }, '确认并开始 GITT 分析', false, '1 个 GITT 文件的必要参数已齐，确认后才开始计算。'],
    [{ analysed: true, planReady: true, uncommitted: false, blockedCount: 0, awaiting: 2 }, '确认并开始 GITT 分析', false, '2 个 GITT 文件的必要参数已齐，确认后才开始计算。'],
  ])('confirm button %o', (state, label, disabled, note) => {
    expect(confirmButton({ ...state, gittCount: 3, busy: false })).toEqual({ label, disabled, note });
  });
});

