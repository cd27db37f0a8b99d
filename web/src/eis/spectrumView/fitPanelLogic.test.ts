import { describe, expect, it } from 'vitest';
import { modelParamDefs } from '../physics';
import { defaultEisFitSettings, normalizeFitSettings } from '../state/fitSettings';
import { fitOf, simpleSpectrum } from '../testing/fixtures';
import type { EisFitSettings, SpectrumInspection } from '../types';
import {
  activeSplitsOf,
  applyBoundText,
  applyBuilderResult,
  applyCustomExpression,
  chooseModel,
  convertAutoToConcrete,
  formMessage,
  formatParamValue,
  inspectionMode,
  loadFitAsInitial,
  lockDisabled,
  lockParam,
  MSG_FEW_POINTS,
  MSG_FMAX,
  MSG_FMIN,
  MSG_ORDER,
  readParamText,
  setParamValue,
  unlockParam,
  updateManualSplit,
} from './fitPanelLogic';

const settings = (over: Partial<EisFitSettings> = {}): EisFitSettings => normalizeFitSettings({ ...defaultEisFitSettings(), ...over });

describe('model choice', () => {
  const double = settings({ modelKey: 'zview_double_rq_qrwo', manualSplits: [8, 20], fixedParams: { Rs: 3 }, initialGuesses: { Rct: 40 } });

  it('keeps the splits [8, 20] between the two double-arc models and empties locks and initial values', () => {
    const next = chooseModel(double, 'zview_inductive_double_lrqqrwo');
    expect(next.modelKey).toBe('zview_inductive_double_lrqqrwo');
    expect(next.manualSplits).toEqual([8, 20]);
    expect(next.fixedParams).toBeUndefined();
    expect(next.initialGuesses).toBeUndefined();
  });

  it.each([
    { to: 'zview_segmented_rq_rwo', splits: null },
    { to: 'zview_tlm_blocking', splits: null },
    { to: 'auto', splits: null },
    { to: 'custom', splits: null },
  ])('drops the splits when switching to $to', ({ to, splits }) => {
    expect(chooseModel(double, to).manualSplits).toEqual(splits);
  });

  it('keeps an active custom circuit and its values when the custom entry is chosen again', () => {
    const custom = settings({ modelKey: 'custom:R0-(R1||C1)', fixedParams: { R0: 2 } });
    expect(chooseModel(custom, 'custom')).toBe(custom);
    expect(chooseModel(settings(), 'custom').modelKey).toBe('custom:R0-(R1||Q1)-W1');
  });

  it('filters values to a typed circuit and carries them through the builder’s renames', () => {
    const s = settings({ modelKey: 'custom:R0-(R1||Q1)-W1', fixedParams: { R0: 2 }, initialGuesses: { Q1_T: 1e-5, R1: 30 } });
    const typed = applyCustomExpression(s, 'R0-(R1||C1)');
    expect(typed).toMatchObject({ modelKey: 'custom:R0-(R1||C1)', manualSplits: null, fixedParams: { R0: 2 }, initialGuesses: { R1: 30 } });
    const renamed = applyBuilderResult(s, { expression: 'R0-(R1||Qdl)-W1', remap: { R0: 'R0', Q1_T: 'Qdl_T', Q1_P: 'Qdl_P' }, keepModel: false });
    expect(renamed.initialGuesses).toEqual({ Qdl_T: 1e-5 });
    expect(renamed.fixedParams).toEqual({ R0: 2 });
  });
});

describe('parameter values and locks', () => {
  const rs = modelParamDefs('zview_segmented_rq_rwo').find((d) => d.name === 'Rs')!;
  const woT = modelParamDefs('zview_segmented_rq_rwo').find((d) => d.name === 'Wo_T')!;

  it.each([
    { v: 0, text: '0' },
    { v: 12.3456789, text: '12.346' },
    { v: 0.01, text: '0.01' },
    { v: 99999.4, text: '99999' },
    { v: 1e5, text: '1.000e+5' },
    { v: 1.23456e-5, text: '1.235e-5' },
    { v: NaN, text: '' },
  ])('formats $v as "$text"', ({ v, text }) => {
    expect(formatParamValue(v)).toBe(text);
  });

  it('refuses 1e9 for a parameter bounded by 1e6, accepts an empty field and a number in bounds', () => {
    expect(readParamText('1e9', woT)).toEqual({ kind: 'invalid' });
    expect(readParamText('abc', rs)).toEqual({ kind: 'invalid' });
    expect(readParamText('  ', rs)).toEqual({ kind: 'empty' });
    expect(readParamText('2.5', rs)).toEqual({ kind: 'value', value: 2.5 });
  });

  it('locks with the typed value, else the initial value, else the fitted value; unlocking keeps the value as initial', () => {
    const base = settings({ modelKey: 'zview_segmented_rq_rwo', initialGuesses: { Rct: 40 } });
    expect(lockParam(base, 'Rs', 2.5, 3.1).fixedParams).toEqual({ Rs: 2.5 });
    const fromInitial = lockParam(base, 'Rct', null, 55);
    expect(fromInitial.fixedParams).toEqual({ Rct: 40 });
    expect(fromInitial.initialGuesses).toBeUndefined();
    expect(lockParam(base, 'Rs', null, 3.1).fixedParams).toEqual({ Rs: 3.1 });
    expect(lockDisabled(base, 'Rs', null, null)).toBe(true);
    expect(lockParam(base, 'Rs', null, null)).toBe(base);
    const unlocked = unlockParam(fromInitial, 'Rct');
    expect(unlocked.fixedParams).toBeUndefined();
    expect(unlocked.initialGuesses).toEqual({ Rct: 40 });
  });

  it('stores a typed value where the parameter lives and clears it from both maps', () => {
    const locked = settings({ modelKey: 'zview_segmented_rq_rwo', fixedParams: { Rs: 2 }, initialGuesses: { Rct: 40 } });
    expect(setParamValue(locked, 'Rs', 2.2).fixedParams).toEqual({ Rs: 2.2 });
    expect(setParamValue(locked, 'Rct', 41).initialGuesses).toEqual({ Rct: 41 });
    const cleared = setParamValue(setParamValue(locked, 'Rs', null), 'Rct', null);
    expect(cleared.fixedParams).toBeUndefined();
    expect(cleared.initialGuesses).toBeUndefined();
  });

  it('turns "auto" into the fitted model with its values rounded to 6 digits and clamped to the bounds', () => {
    const fit = fitOf({ model_key: 'zview_segmented_rq_rwo', parameters: { Rs: 3.14159265, Rct: 42.0000049, CPE_P: 1.2, Wo_T: null } });
    const next = convertAutoToConcrete(settings(), fit);
    expect(next.modelKey).toBe('zview_segmented_rq_rwo');
    expect(next.initialGuesses).toEqual({ Rs: 3.14159, Rct: 42, CPE_P: 1 });
    const loaded = loadFitAsInitial(settings({ modelKey: 'zview_segmented_rq_rwo', fixedParams: { Rs: 2 } }), fit);
    expect(loaded.fixedParams).toEqual({ Rs: 2 });
    expect(loaded.initialGuesses).toEqual({ Rct: 42, CPE_P: 1 });
  });
});

