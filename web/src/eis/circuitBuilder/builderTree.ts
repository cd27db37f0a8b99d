// The circuit being edited in the graphical builder: a tree of series and parallel groups with
// element leaves, its normal form and limits, its text form, the editing operations (insert,
// wrap, replace, rename, delete, move), the carry-over of parameter values through renames, and
// the expression a model opens with. Every operation returns a new tree; nothing is mutated.
import {
  circuitElementKind,
  circuitElementParams,
  isCustomModelKey,
  parseCircuitExpression,
  stripCustomPrefix,
  type CircuitElementKind,
  type CircuitTreeNode,
} from '../physics';
import type { FitOutcome } from '../types';

export type BuilderElement = {
  uid: string;
  type: 'element';
  id: string;
  kind: CircuitElementKind;
  shared: boolean;
  /** Name, kind and parameter names of the element in the model the dialog was opened from. */
  originId?: string;
  originKind?: CircuitElementKind;
  originParamNames?: string[];
};
export type BuilderSeries = { uid: string; type: 'series'; items: BuilderNode[] };
export type BuilderParallel = { uid: string; type: 'parallel'; branches: BuilderNode[] };
export type BuilderNode = BuilderElement | BuilderSeries | BuilderParallel;

export type OpResult = { ok: true; root: BuilderNode; selectedUid: string | null; expr: string } | { ok: false; error: string };

let uidCounter = 0;

/** A fresh node id ("cb_" and a page-wide counter). */
export function newUid(): string {
  uidCounter += 1;
  return `cb_${uidCounter}`;
}

export const MSG = {
  elementLimit: '独立元件数量超过上限（最多支持 16 个元件）。',
  nodeLimit: '电路结构节点数超过上限（最多允许 64 个节点）。',
  depthLimit: '电路嵌套深度超过上限（最多支持 32 层）。',
  parseNodeLimit: '自定义电路语法树节点数超过上限（最多允许 64 个节点）。',
  targetMissing: '未找到当前选中的电路节点，请重新选择后重试。',
  targetNotReplaced: '未找到当前选中的电路节点。',
  replaceGroup: '请先选择一个具体元件再执行替换。',
  renameGroup: '请先选择一个具体元件再重命名。',
  renameEmpty: '元件名称不能为空。',
  renameFormat: (name: string) => `元件名称 '${name}' 格式无效：须以字母开头，仅含英文数字或下划线。`,
  renameKind: (name: string, kind: string) => `名称 '${name}' 与当前元件类型 ${kind} 不匹配（例如 ${kind}1、${kind}ct 等）。`,
  renameTaken: (name: string) => `元件名称 '${name}' 已被其它元件占用，请换用未占用名称。`,
  deleteRoot: '至少保留一个等效电路元件，无法删除整个主回路。',
  deleteMissing: '未找到要删除的电路节点。',
  deleteAll: '至少保留一个等效电路元件，无法清空全部元件。',
  moveRoot: '当前节点处于顶层，无法移动顺序。',
  moveBlocked: '无法移动当前节点。',
  moveMissing: '未找到要移动的电路节点。',
};

// ---- traversal -----------------------------------------------------------------------------------

function childrenOf(node: BuilderNode): BuilderNode[] {
  return node.type === 'series' ? node.items : node.type === 'parallel' ? node.branches : [];
}

function withChildren(node: BuilderSeries | BuilderParallel, children: BuilderNode[]): BuilderSeries | BuilderParallel {
  return node.type === 'series' ? { ...node, items: children } : { ...node, branches: children };
}

/** Elements in reading order (depth first; left to right, top to bottom). */
export function elementsInOrder(root: BuilderNode | null): BuilderElement[] {
  const out: BuilderElement[] = [];
  const walk = (n: BuilderNode) => {
    if (n.type === 'element') out.push(n);
    else childrenOf(n).forEach(walk);
  };
  if (root) walk(root);
  return out;
}

export function findNode(root: BuilderNode | null, uid: string | null): BuilderNode | null {
  if (!root || uid === null) return null;
  if (root.uid === uid) return root;
  for (const c of childrenOf(root)) {
    const hit = findNode(c, uid);
    if (hit) return hit;
  }
  return null;
}

/** The path from the root to a node (both included), or null. */
export function pathTo(root: BuilderNode | null, uid: string | null): BuilderNode[] | null {
  if (!root || uid === null) return null;
  if (root.uid === uid) return [root];
  for (const c of childrenOf(root)) {
    const sub = pathTo(c, uid);
    if (sub) return [root, ...sub];
  }
  return null;
}

