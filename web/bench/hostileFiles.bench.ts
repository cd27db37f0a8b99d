// @vitest-environment node
// Every file of ../shared/fixtures/hostile and ../shared/fixtures/hostile-2 read by the reader(s)
// its README names, each reading in a fresh process (bench/hostileRunner.ts, bundled once) so
// that its time and peak resident memory are its own, and two large tables made here in a
// temporary folder (too large to keep): a workbook of 1,600,000 rows and a CSV of 3,000,000 rows,
// both beyond what a table may hold, which must be refused quickly, and a project of a year's work,
// which must open (its time and memory are printed). Goal: about 1 s per MB of file at most, each
// file of the second set within 1 s, all under 300 MB. A reading still running
// after NEROVIX_HOSTILE_TIMEOUT_S seconds (default 120) is stopped and reported; a child is limited
// to a 3 GB heap so that a runaway reading fails rather than takes the machine.
// Run: cd web && npx vitest bench --run bench/hostileFiles.bench.ts
// (NEROVIX_HOSTILE_ONLY=text reads only the files whose name holds the text.)
// The printed table has, per reading: file size, time, s/MB, peak and start memory, the answer.
import { spawnSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, readdirSync, rmSync, statSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Zip, ZipDeflate, strToU8 } from 'fflate';
import { build } from 'vite';
import { bench, describe } from 'vitest';
import { REAL_FIXTURES } from '../src/formats/realFixtures';
import { buildCyclingDatasetSync } from '../src/kinetics/cycling/dataset';
import { createEmptyKineticsState } from '../src/kinetics/state/kineticsState';
import { buildUnifiedProjectArchive, type UnifiedProjectState } from '../src/shell/project/projectFile';
import type { HostileReader } from './hostileRunner';

const HOSTILE = path.resolve(REAL_FIXTURES, '../hostile');
const HOSTILE_2 = path.resolve(REAL_FIXTURES, '../hostile-2');
const ONLY = process.env.NEROVIX_HOSTILE_ONLY ?? '';
const TIMEOUT_S = Number(process.env.NEROVIX_HOSTILE_TIMEOUT_S ?? 120);
const GOAL_S_PER_MB = 1;
const GOAL_PEAK_MB = 300;
/** Files of the second set, and the two made here, are answered within this many seconds whatever their size. */
const GOAL_SECOND_SET_S = 1;

// The readers each file reaches, as the folders' READMEs list them.
function readersOf(file: string): HostileReader[] {
  if (file === 'xlsx_inflates_1100MB.xlsx') return ['cycler table'];
  if (file.startsWith('table_')) return ['cycler table', 'cycling'];
  if (file === 'project_year_of_work.qzproject') return ['unified project'];
  if (file.endsWith('.xlsx')) return ['cycler table', 'cycling'];
  if (file.endsWith('.ndax')) return ['cycler table', 'cycling'];
  if (file.endsWith('.qzproject')) return ['unified project'];
  if (file.startsWith('cv_')) return ['cv'];
  if (file === 'digits_50k_cv.csv') return ['cv', 'pitt', 'chronoamperometry', 'impedance'];
  if (file.startsWith('digits_50k')) return ['cycler table', 'cycling', 'pitt', 'chronoamperometry'];
  if (file === 'brackets_65k.csv') return ['cycling', 'cycler table'];
  if (file === 'one_4MB_line.csv') return ['pitt', 'chronoamperometry', 'cv', 'cycler table', 'cycling', 'impedance'];
  if (file === 'time_1e308.csv') return ['cycling', 'cycler table'];
  if (file === 'ca_potential_nan.csv') return ['chronoamperometry'];
  return ['cycler table', 'cycling']; // time_goes_backwards.csv, negative_time.mpt
}

const listed = (dir: string, set: 1 | 2) =>
  readdirSync(dir)
    .filter((f) => !/readme/i.test(f) && f.includes(ONLY))
    .sort()
    .map((f) => ({ file: f, full: path.join(dir, f), set }));

const largeDir = mkdtempSync(path.join(tmpdir(), 'nerovix-hostile-large-'));

/** Writes a workbook of `rows` rows × 3 numbers (header included), streamed; with the sheet's
 *  extent declared before its rows, as workbook writers put it, or without. */
