// The left pane of the EIS workbench: the queued spectra with their fit state, the import
// buttons, search, sort, move, remove and clear, and the ticks that put spectra into the Nyquist
// overlay. A view over the workbench's queue state; every control calls one queue action.
import { ArrowDown, ArrowDownAZ, ArrowUp, FilePlus, FolderOpen, PanelLeftClose, PanelLeftOpen, Trash2 } from 'lucide-react';
import { memo, useEffect, useState } from 'react';
import { PhysSymbol } from '../../shell/bridge/MathText';
import { ConfirmButton } from '../../shell/bridge/viewState';
import { parseSpectrumFileName } from '../physics';
import { fileNameOf, fitStatusOf, resolveEisFitSettings, resolveSpectrumPotential, spectrumKey, type LiveBatchItem } from '../state/fitSettings';
import { formatQueueConditionLabel, type SortMode } from '../state/queueOrder';
import type { FitOutcome, FitStatus, SettingsMap, SpectrumData } from '../types';

export type QueueEntry = { spectrum: SpectrumData; index: number };

export interface QueuePaneProps {
  spectra: readonly SpectrumData[];
  filtered: readonly QueueEntry[];
  liveRows: readonly LiveBatchItem[];
  fitsByKey: Readonly<Record<string, FitOutcome | undefined>>;
  settingsByKey: SettingsMap;
  dirtyByKey: Readonly<Record<string, boolean | undefined>>;
  voltageOverrides: Readonly<Record<string, string | undefined>>;
  overlayKeys: readonly string[];
  selectedIndex: number | null;
  collapsed: boolean;
  searchText: string;
  busy: boolean;
  isDesktop: boolean;
  onToggleCollapsed: () => void;
  onImportFiles: () => void;
  onImportFolder: () => void;
  onSearch: (text: string) => void;
  onSort: (mode: SortMode) => void;
  onMove: (delta: -1 | 1) => void;
  onRemoveSelected: () => void;
  onClearAll: () => void;
  onSelectIndex: (index: number) => void;
  onToggleOverlayKey: (key: string) => void;
}

const PILL: Partial<Record<FitStatus['state'], [string, string]>> = {
  stale: ['待重算', 'is-warn'],
  ok: ['已拟合', 'is-ok'],
  warn: ['警告', 'is-warn'],
  failed: ['失败', 'is-err'],
};

/** The search filter: entries whose lower-cased file name holds the trimmed, lower-cased text. */
export function filterQueue(spectra: readonly SpectrumData[], searchText: string): QueueEntry[] {
  const needle = searchText.trim().toLowerCase();
  const entries = spectra.map((spectrum, index) => ({ spectrum, index }));
  if (needle === '') return entries;
  return entries.filter((e) => fileNameOf(spectrumKey(e.spectrum)).toLowerCase().includes(needle));
}

function threeSignificant(v: number): string {
  return String(Number(v.toPrecision(3)));
}

function conditionText(row: LiveBatchItem | undefined, key: string, overrides: QueuePaneProps['voltageOverrides']): string | null {
  if (row) return formatQueueConditionLabel(row.coords, row.potential);
  const potential = resolveSpectrumPotential(key, overrides);
  if (potential.source === 'missing' || potential.voltageV === null) return null;
  return formatQueueConditionLabel(parseSpectrumFileName(key), potential);
}

/**
 * Queue rows drawn in one pass. A longer list is drawn in further passes, one step per task, so that
 * adding hundreds of spectra at once (the sweeps of one long file) never holds the page in one render.
 */
const QUEUE_RENDER_STEP = 120;

/** How many rows to draw now: grows by a step per task up to `total`; falls back when the list shrinks. */
function useGrowingRowLimit(total: number): number {
  const [limit, setLimit] = useState(QUEUE_RENDER_STEP);
  useEffect(() => {
    if (total <= limit - QUEUE_RENDER_STEP) {
      setLimit(Math.max(QUEUE_RENDER_STEP, total));
      return;
    }
    if (limit >= total) return;
    const timer = setTimeout(() => setLimit((l) => l + QUEUE_RENDER_STEP), 0);
    return () => clearTimeout(timer);
  }, [limit, total]);
  return limit;
}

