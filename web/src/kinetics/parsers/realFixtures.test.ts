// The real instrument files: each kinetics file parses to the technique it holds, with as many
// points as the file has data rows, and first values as the file writes them; files of other
// techniques are routed nowhere and refused with their texts.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { parseCvFileBytes } from './cv';
import { parsePolarizationFileBytes } from './polarization';
import { parseCaTransientBytes } from './chronoamperometry';
import { parsePittDataset } from './pitt';
import {
  looksLikeChronoamperometryFile,
  looksLikeCvFile,
  looksLikeCyclingFile,
  looksLikePittFile,
  looksLikePolarizationFile,
} from './detect';

const FIXTURES = path.resolve(__dirname, '../../../..', '../shared/fixtures/real');
const read = (file: string): Uint8Array => new Uint8Array(readFileSync(path.join(FIXTURES, file)));
const latin1 = (bytes: Uint8Array): string => new TextDecoder('latin1').decode(bytes);

/** An independent reading of an EC-Lab export: data rows after "Nb header lines", cells by column name. */
function ecLab(bytes: Uint8Array) {
  const lines = latin1(bytes).split('\n');
  const n = Number(/Nb header lines\s*:\s*(\d+)/.exec(lines[1])![1]);
  const columns = lines[n - 1].split('\t');
  const rows = lines.slice(n).filter((l) => l.trim() !== '').map((l) => l.split('\t'));
  const cell = (row: number, column: string): number => Number(rows[row][columns.indexOf(column)].replace(',', '.'));
  return { rows, cell };
}

function gate(name: string, bytes: Uint8Array): string | null {
  if (looksLikePolarizationFile(name, bytes)) return 'polarization';
  if (looksLikeCvFile(name, bytes)) return 'cv';
  if (looksLikePittFile(name, bytes)) return 'pitt';
  if (looksLikeChronoamperometryFile(name, bytes)) return 'ca';
  if (looksLikeCyclingFile(name, bytes)) return 'cycling';
  return null;
}

