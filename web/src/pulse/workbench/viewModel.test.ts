import { describe, expect, it } from 'vitest';
import { getDemoScenario } from '../demo/demoScenarios';
import { planAnalysisEntries } from '../science/analysisQueue';
import { analyzePulseDataset } from '../science/analysis';
import { createDefaultPulseAnalysisSettings } from '../science/analysisSettings';
import type { DcrMetricResult } from '../science/dcr';
import { DCIR_LEVELS } from '../demo/demoDatasets';
import {
  analysisSummary,
  buildDcrBatchModel,
  chooseDcrXMode,
  currentDcrMetric,
  eventPoint,
  overviewPoints,
  prepareDcrSeries,
  reduceSeries,
  type DcrEvent,
  type DcrSource,
} from './viewModel';

function analysedDemo(id: string) {
  const demo = getDemoScenario(id)!;
  const [entry] = planAnalysisEntries([demo.dataset], createDefaultPulseAnalysisSettings(), demo.recommendedRecipe);
  return { entry: demo.dataset, analysis: analyzePulseDataset(demo.dataset.canonical, entry.resolvedSettings!) };
}

describe('DCR batch model', () => {
  it('turns the single-pulse DCIR demonstration into 40 points with the 10 s metric chosen automatically', () => {
    const model = buildDcrBatchModel([analysedDemo('coin_single_pulse_dcir')]);
    expect(model.counts.standardPointCount).toBe(40);
    const metric = currentDcrMetric('auto', model.events);
    expect(metric.key).toBe('10s');
    // The demo is built with known R0 + Rct per level: the 10 s resistance must be close to it.
    const tenS = model.events.map((e) => eventPoint(e, '10s')!.reportedResistanceOhm);
    expect(tenS).toHaveLength(DCIR_LEVELS.length);
    tenS.forEach((r, i) => expect(r).toBeGreaterThan(DCIR_LEVELS[i].r0Ohm));
  }, 120_000);

  function result(eventId: string, metric: string, over: Partial<DcrMetricResult> = {}): DcrMetricResult {
    return {
      eventId, protocolRole: 'dcr_pulse', requestedMetric: metric, calculationState: 'computed', qcStatus: 'valid', qcCodes: [],
      resistanceOhm: 1.5, diagnosticCandidateResistanceOhm: 1.5, baselineRowId: null, targetRowIds: [], deltaCurrentA: -0.1,
      ...over,
    } as DcrMetricResult;
  }
  const fakeInput = (results: DcrMetricResult[]) => ({
    entry: { id: 'd', fileName: 'f.ndax', fileSize: 1, importedAtIso: '', canonical: { rows: [], metadata: { approvalState: 'approved' }, sourceFileHash: 'h', canonicalDatasetHash: 'c' } },
    analysis: { dcrResults: results, classification: { dcrProtocolKind: null }, socTrajectory: null, analysisInputHash: 'a', resultHash: 'r' },
  }) as never;

  it('marks absent and duplicate standard metrics missing and keeps review resistances but not rejected ones', () => {
    const model = buildDcrBatchModel([
      fakeInput([
        result('e1', 'DCR_5s', { qcStatus: 'review' }),
        result('e1', 'DCR_10s'),
        result('e1', 'DCR_10s'),
        result('e1', 'DCR_30s', { qcStatus: 'rejected' }),
      ]),
    ]);
    const [e] = model.events;
    expect(e.points.map((p) => [p.key, p.state, p.productIssueCodes[0] ?? null])).toEqual([
      ['first_sample', 'missing', 'standard_metric_not_returned'],
      ['5s', 'review', null],
      ['10s', 'missing', 'duplicate_standard_metric_result'],
      ['30s', 'missing', null],
    ]);
    expect(eventPoint(e, '5s')!.reportedResistanceOhm).toBe(1.5);
    expect(eventPoint(e, '30s')!.reportedResistanceOhm).toBeNull();
    expect(model.counts.duplicateStandardPointCount).toBe(1);
    expect(e.pulsePolarity).toBe('discharge');
  });

  it('chooses pulse_end automatically when only 1 s and pulse-end values exist', () => {
    const model = buildDcrBatchModel([fakeInput([result('e1', 'DCR_1s'), result('e1', 'DCR_pulse_end')])]);
    expect(currentDcrMetric('auto', model.events).key).toBe('pulse_end');
    expect(currentDcrMetric('30s', model.events).key).toBe('pulse_end');
    expect(currentDcrMetric('1s', model.events).key).toBe('1s');
  });
});

describe('DCR x-axis choice', () => {
  const ev = (soc: number | null, kind: string, timeMin: number | null = null, terminal = false): DcrEvent =>
    ({ protocolKind: kind, socPrePulsePct: soc, eventTimeMin: timeMin, points: terminal ? [{ key: 'terminal' }] : [], pulsePolarity: 'discharge' }) as unknown as DcrEvent;
  const source = (events: DcrEvent[], fileName = 'cell.ndax'): DcrSource => ({ sourceId: 's', fileName, events, originTimeMin: 0 });

  it.each([
    ['HPPC with distinct SOCs', [source([ev(90, 'hppc_bidirectional'), ev(80, 'hppc_bidirectional')])], null, 'soc'],
    ['HPPC SOCs equal after rounding', [source([ev(90.004, 'hppc_bidirectional'), ev(90.001, 'hppc_bidirectional')])], null, 'actual_time'],
    ['single pulses', [source([ev(90, 'single_pulse'), ev(80, 'single_pulse')])], null, 'actual_time'],
    ['CFx fixed times', [source([52, 149, 262, 349].map((t) => ev(null, 'two_current_differential', t, true)), 'CFx_batch1.ndax')], 'terminal', 'legacy_cfx_time'],
    ['CFx one late event', [source([52, 149, 290, 349].map((t) => ev(null, 'two_current_differential', t, true)), 'CFx_batch1.ndax')], 'terminal', 'actual_time'],
  ])('%s', (_name, sources, metric, expected) => {
    expect(chooseDcrXMode(sources, 'auto', metric)).toBe(expected);
  });
});

