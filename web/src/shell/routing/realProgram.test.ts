// @vitest-environment node
// Routing and project saving against the real program (`nerovix --headless`): its classifier
// and the page's agree on the shared instrument files, dropped native paths land where they
// belong, and a program killed in the middle of a project save leaves the previous file intact.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { SessionServices } from '../draft/sessionServices';
import type { ModuleId } from '../frame/modules';
import { WORKBENCHES } from '../../workbenches';
import { workbenchServices } from '../workbenches/services';
import { SessionStore } from '../hub/sessionStore';
import type { CCCurve, SpectrumData } from '../hub/types';
import { buildUnifiedProjectArchive, normalizeUnifiedState } from '../project/projectFile';
import { ccServices } from '../../cc/descriptor';
import { HEAD_BYTES, classifyFileForRouting } from './classify';
import type { ClassifiedPath } from './fileRouting';
import { createKineticsImportGate } from './kineticsGate';

const repo = path.resolve(__dirname, '../../../..');
const binary = process.env.NEROVIX_BIN || path.join(repo, 'build', 'app', 'nerovix');
const fixtures = path.resolve(repo, '..', 'shared', 'fixtures', 'real');
const haveProgram = existsSync(binary);
// Each case waits on the program's answers; a loaded machine may take seconds.
vi.setConfig({ testTimeout: 60_000 });

interface Program {
  proc: ChildProcess;
  base: string;
  key: string;
  dir: string;
}

async function startProgram(): Promise<Program> {
  const dir = mkdtempSync(path.join(tmpdir(), 'nerovix-routing-'));
  const info = path.join(dir, 'ipc.json');
  // The commands need no page: a placeholder front end is enough for the program to start.
  const web = path.join(dir, 'web');
  mkdirSync(web);
  writeFileSync(path.join(web, 'index.html'), '<!doctype html><title>routing</title>');
  const proc = spawn(binary, ['--headless', '--port', '0', '--ipc-info', info, '--web-dir', web], { stdio: 'ignore' });
  await vi.waitFor(
    () => {
      if (proc.exitCode !== null) throw new Error(`nerovix exited with ${proc.exitCode}`);
      expect(existsSync(info) && statSync(info).size > 0).toBe(true);
      JSON.parse(readFileSync(info, 'utf8'));
    },
    { timeout: 20_000, interval: 50 },
  );
  const { port, key } = JSON.parse(readFileSync(info, 'utf8'));
  return { proc, base: `http://127.0.0.1:${port}`, key, dir };
}

async function call<T>(p: Program, name: string, body: unknown, headers: Record<string, string> = {}): Promise<T> {
  const raw = body instanceof Uint8Array;
  const res = await fetch(`${p.base}/ipc/${name}`, {
    method: 'POST',
    headers: { 'content-type': raw ? 'application/octet-stream' : 'application/json', 'x-nerovix-key': p.key, ...headers },
    body: raw ? (body as BodyInit) : JSON.stringify(body),
  });
  if (name === 'read_file_binary_cmd' && res.ok) return new Uint8Array(await res.arrayBuffer()) as T;
  const text = await res.text();
  if (!res.ok) throw text;
  return (text ? JSON.parse(text) : null) as T;
}

function listFixtures(): string[] {
  const out: string[] = [];
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (/\.(bin|txt|csv|tsv|mpt|ndax|ndc|cex|xlsx|json)$/i.test(entry.name)) out.push(full);
    }
  };
  if (existsSync(fixtures)) walk(fixtures);
  return out.sort();
}

