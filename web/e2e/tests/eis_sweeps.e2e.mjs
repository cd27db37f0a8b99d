// Impedance files that hold several sweeps, in Chromium: against the real program (the back end
// reads them) and as a plain web page (the page reads them). Each sweep queues as a spectrum of its
// own; a mixed drop keeps the files that read; large dropped files never stall the page.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { dropFetched, dropOnPage, openAppPage, openPlainPage, readStoredDraft, waitFor } from '../harness.mjs';

const queue = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.vqx-eis-queue__item')].map((li) => ({
      name: li.querySelector('.vqx-eis-queue__name').textContent,
      meta: li.querySelector('.vqx-eis-queue__meta').textContent,
    })),
  );
const toastTexts = (page) => page.evaluate(() => [...document.querySelectorAll('.vqx-toast')].map((t) => t.textContent).join(' | '));

const SWEEPS_OF_MB = Array.from({ length: 8 }, (_, k) => `mb.mpt · 扫频 ${k + 1}／8`);

/**
 * A BioLogic-layout text of `sweeps` impedance sweeps (61 points, 100 kHz to 0.1 Hz) with
 * constant-current rows between them, its lines padded with further columns as instrument exports
 * have them, grown to about `targetBytes`.
 */
function loopedMpt(sweeps, targetBytes) {
  const extra = Array.from({ length: 40 }, (_, i) => `col${i}/unit`);
  const pad = Array.from({ length: 40 }, () => '1.2345678E-003').join('\t');
  const head = ['EC-Lab ASCII FILE', 'Nb header lines : 4', '', 'Modulo Bat', ['freq/Hz', 'Re(Z)/Ohm', '-Im(Z)/Ohm', 'cycle number', ...extra].join('\t')];
  const sweepLines = [];
  for (let i = 0; i <= 60; i += 1) {
    const f = 10 ** (5 - i / 10);
    const x = 2 * Math.PI * f * 1e-3;
    sweepLines.push(`${f.toExponential(7)}\t${(10 + 100 / (1 + x * x)).toExponential(7)}\t${((100 * x) / (1 + x * x)).toExponential(7)}`);
  }
  const sweepBytes = sweepLines.reduce((n, l) => n + l.length + pad.length + 8, 0);
  const restRows = Math.max(1, Math.floor((targetBytes / sweeps - sweepBytes) / (pad.length + 30)));
  const parts = [head.join('\n'), '\n'];
  for (let k = 0; k < sweeps; k += 1) {
    for (const l of sweepLines) parts.push(`${l}\t${k}\t${pad}\n`);
    for (let r = 0; r < restRows; r += 1) parts.push(`0.0000000E+000\t0.0000000E+000\t0.0000000E+000\t${k}\t${pad}\n`);
  }
  return parts.join('');
}

// A guard against the page freezing after a drop (before the reading moved off the page's thread
// it froze for 4–40 s). The aim is tasks of about 100 ms; on a heavily loaded machine they measured 60–240 ms
// (the longest was the merge of the 400 sweeps' fits; merged a step per task, 50–110 ms),
// and a shared two-core test machine can double a task's wall time, so the guard sits well above
// the aim and the measured tasks are printed for the record.
const LONGEST_TASK_MS = 500;

// With NEROVIX_E2E_PROFILE=<folder> each drop is recorded as a CPU profile of the page
// (`<mode>-<size>.cpuprofile`, opened in the browser's developer tools) to find what a long task did.
const PROFILE_DIR = process.env.NEROVIX_E2E_PROFILE || null;

/**
 * Drops a 4 MB and a 50 MB looped file (40 and 400 sweeps) one after the other and times every
 * long task from the drop until the sweeps are queued (and, with the back end, fitted) and the
 * session's draft has been written: none may exceed LONGEST_TASK_MS.
 */
