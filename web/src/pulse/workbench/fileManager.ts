// The pure state transitions of the pulse file manager: display colours, the recipe merge after an
// import, the recipe written into an archive, the import result walk, removal with undo and the
// state signature the session hub tracks for unsaved changes.
import { canonicalJsonStringify } from '../../shell/canonicalJson';
import { describeTimeOrderWarning } from '../../formats/timeOrder';
import { describeImportError, detectMaterialProfileId, getMaterialProfile } from '../canonical/materialPresets';
import type { CanonicalPulseDataset } from '../canonical/types';
import type { PulseAnalysisSettings } from '../science/analysisSettings';
import { classifyPulseDataset } from '../science/classification';
import {
  resolveDatasetGeometry,
  type DatasetRecipeSelection,
  type PulseRecipe,
  type SelectionGeometry,
} from '../science/recipe';
import type { PulseDatasetEntry } from '../project/projectTypes';
import type { NormalizeResult } from './workerCalls';
import { isDemonstrationDataset } from '../demo/syntheticBuilder';

export const DISPLAY_COLORS = [
  '#43b5c5', '#d783c5', '#f2b65c', '#8cce99', '#a998f2', '#ef8d78',
  '#83baff', '#c4cf64', '#ef9fce', '#7bd6bf', '#d5a755', '#c3b4a3',
] as const;
export const FALLBACK_DATASET_COLOR = '#44B6C6';

export function nextDisplayColor(used: ReadonlySet<string>): string {
  for (const c of DISPLAY_COLORS) if (!used.has(c)) return c;
  for (let index = DISPLAY_COLORS.length; ; index++) {
    const c = `hsl(${(index * 137.508).toFixed(3)} 65% 70%)`;
    if (!used.has(c)) return c;
  }
}

/** Gives every dataset without a colour the next free one, in order. */
export function colourDatasets(datasets: readonly PulseDatasetEntry[], alreadyLoaded: readonly PulseDatasetEntry[] = []): PulseDatasetEntry[] {
  const used = new Set<string>();
  for (const d of [...alreadyLoaded, ...datasets]) if (d.displayColor) used.add(d.displayColor);
  return datasets.map((d) => {
    if (d.displayColor) return d;
    const displayColor = nextDisplayColor(used);
    used.add(displayColor);
    return { ...d, displayColor };
  });
}

export type DcrSocBasis = { qrefAh: number; initialSocPct: number };

export function emptySelection(): DatasetRecipeSelection {
  return { materialConfirmation: null, selectedActiveMassSourceId: null, activeMassOverrideMg: null, soc: null };
}

// ---- recipe merge for an import ------------------------------------------------------------------

function texts(d: CanonicalPulseDataset): string[] {
  return [d.rows[0]?.sourceFileId, d.metadata.remark].filter((t): t is string => typeof t === 'string' && t.trim() !== '');
}

export function detectDatasetProfile(d: CanonicalPulseDataset): string | null {
  const t = texts(d);
  const ids = new Set(t.map((x) => detectMaterialProfileId(x)).filter((x): x is string => x !== null));
  if (ids.size === 1) return [...ids][0];
  if (ids.size > 1) return null;
  return t.length ? detectMaterialProfileId(t.join(' ')) : null;
}

const MASS_EVIDENCE = /\d+(?:\.\d+)?\s*(mg|µg|μg|ug|毫克|微克)/i;
export function hasActiveMassEvidence(d: CanonicalPulseDataset): boolean {
  const m = d.metadata.activeMassMg;
  if (typeof m === 'number' && Number.isFinite(m) && m > 0) return true;
  return MASS_EVIDENCE.test(texts(d).join(''));
}

function positive(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v) && v > 0;
}

function planarForm(g: SelectionGeometry): SelectionGeometry {
  if (g.inputMode !== 'spherical_particle' && g.diffusionGeometryMode !== 'spherical_particle') {
    return { ...g, diffusionGeometryMode: 'planar_equivalent' };
  }
  if (positive(g.electrodeAreaCm2) && !positive(g.electrodeDiameterMm)) {
    return { ...g, inputMode: 'area', diffusionGeometryMode: 'planar_equivalent' };
  }
  return {
    ...g,
    inputMode: 'diameter',
    electrodeDiameterMm: positive(g.electrodeDiameterMm) ? g.electrodeDiameterMm : 12,
    diffusionGeometryMode: 'planar_equivalent',
  };
}

