import { describe, expect, it } from 'vitest';
import { ChiBinBuilder } from '../testing/chiBinBuilder';
import { detectImpedanceColumns, hertzFactor, ohmFactor, parseBiologicEisText, parseEisBytesInBrowser, type ReadResult } from './plainWebReader';

const utf8 = (text: string) => new TextEncoder().encode(text);

function read(name: string, bytes: Uint8Array) {
  const r = parseEisBytesInBrowser(name, bytes);
  if (!r.ok) throw new Error(r.error);
  if (!('spectrum' in r)) throw new Error(`${name}: ${r.sweeps.length} sweeps`);
  return r.spectrum;
}

function errorOf(r: ReadResult | null): string {
  if (r === null || r.ok) throw new Error('expected a failure');
  return r.error;
}

/** Float32 rounding of a value, as a binary file stores it. */
const f32 = (v: number) => Math.fround(v);

describe('CH Instruments binaries', () => {
  it('takes the first qualifying count (606 before 614) and reads that many records from the end', () => {
    const b = new ChiBinBuilder(1024).putU16(606, 4).putU16(614, 61);
    for (let k = 0; k < 70; k++) b.record(1000 - k, 10 + k, -(1 + k));
    const s = read('cell.bin', b.build());
    expect(s.freq_hz).toHaveLength(61);
    expect(s.freq_hz[0]).toBe(1000 - 9);
    expect(s.z_real_ohm[60]).toBe(79);
    expect(s.metadata).toEqual({
      file_path: 'cell.bin', technique: 'A.C. Impedance', instrument_model: 'CHI', acquired_at: null, note: '', header: {}, source_format: 'bin',
    });
  });

  it('refuses a count whose records would not fit in the file', () => {
    const b = new ChiBinBuilder(900 - 16 * 10).putU16(606, 0).putU16(614, 60);
    for (let k = 0; k < 10; k++) b.record(100 - k, 1, -1);
    const bytes = b.build();
    expect(bytes.length).toBe(900);
    expect(errorOf(parseEisBytesInBrowser('x.bin', bytes))).toBe('无法识别辰华 EIS 二进制点数: x.bin');
  });

  it('skips bad records, keeps file order, reads the model tag and recognises "IMP" data under any name', () => {
    const b = new ChiBinBuilder(1024).putText(70, 'CHI604E and CHI660E').putU16(606, 5);
    b.record(0.1, 3, -2).record(-1, 3, -2).record(10, Number.NaN, 1).record(100, 2.5, 0.75).record(1000, 2, 1);
    const s = read('S1_rising.dat', b.build());
    expect(s.freq_hz).toEqual([f32(0.1), 100, 1000]);
    expect(s.z_mod_ohm[1]).toBeCloseTo(Math.hypot(2.5, 0.75), 12);
    expect(s.phase_deg[0]).toBeCloseTo((Math.atan2(-2, 3) * 180) / Math.PI, 12);
    expect(s.metadata.instrument_model).toBe('CHI660E');
    expect(s.metadata.source_format).toBe('bin');
  });

  it('fails without a single usable record', () => {
    const b = new ChiBinBuilder(1024).putU16(606, 5);
    for (let k = 0; k < 5; k++) b.record(0, 1, 1);
    expect(errorOf(parseEisBytesInBrowser('z.BIN', b.build()))).toBe('未从辰华 EIS 二进制文件中解析到有效阻抗频点: z.BIN');
  });
});

describe('unit factors', () => {
  it.each<[string, number]>([
    ['freq/Hz', 1], ['Frequency (kHz)', 1e3], ['f [MHz]', 1e6], ['f_mHz', 1e-3], ['Freq (µHz)', 1e-6], ['Freq', 1], ['freq/Hzx', 1], ['x_Ghz', 1e9],
    ['Freq(aHz)', 1],
  ])('hertz: %s → %s', (cell, factor) => {
    expect(hertzFactor(cell)).toBe(factor);
  });

  it.each<[string, number]>([
    ['Re(Z)/Ohm', 1], ["Z' (kOhm)", 1e3], ["-Z'' (kohms)", 1e3], ['Z/mΩ', 1e-3], ['|Z| (MΩ)', 1e6], ['Z ohm-cm', 1], ['Zreal', 1],
    ['Z (kΩ·cm²)', 1e3], ["Z' [µohm]", 1e-6],
  ])('ohm: %s → %s', (cell, factor) => {
    expect(ohmFactor(cell)).toBe(factor);
  });
});

