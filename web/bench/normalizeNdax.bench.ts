// @vitest-environment node
// Neware .ndax normalisation into a canonical pulse dataset with its three digests, side by side
// with the reader a researcher would otherwise use: NewareNDA (Python) reading the same file into a
// table, nothing more. Goal: no slower than that bare read (ratio ≤ 1.0) and under 1 s on one core.
// Files: a 250,000-record version-14 .ndax built here (one run-information record per ten data
// records) and the real 699,677-record BTS85 file kept apart from the real fixtures.
//
// The side-by-side figures come first, from rounds that alternate the peer and this reader so a
// busy machine slows both alike (medians of each). This reader is timed as the normalisation
// worker runs it: the file to its dataset, digests and the rows packed for the page (the page
// reads a large dataset's rows through views of the packing afterwards). The worker then also
// recognises the test in the rows (GITT, DCR, HPPC or none) for the page: that step is not
// normalisation and is timed on its own, beside the ratio. It is timed twice per round: with
// the runtime's native SHA-256 (what Node offers the tests) and with the WebAssembly SHA-256 that
// the page's workers use; the digests are the same. Where the peer cannot run here, the figure recorded
// beside this file (bench/reference/normalizeNdax.peer.json, with its date and machine) is shown
// instead and marked so.
// Run: cd web && npx vitest bench --run bench/normalizeNdax.bench.ts
//   NEROVIX_BENCH_ROUNDS=5 for more rounds; NEROVIX_LARGE_FIXTURES for another folder of large files.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { zipSync } from 'fflate';
import { bench, describe } from 'vitest';
import { readNdaxEntries, readNewareMerged } from '../src/formats/neware';
import { handleNormalizeWire, recognizeOnWire } from '../src/pulse/canonical/normalizeRequests';
import { allowNativeSha256, loadFastSha256 } from '../src/shell/hash';

const RECORDS = 250_000;
const PAGE = 4096;

function paged(type: number, size: number, trailer: number, count: number, write: (view: DataView, o: number, k: number) => void): Uint8Array {
  const perPage = Math.floor((PAGE - 132 - trailer) / size);
  const out = new Uint8Array(PAGE * (1 + Math.ceil(count / perPage)));
  out[0] = type;
  out[2] = 14;
  const view = new DataView(out.buffer);
  for (let k = 0; k < count; k++) write(view, PAGE * (1 + Math.floor(k / perPage)) + 132 + (k % perPage) * size, k);
  return out;
}

function makeNdax(): Uint8Array {
  const stepLen = 600; // records per step: rest, discharge pulse, rest, …
  const data = paged(1, 8, 4, RECORDS, (v, o, k) => {
    const pulse = Math.floor(k / stepLen) % 2 === 1;
    v.setFloat32(o, 3.6 + 0.3 * Math.sin(k / 5000) - (pulse ? 0.04 : 0), true);
    v.setFloat32(o + 4, pulse ? -0.0024 : 0, true);
  });
  const anchors = Math.ceil(RECORDS / 10);
  const runInfo = paged(18, 55, 4, anchors, (v, o, a) => {
    const k = Math.min(a * 10, RECORDS - 1); // record index k + 1
    v.setInt32(o, (k % stepLen) * 100, true);
    v.setFloat32(o + 9, k * 1e-8, true);
    v.setInt32(o + 29, 100, true);
    v.setInt32(o + 33, 1_700_000_000 + Math.floor(k / 10), true);
    v.setInt32(o + 37, Math.floor(k / stepLen) + 1, true);
    v.setInt32(o + 41, k + 1, true);
    v.setInt16(o + 45, (k % 10) * 100, true);
  });
  const steps = Math.ceil(RECORDS / stepLen);
  const step = paged(7, 37, 5, steps, (v, o, s) => {
    v.setInt32(o + 4, s + 1, true);
    v.setUint8(o + 24, s % 2 === 1 ? 2 : 4);
  });
  // A fixed entry time keeps the archive's bytes, and so every digest, the same from run to run.
  return zipSync({ 'data.ndc': data, 'data_runInfo.ndc': runInfo, 'data_step.ndc': step }, { mtime: new Date(Date.UTC(2020, 0, 1)) });
}

const WEB = path.resolve(__dirname, '..');
const SHARED = path.resolve(WEB, '../../shared');
const LARGE = process.env.NEROVIX_LARGE_FIXTURES ?? path.join(SHARED, 'fixtures/large');
const PEER = path.join(SHARED, 'peers/NewareNDA');
const PYTHON = '/usr/bin/python3';
const ROUNDS = Number(process.env.NEROVIX_BENCH_ROUNDS ?? 3);
const RECORDED = path.join(__dirname, 'reference/normalizeNdax.peer.json');

interface Workload {
  name: string;
  bytes: Uint8Array;
  file: string; // the same bytes on disk, for the peer
}

const scratch = mkdtempSync(path.join(tmpdir(), 'ndax-bench-'));
const bytes = makeNdax();
const workloads: Workload[] = [{ name: `built ${RECORDS.toLocaleString('en')} records`, bytes, file: path.join(scratch, 'bench.ndax') }];
writeFileSync(workloads[0].file, bytes);
const realFile = path.join(LARGE, 'BTS85-36-6-5-110-20240424.ndax');
if (existsSync(realFile)) workloads.push({ name: 'BTS85 (real, NDC14)', bytes: new Uint8Array(readFileSync(realFile)), file: realFile });
else console.log(`(${realFile} not found: the real file is left out)`);

