// Entry point of the pulse science engine: classify one canonical dataset, fix the analysis
// identity (configuration, input and result digests and the version record), run the DCR or GITT
// engines with charge and state-of-charge integration, add the CFx 1200 s and sequence profiles.
import { computeAnalysisConfigHash, computeAnalysisInputHash, computeScientificResultHash } from '../../shell/reproHashes';
import { APP_VERSION, BUILD_COMMIT } from '../../shell/update/appVersion';
import type { CanonicalPulseDataset } from '../canonical/types';
import {
  applyResolutionOverride,
  resolveMeasurementResolution,
  type MeasurementResolution,
  type ResolutionEvidence,
} from '../../formats/measurementResolution';
import type { PulseAnalysisSettings } from './analysisSettings';
import { buildSocTrajectory, type SocSettings, type SocTrajectory } from './capacity';
import {
  analyzeCfxProgramExecution,
  buildCfxComparativeProfile,
  type CfxComparativeProfile,
  type CfxProgramExecution,
} from './cfxProfiles';
import {
  buildDcrEvents,
  buildForcedGittPulseEvents,
  buildGittPulseEvents,
  classifyPulseDataset,
  datasetBaseName,
  matchesNameWord,
  type ActiveMassProvenance,
  type AnalysisKind,
  type PulseClassification,
} from './classification';
import { analyzeDcrEvent, type DcrMetricResult } from './dcr';
import { buildRegressionWindows, filterLoadedOnsetTick, gittTimeAxis, releaseGittCaches } from './gittEngine';
import { evaluateGittPulse, type GittPulseResult } from './gittPulse';
import { AUXILIARY_FIT_METHOD, FIXED_SCIENTIFIC_VERSIONS, gittQcPolicyFor, METHOD_RECORDS } from './qc';
import { buildGittSequenceProfile, type GittSequenceProfile } from './sequenceProfile';

export interface ScientificVersions {
  appVersion: string;
  buildCommit: string;
  scientificContractVersion: string;
  canonicalSchemaVersion: string;
  parserVersion: string;
  vendorProfileId: string;
  vendorProfileVersion: string;
  stepSegmentationVersion: string;
  socContractVersion: string;
  algorithmId: string;
  algorithmVersion: string;
  qcPolicyId: string;
  materialPresetId: string;
  uncertaintyModelVersion: string;
  manifestSchemaVersion: string;
  oraclePackVersion: string;
}

export interface BuildInformation {
  appVersion: string;
  buildCommit: string;
}

export const DEFAULT_BUILD_INFORMATION: BuildInformation = { appVersion: APP_VERSION, buildCommit: BUILD_COMMIT };

export interface PulseResultCounts {
  total: number;
  valid: number;
  review: number;
  rejected: number;
  notComputable: number;
}

export interface CfxLiterature1200s {
  programExecution: CfxProgramExecution;
  comparativeProfile: CfxComparativeProfile;
  activeMassProvenance: ActiveMassProvenance;
  recipe: { recipeVersion: string | null; materialProfileId: string | null; geometryInputMode: string | null; electrodeAreaCm2: number | null };
}

export interface PulseAnalysisResult {
  classification: PulseClassification;
  dcrResults: DcrMetricResult[];
  gittResults: GittPulseResult[];
  cfxLiterature1200s: CfxLiterature1200s | null;
  gittSequenceProfile: GittSequenceProfile | null;
  activeMassProvenance: ActiveMassProvenance | null;
  socTrajectory: SocTrajectory | null;
  measurementResolution: MeasurementResolution;
  counts: PulseResultCounts;
  configHash: string;
  analysisInputHash: string;
  resultHash: string;
  versions: ScientificVersions;
}

export interface PulseAnalysisIdentity {
  classification: PulseClassification;
  configHash: string;
  versions: ScientificVersions;
  analysisInputHash: string;
  measurementResolution: MeasurementResolution;
  activeMassProvenance: ActiveMassProvenance | null;
}

const has = <T>(v: T | null | undefined): v is T => v !== null && v !== undefined;

