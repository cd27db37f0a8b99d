// Cutting a voltammogram into sweeps, cycles and branches, and its measured scan rate.
import type { CvBranch, CvCycle } from '../types';
import { sampleMedian } from '../../shell/statistics';

export interface CvSample {
  potentialV: number;
  currentA: number;
  timeS: number | null;
  cycleHint: number | null;
  segmentHint: number | null;
  scanRateHintMvPerS: number | null;
}

export interface CvSweep {
  direction: 'anodic' | 'cathodic';
  samples: CvSample[];
}

function potentialRange(samples: readonly CvSample[]): { min: number; max: number } {
  let min = Infinity;
  let max = -Infinity;
  for (const s of samples) {
    if (s.potentialV < min) min = s.potentialV;
    if (s.potentialV > max) max = s.potentialV;
  }
  return { min, max };
}

export function spanOf(samples: readonly CvSample[]): number {
  if (samples.length === 0) return 0;
  const { min, max } = potentialRange(samples);
  return max - min;
}

/**
 * Median |dE/dt| in mV/s from chords of at least a gate length inside the window that leaves out
 * the vertices; falls back to the median over consecutive pairs; null when neither has 3 rates.
 */
export function empiricalScanRate(samples: readonly CvSample[]): number | null {
  const all = new Float64Array(samples.length);
  const allT = new Float64Array(samples.length);
  let count = 0;
  let min = Infinity;
  let max = -Infinity;
  for (const s of samples) {
    if (s.timeS !== null && Number.isFinite(s.timeS) && Number.isFinite(s.potentialV)) {
      const e = s.potentialV;
      all[count] = e;
      allT[count++] = s.timeS;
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
  for (let n = 1; n < E.length; n++) {
    if (t[n] - t[n - 1] <= 1e-9) {
      anchor = n;
      dir = 0;
      continue;
    }
    const dE = E[n] - E[n - 1];
    const stepDir = dE > 1e-7 ? 1 : dE < -1e-7 ? -1 : dir;
    if (dir !== 0 && stepDir !== 0 && stepDir !== dir) anchor = n - 1;
    dir = stepDir;
    if (!inside(E[anchor]) || !inside(E[n])) {
      // A chord starts only inside the window: the anchor follows the sweep until it enters.
      anchor = n;
      continue;
    }
    const dt = t[n] - t[anchor];
    if (Math.abs(E[n] - E[anchor]) >= gate && dt > 1e-9) {
      rates.push((Math.abs(E[n] - E[anchor]) / dt) * 1000);
      anchor = n;
    }
  }
  if (rates.length >= 3) return sampleMedian(rates);
  const pairs: number[] = [];
  for (let n = 1; n < E.length; n++) {
    const dt = t[n] - t[n - 1];
    const dE = Math.abs(E[n] - E[n - 1]);
    if (dt > 1e-9 && dE > 1e-6) pairs.push((dE / dt) * 1000);
  }
  return pairs.length >= 3 ? sampleMedian(pairs) : null;
}

/** Sweeps between turning points; consecutive sweeps share their turning sample. */
export function splitSweeps(samples: readonly CvSample[]): CvSweep[] {
  const n = samples.length;
  const sweeps: CvSweep[] = [];
  if (n === 0) return sweeps;
  const R = spanOf(samples);
  const h = Math.max(1e-4, Math.min(0.004, 0.008 * R));
  const startMove = Math.min(h, Math.max(1e-5, 0.002 * R));
  const E = (i: number): number => samples[i].potentialV;
  let dir = 0;
  let start = 0;
  let ext = 0;
  let maxIdx = 0;
  let minIdx = 0;
  const close = (from: number, to: number, direction: 'anodic' | 'cathodic'): void => {
    if (to - from + 1 > 1) sweeps.push({ direction, samples: samples.slice(from, to + 1) });
  };
  for (let i = 1; i < n; i++) {
    if (dir === 0) {
      if (E(i) > E(maxIdx)) maxIdx = i;
      if (E(i) < E(minIdx)) minIdx = i;
      if (Math.abs(E(i) - E(0)) >= startMove) {
        dir = E(i) > E(0) ? 1 : -1;
        ext = dir > 0 ? maxIdx : minIdx;
      }
      continue;
    }
    if (dir > 0) {
      if (E(i) > E(ext)) ext = i;
      else if (E(ext) - E(i) >= h) {
        close(start, ext, 'anodic');
        start = ext;
        let m = ext;
        for (let k = ext + 1; k <= i; k++) if (E(k) < E(m)) m = k;
        ext = m;
        dir = -1;
      }
    } else {
      if (E(i) < E(ext)) ext = i;
      else if (E(i) - E(ext) >= h) {
        close(start, ext, 'cathodic');
        start = ext;
        let m = ext;
        for (let k = ext + 1; k <= i; k++) if (E(k) > E(m)) m = k;
        ext = m;
        dir = 1;
      }
    }
  }
  if (dir !== 0 && n - 1 > start) close(start, n - 1, dir > 0 ? 'anodic' : 'cathodic');
  if (sweeps.length === 0 && n >= 2) {
    sweeps.push({ direction: E(n - 1) >= E(0) ? 'anodic' : 'cathodic', samples: samples.slice() });
  }
  return sweeps;
}

function toBranch(samples: readonly CvSample[]): CvBranch {
  return {
    potentialV: samples.map((s) => s.potentialV),
    currentA: samples.map((s) => s.currentA),
    timeS: samples.map((s) => s.timeS),
  };
}

/** One branch from the sweeps of one direction: pieces of one sweep are joined, else the widest wins. */
export function mergeBranch(sweeps: readonly CvSweep[], direction: 'anodic' | 'cathodic'): CvSample[] {
  if (sweeps.length === 0) return [];
  if (sweeps.length === 1) return sweeps[0].samples.slice();
  const ranged = sweeps.map((s) => ({ sweep: s, ...potentialRange(s.samples) }));
  ranged.sort((a, b) => (direction === 'anodic' ? 1 : -1) * ((a.min + a.max) / 2 - (b.min + b.max) / 2));
  const first = ranged[0];
  const last = ranged[ranged.length - 1];
  const union = Math.max(first.max, last.max) - Math.min(first.min, last.min);
  const overlap = Math.max(0, Math.min(first.max, last.max) - Math.max(first.min, last.min));
  if (union > 0 && overlap <= 0.15 * union) {
    const out: CvSample[] = [];
    for (const r of ranged) {
      for (const s of r.sweep.samples) {
        if (out.length > 0 && Math.abs(s.potentialV - out[out.length - 1].potentialV) <= 1e-6) continue;
        out.push(s);
      }
    }
    return out;
  }
  let best = ranged[0];
  for (const r of ranged) if (r.max - r.min > best.max - best.min) best = r;
  return best.sweep.samples.slice();
}

export function buildCvCycle(samples: readonly CvSample[], curveRange: number, cycleNumber: number): CvCycle {
  const sweeps = splitSweeps(samples);
  const anodic = mergeBranch(
    sweeps.filter((s) => s.direction === 'anodic'),
    'anodic',
  );
  const cathodic = mergeBranch(
    sweeps.filter((s) => s.direction === 'cathodic'),
    'cathodic',
  );
  const spanA = spanOf(anodic);
  const spanC = spanOf(cathodic);
  const s = Math.max(curveRange, spanA, spanC, 1e-9);
  const isComplete = anodic.length >= 4 && cathodic.length >= 4 && spanA >= 0.65 * s && spanC >= 0.65 * s;
  return {
    cycleNumber,
    isComplete,
    potentialV: samples.map((x) => x.potentialV),
    currentA: samples.map((x) => x.currentA),
    timeS: samples.map((x) => x.timeS),
    anodic: toBranch(anodic),
    cathodic: toBranch(cathodic),
  };
}

/** Cycles from the cycle column when there is one, else from pairs of sweeps. */
export function buildCvCycles(samples: readonly CvSample[]): CvCycle[] {
  const R = spanOf(samples);
  if (samples.some((s) => s.cycleHint !== null && Number.isFinite(s.cycleHint))) {
    const groups: { hint: number; samples: CvSample[] }[] = [];
    let prev = 1;
    for (const s of samples) {
      const hint = s.cycleHint !== null && Number.isFinite(s.cycleHint) ? s.cycleHint : prev;
      prev = hint;
      const last = groups[groups.length - 1];
      if (last && last.hint === hint) last.samples.push(s);
      else groups.push({ hint, samples: [s] });
    }
    const used = new Set<number>();
    const cycles: CvCycle[] = [];
    for (const g of groups) {
      if (g.samples.length < 3) continue;
      let number = Math.max(0, Math.trunc(g.hint));
      while (used.has(number)) number++;
      used.add(number);
      cycles.push(buildCvCycle(g.samples, R, number));
    }
    if (cycles.length > 0) return cycles;
  }
  const sweeps = splitSweeps(samples);
  if (sweeps.length <= 2) return [buildCvCycle(samples, R, 1)];
  if (
    sweeps.length === 3 &&
    R > 0 &&
    spanOf(sweeps[0].samples) < 0.78 * R &&
    sweeps[0].direction === sweeps[2].direction
  ) {
    return [buildCvCycle(samples, R, 1)];
  }
  const cycles: CvCycle[] = [];
  for (let k = 0; k < sweeps.length; k += 2) {
    const a = sweeps[k].samples;
    let joined = a;
    if (k + 1 < sweeps.length) {
      let b = sweeps[k + 1].samples;
      const lastA = a[a.length - 1];
      if (b.length > 0 && Math.abs(b[0].potentialV - lastA.potentialV) <= 1e-9 && b[0].currentA === lastA.currentA) b = b.slice(1);
      joined = a.concat(b);
    }
    cycles.push(buildCvCycle(joined, R, cycles.length + 1));
  }
  return cycles;
}
