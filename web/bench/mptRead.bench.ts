// @vitest-environment node
// Reading EC-Lab .mpt exports, before and after the reader decoded the text once (goal: at least
// 2× faster), on the real de_DE GCPL export yadg/gcpl.issue_149.mpt (decimal commas, Windows-1252
// header) and on a 2,767-row file built from its layout: its 81 header lines and its data rows
// repeated with the time running on. Both readers must give the same records; the summary prints
// "after … x faster than before".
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