type QueueRowProps = {
  spectrumKey: string;
  index: number;
  selected: boolean;
  state: FitStatus['state'];
  condition: string | null;
  rct: number | null;
  ticked: boolean;
  instrument: string | undefined;
  points: number;
  onSelectIndex: (index: number) => void;
  onToggleOverlayKey: (key: string) => void;
};

/**
 * One queued spectrum. Its props are plain values, so that a change to a few spectra (a slice of a
 * batch fit's results) draws only their rows again, not the whole queue.
 */
const QueueRow = memo(function QueueRow({ spectrumKey: key, index, selected, state, condition, rct, ticked, instrument, points, onSelectIndex, onToggleOverlayKey }: QueueRowProps) {
  const fileName = fileNameOf(key);
  const pill = PILL[state];
  return (
    <li
      className={`vqx-eis-queue__item${selected ? ' is-selected' : ''}`}
      data-key={key}
      data-state={state}
      aria-current={selected ? 'true' : undefined}
      onClick={() => onSelectIndex(index)}
    >
      <div className="vqx-eis-queue__line">
        <input
          type="checkbox"
          title="勾选加入多谱叠图"
          aria-label={`勾选加入多谱叠图：${fileName}`}
          checked={ticked}
          onClick={(e) => e.stopPropagation()}
          onChange={() => onToggleOverlayKey(key)}
        />
        <span className="vqx-eis-queue__num">#{index + 1}</span>
        <span className="vqx-eis-queue__name" title={fileName}>
          {fileName}
        </span>
        {pill && <span className={`vqx-eis-pill ${pill[1]}`}>{pill[0]}</span>}
      </div>
      <div className="vqx-eis-queue__meta">
        <span>{instrument || '—'}</span>
        <span>{points} pts</span>
        {condition && <span className="vqx-eis-queue__cond">{condition}</span>}
        {rct !== null && (
          <span>
            <PhysSymbol text="R_ct" /> {threeSignificant(rct)} Ω
          </span>
        )}
      </div>
    </li>
  );
});

