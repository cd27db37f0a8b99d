// Measurements over step groups shared by the CFx 1200 s and GITT sequence profiles: time axis,
// medians, observed record intervals and durations, the pulse duration of a result, the latest
// voltage of a group and the time tolerance of a record interval.
import type { CanonicalPulseDataset, CanonicalRow, ProgramStep } from '../canonical/types';
import { segmentStepGroups, type StepGroup } from './classification';

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

export interface TimeAxis {
  min: number;
  max: number;
  first: number;
  last: number;
  times: number[];
  diffs: number[];
}

/** Seconds of the rows: exact ticks when one positive resolution is shared, else elapsedTimeS. */
export function rowsTimeAxis(rows: readonly CanonicalRow[]): TimeAxis | null {
  if (rows.length === 0) return null;
  const res = rows[0].timeResolutionNs;
  const exact = res > 0n && rows.every((r) => r.timeResolutionNs === res);
  const times = rows.map((r) => (exact ? Number(r.elapsedTimeTicks * res) / 1e9 : r.elapsedTimeS));
  if (!times.every(finite)) return null;
  const diffs: number[] = [];
  for (let i = 1; i < times.length; i++) {
    const d = times[i] - times[i - 1];
    if (finite(d) && d > 0) diffs.push(d);
  }
  return { min: Math.min(...times), max: Math.max(...times), first: times[0], last: times[times.length - 1], times, diffs };
}

export function medianOf(values: readonly number[]): number | null {
  if (values.length === 0) return null;
  const s = values.slice().sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

export function medianPositive(values: readonly (number | null | undefined)[]): number | null {
  return medianOf(values.filter((v): v is number => finite(v) && v > 0));
}

export function observedRecordInterval(rows: readonly CanonicalRow[], plannedS: number | null): number | null {
  const axis = rowsTimeAxis(rows);
  if (!axis || axis.times.length < 3) return null;
  const limit = plannedS !== null && plannedS > 0 ? Math.min(600, 0.05 * plannedS) : 600;
  const m = medianOf(axis.diffs);
  if (m === null || m > limit) return null;
  const lastDiff = axis.times[axis.times.length - 1] - axis.times[axis.times.length - 2];
  return lastDiff <= limit ? Math.max(m, lastDiff) : m;
}

export type DurationMode = 'end' | 'span';

export function observedDuration(rows: readonly CanonicalRow[], previous: readonly CanonicalRow[] | null, mode: DurationMode): number | null {
  if (rows.length === 0) return null;
  const res = rows[0].timeResolutionNs;
  if (res > 0n && rows.every((r) => r.stepElapsedTimeTicks !== null && r.stepElapsedTimeTicks !== undefined)) {
    let hi = rows[0].stepElapsedTimeTicks as bigint;
    let lo = hi;
    for (const r of rows) {
      const s = r.stepElapsedTimeTicks as bigint;
      if (s > hi) hi = s;
      if (s < lo) lo = s;
    }
    if (mode === 'end') return Number(hi * res) / 1e9;
    return rows.length < 2 ? null : Number((hi - lo) * res) / 1e9;
  }
  if (rows.length < 2) return null;
  const axis = rowsTimeAxis(rows);
  if (!axis) return null;
  let d = axis.last - axis.first;
  if (previous && previous.length) {
    const prevAxis = rowsTimeAxis(previous);
    if (prevAxis) {
      const gap = axis.first - prevAxis.last;
      const nDiffs = axis.times.length - 1;
      const firstDiff = axis.times[1] - axis.times[0];
      const allowed = nDiffs < 2 ? 1 : Math.max(1, Math.min(1.5 * firstDiff, 600));
      if (gap > 0 && gap <= allowed) d += gap;
    }
  }
  return finite(d) ? d : null;
}

export function pulseDurationForResult(
  resultDurationS: number | null | undefined,
  rows: readonly CanonicalRow[],
  previous: readonly CanonicalRow[] | null,
  mode: DurationMode,
): number | null {
  const withPrev = observedDuration(rows, previous, mode);
  const hasStep = rows.length > 0 && rows.every((r) => r.stepElapsedTimeTicks !== null && r.stepElapsedTimeTicks !== undefined);
  if (hasStep) return finite(resultDurationS) ? resultDurationS : withPrev;
  if (!finite(resultDurationS)) return withPrev;
  const without = observedDuration(rows, null, mode);
  if (without !== null && Math.abs(resultDurationS - without) <= 1e-6) return withPrev;
  return resultDurationS;
}

export function latestVoltage(rows: readonly CanonicalRow[]): number | null {
  if (rows.length === 0) return null;
  const sorted = rows.slice().sort((a, b) => {
    const sa = a.stepElapsedTimeTicks;
    const sb = b.stepElapsedTimeTicks;
    const ha = sa !== null && sa !== undefined;
    const hb = sb !== null && sb !== undefined;
    if (ha !== hb) return ha ? 1 : -1;
    if (ha && hb && sa !== sb) return (sa as bigint) < (sb as bigint) ? -1 : 1;
    if (a.elapsedTimeTicks !== b.elapsedTimeTicks) return a.elapsedTimeTicks < b.elapsedTimeTicks ? -1 : 1;
    return a.recordSequence < b.recordSequence ? -1 : a.recordSequence > b.recordSequence ? 1 : 0;
  });
  const v = sorted[sorted.length - 1].voltageV;
  return finite(v) ? v : null;
}

export function timeTolerance(intervalS: number | null | undefined): number {
  return finite(intervalS) && intervalS > 0 ? Math.max(1, intervalS) : 1;
}

export function programStepOfGroup(steps: readonly ProgramStep[], group: StepGroup | undefined): ProgramStep | null {
  const id = group?.rows[0]?.vendorStepId?.trim();
  if (!id || !/^\d+$/.test(id)) return null;
  return steps.find((s) => s.stepId === Number(id)) ?? null;
}

/** The analysis step id inside a GITT pulse id (after "{sourceFileHash}:gitt:"), or null. */
export function stepIdOfPulse(dataset: CanonicalPulseDataset, pulseId: string): string | null {
  const prefix = `${dataset.sourceFileHash}:gitt:`;
  return pulseId.startsWith(prefix) ? pulseId.slice(prefix.length) : null;
}

export interface GroupIndex {
  groups: StepGroup[];
  indexOfStep: Map<string, number>;
}

export function indexGroups(dataset: CanonicalPulseDataset): GroupIndex {
  const groups = segmentStepGroups(dataset.rows);
  const indexOfStep = new Map<string, number>();
  groups.forEach((g, i) => {
    if (!indexOfStep.has(g.analysisStepId)) indexOfStep.set(g.analysisStepId, i);
  });
  return { groups, indexOfStep };
}
