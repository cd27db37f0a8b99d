import { describe, expect, it } from 'vitest';
import { applyBuilderResult } from '../spectrumView/fitPanelLogic';
import { defaultEisFitSettings, normalizeFitSettings } from '../state/fitSettings';
import { fitOf } from '../testing/fixtures';
import {
  buildParamRemap,
  decideBuilderApply,
  deleteNode,
  elementsInOrder,
  findNode,
  insertElement,
  insertMacro,
  insertParallelElement,
  modelExpressionForBuilder,
  moveAvailability,
  moveNode,
  nextElementId,
  parseToBuilderTree,
  renameElement,
  replaceElement,
  resolvedFitModelKey,
  serializeBuilderTree,
  stripOrigins,
  type BuilderNode,
  type OpResult,
} from './builderTree';

function tree(text: string, origin = false, source: string | null = null): BuilderNode {
  const r = parseToBuilderTree(text, origin, source);
  if (!r.ok) throw new Error(r.error);
  return r.root;
}
const uidOf = (root: BuilderNode, id: string) => elementsInOrder(root).find((e) => e.id === id && !e.shared)!.uid;
function ok(r: OpResult): Extract<OpResult, { ok: true }> {
  if (!r.ok) throw new Error(r.error);
  return r;
}

describe('text form', () => {
  it('writes Rs+parallel(Q1, Rct)+shared(Rct) as Rs-(Q1||Rct)-@Rct, which round-trips unchanged', () => {
    const t = tree('Rs+parallel(Q1, Rct)+shared(Rct)');
    expect(serializeBuilderTree(t)).toBe('Rs-(Q1||Rct)-@Rct');
    expect(serializeBuilderTree(tree('Rs-(Q1||Rct)-@Rct'))).toBe('Rs-(Q1||Rct)-@Rct');
  });

  it('brackets a series branch inside a parallel group and merges nested groups of one kind', () => {
    expect(serializeBuilderTree(tree('R0-((R1||(C1||Q1))-(W1))'))).toBe('R0-(R1||C1||Q1)-W1');
    expect(serializeBuilderTree(tree('Rs-(Q1||(Rct-W1))'))).toBe('Rs-(Q1||(Rct-W1))');
  });

  it('passes the parser’s error through', () => {
    const r = parseToBuilderTree('Rs-(Q1||Rct');
    expect(r.ok).toBe(false);
  });
});

