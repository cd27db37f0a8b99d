// A tour of every page of every workbench with its demonstration data and with real instrument
// files, and the layout audit run at each stop: no raw label markup ("_", "^", "{") on screen,
// no table wider than its card, log-axis labels at whole decades, adjacent tick labels that differ
// and chart text of at least 11 px, in charts and in the circuit schematic alike, and title badges
// inside their chart with no other text on them. The chart tour test runs it at both window sizes and in both
// themes; with a chart probe installed it also collects the series every chart plotted.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { dropOnPage, sleep, switchWithShortcut, waitFor } from './harness.mjs';

export const SIZES = [
  [1480, 920],
  [760, 600],
];
export const THEMES = ['dark', 'light'];

/** Opens the program's page at a size and theme; with `probe` the charts record their series. */
export async function openTourPage(ctx, { width, height, theme, probe = false, module = 'eis' }) {
  const server = await ctx.nerovix();
  const page = await ctx.newPage({ viewport: { width, height } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(
    ({ key, theme: t, probe: p, module: m }) => {
      window.__NEROVIX_IPC__ = { key, mode: 'window', nativeDialogs: true };
      if (!sessionStorage.getItem('tour-started')) {
        sessionStorage.setItem('tour-started', '1');
        localStorage.clear();
      }
      localStorage.setItem('vqx.themeMode.v1', t);
      localStorage.setItem('vqx.lastModule', m);
      if (p) window.__NEROVIX_CHART_PROBE__ = {};
    },
    { key: server.key, theme, probe, module },
  );
  await page.goto(`${server.baseUrl}/index.html`);
  return { page, errors };
}

const real = (ctx, rel, name = path.basename(rel)) => ({
  name,
  mimeType: 'application/octet-stream',
  buffer: readFileSync(path.join(ctx.harness.fixturesDir, rel)),
});

const toastText = (page) => page.evaluate(() => document.querySelector('.vqx-toast')?.textContent ?? '');
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const clickTab = async (page, name) => {
  await page.getByRole('tab', { name, exact: true }).first().click();
  await settle(page);
};

// ---- the tours: each yields the name of a stop once the page shows it ---------------------------

async function* eisTour(page, ctx) {
  await page.waitForSelector('.vqx-eis');
  await page.getByRole('button', { name: '加载原位双弧演示序列' }).click();
  await waitFor('the demonstration fits', async () => (await toastText(page)).includes('并完成 5 组拟合'), 60000);
  await clickTab(page, '批量与趋势');
  await page.getByRole('button', { name: '批量拟合队列 (5)' }).click();
  await waitFor('the batch fit', async () => (await toastText(page)).includes('已同步计算 DRT 5 组'), 60000);
  const views = [
    ['single', '单谱精修', null],
    ['warburg', '物理派生量', /^Warburg/],
    ['branch-cap', '物理派生量', /^支路电容/],
    ['complex-cap', '物理派生量', /^复电容谱/],
    ['mott-schottky', '物理派生量', /^Mott-Schottky/],
    ['batch', '批量与趋势', null],
    ['arrhenius', /^变温活化能/, null],
    ['drt', 'DRT 弛豫', null],
  ];
  // The stops that must show the trend chart and the circuit schematic, so the audit covers them.
  const shows = { single: 'svg[data-diagram="circuit"] text', batch: '[data-testid="trend-svg"] [data-axis] text' };
  for (const [id, tab, sub] of views) {
    if (tab instanceof RegExp) await page.getByRole('tab', { name: tab }).first().click();
    else await clickTab(page, tab);
    if (sub) await page.getByRole('tab', { name: sub }).first().click();
    if (shows[id]) await page.waitForSelector(shows[id], { state: 'attached' });
    await settle(page);
    yield `eis-demo-${id}`;
  }
  await clickTab(page, '单谱精修');
  const realFiles = ['impedance.py/exampleDataBioLogic.mpt', 'yadg/peis.mpt', 'pyDRTtools/zarc_data.txt', 'impedance.py/exampleDataCHInstruments.txt'];
  await dropOnPage(page, '.vqx-eis', realFiles.map((r) => real(ctx, r)).map((f) => ({ name: f.name, bytes: f.buffer })));
  await waitFor('the real files fitted', async () => (await toastText(page)).includes('批量拟合完成'), 60000);
  await page.locator('.vqx-eis-queue__item', { hasText: 'peis.mpt' }).first().click();
  await settle(page);
  yield 'eis-real-single';
  // A CH Instruments text spectrum: its Nyquist axes run to 2 × 10⁴ Ω.
  await page.locator('.vqx-eis-queue__item', { hasText: 'exampleDataCHInstruments.txt' }).first().click();
  await settle(page);
  yield 'eis-real-chi-single';
  await clickTab(page, '物理派生量');
  await page.getByRole('tab', { name: /^Warburg/ }).first().click();
  await settle(page);
  yield 'eis-real-warburg';
  await clickTab(page, 'DRT 弛豫');
  yield 'eis-real-drt';
}

async function* pulseTour(page, ctx) {
  await switchWithShortcut(page, 2, '.pulse-wb', 90000);
  const idle = () => page.evaluate(() => document.querySelector('#product-workspace')?.getAttribute('aria-busy') === 'false');
  const loadDemo = async (title) => {
    await page.getByRole('button', { name: '内置示例' }).click();
    await page.getByRole('menuitem', { name: new RegExp(title) }).click();
    await waitFor('the demo analysed', idle, 60000);
  };
  const go = async (name) => {
    await page.getByRole('button', { name }).first().click();
    await waitFor('analyses settle', idle, 60000);
    await settle(page);
  };
  await loadDemo('扣电多电位单脉冲 DCIR');
  await go(/项目数据/);
  yield 'pulse-dcir-data';
  await go(/DCR 内阻/);
  await page.waitForSelector('figure[aria-label$="DCR 批量预览趋势"] svg circle');
  yield 'pulse-dcir-dcr';
  await loadDemo('整芯双向 HPPC');
  await go(/DCR 内阻/);
  await page.waitForSelector('figure[aria-label$="DCR 批量预览趋势"] svg circle');
  yield 'pulse-hppc-dcr';
  await loadDemo('NCM811 扣电双向 GITT');
  await go(/GITT 扩散/);
  await page.waitForSelector('figure[aria-label="GITT 扩散动力学与极化对比图"] svg circle');
  yield 'pulse-gitt-d';
  await page.getByRole('button', { name: '扩散极化 η_diff' }).click();
  await settle(page);
  yield 'pulse-gitt-eta';
  await page.getByRole('button', { name: '脉冲内阻 R_app' }).click();
  await settle(page);
  yield 'pulse-gitt-r';
  await page.getByRole('button', { name: '扩散系数 D' }).click();
  await go(/报告与导出/);
  yield 'pulse-report';
  await go(/项目数据/);
  yield 'pulse-gitt-data';
  await page.getByRole('button', { name: /^查看 .* 详情与审计$/ }).first().click();
  await page.waitForSelector('.pulse-raw-preview, [role="dialog"]');
  await settle(page);
  yield 'pulse-audit-drawer';
  await page.keyboard.press('Escape');
  await settle(page);
  // A material without its constants leaves the plan waiting for confirmation.
  await page.selectOption('#pulse-material-select', 'custom').catch(() => {});
  await settle(page);
  await page.getByRole('button', { name: /GITT 扩散/ }).first().click();
  await settle(page);
  yield 'pulse-gitt-confirm';
  await page.selectOption('#pulse-material-select', 'ncm811').catch(() => {});
  await waitFor('analyses settle', idle, 60000);
  await go(/项目数据/);
  const files = ['NewareNDA/TESTCELL0001-Test_Data_Collection_Ndc17.ndax', 'yadg/gcpl.issue_149.mpt', 'yadg/cp.mpt'].map((f) => real(ctx, f));
  await page.setInputFiles('[data-testid="pulse-import-input"]', files);
  await waitFor('real files listed', () => page.evaluate(() => document.querySelectorAll('aside[aria-label="数据文件列表"] li').length >= 4), 60000);
  await waitFor('analyses settle', idle, 60000);
  await settle(page);
  yield 'pulse-real-data';
  await go(/DCR 内阻/);
  yield 'pulse-real-dcr';
  await go(/GITT 扩散/);
  yield 'pulse-real-gitt';
}

async function* kineticsTour(page, ctx) {
  await switchWithShortcut(page, 4, '[data-testid="kinetics-workbench"]');
  const tab = async (prefix) => {
    await page.locator('[role="tablist"][aria-label="电化学动力学子工作台切换"] button', { hasText: prefix }).click();
    await settle(page);
  };
  const setFiles = async (testId, rels) => {
    await page.locator(`[data-testid="${testId}"] input[type="file"]`).setInputFiles(rels.map((r) => real(ctx, r)));
  };
  const rows = (id) => page.evaluate((t) => document.querySelectorAll(`[data-testid="${t}"] tbody tr`).length, id);

  await page.getByRole('button', { name: '加载循环与倍率演示' }).click();
  await waitFor('cycling table', async () => (await rows('cyc-table')) > 0);
  yield 'kin-cycling-demo';
  await page.getByRole('button', { name: /^DVA/ }).first().click().catch(() => {});
  await settle(page);
  yield 'kin-cycling-demo-dva';
  await setFiles('kin-page-cycling', ['yadg/gcpl.issue_149.mpt']);
  await waitFor('real cycling file', async () => (await toastText(page)).includes('成功导入'), 60000);
  await settle(page);
  yield 'kin-cycling-real';

  await tab('多扫速 CV');
  await page.getByRole('button', { name: '加载多扫速 CV 演示' }).click();
  await waitFor('CV table', async () => (await rows('cv-curve-table')) > 0);
  yield 'kin-cv-demo-all';
  await page.getByRole('button', { name: '双峰演示 (LMFP)' }).click();
  await waitFor('dual demo', async () => (await toastText(page)).includes('LMFP'));
  for (const [id, name] of [
    ['all', '全览图谱'],
    ['multipeak', /^各峰 D/],
    ['evolution', '单文件多圈演化'],
    ['dunn', 'Dunn 包络聚焦'],
    ['kinetics', /^b 值与 D/],
  ]) {
    await page.getByRole('tab', { name }).first().click();
    await settle(page);
    yield `kin-cv-dual-${id}`;
  }
  await page.getByRole('tab', { name: '全览图谱' }).first().click();
  await setFiles('kin-page-cv', ['yadg/cva.issue_202.mpt', 'osc/cv_example.txt']);
  await waitFor('real CV files', async () => (await toastText(page)).includes('已导入'), 60000);
  await settle(page);
  yield 'kin-cv-real';

  await tab('极化 Tafel');
  for (const [id, name] of [
    ['symmetric', '加载 Li||Li 对称电池演示'],
    ['oer', '加载 OER 电催化 + ECSA 演示'],
    ['corrosion', '加载腐蚀 Stern-Geary 演示'],
  ]) {
    const button = page.getByRole('button', { name });
    if ((await button.count()) === 0) {
      await page.getByRole('button', { name: '清空曲线并重置' }).click();
      await page.getByRole('button', { name: /^确认清空/ }).click();
    }
    await page.getByRole('button', { name }).click();
    await waitFor('polarization table', async () => (await rows('pol-table')) > 0);
    await settle(page);
    yield `kin-pol-${id}`;
  }
  await setFiles('kin-page-polarization', ['yadg/lsv.mpt']);
  await waitFor('real LSV', async () => (await toastText(page)).includes('极化曲线'), 60000);
  await settle(page);
  yield 'kin-pol-real';

  await tab('迁移数');
  await page.getByRole('button', { name: '一键加载 10 mV 锂对称电池演示' }).click();
  await waitFor('BV audit', async () => (await rows('bv-audit-table')) > 0);
  yield 'kin-transference-demo';
  await setFiles('kin-page-transference', ['yadg/ca.issue_149.mpt']);
  await waitFor('real CA', () => page.evaluate(() => (document.querySelector('[data-testid="kin-page-transference"]')?.textContent ?? '').includes('ca.issue_149.mpt')), 60000);
  await settle(page);
  yield 'kin-transference-real';

  await tab('PITT');
  await page.getByRole('button', { name: '加载 6 阶跃正极薄膜演示' }).click();
  await waitFor('PITT table', async () => (await rows('pitt-step-table')) > 0);
  yield 'kin-pitt-demo';
}

async function* ccTour(page) {
  await switchWithShortcut(page, 3, '[data-testid="cc-workbench"]');
  const wb = page.getByTestId('cc-workbench');
  await wb.getByRole('button', { name: '加载 4 分段原位 CC 演示' }).click();
  await waitFor('the demo curve', async () => (await wb.locator('.vqx-cc-card').count()) >= 1);
  await settle(page);
  yield 'cc-demo-curve';
  const current = wb.getByLabel(/恒流电流 I/).first();
  if ((await current.count()) > 0 && !(await current.inputValue())) await current.fill('1.2');
  for (const [id, name] of [
    ['mah', /^累计容量/],
    ['dqdv', /dQ\/dV/],
  ]) {
    const b = wb.getByRole('button', { name }).first();
    if ((await b.count()) > 0 && (await b.isEnabled())) {
      await b.click();
      await settle(page);
      yield `cc-demo-${id}`;
    }
  }
  const points = wb.getByRole('tab', { name: /连续采样点/ }).first();
  if ((await points.count()) > 0) {
    await points.click();
    await settle(page);
    yield 'cc-demo-points';
  }
}

async function* crossTour(page) {
  // Results of the other workbenches first: GITT and DCR demos, a PITT film and multi-rate CV.
  await switchWithShortcut(page, 2, '.pulse-wb', 90000);
  const idle = () => page.evaluate(() => document.querySelector('#product-workspace')?.getAttribute('aria-busy') === 'false');
  for (const title of ['NCM811 扣电双向 GITT']) {
    await page.getByRole('button', { name: '内置示例' }).click();
    await page.getByRole('menuitem', { name: new RegExp(title) }).click();
    await waitFor('the demo analysed', idle, 60000);
  }
  await switchWithShortcut(page, 4, '[data-testid="kinetics-workbench"]');
  await page.locator('[role="tablist"][aria-label="电化学动力学子工作台切换"] button', { hasText: 'PITT' }).click();
  await page.getByRole('button', { name: '加载 6 阶跃正极薄膜演示' }).click();
  await page.locator('[role="tablist"][aria-label="电化学动力学子工作台切换"] button', { hasText: '多扫速 CV' }).click();
  await page.getByRole('button', { name: '加载多扫速 CV 演示' }).click();
  await switchWithShortcut(page, 5, '[data-testid="cross-workbench"]');
  const wb = page.getByTestId('cross-workbench');
  const first = wb.getByRole('button', { name: '一键体验内置原位 EIS + CC 联合示例' });
  await ((await first.count()) > 0 ? first : wb.getByRole('button', { name: '加载原位演示序列' }).first()).click();
  const potentialTab = wb.getByRole('tab', { name: '共电位动力学 E (V)' });
  if ((await potentialTab.count()) > 0) await potentialTab.click();
  await waitFor('fitted demo points', async () => (await wb.getByTestId('co-potential-chart').locator('circle').count()) >= 2, 60000);
  await settle(page);
  yield 'cross-demo-potential';
  for (const [id, label] of [
    ['gitt', 'GITT 扩散'],
    ['dcr', 'DCR(E)'],
    ['cc', 'CC 曲线'],
    ['dqdv', 'dQ/dV(E)'],
  ]) {
    const b = wb.getByRole('button', { name: label, exact: true });
    if ((await b.count()) > 0) {
      await b.click();
      await settle(page);
      yield `cross-demo-${id}`;
    }
  }
  await wb.getByRole('tab', { name: '多方法扩散 D(E)' }).click();
  await settle(page);
  yield 'cross-demo-multi-d';
}

export const TOURS = { eis: eisTour, pulse: pulseTour, kinetics: kineticsTour, cc: ccTour, cross: crossTour };
export const TOUR_MODULE = { eis: 'eis', pulse: 'pulse', kinetics: 'kinetics', cc: 'cc', cross: 'cross' };

// ---- the audit ---------------------------------------------------------------------------------

/** Layout faults of the page as shown (run inside the page). */
export function auditInPage(wide) {
  const faults = [];
  const visible = (el) => {
    if (!el || !(el instanceof Element)) return false;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) return false;
    const s = getComputedStyle(el);
    return s.visibility !== 'hidden' && s.display !== 'none' && Number(s.opacity) > 0;
  };
  const inView = (el) => {
    for (let e = el; e && e !== document.body; e = e.parentElement) {
      if (e.getAttribute('aria-hidden') === 'true' || e.hidden) return false;
      if (e.tagName === 'DETAILS' && !e.open && !(el.closest('summary') && el.closest('details') === e)) return false;
    }
    return true;
  };
  const label = (el) => {
    const host = el.closest('[aria-label],[data-testid]');
    return host ? host.getAttribute('data-testid') || host.getAttribute('aria-label') : el.tagName;
  };

  // 1. Raw label markup: a symbol letter next to "_", any "^", any "{".
  // File names and snake_case codes are names, not symbols: they are taken out before the test.
  const fileNames = /[^\s()（）[\]【】,，;；:：「」]*\.(?:cex|ndax|ndc|mpt|csv|tsv|txt|xlsx|xls|bin|dta|json|daruzure|qzproject|qzpack|gittdcr|opju|svg|png)\b/gi;
  const codes = /[A-Za-z0-9]+(?:_[A-Za-z0-9]+){2,}|(?<![A-Za-z0-9])[a-z]{2,}_[a-z0-9]{2,}(?![A-Za-z0-9])/g;
  const names = { [Symbol.replace]: (t, r) => t.replace(fileNames, r).replace(codes, r) };
  const symbolMarkup = /[A-Za-zΑ-Ωα-ωΔ0-9][*′]?_[A-Za-z0-9{(+\-−α-ω]|\^|[{}]/;
  const markup = { test: (t) => symbolMarkup.test(t.replace(names, ' ')) };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const seen = new Set();
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.nodeValue;
    if (!text || !markup.test(text)) continue;
    const el = n.parentElement;
    if (!el || ['SCRIPT', 'STYLE', 'TITLE', 'DESC', 'OPTION', 'TEXTAREA'].includes(el.tagName)) continue;
    if (el.closest('[data-verbatim], code, kbd, title, desc')) continue;
    if (!visible(el) || !inView(el)) continue;
    const key = text.trim().slice(0, 80);
    if (seen.has(key)) continue;
    seen.add(key);
    faults.push(`raw markup "${key}" in ${label(el)}`);
  }
  // Negative numbers are written with the minus sign U+2212, not a hyphen.
  const hyphenNumber = /(^|[\s(（=:：,，\[])-\d/;
  const walker2 = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const seenMinus = new Set();
  for (let n = walker2.nextNode(); n; n = walker2.nextNode()) {
    const text = n.nodeValue;
    if (!text || !hyphenNumber.test(text.replace(names, ' '))) continue;
    const el = n.parentElement;
    if (!el || ['SCRIPT', 'STYLE', 'TITLE', 'DESC', 'OPTION', 'TEXTAREA'].includes(el.tagName)) continue;
    if (el.closest('[data-verbatim], code, kbd, title, desc, input')) continue;
    if (!visible(el) || !inView(el)) continue;
    const key = text.trim().slice(0, 60);
    if (seenMinus.has(key)) continue;
    seenMinus.add(key);
    faults.push(`hyphen as minus in "${key}" in ${label(el)}`);
  }
  for (const sel of document.querySelectorAll('select')) {
    if (!visible(sel) || !inView(sel)) continue;
    const t = sel.selectedOptions[0]?.textContent ?? '';
    if (markup.test(t)) faults.push(`raw markup "${t.trim().slice(0, 80)}" in select ${sel.getAttribute('aria-label') ?? ''}`);
  }

  // 2. Tables: every column inside the card without a sideways scroll, and no table cut off by a
  //    box that hides its overflow, at both sizes.
  for (const table of document.querySelectorAll('table')) {
    if (!visible(table) || !inView(table)) continue;
    const tr = table.getBoundingClientRect();
    for (let e = table.parentElement; e && e !== document.body; e = e.parentElement) {
      const s = getComputedStyle(e);
      const ox = s.overflowX;
      if (ox === 'visible') continue;
      if (e.scrollWidth > e.clientWidth + 1) {
        if (ox === 'hidden' || ox === 'clip') faults.push(`table ${label(table)} cut off by ${e.className || e.tagName} (${e.scrollWidth - e.clientWidth} px)`);
        else faults.push(`table ${label(table)} scrolls sideways in ${e.className || e.tagName} (${e.scrollWidth - e.clientWidth} px)`);
      }
      break;
    }
    if (tr.right > window.innerWidth + 1 && wide) faults.push(`table ${label(table)} runs past the window`);
  }

  // 3–5. Charts: axis labels and text size.
  const superDigits = { '⁰': '0', '¹': '1', '²': '2', '³': '3', '⁴': '4', '⁵': '5', '⁶': '6', '⁷': '7', '⁸': '8', '⁹': '9', '⁻': '-', '−': '-' };
  const plain = (t) => t.replace(/[⁰¹²³⁴⁵⁶⁷⁸⁹⁻−]/g, (c) => superDigits[c]).replace(/\s+/g, '');
  const isPower = (t) => /^-?10(-?\d+)?$/.test(plain(t));
  const isMantissaPower = (t) => /^-?\d+(\.\d+)?×10-?\d+$/.test(plain(t));
  for (const svg of document.querySelectorAll('svg')) {
    if (!visible(svg) || !inView(svg)) continue;
    const box = svg.getBoundingClientRect();
    if (box.width < 60 || box.height < 40) continue; // icons
    // Charts have axes; diagrams (a circuit schematic, marked data-diagram) are held to the same
    // text rules but have no axes to check.
    const diagram = svg.hasAttribute('data-diagram');
    if (!diagram && !svg.querySelector('[data-axis], [class*="tick"], [class*="axis"]')) continue;
    const ctm = svg.getScreenCTM();
    const scale = ctm ? Math.hypot(ctm.a, ctm.b) : 1;
    const name = svg.getAttribute('aria-label') || label(svg);
    const texts = [...svg.querySelectorAll('text')].filter((t) => {
      const r = t.getBoundingClientRect();
      return r.width > 0 && (t.textContent ?? '').trim() !== '';
    });
    for (const t of texts) {
      const r = t.getBoundingClientRect();
      if (r.left < box.left - 2 || r.right > box.right + 2) {
        faults.push(`chart text "${(t.textContent ?? '').trim().slice(0, 30)}" runs out of ${name}`);
        break;
      }
    }
    for (const t of texts) {
      const size = parseFloat(getComputedStyle(t).fontSize) * scale;
      if (size < 10.95) {
        faults.push(`chart text "${(t.textContent ?? '').trim().slice(0, 30)}" ${size.toFixed(1)} px in ${name}`);
        break;
      }
    }
    // Marks that must stay clear (a lane's title badge): inside the drawing, and no other text on them.
    for (const keep of svg.querySelectorAll('[data-keep-clear]')) {
      const k = keep.getBoundingClientRect();
      const what = (keep.textContent ?? '').trim().slice(0, 30);
      if (k.top < box.top - 0.5 || k.bottom > box.bottom + 0.5 || k.left < box.left - 0.5 || k.right > box.right + 0.5) faults.push(`"${what}" cut by the edge of ${name}`);
      for (const t of texts) {
        if (keep.contains(t)) continue;
        const r = t.getBoundingClientRect();
        if (r.left < k.right - 0.5 && k.left < r.right - 0.5 && r.top < k.bottom - 0.5 && k.top < r.bottom - 0.5) {
          faults.push(`text "${(t.textContent ?? '').trim().slice(0, 20)}" overlaps "${what}" in ${name}`);
          break;
        }
      }
    }
    if (diagram) continue;
    // Axis groups: the kit marks them; other charts by tick class and a shared row or column.
    const groups = [];
    for (const g of svg.querySelectorAll('[data-axis]')) {
      groups.push({ log: g.getAttribute('data-axis-scale') === 'log', texts: [...g.querySelectorAll('text.vqx-axis-tick')].filter((t) => t.getBoundingClientRect().width > 0) });
    }
    const loose = texts.filter((t) => /tick/.test(t.getAttribute('class') ?? '') && !t.closest('[data-axis]'));
    const rows = new Map();
    for (const t of loose) {
      const r = t.getBoundingClientRect();
      const anchor = t.getAttribute('text-anchor') ?? 'start';
      const key = anchor === 'middle' ? `row${Math.round(r.bottom)}` : `col${anchor}${Math.round(anchor === 'end' ? r.right : r.left)}`;
      if (!rows.has(key)) rows.set(key, []);
      rows.get(key).push(t);
    }
    for (const list of rows.values()) if (list.length >= 2) groups.push({ log: false, texts: list });
    for (const g of groups) {
      const items = g.texts.map((t) => ({ t: (t.textContent ?? '').trim(), r: t.getBoundingClientRect() }));
      const horizontal = new Set(items.map((i) => Math.round(i.r.bottom))).size === 1;
      items.sort((a, b) => (horizontal ? a.r.left - b.r.left : a.r.top - b.r.top));
      for (let i = 1; i < items.length; i++) {
        if (items[i].t === items[i - 1].t) {
          faults.push(`repeated tick "${items[i].t}" in ${name}`);
          break;
        }
      }
      if (g.log) {
        const bad = items.filter((i) => !isPower(i.t));
        if (bad.length) faults.push(`log axis label "${bad[0].t}" is not a decade in ${name}`);
      } else if (items.some((i) => isPower(i.t) && /10/.test(i.t)) && items.some((i) => isMantissaPower(i.t) && !isPower(i.t))) {
        faults.push(`axis mixes decades and mantissas (${items.map((i) => i.t).join(', ')}) in ${name}`);
      }
    }
  }
  return faults;
}

/** The audit of the page as shown, and a screenshot. */
export async function auditStop(ctx, page, { stop, width, height, theme }) {
  await settle(page);
  await sleep(60);
  const faults = await page.evaluate(auditInPage, width >= 1400);
  // Photographs: the window, then the workbench's scrolling pane a window height at a time.
  const base = `tour-${stop}-${theme}-${width}x${height}`;
  await page.screenshot({ path: path.join(ctx.screenshotDir, `${base}.png`), fullPage: false });
  const steps = await page.evaluate(() => {
    let best = null;
    for (const el of document.querySelectorAll('main, section, div')) {
      const s = getComputedStyle(el);
      if (!/(auto|scroll)/.test(s.overflowY) || el.scrollHeight <= el.clientHeight + 40 || el.clientHeight < 200) continue;
      if (!best || el.scrollHeight - el.clientHeight > best.scrollHeight - best.clientHeight) best = el;
    }
    if (!best) return 0;
    best.setAttribute('data-tour-scroller', '1');
    return Math.min(4, Math.ceil((best.scrollHeight - best.clientHeight) / (best.clientHeight * 0.9)));
  });
  for (let i = 1; i <= steps; i++) {
    await page.evaluate((k) => {
      const el = document.querySelector('[data-tour-scroller]');
      el.scrollTop = k * el.clientHeight * 0.9;
    }, i);
    await sleep(40);
    await page.screenshot({ path: path.join(ctx.screenshotDir, `${base}-s${i}.png`), fullPage: false });
  }
  if (width < 1000) {
    // The small window scrolls the whole page: one tall photograph of the same width shows it all.
    await page.setViewportSize({ width, height: 3000 });
    await sleep(120);
    await page.screenshot({ path: path.join(ctx.screenshotDir, `${base}-tall.png`), fullPage: false });
    await page.setViewportSize({ width, height });
    await sleep(60);
  }
  if (steps > 0) {
    await page.evaluate(() => {
      const el = document.querySelector('[data-tour-scroller]');
      el.scrollTop = 0;
      el.removeAttribute('data-tour-scroller');
    });
  }
  return faults.map((f) => `${stop} ${width}×${height} ${theme}: ${f}`);
}