function analysisMethod(kind: AnalysisKind, settings: PulseAnalysisSettings): { id: string; version: string; qcPolicyId: string } {
  if (kind === 'gitt') {
    const policy = gittQcPolicyFor(settings.material?.materialFamily, settings.diffusionGeometryMode);
    const rec = policy === METHOD_RECORDS.gittCfx.qcPolicyId ? METHOD_RECORDS.gittCfx : METHOD_RECORDS.gittMultiChem;
    return { id: rec.id, version: rec.version, qcPolicyId: rec.qcPolicyId };
  }
  if (kind === 'dcr') return { id: METHOD_RECORDS.dcr.id, version: METHOD_RECORDS.dcr.version, qcPolicyId: METHOD_RECORDS.dcr.qcPolicyId };
  return { id: 'NOT_REQUESTED', version: '1.0.0', qcPolicyId: 'NOT_REQUESTED' };
}

/** A setting of null keeps the file's evidence; an absent field is read as no valid override. */
function overrideValue(settings: PulseAnalysisSettings, key: 'currentResolutionA' | 'voltageResolutionV'): number | null {
  return key in settings && settings[key] !== undefined ? settings[key] : NaN;
}

export function resolveAnalysisResolution(dataset: CanonicalPulseDataset, settings: PulseAnalysisSettings): MeasurementResolution {
  const file = resolveMeasurementResolution(dataset.metadata);
  return {
    currentA: applyResolutionOverride(overrideValue(settings, 'currentResolutionA'), file.currentA, 'Current'),
    voltageV: applyResolutionOverride(overrideValue(settings, 'voltageResolutionV'), file.voltageV, 'Voltage'),
  };
}

export function activeMassProvenanceOf(dataset: CanonicalPulseDataset, settings: PulseAnalysisSettings): ActiveMassProvenance {
  if (has(settings.activeMassOverrideG)) {
    return {
      activeMassG: settings.activeMassOverrideG,
      sourceId: settings.activeMassSourceId ?? 'recipe_active_mass_override_unattributed',
      resolution: 'recipe_override',
    };
  }
  const mg = dataset.metadata.activeMassMg;
  if (has(mg)) {
    const land = dataset.metadata.parserProfileId === 'land-cex-binary-v1';
    const source = land ? 'land_cex_metadata' : 'neware_metadata';
    return { activeMassG: mg / 1000, sourceId: source, resolution: source };
  }
  return { activeMassG: null, sourceId: null, resolution: 'unavailable' };
}

export function isExtendedGeometryConfig(settings: PulseAnalysisSettings): boolean {
  return (
    settings.material?.materialFamily !== 'cfx_conversion' ||
    settings.diffusionGeometryMode === 'spherical_particle' ||
    settings.diffusionGeometryMode === 'direct_thickness' ||
    settings.coatedSides === 2 ||
    has(settings.coatingThicknessUm) ||
    has(settings.particleRadiusUm) ||
    has(settings.initialLithiationPct) ||
    has(settings.qrefOverrideAh) ||
    (has(settings.protocolOverride) && settings.protocolOverride !== 'auto') ||
    (has(settings.cellConfiguration) && settings.cellConfiguration !== 'half_cell')
  );
}