describe('editing', () => {
  it('wraps the single element R1 in parallel with a C, then puts an R in series after the branch C1', () => {
    const r1 = tree('R1');
    const wrapped = ok(insertParallelElement(r1, r1.uid, 'C'));
    expect(wrapped.expr).toBe('R1||C1');
    const c1 = uidOf(wrapped.root, 'C1');
    expect(wrapped.selectedUid).toBe(c1);
    const after = ok(insertElement(wrapped.root, c1, 'R', 'after'));
    expect(after.expr).toBe('R1||(C1-R2)');
    expect(findNode(after.root, after.selectedUid)).toMatchObject({ id: 'R2' });
  });

  it('inserts ready-made units with the next free ids and selects the new group', () => {
    const base = tree('Rs-(Q1||R1)');
    const r = ok(insertMacro(base, base.uid, 'randles_wo', 'series_after'));
    expect(r.expr).toBe('Rs-(Q1||R1)-(Q2||(R2-Wo1))');
    expect(findNode(r.root, r.selectedUid)?.type).toBe('parallel');
    // A unit added as a branch of a parallel group merges into it: the first element is selected.
    const p = (base as { items: BuilderNode[] }).items[1];
    const merged = ok(insertMacro(base, p.uid, 'rc', 'parallel'));
    expect(merged.expr).toBe('Rs-(Q1||R1||C1||R2)');
    expect(findNode(merged.root, merged.selectedUid)).toMatchObject({ id: 'Rs' });
  });

  it('deletes one branch of a two-branch group, leaving the other in its place, and refuses to delete the last element', () => {
    const t = tree('Rs-(Q1||Rct)-W1');
    const r = ok(deleteNode(t, uidOf(t, 'Q1')));
    expect(r.expr).toBe('Rs-Rct-W1');
    expect(findNode(r.root, r.selectedUid)).toMatchObject({ id: 'Rct' });
    const last = ok(deleteNode(r.root, uidOf(r.root, 'W1')));
    expect(findNode(last.root, last.selectedUid)).toMatchObject({ id: 'Rct' });
    const one = tree('R1');
    expect(deleteNode(one, one.uid)).toEqual({ ok: false, error: '至少保留一个等效电路元件，无法删除整个主回路。' });
    expect(deleteNode(t, 'cb_nowhere')).toEqual({ ok: false, error: '未找到要删除的电路节点。' });
  });

  it('replaces Q1, shared twice, by W in every occurrence and stops carrying its values', () => {
    const t = tree('Rs-(Q1||Rct)-@Q1-@Q1', true, null);
    const r = ok(replaceElement(t, uidOf(t, 'Q1'), 'W'));
    expect(r.expr).toBe('Rs-(W1||Rct)-@W1-@W1');
    expect(buildParamRemap(r.root)).toEqual({ Rs: 'Rs', Rct: 'Rct' });
    expect(replaceElement(t, t.uid, 'W')).toEqual({ ok: false, error: '请先选择一个具体元件再执行替换。' });
  });

  it('moves a node inside its group and says which way it can move', () => {
    const t = tree('Rs-(Q1||Rct)-W1');
    const w1 = uidOf(t, 'W1');
    expect(moveAvailability(t, w1)).toEqual({ orientation: 'series', previous: true, next: false });
    const r = ok(moveNode(t, w1, -1));
    expect(r.expr).toBe('Rs-W1-(Q1||Rct)');
    expect(r.selectedUid).toBe(w1);
    expect(moveAvailability(t, uidOf(t, 'Rct'))).toEqual({ orientation: 'parallel', previous: true, next: false });
    expect(moveNode(t, t.uid, 1)).toEqual({ ok: false, error: '当前节点处于顶层，无法移动顺序。' });
    expect(moveNode(t, w1, 1)).toEqual({ ok: false, error: '无法移动当前节点。' });
  });

  it('refuses a 17th element with the 16-element message', () => {
    const sixteen = tree(Array.from({ length: 16 }, (_, i) => `R${i + 1}`).join('-'));
    const r = insertElement(sixteen, uidOf(sixteen, 'R16'), 'C', 'after');
    expect(r).toEqual({ ok: false, error: '独立元件数量超过上限（最多支持 16 个元件）。' });
    // Typed text with 17 elements is refused by the parser.
    expect(parseToBuilderTree(Array.from({ length: 17 }, (_, i) => `R${i + 1}`).join('-')).ok).toBe(false);
  });

  it('takes the smallest free number of a kind, ignoring case', () => {
    expect(nextElementId(tree('r1-R2-Q1'), 'R')).toBe('R3');
    expect(nextElementId(tree('Wo1-R1'), 'Wo')).toBe('Wo2');
    expect(nextElementId(tree('Rct'), 'Tlmf')).toBe('Tlmf1');
  });
});

describe('rename', () => {
  const t = tree('Rs-(Q1||Rct)-@Q1');
  it.each([
    { name: 'a group', target: t.uid, to: 'R9', error: '请先选择一个具体元件再重命名。' },
    { name: 'an empty name', target: uidOf(t, 'Q1'), to: '  ', error: '元件名称不能为空。' },
    { name: 'a bad name', target: uidOf(t, 'Q1'), to: '1Q', error: "元件名称 '1Q' 格式无效：须以字母开头，仅含英文数字或下划线。" },
    { name: 'a name of another kind', target: uidOf(t, 'Q1'), to: 'Rx', error: "名称 'Rx' 与当前元件类型 Q 不匹配（例如 Q1、Qct 等）。" },
    { name: 'a name in use', target: uidOf(t, 'Rct'), to: 'Rs', error: "元件名称 'Rs' 已被其它元件占用，请换用未占用名称。" },
  ])('refuses $name', ({ target, to, error }) => {
    expect(renameElement(t, target, to)).toEqual({ ok: false, error });
  });

  it('renames every occurrence', () => {
    expect(ok(renameElement(t, uidOf(t, 'Q1'), ' Qdl ')).expr).toBe('Rs-(Qdl||Rct)-@Qdl');
  });
});

