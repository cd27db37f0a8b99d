// The pulse workbench in Chromium against the real program: real Neware and BioLogic files and the
// built-in demonstrations imported, the DCR, GITT and report pages with charts and tables, the GITT
// recipe confirmation blocking D until mass and geometry are given, and a saved .daruzure archive
// reopened with the same canonical and result hashes. Screenshots at 1480 × 920 and 760 × 600.
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { strFromU8, unzipSync } from 'fflate';
import path from 'node:path';

const REAL = [
  'NewareNDA/TESTCELL0001-Test_Data_Collection_Ndc17.ndax',
  'navani/test.ndax',
  'yadg/gcpl.issue_149.mpt',
  'yadg/cp.mpt',
];

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}
async function waitFor(what, fn, timeoutMs = 60000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

async function openPulse(ctx, viewport) {
  const server = await ctx.nerovix();
  const page = await ctx.newPage(viewport ? { viewport } : {});
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript((key) => {
    window.__NEROVIX_IPC__ = { key, mode: 'window', nativeDialogs: true };
  }, server.key);
  await page.goto(`${server.baseUrl}/index.html`);
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await page.keyboard.press('Control+2');
  await page.waitForSelector('.pulse-wb');
  return { page, errors };
}

async function chooseFiles(page, selector, files) {
  await page.setInputFiles(
    selector,
    files.map((f) => ({
      name: f.name,
      mimeType: 'application/octet-stream',
      buffer: f.buffer,
    })),
  );
}

async function loadDemo(page, title) {
  await page.getByRole('button', { name: '内置示例' }).click();
  await page.getByRole('menuitem', { name: new RegExp(title) }).click();
}

const rows = (page, label) =>
  page.evaluate((l) => document.querySelectorAll(`table[aria-label="${l}"] tbody tr`).length, label);
const idle = (page) =>
  page.evaluate(() => document.querySelector('#product-workspace')?.getAttribute('aria-busy') === 'false');

async function shoot(ctx, page, name) {
  await page.screenshot({
    path: path.join(ctx.screenshotDir, `pulse-${name}.png`),
    fullPage: name.endsWith('narrow'),
  });
}

async function assertNoOverflow(page) {
  const bad = await page.evaluate(
    () =>
      [...document.querySelectorAll('.pulse-card')].filter(
        (c) => c.scrollWidth > c.clientWidth + 1 && !c.querySelector('.pulse-table-wrap'),
      ).length,
  );
  if (bad > 0) throw new Error(`${bad} cards overflow horizontally`);
}

export const tests = [
  {
    name: 'real files and demos: DCR, GITT and report pages with charts and tables',
    async run(ctx) {
      for (const [vp, tag] of [
        [null, 'wide'],
        [{ width: 760, height: 600 }, 'narrow'],
      ]) {
        const { page, errors } = await openPulse(ctx, vp);
        try {
          const files = REAL.map((rel) => ({
            name: path.basename(rel),
            buffer: readFileSync(path.join(ctx.harness.fixturesDir, rel)),
          }));
          await chooseFiles(page, '[data-testid="pulse-import-input"]', files);
          await waitFor('real files listed', () =>
            page.evaluate(() => /已加载 [2-9]/.test(document.querySelector('.pulse-wb__subtitle')?.textContent ?? '')),
          );
          await waitFor('analyses settle', () => idle(page));
          await page
            .getByRole('button', { name: /项目数据/ })
            .first()
            .click();
          await waitFor('analyses settle', () => idle(page));
          await shoot(ctx, page, `real-data-${tag}`);
          // Import the same files again: each is a duplicate.
          await chooseFiles(page, '[data-testid="pulse-import-input"]', files.slice(0, 1));
          await waitFor('duplicate notice', () =>
            page.evaluate(() =>
              (document.querySelector('.vqx-toast')?.textContent ?? '').includes('已存在相同内容的文件'),
            ),
          );

          await loadDemo(page, '扣电多电位单脉冲 DCIR');
          await page.getByRole('button', { name: /DCR 内阻/ }).click();
          await waitFor('DCR events table', async () => (await rows(page, 'DCR 脉冲事件')) === 5);
          await page.waitForSelector('figure[aria-label="DCR 演变趋势"] svg circle');
          await assertNoOverflow(page);
          await shoot(ctx, page, `dcir-dcr-${tag}`);

          await loadDemo(page, '整芯双向 HPPC');
          await page.getByRole('button', { name: /DCR 内阻/ }).click();
          await waitFor('HPPC events', async () => (await rows(page, 'DCR 脉冲事件')) > 0);
          await shoot(ctx, page, `hppc-dcr-${tag}`);

          await loadDemo(page, 'NCM811 扣电双向 GITT');
          await page.getByRole('button', { name: /GITT 扩散/ }).click();
          await waitFor('GITT pulse table', async () => (await rows(page, 'GITT 脉冲适配结果')) > 0);
          await page.waitForSelector('figure[aria-label="GITT 扩散动力学与极化对比图"] svg circle');
          await assertNoOverflow(page);
          await shoot(ctx, page, `ncm811-gitt-${tag}`);
          await page.getByRole('button', { name: /报告与导出/ }).click();
          await shoot(ctx, page, `ncm811-report-${tag}`);
        } catch (err) {
          await shoot(ctx, page, `failure-${tag}`);
          throw err;
        }
        await page.close();
        if (errors.length) throw new Error(errors.join('\n'));
      }
    },
  },
  {
    name: 'GITT confirmation blocks D until mass and geometry are given; the archive reopens with the same hashes',
    async run(ctx) {
      const { page, errors } = await openPulse(ctx);
      const dir = mkdtempSync(path.join(tmpdir(), 'pulse-e2e-'));
      const target = path.join(dir, 'project.daruzure');
      // The save dialog answers with a path in a scratch directory.
      await page.route(/\/ipc\/plugin%3Adialog%7Csave/, (route) =>
        route.fulfill({
          status: 200,
          contentType: 'application/json',
          body: JSON.stringify(target),
        }),
      );
      await loadDemo(page, 'NCM811 扣电双向 GITT');
      await page.getByRole('button', { name: /报告与导出/ }).click();
      await waitFor('NCM811 analysed', async () => (await hashes(page)).every((h) => h !== '—'));
      const before = await hashes(page);
      await page.getByRole('button', { name: '保存单模块 .daruzure 归档' }).click();
      await waitFor('archive written', () => existsSync(target) && statSync(target).size > 0);
      await waitFor('save notice', () =>
        page.evaluate(() => (document.querySelector('.vqx-toast')?.textContent ?? '').includes('项目已保存')),
      );

      // Reopen in a fresh page: same canonical and result hashes.
      const second = await openPulse(ctx);
      try {
        await chooseFiles(second.page, '[data-testid="pulse-archive-input"]', [
          { name: 'project.daruzure', buffer: readFileSync(target) },
        ]);
        await waitFor('reopened', () =>
          second.page.evaluate(() => (document.querySelector('.vqx-toast')?.textContent ?? '').includes('项目已恢复')),
        );
        await second.page.getByRole('button', { name: /报告与导出/ }).click();
        await waitFor(
          'reopened analysis',
          async () =>
            (await hashes(second.page)).every((h) => h !== '—') && (await hashes(second.page)).length === before.length,
        );
        const after = await hashes(second.page);
        if (JSON.stringify(after) !== JSON.stringify(before))
          throw new Error(`hashes differ after reopening: ${before} vs ${after}`);

        // The same rows as a JSON project whose recipe confirms nothing: D waits for the user.
        const files = unzipSync(new Uint8Array(readFileSync(target)));
        const manifest = JSON.parse(strFromU8(files['manifest.json']));
        const project = manifest.project;
        project.datasets = project.datasets.map((d, k) => {
          const rows = [];
          for (let p = 0; p < d.pages; p++) rows.push(...JSON.parse(strFromU8(files[`datasets/${k}/rows-${p}.json`])));
          const { rowCount, pages, ...entry } = d;
          void rowCount;
          void pages;
          entry.canonical = {
            ...entry.canonical,
            rows,
            metadata: {
              ...entry.canonical.metadata,
              activeMassMg: null,
              remark: null,
            },
          };
          return entry;
        });
        project.recipe = {
          schema: 'gitt-dcr-workbench-recipe-v1',
          recipeVersion: '1.2.0',
          cfxSystem: null,
          geometryInputMode: 'diameter',
          electrodeDiameterMm: null,
          electrodeAreaCm2: null,
          materialParametersByProfileId: {},
          soc: {
            requested: false,
            initialSocPct: null,
            initialSocSource: 'unknown',
            datasetStartsAtFreshCell: false,
          },
          datasetSelectionsBySourceFileHash: {},
        };
        await chooseFiles(second.page, '[data-testid="pulse-archive-input"]', [
          { name: 'blank.json', buffer: Buffer.from(JSON.stringify(project)) },
        ]);
        const opened = await waitFor('open outcome', () =>
          second.page.evaluate(() => document.querySelector('.vqx-toast')?.textContent ?? ''),
        );
        await second.page
          .getByRole('button', { name: /项目数据/ })
          .first()
          .click();
        await second.page
          .waitForSelector('section[aria-label="多化学实验配置与 GITT 参数"] [role="alert"]', { timeout: 20000 })
          .catch(() => {
            throw new Error('no blocking alert; toast: ' + opened);
          });
        await shoot(ctx, second.page, 'gitt-blocked-wide');
        await second.page.getByRole('button', { name: /GITT 扩散/ }).click();
        if ((await rows(second.page, 'GITT 脉冲适配结果')) !== 0) throw new Error('D shown before confirmation');
        await second.page
          .getByRole('button', { name: /项目数据/ })
          .first()
          .click();
        await second.page.selectOption('section[aria-label="多化学实验配置与 GITT 参数"] select', 'ncm811');
        await second.page.fill('input[aria-label="活性物质质量 (mg)"]', '2.5');
        await second.page.fill('input[aria-label="颗粒半径 (μm)"]', '10');
        await waitFor('plan ready', () =>
          second.page.evaluate(
            () => !document.querySelector('section[aria-label="多化学实验配置与 GITT 参数"] [role="alert"]'),
          ),
        );
        await second.page
          .getByRole('button', {
            name: /确认并开始 GITT 分析|已按当前配方完成分析|确认并重新分析 GITT/,
          })
          .click()
          .catch(() => {});
        await second.page.getByRole('button', { name: /GITT 扩散/ }).click();
        await waitFor('D after confirmation', async () => (await rows(second.page, 'GITT 脉冲适配结果')) > 0);
        await shoot(ctx, second.page, 'gitt-confirmed-wide');
      } catch (err) {
        await shoot(ctx, second.page, 'failure-archive');
        throw err;
      }
      await page.close();
      await second.page.close();
      rmSync(dir, { recursive: true, force: true });
      if (errors.length || second.errors.length) throw new Error([...errors, ...second.errors].join('\n'));
    },
  },
];

async function hashes(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('[data-testid="canonical-hash"], [data-testid="result-hash"]')].map((c) =>
      c.getAttribute('data-hash'),
    ),
  );
}
