// The project data page: import, the summary of loaded files, the project-wide recipe bar, the
// recipe setup of the focused file and the file list with selection, details and removal.
import type { ReactNode } from 'react';
import { FilePlus, FileSearch, Trash2 } from 'lucide-react';
import { shortenFileName } from '../../shell/bridge/numberFormat';
import type { PulseAnalysisEntry } from '../science/analysisQueue';
import type { PulseRecipe } from '../science/recipe';
import type { PulseDatasetEntry } from '../project/projectTypes';
import { FALLBACK_DATASET_COLOR } from './fileManager';
import { PulseEmptyState } from './PulseEmptyState';
import { entryDetail, entryKindLabel, type DraftPlan } from './recipeSetup';
import { fileStatus } from './viewModel';

export interface PulseDataPageProps {
  entries: readonly PulseAnalysisEntry[];
  datasets: readonly PulseDatasetEntry[];
  recipe: PulseRecipe;
  gittDraftPlans: readonly DraftPlan[];
  focusedEntryId: string | null;
  summary: { label: string; value: string };
  checkedIds: ReadonlySet<string>;
  busy: boolean;
  recipeBar: ReactNode;
  recipeSetup: ReactNode;
  onImport: () => void;
  onCheckedChange: (ids: Set<string>) => void;
  /** Focuses a file (its recipe setup shows on the left). */
  onSelectEntry: (datasetId: string) => void;
  /** Focuses a file and opens its details and audit trail. */
  onOpenAudit: (datasetId: string) => void;
  onRemove: (ids: readonly string[]) => void;
  /** Files whose protocol was not recognised, with the reason, by dataset id. */
  unrecognizedReasons?: ReadonlyMap<string, string>;
  /** Opens a file on the cycling page; absent for a file whose original bytes are not at hand. */
  onOpenInCycling?: (datasetId: string) => void;
  canOpenInCycling?: (datasetId: string) => boolean;
}

const ImportButton = ({ busy, onImport, label }: { busy: boolean; onImport: () => void; label: string }) => (
  <button type="button" className="is-primary pulse-icon-button" disabled={busy} onClick={onImport}>
    <FilePlus size={15} aria-hidden="true" />
    {label}
  </button>
);

