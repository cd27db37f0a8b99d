// @vitest-environment node
// Every file of ../shared/fixtures/hostile read by the reader(s) its README names, each reading in
// a fresh process (bench/hostileRunner.ts, bundled once) so that its time and peak resident memory
// are its own. Goal: about 1 s per MB of file at most, under 300 MB. A reading still running after
// NEROVIX_HOSTILE_TIMEOUT_S seconds (default 120) is stopped and reported; a child is limited to a
// 3 GB heap so that a runaway reading fails rather than takes the machine.
// Run: cd web && npx vitest bench --run bench/hostileFiles.bench.ts
// The printed table has, per reading: file size, time, s/MB, peak and start memory, the answer.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { build } from 'vite';
import { bench, describe } from 'vitest';
import { REAL_FIXTURES } from '../src/formats/realFixtures';
import type { HostileReader } from './hostileRunner';

const HOSTILE = path.resolve(REAL_FIXTURES, '../hostile');
const TIMEOUT_S = Number(process.env.NEROVIX_HOSTILE_TIMEOUT_S ?? 120);
const GOAL_S_PER_MB = 1;
const GOAL_PEAK_MB = 300;

// The readers each file reaches, as the folder's README lists them.
function readersOf(file: string): HostileReader[] {
  if (file === 'xlsx_inflates_1100MB.xlsx') return ['cycler table'];
  if (file.endsWith('.xlsx')) return ['cycler table', 'cycling'];
  if (file.endsWith('.ndax')) return ['cycler table', 'cycling'];
  if (file.endsWith('.qzproject')) return ['unified project'];
  if (file === 'digits_50k_cv.csv') return ['cv', 'pitt', 'chronoamperometry', 'impedance'];
  if (file.startsWith('digits_50k')) return ['cycler table', 'cycling', 'pitt', 'chronoamperometry'];
  if (file === 'brackets_65k.csv') return ['cycling', 'cycler table'];
  if (file === 'one_4MB_line.csv') return ['pitt', 'chronoamperometry', 'cv', 'cycler table', 'cycling', 'impedance'];
  if (file === 'time_1e308.csv') return ['cycling', 'cycler table'];
  if (file === 'ca_potential_nan.csv') return ['chronoamperometry'];
  return ['cycler table', 'cycling']; // time_goes_backwards.csv, negative_time.mpt
}

const files = readdirSync(HOSTILE)
  .filter((f) => !/readme/i.test(f))
  .sort();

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
  reader: string;
  mb: number;
  ms: number | null;
  peakRssMb: number | null;
  baseRssMb: number | null;
  answer: string;
}
const readings: Reading[] = [];

function measure(file: string, reader: HostileReader): void {
  const full = path.join(HOSTILE, file);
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
    readings.push({ file, reader, mb, ms: null, peakRssMb: null, baseRssMb: null, answer: `${why} ${detail}`.trim() });
    return;
  }
  const r = JSON.parse(line) as { ms: number; baseRssMb: number; peakRssMb: number; answer: string };
  readings.push({ file, reader, mb, ...r });
}

function printTable(): void {
  const rows = readings.map((r) => {
    const seconds = r.ms === null ? null : r.ms / 1000;
    const perMb = seconds === null ? null : seconds / Math.max(r.mb, 1);
    const within = perMb !== null && perMb <= GOAL_S_PER_MB && r.peakRssMb !== null && r.peakRssMb < GOAL_PEAK_MB;
    return [
      r.file,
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
      `a file under 1 MB counted as 1 MB; peak under ${GOAL_PEAK_MB} MB; start MB: the process before reading)\n` +
      [format(head), ...rows.map(format)].join('\n'),
  );
}

// The readings run here, once each, in child processes; tinybench would call a bench function
// more than once, so it only carries the table's line.
for (const file of files) for (const reader of readersOf(file)) measure(file, reader);
printTable();

describe('hostile files', () => {
  bench('each reading in its own process: see the table printed above', () => {}, { iterations: 1, time: 0 });
});
