// The saved pulse project: settings, recipe and every loaded canonical dataset (never the
// instrument files), and the validation error that opening reports with a recovery hint.
import type { PackedRows } from '../canonical/rowTransfer';
import type { ClassificationFacts } from '../science/classification';
import type { CanonicalPulseDataset } from '../canonical/types';
import type { PulseAnalysisSettings } from '../science/analysisSettings';
import type { PulseRecipe } from '../science/recipe';

export const PROJECT_SCHEMA = 'gitt-dcr-workbench-project-v1';
export const ARCHIVE_SCHEMA = 'daruzure-project-archive-v1';
export const ARCHIVE_PAGE_SIZE = 10_000;
/** No archive entry may inflate beyond this. */
export const ARCHIVE_ENTRY_LIMIT_BYTES = 67_108_864;
/** The real inflated bytes of all entries of one archive together may not exceed this. */
export const ARCHIVE_TOTAL_LIMIT_BYTES = 1_073_741_824;
export const PROJECT_STORAGE_WORKER_NAME = 'daruzure-project-storage';

export interface PulseDatasetEntry {
  id: string;
  fileName: string;
  fileSize: number;
  importedAtIso: string;
  canonical: CanonicalPulseDataset;
  displayColor?: string;
}

export interface PulseProject {
  schema: typeof PROJECT_SCHEMA;
  appVersion: string;
  savedAtIso: string;
  sourceFilesEmbedded: false;
  presetCatalogVersion?: '1.0.0' | '1.1.0';
  settings: PulseAnalysisSettings;
  recipe: PulseRecipe;
  datasets: PulseDatasetEntry[];
}

export const RECOVERY_HINTS = {
  R1: '请使用当前版本重新保存项目；如果文件来自其他版本，请保留原文件并使用对应版本或受支持的迁移工具处理。',
  R2: '请在当前版本中重新设置该参数并保存新项目；不要直接修改 Canonical 行或科学哈希。',
  R3: '请重新导入原始 NDAX 并保存新项目，或从未经修改的项目备份恢复。',
  R4: '请选择本软件导出的未修改 JSON 项目文件；如文件损坏，请重新导出或从备份恢复。',
} as const;
export type RecoveryHint = keyof typeof RECOVERY_HINTS;

export class WorkbenchProjectValidationError extends Error {
  readonly code: string;
  readonly recovery: string;
  constructor(code: string, hint: RecoveryHint) {
    const recovery = RECOVERY_HINTS[hint];
    super(`${code}。恢复建议：${recovery}`);
    this.name = 'WorkbenchProjectValidationError';
    this.code = code;
    this.recovery = recovery;
  }
}

export interface ProjectSaveRequest {
  action: 'save';
  settings: PulseAnalysisSettings;
  datasets: PulseDatasetEntry[];
  /** Per dataset, its rows when they cross packed (datasetToWire), else null. */
  packedRows?: (PackedRows | null)[];
  recipe: PulseRecipe;
}
export interface ProjectOpenRequest {
  action: 'open';
  file: Blob;
}
export type ProjectWorkerRequest = ProjectSaveRequest | ProjectOpenRequest;

export type ProjectWorkerResult = { action: 'save'; blob: Blob } | { action: 'open'; project: PulseProject };
export interface ProjectWorkerReply {
  result: ProjectWorkerResult | null;
  error: string | null;
  /** An opened project's large datasets: their rows packed (that dataset's rows then empty), else null. */
  packedRows?: (PackedRows | null)[];
  /** Per packed dataset, what recognition found in its rows (classificationFacts), else null. */
  recognized?: (ClassificationFacts | null)[];
}
