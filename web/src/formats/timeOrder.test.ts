// One rule for times that run backwards, in the cycler-table reader, the pulse rows built from it
// and the cycling samples: rows stay in file order, the first row where time decreases or falls
// below the first is named, elapsed times count from the earliest time, a step time before its
// step's start is unknown, and a time beyond range leaves its row out with a warning.
import { describe, expect, it } from 'vitest';
import { normalizeCyclerFile } from '../pulse/canonical/normalize';
import { buildCyclingDatasetSync } from '../kinetics/cycling/dataset';
import { codedTimeOrderWarning, describeTimeOrderWarning } from './timeOrder';

const enc = (lines: string[]) => new TextEncoder().encode(lines.join('\n') + '\n');

describe('times that run backwards in a cycler table', () => {
  // File rows 2–6: step 1 from 10 s, step 2 from 20 s; row 5 lies before the first row and row 6
  // before its step's start (20 s).
  const rows = (offsetS: number) => [
    'Step Index,Step Type,Total Time(s),Step Time(s),Voltage(V),Current(mA)',
    ...[
      [1, 'CC_Chg', 10, 0],
      [1, 'CC_Chg', 15, 5],
      [2, 'CC_DChg', 20, 0],
      [2, 'CC_DChg', 5, 1],
      [2, 'CC_DChg', 19, 2],
    ].map(([step, type, t, st]) => `${step},${type},${(t as number) + offsetS},${st},3.5,1`),
  ];

  // 1e8 s puts the times beyond 2^53 ns: the rows are then built in big integers.
  it.each([0, 1e8])('with times offset by %d s the pulse rows count from the earliest and never go negative', (offsetS) => {
    const d = normalizeCyclerFile(enc(rows(offsetS)), 'run.csv');
    expect(d.rows.map((r) => r.elapsedTimeS)).toEqual([5, 10, 15, 0, 14]);
    expect(d.rows.map((r) => r.stepElapsedTimeTicks)).toEqual([0n, 5n, 0n, null, null]);
    const s = (t: number) => String(t + offsetS);
    expect(d.warnings.slice(1)).toEqual([
      `Total time decreases at row 5 (${s(20)} s -> ${s(5)} s); rows are kept in file order.`,
      `Total time falls below the first row's at row 5 (${s(10)} s -> ${s(5)} s); elapsed times count from the earliest row (${s(5)} s).`,
    ]);
  });

  it('the cycling reader counts from the earliest sample too, in the same words', () => {
    const pulse = normalizeCyclerFile(enc(rows(0)), 'run.csv');
    const cycling = buildCyclingDatasetSync('run.csv', enc(rows(0)));
    expect(cycling.branches.flatMap((b) => b.timeS)).toEqual([5, 10, 15, 0, 14]);
    expect(cycling.warnings).toEqual(pulse.warnings.slice(1).map(codedTimeOrderWarning));
    expect(cycling.warnings[1]).toBe(
      'time_axis_before_start: 总时间列在表格第 5 行早于首条记录 (10 s → 5 s)，经过时间改从最早的记录 (5 s) 起算。',
    );
  });

  it('a step time beyond range leaves its row out without moving the rows after it', () => {
    const lines = ['Step Index,Step Time(s),Voltage(V),Current(mA)', '1,0,3.5,1', '1,1,3.5,1', '1,1e300,3.5,1', '1,2,3.5,1', '2,1,3.5,-1'];
    const d = normalizeCyclerFile(enc(lines), 'steps.csv');
    expect(d.rows.map((r) => r.elapsedTimeS)).toEqual([0, 1, 2, 3]);
    expect(d.warnings.at(-1)).toBe('Time at row 4 is out of range (1e300); these rows were left out.');
    expect(describeTimeOrderWarning(d.warnings.at(-1)!)).toBe('表格第 4 行的时间 (1e300) 超出可表示范围，这些行已舍去。');
  });

  it('other reader warnings are no time-order warning', () => {
    expect(describeTimeOrderWarning('Tabular cycler export (CSV) normalized via provisional column mapping.')).toBeNull();
    expect(codedTimeOrderWarning('neware_runinfo_sparse_interpolated:anchors=4:data=6')).toBe('neware_runinfo_sparse_interpolated:anchors=4:data=6');
  });
});
