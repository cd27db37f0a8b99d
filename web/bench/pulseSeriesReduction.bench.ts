// Step-preserving reduction of a 2,000,000-row voltage–time series to at most 24,000 chart points
// (target: under 1 s). Run: cd web && npx vitest bench --run bench/pulseSeriesReduction.bench.ts
import { bench, describe } from 'vitest';
import { reduceSeries, type SeriesRow } from '../src/pulse/workbench/viewModel';

const N = 2_000_000;
const rows: SeriesRow[] = new Array(N);
for (let i = 0; i < N; i++) {
  const pulse = Math.floor(i / 997) % 2 === 1;
  rows[i] = { timeS: i * 0.1, voltageV: 3.7 - (pulse ? 0.05 : 0) + Math.sin(i / 5000) * 0.01, currentA: pulse ? -0.5 : 0 };
}

describe('pulse series reduction', () => {
  bench('2,000,000 rows → ≤ 24,000 points', () => {
    reduceSeries(rows, 24_000);
  }, { iterations: 5 });
});
