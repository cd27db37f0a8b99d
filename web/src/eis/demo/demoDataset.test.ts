import { afterEach, describe, expect, it } from 'vitest';
import { createFakeTransport, type FakeAnswer } from '../../shell/bridge/fakeTransport';
import { loopbackTransport, setBridgeTransport } from '../../shell/bridge/runtime';
import { SessionStore } from '../../shell/hub/sessionStore';
import { workbenchServices } from '../../shell/workbenches/services';
import type { NotifyOptions, ToastTone } from '../../shell/notify/toastModel';
import { deferred, fitOf, simpleSpectrum } from '../testing/fixtures';
import type { BatchFitReport, SpectrumData } from '../types';
import { WORKBENCHES } from '../../workbenches';
import { DEMO_MODEL_KEY, MSG_DEMO_LOADED, MSG_DEMO_UNDONE, demoFittedMessage, generateDemoDataset, loadDemoDataset, prepareDemoDataset } from './demoDataset';

afterEach(() => setBridgeTransport(loopbackTransport));

describe('generated data', () => {
  const { spectra, ccCurves } = generateDemoDataset();

  it('five spectra of 46 points from 100 kHz down to 10^−1.75 Hz, named by stage, a minute apart', () => {
    expect(spectra.map((s) => s.metadata.file_path)).toEqual([
      'Demo_S01_EIS_3p10V.txt', 'Demo_S01_EIS_2p90V.txt', 'Demo_S01_EIS_2p70V.txt', 'Demo_S01_EIS_2p50V.txt', 'Demo_S01_EIS_2p30V.txt',
    ]);
    expect(spectra[4].metadata).toMatchObject({ acquired_at: '2026-11-18T10:04:00', instrument_model: 'CHI660F (Demo)', source_format: 'txt' });
    for (const s of spectra) expect([s.freq_hz.length, s.z_real_ohm.length, s.z_imag_ohm.length, s.z_mod_ohm.length, s.phase_deg.length]).toEqual([46, 46, 46, 46, 46]);
    expect(spectra[0].freq_hz[0]).toBe(100000);
    expect(spectra[0].freq_hz[45]).toBeCloseTo(0.0177828, 7);
  });

  it('the first spectrum ends at the expected points of its double-arc circuit', () => {
    const s = spectra[0];
    expect(s.z_real_ohm[0]).toBeCloseTo(4.29886, 5);
    expect(s.z_imag_ohm[0]).toBeCloseTo(-0.488502, 5);
    expect(s.z_real_ohm[45]).toBeCloseTo(80.3752, 3);
    expect(s.z_imag_ohm[45]).toBeCloseTo(-452.869, 2);
    // At very high frequency both arcs short out: Z′ → Rs of each stage.
    [4.2, 4.4, 4.6, 4.9, 5.3].forEach((rs, i) => expect(spectra[i].z_real_ohm[0]).toBeGreaterThan(rs));
    expect(s.phase_deg[0]).toBeCloseTo((Math.atan2(s.z_imag_ohm[0], s.z_real_ohm[0]) * 180) / Math.PI, 12);
  });

  it('one discharge curve of four 60-sample segments that start and end at their voltages', () => {
    expect(ccCurves).toHaveLength(1);
    const c = ccCurves[0];
    expect(c.voltage_v).toHaveLength(240);
    expect(c.total_time_s.at(-1)).toBe(3585);
    expect(c.segment_time_s.at(-1)).toBe(885);
    expect(c.segment_index.slice(58, 62)).toEqual([1, 1, 2, 2]);
    expect(c.segments.map((s) => [s.target_voltage_v, s.voltage_v[0], s.voltage_v[59]])).toEqual([
      [2.9, 3.1, 2.9], [2.7, 2.9, 2.7], [2.5, 2.7, 2.5], [2.3, 2.5, 2.3],
    ]);
    expect(c.source_file[239]).toBe('Demo_S01_CC_2p30V.bin');
  });

  it('prepares the double-arc settings of every spectrum', () => {
    const p = prepareDemoDataset();
    expect(Object.values(p.settingsByKey).map((s) => s.modelKey)).toEqual(Array(5).fill(DEMO_MODEL_KEY));
  });
});

// ---- the load sequence through the session hub ----------------------------------------------------

type Note = { text: string; tone: ToastTone; options?: NotifyOptions };

function hub() {
  const notes: Note[] = [];
  const services = workbenchServices(WORKBENCHES);
  const store = new SessionStore(
    {
      now: () => 1,
      // The loader itself, not its module fetched on first use: the cases step through its awaits.
      workbenches: { ...services, eis: { ...services.eis, loadEisCcDemo: loadDemoDataset } },
      createKineticsImportGate: () => ({ invalidateAll: () => {} }),
    },
    { activeModule: 'eis', ensureMounted: () => {}, switchModule: () => {}, notify: (text, tone = 'info', options) => notes.push({ text, tone, options }), clearToast: () => {} },
  );
  return { store, notes, keys: () => store.getState().eisSpectra.map((s) => s.metadata.file_path) };
}