export function buildAnalysisConfig(
  kind: AnalysisKind,
  settings: PulseAnalysisSettings,
  resolution: MeasurementResolution,
  provenance: ActiveMassProvenance | null,
): Record<string, unknown> {
  const config: Record<string, unknown> = { schema: 'workbench-analysis-config-v4', analysisKind: kind };
  if (kind === 'dcr') {
    const dcr: Record<string, unknown> = { currentResolution: resolution.currentA, voltageResolution: resolution.voltageV };
    if (has(settings.protocolOverride) && settings.protocolOverride !== 'auto') dcr.protocolOverride = settings.protocolOverride;
    config.dcr = dcr;
    return config;
  }
  if (kind !== 'gitt') {
    config.analysis = 'not_requested';
    return config;
  }
  const cfx = settings.material?.materialFamily === 'cfx_conversion';
  const manual = settings.regressionManualWindow;
  const manualOk = !!manual && Number.isFinite(manual.startS) && Number.isFinite(manual.endS);
  const gitt: Record<string, unknown> = {
    auxiliaryFitMethod: AUXILIARY_FIT_METHOD,
    regressionValidationWindows: manualOk ? ['legacy_first_5', 'cfx_10s', 'manual'] : ['legacy_first_5', 'cfx_10s'],
    analysisPreset: cfx ? 'CFx_10s' : 'generic_gitt',
    samplingAssumption: cfx ? 'approximately 10 s pulse recording' : null,
    regressionRequestedWindow: cfx ? '0 < t <= 64 s' : null,
    primaryMetric: 'endpoint_WH',
    secondaryMetric: cfx ? 'slope_WH_CFx_10s' : null,
    regressionManualWindow: manual ?? null,
    electrodeDiameterCm: settings.electrodeDiameterCm,
    electrodeDiameterStandardUncertaintyCm: settings.electrodeDiameterStandardUncertaintyCm,
    activeMassStandardUncertaintyG: settings.activeMassStandardUncertaintyG,
    activeMass: provenance ? { valueG: provenance.activeMassG, sourceId: provenance.sourceId, resolution: provenance.resolution } : null,
    voltageResolution: resolution.voltageV,
    currentResolution: resolution.currentA,
    material: settings.material,
    initialSocPct: settings.initialSocPct,
    initialSocSource: settings.initialSocSource,
    datasetStartsAtFreshCell: settings.datasetStartsAtFreshCell,
    recipe: {
      recipeVersion: settings.recipeVersion ?? null,
      sourceFileHash: settings.recipeSourceFileHash ?? null,
      analysisKind: settings.recipeAnalysisKind ?? null,
      materialProfileId: settings.recipeMaterialProfileId ?? null,
      geometryInputMode: settings.recipeGeometryInputMode === 'direct_thickness' ? 'area' : (settings.recipeGeometryInputMode ?? null),
      electrodeAreaCm2: settings.recipeElectrodeAreaCm2 ?? null,
      socRequested: settings.socRequested ?? false,
    },
    cfxLiterature1200sProfile: cfx
      ? {
          profileId: 'CFX_LITERATURE_GITT_1200S_COMPARATIVE_V1',
          profileVersion: '1.2.0',
          newareProgramProfileId: 'NEWARE_BTS8_CFX_GITT_1200S_STOP_VOLT_V1',
          newareProgramProfileVersion: '1.3.0',
        }
      : null,
  };
  if (isExtendedGeometryConfig(settings)) {
    const mode = settings.diffusionGeometryMode ?? 'planar_equivalent';
    gitt.diffusionGeometryMode = mode;
    gitt.coatedSides = settings.coatedSides ?? 1;
    if (has(settings.coatingThicknessUm)) gitt.coatingThicknessUm = settings.coatingThicknessUm;
    if (has(settings.qrefOverrideAh)) gitt.qrefOverrideAh = settings.qrefOverrideAh;
    gitt.particleRadiusUm = settings.particleRadiusUm ?? null;
    if (mode === 'spherical_particle' && has(settings.particleRadiusSource)) gitt.particleRadiusSource = settings.particleRadiusSource;
    if ('initialLithiationPct' in settings) gitt.initialLithiationPct = settings.initialLithiationPct ?? null;
    gitt.cellConfiguration = settings.cellConfiguration ?? 'half_cell';
    gitt.protocolOverride = settings.protocolOverride ?? 'auto';
  }
  config.gitt = gitt;
  return config;
}

function fileNameHints(dataset: CanonicalPulseDataset): string[] {
  const base = datasetBaseName(dataset);
  const hints: string[] = [];
  if (matchesNameWord(base, 'gitt')) hints.push('gitt');
  if (matchesNameWord(base, 'hppc')) hints.push('hppc');
  if (matchesNameWord(base, 'dcr')) hints.push('dcir');
  return hints;
}

