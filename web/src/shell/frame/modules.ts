// The five workbenches in rail order, with their rail texts and shortcuts, and the stored choice
// of the last active one.
import { STORAGE_KEYS, readStorageText, writeStorageText } from './platform';

export type ModuleId = 'eis' | 'pulse' | 'cc' | 'kinetics' | 'cross';

export const MODULE_IDS: readonly ModuleId[] = ['eis', 'pulse', 'cc', 'kinetics', 'cross'];

export interface ModuleInfo {
  id: ModuleId;
  /** Rail label, also the item's accessible name. */
  label: string;
  tooltip: string;
  /** The digit of its Ctrl shortcut. */
  digit: string;
}

export const MODULES: Readonly<Record<ModuleId, ModuleInfo>> = {
  eis: { id: 'eis', label: '交流阻抗 EIS / DRT', tooltip: '交流阻抗 EIS / DRT (Ctrl+1)', digit: '1' },
  pulse: { id: 'pulse', label: '脉冲动力学 GITT / DCR', tooltip: '脉冲动力学 GITT / DCR (Ctrl+2)', digit: '2' },
  cc: { id: 'cc', label: '恒流充放电拼接 CC', tooltip: '恒流充放电拼接 CC (Ctrl+3)', digit: '3' },
  kinetics: {
    id: 'kinetics',
    label: '循环与伏安动力学',
    tooltip: '循环充放电 / 多扫速 CV / 极化 Tafel / 迁移数 t₊ / PITT (Ctrl+4)',
    digit: '4',
  },
  cross: { id: 'cross', label: '同电位多方法对标', tooltip: '同电位多方法对标 (Ctrl+5)', digit: '5' },
};

export function isModuleId(value: unknown): value is ModuleId {
  return typeof value === 'string' && (MODULE_IDS as readonly string[]).includes(value);
}

/** The module of a Ctrl+digit shortcut ("1" … "5"), else null. */
export function moduleForDigit(key: string): ModuleId | null {
  return MODULE_IDS.find((id) => MODULES[id].digit === key) ?? null;
}

export function readLastModule(): ModuleId {
  const text = readStorageText(STORAGE_KEYS.lastModule);
  return isModuleId(text) ? text : 'eis';
}

export function writeLastModule(id: ModuleId): void {
  writeStorageText(STORAGE_KEYS.lastModule, id);
}

/** The mounted set with `ids` added; the same set when nothing is new (so nothing redraws). */
export function withMounted(mounted: ReadonlySet<ModuleId>, ids: readonly ModuleId[]): ReadonlySet<ModuleId> {
  if (ids.every((id) => mounted.has(id))) return mounted;
  const next = new Set(mounted);
  for (const id of ids) next.add(id);
  return next;
}
