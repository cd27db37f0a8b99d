// Support for the bridge and update end-to-end tests: a page served by the real program (so that
// its commands pass the program's origin and key checks) holding the bundled bridge and update
// client as `window.NX`, and a program started from a folder of our choosing.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { bundleLibrary } from './webcore_page.mjs';

const MODULES = [
  'shell/bridge/runtime.ts',
  'shell/bridge/dialogs.ts',
  'shell/bridge/saveBlob.ts',
  'shell/bridge/storage.ts',
  'shell/update/updateClient.ts',
  'shell/update/updaterPlatform.ts',
];

let library = null;

/** Writes a front-end folder with a blank page that loads the bundled bridge; answers the folder. */
export async function writeBridgePage(dir) {
  library ??= await bundleLibrary(MODULES);
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    path.join(dir, 'index.html'),
    '<!doctype html><meta charset="utf-8"><title>bridge</title><body><script src="/lib.js"></script></body>',
  );
  writeFileSync(path.join(dir, 'lib.js'), library);
  return dir;
}

export function bridgeLibrary() {
  return library;
}

const children = new Set();
process.on('exit', () => {
  for (const child of children) child.kill('SIGKILL');
});

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/**
 * Starts `binary --headless` on a free port with the given extra arguments and environment;
 * resolves once it listens. The information file is rewritten by every start (also a restart).
 */
export async function startProgram({ binary, dir, args = [], env = {} }) {
  mkdirSync(dir, { recursive: true });
  const info = path.join(dir, 'ipc.json');
  const proc = spawn(binary, ['--headless', '--port', '0', '--ipc-info', info, ...args], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  children.add(proc);
  let exited = null;
  proc.on('exit', (code) => {
    exited = code;
    children.delete(proc);
  });
  const readInfo = () => {
    try {
      if (!existsSync(info) || statSync(info).size === 0) return null;
      const { port, key } = JSON.parse(readFileSync(info, 'utf8'));
      return { port, key, baseUrl: `http://127.0.0.1:${port}` };
    } catch {
      return null;
    }
  };
  for (let i = 0; i < 200; i += 1) {
    if (exited !== null) throw new Error(`the program exited with ${exited} before listening`);
    const found = readInfo();
    if (found) {
      return {
        ...found,
        proc,
        readInfo,
        exited: () => exited,
        async stop() {
          if (exited === null) {
            proc.kill('SIGTERM');
            for (let j = 0; j < 100 && exited === null; j += 1) await sleep(20);
            if (exited === null) proc.kill('SIGKILL');
          }
        },
      };
    }
    await sleep(50);
  }
  proc.kill('SIGKILL');
  throw new Error('the program did not start listening within 10 s');
}

/** A page on the program's origin with the key handed over as the program's window does. */
export async function openBridgePage(ctx, program) {
  const page = await ctx.newPage();
  await page.addInitScript((key) => {
    window.__NEROVIX_IPC__ = Object.freeze({ key, mode: 'window', nativeDialogs: true });
  }, program.key);
  await page.goto(`${program.baseUrl}/index.html`);
  await page.waitForFunction(() => typeof window.NX?.saveBlobAtomically === 'function');
  return page;
}

/** Calls a command outside the page. */
export async function command(program, name, args = {}) {
  const res = await fetch(`${program.baseUrl}/ipc/${name}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', 'x-nerovix-key': program.key },
    body: JSON.stringify(args),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(text);
  return text ? JSON.parse(text) : null;
}

export function waitUntil(check, limitMs, what) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = async () => {
      try {
        const value = await check();
        if (value) return resolve(value);
      } catch {
        /* not yet */
      }
      if (Date.now() - started > limitMs) return reject(new Error(`timed out waiting for ${what}`));
      setTimeout(poll, 50);
    };
    poll();
  });
}
