import { afterEach, describe, expect, it } from 'vitest';
import { createFakeTransport, type RecordedCall } from '../../shell/bridge/fakeTransport';
import { loopbackTransport, setBridgeTransport } from '../../shell/bridge/runtime';
import type { NotifyOptions, ToastTone } from '../../shell/notify/toastModel';
import { MSG_LINKK_DESKTOP_ONLY } from '../client/backend';
import { resolveEisFitSettings, spectrumKey } from '../state/fitSettings';
import { emptyQueueState, type EisQueueState } from '../state/queueState';
import { deferred, fitOf, simpleSpectrum } from '../testing/fixtures';
import type { FitOutcome, LinKkResult } from '../types';
import { createWorkbenchActions, MSG_STALE_DROPPED } from '../workbench/actions';
import { createSingleViewController, MSG_SPLITS_RESET } from './singleViewController';

afterEach(() => setBridgeTransport(loopbackTransport));

type Note = { text: string; tone: ToastTone; options?: NotifyOptions };

const A = simpleSpectrum('C:/data/cell_A.txt', 14);
const B = simpleSpectrum('C:/data/cell_B.txt', 14);

function setup(initial: Partial<EisQueueState> = {}) {
  const box = {
    state: { ...emptyQueueState(), spectra: [A, B], selectedKey: spectrumKey(A), ...initial } as EisQueueState,
    epoch: 0,
    notes: [] as Note[],
    busy: [] as (string | null)[],
    shown: [] as string[],
  };
  const host = {
    read: () => box.state,
    apply: (next: EisQueueState) => (box.state = next),
    setBusy: (t: string | null) => box.busy.push(t),
    notify: (text: string, tone: ToastTone = 'info', options?: NotifyOptions) => box.notes.push({ text, tone, options }),
    projectEpoch: () => box.epoch,
    voltageOverrides: () => ({}),
    batchConfig: () => ({ mode: 'per_spectrum' as const, uniformModelKey: 'auto', keepPerSpectrumMasks: true, uniformFMinHz: null, uniformFMaxHz: null, uniformRemoveInductive: true, uniformWeighting: 'modulus' }),
    onSingleFitStored: () => box.shown.push('residual'),
  };
  const actions = createWorkbenchActions(host);
  const copied: string[] = [];
  const single = createSingleViewController(host, {
    onLinKkStored: () => box.shown.push('linkk'),
    clipboard: async (t) => void copied.push(t),
    setTimer: () => 0,
  });
  return { box, single, actions, copied };
}

function backEnd(answer: (call: RecordedCall) => unknown) {
  const fake = createFakeTransport(async (call) => answer(call));
  setBridgeTransport(fake);
  return fake;
}

const keyA = spectrumKey(A);

describe('single fit after a settings edit', () => {
  it('drops a fit that returns after the settings were edited, keeps the old fit and warns', async () => {
    const old = fitOf({ message: 'old' });
    const pending = deferred<FitOutcome>();
    backEnd((call) => (call.name === 'fit_spectrum_data' ? pending.promise : null));
    const { box, single, actions } = setup({ fitsByKey: { [keyA]: old } });
    const running = actions.runSingleFit(keyA);
    // The user changes the window while the fit runs.
    single.updateSpectrumSettings(keyA, (s) => ({ ...s, fMinHz: 10 }));
    pending.resolve(fitOf({ message: 'late' }));
    await running;
    expect(box.state.fitsByKey[keyA]).toBe(old);
    expect(box.notes.at(-1)).toMatchObject({ text: MSG_STALE_DROPPED, tone: 'warn' });
    expect(box.shown).toEqual([]);
  });

  it('stores an accepted fit and shows the residual tab', async () => {
    backEnd((call) => (call.name === 'fit_spectrum_data' ? fitOf({ message: '收敛' }) : null));
    const { box, actions } = setup();
    await actions.runSingleFit(keyA);
    expect(box.state.fitsByKey[keyA]?.message).toBe('收敛');
    expect(box.shown).toEqual(['residual']);
    expect(box.notes.at(-1)).toMatchObject({ text: 'cell_A.txt: 收敛', tone: 'ok' });
  });
});

