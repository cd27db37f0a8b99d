// Nothing lost whatever the user does meanwhile, in Chromium against the real program: a save
// during a workbench's own import waits for it; a save overtaken by an open writes what it began
// with; an open over unsaved work and a crash draft ignored for a demo both stay recoverable; a
// pulse archive the workbench refused stays in the file beside new pulse data.
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { strFromU8, strToU8, unzipSync, zipSync } from 'fflate';
import { dropOnPage, openAppPage, readStoredDraft, switchWithShortcut, waitFor as waitForCondition } from '../harness.mjs';

let lastPage = null;
// Names the notice shown when the wait runs out.
const waitFor = (what, fn, timeoutMs = 60000) =>
  waitForCondition(what, fn, timeoutMs, 50).catch(async (err) => {
    const shown = lastPage ? await toastText(lastPage).catch(() => '') : '';
    throw new Error(`${err.message} (notice: ${shown})`);
  });
const toastText = (page) => page.evaluate(() => document.querySelector('.vqx-toast')?.textContent ?? '');
const toastTone = (page) => page.evaluate(() => /is-(info|ok|warn|err)/.exec(document.querySelector('.vqx-toast')?.className ?? '')?.[1] ?? '');
const shot = (ctx, page, name) => page.screenshot({ path: path.join(ctx.screenshotDir, `nothing_lost_${name}.png`) });
const BANNER = '[aria-label="未保存会话自动草稿恢复提示"]';
/** The running session's stored draft summary (IndexedDB "latest"), or ''. */
const draftSummary = async (page) => (await readStoredDraft(page))?.summaryText ?? '';

let scratch = null;
function scratchDir() {
  if (!scratch) {
    scratch = mkdtempSync(path.join(tmpdir(), 'nerovix-nothing-lost-'));
    process.on('exit', () => rmSync(scratch, { recursive: true, force: true }));
  }
  return scratch;
}

/** Answers the program's save dialog with `target`, noting when it was asked. */
async function answerSaveDialog(page, target, log = []) {
  lastPage = page;
  await page.route(/\/ipc\/plugin%3Adialog%7Csave/, (route) => {
    log.push('dialog');
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(target) });
  });
  return log;
}

/** Holds every request for a worker script matching `pattern` until `release()`; `asked()` tells whether one came. */
async function holdWorker(page, pattern, log = [], { firstOnly = false } = {}) {
  let release;
  const held = new Promise((r) => (release = r));
  let asked = false;
  await page.route(pattern, async (route) => {
    const first = !asked;
    asked = true;
    log.push('worker');
    if (first || !firstOnly) await held;
    await route.continue();
  });
  return { release, asked: () => asked };
}

function entriesOf(file) {
  return unzipSync(new Uint8Array(readFileSync(file)));
}

/** The canonical hashes of the datasets in a pulse archive's bytes. */
function pulseHashes(archive) {
  const manifest = JSON.parse(strFromU8(unzipSync(archive)['manifest.json']));
  return manifest.project.datasets.map((d) => d.canonical.canonicalDatasetHash);
}

/** A project holding one CC curve, as the program writes its state. */
function ccProject(sampleId, extra = {}) {
  const state = { kind: 'nerovix_unified_v2', ccCurves: [{ sample_id: sampleId, mode: 'charge', total_time_s: [0, 10, 20], voltage_v: [3.0, 3.1, 3.2] }] };
  return zipSync({ 'workbench-state.json': strToU8(JSON.stringify(state)), ...extra });
}

async function chooseProject(page, name, bytes) {
  await page.getByTestId('vqx-project-input').setInputFiles([{ name, mimeType: 'application/zip', buffer: Buffer.from(bytes) }]);
}

async function loadPulseDemo(page, title) {
  await switchWithShortcut(page, 2, '.pulse-wb');
  await page.getByRole('button', { name: '内置示例' }).click();
  await page.getByRole('menuitem', { name: new RegExp(title) }).click();
  await waitFor('the pulse demo', async () => (await toastText(page)).includes('已加载内置示例'));
}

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

