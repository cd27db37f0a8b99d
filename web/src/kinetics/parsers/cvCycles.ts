// Cutting a voltammogram into sweeps, cycles and branches, and its measured scan rate. The samples
// are held column-wise and sweeps, branches and cycles as lists of sample indices, so a file of a
// million samples costs a few number arrays rather than a million objects.
import type { CvBranch, CvCycle } from '../types';
import { sampleMedian } from '../../shell/statistics';

/** The samples of one curve, column-wise, in acquisition order. */
export interface CvSeries {
  potentialV: number[];
  currentA: number[];
  timeS: (number | null)[];
  cycleHint: (number | null)[];
  segmentHint: (number | null)[];
  scanRateHintMvPerS: (number | null)[];
}

export function newCvSeries(): CvSeries {
  return { potentialV: [], currentA: [], timeS: [], cycleHint: [], segmentHint: [], scanRateHintMvPerS: [] };
}

export function pushCvSample(
  s: CvSeries,
  potentialV: number,
  currentA: number,
  timeS: number | null,
  cycleHint: number | null = null,
  segmentHint: number | null = null,
  scanRateHintMvPerS: number | null = null,
): void {
  s.potentialV.push(potentialV);
  s.currentA.push(currentA);
  s.timeS.push(timeS);
  s.cycleHint.push(cycleHint);
  s.segmentHint.push(segmentHint);
  s.scanRateHintMvPerS.push(scanRateHintMvPerS);
}

/** The samples at the given indices, in that order. */
export function subSeries(s: CvSeries, indices: readonly number[]): CvSeries {
  const pick = <T>(col: T[]): T[] => indices.map((k) => col[k]);
  return {
    potentialV: pick(s.potentialV),
    currentA: pick(s.currentA),
    timeS: pick(s.timeS),
    cycleHint: pick(s.cycleHint),
    segmentHint: pick(s.segmentHint),
    scanRateHintMvPerS: pick(s.scanRateHintMvPerS),
  };
}

type Indices = ArrayLike<number>;

export interface CvSweep {
  direction: 'anodic' | 'cathodic';
  indices: number[];
}

function allIndices(n: number): Int32Array {
  const idx = new Int32Array(n);
  for (let k = 0; k < n; k++) idx[k] = k;
  return idx;
}

function rangeOf(E: readonly number[], idx: Indices): { min: number; max: number } {
  let min = Infinity;
  let max = -Infinity;
  for (let k = 0; k < idx.length; k++) {
    const e = E[idx[k]];
    if (e < min) min = e;
    if (e > max) max = e;
  }
  return { min, max };
}

function spanOf(E: readonly number[], idx: Indices): number {
  if (idx.length === 0) return 0;
  const { min, max } = rangeOf(E, idx);
  return max - min;
}

/**
 * Median |dE/dt| in mV/s from chords of at least a gate length inside the window that leaves out
 * the vertices; falls back to the median over consecutive pairs; null when neither has 3 rates.
 */
export function empiricalScanRate(s: CvSeries): number | null {
  const n = s.potentialV.length;
  const all = new Float64Array(n);
  const allT = new Float64Array(n);
  let count = 0;
  let min = Infinity;
  let max = -Infinity;
  for (let k = 0; k < n; k++) {
    const time = s.timeS[k];
    const e = s.potentialV[k];
    if (time !== null && Number.isFinite(time) && Number.isFinite(e)) {
      all[count] = e;
      allT[count++] = time;
      if (e < min) min = e;
      if (e > max) max = e;
    }
  }
  if (count < 6) return null;
  const E = all.subarray(0, count);
  const t = allT.subarray(0, count);
  const R = max - min;
  if (R <= 1e-5) return null;
  const margin = Math.min(0.05 * R, 0.025);
  const lo = min + margin;
  const hi = max - margin;
  const gate = Math.max(1e-4, Math.min(0.01, 0.03 * R));
  const inside = (x: number): boolean => x >= lo && x <= hi;
  const rates: number[] = [];
  let anchor = 0;
  let dir = 0;
  for (let k = 1; k < count; k++) {
    if (t[k] - t[k - 1] <= 1e-9) {
      anchor = k;
      dir = 0;
      continue;
    }
    const dE = E[k] - E[k - 1];
    const stepDir = dE > 1e-7 ? 1 : dE < -1e-7 ? -1 : dir;
    if (dir !== 0 && stepDir !== 0 && stepDir !== dir) anchor = k - 1;
    dir = stepDir;
    if (!inside(E[anchor]) || !inside(E[k])) {
      // A chord starts only inside the window: the anchor follows the sweep until it enters.
      anchor = k;
      continue;
    }
    const dt = t[k] - t[anchor];
    if (Math.abs(E[k] - E[anchor]) >= gate && dt > 1e-9) {
      rates.push((Math.abs(E[k] - E[anchor]) / dt) * 1000);
      anchor = k;
    }
  }
  if (rates.length >= 3) return sampleMedian(rates);
  const pairs: number[] = [];
  for (let k = 1; k < count; k++) {
    const dt = t[k] - t[k - 1];
    const dE = Math.abs(E[k] - E[k - 1]);
    if (dt > 1e-9 && dE > 1e-6) pairs.push((dE / dt) * 1000);
  }
  return pairs.length >= 3 ? sampleMedian(pairs) : null;
}

