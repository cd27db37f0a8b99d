// Runs every end-to-end test file `tests/*.e2e.mjs`. Each file exports
//   export const tests = [{ name, run: async (ctx) => {...}, timeoutMs? (default 120 s) }, ...]
// ctx: { browser, newPage(opts), nerovix() (a shared running `nerovix --headless`, started on first use),
//        staticServer() (the built front end without a back end), screenshotDir, harness }.
// Prints one line per test and a final "e2e: N passed, N failed"; exits non-zero on any failure.
import { readdirSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as harness from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// Test files register their own clean-up on exit (temporary folders, stand-in programs).
process.setMaxListeners(64);
const filter = process.argv[2] ?? '';
const screenshotDir = path.join(here, '..', 'test-results');
mkdirSync(screenshotDir, { recursive: true });

const files = readdirSync(path.join(here, 'tests')).filter((f) => f.endsWith('.e2e.mjs')).sort();
const browser = await harness.launchBrowser();
let server = null;
let statics = null;
const ctx = {
  browser,
  harness,
  screenshotDir,
  async newPage(opts = {}) {
    const context = await browser.newContext({ viewport: { width: 1480, height: 920 }, ...opts });
    return context.newPage();
  },
  async nerovix() {
    server ??= await harness.startNerovix();
    return server;
  },
  async staticServer() {
    statics ??= await harness.startStaticServer();
    return statics;
  },
};

let passed = 0;
let failed = 0;
// A test may ask for a longer limit (`timeoutMs`) when it works through many files.
const TIMEOUT_MS = 120_000;
for (const file of files) {
  const mod = await import(pathToFileURL(path.join(here, 'tests', file)).href);
  for (const t of mod.tests ?? []) {
    const label = `${file} › ${t.name}`;
    if (filter && !label.includes(filter)) continue;
    const started = Date.now();
    const limit = t.timeoutMs ?? TIMEOUT_MS;
    try {
      let timer;
      await Promise.race([
        t.run(ctx),
        new Promise((_, reject) => {
          timer = setTimeout(() => reject(new Error(`timed out after ${limit} ms`)), limit);
        }),
      ]).finally(() => clearTimeout(timer));
      passed += 1;
      console.log(`  ok   ${label} (${Date.now() - started} ms)`);
    } catch (err) {
      failed += 1;
      console.log(`  FAIL ${label}\n       ${String(err?.stack ?? err).split('\n').join('\n       ')}`);
    }
  }
}

await browser.close();
if (server) await server.stop();
if (statics) await statics.stop();
console.log(`e2e: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed + failed > 0 ? 0 : 1);
