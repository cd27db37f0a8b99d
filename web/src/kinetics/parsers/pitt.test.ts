import { describe, expect, it } from 'vitest';
import { decimateForDisplay, parsePittDataset, pittDatasetId } from './pitt';
import { sha256Hex } from '../../shell/hash';

const bytesOf = (lines: string[]): Uint8Array => new TextEncoder().encode(lines.join('\n') + '\n');
const decay = (tau: number): number => 1e-3 * Math.exp(-tau / 3) + 1e-5;

describe('PITT reader', () => {
  it('marks each step with its following rest (BioLogic, mode 3 = rest)', () => {
    const rows: string[] = [];
    let t = 0;
    const level = (e: number, mode: number, ns: number, current: (k: number) => number, count: number): void => {
      for (let k = 1; k <= count; k++) {
        t += 0.5;
        rows.push([String(mode), t.toFixed(3), e.toFixed(5), (current(k) * 1000).toExponential(6), String(ns)].join('\t'));
      }
    };
    level(3.65, 1, 0, (k) => decay(k * 0.5), 10);
    for (let k = 1; k <= 6; k++) {
      t += 1;
      rows.push(['3', t.toFixed(3), (3.649 - k * 0.0002).toFixed(5), '0', '1'].join('\t'));
    }
    level(3.75, 1, 2, (k) => decay(k * 0.5), 10);
    const header = ['EC-Lab ASCII FILE', 'Nb header lines : 5', '', 'Potentiostatic Intermittent Titration Technique', 'mode\ttime/s\tEwe/V\t<I>/mA\tNs'];
    const ds = parsePittDataset('pitt.mpt', bytesOf([...header, ...rows]));
    expect(ds.sourceFormat).toBe('biologic_mpt');
    expect(ds.steps).toHaveLength(2);
    const [s1, s2] = ds.steps;
    expect(s1.hasFollowingRest).toBe(true);
    expect(s1.equilibriumPotentialV).toBeCloseTo(3.649 - 6 * 0.0002, 9);
    expect(s1.restDurationS).toBeCloseTo(5, 9);
    expect(s1.targetPotentialV).toBe(3.65);
    expect(s1.tauS[0]).toBeCloseTo(0.5, 9);
    expect(s2.startPotentialV).toBeCloseTo(3.6478, 9);
    expect(s2.stepStartTimeS).toBeCloseTo(11, 9);
    expect(s2.hasFollowingRest).toBe(false);
    expect(s2.tauS).toHaveLength(10);
    expect(ds.fullTimeS).toHaveLength(26);
  });

  it('rebuilds five programmed steps E1…E5 from a CH Instruments header', () => {
    const header = [
      'Dec. 1, 2025   10:00:00',
      'Multi-Potential Steps',
      'Init E (V) = 3.6',
      ...[1, 2, 3, 4, 5].map((k) => `E${k} (V) = ${(3.6 + 0.05 * k).toFixed(2)}`),
      ...[1, 2, 3, 4, 5].map((k) => `t${k} (sec) = 10`),
      'Electrode area (cm2) = 1.13',
      'Film thickness = 40 um',
      '',
      'Time/sec, Current/A',
      '',
    ];
    const rows: string[] = [];
    for (let k = 1; k <= 500; k++) rows.push(`${(k / 10).toFixed(1)}, ${decay(((k - 1) % 100) / 10 + 0.1).toExponential(4)}`);
    const ds = parsePittDataset('mps.txt', bytesOf([...header, ...rows]));
    expect(ds.sourceFormat).toBe('chi_txt');
    expect(ds.steps.map((s) => s.targetPotentialV)).toEqual([3.65, 3.7, 3.75, 3.8, 3.85]);
    expect(ds.steps.map((s) => s.startPotentialV)).toEqual([3.6, 3.65, 3.7, 3.75, 3.8]);
    for (const [k, s] of ds.steps.entries()) {
      expect(s.stepStartTimeS).toBeCloseTo(10 * k, 9);
      expect(s.tauS).toHaveLength(100);
      expect(s.stepDurationS).toBeCloseTo(10, 9);
    }
    expect(ds.headerThicknessUm).toBe(40);
    expect(ds.datasetId).toBe(`pitt-${sha256Hex('mps.txt').slice(0, 16)}`);
  });

  it('joins step times that restart at 0 into one time axis', () => {
    const rows = ['Step,Step time/s,Voltage/V,Current/mA'];
    for (const [step, e] of [
      [1, 3.7],
      [2, 3.8],
    ])
      for (let k = 1; k <= 10; k++) rows.push(`${step},${k},${e},${decay(k)}`);
    const ds = parsePittDataset('steps.csv', bytesOf(rows));
    expect(ds.steps.map((s) => s.timeS[0])).toEqual([1, 11]);
    expect(ds.steps[1].timeS.at(-1)).toBe(20);
    expect(ds.steps[1].tauS[0]).toBe(1);
  });

  it.each([
    [0.01, 2],
    [0.006, 1],
  ])('a lasting jump of %f V gives %i step(s) at the default 8 mV threshold', (jump, count) => {
    const rows = ['Time/s,E/V,I/mA'];
    for (let k = 1; k <= 40; k++) rows.push(`${k},${(3.7 + (k > 20 ? jump : 0)).toFixed(4)},${decay(k > 20 ? k - 20 : k)}`);
    expect(parsePittDataset('j.csv', bytesOf(rows)).steps).toHaveLength(count);
  });

  it('leaves the sample at τ = 0 out of the transient and takes the start level from it', () => {
    const rows = ['Step,Time/s,E/V,I/mA', '1,0,3.60,5'];
    for (let k = 1; k <= 10; k++) rows.push(`1,${k},3.70,${decay(k)}`);
    const [step] = parsePittDataset('t0.csv', bytesOf(rows)).steps;
    expect(step.startPotentialV).toBe(3.6);
    expect(step.targetPotentialV).toBe(3.7);
    expect(step.tauS[0]).toBe(1);
    expect(step.tauS).toHaveLength(10);
  });

  it('accepts Current (mA) but not a bare Current column', () => {
    const body = Array.from({ length: 10 }, (_, k) => `${k + 1},3.7,${decay(k + 1)}`);
    expect(parsePittDataset('a.csv', bytesOf(['Time (s),Potential (V),Current (mA)', ...body])).steps[0].currentA[0]).toBeCloseTo(
      decay(1) * 1e-3,
      12,
    );
    expect(() => parsePittDataset('b.csv', bytesOf(['Time (s),Potential (V),Current', ...body]))).toThrow(
      '未能识别 PITT 数据表头 (需包含时间 s/min/h/ms、电位 V/mV 与绝对电流 A/mA/uA/µA/μA/nA 列): b.csv',
    );
  });

  it.each([
    ['a .bin name', 'x.bin', new Uint8Array([1, 2, 3]), '二进制文件暂不支持直接作为 PITT 阶跃导入'],
    ['binary bytes', 'x.csv', new Uint8Array([65, 0, 0, 66]), '二进制文件暂不支持直接作为 PITT 阶跃导入'],
    ['an empty file', 'x.csv', new Uint8Array(0), 'PITT 文件为空 (0 字节): x.csv'],
    [
      'density-only current',
      'x.csv',
      bytesOf(['Time/s,E/V,j/mA cm-2', '1,2,3', '2,2,3', '3,2,3', '4,2,3']),
      '检测到电流密度或比电流列 (j/mA cm-2) 且缺少绝对电流列；PITT 电量积分要求绝对电流 (A / mA / uA / µA / μA / nA): x.csv',
    ],
  ])('refuses %s', (_label, name, bytes, message) => {
    expect(() => parsePittDataset(name, bytes)).toThrow(message);
  });

  it('keys the dataset by its normalised path', () => {
    expect(pittDatasetId({ sourcePath: 'C:\\A\\\\B.csv' })).toBe(`pitt-${sha256Hex('c:/a/b.csv').slice(0, 16)}`);
  });
});

describe('display decimation', () => {
  const series = (n: number) => {
    const time = Array.from({ length: n }, (_, k) => k * 0.1);
    const current = time.map((t, k) => Math.sin(t) + (k === 7777 ? 5 : 0) - (k === 1234 ? 5 : 0));
    return { time, potential: time.map(() => 3.7), current };
  };
  it('keeps up to 4000 samples unchanged', () => {
    const s = series(4000);
    expect(decimateForDisplay(s.time, s.potential, s.current).time).toEqual(s.time);
  });
  it('keeps at most 6001 of 10,000 samples, with the extremes and the last sample', () => {
    const s = series(10_000);
    const d = decimateForDisplay(s.time, s.potential, s.current);
    expect(d.time.length).toBeLessThanOrEqual(6001);
    expect(d.time.at(-1)).toBe(s.time.at(-1));
    expect(d.current).toContain(Math.max(...s.current));
    expect(d.current).toContain(Math.min(...s.current));
    expect(d.time.every((t, k) => k === 0 || t > d.time[k - 1])).toBe(true);
  });
});
