// The graphical circuit builder: a modal editor of a series/parallel tree kept in step with its
// expression text in both directions, with an element palette, ready-made units, presets, rename,
// delete and move, undo and redo, an SVG export, and "应用到当前谱图", which hands the model panel
// the expression, the parameter carry-over and whether to keep the current model.
import { useEffect, useMemo, useRef, useState } from 'react';
import { PhysSymbol } from '../../shell/bridge/MathText';
import { failureText } from '../../shell/bridge/runtime';
import { saveBlobAtomically } from '../../shell/bridge/saveBlob';
import { circuitElementParams, type CircuitElementKind } from '../physics';
import {
  applyPreset,
  applyText,
  canRedo,
  canUndo,
  clearCarriedValues,
  commitEdit,
  openHistory,
  redo,
  selectNode,
  undo,
  type BuilderHistory,
} from './builderHistory';
import {
  buildParamRemap,
  decideBuilderApply,
  deleteNode,
  distinctElementCount,
  findNode,
  insertElement,
  insertMacro,
  insertParallelElement,
  MACRO_UNITS,
  moveAvailability,
  moveNode,
  parseToBuilderTree,
  pathTo,
  renameElement,
  replaceElement,
  serializeBuilderTree,
  type ApplyDecision,
  type BuilderNode,
  type MacroUnit,
  type OpResult,
} from './builderTree';
import { CircuitSchematic, ElementGlyphIcon } from './CircuitSchematic';
import type { SaveSvg } from './CircuitCard';
import { circuitSvgFileName, circuitSvgString, drawTreeOf, SVG_FILTER_NAME, SVG_MIME } from './schematic';
import './circuitBuilder.css';

export const ELEMENT_PALETTE: readonly { kind: CircuitElementKind; code: string; label: string; formula: string; group: 'basic' | 'diffusion' | 'porous' }[] = [
  { kind: 'R', code: 'R', label: '电阻', formula: 'Z = R', group: 'basic' },
  { kind: 'C', code: 'C', label: '理想电容', formula: 'Z = 1/(jωC)', group: 'basic' },
  { kind: 'L', code: 'L', label: '电感', formula: 'Z = jωL', group: 'basic' },
  { kind: 'Q', code: 'CPE', label: '常相位元件 Q', formula: 'Z = 1/(T(jω)^P)', group: 'basic' },
  { kind: 'W', code: 'W', label: '半无限 Warburg', formula: 'Z = σ(1−j)/√ω', group: 'diffusion' },
  { kind: 'Wo', code: 'Wo', label: '有限反射扩散', formula: 'Z = R/(x tanh x)', group: 'diffusion' },
  { kind: 'Ws', code: 'Ws', label: '有限透射扩散', formula: 'Z = R tanh(x)/x', group: 'diffusion' },
  { kind: 'G', code: 'G', label: 'Gerischer', formula: 'Z = R/(1+jωT)^P', group: 'diffusion' },
  { kind: 'Tlm', code: 'TLM', label: '阻塞多孔 TLM', formula: 'de Levie 闭端', group: 'porous' },
  { kind: 'Tlmf', code: 'TLMf', label: '法拉第 TLM', formula: 'Bisquert 闭端', group: 'porous' },
  { kind: 'Tlms', code: 'TLMs', label: '短路多孔 TLM', formula: '轴向短路端', group: 'porous' },
  { kind: 'Tlmsf', code: 'TLMsf', label: '短路法拉第 TLM', formula: '短路+电荷转移', group: 'porous' },
];

export const PRESET_CIRCUITS: readonly { id: string; label: string; expression: string }[] = [
  { id: 'randles_w', label: 'Randles 经典半无限扩散 Rs-(Q1||(Rct-W1))', expression: 'Rs-(Q1||(Rct-W1))' },
  { id: 'single_wo', label: '单弧反射扩散 R(CPE(RWo))', expression: 'Rs-(Q1||(Rct-Wo1))' },
  { id: 'double_rq_wo', label: '双弧 R(QR)(Q(RWo))', expression: 'Rs-(Q1||Rsei)-(Q2||(Rct-Wo1))' },
  { id: 'inductive_double', label: '高频电感双弧 L-R(QR)(Q(RWo))', expression: 'L1-Rs-(Q1||Rsei)-(Q2||(Rct-Wo1))' },
  { id: 'blocking', label: '阻塞/对称电极 R(QR)Q', expression: 'Rs-(Q1||Rct)-Qblk' },
  { id: 'gerischer', label: 'Gerischer 反应扩散 Rs-(Q1||Rct)-G1', expression: 'Rs-(Q1||Rct)-G1' },
  { id: 'tlm_blk', label: '多孔阻塞传输线 TLM', expression: 'Rs-Tlm1' },
  { id: 'tlm_far', label: '多孔法拉第传输线 TLM', expression: 'Rs-Tlmf1' },
];

