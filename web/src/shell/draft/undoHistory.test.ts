import { describe, expect, it } from 'vitest';
import { UndoHistory } from './undoHistory';

type V = { v: number };

function harness() {
  let t = 1000;
  const applied: V[] = [];
  const h = new UndoHistory<V>({ v: 0 }, (x) => applied.push(x), () => t, { maxEntries: 40, coalesceWindowMs: 450 });
  // Every change is observed at its time; an undo's own write-back is observed like the hub does.
  const change = (v: number, after = 0) => {
    t += after;
    h.observe({ v });
  };
  const undo = () => {
    const got = h.undo();
    if (got) h.observe({ ...got });
    return got;
  };
  const redo = () => {
    const got = h.redo();
    if (got) h.observe({ ...got });
    return got;
  };
  return { h, change, undo, redo, applied };
}

describe('undo steps', () => {
  it.each([
    [200, 1],
    [450, 1],
    [451, 3],
    [600, 3],
  ])('three changes %i ms apart make %i step(s)', (gap, steps) => {
    const { h, change } = harness();
    change(1, 5000);
    change(2, gap);
    change(3, gap);
    expect(h.view().undoDepth).toBe(steps);
  });

  it('keeps only the last 40 of 41 steps, oldest dropped', () => {
    const { h, change, undo } = harness();
    for (let i = 1; i <= 41; i += 1) change(i, 1000);
    expect(h.view().undoDepth).toBe(40);
    let last = null;
    while (h.view().canUndo) last = undo();
    expect(last).toEqual({ v: 1 });
  });

  it('undo and redo walk back and forth; a new change empties redo', () => {
    const { h, change, undo, redo, applied } = harness();
    change(1, 1000);
    change(2, 1000);
    expect(undo()).toEqual({ v: 1 });
    expect(undo()).toEqual({ v: 0 });
    expect(undo()).toBeNull();
    expect(redo()).toEqual({ v: 1 });
    expect(applied.map((a) => a.v)).toEqual([1, 0, 1]);
    expect(h.view()).toMatchObject({ undoDepth: 1, redoDepth: 1 });
    change(7, 1000);
    expect(h.view()).toMatchObject({ canRedo: false, undoDepth: 2 });
  });

  it('an equal value records nothing; setting back within the window merges into the pending step', () => {
    const { h, change } = harness();
    change(0, 1000);
    expect(h.view().undoDepth).toBe(0);
    change(5, 1000);
    change(0, 100);
    expect(h.view().undoDepth).toBe(1);
  });

  it('reset with the tracked value forgets all steps and still records the next change', () => {
    const { h, change } = harness();
    change(1, 1000);
    change(2, 1000);
    h.reset({ v: 2 });
    expect(h.view()).toMatchObject({ canUndo: false, canRedo: false });
    change(3, 10);
    expect(h.view().undoDepth).toBe(1);
  });
});
