// A sample profile from the impedance workbench written into the pulse recipe: electrode area and
// diameter, coating thickness, particle radius, active mass, material density and the reference
// capacity, each only where the profile gives a positive value.
import type { SampleProfile } from '../../eis/physics/sampleProfile';
import type { DatasetRecipeSelection, PulseRecipe, RecipeSoc } from '../science/recipe';
import { emptySelection } from './fileManager';

export interface SampleProfileContext {
  gittFileHashes: readonly string[];
  dcrFileHashes: readonly string[];
  activeMaterialProfileId: string | null;
  gittProfileIds: readonly string[];
}

const pos = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;
const sig6 = (v: number) => Number(v.toPrecision(6));
const SPECIAL = new Set(['spherical_particle', 'direct_thickness']);

export function applySampleProfileToPulseRecipe(recipe: PulseRecipe, profile: SampleProfile, context: SampleProfileContext): PulseRecipe {
  const area = pos(profile.electrodeAreaCm2) ? profile.electrodeAreaCm2 : null;
  const thickness = pos(profile.thicknessUm) ? profile.thicknessUm : null;
  const radius = pos(profile.particleRadiusUm) ? profile.particleRadiusUm : null;
  const mass = pos(profile.activeMassMg) ? profile.activeMassMg : null;
  const density = pos(profile.materialDensityGPerCm3) ? profile.materialDensityGPerCm3 : null;
  const qref = pos(profile.referenceCapacityMah) ? profile.referenceCapacityMah / 1000 : null;
  const diameter = area !== null ? sig6(20 * Math.sqrt(area / Math.PI)) : null;
  const projectMode = recipe.diffusionGeometryMode ?? (SPECIAL.has(recipe.geometryInputMode) ? recipe.geometryInputMode : 'planar_equivalent');
  const out: PulseRecipe = { ...recipe, materialParametersByProfileId: { ...recipe.materialParametersByProfileId } };

  if (density !== null) {
    const targets = new Set<string>();
    if (context.activeMaterialProfileId) targets.add(context.activeMaterialProfileId);
    context.gittProfileIds.forEach((id) => targets.add(id));
    if (recipe.defaultMaterialProfileId) targets.add(recipe.defaultMaterialProfileId);
    if (recipe.cfxSystem === true) targets.add('cf1');
    for (const s of Object.values(recipe.datasetSelectionsBySourceFileHash)) if (s.materialConfirmation?.profileId) targets.add(s.materialConfirmation.profileId);
    if (targets.size === 0) targets.add('custom');
    for (const id of targets) {
      const current = out.materialParametersByProfileId[id] ?? { densityGPerCm3: null, molarMassGPerMol: null };
      out.materialParametersByProfileId[id] = { ...current, densityGPerCm3: density };
    }
  }

  const gitt = new Set(context.gittFileHashes);
  const dcr = new Set(context.dcrFileHashes);
  const hashes = new Set([...Object.keys(recipe.datasetSelectionsBySourceFileHash), ...gitt, ...dcr]);
  const selections: Record<string, DatasetRecipeSelection> = {};
  for (const hash of hashes) {
    const existing = recipe.datasetSelectionsBySourceFileHash[hash];
    const sel: DatasetRecipeSelection = { ...(existing ?? emptySelection()) };
    if (dcr.has(hash) && !gitt.has(hash)) {
      if (area !== null) sel.dcrAreaCm2 = area;
      selections[hash] = sel;
      continue;
    }
    if (sel.geometry) {
      const g = { ...sel.geometry };
      const spherical = g.inputMode === 'spherical_particle' || g.diffusionGeometryMode === 'spherical_particle';
      const planar = !spherical && g.inputMode !== 'direct_thickness' && g.diffusionGeometryMode !== 'direct_thickness';
      if (area !== null) {
        g.electrodeAreaCm2 = area;
        g.electrodeDiameterMm = diameter;
        if (planar) g.inputMode = 'area';
      }
      if (thickness !== null && !spherical) g.coatingThicknessUm = thickness;
      if (radius !== null) {
        g.particleRadiusUm = radius;
        g.particleRadiusSource = 'user_input';
      }
      sel.geometry = g;
    }
    if (mass !== null) sel.activeMassOverrideMg = mass;
    if (area !== null && (dcr.has(hash) || pos(existing?.dcrAreaCm2))) sel.dcrAreaCm2 = area;
    if (qref !== null) {
      const old: Partial<RecipeSoc> = sel.soc ?? {};
      const soc: Partial<RecipeSoc> = {
        requested: old.requested ?? false,
        initialSocPct: old.initialSocPct ?? null,
        initialSocSource: old.initialSocSource ?? 'unknown',
        datasetStartsAtFreshCell: old.datasetStartsAtFreshCell ?? false,
        qrefOverrideAh: qref,
      };
      if (old.initialLithiationPct !== undefined) soc.initialLithiationPct = old.initialLithiationPct;
      sel.soc = soc;
    }
    selections[hash] = sel;
  }
  out.datasetSelectionsBySourceFileHash = selections;

  if (area !== null && projectMode === 'planar_equivalent') out.geometryInputMode = 'area';
  if (area !== null) {
    out.electrodeAreaCm2 = area;
    out.electrodeDiameterMm = diameter;
  }
  if (thickness !== null && projectMode !== 'spherical_particle') out.coatingThicknessUm = thickness;
  if (radius !== null) {
    out.particleRadiusUm = radius;
    out.particleRadiusSource = 'user_input';
  }
  if (qref !== null) out.soc = { ...recipe.soc, qrefOverrideAh: qref };
  return out;
}
