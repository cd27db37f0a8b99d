import { describe, expect, it, vi } from 'vitest';
import { buildGittDemoDataset, GITT_DEMOS, type GittDemoDefinition } from '../demo/demoDatasets';
import { buildGittPulseEvents, type GittPulseEvent } from './classification';
import {
  buildRegressionWindows,
  evaluateRegressionWindow,
  gittTimeAxis,
  groupGittTicks,
  resolveGittGeometry,
  restTailDiagnostics,
  whEndpointDiffusivity,
  CFX10S_WINDOW,
  LEGACY_WINDOW,
} from './gittEngine';
import { evaluateGittPulse, type GittPulseResult } from './gittPulse';
import type { MaterialPreset } from './materialTypes';
import type { ResolutionEvidence } from '../../formats/measurementResolution';
import { every, fixtureDataset, testMaterial, type FixtureStep } from './testFixtures';

// Whole demonstration files are built and analysed here: generous limits, so a busy machine slows them without failing them.
vi.setConfig({ testTimeout: 180_000 });

const DEMO_SETUP: Record<string, { material: MaterialPreset; mode: string; radiusUm?: number; diameterCm: number }> = {
  ncm811_half_cell_gitt: { material: testMaterial('ncm811'), mode: 'spherical_particle', radiusUm: 10, diameterCm: 1.2 },
  lfp_two_phase_gitt: { material: testMaterial('lfp'), mode: 'spherical_particle', radiusUm: 5, diameterCm: 1.2 },
  graphite_anode_gitt: { material: testMaterial('graphite'), mode: 'planar_equivalent', diameterCm: 1.4 },
  na_hard_carbon_gitt: { material: testMaterial('hard_carbon'), mode: 'spherical_particle', radiusUm: 8, diameterCm: 1.2 },
};

/** Completes each event as the analysis does and evaluates every pulse of a demonstration. */
function analyseDemo(def: GittDemoDefinition): GittPulseResult[] {
  const setup = DEMO_SETUP[def.scenarioId];
  const events = buildGittPulseEvents(buildGittDemoDataset(def).canonical, setup.material, setup.diameterCm);
  return events.map((e) => {
    e.config.diffusionGeometryMode = setup.mode;
    if (setup.radiusUm !== undefined) e.config.particleRadiusUm = setup.radiusUm;
    e.config.regressionWindows = buildRegressionWindows({ material: setup.material }, 600);
    return evaluateGittPulse(e);
  });
}

describe('GITT endpoint on the demonstration experiments', () => {
  it.each(GITT_DEMOS.map((d) => [d.scenarioId, d] as const))('recovers the generating D on every pulse of %s', (_id, def) => {
    const results = analyseDemo(def);
    const targets = def.series.flatMap((s) => s.diffusionCm2PerS);
    expect(results).toHaveLength(targets.length);
    results.forEach((r, k) => {
      expect(r.calculationState).toBe('computed');
      expect(Math.abs((r.metricValueCm2PerS as number) - targets[k]) / targets[k]).toBeLessThanOrEqual(1e-9);
    });
  });

  it('measures ΔEt from the first loaded sample at t = 0, not from the first positive time', () => {
    const def = GITT_DEMOS[0];
    const [r] = analyseDemo(def);
    const jump = def.startVoltageV + 55e-6 * 25;
    const dEtau = (def.series[0].deltaEsV[0] * 2 * (0.001 / 3)) / Math.sqrt(Math.PI * 600 * 1.1e-11);
    expect(r.pulseT0VoltageV).toBeCloseTo(jump, 12);
    expect(r.deltaEtV).toBeCloseTo(dEtau, 12);
    expect(r.firstPositivePulseTimeS).toBe(2);
    expect(r.legacyFirstPositiveDeltaEtV).toBeCloseTo(dEtau * (1 - Math.sqrt(2 / 600)), 12);
    expect(r.irDropV).toBeCloseTo(55e-6 * 25, 12);
    expect(r.characteristicDiffusionLengthCm).toBeCloseTo(0.001 / 3, 15);
    // An ideal √t transient: the five-point slope predicts ΔEt exactly.
    expect(r.endpointConsistencyRelativeError).toBeLessThan(1e-9);
  });

  it('flags LFP pulses 4 to 9, and only those, as a two-phase plateau', () => {
    const results = analyseDemo(GITT_DEMOS[1]);
    const flagged = results.map((r, k) => (r.twoPhasePlateauSuspected ? k + 1 : 0)).filter((k) => k > 0);
    expect(flagged).toEqual([4, 5, 6, 7, 8, 9]);
    expect(results[3].qcCodes).toContain('two_phase_plateau_suspected');
  });

  it('uses the adaptive early-√t window as the active auxiliary window of a layered material', () => {
    const [r] = analyseDemo(GITT_DEMOS[0]);
    expect(r.activeAuxiliarySlopeWindowId).toBe('adaptive_early_sqrt_t');
    expect(r.regressionWindows.map((w) => w.windowId)).toEqual(['legacy_first_5', 'cfx_10s', 'adaptive_early_sqrt_t']);
    expect(r.calculationMethod).toBe('wh_spherical_manual_endpoint');
    expect(r.sphericalFoBoundaryExceeded).toBe(false);
  });
});

