// The EIS workbench in Chromium: against the real program as its window shows it (drops parsed and
// fitted by the back end), and as a plain web page (the page reads the files itself and refuses
// fitting). The real impedance files of the shared fixtures are dropped on the workbench.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { dropOnPage, openAppPage, openPlainPage, sleep, waitFor } from '../harness.mjs';

// The impedance files among the shared fixtures that the readers accept, in the natural order of the
// queue: sample prefixes data_comma < data_semicolon < exampledata < exampledatabiologic <
// exampledatachinstruments < zarc_data, and "peis" (an ignored technique token, empty prefix) last.
const EIS_FILES = [
  'pyimpspec/data-comma.csv',
  'pyimpspec/data-semicolon.csv',
  'impedance.py/exampleData.csv',
  'impedance.py/exampleDataBioLogic.mpt',
  'impedance.py/exampleDataCHInstruments.txt',
  'pyDRTtools/zarc_data.txt',
  'yadg/peis.mpt',
];
const NATURAL_ORDER = EIS_FILES.map((f) => path.basename(f));

function filePayload(ctx, relative, name = path.basename(relative)) {
  return { name, bytes: readFileSync(path.join(ctx.harness.fixturesDir, relative)) };
}

/** Drops files on the workbench as the browser would. */
const dropOnWorkbench = (page, files) => dropOnPage(page, '.vqx-eis', files);

const toastText = (page) => page.evaluate(() => document.querySelector('.vqx-toast')?.textContent ?? '');
const queue = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.vqx-eis-queue__item')].map((li) => ({
      name: li.querySelector('.vqx-eis-queue__name').textContent,
      state: li.dataset.state,
      pill: li.querySelector('.vqx-eis-pill')?.textContent ?? null,
    })),
  );

async function openWindowPage(ctx) {
  const { page, errors } = await openAppPage(ctx);
  await page.waitForSelector('.vqx-eis');
  return { page, errors };
}

async function openBrowserPage(ctx) {
  const { page, errors } = await openPlainPage(ctx);
  await page.waitForSelector('.vqx-eis');
  return { page, errors };
}

export const tests = [
  {
    name: 'window mode: dropped real EIS files queue in natural order and are fitted, each with a status',
    async run(ctx) {
      const { assert } = ctx.harness;
      const { page, errors } = await openWindowPage(ctx);
      // Dropped in reverse order: the queue orders them itself.
      await dropOnWorkbench(page, [...EIS_FILES].reverse().map((f) => filePayload(ctx, f)));
      await waitFor('the automatic fit', async () => (await toastText(page)).includes('批量拟合完成（导入自动拟合）'), 60000);
      const items = await queue(page);
      assert(JSON.stringify(items.map((i) => i.name)) === JSON.stringify(NATURAL_ORDER), `queue order: ${items.map((i) => i.name).join(', ')}`);
      for (const item of items) {
        assert(['ok', 'warn', 'failed'].includes(item.state) && item.pill !== null, `${item.name} has no fit status (${item.state})`);
      }
      const okCount = items.filter((i) => i.state === 'ok' || i.state === 'warn').length;
      assert(okCount >= 5, `only ${okCount} of ${items.length} spectra fitted`);
      await page.screenshot({ path: path.join(ctx.screenshotDir, 'eis_workbench_fitted.png') });

      // The same file under another letter case is skipped; its fit stays.
      const peisBefore = items.find((i) => i.name === 'peis.mpt');
      await dropOnWorkbench(page, [filePayload(ctx, 'yadg/peis.mpt', 'PEIS.MPT')]);
      await waitFor('the skip message', async () => (await toastText(page)).includes('拖放导入 0 张谱图（跳过 1 个重复文件）'));
      await sleep(300);
      const again = await queue(page);
      assert(again.length === EIS_FILES.length, `queue grew to ${again.length}`);
      const peisAfter = again.find((i) => i.name === 'peis.mpt');
      assert(peisAfter.state === peisBefore.state && peisAfter.pill === peisBefore.pill, `peis.mpt lost its fit: ${JSON.stringify(peisAfter)}`);
      assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
  {
    name: 'window mode: removing and clearing can be undone from the notification',
    async run(ctx) {
      const { assert } = ctx.harness;
      const { page, errors } = await openWindowPage(ctx);
      await dropOnWorkbench(page, EIS_FILES.slice(0, 3).map((f) => filePayload(ctx, f)));
      await waitFor('the automatic fit', async () => (await toastText(page)).includes('批量拟合完成'), 60000);
      const fitted = await queue(page);

      await page.locator('.vqx-eis-queue__item', { hasText: 'data-semicolon.csv' }).click();
      await page.getByRole('button', { name: '移除选中' }).click();
      await waitFor('the removal', async () => (await queue(page)).length === 2);
      assert((await toastText(page)).includes('已从队列移除 data-semicolon.csv'), 'removal message');
      await page.locator('.vqx-toast__action', { hasText: '撤销' }).click();
      const restored = await waitFor('the undo', async () => {
        const q = await queue(page);
        return q.length === 3 ? q : null;
      });
      assert(JSON.stringify(restored) === JSON.stringify(fitted), `after undo: ${JSON.stringify(restored)}`);

      await page.getByRole('button', { name: '清空全部队列' }).click();
      await page.getByRole('button', { name: '确认清空 3 张谱图？' }).click();
      await waitFor('the clear', async () => (await queue(page)).length === 0);
      await page.waitForSelector('.vqx-workbench-empty');
      await page.locator('.vqx-toast__action', { hasText: '撤销清空' }).click();
      const back = await waitFor('the undo of the clear', async () => {
        const q = await queue(page);
        return q.length === 3 ? q : null;
      });
      assert(JSON.stringify(back) === JSON.stringify(fitted), `after undoing the clear: ${JSON.stringify(back)}`);
      assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
  {
    name: 'plain web page: the page reads the same files; fitting answers that it needs the desktop program',
    async run(ctx) {
      const { assert } = ctx.harness;
      const { page, errors } = await openBrowserPage(ctx);
      await dropOnWorkbench(page, [...EIS_FILES].reverse().map((f) => filePayload(ctx, f)));
      await waitFor('the import', async () => (await toastText(page)).includes(`拖放导入 ${EIS_FILES.length} 张谱图`));
      const items = await queue(page);
      assert(JSON.stringify(items.map((i) => i.name)) === JSON.stringify(NATURAL_ORDER), `queue order: ${items.map((i) => i.name).join(', ')}`);
      assert(items.every((i) => i.state === 'unfitted'), 'a spectrum was fitted in the plain web page');
      assert((await page.getByRole('button', { name: '导入目录' }).count()) === 0, 'folder import offered without the desktop program');

      await page.getByRole('tab', { name: '批量与趋势' }).click();
      await page.getByRole('button', { name: `批量拟合队列 (${EIS_FILES.length})` }).click();
      const text = await waitFor('the refusal', async () => {
        const t = await toastText(page);
        return t.startsWith('批量拟合失败') ? t : null;
      });
      assert(text.includes('需在桌面客户端'), `refusal text: ${text}`);
      await page.screenshot({ path: path.join(ctx.screenshotDir, 'eis_workbench_plain_web.png') });
      assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
];
