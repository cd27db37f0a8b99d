// The application frame in Chromium: against the real program as its window shows it (the page
// carries the shell's IPC record, so drops and events come through the program), and as a plain web
// page. Rail and shortcuts, dropped files, theme persistence, and screenshots of both themes at the
// largest and smallest window sizes with a layout check of every rail control.
import path from 'node:path';
import { openAppPage, waitFor } from '../harness.mjs';

const KEY_HEADER = 'X-Nerovix-Key';

/** A page of the real program in window mode: the key is injected as the window does. */
async function openWindowPage(ctx, opts = {}) {
  const { page, server, errors } = await openAppPage(ctx, opts.viewport);
  await page.waitForSelector('.vqx-workbench-empty');
  return { page, server, errors };
}

async function openBrowserPage(ctx, opts = {}) {
  const { baseUrl } = await ctx.staticServer();
  const page = await ctx.newPage(opts);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${baseUrl}/index.html`);
  await page.waitForSelector('.vqx-workbench-empty');
  return { page, errors };
}

/** Raises an application event in the program, as its window does for a native drop. */
async function emitShellEvent(server, event, payload) {
  const res = await fetch(`${server.baseUrl}/ipc/${encodeURIComponent('plugin:event|emit')}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', [KEY_HEADER]: server.key },
    body: JSON.stringify({ event, payload }),
  });
  if (!res.ok) throw new Error(`event|emit: ${res.status} ${await res.text()}`);
}

const toastText = (page) => page.evaluate(() => document.querySelector('.vqx-toast')?.textContent ?? '');
const activeSlot = (page) => page.evaluate(() => document.querySelector('.vqx-view-panel')?.getAttribute('data-module'));

/**
 * Every visible control of the rail: inside the window, not overlapping another, text not cut.
 * Returns a list of problems (empty when the layout is sound).
 */
function railLayoutProblems() {
  const problems = [];
  const vw = document.documentElement.clientWidth;
  const controls = [
    ...document.querySelectorAll('.vqx-rail button, .vqx-rail__section, .vqx-rail__tagline, .vqx-rail__appearance'),
  ].filter((el) => el.offsetParent !== null && getComputedStyle(el).visibility !== 'hidden');
  const boxes = controls.map((el) => ({ el, r: el.getBoundingClientRect() }));
  const name = (el) => el.getAttribute('aria-label') || el.className || el.textContent;
  for (const { el, r } of boxes) {
    if (r.width === 0 || r.height === 0) continue;
    if (r.left < -0.5 || r.right > vw + 0.5) problems.push(`${name(el)} outside the window (${r.left}–${r.right} of ${vw})`);
    for (const text of [el, ...el.querySelectorAll('.vqx-rail__item-label, .vqx-rail__btn-text')]) {
      if (text.scrollWidth > text.clientWidth + 1 && getComputedStyle(text).overflow !== 'visible') {
        problems.push(`${name(el)}: text cut (${text.scrollWidth} > ${text.clientWidth})`);
      }
    }
  }
  for (let i = 0; i < boxes.length; i += 1) {
    for (let j = i + 1; j < boxes.length; j += 1) {
      const a = boxes[i];
      const b = boxes[j];
      if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
      const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
      const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (w > 0.5 && h > 0.5) problems.push(`${name(a.el)} overlaps ${name(b.el)}`);
    }
  }
  const stage = document.querySelector('.vqx-stage').getBoundingClientRect();
  const railBox = document.querySelector('.vqx-rail').getBoundingClientRect();
  if (Math.min(stage.right, railBox.right) - Math.max(stage.left, railBox.left) > 0.5 &&
      Math.min(stage.bottom, railBox.bottom) - Math.max(stage.top, railBox.top) > 0.5) {
    problems.push('rail overlaps the stage');
  }
  return problems;
}

// Runs in the page: the characters of `text` that the page's own font draws as the missing-glyph
// box (or not at all). Each is drawn on a canvas and compared with code points no font has.
function cjkGlyphsMissing(text) {
  const family = getComputedStyle(document.body).fontFamily;
  const pixels = (ch) => {
    const canvas = document.createElement('canvas');
    canvas.width = 48;
    canvas.height = 48;
    const g = canvas.getContext('2d');
    g.font = `32px ${family}`;
    g.textBaseline = 'top';
    g.fillStyle = '#000';
    g.fillText(ch, 8, 8);
    const data = g.getImageData(0, 0, 48, 48).data;
    let key = '';
    for (let i = 3; i < data.length; i += 4) key += data[i] > 127 ? '1' : '0';
    return key;
  };
  const missing = new Set(['\uE000', '\u{10FFFD}', '\uFFFE'].map(pixels));
  return [...text].filter((ch) => {
    const p = pixels(ch);
    return missing.has(p) || !p.includes('1');
  });
}

