// @vitest-environment node
// The pulse payload sent through the real program's export command: the program runs the installed
// bridge script with a stand-in interpreter over the `originpro` stand-in, and that interpreter
// receives, as its input file, the very JSON value the page built.
import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { exportPulseOriginProject, setOriginBridge } from '../../shell/originClient';
import { buildPulseOriginPayload } from './originPayload';
import { dcirEntry, gittSource } from './testFixtures';

const repo = path.resolve(__dirname, '../../../..');
const binary = process.env.NEROVIX_BIN || path.join(repo, 'build', 'app', 'nerovix');
const mockSite = path.join(repo, 'resources', 'tests', 'mock_originpro');
const haveProgram = existsSync(binary) && existsSync('/usr/bin/python3');
vi.setConfig({ testTimeout: 60_000 });

const FAKE_REG = `#!/usr/bin/python3
import json, os, sys
key = sys.argv[2] if len(sys.argv) > 2 else ""
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "reg_values.json"), encoding="utf-8") as f:
    values = json.load(f)
if sys.argv[1:2] != ["query"] or sys.argv[3:] != ["/ve"] or key not in values:
    sys.stderr.write("ERROR: The system was unable to find the specified registry key or value.\\r\\n")
    sys.exit(1)
sys.stdout.write("\\r\\n%s\\r\\n    (Default)    REG_SZ    %s\\r\\n\\r\\n" % (key, values[key]))
`;

let proc: ChildProcess | null = null;
let dir = '';
let base = '';
let key = '';

beforeAll(async () => {
  if (!haveProgram) return;
  dir = mkdtempSync(path.join(tmpdir(), 'nerovix-pulse-origin-'));
  const bin = path.join(dir, 'bin');
  const runtime = path.join(dir, 'origin_runtime');
  const server = path.join(dir, 'OriginLab', 'Origin64.exe');
  for (const d of [bin, path.join(runtime, 'site-packages', 'originpro'), path.join(runtime, 'site-packages', 'OriginExt'), path.dirname(server), path.join(dir, 'tmp'), path.join(dir, 'web')]) mkdirSync(d, { recursive: true });
  writeFileSync(server, '');
  writeFileSync(path.join(bin, 'reg'), FAKE_REG);
  chmodSync(path.join(bin, 'reg'), 0o755);
  const clsid = '{1A2B3C4D-0000-4000-8000-ABCDEF012345}';
  writeFileSync(path.join(bin, 'reg_values.json'), JSON.stringify({ 'HKCR\\Origin.Application\\CLSID': clsid, [`HKCR\\CLSID\\${clsid}\\LocalServer32`]: `"${server}" /Automation` }));
  writeFileSync(path.join(runtime, 'site-packages', 'originpro', '__init__.py'), '');
  writeFileSync(path.join(runtime, 'site-packages', 'OriginExt', '_OriginExt.pyd'), '');
  // The stand-in interpreter keeps a copy of the payload file it is given with --input.
  const python = path.join(runtime, 'python.exe');
  writeFileSync(
    python,
    `#!/bin/sh\nprev=""\nfor a in "$@"; do if [ "$prev" = "--input" ]; then cp "$a" '${path.join(dir, 'received.json')}'; fi; prev="$a"; done\nPYTHONPATH='${mockSite}' exec /usr/bin/python3 "$@"\n`,
  );
  chmodSync(python, 0o755);
  writeFileSync(path.join(dir, 'web', 'index.html'), '<!doctype html><title>origin</title>');
  const info = path.join(dir, 'ipc.json');
  const env: NodeJS.ProcessEnv = { ...process.env, PATH: `${bin}:${process.env.PATH ?? '/usr/bin:/bin'}`, NEROVIX_ORIGIN_PYTHON: python, TMPDIR: path.join(dir, 'tmp') };
  for (const v of ['APPDATA', 'USERPROFILE', 'LOCALAPPDATA']) delete env[v];
  proc = spawn(binary, ['--headless', '--port', '0', '--ipc-info', info, '--web-dir', path.join(dir, 'web')], { stdio: 'ignore', env });
  await vi.waitFor(
    () => {
      if (proc!.exitCode !== null) throw new Error(`nerovix exited with ${proc!.exitCode}`);
      expect(existsSync(info) && statSync(info).size > 0).toBe(true);
      JSON.parse(readFileSync(info, 'utf8'));
    },
    { timeout: 20_000, interval: 50 },
  );
  ({ key } = JSON.parse(readFileSync(info, 'utf8')));
  base = `http://127.0.0.1:${JSON.parse(readFileSync(info, 'utf8')).port}`;
});

afterAll(() => {
  proc?.kill();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe.skipIf(!haveProgram)('pulse OriginPro export through the program', () => {
  it('hands the stand-in the same JSON value and answers the project path', async () => {
    const { events, loaded } = dcirEntry();
    const payload = buildPulseOriginPayload({
      scope: 'project',
      stylePreset: 'nature_clean',
      gittSources: [gittSource('cell_A', [3.6, 3.7]), { ...gittSource('cell_A', [3.8]), fileName: 'cell_A.csv', mobileIon: 'Na+' }],
      dcrSources: [{ sourceId: loaded.id, fileName: loaded.fileName, canonicalRows: loaded.canonical.rows, events, electrodeAreaCm2: 1, dcrMetricKey: null }],
      dcrXAxisMode: 'auto',
      dcrMetricKey: '10s',
      dcrYAxisMode: 'ohm',
    });
    const output = path.join(dir, 'out', 'Nerovix_GITT_DCR_Origin_2026-01-01.opju');
    mkdirSync(path.dirname(output), { recursive: true });
    setOriginBridge({
      isDesktopRuntime: () => true,
      saveFileDialog: async () => output,
      invokeCommand: async (name, args) => {
        const res = await fetch(`${base}/ipc/${name}`, { method: 'POST', headers: { 'content-type': 'application/json', 'x-nerovix-key': key }, body: JSON.stringify(args) });
        const text = await res.text();
        if (!res.ok) throw new Error(text);
        return text ? JSON.parse(text) : null;
      },
    });
    const saved = await exportPulseOriginProject(payload, 'Nerovix_GITT_DCR_Origin_2026-01-01');
    expect(saved).toContain('Nerovix_GITT_DCR_Origin_2026-01-01.opju');
    expect(JSON.parse(readFileSync(path.join(dir, 'received.json'), 'utf8'))).toEqual(JSON.parse(JSON.stringify(payload)));
    // The stand-in saved a description of the project it was asked to build.
    const project = JSON.parse(readFileSync(output, 'utf8'));
    expect(project.books.length).toBeGreaterThan(0);
  });
});
