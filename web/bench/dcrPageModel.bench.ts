// The DCR page model over 8 files of 250,000 rows with 10 pulses each: overview windows, step
// labels, trend points and pulse list, as recomputed when the user changes a filter or the window.
// Run: cd web && npx vitest bench --run bench/dcrPageModel.bench.ts
import { bench, describe } from 'vitest';
import type { CanonicalRow } from '../src/pulse/canonical/types';
import { buildDcrPageModel, type DcrPageFile } from '../src/pulse/workbench/dcrPageModel';
import type { DcrEvent } from '../src/pulse/workbench/viewModel';

const ROWS = 250_000;
const PULSES = 10;
function file(k: number): { file: DcrPageFile; events: DcrEvent[] } {
  const rows: CanonicalRow[] = new Array(ROWS);
  const per = ROWS / PULSES;
  for (let i = 0; i < ROWS; i++) {
    const n = Math.floor(i / per);
    const phase = i % per;
    const pulse = phase > per - 200;
    rows[i] = {
      rowId: `f${k}r${i}`,
      elapsedTimeS: i * 0.5,
      voltageV: 4.1 - n * 0.08 - (pulse ? 0.05 : 0),
      currentA: pulse ? -1 : -0.05,
      analysisStepId: pulse ? `p${n}` : `b${n}`,
      canonicalStepType: 'discharge',
    } as unknown as CanonicalRow;
  }
  const events = Array.from({ length: PULSES }, (_, n) => {
    const id = `f${k}:dcr:p${n}`;
    return {
      eventKey: `f${k}\u0000${id}`,
      eventId: id,
      dataset: { datasetId: `f${k}`, fileName: `cell_${k}.ndax` },
      state: 'usable',
      points: [{ key: '10s', label: '10 s', state: 'usable', reportedResistanceOhm: 0.02 + n * 0.001, sourceResults: [], qcCodes: [] }],
      protocolKind: 'single_pulse',
      pulsePolarity: 'discharge',
      ocvBaselineV: 4.1 - n * 0.08,
      eventTimeMin: ((n + 1) * per * 0.5) / 60,
      socPrePulsePct: 100 - n * 10,
      temperatureC: null,
      earlyCutoffTerminated: false,
      hppcPairId: null,
      sourceResultCount: 1,
    } as unknown as DcrEvent;
  });
  return { file: { id: `f${k}`, fileName: `cell_${k}.ndax`, color: null, rows, areaCm2: 1.2 }, events };
}
const made = Array.from({ length: 8 }, (_, k) => file(k));
const input = {
  files: made.map((m) => m.file),
  events: made.flatMap((m) => m.events),
  metric: { key: '10s', requestedMetric: 'DCR_10s', label: '10 s', offsetS: 10 },
  allFiles: true,
  selectedId: null,
  visibleIds: made.map((m) => m.file.id),
  filter: 'all' as const,
  windowMode: 'full' as const,
  trimInitialRest: true,
  xAxisMode: 'auto',
  yMode: 'ohm' as const,
};

describe('DCR page model', () => {
  bench('8 files × 250,000 rows, full window', () => {
    buildDcrPageModel(input);
  }, { iterations: 5 });
  bench('8 files × 250,000 rows, pulse-zoom window', () => {
    buildDcrPageModel({ ...input, windowMode: 'pulse_zoom' });
  }, { iterations: 5 });
});
