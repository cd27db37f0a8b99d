// CV page rules that do not draw: merging imported curves (a re-imported file replaces its curves;
// a path-less curve of an old project is adopted by the one file with its name and content) and
// the per-curve override edits.
import { sha256Hex } from '../../shell/hash';
import type { CvCurveOverride } from '../analysis';
import type { CvCurve } from '../types';

const curveIndex = (id: string) => {
  const k = id.lastIndexOf('-');
  const n = k >= 0 ? Number(id.slice(k + 1)) : NaN;
  return Number.isInteger(n) ? n : 0;
};
const pathKey = (c: CvCurve) => (c.sourcePath || c.fileName).trim().replace(/\\/g, '/').toLowerCase();
const bare = (c: CvCurve) => (c.fileName.split(/[\\/]/).pop() ?? '').toLowerCase();
const slashPath = (c: CvCurve) => (c.sourcePath ?? '').trim().replace(/\\/g, '/');
const hasSlashPath = (c: CvCurve) => slashPath(c).includes('/');
const groupKey = (c: CvCurve) => `${c.contentSignature}\u0000${curveIndex(c.curveId)}\u0000${bare(c)}`;

export function cvCurveIdFor(path: string, index: number): string {
  return `cv-${sha256Hex(path.trim().toLowerCase()).slice(0, 16)}-${index}`;
}

type LegacyCurve = CvCurve & { ambiguousLegacy?: boolean };

/** Pairs old → new curve id of the adoptions an import makes. */
export function cvAdoptions(old: readonly LegacyCurve[], incoming: readonly CvCurve[]): Map<string, string> {
  const qualifies = (o: LegacyCurve, n: CvCurve) =>
    !o.ambiguousLegacy &&
    o.curveId !== n.curveId &&
    !(o.sourcePath ?? '').trim() &&
    groupKey(o) === groupKey(n) &&
    (o.curveId !== cvCurveIdFor(o.fileName, curveIndex(o.curveId)) || hasSlashPath(n));
  const paths = new Map<string, Set<string>>();
  for (const c of [...old, ...incoming]) {
    if (!hasSlashPath(c)) continue;
    const k = groupKey(c);
    if (!paths.has(k)) paths.set(k, new Set());
    paths.get(k)!.add(slashPath(c).toLowerCase());
  }
  const out = new Map<string, string>();
  for (const n of incoming) {
    const olds = old.filter((o) => qualifies(o, n));
    if (olds.length !== 1) continue;
    const news = incoming.filter((m) => qualifies(olds[0], m));
    if (news.length !== 1 || (paths.get(groupKey(n))?.size ?? 0) > 1) continue;
    out.set(olds[0].curveId, n.curveId);
  }
  return out;
}

export function mergeCvCurves(old: readonly LegacyCurve[], incoming: readonly CvCurve[]): LegacyCurve[] {
  const adopted = cvAdoptions(old, incoming);
  const newPaths = new Set(incoming.map(pathKey));
  const paths = new Map<string, Set<string>>();
  for (const c of [...old, ...incoming]) {
    if (!hasSlashPath(c)) continue;
    const k = groupKey(c);
    if (!paths.has(k)) paths.set(k, new Set());
    paths.get(k)!.add(slashPath(c).toLowerCase());
  }
  const out: LegacyCurve[] = [];
  for (const o of old) {
    if (newPaths.has(pathKey(o)) || adopted.has(o.curveId)) continue;
    if (!hasSlashPath(o) && (paths.get(groupKey(o))?.size ?? 0) > 1) out.push({ ...o, ambiguousLegacy: true });
    else out.push(o);
  }
  for (const n of incoming) {
    const at = out.findIndex((c) => c.curveId === n.curveId);
    if (at >= 0) out[at] = n;
    else out.push(n);
  }
  return out;
}

export function migrateScanRateOverrides(
  old: readonly CvCurve[],
  overrides: Record<string, CvCurveOverride>,
  incoming: readonly CvCurve[],
): Record<string, CvCurveOverride> {
  const adopted = cvAdoptions(old, incoming);
  if (adopted.size === 0) return overrides;
  const next = { ...overrides };
  for (const [oldId, newId] of adopted) {
    const o = next[oldId];
    const oldCurve = old.find((c) => c.curveId === oldId);
    const newCurve = incoming.find((c) => c.curveId === newId);
    if (o && oldCurve && newCurve && o.contentSignature === oldCurve.contentSignature && !next[newId]) {
      next[newId] = { ...o, contentSignature: newCurve.contentSignature };
    }
    delete next[oldId];
  }
  return next;
}

export function isPristineCvOverride(o: CvCurveOverride): boolean {
  return (
    !(o.scanRateMvPerS ?? '').trim() &&
    !o.excluded &&
    (o.customCycleNumber === null || o.customCycleNumber === undefined) &&
    (!o.signConventionOverride || o.signConventionOverride === 'auto')
  );
}

/** The overrides after an edit of one curve; a pristine result deletes the entry. */
export function editCvOverride(
  overrides: Record<string, CvCurveOverride>,
  curve: Pick<CvCurve, 'curveId' | 'contentSignature'>,
  patch: Partial<CvCurveOverride>,
): Record<string, CvCurveOverride> {
  const current = overrides[curve.curveId];
  const base: CvCurveOverride =
    current && current.contentSignature === curve.contentSignature ? current : { contentSignature: curve.contentSignature, scanRateMvPerS: '' };
  const next: CvCurveOverride = { ...base, ...patch, contentSignature: curve.contentSignature };
  const out = { ...overrides };
  if (isPristineCvOverride(next)) delete out[curve.curveId];
  else out[curve.curveId] = next;
  return out;
}

