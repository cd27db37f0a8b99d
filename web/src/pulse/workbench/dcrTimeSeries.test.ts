import { describe, expect, it } from 'vitest';
import type { CanonicalRow } from '../canonical/types';
import { dcrStepLabels, prepareDcrSeries, pulseZoomEndMin, selectDcrWindow } from './dcrTimeSeries';
import type { DcrEvent } from './viewModel';

interface StepSpec {
  id: string;
  type: 'rest' | 'discharge' | 'charge';
  fromMin: number;
  toMin: number;
  everyMin: number;
  currentA: number;
}

// Rows of consecutive steps sampled every `everyMin` minutes; voltage falls while discharging.
function rowsOf(steps: StepSpec[]): CanonicalRow[] {
  const out: CanonicalRow[] = [];
  let v = 4.0;
  for (const s of steps) {
    for (let t = s.fromMin; t <= s.toMin + 1e-9; t += s.everyMin) {
      v += s.currentA * 0.001;
      out.push({
        rowId: `r${out.length}`,
        elapsedTimeS: t * 60,
        voltageV: v,
        currentA: s.currentA,
        analysisStepId: s.id,
        canonicalStepType: s.type,
      } as unknown as CanonicalRow);
    }
  }
  return out;
}

const event = (datasetId: string, step: string, extra: Partial<DcrEvent> = {}): DcrEvent =>
  ({
    eventKey: `${datasetId}\u0000${datasetId}:dcr:${step}`,
    eventId: `${datasetId}:dcr:${step}`,
    dataset: { datasetId, fileName: 'f.ndax' },
    state: 'usable',
    points: [],
    protocolKind: 'single_pulse',
    ocvBaselineV: null,
    eventTimeMin: null,
    socPrePulsePct: null,
    temperatureC: null,
    earlyCutoffTerminated: false,
    hppcPairId: null,
    sourceResultCount: 0,
    ...extra,
  }) as DcrEvent;

// 90 min opening rest, then base discharge 90–100, pulse 100–101, relaxation 101–301 (200 min), long tail.
const layout: StepSpec[] = [
  { id: 'rest0', type: 'rest', fromMin: 0, toMin: 89, everyMin: 1, currentA: 0 },
  { id: 'base', type: 'discharge', fromMin: 90, toMin: 99.5, everyMin: 0.5, currentA: -0.1 },
  { id: 'pulse', type: 'discharge', fromMin: 100, toMin: 101, everyMin: 0.125, currentA: -1 },
  { id: 'relax', type: 'rest', fromMin: 101.5, toMin: 301, everyMin: 0.5, currentA: 0 },
  { id: 'tail', type: 'discharge', fromMin: 302, toMin: 2000, everyMin: 0.5, currentA: -0.1 },
];