/** The tree with the node `uid` replaced by `next` (null removes it), or null when not found. */
function replaceNode(root: BuilderNode, uid: string, next: BuilderNode | null): BuilderNode | null | 'missing' {
  if (root.uid === uid) return next;
  if (root.type === 'element') return 'missing';
  const kids = childrenOf(root);
  for (let i = 0; i < kids.length; i++) {
    const r = replaceNode(kids[i], uid, next);
    if (r === 'missing') continue;
    const copy = [...kids];
    if (r === null) copy.splice(i, 1);
    else copy[i] = r;
    return withChildren(root, copy);
  }
  return 'missing';
}

function mapElements(root: BuilderNode, f: (e: BuilderElement) => BuilderElement): BuilderNode {
  if (root.type === 'element') return f(root);
  return withChildren(root, childrenOf(root).map((c) => mapElements(c, f)));
}

// ---- normal form and limits ----------------------------------------------------------------------

function flattenNode(node: BuilderNode): BuilderNode | null {
  if (node.type === 'element') return node;
  const out: BuilderNode[] = [];
  for (const c of childrenOf(node)) {
    const flat = flattenNode(c);
    if (!flat) continue;
    if (flat.type === node.type) out.push(...childrenOf(flat));
    else out.push(flat);
  }
  if (out.length === 0) return null;
  if (out.length === 1) return out[0];
  return withChildren(node, out);
}

/**
 * Normal form: nested groups of one type merged into their parent, one-child groups replaced by
 * their child, and the shared flags recomputed in reading order (the first occurrence of an id
 * defines it, later ones reuse its parameters).
 */
export function normalizeBuilderTree(root: BuilderNode): BuilderNode {
  const flat = flattenNode(root) ?? root;
  const seen = new Set<string>();
  return mapElements(flat, (e) => {
    const shared = seen.has(e.id);
    seen.add(e.id);
    return e.shared === shared ? e : { ...e, shared };
  });
}

function countNodes(node: BuilderNode): number {
  return 1 + childrenOf(node).reduce((s, c) => s + countNodes(c), 0);
}

function nestingDepth(node: BuilderNode, parentType: 'series' | 'parallel' | null): number {
  if (node.type === 'element') return 0;
  const step = parentType !== null && parentType !== node.type ? 1 : 0;
  return step + Math.max(0, ...childrenOf(node).map((c) => nestingDepth(c, node.type as 'series' | 'parallel')));
}

/** The tree as expression text: "-" for series, "||" for parallel, "@" for shared occurrences. */
export function serializeBuilderTree(node: BuilderNode): string {
  if (node.type === 'element') return (node.shared ? '@' : '') + node.id;
  if (node.type === 'series') return node.items.map((c) => (c.type === 'parallel' ? `(${serializeBuilderTree(c)})` : serializeBuilderTree(c))).join('-');
  return node.branches.map((c) => (c.type === 'series' ? `(${serializeBuilderTree(c)})` : serializeBuilderTree(c))).join('||');
}

/**
 * Normalises and checks the limits (16 distinct elements, 64 nodes, nesting depth 32), then
 * writes the tree out and parses it again. The selection is the requested node when it still
 * exists, else the first element.
 */
export function validateBuilderTree(root: BuilderNode, requestedUid: string | null): OpResult {
  const tree = normalizeBuilderTree(root);
  const elements = elementsInOrder(tree);
  if (new Set(elements.map((e) => e.id)).size > 16) return { ok: false, error: MSG.elementLimit };
  if (countNodes(tree) > 64) return { ok: false, error: MSG.nodeLimit };
  if (nestingDepth(tree, null) > 32) return { ok: false, error: MSG.depthLimit };
  const expr = serializeBuilderTree(tree);
  const parsed = parseCircuitExpression(expr);
  if (!parsed.ok) return { ok: false, error: parsed.error };
  const selectedUid = requestedUid !== null && findNode(tree, requestedUid) ? requestedUid : (elements[0]?.uid ?? null);
  return { ok: true, root: tree, selectedUid, expr };
}

// ---- parsing -------------------------------------------------------------------------------------