describe('detectImpedanceColumns', () => {
  it.each<[string, string, Partial<NonNullable<ReturnType<typeof detectImpedanceColumns>>> | null]>([
    ['semicolon, units and a negated imaginary part', "Frequency (kHz);Z' (kOhm);-Z'' (kOhm)", { delimiter: ';', freqCol: 0, realCol: 1, imagCol: 2, freqFactor: 1e3, realFactor: 1e3, imagFactor: 1e3, imagNegated: true }],
    ['columns in another order with modulus and phase', "-Phase/deg\tZim\tFreq\tZre\t|Z|", { delimiter: '\t', freqCol: 2, realCol: 3, imagCol: 1, imagNegated: false, modCol: 4, phaseCol: 0, phaseNegated: true }],
    ['a negated imaginary column replaces an earlier plain one', "f,Z',Z'',-Z''", { freqCol: 0, realCol: 1, imagCol: 3, imagNegated: true }],
    ['defaults for unnamed columns; a defaulted imaginary column negated by its "-"', 'f b -c', { delimiter: 'whitespace', freqCol: 0, realCol: 1, imagCol: 2, imagNegated: true }],
    ['two columns that coincide give no layout', 'idx,Freq,|Z|', null],
    ['an index column, then columns named Freq, Real and Imag', ',Freq,Real,Imag', { freqCol: 1, realCol: 2, imagCol: 3 }],
    ['a header naming none of frequency, Z′ and Z″ gives none', 'a b -c', null],
    ['fewer than three fields', 'freq,Zre', null],
    ['an empty line', '\uFEFF  ', null],
  ])('%s', (_name, line, expected) => {
    const layout = detectImpedanceColumns(line);
    if (expected === null) expect(layout).toBeNull();
    else expect(layout).toMatchObject(expected);
  });
});