// A three-cycle CC charge/discharge table for the cycling page.
function cyclingCsv() {
  const rows = ['Cycle,Step,Step Type,Total Time(s),Step Time(s),Voltage(V),Current(mA)'];
  let clock = 0;
  let step = 0;
  for (let c = 1; c <= 3; c += 1) {
    for (const [type, sign] of [['CC Chg', 1], ['CC DChg', -1]]) {
      step += 1;
      for (let k = 0; k < 20; k += 1) {
        rows.push([c, step, type, (clock + k * 30).toFixed(3), (k * 30).toFixed(3), (sign > 0 ? 3.5 + 0.03 * k : 4.07 - 0.03 * k).toFixed(4), sign].join(','));
      }
      clock += 20 * 30 + 60;
    }
  }
  return rows.join('\n') + '\n';
}

let savedPulseProject = null;

export const tests = [
  {
    name: 'a save during the pulse workbench\'s own import waits for it and writes its dataset',
    async run(ctx) {
      const { assert } = ctx.harness;
      const target = path.join(scratchDir(), 'during-pulse-import.qzproject');
      const { page, errors } = await openAppPage(ctx);
      await answerSaveDialog(page, target);
      // The import's reading worker is held back: the import runs for as long as the test wants.
      const worker = await holdWorker(page, /normalize\.worker/);
      await switchWithShortcut(page, 2, '.pulse-wb');
      const real = 'NewareNDA/TESTCELL0001-Test_Data_Collection_Ndc17.ndax';
      await page.locator('[data-testid="pulse-import-input"]').setInputFiles([
        { name: path.basename(real), mimeType: 'application/octet-stream', buffer: readFileSync(path.join(ctx.harness.fixturesDir, real)) },
      ]);
      await waitFor('the import reading', worker.asked);
      await page.keyboard.press('Control+s');
      await waitFor('the save waiting for the import', async () => (await toastText(page)).includes('正在等待导入完成后保存：脉冲数据 TESTCELL0001'));
      await shot(ctx, page, 'save_waits_for_import');
      assert(!existsSync(target), 'nothing is written while the import runs');
      worker.release();
      await waitFor('the saved project', async () => (await toastText(page)).includes('已保存一体化工程') && existsSync(target));
      const notice = await toastText(page);
      assert(/脉冲数据集 1/.test(notice) && !notice.includes('未写入'), `save notice: ${notice}`);
      assert((await toastTone(page)) === 'ok', `tone ${await toastTone(page)}`);
      const entry = entriesOf(target)['pulse-archive.daruzure'];
      assert(entry && pulseHashes(entry).length === 1, 'the imported dataset is in the file');
      assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
  {
    name: 'a save during the cycling page\'s own import waits for it and writes the cycling dataset',
    async run(ctx) {
      const { assert } = ctx.harness;
      const target = path.join(scratchDir(), 'during-cycling-import.qzproject');
      const { page, errors } = await openAppPage(ctx);
      await answerSaveDialog(page, target);
      const worker = await holdWorker(page, /cycling\.worker/);
      await switchWithShortcut(page, 4, '[data-testid="kinetics-workbench"]');
      await page.locator('[data-testid="kin-page-cycling"] input[type="file"]').setInputFiles([
        { name: 'cell_3cyc.csv', mimeType: 'text/csv', buffer: Buffer.from(cyclingCsv()) },
      ]);
      await waitFor('the cycling import reading', worker.asked);
      await page.keyboard.press('Control+s');
      await waitFor('the save waiting for the import', async () => (await toastText(page)).includes('正在等待导入完成后保存：循环数据 cell_3cyc.csv'));
      assert(!existsSync(target), 'nothing is written while the import runs');
      worker.release();
      await waitFor('the saved project', async () => (await toastText(page)).includes('已保存一体化工程') && existsSync(target));
      const notice = await toastText(page);
      assert(notice.includes('动力学 1') && !notice.includes('未写入'), `save notice: ${notice}`);
      const kinetics = JSON.parse(strFromU8(entriesOf(target)['kinetics-state.json']));
      assert(kinetics.cyclingDatasets.length === 1, `cycling datasets ${kinetics.cyclingDatasets.length}`);
      assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
  {
    name: 'a save asks where first and, overtaken by an open while it builds, writes the session it began with',
    async run(ctx) {
      const { assert } = ctx.harness;
      const target = path.join(scratchDir(), 'overtaken.qzproject');
      const { page, errors } = await openAppPage(ctx);
      const order = await answerSaveDialog(page, target);
      await loadPulseDemo(page, '扣电多电位单脉冲 DCIR');
      // Building the project waits for the pulse workbench's storage worker, held back here.
      // Only the save's request is held: the open keeps the unsaved pulse session as a draft first,
      // which needs the same worker.
      const worker = await holdWorker(page, /projectStorage\.worker/, order, { firstOnly: true });
      await page.keyboard.press('Control+s');
      await waitFor('the project being built', worker.asked);
      assert(order.slice(0, 2).join(',') === 'dialog,worker', `asked where before building: ${order}`);
      await chooseProject(page, 'other.qzproject', ccProject('Other'));
      await waitFor('the other project open', async () => (await toastText(page)).includes('已恢复一体化工程 other.qzproject'));
      assert((await toastText(page)).includes('打开前未保存的会话已留作草稿'), `open notice: ${await toastText(page)}`);
      worker.release();
      await waitFor('the save ending', async () => (await toastText(page)).includes('已保存一体化工程') && existsSync(target));
      const notice = await toastText(page);
      assert(notice.includes('脉冲数据集 1') && notice.includes('保存期间打开了另一个工程'), `save notice: ${notice}`);
      assert((await toastTone(page)) === 'warn', `tone ${await toastTone(page)}`);
      const files = entriesOf(target);
      assert(pulseHashes(files['pulse-archive.daruzure']).length === 1, 'the pulse dataset is in the file');
      assert(!strFromU8(files['workbench-state.json']).includes('"Other"'), 'the file holds the session the save began with');
      savedPulseProject = readFileSync(target);
      assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
  {
    name: 'opening a project over unsaved work keeps that work as a draft the next start offers',
    async run(ctx) {
      const { assert } = ctx.harness;
      const { page, errors } = await openAppPage(ctx);
      await page.waitForSelector('.vqx-workbench-empty');
      await dropOnPage(page, '.vqx-stage', [{ name: 'S01_EIS_3p70V.txt', bytes: spectrumText() }]);
      await waitFor('the import notice', async () => (await toastText(page)).includes('EIS 阻抗谱 1 个'));
      await chooseProject(page, 'bench.qzproject', ccProject('Bench'));
      await waitFor('the open notice', async () => (await toastText(page)).includes('已恢复一体化工程 bench.qzproject'));
      const notice = await toastText(page);
      assert(notice.includes('打开前未保存的会话已留作草稿'), `open notice: ${notice}`);
      // An edit of the opened project is drafted too; the kept work is not replaced by it.
      await page.getByRole('button', { name: '恒流充放电拼接 CC' }).click();
      await page.getByTestId('cc-workbench').getByRole('textbox', { name: '恒流电流 I (mA)' }).fill('2');
      await waitFor('the edited project drafted', async () => (await draftSummary(page)) === 'CC 1');
      await page.reload();
      const banner = page.locator(BANNER);
      await banner.waitFor();
      const offered = await banner.innerText();
      // The newest draft (the edited project) first, the kept work after it.
      assert(offered.includes('另有 1 份较早的未保存草稿'), `banner: ${offered}`);
      await page.getByRole('button', { name: '忽略并清空' }).click();
      await waitFor('the kept work offered', async () => (await banner.innerText()).includes('EIS 1（打开「bench.qzproject」前未保存的会话）'));
      await shot(ctx, page, 'kept_before_open');
      await page.getByRole('button', { name: '恢复未保存草稿' }).click();
      await waitFor('the kept work restored', async () => (await toastText(page)).includes('已恢复一体化工程 自动保存草稿.qzproject：EIS 1 张 · CC 0 条'));
      assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
  {
    name: 'a crash draft ignored for a demo stays offered and stored until restored',
    async run(ctx) {
      const { assert } = ctx.harness;
      const { page, errors } = await openAppPage(ctx);
      await page.waitForSelector('.vqx-workbench-empty');
      await dropOnPage(page, '.vqx-stage', [{ name: 'S01_EIS_3p70V.txt', bytes: spectrumText() }]);
      await waitFor('the import notice', async () => (await toastText(page)).includes('EIS 阻抗谱 1 个'));
      await waitFor('the draft', async () => (await draftSummary(page)) === 'EIS 1');
      // A restart without saving: the draft is offered; the user loads a demo instead.
      await page.reload();
      const banner = page.locator(BANNER);
      await banner.waitFor();
      assert((await banner.innerText()).includes('EIS 1'), `banner: ${await banner.innerText()}`);
      await page.getByRole('button', { name: '加载原位双弧演示序列' }).click();
      await waitFor('the demo', async () => (await toastText(page)).includes('演示'));
      // Past the draft's quiet period the demo session is drafted; the offer stays.
      await waitFor('the demo session drafted', async () => /^EIS 5/.test(await draftSummary(page)));
      assert(await banner.isVisible(), 'the offer stays while the user works');
      assert((await banner.innerText()).includes('EIS 1'), `banner: ${await banner.innerText()}`);
      await shot(ctx, page, 'crash_draft_kept');
      // Another restart: the crash draft is still there (after the demo session's own draft).
      await page.reload();
      await banner.waitFor();
      const newest = await banner.innerText();
      assert(/EIS 5/.test(newest) && newest.includes('另有 1 份较早的未保存草稿'), `banner: ${newest}`);
      await page.getByRole('button', { name: '忽略并清空' }).click();
      await waitFor('the crash draft offered', async () => (await banner.innerText()).includes('EIS 1）'));
      await page.getByRole('button', { name: '恢复未保存草稿' }).click();
      await waitFor('the crash draft restored', async () => (await toastText(page)).includes('已恢复一体化工程 自动保存草稿.qzproject：EIS 1 张'));
      assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
  {
    name: 'a pulse archive the workbench refused stays in the file beside new pulse data',
    async run(ctx) {
      const { assert } = ctx.harness;
      assert(savedPulseProject !== null, 'runs after the overtaken-save test, which writes a project with a pulse archive');
      // The same archive with a newer manifest: this build refuses it.
      const archive = unzipSync(unzipSync(new Uint8Array(savedPulseProject))['pulse-archive.daruzure']);
      const manifest = JSON.parse(strFromU8(archive['manifest.json']));
      manifest.archiveSchema = 'daruzure-project-archive-v9';
      archive['manifest.json'] = strToU8(JSON.stringify(manifest));
      const refused = zipSync(archive, { level: 0 });
      const opened = ccProject('Refused', { 'pulse-archive.daruzure': [refused, { level: 0 }] });

      const target = path.join(scratchDir(), 'refused-kept.qzproject');
      const { page, errors } = await openAppPage(ctx);
      await answerSaveDialog(page, target);
      await page.waitForSelector('.vqx-rail');
      await chooseProject(page, 'refused.qzproject', opened);
      await waitFor('the refusal', async () => (await toastText(page)).includes('其中的脉冲动力学归档未能载入'));
      await loadPulseDemo(page, 'NCM811 扣电双向 GITT');
      await page.keyboard.press('Control+s');
      await waitFor('the saved project', async () => (await toastText(page)).includes('已保存一体化工程') && existsSync(target));
      const notice = await toastText(page);
      assert(notice.includes('脉冲数据集 1') && notice.includes('未能载入的原脉冲归档 1 份（按原样另存于文件中）'), `save notice: ${notice}`);
      const files = entriesOf(target);
      assert(pulseHashes(files['pulse-archive.daruzure']).length === 1, 'the new pulse data are the pulse entry');
      assert(Buffer.compare(Buffer.from(files['pulse-archive-kept-1.daruzure']), Buffer.from(refused)) === 0, 'the refused archive is kept byte for byte');
      assert(strFromU8(files['workbench-state.json']).includes('"Refused"'), 'the CC curve is there');
      assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
];
