// End-to-end test harness: starts the real program (`nerovix --headless`), serves the built
// front end without a back end (plain-web mode), and launches Debian's Chromium through
// playwright-core. Nothing here downloads anything.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, existsSync, rmSync, statSync, createReadStream } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const webDist = path.join(repoRoot, 'web', 'dist');
export const fixturesDir = path.resolve(repoRoot, '..', 'shared', 'fixtures', 'real');
export const nerovixBinary = process.env.NEROVIX_BIN || path.join(repoRoot, 'build', 'app', 'nerovix');

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--font-render-hinting=none',
];

export async function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// Starts `nerovix --headless` on a free port; resolves once it listens.
// Returns { port, key, baseUrl, proc, stop() }.
export async function startNerovix({ args = [], env = {} } = {}) {
  if (!existsSync(nerovixBinary)) throw new Error(`program not built: ${nerovixBinary}`);
  const dir = mkdtempSync(path.join(tmpdir(), 'nerovix-e2e-'));
  const info = path.join(dir, 'ipc.json');
  const proc = spawn(nerovixBinary, ['--headless', '--port', '0', '--ipc-info', info, ...args], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  let exited = null;
  proc.on('exit', (code) => (exited = code));
  for (let i = 0; i < 200; i += 1) {
    if (exited !== null) throw new Error(`nerovix exited with ${exited} before listening`);
    if (existsSync(info) && statSync(info).size > 0) {
      try {
        const { port, key } = JSON.parse(readFileSync(info, 'utf8'));
        const baseUrl = `http://127.0.0.1:${port}`;
        return {
          port,
          key,
          baseUrl,
          proc,
          async stop() {
            if (exited === null) {
              proc.kill('SIGTERM');
              for (let j = 0; j < 50 && exited === null; j += 1) await sleep(20);
              if (exited === null) proc.kill('SIGKILL');
            }
            rmSync(dir, { recursive: true, force: true });
          },
        };
      } catch {
        /* file still being written */
      }
    }
    await sleep(50);
  }
  proc.kill('SIGKILL');
  throw new Error('nerovix did not start listening within 10 s');
}

// Calls one command directly (outside the page), as the front end would.
export async function callCommand(server, name, args) {
  const res = await fetch(`${server.baseUrl}/ipc/${name}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', 'x-nerovix-key': server.key },
    body: JSON.stringify(args ?? {}),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(text);
  return text ? JSON.parse(text) : null;
}

const MIME = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.svg': 'image/svg+xml', '.png': 'image/png', '.json': 'application/json', '.woff2': 'font/woff2',
};

// Serves the built front end as a plain web page (no back end): the reduced mode.
export async function startStaticServer(root = webDist) {
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    let rel = decodeURIComponent(url.pathname);
    if (rel.endsWith('/')) rel += 'index.html';
    const file = path.resolve(root, '.' + rel);
    if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404);
      res.end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': MIME[path.extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return { baseUrl: `http://127.0.0.1:${port}`, stop: () => new Promise((r) => server.close(r)) };
}

export function assert(cond, message) {
  if (!cond) throw new Error(`assertion failed: ${message}`);
}

/** Polls `fn` until it returns something truthy (and returns that), or fails naming `what`. */
export async function waitFor(what, fn, timeoutMs = 20000, stepMs = 50) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

/**
 * Switches a freshly loaded page to a workbench with its Ctrl+digit shortcut and waits for the
 * workbench's root. The shell installs its shortcuts only after its first render, so a key
 * pressed just after the page loaded may go unheard: the key is pressed again until the
 * workbench shows (switching to the shown workbench does nothing).
 */
export async function switchWithShortcut(page, digit, selector, timeoutMs = 90000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    await page.keyboard.press(`Control+${digit}`);
    try {
      // Long enough for the workbench's code to load on demand on a busy machine.
      await page.waitForSelector(selector, { timeout: Math.max(1, Math.min(5000, until - Date.now())) });
      return;
    } catch (err) {
      if (Date.now() >= until) throw err;
    }
  }
}

/**
 * Starts the program and opens its page in the window mode with the launch key, with empty local
 * storage (but for the theme, 'light' or 'dark', when one is given); page errors are collected in `errors`.
 */
export async function openAppPage(ctx, viewport, theme) {
  const server = await ctx.nerovix();
  const page = await ctx.newPage(viewport ? { viewport } : {});
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript((key) => {
    window.__NEROVIX_IPC__ = { key, mode: 'window', nativeDialogs: true };
  }, server.key);
  await page.goto(`${server.baseUrl}/index.html`);
  await page.evaluate((t) => {
    localStorage.clear();
    if (t) localStorage.setItem('vqx.themeMode.v1', t);
  }, theme ?? null);
  await page.reload();
  return { page, errors, server };
}

/**
 * Opens the built front end as a plain web page (no back end, the reduced mode) with empty local
 * storage; page errors are collected in `errors`.
 */
export async function openPlainPage(ctx, viewport) {
  const { baseUrl } = await ctx.staticServer();
  const page = await ctx.newPage(viewport ? { viewport } : {});
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${baseUrl}/index.html`);
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  return { page, errors };
}

/** The draft the page stored in IndexedDB (its summary, archive size and time), or null when there is none. */
export const readStoredDraft = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        const open = indexedDB.open('vqx.autodraft.v1', 1);
        open.onupgradeneeded = () => open.result.createObjectStore('workbench_drafts');
        open.onerror = () => resolve(null);
        open.onsuccess = () => {
          const db = open.result;
          const get = db.transaction('workbench_drafts').objectStore('workbench_drafts').get('latest');
          get.onsuccess = () => {
            const v = get.result;
            db.close();
            resolve(v ? { summaryText: v.summaryText, size: v.archiveBytes.byteLength, savedAtIso: v.savedAtIso } : null);
          };
          get.onerror = () => resolve(null);
        };
      }),
  );

/**
 * Drops files on the element `selector` as a drag-and-drop from the desktop would (dragenter,
 * dragover, drop with File objects). `files`: [{ name, bytes }] with bytes a Buffer, Uint8Array or
 * text. Returns the page's clock (performance.now()) just before the drop events.
 */
export function dropOnPage(page, selector, files) {
  const payload = files.map(({ name, bytes }) => ({ name, b64: Buffer.from(bytes).toString('base64') }));
  return page.evaluate(
    ({ sel, items }) => {
      const dt = new DataTransfer();
      for (const { name, b64 } of items) {
        const bin = atob(b64);
        const data = new Uint8Array(bin.length);
        for (let i = 0; i < bin.length; i += 1) data[i] = bin.charCodeAt(i);
        dt.items.add(new File([data], name));
      }
      const target = document.querySelector(sel);
      const startedAt = performance.now();
      for (const type of ['dragenter', 'dragover', 'drop']) {
        target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
      }
      return startedAt;
    },
    { sel: selector, items: payload },
  );
}

/**
 * Drops one file on the element `selector` as dropOnPage does, the page fetching its bytes from
 * `url` (served by the test), so large bytes never pass through the test's messages. Returns the
 * page's clock just before the drop events.
 */
export function dropFetched(page, selector, url, name) {
  return page.evaluate(
    async ({ sel, u, n }) => {
      const data = await (await fetch(u)).arrayBuffer();
      const dt = new DataTransfer();
      dt.items.add(new File([data], n));
      const target = document.querySelector(sel);
      const startedAt = performance.now();
      for (const type of ['dragenter', 'dragover', 'drop']) target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
      return startedAt;
    },
    { sel: selector, u: url, n: name },
  );
}

/** On the kinetics workbench: cards whose content is wider than the card, and text boxes that overlap inside one chart. */
export async function kineticsLayoutFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    for (const card of document.querySelectorAll('.kin-card, .kin-figure, .kin-inspector, .kin-queue')) {
      const r = card.getBoundingClientRect();
      if (r.width === 0) continue;
      for (const child of card.querySelectorAll('svg, .kin-card__head, .vqx-legend')) {
        const c = child.getBoundingClientRect();
        if (c.right > r.right + 1 || c.left < r.left - 1) faults.push(`overflow in ${card.className}: ${child.tagName}`);
      }
    }
    for (const svg of document.querySelectorAll('.kin-svg')) {
      const texts = [...svg.querySelectorAll('text')];
      const boxes = texts.map((t) => t.getBoundingClientRect());
      for (let i = 0; i < boxes.length; i++)
        for (let j = i + 1; j < boxes.length; j++) {
          const a = boxes[i];
          const b = boxes[j];
          if (a.width > 0 && b.width > 0 && a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1)
            faults.push(`labels collide: "${texts[i].textContent}" / "${texts[j].textContent}" in ${svg.getAttribute('aria-label')}`);
        }
    }
    return [...new Set(faults)];
  });
}
