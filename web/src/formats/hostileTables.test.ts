// @vitest-environment node
// The hostile text tables of ../shared/fixtures/hostile (read there, never copied in) whose
// fault was a number pattern, the cycling reader's bracket pattern or an overlong line: every
// reader answers with the rows it can read or its own refusal, and no exception escapes. The
// hang guard is the test timeout; speed is measured in bench/hostileFiles.bench.ts.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { REAL_FIXTURES } from './realFixtures';
import { normalizeCyclerFile } from '../pulse/canonical/normalize';
import { buildCyclingDatasetSync } from '../kinetics/cycling/dataset';
import { parseCvFileBytes } from '../kinetics/parsers/cv';
import { parsePittDataset } from '../kinetics/parsers/pitt';
import { parseCaTransientBytes } from '../kinetics/parsers/chronoamperometry';
import { parsePolarizationFileBytes } from '../kinetics/parsers/polarization';
import { KineticsParseError } from '../kinetics/parsers/text';
import { parseEisBytesInBrowser } from '../eis/reader/plainWebReader';
import { parseCcPayloadsInBrowser } from '../cc/browserReader';

const HOSTILE = path.resolve(REAL_FIXTURES, '../hostile');
const hostile = (name: string) => new Uint8Array(readFileSync(path.join(HOSTILE, name)));

/** The rows of a pulse reading as [elapsed s, V, A]. */
const pulseRows = (name: string) =>
  normalizeCyclerFile(hostile(name), name).rows.map((r) => [r.elapsedTimeS, r.voltageV, r.currentA]);

const refusal = (read: () => unknown) => {
  try {
    read();
  } catch (err) {
    return err;
  }
  throw new Error('expected a refusal');
};

describe('a 50,000-digit cell: the row is skipped, the others are read', () => {
  it('cycler table and BioLogic: the pulse rows are the one good row', () => {
    // digits_50k.csv: "2,3.6,0.1" (s, V, A); digits_50k.mpt: "2 3.6 1" (s, V, mA); elapsed from the first row kept.
    expect(pulseRows('digits_50k.csv')).toEqual([[0, 3.6, 0.1]]);
    expect(pulseRows('digits_50k.mpt')).toEqual([[0, 3.6, 0.001]]);
  }, 10_000);

  it('cycling: one charge sample of 3.6 V', () => {
    for (const [name, currentMa] of [
      ['digits_50k.csv', 100],
      ['digits_50k.mpt', 1],
    ] as const) {
      const dataset = buildCyclingDatasetSync(name, hostile(name));
      expect(dataset.totalRecords, name).toBe(1);
      expect(dataset.branches.map((b) => [b.polarity, b.voltageV, b.currentMa]), name).toEqual([['charge', [3.6], [currentMa]]]);
    }
  }, 10_000);

  it('CV table: the four good points make the curve', () => {
    const [curve] = parseCvFileBytes('digits_50k_cv.csv', hostile('digits_50k_cv.csv'));
    expect(curve.cycles[0].potentialV).toEqual([0.2, 0.3, 0.4, 0.5]);
    expect(curve.cycles[0].currentA).toEqual([0.1, 0.2, 0.3, 0.2]);
  }, 10_000);

  it.each(['digits_50k.csv', 'digits_50k.mpt'])('kinetics transients refuse %s for too few points', (name) => {
    expect(refusal(() => parsePittDataset(name, hostile(name)))).toBeInstanceOf(KineticsParseError);
    expect(refusal(() => parseCaTransientBytes(hostile(name), { fileName: name }))).toBeInstanceOf(KineticsParseError);
  }, 10_000);
});

describe('65,536 "[" before the header', () => {
  it('the cycling table reads its two rows', () => {
    const dataset = buildCyclingDatasetSync('brackets_65k.csv', hostile('brackets_65k.csv'));
    expect(dataset.branches.map((b) => [b.timeS, b.voltageV, b.currentMa])).toEqual([[[0, 1], [3.5, 3.6], [100, 100]]]);
    expect(pulseRows('brackets_65k.csv')).toEqual([
      [0, 3.5, 0.1],
      [1, 3.6, 0.1],
    ]);
  }, 10_000);
});