export function computePulseAnalysisIdentity(
  dataset: CanonicalPulseDataset,
  settings: PulseAnalysisSettings,
  build: BuildInformation = DEFAULT_BUILD_INFORMATION,
): PulseAnalysisIdentity {
  const classification = classifyPulseDataset(dataset, { protocolOverride: settings.protocolOverride });
  const kind = classification.analysisKind;
  const method = analysisMethod(kind, settings);
  const measurementResolution = resolveAnalysisResolution(dataset, settings);
  const activeMassProvenance = kind === 'gitt' ? activeMassProvenanceOf(dataset, settings) : null;
  const configHash = computeAnalysisConfigHash(buildAnalysisConfig(kind, settings, measurementResolution, activeMassProvenance));
  const versions: ScientificVersions = {
    appVersion: build.appVersion,
    buildCommit: build.buildCommit,
    parserVersion: dataset.metadata.parserProfileVersion,
    vendorProfileId: classification.vendorProfileId,
    vendorProfileVersion: dataset.metadata.parserProfileVersion,
    algorithmId: method.id,
    algorithmVersion: method.version,
    qcPolicyId: method.qcPolicyId,
    materialPresetId: kind === 'gitt' ? settings.material.materialPresetId : 'NOT_APPLICABLE',
    ...FIXED_SCIENTIFIC_VERSIONS,
  };
  const plainCfx1200 =
    classification.vendorProfileId === 'neware-bts8-gitt-1200s-v1' &&
    settings.material?.materialFamily === 'cfx_conversion' &&
    !isExtendedGeometryConfig(settings);
  let programContext: Record<string, unknown> | undefined;
  let stepRanges: Record<string, number> | undefined;
  if (!plainCfx1200) {
    const steps = dataset.metadata.programSteps ?? [];
    const remark = dataset.metadata.remark;
    const hints = fileNameHints(dataset);
    if (steps.length > 0 || (remark !== null && remark !== undefined && remark !== '') || hints.length > 0) {
      programContext = { remark: remark ?? null, programSteps: steps };
      if (hints.length) programContext.fileNameHints = hints;
    }
    const ranges = dataset.stepCurrentRangeMaByStepId;
    if (ranges && Object.keys(ranges).length > 0) stepRanges = ranges;
  }
  const analysisInputHash = computeAnalysisInputHash(dataset.canonicalDatasetHash, configHash, versions as unknown as Record<string, unknown>, programContext, stepRanges);
  return { classification, configHash, versions, analysisInputHash, measurementResolution, activeMassProvenance };
}

function resultCounts(dcr: readonly DcrMetricResult[], gitt: readonly GittPulseResult[]): PulseResultCounts {
  const counts: PulseResultCounts = { total: 0, valid: 0, review: 0, rejected: 0, notComputable: 0 };
  const tally = (state: string, verdict: string | null | undefined) => {
    counts.total++;
    if (state === 'not_computable') counts.notComputable++;
    if (verdict === 'valid' || verdict === 'review' || verdict === 'rejected') counts[verdict]++;
  };
  for (const r of dcr) tally(r.calculationState, r.qcStatus);
  for (const r of gitt) tally(r.calculationState, r.primaryEndpointQcStatus);
  return counts;
}

const positive = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x) && x > 0;

