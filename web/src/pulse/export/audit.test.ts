import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { afterAll, describe, expect, it, vi } from 'vitest';
import { canonicalJsonStringify } from '../../shell/canonicalJson';
import { removeTempFiles, tempPath } from '../../shell/testSupport/bundle';
import { buildDcirDemoDataset, buildGittDemoDataset, DCIR_LEVELS, GITT_DEMOS } from '../demo/demoDatasets';
import { analyzePulseDataset } from '../science/analysis';
import { getMaterialPreset } from '../canonical/materialPresets';
import { createDefaultPulseAnalysisSettings, type PulseAnalysisSettings } from '../science/analysisSettings';
import { auditCsvBytes, buildAuditCsv, buildAuditReport, formatAuditCsvCell } from './audit';

afterAll(removeTempFiles);
// Analysing the demonstration files and reading files back with Python take seconds on a loaded machine.
vi.setConfig({ testTimeout: 60_000 });

// Python's csv module reads the file back, independently of our writer.
function readCsvWithPython(bytes: Uint8Array): string[][] {
  const file = tempPath('audit.csv');
  writeFileSync(file, bytes);
  const script = `
import csv, json, sys

with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    print(json.dumps(list(csv.reader(f))))
`;
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, file], { encoding: 'utf8' }));
}

const dcir = buildDcirDemoDataset();
const dcirSettings: PulseAnalysisSettings = { ...createDefaultPulseAnalysisSettings(), recipeElectrodeAreaCm2: 2 };
const dcirAnalysis = analyzePulseDataset(dcir.canonical, dcirSettings);

// The audit columns in the order the exports fix, written out by hand (not derived from the code).
const HEAD = ['sourceFileHash', 'canonicalDatasetHash', 'configHash', 'analysisInputHash', 'resultHash', 'algorithmId', 'algorithmVersion', 'qcPolicyId',
  'resultType', 'resultId', 'metricKind', 'metricDisplayName', 'formalValue', 'auditCandidateValue', 'regressionCandidateValue', 'unit',
  'calculationState', 'qcStatus', 'qcCodes'];