describe('real kinetics files', () => {
  it('BioLogic CVA: a CV of every data row at dE/dt 50 V/s', () => {
    const bytes = read('yadg/cva.issue_202.mpt');
    expect(gate('cva.issue_202.mpt', bytes)).toBe('cv');
    const file = ecLab(bytes);
    const curves = parseCvFileBytes('cva.issue_202.mpt', bytes);
    expect(curves).toHaveLength(1);
    const [curve] = curves;
    expect(curve.sourceFormat).toBe('biologic_mpt');
    expect(curve.nominalScanRateMvPerS).toBe(50_000);
    expect(curve.electrodeAreaCm2).toBe(0.001);
    expect(curve.activeMassMg).toBe(1);
    const points = curve.cycles.flatMap((c) => c.potentialV);
    expect(points).toHaveLength(file.rows.length);
    expect(points[0]).toBe(file.cell(0, 'Ewe/V'));
    expect(curve.cycles[0].currentA[0]).toBeCloseTo(file.cell(0, '<I>/mA') * 1e-3, 18);
    expect(curve.cycles[0].timeS.at(-1)).toBe(file.cell(file.rows.length - 1, 'time/s'));
  });

  it('CH Instruments CV text: two segments at 0.1 V/s', () => {
    const bytes = read('osc/cv_example.txt');
    expect(gate('cv_example.txt', bytes)).toBe('cv');
    const dataRows = new TextDecoder().decode(bytes).split('\n').filter((l) => /^-?\d+\.\d+, -?\d/.test(l));
    const [curve] = parseCvFileBytes('cv_example.txt', bytes);
    expect(curve.sourceFormat).toBe('chi_txt');
    expect(curve.nominalScanRateMvPerS).toBe(100);
    const all = curve.cycles.flatMap((c) => c.potentialV);
    expect(all).toHaveLength(dataRows.length);
    expect(all[1]).toBe(Number(dataRows[1].split(',')[0]));
    // From 0 V down to the low vertex −2.5 V and back: one complete cycle.
    expect(curve.cycles).toHaveLength(1);
    expect(curve.cycles[0].isComplete).toBe(true);
    expect(Math.min(...curve.cycles[0].cathodic.potentialV)).toBe(-2.5);
  });

  it('BioLogic LSV: a polarization curve at 20 mV/s in A', () => {
    const bytes = read('yadg/lsv.mpt');
    expect(gate('lsv.mpt', bytes)).toBe('polarization');
    const file = ecLab(bytes);
    const curve = parsePolarizationFileBytes('lsv.mpt', bytes);
    expect(curve.sourceFormat).toBe('biologic_mpt');
    expect(curve.currentBasis).toBe('absolute_A');
    expect(curve.detectedScanRateMvPerS).toBe(20);
    expect(curve.detectedAreaCm2).toBe(0.001);
    expect(curve.potentialV).toHaveLength(file.rows.length);
    expect(curve.potentialV[0]).toBe(file.cell(0, 'Ewe/V'));
    expect(curve.rawSignal[0]).toBeCloseTo(file.cell(0, '<I>/mA') * 1e-3, 18);
  });

  it('BioLogic chronoamperometry with decimal commas: every row, currents in A', () => {
    const bytes = read('yadg/ca.issue_149.mpt');
    expect(gate('ca.issue_149.mpt', bytes)).toBe('ca');
    const file = ecLab(bytes);
    const ds = parseCaTransientBytes(bytes, { fileName: 'ca.issue_149.mpt' });
    expect(ds.sourceFormat).toBe('biologic_mpt');
    expect(ds.timeS).toHaveLength(file.rows.length);
    expect(ds.timeS[0]).toBe(file.cell(0, 'time/s'));
    expect(ds.currentA[0]).toBeCloseTo(file.cell(0, '<I>/mA') * 1e-3, 18);
    expect(ds.potentialV![5]).toBe(file.cell(5, 'Ewe/V'));
    expect(ds.headerSampleIntervalS).toBe(0.1);
    expect(ds.detectedDeltaVMv).toBeNull();
  });

  it('CH Instruments DPV text: routed nowhere and refused by every reader', () => {
    const bytes = read('chi-potentiostat-data-parser/MPRN_tab.txt');
    expect(gate('MPRN_tab.txt', bytes)).toBeNull();
    expect(() => parseCvFileBytes('MPRN_tab.txt', bytes)).toThrow(
      '检测到 CHI 文本为差分脉冲伏安法（Differential Pulse Voltammetry）技术，非循环伏安/线性扫描伏安曲线，请勿导入 CV 子页: MPRN_tab.txt',
    );
    expect(() => parsePolarizationFileBytes('MPRN_tab.txt', bytes)).toThrow(
      '检测到 CHI 文本为差分脉冲伏安法（Differential Pulse Voltammetry）技术，非线性扫描/Tafel 极化曲线，请勿导入极化子页: MPRN_tab.txt',
    );
    // The other pages name the technique too, not the column they would have missed.
    expect(() => parsePittDataset('MPRN_tab.txt', bytes)).toThrow(
      '检测到 CHI 文本为差分脉冲伏安法（Differential Pulse Voltammetry）技术，PITT 页不支持该技术的数据: MPRN_tab.txt',
    );
    expect(() => parseCaTransientBytes(bytes, { fileName: 'MPRN_tab.txt' })).toThrow(
      '检测到 CHI 文本为差分脉冲伏安法（Differential Pulse Voltammetry）技术，迁移数页不支持该技术的数据: MPRN_tab.txt',
    );
  });

  it('other BioLogic techniques go elsewhere', () => {
    expect(gate('gcpl.issue_149.mpt', read('yadg/gcpl.issue_149.mpt'))).toBe('cycling');
    expect(gate('peis.mpt', read('yadg/peis.mpt'))).toBeNull();
    const peis = read('yadg/peis.mpt');
    expect(() => parseCvFileBytes('peis.mpt', peis)).toThrow('该 BioLogic .mpt 为交流阻抗谱 (EIS)，请切换至阻抗工作台导入: peis.mpt');
    expect(() => parsePolarizationFileBytes('peis.mpt', peis)).toThrow('该 BioLogic .mpt 为交流阻抗谱 (EIS)，请切换至阻抗工作台导入: peis.mpt');
    expect(() => parsePittDataset('peis.mpt', peis)).toThrow('该 BioLogic .mpt 为交流阻抗谱 (EIS)，请切至阻抗工作台导入: peis.mpt');
    expect(() => parseCaTransientBytes(peis, { fileName: 'peis.mpt' })).toThrow('该 BioLogic .mpt 为交流阻抗谱 (EIS)，请切换至阻抗工作台导入: peis.mpt');
    expect(() => parseCaTransientBytes(read('yadg/cva.issue_202.mpt'), { fileName: 'cva.mpt' })).toThrow(
      '该 BioLogic .mpt 为循环/线性扫描伏安曲线，请切换至多扫速 CV 子页导入: cva.mpt',
    );
  });

  // A galvanostatic cycling export read as a CV gave 12 "curves"; cycling, constant-current and
  // potentiostatic-hold records are no sweeps on the CV and polarization pages' own imports.
  it.each([
    ['gcpl.issue_149.mpt', '恒流充放电循环（Galvanostatic Cycling with Potential Limitation）', '，请切至循环与倍率页或脉冲工作台导入'],
    ['cp.mpt', '计时电位法（Chronopotentiometry）', ''],
    ['ca.issue_149.mpt', '计时电流法（Chronoamperometry / Chronocoulometry）', '，请切至迁移数页导入'],
  ])('the CV and polarization pages refuse %s, naming its technique', (file, technique, hint) => {
    const bytes = read(`yadg/${file}`);
    expect(() => parseCvFileBytes(file, bytes)).toThrow(`该 BioLogic .mpt 为${technique}数据，非循环伏安/线性扫描伏安曲线${hint}: ${file}`);
    expect(() => parsePolarizationFileBytes(file, bytes)).toThrow(`该 BioLogic .mpt 为${technique}数据，非线性扫描/Tafel 极化曲线${hint}: ${file}`);
  });

  it('sweeps and Modulo Bat sequences still read on the CV page', () => {
    for (const file of ['lsv.mpt', 'cva.issue_202.mpt', 'mb.mpt']) expect(parseCvFileBytes(file, read(`yadg/${file}`)).length).toBeGreaterThan(0);
  });
});
