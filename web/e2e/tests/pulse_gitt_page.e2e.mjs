// The GITT page in Chromium against the real program: the GITT demonstration analysed, a pulse
// chosen from the table and from the comparison chart, the single-pulse diagnostic with its two
// plots, hover tooltips and keyboard selection, screenshots at 1480 × 920 and 760 × 600 without
// overflow or overlapping labels, and the project workbook's GITT rest–pulse–rest and τ¹ᐟ² sheets
// read back with openpyxl.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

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

async function loadDemo(page, title) {
  await page.getByRole('button', { name: '内置示例' }).click();
  await page.getByRole('menuitem', { name: new RegExp(title) }).click();
}

const rows = (page, label) => page.evaluate((l) => document.querySelectorAll(`table[aria-label="${l}"] tbody tr`).length, label);

async function shoot(ctx, page, name) {
  await page.screenshot({ path: path.join(ctx.screenshotDir, `gitt-${name}.png`), fullPage: true });
}

async function shootPart(ctx, page, selector, name) {
  const el = page.locator(selector).first();
  await el.scrollIntoViewIfNeeded();
  await el.screenshot({ path: path.join(ctx.screenshotDir, `gitt-${name}.png`) });
}

// Cards that scroll sideways (tables excepted) and SVG text boxes that overlap inside one plot.
async function layoutFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    for (const c of document.querySelectorAll('.gitt-page .pulse-card')) {
      if (c.scrollWidth > c.clientWidth + 1 && !c.querySelector('.pulse-table-wrap')) faults.push(`overflow: ${c.querySelector('h2,h3')?.textContent}`);
    }
    for (const svg of document.querySelectorAll('#gitt-pulse-diagnostics svg')) {
      const boxes = [...svg.querySelectorAll('text')].map((t) => ({ text: t.textContent, r: t.getBoundingClientRect() })).filter((b) => b.r.width > 0);
      for (let i = 0; i < boxes.length; i++) {
        for (let j = i + 1; j < boxes.length; j++) {
          const a = boxes[i].r;
          const b = boxes[j].r;
          const ox = Math.min(a.right, b.right) - Math.max(a.left, b.left);
          const oy = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
          // Line boxes include the font's leading: only an overlap of over 30 % of a line counts.
          if (ox > 1 && oy > 0.3 * Math.min(a.height, b.height)) faults.push(`labels overlap: "${boxes[i].text}" / "${boxes[j].text}"`);
        }
      }
      const frame = svg.getBoundingClientRect();
      for (const b of boxes) if (b.r.right > frame.right + 1 || b.r.left < frame.left - 1) faults.push(`label outside plot: "${b.text}"`);
    }
    return faults;
  });
}

const diagnosticOrder = (page) =>
  page.evaluate(() => {
    const m = /脉冲 #(\d+)/.exec(document.querySelector('#gitt-pulse-diagnostics h2')?.textContent ?? '');
    return m ? Number(m[1]) : null;
  });

// Ordinary least squares of y on x: the largest residual.
function maxLineResidual(points) {
  const n = points.length;
  const mx = points.reduce((s, p) => s + p[0], 0) / n;
  const my = points.reduce((s, p) => s + p[1], 0) / n;
  let sxx = 0;
  let sxy = 0;
  for (const [x, y] of points) {
    sxx += (x - mx) ** 2;
    sxy += (x - mx) * (y - my);
  }
  const b = sxy / sxx;
  return Math.max(...points.map(([x, y]) => Math.abs(y - (my + b * (x - mx)))));
}

