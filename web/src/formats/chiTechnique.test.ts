// Readers refuse CH Instruments exports of techniques they do not take by naming the technique,
// not by the column or row they missed.
import { describe, expect, it } from 'vitest';
import { parseCcPayloadsInBrowser } from '../cc/browserReader';
import { parseEisBytesInBrowser } from '../eis/reader/plainWebReader';
import { buildCyclingDatasetSync } from '../kinetics/cycling/dataset';
import { parseCaTransientBytes } from '../kinetics/parsers/chronoamperometry';
import { parsePittDataset } from '../kinetics/parsers/pitt';
import { parseCvFileBytes } from '../kinetics/parsers/cv';
import { parsePolarizationFileBytes } from '../kinetics/parsers/polarization';
import { normalizeCyclerFile } from '../pulse/canonical/normalize';
import { hasChiPulseParameters, unsupportedChiTechnique } from './chiTechnique';
import { readRealFixture } from './realFixtures';

const DPV = { name: 'MPRN_tab.txt', bytes: readRealFixture('chi-potentiostat-data-parser/MPRN_tab.txt'), zh: '差分脉冲伏安法（Differential Pulse Voltammetry）' };
// A normal-pulse export as CHI writes it: date, technique, parameters, then the potential/current table.
const NPV_TEXT = [
  'Mar. 3, 2023   09:41:10',
  'Normal Pulse Voltammetry',
  'File: npv_01.bin',
  'Data Source:  Experiment',
  'Instrument Model:  CHI660E',
  '',
  'Init E (V) = 0',
  'Final E (V) = 0.6',
  '',
  'Potential/V, Current/A',
  '',
  ...Array.from({ length: 20 }, (_, k) => `${(0.03 * k).toFixed(3)}, ${(1e-7 * k).toExponential(3)}`),
].join('\r\n');
const NPV = { name: 'npv_01.txt', bytes: new TextEncoder().encode(NPV_TEXT), zh: '常规脉冲伏安法（Normal Pulse Voltammetry）' };

const message = (read: () => unknown): string => {
  try {
    read();
  } catch (error) {
    return String((error as Error).message);
  }
  return 'read without a refusal';
};

describe('CH Instruments techniques no reader takes', () => {
  it('finds the technique line among the first lines only', () => {
    expect(unsupportedChiTechnique(DPV.bytes)).toEqual({ name: 'Differential Pulse Voltammetry', chinese: '差分脉冲伏安法' });
    expect(unsupportedChiTechnique(readRealFixture('osc/cv_example.txt'))).toBeNull();
    // A sample note that mentions the technique in a data column's name is not the technique line.
    expect(unsupportedChiTechnique('Time/s,Differential Pulse Voltammetry signal\n0,1\n')).toBeNull();
  });

  const paths: Array<[string, string, (f: typeof DPV) => unknown]> = [
    ['cycling', '循环/倍率页', (f) => buildCyclingDatasetSync(f.name, f.bytes)],
    ['transference', '迁移数页', (f) => parseCaTransientBytes(f.bytes, { fileName: f.name, sourcePath: f.name })],
    ['PITT', 'PITT 页', (f) => parsePittDataset(f.name, f.bytes)],
    ['pulse', '脉冲工作台', (f) => normalizeCyclerFile(f.bytes, f.name)],
    ['EIS', 'EIS 阻抗读取', (f) => parseEisBytesInBrowser(f.name, f.bytes)],
    ['CC', 'CC 工作台', (f) => parseCcPayloadsInBrowser([{ name: f.name, bytes: f.bytes }])],
  ];
  it.each(paths)('the %s path names the technique', (_, where, read) => {
    for (const f of [DPV, NPV]) {
      const text = message(() => read(f));
      expect(text).toContain(`检测到 CHI 文本为${f.zh}技术，${where}不支持该技术的数据`);
      expect(text).toContain(f.name);
    }
  });

  // A normal-pulse export saved without its technique line: only the parameter block tells
  // it from a sweep (Amplitude, Pulse Width and Pulse Period under the potential steps).
  const BARE_NPV_TEXT = [
    'Mar. 3, 2023   09:41:10',
    'File: npv_bare.bin',
    'Instrument Model:  CHI660E',
    '',
    'Init E (V) = 0',
    'Final E (V) = 0.6',
    'Incr E (V) = 0.004',
    'Amplitude (V) = 0.05',
    'Pulse Width (sec) = 0.05',
    'Sample Width (sec) = 0.0167',
    'Pulse Period (sec) = 0.2',
    'Quiet Time (sec) = 2',
    'Sensitivity (A/V) = 1e-5',
    '',
    'Potential/V, Current/A',
    '',
    ...Array.from({ length: 150 }, (_, k) => `${(0.004 * k).toFixed(3)}, ${(1e-7 * (1 + k)).toExponential(3)}`),
  ].join('\r\n');
  const BARE_NPV = { name: 'npv_bare.txt', bytes: new TextEncoder().encode(BARE_NPV_TEXT), zh: '脉冲伏安法（Pulse Voltammetry (NPV/DPV)）' };

  it('knows a pulse voltammetry parameter block without the technique line, and nothing less', () => {
    expect(unsupportedChiTechnique(BARE_NPV.bytes)).toEqual({ name: 'Pulse Voltammetry (NPV/DPV)', chinese: '脉冲伏安法' });
    // Chronoamperometry has a pulse width but no pulse period; a GITT table's own notes are no potential steps.
    expect(hasChiPulseParameters(['Init E (V) = 0', 'High E (V) = 0.5', 'Pulse Width (sec) = 10', 'Sample Interval (s) = 0.01'])).toBe(false);
    expect(hasChiPulseParameters(['Pulse Width (s) = 600', 'Pulse Period (s) = 3600', 'Time/s,Voltage/V,Current/mA'])).toBe(false);
  });

  it.each([
    ...paths,
    ['CV', '', (f: typeof DPV) => parseCvFileBytes(f.name, f.bytes)],
    ['polarization', '', (f: typeof DPV) => parsePolarizationFileBytes(f.name, f.bytes)],
  ] as Array<[string, string, (f: typeof DPV) => unknown]>)('the %s path refuses pulse voltammetry without a technique line', (_, where, read) => {
    const text = message(() => read(BARE_NPV));
    expect(text).toContain(`检测到 CHI 文本为${BARE_NPV.zh}技术，${where}`);
    expect(text).toContain(BARE_NPV.name);
  });

  it('the CV and polarization pages name a technique line in Chinese', () => {
    expect(message(() => parseCvFileBytes(NPV.name, NPV.bytes))).toBe(
      `检测到 CHI 文本为${NPV.zh}技术，非循环伏安/线性扫描伏安曲线，请勿导入 CV 子页: ${NPV.name}`,
    );
    expect(message(() => parsePolarizationFileBytes(NPV.name, NPV.bytes))).toBe(
      `检测到 CHI 文本为${NPV.zh}技术，非线性扫描/Tafel 极化曲线，请勿导入极化子页: ${NPV.name}`,
    );
  });
});
