import { describe, expect, it } from 'vitest';
import { detectChiTechnique, parseChiVoltammetryBin } from './chiBinary';
import { makeChiVoltammetryBin, type ChiBinSpec } from './testing/chiBinFixture';
import { parseCvFileBytes } from './cv';

// A CV from the low vertex 0 V up to 0.5 V, down and up again (3 segments), 1 mV per sample at
// 0.1 V/s. Sample i carries the current i·1e-9 A, so every point names its own index.
const N = 1500;
const cvSpec = (over: Partial<ChiBinSpec> = {}): ChiBinSpec => ({
  tag: 'CV',
  currents: Array.from({ length: N }, (_, i) => i * 1e-9),
  eInit: 0,
  eFinal: 0.5,
  eHigh: 0.5,
  eLow: 0,
  scanRateVs: 0.1,
  sampleIntervalV: 0.001,
  segments: 3,
  ...over,
});

// The triangle the program describes, written out independently of the reader.
function expectedPotential(i: number): number {
  if (i < 500) return (i + 1) * 0.001;
  if (i < 1000) return 0.5 - (i - 499) * 0.001;
  return (i - 999) * 0.001;
}

const indexOf = (currentA: number): number => Math.round(Math.fround(currentA) / 1e-9);

describe('CH Instruments voltammetry binary', () => {
  it.each([
    ['marker', { locate: 'marker' }],
    ['count-and-date record', { locate: 'date_record' }],
    ['data ending the file', { dataAt: 'end_of_file' }],
  ] as const)('rebuilds the triangle sweep with the parameter block found by %s', (_label, over) => {
    const bytes = makeChiVoltammetryBin(cvSpec(over));
    const scan = parseChiVoltammetryBin(bytes, 'x.bin');
    expect(scan.technique).toBe('cv');
    expect(scan.points).toHaveLength(N);
    expect(scan.headerByteLength).toBe(bytes.length - 4 * N);
    expect(scan.scanRateMvPerS).toBe(100);
    for (const p of scan.points) {
      const i = indexOf(p.currentA);
      expect(p.potentialV).toBeCloseTo(expectedPotential(i), 9);
      expect(p.timeS).toBeCloseTo((i + 1) * 0.01, 9);
      expect(p.segmentIndex).toBe(Math.floor(i / 500));
    }
  });

  it('skips non-finite currents but keeps their place on the potential axis', () => {
    const currents = cvSpec().currents as number[];
    currents[10] = NaN;
    currents[11] = Infinity;
    const scan = parseChiVoltammetryBin(makeChiVoltammetryBin(cvSpec({ currents })));
    expect(scan.points).toHaveLength(N - 2);
    expect(scan.points[10].potentialV).toBeCloseTo(expectedPotential(12), 9);
    expect(indexOf(scan.points[10].currentA)).toBe(12);
  });

  it('gives sweeps up, down, up: cycle 1 complete and cycle 2 the lone third sweep', () => {
    const [curve] = parseCvFileBytes('C:\\data\\run.bin', makeChiVoltammetryBin(cvSpec()));
    expect(curve.sourceFormat).toBe('chi_bin');
    expect(curve.fileName).toBe('run.bin');
    expect(curve.nominalScanRateMvPerS).toBe(100);
    expect(curve.scanRateSource).toBe('header');
    expect(curve.empiricalScanRateMvPerS).toBeCloseTo(100, 6);
    expect(curve.cycles.map((c) => [c.cycleNumber, c.isComplete])).toEqual([
      [1, true],
      [2, false],
    ]);
    const [c1, c2] = curve.cycles;
    expect(c1.anodic.potentialV[0]).toBeCloseTo(0.001, 9);
    expect(c1.anodic.potentialV.at(-1)).toBeCloseTo(0.5, 9);
    expect(c1.cathodic.potentialV.at(-1)).toBeCloseTo(0, 9);
    expect(c2.cathodic.potentialV).toHaveLength(0);
    expect(c2.anodic.potentialV.at(-1)).toBeCloseTo(0.5, 9);
  });

  it.each([
    [0, 2024, 'iupac_anodic_pos'],
    [1, 2024, 'polarographic_cathodic_pos'],
    [0, 1980, 'polarographic_cathodic_pos'],
  ])('polarity flag %i with year %i reads as %s', (polarityFlag, year, expected) => {
    expect(parseChiVoltammetryBin(makeChiVoltammetryBin(cvSpec({ polarityFlag, year }))).currentPolarity).toBe(expected);
  });

  it('corrects a Tafel file whose data contradict the polarographic flag', () => {
    // 0.2 V → 0.4 V, currents negative at low and positive at high potential: IUPAC.
    const currents = Array.from({ length: 200 }, (_, i) => (i - 100) * 1e-7);
    const scan = parseChiVoltammetryBin(
      makeChiVoltammetryBin({
        tag: 'TAFEL',
        currents,
        eInit: 0.2,
        eFinal: 0.4,
        eHigh: Number.NaN,
        eLow: Number.NaN,
        scanRateVs: 0.001,
        sampleIntervalV: 0.001,
        segments: 1,
        polarityFlag: 1,
      }),
    );
    expect(scan.technique).toBe('tafel');
    expect(scan.currentPolarity).toBe('iupac_anodic_pos');
    expect([scan.eLowV, scan.eHighV]).toEqual([0.2, 0.4]);
    expect(scan.points[0].potentialV).toBeCloseTo(0.201, 9);
    expect(scan.points[199].potentialV).toBeCloseTo(0.4, 9);
  });

  it.each([
    ['an impedance binary', makeChiVoltammetryBin(cvSpec({ tag: 'IMP' })), '该 CHI .bin 文件为交流阻抗谱 (IMP)，请切换至阻抗工作台导入: f.bin'],
    [
      'a chronopotentiometry binary',
      makeChiVoltammetryBin(cvSpec({ tag: 'CP' })),
      '该 CHI .bin 文件为恒流计时电位/脉冲曲线 (CP)，请切换至脉冲或恒流工作台导入: f.bin',
    ],
    [
      'another CHI technique',
      makeChiVoltammetryBin(cvSpec({ tag: 'DPV' })),
      '未能识别 CHI 伏安二进制文件头 (仅支持 CHI CV / LSV / Tafel .bin，或请在 CHI 软件中另存为 .txt/.csv): f.bin',
    ],
    ['a truncated file', makeChiVoltammetryBin(cvSpec()).subarray(0, 1295), 'CHI .bin 文件头不完整或已截断 (1295 字节 < 1296 字节): f.bin'],
    [
      'declared counts that do not fit the file',
      makeChiVoltammetryBin(cvSpec({ currents: new Array(600).fill(1e-6), n1: 1000, n2: 1000 })),
      'CHI 二进制 .bin 数据区长度校验未通过 (文件大小 3795 B, 声明点数 1000/1000): f.bin',
    ],
    ['a zero scan rate', makeChiVoltammetryBin(cvSpec({ scanRateVs: 0 })), 'CHI .bin 扫描速率异常 (Scan Rate = 0 V/s): f.bin'],
    ['a 3 V sample interval', makeChiVoltammetryBin(cvSpec({ sampleIntervalV: 3 })), 'CHI .bin 采样电位步长异常 (Sample Interval = 3 V): f.bin'],
    [
      'an inverted window',
      makeChiVoltammetryBin(cvSpec({ eHigh: 0, eLow: 0.5 })),
      'CHI .bin 扫描电位窗口异常 (Init=0, High=0, Low=0.5 V): f.bin',
    ],
    ['only NaN currents', makeChiVoltammetryBin(cvSpec({ currents: new Array(100).fill(NaN) })), 'CHI .bin 有效电流采样点不足 (< 4): f.bin'],
  ])('refuses %s', (_label, bytes, message) => {
    expect(() => parseChiVoltammetryBin(bytes, 'f.bin')).toThrow(message);
  });
});

