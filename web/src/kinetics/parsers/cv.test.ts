import { describe, expect, it } from 'vitest';
import { parseCvFileBytes } from './cv';
import { scanRateFromFileName, scanRateUnitFactor } from './text';
import { sha256Hex } from '../../shell/hash';

const bytesOf = (text: string): Uint8Array => new TextEncoder().encode(text);

/** A triangle 0 → top → 0 V in 1 mV steps at `rateMvPerS`; rows of [t, E] starting at t0. */
function triangle(top: number, rateMvPerS: number, t0 = 0): [number, number][] {
  const steps = Math.round(top / 0.001);
  const rows: [number, number][] = [];
  const dt = 0.001 / (rateMvPerS / 1000);
  for (let k = 0; k <= 2 * steps; k++) {
    const e = k <= steps ? k * 0.001 : (2 * steps - k) * 0.001;
    rows.push([t0 + k * dt, e]);
  }
  return rows;
}

// A real EC-Lab CV header, trimmed to the lines the reader looks at, with the sequence table below.
function ecLabCv(sequence: string[], rows: string[], decimalComma = false): string {
  const c = (s: string): string => (decimalComma ? s.replace(/\./g, ',') : s);
  const header = [
    'EC-Lab ASCII FILE',
    'Nb header lines : NN',
    '',
    'Cyclic Voltammetry',
    '',
    'Run on channel : 1 (SN 18075)',
    'Acquisition started on : 12/31/2024 17:44:01.191',
    `Electrode surface area : ${c('0.196')} cm²`,
    `Characteristic mass : ${c('0.001')} g`,
    'Cycle Definition : Charge/Discharge alternance',
    ...sequence,
    '',
  ];
  const columns = 'mode\tox/red\ttime/s\tEwe/V\t<I>/mA\tcycle number\tNs';
  const n = header.length + 1;
  header[1] = `Nb header lines : ${n}`;
  return [...header, columns, ...rows].join('\n') + '\n';
}

function ecLabRows(segments: { ns: number; rate: number }[], decimalComma = false): string[] {
  const rows: string[] = [];
  let t = 0;
  for (const seg of segments) {
    const tri = triangle(0.2, seg.rate, t);
    for (const [time, e] of tri) {
      const i = (e - 0.1) * 1e-3; // mA
      const cells = ['2', '1', time.toExponential(9), e.toFixed(7), i.toExponential(6), '1', String(seg.ns)];
      rows.push((decimalComma ? cells.map((x) => x.replace('.', ',')) : cells).join('\t'));
    }
    t = tri[tri.length - 1][0] + 1;
  }
  return rows;
}

describe('CV reader: BioLogic EC-Lab', () => {
  it('gives one curve per sequence segment at its declared dE/dt', () => {
    const text = ecLabCv(
      ['dE/dt               10.000              20.000              50.000', 'dE/dt unit          mV/s                mV/s                mV/s'],
      ecLabRows([
        { ns: 0, rate: 10 },
        { ns: 1, rate: 20 },
        { ns: 2, rate: 50 },
      ]),
    );
    const bytes = bytesOf(text);
    const curves = parseCvFileBytes('runs/cv_rates.mpt', bytes);
    expect(curves.map((c) => c.nominalScanRateMvPerS)).toEqual([10, 20, 50]);
    expect(curves.map((c) => c.curveId.slice(-2))).toEqual(['-0', '-1', '-2']);
    for (const c of curves) {
      expect(c.scanRateSource).toBe('header');
      expect(c.empiricalScanRateMvPerS).toBeCloseTo(c.nominalScanRateMvPerS!, 3);
      expect(c.warnings).toEqual([]);
      expect(c.electrodeAreaCm2).toBe(0.196);
      expect(c.activeMassMg).toBe(1);
    }
    const signatures = new Set(curves.map((c) => c.contentSignature));
    expect(signatures.size).toBe(3);
    expect(signatures.has(sha256Hex(bytes))).toBe(false);
  });

  it('reads a decimal-comma export: "dE/dt 50,000" is 50 mV/s', () => {
    const text = ecLabCv(['dE/dt               50,000', 'dE/dt unit          mV/s'], ecLabRows([{ ns: 0, rate: 50 }], true), true);
    const [curve] = parseCvFileBytes('cv_de.mpt', new TextEncoder().encode(text));
    expect(curve.nominalScanRateMvPerS).toBe(50);
    expect(curve.empiricalScanRateMvPerS).toBeCloseTo(50, 3);
    expect(curve.warnings).toEqual([]);
    expect(curve.activeMassMg).toBe(1);
    expect(curve.cycles[0].potentialV).toHaveLength(401);
    expect(curve.cycles[0].currentA[0]).toBeCloseTo(-1e-7, 15); // -1e-4 mA
    expect(curve.cycles[0].isComplete).toBe(true);
  });

  it('merges two segments whose rates differ by less than 6 %', () => {
    const text = ecLabCv(['dE/dt               10.000              10.500', 'dE/dt unit          mV/s                mV/s'], ecLabRows([
      { ns: 0, rate: 10 },
      { ns: 1, rate: 10.5 },
    ]));
    const curves = parseCvFileBytes('merge.mpt', bytesOf(text));
    expect(curves).toHaveLength(1);
    expect(curves[0].nominalScanRateMvPerS).toBe(10);
  });

  it('refuses an impedance export', () => {
    const text = 'EC-Lab ASCII FILE\nNb header lines : 3\n\nfreq/Hz\tRe(Z)/Ohm\t-Im(Z)/Ohm\tEwe/V\n1\t2\t3\t4\n';
    expect(() => parseCvFileBytes('peis.mpt', bytesOf(text))).toThrow('该 BioLogic .mpt 为交流阻抗谱 (EIS)，请切换至阻抗工作台导入: peis.mpt');
  });
});

