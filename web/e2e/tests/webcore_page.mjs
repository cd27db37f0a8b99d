// Support for the webcore end-to-end tests: bundles front-end modules with rolldown and serves
// them, with a blank page, from a small local server, so that a test drives the real modules in
// Chromium (canvas, image decoding, Web Workers, clipboard) without depending on the app build.
import { createServer } from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'rolldown';

const webSrc = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'src');

async function bundle(input, format, name) {
  const out = await build({ input, write: false, platform: 'browser', logLevel: 'silent', output: { format, name } });
  return out.output[0].code;
}

/** Bundles the modules (paths relative to web/src) into one script exposing `window.NX`. */
export async function bundleLibrary(modules) {
  const entry = `\0entry`;
  const out = await build({
    input: entry,
    write: false,
    platform: 'browser',
    logLevel: 'silent',
    output: { format: 'iife', name: 'NX' },
    plugins: [
      {
        name: 'entry',
        resolveId: (id) => (id === entry ? id : null),
        load: (id) =>
          id === entry ? modules.map((m) => `export * from ${JSON.stringify(path.join(webSrc, m))};`).join('\n') : null,
      },
    ],
  });
  return out.output[0].code;
}

/** Bundles a worker entry (relative to web/src) as a module worker script. */
export function bundleWorker(entry) {
  return bundle(path.join(webSrc, entry), 'esm');
}

/** Serves { '/path': [contentType, body] } plus a blank page at /; resolves { baseUrl, stop }. */
export async function servePage(files) {
  const all = {
    '/': ['text/html; charset=utf-8', '<!doctype html><meta charset="utf-8"><title>webcore</title><body><script src="/lib.js"></script></body>'],
    ...files,
  };
  const server = createServer((req, res) => {
    const file = all[new URL(req.url, 'http://localhost').pathname];
    if (!file) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': file[0] });
    res.end(file[1]);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    baseUrl: `http://127.0.0.1:${server.address().port}`,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}