export function recommendedGeometry(g: SelectionGeometry, profileId: string, massEvidence: boolean): SelectionGeometry {
  const profile = getMaterialProfile(profileId);
  if (!profile) return g;
  if (profile.recommendedGeometry === 'planar_equivalent') return planarForm(g);
  if (positive(g.particleRadiusUm) || !massEvidence) {
    return { ...g, inputMode: 'spherical_particle', diffusionGeometryMode: 'spherical_particle' };
  }
  return planarForm(g);
}

function projectGeometry(r: PulseRecipe): SelectionGeometry {
  return {
    inputMode: r.geometryInputMode,
    electrodeDiameterMm: r.electrodeDiameterMm ?? null,
    electrodeAreaCm2: r.electrodeAreaCm2 ?? null,
    coatedSides: r.coatedSides,
    particleRadiusUm: r.particleRadiusUm,
    diffusionGeometryMode: r.diffusionGeometryMode,
  };
}

/** The recipe with a profile's recommended geometry written into the project-wide fields. */
export function applyProfileGeometryProjectWide(r: PulseRecipe, profileId: string, massEvidence: boolean): PulseRecipe {
  const g = recommendedGeometry(projectGeometry(r), profileId, massEvidence);
  const out: PulseRecipe = {
    ...r,
    geometryInputMode: g.inputMode ?? r.geometryInputMode,
    electrodeDiameterMm: g.electrodeDiameterMm ?? null,
    electrodeAreaCm2: g.electrodeAreaCm2 ?? null,
  };
  if (g.coatedSides !== undefined) out.coatedSides = g.coatedSides;
  if (g.particleRadiusUm !== undefined) out.particleRadiusUm = g.particleRadiusUm;
  if (g.diffusionGeometryMode !== undefined) out.diffusionGeometryMode = g.diffusionGeometryMode;
  return out;
}

function effectiveGeometry(r: PulseRecipe, hash: string): SelectionGeometry {
  const g = resolveDatasetGeometry(r, r.datasetSelectionsBySourceFileHash[hash]?.geometry);
  return { ...g };
}

function withSelection(r: PulseRecipe, hash: string, fields: Partial<DatasetRecipeSelection>): PulseRecipe {
  const current = r.datasetSelectionsBySourceFileHash[hash] ?? emptySelection();
  return { ...r, datasetSelectionsBySourceFileHash: { ...r.datasetSelectionsBySourceFileHash, [hash]: { ...current, ...fields } } };
}

/**
 * Analysis kinds already worked out, per dataset and protocol override. A read dataset is never
 * changed, and an import asks for its kind several times (naming it, merging the recipe, the
 * notice, the page): classifying a file of 20,000 records each time held the page for 50 ms.
 */
const kindsByDataset = new WeakMap<CanonicalPulseDataset, Map<string, string>>();

export function analysisKindOf(d: CanonicalPulseDataset, protocolOverride?: string): string {
  const key = protocolOverride === 'gitt' || protocolOverride === 'dcr' || protocolOverride === 'hppc' ? protocolOverride : 'auto';
  let kinds = kindsByDataset.get(d);
  if (!kinds) {
    kinds = new Map();
    kindsByDataset.set(d, kinds);
  }
  let kind = kinds.get(key);
  if (kind === undefined) {
    kind = classifyPulseDataset(d, { protocolOverride }).analysisKind;
    kinds.set(key, kind);
  }
  return kind;
}

/** Whether every loaded dataset is a built-in demonstration (and at least one is loaded). */
export function holdsOnlyDemonstrations(loaded: readonly PulseDatasetEntry[]): boolean {
  return loaded.length > 0 && loaded.every((d) => isDemonstrationDataset(d.canonical));
}

/**
 * The recipe an import starts from. A demonstration's recipe (material, particle radius, electrode
 * geometry, cell configuration, forced protocol, material parameters) describes its own generated
 * file only. When the project holds nothing but demonstration data, the import starts from the
 * recipe a fresh session has (`fresh`), as a first import: the user's files get exactly what they
 * would get there, and are asked what a fresh session asks. The demonstrations keep their facts
 * pinned to their own per-file selections (material confirmed, geometry as it was in effect).
 * `released` tells whether the demonstration recipe was set aside.
 */
