import { describe, expect, it } from 'vitest';
import { parseSpectrumFileName } from '../physics';
import { fitOf, simpleSpectrum } from '../testing/fixtures';
import type { NativeDrtResult, SpectrumData } from '../types';
import { drtSpectrumIdentity, emptyDrtCache, type DrtCache } from './drtCache';
import { resolveSpectrumPotential, spectrumKey } from './fitSettings';
import {
  acquiredAtMillis,
  appendSpectraUnique,
  compareSpectraNatural,
  formatQueueConditionLabel,
  parseQueueSortKey,
  sortSpectra,
} from './queueOrder';
import {
  clearAll,
  commitLoadedSpectra,
  emptyQueueState,
  moveSelected,
  removeSelected,
  selectedIndexOf,
  undoClear,
  undoRemoval,
  type EisQueueState,
} from './queueState';

const names = (list: readonly SpectrumData[]) => list.map((s) => spectrumKey(s).replace(/^.*[\\/]/, ''));
const shuffled = <T,>(list: readonly T[]) => [...list].reverse();

describe('queue sort key', () => {
  it.each<[string, ReturnType<typeof parseQueueSortKey>]>([
    ['C:\\run\\S1_EIS_T10M.txt', { samplePrefix: 's1', stageLevel: 3, stageNum: 10, fileName: 'S1_EIS_T10M.txt' }],
    ['S1_1p5h.txt', { samplePrefix: 's1', stageLevel: 3, stageNum: 90, fileName: 'S1_1p5h.txt' }],
    ['S1_30s.bin', { samplePrefix: 's1', stageLevel: 3, stageNum: 0.5, fileName: 'S1_30s.bin' }],
    ['/d/Cell-2-ocp3.mpt', { samplePrefix: 'cell_2', stageLevel: 1, stageNum: 3, fileName: 'Cell-2-ocp3.mpt' }],
    ['S1_pre_cyc12.txt', { samplePrefix: 's1', stageLevel: 4, stageNum: 12, fileName: 'S1_pre_cyc12.txt' }],
    ['S1_after2.txt', { samplePrefix: 's1', stageLevel: 5, stageNum: 2, fileName: 'S1_after2.txt' }],
    ['S1_-0p5V.txt', { samplePrefix: 's1', stageLevel: 6, stageNum: 0.5, fileName: 'S1_-0p5V.txt' }],
    ['5V.txt', { samplePrefix: '', stageLevel: 6, stageNum: -5, fileName: '5V.txt' }],
    ['S1_12V.txt', { samplePrefix: 's1_12v', stageLevel: 7, stageNum: 0, fileName: 'S1_12V.txt' }],
    ['Pristine PEIS sample A.csv', { samplePrefix: 'sample_a', stageLevel: 0, stageNum: 0, fileName: 'Pristine PEIS sample A.csv' }],
  ])('%s', (path, expected) => {
    expect(parseQueueSortKey(path)).toEqual(expected);
  });
});

describe('acquisition time', () => {
  it.each<[string | null, number | null]>([
    ['2026-11-18T10:02:00', new Date(2026, 10, 18, 10, 2, 0).getTime()],
    [' 2026-11-18 10:02:00 ', new Date(2026, 10, 18, 10, 2, 0).getTime()],
    ['2026-11-18', new Date(2026, 10, 18).getTime()],
    ['2026-11-18T10:02:00Z', Date.UTC(2026, 10, 18, 10, 2, 0)],
    ['Feb. 20, 2020', null],
    ['', null],
    [null, null],
  ])('%s', (text, expected) => {
    expect(acquiredAtMillis(simpleSpectrum('x.txt', 3, text))).toBe(expected);
  });
});

