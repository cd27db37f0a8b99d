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
//
// Large exports against pandas (goal: at most 1.0 times pandas `read_csv` of the same table, as
// its README reads .mpt tables): a 1,000,000-row GCPL export with decimal points and the columns
// a cycling export keeps (19 of the 29 above), and a 250,000-row de_DE export with all 29
// columns. Their ratios are printed from alternating runs (see pandasPeer.ts).
// Run: cd web && npx vitest bench --run bench/mptRead.bench.ts
import { bench, describe } from 'vitest';
import { pairedAgainstPandas, pandasAvailable, peerFile, timePandas } from './pandasPeer';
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

/**
 * A large export of the GCPL layout: `rows` data rows from the real rows with the time running
 * on, only the `keep` columns (all when null), decimal commas or points.
 */
function largeGcpl(rows: number, decimal: ',' | '.', keep: readonly string[] | null): { bytes: Uint8Array; headerCount: number } {
  const text = new TextDecoder('windows-1252').decode(real);
  const lines = text.split('\n');
  const headerCount = Number(/Nb header lines : (\d+)/.exec(text)![1]);
  const columns = lines[headerCount - 1].split('\t');
  const kept = keep === null ? columns.map((_c, i) => i) : keep.map((name) => columns.indexOf(name));
  if (kept.includes(-1)) throw new Error('a kept column is missing');
  const timeAt = columns.indexOf('time/s');
  const data = lines.slice(headerCount).filter((l) => l.trim() !== '').map((l) => l.replace(/\r$/, '').split('\t'));
  const times = data.map((cells) => Number(cells[timeAt].replace(',', '.')));
  const span = times[times.length - 1] - times[0] + 1;
  const point = (cell: string) => (decimal === '.' ? cell.replace(',', '.') : cell);
  const parts: string[] = [...lines.slice(0, headerCount - 1), kept.map((k) => columns[k]).join('\t') + '\t'];
  for (let k = 0; k < rows; k++) {
    const cells = data[k % data.length];
    const time = ecLabNumber(times[k % data.length] + Math.floor(k / data.length) * span);
    parts.push(kept.map((c) => (c === timeAt ? point(time) : point(cells[c]))).join('\t') + '\t');
  }
  const body = parts.join('\r\n') + '\r\n';
  const bytes = new Uint8Array(body.length);
  for (let i = 0; i < body.length; i++) bytes[i] = body.charCodeAt(i);
  return { bytes, headerCount };
}

const CYCLING_COLUMNS = [
  'mode', 'ox/red', 'error', 'control changes', 'Ns changes', 'counter inc.', 'Ns', 'time/s', 'control/V/mA', 'Ewe/V',
  'I Range', '(Q-Qo)/mA.h', 'Q charge/discharge/mA.h', 'half cycle', 'step time/s', '<I>/mA', 'Q discharge/mA.h',
  'Q charge/mA.h', 'cycle number',
];

if (pandasAvailable()) {
  for (const [name, rows, decimal, keep, pairs] of [
    ['1,000,000-row GCPL export, decimal points, 19 columns', 1_000_000, '.', CYCLING_COLUMNS, 5],
    ['250,000-row de_DE GCPL export, 29 columns', 250_000, ',', null, 5],
  ] as const) {
    const { bytes, headerCount } = largeGcpl(rows, decimal, keep);
    const peer = peerFile('bench.mpt', bytes);
    try {
      const statement = `pd.read_csv(path, sep='\\t', skiprows=${headerCount - 1}, decimal='${decimal}', encoding='latin-1')`;
      const { peerMs, ms, ratio } = await pairedAgainstPandas(pairs, () => timePandas(peer.file, statement), {
        reader: () => {
          const n = parseBiologicMpt(bytes).records.length;
          if (n !== rows) throw new Error(`${name}: ${n} records, expected ${rows}`);
        },
      });
      console.log(
        `.mpt reading, ${name} (${(bytes.length / 1e6).toFixed(0)} MB), medians of ${pairs} alternating runs: ` +
          `pandas read_csv ${peerMs.toFixed(0)} ms, parseBiologicMpt ${ms.reader.toFixed(0)} ms: ${ratio.reader.toFixed(2)}× pandas (goal ≤ 1.0×)`,
      );
    } finally {
      peer.remove();
    }
  }
} else {
  console.log('pandas is not installed (Debian python3-pandas): no peer figures for the large exports');
}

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
