// The builder dialog's state as snapshots with undo and redo: graphical edits, typed text (valid
// or not), presets, and clearing the values carried over. At most 30 steps are kept. Pure
// functions from one history to the next.
import { carryOrigins, parseToBuilderTree, serializeBuilderTree, stripOrigins, elementsInOrder, type BuilderNode, type OpResult } from './builderTree';

export type BuilderSnapshot = {
  root: BuilderNode | null;
  exprDraft: string;
  exprError: string | null;
  selectedUid: string | null;
  /** The tree whose origin fields are carried over when the text is edited. */
  textAnchorRoot: BuilderNode | null;
};

export type BuilderHistory = { past: BuilderSnapshot[]; present: BuilderSnapshot; future: BuilderSnapshot[] };

export const HISTORY_LIMIT = 30;

/** Whether two trees are the same, node ids and carried-over fields included. */
export function sameTree(a: BuilderNode | null, b: BuilderNode | null): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

function push(h: BuilderHistory, next: BuilderSnapshot): BuilderHistory {
  return { past: [...h.past, h.present].slice(-HISTORY_LIMIT), present: next, future: [] };
}

/** The history a dialog opens with: the initial expression parsed with origin tracking. */
export function openHistory(initialExpr: string, sourceModel: string | null, effectiveModel: string | null): BuilderHistory {
  const parsed = parseToBuilderTree(initialExpr, true, effectiveModel ?? sourceModel);
  if (!parsed.ok) return { past: [], present: { root: null, exprDraft: initialExpr, exprError: parsed.error, selectedUid: null, textAnchorRoot: null }, future: [] };
  const first = elementsInOrder(parsed.root)[0]?.uid ?? null;
  return {
    past: [],
    present: { root: parsed.root, exprDraft: serializeBuilderTree(parsed.root), exprError: null, selectedUid: first, textAnchorRoot: parsed.root },
    future: [],
  };
}

/** A successful graphical edit becomes a step when it changed the tree; otherwise only the selection moves. */
export function commitEdit(h: BuilderHistory, result: Extract<OpResult, { ok: true }>): BuilderHistory {
  if (sameTree(result.root, h.present.root)) return { ...h, present: { ...h.present, selectedUid: result.selectedUid } };
  return push(h, { root: result.root, exprDraft: result.expr, exprError: null, selectedUid: result.selectedUid, textAnchorRoot: result.root });
}

/**
 * A typed expression. A valid text takes the origin fields of the anchor's same elements; when it
 * writes out like the present tree (only spacing changed) it replaces the present without a step.
 * An invalid text keeps the anchor and is a step unless the present already had no tree.
 */
export function applyText(h: BuilderHistory, text: string): BuilderHistory {
  if (text === h.present.exprDraft) return h;
  const parsed = parseToBuilderTree(text, false);
  if (parsed.ok) {
    const root = carryOrigins(parsed.root, h.present.textAnchorRoot);
    const first = elementsInOrder(root)[0]?.uid ?? null;
    const snap: BuilderSnapshot = { root, exprDraft: text, exprError: null, selectedUid: first, textAnchorRoot: root };
    if (h.present.root && serializeBuilderTree(h.present.root) === serializeBuilderTree(root)) return { ...h, present: snap };
    return push(h, snap);
  }
  const snap: BuilderSnapshot = { root: null, exprDraft: text, exprError: parsed.error, selectedUid: null, textAnchorRoot: h.present.textAnchorRoot };
  if (!h.present.root) return { ...h, present: snap, future: [] };
  return push(h, snap);
}

/** A preset: loaded like typed text, but without any carried-over values, and shown as written. */
export function applyPreset(h: BuilderHistory, expression: string): BuilderHistory {
  const parsed = parseToBuilderTree(expression, false);
  if (!parsed.ok) return applyText({ ...h, present: { ...h.present, textAnchorRoot: null } }, expression);
  const root = stripOrigins(parsed.root);
  const snap: BuilderSnapshot = {
    root,
    exprDraft: serializeBuilderTree(root),
    exprError: null,
    selectedUid: elementsInOrder(root)[0]?.uid ?? null,
    textAnchorRoot: null,
  };
  // Same circuit and nothing carried over that the preset would drop: no step of its own.
  const present = h.present.root;
  if (present && serializeBuilderTree(present) === snap.exprDraft && sameTree(stripOrigins(present), present)) return { ...h, present: snap };
  return push(h, snap);
}

/** "清空原锁参/初值": the tree without origin fields (a step), anchor cleared. */
export function clearCarriedValues(h: BuilderHistory): BuilderHistory {
  if (!h.present.root) return h;
  const root = stripOrigins(h.present.root);
  if (sameTree(root, h.present.root)) return h;
  return push(h, { ...h.present, root, textAnchorRoot: null });
}

/** Selecting a node changes no history. */
export function selectNode(h: BuilderHistory, uid: string | null): BuilderHistory {
  return { ...h, present: { ...h.present, selectedUid: uid } };
}

export function canUndo(h: BuilderHistory): boolean {
  return h.past.length > 0;
}
export function canRedo(h: BuilderHistory): boolean {
  return h.future.length > 0;
}

export function undo(h: BuilderHistory): BuilderHistory {
  if (h.past.length === 0) return h;
  return { past: h.past.slice(0, -1), present: h.past[h.past.length - 1], future: [h.present, ...h.future] };
}

export function redo(h: BuilderHistory): BuilderHistory {
  if (h.future.length === 0) return h;
  return { past: [...h.past, h.present].slice(-HISTORY_LIMIT), present: h.future[0], future: h.future.slice(1) };
}
