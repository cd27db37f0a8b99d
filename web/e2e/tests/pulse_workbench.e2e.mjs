// The pulse workbench in Chromium against the real program: real Neware and BioLogic files and the
// built-in demonstrations imported, the DCR, GITT and report pages with charts and tables, the GITT
// recipe confirmation blocking D until mass and geometry are given, and a saved .daruzure archive
// reopened with the same canonical and result hashes, and the project workbook exported from the
// report page through the program's save and read back with openpyxl. Screenshots at 1480 × 920 and
// 760 × 600.
import { execFileSync } from 'node:child_process';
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
    fullPage: true,
  });
}

async function shootChart(ctx, page, title, name) {
  const figure = page.locator(`figure[aria-label="${title}"]`);
  await figure.scrollIntoViewIfNeeded();
  await figure.screenshot({ path: path.join(ctx.screenshotDir, `pulse-${name}.png`) });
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

// Every control and text of the data page stays inside its card (no label runs out of its box).
async function assertInsideCards(page) {
  const bad = await page.evaluate(() => {
    const out = [];
    for (const card of document.querySelectorAll('.pulse-data .pulse-card')) {
      const box = card.getBoundingClientRect();
      for (const el of card.querySelectorAll('label, button, input, select, p, strong, span, dd')) {
        const r = el.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) continue;
        if (r.left < box.left - 1 || r.right > box.right + 1) out.push(`${el.tagName} ${(el.textContent || el.getAttribute('aria-label') || '').slice(0, 40)}`);
      }
    }
    return out;
  });
  if (bad.length > 0) throw new Error(`outside their card: ${bad.slice(0, 8).join(' | ')}`);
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
          await shootChart(ctx, page, 'DCR 演变趋势', `hppc-trend-chart-${tag}`);
          // ASR without an area shows its empty message; an area applied to all files draws the points.
          await page.selectOption('select[aria-label="DCR 纵轴"]', 'asr_ohm_cm2');
          await page.waitForSelector('figure[aria-label="DCR 演变趋势"] .pulse-chart__empty');
          await page.fill('input[aria-label="极片面积 (cm²)"]', '1.54');
          await page.getByRole('button', { name: '应用到全部 DCR' }).click();
          await page.waitForSelector('figure[aria-label="DCR 演变趋势"] svg circle');
          await shootChart(ctx, page, 'DCR 演变趋势', `hppc-asr-chart-${tag}`);
          await page.selectOption('select[aria-label="DCR 纵轴"]', 'ohm');

          await loadDemo(page, 'NCM811 扣电双向 GITT');
          await page.getByRole('button', { name: /GITT 扩散/ }).click();
          await waitFor('GITT pulse table', async () => (await rows(page, 'GITT 脉冲适配结果')) > 0);
          await page.waitForSelector('figure[aria-label="GITT 扩散动力学与极化对比图"] svg circle');
          await assertNoOverflow(page);
          await shoot(ctx, page, `ncm811-gitt-${tag}`);
          await page.getByRole('button', { name: '扩散极化 η_diff' }).click();
          await page.waitForSelector('figure[aria-label="GITT 扩散动力学与极化对比图"] svg circle');
          await shoot(ctx, page, `ncm811-gitt-eta-${tag}`);
          await shootChart(ctx, page, 'GITT 扩散动力学与极化对比图', `ncm811-eta-chart-${tag}`);
          await page.getByRole('button', { name: '扩散系数 D' }).click();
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
        await second.page.selectOption('#pulse-material-select', 'ncm811');
        // Planar geometry from the disc diameter: D waits for both the mass and the diameter.
        await second.page.getByRole('button', { name: '按圆片直径' }).click();
        const setup = second.page.locator('section[aria-label="多化学实验配置与 GITT 参数"]');
        await setup.getByLabel('活性物质质量', { exact: true }).fill('2.5');
        await waitFor('diameter still missing', () =>
          second.page.evaluate(() =>
            (document.querySelector('section[aria-label="多化学实验配置与 GITT 参数"] [role="alert"]')?.textContent ?? '').includes('极片直径'),
          ),
        );
        await setup.getByLabel('圆片直径', { exact: true }).fill('12');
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
  {
    name: 'project data page: empty state, a demo and a real file, file list and recipe setup at 1480 × 920 and 760 × 600',
    async run(ctx) {
      for (const [vp, tag] of [
        [null, 'wide'],
        [{ width: 760, height: 600 }, 'narrow'],
      ]) {
        const { page, errors } = await openPulse(ctx, vp);
        try {
          // Empty project: only the empty state with its import button.
          await page.waitForSelector('.product-empty-state h2');
          const emptyTitle = await page.textContent('.product-empty-state h2');
          if (emptyTitle !== '导入测试数据，开始分析') throw new Error(`empty state: ${emptyTitle}`);
          if (!(await page.getByRole('button', { name: '导入脉冲数据' }).first().isEnabled())) throw new Error('import disabled');
          await shoot(ctx, page, `data-empty-${tag}`);

          await loadDemo(page, 'NCM811 扣电双向 GITT');
          const real = 'NewareNDA/TESTCELL0001-Test_Data_Collection_Ndc17.ndax';
          await chooseFiles(page, '[data-testid="pulse-import-input"]', [
            { name: path.basename(real), buffer: readFileSync(path.join(ctx.harness.fixturesDir, real)) },
          ]);
          await waitFor('two files listed', () =>
            page.evaluate(() => document.querySelectorAll('aside[aria-label="数据文件列表"] li').length === 2),
          );
          await waitFor('analyses settle', () => idle(page));
          const summary = await page.textContent('[aria-label="项目数据摘要"]');
          if (!summary.includes('2 个文件')) throw new Error(`summary: ${summary}`);
          // The demo's row names its material and mass; the selected GITT file has its recipe setup.
          const demoRow = await page.evaluate(
            () => [...document.querySelectorAll('.pulse-file__detail')].map((e) => e.textContent).find((t) => t.startsWith('GITT')) ?? '',
          );
          if (!/^GITT · NCM811 · [\d.]+ mg$/.test(demoRow)) throw new Error(`demo row: ${demoRow}`);
          await page.locator('.pulse-file__select', { hasText: 'NCM811' }).click();
          await page.waitForSelector('section[aria-label="多化学实验配置与 GITT 参数"] [role="group"][aria-label="极片与颗粒几何输入方式"]');
          await assertNoOverflow(page);
          await assertInsideCards(page);
          await shoot(ctx, page, `data-loaded-${tag}`);

          // Direct thickness: thickness and the optional area replace diameter, sides and mass.
          await page.getByRole('button', { name: '直接输入涂层厚度 (L)' }).click();
          const setup = page.locator('section[aria-label="多化学实验配置与 GITT 参数"]');
          await setup.getByLabel('实测极片涂层/薄膜厚度 L', { exact: true }).waitFor();
          if ((await setup.getByLabel('活性物质质量', { exact: true }).count()) !== 0) throw new Error('mass shown in thickness mode');
          await assertInsideCards(page);
          await shoot(ctx, page, `data-thickness-${tag}`);

          // "全选" checks both files; removing two asks first, cancelling keeps them.
          await page.getByLabel('选择全部文件').check();
          await page.getByRole('button', { name: '移除 (2)' }).click();
          await page.getByRole('dialog').waitFor();
          await page.getByRole('button', { name: '取消' }).click();
          // A row's own remove button removes that file at once.
          await page.getByRole('button', { name: `移除 ${path.basename(real)}` }).click();
          await waitFor('one file left', () =>
            page.evaluate(() => document.querySelectorAll('aside[aria-label="数据文件列表"] li').length === 1),
          );
        } catch (err) {
          await shoot(ctx, page, `failure-data-${tag}`);
          throw err;
        }
        await page.close();
        if (errors.length) throw new Error(errors.join('\n'));
      }
    },
  },
  {
    name: 'controller: per-file import progress, the sliding page highlight, and Ctrl+S in a pulse field saves the whole project',
    async run(ctx) {
      for (const [vp, tag] of [
        [null, 'wide'],
        [{ width: 760, height: 600 }, 'narrow'],
      ]) {
        const { page, errors } = await openPulse(ctx, vp);
        const dir = mkdtempSync(path.join(tmpdir(), 'pulse-ctl-e2e-'));
        const target = path.join(dir, 'session.qzproject');
        await page.route(/\/ipc\/plugin%3Adialog%7Csave/, (route) =>
          route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(target) }),
        );
        try {
          // Every text the operation bar shows during the import is recorded.
          await page.evaluate(() => {
            window.__busyTexts = [];
            new MutationObserver(() => {
              const t = document.querySelector('.pulse-wb__busy')?.textContent;
              if (t) window.__busyTexts.push(t);
            }).observe(document.body, { subtree: true, childList: true, characterData: true });
          });
          const files = REAL.map((rel) => ({ name: path.basename(rel), buffer: readFileSync(path.join(ctx.harness.fixturesDir, rel)) }));
          await chooseFiles(page, '[data-testid="pulse-import-input"]', files);
          await waitFor('import done', () =>
            page.evaluate(() => /已加载 [2-9]/.test(document.querySelector('.pulse-wb__subtitle')?.textContent ?? '')),
          );
          const texts = await page.evaluate(() => window.__busyTexts);
          const progress = texts.filter((t) => /^正在并行解析 \([1-4]\/4 · [1-4] 线程\)：/.test(t));
          if (progress.length === 0) throw new Error(`no per-file progress seen: ${JSON.stringify(texts.slice(0, 6))}`);
          const named = new Set(progress.map((t) => t.split('：')[1]));
          if (![...named].every((n) => files.some((f) => f.name === n))) throw new Error(`progress names ${[...named]}`);

          // The highlight sits under the active page and follows a page switch.
          const pillOn = (label) =>
            page.evaluate((l) => {
              const pill = document.querySelector('.pulse-wb__nav-pill')?.getBoundingClientRect();
              const btn = [...document.querySelectorAll('nav[aria-label="主导航"] button')].find((b) => b.textContent.startsWith(l));
              const r = btn?.getBoundingClientRect();
              return !!pill && !!r && Math.abs(pill.left - r.left) < 1.5 && Math.abs(pill.width - r.width) < 1.5 && Math.abs(pill.top - r.top) < 1.5;
            }, label);
          // A first import of DCR files only shows the DCR page by itself.
          await waitFor('highlight under DCR after the import', () => pillOn('DCR 内阻'), 10000);
          await page.getByRole('button', { name: /项目数据/ }).first().click();
          await waitFor('highlight under 项目数据', () => pillOn('项目数据'), 10000);
          await loadDemo(page, '扣电多电位单脉冲 DCIR');
          await page.getByRole('button', { name: /DCR 内阻/ }).click();
          await waitFor('highlight under DCR', () => pillOn('DCR 内阻'), 10000);
          await waitFor('DCR events table', async () => (await rows(page, 'DCR 脉冲事件')) === 5);
          await shoot(ctx, page, `ctl-nav-dcr-${tag}`);

          // Ctrl+S typed inside the workbench's own text field saves the unified project, with the area just typed.
          const area = page.locator('input[aria-label="极片面积 (cm²)"]');
          await area.fill('1.54');
          await area.focus();
          await page.keyboard.press('Control+S');
          await waitFor('project saved', () => existsSync(target) && statSync(target).size > 0, 60000);
          await waitFor('save notice', () =>
            page.evaluate(() => (document.querySelector('.vqx-toast')?.textContent ?? '').includes('已保存一体化工程')),
          );
          const outer = unzipSync(new Uint8Array(readFileSync(target)));
          if (!outer['pulse-archive.daruzure']) throw new Error(`entries ${Object.keys(outer)}`);
          const inner = unzipSync(outer['pulse-archive.daruzure']);
          const project = JSON.parse(strFromU8(inner['manifest.json'])).project;
          const areas = Object.values(project.recipe.datasetSelectionsBySourceFileHash).map((sel) => sel.dcrAreaCm2);
          if (!areas.includes(1.54)) throw new Error(`archived DCR areas ${JSON.stringify(areas)}`);
        } catch (err) {
          await shoot(ctx, page, `failure-ctl-${tag}`);
          throw err;
        } finally {
          rmSync(dir, { recursive: true, force: true });
        }
        await page.close();
        if (errors.length) throw new Error(errors.join('\n'));
      }
    },
  },
  {
    name: 'report page: the project workbook is saved through the program and opens with openpyxl',
    async run(ctx) {
      const { page, errors } = await openPulse(ctx);
      const dir = mkdtempSync(path.join(tmpdir(), 'pulse-xlsx-e2e-'));
      const target = path.join(dir, 'report.xlsx');
      await page.route(/\/ipc\/plugin%3Adialog%7Csave/, (route) =>
        route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(target) }),
      );
      try {
        await loadDemo(page, 'NCM811 扣电双向 GITT');
        await page.getByRole('button', { name: /报告与导出/ }).click();
        await waitFor('demo analysed', async () => {
          const h = await hashes(page);
          return h.length === 2 && h.every((x) => x !== '—');
        });
        const project = page.getByRole('button', { name: '导出项目 XLSX' });
        await waitFor('project export enabled', () => project.isEnabled());
        await shoot(ctx, page, 'report-exports-wide');
        await project.click();
        await waitFor(
          'project workbook notice',
          () => page.evaluate(() => (document.querySelector('.vqx-toast')?.textContent ?? '').includes('已导出项目 XLSX')),
          120000,
        );
        if (!existsSync(target) || statSync(target).size === 0) throw new Error('workbook not written');
        const script = [
          'import json, sys, openpyxl',
          'wb = openpyxl.load_workbook(sys.argv[1], read_only=True)',
          "files = sorted({r[0] for r in wb['Project overview'].iter_rows(min_row=2, values_only=True) if r[0]})",
          "hashes = sorted({r[2] for r in wb['Manifest'].iter_rows(min_row=2, values_only=True) if r[1] == 'canonicalDatasetHash'})",
          "filled = {n: sum(1 for r in wb[n].iter_rows(min_row=2, values_only=True) if any(v is not None for v in r)) for n in ('GITT 时间-电压', 'Full_Eligible_Data')}",
          "print(json.dumps({'sheets': wb.sheetnames, 'files': files, 'hashes': hashes, 'filled': filled}))",
        ].join('\n');
        const book = JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, target], { encoding: 'utf8' }));
        const want = [
          'Project overview',
          'DCR Results',
          'DCR 时间-电压',
          'DCR 时间-DCR',
          'GITT 时间-电压',
          'GITT 静置-脉冲-静置',
          'GITT τ-电压',
          'Full_Eligible_Data',
          'Common_Voltage_Range',
          'Manifest',
        ];
        if (JSON.stringify(book.sheets) !== JSON.stringify(want)) throw new Error(`sheets ${JSON.stringify(book.sheets)}`);
        const names = await page.evaluate(() =>
          [...document.querySelectorAll('table[aria-label="分析哈希"] tbody td:first-child')].map((c) => c.getAttribute('title')),
        );
        if (JSON.stringify(book.files) !== JSON.stringify([...names].sort())) throw new Error(`overview files ${JSON.stringify(book.files)}`);
        // The GITT trace and the eligible diffusivity points reach the workbook.
        if (!(book.filled['GITT 时间-电压'] > 100 && book.filled.Full_Eligible_Data > 0)) throw new Error(`GITT sheets ${JSON.stringify(book.filled)}`);
        // The analysed file's manifest carries the canonical hash the page shows.
        const shown = (await hashes(page)).filter((_, i) => i % 2 === 0).sort();
        if (JSON.stringify(book.hashes) !== JSON.stringify(shown)) throw new Error(`manifest hashes ${JSON.stringify(book.hashes)}`);
      } catch (err) {
        await shoot(ctx, page, 'failure-report-export');
        throw err;
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
      await page.close();
      if (errors.length) throw new Error(errors.join('\n'));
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