const DCR_STATUS = ['primaryEndpointQcStatus', 'primaryEndpointQcReasons', 'cfx10SlopeQcStatus', 'cfx10SlopeQcReasons', 'primaryComparisonEligibility', 'modelApplicability', 'interpretationScope'];
const GITT_STATUS = ['modelApplicability', 'primaryEndpointQcStatus', 'primaryEndpointQcReasons', 'cfx10SlopeQcStatus', 'cfx10SlopeQcReasons', 'primaryComparisonEligibility', 'interpretationScope'];
const REST = ['CurrentWindowS', 'CurrentWindowV', '15minV', '5minV', 'RawLastPointV', 'CurrentVs15minV', '15minVs5minV', 'CurrentVs5minV', '5minVsRawV', 'RobustSpreadV'];
const BODY = [
  'calculationMethod', 'pulseDurationS', 'medianVoltageV', 'preRestEndPotentialV', 'postRestEndPotentialV', 'pulseT0VoltageV', 'pulseT0CurrentA',
  'endpointStartTimeS', 'firstPositivePulseTimeS', 'firstPositivePulseVoltageV', 'pulseStartVoltageV', 'pulseEndVoltageV', 'deltaEtV', 'deltaEsV',
  'preRestLastRawVoltageV', 'postRestLastRawVoltageV', 'deltaEsRawV', 'restEstimatorDifferencePreV', 'restEstimatorDifferencePostV',
  ...REST.map((k) => `preRestRestEnd${k}`), ...REST.map((k) => `postRestRestEnd${k}`),
  'auditDeltaEsCurrentV', 'auditDeltaEs15minV', 'auditDeltaEs5minV', 'auditDCurrentCm2PerS', 'auditD15minCm2PerS', 'auditD5minCm2PerS',
  'auditLog10DCurrentVs15min', 'auditLog10D15minVs5min', 'auditLog10DCurrentVs5min',
  'legacyFirstPositiveDeltaEtV', 'legacyFirstPositiveEndpointMetricValueCm2PerS', 'deltaEtDefinitionDifferenceV', 'endpointDRatioVsLegacy',
  'fitSlopeVPerSqrtS', 'fitInterceptV', 'fitRSquared',
  'cfx10sDAppCm2PerS', 'cfx10sSlopeVPerSqrtS', 'cfx10sInterceptV', 'cfx10sRSquared', 'cfx10sRMSEV', 'cfx10sPointCount', 'cfx10sActualStartS',
  'cfx10sActualEndS', 'cfx10sSamplingCoverage', 'cfx10sLinearityClass', 'legacyFirst5DAppCm2PerS',
  'windowStabilityDecades', 'methodDivergenceDecades', 'absMethodDivergenceDecades', 'endpointStartTemporalResolutionS', 'initialObservedDropV',
  'activeMassG', 'activeMassSourceId', 'singleFaceAreaCm2', 'activeMaterialEquivalentThicknessCm',
  'materialPresetId', 'materialPresetVersion', 'densityGPerCm3', 'molarMassGPerMol',
  'socPrePulsePct', 'dodPrePulsePct', 'cumulativeNetCapacityAh', 'socCalculationState', 'socQcStatus', 'socQcCodes',
  'mobileIon', 'diffusionGeometryMode', 'coatedSides', 'particleRadiusUm',
];
const GITT_OPTIONAL = ['particleRadiusSource', 'sphericalFoBoundaryExceeded', 'activeAuxiliarySlopeWindowId', 'auxiliarySlopeQcStatus'];
const TAIL = ['twoPhasePlateauSuspected', 'irDropMv', 'polarizationOverpotentialMv', 'apparentPulseResistanceOhm', 'pulsePolarity', 'ocvBaselineV', 'hppcPairId', 'earlyCutoffTerminated'];

describe('audit rows and CSV of a DCIR file', () => {
  const report = buildAuditReport({ loaded: dcir, analysis: dcirAnalysis, resolvedSettings: dcirSettings, recipePlan: null, exportedAtIso: '2026-01-02T03:04:05.000Z' });

  it('gives one row per metric result with the formal value, ASR and the scope of the metric', () => {
    const rows = report.auditRows;
    expect(rows).toHaveLength(40); // five potentials × eight metrics
    const first = rows[0];
    expect(Object.keys(first).slice(0, 12)).toEqual([
      'sourceFileHash', 'canonicalDatasetHash', 'configHash', 'analysisInputHash', 'resultHash',
      'algorithmId', 'algorithmVersion', 'qcPolicyId', 'resultType', 'resultId', 'metricKind', 'metricDisplayName',
    ]);
    expect(first.metricDisplayName).toBe('DCR 首采样表观脉冲电阻');
    expect(rows[4].metricDisplayName).toBe('DCR_10s 表观脉冲电阻');
    // The first sample of each level sees only the ohmic part of the model: R0.
    const firsts = rows.filter((r) => r.metricKind === 'DCR_first_sample');
    expect(firsts.map((r) => r.formalValue as number).map((v) => Math.round(v * 1e6) / 1e6)).toEqual(DCIR_LEVELS.map((l) => l.r0Ohm));
    expect(firsts[0].asrOhmCm2 as number).toBeCloseTo(36, 6);
    expect(first.unit).toBe('ohm');
    expect(first.interpretationScope).toBe('protocol_and_timepoint_dependent_apparent_resistance');
    expect(first.socQcCodes).toEqual([]);
    expect(Object.keys(first).at(-1)).toBe('asrOhmCm2');
  });

  it('keeps the audit candidate of a computed but rejected result and drops its formal value', () => {
    const rejected = structuredClone(dcirAnalysis);
    rejected.dcrResults[0] = { ...rejected.dcrResults[0], qcStatus: 'rejected' };
    const [row] = buildAuditReport({ loaded: dcir, analysis: rejected, resolvedSettings: dcirSettings, recipePlan: null, exportedAtIso: 'x' }).auditRows;
    expect(row.formalValue).toBeNull();
    expect(row.asrOhmCm2).toBeNull();
    expect(row.auditCandidateValue).toBe(rejected.dcrResults[0].diagnosticCandidateResistanceOhm);
  });

  it('writes a BOM, CRLF lines without a final break and quotes every field', () => {
    const rows = report.auditRows.map((r, i) => (i === 0 ? { ...r, resultId: '=1+1', formalValue: NaN, auditCandidateValue: -0 } : r));
    const bytes = auditCsvBytes(rows);
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    const text = new TextDecoder().decode(bytes.slice(3));
    const lines = text.split('\r\n');
    expect(lines).toHaveLength(41);
    expect(text.endsWith('\r\n')).toBe(false);
    expect(text.replace(/\r\n/g, '')).not.toMatch(/[\r\n]/);
    const parsed = readCsvWithPython(bytes);
    expect(parsed).toHaveLength(41);
    const header = parsed[0];
    const at = (r: number, key: string) => parsed[r][header.indexOf(key)];
    expect(at(1, 'resultId')).toBe("'=1+1");
    expect(at(1, 'formalValue')).toBe('');
    expect(at(1, 'auditCandidateValue')).toBe('0');
    expect(Number(at(2, 'formalValue'))).toBe(report.auditRows[1].formalValue);
    // Every non-empty field is quoted: the header line alone is all quoted keys.
    expect(lines[0]).toBe(header.map((h) => `"${h}"`).join(','));
  });
});