export const tests = [
  {
    name: 'window mode: the rail and Ctrl+1…5 switch workbenches; a hidden workbench keeps its view',
    async run(ctx) {
      const { assert } = ctx.harness;
      const { page, errors } = await openWindowPage(ctx);
      await page.evaluate(() => localStorage.clear());
      await page.reload();
      await page.waitForSelector('.vqx-workbench-empty');
      assert((await activeSlot(page)) === 'eis', 'opens on EIS');
      // Mark the EIS view's own node: it must be the same node when EIS is shown again.
      await page.evaluate(() => {
        document.querySelector('[data-module="eis"] section').dataset.marker = 'kept';
      });
      await page.getByRole('button', { name: '脉冲动力学 GITT / DCR' }).click();
      await page.waitForSelector('[data-module="pulse"] section');
      assert((await activeSlot(page)) === 'pulse', 'rail switched to pulse');
      const hidden = await page.evaluate(() => getComputedStyle(document.querySelector('[data-module="eis"]')).display);
      assert(hidden === 'none', `hidden EIS slot display: ${hidden}`);

      for (const [digit, id] of [['3', 'cc'], ['4', 'kinetics'], ['5', 'cross'], ['2', 'pulse'], ['1', 'eis']]) {
        await page.keyboard.press(`Control+${digit}`);
        await waitFor(`Ctrl+${digit}`, async () => (await activeSlot(page)) === id);
      }
      const marker = await page.evaluate(() => document.querySelector('[data-module="eis"] section')?.dataset.marker);
      assert(marker === 'kept', 'the EIS view was rebuilt instead of kept');
      const mounted = await page.evaluate(() => [...document.querySelectorAll('[data-module]')].map((e) => e.dataset.module));
      assert(mounted.join(',') === 'eis,pulse,cc,kinetics,cross', `slots: ${mounted}`);

      await page.reload();
      await page.waitForSelector('.vqx-workbench-empty');
      const afterReload = await page.evaluate(() => [...document.querySelectorAll('[data-module]')].map((e) => e.dataset.module));
      assert(afterReload.join(',') === 'eis', `after reload only the last module is mounted: ${afterReload}`);
      assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
  {
    name: 'window mode: Ctrl+S saves from inside a text field; other shortcuts and IME keys are left alone',
    async run(ctx) {
      const { assert } = ctx.harness;
      const { page } = await openWindowPage(ctx);
      await page.evaluate(() => {
        const input = document.createElement('input');
        input.id = 'probe';
        document.querySelector('.vqx-stage').append(input);
      });
      await page.focus('#probe');
      await page.keyboard.press('Control+2');
      assert((await activeSlot(page)) === 'eis', 'Ctrl+2 inside a text field switched the workbench');
      await page.keyboard.press('Control+s');
      await waitFor('save warning', async () => (await toastText(page)).includes('当前尚无 EIS、GITT/DCR、CC 或动力学实验数据可保存'));
      const outcome = await page.evaluate(() => {
        document.getElementById('probe').blur();
        const fire = (init) => {
          const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ctrlKey: true, ...init });
          window.dispatchEvent(e);
          return e.defaultPrevented;
        };
        return { composing: fire({ key: '3', isComposing: true }), plain: fire({ key: '3' }) };
      });
      assert(!outcome.composing, 'a key typed during composition was taken');
      assert(outcome.plain, 'Ctrl+3 was not taken');
      await waitFor('Ctrl+3', async () => (await activeSlot(page)) === 'cc');
      await page.context().close();
    },
  },
  {
    name: 'window mode: a native drop from the shell shows the overlay and its paths are routed through the program',
    async run(ctx) {
      const { assert } = ctx.harness;
      const { page, server } = await openWindowPage(ctx);
      // The event channel connects after the page starts: repeat "enter" until the overlay shows.
      await waitFor('overlay on enter', async () => {
        await emitShellEvent(server, 'window-file-drop', { type: 'enter', paths: [], position: { x: 10, y: 10 } });
        return page.evaluate(() => document.querySelector('.vqx-drop-overlay:not(.is-exit)') !== null);
      });
      const heading = await page.evaluate(() => document.querySelector('.vqx-drop-overlay h2')?.textContent);
      assert(heading === '松开导入实验数据或工程归档', `overlay heading: ${heading}`);
      const fixtures = ctx.harness.fixturesDir;
      const paths = [path.join(fixtures, 'cell one', 'spectrum_01.mpt'), path.join(fixtures, 'run.qzproject')];
      await emitShellEvent(server, 'window-file-drop', { type: 'drop', paths, position: { x: 10, y: 10 } });
      await waitFor('overlay hidden', () => page.evaluate(() => document.querySelector('.vqx-drop-overlay') === null));
      // The batch names a project, which the routing opens alone; this one does not exist.
      await waitFor('paths were routed', async () => (await toastText(page)).includes('文件导入失败'));
      await emitShellEvent(server, 'window-file-drop', { type: 'over', paths: [], position: { x: 1, y: 1 } });
      await waitFor('overlay on over', () => page.evaluate(() => document.querySelector('.vqx-drop-overlay') !== null));
      await emitShellEvent(server, 'window-file-drop', { type: 'leave', paths: [], position: { x: 1, y: 1 } });
      await waitFor('overlay hidden on leave', () => page.evaluate(() => document.querySelector('.vqx-drop-overlay') === null));
      await page.context().close();
    },
  },
  {
    name: 'browser mode: dropped files show the overlay and reach the hub as file objects; text drags do not',
    async run(ctx) {
      const { assert } = ctx.harness;
      const { page, errors } = await openBrowserPage(ctx);
      const seen = await page.evaluate(async () => {
        const target = document.querySelector('.vqx-stage');
        const files = new DataTransfer();
        files.items.add(new File(['freq'], 'S01_EIS_3p70V.txt', { type: 'text/plain' }));
        files.items.add(new File(['PK'], 'cell.daruzure'));
        const text = new DataTransfer();
        text.setData('text/plain', 'selected words');
        const fire = (type, dt, init = {}) =>
          target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt, ...init }));
        const overlay = () => document.querySelector('.vqx-drop-overlay:not(.is-exit)') !== null;
        fire('dragenter', text);
        fire('dragover', text);
        const onText = overlay();
        fire('dragenter', files);
        fire('dragover', files);
        await new Promise((r) => setTimeout(r, 50));
        const onFiles = overlay();
        fire('drop', files);
        for (let i = 0; i < 100 && !(document.querySelector('.vqx-toast')?.textContent ?? '').includes('已按文件类型导入'); i += 1) {
          await new Promise((r) => setTimeout(r, 50));
        }
        return { onText, onFiles, after: overlay(), toast: document.querySelector('.vqx-toast')?.textContent ?? '' };
      });
      assert(!seen.onText, 'a text drag showed the overlay');
      assert(seen.onFiles, 'a file drag did not show the overlay');
      assert(!seen.after, 'the overlay stayed after the drop');
      // The pulse project is handed on; the four-byte "spectrum" cannot be read and is listed as skipped.
      assert(seen.toast.includes('项目归档 cell.daruzure') && seen.toast.includes('跳过: 无法读取 S01_EIS_3p70V.txt：'), `routing notice: ${seen.toast}`);
      assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
  {
    name: 'theme mode, plot-surface pin and rail state persist across a reload',
    async run(ctx) {
      const { assert } = ctx.harness;
      const { page } = await openBrowserPage(ctx, { colorScheme: 'dark' });
      await page.evaluate(() => localStorage.clear());
      await page.reload();
      await page.waitForSelector('.vqx-workbench-empty');
      const root = () =>
        page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.dataset.plotSurface]);
      assert(JSON.stringify(await root()) === '["dark","instrument"]', `first start on a dark system: ${await root()}`);
      await page.getByRole('group', { name: '界面外观模式' }).getByRole('button', { name: '浅色' }).click();
      await page.getByRole('button', { name: '图谱底色：白底论文' }).click();
      await page.getByRole('button', { name: '收起主导航栏' }).click();
      assert(JSON.stringify(await root()) === '["light","instrument"]', `after choosing: ${await root()}`);
      await page.reload();
      await page.waitForSelector('.vqx-workbench-empty');
      assert(JSON.stringify(await root()) === '["light","instrument"]', `after reload: ${await root()}`);
      const pinned = await page.getByRole('button', { name: '图谱底色：深色仪器' }).getAttribute('aria-pressed');
      assert(pinned === 'false', 'surface button pressed state');
      const collapsed = await page.evaluate(() => document.querySelector('.vqx-rail').classList.contains('is-collapsed'));
      assert(collapsed, 'rail collapse was not kept');
      const scheme = await page.evaluate(() => document.documentElement.style.colorScheme);
      assert(scheme === 'light', `colour scheme: ${scheme}`);
      await page.evaluate(() => localStorage.clear());
      await page.context().close();
    },
  },
  {
    name: 'screenshots: light and dark at 1480 × 920 and 760 × 600 without overlapping or cut controls',
    async run(ctx) {
      const { assert } = ctx.harness;
      const problems = [];
      for (const [width, height] of [[1480, 920], [760, 600]]) {
        for (const theme of ['dark', 'light']) {
          for (const collapsed of [false, true]) {
            const { page } = await openWindowPage(ctx, { viewport: { width, height } });
            await page.evaluate(
              ([t, c]) => {
                localStorage.clear();
                localStorage.setItem('vqx.themeMode.v1', t);
                localStorage.setItem('vqx.railCollapsed.v1', String(c));
              },
              [theme, collapsed],
            );
            await page.reload();
            await page.waitForSelector('.vqx-workbench-empty');
            await page.waitForSelector('.vqx-sliding-pill--rail');
            await page.evaluate(() => document.fonts.ready);
            const found = await page.evaluate(railLayoutProblems);
            for (const p of found) problems.push(`${width}×${height} ${theme}${collapsed ? ' collapsed' : ''}: ${p}`);
            const untouched = await page.evaluate(cjkGlyphsMissing, '交流阻抗电化学工作台');
            assert(untouched.length === 0, `no font draws these Chinese characters: ${untouched.join(' ')}`);
            const suffix = collapsed ? '_collapsed' : '';
            await page.screenshot({ path: path.join(ctx.screenshotDir, `webframe_${theme}_${width}x${height}${suffix}.png`) });
            await page.evaluate(() => localStorage.clear());
            await page.context().close();
          }
        }
      }
      assert(problems.length === 0, problems.join('\n'));
    },
  },
];
