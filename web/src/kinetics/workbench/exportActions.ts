// Saving page exports: one sheet as CSV, several as a workbook, each through the atomic save.
import { saveBlobAtomically } from '../../shell/bridge/saveBlob';
import { failureText } from '../../shell/bridge/runtime';
import type { NotifyFn } from '../../shell/notify/toastModel';
import type { ExportSheet } from '../../shell/workbook';
import { sheetToCsv } from '../exports/csv';

export interface SaveTexts {
  ok: (path: string) => string;
  err: (message: string) => string;
}

export async function saveSheetCsv(
  sheet: ExportSheet,
  fileName: string,
  texts: SaveTexts,
  onNotify: NotifyFn,
  stillWanted: () => boolean,
): Promise<void> {
  try {
    const blob = new Blob([sheetToCsv(sheet)], { type: 'text/csv;charset=utf-8' });
    const path = await saveBlobAtomically(fileName, blob, 'CSV Table', undefined, undefined, stillWanted);
    if (path && stillWanted()) onNotify(texts.ok(path), 'ok');
  } catch (err) {
    if (stillWanted()) onNotify(texts.err(failureText(err)), 'err');
  }
}

export async function saveWorkbook(
  sheets: readonly ExportSheet[],
  fileName: string,
  texts: SaveTexts,
  onNotify: NotifyFn,
  stillWanted: () => boolean,
): Promise<void> {
  try {
    const { createXlsxWorkbook } = await import('../../shell/workbook');
    const blob = await createXlsxWorkbook(sheets);
    if (!stillWanted()) return;
    const path = await saveBlobAtomically(fileName, blob, 'Excel Workbook', undefined, undefined, stillWanted);
    if (path && stillWanted()) onNotify(texts.ok(path), 'ok');
  } catch (err) {
    if (stillWanted()) onNotify(texts.err(failureText(err)), 'err');
  }
}