/** Names of the built-in models' parameters per element of their expression. */
export const BUILTIN_PARAM_ORIGIN: Readonly<Record<string, Readonly<Record<string, readonly string[]>>>> = (() => {
  const double = { Rs: ['Rs'], Q1: ['Q1', 'n1'], Rsei: ['Rsei'], Q2: ['Q2', 'n2'], Rct: ['Rct'], Wo1: ['Wo_R', 'Wo_T', 'Wo_P'] };
  return {
    zview_segmented_rq_rwo: { Rs: ['Rs'], Q1: ['CPE_T', 'CPE_P'], Rct: ['Rct'], Wo1: ['Wo_R', 'Wo_T', 'Wo_P'] },
    zview_double_rq_qrwo: double,
    zview_inductive_double_lrqqrwo: { ...double, L1: ['L'] },
    zview_blocking_rq_q: { Rs: ['Rs'], Q1: ['Q1', 'n1'], Rct: ['Rct'], Qblk: ['Q_blk', 'n_blk'] },
    zview_tlm_blocking: { Rs: ['Rs'], Tlm1: ['R_ion', 'Q_dl', 'n_dl'] },
    zview_tlm_faradaic: { Rs: ['Rs'], Tlmf1: ['R_ion', 'R_ct', 'Q_dl', 'n_dl'] },
  };
})();

const BUILTIN_EXPRESSIONS: Readonly<Record<string, string>> = {
  zview_segmented_rq_rwo: 'Rs-(Q1||(Rct-Wo1))',
  zview_double_rq_qrwo: 'Rs-(Q1||Rsei)-(Q2||(Rct-Wo1))',
  zview_inductive_double_lrqqrwo: 'L1-Rs-(Q1||Rsei)-(Q2||(Rct-Wo1))',
  zview_blocking_rq_q: 'Rs-(Q1||Rct)-Qblk',
  zview_tlm_blocking: 'Rs-Tlm1',
  zview_tlm_faradaic: 'Rs-Tlmf1',
};
const FALLBACK_EXPRESSION = 'Rs-(Q1||(Rct-W1))';

function isBuiltinModel(key: string | null | undefined): key is string {
  return !!key && Object.prototype.hasOwnProperty.call(BUILTIN_EXPRESSIONS, key);
}

function isAuto(key: string | null | undefined): boolean {
  return key === 'auto' || key === 'auto_detect';
}

/**
 * The model a fit resolved to, for showing "auto": a current fit's model; an out-of-date fit's
 * only when it is one of the two arc models and the fit itself was asked for "auto".
 */
export function resolvedFitModelKey(fit: FitOutcome | null | undefined, isCurrent: boolean): string | null {
  const key = fit?.model_key;
  if (!key || isAuto(key)) return null;
  if (isCurrent) return key;
  if (key !== 'zview_segmented_rq_rwo' && key !== 'zview_double_rq_qrwo') return null;
  const requested = fit?.applied_conditions?.requested_model_key;
  return requested === undefined || requested === null || requested === '' || isAuto(requested) ? key : null;
}

/** The model whose expression the builder opens: "auto" stands for the fit's model or the single arc. */
export function builderEffectiveModel(modelKey: string, resolvedModel: string | null): string {
  return isAuto(modelKey) ? (resolvedModel ?? 'zview_segmented_rq_rwo') : modelKey;
}

/** The expression the builder opens for a model. */
export function modelExpressionForBuilder(modelKey: string, resolvedModel: string | null): string {
  if (isCustomModelKey(modelKey)) return stripCustomPrefix(modelKey);
  const key = builderEffectiveModel(modelKey, resolvedModel);
  return BUILTIN_EXPRESSIONS[key] ?? FALLBACK_EXPRESSION;
}

function paramNamesOf(id: string, kind: CircuitElementKind): string[] {
  return circuitElementParams(id, kind).map((p) => p.name);
}

function fromParseTree(node: CircuitTreeNode): BuilderNode {
  if (node.type === 'element') return { uid: newUid(), type: 'element', id: node.id, kind: node.kind, shared: node.shared === true };
  if (node.type === 'series') return { uid: newUid(), type: 'series', items: node.items.map(fromParseTree) };
  return { uid: newUid(), type: 'parallel', branches: node.branches.map(fromParseTree) };
}

export type ParseTreeResult = { ok: true; root: BuilderNode } | { ok: false; error: string };

/**
 * A tree from expression text with fresh uids, normalised. With origin tracking every element
 * records where it came from: for a built-in source model only its listed elements, under the
 * model's parameter names; otherwise each element under its own id, kind and parameter names.
 */
