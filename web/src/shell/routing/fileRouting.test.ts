// @vitest-environment node
// Routing of browser files through the hub with the readers and kinetics parsers replaced by
// doubles: ordering of concurrent kinetics imports, projects opening alone, and the summaries.
import { describe, expect, it, vi } from 'vitest';
import { SessionServices } from '../draft/sessionServices';
import type { ModuleId } from '../frame/modules';
import { sha256Hex } from '../hash';
import { createEmptyKineticsState, cycleCapacities, defaultCyclingAnalysisConfig, hasAnyKineticsData, kineticsDatasetCount } from '../hub/kinetics';
import { SessionStore } from '../hub/sessionStore';
import type { SpectrumData } from '../hub/types';
import { normalizeStoredKineticsState } from '../project/kineticsPersist';
import { buildUnifiedProjectArchive, normalizeUnifiedState } from '../project/projectFile';
import type { RoutingDeps } from './fileRouting';
import { createKineticsImportGate } from './kineticsGate';
import type { KineticsParsers } from './kineticsMerge';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const lastComponent = (p: string) => p.replace(/^.*[\\/]/, '');

/** A parser double: a dataset per file, held until released, failing like the real one on abort. */
function parserDouble() {
  const held = new Map<string, ReturnType<typeof deferred<void>>>();
  const started: string[] = [];
  const dataset = (source: string, bytes: Uint8Array) => ({
    datasetId: `ds-${source}`,
    curveId: `cv-${source}`,
    fileName: lastComponent(source),
    sourcePath: source,
    contentSignature: sha256Hex(bytes),
  });
  const wait = async (source: string, signal?: AbortSignal) => {
    started.push(source);
    const gate = held.get(lastComponent(source));
    if (!gate) return;
    await new Promise<void>((resolve, reject) => {
      gate.promise.then(resolve);
      signal?.addEventListener('abort', () => reject(Object.assign(new Error('aborted'), { name: 'AbortError' })));
    });
  };
  const parsers: KineticsParsers = {
    parseAndAnalyzeCyclingBytes: async ({ fileName, bytes, signal }) => {
      await wait(fileName, signal);
      return { dataset: dataset(fileName, bytes) };
    },
    parseCvFileBytes: async (name, bytes) => {
      await wait(name);
      return [dataset(name, bytes)];
    },
    parsePolarizationFileBytes: async (name, bytes) => dataset(name, bytes),
    parseCaTransientBytes: async (bytes, o) => dataset(o.sourcePath, bytes),
    parsePittDataset: async (name, bytes) => dataset(name, bytes),
  };
  return {
    parsers,
    started,
    hold(name: string) {
      const d = deferred<void>();
      held.set(name, d);
      return () => d.resolve();
    },
  };
}

function setup(active: ModuleId = 'eis', routing: Partial<RoutingDeps> = {}) {
  const notes: Array<{ text: string; tone?: string; action?: string }> = [];
  const frame = {
    activeModule: active,
    ensureMounted: () => {},
    switchModule(id: ModuleId) {
      this.activeModule = id;
    },
    notify: (text: string, tone?: string, o?: { actionLabel?: string }) => notes.push({ text, tone, action: o?.actionLabel }),
    clearToast: () => {},
  };
  const store = new SessionStore(
    {
      now: () => 0,
      createEmptyKineticsState,
      kineticsDatasetCount,
      hasAnyKineticsData,
      defaultCyclingAnalysisConfig,
      analyzeCyclingDataset: cycleCapacities,
      loadEisCcDemo: async () => {},
      createKineticsImportGate,
    },
    frame,
  );
  const p = parserDouble();
  const parseEisBytes = vi.fn(async (name: string): Promise<SpectrumData> => ({
    freq_hz: [1],
    z_real_ohm: [1],
    z_imag_ohm: [0],
    metadata: { file_path: name },
  }));
  const services = new SessionServices(store, {
    storage: null,
    now: () => 0,
    project: { version: 'v', now: () => new Date(), saveBlob: vi.fn(), normalizeKineticsState: normalizeStoredKineticsState },
    routing: {
      isDesktop: () => false,
      parseEisBytes,
      loadCcPayloads: async (files) => files.map((f) => ({ sample_id: f.name, mode: 'discharge', total_time_s: [0, 1], voltage_v: [3, 2.9] })),
      kineticsParsers: async () => p.parsers,
      ...routing,
    },
    beforeUnloadTarget: null,
  });
  return { store, services, frame, notes, parser: p, parseEisBytes };
}

const file = (name: string, content: string) => new File([content], name);
const CYCLER = 'cycle,charge_cap,discharge_cap,voltage(v)\n1,1.0,0.9,3.5\n';