describe('a 4 MB line is no table line', () => {
  const name = 'one_4MB_line.csv';
  it('the cycler and cycling tables find no header', () => {
    expect(() => normalizeCyclerFile(hostile(name), name)).toThrow('cycler_tabular_header_not_found');
    expect(() => buildCyclingDatasetSync(name, hostile(name))).toThrow('cycler_tabular_header_not_found');
  }, 10_000);

  it('PITT, chronoamperometry, CV and polarization refuse it with their own texts', () => {
    const bytes = hostile(name);
    const pitt = refusal(() => parsePittDataset(name, bytes));
    expect(pitt).toBeInstanceOf(KineticsParseError);
    expect((pitt as Error).message).toMatch(/^未能识别 PITT 数据表头/);
    const ca = refusal(() => parseCaTransientBytes(bytes, { fileName: name }));
    expect(ca).toBeInstanceOf(KineticsParseError);
    expect((ca as Error).message).toMatch(/^未能识别恒电位极化表头/);
    expect(refusal(() => parseCvFileBytes(name, bytes))).toBeInstanceOf(KineticsParseError);
    expect(refusal(() => parsePolarizationFileBytes(name, bytes))).toBeInstanceOf(KineticsParseError);
  }, 10_000);

  it('inside an EC-Lab export, an overlong row is skipped by every reader of .mpt files', () => {
    const rows: string[] = [];
    for (let k = 0; k < 40; k++) {
      const step = Math.floor(k / 10);
      rows.push(['1', String(k), (3.6 + 0.01 * step).toFixed(2), (0.5 / Math.sqrt((k % 10) + 1)).toFixed(5), String(step)].join('\t'));
    }
    const mpt = (body: string[]) =>
      new TextEncoder().encode(['EC-Lab ASCII FILE', 'Nb header lines : 4', '', 'mode\ttime/s\tEwe/V\t<I>/mA\tNs', ...body].join('\n') + '\n');
    const clean = mpt(rows);
    // A row that would read (time 19.5 s) but for its 70,000 trailing tabs.
    const damaged = mpt([...rows.slice(0, 20), '1\t19.5\t3.61\t0.2\t1' + '\t'.repeat(70_000), ...rows.slice(20)]);
    const readers: [string, (bytes: Uint8Array) => unknown][] = [
      ['pulse', (b) => normalizeCyclerFile(b, 'x.mpt').rows.map((r) => [r.elapsedTimeS, r.voltageV, r.currentA])],
      ['pitt', (b) => parsePittDataset('x.mpt', b).steps.map((st) => st.targetPotentialV)],
      ['chronoamperometry', (b) => parseCaTransientBytes(b, { fileName: 'x.mpt' }).currentA],
      ['cv', (b) => parseCvFileBytes('x.mpt', b).map((c) => c.cycles.map((y) => y.potentialV))],
    ];
    for (const [reader, read] of readers) expect(read(damaged), reader).toEqual(read(clean));
  }, 10_000);

  it('the impedance reader answers without a spectrum from the long line', () => {
    const result = parseEisBytesInBrowser(name, hostile(name));
    // Only the two-field lines after it remain; they are no impedance table.
    expect(result.ok).toBe(false);
  }, 10_000);
});

describe('header lines with 65,000-character runs after a known label', () => {
  // Each run is where a pattern with two quantifiers over the same characters would try every
  // split of it: quadratic, seconds per line. The hang guard is the test timeout.
  const enc = (lines: string[]) => new TextEncoder().encode(lines.join('\n') + '\n');
  const blanks = ' '.repeat(65_000);
  const answers = (read: () => unknown) => {
    try {
      read();
    } catch (err) {
      if (!(err instanceof KineticsParseError) && !/^[a-z]+(_[a-z0-9]+)+/.test((err as Error).message)) throw err;
    }
  };
  const rows = Array.from({ length: 12 }, (_, k) => `${k},${(3 + k * 0.01).toFixed(2)},${(1 - k * 0.05).toFixed(2)}`);

  it('chronoamperometry: unit-in-parentheses values and trailing comments', () => {
    const table = enc([`dt${blanks}x`, `dt (${blanks}x`, `a${blanks}b`, 'Time/s,Potential/V,Current/mA', ...rows]);
    expect(parseCaTransientBytes(table, { fileName: 'ca.csv' }).timeS).toHaveLength(12);
    const mpt = enc(['EC-Lab ASCII FILE', 'Nb header lines : 6', '', `Ei (V)${blanks}x`, `dt (s)${blanks}x`, 'mode\ttime/s\tEwe/V\t<I>/mA', ...rows.map((r) => '1\t' + r.replace(/,/g, '\t'))]);
    answers(() => parseCaTransientBytes(mpt, { fileName: 'ca.mpt' }));
  }, 10_000);

  it('CV, PITT and polarization: area, scan rate and unit cells', () => {
    const cv = enc([`Area: 1${blanks}x`, `Scan Rate (${blanks}x`, `Scan Rate${blanks}x`, 'Potential/V,Current/mA', ...rows.map((r) => r.slice(r.indexOf(',') + 1))]);
    expect(parseCvFileBytes('cv.csv', cv)[0].cycles.flatMap((c) => c.potentialV)).toHaveLength(12);
    answers(() => parsePolarizationFileBytes('lsv.csv', cv));
    const pitt = enc([`Area: 1${blanks}x`, `time/s,Ewe/V,current ${')'.repeat(65_000)}x`, `s,V,${')'.repeat(65_000)}x`, ...rows]);
    answers(() => parsePittDataset('pitt.csv', pitt));
  }, 10_000);

  it('cycler and cycling tables: active mass in the preamble', () => {
    const table = enc([`active mass${blanks}x`, `Active mass (mg)${blanks}x`, 'Time(s),Voltage(V),Current(mA)', ...rows]);
    expect(normalizeCyclerFile(table, 't.csv').rows).toHaveLength(12);
    expect(buildCyclingDatasetSync('t.csv', table).totalRecords).toBe(12);
  }, 10_000);

  it('constant-current text: a field of quotes', () => {
    const text = enc(['Time/s,Potential/V', '0,3.0', '1,3.1', `2,1${'"'.repeat(65_000)}x`]);
    expect(parseCcPayloadsInBrowser([{ name: 'cc.txt', bytes: text }])[0].voltage_v).toEqual([3.0, 3.1]);
  }, 10_000);
});
