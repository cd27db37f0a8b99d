// Compares two chart-probe dumps of the chart tour (folders of <workbench>.json, written with
// NEROVIX_CHART_PROBE_OUT): for every chart, the set of series it plotted before and after a change
// of drawing code. Numbers must agree to 1e-12 relative; charts present on one side only are listed.
// Usage: node scripts/compareChartProbe.mjs <before-dir> <after-dir> [workbench …]
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';

const [before, after, ...only] = process.argv.slice(2);
if (!before || !after) {
  console.error('usage: node scripts/compareChartProbe.mjs <before-dir> <after-dir> [workbench …]');
  process.exit(2);
}

const close = (a, b) => (a === null || b === null ? a === b : a === b || Math.abs(a - b) <= 1e-12 * Math.max(Math.abs(a), Math.abs(b)));
// Series are compared by their numbers in order; a changed series name (a legend typeset
// differently) is reported as a note, not a difference.
const sameSeries = (p, q) =>
  p.length === q.length &&
  p.every((s, i) => s.x.length === q[i].x.length && s.y.length === q[i].y.length && s.x.every((v, k) => close(v, q[i].x[k])) && s.y.every((v, k) => close(v, q[i].y[k])));
const renamed = [];

let problems = 0;
let charts = 0;
let snapshots = 0;
for (const file of readdirSync(before).filter((f) => f.endsWith('.json'))) {
  const bench = path.basename(file, '.json');
  if (only.length && !only.includes(bench)) continue;
  const a = JSON.parse(readFileSync(path.join(before, file), 'utf8'));
  let b;
  try {
    b = JSON.parse(readFileSync(path.join(after, file), 'utf8'));
  } catch {
    console.log(`${bench}: no dump after the change`);
    problems++;
    continue;
  }
  for (const chart of new Set([...Object.keys(a), ...Object.keys(b)])) {
    if (!(chart in a) || !(chart in b)) {
      console.log(`${bench} · ${chart}: only ${chart in a ? 'before' : 'after'}`);
      problems++;
      continue;
    }
    charts++;
    const left = a[chart].map((t) => JSON.parse(t));
    const right = b[chart].map((t) => JSON.parse(t));
    for (const snap of left) {
      snapshots++;
      const match = right.find((r) => sameSeries(snap, r));
      if (match) {
        snap.forEach((sr, i) => {
          if (sr.name !== match[i].name) renamed.push(`${bench} · ${chart}: "${sr.name}" → "${match[i].name}"`);
        });
      } else {
        console.log(`${bench} · ${chart}: a series set plotted before is not plotted after (${snap.map((s) => `${s.name}[${s.x.length}]`).join(', ')})`);
        problems++;
      }
    }
    for (const snap of right) {
      if (!left.some((l) => sameSeries(snap, l))) {
        console.log(`${bench} · ${chart}: a series set plotted after was not plotted before (${snap.map((s) => `${s.name}[${s.x.length}]`).join(', ')})`);
        problems++;
      }
    }
  }
}
for (const r of new Set(renamed)) console.log(`note, name only: ${r}`);
console.log(`${charts} charts, ${snapshots} series sets compared; ${problems} differences`);
process.exit(problems ? 1 : 0);
