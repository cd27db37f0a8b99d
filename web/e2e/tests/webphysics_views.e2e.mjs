// The derived-quantity views, the potential/temperature table and the conductivity Arrhenius
// panel in Chromium: a standalone preview page (synthetic spectra from circuit formulas) is
// built with Vite, served locally, drawn, clicked and photographed.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { build } from 'vite';

const here = path.dirname(fileURLToPath(import.meta.url));
const previewRoot = path.resolve(here, '..', '..', 'src', 'eis', 'derivedViews', 'preview');

let served = null;
async function openPreview(ctx) {
  if (!served) {
    const outDir = mkdtempSync(path.join(tmpdir(), 'nerovix-physics-preview-'));
    process.once('exit', () => rmSync(outDir, { recursive: true, force: true }));
    await build({
      configFile: false,
      root: previewRoot,
      base: './',
      logLevel: 'error',
      plugins: [react()],
      build: { outDir, emptyOutDir: true, chunkSizeWarningLimit: 4096 },
    });
    served = await ctx.harness.startStaticServer(outDir);
  }
  const page = await ctx.newPage({ viewport: { width: 1480, height: 1200 }, acceptDownloads: true });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await page.goto(`${served.baseUrl}/index.html`);
  await page.waitForSelector('[data-testid="host-randles"] svg');
  return { page, errors };
}

// A chart is drawn as wide as its card in real pixels (so its text keeps its size): the view box is
// the drawn width by the drawing's height, and the drawing fills the card's inner width. `width` is
// the nominal drawing width, used before the box is measured.
async function assertSize(ctx, svg, width, height, what) {
  const fit = await svg.evaluate((el) => {
    const card = el.closest('.vqx-dv-card, .vqx-eb-card') ?? el.parentElement;
    const cs = getComputedStyle(card);
    const inner = card.getBoundingClientRect().width - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - parseFloat(cs.borderLeftWidth) - parseFloat(cs.borderRightWidth);
    const box = el.getBoundingClientRect();
    return { w: box.width, h: box.height, inner, viewBox: (el.getAttribute('viewBox') ?? '').split(' ').map(Number) };
  });
  void width;
  ctx.harness.assert(fit.viewBox[3] === height, `${what} view box height ${fit.viewBox[3]}`);
  ctx.harness.assert(Math.abs(fit.viewBox[2] - fit.w) <= 1, `${what} view box ${fit.viewBox[2]} wide, drawn ${fit.w} wide`);
  ctx.harness.assert(Math.abs(fit.w - fit.inner) < 1, `${what} is ${fit.w} wide in a card ${fit.inner} wide`);
  ctx.harness.assert(Math.abs(fit.h - height) < 1, `${what} is ${fit.h} high, not ${height}`);
}

async function shot(ctx, locator, name) {
  await locator.screenshot({ path: path.join(ctx.screenshotDir, `webphysics_${name}.png`) });
}

async function tab(host, name) {
  await host.getByRole('tab', { name }).click();
}

/** Reads an .xlsx with openpyxl: sheet names and header rows. */
function readWorkbook(file) {
  const script = `
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps([[ws.title, [c.value for c in ws[1]], ws.max_row] for ws in wb.worksheets], ensure_ascii=False))
`;
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, file], { encoding: 'utf8' }));
}