describe('WH formulas and geometry', () => {
  it('matches the textbook endpoint D = 4/(πτ)·(m·Vm/(M·S))²·(ΔEs/ΔEt)² for L = 10 µm', () => {
    // ρ = 2.5 g/cm³, 12 mm disc: the mass that makes m/(ρS) = 10 µm.
    const area = Math.PI * 0.6 * 0.6;
    const mass = 10e-4 * 2.5 * area;
    const material: MaterialPreset = { ...testMaterial('ncm811'), molarMassGPerMol: 100, densityGPerCm3: 2.5, molarVolumeCm3PerMol: 40 };
    const geo = resolveGittGeometry(material, { activeMassG: mass, electrodeDiameterCm: 1.2 });
    expect(geo.characteristicDiffusionLengthCm).toBeCloseTo(1e-3, 15);
    const D = whEndpointDiffusivity(geo.characteristicDiffusionLengthCm, 600, 0.005, 0.02) as number;
    expect(D).toBeCloseTo((4 / (Math.PI * 600)) * 1e-6 * 0.0625, 20);
    expect(D / 1.3263e-10 - 1).toBeLessThan(5e-5);
    // The Part's planar example: 0.01 g, M 96.46, Vm 20.5, Ø 1.2 cm → L ≈ 1.88e-3 cm; two coated sides halve it.
    const cathode: MaterialPreset = { ...testMaterial('ncm811'), molarMassGPerMol: 96.46, molarVolumeCm3PerMol: 20.5, densityGPerCm3: 96.46 / 20.5 };
    const one = resolveGittGeometry(cathode, { activeMassG: 0.01, electrodeDiameterCm: 1.2 });
    expect(one.characteristicDiffusionLengthCm).toBeCloseTo((0.01 * 20.5) / (96.46 * area), 15);
    expect(one.characteristicDiffusionLengthCm).toBeCloseTo(1.88e-3, 5);
    const two = resolveGittGeometry(cathode, { activeMassG: 0.01, electrodeDiameterCm: 1.2, coatedSides: 2 });
    expect(two.characteristicDiffusionLengthCm).toBeCloseTo((one.characteristicDiffusionLengthCm as number) / 2, 15);
    const sphere = resolveGittGeometry(cathode, { diffusionGeometryMode: 'spherical_particle', particleRadiusUm: 5 });
    expect(sphere.characteristicDiffusionLengthCm).toBeCloseTo(5e-4 / 3, 15);
  });

  it.each([
    ['within 2 %', 1.01, 'derived_from_density' as const, 'molar_volume_density_consistency', 'valid'],
    ['5 % away', 1.0499, 'derived_from_density' as const, 'molar_volume_density_consistency', 'review'],
    ['6 % away', 1.06, 'derived_from_density' as const, 'molar_volume_density_consistency', 'rejected'],
    ['6 % away, explicit override', 1.06, 'explicit_override' as const, 'molar_volume_explicit_override_consistency', 'review'],
  ])('judges a molar volume %s of M/ρ', (_name, factor, authority, code, status) => {
    const base = testMaterial('ncm811');
    const material = { ...base, molarVolumeCm3PerMol: (base.molarMassGPerMol / (base.densityGPerCm3 as number)) * factor, molarVolumeAuthority: authority };
    const geo = resolveGittGeometry(material, { activeMassG: 0.004, electrodeDiameterCm: 1.2 });
    expect(geo.checks.find((c) => c.code === code)?.status).toBe(status);
  });

  it('rejects an invalid planar input and leaves the length empty', () => {
    const geo = resolveGittGeometry(testMaterial('ncm811'), { activeMassG: NaN, electrodeDiameterCm: 1.2 });
    expect(geo.characteristicDiffusionLengthCm).toBeNull();
    expect(geo.checks.map((c) => c.code)).toEqual(['active_mass_invalid']);
  });

  it.each([
    [600, 64, 'Early √t (0 < t ≤ 64 s)'],
    [100, 25, 'Early √t (0 < t ≤ 25 s)'],
    [12, 5, 'Early √t (0 < t ≤ 5 s)'],
    [3, 3, 'Early √t (0 < t ≤ 3 s)'],
  ])('ends the adaptive window of τ = %s s at %s s', (tau, end, label) => {
    const w = buildRegressionWindows({ material: testMaterial('ncm811') }, tau).find((x) => x.id === 'adaptive_early_sqrt_t')!;
    expect(w.endS).toBe(end);
    expect(w.label).toBe(label);
    expect(buildRegressionWindows({ material: testMaterial('cf1') }, tau).map((x) => x.id)).toEqual(['legacy_first_5', 'cfx_10s']);
  });
});

