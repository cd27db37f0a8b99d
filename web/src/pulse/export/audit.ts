// Audit trail of one analysed pulse file: one flat row per DCR metric result or GITT pulse result
// (the columns of the audit CSV and of the "Calculation results" sheet), the manifest with the
// reproducibility hashes and its key/value rows, and the audit CSV text.
import { canonicalJsonStringify } from '../../shell/canonicalJson';
import { HASHED_SCIENTIFIC_VERSION_KEYS } from '../../shell/reproHashes';
import { mobileIonOf } from '../canonical/materialPresets';
import type { CanonicalPulseDataset } from '../canonical/types';
import type { PulseAnalysisResult, ScientificVersions } from '../science/analysis';
import type { PulseAnalysisSettings } from '../science/analysisSettings';
import type { DcrMetricResult } from '../science/dcr';
import type { RegressionWindowResult, RestEndEstimates } from '../science/gittEngine';
import type { GittPulseResult } from '../science/gittPulse';
import { METHOD_RECORDS } from '../science/qc';
import type { GittSequencePulse } from '../science/sequenceProfile';

export type AuditRow = Record<string, unknown>;

/** What the audit needs of a loaded file. */
export interface AuditDatasetLike {
  fileName: string;
  canonical: Pick<CanonicalPulseDataset, 'sourceFileHash' | 'canonicalDatasetHash' | 'normalizationReceiptHash' | 'metadata'>;
}

export interface AuditReport {
  auditRows: AuditRow[];
  manifest: Record<string, unknown>;
  manifestRows: { key: string; value: unknown }[];
}

export class AuditRangeError extends RangeError {
  constructor(readonly code: string) {
    super(code);
    this.name = 'AuditRangeError';
  }
}

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);
const or = <T>(x: T | null | undefined): T | null => (x === undefined ? null : x);

// The build's own versions first, then those that enter the analysis identity.
const VERSION_KEYS: readonly (keyof ScientificVersions)[] = ['appVersion', 'buildCommit', ...HASHED_SCIENTIFIC_VERSION_KEYS];

const REST_FIELDS = [
  'restEndCurrentWindowS',
  'restEndCurrentWindowV',
  'restEnd15minV',
  'restEnd5minV',
  'restEndRawLastPointV',
  'restEndCurrentVs15minV',
  'restEnd15minVs5minV',
  'restEndCurrentVs5minV',
  'restEnd5minVsRawV',
  'restEndRobustSpreadV',
] as const satisfies readonly (keyof RestEndEstimates)[];

const restColumn = (prefix: 'preRest' | 'postRest', field: string) => prefix + field[0].toUpperCase() + field.slice(1);

const DELTA_AUDIT: readonly [string, string][] = [
  ['auditDeltaEsCurrentV', 'deltaEsCurrentV'],
  ['auditDeltaEs15minV', 'deltaEs15minV'],
  ['auditDeltaEs5minV', 'deltaEs5minV'],
  ['auditDCurrentCm2PerS', 'dCurrentCm2PerS'],
  ['auditD15minCm2PerS', 'd15minCm2PerS'],
  ['auditD5minCm2PerS', 'd5minCm2PerS'],
  ['auditLog10DCurrentVs15min', 'log10DCurrentVs15min'],
  ['auditLog10D15minVs5min', 'log10D15minVs5min'],
  ['auditLog10DCurrentVs5min', 'log10DCurrentVs5min'],
];

const GITT_SCALAR_1 = [
  'pulseDurationS',
  'medianVoltageV',
  'preRestEndPotentialV',
  'postRestEndPotentialV',
  'pulseT0VoltageV',
  'pulseT0CurrentA',
  'endpointStartTimeS',
  'firstPositivePulseTimeS',
  'firstPositivePulseVoltageV',
  'pulseStartVoltageV',
  'pulseEndVoltageV',
  'deltaEtV',
  'deltaEsV',
  'preRestLastRawVoltageV',
  'postRestLastRawVoltageV',
  'deltaEsRawV',
  'restEstimatorDifferencePreV',
  'restEstimatorDifferencePostV',
] as const;