export function releaseDemoRecipe(
  recipe: PulseRecipe,
  loaded: readonly PulseDatasetEntry[],
  fresh: PulseRecipe,
): { recipe: PulseRecipe; released: boolean } {
  if (!holdsOnlyDemonstrations(loaded)) return { recipe, released: false };
  const projectProfile = recipe.defaultMaterialProfileId ?? (recipe.cfxSystem === true ? 'cf1' : null);
  const selections: Record<string, DatasetRecipeSelection> = {};
  for (const d of loaded) {
    const hash = d.canonical.sourceFileHash;
    const own = recipe.datasetSelectionsBySourceFileHash[hash];
    const pinned: DatasetRecipeSelection = { ...(own ?? emptySelection()) };
    if (analysisKindOf(d.canonical, recipe.protocolOverride) === 'gitt') {
      if (!own?.materialConfirmation?.profileId && projectProfile) {
        pinned.materialConfirmation = { profileId: projectProfile, confidence: 'confirmed', evidence: ['demonstration_recipe'] };
      }
      pinned.geometry = own?.geometry ?? effectiveGeometry(recipe, hash);
    }
    selections[hash] = pinned;
  }
  return { recipe: { ...fresh, datasetSelectionsBySourceFileHash: selections }, released: true };
}

export function mergeRecipeForImport(
  recipe: PulseRecipe,
  allDatasets: readonly PulseDatasetEntry[],
  newDatasets: readonly PulseDatasetEntry[],
  firstImport: boolean,
  kindOf: (d: CanonicalPulseDataset) => string = (d) => analysisKindOf(d, recipe.protocolOverride),
): PulseRecipe {
  const newGitt = newDatasets.filter((d) => kindOf(d.canonical) === 'gitt');
  if (firstImport) {
    let r: PulseRecipe = { ...recipe, cfxSystem: null };
    delete r.defaultMaterialProfileId;
    if (newGitt.length === 0) return r;
    const profiles = newGitt.map((d) => detectDatasetProfile(d.canonical));
    if (profiles[0] !== null && profiles.every((p) => p === profiles[0])) {
      r = applyProfileGeometryProjectWide(r, profiles[0], newGitt.some((d) => hasActiveMassEvidence(d.canonical)));
      return r;
    }
    newGitt.forEach((d, i) => {
      const p = profiles[i];
      if (p === null) return;
      const hash = d.canonical.sourceFileHash;
      r = withSelection(r, hash, { geometry: recommendedGeometry(effectiveGeometry(r, hash), p, hasActiveMassEvidence(d.canonical)) });
    });
    return r;
  }
  if (newGitt.length === 0) return recipe;
  const current = recipe.defaultMaterialProfileId ?? (recipe.cfxSystem === true ? 'cf1' : null);
  let r = recipe;
  const newHashes = new Set(newDatasets.map((d) => d.canonical.sourceFileHash));
  if (current === null) {
    for (const d of newGitt) {
      const p = detectDatasetProfile(d.canonical);
      const hash = d.canonical.sourceFileHash;
      if (p === null || r.datasetSelectionsBySourceFileHash[hash]?.geometry) continue;
      r = withSelection(r, hash, { geometry: recommendedGeometry(effectiveGeometry(r, hash), p, hasActiveMassEvidence(d.canonical)) });
    }
    return r;
  }
  if (newGitt.every((d) => detectDatasetProfile(d.canonical) === current)) return recipe;
  for (const d of allDatasets) {
    const hash = d.canonical.sourceFileHash;
    if (newHashes.has(hash) || kindOf(d.canonical) !== 'gitt') continue;
    const sel = r.datasetSelectionsBySourceFileHash[hash];
    r = withSelection(r, hash, {
      materialConfirmation: sel?.materialConfirmation ?? { profileId: current, confidence: 'confirmed', evidence: ['preserved_before_mixed_import'] },
      geometry: sel?.geometry ?? effectiveGeometry(recipe, hash),
    });
  }
  for (const d of newGitt) {
    const p = detectDatasetProfile(d.canonical);
    if (p === null) continue;
    const hash = d.canonical.sourceFileHash;
    r = withSelection(r, hash, { geometry: recommendedGeometry(effectiveGeometry(r, hash), p, hasActiveMassEvidence(d.canonical)) });
  }
  r = { ...r, cfxSystem: null };
  delete r.defaultMaterialProfileId;
  return r;
}

// ---- import result walk -------------------------------------------------------------------------

export const UNSUPPORTED_IMPORT_TEXT = '目前仅支持 .ndax / .ndc / .cex / .mpt / .csv / .txt / .tsv / .xlsx 脉冲数据。';
export const DUPLICATE_IMPORT_TEXT = '已存在相同内容的文件，已跳过重复导入。';

