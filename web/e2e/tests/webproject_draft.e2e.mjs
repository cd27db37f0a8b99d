// Whole sessions in Chromium: the autosaved draft in the browser's own IndexedDB, offered again
// after a reload and restored as an unsaved session; a project dropped on the program's window
// together with another file, which opens alone; and a saved project holding a pulse archive,
// dropped on a fresh page, whose pulse datasets come back.
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { zipSync } from 'fflate';
import { dropOnPage, openAppPage, readStoredDraft as readDraft, switchWithShortcut, waitFor } from '../harness.mjs';

const KEY_HEADER = 'X-Nerovix-Key';

const toastText = (page) => page.evaluate(() => document.querySelector('.vqx-toast')?.textContent ?? '');

// A small R + (R ∥ C) spectrum as a tab-separated impedance table.
function spectrumText() {
  const rows = ["Freq/Hz\tZ'/ohm\tZ''/ohm"];
  for (let k = 0; k <= 20; k += 1) {
    const f = 10 ** (5 - k / 4);
    const w = 2 * Math.PI * f * 50 * 1e-5;
    rows.push(`${f}\t${10 + 50 / (1 + w * w)}\t${(-50 * w) / (1 + w * w)}`);
  }
  return rows.join('\n') + '\n';
}

export const tests = [
  {
    name: 'browser mode: a dropped spectrum is drafted to IndexedDB, offered after a reload and restored as unsaved',
    async run(ctx) {
      const { assert } = ctx.harness;
      const { baseUrl } = await ctx.staticServer();
      const page = await ctx.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      await page.goto(`${baseUrl}/index.html`);
      await page.waitForSelector('.vqx-workbench-empty');
      assert((await readDraft(page)) === null, 'a fresh profile holds no draft');
      await dropOnPage(page, '.vqx-stage', [{ name: 'S01_EIS_3p70V.txt', bytes: spectrumText() }]);
      await waitFor('the import notice', async () => (await toastText(page)).includes('已按文件类型导入：EIS 阻抗谱 1 个'));
      const draft = await waitFor('the draft in IndexedDB', () => readDraft(page));
      assert(draft.summaryText === 'EIS 1' && draft.size > 100, `draft ${JSON.stringify(draft)}`);

      await page.reload();
      await page.waitForSelector('.vqx-workbench-empty');
      const banner = await page.waitForSelector('[aria-label="未保存会话自动草稿恢复提示"]');
      const text = await banner.textContent();
      assert(text.includes('检测到上次未保存的工作台自动草稿') && text.includes('EIS 1'), `banner: ${text}`);
      await page.click('text=恢复未保存草稿');
      await waitFor('the restore notice', async () =>
        (await toastText(page)).includes('已恢复一体化工程 自动保存草稿.qzproject：EIS 1 张 · CC 0 条'),
      );
      assert((await page.$('[aria-label="未保存会话自动草稿恢复提示"]')) === null, 'the banner is gone after the restore');
      assert((await readDraft(page)) !== null, 'the stored draft stays until the session is saved');
      // The restored session is unsaved: closing the page asks first.
      let asked = false;
      page.on('dialog', async (d) => {
        asked = d.type() === 'beforeunload';
        await d.dismiss();
      });
      await page.close({ runBeforeUnload: true });
      await waitFor('the close question', () => asked, 5000);
      assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
  {
    name: 'window mode: a project dropped with another file opens alone with the notice',
    async run(ctx) {
      const { assert } = ctx.harness;
      const server = await ctx.nerovix();
      const dir = mkdtempSync(path.join(tmpdir(), 'nerovix-project-drop-'));
      try {
        const state = {
          kind: 'nerovix_unified_v2',
          ccCurves: [{ sample_id: 'Dropped', mode: 'charge', total_time_s: [0, 10], voltage_v: [3.0, 3.1] }],
        };
        const project = path.join(dir, 'bench.qzproject');
        writeFileSync(project, zipSync({ 'workbench-state.json': new TextEncoder().encode(JSON.stringify(state)) }));
        const other = path.join(dir, 'curve.csv');
        writeFileSync(other, 'Time/s,Potential/V\n0,3.2\n1,3.1\n');
        const page = await ctx.newPage();
        await page.addInitScript((key) => {
          window.__NEROVIX_IPC__ = { key, mode: 'window', nativeDialogs: true };
        }, server.key);
        await page.goto(`${server.baseUrl}/index.html`);
        await page.waitForSelector('.vqx-workbench-empty');
        const emit = (payload) =>
          fetch(`${server.baseUrl}/ipc/${encodeURIComponent('plugin:event|emit')}`, {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', [KEY_HEADER]: server.key },
            body: JSON.stringify({ event: 'window-file-drop', payload }),
          });
        // The event channel connects after the page starts: repeat "enter" until the overlay shows.
        await waitFor('overlay', async () => {
          await emit({ type: 'enter', paths: [], position: { x: 5, y: 5 } });
          return page.evaluate(() => document.querySelector('.vqx-drop-overlay:not(.is-exit)') !== null);
        });
        await emit({ type: 'drop', paths: [other, project], position: { x: 5, y: 5 } });
        await waitFor('the notice', async () => (await toastText(page)).includes('已打开工程 bench.qzproject，同批其余 1 个文件已忽略'));
        const active = await page.evaluate(() => document.querySelector('.vqx-view-panel')?.getAttribute('data-module'));
        assert(active === 'cc', `opened on ${active}`);
        await page.context().close();
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    },
  },
  {
    name: 'a saved project with a pulse archive, dropped on a fresh page, brings its pulse datasets back',
    async run(ctx) {
      const { assert } = ctx.harness;
      const dir = mkdtempSync(path.join(tmpdir(), 'nerovix-pulse-project-'));
      const target = path.join(dir, 'pulse.qzproject');
      try {
        const { page, errors } = await openAppPage(ctx);
        await page.route(/\/ipc\/plugin%3Adialog%7Csave/, (route) =>
          route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(target) }),
        );
        await switchWithShortcut(page, 2, '.pulse-wb');
        await page.getByRole('button', { name: '内置示例' }).click();
        await page.getByRole('menuitem', { name: /NCM811 扣电双向 GITT/ }).click();
        const loaded = () => page.evaluate(() => /已加载 (\d+) 个文件/.exec(document.querySelector('.pulse-wb__subtitle')?.textContent ?? '')?.[1]);
        const count = await waitFor('the demo', loaded, 60000);
        await page.keyboard.press('Control+S');
        await waitFor('the saved project', async () => existsSync(target) && statSync(target).size > 0 && (await toastText(page)).includes('已保存一体化工程'), 60000);
        assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
        await page.context().close();

        const { baseUrl } = await ctx.staticServer();
        const fresh = await ctx.newPage();
        const freshErrors = [];
        fresh.on('pageerror', (e) => freshErrors.push(String(e)));
        await fresh.goto(`${baseUrl}/index.html`);
        await fresh.waitForSelector('.vqx-workbench-empty');
        await dropOnPage(fresh, '.vqx-stage', [{ name: 'pulse.qzproject', bytes: readFileSync(target) }]);
        // The hub opens the project, then the pulse workbench opens the archive the project carried;
        // the hub's notice counts the pulse datasets once they have loaded.
        await waitFor('the pulse datasets', async () => (await toastText(fresh)).includes(`· 脉冲数据集 ${count}`), 90000);
        assert(freshErrors.length === 0, `page errors: ${freshErrors.join('; ')}`);
        await fresh.context().close();
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    },
  },
];
