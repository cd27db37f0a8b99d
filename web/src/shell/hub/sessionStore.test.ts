import { describe, expect, it, vi } from 'vitest';
import { DEFAULT_CONDUCTIVITY_STATE, type SampleProfile } from '../../eis/physics';
import { WORKBENCHES } from '../../workbenches';
import type { ModuleId } from '../frame/modules';
import type { NotifyOptions, ToastTone } from '../notify/toastModel';
import { createEmptyKineticsState, cycleCapacities, defaultCyclingAnalysisConfig } from './kinetics';
import { workbenchServices, type DemoLoaderOptions, type EisServices, type KineticsServices } from '../workbenches/services';
import { MSG_CC_HANDOFF_INPUT, MSG_RU_NONE, MSG_SAVE_NOTHING, SessionStore, type HubDeps } from './sessionStore';
import type { CCCurve, FitOutcome, KineticsState, SpectrumData } from './types';

// ---- fixtures ----------------------------------------------------------------------------------

interface Note {
  text: string;
  tone: ToastTone;
  options?: NotifyOptions;
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

/** An R0 + (R1 ∥ C1) spectrum over 1 MHz … 0.1 Hz: its high-frequency intercept is R0. */
function spectrum(path: string, r0: number, r1 = 50, c1 = 1e-5): SpectrumData {
  const f: number[] = [];
  const zr: number[] = [];
  const zi: number[] = [];
  for (let k = 0; k <= 70; k += 1) {
    const hz = 10 ** (6 - k / 10);
    const wrc = 2 * Math.PI * hz * r1 * c1;
    f.push(hz);
    zr.push(r0 + r1 / (1 + wrc * wrc));
    zi.push((-r1 * wrc) / (1 + wrc * wrc));
  }
  return { freq_hz: f, z_real_ohm: zr, z_imag_ohm: zi, metadata: { file_path: path } };
}

const fit = (rs: number): FitOutcome => ({ model_key: 'zview_double_rq_qrwo', parameters: { Rs: rs, Rct: 40 } });

const curve = (mode: string, sample = 'S01'): CCCurve => ({
  sample_id: sample,
  mode,
  total_time_s: [0, 15, 30, 45],
  voltage_v: [3.4, 3.3, 3.2, 3.1],
});

/**
 * A demonstration loader that behaves as the EIS workbench's does: it applies the demo, prepares,
 * awaits the fit, and applies the fits only while still valid; with a snapshot it offers the undo.
 */
function demoLoader(demoSpectra: SpectrumData[], fitGate: () => Promise<Record<string, FitOutcome>>) {
  return async (o: DemoLoaderOptions) => {
    o.applyState({
      eisSpectra: demoSpectra,
      eisFitsByKey: {},
      eisSettingsByKey: {},
      eisDirtyByKey: {},
      eisLinKkByKey: {},
      eisDerivedStateByKey: {},
      conductivityState: { ...DEFAULT_CONDUCTIVITY_STATE, deselectedKeys: [] },
      ccCurves: [curve('discharge')],
      ccCurrentMaInput: '',
      ccActiveMassMgInput: '',
    });
    o.onBeforeFit();
    const fits = await fitGate();
    if (!o.isStillValid()) return;
    o.setFitsAndDirty({ ...o.getLiveState().eisFitsByKey, ...fits }, {});
    const undo = o.snapshot
      ? {
          actionLabel: '撤销覆盖',
          onAction: () => {
            if (!o.isStillValid()) return;
            o.invalidateDemoSeq();
            o.applyState(o.snapshot!);
            o.notify('已撤销演示覆盖，恢复原有 EIS 与 CC 数据', 'info');
          },
        }
      : undefined;
    o.notify(`已加载 5 阶段原位双弧 EIS + 4 分段 CC 演示数据并完成 ${Object.keys(fits).length} 组拟合`, 'ok', undo);
  };
}

/** The services a case replaces: the demonstration loader and the cycling analysis. */
interface Doubles {
  loadEisCcDemo?: EisServices['loadEisCcDemo'];
  analyzeCyclingDataset?: KineticsServices['analyzeCyclingDataset'];
}

function setup(overrides: Doubles = {}, active: ModuleId = 'eis') {
  const notes: Note[] = [];
  const mounted: ModuleId[][] = [];
  const switched: ModuleId[] = [];
  const gate = { invalidateAll: vi.fn() };
  const services = workbenchServices(WORKBENCHES);
  const deps: HubDeps = {
    now: () => 1_700_000_000_000,
    workbenches: {
      ...services,
      eis: { ...services.eis, loadEisCcDemo: overrides.loadEisCcDemo ?? (async () => {}) },
      kinetics: {
        ...services.kinetics,
        defaultCyclingAnalysisConfig,
        analyzeCyclingDataset: overrides.analyzeCyclingDataset ?? ((d) => cycleCapacities(d)),
      },
    },
    createKineticsImportGate: () => gate,
  };
  const store = new SessionStore(deps, {
    activeModule: active,
    ensureMounted: (ids) => mounted.push(ids),
    switchModule: (id) => switched.push(id),
    notify: (text, tone = 'info', options) => notes.push({ text, tone, options }),
    clearToast: () => {},
  });
  return { store, notes, mounted, switched, gate, last: () => notes[notes.length - 1] };
}

// ---- tests -------------------------------------------------------------------------------------

describe('setters', () => {
  it('take a value or a function of the old one; mirrors read the latest value at once', () => {
    const { store } = setup();
    const mirror = store.eisSpectraRef;
    const a = spectrum('C:\\d\\a.txt', 5);
    store.setter('eisSpectra')([a]);
    store.setter('eisSpectra')((prev) => [...prev, spectrum('C:\\d\\b.txt', 6)]);
    expect(mirror.current.map((s) => s.metadata.file_path)).toEqual(['C:\\d\\a.txt', 'C:\\d\\b.txt']);
  });

  it('notifies subscribers only on a real change', () => {
    const { store } = setup();
    const listener = vi.fn();
    store.subscribe(listener);
    store.set('ccCurrentMaInput', '');
    store.set('ccCurrentMaInput', '1.5');
    expect(listener).toHaveBeenCalledTimes(1);
  });
});

describe('project epoch and late results', () => {
  it('advancing the epoch moves the demo generation and the polarization epoch and invalidates the kinetics gate', () => {
    const { store, gate } = setup();
    const before = { demo: store.demoGenerationRef.current, pol: store.polarizationClearEpochRef.current };
    expect(store.advanceProjectEpoch()).toBe(1);
    expect(store.getState().projectEpoch).toBe(1);
    expect(store.projectEpochRef.current).toBe(1);
    expect(store.demoGenerationRef.current).toBe(before.demo + 1);
    expect(store.polarizationClearEpochRef.current).toBe(before.pol + 1);
    expect(gate.invalidateAll).toHaveBeenCalledTimes(1);
  });

  it('a demo fit that returns after a project open is dropped', async () => {
    const fitDone = deferred<Record<string, FitOutcome>>();
    const demo = [spectrum('demo/E1.txt', 8)];
    const { store, notes } = setup({ loadEisCcDemo: demoLoader(demo, () => fitDone.promise) });
    const loading = store.handleLoadDemo();
    expect(store.getState().eisSpectra).toBe(demo);
    store.advanceProjectEpoch(); // a project was opened meanwhile
    fitDone.resolve({ 'demo/E1.txt': fit(8) });
    await loading;
    expect(store.getState().eisFitsByKey).toEqual({});
    expect(notes).toEqual([]);
  });

  it('two demo loads in quick succession: only the second one applies its fits', async () => {
    const first = deferred<Record<string, FitOutcome>>();
    const second = deferred<Record<string, FitOutcome>>();
    const gates = [first, second];
    const demo = [spectrum('demo/E1.txt', 8)];
    const { store, notes } = setup({ loadEisCcDemo: demoLoader(demo, () => gates.shift()!.promise) });
    const a = store.handleLoadDemo();
    const b = store.handleLoadDemo();
    second.resolve({ 'demo/E1.txt': fit(2) });
    await b;
    first.resolve({ 'demo/E1.txt': fit(1) });
    await a;
    expect(store.getState().eisFitsByKey['demo/E1.txt']).toEqual(fit(2));
    expect(notes).toHaveLength(1);
  });

  it('a demo load advances the demo and restore generations but never the project epoch', async () => {
    const { store } = setup();
    const demo0 = store.demoGenerationRef.current;
    const restore0 = store.restoreGenerationRef.current;
    await store.handleLoadDemo();
    await store.handleLoadDemo();
    expect(store.getState().projectEpoch).toBe(0);
    expect(store.demoGenerationRef.current).toBe(demo0 + 2);
    expect(store.restoreGenerationRef.current).toBe(restore0 + 2);
  });

  it('the demo undo restores the earlier EIS and CC data, but does nothing after a project open', async () => {
    const own = spectrum('C:\\data\\own.txt', 12);
    const demo = [spectrum('demo/E1.txt', 8)];
    const run = async (openProjectFirst: boolean) => {
      const t = setup({ loadEisCcDemo: demoLoader(demo, async () => ({})) });
      t.store.set('eisSpectra', [own]);
      t.store.set('ccCurrentMaInput', '2.5');
      await t.store.handleLoadDemo();
      const undo = t.last().options;
      expect(undo?.actionLabel).toBe('撤销覆盖');
      if (openProjectFirst) t.store.advanceProjectEpoch();
      undo!.onAction!();
      return t.store.getState();
    };
    const undone = await run(false);
    expect(undone.eisSpectra).toEqual([own]);
    expect(undone.ccCurrentMaInput).toBe('2.5');
    const afterOpen = await run(true);
    expect(afterOpen.eisSpectra).toBe(demo);
  });

  it('the demo mounts EIS, CC and cross-modal and switches to EIS unless CC or cross-modal is shown', async () => {
    for (const [active, expected] of [['pulse', ['eis']], ['cc', []], ['cross', []]] as const) {
      const t = setup({ loadEisCcDemo: demoLoader([], async () => ({})) }, active);
      await t.store.handleLoadDemo();
      expect(t.mounted).toEqual([['eis', 'cc', 'cross']]);
      expect(t.switched).toEqual(expected);
    }
  });
});

describe('CC hand-off to cycling', () => {
  it('sending the same curves with the same current replaces the earlier dataset', () => {
    const { store, switched, last } = setup();
    const curves = [curve('charge'), curve('discharge')];
    store.handleSendCcToCycling(curves, 1.2, 3.5);
    store.handleSendCcToCycling(curves, 1.2, 3.5);
    const k = store.getState().kineticsState;
    expect(k.cyclingDatasets).toHaveLength(1);
    const id = k.cyclingDatasets[0].datasetId;
    expect(k.selectedCyclingId).toBe(id);
    expect(k.activeSubTab).toBe('cycling');
    expect(k.cyclingSettingsById[id]).toMatchObject({ datasetId: id, config: { activeMassMg: 3.5 } });
    expect(switched).toEqual(['kinetics', 'kinetics']);
    expect(last()).toEqual({
      text: '已将 2 条 CC 恒流曲线送入「循环与伏安动力学」执行 S-G dQ/dV 寻峰分析',
      tone: 'ok',
      options: undefined,
    });
    store.handleSendCcToCycling(curves, 2.4, 3.5);
    expect(store.getState().kineticsState.cyclingDatasets).toHaveLength(2);
  });

  it.each([
    ['no curves', [] as CCCurve[], 1],
    ['a current of 0', [curve('charge')], 0],
    ['a negative current', [curve('charge')], -1],
    ['a current that is not a number', [curve('charge')], Number.NaN],
  ])('%s gives the warning and changes nothing', (_n, curves, current) => {
    const { store, last, switched } = setup();
    const before = store.getState().kineticsState;
    store.handleSendCcToCycling(curves, current, null);
    expect(store.getState().kineticsState).toBe(before);
    expect(switched).toEqual([]);
    expect(last()).toMatchObject({ text: MSG_CC_HANDOFF_INPUT, tone: 'warn' });
  });
});

describe('derived values', () => {
  const withKinetics = (fields: Partial<KineticsState>) => ({ ...createEmptyKineticsState(), ...fields });

  it.each<[string, (s: SessionStore) => void, number]>([
    ['nothing loaded', () => {}, 0],
    ['EIS spectra and chronoamperometry data only', (s) => {
      s.set('eisSpectra', [spectrum('a', 1)]);
      s.set('kineticsState', withKinetics({ caDatasets: [{}] }));
    }, 1],
    ['polarization curves do not count', (s) => s.set('kineticsState', withKinetics({ polarizationCurves: [{}] })), 0],
    ['EIS, CC and PITT', (s) => {
      s.set('eisSpectra', [spectrum('a', 1)]);
      s.set('ccCurves', [curve('charge')]);
      s.set('kineticsState', withKinetics({ pittDatasets: [{}] }));
    }, 3],
    ['a pulse payload with a DCR row counts as pulse results', (s) => s.set('pulsePayload', { gittSeries: [], dcrRows: [{}] }), 1],
    ['all four kinds', (s) => {
      s.set('eisSpectra', [spectrum('a', 1)]);
      s.set('ccCurves', [curve('charge')]);
      s.set('pulseStats', { total: 2, gitt: 1, dcr: 1 });
      s.set('kineticsState', withKinetics({ cvCurves: [{}] }));
    }, 4],
  ])('readyModalCount with %s', (_n, load, expected) => {
    const { store } = setup();
    load(store);
    expect(store.readyModalCount()).toBe(expected);
  });

  it('cyclingReferenceQrefAh is none without cycling data and follows the selected dataset', () => {
    const { store } = setup();
    expect(store.cyclingReferenceQrefAh()).toBeNull();
    // 1 mA for 3600 s is 1 mA·h; 2 mA for 3600 s is 2 mA·h.
    const long = { ...curve('discharge'), total_time_s: [0, 1800, 3600] };
    store.handleSendCcToCycling([long], 1, null);
    const first = store.getState().kineticsState.selectedCyclingId!;
    expect(store.cyclingReferenceQrefAh()).toBeCloseTo(0.001, 12);
    store.handleSendCcToCycling([long], 2, null);
    expect(store.cyclingReferenceQrefAh()).toBeCloseTo(0.002, 12);
    store.set('kineticsState', (k) => ({ ...k, selectedCyclingId: first }));
    expect(store.cyclingReferenceQrefAh()).toBeCloseTo(0.001, 12);
  });

  it('cyclingReferenceQrefAh takes the first cycle with a positive capacity, discharge before charge', () => {
    const rows = [
      { qDischargeMah: null, qChargeMah: 0 },
      { qDischargeMah: null, qChargeMah: 3 },
      { qDischargeMah: 5, qChargeMah: 6 },
    ];
    const { store } = setup({ analyzeCyclingDataset: () => ({ cycleRows: rows }) });
    store.handleSendCcToCycling([curve('charge')], 1, null);
    expect(store.cyclingReferenceQrefAh()).toBeCloseTo(0.003, 12);
  });

  it('hasAnyWorkbenchData counts the pulse bridge, and a throwing bridge counts as none', () => {
    const { store } = setup();
    expect(store.hasAnyWorkbenchData()).toBe(false);
    store.pulseBridgeRef.current = { hasDatasets: () => true };
    expect(store.hasAnyWorkbenchData()).toBe(true);
    store.pulseBridgeRef.current = {
      hasDatasets: () => {
        throw new Error('unmounted');
      },
    };
    expect(store.hasAnyWorkbenchData()).toBe(false);
  });
});

describe('pulling the series resistance', () => {
  it('the selected spectrum comes first; a dirty fit falls back to the measured intercept', () => {
    const { store, last } = setup();
    store.set('eisSpectra', [spectrum('C:\\d\\first.txt', 7.123456), spectrum('D:/data/sel.txt', 3.21)]);
    store.set('eisFitsByKey', { 'D:/data/sel.txt': fit(99.99) });
    store.set('eisDirtyByKey', { 'D:/data/sel.txt': true });
    store.set('selectedEisKey', 'D:/data/sel.txt');
    const ru = store.pullRuFromEisToProfile();
    expect(ru).toBeCloseTo(3.21, 10);
    expect(store.getState().sampleProfile.uncompensatedRuOhm).toBe(ru);
    expect(last()).toMatchObject({ text: '已从 EIS 谱图「sel.txt」提取溶液电阻 Rs = 3.21 Ω', tone: 'ok' });
  });

  it('a clean fit gives its Rs rounded to 4 significant digits; no selection takes the queue order', () => {
    const { store, last } = setup();
    store.set('eisSpectra', [spectrum('C:\\d\\a.txt', 1), spectrum('C:\\d\\b.txt', 2)]);
    store.set('eisFitsByKey', { 'C:\\d\\a.txt': fit(12.34567) });
    expect(store.pullRuFromEisToProfile()).toBe(12.35);
    expect(last().text).toBe('已从 EIS 谱图「a.txt」提取溶液电阻 Rs = 12.35 Ω');
    expect((store.getState().sampleProfile as SampleProfile).ruSourceLabel).toBeNull();
  });

  it('skips spectra without a positive value', () => {
    const { store } = setup();
    const empty: SpectrumData = { freq_hz: [], z_real_ohm: [], z_imag_ohm: [], metadata: { file_path: 'x' } };
    store.set('eisSpectra', [empty, spectrum('y', 4.5)]);
    expect(store.pullRuFromEisToProfile()).toBeCloseTo(4.5, 10);
  });

  it('an empty queue warns and gives none', () => {
    const { store, last } = setup();
    expect(store.pullRuFromEisToProfile()).toBeNull();
    expect(last()).toMatchObject({ text: MSG_RU_NONE, tone: 'warn' });
    expect(store.getState().sampleProfile.uncompensatedRuOhm).toBeNull();
  });
});

describe('other cross-module actions', () => {
  it('the sample profile is queued with increasing numbers until the pulse workbench can take it', () => {
    const { store } = setup();
    const p1 = { ...store.getState().sampleProfile, sampleId: 'A' };
    const p2 = { ...p1, sampleId: 'B' };
    store.syncSampleProfileToPulse(p1);
    store.syncSampleProfileToPulse(p2);
    expect(store.getState().pendingPulseProfileSync).toEqual({ seq: 2, profile: p2 });
    const applied = vi.fn();
    store.pulseBridgeRef.current = { applySampleProfile: applied };
    const p3 = { ...p1, sampleId: 'C' };
    store.syncSampleProfileToPulse(p3);
    expect(applied).toHaveBeenCalledWith(p3);
    expect(store.getState().sampleProfile).toBe(p3);
    expect(store.getState().pendingPulseProfileSync?.seq).toBe(2);
  });

  it('a missing potential warns before any slope look-up', () => {
    const { store, last } = setup();
    expect(store.pullOcvSlopeForEis(Number.NaN, null)).toBeNull();
    expect(last()).toMatchObject({ text: '当前 EIS 谱图未标注电极电位 E (V)，请先在队列或衍生面板填写偏置电位', tone: 'warn' });
  });

  it('sub-view requests carry distinct tokens even within one millisecond', () => {
    const { store } = setup();
    store.requestEisSubTab('arrhenius');
    const a = store.getState().requestedEisSubTab!;
    store.requestEisSubTab('warburg');
    const b = store.getState().requestedEisSubTab!;
    expect(b.tab).toBe('warburg');
    expect(b.token).toBeGreaterThan(a.token);
  });

  it('consuming a pulse batch or hand-off removes only that entry', () => {
    const { store } = setup();
    store.set('incomingPulseBatches', [
      { id: 1, epoch: 0, files: [] },
      { id: 2, epoch: 0, files: [] },
    ]);
    store.consumePulseBatch(1);
    store.consumePulseBatch(7);
    expect(store.getState().incomingPulseBatches.map((b) => b.id)).toEqual([2]);
  });

  it('a save with nothing to save warns; one already running is ignored silently', () => {
    const { store, notes } = setup();
    expect(store.beginSaveChecks()).toBe(false);
    expect(notes).toEqual([{ text: MSG_SAVE_NOTHING, tone: 'warn', options: undefined }]);
    store.set('ccCurves', [curve('charge')]);
    expect(store.beginSaveChecks()).toBe(true);
    store.set('isSavingProject', true);
    expect(store.beginSaveChecks()).toBe(false);
    expect(notes).toHaveLength(1);
  });
});
