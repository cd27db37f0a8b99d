// The settings one pulse analysis runs with: project fields stored with the project, plus the
// recipe fields that planning adds for one dataset.
import type { MaterialPreset } from './materialTypes';
import { cf1ReferencePreset } from '../canonical/materialPresets';
import type { InitialSocSource } from './capacity';

export interface PulseAnalysisSettings {
  electrodeDiameterCm: number;
  electrodeDiameterStandardUncertaintyCm: number | null;
  activeMassStandardUncertaintyG: number | null;
  currentResolutionA: number | null;
  voltageResolutionV: number | null;
  material: MaterialPreset;
  initialSocPct: number | null;
  initialSocSource: InitialSocSource;
  datasetStartsAtFreshCell: boolean;
  regressionManualWindow?: { startS: number | null; endS: number | null };
  diffusionGeometryMode?: string;
  coatedSides?: number;
  coatingThicknessUm?: number | null;
  qrefOverrideAh?: number | null;
  particleRadiusUm?: number | null;
  cellConfiguration?: string;
  protocolOverride?: string;
  // Recipe fields.
  recipeSourceFileHash?: string;
  recipeAnalysisKind?: 'gitt' | 'dcr';
  recipeVersion?: string;
  recipeMaterialProfileId?: string | null;
  recipeGeometryInputMode?: string | null;
  recipeElectrodeAreaCm2?: number | null;
  activeMassOverrideG?: number | null;
  activeMassSourceId?: string | null;
  socRequested?: boolean;
  particleRadiusSource?: string;
  initialLithiationPct?: number | null;
}

export function createDefaultPulseAnalysisSettings(): PulseAnalysisSettings {
  return {
    electrodeDiameterCm: 1.2,
    electrodeDiameterStandardUncertaintyCm: null,
    activeMassStandardUncertaintyG: null,
    currentResolutionA: null,
    voltageResolutionV: null,
    material: cf1ReferencePreset(),
    initialSocPct: null,
    initialSocSource: 'unknown',
    datasetStartsAtFreshCell: false,
  };
}
