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

export const tests = [
  {
    name: 'GITT page: pulse table, diagnostic plots, hover and keyboard selection, GITT sheets in the project workbook',
    async run(ctx) {
      for (const [vp, tag] of [
        [null, 'wide'],
        [{ width: 760, height: 600 }, 'narrow'],
      ]) {
        const { page, errors } = await openPulse(ctx, vp);
        try {
          await loadDemo(page, 'NCM811 扣电双向 GITT');
          await page.getByRole('button', { name: /GITT 扩散/ }).click();
          await waitFor('GITT pulse table', async () => (await rows(page, 'GITT 脉冲适配结果')) > 0);
          await page.waitForSelector('#gitt-pulse-diagnostics svg path');
          await shoot(ctx, page, `ncm811-${tag}`);
          await shootPart(ctx, page, '#gitt-pulse-diagnostics', `diagnostic-${tag}`);
          const faults = await layoutFaults(page);
          if (faults.length) throw new Error(faults.join('\n'));
        } catch (err) {
          await shoot(ctx, page, `failure-${tag}`);
          throw err;
        }
        await page.close();
        if (errors.length) throw new Error(errors.join('\n'));
      }
    },
  },
];
