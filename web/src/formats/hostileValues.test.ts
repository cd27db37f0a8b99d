// @vitest-environment node
// The hostile files of ../shared/fixtures/hostile (read there, never copied in) whose fault was an
// impossible value: a time that runs backwards or lies before the first record, a time of
// 1e308 s, a potential that is no number. Every reader that takes them answers with rows and a
// warning naming the row (or leaves the row out with such a warning), never with a negative
// elapsed time or a value that is not finite. The hang guard is the test timeout.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { REAL_FIXTURES } from './realFixtures';
import { readNewareNdax } from './neware';
import { describeTimeOrderWarning } from './timeOrder';
import { normalizeCyclerFile } from '../pulse/canonical/normalize';
import { collectImportResults } from '../pulse/workbench/fileManager';
import type { NormalizeResult } from '../pulse/workbench/workerCalls';
import { buildCyclingDatasetSync } from '../kinetics/cycling/dataset';
import type { CyclingDataset } from '../kinetics/cycling/types';
import { parseCaTransientBytes } from '../kinetics/parsers/chronoamperometry';
import { parseCvFileBytes } from '../kinetics/parsers/cv';
import { readHostile2Fixture } from './hostileFixtures';

const HOSTILE = path.resolve(REAL_FIXTURES, '../hostile');
const hostile = (name: string) => new Uint8Array(readFileSync(path.join(HOSTILE, name)));
const GUARD = { timeout: 10_000 };

/** Every number anywhere in a value (bigints as numbers). */
function numbersIn(value: unknown, out: number[] = []): number[] {
  if (typeof value === 'number') out.push(value);
  else if (typeof value === 'bigint') out.push(Number(value));
  else if (Array.isArray(value) || ArrayBuffer.isView(value)) for (const v of Array.from(value as ArrayLike<unknown>)) numbersIn(v, out);
  else if (value && typeof value === 'object') for (const v of Object.values(value)) numbersIn(v, out);
  return out;
}

const pulse = (name: string) => normalizeCyclerFile(hostile(name), name);
const elapsed = (name: string) => pulse(name).rows.map((r) => r.elapsedTimeS);
/** The cycling samples' times in file order (all branches hold every active sample here). */
const cyclingTimes = (d: CyclingDataset) => d.branches.flatMap((b) => b.timeS);

