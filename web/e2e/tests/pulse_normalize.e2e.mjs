// Cycler-file normalisation in Chromium: real instrument files normalised on the page's main
// thread, in the "gitt-dcr-file-normalizer" module worker and in Node give byte-identical
// canonical datasets. With NEROVIX_E2E_BENCH=1 it also times a 500,000-row CSV and a
// 250,000-record .ndax in the browser, and the .ndax's reading and merging alone (what a
// record reader without canonical rows and digests does), printed, not asserted:
//   NEROVIX_E2E_BENCH=1 node e2e/run.mjs pulse_normalize
import { existsSync, readFileSync } from 'node:fs';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { zipSync } from 'fflate';
import { build } from 'rolldown';
import { bundleLibrary, bundleWorker, servePage } from './webcore_page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const webSrc = path.resolve(here, '..', '..', 'src');
const realDir = process.env.NEROVIX_REAL_FIXTURES ?? path.resolve(here, '..', '..', '..', '..', 'shared', 'fixtures', 'real');
const REAL = [
  'yadg/gcpl.issue_149.mpt',
  'yadg/cp.mpt',
  'fastnda/interp-test.csv',
  'fastnda/interp-test.ndax',
  'NewareNDA/TESTCELL0001-Test_Data_Collection_Ndc17.ndax',
  'navani/test.ndax',
];

function bigCsv(n) {
  const lines = ['Step Index,Step Type,Total Time(s),Step Time(s),Voltage(V),Current(mA),Chg. Cap.(mAh),DChg. Cap.(mAh)'];
  for (let i = 0; i < n; i++) {
    const step = Math.floor(i / 600);
    const kind = step % 3;
    const type = kind === 1 ? 'CC_DChg' : kind === 2 ? 'CC_Chg' : 'Rest';
    lines.push(`${step + 1},${type},${(i * 0.1).toFixed(1)},${((i % 600) * 0.1).toFixed(1)},${(3.6 + 0.3 * Math.sin(i / 5000)).toFixed(6)},${kind === 0 ? 0 : 2.4375},${(i * 1e-4).toFixed(6)},0`);
  }
  return Buffer.from(lines.join('\r\n'));
}

function bigNdax(records) {
  const PAGE = 4096;
  const paged = (type, size, trailer, count, write) => {
    const perPage = Math.floor((PAGE - 132 - trailer) / size);
    const out = new Uint8Array(PAGE * (1 + Math.ceil(count / perPage)));
    out[0] = type;
    out[2] = 14;
    const view = new DataView(out.buffer);
    for (let k = 0; k < count; k++) write(view, PAGE * (1 + Math.floor(k / perPage)) + 132 + (k % perPage) * size, k);
    return out;
  };
  const stepLen = 600;
  const data = paged(1, 8, 4, records, (v, o, k) => {
    const pulse = Math.floor(k / stepLen) % 2 === 1;
    v.setFloat32(o, 3.6 + 0.3 * Math.sin(k / 5000) - (pulse ? 0.04 : 0), true);
    v.setFloat32(o + 4, pulse ? -0.0024 : 0, true);
  });
  const runInfo = paged(18, 55, 4, Math.ceil(records / 10), (v, o, a) => {
    const k = Math.min(a * 10, records - 1);
    v.setInt32(o, (k % stepLen) * 100, true);
    v.setInt32(o + 29, 100, true);
    v.setInt32(o + 33, 1_700_000_000 + Math.floor(k / 10), true);
    v.setInt32(o + 37, Math.floor(k / stepLen) + 1, true);
    v.setInt32(o + 41, k + 1, true);
    v.setInt16(o + 45, (k % 10) * 100, true);
  });
  const step = paged(7, 37, 5, Math.ceil(records / stepLen), (v, o, s) => {
    v.setInt32(o + 4, s + 1, true);
    v.setUint8(o + 24, s % 2 === 1 ? 2 : 4);
  });
  return Buffer.from(zipSync({ 'data.ndc': data, 'data_runInfo.ndc': runInfo, 'data_step.ndc': step }));
}