function QueuePaneView(props: QueuePaneProps) {
  const rowLimit = useGrowingRowLimit(props.filtered.length);
  const tickedKeys = new Set(props.overlayKeys);
  const n = props.spectra.length;
  const selected = props.selectedIndex;
  const importTitle = '导入 EIS 文件';

  if (props.collapsed) {
    return (
      <aside className="vqx-eis-queue is-collapsed" aria-label="阻抗谱队列">
        <button type="button" className="vqx-btn vqx-btn--ghost vqx-eis-icon-btn" title="展开阻抗谱队列" aria-label="展开阻抗谱队列" onClick={props.onToggleCollapsed}>
          <PanelLeftOpen size={16} aria-hidden="true" />
        </button>
        <span className="vqx-eis-queue__count" title={`当前队列共 ${n} 张谱图`}>
          {n} 张谱图
        </span>
        <button type="button" className="vqx-btn vqx-btn--ghost vqx-eis-icon-btn" title={importTitle} aria-label={importTitle} disabled={props.busy} onClick={props.onImportFiles}>
          <FilePlus size={16} aria-hidden="true" />
        </button>
      </aside>
    );
  }

  return (
    <aside className="vqx-eis-queue" aria-label="阻抗谱队列">
      <header className="vqx-eis-queue__head">
        <div>
          <h2 className="vqx-eis-queue__title">阻抗谱队列</h2>
          <p className="vqx-eis-queue__sub">{n} 张谱图 · 支持拖放文件导入</p>
        </div>
        <button
          type="button"
          className="vqx-btn vqx-btn--ghost vqx-eis-icon-btn"
          title="折叠阻抗谱队列（释放画布空间）"
          aria-label="折叠阻抗谱队列（释放画布空间）"
          onClick={props.onToggleCollapsed}
        >
          <PanelLeftClose size={16} aria-hidden="true" />
        </button>
      </header>

      <div className="vqx-eis-queue__imports">
        <button type="button" className="vqx-btn vqx-btn--primary" disabled={props.busy} onClick={props.onImportFiles}>
          <FilePlus size={15} aria-hidden="true" />
          导入文件
        </button>
        {props.isDesktop && (
          <button type="button" className="vqx-btn" disabled={props.busy} onClick={props.onImportFolder}>
            <FolderOpen size={15} aria-hidden="true" />
            导入目录
          </button>
        )}
      </div>

      {n > 0 && (
        <div className="vqx-eis-queue__tools">
          <input
            type="search"
            className="vqx-eis-input"
            placeholder="筛选谱图…"
            aria-label="筛选谱图"
            value={props.searchText}
            onChange={(e) => props.onSearch(e.target.value)}
          />
          <div className="vqx-eis-queue__toolrow">
            <button
              type="button"
              className="vqx-btn vqx-btn--ghost vqx-eis-icon-btn"
              title="按文件名自然序整理（如 T5M < T10M < T100M）"
              aria-label="按文件名自然序整理"
              disabled={n < 2}
              onClick={() => props.onSort('natural')}
            >
              <ArrowDownAZ size={15} aria-hidden="true" />
            </button>
            <button type="button" className="vqx-btn vqx-btn--ghost vqx-eis-icon-btn" title="上移" aria-label="上移" disabled={selected === null || selected === 0} onClick={() => props.onMove(-1)}>
              <ArrowUp size={15} aria-hidden="true" />
            </button>
            <button
              type="button"
              className="vqx-btn vqx-btn--ghost vqx-eis-icon-btn"
              title="下移"
              aria-label="下移"
              disabled={selected === null || selected === n - 1}
              onClick={() => props.onMove(1)}
            >
              <ArrowDown size={15} aria-hidden="true" />
            </button>
            <button type="button" className="vqx-btn vqx-btn--ghost vqx-eis-icon-btn" title="移除选中" aria-label="移除选中" disabled={selected === null} onClick={props.onRemoveSelected}>
              <Trash2 size={15} aria-hidden="true" />
            </button>
          </div>
          {n >= 2 && (
            <div className="vqx-eis-queue__sortrow">
              <span>快速排序：</span>
              <button type="button" className="vqx-btn vqx-btn--ghost" onClick={() => props.onSort('natural')}>
                自然序
              </button>
              <button type="button" className="vqx-btn vqx-btn--ghost" onClick={() => props.onSort('time')}>
                按时间
              </button>
              <button type="button" className="vqx-btn vqx-btn--ghost" onClick={() => props.onSort('voltage')}>
                按偏压
              </button>
            </div>
          )}
        </div>
      )}

      {props.filtered.length === 0 ? (
        <p className="vqx-eis-queue__hint">导入辰华 .bin、.txt 或三列 .csv 阻抗文件开始分析</p>
      ) : (
        <ol className="vqx-eis-queue__list" aria-label="谱图列表">
          {props.filtered.slice(0, rowLimit).map(({ spectrum, index }) => {
            const key = spectrumKey(spectrum);
            const fit = props.fitsByKey[key] ?? null;
            const rct = fit?.parameters?.Rct;
            // The live rows hold each spectrum's fit state already (built from the same queue).
            const row = props.liveRows[index]?.key === key ? props.liveRows[index] : undefined;
            return (
              <QueueRow
                key={key}
                spectrumKey={key}
                index={index}
                selected={index === selected}
                state={row ? row.badgeState : fitStatusOf(fit, resolveEisFitSettings(props.settingsByKey, key), props.dirtyByKey[key]).state}
                condition={conditionText(row, key, props.voltageOverrides)}
                rct={typeof rct === 'number' && Number.isFinite(rct) ? rct : null}
                ticked={tickedKeys.has(key)}
                instrument={spectrum.metadata.instrument_model}
                points={spectrum.freq_hz.length}
                onSelectIndex={props.onSelectIndex}
                onToggleOverlayKey={props.onToggleOverlayKey}
              />
            );
          })}
        </ol>
      )}

      {n > 0 && (
        <div className="vqx-eis-queue__foot">
          <ConfirmButton
            label="清空全部队列"
            confirmLabel={`确认清空 ${n} 张谱图？`}
            onConfirm={props.onClearAll}
            className="vqx-btn vqx-btn--ghost vqx-eis-danger"
            icon={<Trash2 size={14} aria-hidden="true" />}
          />
        </div>
      )}
    </aside>
  );
}

export const QueuePane = memo(QueuePaneView);