const LEGACY = ['legacyFirstPositiveDeltaEtV', 'legacyFirstPositiveEndpointMetricValueCm2PerS', 'deltaEtDefinitionDifferenceV', 'endpointDRatioVsLegacy'] as const;

const CFX10_COLUMNS: readonly [string, keyof RegressionWindowResult][] = [
  ['cfx10sDAppCm2PerS', 'metricValueCm2PerS'],
  ['cfx10sSlopeVPerSqrtS', 'slopeVPerSqrtS'],
  ['cfx10sInterceptV', 'interceptV'],
  ['cfx10sRSquared', 'rSquared'],
  ['cfx10sRMSEV', 'rmseV'],
  ['cfx10sPointCount', 'uniqueTimePointCount'],
  ['cfx10sActualStartS', 'actualStartS'],
  ['cfx10sActualEndS', 'actualEndS'],
  ['cfx10sSamplingCoverage', 'samplingCoverage'],
  ['cfx10sLinearityClass', 'linearityClass'],
];

const SECTION_7 = [
  'windowStabilityDecades',
  'methodDivergenceDecades',
  'absMethodDivergenceDecades',
  'endpointStartTemporalResolutionS',
  'initialObservedDropV',
  'activeMassG',
  'activeMassSourceId',
  'singleFaceAreaCm2',
  'activeMaterialEquivalentThicknessCm',
] as const;

function headColumns(loaded: AuditDatasetLike, analysis: PulseAnalysisResult): AuditRow {
  return {
    sourceFileHash: loaded.canonical.sourceFileHash,
    canonicalDatasetHash: loaded.canonical.canonicalDatasetHash,
    configHash: analysis.configHash,
    analysisInputHash: analysis.analysisInputHash,
    resultHash: analysis.resultHash,
    algorithmId: analysis.versions.algorithmId,
    algorithmVersion: analysis.versions.algorithmVersion,
    qcPolicyId: analysis.versions.qcPolicyId,
  };
}

function dcrDisplayName(metric: string): string {
  if (metric === 'DCR_terminal') return '论文法两电流终止电压差分 DCR';
  if (metric === 'DCR_first_sample') return 'DCR 首采样表观脉冲电阻';
  return `${metric} 表观脉冲电阻`;
}

function dcrRow(head: AuditRow, r: DcrMetricResult, settings: PulseAnalysisSettings | null): AuditRow {
  const formal = r.calculationState === 'computed' && r.qcStatus !== 'rejected' ? r.resistanceOhm : null;
  const row: AuditRow = {
    ...head,
    resultType: 'dcr',
    resultId: `${r.eventId}:${r.requestedMetric}`,
    metricKind: r.requestedMetric,
    metricDisplayName: dcrDisplayName(r.requestedMetric),
    formalValue: formal,
    auditCandidateValue: r.diagnosticCandidateResistanceOhm,
    regressionCandidateValue: null,
    unit: 'ohm',
    calculationState: r.calculationState,
    qcStatus: r.qcStatus,
    qcCodes: r.qcCodes,
    primaryEndpointQcStatus: null,
    primaryEndpointQcReasons: '',
    cfx10SlopeQcStatus: null,
    cfx10SlopeQcReasons: '',
    primaryComparisonEligibility: null,
    modelApplicability: null,
    interpretationScope:
      r.requestedMetric === 'DCR_terminal'
        ? 'protocol_and_terminal_voltage_differential_apparent_resistance'
        : 'protocol_and_timepoint_dependent_apparent_resistance',
    calculationMethod: or(r.calculationMethod),
  };
  for (const k of GITT_SCALAR_1) row[k] = null;
  for (const p of ['preRest', 'postRest'] as const) for (const f of REST_FIELDS) row[restColumn(p, f)] = null;
  for (const [c] of DELTA_AUDIT) row[c] = null;
  for (const k of LEGACY) row[k] = null;
  row.fitSlopeVPerSqrtS = null;
  row.fitInterceptV = null;
  row.fitRSquared = null;
  for (const [c] of CFX10_COLUMNS) row[c] = null;
  row.legacyFirst5DAppCm2PerS = null;
  for (const k of SECTION_7) row[k] = null;
  row.materialPresetId = null;
  row.materialPresetVersion = null;
  row.densityGPerCm3 = null;
  row.molarMassGPerMol = null;
  row.socPrePulsePct = or((r as { socPrePulsePct?: number | null }).socPrePulsePct);
  row.dodPrePulsePct = null;
  row.cumulativeNetCapacityAh = null;
  row.socCalculationState = null;
  row.socQcStatus = null;
  row.socQcCodes = [];
  row.mobileIon = null;
  row.diffusionGeometryMode = null;
  row.coatedSides = null;
  row.particleRadiusUm = null;
  row.twoPhasePlateauSuspected = null;
  row.irDropMv = null;
  row.polarizationOverpotentialMv = null;
  row.apparentPulseResistanceOhm = null;
  row.pulsePolarity = or(r.pulsePolarity);
  row.ocvBaselineV = or(r.ocvBaselineV);
  row.hppcPairId = or(r.hppcPairId);
  row.earlyCutoffTerminated = or(r.earlyCutoffTerminated);
  const area = settings?.recipeElectrodeAreaCm2;
  row.asrOhmCm2 = formal !== null && finite(area) && area > 0 ? formal * area : null;
  return row;
}

