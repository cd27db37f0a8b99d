import { describe, expect, it } from 'vitest';
import { parsePolarizationFileBytes } from './polarization';
import { makeChiVoltammetryBin } from './testing/chiBinFixture';

const bytesOf = (lines: string[]): Uint8Array => new TextEncoder().encode(lines.join('\n') + '\n');
const rows = (n: number, f: (e: number) => string): string[] => Array.from({ length: n }, (_, k) => f(0.1 + 0.01 * k));

describe('polarization reader', () => {
  it('flips polarographic binary currents so that oxidation is positive', () => {
    // 0 → 0.5 V in 1 mV steps; the file stores cathodic-positive currents.
    const E = Array.from({ length: 500 }, (_, k) => (k + 1) * 0.001);
    const bytes = makeChiVoltammetryBin({
      tag: 'LSV',
      currents: E.map((e) => -(e - 0.2) * 1e-5),
      eInit: 0,
      eFinal: 0.5,
      eHigh: 0.5,
      eLow: 0,
      scanRateVs: 0.005,
      sampleIntervalV: 0.001,
      segments: 1,
      polarityFlag: 1,
    });
    const curve = parsePolarizationFileBytes('OER_1600rpm_lsv.bin', bytes);
    expect(curve.sourceFormat).toBe('chi_bin');
    expect(curve.detectedTechnique).toBe('lsv');
    expect(curve.detectedScanRateMvPerS).toBe(5);
    expect(curve.detectedRotationRpm).toBe(1600);
    expect(curve.warnings).toEqual(['已解析 CHI 二进制 .bin 极谱电流数据，并自动翻转为 IUPAC 阳极氧化正电流约定。']);
    expect(curve.potentialV).toHaveLength(500);
    expect(curve.rawSignal[499]).toBeCloseTo((0.5 - 0.2) * 1e-5, 10);
    expect(curve.rawSignal[0]).toBeCloseTo((0.001 - 0.2) * 1e-5, 10);
    expect(Object.is(curve.rawSignal[199], -0)).toBe(false);
  });

  it.each([
    ['j (mA cm-2)', 'areal_mA_cm2', 1],
    ['j (A cm-2)', 'areal_mA_cm2', 1000],
    ['j (µA/cm²)', 'areal_mA_cm2', 0.001],
    ['I (A/g)', 'gravimetric_A_g', 1],
    ['I (mA/mg)', 'gravimetric_A_g', 1],
    ['I (mA/g)', 'gravimetric_A_g', 0.001],
    ['Current/mA', 'absolute_A', 0.001],
    ['<I>/uA', 'absolute_A', 1e-6],
  ])('maps the current header %s to %s ×%f', (header, basis, scale) => {
    const curve = parsePolarizationFileBytes('t.csv', bytesOf([`E (V vs RHE),${header}`, ...rows(8, (e) => `${e.toFixed(2)},2`)]));
    expect(curve.currentBasis).toBe(basis);
    expect(curve.rawSignal[0]).toBeCloseTo(2 * scale, 12);
    expect(curve.potentialV[7]).toBeCloseTo(0.17, 12);
  });

  it('takes units from a unit row under the header', () => {
    const curve = parsePolarizationFileBytes('u.csv', bytesOf(['Potential,Current', 'mV,mA', ...rows(6, (e) => `${(e * 1000).toFixed(0)},3`)]));
    expect(curve.potentialV[0]).toBeCloseTo(0.1, 12);
    expect(curve.rawSignal[0]).toBeCloseTo(0.003, 12);
  });

  it('reads a headerless two-column file as V and A and says so; five rows are too few', () => {
    const curve = parsePolarizationFileBytes('bare.txt', bytesOf(rows(6, (e) => `${e.toFixed(2)}\t${e * 1e-3}`)));
    expect(curve.currentBasis).toBe('absolute_A');
    expect(curve.rawSignal[5]).toBeCloseTo(0.15e-3, 15);
    expect(curve.warnings).toEqual(['文件无显式单位表头，已按默认两列 (E [V], I [A]) 解析，请核对电流单位与面积。']);
    expect(() => parsePolarizationFileBytes('bare.txt', bytesOf(rows(5, (e) => `${e}\t1`)))).toThrow(
      '未能在 bare.txt 中解析出有效极化数据列（至少需 6 个电位-电流点）。',
    );
  });

  it('takes the rotation rate from the file name before the header, and reads the header values', () => {
    const curve = parsePolarizationFileBytes(
      'C:\\rde\\sample-ORR-1600rpm.csv',
      bytesOf([
        'Rotation: 400 rpm',
        'Electrode area = 0.196 cm2',
        'Catalyst loading: none',
        'Active mass (ug) = 98',
        'Scan Rate (mV/s) = 5',
        'E/V,I/A',
        ...rows(6, (e) => `${e},1e-6`),
      ]),
      'C:\\rde\\sample-ORR-1600rpm.csv',
    );
    expect(curve.detectedRotationRpm).toBe(1600);
    expect(curve.detectedAreaCm2).toBe(0.196);
    expect(curve.detectedMassMg).toBeCloseTo(0.098, 12);
    expect(curve.detectedScanRateMvPerS).toBe(5);
    expect(curve.fileName).toBe('sample-ORR-1600rpm.csv');
    expect(curve.label).toBe('sample-ORR-1600rpm');
    expect(curve.curveId).toMatch(/^pol-[0-9a-f]{12}-sample-ORR-1600rpm$/);
  });

  it('honours a header that declares cathodic current positive, and names a Tafel plot', () => {
    const curve = parsePolarizationFileBytes(
      'tafel.txt',
      bytesOf(['Tafel Plot', 'Note: Cathodic Current is Positive', 'Scan Rate (V/s) = 0.001', '', 'Potential/V, Current/A', '', ...rows(6, (e) => `${e}, ${e - 0.12}`)]),
    );
    expect(curve.sourceFormat).toBe('chi_txt');
    expect(curve.detectedTechnique).toBe('tafel');
    expect(curve.detectedScanRateMvPerS).toBe(1);
    expect(curve.rawSignal[0]).toBeCloseTo(0.02, 12);
    expect(curve.warnings).toEqual(['检测到表头声明极谱电流符号（阴极还原为正），已自动翻转为 IUPAC 阳极氧化正电流约定。']);
  });

  it('refuses impedance binaries and files of fewer than four lines', () => {
    const imp = makeChiVoltammetryBin({
      tag: 'IMP',
      currents: new Array(10).fill(0),
      eInit: 0,
      eFinal: 0,
      eHigh: 0,
      eLow: 0,
      scanRateVs: 0.1,
      sampleIntervalV: 0.001,
      segments: 1,
    });
    expect(() => parsePolarizationFileBytes('z.bin', imp)).toThrow('该 CHI .bin 文件为交流阻抗谱 (IMP)，请切换至阻抗工作台导入: z.bin');
    expect(() => parsePolarizationFileBytes('s.csv', bytesOf(['E,I', '1,2']))).toThrow('极化文件行数不足，无法解析: s.csv');
  });

  // Cycler exports carry voltage and current columns too; their step and capacity columns give
  // them away (a rest-and-CC Neware export read as a sweep gave "Tafel b = 49,545 mV/dec").
  const restRows = (n: number) => Array.from({ length: n }, (_, k) => `${k + 1},1,1,Rest,${k * 10},0.0000,3.3012,0.0000`);
  const ccRows = (n: number) => Array.from({ length: n }, (_, k) => `${k + 1},1,2,CC_Chg,${k * 10},0.5000,${(3.3 + 0.001 * k).toFixed(4)},${(0.5 * k * 10 / 3600).toFixed(4)}`);
  it.each([
    ['a Neware export of rest and CC steps', ['DataPoint,Cycle Index,Step Index,Step Type,Time(s),Current(mA),Voltage(V),Capacity(mAh)', ...restRows(5), ...ccRows(40)]],
    ['a table of rest records only', ['数据序号,循环号,工步号,工步类型,时间(s),电流(mA),电压(V),容量(mAh)', ...restRows(333)]],
    ['a table with a title line above its header', ['Cell B7 formation', 'Record,Status,Time(s),Current(mA),Voltage(V),Charge Capacity(mAh),Discharge Capacity(mAh)',
      ...Array.from({ length: 30 }, (_, k) => `${k + 1},CC_Chg,${k},0.5,${3 + 0.01 * k},${k * 0.1},0`)]],
  ])('refuses %s, naming its step or capacity columns', (_, lines) => {
    expect(() => parsePolarizationFileBytes('B7_rate.csv', bytesOf(lines as string[]))).toThrow(
      /^检测到充放电\/脉冲工步表头（.*(Step|工步|Capacity).*），非线性扫描\/Tafel 极化曲线，请切至循环充放电或脉冲工作台导入: B7_rate\.csv$/,
    );
  });

  it('still reads a sweep whose technique line stands above a capacity-like column', () => {
    const lines = ['Linear Sweep Voltammetry', 'Potential/V, Current/A, Charge Capacity/C', ...rows(20, (e) => `${e.toFixed(3)}, ${(1e-4 * e).toExponential(3)}, 0`)];
    expect(parsePolarizationFileBytes('lsv.txt', bytesOf(lines)).potentialV).toHaveLength(20);
  });
});