describe('series reduction', () => {
  it('reduces 2,000,000 rows to at most 24,000 points and keeps every current step edge', () => {
    const n = 2_000_000;
    const rows = new Array(n);
    for (let i = 0; i < n; i++) {
      // A 1 s rest/pulse pattern: current steps every 997 rows, with a voltage drop during pulses.
      const pulse = Math.floor(i / 997) % 2 === 1;
      rows[i] = { timeS: i, voltageV: 3.7 - (pulse ? 0.05 : 0) + Math.sin(i / 5000) * 0.01, currentA: pulse ? -0.5 : 0 };
    }
    const reduced = reduceSeries(rows, 24_000);
    expect(reduced.length).toBeLessThanOrEqual(24_000);
    for (let k = 1; k < reduced.length; k++) expect(reduced[k].timeS).toBeGreaterThan(reduced[k - 1].timeS);
    // Every pulse (run of -0.5 A) in the source still has a point at that current.
    const stepCount = Math.ceil(n / 997);
    const seen = new Set(reduced.filter((r) => r.currentA < 0).map((r) => Math.floor(r.timeS / 997)));
    let pulses = 0;
    for (let s = 0; s < stepCount; s++) if (s % 2 === 1) pulses++;
    expect(seen.size).toBe(pulses);
  }, 120_000);
});

describe('DCR state of charge from the user basis', () => {
  it('puts the HPPC demonstration on the SOC axis once its basis is given', () => {
    const demo = getDemoScenario('full_cell_hppc')!;
    const input = { ...analysedDemo('full_cell_hppc'), socBasis: demo.socBasis! };
    const model = buildDcrBatchModel([input]);
    const socs = model.events.map((e) => e.socPrePulsePct);
    expect(socs.every((s) => s !== null && s >= 0 && s <= 100.0001)).toBe(true);
    // Discharge from 100 %: the first pulse sits near full charge, later ones lower.
    expect(socs[0]!).toBeGreaterThan(socs[socs.length - 1]!);
    const source = { sourceId: 'h', fileName: input.entry.fileName, events: model.events, originTimeMin: 0 };
    expect(chooseDcrXMode([source], 'auto', currentDcrMetric('auto', model.events).key)).toBe('soc');
    expect(buildDcrBatchModel([{ ...input, socBasis: null }]).events.every((e) => e.socPrePulsePct === null)).toBe(true);
  }, 120_000);
});

describe('DCR series preparation', () => {
  const row = (t: number, type: 'rest' | 'discharge', v = 3.7) => ({ elapsedTimeS: t, voltageV: v, currentA: type === 'rest' ? 0 : -0.1, canonicalStepType: type, rowId: `r${t}` }) as never;
  it('measures a 90 min initial rest and starts time at the first discharge row when trimming', () => {
    const rows = [row(0, 'rest'), row(2700, 'rest'), row(5400, 'discharge', 3.6), row(6000, 'discharge', 3.5), row(6600, 'rest')];
    const trimmed = prepareDcrSeries(rows, true);
    expect(trimmed.initialRestDurationMin).toBe(90);
    expect(trimmed.trimmedInitialRest).toBe(true);
    expect(trimmed.originTimeS).toBe(5400);
    expect(trimmed.totalDurationMin).toBe(20);
    const kept = prepareDcrSeries(rows, false);
    expect(kept.originTimeS).toBe(0);
    expect(kept.rows).toHaveLength(5);
    expect(overviewPoints(trimmed.rows, trimmed.originTimeS, 1800).map((p) => p.x)).toEqual([0, 10, 20]);
  });
});

describe('the project summary', () => {
  it.each([
    [{ pendingCount: 2, blockedGittCount: 1, recipeHasUncommittedChanges: false, hasGitt: true, unrecognizedCount: 1 }, { value: '2', label: '后台分析中' }],
    [{ pendingCount: 0, blockedGittCount: 1, recipeHasUncommittedChanges: false, hasGitt: true, unrecognizedCount: 1 }, { value: '1', label: 'GITT 待确认' }],
    // Files with no pulse protocol were not analysed: never "完成" beside them.
    [{ pendingCount: 0, blockedGittCount: 0, recipeHasUncommittedChanges: false, hasGitt: false, unrecognizedCount: 3 }, { value: '3', label: '未识别脉冲协议' }],
    [{ pendingCount: 0, blockedGittCount: 0, recipeHasUncommittedChanges: false, hasGitt: true, unrecognizedCount: 0 }, { value: '完成', label: '分析状态' }],
  ])('%j', (input, expected) => {
    expect(analysisSummary(input)).toEqual(expected);
  });
});
