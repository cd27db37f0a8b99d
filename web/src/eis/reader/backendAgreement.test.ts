// The page's own reader against the back end's, on the same files: the real instrument files of
// the shared fixtures and a synthetic CH Instruments binary. The back end is the built program
// (`nerovix call parse_file`); without it these tests are skipped.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { chiBinarySpectrum } from '../testing/chiBinBuilder';
import type { SpectrumData } from '../types';
import { parseEisBytesInBrowser } from './plainWebReader';

const REPO = path.resolve(__dirname, '../../../..');
const FIXTURES = path.resolve(REPO, '../shared/fixtures/real');
const PROGRAM = process.env.NEROVIX_BIN ?? path.join(REPO, 'build', 'app', 'nerovix');
const HAVE_PROGRAM = existsSync(PROGRAM);
const HAVE_FIXTURES = existsSync(FIXTURES);

type BackendAnswer = { ok: true; spectrum: SpectrumData } | { ok: false; error: string };

function parseWithBackend(file: string): BackendAnswer {
  const run = spawnSync(PROGRAM, ['call', 'parse_file'], { input: JSON.stringify({ path: file }), encoding: 'utf8', timeout: 60_000 });
  if (run.status === 0) return { ok: true, spectrum: JSON.parse(run.stdout) as SpectrumData };
  return { ok: false, error: `${run.stdout}${run.stderr}`.trim() };
}

const baseName = (p: string) => p.replace(/^.*[\\/]/, '');

/** Relative closeness for values the two readers compute themselves (|Z|, phase). */
function expectClose(actual: readonly number[], expected: readonly number[], what: string) {
  expect(actual.length, what).toBe(expected.length);
  actual.forEach((v, i) => {
    const tol = 1e-12 * Math.max(1, Math.abs(expected[i]));
    if (!(Math.abs(v - expected[i]) <= tol)) expect.fail(`${what}[${i}]: ${v} vs ${expected[i]}`);
  });
}

/** What both readers must agree on for every file both of them read. */
function expectSameData(browser: SpectrumData, backend: SpectrumData) {
  expect(browser.freq_hz).toEqual(backend.freq_hz);
  expect(browser.z_real_ohm).toEqual(backend.z_real_ohm);
  expect(browser.z_imag_ohm).toEqual(backend.z_imag_ohm);
  expectClose(browser.z_mod_ohm, backend.z_mod_ohm, '|Z|');
  expectClose(browser.phase_deg, backend.phase_deg, 'phase');
  expect(baseName(browser.metadata.file_path)).toBe(baseName(backend.metadata.file_path));
  expect(browser.metadata.source_format).toBe(backend.metadata.source_format);
}

// The impedance files among the shared fixtures, and one BioLogic file of another technique that
// both readers must refuse.
const REAL_FILES = [
  'impedance.py/exampleDataCHInstruments.txt',
  'impedance.py/exampleDataBioLogic.mpt',
  'impedance.py/exampleData.csv',
  'yadg/peis.mpt',
  'yadg/cp.mpt',
  'pyDRTtools/1ZARC.csv',
  'pyDRTtools/zarc_data.txt',
  'pyimpspec/data-comma.csv',
  'pyimpspec/data-comma-decimal-separator.csv',
  'pyimpspec/data-semicolon.csv',
];

const reason = !HAVE_PROGRAM
  ? `skipped: the program ${PROGRAM} is not built (cmake --build build --target nerovix)`
  : !HAVE_FIXTURES
    ? `skipped: the shared fixtures ${FIXTURES} are missing`
    : '';

describe.skipIf(reason !== '')(`plain-web reader agrees with the back end ${reason}`, () => {
  let scratch: string | null = null;
  afterAll(() => {
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it.each(REAL_FILES)('%s', (relative) => {
    const file = path.join(FIXTURES, relative);
    const browser = parseEisBytesInBrowser(baseName(file), new Uint8Array(readFileSync(file)));
    const backend = parseWithBackend(file);
    // Files one reader refuses the other must refuse too.
    expect(browser.ok, browser.ok ? '' : browser.error).toBe(backend.ok);
    if (!browser.ok || !backend.ok) return;
    expect(browser.spectrum.freq_hz.length).toBeGreaterThan(10);
    expectSameData(browser.spectrum, backend.spectrum);
    if (backend.spectrum.metadata.source_format === 'mpt') {
      // BioLogic metadata: both read technique, device and comments from the head.
      const { technique, instrument_model, note, header } = browser.spectrum.metadata;
      expect({ technique, instrument_model, note }).toEqual({
        technique: backend.spectrum.metadata.technique,
        instrument_model: backend.spectrum.metadata.instrument_model,
        note: backend.spectrum.metadata.note,
      });
      for (const [key, value] of Object.entries(header)) expect(backend.spectrum.metadata.header[key], key).toBe(value);
    }
  });

  it('a synthetic CH Instruments binary', () => {
    scratch = mkdtempSync(path.join(tmpdir(), 'nerovix-eis-bin-'));
    const file = path.join(scratch, 'S1_EIS_3p70V.bin');
    const bytes = chiBinarySpectrum(40, 'CHI660E');
    writeFileSync(file, bytes);
    const browser = parseEisBytesInBrowser(baseName(file), bytes);
    const backend = parseWithBackend(file);
    if (!browser.ok || !backend.ok) throw new Error(`browser: ${JSON.stringify(browser).slice(0, 200)}; back end: ${JSON.stringify(backend).slice(0, 200)}`);
    expectSameData(browser.spectrum, backend.spectrum);
    expect(browser.spectrum.freq_hz).toHaveLength(40);
    expect(browser.spectrum.metadata.technique).toBe(backend.spectrum.metadata.technique);
    expect(browser.spectrum.metadata.instrument_model).toBe('CHI660E');
    expect(backend.spectrum.metadata.instrument_model).toBe('CHI660E');
    // The back end reads the acquisition time; the page does not.
    expect(backend.spectrum.metadata.acquired_at).toBe('2023-05-17T14:03:09');
    expect(browser.spectrum.metadata.acquired_at).toBeNull();
  });
});
