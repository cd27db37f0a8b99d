// The batch view's runs through the workbench's batch run, with the native DRT computed along.
import { afterEach, describe, expect, it } from 'vitest';
import { loopbackTransport, setBridgeTransport } from '../../shell/bridge/runtime';
import { desktopBackEnd, flush, miniWorkbench, reportFor } from '../drt/testing';
import { buildLiveBatchItems, defaultEisBatchConfig, fitStatusOf, resolveEisFitSettings, spectrumKey } from '../state/fitSettings';
import { deferred, fitOf, simpleSpectrum } from '../testing/fixtures';
import type { BatchFitReport, BatchSpectrumSpec, EisBatchConfig, SpectrumData } from '../types';
import {
  LABEL_REFIT_STALE,
  chooseTrendAxisMode,
  createBatchDrtCompanion,
  fitWholeQueue,
  hasMixedModels,
  lockUniformModel,
  offersRefitStale,
  refitStale,
} from './batchLogic';

afterEach(() => setBridgeTransport(loopbackTransport));

const names = ['S1_3p10V.txt', 'S1_2p90V.txt', 'S1_2p70V.txt', 'S1_2p50V.txt', 'S1_2p30V.txt', 'S1_2p10V.txt'];
const queueOf = (n: number) => names.slice(0, n).map((p) => simpleSpectrum(p));

/** The workbench with the batch view's DRT companion plugged into its batch run. */
function setup(n: number, drtOn = true) {
  const m = miniWorkbench({ spectra: queueOf(n) });
  const companion = createBatchDrtCompanion(m.drtHost, () => drtOn);
  const actions = m.actions({ drtWithBatch: companion });
  const rows = () => buildLiveBatchItems(m.w.state.spectra, m.w.state.fitsByKey, m.w.state.settingsByKey, m.w.state.dirtyByKey, {}, {});
  return { ...m, run: actions.runBatchFit, rows };
}

describe('batch runs with the native DRT', () => {
  it('a whole-queue batch computes the DRT of every spectrum and names both in its message', async () => {
    const t = setup(5);
    const be = desktopBackEnd();
    await fitWholeQueue(t.run, t.w.state.spectra, t.w.config);
    expect(be.calls('fit_batch_with_specs_cmd')[0].args).toMatchObject({ summaryModelKey: 'per_spectrum' });
    expect((be.calls('compute_native_drt_cmd')[0].args as { spectra: unknown[] }).spectra).toHaveLength(5);
    expect(t.w.busy).toEqual(['正在批量拟合 5 张谱图（逐谱设置）…', '正在同步计算 5 张谱图的内置 Gaussian-RBF DRT…', null]);
    expect(t.w.state.drt.entries).toHaveLength(5);
    expect(t.w.state.drt.queueIdentity).not.toBe('');
    expect(t.last()).toMatchObject({ text: '批量拟合完成（逐谱设置）：正常 5 · 需复核 0 · 失败 0 · 已同步计算 DRT 5 组', tone: 'ok' });
  });

  it.each([
    ['abc', '手动正则化系数 λ ("abc") 无效，必须为大于 0 的正数'],
    ['0', '手动正则化系数 λ ("0") 无效，必须为大于 0 的正数'],
  ])('a manual λ of %j skips the DRT and names the problem, the fits are kept', async (text, problem) => {
    const t = setup(3);
    t.w.drtConfig = { lambdaMode: 'manual', manualLambdaInput: text, inductanceMode: 2 };
    const be = desktopBackEnd();
    await fitWholeQueue(t.run, t.w.state.spectra, t.w.config);
    expect(be.calls('compute_native_drt_cmd')).toHaveLength(0);
    expect(Object.keys(t.w.state.fitsByKey)).toHaveLength(3);
    expect(t.last()).toMatchObject({ text: `批量拟合完成（逐谱设置）：正常 3 · 需复核 0 · 失败 0 · 附带 DRT 未生成（${problem}）`, tone: 'warn' });
  });

  it('a failing DRT run becomes the problem of the batch message', async () => {
    const t = setup(2);
    desktopBackEnd({ drt: () => Promise.reject('NNLS did not converge') });
    await fitWholeQueue(t.run, t.w.state.spectra, t.w.config);
    expect(t.last()).toMatchObject({ text: '批量拟合完成（逐谱设置）：正常 2 · 需复核 0 · 失败 0 · 附带 DRT 未生成（NNLS did not converge）', tone: 'warn' });
  });

  it('"重算待更新" with 2 of 6 stale refits exactly those 2, each with its own settings, and computes no DRT', async () => {
    const t = setup(6);
    const fits: Record<string, ReturnType<typeof fitOf>> = {};
    for (const s of t.w.state.spectra) fits[spectrumKey(s)] = fitOf({ applied_conditions: null, model_key: 'zview_segmented_rq_rwo' });
    t.w.state = { ...t.w.state, fitsByKey: fits, dirtyByKey: { 'S1_2p90V.txt': true, 'S1_2p30V.txt': true } };
    expect(offersRefitStale(t.rows())).toBe(true);
    const be = desktopBackEnd();
    await refitStale(t.run, t.rows());
    const specs = (be.calls('fit_batch_with_specs_cmd')[0].args as { specs: BatchSpectrumSpec[]; summaryModelKey: string });
    expect(specs.specs.map((s) => s.spectrum.metadata.file_path)).toEqual(['S1_2p90V.txt', 'S1_2p30V.txt']);
    expect(specs.summaryModelKey).toBe('per_spectrum');
    expect(be.calls('compute_native_drt_cmd')).toHaveLength(0);
    expect(t.w.state.dirtyByKey).toEqual({});
    expect(t.last()?.text).toBe(`批量拟合完成（${LABEL_REFIT_STALE}）：正常 2 · 需复核 0 · 失败 0`);
  });

  it('a batch over five spectra during which one is removed stores four fits, warns, and no longer computes the DRT', async () => {
    const t = setup(5);
    const answer = deferred<BatchFitReport>();
    let specs: BatchSpectrumSpec[] = [];
    const be = desktopBackEnd({
      batch: (s) => {
        specs = s;
        return answer.promise;
      },
    });
    const running = fitWholeQueue(t.run, t.w.state.spectra, t.w.config);
    await flush();
    t.w.state = { ...t.w.state, spectra: t.w.state.spectra.filter((s) => spectrumKey(s) !== 'S1_2p70V.txt') };
    answer.resolve(reportFor(specs));
    await running;
    expect(Object.keys(t.w.state.fitsByKey).sort()).toEqual(['S1_2p30V.txt', 'S1_2p50V.txt', 'S1_2p90V.txt', 'S1_3p10V.txt']);
    expect(t.w.notes.map((n) => n.tone)).toEqual(['warn', 'ok']);
    expect(t.w.notes[0].text).toBe('拟合期间参数或谱图已变更，过期的拟合结果已自动丢弃');
    expect(be.calls('compute_native_drt_cmd')).toHaveLength(0);
  });

  it('with the switch off, no DRT is computed', async () => {
    const t = setup(3, false);
    const be = desktopBackEnd();
    await fitWholeQueue(t.run, t.w.state.spectra, t.w.config);
    expect(be.calls('compute_native_drt_cmd')).toHaveLength(0);
    expect(t.last()?.text).toBe('批量拟合完成（逐谱设置）：正常 3 · 需复核 0 · 失败 0');
  });

  it('locking a uniform model stores it, fits the whole queue with it and leaves fits that count as current', async () => {
    const t = setup(3, false);
    let stored: EisBatchConfig | null = null;
    const be = desktopBackEnd();
    await lockUniformModel(t.run, t.w.state.spectra, t.w.config, 'zview_double_rq_qrwo', (c) => (stored = c));
    expect(stored).toMatchObject({ mode: 'uniform', uniformModelKey: 'zview_double_rq_qrwo', keepPerSpectrumMasks: true });
    const call = be.calls('fit_batch_with_specs_cmd')[0].args as { specs: BatchSpectrumSpec[]; summaryModelKey: string };
    expect(call.summaryModelKey).toBe('zview_double_rq_qrwo');
    expect(call.specs.every((s) => s.model_key === 'zview_double_rq_qrwo')).toBe(true);
    for (const s of t.w.state.spectra) {
      const key = spectrumKey(s);
      const status = fitStatusOf(t.w.state.fitsByKey[key], resolveEisFitSettings(t.w.state.settingsByKey, key), t.w.state.dirtyByKey[key]);
      expect(status).toEqual({ state: 'ok', needsRefit: false });
    }
    expect(t.last()?.text).toBe('批量拟合完成（统一锁定模型 (zview_double_rq_qrwo)）：正常 3 · 需复核 0 · 失败 0');
  });
});

