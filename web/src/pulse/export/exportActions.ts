// The pulse workbench's export actions: audit CSV, manifest and analysis workbook of the file in
// the drawer; project, DCR-only and GITT-only workbooks; OriginPro projects. Each action sets the
// busy id and status text, lets the status paint, builds, saves through the atomic write and
// reports. Workbook and OriginPro exports stop silently once another project is opened.
import { saveBlobAtomically } from '../../shell/bridge/saveBlob';
import { exportPulseOriginProject } from '../../shell/originClient';
import type { WorkbookSheet } from '../../shell/workbook';
import { auditCsvBytes, buildAuditReport } from './audit';
import { buildPulseOriginPayload, type OriginScope, type PulseOriginPayloadOptions } from './originPayload';
import { buildPulseReportWorkbook, buildPulseScopeReportData, buildScopeWorkbookSheets, ExportError, type ReportEntry, type ScopeReportInput, type SingleFileWorkbookInput } from './reports';

export type Tone = 'ok' | 'warn' | 'err' | 'info';

export interface PulseExportHost {
  isBusy(): boolean;
  setBusy(actionId: string | null): void;
  setStatus(text: string): void;
  notify(text: string, tone: Tone): void;
  /** The workbench's project epoch and open-project sequence; a change makes running exports stale. */
  projectEpoch(): number;
  openProjectSeq(): number;
  /** Resolves after the status is painted (default: next animation frame, then a zero-delay timer). */
  nextFrame?: () => Promise<void>;
  now?: () => Date;
  save?: typeof saveBlobAtomically;
  saveChunkBytes?: number;
  loadWorkbookWriter?: () => Promise<(sheets: readonly WorkbookSheet[]) => Promise<Blob>>;
  exportOrigin?: typeof exportPulseOriginProject;
}

/** What the export checks read of the page's export selection for one scope. */
export interface ExportSelection {
  selectionMode: 'selected_curves' | 'all_analyzed';
  gittCount: number;
  dcrCount: number;
  total: number;
  /** A selected GITT file's scoped export is pending (recipe not confirmed, not analysed, stale). */
  hasPendingGitt: boolean;
}

export const NOTHING_SELECTED = '请至少勾选 1 条要导出的曲线。';
const PENDING_GITT_PROJECT = '所选导出范围内存在未确认或待重算的 GITT 曲线，请先完成确认。';
const PENDING_GITT_SCOPED = '所选导出 GITT 曲线尚有未确认或待重算参数，请确认后再导出。';

const defaultFrame = () =>
  new Promise<void>((resolve) => {
    const after = () => setTimeout(resolve, 0);
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(after);
    else after();
  });

/** The failure text of an error: its message, a non-blank text, its JSON unless "{}", else the fallback code. */
export function exportErrorText(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error.trim()) return error;
  try {
    const json = JSON.stringify(error);
    if (json && json !== '{}' && json !== 'null' && json !== undefined) return json;
  } catch {
    /* fall through */
  }
  return fallback;
}

const utcDate = (d: Date) => d.toISOString().slice(0, 10);

function jsonWithBigInts(value: unknown): string {
  return JSON.stringify(value, (_k, v) => (typeof v === 'bigint' ? v.toString() : v), 2);
}

class Stale extends Error {}

