import { describe, expect, it } from 'vitest';
import { emptyDrtCache } from '../state/drtCache';
import { simpleSpectrum, spectrumOf } from '../testing/fixtures';
import type { MatlabDrtRunResult } from '../types';
import {
  MSG_LAMBDA_EMPTY,
  buildMatlabRequest,
  currentCacheTags,
  DEFAULT_MATLAB_FORM,
  drtCacheTag,
  drtConfigTag,
  drtPointMask,
  drtSpectrumIdentity,
  keepLiveMatlabResult,
  maskSpectrumForDrt,
  matlabCurvesAsResults,
  parseManualLambda,
  recordDrtBatch,
  shownEntriesStale,
  usableDrtResult,
  type NativeDrtOptions,
} from './drtLogic';
import { drtResultOf } from './testing';

const options: NativeDrtOptions = { lambdaMode: 'batch_locked', manualLambdaInput: '0.001', inductanceMode: 2, pointsPerDecade: 15 };

describe('manual λ', () => {
  it.each([
    ['manual', 'abc', { ok: false, message: '手动正则化系数 λ ("abc") 无效，必须为大于 0 的正数' }],
    ['manual', ' 0 ', { ok: false, message: '手动正则化系数 λ ("0") 无效，必须为大于 0 的正数' }],
    ['manual', '-1e-3', { ok: false, message: '手动正则化系数 λ ("-1e-3") 无效，必须为大于 0 的正数' }],
    ['manual', 'Infinity', { ok: false, message: '手动正则化系数 λ ("Infinity") 无效，必须为大于 0 的正数' }],
    ['manual', '   ', { ok: false, message: MSG_LAMBDA_EMPTY }],
    ['manual', ' 2.5e-4 ', { ok: true, lambda: 2.5e-4 }],
    ['gcv', '', { ok: true, lambda: null }],
    ['batch_locked', 'abc', { ok: true, lambda: null }],
  ])('mode %s with text %j', (mode, text, expected) => {
    expect(parseManualLambda(mode, text)).toEqual(expected);
  });
});

describe('point mask, filtered spectrum and cache tags', () => {
  // Three inductive points at the high-frequency end, then capacitive ones.
  const s = spectrumOf('C:\\lab\\cell_3p1V.txt', [
    [1e5, 4, 0.3],
    [5e4, 4.1, 0.2],
    [2e4, 4.2, 0.1],
    [1e4, 4.5, -0.5],
    [1e3, 6, -3],
    [100, 10, -6],
    [10, 15, -4],
    [1, 18, -2],
  ]);
  const key = s.metadata.file_path;

  it('drops the leading inductive points only in inductance mode 3, whatever the fit model says', () => {
    const settings = { [key]: { modelKey: 'zview_segmented_rq_rwo', removeInductive: true } };
    expect(drtPointMask(s, settings, 2)).toEqual([true, true, true, true, true, true, true, true]);
    expect(drtPointMask(s, settings, 3)).toEqual([false, false, false, true, true, true, true, true]);
    expect(drtPointMask(s, { [key]: { removeInductive: false } }, 3).slice(0, 4)).toEqual([false, false, false, true]);
  });

  it('a run receives only the points inside the window and not excluded; without settings the spectrum itself', () => {
    const settings = { [key]: { fMaxHz: 2e4, excludedIndices: [5] } };
    const filtered = maskSpectrumForDrt(s, settings, 2);
    expect(filtered.freq_hz).toEqual([2e4, 1e4, 1e3, 10, 1]);
    expect(filtered.z_imag_ohm).toEqual([0.1, -0.5, -3, -4, -2]);
    expect(filtered.phase_deg).toHaveLength(5);
    expect(filtered.metadata).toBe(s.metadata);
    expect(maskSpectrumForDrt(s, null, 3)).toBe(s);
    expect(maskSpectrumForDrt(s, {}, 2)).toBe(s);
  });

  it('the cache tag changes with f_max, exclusions, grid, λ and inductance, but not with the fit model alone', () => {
    const base = drtCacheTag(s, { [key]: { modelKey: 'auto' } }, options);
    expect(drtCacheTag(s, { [key]: { modelKey: 'zview_double_rq_qrwo', manualSplits: [3, 5] } }, options)).toBe(base);
    const changed = [
      drtCacheTag(s, { [key]: { fMaxHz: 5e3 } }, options),
      drtCacheTag(s, { [key]: { excludedIndices: [6] } }, options),
      drtCacheTag(s, { [key]: {} }, { ...options, pointsPerDecade: 20 }),
      drtCacheTag(s, { [key]: {} }, { ...options, lambdaMode: 'gcv' }),
      drtCacheTag(s, { [key]: {} }, { ...options, inductanceMode: 3 }),
    ];
    for (const tag of changed) expect(tag).not.toBe(base);
    // Tags kept with the spectrum follow its record and the inductance mode, back and forth.
    const record = { fMaxHz: 5e3 };
    const kept = drtCacheTag(s, { [key]: record }, options);
    expect(drtCacheTag(s, { [key]: record }, { ...options, inductanceMode: 3 })).toBe(drtCacheTag(s, { [key]: { fMaxHz: 5e3 } }, { ...options, inductanceMode: 3 }));
    expect(drtCacheTag(s, { [key]: record }, { ...options, inductanceMode: 3 })).not.toBe(kept);
    expect(drtCacheTag(s, { [key]: record }, options)).toBe(kept);
    expect(drtCacheTag(s, { [key]: { modelKey: 'auto' } }, options)).toBe(base);
    expect(drtCacheTag(s, null, options)).toBe('15@batch_locked@L2@@nofilter');
    expect(drtConfigTag({ ...options, lambdaMode: 'manual', manualLambdaInput: ' 1e-4 ' })).toBe('15@manual:1e-4@L2');
  });
});

