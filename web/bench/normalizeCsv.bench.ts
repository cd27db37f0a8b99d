// A 500,000-row cycler CSV normalised into a canonical pulse dataset and hashed (target: under 5 s).
// Run: cd web && npx vitest bench --run bench/normalizeCsv.bench.ts
import { bench, describe } from 'vitest';
import { normalizeCyclerFile } from '../src/pulse/canonical/normalize';

const ROWS = 500_000;

function makeCsv(n: number): Uint8Array {
  const lines = ['Record,Step Index,Step Type,Total Time(s),Step Time(s),Voltage(V),Current(mA),Chg. Cap.(mAh),DChg. Cap.(mAh),Temperature(℃)'];
  let stepStart = 0;
  for (let i = 0; i < n; i++) {
    const step = Math.floor(i / 600);
    if (i % 600 === 0) stepStart = i;
    const kind = step % 3;
    const type = kind === 1 ? 'CC_DChg' : kind === 2 ? 'CC_Chg' : 'Rest';
    const t = (i * 0.1).toFixed(1);
    const st = ((i - stepStart) * 0.1).toFixed(1);
    const v = (3.6 + 0.3 * Math.sin(i / 5000)).toFixed(6);
    const c = kind === 0 ? '0' : '2.4375';
    lines.push(`${i + 1},${step + 1},${type},${t},${st},${v},${c},${(i * 1e-4).toFixed(6)},0,25.1`);
  }
  return new TextEncoder().encode(lines.join('\r\n'));
}

const bytes = makeCsv(ROWS);
console.log(`CSV ${(bytes.length / 1e6).toFixed(1)} MB, ${ROWS} rows`);
// Printed so that a change meant only for speed can be checked to leave the dataset unchanged.
console.log(`canonicalDatasetHash ${normalizeCyclerFile(bytes, 'bench.csv').canonicalDatasetHash}`);

describe('cycler CSV normalisation', () => {
  bench(`${ROWS} rows: read, normalise and hash`, () => {
    const d = normalizeCyclerFile(bytes, 'bench.csv');
    if (d.rows.length !== ROWS) throw new Error('row count');
  }, { iterations: 3, time: 0, warmupIterations: 1 });
});