function gittDisplayName(r: GittPulseResult): string {
  if (r.metricKind === 'wh_comparative_transport_index') {
    return r.diffusionGeometryMode === 'spherical_particle' ? 'WH 球形颗粒端点手算法表观传输结果' : 'WH 平面端点手算法表观传输结果';
  }
  return '表观化学扩散系数';
}

function gittRow(
  head: AuditRow,
  r: GittPulseResult,
  settings: PulseAnalysisSettings | null,
  analysis: PulseAnalysisResult,
): AuditRow {
  const profile = analysis.gittSequenceProfile;
  const pulse: GittSequencePulse | undefined = profile?.pulses.find((p) => p.pulseId === r.pulseId);
  const row: AuditRow = {
    ...head,
    resultType: 'gitt',
    resultId: r.pulseId,
    metricKind: r.metricKind,
    metricDisplayName: gittDisplayName(r),
    formalValue: r.metricValueCm2PerS,
    auditCandidateValue: r.diagnosticCandidateMetricValueCm2PerS,
    regressionCandidateValue: r.regressionCandidateMetricValueCm2PerS,
    unit: 'cm2_per_s',
    calculationState: r.calculationState,
    qcStatus: r.qcStatus,
    qcCodes: r.qcCodes,
    modelApplicability: r.modelApplicability,
    primaryEndpointQcStatus: r.primaryEndpointQcStatus,
    primaryEndpointQcReasons: JSON.stringify(r.primaryEndpointQcReasons ?? []),
    cfx10SlopeQcStatus: r.cfx10SlopeQcStatus,
    cfx10SlopeQcReasons: JSON.stringify(r.cfx10SlopeQcReasons ?? []),
    primaryComparisonEligibility: r.primaryComparisonEligibility,
    interpretationScope: r.interpretationScope,
    calculationMethod: r.calculationMethod,
  };
  for (const k of GITT_SCALAR_1) row[k] = or(r[k]);
  const audit = r.restEndSensitivityAudit;
  for (const p of ['preRest', 'postRest'] as const) {
    for (const f of REST_FIELDS) row[restColumn(p, f)] = or(audit?.[p]?.[f]);
  }
  for (const [c, f] of DELTA_AUDIT) row[c] = or(audit?.[f as keyof typeof audit] as number | null | undefined);
  for (const k of LEGACY) row[k] = or(r[k]);
  const fit = r.fitDiagnostics;
  row.fitSlopeVPerSqrtS = or(fit?.slopeVPerSqrtS);
  row.fitInterceptV = or(fit?.interceptV);
  row.fitRSquared = or(fit?.rSquared);
  const cfx = r.regressionWindows?.find((w) => w.windowId === 'cfx_10s');
  for (const [c, f] of CFX10_COLUMNS) row[c] = cfx ? or(cfx[f]) : null;
  row.legacyFirst5DAppCm2PerS = or(r.regressionWindows?.find((w) => w.windowId === 'legacy_first_5')?.metricValueCm2PerS);
  for (const k of SECTION_7) row[k] = or(r[k]);
  const material = settings?.material ?? null;
  row.materialPresetId = material ? material.materialPresetId : null;
  row.materialPresetVersion = material ? material.presetVersion : null;
  row.densityGPerCm3 = material ? material.densityGPerCm3 : null;
  row.molarMassGPerMol = material ? material.molarMassGPerMol : null;
  row.socPrePulsePct = r.socPrePulsePct;
  row.dodPrePulsePct = r.dodPrePulsePct;
  row.cumulativeNetCapacityAh = r.cumulativeNetCapacityAh;
  row.socCalculationState = r.socCalculationState;
  row.socQcStatus = r.socQcStatus;
  row.socQcCodes = r.socQcCodes;
  row.mobileIon = material ? mobileIonOf(material) : or(profile?.mobileIon);
  row.diffusionGeometryMode = r.diffusionGeometryMode ?? settings?.diffusionGeometryMode ?? profile?.diffusionGeometryMode ?? null;
  row.coatedSides = r.coatedSides ?? settings?.coatedSides ?? profile?.coatedSides ?? null;
  row.particleRadiusUm = r.particleRadiusUm ?? settings?.particleRadiusUm ?? profile?.particleRadiusUm ?? null;
  if ('particleRadiusSource' in r) row.particleRadiusSource = r.particleRadiusSource;
  if ('sphericalFoBoundaryExceeded' in r) row.sphericalFoBoundaryExceeded = r.sphericalFoBoundaryExceeded;
  if ('activeAuxiliarySlopeWindowId' in r) row.activeAuxiliarySlopeWindowId = r.activeAuxiliarySlopeWindowId;
  if ('auxiliarySlopeQcStatus' in r) row.auxiliarySlopeQcStatus = r.auxiliarySlopeQcStatus;
  row.twoPhasePlateauSuspected = r.twoPhasePlateauSuspected ?? pulse?.twoPhasePlateauSuspected ?? null;
  const scaled = (v: number | null | undefined, f: number) => (finite(v) ? v * f : null);
  row.irDropMv = finite(pulse?.irDropMv) ? pulse.irDropMv : scaled(r.irDropV, 1000);
  row.polarizationOverpotentialMv = finite(pulse?.polarizationOverpotentialMv)
    ? pulse.polarizationOverpotentialMv
    : scaled(r.polarizationOverpotentialV, 1000);
  row.apparentPulseResistanceOhm = finite(pulse?.apparentPulseResistanceOhm)
    ? pulse.apparentPulseResistanceOhm
    : finite(r.apparentPulseResistanceOhm)
      ? r.apparentPulseResistanceOhm
      : null;
  row.pulsePolarity = null;
  row.ocvBaselineV = null;
  row.hppcPairId = null;
  row.earlyCutoffTerminated = null;
  return row;
}