describe('text files', () => {
  it('reads a generic table with units, scaling and the sign change', () => {
    const s = read('t.csv', utf8("Frequency (kHz);Z' (kOhm);-Z'' (kOhm)\n1;0.1;0.02\n0.5;0.2;0\n"));
    expect(s.freq_hz).toEqual([1000, 500]);
    expect(s.z_real_ohm).toEqual([100, 200]);
    expect(s.z_imag_ohm).toEqual([-20, 0]);
    expect(Object.is(s.z_imag_ohm[1], -0)).toBe(false);
  });

  it('reads a headerless comma table; the extension alone decides csv or txt', () => {
    const text = '1000,5,-1\n100,6,-2.5\n';
    expect(read('plain.csv', utf8(text)).metadata.source_format).toBe('csv');
    const tsv = read('plain.tsv', utf8(text));
    // A plain table names no instrument, and none is made up for it.
    expect(tsv.metadata).toMatchObject({ source_format: 'txt', instrument_model: '', technique: 'A.C. Impedance' });
    expect(tsv.z_imag_ohm).toEqual([-1, -2.5]);
  });

  it('reads CH Instruments text two lines below "Freq/Hz", taking |Z| and phase from the file', () => {
    const text = 'A.C. Impedance\r\nInstrument Model:  CHI660E\r\n\r\nFreq/Hz, Z\'/ohm, Z"/ohm, Z/ohm, Phase/deg\r\n\r\n1e4, 10, -1, 10.06, -5.7\r\n1e3 12 -3\r\nbad\r\n0, 1, 1\r\n';
    const s = read('chi.txt', utf8(text));
    expect(s.freq_hz).toEqual([1e4, 1e3]);
    expect(s.z_mod_ohm[0]).toBe(10.06);
    expect(s.phase_deg[0]).toBe(-5.7);
    expect(s.z_mod_ohm[1]).toBeCloseTo(Math.hypot(12, -3), 12);
  });

  it('turns |Z| and phase columns into Z′ and Z″ (phase in degrees, with the header\'s sign change)', () => {
    // Exact truth: |Z| = 5 at −53.130102354156° is 3 − 4j; √2 at −45° is 1 − 1j.
    const cases: [string, string, number, number][] = [
      ['frequency,|Z|,-phase', '100,5,53.13010235415598', 3, -4],
      ['Freq,Zmod,Zphz', '100,1.4142135623730951,-45', 1, -1],
      ['Frequency (Hz),|Z| (kohm),Phase (deg)', '100,2,-90', 0, -2000],
      ["freq\tZ'\t|Z|\tphase", '100\t3\t5\t-53.13010235415598', 3, -4],
    ];
    for (const [header, row, re, im] of cases) {
      const s = read('p.csv', utf8(`${header}\n${row}\n`));
      expect(s.z_real_ohm[0], header).toBeCloseTo(re, 9);
      expect(s.z_imag_ohm[0], header).toBeCloseTo(im, 9);
    }
  });

  it('refuses headers that name no impedance column, or whose columns cannot be told apart', () => {
    const cycler = `DataPoint,Cycle Index,Step Index,Current(A),Voltage(V)\n${'1,1,1,0.5,3.7\n'.repeat(5)}`;
    expect(errorOf(parseEisBytesInBrowser('c.csv', utf8(cycler)))).toBe('表头中未找到阻抗列（频率、Z′、Z″）: c.csv');
    for (const header of ["freq,|Z|,Z''", "|Z|,Z',Z''"]) {
      expect(errorOf(parseEisBytesInBrowser('a.csv', utf8(`${header}\n1,2,3\n`))), header).toBe(
        '无法从表头区分阻抗列（请标明 Z′ 与 Z″，或同时标明 |Z| 与相位）: a.csv',
      );
    }
  });

  it('changes the sign of a real column named with a minus', () => {
    expect(read('m.csv', utf8("freq,-Z',-Z''\n100,-3,4\n10,0,1\n")).z_real_ohm).toEqual([3, 0]);
    expect(read('m.mpt', utf8('freq/Hz\t-Re(Z)/Ohm\t-Im(Z)/Ohm\n100\t-3\t4\n')).z_real_ohm).toEqual([3]);
  });

  it('replaces |Z| and phase values that contradict Z′ and Z″, keeps rounded ones', () => {
    const phase = (Math.atan2(-4, 3) * 180) / Math.PI;
    const mpt = 'EC-Lab ASCII FILE\nfreq/Hz\tRe(Z)/Ohm\t-Im(Z)/Ohm\t|Z|/Ohm\tPhase(Z)/deg\n';
    const cases: [string, string, number, number][] = [
      ['BioLogic zeros', `${mpt}100\t3\t4\t0\t0\n`, 5, phase],
      ['BioLogic rounded values kept', `${mpt}100\t3\t4\t5.02\t-53.4\n`, 5.02, -53.4],
      ['sign-flipped phase', `${mpt}100\t3\t4\t5\t53.13\n`, 5, phase],
      ['plain table', "freq,z',z'',|z|,phase\n100,3,-4,50,-5.3\n", 5, phase],
    ];
    for (const [name, text, mod, ph] of cases) {
      const s = read('t.mpt', utf8(text));
      expect(s.z_mod_ohm[0], name).toBeCloseTo(mod, 12);
      expect(s.phase_deg[0], name).toBeCloseTo(ph, 12);
    }
  });

  it('reads text that is not UTF-8 as Windows-1252, so a micro sign keeps its factor', () => {
    const bytes = Uint8Array.from([...utf8("freq,Z' ("), 0xb5, ...utf8("Ohm),Z'' ("), 0xb5, ...utf8('Ohm)\n100,3,-4\n')]);
    const s = read('u.csv', bytes);
    expect(s.z_real_ohm[0]).toBeCloseTo(3e-6, 18);
    expect(s.z_imag_ohm[0]).toBeCloseTo(-4e-6, 18);
  });

  it('fails with the file name when nothing is read', () => {
    expect(errorOf(parseEisBytesInBrowser('notes.txt', utf8('hello world\n')))).toBe('未解析到有效阻抗频点: notes.txt');
  });
});

