// Test support: bundles front-end modules into one plain ES module so that code can run where
// TypeScript sources cannot be loaded directly (node worker threads, child processes, a browser
// page in end-to-end tests).
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { build } from 'rolldown';

export const WEB_SRC = path.resolve(__dirname, '..', '..');

// A neutral bundle reads only a package's "exports"; packages that name their entry with
// "module"/"main" only are found through these fields.
const NEUTRAL_RESOLVE = { mainFields: ['module', 'main'] };

let scratchDir: string | null = null;

/** A fresh path inside this test file's scratch folder (see removeTempFiles). */
export function tempPath(fileName: string): string {
  scratchDir ??= mkdtempSync(path.join(tmpdir(), 'nerovix-test-'));
  return path.join(mkdtempSync(path.join(scratchDir, 'f-')), fileName);
}

/** Removes the scratch folder; test files that write temporary files call it in afterAll. */
export function removeTempFiles(): void {
  if (scratchDir !== null) rmSync(scratchDir, { recursive: true, force: true });
  scratchDir = null;
}

/** Bundles the given source files (paths relative to web/src) re-exported from one module. */
export async function bundleModules(relativePaths: string[], format: 'esm' | 'iife' = 'esm', name?: string): Promise<string> {
  const entry = tempPath('entry.ts');
  writeFileSync(
    entry,
    relativePaths.map((p) => `export * from ${JSON.stringify(path.join(WEB_SRC, p))};`).join('\n'),
  );
  const out = await build({
    input: entry,
    write: false,
    platform: 'neutral',
    resolve: NEUTRAL_RESOLVE,
    logLevel: 'silent',
    output: { format, name },
  });
  return out.output[0].code;
}

/** Bundles one entry file (relative to web/src) as it is, for example a worker entry. */
export async function bundleEntry(relativePath: string): Promise<string> {
  const out = await build({
    input: path.join(WEB_SRC, relativePath),
    write: false,
    platform: 'neutral',
    resolve: NEUTRAL_RESOLVE,
    logLevel: 'silent',
    output: { format: 'esm' },
  });
  return out.output[0].code;
}

/** Writes text into a fresh temporary folder and returns the file's path. */
export function writeTemp(fileName: string, text: string): string {
  const file = tempPath(fileName);
  writeFileSync(file, text);
  return file;
}

/**
 * A worker entry (relative to web/src) bundled and wrapped for a Node worker thread, which lacks
 * the Web Worker globals: self, postMessage and onmessage are mapped onto the thread's port.
 * Returns the script to start with `new Worker(script)`.
 */
export async function nodeWorkerScript(entry: string): Promise<string> {
  const workerFile = writeTemp(path.basename(entry).replace(/\.ts$/, '.mjs'), await bundleEntry(entry));
  return writeTemp(
    'shim.mjs',
    `import { parentPort } from 'node:worker_threads';
     globalThis.self = globalThis;
     globalThis.postMessage = (m) => parentPort.postMessage(m);
     await import(${JSON.stringify(workerFile)});
     parentPort.on('message', (data) => globalThis.onmessage({ data }));`,
  );
}
