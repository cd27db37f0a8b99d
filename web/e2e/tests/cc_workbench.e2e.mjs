// The CC workbench in Chromium: the demonstration set in the program's window (stitched curve,
// E(t), E(Q) and dQ/dV, hand-off to cycling), the plain web page reading synthetic segment files
// itself, compared point by point with what the back end makes of the same files, and a browser tab
// of `nerovix --browser` (no native dialogs) using the page's pickers and downloading its export.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { strFromU8, unzipSync } from 'fflate';
import { sleep, waitFor, openAppPage } from '../harness.mjs';

const toastText = (page) => page.evaluate(() => document.querySelector('.vqx-toast')?.textContent ?? '');

async function shot(ctx, page, name) {
  await page.screenshot({ path: path.join(ctx.screenshotDir, `cc_${name}.png`) });
}

// ---- synthetic segment files ----------------------------------------------------------------

function header(buf, tag, technique) {
  buf.write(tag, 8, 'latin1');
  buf.write(technique, 20, 'latin1');
}

function cpBin(voltages, interval, sign) {
  const n = voltages.length;
  const len = Math.max(1694, 1686 + 4 * n);
  const b = Buffer.alloc(len);
  header(b, 'CP', 'Chronopotentiometry');
  b.writeUInt16LE(n, 610);
  b.writeFloatLE(interval, 1118);
  b.writeInt16LE(sign, 1220);
  voltages.forEach((v, k) => b.writeFloatLE(v, len - 4 * n + 4 * k));
  return b;
}

function istepBin(voltages, interval) {
  const b = Buffer.alloc(1689 + 4 * voltages.length);
  header(b, 'ISTEP', 'Multi-Current Steps');
  b.writeFloatLE(interval, 1118);
  voltages.forEach((v, k) => b.writeFloatLE(v, 1689 + 4 * k));
  return b;
}

const ramp = (from, step, n) => Array.from({ length: n }, (_, k) => from + k * step);

const SYNTHETIC = [
  ['L_S01_CC_3p60V.bin', cpBin(ramp(3.9, -0.01, 30), 2, 1)],
  ['L_S01_CC_4p00V.bin', cpBin(ramp(4.2, -0.01, 30), 0.5, 1)],
  ['CFx_S02_CC_T20M.bin', istepBin(ramp(3.3, 0.005, 40), 5)],
  ['CFx_S02_CC_T10M.bin', istepBin(ramp(3.1, 0.005, 40), 5)],
  ['cellB_rest.csv', Buffer.from(`Time/s,Potential/V\n${ramp(0, 1, 25).map((t) => `${t * 3},${(3.2 - t * 0.004).toFixed(4)}`).join('\n')}\n`)],
];

/** Parses the page's CSV export into curves keyed by sample and mode. */
function curvesOfCsv(text) {
  const [head, ...lines] = text.replace(/^\ufeff/, '').trim().split('\n');
  const cols = head.split(',');
  const out = new Map();
  for (const line of lines) {
    const cells = line.split(',');
    const row = Object.fromEntries(cols.map((c, i) => [c, cells[i]]));
    const key = `${row.sample_id}__${row.mode}`;
    const c = out.get(key) ?? { sample_id: row.sample_id, mode: row.mode, total_time_s: [], voltage_v: [], segment_index: [], source_file: [] };
    c.total_time_s.push(Number(row.total_time_s));
    c.voltage_v.push(Number(row.voltage_v));
    c.segment_index.push(Number(row.segment_index));
    c.source_file.push(row.source_file);
    out.set(key, c);
  }
  return [...out.values()];
}

async function openWindowPage(ctx, viewport) {
  const { page, errors } = await openAppPage(ctx, viewport);
  await page.getByRole('button', { name: '恒流充放电拼接 CC' }).click();
  await page.waitForSelector('[data-testid="cc-workbench"]');
  return { page, errors };
}

/**
 * `nerovix --browser` with a stand-in for the user's browser that records the address it is asked
 * to open; resolves with that address (carrying the one-time pairing code) and a stop function.
 */
