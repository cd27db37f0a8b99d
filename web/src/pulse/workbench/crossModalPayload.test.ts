import { describe, expect, it } from 'vitest';
import type { GittSequencePulse, GittSequenceProfile, GittSequenceBranch } from '../science/sequenceProfile';
import { gittSeriesOf, potentialRunsLowToHigh, syncedGittSeries } from '../../cross/model';
import { GITT_DEMOS } from '../demo/demoDatasets';
import { getDemoScenario } from '../demo/demoScenarios';
import { analyzePulseDataset } from '../science/analysis';
import { planAnalysisEntries } from '../science/analysisQueue';
import { createDefaultPulseAnalysisSettings } from '../science/analysisSettings';
import { buildCrossModalPayload, CHARGE_SERIES_COLORS, type CrossModalOptions } from './crossModalPayload';
import type { DcrEvent, DcrPoint } from './viewModel';

function pulse(order: number, branchId: string, polarity: 'charge' | 'discharge', over: Partial<GittSequencePulse> = {}): GittSequencePulse {
  return {
    pulseId: `p${order}`, sourceOrder: order, polarity, halfCycleIndex: 0, branchId, protocolStatus: 'complete', termination: 'duration',
    postRestState: 'complete', primaryComparisonEligibility: 'eligible', displayComparisonEligibility: 'eligible', displayEligible: true,
    displayEligibleExcludingTwoPhase: true, overpotentialEligible: true, dAppCm2PerS: 1e-10 * order, medianVoltageV: 3.5 + order / 100,
    voltageCoordinateSource: null, equilibriumVoltageV: null, preRestEndPotentialV: null, pulseEndVoltageV: null, deltaEsV: null, deltaEtV: null,
    pulseDurationS: null, postRestDurationS: null, twoPhasePlateauSuspected: false, irDropMv: null, polarizationOverpotentialMv: null,
    apparentPulseResistanceOhm: null, restRecoveryFraction: null, rSquared: null, cumulativeSpecificCapacityMahPerG: null,
    halfCycleSpecificCapacityMahPerG: null, halfCycleProgressPct: null, socPct: null, pulseTimeMinutes: null, warningCodes: [], warnings: [],
    ...over,
  };
}
function branch(branchId: string, polarity: 'charge' | 'discharge'): GittSequenceBranch {
  return { branchId, polarity } as GittSequenceBranch;
}
function profile(pulses: GittSequencePulse[], branches: GittSequenceBranch[], over: Partial<GittSequenceProfile> = {}): GittSequenceProfile {
  return {
    mobileIon: 'Na+', diffusivitySymbolUi: 'D_Na⁺', electrodeRole: 'anode', metricKind: 'gitt_d_app', modelApplicability: 'planar',
    interpretationScope: 'quantitative', cellConfiguration: 'half_cell', pulses, branches, ...over,
  } as GittSequenceProfile;
}
const options = (over: Partial<CrossModalOptions> = {}): CrossModalOptions => ({
  gittVisibleIds: null, hideTwoPhasePlateaus: false, hideSphericalFoExceeded: false, dcrMetricKey: '10s', ...over,
});

describe('cross-modal GITT series', () => {
  // File A: discharge only, one pulse of each kind that must never reach the payload.
  const fileA = {
    datasetId: 'A', fileName: 'a.ndax', color: '#43b5c5',
    profile: profile(
      [
        pulse(1, 'b0', 'discharge'),
        pulse(2, 'b0', 'discharge', { displayEligible: false }),
        pulse(3, 'b0', 'discharge', { dAppCm2PerS: 0 }),
        pulse(4, 'b0', 'discharge', { medianVoltageV: null }),
        pulse(5, 'b0', 'discharge', { twoPhasePlateauSuspected: true }),
        pulse(6, 'b0', 'discharge', { sphericalFoBoundaryExceeded: true }),
      ],
      [branch('b0', 'discharge')],
    ),
  };
  // File B: charge then discharge in two branches; the discharge branch has no eligible point.
  const fileB = {
    datasetId: 'B', fileName: 'b.ndax', color: '#d783c5',
    profile: profile(
      [pulse(1, 'c', 'charge'), pulse(2, 'c', 'charge'), pulse(3, 'd', 'discharge', { displayEligible: false })],
      [branch('c', 'charge'), branch('d', 'discharge')],
      { mobileIon: 'Li+', diffusivitySymbolUi: 'D_Li⁺', electrodeRole: 'cathode' },
    ),
  };

  it('carries the diffusion model labels and keeps only eligible points', () => {
    const { gittSeries } = buildCrossModalPayload([fileA, fileB], [], options());
    expect(gittSeries.map((s) => [s.seriesId, s.seriesLabel, s.polarity, s.color])).toEqual([
      ['A', 'a.ndax', 'discharge', '#43b5c5'],
      // The second analysed file's charge branch takes the second charge colour; the empty branch is dropped.
      ['B:c', 'b.ndax (Chg)', 'charge', CHARGE_SERIES_COLORS[1]],
    ]);
    const [a, b] = gittSeries;
    expect(a.points.map((p) => p.pulseOrder)).toEqual([1, 5, 6]);
    expect(a.points[0]).toEqual({ pulseOrder: 1, medianVoltageV: 3.51, dAppCm2PerS: 1e-10 });
    expect([a.mobileIon, a.diffusivityLabel, a.electrodeRole, a.metricKind, a.modelApplicability, a.interpretationScope, a.cellConfiguration]).toEqual([
      'Na+', 'D_Na⁺', 'anode', 'gitt_d_app', 'planar', 'quantitative', 'half_cell',
    ]);
    expect([b.mobileIon, b.diffusivityLabel, b.electrodeRole, b.datasetId]).toEqual(['Li+', 'D_Li⁺', 'cathode', 'B']);
    expect(gittSeries.every((s) => s.visibleInPulse)).toBe(true);
  });

  it.each([
    [{ hideTwoPhasePlateaus: true }, [1, 6]],
    [{ hideSphericalFoExceeded: true }, [1, 5]],
    [{ hideTwoPhasePlateaus: true, hideSphericalFoExceeded: true }, [1]],
  ])('follows the hide switches %o', (over, orders) => {
    const { gittSeries } = buildCrossModalPayload([fileA], [], options(over));
    expect(gittSeries[0].points.map((p) => p.pulseOrder)).toEqual(orders);
  });

  it('marks series outside the GITT visible set and leaves out a file without points', () => {
    const empty = { ...fileA, datasetId: 'E', profile: profile([pulse(1, 'b0', 'discharge', { dAppCm2PerS: null })], [branch('b0', 'discharge')]) };
    const { gittSeries } = buildCrossModalPayload([fileA, empty, fileB], [], options({ gittVisibleIds: new Set(['B']) }));
    expect(gittSeries.map((s) => [s.seriesId, s.visibleInPulse])).toEqual([['A', false], ['B:c', true]]);
    // File B is the third analysed GITT file here: charge colour index 2.
    expect(gittSeries[1].color).toBe(CHARGE_SERIES_COLORS[2]);
  });

  it('splits a single-branch file that holds both polarities', () => {
    const mixed = { ...fileA, profile: profile([pulse(1, 'x', 'charge'), pulse(2, 'x', 'discharge')], [branch('x', 'charge')]) };
    const { gittSeries } = buildCrossModalPayload([mixed], [], options());
    expect(gittSeries.map((s) => s.seriesId)).toEqual(['A:x']);
  });
});