describe('detectChiTechnique', () => {
  const withHead = (head: number[], text = ''): Uint8Array => {
    const b = new Uint8Array(200);
    b.set(head);
    b.set(new TextEncoder().encode(text), 24);
    return b;
  };
  const utf16 = new Uint8Array([0xff, 0xfe, ...Array.from(new TextEncoder().encode('Cyclic Voltammetry, 0 0 0 0 0 0 0')).flatMap((c) => [c, 0])]);
  it.each([
    ['a UTF-16 text with its mark', utf16, null],
    ['a text with fewer than two zero bytes in its first 16', new TextEncoder().encode('Cyclic Voltammetry\nPotential/V, Current/A\n0.1, 1e-6\n'), null],
    ['the tag TAFEL', withHead([2, 0, 0, 0, 5, 0, 0, 0, ...new TextEncoder().encode('TAFEL')]), 'tafel'],
    ['the tag LSV', withHead([2, 0, 0, 0, 3, 0, 0, 0, ...new TextEncoder().encode('LSV')]), 'lsv'],
    ['an unknown tag', withHead([2, 0, 0, 0, 4, 0, 0, 0, ...new TextEncoder().encode('NPVX')]), 'other_chi'],
    ['02 00 with no known tag or technique name', withHead([2, 0, 0, 0, 40, 0, 0, 0, ...new TextEncoder().encode('qwerty')]), null],
    ['02 00 naming cyclic voltammetry', withHead([2, 0, 0, 0, 40, 0, 0, 0], 'Cyclic Voltammetry'), 'cv'],
    ['a header naming A.C. Impedance', withHead([0, 0, 0, 0, 40, 0, 0, 0], 'A.C. Impedance'), 'eis'],
  ])('%s → %s', (_label, bytes, expected) => {
    expect(detectChiTechnique(bytes)).toBe(expected);
  });
});
