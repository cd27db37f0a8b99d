// Layout of the EIS workbench's views inside the real workbench, served by the program, at the
// largest (1480 × 920) and smallest (760 × 600) window sizes, dark and light: after a batch fit
// with native DRT of the demonstration series, every sub-view and derived-quantity tab is shown,
// screenshotted, and checked so that no chart's box reaches past its card, no card is wider than
// the pane that holds it, and the queue list keeps room for its entries.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { startProgram } from './webbridge_support.mjs';
import { waitFor as waitForCondition } from '../harness.mjs';

// Whole spectra are fitted and drawn here: allow for a machine under load.
const waitFor = (what, fn, timeoutMs = 90_000) => waitForCondition(what, fn, timeoutMs);

const here = path.dirname(fileURLToPath(import.meta.url));
const webRoot = path.resolve(here, '..', '..');

let shared = null;

async function setup(ctx) {
  if (shared) return shared;
  const dir = mkdtempSync(path.join(tmpdir(), 'nerovix-eislayout-'));
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
  const dist = path.join(dir, 'dist');
  await build({ configFile: path.join(webRoot, 'vite.config.ts'), root: webRoot, logLevel: 'error', build: { outDir: dist, emptyOutDir: true } });
  const binary = process.env.NEROVIX_BIN || ctx.harness.nerovixBinary;
  const program = await startProgram({ binary, dir: path.join(dir, 'run'), args: ['--web-dir', dist] });
  process.on('exit', () => program.proc?.kill?.('SIGKILL'));
  shared = { dir, dist, program };
  return shared;
}

const toastText = (page) => page.evaluate(() => [...document.querySelectorAll('.vqx-toast')].map((t) => t.textContent).join(' | '));

// Runs in the page: the layout faults of what is shown now.
function layoutProblems() {
  const problems = [];
  const box = (el) => el.getBoundingClientRect();
  const name = (el) => el.getAttribute('data-testid') || el.getAttribute('aria-label') || el.className.baseVal || el.className || el.tagName;
  const visible = (el) => {
    const r = box(el);
    return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden';
  };
  const cards = [...document.querySelectorAll('[class*="card"]')].filter(visible);
  for (const svg of document.querySelectorAll('svg')) {
    if (!visible(svg) || box(svg).width < 60) continue; // icons
    const card = svg.parentElement?.closest('[class*="card"]');
    if (!card) continue;
    const c = box(card);
    const s = box(svg);
    // A diagram drawn at the screen's text size (the circuit schematic) may be wider than a narrow
    // card: it then scrolls sideways in its own box, and that box must fit the card.
    if (svg.hasAttribute('data-diagram')) {
      let scroller = svg.parentElement;
      while (scroller && scroller !== card && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowX)) scroller = scroller.parentElement;
      if (scroller && scroller !== card) {
        const b = box(scroller);
        if (b.right > c.right + 1 || b.left < c.left - 1) problems.push(`diagram box of ${name(svg)} (${Math.round(b.left)}–${Math.round(b.right)}) reaches past its card ${name(card)}`);
        continue;
      }
    }
    if (s.right > c.right + 1 || s.left < c.left - 1) problems.push(`chart ${name(svg)} (${Math.round(s.left)}–${Math.round(s.right)}) reaches past its card ${name(card)} (${Math.round(c.left)}–${Math.round(c.right)})`);
  }
  for (const card of cards) {
    const parent = card.parentElement;
    if (!parent) continue;
    const c = box(card);
    const p = box(parent);
    if (c.right > p.right + 1 && getComputedStyle(parent).overflowX === 'visible') problems.push(`card ${name(card)} is wider than its pane ${name(parent)}`);
    if (card.scrollWidth > card.clientWidth + 1 && !['auto', 'scroll'].includes(getComputedStyle(card).overflowX)) {
      problems.push(`card ${name(card)} cuts off ${card.scrollWidth - card.clientWidth} px of its content`);
    }
  }
  for (const th of document.querySelectorAll('table[aria-label="拟合参数"] th:last-child')) {
    const wrap = th.closest('.vqx-sv-scroll');
    if (wrap && visible(th) && box(th).right > box(wrap).right + 1) problems.push('the 95 % column of the parameter table lies outside its box');
  }
  const list = document.querySelector('.vqx-eis-queue__list');
  if (list && visible(list) && box(list).height < 100) problems.push(`the queue list is ${Math.round(box(list).height)} px high`);
  return problems;
}

const VIEWS = [
  ['single', '单谱精修', null],
  ['derived-warburg', '物理派生量', /^Warburg/],
  ['derived-conductivity', '物理派生量', /^支路电容/],
  ['derived-complexcap', '物理派生量', /^复电容谱/],
  ['derived-ms', '物理派生量', /^Mott-Schottky/],
  ['batch', '批量与趋势', null],
  ['arrhenius', '变温活化能 E_a', null],
  ['drt', 'DRT 弛豫', null],
];

// One test per window size and theme, each within the runner's time limit on a busy machine.
async function checkLayout(ctx, width, height, theme) {
  const { assert } = ctx.harness;
  const { program } = await setup(ctx);
  const problems = [];
  const page = await ctx.newPage({ viewport: { width, height } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(
    ({ key, theme: t }) => {
      window.__NEROVIX_IPC__ = { key, mode: 'window', nativeDialogs: true };
      localStorage.setItem('vqx.themeMode.v1', t);
      localStorage.setItem('vqx.lastModule', 'eis');
    },
    { key: program.key, theme },
  );
  try {
    await page.goto(`${program.baseUrl}/index.html`);
    await page.getByRole('button', { name: '加载原位双弧演示序列' }).click();
    await waitFor('the demonstration data', async () => (await toastText(page)).includes('并完成 5 组拟合'));
    await page.getByRole('tab', { name: '批量与趋势' }).click();
    await page.getByRole('button', { name: '批量拟合队列 (5)' }).click();
    await waitFor('the batch fit', async () => (await toastText(page)).includes('已同步计算 DRT 5 组'));
    for (const [id, tab, sub] of VIEWS) {
      await page.getByRole('tab', { name: tab, exact: true }).click();
      if (sub) await page.getByRole('tab', { name: sub }).click();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      for (const p of await page.evaluate(layoutProblems)) problems.push(`${width}×${height} ${theme} ${id}: ${p}`);
      await page.screenshot({ path: path.join(ctx.screenshotDir, `eis_layout_${id}_${theme}_${width}x${height}.png`) });
    }
  } finally {
    await page.context().close();
  }
  assert(errors.length === 0, `page errors: ${errors.join('\n')}`);
  assert(problems.length === 0, problems.join('\n'));
}

export const tests = [
  [1480, 920, 'dark'],
  [1480, 920, 'light'],
  [760, 600, 'dark'],
  [760, 600, 'light'],
].map(([width, height, theme]) => ({
  name: `every view fits its cards at ${width} × ${height}, ${theme} (screenshots)`,
  run: (ctx) => checkLayout(ctx, width, height, theme),
}));
