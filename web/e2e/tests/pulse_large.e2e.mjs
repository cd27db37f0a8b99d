// A real 699,677-record Neware archive (BTS85, NDC14, a rate test) imported on the pulse workbench
// of the built program: the archive is read, normalised, digested and its test recognised in the
// normalisation worker; the page reads the packed rows through views it makes in slices. The time
// to the import notice and the page's long tasks until the workbench is idle again are printed
// (goal: no task over about 100 ms); asserted are the import and a bound, LONGEST_TASK_BOUND_MS,
// above what a busy machine shows today and below a page that classified the rows (a task of a
// quarter second or more) or rebuilt them in one go (seconds).
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fixturesDir, openAppPage, switchWithShortcut, waitFor } from '../harness.mjs';

const FILE = 'BTS85-36-6-5-110-20240424.ndax';
const ANSWER_GUARD_MS = 120_000;
const LONGEST_TASK_BOUND_MS = 300;
// With NEROVIX_E2E_PROFILE set to a folder, the page's CPU profile of the import is written there.
const PROFILE_DIR = process.env.NEROVIX_E2E_PROFILE || null;

const toast = (page) => page.evaluate(() => [...document.querySelectorAll('.vqx-toast')].map((t) => t.textContent).join('\n'));
const idle = (page) => page.evaluate(() => document.querySelector('#product-workspace')?.getAttribute('aria-busy') === 'false');

export const tests = [
  {
    name: 'a 699,677-record Neware archive on the pulse workbench: imported, the page keeps answering',
    timeoutMs: 180_000,
    async run(ctx) {
      const { assert } = ctx.harness;
      const { page, errors } = await openAppPage(ctx, { width: 1480, height: 920 });
      await switchWithShortcut(page, 2, '.pulse-wb', 90_000);
      await waitFor('fresh session idle', () => idle(page), 60_000, 100);
      await page.evaluate(() => {
        window.__longTasks = [];
        new PerformanceObserver((list) => {
          for (const e of list.getEntries()) window.__longTasks.push({ at: e.startTime, ms: e.duration });
        }).observe({ type: 'longtask' });
      });
      const cdp = PROFILE_DIR ? await page.context().newCDPSession(page) : null;
      if (cdp) {
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.setSamplingInterval', { interval: 250 });
        await cdp.send('Profiler.start');
      }
      const started = await page.evaluate(() => performance.now());
      await page.setInputFiles('[data-testid="pulse-import-input"]', path.join(fixturesDir, '..', 'large', FILE));
      await waitFor('import notice', async () => (await toast(page)).trim() !== '', ANSWER_GUARD_MS, 100);
      const noticeAt = await page.evaluate(() => performance.now());
      await waitFor('workbench idle', () => idle(page), ANSWER_GUARD_MS, 100);
      if (cdp) {
        const { profile } = await cdp.send('Profiler.stop');
        mkdirSync(PROFILE_DIR, { recursive: true });
        writeFileSync(path.join(PROFILE_DIR, 'pulse-large.cpuprofile'), JSON.stringify(profile));
        await cdp.detach();
      }
      const tasks = await page.evaluate((t0) => window.__longTasks.filter((t) => t.at >= t0), started);
      const longest = tasks.reduce((m, t) => Math.max(m, t.ms), 0);
      console.log(
        `    ${FILE}: import notice ${(noticeAt - started).toFixed(0)} ms after the file was given; ` +
          `${tasks.length} long tasks, the longest ${longest.toFixed(0)} ms (goal ≤ ~100 ms)` +
          (tasks.length > 0 ? ': ' + tasks.map((t) => `${t.ms.toFixed(0)} ms at +${(t.at - started).toFixed(0)}`).join(', ') : ''),
      );
      // The archive's times fall once (record 68), which the import names.
      const notice = await toast(page);
      assert(notice.includes(`${FILE}：已导入`) && notice.includes('第 68 号记录减小'), `import: ${notice}`);
      assert(longest < LONGEST_TASK_BOUND_MS, `the page stalled ${longest.toFixed(0)} ms (bound ${LONGEST_TASK_BOUND_MS} ms)`);
      assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
    },
  },
];
