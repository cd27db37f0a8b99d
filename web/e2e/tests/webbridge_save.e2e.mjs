// The atomic save of the native bridge against the real program: chunking of a 10 MiB file, a save
// abandoned between chunks, a failing append, an empty file; and the download in a plain web page.
import { existsSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { servePage } from './webcore_page.mjs';
import { bridgeLibrary, openBridgePage, startProgram, writeBridgePage } from './webbridge_support.mjs';

const MIB = 1024 * 1024;
let shared = null;

// One program serving the bridge page, and a folder for the saved files.
async function setup(ctx) {
  if (shared) return shared;
  const dir = mkdtempSync(path.join(tmpdir(), 'nerovix-webbridge-save-'));
  const web = await writeBridgePage(path.join(dir, 'web'));
  const program = await startProgram({ binary: ctx.harness.nerovixBinary, dir: path.join(dir, 'run'), args: ['--web-dir', web] });
  const out = path.join(dir, 'out');
  shared = { dir, program, out };
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
  return shared;
}

// The page answers the save dialog with `target` and logs every command it sends. With
// `abortBeforeAppend`, the n-th append is preceded by an abort of its session (a session the
// program no longer knows when the append arrives).
async function preparePage(page, target, abortBeforeAppend = 0) {
  await page.evaluate(
    ({ target, abortBeforeAppend }) => {
      const base = window.NX.loopbackTransport;
      window.NX.setBridgeTransport({
        ...base,
        invoke: (name, args) => (name === 'plugin:dialog|save' ? Promise.resolve(target) : base.invoke(name, args)),
      });
      window.__log = [];
      window.__pattern = (n) => {
        const b = new Uint8Array(n);
        for (let i = 0; i < n; i += 1) b[i] = (i * 7 + (i >>> 13)) & 0xff;
        return new Blob([b]);
      };
      const realFetch = window.fetch.bind(window);
      let appends = 0;
      window.fetch = async (input, init = {}) => {
        const url = String(input);
        if (url.includes('/ipc/')) {
          const name = decodeURIComponent(url.split('/ipc/')[1]);
          const body = init.body;
          const headers = init.headers ?? {};
          const writeId = headers['x-write-id'] ?? null;
          window.__log.push({ name, size: body instanceof Uint8Array ? body.byteLength : null, writeId });
          if (name === 'append_atomic_file_chunk_cmd' && ++appends === abortBeforeAppend) {
            await realFetch('/ipc/abort_atomic_file_write_cmd', {
              method: 'POST',
              headers: { 'content-type': 'application/json', 'X-Nerovix-Key': window.__NEROVIX_IPC__.key },
              body: JSON.stringify({ writeId }),
            });
          }
        }
        return realFetch(input, init);
      };
    },
    { target, abortBeforeAppend },
  );
}

// Deterministic content of n bytes, the same in the page and here.
function pattern(n) {
  const bytes = Buffer.alloc(n);
  for (let i = 0; i < n; i += 1) bytes[i] = (i * 7 + (i >>> 13)) & 0xff;
  return bytes;
}

function leftovers(folder) {
  return existsSync(folder) ? readdirSync(folder).filter((f) => f.endsWith('.vqxtmp')) : [];
}

export const tests = [
  {
    name: 'a 10 MiB file reaches the program as begin, 4/4/2 MiB chunks and finish',
    async run(ctx) {
      const { program, out } = await setup(ctx);
      const assert = ctx.harness.assert;
      const page = await openBridgePage(ctx, program);
      const target = path.join(out, 'nested', 'big.bin');
      await preparePage(page, target);
      const result = await page.evaluate(async () => {
        const blob = window.__pattern(10 * 1024 * 1024);
        const progress = [];
        const saved = await window.NX.saveBlobAtomically('big.bin', blob, 'Binary', undefined, (w, t) => progress.push([w, t]));
        return { saved, progress, log: window.__log };
      });
      const names = result.log.map((e) => e.name);
      assert(
        JSON.stringify(names) ===
          JSON.stringify(['begin_atomic_file_write_cmd', 'append_atomic_file_chunk_cmd', 'append_atomic_file_chunk_cmd', 'append_atomic_file_chunk_cmd', 'finish_atomic_file_write_cmd']),
        `commands: ${names}`,
      );
      const sizes = result.log.filter((e) => e.name === 'append_atomic_file_chunk_cmd').map((e) => e.size);
      assert(JSON.stringify(sizes) === JSON.stringify([4 * MIB, 4 * MIB, 2 * MIB]), `chunk sizes ${sizes}`);
      assert(result.log.slice(1, 4).every((e) => /^w-\d+-\d+$/.test(e.writeId)), 'every chunk names its write session');
      assert(JSON.stringify(result.progress.map((p) => p[0])) === JSON.stringify([4 * MIB, 8 * MIB, 10 * MIB]), 'progress');
      assert(result.saved === realpathSync(target), `saved path ${result.saved}`);
      assert(readFileSync(target).equals(pattern(10 * MIB)), 'the file holds exactly the blob');
      assert(leftovers(path.dirname(target)).length === 0, 'no temporary file is left');
      await page.context().close();
    },
  },
  {
    name: 'a save abandoned between chunks aborts once, answers null and keeps the target',
    async run(ctx) {
      const { program, out } = await setup(ctx);
      const assert = ctx.harness.assert;
      const page = await openBridgePage(ctx, program);
      const target = path.join(out, 'keep.bin');
      writeFileSync(target, 'original');
      await preparePage(page, target);
      const result = await page.evaluate(async () => {
        let checks = 0;
        const saved = await window.NX.saveBlobAtomically('keep.bin', window.__pattern(10 * 1024 * 1024), undefined, undefined, undefined, () => ++checks <= 3);
        return { saved, names: window.__log.map((e) => e.name) };
      });
      assert(result.saved === null, `answer ${result.saved}`);
      assert(result.names.filter((n) => n === 'abort_atomic_file_write_cmd').length === 1, `commands: ${result.names}`);
      assert(!result.names.includes('finish_atomic_file_write_cmd'), 'never finished');
      assert(readFileSync(target, 'utf8') === 'original', 'the target is untouched');
      assert(leftovers(out).length === 0, `temporary files left: ${leftovers(out)}`);
      await page.context().close();
    },
  },
  {
    name: 'a failing append aborts the write and passes the program’s text on',
    async run(ctx) {
      const { program, out } = await setup(ctx);
      const assert = ctx.harness.assert;
      const page = await openBridgePage(ctx, program);
      const target = path.join(out, 'fails.bin');
      await preparePage(page, target, 2);
      const result = await page.evaluate(async () => {
        try {
          await window.NX.saveBlobAtomically('fails.bin', window.__pattern(6 * 1024 * 1024));
          return { error: null };
        } catch (error) {
          return { error, type: typeof error, names: window.__log.map((e) => e.name), writeId: window.__log[1].writeId };
        }
      });
      assert(result.type === 'string', `rejection ${JSON.stringify(result)}`);
      assert(result.error === `无效的文件写入会话: ${result.writeId}`, `rejection text ${result.error}`);
      assert(result.names.at(-1) === 'abort_atomic_file_write_cmd', `commands: ${result.names}`);
      assert(!existsSync(target) && leftovers(out).length === 0, 'no target and no temporary file');
      await page.context().close();
    },
  },
  {
    name: 'an empty blob still produces an empty file',
    async run(ctx) {
      const { program, out } = await setup(ctx);
      const assert = ctx.harness.assert;
      const page = await openBridgePage(ctx, program);
      const target = path.join(out, 'empty.txt');
      await preparePage(page, target);
      const result = await page.evaluate(async () => ({
        saved: await window.NX.saveBlobAtomically('empty.txt', new Blob([])),
        names: window.__log.map((e) => e.name),
      }));
      assert(result.saved === realpathSync(target), `saved ${result.saved}`);
      assert(JSON.stringify(result.names) === JSON.stringify(['begin_atomic_file_write_cmd', 'finish_atomic_file_write_cmd']), `commands ${result.names}`);
      assert(readFileSync(target).length === 0, 'empty file');
      await page.context().close();
      await shared.program.stop();
    },
  },
  {
    name: 'in a plain web page the file is downloaded and nothing else is contacted',
    async run(ctx) {
      const assert = ctx.harness.assert;
      if (!bridgeLibrary()) await writeBridgePage(mkdtempSync(path.join(tmpdir(), 'nerovix-webbridge-lib-')));
      const server = await servePage({ '/lib.js': ['text/javascript', bridgeLibrary()] });
      const page = await ctx.newPage({ acceptDownloads: true });
      const requests = [];
      page.on('request', (r) => requests.push(r.url()));
      await page.goto(`${server.baseUrl}/`);
      await page.waitForFunction(() => typeof window.NX?.saveBlobAtomically === 'function');
      const [download, saved] = await Promise.all([
        page.waitForEvent('download'),
        page.evaluate(() => window.NX.saveBlobAtomically('fit.csv', new Blob(['a,b\n1,2\n']), 'CSV')),
      ]);
      assert(saved === 'fit.csv', `answer ${saved}`);
      assert(download.suggestedFilename() === 'fit.csv', download.suggestedFilename());
      assert(readFileSync(await download.path(), 'utf8') === 'a,b\n1,2\n', 'downloaded content');
      const foreign = requests.filter((u) => !u.startsWith(server.baseUrl) && !u.startsWith('blob:'));
      assert(foreign.length === 0 && !requests.some((u) => u.includes('/ipc/')), `requests: ${requests}`);
      await page.context().close();
      await server.stop();
    },
  },
];