async function startBrowserMode(binary) {
  const dir = mkdtempSync(path.join(tmpdir(), 'nerovix-cc-browser-'));
  const opened = path.join(dir, 'opened.txt');
  const opener = path.join(dir, 'browser.sh');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n`);
  chmodSync(opener, 0o700);
  const env = { ...process.env, BROWSER: opener };
  delete env.XDG_CURRENT_DESKTOP;
  delete env.DISPLAY;
  const proc = spawn(binary, ['--browser', '--port', '0', '--ipc-info', path.join(dir, 'ipc.json')], { env, stdio: ['ignore', 'ignore', 'inherit'] });
  await waitFor('the address opened', () => existsSync(opened) && readFileSync(opened, 'utf8').includes('#pair='));
  return {
    url: readFileSync(opened, 'utf8'),
    stop() {
      proc.kill('SIGTERM');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export const tests = [
  {
    name: 'demo CC set in the window: stitched curve, E(t), E(Q), dQ/dV, hand-off to cycling',
    async run(ctx) {
      const { page, errors } = await openWindowPage(ctx);
      const wb = page.getByTestId('cc-workbench');
      await shot(ctx, page, 'empty_1480');
      await wb.getByRole('button', { name: '加载 4 分段原位 CC 演示' }).click();
      await waitFor('the demo curve', async () => (await wb.locator('.vqx-cc-card').count()) === 1);
      const card = await wb.locator('.vqx-cc-card').innerText();
      ctx.harness.assert(card.includes('样品 S01') && card.includes('恒流放电') && card.includes('4 段'), `queue card: ${card}`);
      // 4 segments × 60 points × 15 s: the last point sits at 3600 − 15 = 3585 s = 59.75 min.
      ctx.harness.assert(card.includes('59.8 min') && card.includes('3.10 V → 2.30 V'), `duration: ${card}`);
      const segRows = await wb.getByTestId('cc-segment-table').locator('tbody tr').count();
      ctx.harness.assert(segRows === 4, `segment rows ${segRows}`);
      // Three dashed joins between four segment files.
      const joins = await wb.getByTestId('cc-curves-chart').locator('line[stroke-dasharray="4 4"]').count();
      ctx.harness.assert(joins === 3, `joins ${joins}`);
      ctx.harness.assert(await wb.getByRole('tab', { name: 'dQ/dV 微分容量' }).isDisabled(), 'dQ/dV needs a current');
      await shot(ctx, page, 'curve_et_1480');

      await wb.getByRole('textbox', { name: '恒流电流 I (mA)' }).fill('1');
      await wb.getByRole('button', { name: 'mAh', exact: true }).click();
      await waitFor('capacity axis', async () => (await wb.getByTestId('cc-curves-chart').innerText()).includes('累计容量 Q / mAh'));
      // 1 mA for 3585 s = 0.99583 mAh.
      const summary = await wb.getByTestId('cc-summary').innerText();
      ctx.harness.assert(summary.includes('0.996 mAh'), `summary: ${summary}`);
      const box = await wb.getByTestId('cc-curves-chart').locator('svg').boundingBox();
      await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5);
      const readout = await wb.locator('.vqx-cc-readout').innerText();
      ctx.harness.assert(/第 \d 段 · Demo_S01_CC_2p\d0V\.bin/.test(readout), `hover read-out: ${readout}`);
      await shot(ctx, page, 'curve_eq_1480');

      await wb.getByRole('tab', { name: 'dQ/dV 微分容量' }).click();
      await waitFor('dQ/dV curve', async () => (await wb.getByTestId('cc-dqdv-chart').locator('path').count()) >= 1);
      ctx.harness.assert((await wb.getByTestId('cc-dqdv-chart').innerText()).includes('S01 (放电)'), 'dQ/dV legend');
      await shot(ctx, page, 'dqdv_1480');

      await page.setViewportSize({ width: 760, height: 600 });
      await sleep(200);
      await shot(ctx, page, 'dqdv_760');
      await page.setViewportSize({ width: 1480, height: 920 });

      await wb.getByRole('button', { name: '送入循环页 S-G 寻峰' }).click();
      await waitFor('hand-off notice', async () => (await toastText(page)).includes('已将 1 条 CC 恒流曲线送入「循环与伏安动力学」执行 S-G dQ/dV 寻峰分析'));
      const active = await page.getByRole('button', { name: '循环与伏安动力学' }).getAttribute('aria-current');
      ctx.harness.assert(active === 'page' || active === 'true', `kinetics module active: ${active}`);
      ctx.harness.assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
  {
    name: 'plain web page reads CP, ISTEP and two-column files exactly as the back end does',
    async run(ctx) {
      const server = await ctx.nerovix();
      const backEnd = await ctx.harness.callCommand(server, 'load_cc_payloads_cmd', {
        files: SYNTHETIC.map(([name, bytes]) => ({ name, bytes: [...bytes] })),
      });
      const { baseUrl } = await ctx.staticServer();
      const page = await ctx.newPage({ acceptDownloads: true });
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      await page.goto(`${baseUrl}/index.html`);
      await page.getByRole('button', { name: '恒流充放电拼接 CC' }).click();
      await page.waitForSelector('[data-testid="cc-workbench"]');
      await page.getByTestId('cc-file-input').setInputFiles(SYNTHETIC.map(([name, buffer]) => ({ name, mimeType: 'application/octet-stream', buffer })));
      await waitFor('curves', async () => (await page.locator('.vqx-cc-card').count()) === backEnd.length);
      await shot(ctx, page, 'browser_synthetic_1480');
      await page.getByRole('combobox', { name: '导出格式' }).selectOption('csv');
      const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '导出拼接数据' }).click()]);
      ctx.harness.assert(download.suggestedFilename() === 'chi_cc_merged.csv', download.suggestedFilename());
      const browser = curvesOfCsv(readFileSync(await download.path(), 'utf8'));
      ctx.harness.assert(browser.length === backEnd.length, `${browser.length} vs ${backEnd.length} curves`);
      for (const b of backEnd) {
        const p = browser.find((c) => c.sample_id === b.sample_id && c.mode === b.mode);
        ctx.harness.assert(p, `browser lacks ${b.sample_id} ${b.mode}`);
        ctx.harness.assert(p.voltage_v.length === b.voltage_v.length, `${b.sample_id}: ${p.voltage_v.length} vs ${b.voltage_v.length} points`);
        for (let i = 0; i < b.voltage_v.length; i += 1) {
          ctx.harness.assert(p.voltage_v[i] === b.voltage_v[i], `${b.sample_id} E[${i}] ${p.voltage_v[i]} vs ${b.voltage_v[i]}`);
          ctx.harness.assert(Math.abs(p.total_time_s[i] - b.total_time_s[i]) <= 1e-9 * Math.max(1, b.total_time_s[i]), `${b.sample_id} t[${i}] ${p.total_time_s[i]} vs ${b.total_time_s[i]}`);
          ctx.harness.assert(p.segment_index[i] === b.segment_index[i] && p.source_file[i] === b.source_file[i], `${b.sample_id} segment of point ${i}`);
        }
      }
      // A third numeric column is refused with its reason.
      await page.getByTestId('cc-file-input').setInputFiles([{ name: 'wide.csv', mimeType: 'text/csv', buffer: Buffer.from('Time/s,Potential/V\n0,3.0,1\n1,3.1,1\n') }]);
      await waitFor('refusal', async () => (await toastText(page)).includes('仅支持两列 Time-Potential 恒流数据，检测到多列数值'));
      ctx.harness.assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
  {
    name: 'browser mode: the import opens the page\'s picker, the back end stitches, and the export downloads a workbook',
    async run(ctx) {
      const { assert } = ctx.harness;
      const program = await startBrowserMode(ctx.harness.nerovixBinary);
      try {
        const page = await ctx.newPage({ acceptDownloads: true });
        const errors = [];
        page.on('pageerror', (e) => errors.push(String(e)));
        await page.goto(program.url);
        await page.waitForFunction(() => sessionStorage.getItem('nerovix.ipc.v1') !== null, null, { timeout: 10_000 });
        await page.getByRole('button', { name: '恒流充放电拼接 CC' }).click();
        const wb = page.getByTestId('cc-workbench');
        await wb.waitFor();
        await shot(ctx, page, 'browser_mode_empty_1480');
        // Both import buttons open the page's own picker; nothing refuses.
        const [folder] = await Promise.all([page.waitForEvent('filechooser'), wb.getByRole('button', { name: '选择包含 CC 记录的文件夹' }).click()]);
        assert(await folder.element().evaluate((e) => e.webkitdirectory), 'the page\'s folder picker');
        const [chooser] = await Promise.all([page.waitForEvent('filechooser'), wb.getByRole('button', { name: /直接选择/ }).click()]);
        await chooser.setFiles(SYNTHETIC.map(([name, buffer]) => ({ name, mimeType: 'application/octet-stream', buffer })));
        await waitFor('the stitched curves', async () => (await toastText(page)).includes('已从 5 个文件拼接生成'));
        const cards = await wb.locator('.vqx-cc-card').count();
        assert(cards >= 3, `curves ${cards}`);
        const [download] = await Promise.all([page.waitForEvent('download'), wb.getByRole('button', { name: '导出拼接数据' }).click()]);
        assert(download.suggestedFilename() === 'chi_cc_merged.xlsx', download.suggestedFilename());
        await waitFor('the export notice', async () => (await toastText(page)).includes('已导出 CC 曲线与分段汇总: chi_cc_merged.xlsx'));
        const book = unzipSync(new Uint8Array(readFileSync(await download.path())));
        assert(strFromU8(book['xl/workbook.xml']).includes('name="cc_curve"'), 'the workbook holds the cc_curve sheet');
        const sheet = strFromU8(book['xl/worksheets/sheet1.xml']);
        const rows = (sheet.match(/<row /g) ?? []).length;
        // One header row and one row per point: 2 × 30 CP, 2 × 40 ISTEP and 25 two-column points.
        assert(rows === 1 + 2 * 30 + 2 * 40 + 25, `cc_curve rows ${rows}`);
        await shot(ctx, page, 'browser_mode_curves_1480');
        // The About dialog names the browser tab.
        await page.getByRole('button', { name: '关于本软件' }).click();
        const about = page.locator('.vqx-about-dialog');
        await about.waitFor();
        assert((await about.innerText()).includes('浏览器模式'), await about.innerText());
        await shot(ctx, page, 'browser_mode_about_1480');
        assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
        await page.context().close();
      } finally {
        program.stop();
      }
    },
  },
];