export function PulseDataPage(p: PulseDataPageProps) {
  if (p.entries.length === 0) {
    return (
      <section className="pulse-page" aria-label="项目数据">
        <PulseEmptyState
          title="导入测试数据，开始分析"
          detail="支持 Neware NDAX、LAND CEX（含 1–7 档电流）、BioLogic EC-Lab .mpt 及标准化 CSV / TXT / TSV / XLSX 脉冲表。"
          action={<ImportButton busy={p.busy} onImport={p.onImport} label="导入脉冲数据" />}
        />
      </section>
    );
  }
  const gittCount = p.entries.filter((e) => e.classification.analysisKind === 'gitt').length;
  const dcrCount = p.entries.filter((e) => e.classification.analysisKind === 'dcr').length;
  const planByHash = new Map(p.gittDraftPlans.map((d) => [d.plan.sourceFileHash, d.plan]));
  const unrecognized = p.datasets
    .map((d) => ({ d, reason: p.unrecognizedReasons?.get(d.id) }))
    .filter((x): x is { d: PulseDatasetEntry; reason: string } => typeof x.reason === 'string');
  const ids = p.datasets.map((d) => d.id);
  const checkedCount = ids.filter((id) => p.checkedIds.has(id)).length;
  const allChecked = ids.length > 0 && checkedCount === ids.length;
  const toggle = (id: string) => {
    const next = new Set(p.checkedIds);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    p.onCheckedChange(next);
  };

  return (
    <section className="pulse-page pulse-data" aria-label="项目数据">
      <header className="pulse-data__head">
        <div className="pulse-data__title">
          <h2>实验参数与项目数据</h2>
          <ul className="pulse-data__summary" aria-label="项目数据摘要">
            <li><strong>{p.entries.length}</strong> 个文件</li>
            <li><strong>{gittCount}</strong> GITT</li>
            <li><strong>{dcrCount}</strong> DCR / HPPC</li>
            <li>{p.summary.label} · <strong>{p.summary.value}</strong></li>
          </ul>
        </div>
        <ImportButton busy={p.busy} onImport={p.onImport} label="继续导入" />
      </header>
      <div className="pulse-card pulse-data__config" role="region" aria-label="实验体系、构型与协议设置">
        {p.recipeBar}
      </div>
      <div className="pulse-data__workspace">
        <div className="pulse-data__main">
          {unrecognized.length > 0 && (
            <section className="pulse-card pulse-unrecognized" aria-label="未识别脉冲协议">
              <h2>未识别脉冲协议</h2>
              <p className="pulse-muted">以下文件不是 GITT、DCR 或 HPPC 脉冲测试，未做脉冲分析。恒流循环、倍率与化成数据请在循环/倍率页分析。</p>
              <ul className="pulse-unrecognized__list">
                {unrecognized.map(({ d, reason }) => (
                  <li key={d.id}>
                    <strong title={d.fileName}>{shortenFileName(d.fileName, 48)}</strong>
                    <p>{reason}</p>
                    {p.onOpenInCycling && p.canOpenInCycling?.(d.id) ? (
                      <button type="button" disabled={p.busy} onClick={() => p.onOpenInCycling!(d.id)}>在循环/倍率页打开</button>
                    ) : (
                      <p className="pulse-muted">可在「动力学」工作台的循环/倍率页导入原文件。</p>
                    )}
                  </li>
                ))}
              </ul>
            </section>
          )}
          {p.recipeSetup}
        </div>
        <aside className="pulse-card pulse-files" aria-label="数据文件列表">
          <header className="pulse-files__head">
            <h2>数据文件</h2>
            <span className="pulse-wb__badge">{p.entries.length}</span>
          </header>
          <div className="pulse-files__batch">
            <label className="pulse-check">
              <input type="checkbox" aria-label="选择全部文件" checked={allChecked} disabled={p.busy}
                onChange={(e) => p.onCheckedChange(e.target.checked ? new Set(ids) : new Set())} />
              全选
            </label>
            <button type="button" disabled={p.busy || checkedCount === 0} onClick={() => p.onRemove(ids.filter((id) => p.checkedIds.has(id)))}>
              移除 ({checkedCount})
            </button>
            <button type="button" disabled={p.busy || ids.length === 0} onClick={() => p.onRemove(ids)}>清空</button>
          </div>
          <ul className="pulse-files__list">
            {p.entries.map((e) => {
              const d = e.loaded as PulseDatasetEntry;
              const plan = planByHash.get(d.canonical.sourceFileHash) ?? null;
              const reason = p.unrecognizedReasons?.get(d.id);
              const detail = reason
                ? { text: reason, pendingMaterial: false }
                : entryDetail({
                    plan,
                    selection: p.recipe.datasetSelectionsBySourceFileHash[d.canonical.sourceFileHash],
                    fileSize: d.fileSize,
                    statusLabel: fileStatus(e).label,
                  });
              const selected = d.id === p.focusedEntryId;
              return (
                <li key={d.id} className={`pulse-file${selected ? ' is-selected' : ''}`} aria-current={selected || undefined}>
                  <div className="pulse-file__row">
                    <input type="checkbox" aria-label={`选择文件 ${d.fileName}`} checked={p.checkedIds.has(d.id)} disabled={p.busy} onChange={() => toggle(d.id)} />
                    <button type="button" className="pulse-file__select" title={`${d.fileName}（点击在左侧微调参数）`} disabled={p.busy} onClick={() => p.onSelectEntry(d.id)}>
                      <span className="pulse-file__dot" style={{ background: d.displayColor ?? FALLBACK_DATASET_COLOR }} aria-hidden="true" />
                      <span className="pulse-file__text">
                        <strong title={d.fileName}>{shortenFileName(d.fileName, 36)}</strong>
                        <span className={`pulse-file__detail${detail.pendingMaterial ? ' is-pending' : ''}`} title={reason}>
                          {entryKindLabel(e)} · {detail.text}
                        </span>
                      </span>
                    </button>
                    <button type="button" className="pulse-icon-button pulse-file__icon" aria-label={`查看 ${d.fileName} 详情与审计`} title="查看详情与审计" onClick={() => p.onOpenAudit(d.id)}>
                      <FileSearch size={15} aria-hidden="true" />
                    </button>
                    <button type="button" className="pulse-icon-button pulse-file__icon is-danger" aria-label={`移除 ${d.fileName}`} title="移除文件" disabled={p.busy} onClick={() => p.onRemove([d.id])}>
                      <Trash2 size={15} aria-hidden="true" />
                    </button>
                  </div>
                </li>
              );
            })}
          </ul>
        </aside>
      </div>
    </section>
  );
}