async function writeLargeWorkbook(full: string, rows: number, extent: boolean): Promise<void> {
  const fd = openSync(full, 'w');
  const zip = new Zip((err, chunk) => {
    if (err) throw err;
    writeSync(fd, chunk);
  });
  const add = (name: string, text: string) => {
    const entry = new ZipDeflate(name, { level: 6 });
    zip.add(entry);
    entry.push(strToU8(text), true);
  };
  add('xl/workbook.xml', '<workbook xmlns:r="r"><sheets><sheet name="Record" sheetId="1" r:id="rId1"/></sheets></workbook>');
  add('xl/_rels/workbook.xml.rels', '<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>');
  const sheet = new ZipDeflate('xl/worksheets/sheet1.xml', { level: 6 });
  zip.add(sheet);
  const dimension = extent ? `<dimension ref="A1:C${rows}"/>` : '';
  sheet.push(strToU8(`<worksheet>${dimension}<sheetData><row r="1">` + '<c t="inlineStr"><is><t>Total Time(s)</t></is></c>' +
    '<c t="inlineStr"><is><t>Voltage(V)</t></is></c><c t="inlineStr"><is><t>Current(mA)</t></is></c></row>'));
  const BATCH = 20_000;
  for (let r = 2; r <= rows; r += BATCH) {
    let text = '';
    for (let k = r; k < Math.min(r + BATCH, rows + 1); k++) text += `<row r="${k}"><c><v>${k - 2}</v></c><c><v>3.5</v></c><c><v>1</v></c></row>`;
    sheet.push(strToU8(text));
  }
  sheet.push(strToU8('</sheetData></worksheet>'), true);
  zip.end();
  closeSync(fd);
}

/** Writes a CSV of a header and `rows` cycler records, streamed. */
function writeLargeCsv(full: string, rows: number): void {
  const fd = openSync(full, 'w');
  writeSync(fd, 'Total Time(s),Voltage(V),Current(mA),Cycle\n');
  const BATCH = 50_000;
  for (let r = 0; r < rows; r += BATCH) {
    let text = '';
    for (let k = r; k < Math.min(r + BATCH, rows); k++) text += `${k},${(3 + (k % 1000) / 1000).toFixed(3)},1.5,${1 + Math.floor(k / 100_000)}\n`;
    writeSync(fd, text);
  }
  closeSync(fd);
}

const large: { file: string; full: string; set: 'made' }[] = [];
const make = async (file: string, write: (full: string) => void | Promise<void>) => {
  if (!file.includes(ONLY)) return;
  const full = path.join(largeDir, file);
  await write(full);
  large.push({ file, full, set: 'made' });
};
/**
 * A project of a year's work, which must open: 500 spectra of 200 points, 200 CC curves of 5,000
 * points, 50 cycling datasets of 100,000 points (each read by the cycling reader from a table of
 * 25 charge and discharge cycles).
 */
async function writeYearProject(full: string): Promise<void> {
  const spectra = Array.from({ length: 500 }, (_, k) => {
    const f = Array.from({ length: 200 }, (_, i) => 1e5 * 10 ** (-i / 25));
    const re = f.map((x) => 0.05 + 0.1 / (1 + (x / 300) ** 2) + k * 1e-6);
    const im = f.map((x) => (-0.1 * (x / 300)) / (1 + (x / 300) ** 2));
    return {
      freq_hz: f,
      z_real_ohm: re,
      z_imag_ohm: im,
      z_mod_ohm: re.map((r, i) => Math.hypot(r, im[i])),
      phase_deg: re.map((r, i) => (Math.atan2(im[i], r) * 180) / Math.PI),
      metadata: { file_path: `C:\\lab\\eis_${k}.txt`, source_format: 'csv' },
    };
  });
  const ccCurves = Array.from({ length: 200 }, (_, k) => {
    const n = 5_000;
    const t = Array.from({ length: n }, (_, i) => i * 2);
    return {
      sample_id: `S${k}`,
      mode: k % 2 === 0 ? 'charge' : 'discharge',
      total_time_s: t,
      segment_time_s: t,
      voltage_v: t.map((x) => Number((3 + (k % 2 === 0 ? 1 : -1) * 0.0001 * x + 0.3).toFixed(5))),
      segment_index: t.map(() => 1),
      source_file: t.map(() => `cc_${k}.txt`),
    };
  });
  // 25 cycles of 2,000 charge and 2,000 discharge records, 1 s apart: 100,000 records.
  let csv = 'Total Time(s),Voltage(V),Current(mA),Cycle\n';
  for (let c = 0; c < 25; c++) {
    for (let i = 0; i < 4_000; i++) {
      const charging = i < 2_000;
      const x = (charging ? i : 4_000 - i) / 2_000;
      const t = c * 4_000 + i;
      csv += `${t},${(3 + 1.2 * x).toFixed(5)},${charging ? 1.5 : -1.5},${c + 1}\n`;
    }
  }
  const dataset = buildCyclingDatasetSync('year.csv', new TextEncoder().encode(csv));
  const kinetics = createEmptyKineticsState();
  kinetics.cyclingDatasets = Array.from({ length: 50 }, (_, k) => ({ ...dataset, datasetId: `${dataset.datasetId}-${k}`, fileName: `cell_${k}.csv` }));
  const state = {
    kind: 'nerovix_unified_v2',
    version: 'bench',
    savedAtIso: new Date(0).toISOString(),
    eisSpectra: spectra,
    eisFitsByKey: {},
    eisExcludedByKey: {},
    ccCurves,
    voltageOverrides: {},
    tempOverrides: {},
  } as unknown as UnifiedProjectState;
  const zip = await buildUnifiedProjectArchive(state, null, JSON.stringify(kinetics));
  const fd = openSync(full, 'w');
  writeSync(fd, new Uint8Array(await zip.arrayBuffer()));
  closeSync(fd);
}