describe('routing browser files', () => {
  it('a newer cycling drop wins over an older one still parsing', async () => {
    const { store, services, parser, notes } = setup('kinetics');
    const releaseOld = parser.hold('old.csv');
    const first = services.routing.routeDroppedFiles([file('old.csv', CYCLER)]);
    await vi.waitFor(() => expect(parser.started).toHaveLength(1));
    await services.routing.routeDroppedFiles([file('new.csv', CYCLER + '2,1,1,3\n')]);
    releaseOld();
    await first;
    const names = store.getState().kineticsState.cyclingDatasets.map((d) => d.fileName);
    expect(names).toEqual(['new.csv']);
    expect(notes.filter((n) => n.text.startsWith('已按文件类型导入'))).toEqual([
      { text: '已按文件类型导入：循环/倍率数据 1 组', tone: 'ok', action: undefined },
    ]);
  });

  it('a kinetics file and, while it parses, an EIS file are both imported', async () => {
    const { store, services, parser } = setup();
    const release = parser.hold('scan.csv');
    const first = services.routing.routeDroppedFiles([file('scan.csv', 'Cyclic Voltammetry\nPotential/V,Current/A\n0.1,1e-6\n')]);
    await vi.waitFor(() => expect(parser.started).toHaveLength(1));
    await services.routing.routeDroppedFiles([file('cell.txt', "Freq/Hz\tZ'/ohm\tZ''/ohm\n1000\t1\t-1\n")]);
    expect(store.getState().eisSpectra).toHaveLength(1);
    release();
    await first;
    expect(store.getState().kineticsState.cvCurves).toHaveLength(1);
    expect(store.getState().kineticsState.activeSubTab).toBe('cv');
  });

  it('a project opens alone and the other files are named as ignored', async () => {
    const { store, services, notes, parseEisBytes } = setup();
    const state = normalizeUnifiedState({ kind: 'nerovix_unified_v2', ccCurves: [{ sample_id: 'P', mode: 'charge', total_time_s: [0], voltage_v: [3] }] });
    const blob = await buildUnifiedProjectArchive(state, null, null);
    await services.routing.routeDroppedFiles([file('cell.txt', "Freq/Hz,Z'\n1,2\n"), new File([blob], 'p.QZPROJECT')]);
    expect(parseEisBytes).not.toHaveBeenCalled();
    expect(store.getState().ccCurves[0].sample_id).toBe('P');
    expect(notes.at(-1)).toEqual({ text: '已打开工程 p.QZPROJECT，同批其余 1 个文件已忽略', tone: 'warn', action: undefined });

    const broken = setup();
    await broken.services.routing.routeDroppedFiles([file('x.qzproject', 'nope')]);
    expect(broken.notes.at(-1)?.text).toBe('恢复一体化工程失败: Error: unified_project_not_zip');
  });

  it('sorts files into CC, pulse and unsupported, with the summary and skipped list', async () => {
    const { store, services, notes, frame } = setup();
    await services.routing.routeDroppedFiles([
      file('curve.csv', 'Time/s,Potential/V\n0,3.2\n1,3.1\n'),
      file('run.ndax', 'bin'),
      file('numbers.csv', '1,2\n3,4\n'),
    ]);
    expect(store.getState().ccCurves.map((c) => c.sample_id)).toEqual(['curve.csv']);
    expect(store.getState().incomingPulseBatches[0].files.map((f) => (f as File).name)).toEqual(['run.ndax']);
    expect(frame.activeModule).toBe('cc');
    expect(notes.at(-1)).toEqual({
      text: '已按文件类型导入：CC 拼接曲线 1 条 · GITT/DCR 脉冲数据 1 个（跳过: numbers.csv）',
      tone: 'warn',
      action: undefined,
    });
    const only = setup();
    await only.services.routing.routeDroppedFiles([file('numbers.csv', '1,2\n3,4\n')]);
    expect(only.notes.at(-1)).toEqual({ text: '未能识别所选文件格式: numbers.csv', tone: 'warn', action: '前往动力学页导入' });
  });

  it('re-importing a picked kinetics file with the same content and name replaces its dataset', async () => {
    const { store, services } = setup('kinetics');
    await services.routing.routeDroppedFiles([file('cyc.csv', CYCLER)]);
    await services.routing.routeDroppedFiles([file('cyc.csv', CYCLER)]);
    const sets = store.getState().kineticsState.cyclingDatasets;
    expect(sets).toHaveLength(1);
    expect(sets[0].sourcePath).toMatch(/^picker-[0-9a-f]{8}\/cyc\.csv$/);
  });

  it('an import overtaken by a project open changes nothing', async () => {
    const { store, services, parser, notes } = setup('kinetics');
    const release = parser.hold('late.csv');
    const importing = services.routing.routeDroppedFiles([file('late.csv', CYCLER)]);
    await vi.waitFor(() => expect(parser.started).toHaveLength(1));
    services.project.applyLegacyJsonSession({ kind: 'nerovix_session_v1' });
    release();
    await importing;
    expect(store.getState().kineticsState.cyclingDatasets).toEqual([]);
    expect(notes.some((n) => n.text.startsWith('已按文件类型导入'))).toBe(false);
  });
});