async function dropLargeFiles(ctx, open, withBackEnd) {
  const { assert } = ctx.harness;
  const dir = mkdtempSync(path.join(tmpdir(), 'nerovix-sweeps-'));
  try {
    const { page, errors } = await open(ctx);
    await page.waitForSelector('.vqx-eis');
    await page.evaluate(() => {
      window.__longTasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, duration: e.duration });
      }).observe({ type: 'longtask', buffered: false });
      // Every notification shown, with when it appeared.
      window.__toastLog = [];
      const shown = new WeakMap();
      new MutationObserver(() => {
        for (const t of document.querySelectorAll('.vqx-toast')) {
          if (shown.get(t) === t.textContent) continue;
          shown.set(t, t.textContent);
          window.__toastLog.push({ text: t.textContent, at: performance.now() });
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    let expected = 0;
    for (const [label, sweeps, bytes] of [
      ['4MB', 40, 4 * 1024 * 1024],
      ['50MB', 400, 50 * 1024 * 1024],
    ]) {
      const file = path.join(dir, `loop_${label}.mpt`);
      writeFileSync(file, loopedMpt(sweeps, bytes));
      const url = `${new URL(page.url()).origin}/__e2e_sweeps/${label}.mpt`;
      await page.route(url, (route) => route.fulfill({ path: file, contentType: 'application/octet-stream' }));
      const cdp = PROFILE_DIR ? await page.context().newCDPSession(page) : null;
      if (cdp) {
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.setSamplingInterval', { interval: 250 });
        await cdp.send('Profiler.start');
      }
      const startedAt = await dropFetched(page, '.vqx-eis', url, `loop_${label}.mpt`);
      expected += sweeps;
      await waitFor(`${sweeps} sweeps of the ${label} file queued`, async () => (await queue(page)).length === expected, 240000, 200);
      const finishedAt = await page.evaluate(() => performance.now());
      // The automatic fit of the new spectra follows: its answer is merged on the page too.
      if (withBackEnd) {
        await waitFor(
          'the automatic fit',
          () => page.evaluate((t0) => window.__toastLog.some((t) => t.at >= t0 && t.text.includes('批量拟合完成')), startedAt),
          240000,
          200,
        );
      }
      // Then the session's draft is written (after a quiet moment): its archive is built too.
      const settledAt = await page.evaluate(() => Date.now());
      await waitFor('the draft written', async () => {
        const draft = await readStoredDraft(page);
        return draft !== null && Date.parse(draft.savedAtIso) > settledAt && new RegExp(`EIS ${expected}(?!\\d)`).test(draft.summaryText);
      }, 60000, 250);
      if (cdp) {
        const { profile } = await cdp.send('Profiler.stop');
        mkdirSync(PROFILE_DIR, { recursive: true });
        writeFileSync(path.join(PROFILE_DIR, `${withBackEnd ? 'window' : 'plain'}-${label}.cpuprofile`), JSON.stringify(profile));
        await cdp.detach();
      }
      const tasks = await page.evaluate((t0) => window.__longTasks.filter((t) => t.start >= t0), startedAt);
      const longest = tasks.reduce((m, t) => Math.max(m, t.duration), 0);
      console.log(
        `    ${label}: ${sweeps} sweeps queued in ${Math.round(finishedAt - startedAt)} ms; long tasks ${tasks.length} ` +
          `[${tasks.map((t) => Math.round(t.duration)).join(', ')}] ms`,
      );
      assert(longest <= LONGEST_TASK_MS, `the page stalled ${Math.round(longest)} ms after the ${label} drop`);
    }
    assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
    await page.context().close();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export const tests = [
  {
    name: 'window mode: a looped file queues one spectrum per sweep; a mixed drop keeps the files that read',
    async run(ctx) {
      const { assert } = ctx.harness;
      const { page, errors } = await openAppPage(ctx);
      await page.waitForSelector('.vqx-eis');
      const fixture = (rel) => readFileSync(path.join(ctx.harness.fixturesDir, rel));
      await dropOnPage(page, '.vqx-eis', [
        { name: 'mb.mpt', bytes: fixture('yadg/mb.mpt') },
        { name: 'notes.txt', bytes: 'hello world\n' },
        { name: 'zarc.csv', bytes: fixture('pyDRTtools/1ZARC.csv') },
      ]);
      await waitFor('nine spectra in the queue', async () => (await queue(page)).length === 9, 60000);
      const items = await queue(page);
      const names = items.map((i) => i.name);
      assert(JSON.stringify(names.slice(0, 8)) === JSON.stringify(SWEEPS_OF_MB), `queue: ${names.join(', ')}`);
      assert(names[8] === 'zarc.csv', `queue: ${names.join(', ')}`);
      for (const item of items.slice(0, 8)) assert(item.meta.includes('70 pts'), `${item.name}: ${item.meta}`);
      // A plain table names no instrument.
      assert(items[8].meta.startsWith('—'), `zarc.csv shows an instrument: ${items[8].meta}`);
      await waitFor('the refusal named', async () => (await toastTexts(page)).includes('notes.txt'), 20000);
      assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
  {
    name: 'plain web page: the page reads a looped file as one spectrum per sweep',
    async run(ctx) {
      const { assert } = ctx.harness;
      const { page, errors } = await openPlainPage(ctx);
      await page.waitForSelector('.vqx-eis');
      await dropOnPage(page, '.vqx-eis', [{ name: 'mb.mpt', bytes: readFileSync(path.join(ctx.harness.fixturesDir, 'yadg/mb.mpt')) }]);
      await waitFor('eight spectra in the queue', async () => (await queue(page)).length === 8, 30000);
      const items = await queue(page);
      assert(JSON.stringify(items.map((i) => i.name)) === JSON.stringify(SWEEPS_OF_MB), `queue: ${items.map((i) => i.name).join(', ')}`);
      assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
  {
    name: 'window mode: dropping a 4 MB and a 50 MB looped file, the page never stalls (long tasks timed)',
    timeoutMs: 300_000,
    run: (ctx) => dropLargeFiles(ctx, openAppPage, true),
  },
  {
    name: 'plain web page: dropping a 4 MB and a 50 MB looped file, the page never stalls (long tasks timed)',
    timeoutMs: 300_000,
    run: (ctx) => dropLargeFiles(ctx, openPlainPage, false),
  },
];