export function buildAuditRows(
  loaded: AuditDatasetLike,
  analysis: PulseAnalysisResult,
  resolvedSettings: PulseAnalysisSettings | null,
): AuditRow[] {
  const head = headColumns(loaded, analysis);
  if (analysis.dcrResults.length > 0) return analysis.dcrResults.map((r) => dcrRow(head, r, resolvedSettings));
  return analysis.gittResults.map((r) => gittRow(head, r, resolvedSettings, analysis));
}

function regressionWindowsText(analysis: PulseAnalysisResult, settings: PulseAnalysisSettings | null): string | null {
  const ids: string[] = [];
  for (const r of analysis.gittResults) {
    for (const w of r.regressionWindows ?? []) if (!ids.includes(w.windowId)) ids.push(w.windowId);
  }
  if (ids.length === 0) ids.push('legacy_first_5', 'cfx_10s');
  const manual = settings?.regressionManualWindow;
  if (manual && (manual.startS != null || manual.endS != null) && !ids.includes('manual')) ids.push('manual');
  return ids.length ? ids.join(' | ') : null;
}

/** The manifest as key/value rows. */
export function buildManifestRows(loaded: AuditDatasetLike, analysis: PulseAnalysisResult, settings: PulseAnalysisSettings | null): { key: string; value: unknown }[] {
  const c = loaded.canonical;
  const gitt = analysis.classification.analysisKind === 'gitt';
  const material = gitt ? (settings?.material ?? null) : null;
  const cfx = gitt && material?.materialFamily === 'cfx_conversion';
  const first = analysis.gittResults[0];
  const when = <T>(cond: boolean, v: T): T | null => (cond ? v : null);
  const rows: { key: string; value: unknown }[] = [
    { key: 'sourceDisplayName', value: loaded.fileName },
    { key: 'sourceFileHash', value: c.sourceFileHash },
    { key: 'canonicalDatasetHash', value: c.canonicalDatasetHash },
    { key: 'normalizationReceiptHash', value: c.normalizationReceiptHash },
    { key: 'configHash', value: analysis.configHash },
    { key: 'analysisInputHash', value: analysis.analysisInputHash },
    { key: 'resultHash', value: analysis.resultHash },
    { key: 'parserApprovalState', value: c.metadata.approvalState },
  ];
  for (const k of VERSION_KEYS) rows.push({ key: k, value: analysis.versions[k] });
  const singleFace = analysis.gittResults.find((r) => r.singleFaceAreaCm2 !== null && r.singleFaceAreaCm2 !== undefined);
  const manual = settings?.regressionManualWindow;
  rows.push(
    { key: 'materialPresetId', value: material ? material.materialPresetId : null },
    { key: 'materialPresetVersion', value: material ? material.presetVersion : null },
    { key: 'densityGPerCm3', value: material ? material.densityGPerCm3 : null },
    { key: 'molarMassGPerMol', value: material ? material.molarMassGPerMol : null },
    { key: 'activeMassG', value: analysis.activeMassProvenance?.activeMassG ?? null },
    { key: 'activeMassSourceId', value: analysis.activeMassProvenance?.sourceId ?? null },
    { key: 'singleFaceAreaCm2', value: singleFace ? singleFace.singleFaceAreaCm2 : null },
    { key: 'modelApplicability', value: when(gitt, first?.modelApplicability ?? 'limited') },
    {
      key: 'interpretationScope',
      value: gitt ? (first?.interpretationScope ?? 'comparative_index_only') : 'protocol_and_timepoint_dependent_apparent_resistance',
    },
    { key: 'primaryGittMetric', value: when(gitt, 'metricValueCm2PerS (D_endpoint)') },
    {
      key: 'statusModel',
      value: gitt ? 'calculationState + primaryEndpointQc + protocolStatus + primaryComparisonEligibility' : 'calculationState + qcStatus',
    },
    { key: 'qcStatusCompatibility', value: when(gitt, 'deprecated_aggregate_alias_not_primary_eligibility') },
    { key: 'analysisPreset', value: cfx ? 'CFx_10s' : when(gitt, 'generic_gitt') },
    { key: 'samplingAssumption', value: when(cfx, 'approximately 10 s pulse recording') },
    { key: 'highRateSpecificCurrentThresholdMahPerG', value: when(cfx, 500) },
    { key: 'comparisonTargetMedianVoltageV', value: when(cfx, 1.5) },
    { key: 'comparisonTargetMedianVoltageRole', value: when(cfx, 'display_and_comparison_only_not_protocol_cutoff') },
    { key: 'protocolCutoffDefinition', value: when(cfx, 'first_canonical_row_stop_voltage') },
    { key: 'primaryComparisonDisplayPolicy', value: when(cfx, 'comparison_target_median_voltage') },
    { key: 'belowFloorRetention', value: when(cfx, 'summary_audit_pulse_detail_export') },
    { key: 'regressionRequestedWindow', value: when(cfx, '0 < t <= 64 s') },
    { key: 'primaryMetric', value: when(gitt, 'endpoint_WH') },
    { key: 'endpointPulseStartDefinition', value: when(gitt, 'loaded_t0_record') },
    { key: 'endpointDeltaEtDefinition', value: when(gitt, 'pulse_end_minus_loaded_t0') },
    { key: 'restEndDefinition', value: when(gitt, 'theil_sen_tail_endpoint') },
    { key: 'firstPositivePulsePointRole', value: when(gitt, 'diagnostic_only') },
    { key: 'secondaryMetric', value: when(cfx, 'slope_WH_CFx_10s') },
    { key: 'regressionMode', value: when(gitt, 'parallel_validation_not_primary') },
    {
      key: 'regressionAlgorithm',
      value: when(gitt, `${METHOD_RECORDS.auxiliaryRegression.id}@${METHOD_RECORDS.auxiliaryRegression.version}`),
    },
    { key: 'regressionValidationWindows', value: gitt ? regressionWindowsText(analysis, settings) : null },
    { key: 'regressionManualWindowStartS', value: manual?.startS ?? null },
    { key: 'regressionManualWindowEndS', value: manual?.endS ?? null },
  );
  return rows;
}

