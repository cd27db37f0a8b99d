// The cycling worker's work on a 1,000,000-row cycler CSV, against pandas on the same file
// (goal: parse and analysis in the worker, result handed back, at most 1.5 times pandas
// `read_csv` plus `groupby('Cycle').max()`), and how soon a cancelled parse stops (target: within
// one 8,192-row block). The ratio is printed first, from alternating runs (see pandasPeer.ts).
// Run: cd web && npx vitest bench --run bench/cyclingPipeline.bench.ts
import { createHash } from 'node:crypto';
import { bench, describe } from 'vitest';
import { parseAndAnalyzeCyclingBytes, setCyclingWorkerFactory } from '../src/kinetics/cycling/client';
import { buildCyclingDatasetSync } from '../src/kinetics/cycling/dataset';
import { nodeCyclingWorkerFactory } from '../src/kinetics/cycling/testing/nodeWorker';
import { handleCyclingWorkerRequest } from '../src/kinetics/cycling/workerProtocol';
import { pairedAgainstPandas, pandasAvailable, peerFile, timePandas } from './pandasPeer';

const ROWS = 1_000_000;
const PER_STEP = 2000;

// Steps cycle through CC charge, rest, CC discharge, rest; counters reset every cycle.
function makeCsv(n: number): Uint8Array {
  const lines = ['Cycle,Step,Step Type,Total Time(s),Step Time(s),Voltage(V),Current(mA),Charge Capacity(mAh),Discharge Capacity(mAh)'];
  let qc = 0;
  let qd = 0;
  for (let i = 0; i < n; i++) {
    const step = Math.floor(i / PER_STEP);
    const cycle = Math.floor(step / 4) + 1;
    const kind = step % 4;
    const k = i % PER_STEP;
    if (kind === 0 && k === 0) {
      qc = 0;
      qd = 0;
    }
    const type = kind === 0 ? 'CC Chg' : kind === 2 ? 'CC DChg' : 'Rest';
    const current = kind === 0 ? 2.4 : kind === 2 ? -2.4 : 0;
    if (kind === 0 && k > 0) qc += (2.4 * 1) / 3600;
    if (kind === 2 && k > 0) qd += (2.4 * 1) / 3600;
    const v = kind === 0 ? 3.4 + (0.8 * k) / PER_STEP : kind === 2 ? 4.2 - (0.8 * k) / PER_STEP : kind === 1 ? 4.1 : 3.5;
    lines.push(`${cycle},${step + 1},${type},${i},${k},${v.toFixed(5)},${current},${qc.toFixed(6)},${qd.toFixed(6)}`);
  }
  return new TextEncoder().encode(lines.join('\r\n'));
}

const bytes = makeCsv(ROWS);
console.log(`CSV ${(bytes.length / 1e6).toFixed(1)} MB, ${ROWS} rows`);

/**
 * A signal that turns aborted `afterMs` after its fourth reading (the first check inside the row
 * loop; the earlier ones fall between stages), recording that moment.
 */
function timedSignal(afterMs: number): { signal: AbortSignal; abortedAt: () => number } {
  let reads = 0;
  let abortAt = Infinity;
  const signal = {
    get aborted() {
      reads += 1;
      if (reads === 4) abortAt = performance.now() + afterMs;
      return performance.now() >= abortAt;
    },
  } as AbortSignal;
  return { signal, abortedAt: () => abortAt };
}

const { factory } = await nodeCyclingWorkerFactory();

// The page digests a large picked file while reading it (the digest worker) and hands that
// digest on: the cycling worker then does not hash the file again.
const pageDigest = createHash('sha256').update(bytes).digest('hex');

/** Without `own`, the client copies the bytes for the worker; with it, they are handed over as the page does with the file it read. */
async function inWorker(sourceDigest?: string, own?: Uint8Array): Promise<void> {
  setCyclingWorkerFactory(factory);
  try {
    await parseAndAnalyzeCyclingBytes({ fileName: 'bench.csv', bytes: own ?? bytes, handOverBytes: own !== undefined, sourceDigest });
  } finally {
    setCyclingWorkerFactory(undefined);
  }
}

async function inHandler(): Promise<void> {
  const reply = await handleCyclingWorkerRequest({
    type: 'parse_and_analyze',
    requestId: 'bench',
    fileName: 'bench.csv',
    bytes: bytes.slice().buffer,
    configOverrides: null,
  });
  if (!reply.ok) throw new Error(reply.error);
}

if (pandasAvailable()) {
  const peer = peerFile('bench.csv', bytes);
  try {
    const pairs = 5;
    const { peerMs, ms, ratio } = await pairedAgainstPandas(pairs, () => timePandas(peer.file, "pd.read_csv(path).groupby('Cycle').max()"), {
      worker: () => inWorker(),
      handler: inHandler,
      page: { before: () => bytes.slice(), run: (own: Uint8Array) => inWorker(pageDigest, own) },
    });
    console.log(
      `${ROWS} rows, medians of ${pairs} alternating runs: pandas read_csv + groupby('Cycle').max() ${peerMs.toFixed(0)} ms; ` +
        `parse and analyse in the cycling worker ${ms.worker.toFixed(0)} ms (${ratio.worker.toFixed(2)}× pandas, goal ≤ 1.5×); ` +
        `the worker's handler alone ${ms.handler.toFixed(0)} ms (${ratio.handler.toFixed(2)}×); ` +
        `as the page runs it (the file's bytes handed over with the digest made while reading it) ${ms.page.toFixed(0)} ms (${ratio.page.toFixed(2)}×)`,
    );
  } finally {
    peer.remove();
  }
} else {
  console.log('pandas is not installed (Debian python3-pandas): no peer figure');
}

describe('cycling pipeline', () => {
  bench(`${ROWS} rows: parse and analyse in the cycling worker (a worker thread)`, () => inWorker(), { iterations: 3, warmupIterations: 0 });

  bench(`${ROWS} rows: parse and analyse (the worker's handler)`, inHandler, { iterations: 3, warmupIterations: 0 });

  bench(
    'cancel during the row loop: delay until the AbortError',
    () => {
      const { signal, abortedAt } = timedSignal(200);
      try {
        buildCyclingDatasetSync('bench.csv', bytes, signal);
      } catch (err) {
        if ((err as Error).name !== 'AbortError') throw err;
        console.log(`cancel noticed ${(performance.now() - abortedAt()).toFixed(1)} ms after the abort`);
        return;
      }
      throw new Error('parse finished before the abort');
    },
    { iterations: 3, warmupIterations: 0 },
  );
});