console.log(`.ndax ${(bytes.length / 1e6).toFixed(1)} MB, ${RECORDS} records`);
await loadFastSha256();
// Printed so that a change meant only for speed can be checked to leave the dataset unchanged.
/** What the normalisation worker does with a file before it posts the reply. */
const workerRun = (bytes: Uint8Array, fileName: string) => handleNormalizeWire({ requestId: fileName, fileName, bytes });

console.log(`canonicalDatasetHash ${workerRun(bytes, 'bench.ndax').message.canonical?.canonicalDatasetHash}`);

const PEER_SCRIPT = [
  'import sys, time, NewareNDA',
  't = time.perf_counter()',
  'df = NewareNDA.read(sys.argv[1])',
  'print(len(df), time.perf_counter() - t)',
].join('\n');

/** Seconds of the peer's bare read (inside Python: its start-up is not counted), or null. */
function peerSeconds(file: string): { records: number; seconds: number } | null {
  if (!existsSync(PYTHON) || !existsSync(PEER)) return null;
  const run = spawnSync(PYTHON, ['-c', PEER_SCRIPT, file], { env: { ...process.env, PYTHONPATH: PEER }, encoding: 'utf8' });
  const m = /^(\d+) ([\d.e+-]+)\s*$/m.exec(run.stdout ?? '');
  if (run.status !== 0 || !m) return null;
  return { records: Number(m[1]), seconds: Number(m[2]) };
}

function ourSeconds(w: Workload, native: boolean): number {
  allowNativeSha256(native);
  try {
    const t = performance.now();
    const { message } = workerRun(w.bytes, path.basename(w.file));
    const seconds = (performance.now() - t) / 1000;
    if (message.error !== null || !message.packed?.count) throw new Error(message.error ?? 'no rows');
    return seconds;
  } finally {
    allowNativeSha256(true);
  }
}

/** Seconds the worker spends recognising the test in a normalised file's packed rows. */
function recognitionSeconds(w: Workload): number {
  const { message } = workerRun(w.bytes, path.basename(w.file));
  const t = performance.now();
  const facts = recognizeOnWire(message).classification;
  const seconds = (performance.now() - t) / 1000;
  if (facts === undefined) throw new Error('no recognition');
  return seconds;
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function recordedPeer(name: string): { seconds: number; note: string } | null {
  if (!existsSync(RECORDED)) return null;
  const file = JSON.parse(readFileSync(RECORDED, 'utf8')) as { date: string; machine: string; seconds: Record<string, number> };
  const seconds = file.seconds[name];
  return seconds === undefined ? null : { seconds, note: `recorded ${file.date} on ${file.machine}` };
}

console.log(`\nSide by side (${ROUNDS} alternating rounds, medians; ratio = this reader / NewareNDA's bare read):`);
for (const w of workloads) {
  // Warm-up, printing the digest for the same check as above.
  console.log(`  ${w.name}: canonicalDatasetHash ${workerRun(w.bytes, path.basename(w.file)).message.canonical?.canonicalDatasetHash}`);
  const peer: number[] = [];
  const native: number[] = [];
  const wasm: number[] = [];
  const recognition: number[] = [];
  let peerRecords = 0;
  for (let r = 0; r < ROUNDS; r++) {
    const p = peerSeconds(w.file);
    if (p) {
      peer.push(p.seconds);
      peerRecords = p.records;
    }
    native.push(ourSeconds(w, true));
    wasm.push(ourSeconds(w, false));
    recognition.push(recognitionSeconds(w));
  }
  let peerFigure: number | null = peer.length > 0 ? median(peer) : null;
  let note = peer.length > 0 ? `measured in this run, ${peerRecords} records` : '';
  if (peerFigure === null) {
    const recorded = recordedPeer(w.name);
    peerFigure = recorded?.seconds ?? null;
    note = recorded ? recorded.note : 'peer not available';
  }
  const ratio = (x: number) => (peerFigure === null ? 'n/a' : (x / peerFigure).toFixed(2) + '×');
  console.log(
    `  ${w.name}: native SHA-256 ${median(native).toFixed(3)} s (${ratio(median(native))}), ` +
      `page SHA-256 ${median(wasm).toFixed(3)} s (${ratio(median(wasm))}); ` +
      `NewareNDA ${peerFigure === null ? 'n/a' : peerFigure.toFixed(3) + ' s'} (${note}); ` +
      `then the test's recognition ${median(recognition).toFixed(3)} s`,
  );
}
rmSync(scratch, { recursive: true, force: true });

describe('Neware .ndax normalisation', () => {
  bench(`${RECORDS} records: read, merge, interpolate, normalise, hash and pack (the worker)`, () => {
    const { message } = workerRun(bytes, 'bench.ndax');
    if (message.packed?.count !== RECORDS) throw new Error('row count ' + message.packed?.count);
  }, { iterations: 3, time: 0, warmupIterations: 1 });
  // What a record reader does: inflate, read the three streams, merge and interpolate (no
  // canonical rows, row identities or dataset digest).
  bench(`${RECORDS} records: read, merge and interpolate only`, () => {
    const read = readNewareMerged(readNdaxEntries(bytes));
    if (read.merged.columns?.length !== RECORDS) throw new Error('record count');
  }, { iterations: 3, time: 0, warmupIterations: 1 });
});