describe('audit CSV cells', () => {
  it.each([
    ['=SUM(A1)', `"'=SUM(A1)"`],
    ['+1', `"'+1"`],
    ['-x', `"'-x"`],
    ['@a', `"'@a"`],
    ['\tcmd', `"'\tcmd"`],
    ['\rcmd', `"'\rcmd"`],
    ['say "hi"', `"say ""hi"""`],
    [-1.5, '"-1.5"'],
    [0.1 + 0.2, '"0.30000000000000004"'],
    [Infinity, ''],
    [null, ''],
    [undefined, ''],
    [['a', 'b'], '"a | b"'],
    [true, '"true"'],
  ])('%j → %s', (value, expected) => {
    expect(formatAuditCsvCell(value)).toBe(expected);
  });

  it('joins the keys of all rows and refuses no rows', () => {
    expect(buildAuditCsv([{ a: 1 }, { b: 'x' }])).toBe('"a","b"\r\n"1",\r\n,"x"');
    expect(() => buildAuditCsv([])).toThrow('csv_requires_at_least_one_row');
  });
});

describe('manifest', () => {
  it('carries the receipt of the six hashes and the DCR status model', () => {
    const { manifest, manifestRows } = buildAuditReport({ loaded: dcir, analysis: dcirAnalysis, resolvedSettings: dcirSettings, recipePlan: null, exportedAtIso: 't' });
    const receipt = JSON.parse(manifest.canonicalScientificReceipt as string);
    expect(receipt).toEqual({
      sourceFileHash: dcir.canonical.sourceFileHash,
      canonicalDatasetHash: dcir.canonical.canonicalDatasetHash,
      normalizationReceiptHash: dcir.canonical.normalizationReceiptHash,
      configHash: dcirAnalysis.configHash,
      analysisInputHash: dcirAnalysis.analysisInputHash,
      resultHash: dcirAnalysis.resultHash,
    });
    expect(manifest.canonicalScientificReceipt).toBe(canonicalJsonStringify(receipt));
    const rows = Object.fromEntries(manifestRows.map((r) => [r.key, r.value]));
    expect(rows.statusModel).toBe('calculationState + qcStatus');
    expect(rows.interpretationScope).toBe('protocol_and_timepoint_dependent_apparent_resistance');
    expect(rows.regressionValidationWindows).toBeNull();
  });

  const gitt = buildGittDemoDataset(GITT_DEMOS[0]);
  const gittSettings = createDefaultPulseAnalysisSettings();
  const gittAnalysis = analyzePulseDataset(gitt.canonical, gittSettings);

  it('lists the regression windows of a GITT file, the standard two when there are none, and manual when set', () => {
    const manifestOf = (analysis: typeof gittAnalysis, settings: PulseAnalysisSettings) =>
      Object.fromEntries(buildAuditReport({ loaded: gitt, analysis, resolvedSettings: settings, recipePlan: null, exportedAtIso: 't' }).manifestRows.map((r) => [r.key, r.value]));
    const own = manifestOf(gittAnalysis, gittSettings);
    const expected = [...new Set(gittAnalysis.gittResults.flatMap((r) => r.regressionWindows.map((w) => w.windowId)))].join(' | ');
    expect(own.regressionValidationWindows).toBe(expected);
    expect(own.regressionAlgorithm).toBe('REGRESSION_WINDOW_VALIDATION_E_SQRT_T@1.1.0');
    const bare = structuredClone(gittAnalysis);
    bare.gittResults.forEach((r) => (r.regressionWindows = []));
    expect(manifestOf(bare, gittSettings).regressionValidationWindows).toBe('legacy_first_5 | cfx_10s');
    const manual = manifestOf(bare, { ...gittSettings, regressionManualWindow: { startS: 2, endS: null } });
    expect(manual.regressionValidationWindows).toBe('legacy_first_5 | cfx_10s | manual');
    expect(manual.regressionManualWindowStartS).toBe(2);
  });

  it('GITT rows without a cfx_10s window hold null in every cfx10s column', () => {
    const bare = structuredClone(gittAnalysis);
    bare.gittResults.forEach((r) => (r.regressionWindows = r.regressionWindows.filter((w) => w.windowId !== 'cfx_10s')));
    const rows = buildAuditReport({ loaded: gitt, analysis: bare, resolvedSettings: gittSettings, recipePlan: null, exportedAtIso: 't' }).auditRows;
    expect(rows).toHaveLength(gittAnalysis.gittResults.length);
    const cfxKeys = Object.keys(rows[0]).filter((k) => k.startsWith('cfx10s'));
    expect(cfxKeys).toHaveLength(10);
    for (const row of rows) for (const k of cfxKeys) expect(row[k]).toBeNull();
    expect(rows[0].resultType).toBe('gitt');
    expect(rows[0].unit).toBe('cm2_per_s');
    expect(typeof rows[0].primaryEndpointQcReasons).toBe('string');
  });

  it('write every column in the fixed order, the optional GITT columns only when the result has them', () => {
    const dcrKeys = Object.keys(buildAuditReport({ loaded: dcir, analysis: dcirAnalysis, resolvedSettings: dcirSettings, recipePlan: null, exportedAtIso: 't' }).auditRows[0]);
    expect(dcrKeys).toEqual([...HEAD, ...DCR_STATUS, ...BODY, ...TAIL, 'asrOhmCm2']);
    const mixed = structuredClone(gittAnalysis);
    for (const r of mixed.gittResults) for (const k of GITT_OPTIONAL) delete (r as unknown as Record<string, unknown>)[k];
    Object.assign(mixed.gittResults[0], { particleRadiusSource: 'recipe', sphericalFoBoundaryExceeded: false, activeAuxiliarySlopeWindowId: 'cfx_10s', auxiliarySlopeQcStatus: 'pass' });
    const [withAll, without] = buildAuditReport({ loaded: gitt, analysis: mixed, resolvedSettings: gittSettings, recipePlan: null, exportedAtIso: 't' }).auditRows;
    expect(Object.keys(withAll)).toEqual([...HEAD, ...GITT_STATUS, ...BODY, ...GITT_OPTIONAL, ...TAIL]);
    expect(Object.keys(without)).toEqual([...HEAD, ...GITT_STATUS, ...BODY, ...TAIL]);
  });

  it('list the manifest keys in their fixed order with the CFx protocol texts only for a CFx material', () => {
    const VERSIONS = ['appVersion', 'buildCommit', 'scientificContractVersion', 'canonicalSchemaVersion', 'parserVersion', 'vendorProfileId', 'vendorProfileVersion',
      'stepSegmentationVersion', 'socContractVersion', 'algorithmId', 'algorithmVersion', 'qcPolicyId', 'materialPresetId', 'uncertaintyModelVersion',
      'manifestSchemaVersion', 'oraclePackVersion'];
    const KEYS = ['sourceDisplayName', 'sourceFileHash', 'canonicalDatasetHash', 'normalizationReceiptHash', 'configHash', 'analysisInputHash', 'resultHash',
      'parserApprovalState', ...VERSIONS, 'materialPresetId', 'materialPresetVersion', 'densityGPerCm3', 'molarMassGPerMol', 'activeMassG', 'activeMassSourceId',
      'singleFaceAreaCm2', 'modelApplicability', 'interpretationScope', 'primaryGittMetric', 'statusModel', 'qcStatusCompatibility', 'analysisPreset',
      'samplingAssumption', 'highRateSpecificCurrentThresholdMahPerG', 'comparisonTargetMedianVoltageV', 'comparisonTargetMedianVoltageRole',
      'protocolCutoffDefinition', 'primaryComparisonDisplayPolicy', 'belowFloorRetention', 'regressionRequestedWindow', 'primaryMetric',
      'endpointPulseStartDefinition', 'endpointDeltaEtDefinition', 'restEndDefinition', 'firstPositivePulsePointRole', 'secondaryMetric', 'regressionMode',
      'regressionAlgorithm', 'regressionValidationWindows', 'regressionManualWindowStartS', 'regressionManualWindowEndS'];
    const rowsOf = (settings: PulseAnalysisSettings) => buildAuditReport({ loaded: gitt, analysis: gittAnalysis, resolvedSettings: settings, recipePlan: null, exportedAtIso: 't' }).manifestRows;
    const cfxRows = rowsOf(gittSettings);
    expect(gittSettings.material.materialFamily).toBe('cfx_conversion');
    expect(cfxRows.map((r) => r.key)).toEqual(KEYS);
    const cfx = Object.fromEntries(cfxRows.map((r) => [r.key, r.value]));
    expect(cfx).toMatchObject({
      analysisPreset: 'CFx_10s', samplingAssumption: 'approximately 10 s pulse recording', highRateSpecificCurrentThresholdMahPerG: 500,
      comparisonTargetMedianVoltageV: 1.5, comparisonTargetMedianVoltageRole: 'display_and_comparison_only_not_protocol_cutoff',
      protocolCutoffDefinition: 'first_canonical_row_stop_voltage', primaryComparisonDisplayPolicy: 'comparison_target_median_voltage',
      belowFloorRetention: 'summary_audit_pulse_detail_export', regressionRequestedWindow: '0 < t <= 64 s', secondaryMetric: 'slope_WH_CFx_10s',
      primaryGittMetric: 'metricValueCm2PerS (D_endpoint)', primaryMetric: 'endpoint_WH', regressionMode: 'parallel_validation_not_primary',
      statusModel: 'calculationState + primaryEndpointQc + protocolStatus + primaryComparisonEligibility',
      materialPresetId: gittSettings.material.materialPresetId, materialPresetVersion: gittSettings.material.presetVersion,
    });
    const ncm = Object.fromEntries(rowsOf({ ...gittSettings, material: getMaterialPreset('ncm811') }).map((r) => [r.key, r.value]));
    expect(ncm.analysisPreset).toBe('generic_gitt');
    for (const k of ['samplingAssumption', 'highRateSpecificCurrentThresholdMahPerG', 'regressionRequestedWindow', 'secondaryMetric', 'belowFloorRetention']) expect(ncm[k]).toBeNull();
    expect(ncm.restEndDefinition).toBe('theil_sen_tail_endpoint');
  });
});
