import { describe, expect, it } from 'vitest';
import { screenCcTextHeader } from '../../cc/textScreen';
import { ccServices } from '../../cc/descriptor';
import { kineticsDetectors } from '../../kinetics/routingServices';
import { classifyFileForRouting, isPotentialHeader, isTimeHeader } from './classify';
import { kineticsTargetTab } from './kineticsDetect';

const text = (s: string) => new TextEncoder().encode(s);

/** A 64-byte binary with "IMP" at `at` (or nowhere with -1). */
function bin(at: number, size = 64): Uint8Array {
  const b = new Uint8Array(size).fill(0x20);
  if (at >= 0) b.set(text('IMP'), at);
  return b;
}

function chiCc(): Uint8Array {
  const b = new Uint8Array(128).fill(0x20);
  b.set(text('CP'), 8);
  b.set(text('Chronopotentiometry'), 20);
  return b;
}

describe('classifying one file', () => {
  it.each([
    ['a.NDAX', new Uint8Array(), 'pulse'],
    ['cell.QZPROJECT', new Uint8Array(), 'project'],
    ['old.json', text('{}'), 'project'],
    ['x.bin', bin(31), 'eis'],
    ['x.bin', bin(32), 'unknown'],
    ['x.bin', bin(0, 63), 'unknown'],
    ['x.bin', chiCc(), 'cc'],
    ['run.mpt', text('EC-Lab ASCII FILE\nGalvano Electrochemical Impedance Spectroscopy\n'), 'eis'],
    ['run.mpt', text('EC-Lab ASCII FILE\nmode\tox/red\ttime/s\tEwe/V\t<I>/mA\n'), 'pulse'],
    ['cc.csv', text('Time/s,Potential/V\n0,3.2\n1,3.19\n'), 'cc'],
    ['cc3.csv', text('Time/s,Potential/V,Extra\n0,3.2,1\n'), 'pulse'],
    ['cc3.txt', text('T,E\n0,3.2,1\n'), 'eis'],
    ['ocp.txt', text('Open Circuit Potential - Time\nTime/s, Potential/V\n0, 0.1\n'), 'unknown'],
    ['cycler.csv', text('Cycle,Step Type,Voltage(V),Current(mA),Capacity(mAh)\n1,CC_Chg,3.1,1,0\n'), 'pulse'],
    ['eis.txt', text('Freq/Hz, Z\'/ohm, Z"/ohm\n1000, 1, -1\n'), 'eis'],
    ['chrono.txt', text('Chronopotentiometry\nTime/sec, Potential/V\n0, 3.1\n'), 'cc'],
    ['chrono-i.txt', text('Chronopotentiometry\nTime/sec, Current/A\n0, 0.001\n'), 'pulse'],
    ['notes.docx', text('x'), 'unknown'],
  ])('%s → %s', (name, bytes, domain) => {
    expect(classifyFileForRouting(name, bytes, ccServices.isCcTextHeader)).toBe(domain);
  });

  it('the CC screen takes a two-column time/potential table with quoted, spaced headers', () => {
    expect(screenCcTextHeader('"t (s)"\t"e / v"\n0\t1.2\n').ok).toBe(true);
    expect(screenCcTextHeader('time\tvoltage\n0\t1\t2\n').ok).toBe(false);
    expect(screenCcTextHeader('time, voltage, current/ma\n0,1,2\n').ok).toBe(false);
  });

  it('a header cell of 64,000 quotes is read at once, its quotes trimmed from both ends', () => {
    const quotes = (n: number) => '"'.repeat(n);
    expect(isTimeHeader(`${quotes(32_000)}time/s${quotes(32_000)}`)).toBe(true);
    expect(isPotentialHeader(`${quotes(32_000)}e${quotes(32_000)}`)).toBe(true);
    // Quotes inside the cell: the former end-trim pattern searched again from every one of them.
    expect(isTimeHeader(`time${quotes(64_000)}x`)).toBe(true);
    expect(isPotentialHeader(`e${quotes(64_000)}x`)).toBe(false);
  }, 10_000);
});

describe('kinetics target of a file', () => {
  const d = kineticsDetectors;
  it.each([
    ['cv.csv', 'Cyclic Voltammetry\nPotential/V, Current/A\n0.1, 1e-6\n', 'eis', 'cv'],
    ['sample-lsv.txt', 'Potential/V, Current/A\n0.1, 1e-6\n', 'eis', 'polarization'],
    ['pitt.txt', 'Potentiostatic Intermittent Titration\n', 'eis', 'pitt'],
    ['ca.txt', 'Chronoamperometry\nTime/s, Current/A\n', 'eis', 'transference'],
    ['cycler.csv', 'cycle,step_type,voltage(v),current(ma)\n', 'kinetics', 'cycling'],
    ['cycler.csv', 'cycle,step_type,voltage(v),current(ma)\n', 'eis', null],
    ['numbers.csv', '1,2\n3,4\n', 'eis', null],
  ])('%s with %s active → %s', (name, content, active, tab) => {
    expect(kineticsTargetTab(d, name, text(content), active)).toBe(tab);
  });

  it('headerless numeric tables: two columns, or three with a first value at most 0', () => {
    expect(d.isHeaderlessNumericTable('a.csv', text('1,2\n3,4\n'))).toBe(true);
    expect(d.isHeaderlessNumericTable('a.csv', text('0,2,5\n3,4,6\n'))).toBe(true);
    expect(d.isHeaderlessNumericTable('a.csv', text('1,2,5\n3,4,6\n'))).toBe(false);
    expect(d.isHeaderlessNumericTable('a.csv', text('freq/hz,z\n1,2\n'))).toBe(false);
  });
});