describe('GITT ticks, rest tails and windows', () => {
  it('merges rows of one step at one instant, never across steps', () => {
    const ds = fixtureDataset([
      { type: 'rest', timesMs: [0, 1000] },
      { type: 'discharge', timesMs: [0, 1000] },
    ]);
    const rows = ds.rows;
    const twin = { ...rows[3], rowId: 'twin', recordSequence: 9n, voltageV: rows[3].voltageV + 0.002 };
    const ticks = groupGittTicks([...rows, twin]);
    // rows[1] (rest end) and rows[2] (pulse start) share 1 s but stay apart.
    expect(ticks).toHaveLength(4);
    const merged = ticks[3];
    expect(merged.sourceRowCount).toBe(2);
    expect(merged.voltageV).toBeCloseTo(rows[3].voltageV + 0.001, 12);
    expect(merged.voltageSpanV).toBeCloseTo(0.002, 12);
  });

  it('measures time from the first tick when the pulse has no step clock', () => {
    const ds = fixtureDataset([{ type: 'discharge', timesMs: [5000, 7000, 9000], noStepClock: true }]);
    expect(gittTimeAxis(groupGittTicks(ds.rows)).map((t) => t.timeS)).toEqual([0, 2, 4]);
  });

  it.each([
    ['30 min every 10 s', every(10_000, 1_800_000), 37, []],
    ['2 min every 10 s', every(10_000, 120_000), 7, []],
    ['10 min every 200 s', every(200_000, 600_000), 2, ['pre_rest_tail_widened_sparse_sampling']],
  ])('takes the rest tail of %s', (_name, times, count, extra) => {
    const ds = fixtureDataset([{ type: 'rest', timesMs: times }]);
    const out = restTailDiagnostics(ds.rows, 'pre_rest', 1e-5);
    expect(out.diagnostics.uniqueTickCount).toBe(count);
    for (const code of extra) expect(out.checks.find((c) => c.code === code)?.status).toBe('review');
    expect(out.diagnostics.restEndPotentialV).toBeCloseTo(3.7, 12);
  });

  it('finds six points at 10 s sampling and five (partial) at 12 s in the CFx 10 s window', () => {
    const run = (stepMs: number) => {
      const ds = fixtureDataset([{ type: 'discharge', timesMs: every(stepMs, 600_000), voltageV: (t) => 3.5 - 0.01 * Math.sqrt(t) }]);
      const ticks = gittTimeAxis(groupGittTicks(ds.rows));
      return [evaluateRegressionWindow(ticks, CFX10S_WINDOW, 1e-5, 600, 1e-3, -0.005), evaluateRegressionWindow(ticks, LEGACY_WINDOW, 1e-5, 600, 1e-3, -0.005)];
    };
    const [cfx10, legacy10] = run(10_000);
    expect(cfx10.uniqueTimePointCount).toBe(6);
    expect(cfx10.samplingCoverage).toBe('full');
    expect([legacy10.actualStartS, legacy10.actualEndS]).toEqual([10, 50]);
    // A perfectly linear E–√t window.
    expect(cfx10.durbinWatson).toBe(2);
    expect(cfx10.curvatureMetric).toBeCloseTo(0, 9);
    expect(cfx10.maxNormalizedResidual).toBeCloseTo(0, 9);
    expect(cfx10.status).toBe('valid');
    const [cfx12] = run(12_000);
    expect(cfx12.uniqueTimePointCount).toBe(5);
    expect(cfx12.samplingCoverage).toBe('partial');
  });
});

