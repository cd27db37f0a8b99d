import { describe, expect, it } from 'vitest';
import { caDatasetId, parseCaTransientBytes } from './chronoamperometry';
import { sha256Hex } from '../../shell/hash';

const bytesOf = (lines: string[]): Uint8Array => new TextEncoder().encode(lines.join('\n') + '\n');
const current = (t: number): number => 5e-5 + 4e-5 * Math.exp(-t / 30);

function table(header: string[], t0: number, n: number): string[] {
  return [...header, 'Time/s,Current/mA,Voltage/V', ...Array.from({ length: n }, (_, k) => `${t0 + k},${current(k) * 1000},0.01`)];
}

describe('chronoamperometry reader', () => {
  it('keeps the longest potentiostatic run of a Modulo Bat record and starts it at the rest end', () => {
    const rows: string[] = [];
    const add = (mode: number, t: number, e: number, i: number): void => {
      rows.push([String(mode), t.toFixed(3), e.toFixed(6), (i * 1000).toExponential(6)].join('\t'));
    };
    for (let k = 0; k < 10; k++) add(3, 100 + k, 3.0 + 1e-6 * k, 0); // rest, ends at 109 s
    for (let k = 0; k < 100; k++) add(2, 110 + k, 3.01, current(k + 1)); // 1 s after the rest
    for (let k = 0; k < 10; k++) add(3, 210 + k, 3.005, 0);
    for (let k = 0; k < 10; k++) add(2, 220 + k, 2.99, current(k + 1));
    const header = ['EC-Lab ASCII FILE', 'Nb header lines : 6', '', 'Modulo Bat', 'Ei (mV)  5', 'mode\ttime/s\tEwe/V\t<I>/mA'];
    const ds = parseCaTransientBytes(bytesOf([...header, ...rows]), { fileName: 'bv.mpt' });
    expect(ds.timeS).toHaveLength(100);
    expect(ds.timeS[0]).toBeCloseTo(1, 9);
    expect(ds.rawTimeOffsetS).toBe(109);
    expect(ds.currentA[0]).toBeCloseTo(current(1), 10); // written with 7 digits
    expect(ds.detectedDeltaVMv).toBe(9.9955); // (3.01 − median rest 3.0000045) V, header 5 mV replaced
    expect(ds.warnings).toEqual(['已从 Modulo Bat 多工步记录中提取最长恒电位极化段 (100 点，时长 99.0 s)。']);
  });

  it.each([
    [3600, 3600, 0],
    [30, 0, 30],
  ])('a table starting at %i s is shifted by %i s', (t0, offset, first) => {
    const ds = parseCaTransientBytes(bytesOf(table([], t0, 200)), { fileName: 't.csv' });
    expect(ds.sourceFormat).toBe('tabular_csv');
    expect(ds.rawTimeOffsetS).toBe(offset);
    expect(ds.timeS[0]).toBe(first);
    expect(ds.headerSampleIntervalS).toBe(1);
    expect(ds.currentA[10]).toBeCloseTo(current(10), 12);
  });

  it.each([
    ['ΔV = 10 mV', 10],
    ['ΔV (mV) = 10', 10],
    ['Polarization voltage: 0.01 V', 10],
    ['ΔV = 10', null],
  ])('header line "%s" gives ΔV %s mV', (line, dv) => {
    expect(parseCaTransientBytes(bytesOf(table(['# Bruce-Vincent', line], 0, 20)), { fileName: 'h.csv' }).detectedDeltaVMv).toBe(dv);
  });

  it.each([
    ['ΔV (mV) = 10 V', '表头极化偏压单位冲突 (mV vs V)'],
    ['ΔV = 10 kV', '表头极化偏压单位不受支持 (kV)；仅支持 V / mV / uV / µV'],
    ['I0 = 1 mA/cm2', '表头初始电流包含电流密度或比电流单位 (I0 = 1 mA/cm2)'],
    ['I0 (uA) = 3 mA', '表头初始电流单位冲突 (uA vs mA)'],
    ['I0 = 3 mW', '表头初始电流单位不受支持 (mW)；仅支持 A / mA / uA / µA / nA'],
  ])('refuses the header line "%s"', (line, message) => {
    expect(() => parseCaTransientBytes(bytesOf(table([line], 0, 20)), { fileName: 'h.csv' })).toThrow(message);
  });

  it('does not take a temperature column for time nor a volume column for potential', () => {
    const body = ['Temperature/°C,Volume/mL,Time/s,Current/uA,Ewe/mV', ...Array.from({ length: 10 }, (_, k) => `25,${k},${2 * k},7,10`)];
    const ds = parseCaTransientBytes(bytesOf(body), { fileName: 't.csv' });
    expect(ds.timeS[3]).toBe(6);
    expect(ds.currentA[0]).toBeCloseTo(7e-6, 15);
    expect(ds.potentialV![0]).toBeCloseTo(0.01, 15);
  });

  it('reads the declared initial current and sample interval', () => {
    const ds = parseCaTransientBytes(bytesOf(table(['I0 = 0.12 mA', 'Sample interval (ms) = 500'], 0, 20)), { fileName: 'h.csv' });
    expect(ds.headerInitialCurrentA).toBeCloseTo(1.2e-4, 15);
    expect(ds.headerSampleIntervalS).toBe(0.5);
  });

  it('refuses a capacity table unless its header names a transference measurement', () => {
    const body = ['Time/s,Current/mA,Charge_Cap/mAh', ...Array.from({ length: 10 }, (_, k) => `${k},1,0`)];
    expect(() => parseCaTransientBytes(bytesOf(body), { fileName: 'c.txt' })).toThrow(
      '检测到充放电工步/容量表头（如 Charge_Cap / Discharge_Cap），请切换至循环充放电或脉冲工作台导入: c.txt',
    );
    expect(parseCaTransientBytes(bytesOf(['Bruce-Vincent polarization', ...body]), { fileName: 'c.txt' }).timeS).toHaveLength(10);
  });

  it('reads a CH Instruments i-t text with ΔV from the step program and no time shift', () => {
    const lines = [
      'Amperometric i-t Curve',
      'Init E (V) = 0',
      'Step E (V) = 0.01',
      'Sample Interval (s) = 0.1',
      '',
      'Time/sec, Current/A',
      '',
      ...Array.from({ length: 50 }, (_, k) => `${(100 + k * 0.1).toFixed(1)}, ${current(k).toExponential(4)}`),
    ];
    const ds = parseCaTransientBytes(bytesOf(lines), { fileName: 'it.txt' });
    expect(ds.sourceFormat).toBe('chi_txt');
    expect(ds.detectedDeltaVMv).toBe(10);
    expect(ds.headerSampleIntervalS).toBe(0.1);
    expect(ds.timeS[0]).toBe(100);
    expect(ds.potentialV).toBeNull();
  });

  it.each([
    ['a .bin name', 'x.bin', new Uint8Array([1]), 'CHI 二进制 .bin 文件暂不支持直接解析恒电位极化'],
    ['a ZIP file', 'x.csv', new Uint8Array([0x50, 0x4b, 3, 4, 1, 1]), '不支持二进制格式文件 (x.csv)'],
    ['an empty file', 'x.csv', new Uint8Array(0), '文件内容为空: x.csv'],
    ['four rows', 'x.csv', bytesOf(['Time/s,Current/A', '0,1', '1,1', '2,1', '3,1']), '恒电位极化有效数据点不足 (4 < 5): x.csv'],
    [
      'density-only current',
      'x.csv',
      bytesOf(['Time/s,j/mA cm-2', '0,1', '1,1']),
      '检测到电流密度或比电流表头 (j/mA cm-2)；Bruce–Vincent 迁移数需使用绝对电流 (A / mA / µA / nA) 与绝对界面电阻 (Ω) 配对: x.csv',
    ],
    ['an impedance table', 'x.csv', bytesOf(['Frequency/Hz,Z/Ohm', '1,2']), '检测到交流阻抗频率表头 (Frequency/Hz)，请切换至阻抗工作台导入: x.csv'],
  ])('refuses %s', (_label, name, bytes, message) => {
    expect(() => parseCaTransientBytes(bytes, { fileName: name })).toThrow(message);
  });

  it('stops with an AbortError when the import is cancelled', () => {
    const controller = new AbortController();
    controller.abort();
    expect(() => parseCaTransientBytes(bytesOf(table([], 0, 10)), { fileName: 'a.csv', signal: controller.signal })).toThrow(
      expect.objectContaining({ name: 'AbortError', message: '导入已取消' }),
    );
  });

  it('keys the dataset by the source path when one is given', () => {
    const ds = parseCaTransientBytes(bytesOf(table([], 0, 10)), { fileName: 'a.csv', sourcePath: 'D:\\BV\\\\A.csv' });
    expect(ds.sourcePath).toBe('D:/BV/A.csv');
    expect(ds.datasetId).toBe(`ca-${sha256Hex('d:/bv/a.csv').slice(0, 16)}`);
    expect(caDatasetId(ds)).toBe(ds.datasetId);
  });
});