export function collectImportResults(
  results: readonly NormalizeResult[],
  loaded: readonly PulseDatasetEntry[],
  nowIso: string,
): { entries: PulseDatasetEntry[]; messages: string[] } {
  const seen = new Set(loaded.map((d) => d.canonical.sourceFileHash));
  const used = new Set(loaded.map((d) => d.displayColor).filter((c): c is string => !!c));
  const entries: PulseDatasetEntry[] = [];
  const messages: string[] = [];
  for (const r of results) {
    if (r.status === 'unsupported') messages.push(`${r.file.name}：${UNSUPPORTED_IMPORT_TEXT}`);
    else if (r.status === 'error') messages.push(`${r.file.name}：${describeImportError(r.message)}`);
    else if (seen.has(r.canonical.sourceFileHash)) messages.push(`${r.file.name}：${DUPLICATE_IMPORT_TEXT}`);
    else {
      seen.add(r.canonical.sourceFileHash);
      const displayColor = nextDisplayColor(used);
      used.add(displayColor);
      entries.push({ id: r.canonical.sourceFileHash, fileName: r.file.name, fileSize: r.file.size, importedAtIso: nowIso, canonical: r.canonical, displayColor });
      // Times that run backwards or lie before the first record are told at once, in Chinese.
      const timeNotes = r.canonical.warnings.map(describeTimeOrderWarning).filter((t): t is string => t !== null);
      if (timeNotes.length > 0) messages.push(`${r.file.name}：已导入；${timeNotes.join('')}`);
    }
  }
  return { entries, messages };
}

// ---- saving -------------------------------------------------------------------------------------

function cleanPositive<T extends object>(o: T, keys: readonly string[]): T {
  const out = { ...o } as Record<string, unknown>;
  for (const k of keys) if (k in out && out[k] !== undefined) out[k] = positive(out[k]) ? out[k] : null;
  return out as T;
}

export function archiveRecipe(recipe: PulseRecipe, datasets: readonly PulseDatasetEntry[], socBases: Readonly<Record<string, DcrSocBasis>>): PulseRecipe {
  const r = cleanPositive(recipe, ['electrodeDiameterMm', 'electrodeAreaCm2', 'particleRadiusUm']);
  r.materialParametersByProfileId = Object.fromEntries(
    Object.entries(recipe.materialParametersByProfileId).map(([k, v]) => [
      k,
      cleanPositive(v, ['densityGPerCm3', 'molarMassGPerMol', 'molarVolumeCm3PerMol', 'theoreticalSpecificCapacityMahPerG']),
    ]),
  );
  const selections: Record<string, DatasetRecipeSelection> = {};
  for (const [hash, sel] of Object.entries(recipe.datasetSelectionsBySourceFileHash)) {
    const s = cleanPositive(sel, ['activeMassOverrideMg', 'dcrAreaCm2']);
    if (sel.geometry) s.geometry = cleanPositive(sel.geometry, ['electrodeDiameterMm', 'electrodeAreaCm2', 'particleRadiusUm']);
    selections[hash] = s;
  }
  for (const d of datasets) {
    const hash = d.canonical.sourceFileHash;
    const basis = socBases[d.id];
    const valid = basis && positive(basis.qrefAh) && Number.isFinite(basis.initialSocPct) && basis.initialSocPct >= 0 && basis.initialSocPct <= 100;
    if (valid) selections[hash] = { ...(selections[hash] ?? emptySelection()), dcrSocBasis: { qrefAh: basis.qrefAh, initialSocPct: basis.initialSocPct } };
    else if (selections[hash] && 'dcrSocBasis' in selections[hash]) {
      const s = { ...selections[hash] };
      delete s.dcrSocBasis;
      selections[hash] = s;
    }
  }
  r.datasetSelectionsBySourceFileHash = selections;
  return r;
}

export function socBasesFromRecipe(recipe: PulseRecipe, datasets: readonly PulseDatasetEntry[]): Record<string, DcrSocBasis> {
  const out: Record<string, DcrSocBasis> = {};
  for (const d of datasets) {
    const b = recipe.datasetSelectionsBySourceFileHash[d.canonical.sourceFileHash]?.dcrSocBasis;
    if (b) out[d.id] = { qrefAh: b.qrefAh, initialSocPct: b.initialSocPct };
  }
  return out;
}

// ---- removal ------------------------------------------------------------------------------------

export interface RemovalState {
  datasets: PulseDatasetEntry[];
  recipe: PulseRecipe;
  analysisRecipe: PulseRecipe;
  socBases: Record<string, DcrSocBasis>;
  selectedId: string | null;
}