describe('BioLogic EC-Lab text', () => {
  const mpt = (third: string, extra = '') =>
    `EC-Lab ASCII FILE\nNb header lines : 6\n\nPotentio Electrochemical Impedance Spectroscopy\nDevice : SP-240\nComments : \n${extra}freq/Hz\tRe(Z)/Ohm\t${third}\t|Z|/Ohm\tPhase(Z)/deg\n2,5E+003\t10\t0,5\t\t-2.86\n100\t12\t-3\t12.37\t\n`;

  it('negates a -Im(Z) column, reads decimal commas and the header', () => {
    const s = read('peis.txt', utf8(mpt('-Im(Z)/Ohm')));
    expect(s.freq_hz).toEqual([2500, 100]);
    expect(s.z_imag_ohm).toEqual([-0.5, 3]);
    expect(s.z_mod_ohm[0]).toBeCloseTo(Math.hypot(10, 0.5), 12);
    expect(s.z_mod_ohm[1]).toBe(12.37);
    expect(s.phase_deg[0]).toBe(-2.86);
    expect(s.phase_deg[1]).toBeCloseTo((Math.atan2(3, 12) * 180) / Math.PI, 12);
    expect(s.metadata).toMatchObject({
      technique: 'Potentio Electrochemical Impedance Spectroscopy',
      instrument_model: 'SP-240',
      note: '',
      source_format: 'mpt',
      acquired_at: null,
      header: { 'Nb header lines': '6', Device: 'SP-240', Comments: '' },
    });
  });

  it('keeps the sign of an Im(Z) column', () => {
    expect(read('peis.mpt', utf8(mpt('Im(Z)/Ohm'))).z_imag_ohm).toEqual([0.5, -3]);
  });

  it('refuses a marked file without impedance columns, and passes unmarked text on', () => {
    expect(errorOf(parseBiologicEisText('cp.mpt', 'EC-Lab ASCII FILE\nmode\ttime/s\tEwe/V\n1\t2\t3\n'))).toBe(
      'BioLogic EC-Lab 文件缺少 EIS 阻抗列 (freq/Hz, Re(Z)/Im(Z)): cp.mpt',
    );
    expect(parseBiologicEisText('t.txt', 'f,Z\',Z\'\'\n1,2,3\n')).toBeNull();
    expect(errorOf(parseBiologicEisText('x.mpt', 'freq/Hz\tRe(Z)/Ohm\n1\t2\n'))).toBe('BioLogic EC-Lab 文件缺少必要的 freq/Hz / Re(Z) / Im(Z) 列: x.mpt');
  });

  it('decodes GB18030 text', () => {
    const head = utf8('EC-Lab ASCII FILE\nComments : ');
    const gb = Uint8Array.from([239, 174, 181, 231, 179, 216, 209, 249, 198, 183]); // 锂电池样品
    const tail = utf8('\nfreq/Hz\tRe(Z)/Ohm\t-Im(Z)/Ohm\n1000\t5\t1\n');
    const s = read('gb.mpt', Uint8Array.from([...head, ...gb, ...tail]));
    expect(s.metadata.note).toBe('锂电池样品');
  });
});

describe('decimal commas and index columns', () => {
  it('reads decimal commas where the fields are not separated by commas, refuses them where they are', () => {
    const tab = read('t.csv', utf8("f\tZ'\tZ''\n10000,5\t109,25\t-26,5\n1000\t110,75\t-30\n"));
    expect([tab.freq_hz, tab.z_real_ohm, tab.z_imag_ohm]).toEqual([[10000.5, 1000], [109.25, 110.75], [-26.5, -30]]);
    expect(errorOf(parseEisBytesInBrowser('c.csv', utf8("f,Z',Z''\n10000,5,109,25,-26,5\n")))).toBe(
      '逗号分隔的表格中数值使用小数逗号，无法区分小数点与分隔符: c.csv',
    );
    // A trailing comma is no decimal comma.
    expect(read('t.csv', utf8("f,Z',Z''\n10000,109,-26,\n")).z_real_ohm).toEqual([109]);
  });

  it('reads a table whose first column is an index and whose columns are named Freq, Real and Imag', () => {
    const s = read('z.csv', utf8(',Freq,Real,Imag\n0,0.01,59.2,0.59\n1,0.0126,59.6,-1.1\n'));
    expect([s.freq_hz, s.z_real_ohm, s.z_imag_ohm]).toEqual([[0.01, 0.0126], [59.2, 59.6], [0.59, -1.1]]);
    expect(s.metadata.instrument_model).toBe('');
  });
});