describe('recording runs', () => {
  const a = simpleSpectrum('a_3p1V.txt');
  const b = simpleSpectrum('b_2p9V.txt');
  const c = simpleSpectrum('c_2p7V.txt');

  it('two single-spectrum runs keep both results by identity; the entry list shows only the latest', () => {
    let cache = emptyDrtCache();
    cache = recordDrtBatch(cache, [a, b], [a], [drtResultOf('a')], 'tagA').cache;
    const second = recordDrtBatch(cache, [a, b], [b], [drtResultOf('b')], ['tagB']);
    cache = second.cache;
    expect(cache.entries.map((e) => e.key)).toEqual(['b_2p9V.txt']);
    expect(Object.keys(cache.resultsByIdentity)).toEqual([drtSpectrumIdentity(a), drtSpectrumIdentity(b)]);
    expect(cache.runCounter).toBe(2);
    expect(usableDrtResult(cache, a, 'tagA')?.file_label).toBe('a');
    expect(usableDrtResult(cache, a, 'tagB')).toBeNull();
  });

  it('a target that left the queue, or whose data changed, gets no entry and the run is not complete', () => {
    const changedB = { ...b, z_real_ohm: b.z_real_ohm.map((v) => v + 1) };
    const run = recordDrtBatch(emptyDrtCache(), [a, changedB], [a, b, c], [drtResultOf('a'), drtResultOf('b'), drtResultOf('c')], 't');
    expect(run.entries.map((e) => e.key)).toEqual(['a_3p1V.txt']);
    expect(run.allTargetsStillLive).toBe(false);
  });

  it('shown entries are stale once the current tag of their identity differs; a vanished identity compares with the configuration tag', () => {
    const tags = currentCacheTags([a, b], {}, options);
    const entries = [{ identity: drtSpectrumIdentity(a), optionTag: tags[drtSpectrumIdentity(a)] }];
    expect(shownEntriesStale(entries, drtConfigTag(options), tags)).toBe(false);
    const denser = currentCacheTags([a, b], {}, { ...options, pointsPerDecade: 20 });
    expect(shownEntriesStale(entries, drtConfigTag({ ...options, pointsPerDecade: 20 }), denser)).toBe(true);
    expect(shownEntriesStale(entries, drtConfigTag(options), {})).toBe(true);
    expect(shownEntriesStale(entries, '', {})).toBe(false);
  });
});

describe('MATLAB request and result', () => {
  it('shapes the request: DRT type 2, unparseable numbers fall back, breaks default to −3, 0', () => {
    const req = buildMatlabRequest({ ...DEFAULT_MATLAB_FORM, lambdaText: 'abc', coeffText: '0', breaksText: ' , x' }, [simpleSpectrum('a.txt')]);
    expect(req).toMatchObject({ drt_type: 2, lambda_value: 0.001, coeff_value: 0.5, inductance_mode: 1, line_x_axis: 'logtau', logtau_breaks: [-3, 0] });
    const typed = buildMatlabRequest({ ...DEFAULT_MATLAB_FORM, lambdaText: '5e-2', coeffText: '0.7', breaksText: '-4, x, 1' }, []);
    expect(typed).toMatchObject({ lambda_value: 0.05, coeff_value: 0.7, logtau_breaks: [-4, 1] });
  });

  const run = (curves: number, files: number): MatlabDrtRunResult => ({
    command: 'matlab -batch …',
    return_code: 0,
    stdout: '',
    stderr: '',
    staging_dir: '/tmp/s',
    output_dir: '/tmp/o',
    output_files: Array.from({ length: files }, (_, i) => `/tmp/o/f${i}_DRT.txt`),
    workbook_path: null,
    curves: Array.from({ length: curves }, (_, i) => ({ file_label: `f${i}`, log10_tau: [0], tau_s: [1], gamma_ohm: [2] })),
  });

  it('keeps only the curves and files of targets still queued, when they line up with the targets', () => {
    const live = new Set(['x', 'z']);
    const kept = keepLiveMatlabResult(run(3, 3), ['x', 'y', 'z'], live)!;
    expect(kept.curves.map((c) => (c as { file_label: string }).file_label)).toEqual(['f0', 'f2']);
    expect(kept.output_files).toEqual(['/tmp/o/f0_DRT.txt', '/tmp/o/f2_DRT.txt']);
    expect(keepLiveMatlabResult(run(3, 2), ['x', 'y', 'z'], live)!.output_files).toHaveLength(2);
    expect(keepLiveMatlabResult(run(2, 2), ['x', 'y', 'z'], live)!.curves).toHaveLength(2);
    expect(keepLiveMatlabResult(run(3, 3), ['x', 'y', 'z'], new Set())).toBeNull();
  });

  it('curves become chart results with the typed λ, no peaks and no valid window', () => {
    const [r] = matlabCurvesAsResults({ ...run(1, 1), curves: [{ file_label: 'f0', log10_tau: [-1, 0], tau_s: [0.1, 1], gamma_ohm: [null, 3] }] }, '0');
    expect(r).toMatchObject({ file_label: 'f0', lambda_used: 0.001, lambda_source: 'matlab_drttools', rs_ohm: 0, peaks: [], valid_log10_tau_min: null });
    expect(r.gamma_ohm).toEqual([null, 3]);
  });
});
