import * as harness from './harness.mjs';
import { bundleLibrary, servePage } from './tests/webcore_page.mjs';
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


const lib = await bundleLibrary(['formats/cyclerTable.ts', 'pulse/canonical/normalize.ts']);
const server = await servePage({ '/lib.js': ['text/javascript', lib], '/big.csv': ['application/octet-stream', bigCsv(300000)] });
const browser = await harness.launchBrowser();
const page = await (await browser.newContext()).newPage();
await page.goto(server.baseUrl + '/');
await page.evaluate(async () => { window.CSV = new Uint8Array(await (await fetch('/big.csv')).arrayBuffer()); window.NX.parseCyclerTabular(window.CSV, 'a.csv'); });
const cdp = await page.context().newCDPSession(page);
await cdp.send('Profiler.enable'); await cdp.send('Profiler.setSamplingInterval', { interval: 200 }); await cdp.send('Profiler.start');
const ms = await page.evaluate(() => { const t = performance.now(); window.NX.normalizeCyclerFile(window.CSV, 'a.csv'); return performance.now() - t; });
const { profile: p } = await cdp.send('Profiler.stop');
console.log('normalize 300k rows', ms);
const self = new Map(); const byId = new Map(p.nodes.map((n) => [n.id, n])); const cnt = new Map();
p.samples.forEach((s, i) => cnt.set(s, (cnt.get(s) || 0) + (p.timeDeltas[i] || 0)));
for (const [id, t] of cnt) { const n = byId.get(id); const k = n.callFrame.functionName + ':' + n.callFrame.lineNumber; self.set(k, (self.get(k) || 0) + t); }
console.log([...self].sort((a, b) => b[1] - a[1]).slice(0, 22).map(([k, t]) => (t / 1000).toFixed(0) + 'ms ' + k).join('\n'));
await browser.close(); await server.stop();