await make('project_year_of_work.qzproject', writeYearProject);
await make('table_1600k_rows.xlsx', (full) => writeLargeWorkbook(full, 1_600_000, true));
await make('table_1600k_rows_no_extent.xlsx', (full) => writeLargeWorkbook(full, 1_600_000, false));
await make('table_3M_rows.csv', (full) => writeLargeCsv(full, 3_000_000));
const files = [...listed(HOSTILE, 1), ...listed(HOSTILE_2, 2), ...large];

const outDir = mkdtempSync(path.join(tmpdir(), 'nerovix-hostile-'));
await build({
  configFile: false,
  logLevel: 'error',
  root: path.resolve(import.meta.dirname, '..'),
  build: {
    ssr: path.resolve(import.meta.dirname, 'hostileRunner.ts'),
    outDir,
    emptyOutDir: true,
    minify: false,
    rollupOptions: { output: { entryFileNames: 'hostile-runner.mjs', format: 'es' } },
  },
  ssr: { noExternal: true },
});
const runner = path.join(outDir, 'hostile-runner.mjs');

interface Reading {
  file: string;
  set: 1 | 2 | 'made';
  reader: string;
  mb: number;
  ms: number | null;
  peakRssMb: number | null;
  baseRssMb: number | null;
  answer: string;
}
const readings: Reading[] = [];

function measure({ file, full, set }: (typeof files)[number], reader: HostileReader): void {
  const mb = statSync(full).size / 1e6;
  const child = spawnSync(process.execPath, ['--max-old-space-size=3072', runner, reader, full], {
    encoding: 'utf8',
    timeout: TIMEOUT_S * 1000,
    maxBuffer: 1 << 20,
  });
  const line = child.stdout.trim().split('\n').pop() ?? '';
  if (child.error || child.status !== 0 || !line.startsWith('{')) {
    const why = child.error ? `stopped after ${TIMEOUT_S} s` : `process failed (${child.signal ?? child.status})`;
    const detail = child.stderr.split('\n').find((l) => /error|heap/i.test(l)) ?? '';
    readings.push({ file, set, reader, mb, ms: null, peakRssMb: null, baseRssMb: null, answer: `${why} ${detail}`.trim() });
    return;
  }
  const r = JSON.parse(line) as { ms: number; baseRssMb: number; peakRssMb: number; answer: string };
  readings.push({ file, set, reader, mb, ...r });
}

function printTable(): void {
  const rows = readings.map((r) => {
    const seconds = r.ms === null ? null : r.ms / 1000;
    const perMb = seconds === null ? null : seconds / Math.max(r.mb, 1);
    const inTime = seconds !== null && (r.set === 1 ? perMb! <= GOAL_S_PER_MB : seconds <= GOAL_SECOND_SET_S);
    // The year's project is no hostile file: its goal is to open with its kinetics state.
    const within =
      r.file === 'project_year_of_work.qzproject'
        ? r.answer === 'ok: opened, pulse entry 0 B, kinetics ok'
        : inTime && r.peakRssMb !== null && r.peakRssMb < GOAL_PEAK_MB;
    return [
      r.set === 'made' ? `${r.file} (made here)` : r.set === 2 ? `hostile-2/${r.file}` : r.file,
      r.reader,
      r.mb.toFixed(3),
      seconds === null ? '—' : seconds.toFixed(3),
      perMb === null ? '—' : perMb.toFixed(3),
      r.peakRssMb === null ? '—' : r.peakRssMb.toFixed(0),
      r.baseRssMb === null ? '—' : r.baseRssMb.toFixed(0),
      within ? 'yes' : 'NO',
      r.answer,
    ];
  });
  const head = ['file', 'reader', 'MB', 's', 's/MB', 'peak MB', 'start MB', 'goal', 'answer'];
  const widths = head.map((h, k) => Math.max(h.length, ...rows.map((row) => (k === 8 ? 0 : row[k].length))));
  const format = (row: string[]) => row.map((cell, k) => (k === 8 ? cell : cell.padEnd(widths[k]))).join('  ');
  console.log(
    `\nHostile files: time and peak resident memory per reading, each in a fresh process (goal: at most ${GOAL_S_PER_MB} s per MB, ` +
      `a file under 1 MB counted as 1 MB; the second set and the files made here within ${GOAL_SECOND_SET_S} s; peak under ${GOAL_PEAK_MB} MB; ` +
      `start MB: the process before reading)\n` +
      [format(head), ...rows.map(format)].join('\n'),
  );
}

// The readings run here, once each, in child processes; tinybench would call a bench function
// more than once, so it only carries the table's line.
for (const entry of files) for (const reader of readersOf(entry.file)) measure(entry, reader);
rmSync(largeDir, { recursive: true, force: true });
printTable();

describe('hostile files', () => {
  bench('each reading in its own process: see the table printed above', () => {}, { iterations: 1, time: 0 });
});
