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
