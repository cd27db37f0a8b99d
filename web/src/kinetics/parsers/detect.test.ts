import { describe, expect, it } from 'vitest';
import {
  looksLikeBareNumericTable,
  looksLikeChronoamperometryFile,
  looksLikeCvFile,
  looksLikeCyclingOrStepTable,
  looksLikePittFile,
  looksLikePolarizationFile,
  normalizeSourcePathKey,
  sourcePathBaseName,
} from './detect';
import { makeChiVoltammetryBin } from './testing/chiBinFixture';

const text = (s: string): Uint8Array => new TextEncoder().encode(s);
const utf16le = (s: string): Uint8Array => {
  const out = new Uint8Array(2 + 2 * s.length);
  out[0] = 0xff;
  out[1] = 0xfe;
  for (let i = 0; i < s.length; i++) {
    out[2 + 2 * i] = s.charCodeAt(i) & 0xff;
    out[3 + 2 * i] = s.charCodeAt(i) >> 8;
  }
  return out;
};
const table = 'Potential/V,Current/A\n0.1,1e-6\n0.2,2e-6\n';
const bin = (tag: string): Uint8Array =>
  makeChiVoltammetryBin({
    tag,
    currents: new Array(20).fill(1e-6),
    eInit: 0,
    eFinal: 0.5,
    eHigh: 0.5,
    eLow: 0,
    scanRateVs: 0.1,
    sampleIntervalV: 0.001,
    segments: 2,
  });

type Kind = 'polarization' | 'cv' | 'pitt' | 'ca' | null;

/** The kind the import gate would pick: the first detector, in its order, that says yes. */
function gate(name: string, bytes: Uint8Array): Kind {
  if (looksLikePolarizationFile(name, bytes)) return 'polarization';
  if (looksLikeCvFile(name, bytes)) return 'cv';
  if (looksLikePittFile(name, bytes)) return 'pitt';
  if (looksLikeChronoamperometryFile(name, bytes)) return 'ca';
  return null;
}

describe('kinetics kind detectors', () => {
  it.each<[string, string, Uint8Array, Kind]>([
    ['CV binary', 'a.bin', bin('CV'), 'cv'],
    ['LSV binary', 'a.bin', bin('LSV'), 'polarization'],
    ['Tafel-tagged binary', 'a.bin', bin('TAFEL'), 'polarization'],
    ['impedance binary', 'a.bin', bin('IMP'), null],
    ['UTF-16 CH Instruments CV text', 'cv.txt', utf16le('Cyclic Voltammetry\r\nScan Rate (V/s) = 0.1\r\n' + table), 'cv'],
    ['header naming a Tafel plot', 't.txt', text('Tafel Plot\n' + table), 'polarization'],
    ['sample-ORR-1600rpm.csv', 'sample-ORR-1600rpm.csv', text(table), 'polarization'],
    ['sample_ORR_1600rpm.csv (underscores join the word)', 'sample_ORR_1600rpm.csv', text(table), null],
    ['corrosion_test.csv (the word counts only inside the file)', 'corrosion_test.csv', text(table), null],
    ['header naming corrosion', 'x.csv', text('# corrosion test\n' + table), 'polarization'],
    ['a note line naming cyclic voltammetry', 'x.txt', text('Note: cyclic voltammetry reference\n' + table), null],
    ['a CV header with a step column', 'x.csv', text('Cyclic Voltammetry\nStep_Index,Potential/V,Current/A\n1,0.1,1e-6\n'), null],
    ['PITT header', 'p.txt', text('Multi-Potential Steps\nTime/sec, Current/A\n'), 'pitt'],
    ['chronoamperometry header', 'c.txt', text('Amperometric i-t Curve\nTime/sec, Current/A\n'), 'ca'],
    ['a CSV named .xlsx', 'a.xlsx', text('Cyclic Voltammetry\n' + table), null],
  ])('%s', (_label, name, bytes, expected) => {
    expect(gate(name, bytes)).toBe(expected);
  });

  it('counts cycling words only outside note lines', () => {
    expect(looksLikeCyclingOrStepTable('x.csv', text('Charge_Cap,Voltage\n'))).toBe(true);
    expect(looksLikeCyclingOrStepTable('x.csv', text('Note: charge_cap below\nVoltage,Current\n'))).toBe(false);
    expect(looksLikeCyclingOrStepTable('x.ndax', new Uint8Array(0))).toBe(true);
  });

  it.each([
    ['two numeric columns', 'a.txt', '0.1\t1e-6\n0.2\t2e-6\n', true],
    ['three columns starting at a value ≤ 0', 'a.csv', '-0.2,1,2\n0.1,3,4\n', true],
    ['three columns starting above 0', 'a.csv', '0.2,1,2\n0.1,3,4\n', false],
    ['two columns after comment lines', 'a.csv', '# exported\n\n1;2\n3;4\n', true],
    ['a table with a header only', 'a.csv', 'Potential,Current\n', false],
    ['an impedance table', 'a.csv', 'freq/Hz,Zreal\n1,2\n', false],
    ['a .mpt file', 'a.mpt', '1\t2\n', false],
  ])('bare numeric table: %s', (_label, name, body, expected) => {
    expect(looksLikeBareNumericTable(name, text(body))).toBe(expected);
  });

  it('keys paths case- and separator-blind', () => {
    expect(normalizeSourcePathKey('  C:\\Data\\Run1.CSV ')).toBe('c:/data/run1.csv');
    expect(sourcePathBaseName('C:\\Data\\Run1.CSV')).toBe('run1.csv');
  });
});