function reportFor(spectra: SpectrumData[]): BatchFitReport {
  return {
    model_key: DEMO_MODEL_KEY, model_label: 'double', n_total: spectra.length, n_ok: spectra.length, n_warn: 0, n_failed: 0,
    items: spectra.map((s) => ({ file: s.metadata.file_path, label: '', quality: null, fit: fitOf({ model_key: DEMO_MODEL_KEY, message: s.metadata.file_path }), error: null, potential_v: null, potential_source: '', needs_refit: false })),
  };
}

function desktopFitting(answer: (spectra: SpectrumData[]) => unknown) {
  const fake = createFakeTransport(((call) => answer((call.args as { spectra: SpectrumData[] }).spectra)) as FakeAnswer);
  setBridgeTransport(fake);
  return fake;
}

describe('loading the demonstration', () => {
  it('plain web: five spectra and the curve, no fit, the dataset message; loading twice still gives five', async () => {
    setBridgeTransport(createFakeTransport(() => null, null));
    const { store, notes, keys } = hub();
    await store.handleLoadDemo();
    await store.handleLoadDemo();
    expect(keys()).toHaveLength(5);
    expect(store.getState().ccCurves).toHaveLength(1);
    expect(store.getState().eisFitsByKey).toEqual({});
    expect(notes.map((n) => [n.text, n.tone])).toEqual([[MSG_DEMO_LOADED, 'ok'], [MSG_DEMO_LOADED, 'ok']]);
  });

  it('desktop: fits the five spectra with the double-arc model and counts the fits', async () => {
    const fake = desktopFitting(reportFor);
    const { store, notes } = hub();
    await store.handleLoadDemo();
    expect(fake.calls.map((c) => [c.name, (c.args as { modelKey: string }).modelKey])).toEqual([['fit_batch_spectra_cmd', DEMO_MODEL_KEY]]);
    expect(Object.keys(store.getState().eisFitsByKey)).toHaveLength(5);
    expect(store.getState().eisDirtyByKey).toEqual({});
    expect(notes.at(-1)).toMatchObject({ text: demoFittedMessage(5), tone: 'ok' });
  });

  it('opening a project while the demo fit runs discards the fit without a message', async () => {
    const gate = deferred<BatchFitReport>();
    desktopFitting(() => gate.promise);
    const { store, notes } = hub();
    const loading = store.handleLoadDemo();
    await Promise.resolve();
    store.advanceProjectEpoch();
    store.patch({ eisSpectra: [], eisFitsByKey: {} });
    gate.resolve(reportFor(generateDemoDataset().spectra));
    await loading;
    expect(store.getState().eisFitsByKey).toEqual({});
    expect(notes).toEqual([]);
  });

  it('a spectrum that got its own fit meanwhile keeps it', async () => {
    const gate = deferred<BatchFitReport>();
    desktopFitting(() => gate.promise);
    const { store } = hub();
    const loading = store.handleLoadDemo();
    await Promise.resolve();
    const own = fitOf({ message: 'own' });
    store.patch({ eisFitsByKey: { 'Demo_S01_EIS_2p70V.txt': own } });
    gate.resolve(reportFor(generateDemoDataset().spectra));
    await loading;
    expect(store.getState().eisFitsByKey['Demo_S01_EIS_2p70V.txt']).toBe(own);
    expect(Object.keys(store.getState().eisFitsByKey)).toHaveLength(5);
  });

  it('undo after loading over two measured spectra restores them with their fits', async () => {
    desktopFitting(reportFor);
    const { store, notes, keys } = hub();
    const measured = [simpleSpectrum('C:\\m\\a.txt'), simpleSpectrum('C:\\m\\b.txt')];
    const fits = { 'C:\\m\\a.txt': fitOf({ message: 'a' }) };
    store.patch({ eisSpectra: measured, eisFitsByKey: fits });
    await store.handleLoadDemo();
    expect(keys()).toHaveLength(5);
    const undo = notes.at(-1)!.options!;
    expect(undo.actionLabel).toBe('撤销覆盖');
    undo.onAction!();
    expect(store.getState().eisSpectra).toBe(measured);
    expect(store.getState().eisFitsByKey).toBe(fits);
    expect(notes.at(-1)).toMatchObject({ text: MSG_DEMO_UNDONE, tone: 'info' });
  });

  it('a failing fit still reports the loaded dataset', async () => {
    desktopFitting(() => Promise.reject('engine unavailable'));
    const { store, notes, keys } = hub();
    await store.handleLoadDemo();
    expect(keys()).toHaveLength(5);
    expect(notes.at(-1)).toMatchObject({ text: MSG_DEMO_LOADED, tone: 'ok' });
  });
});