describe('cross-modal payload of an analysed synthetic GITT file', () => {
  it('hands the cross-modal view the D of every pulse, per branch, as the file was built', () => {
    const demo = getDemoScenario('ncm811_half_cell_gitt')!;
    const built = GITT_DEMOS.find((d) => d.scenarioId === 'ncm811_half_cell_gitt')!;
    const [planned] = planAnalysisEntries([demo.dataset], createDefaultPulseAnalysisSettings(), demo.recommendedRecipe);
    const analysis = analyzePulseDataset(demo.dataset.canonical, planned.resolvedSettings!);
    const payload = buildCrossModalPayload(
      [{ datasetId: demo.dataset.id, fileName: demo.dataset.fileName, color: '#43b5c5', profile: analysis.gittSequenceProfile! }],
      [],
      options(),
    );
    // What the cross-modal workbench reads of it.
    const series = syncedGittSeries(gittSeriesOf(payload));
    expect(series.map((s) => [s.seriesLabel, s.polarity, s.mobileIon, s.diffusivityLabel, s.electrodeRole])).toEqual([
      [`${demo.dataset.fileName} (Chg)`, 'charge', 'Li+', 'D_Li⁺', 'cathode'],
      [`${demo.dataset.fileName} (DChg)`, 'discharge', 'Li+', 'D_Li⁺', 'cathode'],
    ]);
    expect(potentialRunsLowToHigh(series)).toBe(false);
    // The synthetic file carries a known D per pulse: charge pulses first, then discharge.
    series.forEach((s, k) => {
      const truth = built.series[k].diffusionCm2PerS;
      expect(s.points).toHaveLength(truth.length);
      s.points.forEach((p, i) => expect(Math.abs(p.dAppCm2PerS! / truth[i] - 1)).toBeLessThan(0.02));
    });
  }, 120_000);
});

describe('cross-modal DCR rows', () => {
  const point = (key: string, ohm: number | null) => ({ key, reportedResistanceOhm: ohm }) as DcrPoint;
  const event = (datasetId: string, points: DcrPoint[], over: Partial<DcrEvent> = {}) =>
    ({
      eventKey: `${datasetId}:${points.length}`, dataset: { datasetId, fileName: `${datasetId}.ndax` }, points, pulsePolarity: 'discharge',
      socPrePulsePct: 50, ocvBaselineV: 3.7, ...over,
    }) as DcrEvent;

  it('numbers events within each file and falls back from the metric to terminal to the first reported point', () => {
    const events = [
      event('A', [point('1s', 0.011), point('10s', 0.02), point('terminal', 0.03)]),
      event('B', [point('1s', 0.012), point('10s', null), point('terminal', 0.031)], { pulsePolarity: 'charge' }),
      event('A', [point('1s', 0.013), point('10s', null), point('terminal', null)], { socPrePulsePct: null, ocvBaselineV: Number.NaN }),
      event('A', [point('10s', null)]),
    ];
    const { dcrRows } = buildCrossModalPayload([], events, options({ dcrMetricKey: '10s' }));
    expect(dcrRows.map((r) => [r.fileName, r.eventIndex, r.terminalOhm, r.activeResistanceOhm, r.pulsePolarity])).toEqual([
      ['A.ndax', 1, 0.03, 0.02, 'discharge'],
      ['B.ndax', 1, 0.031, 0.031, 'charge'],
      ['A.ndax', 2, null, 0.013, 'discharge'],
      ['A.ndax', 3, null, null, 'discharge'],
    ]);
    expect([dcrRows[2].socPrePulsePct, dcrRows[2].ocvBaselineV]).toEqual([null, null]);
  });
});