export function parseToBuilderTree(text: string, originTracking = false, sourceModel: string | null = null): ParseTreeResult {
  const parsed = parseCircuitExpression(text);
  if (!parsed.ok) return { ok: false, error: parsed.error };
  let root = fromParseTree(parsed.root);
  if (countNodes(root) > 64) return { ok: false, error: MSG.parseNodeLimit };
  if (originTracking) {
    const builtin = isBuiltinModel(sourceModel) ? BUILTIN_PARAM_ORIGIN[sourceModel] : null;
    root = mapElements(root, (e) => {
      if (builtin) {
        const names = Object.prototype.hasOwnProperty.call(builtin, e.id) ? builtin[e.id] : null;
        return names ? { ...e, originId: e.id, originKind: e.kind, originParamNames: [...names] } : e;
      }
      return { ...e, originId: e.id, originKind: e.kind, originParamNames: paramNamesOf(e.id, e.kind) };
    });
  }
  return { ok: true, root: normalizeBuilderTree(root) };
}

/** The tree without any origin fields. */
export function stripOrigins(root: BuilderNode): BuilderNode {
  return mapElements(root, (e) => {
    if (e.originId === undefined && e.originKind === undefined && e.originParamNames === undefined) return e;
    const { originId: _a, originKind: _b, originParamNames: _c, ...rest } = e;
    void _a;
    void _b;
    void _c;
    return rest;
  });
}

/** Origin fields copied per element from the anchor tree's element of the same id and kind. */
export function carryOrigins(root: BuilderNode, anchor: BuilderNode | null): BuilderNode {
  const byId = new Map<string, BuilderElement>();
  for (const e of elementsInOrder(anchor)) {
    if (e.originKind !== undefined && e.originKind === e.kind && !byId.has(`${e.kind}:${e.id}`)) byId.set(`${e.kind}:${e.id}`, e);
  }
  return mapElements(root, (e) => {
    const src = byId.get(`${e.kind}:${e.id}`);
    if (!src) return e;
    return { ...e, originId: src.originId, originKind: src.originKind, originParamNames: src.originParamNames ? [...src.originParamNames] : undefined };
  });
}

// ---- editing -------------------------------------------------------------------------------------

/** The kind's name and the smallest number 1…999 not used by any element (case ignored). */
export function nextElementId(root: BuilderNode | null, kind: CircuitElementKind, alsoTaken: readonly string[] = []): string {
  const used = new Set([...elementsInOrder(root).map((e) => e.id.toLowerCase()), ...alsoTaken.map((t) => t.toLowerCase())]);
  for (let k = 1; k <= 999; k++) {
    const id = `${kind}${k}`;
    if (!used.has(id.toLowerCase())) return id;
  }
  return `${kind}${Date.now()}`;
}

function newElement(id: string, kind: CircuitElementKind): BuilderElement {
  return { uid: newUid(), type: 'element', id, kind, shared: false };
}

export type InsertMode = 'parallel' | 'series_before' | 'series_after';

/** Puts a new node beside the target: as a parallel branch, or in series before or after it. */
export function insertNode(root: BuilderNode, targetUid: string | null, node: BuilderNode, mode: InsertMode): OpResult {
  const target = findNode(root, targetUid);
  if (!target) return { ok: false, error: MSG.targetMissing };
  let replacement: BuilderNode;
  if (mode === 'parallel') {
    replacement = target.type === 'parallel' ? { ...target, branches: [...target.branches, node] } : { uid: newUid(), type: 'parallel', branches: [target, node] };
  } else {
    const before = mode === 'series_before';
    if (target.type === 'series') replacement = { ...target, items: before ? [node, ...target.items] : [...target.items, node] };
    else replacement = { uid: newUid(), type: 'series', items: before ? [node, target] : [target, node] };
  }
  const next = replaceNode(root, target.uid, replacement);
  if (next === 'missing' || next === null) return { ok: false, error: MSG.targetNotReplaced };
  return validateBuilderTree(next, node.uid);
}

/** A new element of `kind` in series before or after the selection. */
export function insertElement(root: BuilderNode, selectedUid: string | null, kind: CircuitElementKind, where: 'before' | 'after'): OpResult {
  return insertNode(root, selectedUid, newElement(nextElementId(root, kind), kind), where === 'before' ? 'series_before' : 'series_after');
}

/** A new element of `kind` as a parallel branch of the selection. */
export function insertParallelElement(root: BuilderNode, selectedUid: string | null, kind: CircuitElementKind): OpResult {
  return insertNode(root, selectedUid, newElement(nextElementId(root, kind), kind), 'parallel');
}

