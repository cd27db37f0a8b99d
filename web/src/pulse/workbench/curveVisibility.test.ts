import { describe, expect, it } from 'vitest';
import {
  applyVisibilityAction,
  countSuffix,
  curveExportSelection,
  effectiveVisible,
  EMPTY_VISIBILITY,
  hiddenSeriesIds,
  reconcileVisibility,
  type VisibilityState,
} from './curveVisibility';

const none = new Set<string>();

describe('known-id visibility', () => {
  it('shows a newly analysed file even when every other file was hidden', () => {
    let s: VisibilityState = reconcileVisibility(EMPTY_VISIBILITY, ['a', 'b'], none);
    expect(effectiveVisible(s, ['a', 'b'])).toEqual(['a', 'b']);
    s = { known: s.known, visible: new Set() }; // the user hides both
    s = reconcileVisibility(s, ['a', 'b', 'c'], none);
    expect(effectiveVisible(s, ['a', 'b', 'c'])).toEqual(['c']);
  });

  it('keeps a hidden file hidden while it is re-analysed and after its new result arrives', () => {
    let s = reconcileVisibility(EMPTY_VISIBILITY, ['a', 'b'], none);
    s = { known: s.known, visible: new Set(['a']) }; // b hidden
    // b is pending again: briefly not available.
    s = reconcileVisibility(s, ['a'], new Set(['b']));
    expect(s.known.has('b')).toBe(true);
    s = reconcileVisibility(s, ['a', 'b'], none);
    expect(effectiveVisible(s, ['a', 'b'])).toEqual(['a']);
  });

  it('forgets a removed file, so a file of the same id imported again is shown', () => {
    let s = reconcileVisibility(EMPTY_VISIBILITY, ['a', 'b'], none);
    s = { known: s.known, visible: new Set(['a']) };
    s = reconcileVisibility(s, ['a'], none);
    s = reconcileVisibility(s, ['a', 'b'], none);
    expect(effectiveVisible(s, ['a', 'b'])).toEqual(['a', 'b']);
  });

  it.each([
    // visible, action, expected
    [['a', 'b', 'c'], { kind: 'toggle', id: 'b' }, ['a', 'c']],
    [['a', 'c'], { kind: 'toggle', id: 'b:charge' }, ['a', 'b', 'c']], // a polarity series maps to its file
    [['a', 'c'], { kind: 'toggle', id: 'zz' }, ['a', 'c']], // an unknown id changes nothing
    [['a', 'b', 'c'], { kind: 'solo', id: 'b:discharge' }, ['b']],
    [['b'], { kind: 'solo', id: 'b' }, ['a', 'b', 'c']], // solo on the only one shows all again
    [['a'], { kind: 'select_all' }, ['a', 'b', 'c']],
    [['a'], { kind: 'invert' }, ['b', 'c']],
  ] as const)('from %j, %j gives %j', (visible, action, expected) => {
    expect(applyVisibilityAction([...visible], ['a', 'b', 'c'], action)).toEqual(expected);
  });

  it('hides the polarity series of hidden files on the trend chart', () => {
    expect([...hiddenSeriesIds(['a', 'b'], ['a'], () => ['charge', 'discharge'])].sort()).toEqual(['b', 'b:charge', 'b:discharge']);
  });
});

describe('export selection and count suffix', () => {
  it('reads "(2/5)" with two of five DCR curves selected, nothing with all, nothing in all-analysed mode', () => {
    expect(countSuffix('selected_curves', 2, 5)).toBe(' (2/5)');
    expect(countSuffix('selected_curves', 5, 5)).toBe('');
    expect(countSuffix('all_analyzed', 2, 5)).toBe('');
  });

  it('takes visible analysed files in selected-curves mode and every analysed file otherwise', () => {
    const dcr = { available: ['d1', 'd2', 'd3'], visible: ['d2'] };
    const gitt = { available: ['g1', 'g2'], visible: ['g1'] };
    const gittFiles = [
      { id: 'g1', ready: true, pending: false },
      { id: 'g2', ready: false, pending: false },
    ];
    const selected = curveExportSelection('selected_curves', dcr, gitt, gittFiles);
    expect(selected).toMatchObject({ dcrIds: ['d2'], gittIds: ['g1'], dcrCount: 1, gittCount: 1, total: 2, hasPendingGitt: false });
    // The unconfirmed GITT file blocks only when it is part of the selection.
    const all = curveExportSelection('all_analyzed', dcr, gitt, gittFiles);
    expect(all).toMatchObject({ dcrCount: 3, gittCount: 2, total: 5, hasPendingGitt: true });
  });
});