// ---- single synthetic pulses ------------------------------------------------------------------

const declared = (value: number): ResolutionEvidence => ({ value, basisValue: null, source: 'vendor_profile_declared', provisional: false, message: 'declared' }) as unknown as ResolutionEvidence;

interface PulseSpec {
  dEs?: number;
  dEt?: number;
  pulseTimesMs?: number[];
  currentA?: number;
  t0CurrentA?: number;
  switchingRow?: boolean;
  material?: MaterialPreset;
  spherical?: boolean;
  radiusUm?: number;
  qrefAh?: number | null;
  tauS?: number;
}

/** Rest at 3.7 V, a pulse V = 3.65 + k√t ending at ΔEt, and a rest at 3.7 V + ΔEs. */
function pulseEvent(spec: PulseSpec = {}): GittPulseEvent {
  const tau = spec.tauS ?? 600;
  const dEt = spec.dEt ?? -0.05;
  const dEs = spec.dEs ?? -0.005;
  const I = spec.currentA ?? -0.001;
  const times = spec.pulseTimesMs ?? [0, 2000, 5000, 10_000, 20_000, 30_000, 40_000, 50_000, 60_000, ...every(60_000, tau * 1000, 120_000)];
  const steps: FixtureStep[] = [
    { type: 'rest', timesMs: every(10_000, 3_600_000), voltageV: 3.7 },
    {
      type: 'discharge',
      timesMs: times,
      currentA: (t) => (t === 0 && spec.t0CurrentA !== undefined ? spec.t0CurrentA : I),
      voltageV: (t) => 3.65 + dEt * Math.sqrt(t / tau),
    },
    { type: 'rest', timesMs: every(10_000, 3_600_000), voltageV: 3.7 + dEs },
  ];
  const ds = fixtureDataset(steps);
  const pulseRows = ds.rows.filter((r) => r.analysisStepId === 'step-1');
  if (spec.switchingRow) pulseRows.unshift({ ...pulseRows[0], rowId: 'switch', recordSequence: pulseRows[0].recordSequence - 1n, currentA: 0, voltageV: 3.7 });
  const material = spec.material ?? testMaterial('ncm811');
  const spherical = spec.spherical ?? false;
  const mass = 0.01;
  return {
    pulseId: 'p',
    preRestRows: ds.rows.filter((r) => r.analysisStepId === 'step-0'),
    pulseRows,
    postRestRows: ds.rows.filter((r) => r.analysisStepId === 'step-2'),
    material,
    config: {
      qcPolicyId: material.materialFamily === 'cfx_conversion' ? 'GITT_QC_POLICY_CFX_1_1_0' : 'GITT_QC_POLICY_MULTI_CHEM_1_2_0',
      currentResolutionA: 1e-6,
      currentResolutionEvidence: declared(1e-6),
      voltageResolutionV: 1e-5,
      voltageResolutionEvidence: declared(1e-5),
      fitWindowOverride: null,
      activeMassG: mass,
      activeMassSourceId: 'neware_metadata',
      qrefAh: spec.qrefAh === undefined ? 0.01 * 275 / 1000 : spec.qrefAh,
      electrodeDiameterCm: 1.2,
      activeMassStandardUncertaintyG: null,
      electrodeDiameterStandardUncertaintyCm: null,
      regressionWindows: buildRegressionWindows({ material }, tau),
      diffusionGeometryMode: spherical ? 'spherical_particle' : 'planar_equivalent',
      particleRadiusUm: spherical ? (spec.radiusUm ?? 5) : undefined,
    },
  };
}

const codeStatus = (r: GittPulseResult, code: string) => r.qcFindings.find((c) => c.code === code)?.status;

