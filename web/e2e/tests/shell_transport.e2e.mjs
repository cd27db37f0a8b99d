// The program's loopback transport as a real browser meets it: the security policy on our pages,
// commands and events with the key from our own page, refusal of every other origin (without side
// effects), and the browser mode's one-time pairing code.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const KEY_HEADER = 'X-Nerovix-Key';

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

export const tests = [
  {
    name: 'our page carries the security policy: foreign scripts and connections are blocked, blob workers run',
    async run(ctx) {
      const { assert } = ctx.harness;
      const server = await ctx.nerovix();
      const statics = await ctx.staticServer();
      const page = await ctx.newPage();
      const response = await page.goto(`${server.baseUrl}/`);
      const csp = response.headers()['content-security-policy'] ?? '';
      assert(csp.includes("script-src 'self'") && csp.includes("connect-src 'self'"), `policy: ${csp}`);

      const outcome = await page.evaluate(async (foreign) => {
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
        const script = document.createElement('script');
        script.src = `${foreign}/assets/anything.js`;
        document.head.append(script);
        let foreignFetch = 'allowed';
        try {
          await fetch(`${foreign}/index.html`);
        } catch {
          foreignFetch = 'blocked';
        }
        const worker = new Worker(URL.createObjectURL(new Blob(['postMessage(6 * 7)'], { type: 'text/javascript' })));
        const fromWorker = await new Promise((resolve) => {
          worker.onmessage = (e) => resolve(e.data);
          setTimeout(() => resolve('no answer'), 5000);
        });
        // WebAssembly compiles (the page's SHA-256 is one); JavaScript text is still not evaluated.
        let wasm = 'refused';
        try {
          await WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]));
          wasm = 'compiled';
        } catch {}
        let evaluated = 'refused';
        try {
          evaluated = String(eval('6 * 7'));
        } catch {}
        await new Promise((r) => setTimeout(r, 300));
        return { violations, foreignFetch, fromWorker, wasm, evaluated };
      }, statics.baseUrl);
      assert(outcome.violations.includes('script-src-elem') || outcome.violations.includes('script-src'),
        `script violation: ${JSON.stringify(outcome)}`);
      assert(outcome.violations.includes('connect-src'), `connect violation: ${JSON.stringify(outcome)}`);
      assert(outcome.foreignFetch === 'blocked', 'fetch to another origin went through');
      assert(outcome.fromWorker === 42, `blob worker: ${outcome.fromWorker}`);
      assert(outcome.wasm === 'compiled', 'WebAssembly refused by the policy');
      assert(outcome.evaluated === 'refused' && outcome.violations.includes('script-src'), `eval: ${JSON.stringify(outcome)}`);
      await page.context().close();
    },
  },
  {
    name: 'commands from our page need the key; a page of another origin is refused and changes nothing',
    async run(ctx) {
      const { assert } = ctx.harness;
      const server = await ctx.nerovix();
      const statics = await ctx.staticServer();
      const dir = mkdtempSync(path.join(tmpdir(), 'nerovix-e2e-shell-'));
      const target = path.join(dir, 'never', 'created.csv');
      try {
        const own = await ctx.newPage();
        await own.goto(`${server.baseUrl}/`);
        const ownResults = await own.evaluate(
          async ({ key, header }) => {
            const call = async (name, headers) => {
              const res = await fetch(`/ipc/${encodeURIComponent(name)}`, {
                method: 'POST',
                headers: { 'Content-Type': 'application/json', ...headers },
                body: '{}',
              });
              return [res.status, await res.text()];
            };
            return {
              withKey: await call('plugin:app|version', { [header]: key }),
              withoutKey: await call('plugin:app|version', {}),
            };
          },
          { key: server.key, header: KEY_HEADER },
        );
        assert(ownResults.withKey[0] === 200 && ownResults.withKey[1] === '"0.6.5"', JSON.stringify(ownResults));
        assert(ownResults.withoutKey[0] === 403, JSON.stringify(ownResults));

        // Even a foreign page that somehow knew the key gets nowhere: the preflight is refused, and a
        // "simple" request that needs no preflight is refused on its Origin before any work.
        const foreign = await ctx.newPage();
        await foreign.goto(`${statics.baseUrl}/index.html`);
        const foreignResults = await foreign.evaluate(
          async ({ base, key, header, targetPath }) => {
            const body = JSON.stringify({ targetPath });
            const outcome = {};
            try {
              const res = await fetch(`${base}/ipc/begin_atomic_file_write_cmd`, {
                method: 'POST',
                headers: { 'Content-Type': 'application/json', [header]: key },
                body,
              });
              outcome.preflighted = res.status;
            } catch {
              outcome.preflighted = 'blocked';
            }
            try {
              await fetch(`${base}/ipc/begin_atomic_file_write_cmd`, { method: 'POST', mode: 'no-cors', body });
              outcome.simple = 'sent';
            } catch {
              outcome.simple = 'blocked';
            }
            return outcome;
          },
          { base: server.baseUrl, key: server.key, header: KEY_HEADER, targetPath: target },
        );
        assert(foreignResults.preflighted === 'blocked', JSON.stringify(foreignResults));
        await sleep(200);
        assert(!existsSync(path.dirname(target)), 'a refused request created the target folder');

        // The same command with the key from outside any page works (the folder appears).
        const id = await ctx.harness.callCommand(server, 'begin_atomic_file_write_cmd', { targetPath: target });
        assert(existsSync(path.dirname(target)), 'begin with the key did nothing');
        await ctx.harness.callCommand(server, 'abort_atomic_file_write_cmd', { writeId: id });
        await own.context().close();
        await foreign.context().close();
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    },
  },
  {
    name: 'the event channel streams application events to our page with the key only',
    async run(ctx) {
      const { assert } = ctx.harness;
      const server = await ctx.nerovix();
      const page = await ctx.newPage();
      await page.goto(`${server.baseUrl}/`);
      const refused = await page.evaluate(async () => (await fetch('/events')).status);
      assert(refused === 403, `events without the key: ${refused}`);

      const received = page.evaluate(
        async ({ key, header }) => {
          const res = await fetch('/events', { headers: { [header]: key } });
          const reader = res.body.getReader();
          const decoder = new TextDecoder();
          let text = '';
          const deadline = Date.now() + 10000;
          while (!text.includes('"step":2') && Date.now() < deadline) {
            const { value, done } = await reader.read();
            if (done) break;
            text += decoder.decode(value, { stream: true });
          }
          await reader.cancel();
          return text;
        },
        { key: server.key, header: KEY_HEADER },
      );
      await sleep(500); // let the stream open
      for (const step of [1, 2]) {
        await ctx.harness.callCommand(server, 'plugin:event|emit', {
          event: 'matlab-drt-progress',
          payload: { step, message: `第 ${step} 步` },
        });
      }
      const text = await received;
      assert(text.includes('event: matlab-drt-progress\ndata: {"message":"第 1 步","step":1}'), text);
      assert(text.indexOf('"step":1') < text.indexOf('"step":2'), text);
      await page.context().close();
    },
  },
  {
    name: 'browser mode opens an address with a one-time code, never the key',
    async run(ctx) {
      const { assert, nerovixBinary } = ctx.harness;
      const dir = mkdtempSync(path.join(tmpdir(), 'nerovix-e2e-pair-'));
      const opened = path.join(dir, 'opened.txt');
      const browser = path.join(dir, 'browser.sh');
      writeFileSync(browser, `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n`);
      chmodSync(browser, 0o700);
      const info = path.join(dir, 'ipc.json');
      const env = { ...process.env, BROWSER: browser };
      delete env.XDG_CURRENT_DESKTOP;
      delete env.DISPLAY;
      const proc = spawn(nerovixBinary, ['--browser', '--port', '0', '--ipc-info', info], {
        env,
        stdio: ['ignore', 'ignore', 'inherit'],
      });
      try {
        for (let i = 0; i < 200 && !existsSync(opened); i += 1) await sleep(50);
        const url = readFileSync(opened, 'utf8');
        const { key } = JSON.parse(readFileSync(info, 'utf8'));
        assert(/^http:\/\/127\.0\.0\.1:\d+\/#pair=[0-9a-f]{32}$/.test(url), `opened ${url}`);
        assert(!url.includes(key), 'the key is in the address');

        // The page itself trades the code for the key as it starts (and takes the code out of the
        // address bar); the session it keeps carries the key and works for commands.
        const page = await ctx.newPage();
        await page.goto(url);
        await page.waitForFunction(() => sessionStorage.getItem('nerovix.ipc.v1') !== null, null, { timeout: 10_000 });
        const paired = await page.evaluate(async (header) => {
          const session = JSON.parse(sessionStorage.getItem('nerovix.ipc.v1'));
          const version = await fetch('/ipc/plugin:app%7Cversion', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', [header]: session.key },
            body: '{}',
          });
          return { session, hash: location.hash, version: await version.json() };
        }, KEY_HEADER);
        assert(paired.session.key === key && paired.session.mode === 'browser', JSON.stringify(paired));
        assert(!paired.hash.includes('pair='), `the code stayed in the address: ${paired.hash}`);
        assert(paired.version === '0.6.5', JSON.stringify(paired));
        // The code was good once: a second trade is refused.
        const code = new URL(url).hash.replace(/^#pair=/, '');
        const again = await fetch(new URL('/pair', url), { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: code });
        assert(again.status === 403, `second use of the code: ${again.status}`);
        await page.context().close();
      } finally {
        proc.kill('SIGTERM');
        rmSync(dir, { recursive: true, force: true });
      }
    },
  },
];