export type InsertionMode = 'series_after' | 'parallel' | 'series_before' | 'replace';

const MODES: readonly [InsertionMode, string][] = [
  ['series_after', '右侧串联'],
  ['parallel', '并联支路'],
  ['series_before', '左侧串联'],
  ['replace', '替换元件'],
];

export type CircuitBuilderDialogProps = {
  initialExpression: string;
  /** The model key of the spectrum when the dialog opened (null when none). */
  sourceModel: string | null;
  /** The built-in model whose parameter names the initial elements carry (auto resolved), or null. */
  effectiveModel: string | null;
  targetLabel: string;
  fixedParams?: Readonly<Record<string, number>>;
  initialGuesses?: Readonly<Record<string, number>>;
  /** Fitted values by parameter name, only for a current fit of the same custom circuit. */
  fitParams?: Readonly<Record<string, number | null>> | null;
  /** The target spectrum is still in the queue. */
  targetQueued: boolean;
  /** The workbench has another spectrum selected: its name, or "" when none is selected. */
  otherSelectedName: string | null;
  onApply: (decision: NonNullable<ApplyDecision>) => void;
  onClose: () => void;
  saveSvg?: SaveSvg;
};

const defaultSave: SaveSvg = (fileName, blob, filterName, isStillWanted) => saveBlobAtomically(fileName, blob, filterName, undefined, undefined, isStillWanted);

function breadcrumbLabel(node: BuilderNode, isRoot: boolean): string {
  if (node.type === 'element') return `${node.shared ? '@' : ''}${node.id}`;
  if (node.type === 'parallel') return '并联组';
  return isRoot ? '主回路' : '串联支路';
}

/** Names of the source's fixed and initial values that the current tree carries over. */
function keptNote(root: BuilderNode | null, fixed: Readonly<Record<string, number>>, initial: Readonly<Record<string, number>>): { kept: boolean; text: string } | null {
  const finite = (m: Readonly<Record<string, number>>) => Object.keys(m).filter((k) => Number.isFinite(m[k]));
  const f = finite(fixed);
  const i = finite(initial);
  if (f.length === 0 && i.length === 0) return null;
  if (!root) return null;
  const remap = buildParamRemap(root);
  const keptFixed = f.filter((k) => remap[k] !== undefined).map((k) => remap[k]);
  const keptInitial = i.filter((k) => remap[k] !== undefined).map((k) => remap[k]);
  if (keptFixed.length === 0 && keptInitial.length === 0) return { kept: false, text: '应用时将清空原固定值与初值' };
  const parts: string[] = [];
  if (keptFixed.length > 0) parts.push(`固定 ${keptFixed.join(', ')}`);
  if (keptInitial.length > 0) parts.push(`初值 ${keptInitial.join(', ')}`);
  return { kept: true, text: `应用时保留：${parts.join('；')}` };
}

