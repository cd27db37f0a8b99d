// EC-Lab exports in the layouts of localised and sequence exports: brackets around name and unit
// (<Ewe/V>, <I/mA>) and a freq/Hz column that is 0 on the rows of a non-impedance technique.
import { describe, expect, it } from 'vitest';
import { ecLabText } from '../../formats/testing/ecLabExports';
import { parseCaTransientBytes } from './chronoamperometry';
import { parseCvFileBytes } from './cv';
import { parsePittDataset } from './pitt';
import { parsePolarizationFileBytes } from './polarization';

const enc = (text: string) => new TextEncoder().encode(text);
type Row = (string | number)[];

interface Names {
  voltage: string;
  current: string;
  /** A freq/Hz column first, with this value on every row (absent when undefined). */
  freq?: number;
}

const withFreq = (names: Names, columns: string[], rows: Row[]) =>
  names.freq === undefined ? { columns, rows } : { columns: ['freq/Hz', ...columns], rows: rows.map((r) => [names.freq as number, ...r]) };

/** Two CV cycles between 3.0 and 3.5 V in 10 mV steps at 1 mV/s; current (E − 3.25 V) × 1 mA/V. */
function cvFile(names: Names): { text: string; potentials: number[] } {
  const rows: Row[] = [];
  const potentials: number[] = [];
  let t = 0;
  for (let cycle = 1; cycle <= 2; cycle++) {
    for (let k = 0; k < 100; k++) {
      const e = Number((k <= 50 ? 3 + 0.01 * k : 3.5 - 0.01 * (k - 50)).toFixed(2));
      potentials.push(e);
      rows.push([t, e, Number((e - 3.25).toFixed(4)), cycle]);
      t += 10;
    }
  }
  const { columns, rows: all } = withFreq(names, ['time/s', names.voltage, names.current, 'cycle number'], rows);
  return { text: ecLabText(columns, all, ['Cyclic Voltammetry', 'dE/dt 1,000 mV/s']), potentials };
}

const decay = (tau: number) => 1e-3 * Math.exp(-tau / 3) + 1e-5;

/** Two PITT steps (3.65 then 3.75 V, ten 0.5 s records each) with a 6-record rest between. */
function pittFile(names: Names): string {
  const rows: Row[] = [];
  let t = 0;
  const level = (e: number, ns: number) => {
    for (let k = 1; k <= 10; k++) {
      t += 0.5;
      rows.push([1, t, e, decay(k * 0.5) * 1000, ns]);
    }
  };
  level(3.65, 0);
  for (let k = 1; k <= 6; k++) rows.push([3, (t += 1), Number((3.649 - k * 0.0002).toFixed(5)), 0, 1]);
  level(3.75, 2);
  const { columns, rows: all } = withFreq(names, ['mode', 'time/s', names.voltage, names.current, 'Ns'], rows);
  return ecLabText(columns, all, ['Potentiostatic Intermittent Titration Technique']);
}

const caCurrentA = (t: number) => 5e-5 + 4e-5 * Math.exp(-t / 30);

/** Rest at 3.000 V (mode 3, 100–109 s), then 100 s held at 3.010 V (mode 2) from 110 s. */
function caRows(): Row[] {
  const rows: Row[] = [];
  for (let k = 0; k < 10; k++) rows.push([3, 100 + k, 3, 0]);
  for (let k = 0; k < 100; k++) rows.push([2, 110 + k, 3.01, Number((caCurrentA(k + 1) * 1000).toExponential(6))]);
  return rows;
}
function caFile(names: Names): string {
  const { columns, rows } = withFreq(names, ['mode', 'time/s', names.voltage, names.current], caRows());
  return ecLabText(columns, rows, ['Modulo Bat']);
}

/** A linear sweep from 0 to 0.19 V in 10 mV steps; current 0.1 mA × e^(E / 0.05 V). */
function lsvFile(names: Names): string {
  const rows: Row[] = [];
  for (let k = 0; k < 20; k++) rows.push([k, (0.01 * k).toFixed(2), (0.1 * Math.exp((0.01 * k) / 0.05)).toFixed(6)]);
  const { columns, rows: all } = withFreq(names, ['time/s', names.voltage, names.current], rows);
  return ecLabText(columns, all, ['Linear Sweep Voltammetry']);
}