describe('natural order', () => {
  it('orders times by value: T5M < T10M < T100M', () => {
    const list = ['S1_T100M.txt', 'S1_T5M.txt', 'S1_T10M.txt'].map((n) => simpleSpectrum(n));
    expect(names(sortSpectra(list, 'natural'))).toEqual(['S1_T5M.txt', 'S1_T10M.txt', 'S1_T100M.txt']);
  });

  it('orders stages: fresh, ocv, T10M, cyc2, post, 3p1V, 2p9V, then names without a stage', () => {
    const expected = ['S1_fresh.txt', 'S1_ocv.txt', 'S1_T10M.txt', 'S1_cyc2.txt', 'S1_post.txt', 'S1_3p1V.txt', 'S1_2p9V.txt', 'S1_EIS.txt'];
    expect(names(sortSpectra(shuffled(expected).map((n) => simpleSpectrum(n)), 'natural'))).toEqual(expected);
  });

  it('puts an empty sample prefix last and compares prefixes with digit runs by value, case ignored', () => {
    const list = ['5V.txt', 'cell10_ocv.txt', 'Cell2_ocv.txt', 'cell1_ocv.txt'].map((n) => simpleSpectrum(n));
    expect(names(sortSpectra(list, 'natural'))).toEqual(['cell1_ocv.txt', 'Cell2_ocv.txt', 'cell10_ocv.txt', '5V.txt']);
  });

  it('lets acquisition times override stage tokens, and puts a timed spectrum before an untimed one', () => {
    const late = simpleSpectrum('S1_fresh.txt', 3, '2024-01-02T10:00:00');
    const early = simpleSpectrum('S1_post.txt', 3, '2024-01-01T10:00:00');
    const untimed = simpleSpectrum('S1_ocv.txt');
    expect(names(sortSpectra([late, untimed, early], 'natural'))).toEqual(['S1_post.txt', 'S1_fresh.txt', 'S1_ocv.txt']);
    expect(compareSpectraNatural(early, late)).toBeLessThan(0);
  });

  it('sorts by voltage low to high with overrides, by time with file-name minutes; natural order breaks ties', () => {
    const list = ['S1_3p1V.txt', 'S1_2p3V.txt', 'S1_x.txt'].map((n) => simpleSpectrum(n));
    expect(names(sortSpectra(list, 'natural'))).toEqual(['S1_3p1V.txt', 'S1_2p3V.txt', 'S1_x.txt']);
    expect(names(sortSpectra(list, 'voltage'))).toEqual(['S1_2p3V.txt', 'S1_3p1V.txt', 'S1_x.txt']);
    expect(names(sortSpectra(list, 'voltage', { 'S1_x.txt': '1.0' }))).toEqual(['S1_x.txt', 'S1_2p3V.txt', 'S1_3p1V.txt']);
    const timed = ['S1_2h.txt', 'S1_ocv.txt', 'S1_T30M.txt'].map((n) => simpleSpectrum(n));
    expect(names(sortSpectra(timed, 'time'))).toEqual(['S1_T30M.txt', 'S1_2h.txt', 'S1_ocv.txt']);
  });
});

describe('appendSpectraUnique', () => {
  it('skips paths already queued in another case or separator, and duplicates within the new list', () => {
    const queue = [simpleSpectrum('C:\\Data\\S1.txt')];
    const r = appendSpectraUnique(queue, [simpleSpectrum('c:/data/s1.TXT'), simpleSpectrum('C:\\Data\\S2.txt'), simpleSpectrum(' C:\\Data\\s2.txt ')]);
    expect(names(r.queue)).toEqual(['S1.txt', 'S2.txt']);
    expect(r.skipped).toBe(2);
    expect(r.queue[0]).toBe(queue[0]);
  });
});

describe('queue condition label', () => {
  const label = (name: string, override?: string) =>
    formatQueueConditionLabel(parseSpectrumFileName(name), resolveSpectrumPotential(name, override === undefined ? {} : { [name]: override }));
  it.each<[string, string | undefined, string | null]>([
    ['S1_3p10V.txt', undefined, '3.10 V'],
    ['S1_x.txt', '0.35', '0.35 V*'],
    ['S1_T120M.txt', undefined, '2 h'],
    ['S1_T90M.txt', undefined, '90 min'],
    ['S1_T0p3333S.txt', undefined, '0.005555 min'],
    ['S1_OCV.txt', undefined, 'OCV'],
    ['S1_x.txt', undefined, null],
  ])('%s (typed %s) → %s', (name, override, expected) => {
    expect(label(name, override)).toBe(expected);
  });
});

// ---- queue operations ------------------------------------------------------------------------------

function stateWith(paths: string[], selected: string | null = null): EisQueueState {
  const spectra = paths.map((p) => simpleSpectrum(p));
  const s = emptyQueueState();
  s.spectra = spectra;
  s.selectedKey = selected;
  for (const p of paths) {
    s.fitsByKey[p] = fitOf({ message: p });
    s.settingsByKey[p] = { modelKey: 'zview_double_rq_qrwo' };
  }
  return s;
}