export type MacroUnit = 'rq' | 'rc' | 'randles_wo' | 'randles_w';

export const MACRO_UNITS: readonly { id: MacroUnit; text: string; hint: string }[] = [
  { id: 'rq', text: '(R‖Q) R‖Q 极化弧', hint: '阻容压扁半圆弧' },
  { id: 'rc', text: '(R‖C) R‖C 理想弧', hint: '理想 Debye 半圆弧' },
  { id: 'randles_wo', text: 'Q‖(R−Wo) 反射扩散 Randles', hint: '电荷转移 + 有限阻挡扩散' },
  { id: 'randles_w', text: 'Q‖(R−W) 半无限 Randles', hint: '经典电化学 Randles 单元' },
];

/** The group of a ready-made unit with the next free ids of `root`. */
export function buildMacro(root: BuilderNode | null, unit: MacroUnit): BuilderParallel {
  const taken: string[] = [];
  const el = (kind: CircuitElementKind) => {
    const id = nextElementId(root, kind, taken);
    taken.push(id);
    return newElement(id, kind);
  };
  const group = (branches: BuilderNode[]): BuilderParallel => ({ uid: newUid(), type: 'parallel', branches });
  switch (unit) {
    case 'rq':
      return group([el('Q'), el('R')]);
    case 'rc':
      return group([el('C'), el('R')]);
    case 'randles_wo': {
      const q = el('Q');
      return group([q, { uid: newUid(), type: 'series', items: [el('R'), el('Wo')] }]);
    }
    case 'randles_w': {
      const q = el('Q');
      return group([q, { uid: newUid(), type: 'series', items: [el('R'), el('W')] }]);
    }
  }
}

/** A ready-made unit in series after or before, or in parallel with, the selection. */
export function insertMacro(root: BuilderNode, selectedUid: string | null, unit: MacroUnit, mode: InsertMode): OpResult {
  return insertNode(root, selectedUid, buildMacro(root, unit), mode);
}

/** Gives the selected element and its shared occurrences a new kind and id; origins are dropped. */
export function replaceElement(root: BuilderNode, selectedUid: string | null, kind: CircuitElementKind): OpResult {
  const target = findNode(root, selectedUid);
  if (!target || target.type !== 'element') return { ok: false, error: MSG.replaceGroup };
  if (target.kind === kind) return validateBuilderTree(root, target.uid);
  const id = nextElementId(root, kind);
  const next = mapElements(root, (e) => (e.id === target.id ? { uid: e.uid, type: 'element', id, kind, shared: e.shared } : e));
  return validateBuilderTree(next, target.uid);
}

const NAME_FORMAT = /^[A-Za-z][A-Za-z0-9_]*$/;

/** Renames the selected element and its shared occurrences; origins stay, so values follow. */
export function renameElement(root: BuilderNode, selectedUid: string | null, rawName: string): OpResult {
  const target = findNode(root, selectedUid);
  if (!target || target.type !== 'element') return { ok: false, error: MSG.renameGroup };
  const name = rawName.trim();
  if (name === '') return { ok: false, error: MSG.renameEmpty };
  if (!NAME_FORMAT.test(name)) return { ok: false, error: MSG.renameFormat(name) };
  if (circuitElementKind(name) !== target.kind) return { ok: false, error: MSG.renameKind(name, target.kind) };
  if (name === target.id) return validateBuilderTree(root, target.uid);
  if (elementsInOrder(root).some((e) => e.id === name)) return { ok: false, error: MSG.renameTaken(name) };
  const next = mapElements(root, (e) => (e.id === target.id ? { ...e, id: name } : e));
  return validateBuilderTree(next, target.uid);
}

function firstElement(node: BuilderNode | undefined): BuilderElement | null {
  return node ? (elementsInOrder(node)[0] ?? null) : null;
}

/** Removes the selected node; the selection moves to the following sibling, else the preceding one. */
export function deleteNode(root: BuilderNode, selectedUid: string | null): OpResult {
  if (selectedUid !== null && root.uid === selectedUid) return { ok: false, error: MSG.deleteRoot };
  const path = pathTo(root, selectedUid);
  if (!path || path.length < 2) return { ok: false, error: MSG.deleteMissing };
  const parent = path[path.length - 2];
  const siblings = childrenOf(parent);
  const at = siblings.findIndex((c) => c.uid === selectedUid);
  const next = replaceNode(root, selectedUid as string, null);
  if (next === 'missing') return { ok: false, error: MSG.deleteMissing };
  if (next === null || elementsInOrder(next).length === 0) return { ok: false, error: MSG.deleteAll };
  const follow = firstElement(siblings[at + 1]) ?? firstElement(siblings[at - 1]);
  return validateBuilderTree(next, follow?.uid ?? null);
}