describe('panel rules', () => {
  const rowsOf = (spectra: SpectrumData[], fits: Record<string, ReturnType<typeof fitOf>> = {}) => buildLiveBatchItems(spectra, fits, {}, {}, {}, {});

  it.each([
    ['two potentials, no times', ['A_3p1V.txt', 'A_2p9V.txt', 'A.txt'], 'voltage'],
    ['two times, one potential', ['A_T5M_3p1V.txt', 'A_T10M.txt'], 'time'],
    ['times and potentials on two spectra each', ['A_T5M_3p1V.txt', 'A_T10M_2p9V.txt'], 'voltage'],
    ['one of each', ['A_T5M.txt', 'B_3p1V.txt'], 'index'],
  ])('trend axis for %s', (_, files, axis) => {
    expect(chooseTrendAxisMode(rowsOf(files.map((f) => simpleSpectrum(f))))).toBe(axis);
  });

  it('single and double arcs fitted per spectrum show the mixed-models banner; a uniform configuration does not', () => {
    const spectra = [simpleSpectrum('a.txt'), simpleSpectrum('b.txt')];
    const rows = rowsOf(spectra, { 'a.txt': fitOf({ model_key: 'zview_segmented_rq_rwo' }), 'b.txt': fitOf({ model_key: 'zview_double_rq_qrwo' }) });
    expect(hasMixedModels(rows, defaultEisBatchConfig())).toBe(true);
    expect(hasMixedModels(rows, { ...defaultEisBatchConfig(), mode: 'uniform' })).toBe(false);
    expect(hasMixedModels(rowsOf(spectra, { 'a.txt': fitOf() }), defaultEisBatchConfig())).toBe(false);
  });

  it('"重算待更新" is offered only when some but not all spectra need a fit', () => {
    const spectra = [simpleSpectrum('a.txt'), simpleSpectrum('b.txt')];
    expect(offersRefitStale(rowsOf(spectra))).toBe(false);
    expect(offersRefitStale(rowsOf(spectra, { 'a.txt': fitOf() }))).toBe(true);
    expect(offersRefitStale(rowsOf(spectra, { 'a.txt': fitOf(), 'b.txt': fitOf() }))).toBe(false);
  });
});
