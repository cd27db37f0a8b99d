import { describe, expect, it } from 'vitest';
import { DEFAULT_SAMPLE_PROFILE } from '../../eis/physics/sampleProfile';
import { createDefaultPulseRecipe, type PulseRecipe } from '../science/recipe';
import { applySampleProfileToPulseRecipe } from './sampleProfileSync';

const G = 'a'.repeat(64);
const D = 'b'.repeat(64);
const context = { gittFileHashes: [G], dcrFileHashes: [D], activeMaterialProfileId: 'ncm811', gittProfileIds: [] };

describe('sample profile into the pulse recipe', () => {
  it('with only a reference capacity changes no geometry and sets Qref everywhere except DCR-only files', () => {
    const recipe = createDefaultPulseRecipe();
    const out = applySampleProfileToPulseRecipe(recipe, { ...DEFAULT_SAMPLE_PROFILE, referenceCapacityMah: 2.5 }, context);
    expect(out.geometryInputMode).toBe(recipe.geometryInputMode);
    expect(out.electrodeDiameterMm).toBe(recipe.electrodeDiameterMm);
    expect(out.soc.qrefOverrideAh).toBe(0.0025);
    expect(out.datasetSelectionsBySourceFileHash[G].soc).toEqual({ requested: false, initialSocPct: null, initialSocSource: 'unknown', datasetStartsAtFreshCell: false, qrefOverrideAh: 0.0025 });
    expect(out.datasetSelectionsBySourceFileHash[D].soc).toBeNull();
    expect(out.materialParametersByProfileId).toEqual({});
  });

  it('writes area, diameter, thickness, radius, mass and density where given', () => {
    const recipe: PulseRecipe = {
      ...createDefaultPulseRecipe(),
      datasetSelectionsBySourceFileHash: { [G]: { materialConfirmation: null, selectedActiveMassSourceId: null, activeMassOverrideMg: null, soc: null, geometry: { inputMode: 'diameter', electrodeDiameterMm: 12 } } },
    };
    const profile = { ...DEFAULT_SAMPLE_PROFILE, electrodeAreaCm2: Math.PI * 0.36, thicknessUm: 60, particleRadiusUm: 5, activeMassMg: 3.2, materialDensityGPerCm3: 4.7 };
    const out = applySampleProfileToPulseRecipe(recipe, profile, context);
    expect(out.geometryInputMode).toBe('area');
    expect(out.electrodeDiameterMm).toBe(12);
    expect(out.coatingThicknessUm).toBe(60);
    expect(out.particleRadiusUm).toBe(5);
    expect(out.materialParametersByProfileId.ncm811.densityGPerCm3).toBe(4.7);
    const g = out.datasetSelectionsBySourceFileHash[G];
    expect(g.geometry).toMatchObject({ inputMode: 'area', electrodeDiameterMm: 12, coatingThicknessUm: 60, particleRadiusUm: 5, particleRadiusSource: 'user_input' });
    expect(g.activeMassOverrideMg).toBe(3.2);
    expect(g.dcrAreaCm2).toBeUndefined();
    expect(out.datasetSelectionsBySourceFileHash[D].dcrAreaCm2).toBeCloseTo(Math.PI * 0.36, 12);
    expect(out.datasetSelectionsBySourceFileHash[D].activeMassOverrideMg).toBeNull();
  });
});
