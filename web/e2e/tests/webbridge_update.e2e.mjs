// The update client in Chromium against the real program and a loopback HTTPS release server made
// by the test (its own certificate authority from openssl, throw-away minisign keys): offers, up to
// date, refused signatures, network failures, an unconfigured updater, a stale handle, browser mode,
// and a verified install that runs the installer and restarts the program.
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { servePage } from './webcore_page.mjs';
import { bridgeLibrary, command, openBridgePage, startProgram, waitUntil, writeBridgePage } from './webbridge_support.mjs';

const UNCONFIGURED = '当前构建未绑定在线更新源，发布签名安装包后将自动启用。';
const SIGNATURE = '更新包签名校验未通过，已中止安装以保护本地程序安全。请稍后重试或联系作者获取安装包。';
const NETWORK = '无法连接更新服务器，请检查网络连接后重试（离线本地分析功能不受影响）。';
const STALE = '待安装的更新信息已过期，请重新点击「检查更新」。';
const BROWSER = '当前为浏览器预览模式，仅桌面版支持应用内在线更新。';

let shared = null;

function run(program, args) {
  execFileSync(program, args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

function makeCertificates(dir) {
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  const f = (name) => path.join(dir, name);
  writeFileSync(f('server.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  run('openssl', ['req', '-x509', ...ec, '-keyout', f('ca.key'), '-out', f('ca.pem'), '-days', '2', '-subj', '/CN=Nerovix e2e CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  run('openssl', ['req', ...ec, '-keyout', f('server.key'), '-out', f('server.csr'), '-subj', '/CN=127.0.0.1']);
  run('openssl', ['x509', '-req', '-in', f('server.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-CAcreateserial',
    '-days', '2', '-extfile', f('server.ext'), '-out', f('server.pem')]);
  return { ca: f('ca.pem'), key: readFileSync(f('server.key')), cert: readFileSync(f('server.pem')) };
}

function makeKey(dir, name) {
  const pub = path.join(dir, `${name}.pub`);
  const sec = path.join(dir, `${name}.key`);
  run('minisign', ['-G', '-f', '-W', '-p', pub, '-s', sec]);
  return { sec, setting: readFileSync(pub).toString('base64') };
}

// The release server: path → { body, status, chunked }; everything else 404. While `hold` is
// set, requests wait (unanswered) until `release()`.
async function startReleaseServer(tls) {
  const routes = new Map();
  const held = [];
  const state = { routes, hold: false, requests: 0, held };
  state.release = () => {
    state.hold = false;
    held.splice(0).forEach((go) => go());
  };
  const server = createServer({ key: tls.key, cert: tls.cert }, async (req, res) => {
    state.requests += 1;
    if (state.hold) await new Promise((go) => held.push(go));
    const route = routes.get(new URL(req.url, 'https://x').pathname);
    if (!route) {
      res.writeHead(404).end('not found');
      return;
    }
    if (route.status) {
      res.writeHead(route.status).end('unavailable');
      return;
    }
    if (route.chunked) {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      for (let at = 0; at < route.body.length; at += 16384) res.write(route.body.subarray(at, at + 16384));
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': route.body.length }).end(route.body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  state.url = (p) => `https://127.0.0.1:${server.address().port}${p}`;
  state.close = () => new Promise((r) => server.close(r));
  return state;
}

async function setup(ctx) {
  if (shared) return shared;
  const dir = mkdtempSync(path.join(tmpdir(), 'nerovix-webbridge-update-'));
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
  const tls = makeCertificates(dir);
  const ours = makeKey(dir, 'ours');
  const foreign = makeKey(dir, 'foreign');
  const releases = await startReleaseServer(tls);
  const web = await writeBridgePage(path.join(dir, 'web'));

  // The program runs from a folder of its own, which the installer of the last test replaces.
  const install = path.join(dir, 'install');
  mkdirSync(install);
  copyFileSync(ctx.harness.nerovixBinary, path.join(install, 'nerovix'));
  copyFileSync(ctx.harness.nerovixBinary, path.join(install, 'nerovix.real'));
  chmodSync(path.join(install, 'nerovix'), 0o755);
  chmodSync(path.join(install, 'nerovix.real'), 0o755);
  const baseEnv = { HOME: dir, XDG_CONFIG_HOME: path.join(dir, 'config'), NEROVIX_UPDATE_CONFIG: '' };
  const program = await startProgram({
    binary: path.join(install, 'nerovix'),
    dir: path.join(dir, 'run'),
    args: ['--web-dir', web],
    env: {
      ...baseEnv,
      NEROVIX_UPDATE_ENDPOINT: releases.url('/nerovix/latest.json'),
      NEROVIX_UPDATE_PUBKEY: ours.setting,
      NEROVIX_UPDATE_CA_FILE: tls.ca,
    },
  });
  const page = await openBridgePage(ctx, program);
  shared = { dir, install, web, baseEnv, ours, foreign, releases, program, page, serial: 0 };
  return shared;
}

// Publishes `installer` (text) as release `version`, signed by `signer`.
function publish(s, version, { installer = '#!/bin/sh\nexit 0\n', signer = s.ours, tamper = false, chunked = false } = {}) {
  s.serial += 1;
  const file = path.join(s.dir, `nerovix-${version}-${s.serial}.run`);
  writeFileSync(file, installer);
  run('minisign', ['-S', '-s', signer.sec, '-m', file, '-x', `${file}.minisig`, '-t', `nerovix ${version}`]);
  let body = readFileSync(file);
  if (tamper) {
    body = Buffer.from(body);
    body[body.length - 2] ^= 0x01;
  }
  const artifact = `/nerovix/nerovix-${version}-${s.serial}.run`;
  s.releases.routes.set(artifact, { body, chunked });
  const manifest = {
    version,
    date: '2025-05-01T09:00:00Z',
    notes: '  更快的拟合\n',
    artifacts: { 'linux-x86_64': { url: s.releases.url(artifact), signature: readFileSync(`${file}.minisig`, 'utf8') } },
  };
  s.releases.routes.set('/nerovix/latest.json', { body: Buffer.from(JSON.stringify(manifest)) });
}

// The program's own limit for a check; generous, since a loaded machine may be slow to answer.
const check = (page, timeoutMs = 30000) => page.evaluate((t) => window.NX.checkForUpdate({ timeoutMs: t }), timeoutMs);
// waitForDownload: a refusal after the download waits (up to 10 s) for the download's last report.
const install = (page, waitForDownload = false) =>
  page.evaluate(async (waitForDownload) => {
    const reports = [];
    const result = await window.NX.installUpdate(
      (p) => reports.push(p),
      () => reports.push('finished'),
    );
    // Progress travels on the event stream and the answer on the command's reply, so on a busy
    // machine the answer can come first.
    const settled = () => reports.includes('finished') || reports.some((r) => r !== 'finished' && r.percent === 100);
    for (const start = Date.now(); waitForDownload && !settled() && Date.now() - start < 10_000; ) await new Promise((r) => setTimeout(r, 20));
    return { result, reports };
  }, waitForDownload);

export const tests = [
  {
    name: 'a newer release is offered; an equal or older one is up to date',
    async run(ctx) {
      const s = await setup(ctx);
      const assert = ctx.harness.assert;
      publish(s, '0.7.0');
      const offered = await check(s.page);
      assert(
        JSON.stringify(offered) ===
          JSON.stringify({ status: 'available', update: { version: '0.7.0', currentVersion: '0.6.5', date: '2025-05-01T09:00:00Z', notes: '更快的拟合' } }),
        JSON.stringify(offered),
      );
      for (const version of ['0.6.5', '0.6.4', '0.6.5-rc.2']) {
        publish(s, version);
        const result = await check(s.page);
        assert(result.status === 'up_to_date' && typeof result.checkedAt === 'number', `${version}: ${JSON.stringify(result)}`);
      }
    },
  },
  {
    name: 'an install after a later check found nothing is refused as stale',
    async run(ctx) {
      const s = await setup(ctx);
      publish(s, '0.7.0');
      ctx.harness.assert((await check(s.page)).status === 'available', 'offered');
      publish(s, '0.6.5');
      ctx.harness.assert((await check(s.page)).status === 'up_to_date', 'then up to date');
      const { result } = await install(s.page);
      ctx.harness.assert(result.ok === false && result.message === STALE, JSON.stringify(result));
    },
  },
  {
    name: 'a tampered installer or a foreign key is refused with the signature message',
    async run(ctx) {
      const s = await setup(ctx);
      const assert = ctx.harness.assert;
      const marker = path.join(s.dir, 'must-not-run');
      const installer = `#!/bin/sh\ntouch '${marker}'\nexit 0\n`;
      for (const [label, options] of [['tampered', { tamper: true }], ['foreign key', { signer: s.foreign }]]) {
        publish(s, '0.7.0', { installer, ...options });
        assert((await check(s.page)).status === 'available', `${label}: offered`);
        const { result, reports } = await install(s.page, true);
        assert(result.ok === false && result.message === SIGNATURE, `${label}: ${JSON.stringify(result)}`);
        const last = reports.filter((r) => r !== 'finished').at(-1);
        // The download itself completed, but "finished" (shown as a passed signature check) never came.
        assert(last?.percent === 100 && !reports.includes('finished'), `${label}: the download completed, unchecked ${JSON.stringify(reports)}`);
        assert(!existsSync(marker), `${label}: the installer never ran`);
      }
    },
  },
  {
    name: '404, 503 and a server slower than the limit give the network message',
    async run(ctx) {
      const s = await setup(ctx);
      const assert = ctx.harness.assert;
      s.releases.routes.delete('/nerovix/latest.json');
      const missing = await check(s.page, 5000);
      assert(missing.status === 'error' && missing.message === NETWORK, `404: ${JSON.stringify(missing)}`);
      s.releases.routes.set('/nerovix/latest.json', { status: 503 });
      const busy = await check(s.page, 5000);
      assert(busy.status === 'error' && busy.message === NETWORK, `503: ${JSON.stringify(busy)}`);
      publish(s, '0.7.0');
      // A server that never answers: only the program's own limit can end the check.
      s.releases.hold = true;
      const slow = await check(s.page, 1000);
      const stillHeld = s.releases.held.length;
      s.releases.release();
      assert(slow.status === 'error' && slow.message === NETWORK, `slow: ${JSON.stringify(slow)}`);
      assert(stillHeld === 1, `the check gave up while its request was still unanswered (${stillHeld} held)`);
    },
  },
  {
    name: 'a program without an update key reports unconfigured and contacts nothing',
    async run(ctx) {
      const s = await setup(ctx);
      const bare = await startProgram({
        binary: ctx.harness.nerovixBinary,
        dir: path.join(s.dir, 'bare'),
        args: ['--web-dir', s.web],
        env: { ...s.baseEnv, NEROVIX_UPDATE_ENDPOINT: s.releases.url('/nerovix/latest.json'), NEROVIX_UPDATE_PUBKEY: '' },
      });
      try {
        const page = await openBridgePage(ctx, bare);
        const before = s.releases.requests;
        const result = await check(page);
        ctx.harness.assert(result.status === 'unconfigured' && result.message === UNCONFIGURED, JSON.stringify(result));
        ctx.harness.assert(s.releases.requests === before, 'the release server was not contacted');
        await page.context().close();
      } finally {
        await bare.stop();
      }
    },
  },
  {
    name: 'in a plain web page a check makes no network request at all',
    async run(ctx) {
      const s = await setup(ctx);
      const server = await servePage({ '/lib.js': ['text/javascript', bridgeLibrary()] });
      const page = await ctx.newPage();
      const requests = [];
      page.on('request', (r) => requests.push(r.url()));
      await page.goto(`${server.baseUrl}/`);
      await page.waitForFunction(() => typeof window.NX?.checkForUpdate === 'function');
      const before = s.releases.requests;
      const seen = requests.length;
      const result = await check(page);
      ctx.harness.assert(result.status === 'unconfigured' && result.message === BROWSER, JSON.stringify(result));
      ctx.harness.assert(requests.length === seen && s.releases.requests === before, `requests: ${requests.slice(seen)}`);
      await page.context().close();
      await server.stop();
    },
  },
  {
    name: 'a verified install runs the installer passively and restarts into the new program',
    async run(ctx) {
      const s = await setup(ctx);
      const assert = ctx.harness.assert;
      const args = path.join(s.dir, 'installer-args');
      const restarted = path.join(s.dir, 'restarted');
      // The installer records its arguments and replaces the program by a wrapper that marks its
      // start and runs the real program.
      const installer = [
        '#!/bin/sh',
        `printf '%s\\n' "$@" > '${args}'`,
        'dir=""',
        'while [ $# -gt 0 ]; do [ "$1" = --install-dir ] && dir="$2"; shift; done',
        `printf '#!/bin/sh\\necho restarted >> %s\\nexec %s "$@"\\n' '${restarted}' "$dir/nerovix.real" > "$dir/nerovix.new"`,
        'chmod 755 "$dir/nerovix.new" && mv "$dir/nerovix.new" "$dir/nerovix"',
        '# ' + 'x'.repeat(200000),
        '',
      ].join('\n');
      publish(s, '0.7.0', { installer, chunked: true });
      assert((await check(s.page)).status === 'available', 'offered');
      const oldKey = s.program.key;
      const { result, reports } = await install(s.page);
      assert(result.ok === true, JSON.stringify(result));
      const numbers = reports.filter((r) => r !== 'finished');
      assert(numbers.length >= 2 && numbers.every((r) => r.percent === null && r.totalBytes === null), `no percentage without a size: ${JSON.stringify(numbers.slice(0, 3))}`);
      assert(numbers.at(-1).downloadedBytes > 200000, 'the whole installer was counted');
      assert(reports.filter((r) => r === 'finished').length === 2, 'finished after the download and after the install');
      assert(readFileSync(args, 'utf8') === `--passive\n--install-dir\n${s.install}\n`, readFileSync(args, 'utf8'));

      const fresh = await waitUntil(() => {
        const info = s.program.readInfo();
        return info && info.key !== oldKey ? info : null;
      }, 120000, 'the restarted program');
      assert(readFileSync(restarted, 'utf8') === 'restarted\n', 'the restart ran the installed program');
      const version = await command({ ...fresh }, 'plugin:app|version');
      assert(version === '0.6.5', `the new run answers: ${version}`);
      assert(s.program.exited() === null, 'the same process carries on');
      await s.page.context().close();
      await s.program.stop();
      await s.releases.close();
    },
  },
];