describe('one GITT pulse', () => {
  it('gives D = 4/(πτ)·L²·(ΔEs/ΔEt)² with the planar equivalent length', () => {
    const r = evaluateGittPulse(pulseEvent());
    const L = r.characteristicDiffusionLengthCm as number;
    const m = testMaterial('ncm811');
    expect(L).toBeCloseTo((0.01 * m.molarVolumeCm3PerMol) / (m.molarMassGPerMol * Math.PI * 0.36), 15);
    expect(r.metricValueCm2PerS).toBeCloseTo((4 / (Math.PI * 600)) * L * L * 0.01, 22);
    expect(r.primaryComparisonEligibility).not.toBe('excluded');
  });

  it('withholds the endpoint when t = 0 carries no load', () => {
    const r = evaluateGittPulse(pulseEvent({ t0CurrentA: 0 }));
    expect(codeStatus(r, 'ENDPOINT_T0_NOT_LOADED')).toBe('rejected');
    expect(r.deltaEtV).toBeNull();
    expect(codeStatus(r, 'wh_metric_not_computable')).toBe('rejected');
    expect(r.calculationState).toBe('not_computable');
    expect(r.metricValueCm2PerS).toBeNull();
    expect(r.primaryComparisonEligibility).toBe('excluded');
  });

  it('drops an unloaded switching record that shares the t = 0 tick', () => {
    const r = evaluateGittPulse(pulseEvent({ switchingRow: true }));
    const c = r.qcFindings.find((x) => x.code === 'ENDPOINT_T0_MIXED_UNLOADED_FILTERED')!;
    expect(c.status).toBe('review');
    expect(c.metric).toBe(1);
    expect(r.pulseT0VoltageV).toBeCloseTo(3.65, 12);
    expect(r.calculationState).toBe('computed');
  });

  it('hard-rejects the endpoint when ΔEs and ΔEt point in opposite directions', () => {
    const r = evaluateGittPulse(pulseEvent({ dEs: 0.005 }));
    expect(codeStatus(r, 'delta_es_delta_et_direction_mismatch')).toBe('rejected');
    expect(r.primaryEndpointQcStatus).toBe('rejected');
    expect(r.primaryComparisonEligibility).toBe('excluded');
    expect(r.metricValueCm2PerS).not.toBeNull();
  });

  it('reports no early-√t slope for a CFx material', () => {
    const r = evaluateGittPulse(pulseEvent({ material: testMaterial('cf1') }));
    expect('activeAuxiliarySlopeWindowId' in r).toBe(false);
    expect('auxiliarySlopeQcStatus' in r).toBe(false);
    expect(r.metricKind).toBe('wh_comparative_transport_index');
  });

  it.each([
    ['spherical', true, 'review', 'review', 'included_with_warnings'],
    ['planar with a theoretical capacity', false, 'rejected', 'rejected', 'excluded'],
  ])('without Qref, judges a %s pulse', (_name, spherical, qrefStatus, fractionStatus, eligibility) => {
    const r = evaluateGittPulse(pulseEvent({ qrefAh: null, spherical, radiusUm: 30 }));
    expect(codeStatus(r, 'pulse_capacity_qref_unavailable')).toBe(qrefStatus);
    expect(codeStatus(r, 'pulse_capacity_fraction')).toBe(fractionStatus);
    expect(r.primaryComparisonEligibility).toBe(eligibility);
  });

  it('has no primary fit with fewer than five positive ticks', () => {
    const r = evaluateGittPulse(pulseEvent({ pulseTimesMs: [0, 150_000, 300_000, 450_000, 600_000] }));
    expect(codeStatus(r, 'fixed_fit_sampling_infeasible')).toBe('rejected');
    expect(r.qcFindings.some((c) => c.code === 'fit_r_squared')).toBe(false);
    expect(r.predictedDeltaEAtTauV).toBeNull();
    expect(codeStatus(r, 'endpoint_consistency_relative_error')).toBe('rejected');
    expect(r.calculationState).toBe('computed');
  });

  it('flags a spherical pulse beyond the short-time Fourier bound', () => {
    // Fo = D·τ/R² = 4/π·(R/3)²/R²·(ΔEs/ΔEt)² = 4/(9π)·r² → r = 0.42545 gives Fo ≈ 0.08.
    const ratio = Math.sqrt((0.08 * 9 * Math.PI) / 4);
    const r = evaluateGittPulse(pulseEvent({ spherical: true, radiusUm: 5, dEs: -0.05 * ratio }));
    expect(r.dimensionlessPulseTime).toBeCloseTo(0.08, 9);
    expect(codeStatus(r, 'spherical_short_time_fo_exceeded')).toBe('review');
    expect(codeStatus(r, 'dimensionless_pulse_time')).toBe('rejected');
    expect(r.sphericalFoBoundaryExceeded).toBe(true);
  });
});
