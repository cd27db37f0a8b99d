// A 250,000-record Neware .ndax (version 14, one run-information record per ten data records)
// normalised into a canonical pulse dataset (target: under 0.5 s).
// Run: cd web && npx vitest bench --run bench/normalizeNdax.bench.ts
import { zipSync } from 'fflate';
import { bench, describe } from 'vitest';
import { readNdaxEntries, readNewareMerged } from '../src/formats/neware';
import { normalizeCyclerFile } from '../src/pulse/canonical/normalize';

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

const bytes = makeNdax();
console.log(`.ndax ${(bytes.length / 1e6).toFixed(1)} MB, ${RECORDS} records`);
// Printed so that a change meant only for speed can be checked to leave the dataset unchanged.
console.log(`canonicalDatasetHash ${normalizeCyclerFile(bytes, 'bench.ndax').canonicalDatasetHash}`);

describe('Neware .ndax normalisation', () => {
  bench(`${RECORDS} records: read, merge, interpolate, normalise and hash`, () => {
    const d = normalizeCyclerFile(bytes, 'bench.ndax');
    if (d.rows.length !== RECORDS) throw new Error('row count ' + d.rows.length);
  }, { iterations: 3, time: 0, warmupIterations: 1 });
  // What a record reader does: inflate, read the three streams, merge and interpolate (no
  // canonical rows, row identities or dataset digest).
  bench(`${RECORDS} records: read, merge and interpolate only`, () => {
    const read = readNewareMerged(readNdaxEntries(bytes));
    if (read.merged.columns?.length !== RECORDS) throw new Error('record count');
  }, { iterations: 3, time: 0, warmupIterations: 1 });
});