describe('frequency window and form check', () => {
  const spectrum = simpleSpectrum('s.txt', 12); // 1e5 Hz down by a tenth of a decade per point

  it.each([
    { name: 'f_min not a positive number', fmin: '-3', fmax: '', s: settings(), want: MSG_FMIN },
    { name: 'f_max not a number', fmin: '', fmax: 'abc', s: settings(), want: MSG_FMAX },
    { name: 'f_min ≥ f_max', fmin: '1000', fmax: '100', s: settings({ fMinHz: 1000, fMaxHz: 100 }), want: MSG_ORDER },
    { name: 'a window leaving 4 points', fmin: '', fmax: '', s: settings({ fMinHz: 5e4 }), want: MSG_FEW_POINTS },
    { name: 'a usable window', fmin: '1e4', fmax: '', s: settings({ fMinHz: 1e4 }), want: null },
  ])('$name', ({ fmin, fmax, s, want }) => {
    expect(formMessage(fmin, fmax, s, spectrum)).toBe(want);
  });

  it('keeps the stored bound while the field holds a text that is not a positive number', () => {
    const s = settings({ fMinHz: 10 });
    expect(applyBoundText(s, 'fMinHz', '-1').fMinHz).toBe(10);
    expect(applyBoundText(s, 'fMinHz', '').fMinHz).toBeNull();
    expect(applyBoundText(s, 'fMinHz', '2.5e1').fMinHz).toBe(25);
  });
});

describe('manual splits', () => {
  const inspection = (splits: number[]): SpectrumInspection => ({
    n_points: 40,
    quality: { status: 'pass', issues: [], kk_status: 'not_run', kk_message: '', suspected_outlier_indices: [] },
    segmentation: { requested_mode: 'auto', resolved_mode: 'single', peak_indices: [], split_indices: splits },
  });

  it.each([
    { name: 'one split under auto → single arc', s: settings(), active: [12], slot: 0, to: 14, model: 'zview_segmented_rq_rwo', splits: [14] },
    { name: 'two splits under auto → double arc', s: settings(), active: [12, 25], slot: 0, to: 10, model: 'zview_double_rq_qrwo', splits: [10, 25] },
    { name: 'split 1 beyond split 2 swaps their roles', s: settings({ modelKey: 'zview_double_rq_qrwo', manualSplits: [8, 20] }), active: [8, 20], slot: 0, to: 24, model: 'zview_double_rq_qrwo', splits: [20, 24] },
    { name: 'both on one point leave one split', s: settings({ modelKey: 'zview_double_rq_qrwo', manualSplits: [8, 20] }), active: [8, 20], slot: 1, to: 8, model: 'zview_double_rq_qrwo', splits: [8] },
  ])('$name', ({ s, active, slot, to, model, splits }) => {
    const next = updateManualSplit(s, active, slot, to)!;
    expect(next.modelKey).toBe(model);
    expect(next.manualSplits).toEqual(splits);
  });

  it('changes nothing for a split number outside the list', () => {
    expect(updateManualSplit(settings(), [12], 1, 5)).toBeNull();
  });

  it('has no active splits for models without arcs, even with stored splits', () => {
    expect(activeSplitsOf(settings({ modelKey: 'zview_tlm_faradaic' }), inspection([12]))).toEqual([]);
    expect(activeSplitsOf({ ...settings({ modelKey: 'custom:R0-(R1||Q1)' }), manualSplits: [5] }, inspection([12]))).toEqual([]);
    expect(activeSplitsOf(settings({ modelKey: 'zview_double_rq_qrwo', manualSplits: [8, 20] }), inspection([12]))).toEqual([8, 20]);
    expect(activeSplitsOf(settings(), inspection([12]))).toEqual([12]);
    expect(activeSplitsOf(settings(), null)).toEqual([]);
  });

  it('asks the inspection for the arcs of the model', () => {
    expect(['zview_double_rq_qrwo', 'zview_blocking_rq_q', 'auto', 'custom:R1'].map(inspectionMode)).toEqual(['double', 'single', 'auto', 'auto']);
  });
});
