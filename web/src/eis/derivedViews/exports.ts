// Export actions of the derived-quantity and variable-temperature views: build the sheets,
// write the workbook and save it, reporting the outcome through the host's notifier.

import { createXlsxWorkbook } from '../../shell/workbook';
import type { ConductivityAnalysis } from '../physics/conductivity';
import { buildEisDerivedSheets, derivedWorkbookFileName, type DerivedSheetsRequest } from '../physics/derived';
import { sweepOf } from '../reader/sweeps';
import { buildConductivitySheet, prepareEisArrheniusWorkbook, type EisArrheniusWorkbookRequest } from '../physics/variableTemperature';

export type NotifyKind = 'ok' | 'warn' | 'err' | 'info';
export type NotifyFn = (text: string, kind: NotifyKind) => void;

/**
 * Saves a file: (default name, data, filter name, still-valid check) → the chosen path, or
 * null when the dialog was cancelled or the check failed. The desktop program passes its
 * atomic save; without one the browser download below is used.
 */
export type SaveBlobFn = (defaultName: string, data: Blob, filterName: string, stillValid?: () => boolean) => Promise<string | null>;

/** Browser save: downloads the file and returns its name. */
export const downloadBlob: SaveBlobFn = async (defaultName, data, _filterName, stillValid) => {
  if (stillValid && !stillValid()) return null;
  const url = URL.createObjectURL(data);
  try {
    const a = document.createElement('a');
    a.href = url;
    a.download = defaultName;
    a.style.display = 'none';
    document.body.appendChild(a);
    a.click();
    a.remove();
  } finally {
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
  return defaultName;
};

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

async function saveSheets(
  sheets: Parameters<typeof createXlsxWorkbook>[0],
  fileName: string,
  saveBlob: SaveBlobFn,
  stillValid: () => boolean,
): Promise<string | null> {
  const blob = await createXlsxWorkbook(sheets);
  if (!stillValid()) return null;
  return saveBlob(fileName, blob, 'Excel Workbook', stillValid);
}

/** "{stem}_eis_derived.xlsx" of the selected spectrum. */
export async function exportEisDerivedWorkbook(
  req: DerivedSheetsRequest,
  onNotify: NotifyFn,
  saveBlob: SaveBlobFn = downloadBlob,
  stillValid: () => boolean = () => true,
): Promise<string | null> {
  try {
    const path = await saveSheets(buildEisDerivedSheets(req), derivedWorkbookFileName(req.spectrum.metadata.file_path, sweepOf(req.spectrum)?.index), saveBlob, stillValid);
    if (path !== null && stillValid()) onNotify(`已导出派生量工作簿: ${path}`, 'ok');
    return path;
  } catch (err) {
    if (stillValid()) onNotify(`导出派生量工作簿失败: ${errorText(err)}`, 'err');
    return null;
  }
}

/** "conductivity_arrhenius.xlsx" of the conductivity panel. */
export async function exportConductivityWorkbook(
  analysis: ConductivityAnalysis,
  onNotify: NotifyFn,
  saveBlob: SaveBlobFn = downloadBlob,
  stillValid: () => boolean = () => true,
): Promise<string | null> {
  try {
    const path = await saveSheets([buildConductivitySheet(analysis)], 'conductivity_arrhenius.xlsx', saveBlob, stillValid);
    if (path !== null && stillValid()) onNotify(`已导出变温电导率工作簿: ${path}`, 'ok');
    return path;
  } catch (err) {
    if (stillValid()) onNotify(`导出失败: ${errorText(err)}`, 'err');
    return null;
  }
}

/** "Nerovix_EIS_Arrhenius.xlsx" of the variable-temperature view. */
export async function exportEisArrheniusWorkbook(
  req: EisArrheniusWorkbookRequest,
  onNotify: NotifyFn,
  saveBlob: SaveBlobFn = downloadBlob,
  stillValid: () => boolean = () => true,
): Promise<string | null> {
  const prepared = prepareEisArrheniusWorkbook(req);
  if (!prepared.ok) {
    onNotify(prepared.warning, 'warn');
    return null;
  }
  try {
    const path = await saveSheets(prepared.sheets, 'Nerovix_EIS_Arrhenius.xlsx', saveBlob, stillValid);
    if (path !== null && stillValid()) onNotify(`已导出变温 EIS 活化能与电导率工作簿: ${path}`, 'ok');
    return path;
  } catch (err) {
    if (stillValid()) onNotify(`导出变温工作簿失败: ${errorText(err)}`, 'err');
    return null;
  }
}
