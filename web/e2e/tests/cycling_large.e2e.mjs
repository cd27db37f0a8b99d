// A 1,000,000-row cycler CSV (55 MB, 125 cycles) imported on the cycling page of the built
// program: the page shows its cycles within a few seconds (goal 3 s on this machine's size), and
// keeps answering while the file is read in the background workers (goal: no task of the page over
// about 100 ms). The time to the cycle table and the page's long tasks are printed. Asserted: the
// cycles show, and no task of the page reaches LONGEST_TASK_BOUND_MS. The page itself neither reads,
// digests nor copies the file (the digest worker reads and digests it, the cycling worker gets the
// bytes handed over) and the reply's number lists come back in one handed-over column rebuilt in
// slices, and the page draws its table first and its charts in a deferred render: the longest
// task was 67-99 ms (load average 6-9 on 8 cores; drawn in one go it was 140-215 ms, and 240-300 ms
// at a load average of 15-17). Before, the page read, digested and copied the file
// (tasks of 500-940 ms) and took the reply's structured clone of two million numbers in one task
// (1.3 s); the bound sits well below those and well above today's worst. The same bound holds
// until the session's draft (written 2.5 s after the import) is stored: the kinetics state goes
// to the archive worker as one handed-over column and is written out as JSON text there (on the
// page that took a task of 239 ms; now the longest task until the draft is stored was 63-123 ms,
// load average 5-9 on 8 cores). A dropped file is read by the digest worker and its bytes handed
// on to the cycling worker: read and copied on the page, it took two early tasks of 100-310 ms
// (load average 8-11); now no task comes before the reply. Its charts arrive in a placeholder as
// tall as they are, checked here at the smallest window (dark) and the largest (light).
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { dropFetched, kineticsLayoutFaults, readStoredDraft, switchWithShortcut, waitFor, openAppPage } from '../harness.mjs';

const ROWS = 1_000_000;
const PER_STEP = 2000;
const ANSWER_GUARD_MS = 60_000;
const LONGEST_TASK_BOUND_MS = 600;
/** A legend wrapping onto one more line than the placeholder keeps room for. */
const CHART_AREA_SLACK_PX = 24;

/** The cycling benchmark's table: CC charge, rest, CC discharge, rest; counters reset each cycle. */
function makeCsv(n) {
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
    if (kind === 0 && k > 0) qc += 2.4 / 3600;
    if (kind === 2 && k > 0) qd += 2.4 / 3600;
    const v = kind === 0 ? 3.4 + (0.8 * k) / PER_STEP : kind === 2 ? 4.2 - (0.8 * k) / PER_STEP : kind === 1 ? 4.1 : 3.5;
    lines.push(`${cycle},${step + 1},${type},${i},${k},${v.toFixed(5)},${current},${qc.toFixed(6)},${qd.toFixed(6)}`);
  }
  return Buffer.from(lines.join('\r\n'));
}

// Runs in the page: notes where the chart area and the table card below it are when the charts'
// placeholder shows and when the charts have replaced it.
function watchChartsArrival() {
  window.__chartsArrival = {};
  const note = (what) => {
    const area = document.querySelector('[data-testid="cyc-charts-pending"]') ?? document.querySelector('[data-testid="cyc-summary"]')?.parentElement;
    const table = document.querySelector('[data-testid="cyc-table"]')?.closest('.kin-card');
    window.__chartsArrival[what] = { height: area?.getBoundingClientRect().height ?? null, tableTop: table?.getBoundingClientRect().top ?? null };
  };
  new MutationObserver(() => {
    const pending = document.querySelector('[data-testid="cyc-charts-pending"]') !== null;
    if (pending && !window.__chartsArrival.pending) note('pending');
    if (!pending && window.__chartsArrival.pending && !window.__chartsArrival.drawn && document.querySelector('[data-testid="cyc-ica"] svg')) note('drawn');
  }).observe(document.body, { childList: true, subtree: true });
}