export function analyzePulseDataset(
  dataset: CanonicalPulseDataset,
  settings: PulseAnalysisSettings,
  build: BuildInformation = DEFAULT_BUILD_INFORMATION,
): PulseAnalysisResult {
  const identity = computePulseAnalysisIdentity(dataset, settings, build);
  const { classification, measurementResolution } = identity;
  const chooseCurrent = (own: ResolutionEvidence | null): ResolutionEvidence =>
    settings.currentResolutionA === null && own ? own : measurementResolution.currentA;
  const dcrResults: DcrMetricResult[] = [];
  const gittResults: GittPulseResult[] = [];
  let cfx: CfxLiterature1200s | null = null;
  let sequence: GittSequenceProfile | null = null;
  let soc: SocTrajectory | null = null;
  const provenance = identity.activeMassProvenance;
  if (classification.analysisKind === 'dcr') {
    for (const event of buildDcrEvents(dataset, { protocolOverride: settings.protocolOverride })) {
      const current = chooseCurrent(event.config.currentResolutionEvidence);
      event.config.currentResolutionA = current.value;
      event.config.currentResolutionEvidence = current;
      event.config.voltageResolutionV = measurementResolution.voltageV.value;
      event.config.voltageResolutionEvidence = measurementResolution.voltageV;
      for (const r of analyzeDcrEvent(event)) dcrResults.push(r);
    }
  } else if (classification.analysisKind === 'gitt') {
    const material = settings.material;
    const mass = provenance?.activeMassG ?? null;
    const qrefOverride = positive(settings.qrefOverrideAh) ? settings.qrefOverrideAh : null;
    const cap = material.theoreticalSpecificCapacityMahPerG;
    const qrefAh = qrefOverride ?? (mass !== null && cap !== null ? (mass * cap) / 1000 : NaN);
    const plainCfxSoc =
      material.materialFamily === 'cfx_conversion' &&
      (settings.diffusionGeometryMode === undefined || settings.diffusionGeometryMode === 'planar_equivalent') &&
      qrefOverride === null;
    const socSettings: SocSettings = {
      qrefAh: typeof qrefAh === 'number' ? qrefAh : NaN,
      qrefSource: qrefOverride !== null ? 'measured' : 'theoretical',
      initialSocPct: settings.initialSocPct,
      initialSocSource: settings.initialSocSource,
      integrationMode: 'net_coulomb',
      chargeCoulombicEfficiency: 1,
      dischargeCoulombicEfficiency: 1,
    };
    if (!plainCfxSoc) {
      if (has(material.electrodeRole)) socSettings.electrodeRole = material.electrodeRole;
      if (has(settings.cellConfiguration)) socSettings.cellConfiguration = settings.cellConfiguration;
      if ('initialLithiationPct' in settings && settings.initialLithiationPct !== undefined) socSettings.initialLithiationPct = settings.initialLithiationPct;
    }
    soc = buildSocTrajectory(dataset.rows, socSettings, { datasetStartsAtFreshCell: settings.datasetStartsAtFreshCell });
    const mode = settings.diffusionGeometryMode;
    const diameter =
      (mode === 'spherical_particle' || mode === 'direct_thickness') && (settings.recipeElectrodeAreaCm2 ?? null) === null ? 0 : settings.electrodeDiameterCm;
    let events = buildGittPulseEvents(dataset, material, diameter, {
      activeMassGOverride: settings.activeMassOverrideG ?? null,
      activeMassSourceId: settings.activeMassSourceId ?? null,
    });
    if (events.length === 0 && settings.protocolOverride === 'gitt') events = buildForcedGittPulseEvents(dataset, material, diameter, provenance);
    // The trajectory points of the events' last pre-rest rows.
    const wanted = new Set<string>();
    for (const event of events) {
      const lastPre = event.preRestRows[event.preRestRows.length - 1];
      if (lastPre) wanted.add(lastPre.rowId);
    }
    const pointByRow = new Map<string, SocTrajectory['points'][number]>();
    for (const p of soc.points) if (wanted.has(p.rowId)) pointByRow.set(p.rowId, p);
    try {
      for (const event of events) {
        const lastPre = event.preRestRows[event.preRestRows.length - 1];
        event.socPrePulse = lastPre ? (pointByRow.get(lastPre.rowId) ?? null) : null;
        const cfg = event.config;
        cfg.qcPolicyId = gittQcPolicyFor(material.materialFamily, settings.diffusionGeometryMode);
        cfg.qrefAh = qrefOverride ?? (positive(cfg.qrefAh) ? cfg.qrefAh : null);
        const current = chooseCurrent(cfg.currentResolutionEvidence);
        cfg.currentResolutionA = current.value;
        cfg.currentResolutionEvidence = current;
        cfg.voltageResolutionV = measurementResolution.voltageV.value;
        cfg.voltageResolutionEvidence = measurementResolution.voltageV;
        cfg.activeMassStandardUncertaintyG = settings.activeMassStandardUncertaintyG;
        cfg.electrodeDiameterStandardUncertaintyCm = settings.electrodeDiameterStandardUncertaintyCm;
        const ticks = gittTimeAxis(filterLoadedOnsetTick(event.pulseRows, current.value).ticks);
        let tau: number | null = null;
        for (const t of ticks) if (typeof t.timeS === 'number' && (tau === null || t.timeS > tau)) tau = t.timeS;
        cfg.regressionWindows = buildRegressionWindows(settings, tau);
        if (has(settings.diffusionGeometryMode)) cfg.diffusionGeometryMode = settings.diffusionGeometryMode;
        if (has(settings.coatedSides)) cfg.coatedSides = settings.coatedSides;
        if (has(settings.coatingThicknessUm)) cfg.coatingThicknessUm = settings.coatingThicknessUm;
        if (has(settings.particleRadiusUm)) cfg.particleRadiusUm = settings.particleRadiusUm;
        if (settings.diffusionGeometryMode === 'spherical_particle' && has(settings.particleRadiusSource)) cfg.particleRadiusSource = settings.particleRadiusSource;
        if (has(settings.cellConfiguration)) cfg.cellConfiguration = settings.cellConfiguration;
        gittResults.push(evaluateGittPulse(event));
      }
    } finally {
      releaseGittCaches();
    }
    if (material.materialFamily === 'cfx_conversion') {
      const programExecution = analyzeCfxProgramExecution(dataset, gittResults);
      const byPulse = new Map(programExecution.allEvents.map((e) => [e.sourcePulseId, e]));
      const kept = gittResults.filter((r) => byPulse.has(r.pulseId));
      gittResults.length = 0;
      gittResults.push(...kept);
      const comparativeProfile = buildCfxComparativeProfile({
        material,
        activeMassG: mass,
        results: kept.map((r) => {
          const ev = byPulse.get(r.pulseId) ?? null;
          return {
            ...r,
            postRestDurationS: ev?.actualPostRestDurationS ?? null,
            pulseEndVoltageV: ev?.pulseEndVoltageV ?? r.pulseEndVoltageV,
            programEvent: ev,
          };
        }),
      });
      cfx = {
        programExecution,
        comparativeProfile,
        activeMassProvenance: provenance ?? { activeMassG: null, sourceId: null, resolution: 'unavailable' },
        recipe: {
          recipeVersion: settings.recipeVersion ?? null,
          materialProfileId: settings.recipeMaterialProfileId ?? null,
          geometryInputMode: settings.recipeGeometryInputMode === 'direct_thickness' ? 'area' : (settings.recipeGeometryInputMode ?? null),
          electrodeAreaCm2: settings.recipeElectrodeAreaCm2 ?? null,
        },
      };
    }
    sequence = buildGittSequenceProfile({
      dataset,
      material,
      activeMassG: mass,
      results: gittResults,
      cfxLiterature1200s: cfx,
      cellConfiguration: settings.cellConfiguration,
      diffusionGeometryMode: settings.diffusionGeometryMode,
      coatedSides: settings.coatedSides,
      particleRadiusUm: settings.particleRadiusUm,
      integration: soc.integration,
    });
  }
  const counts = resultCounts(dcrResults, gittResults);
  const hashed: Record<string, unknown> = {
    schema: 'workbench-result-v1',
    analysisInputHash: identity.analysisInputHash,
    classification,
    dcrResults,
    gittResults,
    cfxLiterature1200s: cfx,
    activeMassProvenance: provenance,
    socTrajectory: soc,
  };
  if (cfx === null && sequence !== null) hashed.gittSequenceProfile = sequence;
  const resultHash = computeScientificResultHash(hashed);
  return {
    classification,
    dcrResults,
    gittResults,
    cfxLiterature1200s: cfx,
    gittSequenceProfile: sequence,
    activeMassProvenance: provenance,
    socTrajectory: soc,
    measurementResolution,
    counts,
    configHash: identity.configHash,
    analysisInputHash: identity.analysisInputHash,
    resultHash,
    versions: identity.versions,
  };
}
