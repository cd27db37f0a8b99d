import { describe, expect, it, vi } from 'vitest';
import { GITT_DEMOS } from '../demo/demoDatasets';
import { getDemoScenario } from '../demo/demoScenarios';
import { analyzePulseDataset } from '../science/analysis';
import { planAnalysisEntries } from '../science/analysisQueue';
import { createDefaultPulseAnalysisSettings } from '../science/analysisSettings';
import { chooseDiagnosticPulseId } from './gittPlotSource';
import { applyVisibility, comparisonPointId, eventFilterCounts, gittComparisonModel, gittOverviewSeries, stepInfoOf, type GittPageFile } from './gittPageModel';

vi.setConfig({ testTimeout: 60_000 });

// The bidirectional NCM811 demonstration: 10 charge pulses, then 12 discharge pulses, each D known.
function ncm811(): GittPageFile {
  const s = getDemoScenario('ncm811_half_cell_gitt')!;
  const [entry] = planAnalysisEntries([s.dataset], createDefaultPulseAnalysisSettings(), s.recommendedRecipe);
  const a = analyzePulseDataset(s.dataset.canonical, entry.resolvedSettings!);
  return {
    datasetId: s.dataset.id,
    fileName: s.dataset.fileName,
    rows: s.dataset.canonical.rows,
    results: a.gittResults,
    sequenceProfile: a.gittSequenceProfile!,
    cfxLit: a.cfxLiterature1200s,
    color: '#44B6C6',
  };
}

describe('GITT page model on the NCM811 demonstration', () => {
  const file = ncm811();
  const [charge, discharge] = GITT_DEMOS[0].series;

  it('splits the comparison chart into a charge and a discharge series carrying the generating D', () => {
    const m = gittComparisonModel([file], { xMode: 'voltage', yMode: 'd_app', hideTwoPhase: false, hideFo: false });
    expect(m.series.map((s) => s.label.slice(-6))).toEqual([' (Chg)', '(DChg)']);
    const ys = m.series.map((s) => s.points.map((p) => p.y));
    ys[0].forEach((y, k) => expect(y / charge.diffusionCm2PerS[k]).toBeCloseTo(1, 9));
    ys[1].forEach((y, k) => expect(y / discharge.diffusionCm2PerS[k]).toBeCloseTo(1, 9));
    expect(m.yLog).toBe(true);
    // A cathode with charge pulses keeps the voltage axis in its natural direction.
    expect(m.reverseX).toBe(false);
    // Every point leads back to its file and pulse.
    const first = m.series[0].points[0];
    expect(m.owner.get(first.id)).toEqual({ datasetId: file.datasetId, pulseId: file.sequenceProfile.pulses[0].pulseId });
    expect(first.tooltipRows?.[0]).toEqual({ label: '脉冲序号', value: '#1 (Chg)' });
  });

  it('reverses the voltage axis for a discharge-only cathode and drops hidden files', () => {
    const dischargeOnly: GittPageFile = {
      ...file,
      datasetId: 'b',
      sequenceProfile: { ...file.sequenceProfile, branches: file.sequenceProfile.branches.slice(1), pulses: file.sequenceProfile.pulses.filter((p) => p.polarity === 'discharge') },
    };
    const m = gittComparisonModel([dischargeOnly], { xMode: 'voltage', yMode: 'd_app', hideTwoPhase: false, hideFo: false });
    expect(m.reverseX).toBe(true);
    expect(m.series).toHaveLength(1);
    expect(gittComparisonModel([dischargeOnly], { xMode: 'soc', yMode: 'd_app', hideTwoPhase: false, hideFo: false }).reverseX).toBe(false);
    const hidden = gittComparisonModel([file, dischargeOnly], { xMode: 'voltage', yMode: 'd_app', hideTwoPhase: false, hideFo: false, hiddenIds: new Set(['b']) });
    expect(hidden.series.filter((s) => !s.hidden).every((s) => s.id.startsWith(file.datasetId))).toBe(true);
    // The hidden discharge-only file keeps its one series, marked hidden, for the legend.
    expect(hidden.series.filter((s) => s.hidden).map((s) => s.id)).toEqual(['b']);
    expect(hidden.reverseX).toBe(false);
  });

  it('counts the filter groups and labels the pulse and post-rest steps', () => {
    expect(eventFilterCounts(file.sequenceProfile.pulses, { hideTwoPhase: false, hideFo: false })).toEqual({ main: 22, two_phase: 0, cutoff: 0, rest: 0, all: 22 });
    const steps = stepInfoOf(file);
    expect(steps.get('gitt-pulse-1')).toEqual({ pulseId: file.sequenceProfile.pulses[0].pulseId, order: 1, phase: '恒流充电脉冲' });
    expect(steps.get('gitt-post-rest-1')?.phase).toBe('后静置弛豫');
    expect(steps.get('gitt-pulse-11')?.phase).toBe('恒流放电脉冲');
    // Overview points of pulse steps lead to their pulse.
    const { series, pulseOfPoint } = gittOverviewSeries([file], new Map([[file.datasetId, steps]]));
    expect(series[0].points.length).toBeLessThanOrEqual(1600);
    const pulseRows = new Set(file.rows.filter((r) => r.analysisStepId === 'gitt-pulse-3').map((r) => `${file.datasetId}:${r.rowId}`));
    const shown = series[0].points.filter((p) => pulseRows.has(p.id));
    expect(shown.length).toBeGreaterThan(0);
    for (const p of shown) expect(pulseOfPoint.get(p.id)?.pulseId).toBe(file.sequenceProfile.pulses[2].pulseId);
  });

  it('shows the second eligible pulse by default and a requested pulse when the profile has it', () => {
    const pulses = file.sequenceProfile.pulses;
    expect(chooseDiagnosticPulseId(file.sequenceProfile, null, null)).toBe(pulses[1].pulseId);
    expect(chooseDiagnosticPulseId(file.sequenceProfile, pulses[7].pulseId, null)).toBe(pulses[7].pulseId);
    expect(chooseDiagnosticPulseId(file.sequenceProfile, 'unknown', null)).toBe(pulses[1].pulseId);
    expect(comparisonPointId('a', 'p')).not.toBe(comparisonPointId('a:p', ''));
  });
});

describe('curve visibility', () => {
  const ids = ['a', 'b', 'c'];
  it.each([
    ['toggle hides a visible file', ['a', 'b', 'c'], { kind: 'toggle', id: 'b' }, ['a', 'c']],
    ['toggle of a branch id hides its file', ['a', 'b', 'c'], { kind: 'toggle', id: 'b:branch-2' }, ['a', 'c']],
    ['toggle shows a hidden file', ['a'], { kind: 'toggle', id: 'c' }, ['a', 'c']],
    ['an unknown id changes nothing', ['a'], { kind: 'toggle', id: 'zz' }, ['a']],
    ['solo keeps one file', ['a', 'b'], { kind: 'solo', id: 'c' }, ['c']],
    ['solo of the only visible file shows all', ['c'], { kind: 'solo', id: 'c' }, ['a', 'b', 'c']],
    ['select all', [], { kind: 'select_all' }, ['a', 'b', 'c']],
    ['invert', ['a'], { kind: 'invert' }, ['b', 'c']],
  ] as const)('%s', (_n, visible, action, expected) => {
    expect([...applyVisibility(new Set(visible), ids, action)].sort()).toEqual(expected);
  });
});