function drtResult(label: string): NativeDrtResult {
  return {
    file_label: label, lambda_used: 1e-3, lambda_source: 'gcv', rs_ohm: 1, l_henry: 0, selection_warning: null,
    valid_log10_tau_min: -5, valid_log10_tau_max: 1, rms_rel_residual_pct: 0.1, peaks: [], boundary_peaks: [],
  };
}

/** A DRT cache holding a recorded whole-queue run over the state's spectra. */
function withDrt(s: EisQueueState): EisQueueState {
  const cache: DrtCache = { ...emptyDrtCache(3), queueIdentity: 'whole-queue' };
  for (const sp of s.spectra) {
    const id = drtSpectrumIdentity(sp);
    cache.entries.push({ identity: id, key: spectrumKey(sp), result: drtResult(id), optionTag: 'tag' });
    cache.resultsByIdentity[id] = drtResult(id);
    cache.tagsByIdentity[id] = 'tag';
  }
  return { ...s, drt: cache };
}

describe('queue operations', () => {
  it('adding: new spectra in natural order at the end, results of an earlier file under the same key dropped, first added selected', () => {
    const s = stateWith(['S1_T5M.txt']);
    s.fitsByKey['S1_T100M.txt'] = fitOf();
    s.dirtyByKey['S1_T100M.txt'] = true;
    s.settingsByKey['S1_T100M.txt'] = { modelKey: 'auto' };
    const r = commitLoadedSpectra(s, ['S1_T100M.txt', 'S1_T10M.txt', 's1_t5m.TXT'].map((p) => simpleSpectrum(p)));
    expect(names(r.state.spectra)).toEqual(['S1_T5M.txt', 'S1_T10M.txt', 'S1_T100M.txt']);
    expect(r.skipped).toBe(1);
    expect(r.state.selectedKey).toBe('S1_T10M.txt');
    expect(r.state.fitsByKey['S1_T100M.txt']).toBeUndefined();
    expect(r.state.dirtyByKey).toEqual({});
    expect(r.state.settingsByKey['S1_T100M.txt']).toEqual({ modelKey: 'auto' });
    expect(r.state.fitsByKey['S1_T5M.txt']).toBe(s.fitsByKey['S1_T5M.txt']);
  });

  it('re-importing a queued path adds nothing and keeps its fit', () => {
    const s = stateWith(['C:\\d\\A.txt']);
    const r = commitLoadedSpectra(s, [simpleSpectrum('c:/d/a.txt')]);
    expect(r.state).toBe(s);
    expect([r.added.length, r.skipped]).toEqual([0, 1]);
  });

  it('selected index: the key\'s position, 0 when missing, null for an empty queue', () => {
    const s = stateWith(['a.txt', 'b.txt']);
    expect(selectedIndexOf(s.spectra, 'b.txt')).toBe(1);
    expect(selectedIndexOf(s.spectra, 'gone.txt')).toBe(0);
    expect(selectedIndexOf([], 'a.txt')).toBeNull();
  });

  it('moves the selection within the bounds over the whole queue order', () => {
    const s = stateWith(['a.txt', 'b.txt', 'c.txt'], 'b.txt');
    expect(names(moveSelected(s, -1).spectra)).toEqual(['b.txt', 'a.txt', 'c.txt']);
    expect(names(moveSelected(s, 1).spectra)).toEqual(['a.txt', 'c.txt', 'b.txt']);
    const first = { ...s, selectedKey: 'a.txt' };
    expect(moveSelected(first, -1)).toBe(first);
  });

  it('removing the last spectrum selects the one before; undo puts it back in place with everything keyed by it', () => {
    let s = withDrt(stateWith(['a.txt', 'b.txt', 'c.txt'], 'c.txt'));
    s = { ...s, dirtyByKey: { 'c.txt': true }, batchErrors: { 'c.txt': 'x' }, overlayKeys: ['a.txt', 'c.txt'] };
    const removed = removeSelected(s)!;
    expect(names(removed.state.spectra)).toEqual(['a.txt', 'b.txt']);
    expect(removed.state.selectedKey).toBe('b.txt');
    expect(removed.state.fitsByKey['c.txt']).toBeUndefined();
    expect(removed.state.settingsByKey['c.txt']).toBeUndefined();
    expect(removed.state.overlayKeys).toEqual(['a.txt']);
    expect(removed.state.drt.entries.map((e) => e.key)).toEqual(['a.txt', 'b.txt']);
    expect(removed.state.drt.queueIdentity).toBe('');
    expect(removed.record.fileName).toBe('c.txt');

    const back = undoRemoval(removed.state, removed.record);
    expect(back.conflict).toBe(false);
    expect(names(back.state.spectra)).toEqual(['a.txt', 'b.txt', 'c.txt']);
    expect(back.state.selectedKey).toBe('c.txt');
    for (const field of ['fitsByKey', 'settingsByKey', 'dirtyByKey', 'batchErrors'] as const) {
      expect(back.state[field]['c.txt']).toBe(s[field]['c.txt']);
    }
    expect(back.state.overlayKeys).toEqual(['a.txt', 'c.txt']);
    expect(back.state.drt.entries.map((e) => e.key)).toEqual(['a.txt', 'b.txt', 'c.txt']);
    expect(back.state.drt.queueIdentity).toBe('whole-queue');
  });

  it('removing the middle spectrum selects the next; the undo refuses when the path came back meanwhile', () => {
    const s = stateWith(['a.txt', 'b.txt', 'c.txt'], 'b.txt');
    const removed = removeSelected(s)!;
    expect(removed.state.selectedKey).toBe('c.txt');
    const reimported = commitLoadedSpectra(removed.state, [simpleSpectrum('B.TXT')]).state;
    const undo = undoRemoval(reimported, removed.record);
    expect(undo.conflict).toBe(true);
    expect(undo.state).toBe(reimported);
  });

  it('a DRT run recorded after the removal keeps its own whole-queue identity on undo', () => {
    const s = withDrt(stateWith(['a.txt', 'b.txt'], 'a.txt'));
    const removed = removeSelected(s)!;
    const ran = { ...removed.state, drt: { ...removed.state.drt, runCounter: removed.state.drt.runCounter + 1, queueIdentity: 'newer' } };
    expect(undoRemoval(ran, removed.record).state.drt.queueIdentity).toBe('newer');
  });

  it('undo of a clear after a new import restores only the spectra whose paths are not queued again, new values winning', () => {
    const s = withDrt(stateWith(['a.txt', 'b.txt', 'c.txt'], 'b.txt'));
    const cleared = clearAll({ ...s, overlayKeys: ['a.txt', 'b.txt'] });
    expect(cleared.state.spectra).toEqual([]);
    expect(cleared.state.drt.runCounter).toBe(3);
    const reimported = commitLoadedSpectra(cleared.state, [simpleSpectrum('B.txt')]).state;
    const newSettings = { modelKey: 'auto' };
    const after = { ...reimported, settingsByKey: { 'B.txt': newSettings } };

    const { state, restored } = undoClear(after, cleared.snapshot);
    expect(restored).toBe(2);
    expect(names(state.spectra)).toEqual(['B.txt', 'a.txt', 'c.txt']);
    expect(state.settingsByKey['B.txt']).toBe(newSettings);
    expect(state.settingsByKey['b.txt']).toBeUndefined();
    expect(state.fitsByKey['a.txt']).toBe(s.fitsByKey['a.txt']);
    expect(state.overlayKeys).toEqual(['a.txt']);
    expect(state.selectedKey).toBe('B.txt');
    // The queue was not empty at the undo, so the whole-queue identity stays empty.
    expect(state.drt.queueIdentity).toBe('');
    expect(Object.keys(state.drt.resultsByIdentity).map((id) => id.split('#')[0])).toEqual(['a.txt', 'c.txt']);
  });

  it('undo of a clear into an empty queue restores the DRT list and the whole-queue identity', () => {
    const s = withDrt(stateWith(['a.txt', 'b.txt'], 'b.txt'));
    const cleared = clearAll(s);
    const { state } = undoClear(cleared.state, cleared.snapshot);
    expect(state.spectra).toEqual(s.spectra);
    expect(state.selectedKey).toBe('b.txt');
    expect(state.drt.entries).toEqual(s.drt.entries);
    expect(state.drt.queueIdentity).toBe('whole-queue');
  });
});