// Picked through the cycling page's file input, or dropped on the workbench (a dropped file is
// named by its digest, which the digest worker computes: the page does not hash it). The page is
// also photographed at the smallest window in the dark theme and the largest in the light one.
export const tests = [
  ['pick', { width: 760, height: 600 }, 'dark'],
  ['drop', { width: 1480, height: 920 }, 'light'],
].map(([via, viewport, theme]) => ({
  name: `a 1,000,000-row cycler table ${via === 'pick' ? 'picked' : 'dropped'}: cycles shown, the page keeps answering, the charts take the room kept for them (${viewport.width} × ${viewport.height}, ${theme})`,
  timeoutMs: 180_000,
  run: async (ctx) => {
    const { assert } = ctx.harness;
    const { page, errors } = await openAppPage(ctx, viewport, theme);
    await page.waitForSelector('.vqx-workbench-empty');
    await switchWithShortcut(page, 4, '[data-testid="kinetics-workbench"]');
    await page.evaluate(watchChartsArrival);
    await page.evaluate(() => {
      // The moment the page has the file (playwright's hand-over of 55 MB comes before).
      document.addEventListener('change', () => (window.__fileAt ??= performance.now()), true);
      window.__longTasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__longTasks.push({ at: e.startTime, ms: e.duration });
      }).observe({ type: 'longtask' });
    });
    const buffer = makeCsv(ROWS);
    // Playwright hands over files above 50 MB only from a path.
    const dir = mkdtempSync(path.join(tmpdir(), 'nerovix-e2e-'));
    process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
      const file = path.join(dir, 'large_1m.csv');
      writeFileSync(file, buffer);
      let started;
      if (via === 'pick') {
        started = await page.evaluate(() => performance.now());
        await page.locator('[data-testid="kin-page-cycling"] input[type="file"]').setInputFiles(file);
      } else {
        const url = `${new URL(page.url()).origin}/__e2e_cycling/large_1m.csv`;
        await page.route(url, (route) => route.fulfill({ path: file, contentType: 'text/csv' }));
        started = await dropFetched(page, '[data-testid="kinetics-workbench"]', url, 'large_1m.csv');
      }
      const pager = () => page.evaluate(() => document.querySelector('[data-testid="cyc-pager"]')?.textContent ?? '');
      await waitFor('1,000,000-row import', async () => (await pager()).includes('共 125 圈'), ANSWER_GUARD_MS);
      const shownAt = await page.evaluate(() => performance.now());
      const fileAt = await page.evaluate(() => window.__fileAt ?? null);
      const tasks = await page.evaluate((t0) => window.__longTasks.filter((t) => t.at >= t0), started);
      const longest = tasks.reduce((m, t) => Math.max(m, t.ms), 0);
      console.log(
        `    1,000,000 rows (${(buffer.length / 1e6).toFixed(0)} MB): cycles shown ${(shownAt - (fileAt ?? started)).toFixed(0)} ms after the page had the file ` +
          `(${(shownAt - started).toFixed(0)} ms after playwright began handing it over) ` +
          `(goal 3,000 ms); ${tasks.length} long tasks, the longest ${longest.toFixed(0)} ms (goal ≤ ~100 ms): ` +
          tasks.map((t) => `${t.ms.toFixed(0)} ms at +${(t.at - (fileAt ?? started)).toFixed(0)}`).join(', '),
      );
      assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
      // The first cycle as the file states it: 1,999 one-second steps of 2.4 mA each way.
      const first = await page.evaluate(() =>
        [...(document.querySelector('[data-testid="cyc-table"] tbody tr')?.querySelectorAll('td') ?? [])].map((td) => td.textContent ?? ''),
      );
      const perCycleMah = ((PER_STEP - 1) * 2.4) / 3600;
      assert(first[0]?.startsWith('#1'), `first row: ${first.join(' | ')}`);
      for (const cell of [first[1], first[2]]) {
        assert(Math.abs(Number.parseFloat(cell ?? '') - perCycleMah) < 1e-3 * perCycleMah, `capacity ${cell} of cycle 1, expected ${perCycleMah.toFixed(4)} mAh`);
      }
      assert(longest < LONGEST_TASK_BOUND_MS, `the page stalled ${longest.toFixed(0)} ms (bound ${LONGEST_TASK_BOUND_MS} ms)`);

      // The charts follow the table in a deferred render, into a placeholder as tall as they are:
      // the table below does not move when they arrive.
      await waitFor('the charts', () => page.evaluate(() => window.__chartsArrival.drawn), ANSWER_GUARD_MS);
      const { pending, drawn } = await page.evaluate(() => window.__chartsArrival);
      assert(Math.abs(pending.height - drawn.height) <= CHART_AREA_SLACK_PX, `placeholder ${pending.height} px high, the charts ${drawn.height} px`);
      assert(Math.abs(pending.tableTop - drawn.tableTop) <= CHART_AREA_SLACK_PX, `the table moved from ${pending.tableTop} to ${drawn.tableTop} px when the charts arrived`);
      const shot = `cycling_large_${via}_${theme}_${viewport.width}x${viewport.height}`;
      for (const [part, selector] of [['top', null], ['charts', '[data-testid="cyc-summary"]'], ['ica', '[data-testid="cyc-ica"]'], ['table', '[data-testid="cyc-table"]']]) {
        if (selector) await page.evaluate((sel) => document.querySelector(sel).scrollIntoView({ block: 'start' }), selector);
        await page.screenshot({ path: path.join(ctx.screenshotDir, `${shot}_${part}.png`) });
      }
      const faults = await kineticsLayoutFaults(page);
      assert(faults.length === 0, faults.join('; '));

      // The draft of the session follows the import: the kinetics state (two million numbers) is
      // written out as JSON text and compressed by the archive worker, not on the page.
      await waitFor('the draft holding the import', async () => /动力学/.test((await readStoredDraft(page))?.summaryText ?? ''), ANSWER_GUARD_MS);
      const draftTasks = await page.evaluate((t0) => window.__longTasks.filter((t) => t.at >= t0), shownAt);
      const draftLongest = draftTasks.reduce((m, t) => Math.max(m, t.ms), 0);
      console.log(
        `    draft stored (${((await readStoredDraft(page)).size / 1e6).toFixed(1)} MB) ` +
          `with ${draftTasks.length} long tasks after the cycles showed, the longest ${draftLongest.toFixed(0)} ms: ` +
          draftTasks.map((t) => `${t.ms.toFixed(0)} ms at +${(t.at - shownAt).toFixed(0)}`).join(', '),
      );
      assert(draftLongest < LONGEST_TASK_BOUND_MS, `writing the draft stalled the page ${draftLongest.toFixed(0)} ms (bound ${LONGEST_TASK_BOUND_MS} ms)`);
    },
}));