export function CircuitBuilderDialog(props: CircuitBuilderDialogProps) {
  const { initialExpression, sourceModel, effectiveModel } = props;
  const [history, setHistory] = useState<BuilderHistory>(() => openHistory(initialExpression, sourceModel, effectiveModel));
  const initial = useMemo(() => {
    const parsed = parseToBuilderTree(initialExpression, true, effectiveModel ?? sourceModel);
    return parsed.ok ? { root: parsed.root, expr: serializeBuilderTree(parsed.root) } : { root: null, expr: null };
  }, [initialExpression, sourceModel, effectiveModel]);
  const [mode, setMode] = useState<InsertionMode>('series_after');
  const [actionError, setActionError] = useState<string | null>(null);
  const [renameText, setRenameText] = useState('');
  const [renameError, setRenameError] = useState<string | null>(null);
  const [exportState, setExportState] = useState<{ kind: 'idle' | 'busy' | 'error'; text?: string } | { kind: 'done'; expr: string }>({ kind: 'idle' });

  const present = history.present;
  const root = present.root;
  const selected = findNode(root, present.selectedUid);
  const validText = present.exprError === null && root !== null;

  // ---- modal behaviour: focus in, focus back, Escape cancels ----
  const dialogRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    dialogRef.current?.focus();
    return () => before?.focus?.();
  }, []);
  const onClose = props.onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  useEffect(() => {
    if (exportState.kind !== 'done') return;
    const t = setTimeout(() => setExportState({ kind: 'idle' }), 1800);
    return () => clearTimeout(t);
  }, [exportState]);

  // ---- edits ----
  const clearErrors = () => {
    setActionError(null);
    setRenameError(null);
  };
  const commit = (r: OpResult) => {
    if (!r.ok) {
      setActionError(r.error);
      return false;
    }
    clearErrors();
    setHistory((h) => commitEdit(h, r));
    return true;
  };
  const canEdit = validText && selected !== null;
  const onPalette = (kind: CircuitElementKind) => {
    if (!canEdit || !root) return;
    const uid = present.selectedUid;
    if (mode === 'replace') commit(replaceElement(root, uid, kind));
    else if (mode === 'parallel') commit(insertParallelElement(root, uid, kind));
    else commit(insertElement(root, uid, kind, mode === 'series_before' ? 'before' : 'after'));
  };
  const onUnit = (unit: MacroUnit) => {
    if (!canEdit || !root) return;
    const m = mode === 'replace' ? 'series_after' : mode;
    commit(insertMacro(root, present.selectedUid, unit, m));
  };
  const onRename = () => {
    if (!canEdit || !root) return;
    const r = renameElement(root, present.selectedUid, renameText);
    if (!r.ok) {
      setRenameError(r.error);
      return;
    }
    clearErrors();
    setHistory((h) => commitEdit(h, r));
    setRenameText('');
  };
  const onSelect = (uid: string) => {
    clearErrors();
    setHistory((h) => selectNode(h, uid));
  };
  const onText = (text: string) => {
    clearErrors();
    setHistory((h) => applyText(h, text));
  };
  const onPresetPick = (id: string) => {
    const preset = PRESET_CIRCUITS.find((p) => p.id === id);
    if (!preset) return;
    clearErrors();
    setHistory((h) => applyPreset(h, preset.expression));
  };

  const writtenExpr = root ? serializeBuilderTree(root) : '';
  const presetValue = PRESET_CIRCUITS.find((p) => validText && p.expression === writtenExpr)?.id ?? '';
  const move = moveAvailability(root, present.selectedUid);
  const path = pathTo(root, present.selectedUid) ?? [];
  const showValues = !!props.fitParams && initial.expr !== null && writtenExpr === initial.expr;
  const drawTree = useMemo(() => (root ? drawTreeOf(root, showValues ? (props.fitParams ?? null) : null) : null), [root, showValues, props.fitParams]);
  const note = validText ? keptNote(root, props.fixedParams ?? {}, props.initialGuesses ?? {}) : null;

  const apply = () => {
    if (!validText || !props.targetQueued) return;
    const decision = decideBuilderApply({ sourceModel, initialExpr: initial.expr, initialRoot: initial.root, currentRoot: root, currentExpr: writtenExpr });
    if (decision) props.onApply(decision);
    props.onClose();
  };

  const exportSvg = async () => {
    if (!drawTree) return;
    const expr = writtenExpr;
    setExportState({ kind: 'busy' });
    try {
      const blob = new Blob([circuitSvgString(drawTree, showValues)], { type: SVG_MIME });
      const saved = await (props.saveSvg ?? defaultSave)(circuitSvgFileName(props.targetLabel, 'builder'), blob, SVG_FILTER_NAME, () => true);
      setExportState(saved === null ? { kind: 'idle' } : { kind: 'done', expr });
    } catch (error) {
      const text = failureText(error);
      setExportState({ kind: 'error' });
      setActionError(text || 'SVG 导出失败');
    }
  };
  const exportLabel =
    exportState.kind === 'busy' ? '导出中…' : exportState.kind === 'done' && exportState.expr === writtenExpr ? '已导出 SVG' : '导出 SVG';

  const selectedElement = selected?.type === 'element' ? selected : null;

  return (
    <div className="vqx-cb-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div className="vqx-cb-dialog" role="dialog" aria-modal="true" aria-label="图形化等效电路搭建器" tabIndex={-1} ref={dialogRef} data-testid="circuit-builder">
        <header className="vqx-cb-head">
          <h2>图形化等效电路搭建器</h2>
          {validText && <span className="vqx-sv-badge">{distinctElementCount(root)} 元件</span>}
          <span className="vqx-cb-target">目标：{props.targetLabel}</span>
          <span className="vqx-cb-spacer" />
          <select aria-label="载入经典预设电路" value={presetValue} onChange={(e) => onPresetPick(e.currentTarget.value)}>
            <option value="">载入经典预设电路…</option>
            {PRESET_CIRCUITS.map((p) => (
              <option key={p.id} value={p.id}>
                {p.label}
              </option>
            ))}
          </select>
          <button type="button" className="vqx-sv-btn" title="撤销上一步电路修改" disabled={!canUndo(history)} onClick={() => (clearErrors(), setHistory(undo))}>
            撤销
          </button>
          <button type="button" className="vqx-sv-btn" title="重做已撤销修改" disabled={!canRedo(history)} onClick={() => (clearErrors(), setHistory(redo))}>
            重做
          </button>
          <button type="button" className="vqx-sv-btn" aria-label="关闭" onClick={props.onClose}>
            ×
          </button>
        </header>

        {!props.targetQueued ? (
          <p className="vqx-sv-banner is-err">原目标谱图已从当前队列移除，无法应用修改，请关闭后重新选择谱图。</p>
        ) : (
          props.otherSelectedName !== null && (
            <p className="vqx-sv-banner is-warn">
              后台队列已切换至 {props.otherSelectedName || '其他谱图'}；点击应用仍会写入原谱图 {props.targetLabel}。
            </p>
          )
        )}
        {present.exprError && (
          <p className="vqx-sv-banner is-err" role="alert">
            当前表达式存在语法错误（{present.exprError}）。请修正下方表达式，或从右上角预设下拉框载入有效电路后再进行图形编辑或应用。
          </p>
        )}
        {actionError && (
          <p className="vqx-sv-banner is-err" role="alert" data-testid="builder-action-error">
            {actionError}
          </p>
        )}

        {validText && (
          <nav className="vqx-cb-crumbs" aria-label="选中节点路径">
            <span>选中节点路径</span>
            {path.map((node, i) => (
              <button key={node.uid} type="button" className="vqx-sv-chip" onClick={() => onSelect(node.uid)}>
                {breadcrumbLabel(node, i === 0)}
              </button>
            ))}
          </nav>
        )}

        <div className="vqx-cb-canvas">
          {drawTree ? (
            <CircuitSchematic tree={drawTree} variant="dialog" showValues={showValues} selectedUid={present.selectedUid} onSelect={onSelect} ariaLabel="等效电路画布" />
          ) : (
            <p className="vqx-cc-muted">当前表达式尚未完成或存在语法错误，请修正下方表达式，或从右上角载入经典预设电路。</p>
          )}
        </div>
        {drawTree && <p className="vqx-cb-hint">点击或按 Tab + Enter/Space 选中图中任意元件或并联竖线，再选择下方插入方式与元件。</p>}

        <div className="vqx-cb-body">
          <section className="vqx-cb-inspector" aria-label="选中节点">
            {selectedElement ? (
              <>
                <p>
                  选中元件：{selectedElement.id} ({selectedElement.kind})
                </p>
                <div className="vqx-cb-rename">
                  <input
                    type="text"
                    value={renameText}
                    placeholder={`例如 ${selectedElement.kind}1`}
                    aria-label="新元件名称"
                    onChange={(e) => setRenameText(e.currentTarget.value)}
                    onKeyDown={(e) => e.key === 'Enter' && onRename()}
                  />
                  <button type="button" className="vqx-sv-btn" onClick={onRename}>
                    重命名
                  </button>
                </div>
                {renameError && <p className="vqx-sv-banner is-err">{renameError}</p>}
                <p className="vqx-cb-params">
                  拟合参数：
                  {circuitElementParams(selectedElement.id, selectedElement.kind).map((d) => (
                    <span key={d.name} className="vqx-cb-param">
                      <PhysSymbol text={d.symbol} />
                      {d.unit !== '—' ? ` (${d.unit})` : ''}
                    </span>
                  ))}
                </p>
              </>
            ) : selected ? (
              <>
                <p>{selected.type === 'parallel' ? '选中容器：并联支路组' : '选中容器：串联支路'}</p>
                <p className="vqx-cb-hint">可整体删除、移动或在其旁侧插入元件；替换与重命名需选中单个元件。</p>
              </>
            ) : null}
            <div className="vqx-cb-row">
              {move && (
                <>
                  <button type="button" className="vqx-sv-btn" disabled={!canEdit || !move.previous} onClick={() => root && commit(moveNode(root, present.selectedUid, -1))}>
                    {move.orientation === 'series' ? '左移' : '上移'}
                  </button>
                  <button type="button" className="vqx-sv-btn" disabled={!canEdit || !move.next} onClick={() => root && commit(moveNode(root, present.selectedUid, 1))}>
                    {move.orientation === 'series' ? '右移' : '下移'}
                  </button>
                </>
              )}
              <button type="button" className="vqx-sv-btn" disabled={!canEdit} onClick={() => root && commit(deleteNode(root, present.selectedUid))}>
                删除选中
              </button>
            </div>
          </section>

          <section className="vqx-cb-palette" aria-label="元件面板">
            <div className="vqx-cb-modes" role="radiogroup" aria-label="插入方式">
              {MODES.map(([m, label]) => (
                <label key={m} className={`vqx-sv-chip${mode === m ? ' is-on' : ''}`}>
                  <input type="radio" name="vqx-cb-mode" checked={mode === m} onChange={() => setMode(m)} />
                  {label}
                </label>
              ))}
            </div>
            {mode === 'replace' && selected && selected.type !== 'element' && (
              <p className="vqx-cb-hint">当前选中为串/并联容器，请点选单个元件后再替换。</p>
            )}
            <div className="vqx-cb-elements">
              {ELEMENT_PALETTE.map((e) => (
                <button
                  key={e.kind}
                  type="button"
                  className="vqx-cb-element"
                  title={`${e.label} (${e.formula})`}
                  disabled={!canEdit || (mode === 'replace' && selected?.type !== 'element')}
                  onClick={() => onPalette(e.kind)}
                >
                  <ElementGlyphIcon kind={e.kind} />
                  <span className="vqx-cb-element-name">
                    {e.code} · {e.label}
                  </span>
                  <span className="vqx-cb-element-formula">{e.formula}</span>
                </button>
              ))}
            </div>
            <div className="vqx-cb-units">
              <span>{mode === 'replace' ? '常用组合单元（在右侧串联插入）：' : '常用组合单元：'}</span>
              {MACRO_UNITS.map((u) => (
                <button key={u.id} type="button" className="vqx-sv-chip" title={u.hint} disabled={!canEdit} onClick={() => onUnit(u.id)}>
                  + {u.text}
                </button>
              ))}
            </div>
          </section>
        </div>

        <label className="vqx-sv-field vqx-cb-expr">
          <span>实时电路表达式（与图形画布双向同步）</span>
          <input
            type="text"
            spellCheck={false}
            value={present.exprDraft}
            placeholder="例如 Rs-(Q1||(Rct-W1))"
            aria-invalid={present.exprError !== null}
            onChange={(e) => onText(e.currentTarget.value)}
          />
        </label>
        <p className={present.exprError ? 'vqx-sv-banner is-err' : 'vqx-cb-hint'}>
          {present.exprError ?? '串联写作 - 或 +，并联写作 || 或 parallel(a, b)，共享参数写作 @ 加元件名（如 @Rct）。'}
        </p>

        {note && (
          <div className="vqx-cb-kept">
            <span>{note.text}</span>
            {note.kept && (
              <button type="button" className="vqx-sv-btn" onClick={() => (clearErrors(), setHistory(clearCarriedValues))}>
                清空原锁参/初值
              </button>
            )}
          </div>
        )}

        <footer className="vqx-cb-foot">
          <button type="button" className="vqx-sv-btn" disabled={!drawTree || exportState.kind === 'busy'} onClick={() => void exportSvg()}>
            {exportLabel}
          </button>
          <span className="vqx-cb-spacer" />
          <button type="button" className="vqx-sv-btn" onClick={props.onClose}>
            取消
          </button>
          <button type="button" className="vqx-sv-btn is-primary" disabled={!validText || !props.targetQueued} onClick={apply}>
            应用到当前谱图
          </button>
        </footer>
      </div>
    </div>
  );
}