/** Sweeps between turning points; consecutive sweeps share their turning sample. */
export function splitSweeps(E: readonly number[], idx: Indices): CvSweep[] {
  const n = idx.length;
  const sweeps: CvSweep[] = [];
  if (n === 0) return sweeps;
  const R = spanOf(E, idx);
  const h = Math.max(1e-4, Math.min(0.004, 0.008 * R));
  const startMove = Math.min(h, Math.max(1e-5, 0.002 * R));
  const at = (i: number): number => E[idx[i]];
  const close = (from: number, to: number, direction: 'anodic' | 'cathodic'): void => {
    if (to - from + 1 <= 1) return;
    const indices = new Array<number>(to - from + 1);
    for (let k = from; k <= to; k++) indices[k - from] = idx[k];
    sweeps.push({ direction, indices });
  };
  let dir = 0;
  let start = 0;
  let ext = 0;
  let maxIdx = 0;
  let minIdx = 0;
  for (let i = 1; i < n; i++) {
    const e = at(i);
    if (dir === 0) {
      if (e > at(maxIdx)) maxIdx = i;
      if (e < at(minIdx)) minIdx = i;
      if (Math.abs(e - at(0)) >= startMove) {
        dir = e > at(0) ? 1 : -1;
        ext = dir > 0 ? maxIdx : minIdx;
      }
      continue;
    }
    if (dir > 0) {
      if (e > at(ext)) ext = i;
      else if (at(ext) - e >= h) {
        close(start, ext, 'anodic');
        start = ext;
        let m = ext;
        for (let k = ext + 1; k <= i; k++) if (at(k) < at(m)) m = k;
        ext = m;
        dir = -1;
      }
    } else {
      if (e < at(ext)) ext = i;
      else if (e - at(ext) >= h) {
        close(start, ext, 'cathodic');
        start = ext;
        let m = ext;
        for (let k = ext + 1; k <= i; k++) if (at(k) > at(m)) m = k;
        ext = m;
        dir = 1;
      }
    }
  }
  if (dir !== 0 && n - 1 > start) close(start, n - 1, dir > 0 ? 'anodic' : 'cathodic');
  if (sweeps.length === 0 && n >= 2) close(0, n - 1, at(n - 1) >= at(0) ? 'anodic' : 'cathodic');
  return sweeps;
}

/** One branch from the sweeps of one direction: pieces of one sweep are joined, else the widest wins. */
export function mergeBranch(E: readonly number[], sweeps: readonly CvSweep[], direction: 'anodic' | 'cathodic'): number[] {
  if (sweeps.length === 0) return [];
  if (sweeps.length === 1) return sweeps[0].indices;
  const ranged = sweeps.map((s) => ({ sweep: s, ...rangeOf(E, s.indices) }));
  ranged.sort((a, b) => (direction === 'anodic' ? 1 : -1) * ((a.min + a.max) / 2 - (b.min + b.max) / 2));
  const first = ranged[0];
  const last = ranged[ranged.length - 1];
  const union = Math.max(first.max, last.max) - Math.min(first.min, last.min);
  const overlap = Math.max(0, Math.min(first.max, last.max) - Math.max(first.min, last.min));
  if (union > 0 && overlap <= 0.15 * union) {
    const out: number[] = [];
    for (const r of ranged) {
      for (const k of r.sweep.indices) {
        if (out.length > 0 && Math.abs(E[k] - E[out[out.length - 1]]) <= 1e-6) continue;
        out.push(k);
      }
    }
    return out;
  }
  let best = ranged[0];
  for (const r of ranged) if (r.max - r.min > best.max - best.min) best = r;
  return best.sweep.indices;
}