export const tests = [
  {
    name: 'main thread, normalisation worker and Node give the same canonical datasets; browser timings',
    async run(ctx) {
      const { assert } = ctx.harness;
      if (!existsSync(realDir)) throw new Error(`real fixtures not found: ${realDir}`);
      const modules = ['pulse/canonical/normalizeRequests.ts', 'shell/canonicalJson.ts', 'shell/hash.ts'];
      const lib = await bundleLibrary([...modules, 'formats/neware.ts']);
      const worker = await bundleWorker('workers/normalize.worker.ts');
      const files = { '/lib.js': ['text/javascript', lib], '/normalize.worker.js': ['text/javascript', worker] };
      REAL.forEach((f, i) => (files[`/real/${i}`] = ['application/octet-stream', readFileSync(path.join(realDir, f))]));
      const timed = process.env.NEROVIX_E2E_BENCH === '1';
      if (timed) {
        files['/big.csv'] = ['application/octet-stream', bigCsv(500_000)];
        files['/big.ndax'] = ['application/octet-stream', bigNdax(250_000)];
      }
      const server = await servePage(files);

      // Node's side, from the same sources.
      const dir = mkdtempSync(path.join(tmpdir(), 'nerovix-e2e-normalize-'));
      const nodeLib = path.join(dir, 'lib.mjs');
      const entry = path.join(dir, 'entry.js');
      writeFileSync(entry, modules.map((m) => `export * from ${JSON.stringify(path.join(webSrc, m))};`).join('\n'));
      const out = await build({ input: entry, write: false, platform: 'node', logLevel: 'silent', output: { format: 'esm' } });
      writeFileSync(nodeLib, out.output[0].code);
      const N = await import(pathToFileURL(nodeLib).href);
      const digestOf = (reply) => (reply.canonical ? N.sha256Hex(N.canonicalJsonStringify(reply.canonical)) : 'error:' + reply.error);
      const expected = REAL.map((f) =>
        digestOf(N.handleNormalizeRequest({ requestId: f, fileName: path.basename(f), bytes: new Uint8Array(readFileSync(path.join(realDir, f))) })),
      );
      rmSync(dir, { recursive: true, force: true });

      const page = await ctx.newPage();
      try {
        await page.goto(`${server.baseUrl}/`);
        const got = await page.evaluate(async ({ names, timed }) => {
          const NX = window.NX;
          const digest = (reply) => (reply.canonical ? NX.sha256Hex(NX.canonicalJsonStringify(reply.canonical)) : 'error:' + reply.error);
          const load = async (url) => new Uint8Array(await (await fetch(url)).arrayBuffer());
          const requests = await Promise.all(names.map(async (n, i) => ({ requestId: String(i), fileName: n, bytes: await load(`/real/${i}`) })));
          const main = requests.map((r) => digest(NX.handleNormalizeRequest(r)));
          const pooled = await NX.normalizeFilesInPool(
            requests.map((r) => ({ ...r, bytes: r.bytes.slice() })),
            { limit: 2, createWorker: () => new Worker('/normalize.worker.js', { type: 'module', name: 'gitt-dcr-file-normalizer' }) },
          );
          const timings = {};
          for (const [name, url] of timed ? [['big.csv', '/big.csv'], ['big.ndax', '/big.ndax']] : []) {
            const bytes = await load(url);
            const t = performance.now();
            const d = NX.handleNormalizeRequest({ requestId: name, fileName: name, bytes });
            timings[name] = { ms: Math.round(performance.now() - t), rows: d.canonical ? d.canonical.rows.length : d.error };
          }
          if (timed) {
            const bytes = await load('/big.ndax');
            const t = performance.now();
            const read = NX.readNewareMerged(NX.readNdaxEntries(bytes));
            timings.read = { ms: Math.round(performance.now() - t), records: read.merged.columns ? read.merged.columns.length : read.merged.records.length };
          }
          return { main, worker: pooled.map(digest), timings };
        }, { names: REAL.map((f) => path.basename(f)), timed });
        for (let i = 0; i < REAL.length; i++) {
          assert(got.main[i] === expected[i], `${REAL[i]}: main thread ${got.main[i]} vs Node ${expected[i]}`);
          assert(got.worker[i] === expected[i], `${REAL[i]}: worker ${got.worker[i]} vs Node ${expected[i]}`);
        }
        assert(expected[5].startsWith('error:neware_ndax_unapproved_ndc_profile:v5'), `v5 refused: ${expected[5]}`);
        if (timed) {
          assert(got.timings['big.csv'].rows === 500_000 && got.timings['big.ndax'].rows === 250_000, JSON.stringify(got.timings));
          assert(got.timings.read.records === 250_000, JSON.stringify(got.timings.read));
          console.log(
            `       Chromium: 500,000-row CSV ${got.timings['big.csv'].ms} ms; 250,000-record .ndax ${got.timings['big.ndax'].ms} ms` +
              ` (reading and merging its records alone ${got.timings.read.ms} ms)`,
          );
        }
      } finally {
        await page.context().close();
        await server.stop();
      }
    },
  },
];
