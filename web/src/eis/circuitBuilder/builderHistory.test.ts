import { describe, expect, it } from 'vitest';
import { applyPreset, applyText, canRedo, canUndo, clearCarriedValues, commitEdit, HISTORY_LIMIT, openHistory, redo, undo, type BuilderHistory } from './builderHistory';
import { buildParamRemap, elementsInOrder, renameElement, serializeBuilderTree } from './builderTree';

function renameFirst(h: BuilderHistory, name: string): BuilderHistory {
  const root = h.present.root!;
  const r = renameElement(root, elementsInOrder(root)[0].uid, name);
  if (!r.ok) throw new Error(r.error);
  return commitEdit(h, r);
}

describe('builder history', () => {
  it('undoes and redoes over 30 steps and keeps no more than 30', () => {
    let h = openHistory('R1-C1', null, null);
    const texts = [h.present.exprDraft];
    for (let k = 0; k < 35; k++) {
      h = renameFirst(h, `R${k + 2}`);
      texts.push(h.present.exprDraft);
    }
    expect(h.past.length).toBe(HISTORY_LIMIT);
    for (let k = 0; k < HISTORY_LIMIT; k++) h = undo(h);
    expect(canUndo(h)).toBe(false);
    expect(h.present.exprDraft).toBe(texts[texts.length - 1 - HISTORY_LIMIT]);
    for (let k = 0; k < HISTORY_LIMIT; k++) h = redo(h);
    expect(canRedo(h)).toBe(false);
    expect(h.present.exprDraft).toBe(texts[texts.length - 1]);
  });

  it('keeps the last valid circuit in the history when the text stops parsing, and undo brings it back', () => {
    let h = openHistory('Rs-(Q1||Rct)', null, null);
    h = applyText(h, 'Rs-(Q1||Rct');
    expect(h.present.root).toBeNull();
    expect(h.present.exprError).toContain('缺少闭合右括号');
    // Typing on while the text is still broken replaces the broken step.
    h = applyText(h, 'Rs-(Q1||Rct-');
    expect(h.past.length).toBe(1);
    h = undo(h);
    expect(serializeBuilderTree(h.present.root!)).toBe('Rs-(Q1||Rct)');
  });

  it('takes no step for spacing only, and keeps carried values across typed edits of the same elements', () => {
    let h = openHistory('Rs-(Q1||(Rct-Wo1))', 'zview_segmented_rq_rwo', 'zview_segmented_rq_rwo');
    h = applyText(h, 'Rs - (Q1 || (Rct-Wo1))');
    expect(h.past.length).toBe(0);
    h = applyText(h, 'Rs-(Q1||(Rct-Wo1))-C1');
    expect(h.past.length).toBe(1);
    expect(buildParamRemap(h.present.root)).toMatchObject({ CPE_T: 'Q1_T', Rs: 'Rs' });
  });

  it('loads a preset without carried values and shows it as written', () => {
    let h = openHistory('Rs-(Q1||(Rct-Wo1))', 'zview_segmented_rq_rwo', 'zview_segmented_rq_rwo');
    h = applyPreset(h, 'Rs-(Q1||(Rct-W1))');
    expect(h.present.exprDraft).toBe('Rs-(Q1||(Rct-W1))');
    expect(buildParamRemap(h.present.root)).toEqual({});
    expect(h.present.textAnchorRoot).toBeNull();
  });

  it('clears carried values as one undoable step', () => {
    let h = openHistory('Rs-(Q1||(Rct-Wo1))', 'zview_segmented_rq_rwo', 'zview_segmented_rq_rwo');
    h = clearCarriedValues(h);
    expect(buildParamRemap(h.present.root)).toEqual({});
    h = undo(h);
    expect(Object.keys(buildParamRemap(h.present.root)).length).toBeGreaterThan(0);
  });

  it('opens an expression that does not parse with its error and no tree', () => {
    const h = openHistory('Rs-(', 'custom:Rs-(', null);
    expect(h.present.root).toBeNull();
    expect(h.present.exprDraft).toBe('Rs-(');
    expect(h.present.exprError).not.toBeNull();
  });
});
