// @vitest-environment node
// The kinetics OriginPro project through the real program (`nerovix --headless`): the command
// hands the export script exactly the JSON text the page built, and the script, run by a stand-in
// runtime against the `originpro` stand-in, saves a project. OriginPro's registration is answered
// by a table-driven "reg" on the program's PATH.
import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { buildKineticsOriginPayload, originPayloadJson } from './originPayload';
import { allDemosState } from '../testing/demoState';

const repo = path.resolve(__dirname, '../../../..');
const binary = process.env.NEROVIX_BIN || path.join(repo, 'build', 'app', 'nerovix');
const haveProgram = existsSync(binary);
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

function writeExecutable(file: string, text: string) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
  chmodSync(file, 0o700);
}

interface Program {
  proc: ChildProcess;
  base: string;
  key: string;
  dir: string;
  record: string;
}

async function startProgram(): Promise<Program> {
  const dir = mkdtempSync(path.join(tmpdir(), 'nerovix-kin-origin-'));
  const info = path.join(dir, 'ipc.json');
  const web = path.join(dir, 'web');
  mkdirSync(web);
  writeFileSync(path.join(web, 'index.html'), '<!doctype html><title>origin</title>');
  // OriginPro registered at an existing server.
  const bin = path.join(dir, 'bin');
  const server = path.join(dir, 'OriginLab', 'Origin64.exe');
  mkdirSync(path.dirname(server), { recursive: true });
  writeFileSync(server, '');
  const clsid = '{1A2B3C4D-0000-4000-8000-ABCDEF012345}';
  writeExecutable(path.join(bin, 'reg'), FAKE_REG);
  writeFileSync(
    path.join(bin, 'reg_values.json'),
    JSON.stringify({ 'HKCR\\Origin.Application\\CLSID': clsid, [`HKCR\\CLSID\\${clsid}\\LocalServer32`]: `"${server}" /Automation` }),
  );
  // A runtime laid out like the program's own; its interpreter keeps a copy of the payload file it
  // is given, then runs the export script with the `originpro` stand-in first on the module path.
  const runtime = path.join(dir, 'origin_runtime');
  mkdirSync(path.join(runtime, 'site-packages', 'originpro'), { recursive: true });
  writeFileSync(path.join(runtime, 'site-packages', 'originpro', '__init__.py'), '');
  mkdirSync(path.join(runtime, 'site-packages', 'OriginExt'), { recursive: true });
  writeFileSync(path.join(runtime, 'site-packages', 'OriginExt', '_OriginExt.pyd'), '');
  const record = path.join(dir, 'payload.record');
  const mock = path.join(repo, 'resources', 'tests', 'mock_originpro');
  writeExecutable(
    path.join(runtime, 'python.exe'),
    `#!/bin/sh
prev=""
for a in "$@"; do
  if [ "$prev" = "--input" ]; then cp "$a" '${record}'; fi
  prev="$a"
done
PYTHONPATH='${mock}' exec /usr/bin/python3 "$@"
`,
  );
  const env: NodeJS.ProcessEnv = { ...process.env, PATH: `${bin}:${process.env.PATH ?? '/usr/bin:/bin'}`, NEROVIX_ORIGIN_PYTHON: path.join(runtime, 'python.exe') };
  delete env.APPDATA;
  const proc = spawn(binary, ['--headless', '--port', '0', '--ipc-info', info, '--web-dir', web], { stdio: 'ignore', env });
  await vi.waitFor(
    () => {
      if (proc.exitCode !== null) throw new Error(`nerovix exited with ${proc.exitCode}`);
      expect(existsSync(info) && statSync(info).size > 0).toBe(true);
      JSON.parse(readFileSync(info, 'utf8'));
    },
    { timeout: 20_000, interval: 50 },
  );
  const { port, key } = JSON.parse(readFileSync(info, 'utf8'));
  return { proc, base: `http://127.0.0.1:${port}`, key, dir, record };
}

describe.skipIf(!haveProgram)('kinetics OriginPro project with the real program', () => {
  let program: Program;
  beforeAll(async () => {
    program = await startProgram();
  }, 30_000);
  afterAll(() => {
    if (program.proc.exitCode === null) program.proc.kill('SIGKILL');
    rmSync(program.dir, { recursive: true, force: true });
  });

  it('the stand-in receives the payload the page built, NaN as null, and a project is saved', async () => {
    const payload = buildKineticsOriginPayload({ state: allDemosState(), stylePreset: 'nature_clean' })!;
    const text = originPayloadJson(payload);
    const outputPath = path.join(program.dir, 'kinetics.opju');
    const res = await fetch(`${program.base}/ipc/export_kinetics_origin_opju_cmd`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-nerovix-key': program.key },
      // The same request the bridge sends: the payload travels as a JSON value.
      body: `{"outputPath":${JSON.stringify(outputPath)},"payload":${text}}`,
    });
    const answer = await res.text();
    expect(res.ok, answer).toBe(true);
    expect(JSON.parse(readFileSync(program.record, 'utf8'))).toEqual(JSON.parse(text));
    const saved = JSON.parse(readFileSync(outputPath, 'utf8')) as { books?: unknown[] };
    expect(saved.books?.length).toBeGreaterThan(0);
  });
});