describe('hostile files with impossible values', () => {
  it('time_goes_backwards.csv: rows in file order, the table row where total time falls is named by both readers alike', GUARD, () => {
    // Times 0, 1, 0.5 s on file rows 2, 3, 4.
    const d = pulse('time_goes_backwards.csv');
    expect(d.rows.map((r) => r.elapsedTimeS)).toEqual([0, 1, 0.5]);
    expect(d.warnings).toContain('Total time decreases at row 4 (1 s -> 0.5 s); rows are kept in file order.');
    const c = buildCyclingDatasetSync('time_goes_backwards.csv', hostile('time_goes_backwards.csv'));
    expect(cyclingTimes(c)).toEqual([0, 1, 0.5]);
    // The pulse warning shown in Chinese is the cycling reader's own text after its code.
    const zh = describeTimeOrderWarning(d.warnings.at(-1)!);
    expect(zh).toBe('总时间列在表格第 4 行减小 (1 s → 0.5 s)，记录按文件顺序保留。');
    expect(c.warnings).toContain(`time_axis_decreasing: ${zh}`);
  });

  it('negative_time.mpt: times 1, 0.5, −2 s count from the earliest, data row 2 is named', GUARD, () => {
    const d = pulse('negative_time.mpt');
    expect(d.rows.map((r) => r.elapsedTimeS)).toEqual([3, 2.5, 0]);
    // The step starts at the first record; the two earlier records have no known step time.
    expect(d.rows.map((r) => r.stepElapsedTimeTicks)).toEqual([0n, null, null]);
    expect(d.warnings.slice(-2)).toEqual([
      'Time decreases at data row 2 (1 s -> 0.5 s) and at 1 more row(s); rows are kept in file order.',
      "Time falls below the first row's at data row 2 (1 s -> 0.5 s) and at 1 more row(s); elapsed times count from the earliest row (-2 s).",
    ]);
    const c = buildCyclingDatasetSync('negative_time.mpt', hostile('negative_time.mpt'));
    expect(cyclingTimes(c)).toEqual([3, 2.5, 0]);
    expect(c.warnings.filter((w) => w.startsWith('time_axis_'))).toEqual(d.warnings.slice(-2).map((w, k) => `${['time_axis_decreasing', 'time_axis_before_start'][k]}: ${describeTimeOrderWarning(w)}`));
  });

  it('ndax_negative_elapsed.ndax: records before the first count from the earliest; the record is named', GUARD, () => {
    // The reader's own records, independently of the canonical mapping.
    const { records } = readNewareNdax(hostile('ndax_negative_elapsed.ndax'));
    const stamps = records.map((r) => Number(r.timelineMs ?? r.timestampMs));
    const earliest = Math.min(...stamps);
    const firstBelow = stamps.findIndex((t) => t < stamps[0]);
    expect(firstBelow, 'the file does hold records before its first').toBeGreaterThan(0);
    const firstFall = stamps.findIndex((t, i) => i > 0 && t < stamps[i - 1]);

    const d = pulse('ndax_negative_elapsed.ndax');
    expect(d.rows).toHaveLength(records.length);
    expect(d.rows.map((r) => r.elapsedTimeS)).toEqual(stamps.map((t) => (t - earliest) / 1000));
    expect(d.rows.every((r) => r.stepElapsedTimeTicks === null || r.stepElapsedTimeTicks >= 0n)).toBe(true);
    expect(d.warnings.some((w) => w.startsWith(`Time decreases at record ${records[firstFall].index} (`))).toBe(true);
    expect(d.warnings.some((w) => w.startsWith(`Time falls below the first record's at record ${records[firstBelow].index} (0 s -> `))).toBe(true);

    const c = buildCyclingDatasetSync('ndax_negative_elapsed.ndax', hostile('ndax_negative_elapsed.ndax'));
    expect(Math.min(...cyclingTimes(c))).toBeGreaterThanOrEqual(0);
    expect(c.warnings.some((w) => w.startsWith(`time_axis_before_start: 时间在第 ${records[firstBelow].index} 号记录早于首条记录`))).toBe(true);
  });

  it('time_1e308.csv: the row of 1e308 s is left out with a warning; no time or capacity is infinite', GUARD, () => {
    const d = pulse('time_1e308.csv');
    expect(d.rows.map((r) => [r.elapsedTimeS, r.voltageV, r.currentA])).toEqual([[0, 3, 0.001]]);
    const warning = 'Total time at row 3 is out of range (1e+308); these rows were left out.';
    expect(d.warnings).toContain(warning);
    expect(describeTimeOrderWarning(warning)).toBe('表格第 3 行的时间 (1e+308) 超出可表示范围，这些行已舍去。');
    const c = buildCyclingDatasetSync('time_1e308.csv', hostile('time_1e308.csv'));
    expect(c.warnings).toContain(warning);
    expect(numbersIn(c.branches).every(Number.isFinite)).toBe(true);
    expect(cyclingTimes(c)).toEqual([0]);
  });

  it('ca_potential_nan.csv: the truncated last row without a potential is left out and named', GUARD, () => {
    const d = parseCaTransientBytes(hostile('ca_potential_nan.csv'), { fileName: 'ca_potential_nan.csv' });
    expect(d.timeS).toEqual([0, 1, 2, 3, 4, 5]);
    expect(d.potentialV).toEqual([0.01, 0.01, 0.01, 0.01, 0.01, 0.01]);
    expect(numbersIn([d.timeS, d.currentA, d.potentialV]).every(Number.isFinite)).toBe(true);
    expect(d.warnings).toEqual(['potential_not_finite: 文件第 8 行的电位不是有限数值，这些行已舍去。']);
  });

  it('the pulse import notice tells the time warning in Chinese beside the imported file', GUARD, () => {
    const name = 'negative_time.mpt';
    const results: NormalizeResult[] = [{ status: 'ok', file: { name, size: 84, bytes: async () => new Uint8Array() }, canonical: pulse(name) }];
    const { entries, messages } = collectImportResults(results, [], '');
    expect(entries).toHaveLength(1);
    expect(messages).toEqual([
      `${name}：已导入；时间在第 2 个数据行减小 (1 s → 0.5 s)，另有 1 处，记录按文件顺序保留。` +
        '时间在第 2 个数据行早于首条记录 (1 s → 0.5 s)，另有 1 处，经过时间改从最早的记录 (-2 s) 起算。',
    ]);
    // A file whose times run forward gives no message (the usual "imported" notice follows).
    const plain: NormalizeResult = { status: 'ok', file: { name: 'ok.mpt', size: 1, bytes: async () => new Uint8Array() }, canonical: { ...pulse(name), sourceFileHash: 'other', warnings: ['BioLogic EC-Lab .mpt ASCII profile is provisional.'] } };
    expect(collectImportResults([plain], [], '').messages).toEqual([]);
  });

  it('no elapsed time of any of these files is negative', GUARD, () => {
    for (const name of ['time_goes_backwards.csv', 'negative_time.mpt', 'ndax_negative_elapsed.ndax', 'time_1e308.csv']) {
      expect(Math.min(...elapsed(name)), name).toBe(0);
    }
  });
});

describe('CV files whose time runs backwards', () => {
  it.each([
    // Times 0…9 s, then 3 s on the 11th data row, then 11…39 s: 40 rows.
    ['cv_time_backwards.csv', 40, 'time_axis_decreasing: 时间在第 11 号记录减小 (9 s → 3 s)，记录按文件顺序保留。'],
    // Times 0, 1, then 0.5 s on every later row: 13 rows, one fall.
    ['cv_time_backwards_fuzz.csv', 13, 'time_axis_decreasing: 时间在第 3 号记录减小 (1 s → 0.5 s)，记录按文件顺序保留。'],
  ])('%s keeps its %i samples in file order and names the first fall', (name, rows, warning) => {
    const bytes = readHostile2Fixture(name);
    const lines = new TextDecoder().decode(bytes).trim().split('\n').slice(1);
    expect(lines).toHaveLength(rows);
    const [curve] = parseCvFileBytes(name, bytes);
    expect(curve.warnings).toContain(warning);
    const potentials = curve.cycles.flatMap((c) => c.potentialV);
    expect(potentials).toEqual(lines.map((l) => Number(l.split(',')[1])));
  }, GUARD.timeout);
});
