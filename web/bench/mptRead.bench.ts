// @vitest-environment node
// Reading EC-Lab .mpt exports, before and after the reader stopped decoding the whole file twice
// (goal: at least 2× faster). Before: strict UTF-8 failed, then the whole text was decoded as
// GB18030 and as Windows-1252, and every cell was trimmed and read on the general path. After: the
// encoding is chosen on the non-ASCII header bytes, the ASCII table below is read once, and only
// the cells used are read. Files: the real de_DE GCPL export yadg/gcpl.issue_149.mpt (the fixture
// set has no gcpl.issue_211.mpt; this is its closest real file: decimal commas, Windows-1252
// header) and a 2,767-row file built from its layout: its 81 header lines and its data rows
// repeated with the time running on. Both readers must give the same records. The ratio is printed
// first, from paired runs; the summary after the tables gives tinybench's own comparison.
// Run: cd web && npx vitest bench --run bench/mptRead.bench.ts
import { bench, describe } from 'vitest';
import { parseBiologicMpt } from '../src/formats/biologicMpt';
import { readRealFixture } from '../src/formats/realFixtures';
import { parseBiologicMpt as parseBiologicMptBefore } from './reference/biologicMptBefore';

const real = readRealFixture('yadg/gcpl.issue_149.mpt');

/** x as EC-Lab writes it in a de_DE export: 16 significant digits, decimal comma, three exponent digits. */
function ecLabNumber(x: number): string {
  const [mantissa, exponent] = x.toExponential(15).split('e');
  const e = Number(exponent);
  return `${mantissa.replace('.', ',')}E${e < 0 ? '-' : '+'}${String(Math.abs(e)).padStart(3, '0')}`;
}

function germanGcpl(rows: number): Uint8Array {
  const text = new TextDecoder('windows-1252').decode(real);
  const lines = text.split('\n');
  const headerCount = Number(/Nb header lines : (\d+)/.exec(text)![1]);
  const columns = lines[headerCount - 1].split('\t');
  const timeAt = columns.indexOf('time/s');
  const data = lines.slice(headerCount).filter((l) => l.trim() !== '');
  const times = data.map((l) => Number(l.split('\t')[timeAt].replace(',', '.')));
  const span = times[times.length - 1] - times[0] + 1;
  const out = lines.slice(0, headerCount);
  for (let k = 0; k < rows; k++) {
    const cells = data[k % data.length].split('\t');
    cells[timeAt] = ecLabNumber(times[k % data.length] + Math.floor(k / data.length) * span);
    out.push(cells.join('\t'));
  }
  const body = out.join('\n') + '\n';
  // Windows-1252 bytes: the layout's only non-ASCII characters are ² ³ µ (one byte each).
  return Uint8Array.from(body, (c) => c.charCodeAt(0));
}

const synthetic = germanGcpl(2767);

const asText = (value: unknown) => JSON.stringify(value, (_k, v) => (typeof v === 'bigint' ? `${v}n` : v));
for (const [name, bytes, rows] of [
  ['gcpl.issue_149.mpt', real, 132],
  ['2,767-row de_DE GCPL', synthetic, 2767],
] as const) {
  const after = parseBiologicMpt(bytes);
  if (asText(after) !== asText(parseBiologicMptBefore(bytes))) throw new Error(`${name}: the readers disagree`);
  if (after.records.length !== rows) throw new Error(`${name}: ${after.records.length} records, expected ${rows}`);
}

// The ratio, measured on paired runs (before, then after, repeated) so that a busy machine slows
// both alike: medians of each, after a warm-up.
function pairedRatio(bytes: Uint8Array, pairs: number): { before: number; after: number } {
  const time = (read: () => unknown) => {
    const t0 = performance.now();
    read();
    return performance.now() - t0;
  };
  for (let i = 0; i < 20; i++) {
    parseBiologicMptBefore(bytes);
    parseBiologicMpt(bytes);
  }
  const before: number[] = [];
  const after: number[] = [];
  for (let i = 0; i < pairs; i++) {
    before.push(time(() => parseBiologicMptBefore(bytes)));
    after.push(time(() => parseBiologicMpt(bytes)));
  }
  const median = (x: number[]) => x.sort((a, b) => a - b)[x.length >> 1];
  return { before: median(before), after: median(after) };
}
for (const [name, bytes, pairs] of [
  ['gcpl.issue_149.mpt', real, 2000],
  ['2,767-row de_DE GCPL', synthetic, 100],
] as const) {
  const { before, after } = pairedRatio(bytes, pairs);
  console.log(
    `.mpt reading, ${name}: before ${before.toFixed(3)} ms, after ${after.toFixed(3)} ms ` +
      `(medians of ${pairs} paired runs): ${(before / after).toFixed(2)}× faster`,
  );
}

describe.each([
  ['gcpl.issue_149.mpt (61 KB)', real],
  [`2,767-row de_DE GCPL (${(synthetic.length / 1e6).toFixed(1)} MB)`, synthetic],
])('.mpt reading: %s', (_name, bytes) => {
  bench('before', () => {
    parseBiologicMptBefore(bytes);
  });
  bench('after', () => {
    parseBiologicMpt(bytes);
  });
});