export const tests = [
  {
    name: 'Warburg chart: a 312 px high drawing as wide as its card, Chinese labels, hover read-out, point selection and the f_max row action',
    async run(ctx) {
      const { page, errors } = await openPreview(ctx);
      const host = page.getByTestId('host-randles');
      const svg = host.getByRole('img', { name: 'Warburg 双线回归图' });
      await assertSize(ctx, svg, 740, 312, 'Warburg chart');
      const card = host.getByTestId('warburg-chart');
      const text = await card.innerText();
      ctx.harness.assert(text.includes('Warburg 阻抗实虚部双线回归'), 'Warburg title');
      ctx.harness.assert(text.includes('悬停或点击低频回归频点核查实虚部残差'), 'idle read-out');
      // Hover and click the first window point.
      const firstWindow = card.locator('[data-spec-index] circle').first();
      const pbox = await firstWindow.boundingBox();
      await page.mouse.move(pbox.x + pbox.width / 2, pbox.y + pbox.height / 2);
      const readout = await card.locator('.vqx-dv-readout').innerText();
      ctx.harness.assert(/^#\d+ · f = /.test(readout), `hover read-out: ${readout}`);
      await page.mouse.click(pbox.x + pbox.width / 2, pbox.y + pbox.height / 2);
      ctx.harness.assert((await host.locator('tr[data-selected="true"]').count()) === 1, 'clicked point is selected in the table');
      await shot(ctx, host, 'warburg');
      // "设为 f_max" on the third row narrows the window at once.
      const rows = host.locator('.vqx-dv-scroll tbody tr');
      const before = await rows.count();
      await rows.nth(2).hover();
      await rows.nth(2).getByRole('button', { name: '设为 f_max' }).click();
      const after = await rows.count();
      ctx.harness.assert(after === before - 2, `window rows ${before} → ${after}`);
      ctx.harness.assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
  {
    name: 'complex capacitance chart with a resolved relaxation peak, and the capacitance/conductivity cards',
    async run(ctx) {
      const { page, errors } = await openPreview(ctx);
      const host = page.getByTestId('host-porous');
      await tab(host, '复电容谱 C*(f)');
      const card = host.getByTestId('complex-capacitance-chart');
      await assertSize(ctx, card.locator('svg').first(), 740, 312, 'complex capacitance chart');
      const text = await card.innerText();
      ctx.harness.assert(text.includes('复电容频谱 C′(f) 与 C″(f)') && text.includes('实部储能电容 C′') && text.includes('虚部耗散电容 C″'), 'labels');
      ctx.harness.assert(/f0 = [\d.]+ Hz/.test(text.replace(/\s+/g, ' ')), `f0 shown: ${text}`);
      await shot(ctx, host, 'complex_capacitance');

      await tab(host, '支路电容与电导率');
      const porous = host.getByTestId('porous-card');
      ctx.harness.assert((await porous.innerText()).includes('待核对假设'), 'default-assumption pill');
      await host.getByRole('button', { name: '1 M KOH (200)' }).click();
      const porousText = await porous.innerText();
      ctx.harness.assert(!porousText.includes('待核对假设') && !porousText.includes('基于默认假设'), 'preset chip confirms the assumptions');
      ctx.harness.assert((await host.getByTestId('conductivity-card').innerText()).includes('离子电导率'), 'conductivity card');
      await shot(ctx, host, 'capacitance_conductivity');
      ctx.harness.assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
  {
    name: 'Mott–Schottky view: a 288 px high drawing as wide as its card, n-type pill and flat-band potential',
    async run(ctx) {
      const { page, errors } = await openPreview(ctx);
      const host = page.getByTestId('host-randles');
      await tab(host, 'Mott-Schottky');
      const view = host.getByTestId('mott-schottky-view');
      const svg = view.getByRole('img', { name: 'Mott-Schottky C⁻² 对电位图' });
      await assertSize(ctx, svg, 680, 288, 'Mott–Schottky chart');
      const text = await view.innerText();
      ctx.harness.assert(text.includes('Mott-Schottky 空间电荷层分析（偏压谱 8 / 8 张）'), `title: ${text.slice(0, 80)}`);
      ctx.harness.assert(text.includes('n 型半导体（正斜率）'), 'n-type pill');
      // The film was generated with E0 = −0.40 V: E_fb = E0 − kT/e = −0.4257 V at 25 °C.
      ctx.harness.assert(text.includes('−0.4257'), 'flat-band potential');
      ctx.harness.assert((await view.locator('circle[data-in-window="true"]').count()) >= 4, 'window points drawn');
      await shot(ctx, view, 'mott_schottky');
      ctx.harness.assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
  {
    name: 'conductivity Arrhenius chart: a 304 px high drawing as wide as its card, clicking a point excludes it and refits, clicking again restores it',
    async run(ctx) {
      const { page, errors } = await openPreview(ctx);
      const panel = page.getByTestId('conductivity-arrhenius-panel');
      const svg = panel.getByRole('img', { name: '离子电导率 Arrhenius 图' });
      await assertSize(ctx, svg, 760, 304, 'conductivity chart');
      const summary = panel.getByTestId('conductivity-summary');
      // σ = 300·exp(−32 kJ·mol⁻¹/RT) was used to generate the spectra.
      ctx.harness.assert((await summary.innerText()).includes('= 32.00'), `Ea: ${await summary.innerText()}`);
      const inFit = () => svg.locator('circle[data-in-fit="true"]').count();
      ctx.harness.assert((await inFit()) === 6, 'six points in the fit');
      await shot(ctx, panel, 'conductivity_arrhenius');
      const first = svg.locator('circle').first();
      await first.click();
      ctx.harness.assert((await inFit()) === 5, 'clicked point left the fit');
      const pills = await panel.locator('tbody').innerText();
      ctx.harness.assert(pills.includes('手动排除'), 'status 手动排除');
      ctx.harness.assert((await summary.innerText()).includes('5 温点'), `refit over 5 temperatures: ${await summary.innerText()}`);
      await shot(ctx, panel, 'conductivity_arrhenius_excluded');
      await svg.locator('circle').first().click();
      ctx.harness.assert((await inFit()) === 6, 'clicking again restores the point');
      const table = page.getByTestId('potential-temperature-table');
      ctx.harness.assert((await table.innerText()).includes('EIS 谱图电位 E (V) 与温度 T (°C) 坐标映射表'), 'table heading');
      await shot(ctx, table, 'potential_temperature_table');
      ctx.harness.assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
  {
    name: 'derived and conductivity workbooks download and open in openpyxl',
    async run(ctx) {
      const { page, errors } = await openPreview(ctx);
      const dir = mkdtempSync(path.join(tmpdir(), 'nerovix-physics-dl-'));
      try {
        const host = page.getByTestId('host-randles');
        const [download] = await Promise.all([
          page.waitForEvent('download'),
          host.getByRole('button', { name: '导出物理派生量工作簿 (.xlsx)' }).click(),
        ]);
        ctx.harness.assert(download.suggestedFilename() === 'S1_EIS_3p60V_eis_derived.xlsx', download.suggestedFilename());
        const file = path.join(dir, 'derived.xlsx');
        await download.saveAs(file);
        const sheets = readWorkbook(file).map((s) => s[0]);
        ctx.harness.assert(
          JSON.stringify(sheets) ===
            JSON.stringify(['1_Derived_Summary', '2_Branch_Capacitance', '3_Warburg_Points', '4_Complex_Capacitance', '5_QC_Provenance', '7_Mott_Schottky']),
          `sheets: ${sheets}`,
        );
        await page.waitForFunction(() => document.getElementById('notices')?.textContent?.includes('已导出派生量工作簿: S1_EIS_3p60V_eis_derived.xlsx'));

        const panel = page.getByTestId('conductivity-arrhenius-panel');
        const [d2] = await Promise.all([page.waitForEvent('download'), panel.getByRole('button', { name: '导出电导率表 (.xlsx)' }).click()]);
        ctx.harness.assert(d2.suggestedFilename() === 'conductivity_arrhenius.xlsx', d2.suggestedFilename());
        const f2 = path.join(dir, 'cond.xlsx');
        await d2.saveAs(f2);
        const [[name, header, rows]] = readWorkbook(f2);
        ctx.harness.assert(name === '6_Conductivity_Arrhenius' && header[0] === 'Label' && header.at(-1) === 'Exclusion_Reason' && rows === 7, `${name} ${header} ${rows}`);
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
      ctx.harness.assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
];
