// The cross-modal workbench in Chromium: a standalone page with synthetic results of every method
// (in-situ Warburg spectra, GITT and DCR of a pulse payload, a PITT film stepped up and down, a CC
// curve) shows D(E) of EIS, GITT and PITT on one axis and the co-potential chart; and in the real
// program's window the demonstration set (EIS + CC) on the potential axis.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { build } from 'vite';
import { openAppPage, sleep, waitFor } from '../harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const previewRoot = path.resolve(here, '..', '..', 'src', 'cross', 'preview');

let served = null;
async function openPreview(ctx, viewport) {
  if (!served) {
    const outDir = mkdtempSync(path.join(tmpdir(), 'nerovix-cross-preview-'));
    process.once('exit', () => rmSync(outDir, { recursive: true, force: true }));
    await build({ configFile: false, root: previewRoot, base: './', logLevel: 'error', plugins: [react()], build: { outDir, emptyOutDir: true, chunkSizeWarningLimit: 8192 } });
    served = await ctx.harness.startStaticServer(outDir);
  }
  const page = await ctx.newPage(viewport ? { viewport } : {});
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await page.goto(`${served.baseUrl}/index.html`);
  await page.waitForSelector('[data-testid="cross-workbench"]');
  return { page, errors };
}

const shot = (ctx, page, name) => page.screenshot({ path: path.join(ctx.screenshotDir, `cross_${name}.png`) });

export const tests = [
  {
    name: 'D(E) of EIS, GITT and PITT on one axis; co-potential chart with GITT, DCR and CC panels',
    async run(ctx) {
      const { page, errors } = await openPreview(ctx);
      const wb = page.getByTestId('cross-workbench');
      const counts = await wb.locator('.vqx-cross-counts').innerText();
      ctx.harness.assert(counts === 'EIS 5 | GITT 2 组 | PITT 1 组 | CV 0 条 | DCR 6 点 | CC 1 条', `counts: ${counts}`);
      const chart = wb.getByTestId('co-potential-chart');
      // The out-of-date fit is drawn amber; the subtitle names the charge branch dashes.
      ctx.harness.assert((await chart.locator('circle[fill="#D97706"]').count()) === 1, 'one amber EIS point');
      ctx.harness.assert((await chart.innerText()).includes('正极放电方向：高电位 → 低电位对齐 · 虚线为充电分支'), 'subtitle');
      const box = await chart.locator('svg').boundingBox();
      const dot = await chart.locator('circle[fill="#DC2626"]').first().boundingBox();
      await page.mouse.move(dot.x + dot.width / 2, dot.y + dot.height / 2);
      const readout = await chart.locator('.vqx-cc-readout').innerText();
      ctx.harness.assert(/^\[EIS\] .* · E = 3\.\d{3} V · Rct = /.test(readout), `hover: ${readout}`);
      ctx.harness.assert(box.width > 700, `chart width ${box.width}`);
      await shot(ctx, page, 'potential_gitt_1480');
      for (const [label, file] of [['DCR(E)', 'dcr'], ['CC 曲线', 'cc'], ['dQ/dV(E)', 'dqdv']]) {
        await wb.getByRole('button', { name: label, exact: true }).click();
        await sleep(100);
        await shot(ctx, page, `potential_${file}_1480`);
      }
      ctx.harness.assert((await chart.innerText()).includes('共享电极电位轴 E / V'), 'dQ/dV axis label');

      await wb.getByRole('tab', { name: '多方法扩散 D(E)' }).click();
      const view = wb.getByTestId('multi-d-view');
      const chips = await view.locator('.vqx-cross-legend button').allInnerTexts();
      ctx.harness.assert(chips.some((c) => c.startsWith('DGITT (NCM_S01_GITT_dis.cex)')), `GITT chip: ${chips}`);
      ctx.harness.assert(chips.filter((c) => c.startsWith('DPITT')).length === 4, `PITT chips: ${chips}`);
      ctx.harness.assert(chips.some((c) => c.startsWith('DEIS')), `EIS chip: ${chips}`);
      const rows = await view.getByTestId('multi-d-table').locator('tbody tr').count();
      // 9 + 9 GITT points, 4 × 3 PITT points, 4 EIS points (the out-of-date fit is left out).
      ctx.harness.assert(rows === 18 + 12 + 4, `table rows ${rows}`);
      await shot(ctx, page, 'multi_d_1480');
      await page.setViewportSize({ width: 760, height: 600 });
      await sleep(150);
      await shot(ctx, page, 'multi_d_760');
      await wb.getByRole('tab', { name: '共电位动力学 E (V)' }).click();
      await sleep(100);
      await shot(ctx, page, 'potential_760');
      ctx.harness.assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
  {
    name: 'the demonstration set in the window: fitted EIS and the CC dt/dV trace on the potential axis',
    async run(ctx) {
      const { page, errors } = await openAppPage(ctx);
      await page.getByRole('button', { name: '同电位多方法对标' }).click();
      const wb = page.getByTestId('cross-workbench');
      await wb.waitFor();
      await shot(ctx, page, 'empty_1480');
      await wb.getByRole('button', { name: '一键体验内置原位 EIS + CC 联合示例' }).click();
      await waitFor('fitted demo points', async () => (await wb.getByTestId('co-potential-chart').locator('circle[fill="#DC2626"]').count()) >= 2, 60000);
      const counts = await wb.locator('.vqx-cross-counts').innerText();
      ctx.harness.assert(counts.startsWith('EIS 5 |') && counts.endsWith('CC 1 条'), counts);
      await shot(ctx, page, 'demo_potential_1480');
      ctx.harness.assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
];