// ---- Multi-peak diffusivity chart values ---------------------------------------------------

export interface MultiPeakValue {
  value: number;
  low: number | null;
  high: number | null;
}

export interface MultiPeakRow {
  coupleId: string;
  label: string;
  /** "{O-id}/{R-id} ({E}V)" or the single id. */
  groupLabel: string;
  anodicPotentialV: number | null;
  cathodicPotentialV: number | null;
  representativePotentialV: number;
  anodic: MultiPeakValue | null;
  cathodic: MultiPeakValue | null;
  mean: MultiPeakValue | null;
}

export interface MultiPeakChartData {
  /** Absolute D_CV (cm²/s) when any couple has one, else the slope-squared preview S² (mA²·s/V). */
  mode: 'diffusivity' | 'slope_squared';
  rows: MultiPeakRow[];
}

type CoupleLike = {
  coupleId: string;
  label: string;
  anodicPeakId: string | null;
  cathodicPeakId: string | null;
  representativePotentialV: number;
  formalPotentialEHalfV: number | null;
  dCvAnodicCm2PerS: number | null;
  dCvCathodicCm2PerS: number | null;
  meanDCvCm2PerS: number | null;
  dCvCi95LowCm2PerS: number | null;
  dCvCi95HighCm2PerS: number | null;
  anodic: FamilyLike | null;
  cathodic: FamilyLike | null;
};
type FamilyLike = {
  lowRatePotentialV: number | null;
  dCvCi95LowCm2PerS: number | null;
  dCvCi95HighCm2PerS: number | null;
  randlesSevcik: { slopeAmpPerSqrtVs: number | null; qcStatus: string };
};

const positiveOrNull = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null);

/**
 * The values of the multi-peak diffusivity chart: the positive D_CV of each branch and of the
 * couple with their 95 % intervals while any couple has an absolute D; otherwise, for a preview
 * that needs neither area nor concentration, S² = (Randles–Ševčík slope in mA·s^½·V^-½)² of
 * each branch whose fit is usable, and their mean. Couples without any value are left out.
 */
export function multiPeakChartData(couples: readonly CoupleLike[]): MultiPeakChartData {
  const mode = couples.some((c) => positiveOrNull(c.dCvAnodicCm2PerS) !== null || positiveOrNull(c.dCvCathodicCm2PerS) !== null) ? 'diffusivity' : 'slope_squared';
  const rows: MultiPeakRow[] = [];
  for (const c of couples) {
    let anodic: MultiPeakValue | null = null;
    let cathodic: MultiPeakValue | null = null;
    let mean: MultiPeakValue | null = null;
    if (mode === 'diffusivity') {
      const a = positiveOrNull(c.dCvAnodicCm2PerS);
      const k = positiveOrNull(c.dCvCathodicCm2PerS);
      const m = positiveOrNull(c.meanDCvCm2PerS);
      if (a !== null) anodic = { value: a, low: c.anodic?.dCvCi95LowCm2PerS ?? null, high: c.anodic?.dCvCi95HighCm2PerS ?? null };
      if (k !== null) cathodic = { value: k, low: c.cathodic?.dCvCi95LowCm2PerS ?? null, high: c.cathodic?.dCvCi95HighCm2PerS ?? null };
      if (m !== null) mean = { value: m, low: c.dCvCi95LowCm2PerS, high: c.dCvCi95HighCm2PerS };
    } else {
      const s2 = (f: FamilyLike | null) => {
        const s = f?.randlesSevcik.slopeAmpPerSqrtVs ?? null;
        return s !== null && s > 0 && f?.randlesSevcik.qcStatus !== 'rejected' ? (s * 1000) ** 2 : null;
      };
      const a = s2(c.anodic);
      const k = s2(c.cathodic);
      if (a !== null) anodic = { value: a, low: null, high: null };
      if (k !== null) cathodic = { value: k, low: null, high: null };
      const present = [a, k].filter((v): v is number => v !== null);
      if (present.length) mean = { value: present.reduce((p, q) => p + q, 0) / present.length, low: null, high: null };
    }
    if (!anodic && !cathodic && !mean) continue;
    const e = c.formalPotentialEHalfV ?? c.representativePotentialV;
    const ids = [c.anodicPeakId, c.cathodicPeakId].filter(Boolean).join('/');
    rows.push({
      coupleId: c.coupleId,
      label: c.label,
      groupLabel: c.anodicPeakId && c.cathodicPeakId ? `${ids} (${e.toFixed(2)}V)` : ids || c.label,
      anodicPotentialV: c.anodic?.lowRatePotentialV ?? null,
      cathodicPotentialV: c.cathodic?.lowRatePotentialV ?? null,
      representativePotentialV: c.representativePotentialV,
      anodic,
      cathodic,
      mean,
    });
  }
  return { mode, rows };
}

/** Log range of the chart in decades: ⌊min − 0.25⌋ … ⌈max + 0.25⌉, at least one decade; 1e-12 … 1e-9 without values. */
export function multiPeakLogRange(values: readonly number[]): [number, number] {
  const logs = values.filter((v) => v > 0 && Number.isFinite(v)).map(Math.log10);
  if (!logs.length) return [-12, -9];
  const lo = Math.floor(Math.min(...logs) - 0.25);
  const hi = Math.ceil(Math.max(...logs) + 0.25);
  return [lo, Math.max(hi, lo + 1)];
}