export interface AuditReportInput {
  loaded: AuditDatasetLike;
  analysis: PulseAnalysisResult;
  resolvedSettings: PulseAnalysisSettings | null;
  recipePlan: unknown;
  exportedAtIso: string;
}

export function buildAuditReport(input: AuditReportInput): AuditReport {
  const { loaded, analysis, resolvedSettings } = input;
  const c = loaded.canonical;
  const hashes = {
    sourceFileHash: c.sourceFileHash,
    canonicalDatasetHash: c.canonicalDatasetHash,
    normalizationReceiptHash: c.normalizationReceiptHash,
    configHash: analysis.configHash,
    analysisInputHash: analysis.analysisInputHash,
    resultHash: analysis.resultHash,
  };
  const manifest: Record<string, unknown> = {
    manifestSchemaVersion: analysis.versions.manifestSchemaVersion,
    exportedAtIso: input.exportedAtIso,
    sourceDisplayName: loaded.fileName,
    ...hashes,
    parserApprovalState: c.metadata.approvalState,
    classification: analysis.classification,
    versions: analysis.versions,
    settings: resolvedSettings,
    recipePlan: input.recipePlan ?? null,
    results: {
      dcr: analysis.dcrResults,
      gitt: analysis.gittResults,
      socTrajectory: analysis.socTrajectory,
      cfxLiterature1200s: analysis.cfxLiterature1200s,
    },
    canonicalScientificReceipt: canonicalJsonStringify(hashes),
  };
  return {
    auditRows: buildAuditRows(loaded, analysis, resolvedSettings),
    manifest,
    manifestRows: buildManifestRows(loaded, analysis, resolvedSettings),
  };
}