export type MoveAvailability = { orientation: 'series' | 'parallel'; previous: boolean; next: boolean };

/** Where the selection can move inside its parent group; null for the root or a missing node. */
export function moveAvailability(root: BuilderNode | null, selectedUid: string | null): MoveAvailability | null {
  const path = pathTo(root, selectedUid);
  if (!path || path.length < 2) return null;
  const parent = path[path.length - 2] as BuilderSeries | BuilderParallel;
  const kids = childrenOf(parent);
  const at = kids.findIndex((c) => c.uid === selectedUid);
  return { orientation: parent.type, previous: at > 0, next: at < kids.length - 1 };
}

/** Swaps the selection with its neighbour (−1 left/up, +1 right/down) inside its group. */
export function moveNode(root: BuilderNode, selectedUid: string | null, direction: -1 | 1): OpResult {
  if (selectedUid !== null && root.uid === selectedUid) return { ok: false, error: MSG.moveRoot };
  const path = pathTo(root, selectedUid);
  if (!path || path.length < 2) return { ok: false, error: MSG.moveMissing };
  const parent = path[path.length - 2] as BuilderSeries | BuilderParallel;
  const kids = [...childrenOf(parent)];
  const at = kids.findIndex((c) => c.uid === selectedUid);
  const to = at + direction;
  if (to < 0 || to >= kids.length) return { ok: false, error: MSG.moveBlocked };
  [kids[at], kids[to]] = [kids[to], kids[at]];
  const next = replaceNode(root, parent.uid, withChildren(parent, kids));
  if (next === 'missing' || next === null) return { ok: false, error: MSG.moveMissing };
  return validateBuilderTree(next, selectedUid);
}

// ---- parameter carry-over ------------------------------------------------------------------------

/** Old parameter name → new name, for every element that still has the kind it came with. */
export function buildParamRemap(root: BuilderNode | null): Record<string, string> {
  const map: Record<string, string> = {};
  const done = new Set<string>();
  for (const e of elementsInOrder(root)) {
    if (e.originId === undefined || e.originKind === undefined || e.originKind !== e.kind || done.has(e.originId)) continue;
    done.add(e.originId);
    const oldNames = e.originParamNames ?? paramNamesOf(e.originId, e.originKind);
    const newNames = paramNamesOf(e.id, e.kind);
    oldNames.forEach((name, k) => {
      if (k < newNames.length) map[name] = newNames[k];
    });
  }
  return map;
}

function sameMap(a: Record<string, string>, b: Record<string, string>): boolean {
  const ka = Object.keys(a).sort();
  const kb = Object.keys(b).sort();
  return ka.length === kb.length && ka.every((k, i) => k === kb[i] && a[k] === b[k]);
}

export type ApplyDecision = { expression: string; remap: Record<string, string>; keepModel: boolean } | null;

/**
 * What "应用到当前谱图" hands the model panel. A changed circuit (or one opened from a custom or
 * unparsable model) becomes a custom model with its values carried through the renames. An
 * unchanged built-in circuit keeps its model; only values whose carry-over was cleared are
 * dropped; when nothing changed at all, nothing is applied (null).
 */
export function decideBuilderApply(args: {
  sourceModel: string | null;
  initialExpr: string | null;
  initialRoot: BuilderNode | null;
  currentRoot: BuilderNode | null;
  currentExpr: string;
}): ApplyDecision {
  const { sourceModel, initialExpr, initialRoot, currentRoot, currentExpr } = args;
  const current = buildParamRemap(currentRoot);
  if (!sourceModel || isCustomModelKey(sourceModel) || initialExpr === null || currentExpr !== initialExpr) {
    return { expression: currentExpr, remap: current, keepModel: false };
  }
  if (sameMap(current, buildParamRemap(initialRoot))) return null;
  const identity: Record<string, string> = {};
  for (const k of Object.keys(current)) identity[k] = k;
  return { expression: currentExpr, remap: identity, keepModel: true };
}

/** Distinct element ids of a tree. */
export function distinctElementCount(root: BuilderNode | null): number {
  return new Set(elementsInOrder(root).map((e) => e.id)).size;
}