describe('pulse-zoom end and window', () => {
  it('ends 12 min after the relaxation that follows the last pulse, relaxation cut at 90 min', () => {
    const series = prepareDcrSeries(rowsOf(layout), true);
    // Trimmed: t = 0 is the first discharge row at 90 min; the pulse ends at 101 min → 11 min.
    expect(series.trimmedInitialRest).toBe(true);
    expect(series.initialRestDurationMin).toBeCloseTo(90, 9);
    expect(pulseZoomEndMin(series, [event('a', 'pulse')])).toBeCloseTo(11 + 90 + 12, 9);
    const untrimmed = prepareDcrSeries(rowsOf(layout), false);
    expect(pulseZoomEndMin(untrimmed, [event('a', 'pulse')])).toBeCloseTo(101 + 90 + 12, 9);
  });

  it.each([
    // total duration (min), trimmed, expected end
    [1000, true, 400],
    [450, true, 450], // not more than 1.15 × 400: the whole file
    [1000, false, 500],
    [560, false, 560],
  ])('without placeable events a %s min file (trimmed %s) ends at %s min', (total, trimmed, expected) => {
    const steps: StepSpec[] = [
      ...(trimmed ? [{ id: 'r', type: 'rest' as const, fromMin: -30, toMin: -1, everyMin: 1, currentA: 0 }] : []),
      { id: 'd', type: 'discharge', fromMin: 0, toMin: total, everyMin: 1, currentA: -0.1 },
    ];
    const series = prepareDcrSeries(rowsOf(steps), true);
    expect(series.trimmedInitialRest).toBe(trimmed);
    expect(pulseZoomEndMin(series, [event('a', 'elsewhere')])).toBeCloseTo(expected, 9);
  });

  it('pulse-zoom keeps only rows up to the end; full keeps both ends and the pulse current steps within the budget', () => {
    const series = prepareDcrSeries(rowsOf(layout), true);
    const end = pulseZoomEndMin(series, [event('a', 'pulse')]);
    const zoom = selectDcrWindow(series, end, 'pulse_zoom', 600);
    expect(zoom.length).toBeLessThanOrEqual(600);
    expect(Math.max(...zoom.map((p) => p.minutes))).toBeLessThanOrEqual(end);
    expect(zoom.some((p) => p.row.currentA === -1)).toBe(true);

    const full = selectDcrWindow(series, end, 'full', 600);
    expect(full.length).toBeLessThanOrEqual(600);
    expect(full[0].minutes).toBe(0);
    expect(full[full.length - 1].minutes).toBeCloseTo(2000 - 90, 9);
    // Both edges of the 1 A pulse survive the reduction.
    const pulseRows = series.rows.filter((r) => r.analysisStepId === 'pulse');
    const kept = new Set(full.map((p) => p.row.rowId));
    expect(kept.has(pulseRows[0].rowId)).toBe(true);
    expect(kept.has(pulseRows[pulseRows.length - 1].rowId)).toBe(true);
    // Minutes are measured from the prepared origin, in time order.
    for (let i = 1; i < full.length; i++) expect(full[i].minutes).toBeGreaterThanOrEqual(full[i - 1].minutes);
  });
});

describe('overview step labels', () => {
  it('names the pulse, its rests, the base discharge before them and the relaxation after, per event order', () => {
    const rows = rowsOf([
      { id: 'base1', type: 'discharge', fromMin: 0, toMin: 1, everyMin: 1, currentA: -0.1 },
      { id: 'pre1', type: 'rest', fromMin: 2, toMin: 3, everyMin: 1, currentA: 0 },
      { id: 'p1', type: 'discharge', fromMin: 4, toMin: 5, everyMin: 1, currentA: -1 },
      { id: 'post1', type: 'rest', fromMin: 6, toMin: 7, everyMin: 1, currentA: 0 },
      { id: 'p2', type: 'charge', fromMin: 8, toMin: 9, everyMin: 1, currentA: 1 },
    ]);
    const withR = (ohm: number) =>
      ({ key: '10s', label: '10 s', reportedResistanceOhm: ohm, state: 'usable', sourceResults: [] }) as unknown as DcrEvent['points'][number];
    const labels = dcrStepLabels(rows, [event('a', 'p1', { points: [withR(0.0123)] }), event('a', 'p2', { pulsePolarity: 'charge' })], { key: '10s', label: '10 s' }, (r) => `${r * 1000} mΩ`);
    expect(labels.get('p1')?.label).toBe('脉冲 #1（恒流脉冲放电 · 10 s 12.3 mΩ）');
    expect(labels.get('pre1')?.label).toBe('脉冲 #1（脉冲前静置）');
    expect(labels.get('base1')?.label).toBe('脉冲 #1（小电流基准放电）');
    expect(labels.get('post1')?.label).toBe('脉冲 #1（脉冲后弛豫恢复）');
    expect(labels.get('p2')?.label).toBe('脉冲 #2（充电 / 回充脉冲）');
    expect(labels.get('p2')?.event.eventId).toBe('a:dcr:p2');
  });
});