describe('settings edits', () => {
  it('turns a false dirty flag into true and leaves an absent one absent', () => {
    const { box, single } = setup({ dirtyByKey: { [keyA]: false } });
    single.toggleExcludedPoint(keyA, 3);
    single.toggleExcludedPoint(spectrumKey(B), 2);
    expect(box.state.dirtyByKey).toEqual({ [keyA]: true });
    expect(resolveEisFitSettings(box.state.settingsByKey, keyA).excludedIndices).toEqual([3]);
  });

  it('resets manual splits with an undo that restores exactly the list, and does nothing once the spectrum left', () => {
    const { box, single } = setup({ settingsByKey: { [keyA]: { modelKey: 'zview_double_rq_qrwo', manualSplits: [4, 9] } } });
    single.resetManualSplits(keyA);
    expect(resolveEisFitSettings(box.state.settingsByKey, keyA).manualSplits).toBeNull();
    const note = box.notes.at(-1)!;
    expect(note).toMatchObject({ text: MSG_SPLITS_RESET, tone: 'info', options: { actionLabel: '撤销' } });
    note.options!.onAction!();
    expect(resolveEisFitSettings(box.state.settingsByKey, keyA).manualSplits).toEqual([4, 9]);
    single.resetManualSplits(keyA);
    box.state = { ...box.state, spectra: [B] };
    box.notes.at(-1)!.options!.onAction!();
    expect(resolveEisFitSettings(box.state.settingsByKey, keyA).manualSplits).toBeNull();
  });

  it('writes the builder’s result only to the spectrum it was opened for, while it is queued in the same project', () => {
    const { box, single } = setup({ settingsByKey: { [keyA]: { modelKey: 'zview_segmented_rq_rwo', initialGuesses: { CPE_T: 2e-5 } } } });
    single.openBuilder(keyA);
    box.state = { ...box.state, selectedKey: spectrumKey(B) };
    expect(single.applyBuilder({ expression: 'Rs-(Qdl||(Rct-Wo1))', remap: { CPE_T: 'Qdl_T' }, keepModel: false })).toBe(true);
    expect(resolveEisFitSettings(box.state.settingsByKey, keyA)).toMatchObject({ modelKey: 'custom:Rs-(Qdl||(Rct-Wo1))', initialGuesses: { Qdl_T: 2e-5 } });
    expect(box.state.settingsByKey[spectrumKey(B)]).toBeUndefined();
    box.epoch = 1;
    expect(single.applyBuilder({ expression: 'R1', remap: {}, keepModel: false })).toBe(false);
    expect(single.getState().builder).toBeNull();
  });
});

describe('Lin-KK', () => {
  const result: LinKkResult = {
    status: 'warn',
    message: 'Lin-KK: 残差偏大',
    n_rc_elements: 8,
    mu_criterion: 0.7,
    rms_residual_pct: 1.2,
    max_residual_pct: 3,
    freq_hz: [1000],
    residual_real_pct: [0.5],
    residual_imag_pct: [-0.5],
  };

  it('sends the window and exclusions, stores the result and shows the Lin-KK tab', async () => {
    const fake = backEnd((call) => (call.name === 'run_lin_kk_cmd' ? result : null));
    const { box, single } = setup({ settingsByKey: { [keyA]: { fMinHz: 1, excludedIndices: [2] } } });
    await single.runLinKk(keyA);
    expect(fake.calls[0].args).toMatchObject({ fMinHz: 1, fMaxHz: null, excludedIndices: [2] });
    expect(box.state.linKkByKey[keyA]).toBe(result);
    expect(box.shown).toEqual(['linkk']);
    expect(box.notes.at(-1)).toMatchObject({ text: result.message, tone: 'warn' });
    expect(box.busy).toEqual(['正在执行 Schönleber 线性 Kramers-Kronig 校验…', null]);
  });

  it('ends in the plain web page with the refusal behind its context', async () => {
    const { box, single } = setup();
    await single.runLinKk(keyA);
    expect(box.notes.at(-1)).toMatchObject({ text: `Lin-KK 校验失败: ${MSG_LINKK_DESKTOP_ONLY}`, tone: 'err' });
  });

  it('keeps nothing and says nothing when the project changed meanwhile', async () => {
    const pending = deferred<LinKkResult>();
    backEnd(() => pending.promise);
    const { box, single } = setup();
    const run = single.runLinKk(keyA);
    box.epoch = 1;
    pending.resolve(result);
    await run;
    expect(box.state.linKkByKey).toEqual({});
    expect(box.notes).toEqual([]);
  });
});

describe('overlay and copy', () => {
  it('ticks the selected spectrum and then the queue up to six when overlay turns on with nothing ticked', () => {
    const many = Array.from({ length: 8 }, (_, i) => simpleSpectrum(`s${i}.txt`, 12));
    const { box, single } = setup({ spectra: many, selectedKey: spectrumKey(many[5]) });
    single.prepareOverlay();
    expect(box.state.overlayKeys).toEqual(['s5.txt', 's0.txt', 's1.txt', 's2.txt', 's3.txt', 's4.txt']);
    single.onlyCurrentOverlay();
    expect(box.state.overlayKeys).toEqual(['s5.txt']);
    // Ticks that exist are kept.
    single.prepareOverlay();
    expect(box.state.overlayKeys).toEqual(['s5.txt']);
  });

  it('copies the core parameters and reports a clipboard failure', async () => {
    const { box, single, copied } = setup();
    await single.copyCoreParams(keyA, fitOf({ parameters: { Rs: 2, Rct: 30 } }));
    expect(copied[0].split('\n')[1].split('\t').slice(0, 6)).toEqual(['cell_A.txt', '单弧 Single-arc R(QRWo)', '2', '', '30', '30']);
    expect(single.getState().copied).toBe(true);
    const failing = createSingleViewController(
      { read: () => box.state, apply: () => {}, setBusy: () => {}, notify: (t, tone) => box.notes.push({ text: t, tone: tone ?? 'info' }), projectEpoch: () => 0 },
      { clipboard: () => Promise.reject(new Error('denied')) },
    );
    await failing.copyCoreParams(keyA, fitOf());
    expect(box.notes.at(-1)).toMatchObject({ text: '剪贴板写入失败，请使用导出功能', tone: 'warn' });
  });
});
