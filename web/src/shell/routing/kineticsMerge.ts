// Parsing a batch of kinetics files and merging it into the kinetics state: a re-imported file
// replaces its dataset, an older dataset without a source path is recognised as its twin, and
// settings follow a dataset only while its content is unchanged.
import type { KineticsState } from '../hub/types';
import { resolveKineticsParseTab, type KineticsDetectors, type KineticsTab } from './kineticsDetect';

type Rec = Record<string, unknown>;

export interface KineticsCandidate {
  name: string;
  /** The bytes routing read for this import: nothing else holds them, a reader may take them over. */
  bytes: Uint8Array;
  targetTab: KineticsTab;
  /** The SHA-256 (lower-case hex) of `bytes` when naming the file computed it. */
  digest?: string;
}

export interface KineticsBatch {
  cyclingDatasets: Rec[];
  cvCurves: Rec[];
  caDatasets: Rec[];
  pittDatasets: Rec[];
  polarizationCurves: Rec[];
  errors: string[];
  nonPolarizationErrors: string[];
}

/** The kinetics parsers, each loaded on first use. */
export interface KineticsParsers {
  parsePolarizationFileBytes(name: string, bytes: Uint8Array, sourcePath: string): Promise<Rec>;
  parseCvFileBytes(name: string, bytes: Uint8Array): Promise<Rec[]>;
  parseCaTransientBytes(bytes: Uint8Array, options: { fileName: string; sourcePath: string; signal: AbortSignal }): Promise<Rec>;
  parsePittDataset(name: string, bytes: Uint8Array): Promise<Rec>;
  /** `handOverBytes`: the caller gives its bytes up (they may be emptied); otherwise the reader works on a copy. */
  parseAndAnalyzeCyclingBytes(options: { fileName: string; bytes: Uint8Array; handOverBytes?: boolean; sourceDigest?: string; signal: AbortSignal }): Promise<{ dataset: Rec }>;
}

/** The settings constructors of newly merged datasets. */
export interface KineticsSettingsFactory {
  cycling(dataset: Rec, overrides?: Rec | null): Rec;
  ca(dataset: Rec, overrides?: Rec | null): Rec;
  pitt(dataset: Rec, overrides?: Rec | null): Rec;
  adaptPolarizationConfig?(config: unknown, countBefore: number, incoming: Rec[]): unknown;
}

export const emptyKineticsBatch = (): KineticsBatch => ({
  cyclingDatasets: [],
  cvCurves: [],
  caDatasets: [],
  pittDatasets: [],
  polarizationCurves: [],
  errors: [],
  nonPolarizationErrors: [],
});

const lastComponent = (path: string) => path.replace(/^.*[\\/]/, '');
const messageOf = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e));
const isAbort = (e: unknown, signal: AbortSignal) => signal.aborted || (e instanceof Error && e.name === 'AbortError');

export async function parseKineticsBatch(
  candidates: readonly KineticsCandidate[],
  subTab: string,
  signal: AbortSignal,
  detectors: KineticsDetectors,
  parsers: () => Promise<KineticsParsers>,
): Promise<KineticsBatch> {
  const batch = emptyKineticsBatch();
  for (const c of candidates) {
    if (signal.aborted) break;
    const tab = resolveKineticsParseTab(detectors, c.name, c.bytes, c.targetTab, subTab);
    try {
      const p = await parsers();
      if (tab === 'polarization') batch.polarizationCurves.push(await p.parsePolarizationFileBytes(c.name, c.bytes, c.name));
      else if (tab === 'cv') batch.cvCurves.push(...(await p.parseCvFileBytes(c.name, c.bytes)));
      else if (tab === 'transference')
        batch.caDatasets.push(await p.parseCaTransientBytes(c.bytes, { fileName: lastComponent(c.name), sourcePath: c.name, signal }));
      else if (tab === 'pitt') batch.pittDatasets.push(await p.parsePittDataset(c.name, c.bytes));
      // The cycling reader's worker takes the bytes over: a copy of a large file held the page.
      else batch.cyclingDatasets.push((await p.parseAndAnalyzeCyclingBytes({ fileName: c.name, bytes: c.bytes, handOverBytes: true, sourceDigest: c.digest, signal })).dataset);
      if (signal.aborted) break;
    } catch (error) {
      if (isAbort(error, signal)) break;
      const text = `无法读取 ${lastComponent(c.name)}：${messageOf(error)}`;
      batch.errors.push(text);
      if (tab !== 'polarization') batch.nonPolarizationErrors.push(text);
    }
  }
  return batch;
}

