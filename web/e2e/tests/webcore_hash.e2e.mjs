// Reproducibility digests in Chromium: the same dataset hashed on the page's main thread and in
// a module Web Worker running the hashing worker entry gives the digests Node computes.
import { createHash } from 'node:crypto';
import { bundleLibrary, bundleWorker, servePage } from './webcore_page.mjs';

// Builds the same rows wherever it runs (page, worker request, Node): plain code, no imports.
const MAKE_ROWS = `(n) => Array.from({ length: n }, (_, i) => ({
  analysisStepId: 'land-step-' + Math.floor(i / 50),
  canonicalStepType: i % 100 < 50 ? 'rest' : 'discharge',
  chargeCapacityAh: i % 9 === 0 ? null : i * 1e-7,
  currentA: i % 100 < 50 ? 0 : -0.0024375,
  dischargeCapacityAh: i / 7e5,
  elapsedTimeTicks: BigInt(i * 10),
  netCapacityAh: -i / 7e5,
  recordSequence: BigInt(i),
  rowId: (i * 2654435761 % 4294967296).toString(16).padStart(64, 'c'),
  stepElapsedTimeTicks: i % 50 === 0 ? null : BigInt((i % 50) * 10),
  temperatureC: i % 3 ? 25.125 : null,
  timeResolutionNs: 10000000n,
  vendorStepId: String(Math.floor(i / 50) + 1),
  vendorStepType: i % 100 < 50 ? 'Rest' : 'CC_DChg',
  voltageV: 3.7 - i * 1.5e-6,
})).reverse()`;

const VALUE_TEXT = '{"big":"12345678901234567890","list":[0.1,0,1e+21,null,true],"text":"é 电压 😀"}';

export const tests = [
  {
    name: 'main thread and Web Worker give the same digests as Node',
    async run(ctx) {
      const { assert } = ctx.harness;
      const lib = await bundleLibrary(['shell/reproHashes.ts', 'shell/canonicalJson.ts', 'shell/hash.ts']);
      const worker = await bundleWorker('workers/hashWorker.ts');
      const server = await servePage({
        '/lib.js': ['text/javascript', lib],
        '/hashWorker.js': ['text/javascript', worker],
      });
      const page = await ctx.newPage();
      try {
        await page.goto(`${server.baseUrl}/`);
        const got = await page.evaluate(
          async ({ makeRows, valueText }) => {
            const rows = eval(makeRows)(20000);
            const value = { text: 'e\u0301 电压 😀', big: 12345678901234567890n, list: [0.1, -0, 1e21, null, true] };
            const main = {
              dataset: window.NX.computeCanonicalDatasetHash(rows),
              value: window.NX.canonicalJsonSha256(value),
              text: window.NX.canonicalJsonStringify(value),
            };
            const w = new Worker('/hashWorker.js', { type: 'module' });
            const ask = (request) =>
              new Promise((resolve, reject) => {
                w.onmessage = (e) => resolve(e.data);
                w.onerror = (e) => reject(new Error(e.message));
                w.postMessage(request);
              });
            const inWorker = {
              dataset: await ask({ requestId: 'd', kind: 'canonicalDatasetHash', rows }),
              value: await ask({ requestId: 'v', kind: 'canonicalJsonSha256', value }),
              bytes: await ask({ requestId: 'b', kind: 'sha256Hex', data: new TextEncoder().encode(valueText) }),
            };
            w.terminate();
            return { main, inWorker };
          },
          { makeRows: MAKE_ROWS, valueText: VALUE_TEXT },
        );
        // Node's side: the expected canonical text of the rows, built with JSON.stringify.
        const rows = eval(MAKE_ROWS)(20000);
        rows.sort((a, b) =>
          a.elapsedTimeTicks !== b.elapsedTimeTicks
            ? (a.elapsedTimeTicks < b.elapsedTimeTicks ? -1 : 1)
            : a.rowId < b.rowId ? -1 : 1,
        );
        const keys = Object.keys(rows[0]).sort();
        const text = JSON.stringify({ rows: rows.map((r) => Object.fromEntries(keys.map((k) => [k, r[k]]))), schema: 'canonical-dataset-v1' },
          (_k, v) => (typeof v === 'bigint' ? String(v) : v));
        const sha = (t) => createHash('sha256').update(t, 'utf8').digest('hex');
        const expectedDataset = sha(text);
        const expectedValue = sha(VALUE_TEXT);
        assert(got.main.text === VALUE_TEXT, `canonical text ${got.main.text}`);
        assert(got.main.dataset === expectedDataset, `main dataset ${got.main.dataset} vs ${expectedDataset}`);
        assert(got.inWorker.dataset.digest === expectedDataset, `worker dataset ${JSON.stringify(got.inWorker.dataset)}`);
        assert(got.main.value === expectedValue && got.inWorker.value.digest === expectedValue, 'value digests');
        assert(got.inWorker.bytes.digest === expectedValue, 'byte digest');
      } finally {
        await page.context().close();
        await server.stop();
      }
    },
  },
];