const variants: [string, Names][] = [
  ['<Ewe/V> and <I/mA>', { voltage: '<Ewe/V>', current: '<I/mA>' }],
  ['a freq/Hz column of zeros', { voltage: 'Ewe/V', current: '<I>/mA', freq: 0 }],
];

describe.each(variants)('EC-Lab export with %s', (_label, names) => {
  it('CV: both cycles with their potentials', () => {
    const file = cvFile(names);
    const [curve] = parseCvFileBytes('cv.mpt', enc(file.text));
    expect(curve.cycles).toHaveLength(2);
    const read = curve.cycles.flatMap((c) => c.potentialV);
    expect(read).toEqual(file.potentials);
  });

  it('PITT: the two steps', () => {
    const ds = parsePittDataset('pitt.mpt', enc(pittFile(names)));
    expect(ds.steps.map((s) => s.targetPotentialV)).toEqual([3.65, 3.75]);
    expect(ds.steps[0].tauS).toHaveLength(10);
  });

  it('chronoamperometry: the Modulo Bat transient from the rest end, ΔV from the medians', () => {
    const ds = parseCaTransientBytes(enc(caFile(names)), { fileName: 'bv.mpt' });
    expect(ds.timeS).toHaveLength(100);
    expect(ds.timeS[0]).toBeCloseTo(1, 9);
    expect(ds.rawTimeOffsetS).toBe(109);
    expect(ds.currentA[0]).toBeCloseTo(caCurrentA(1), 10);
    expect(ds.detectedDeltaVMv).toBe(10); // (3.010 − 3.000) V
  });

  it('polarization: all 20 points in V and A', () => {
    const curve = parsePolarizationFileBytes('lsv.mpt', enc(lsvFile(names)));
    expect(curve.potentialV).toHaveLength(20);
    expect(curve.potentialV[19]).toBeCloseTo(0.19, 12);
    expect(curve.rawSignal[0]).toBeCloseTo(1e-4, 12);
  });
});

describe('a PEIS–CA–PEIS sequence export', () => {
  // Spectra (10 kHz … 1 Hz) before and after the chronoamperometry of caRows, freq/Hz 0 on its rows.
  const spectrum = (t0: number): Row[] => [1e4, 1e3, 100, 10, 1].map((f, k) => [f, 1, t0 + k, 3, 0.001]);
  const rows: Row[] = [...spectrum(80), ...caRows().map((r) => [0, ...r]), ...spectrum(220)];
  const text = ecLabText(['freq/Hz', 'mode', 'time/s', '<Ewe/V>', '<I/mA>'], rows, ['Modulo Bat']);

  it('the transference page reads the chronoamperometry and says it skipped the spectra', () => {
    const ds = parseCaTransientBytes(enc(text), { fileName: 'peis-ca-peis.mpt' });
    const alone = parseCaTransientBytes(enc(caFile({ voltage: '<Ewe/V>', current: '<I/mA>' })), { fileName: 'ca.mpt' });
    expect(ds.timeS).toEqual(alone.timeS);
    expect(ds.currentA).toEqual(alone.currentA);
    expect(ds.detectedDeltaVMv).toBe(10);
    expect(ds.warnings[0]).toBe('已跳过 10 行交流阻抗谱记录 (freq/Hz > 0)，仅读取本技术的测量记录。');
  });

  it('a file of spectrum rows only is still refused as impedance', () => {
    const peis = ecLabText(['freq/Hz', 'mode', 'time/s', '<Ewe/V>', '<I/mA>'], spectrum(0), ['Potentio Electrochemical Impedance Spectroscopy']);
    expect(() => parseCaTransientBytes(enc(peis), { fileName: 'peis.mpt' })).toThrow('该 BioLogic .mpt 为交流阻抗谱 (EIS)，请切换至阻抗工作台导入: peis.mpt');
    expect(() => parseCvFileBytes('peis.mpt', enc(peis))).toThrow('交流阻抗谱 (EIS)');
  });
});