export interface RemovalUndo {
  removed: { entry: PulseDatasetEntry; position: number }[];
  selections: [Record<string, DatasetRecipeSelection>, Record<string, DatasetRecipeSelection>];
  material: [Pick<PulseRecipe, 'cfxSystem' | 'defaultMaterialProfileId'>, Pick<PulseRecipe, 'cfxSystem' | 'defaultMaterialProfileId'>];
  socBases: Record<string, DcrSocBasis>;
  selectedId: string | null;
}

function restrictSelections(r: PulseRecipe, keep: ReadonlySet<string>, empty: boolean): PulseRecipe {
  const out: PulseRecipe = {
    ...r,
    datasetSelectionsBySourceFileHash: Object.fromEntries(Object.entries(r.datasetSelectionsBySourceFileHash).filter(([h]) => keep.has(h))),
  };
  if (empty) {
    out.cfxSystem = null;
    delete out.defaultMaterialProfileId;
    out.datasetSelectionsBySourceFileHash = {};
  }
  return out;
}

export function removeFromState(state: RemovalState, ids: ReadonlySet<string>): { next: RemovalState; undo: RemovalUndo; selectionRemoved: boolean } {
  const removed = state.datasets.map((entry, position) => ({ entry, position })).filter((x) => ids.has(x.entry.id));
  const removedHashes = new Set(removed.map((x) => x.entry.canonical.sourceFileHash));
  const pickSel = (r: PulseRecipe) => Object.fromEntries(Object.entries(r.datasetSelectionsBySourceFileHash).filter(([h]) => removedHashes.has(h)));
  const undo: RemovalUndo = {
    removed,
    selections: [pickSel(state.recipe), pickSel(state.analysisRecipe)],
    material: [
      { cfxSystem: state.recipe.cfxSystem, defaultMaterialProfileId: state.recipe.defaultMaterialProfileId },
      { cfxSystem: state.analysisRecipe.cfxSystem, defaultMaterialProfileId: state.analysisRecipe.defaultMaterialProfileId },
    ],
    socBases: Object.fromEntries(Object.entries(state.socBases).filter(([id]) => ids.has(id))),
    selectedId: state.selectedId,
  };
  const datasets = state.datasets.filter((d) => !ids.has(d.id));
  const keep = new Set(datasets.map((d) => d.canonical.sourceFileHash));
  const empty = datasets.length === 0;
  const selectionRemoved = state.selectedId === null || ids.has(state.selectedId);
  return {
    next: {
      datasets,
      recipe: restrictSelections(state.recipe, keep, empty),
      analysisRecipe: restrictSelections(state.analysisRecipe, keep, empty),
      socBases: Object.fromEntries(Object.entries(state.socBases).filter(([id]) => !ids.has(id))),
      selectedId: selectionRemoved ? (datasets[0]?.id ?? null) : state.selectedId,
    },
    undo,
    selectionRemoved,
  };
}

export function undoRemoval(state: RemovalState, undo: RemovalUndo): RemovalState {
  const datasets = state.datasets.slice();
  for (const { entry, position } of undo.removed) {
    if (datasets.some((d) => d.id === entry.id)) continue;
    datasets.splice(Math.min(position, datasets.length), 0, entry);
  }
  const restore = (r: PulseRecipe, k: 0 | 1): PulseRecipe => {
    const out: PulseRecipe = { ...r, datasetSelectionsBySourceFileHash: { ...undo.selections[k], ...r.datasetSelectionsBySourceFileHash } };
    const m = undo.material[k];
    if (out.cfxSystem === null) out.cfxSystem = m.cfxSystem;
    if (out.defaultMaterialProfileId == null && m.defaultMaterialProfileId != null) out.defaultMaterialProfileId = m.defaultMaterialProfileId;
    return out;
  };
  return {
    datasets,
    recipe: restore(state.recipe, 0),
    analysisRecipe: restore(state.analysisRecipe, 1),
    socBases: { ...undo.socBases, ...state.socBases },
    selectedId: state.selectedId ?? undo.selectedId,
  };
}

// ---- hub signature ------------------------------------------------------------------------------

export function pulseStateSignature(
  datasets: readonly PulseDatasetEntry[],
  recipe: PulseRecipe,
  settings: PulseAnalysisSettings,
  socBases: Readonly<Record<string, DcrSocBasis>>,
): string {
  if (datasets.length === 0) return '';
  return JSON.stringify({
    ds: datasets.map((d) => `${d.id}:${d.fileName}:${d.displayColor ?? ''}:${d.canonical.sourceFileHash}:${d.canonical.canonicalDatasetHash}`),
    recipe: canonicalJsonStringify(recipe),
    settings,
    soc: socBases,
  });
}

export function utcDateStamp(now = new Date()): string {
  return now.toISOString().slice(0, 10);
}