describe.skipIf(!haveProgram)('with the real program', () => {
  let program: Program;
  let work: string;
  beforeAll(async () => {
    program = await startProgram();
    work = mkdtempSync(path.join(tmpdir(), 'nerovix-routing-files-'));
  }, 30_000);
  afterAll(() => {
    if (program.proc.exitCode === null) program.proc.kill('SIGKILL');
    rmSync(program.dir, { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
  });

  const write = (name: string, content: string | Uint8Array) => {
    const file = path.join(work, name);
    writeFileSync(file, content);
    return file;
  };

  it('classifies the shared instrument files and the edge cases as the page does', async () => {
    const imp = (at: number) => {
      const b = new Uint8Array(64).fill(0x20);
      b.set(new TextEncoder().encode('IMP'), at);
      return b;
    };
    const synthetic = [
      write('imp31.bin', imp(31)),
      write('imp32.bin', imp(32)),
      write('short.bin', new Uint8Array(40)),
      write('curve.csv', 'Time/s,Potential/V\n0,3.2\n1,3.1\n'),
      write('cv.csv', 'Cyclic Voltammetry\nPotential/V,Current/A\n0.1,1e-6\n'),
      write('cycler.csv', 'Cycle,Step Type,Voltage(V),Current(mA)\n1,CC_Chg,3.1,1\n'),
      write('ocp.txt', 'Open Circuit Potential - Time\nTime/s, Potential/V\n0, 0.1\n'),
      write('eis.mpt', 'EC-Lab ASCII FILE\nPotentio Electrochemical Impedance Spectroscopy\n'),
      write('pulse.mpt', 'EC-Lab ASCII FILE\nmode\ttime/s\tEwe/V\n'),
      write('p.qzproject', 'PK'),
    ];
    const paths = [...listFixtures(), ...synthetic];
    expect(paths.length).toBeGreaterThan(synthetic.length);
    const classified = await call<ClassifiedPath[]>(program, 'classify_paths_cmd', { paths });
    const mismatches = classified
      .map((c) => {
        const head = new Uint8Array(readFileSync(c.path).subarray(0, HEAD_BYTES));
        return { name: path.relative(repo, c.path), program: c.domain, page: classifyFileForRouting(c.name, head, ccServices.isCcTextHeader) };
      })
      .filter((r) => r.program !== r.page);
    expect(mismatches).toEqual([]);
    const byName = Object.fromEntries(classified.map((c) => [c.name, c.domain]));
    expect(byName).toMatchObject({ 'imp31.bin': 'eis', 'imp32.bin': 'unknown', 'curve.csv': 'cc', 'p.qzproject': 'project' });
  });

  function hub(active: ModuleId = 'eis') {
    const notes: string[] = [];
    const frame = {
      activeModule: active,
      ensureMounted: () => {},
      switchModule(id: ModuleId) {
        this.activeModule = id;
      },
      notify: (text: string) => notes.push(text),
      clearToast: () => {},
    };
    const store = new SessionStore(
      {
        now: () => 0,
        workbenches: workbenchServices(WORKBENCHES),
        createKineticsImportGate,
      },
      frame,
    );
    const cvParsed: string[] = [];
    const services = new SessionServices(store, {
      storage: null,
      now: () => 0,
      project: { version: 'v', now: () => new Date(), saveBlob: vi.fn() },
      routing: {
        isDesktop: () => true,
        classifyPaths: (paths) => call(program, 'classify_paths_cmd', { paths }),
        readFileBinary: (p) => call(program, 'read_file_binary_cmd', { path: p }),
        parseEisPath: async (p) => [await call<SpectrumData>(program, 'parse_file', { path: p })].flat(),
        loadCcPaths: (paths) => call<CCCurve[]>(program, 'load_cc_paths_cmd', { paths }),
        kineticsParsers: async () => ({
          parseCvFileBytes: async (name: string) => {
            cvParsed.push(name);
            return [{ curveId: name, contentSignature: 'c', fileName: path.basename(name) }];
          },
          parseAndAnalyzeCyclingBytes: async () => ({ dataset: {} }),
          parsePolarizationFileBytes: async () => ({}),
          parseCaTransientBytes: async () => ({}),
          parsePittDataset: async () => ({}),
        }),
      },
      beforeUnloadTarget: null,
    });
    return { store, services, frame, notes, cvParsed };
  }

  it('native paths: a CC table goes to CC, a CV table to the CV parser', async () => {
    const { store, services, frame, notes, cvParsed } = hub();
    const cc = write('cc-two.csv', 'Time/s,Potential/V\n0,3.20\n10,3.15\n20,3.10\n30,3.05\n');
    const cv = write('scan.csv', 'Cyclic Voltammetry\nPotential/V,Current/A\n0.1,1e-6\n0.2,2e-6\n');
    await services.routing.routeNativePaths([cc, cv]);
    expect(cvParsed).toEqual([cv]);
    expect(store.getState().ccCurves.length).toBeGreaterThan(0);
    expect(store.getState().kineticsState.cvCurves).toHaveLength(1);
    expect(frame.activeModule).toBe('kinetics');
    expect(notes.at(-1)).toMatch(/^已按文件类型导入：CV 伏安曲线 1 条 · CC 拼接曲线 \d+ 条$/);
  });

  it('native paths: a project opens alone with the notice', async () => {
    const state = normalizeUnifiedState({ kind: 'nerovix_unified_v2', ccCurves: [{ sample_id: 'Q', mode: 'charge', total_time_s: [0], voltage_v: [3] }] });
    const project = write('saved.qzproject', new Uint8Array(await (await buildUnifiedProjectArchive(state, null, null)).arrayBuffer()));
    const other = write('other.csv', 'Time/s,Potential/V\n0,3.2\n1,3.1\n');
    const { store, services, notes } = hub();
    await services.routing.routeNativePaths([other, project]);
    expect(store.getState().ccCurves.map((c) => c.sample_id)).toEqual(['Q']);
    expect(notes.at(-1)).toBe('已打开工程 saved.qzproject，同批其余 1 个文件已忽略');
  });

  it('killing the program in the middle of a project save leaves the previous file intact', async () => {
    const target = write('keep.qzproject', 'previous project');
    const victim = await startProgram();
    try {
      const state = normalizeUnifiedState({ kind: 'nerovix_unified_v2', pad: 'x'.repeat(200_000) });
      const bytes = new Uint8Array(await (await buildUnifiedProjectArchive(state, new Blob([new Uint8Array(300_000).fill(1)]), null)).arrayBuffer());
      const writeId = await call<string>(victim, 'begin_atomic_file_write_cmd', { targetPath: target });
      await call(victim, 'append_atomic_file_chunk_cmd', bytes.subarray(0, 65_536), { 'x-write-id': writeId });
      victim.proc.kill('SIGKILL');
      await vi.waitFor(() => expect(victim.proc.exitCode !== null || victim.proc.signalCode !== null).toBe(true));
      expect(readFileSync(target, 'utf8')).toBe('previous project');
    } finally {
      if (victim.proc.exitCode === null && victim.proc.signalCode === null) victim.proc.kill('SIGKILL');
      rmSync(victim.dir, { recursive: true, force: true });
    }
  });
});