/** Leading characters that a spreadsheet would read as the start of a formula or control sequence. */
const FORMULA_LEAD = /^[=+\-@\t\r]/;

export function formatAuditCsvCell(value: unknown): string {
  if (value === null || value === undefined) return '';
  let text: string;
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) return '';
    text = Object.is(value, -0) ? '0' : String(value);
    return `"${text}"`;
  }
  if (typeof value === 'bigint') return `"${value.toString()}"`;
  if (Array.isArray(value)) text = value.map((v) => (v === null || v === undefined ? '' : typeof v === 'object' ? JSON.stringify(v) : String(v))).join(' | ');
  else if (typeof value === 'object') text = JSON.stringify(value);
  else text = String(value);
  if (FORMULA_LEAD.test(text)) text = `'${text}`;
  return `"${text.replace(/"/g, '""')}"`;
}

export function buildAuditCsv(rows: readonly AuditRow[]): string {
  if (rows.length === 0) throw new AuditRangeError('csv_requires_at_least_one_row');
  const header: string[] = [];
  const seen = new Set<string>();
  for (const row of rows) {
    for (const k of Object.keys(row)) {
      if (!seen.has(k)) {
        seen.add(k);
        header.push(k);
      }
    }
  }
  const lines = [header.map(formatAuditCsvCell).join(',')];
  for (const row of rows) lines.push(header.map((k) => formatAuditCsvCell(row[k])).join(','));
  return lines.join('\r\n');
}

/** The exported file's bytes: a UTF-8 byte-order mark and the CSV text. */
export function auditCsvBytes(rows: readonly AuditRow[]): Uint8Array {
  const body = new TextEncoder().encode(buildAuditCsv(rows));
  const out = new Uint8Array(body.length + 3);
  out.set([0xef, 0xbb, 0xbf]);
  out.set(body, 3);
  return out;
}
