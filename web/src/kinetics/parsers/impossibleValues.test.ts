// Values no reader may keep: a cell that is no finite number, a value that its unit's scale carries
// beyond range, and times that run backwards without a word. The kinetics parsers, the cycling
// dataset, the constant-current text reader and the plain-web impedance reader.
import { describe, expect, it } from 'vitest';
import { parseCaTransientBytes } from './chronoamperometry';
import { parseCvFileBytes } from './cv';
import { parsePittDataset } from './pitt';
import { parsePolarizationFileBytes } from './polarization';
import { buildCyclingDatasetSync, VALUES_NOT_FINITE } from '../cycling/dataset';
import { parseCcPayloadsInBrowser, MSG_TEXT_OUT_OF_RANGE } from '../../cc/browserReader';
import { parseEisBytesInBrowser } from '../../eis/reader/plainWebReader';

const bytesOf = (lines: string[]) => new TextEncoder().encode(lines.join('\n') + '\n');

describe('chronoamperometry', () => {
  /** A transient of eight samples at 1 s; `edit` changes the data rows (file lines 2–9). */
  const ca = (edit: (rows: string[][]) => void, header = 'Time/s,Current/mA,Voltage/V') => {
    const rows = Array.from({ length: 8 }, (_, k) => [String(k), (0.09 * Math.exp(-k / 10)).toFixed(6), '0.01']);
    edit(rows);
    return parseCaTransientBytes(bytesOf([header, ...rows.map((r) => r.join(','))]), { fileName: 'ca.csv' });
  };

  it.each([
    ['-1e309', 4],
    ['', 6],
    ['abc', 2],
  ])('a row whose potential is %j is left out and its line named', (cell, at) => {
    const d = ca((rows) => (rows[at][2] = cell));
    expect(d.timeS).toEqual([0, 1, 2, 3, 4, 5, 6, 7].filter((k) => k !== at));
    expect(d.potentialV!.every((v) => v === 0.01)).toBe(true);
    expect(d.warnings).toEqual([`potential_not_finite: 文件第 ${at + 2} 行的电位不是有限数值，这些行已舍去。`]);
  });

  it('a potential column without any number is no potential: every row stays', () => {
    const d = ca((rows) => rows.forEach((r) => (r[2] = '')));
    expect(d.timeS).toHaveLength(8);
    expect(d.potentialV).toBeNull();
    expect(d.warnings).toEqual([]);
  });

  it('a time that runs backwards is named; the samples are sorted by time', () => {
    const d = ca((rows) => {
      rows[3][0] = '1.5';
      rows[6][0] = '4.5';
    });
    expect(d.timeS).toEqual([0, 1, 1.5, 2, 4, 4.5, 5, 7]);
    expect(d.warnings).toEqual(['time_axis_decreasing: 时间在文件第 5 行减小 (2 s → 1.5 s)，另有 1 处，已按时间排序。']);
  });
});

describe('PITT', () => {
  it('a time that runs backwards inside a step is named, and that sample stays out of the transient', () => {
    const lines = ['Time(s),Potential(V),Current(mA)'];
    let t = 0;
    for (const e of [3.65, 3.7]) {
      for (let k = 1; k <= 10; k++) {
        t += 0.5;
        lines.push(`${t},${e},${(Math.exp(-k / 4) + 0.01).toFixed(6)}`);
      }
    }
    lines[4] = '0.75,3.65,0.5'; // file line 5: 2 s written as 0.75 s
    const d = parsePittDataset('pitt.csv', bytesOf(lines));
    expect(d.warnings).toEqual(['time_axis_decreasing: 时间在文件第 5 行减小 (1.5 s → 0.75 s)，记录按文件顺序保留；阶跃内不晚于此前采样的点不计入瞬态。']);
    expect(d.steps[0].timeS).not.toContain(0.75);
    expect(d.steps[0].timeS.every((x, k, all) => k === 0 || x > all[k - 1])).toBe(true);
  });
});

describe('values a unit scale carries beyond range', () => {
  it('CV: a time in hours beyond range is no time; the curve keeps its point', () => {
    const rows = Array.from({ length: 40 }, (_, k) => {
      const e = k < 20 ? 0.01 * k : 0.01 * (40 - k);
      return `${e.toFixed(2)},${(e * 2).toFixed(4)},${k === 5 ? '1e306' : (k / 3600).toFixed(8)}`;
    });
    const [curve] = parseCvFileBytes('cv.csv', bytesOf(['Potential/V,Current/mA,Time/h', ...rows]));
    const times = curve.cycles.flatMap((c) => c.timeS);
    expect(times).toHaveLength(40);
    expect(times.filter((x) => x === null)).toHaveLength(1);
    expect(times.every((x) => x === null || Number.isFinite(x))).toBe(true);
  });

  it('polarization: a current density in A/cm² beyond range after ×1000 leaves its row out', () => {
    const rows = Array.from({ length: 7 }, (_, k) => `${(0.1 * k).toFixed(1)},${k === 3 ? '1e306' : '2'}`);
    const curve = parsePolarizationFileBytes('t.csv', bytesOf(['E (V vs RHE),j (A cm-2)', ...rows]), 't.csv');
    expect(curve.potentialV).toEqual([0, 0.1, 0.2, 0.4, 0.5, 0.6]);
    expect(curve.rawSignal).toEqual([2000, 2000, 2000, 2000, 2000, 2000]);
  });

  it('EIS: a point whose |Z| is beyond range is left out', () => {
    // Each part is a number; |Z| = 2.1e308 is not.
    const r = parseEisBytesInBrowser('z.txt', bytesOf(['1000,10,-5', '100,1.5e308,-1.5e308', '10,20,-8']));
    expect(r.ok && 'spectrum' in r && r.spectrum.freq_hz).toEqual([1000, 10]);
    expect(r.ok && 'spectrum' in r && r.spectrum.z_mod_ohm.every(Number.isFinite)).toBe(true);
  });

  it('CC text: a time in hours beyond range refuses the file', () => {
    const file = { name: 'cellA_run.csv', bytes: new TextEncoder().encode('Time/h,Potential/V\n0,3.0\n1e306,3.1\n2e306,3.2\n') };
    expect(() => parseCcPayloadsInBrowser([file])).toThrow(MSG_TEXT_OUT_OF_RANGE);
  });

  it('cycling: a capacity that integrates to infinity refuses the dataset instead of carrying it', () => {
    const csv = bytesOf(['Time(s),Voltage(V),Current(mA)', '0,3.0,1e308', '1,3.1,1e308', '2,3.2,1e308']);
    expect(() => buildCyclingDatasetSync('huge.csv', csv)).toThrow(VALUES_NOT_FINITE);
  });
});