/** CSV text of the given columns; rows from a function of the sample index. */
function csv(header: string, rows: string[], above: string[] = []): Uint8Array {
  return bytesOf([...above, header, ...rows].join('\n') + '\n');
}

describe('CV reader: tables and CH Instruments text', () => {
  it('gives one curve per current column, each with the single potential column', () => {
    const rows = triangle(0.2, 10).map(([, e]) => `${e.toFixed(4)},${(e * 2).toFixed(5)},${(e * 3).toFixed(5)}`);
    const curves = parseCvFileBytes('multi.csv', csv('Potential/V,I1/mA,I2/mA', rows));
    expect(curves.map((c) => c.label)).toEqual(['I1/mA', 'I2/mA']);
    expect(curves[1].cycles[0].currentA[100]).toBeCloseTo(0.1 * 3 * 1e-3, 12);
    expect(curves[0].scanRateSource).toBe('missing');
  });

  it('reads each current column\'s rate from its own header', () => {
    const rows = triangle(0.2, 10).map(([, e]) => `${e.toFixed(4)},${e},${e * 2}`);
    const curves = parseCvFileBytes('multi.csv', csv('Potential/V,Current 10mV_s (mA),Current 50mV_s (mA)', rows));
    expect(curves.map((c) => [c.nominalScanRateMvPerS, c.scanRateSource])).toEqual([
      [10, 'filename'],
      [50, 'filename'],
    ]);
    expect(curves[1].label).toBe('Current 50mV_s (mA) (50 mV/s)');
  });

  it('groups rows by the scan-rate column; rows before the first rate join the first group', () => {
    const a = triangle(0.2, 10).map(([t, e], k) => `${t},${e.toFixed(4)},${e * 1e-3},${k < 5 ? '' : '10'}`);
    const b = triangle(0.2, 20, 100).map(([t, e]) => `${t},${e.toFixed(4)},${e * 1e-3},20`);
    const curves = parseCvFileBytes('rates.csv', csv('Time/s,Potential/V,Current/A,Scan rate (mV/s)', [...a, ...b]));
    expect(curves.map((c) => c.nominalScanRateMvPerS)).toEqual([10, 20]);
    expect(curves[0].warnings).toEqual(['scan_rate_missing_rows_inherited: 5 行缺失扫速，已按相邻/首个标称扫速归组保留']);
    expect(curves[0].cycles.reduce((n, c) => n + c.potentialV.length, 0)).toBe(401);
  });

  it('warns when the declared and measured rates differ by more than 10 %', () => {
    const rows = triangle(0.2, 56).map(([t, e]) => `${t},${e.toFixed(4)},${e * 1e-3}`);
    const [curve] = parseCvFileBytes('m.csv', csv('Time/s,Potential/V,Current/A', rows, ['Scan rate = 50 mV/s']));
    expect(curve.nominalScanRateMvPerS).toBe(50);
    expect(curve.warnings).toEqual(['scan_rate_mismatch: 标称扫速 50 mV/s 与实测 |dE/dt| 56 mV/s 偏差 12.0% (> 10%)']);
  });

  it('takes 扫速 = 20 from a table header line and Scan Rate (V/s) = 0.05 from a CH Instruments header', () => {
    const rows = triangle(0.2, 20).map(([t, e]) => `${t},${e.toFixed(4)},${e * 1e-3}`);
    expect(parseCvFileBytes('a.csv', csv('时间/s,电位/V,电流/A', rows, ['扫速 = 20']))[0].nominalScanRateMvPerS).toBe(20);
    const chi = [
      'June 2, 2015   10:21:46',
      'Cyclic Voltammetry',
      'Init E (V) = 0',
      'Scan Rate (V/s) = 0.05',
      '',
      'Potential/V, Current/A',
      '',
      ...triangle(0.2, 50).map(([, e]) => `${e.toFixed(3)}, ${(e * 1e-6).toExponential(3)}`),
    ];
    const [curve] = parseCvFileBytes('chi.txt', bytesOf(chi.join('\r\n')));
    expect(curve.sourceFormat).toBe('chi_txt');
    expect(curve.nominalScanRateMvPerS).toBe(50);
    expect(curve.scanRateSource).toBe('header');
  });

  it('keeps a scan that starts inside the window as a single cycle', () => {
    const es: number[] = [];
    for (let e = 0.25; e < 0.5; e += 0.001) es.push(e);
    for (let e = 0.5; e > 0; e -= 0.001) es.push(e);
    for (let e = 0; e <= 0.25; e += 0.001) es.push(e);
    const [curve] = parseCvFileBytes('mid.csv', csv('E/V,I/A', es.map((e) => `${e.toFixed(4)},${e * 1e-3}`)));
    expect(curve.cycles).toHaveLength(1);
    expect(curve.cycles[0].isComplete).toBe(true);
  });

  it.each([
    [
      'density-only current',
      csv('Voltage/V,Current density/mA cm-2', ['0,1', '0.1,2', '0.2,3', '0.3,4']),
      '检测到电流密度或比电流列 (Current density/mA cm-2) 且缺少绝对电流列；请导出绝对电流 (A / mA / µA) 数据列或换算为绝对电流后导入: d.csv',
    ],
    [
      'a charge/discharge step table',
      csv('Step_Type,Voltage/V,Current/mA,Capacity/mAh', ['CC_Chg,3.1,1,0', 'CC_Chg,3.2,1,0.1', 'CC_Chg,3.3,1,0.2', 'CC_Chg,3.4,1,0.3']),
      '检测到充放电/脉冲工步表头（Step_Type / 容量列），请切至循环充放电或脉冲工作台导入: d.csv',
    ],
    ['no potential or current columns', csv('a,b', ['1,2', '3,4']), '未能识别 CV 数据列 (需包含 Potential/V 与 Current/mA|A|uA 列): d.csv'],
    ['an empty file', new Uint8Array(0), 'CV 文件为空 (0 字节): d.csv'],
  ])('refuses %s', (_label, bytes, message) => {
    expect(() => parseCvFileBytes('d.csv', bytes)).toThrow(message);
  });

  it('reads a step/capacity table under a header that names cyclic voltammetry', () => {
    const rows = triangle(0.2, 10).map(([, e]) => `CV,${e.toFixed(4)},${e},0`);
    const curves = parseCvFileBytes('ok.csv', csv('Step_Type,Voltage/V,Current/mA,Capacity/mAh', rows, ['Technique: Cyclic Voltammetry']));
    expect(curves[0].cycles[0].currentA[200]).toBeCloseTo(0.2e-3, 12);
  });

  it.each([
    ['CV_0p5mVps.csv', 0.5],
    ['CV_0.1Vs.txt', 100],
    ['cv_0.1vs.txt', null],
    ['run_20mV-s-1.csv', 20],
    ['sample_50uV_s.csv', 0.05],
    ['cv_2_V_s.csv', 2000],
  ])('file name %s gives the rate %s mV/s', (name, rate) => {
    expect(scanRateFromFileName(name)).toBe(rate);
  });

  it.each([
    ['mV/s', 1],
    ['mV s^-1', 1],
    ['mV·s⁻¹', 1],
    ['µV/s', 0.001],
    ['uV', 0.001],
    ['V/s', 1000],
    ['V s^-1', 1000],
    ['Vs-1', 1000],
    ['v', 1000],
    ['Scan rate (V/s)', 1000],
    ['mA', 7],
  ])('scan-rate unit %s is %f mV/s (fallback 7)', (unit, factor) => {
    expect(scanRateUnitFactor(unit, 7)).toBe(factor);
  });

  it('uses the file-name rate when the file declares none', () => {
    const rows = triangle(0.2, 10).map(([, e]) => `${e.toFixed(4)},${e * 1e-3}`);
    const [curve] = parseCvFileBytes('D:\\cv\\CV_0p5mVps.csv', csv('Potential/V,Current/A', rows));
    expect(curve.scanRateSource).toBe('filename');
    expect(curve.nominalScanRateMvPerS).toBe(0.5);
    expect(curve.label).toBe('CV_0p5mVps (0.5 mV/s)');
    expect(curve.sourcePath).toBe('D:/cv/CV_0p5mVps.csv');
    expect(curve.curveId).toBe(`cv-${sha256Hex('d:/cv/cv_0p5mvps.csv').slice(0, 16)}-0`);
  });
});