describe('parameter carry-over', () => {
  it('renaming Q1 to Qdl in the single-arc model carries CPE_T and CPE_P to Qdl_T and Qdl_P', () => {
    const t = tree(modelExpressionForBuilder('zview_segmented_rq_rwo', null), true, 'zview_segmented_rq_rwo');
    const r = ok(renameElement(t, uidOf(t, 'Q1'), 'Qdl'));
    const remap = buildParamRemap(r.root);
    expect(remap).toMatchObject({ CPE_T: 'Qdl_T', CPE_P: 'Qdl_P', Rs: 'Rs', Wo_R: 'Wo1_R' });
    const decision = decideBuilderApply({
      sourceModel: 'zview_segmented_rq_rwo',
      initialExpr: 'Rs-(Q1||(Rct-Wo1))',
      initialRoot: t,
      currentRoot: r.root,
      currentExpr: r.expr,
    })!;
    expect(decision.keepModel).toBe(false);
    const settings = normalizeFitSettings({ ...defaultEisFitSettings(), modelKey: 'zview_segmented_rq_rwo', fixedParams: { CPE_P: 0.9 }, initialGuesses: { CPE_T: 2e-5, Rct: 30 } });
    const next = applyBuilderResult(settings, decision);
    expect(next.modelKey).toBe('custom:Rs-(Qdl||(Rct-Wo1))');
    expect(next.fixedParams).toEqual({ Qdl_P: 0.9 });
    expect(next.initialGuesses).toEqual({ Qdl_T: 2e-5, Rct: 30 });
  });

  it('applies nothing for an unchanged built-in circuit; after clearing the carried values it keeps the model and empties its values', () => {
    const initial = tree(modelExpressionForBuilder('zview_double_rq_qrwo', null), true, 'zview_double_rq_qrwo');
    const expr = serializeBuilderTree(initial);
    expect(decideBuilderApply({ sourceModel: 'zview_double_rq_qrwo', initialExpr: expr, initialRoot: initial, currentRoot: initial, currentExpr: expr })).toBeNull();
    const cleared = stripOrigins(initial);
    const decision = decideBuilderApply({ sourceModel: 'zview_double_rq_qrwo', initialExpr: expr, initialRoot: initial, currentRoot: cleared, currentExpr: expr })!;
    expect(decision).toEqual({ expression: expr, remap: {}, keepModel: true });
    const settings = normalizeFitSettings({ ...defaultEisFitSettings(), modelKey: 'zview_double_rq_qrwo', manualSplits: [8, 20], fixedParams: { Rs: 3 }, initialGuesses: { Rct: 40 } });
    const next = applyBuilderResult(settings, decision);
    expect(next).toMatchObject({ modelKey: 'zview_double_rq_qrwo', manualSplits: [8, 20] });
    expect(next.fixedParams).toBeUndefined();
    expect(next.initialGuesses).toBeUndefined();
  });

  it('opens "auto" on the model a current fit resolved to, else on the single arc', () => {
    const fit = fitOf({ model_key: 'zview_double_rq_qrwo' });
    expect(modelExpressionForBuilder('auto', resolvedFitModelKey(fit, true))).toBe('Rs-(Q1||Rsei)-(Q2||(Rct-Wo1))');
    expect(modelExpressionForBuilder('auto', null)).toBe('Rs-(Q1||(Rct-Wo1))');
    expect(modelExpressionForBuilder('custom: R0-C1 ', null)).toBe('R0-C1');
    expect(modelExpressionForBuilder('something_else', null)).toBe('Rs-(Q1||(Rct-W1))');
  });

  it.each([
    { name: 'no fit', fit: null, current: true, want: null },
    { name: 'a current fit', fit: fitOf({ model_key: 'zview_blocking_rq_q' }), current: true, want: 'zview_blocking_rq_q' },
    { name: 'a stale arc fit asked for auto', fit: fitOf({ model_key: 'zview_double_rq_qrwo' }), current: false, want: 'zview_double_rq_qrwo' },
    { name: 'a stale fit asked for a model', fit: fitOf({ model_key: 'zview_double_rq_qrwo', applied_conditions: { ...fitOf().applied_conditions!, requested_model_key: 'zview_double_rq_qrwo' } }), current: false, want: null },
    { name: 'a stale blocking fit', fit: fitOf({ model_key: 'zview_blocking_rq_q' }), current: false, want: null },
  ])('resolves the fit model for $name', ({ fit, current, want }) => {
    expect(resolvedFitModelKey(fit, current)).toBe(want);
  });
});
