// The pulse workbench's built-in examples: the six synthetic measurements with their titles and
// recommended recipes. Built once, on the first request, and the same objects returned afterwards.
import { createDefaultPulseRecipe, type PulseRecipe } from '../science/recipe';
import { buildDcirDemoDataset, buildGittDemoDataset, buildHppcDemoDataset, GITT_DEMOS, type DemoScenarioId } from './demoDatasets';
import type { LoadedPulseDataset } from './syntheticBuilder';

export interface DemoScenario {
  id: DemoScenarioId;
  title: string;
  analysisKind: 'gitt' | 'dcr';
  dataset: LoadedPulseDataset;
  recommendedRecipe: PulseRecipe;
  socBasis?: { qrefAh: number; initialSocPct: number };
}

const recipe = (overrides: Partial<PulseRecipe>): PulseRecipe => ({ ...createDefaultPulseRecipe(), ...overrides });

const sphericalRecipe = (material: string, radiusUm: number) =>
  recipe({
    cfxSystem: false,
    defaultMaterialProfileId: material,
    cellConfiguration: 'half_cell',
    diffusionGeometryMode: 'spherical_particle',
    geometryInputMode: 'spherical_particle',
    particleRadiusUm: radiusUm,
    electrodeDiameterMm: 12,
    electrodeAreaCm2: null,
  });

const GITT_META: Record<string, { title: string; recipe: () => PulseRecipe }> = {
  ncm811_half_cell_gitt: { title: 'NCM811 扣电双向 GITT', recipe: () => sphericalRecipe('ncm811', 10) },
  lfp_two_phase_gitt: { title: 'LFP 两相平台 GITT', recipe: () => sphericalRecipe('lfp', 5) },
  graphite_anode_gitt: {
    title: '石墨负极双向 GITT',
    recipe: () =>
      recipe({
        cfxSystem: false,
        defaultMaterialProfileId: 'graphite',
        cellConfiguration: 'half_cell',
        diffusionGeometryMode: 'planar_equivalent',
        geometryInputMode: 'diameter',
        electrodeDiameterMm: 14,
        coatedSides: 1,
        electrodeAreaCm2: null,
      }),
  },
  na_hard_carbon_gitt: { title: '钠电硬碳负极 GITT', recipe: () => sphericalRecipe('hard_carbon', 8) },
};

let catalogue: DemoScenario[] | null = null;

export function listDemoScenarios(): DemoScenario[] {
  if (catalogue) return catalogue;
  const gitt: DemoScenario[] = GITT_DEMOS.map((def) => ({
    id: def.scenarioId,
    title: GITT_META[def.scenarioId].title,
    analysisKind: 'gitt',
    dataset: buildGittDemoDataset(def),
    recommendedRecipe: GITT_META[def.scenarioId].recipe(),
  }));
  // Catalogue order: NCM811, LFP, graphite, hard carbon, DCIR, HPPC.
  catalogue = [
    ...gitt,
    {
      id: 'coin_single_pulse_dcir',
      title: '扣电多电位单脉冲 DCIR',
      analysisKind: 'dcr',
      dataset: buildDcirDemoDataset(),
      recommendedRecipe: recipe({ cfxSystem: false, protocolOverride: 'dcr', cellConfiguration: 'half_cell' }),
    },
    {
      id: 'full_cell_hppc',
      title: '整芯双向 HPPC (100%→10% SOC)',
      analysisKind: 'dcr',
      dataset: buildHppcDemoDataset(),
      recommendedRecipe: recipe({ cfxSystem: false, protocolOverride: 'hppc', cellConfiguration: 'full_cell' }),
      socBasis: { qrefAh: 2.5, initialSocPct: 100 },
    },
  ];
  return catalogue;
}

export function getDemoScenario(id: string): DemoScenario | null {
  return listDemoScenarios().find((s) => s.id === id) ?? null;
}