export function createPulseExportActions(host: PulseExportHost) {
  const frame = host.nextFrame ?? defaultFrame;
  const now = host.now ?? (() => new Date());
  const save = host.save ?? saveBlobAtomically;
  const loadWriter = host.loadWorkbookWriter ?? (async () => (await import('../../shell/workbook')).createXlsxWorkbook);
  const originExport = host.exportOrigin ?? exportPulseOriginProject;

  async function run(id: string, status: string, body: () => Promise<void>, failure: (text: string) => string, fallback: string) {
    if (host.isBusy()) return;
    host.setBusy(id);
    host.setStatus(status);
    try {
      await frame();
      await body();
    } catch (error) {
      if (!(error instanceof Stale)) host.notify(failure(exportErrorText(error, fallback)), 'err');
    } finally {
      host.setBusy(null);
    }
  }

  /** A guard bound to the epoch and open-project sequence at the start of an action. */
  function bind() {
    const epoch = host.projectEpoch();
    const seq = host.openProjectSeq();
    const valid = () => host.projectEpoch() === epoch && host.openProjectSeq() === seq;
    return {
      valid,
      check() {
        if (!valid()) throw new Stale();
      },
    };
  }

  const fileNameOf = (e: ReportEntry) => e.loaded.fileName ?? e.loaded.id ?? 'pulse';
  const drawerReady = (e: ReportEntry | null): e is ReportEntry => !!e && !!e.analysis && !e.pending;

  async function saveBytes(name: string, data: Blob | Uint8Array, stillWanted?: () => boolean): Promise<string | null> {
    const dot = name.lastIndexOf('.');
    return save(name, data, name.slice(dot + 1).toUpperCase(), host.saveChunkBytes, undefined, stillWanted);
  }

  function checkSelection(kind: 'project' | 'gitt' | 'dcr' | OriginScope, sel: ExportSelection, origin: boolean): string | null {
    if (origin) {
      const count = kind === 'dcr' ? sel.dcrCount : kind === 'gitt' ? sel.gittCount : sel.total;
      if (count === 0) return NOTHING_SELECTED;
      if (kind !== 'dcr' && sel.hasPendingGitt) return PENDING_GITT_PROJECT;
      return null;
    }
    if (kind === 'project') {
      if (sel.selectionMode === 'selected_curves' && sel.total === 0) return NOTHING_SELECTED;
      return sel.hasPendingGitt ? PENDING_GITT_PROJECT : null;
    }
    if ((kind === 'gitt' ? sel.gittCount : sel.dcrCount) === 0) return NOTHING_SELECTED;
    return kind === 'gitt' && sel.hasPendingGitt ? PENDING_GITT_SCOPED : null;
  }

  const actions = {
    async exportManifest(entry: ReportEntry | null) {
      if (!drawerReady(entry)) return;
      const name = fileNameOf(entry);
      await run('export-manifest', `正在生成审计 Manifest：${name}`, async () => {
        const report = buildAuditReport({ loaded: { fileName: name, canonical: entry.loaded.canonical }, analysis: entry.analysis!, resolvedSettings: entry.resolvedSettings, recipePlan: entry.recipePlan, exportedAtIso: now().toISOString() });
        const blob = new Blob([jsonWithBigInts(report.manifest)], { type: 'application/json' });
        if ((await saveBytes(`${name}.manifest.json`, blob)) === null) return;
        host.notify('已导出所选文件的审计 Manifest。', 'ok');
      }, (t) => `Manifest 导出失败：${t}`, 'manifest_export_failed');
    },

    async exportSelectedCsv(entry: ReportEntry | null) {
      if (!drawerReady(entry)) return;
      const name = fileNameOf(entry);
      await run('export-csv', `正在生成 CSV：${name}`, async () => {
        const report = buildAuditReport({ loaded: { fileName: name, canonical: entry.loaded.canonical }, analysis: entry.analysis!, resolvedSettings: entry.resolvedSettings, recipePlan: entry.recipePlan, exportedAtIso: now().toISOString() });
        if (report.auditRows.length === 0) throw new ExportError('no_exportable_results');
        const blob = new Blob([auditCsvBytes(report.auditRows) as BlobPart], { type: 'text/csv;charset=utf-8' });
        if ((await saveBytes(`${name}.audit.csv`, blob)) === null) return;
        host.notify(`已导出 ${report.auditRows.length} 行原始审计结果。`, 'ok');
      }, (t) => `CSV 导出失败：${t}`, 'csv_export_failed');
    },

    async exportSelectedXlsx(entry: ReportEntry | null, input: Omit<SingleFileWorkbookInput, 'entry' | 'exportedAtIso'> = {}) {
      if (!drawerReady(entry)) return;
      const name = fileNameOf(entry);
      // A workbook export: bound to the open project like the project workbook (only the CSV and
      // manifest exports are not).
      const guard = bind();
      let stage = 'prepare';
      await run('export-xlsx', `正在生成 XLSX：${name}`, async () => {
        stage = 'build_report_data';
        const book = buildPulseReportWorkbook({ ...input, entry, exportedAtIso: now().toISOString() });
        stage = 'build_xlsx';
        const write = await loadWriter();
        guard.check();
        const blob = await write(book.sheets);
        guard.check();
        stage = 'save_file';
        if ((await saveBytes(`${name}.analysis.xlsx`, blob, guard.valid)) === null) {
          guard.check();
          return;
        }
        host.notify(
          book.isGittPlotBundle
            ? '已导出 GITT 作图数据：时间-电压、静置-脉冲-静置、τ¹/²-电压、完整合格数据和共同区间范围。'
            : `已导出 ${book.auditRowCount} 行计算结果和 Manifest。`,
          'ok',
        );
      }, (t) => `XLSX 导出失败（${stage}）：${t}`, 'xlsx_export_failed');
    },

    /** Project (scope "project") or scoped ("dcr", "gitt") workbook; `prepare` gathers the report input. */
    async exportWorkbook(scope: 'project' | 'dcr' | 'gitt', selection: ExportSelection, pendingWork: boolean, prepare: () => Omit<ScopeReportInput, 'scope' | 'exportedAtIso'>) {
      if (host.isBusy() || pendingWork) return;
      const warning = checkSelection(scope, selection, false);
      if (warning) {
        host.notify(warning, 'warn');
        return;
      }
      const L = scope === 'dcr' ? 'DCR' : 'GITT';
      const project = scope === 'project';
      const guard = bind();
      let stage = 'prepare';
      await run(
        project ? 'export-project' : `export-${scope}`,
        project ? '正在生成项目汇总 XLSX…' : `正在生成 ${L} XLSX…`,
        async () => {
          guard.check();
          stage = 'build_report_data';
          const date = utcDate(now());
          const data = buildPulseScopeReportData({ ...prepare(), scope, exportedAtIso: now().toISOString() });
          stage = 'build_xlsx';
          const write = await loadWriter();
          guard.check();
          const blob = await write(buildScopeWorkbookSheets(data));
          guard.check();
          stage = 'save_file';
          const name = project ? `daruzure-gitt-dcr-report-${date}.xlsx` : `daruzure-${scope}-${date}.xlsx`;
          const saved = await saveBytes(name, blob, guard.valid);
          if (saved === null) {
            guard.check();
            return;
          }
          host.notify(project ? '已导出项目 XLSX：DCR、GITT 和各组可直接作图数据已分 Sheet 保存。' : `已单独导出 ${L} 结果和可直接作图数据。`, 'ok');
        },
        (t) => (project ? `项目报告导出失败（${stage}）：${t}` : `${L} 导出失败（${stage}）：${t}`),
        project ? 'project_export_failed' : 'scoped_export_failed',
      );
    },

    async exportPulseOrigin(scope: OriginScope, selection: ExportSelection, pendingWork: boolean, prepare: () => Omit<PulseOriginPayloadOptions, 'scope'>) {
      if (host.isBusy() || pendingWork) return;
      const warning = checkSelection(scope, selection, true);
      if (warning) {
        host.notify(warning, 'warn');
        return;
      }
      const L = scope === 'dcr' ? 'DCR' : scope === 'gitt' ? 'GITT' : 'GITT + DCR';
      const guard = bind();
      await run(
        `export-origin-${scope}`,
        `正在调用本机 OriginPro 生成 ${L} 工程 (.opju)…`,
        async () => {
          guard.check();
          const payload = buildPulseOriginPayload({ ...prepare(), scope });
          if (payload.gitt_samples.length === 0 && payload.dcr_samples.length === 0) throw new Error(`没有可导出的 ${L} 数据集。`);
          const tag = scope === 'dcr' ? 'DCR' : scope === 'gitt' ? 'GITT' : 'GITT_DCR';
          const path = await originExport(payload, `Nerovix_${tag}_Origin_${utcDate(now())}`, guard.valid);
          if (path === null) return;
          host.notify(`已生成 ${L} Origin 工程 (.opju)：${path}`, 'ok');
        },
        (t) => `${L} Origin (.opju) 导出失败：${t}`,
        'origin_export_failed',
      );
    },
  };
  return {
    ...actions,
    /** The project report workbook (every scope's sheets). */
    exportProjectWorkbook: (selection: ExportSelection, pendingWork: boolean, prepare: () => Omit<ScopeReportInput, 'scope' | 'exportedAtIso'>) =>
      actions.exportWorkbook('project', selection, pendingWork, prepare),
    /** The DCR-only or GITT-only workbook. */
    exportScopedWorkbook: (scope: 'dcr' | 'gitt', selection: ExportSelection, pendingWork: boolean, prepare: () => Omit<ScopeReportInput, 'scope' | 'exportedAtIso'>) =>
      actions.exportWorkbook(scope, selection, pendingWork, prepare),
  };
}