export function kineticsBatchHasData(b: KineticsBatch): boolean {
  return b.cyclingDatasets.length + b.cvCurves.length + b.caDatasets.length + b.pittDatasets.length + b.polarizationCurves.length > 0;
}

export function kineticsImportSummary(b: KineticsBatch): string[] {
  const parts: string[] = [];
  if (b.cyclingDatasets.length > 0) parts.push(`循环/倍率数据 ${b.cyclingDatasets.length} 组`);
  if (b.cvCurves.length > 0) parts.push(`CV 伏安曲线 ${b.cvCurves.length} 条`);
  if (b.caDatasets.length > 0) parts.push(`恒压极化迁移数 ${b.caDatasets.length} 组`);
  if (b.pittDatasets.length > 0) parts.push(`PITT 阶跃滴定 ${b.pittDatasets.length} 组`);
  if (b.polarizationCurves.length > 0) parts.push(`LSV/Tafel 极化曲线 ${b.polarizationCurves.length} 条`);
  return parts;
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const norm = (p: string) => p.trim().replace(/\\/g, '/').toLowerCase();
const identity = (d: Rec) => norm(str(d.sourcePath).trim() !== '' ? str(d.sourcePath) : str(d.fileName));
const baseOf = (d: Rec) => lastComponent(str(d.fileName)).toLowerCase();
const hasPath = (d: Rec) => str(d.sourcePath).trim() !== '';
const twinKey = (d: Rec) => `${str(d.contentSignature)}\u0000${baseOf(d)}`;

export interface MergeResult {
  datasets: Rec[];
  settings: Record<string, Rec>;
  selectedId: string | null;
}

/** Merges one kind of dataset (`idField` names its id; `settings` may be null for kinds without). */
export function mergeKineticsDatasets(
  existing: readonly Rec[],
  settings: Record<string, Rec> | null,
  incoming: readonly Rec[],
  selectedId: string | null,
  makeSettings: ((dataset: Rec) => Rec) | null,
  idField = 'datasetId',
): MergeResult {
  const id = (d: Rec) => str(d[idField]);
  if (incoming.length === 0) {
    const keep = selectedId !== null && existing.some((d) => id(d) === selectedId);
    return { datasets: [...existing], settings: { ...(settings ?? {}) }, selectedId: keep ? selectedId : (existing[0] ? id(existing[0]) : null) };
  }
  const all = [...existing, ...incoming];
  const slashPaths = (key: string) =>
    new Set(all.filter((d) => twinKey(d) === key).map((d) => norm(str(d.sourcePath))).filter((p) => p.includes('/')));
  const twinOf = new Map<Rec, Rec>();
  for (const inc of incoming) {
    const key = twinKey(inc);
    const legacy = existing.filter((e) => !hasPath(e) && e.ambiguousLegacy !== true && twinKey(e) === key);
    const legacyAll = existing.filter((e) => !hasPath(e) && twinKey(e) === key);
    if (legacy.length !== 1 || legacyAll.length !== 1) continue;
    if (slashPaths(key).size > 1) continue;
    if (incoming.filter((i) => twinKey(i) === key).length !== 1) continue;
    twinOf.set(inc, legacy[0]);
  }
  const incomingIds = new Set(incoming.map(identity));
  const removedTwins = new Set<Rec>();
  for (const [inc, twin] of twinOf) if (str(inc.sourcePath).replace(/\\/g, '/').includes('/')) removedTwins.add(twin);
  let datasets = existing.filter((e) => !incomingIds.has(identity(e)) && !removedTwins.has(e));
  datasets = datasets.map((e) => {
    if (hasPath(e)) return e;
    return slashPaths(twinKey(e)).size > 1 ? { ...e, ambiguousLegacy: true } : e;
  });
  const nextSettings: Record<string, Rec> = { ...(settings ?? {}) };
  for (const inc of incoming) {
    const at = datasets.findIndex((d) => id(d) === id(inc));
    if (at >= 0) datasets[at] = inc;
    else datasets.push(inc);
    if (!settings || !makeSettings) continue;
    const own = settings[id(inc)];
    const twin = twinOf.get(inc);
    const twinSettings = twin ? settings[id(twin)] : undefined;
    if (own && own.contentSignature === inc.contentSignature) nextSettings[id(inc)] = own;
    else if (twinSettings && twinSettings.contentSignature === inc.contentSignature) nextSettings[id(inc)] = { ...twinSettings, datasetId: id(inc) };
    else nextSettings[id(inc)] = makeSettings(inc);
  }
  const ids = new Set(datasets.map(id));
  for (const key of Object.keys(nextSettings)) if (!ids.has(key)) delete nextSettings[key];
  const last = id(incoming[incoming.length - 1]);
  return { datasets, settings: nextSettings, selectedId: ids.has(last) ? last : (datasets[0] ? id(datasets[0]) : null) };
}

/** The kinetics state with a parsed batch merged in. */
export function mergeKineticsImport(state: KineticsState, batch: KineticsBatch, factory: KineticsSettingsFactory): KineticsState {
  const s = state as unknown as Rec;
  const list = (v: unknown) => (Array.isArray(v) ? (v as Rec[]) : []);
  const map = (v: unknown) => (typeof v === 'object' && v !== null ? (v as Record<string, Rec>) : {});
  const selected = (v: unknown) => (typeof v === 'string' ? v : null);
  const cyc = mergeKineticsDatasets(list(s.cyclingDatasets), map(s.cyclingSettingsById), batch.cyclingDatasets, selected(s.selectedCyclingId), (d) => factory.cycling(d));
  const ca = mergeKineticsDatasets(list(s.caDatasets), map(s.caSettingsById), batch.caDatasets, selected(s.selectedCaId), (d) => factory.ca(d));
  const pitt = mergeKineticsDatasets(list(s.pittDatasets), map(s.pittSettingsById), batch.pittDatasets, selected(s.selectedPittId), (d) => factory.pitt(d));
  // CV curves carry scan-rate overrides instead of settings.
  const cv = mergeKineticsDatasets(list(s.cvCurves), map(s.cvScanRateOverrides), batch.cvCurves, null, null, 'curveId');
  const overrides: Record<string, Rec> = {};
  const oldOverrides = map(s.cvScanRateOverrides);
  const oldCurves = list(s.cvCurves);
  for (const curve of cv.datasets) {
    const cid = str(curve.curveId);
    const own = oldOverrides[cid];
    if (own && own.contentSignature === curve.contentSignature) {
      overrides[cid] = own;
      continue;
    }
    const twin = oldCurves.find((o) => !hasPath(o) && twinKey(o) === twinKey(curve) && str(o.curveId) !== cid);
    const twinOverride = twin ? oldOverrides[str(twin.curveId)] : undefined;
    if (twinOverride && twinOverride.contentSignature === curve.contentSignature) overrides[cid] = twinOverride;
  }
  const pol = list(s.polarizationCurves).slice();
  for (const c of batch.polarizationCurves) {
    const at = pol.findIndex((p) => str(p.curveId) === str(c.curveId));
    if (at >= 0) pol[at] = c;
    else pol.push(c);
  }
  const present: string[] = [];
  if (batch.cyclingDatasets.length > 0) present.push('cycling');
  if (batch.cvCurves.length > 0) present.push('cv');
  if (batch.caDatasets.length > 0) present.push('transference');
  if (batch.pittDatasets.length > 0) present.push('pitt');
  if (batch.polarizationCurves.length > 0) present.push('polarization');
  const current = str(s.activeSubTab);
  const activeSubTab = present.length === 1 ? present[0] : present.length === 0 || present.includes(current) ? current : present[0];
  const next: Rec = {
    ...s,
    cyclingDatasets: cyc.datasets,
    cyclingSettingsById: cyc.settings,
    selectedCyclingId: cyc.selectedId,
    caDatasets: ca.datasets,
    caSettingsById: ca.settings,
    selectedCaId: ca.selectedId,
    pittDatasets: pitt.datasets,
    pittSettingsById: pitt.settings,
    selectedPittId: pitt.selectedId,
    cvCurves: cv.datasets,
    cvScanRateOverrides: overrides,
    polarizationCurves: pol,
    activeSubTab,
  };
  if (batch.polarizationCurves.length > 0 && factory.adaptPolarizationConfig) {
    next.polarizationConfig = factory.adaptPolarizationConfig(s.polarizationConfig, list(s.polarizationCurves).length, batch.polarizationCurves);
  }
  return next as unknown as KineticsState;
}