export const tests = [
  {
    name: 'GITT page: pulse table, diagnostic plots, hover and keyboard selection, GITT sheets in the project workbook',
    async run(ctx) {
      for (const [vp, tag] of [
        [null, 'wide'],
        [{ width: 760, height: 600 }, 'narrow'],
      ]) {
        const { page, errors } = await openPulse(ctx, vp);
        const dir = mkdtempSync(path.join(tmpdir(), 'gitt-e2e-'));
        const target = path.join(dir, 'report.xlsx');
        await page.route(/\/ipc\/plugin%3Adialog%7Csave/, (route) =>
          route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(target) }),
        );
        try {
          await loadDemo(page, 'NCM811 扣电双向 GITT');
          await page.getByRole('button', { name: /GITT 扩散/ }).click();
          await waitFor('GITT pulse table', async () => (await rows(page, 'GITT 脉冲适配结果')) > 0);
          await page.waitForSelector('#gitt-pulse-diagnostics svg path');
          // The filter groups: every pulse under "全部".
          await page.getByRole('group', { name: '筛选 GITT 脉冲事件' }).getByRole('button', { name: /^全部 \d+$/ }).click();
          const all = await rows(page, 'GITT 脉冲适配结果');
          if (all !== 22) throw new Error(`pulse table has ${all} rows, want 22`);
          // A click, Enter and Space on a table row choose the pulse shown in the diagnostic.
          const row = (n) => page.locator('table[aria-label="GITT 脉冲适配结果"] tbody tr', { hasText: new RegExp(`^#${n}(?!\\d)`) }).first();
          await row(5).click();
          await waitFor('pulse 5 diagnostic', async () => (await diagnosticOrder(page)) === 5);
          await row(7).focus();
          await page.keyboard.press('Enter');
          await waitFor('pulse 7 diagnostic', async () => (await diagnosticOrder(page)) === 7);
          await row(3).focus();
          await page.keyboard.press(' ');
          await waitFor('pulse 3 diagnostic', async () => (await diagnosticOrder(page)) === 3);
          // A chart point is a button: Enter on it chooses its pulse.
          const chart = page.locator('figure[aria-label="GITT 扩散动力学与极化对比图"]');
          const point = chart.locator('[role="button"][aria-label^="选择"]').nth(9);
          const wanted = Number(/脉冲 #(\d+)/.exec(await point.getAttribute('aria-label'))[1]);
          await point.focus();
          await page.keyboard.press('Enter');
          await waitFor(`pulse ${wanted} from the chart`, async () => (await diagnosticOrder(page)) === wanted);
          // Hovering a point shows its tooltip.
          await chart.scrollIntoViewIfNeeded();
          const box = await point.locator('circle').last().boundingBox();
          await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
          await waitFor('comparison tooltip', () => chart.locator('.pulse-tooltip', { hasText: '脉冲序号' }).count());
          await shootPart(ctx, page, 'figure[aria-label="GITT 扩散动力学与极化对比图"]', `comparison-hover-${tag}`);
          // Hovering the E–t plot names the segment under the pointer.
          const plot = page.locator('#gitt-pulse-diagnostics figure').first();
          await plot.scrollIntoViewIfNeeded();
          const pb = await plot.locator('svg').boundingBox();
          await page.mouse.move(pb.x + pb.width * 0.45, pb.y + pb.height * 0.5);
          await waitFor('diagnostic tooltip', () => plot.locator('.pulse-tooltip', { hasText: `脉冲 #${wanted}` }).count());
          await shootPart(ctx, page, '#gitt-pulse-diagnostics', `diagnostic-${tag}`);
          await page.mouse.move(0, 0);
          await shoot(ctx, page, `ncm811-${tag}`);
          const faults = await layoutFaults(page);
          if (faults.length) throw new Error(faults.join('\n'));

          if (tag === 'wide') {
            // The project workbook carries the chosen pulse's rest–pulse–rest rows and its τ¹ᐟ² rows.
            await page.getByRole('button', { name: /报告与导出/ }).click();
            const project = page.getByRole('button', { name: '导出项目 XLSX' });
            await waitFor('project export enabled', () => project.isEnabled());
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
              "print(json.dumps({n: [list(r) for r in wb[n].iter_rows(values_only=True)] for n in ('GITT 静置-脉冲-静置', 'GITT τ-电压')}))",
            ].join('\n');
            const book = JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, target], { encoding: 'utf8', maxBuffer: 1 << 26 }));
            const response = book['GITT 静置-脉冲-静置'];
            const tau = book['GITT τ-电压'];
            const label = response[0][0].split(' | ')[0];
            if (JSON.stringify(response[0]) !== JSON.stringify([`${label} | Time / min`, `${label} | Voltage / V`])) throw new Error(`response header ${JSON.stringify(response[0])}`);
            if (JSON.stringify(tau[0]) !== JSON.stringify([`${label} | τ¹ᐟ² / s¹ᐟ²`, `${label} | Voltage / V`])) throw new Error(`τ header ${JSON.stringify(tau[0])}`);
            // One rest–pulse–rest from time 0, in time order (a step starts at its predecessor’s last instant).
            const times = response.slice(1).map((r) => r[0]);
            if (!(times.length > 20 && times[0] === 0 && times.every((t, i) => i === 0 || t >= times[i - 1]))) throw new Error('response rows out of order');
            // The demonstration pulse follows E = E_jump + k·√τ exactly: the τ rows lie on one line.
            const points = tau.slice(1).map((r) => [r[0], r[1]]);
            if (points.length < 5) throw new Error(`${points.length} τ rows`);
            const residual = maxLineResidual(points);
            if (!(residual < 1e-9)) throw new Error(`τ rows off their line by ${residual} V`);
          }
        } catch (err) {
          await shoot(ctx, page, `failure-${tag}`);
          throw err;
        } finally {
          rmSync(dir, { recursive: true, force: true });
        }
        await page.close();
        if (errors.length) throw new Error(errors.join('\n'));
      }
    },
  },
];