function gather<T>(col: readonly T[], idx: Indices): T[] {
  const out = new Array<T>(idx.length);
  for (let k = 0; k < idx.length; k++) out[k] = col[idx[k]];
  return out;
}

function toBranch(s: CvSeries, idx: Indices): CvBranch {
  return { potentialV: gather(s.potentialV, idx), currentA: gather(s.currentA, idx), timeS: gather(s.timeS, idx) };
}

export function buildCvCycle(s: CvSeries, idx: Indices, curveRange: number, cycleNumber: number): CvCycle {
  const E = s.potentialV;
  const sweeps = splitSweeps(E, idx);
  const anodic = mergeBranch(
    E,
    sweeps.filter((w) => w.direction === 'anodic'),
    'anodic',
  );
  const cathodic = mergeBranch(
    E,
    sweeps.filter((w) => w.direction === 'cathodic'),
    'cathodic',
  );
  const spanA = spanOf(E, anodic);
  const spanC = spanOf(E, cathodic);
  const span = Math.max(curveRange, spanA, spanC, 1e-9);
  const isComplete = anodic.length >= 4 && cathodic.length >= 4 && spanA >= 0.65 * span && spanC >= 0.65 * span;
  return {
    cycleNumber,
    isComplete,
    potentialV: gather(E, idx),
    currentA: gather(s.currentA, idx),
    timeS: gather(s.timeS, idx),
    anodic: toBranch(s, anodic),
    cathodic: toBranch(s, cathodic),
  };
}

/** Cycles from the cycle column when there is one, else from pairs of sweeps. */
export function buildCvCycles(s: CvSeries): CvCycle[] {
  const n = s.potentialV.length;
  const E = s.potentialV;
  const every = allIndices(n);
  const R = spanOf(E, every);
  if (s.cycleHint.some((h) => h !== null && Number.isFinite(h))) {
    const groups: { hint: number; indices: number[] }[] = [];
    let prev = 1;
    for (let k = 0; k < n; k++) {
      const h = s.cycleHint[k];
      const hint = h !== null && Number.isFinite(h) ? h : prev;
      prev = hint;
      const last = groups[groups.length - 1];
      if (last && last.hint === hint) last.indices.push(k);
      else groups.push({ hint, indices: [k] });
    }
    const used = new Set<number>();
    const cycles: CvCycle[] = [];
    for (const g of groups) {
      if (g.indices.length < 3) continue;
      let number = Math.max(0, Math.trunc(g.hint));
      while (used.has(number)) number++;
      used.add(number);
      cycles.push(buildCvCycle(s, g.indices, R, number));
    }
    if (cycles.length > 0) return cycles;
  }
  const sweeps = splitSweeps(E, every);
  if (sweeps.length <= 2) return [buildCvCycle(s, every, R, 1)];
  if (sweeps.length === 3 && R > 0 && spanOf(E, sweeps[0].indices) < 0.78 * R && sweeps[0].direction === sweeps[2].direction) {
    return [buildCvCycle(s, every, R, 1)];
  }
  const cycles: CvCycle[] = [];
  for (let k = 0; k < sweeps.length; k += 2) {
    const a = sweeps[k].indices;
    let joined = a;
    if (k + 1 < sweeps.length) {
      let b = sweeps[k + 1].indices;
      const lastA = a[a.length - 1];
      if (b.length > 0 && Math.abs(E[b[0]] - E[lastA]) <= 1e-9 && s.currentA[b[0]] === s.currentA[lastA]) b = b.slice(1);
      joined = a.concat(b);
    }
    cycles.push(buildCvCycle(s, joined, R, cycles.length + 1));
  }
  return cycles;
}
