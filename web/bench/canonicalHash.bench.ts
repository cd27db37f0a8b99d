// Canonical dataset digest of a 1,000,000-row pulse dataset (target: under 3 s per digest).
// Run: cd web && npx vitest bench --run bench/canonicalHash.bench.ts
// The text is streamed into SHA-256 in 64 Ki-unit pieces, so memory beyond the rows stays flat.
import { bench, describe } from 'vitest';
import { computeCanonicalDatasetHash, computeSourceRowId, type CanonicalRowHashMembers } from '../src/shell/reproHashes';
import { canonicalJsonStringify } from '../src/shell/canonicalJson';
import { loadFastSha256 } from '../src/shell/hash';

const ROWS = 1_000_000;
const fileHash = 'a3f1c2'.padEnd(64, '0');

function makeRows(n: number): CanonicalRowHashMembers[] {
  const rows: CanonicalRowHashMembers[] = new Array(n);
  for (let i = 0; i < n; i++) {
    const step = Math.floor(i / 600);
    const kind = step % 3; // rest, discharge pulse, rest, …
    const currentA = kind === 1 ? -0.0024375 : 0;
    rows[i] = {
      analysisStepId: `land-step-${step}`,
      canonicalStepType: kind === 1 ? 'discharge' : 'rest',
      chargeCapacityAh: 0,
      currentA,
      dischargeCapacityAh: (i * 0.1 * 0.0024375) / 3600,
      elapsedTimeTicks: BigInt(i * 10),
      netCapacityAh: -(i * 0.1 * 0.0024375) / 3600,
      recordSequence: BigInt(i),
      rowId: computeSourceRowId({
        sourceFileHash: fileHash,
        channelId: null,
        sourceStream: 'land:cex:binary',
        sourceSheet: null,
        sourceRowIndex: BigInt(i),
        sourceRecordSequence: BigInt(i),
      }),
      stepElapsedTimeTicks: BigInt((i % 600) * 10),
      temperatureC: null,
      timeResolutionNs: 10_000_000n,
      vendorStepId: String(step + 1),
      vendorStepType: kind === 1 ? 'CC_DChg' : 'Rest',
      voltageV: 3.6 + 0.3 * Math.sin(i / 5000) - (kind === 1 ? 0.0421 : 0),
    };
  }
  return rows;
}

await loadFastSha256(); // measure the WebAssembly digest the page and the worker use
const rows = makeRows(ROWS);
const textBytes = ROWS * new TextEncoder().encode(canonicalJsonStringify(rows[ROWS / 2]) + ',').length;
console.log(`canonical text ≈ ${(textBytes / 1e6).toFixed(0)} MB for ${ROWS} rows`);

describe('canonical dataset digest', () => {
  bench(`${ROWS} rows, in canonical order`, () => {
    computeCanonicalDatasetHash(rows);
  }, { iterations: 3, time: 0, warmupIterations: 1 });
});
