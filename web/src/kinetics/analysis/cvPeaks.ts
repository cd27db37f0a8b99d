// Redox peaks on one sweep branch of a cyclic voltammogram: the multi-peak finder with its
// zero, pre-onset line and diffusion-tail baselines, the single (primary) peak finder, the
// merge of coincident potentials and the ordered alignment used to follow peaks across scan
// rates and cycles. Branches arrive sorted by ascending potential; the oriented current s·i
// (s = +1 anodic, −1 cathodic) makes every peak a positive maximum.
import { clamp, linearFit } from './common';

export type CvBranchKind = 'anodic' | 'cathodic';
export type CvBaselineMode = 'raw_zero' | 'linear_prepeak' | 'diffusion_tail';

export interface CvPeak {
  potentialV: number;
  rawCurrentA: number;
  correctedCurrentA: number;
  baselineAtPeakA: number;
  baselineSlopeA_V: number | null;
  baselineInterceptA: number | null;
  baselineWindowMinV: number | null;
  baselineWindowMaxV: number | null;
  baselinePointCount: number;
  baselineFallbackReason: string | null;
  isBoundaryFallback: boolean;
}

export interface MergedBranch {
  potentialV: number[];
  currentA: number[];
}

export type MergeVariant = 'mean_1e-8' | 'first_1e-7';

/** Finite pairs sorted by potential; runs within the tolerance of their first point become one point. */
export function mergeCoincidentPotentials(potentials: ArrayLike<number>, currents: ArrayLike<number>, variant: MergeVariant): MergedBranch {
  const n = Math.min(potentials.length, currents.length);
  const idx: number[] = [];
  for (let i = 0; i < n; i++) if (Number.isFinite(potentials[i]) && Number.isFinite(currents[i])) idx.push(i);
  idx.sort((a, b) => potentials[a] - potentials[b] || a - b);
  const tol = variant === 'mean_1e-8' ? 1e-8 : 1e-7;
  const outE: number[] = [];
  const outI: number[] = [];
  let k = 0;
  while (k < idx.length) {
    const first = potentials[idx[k]];
    let sumE = 0;
    let sumI = 0;
    let m = 0;
    while (k < idx.length && potentials[idx[k]] - first <= tol) {
      sumE += potentials[idx[k]];
      sumI += currents[idx[k]];
      m += 1;
      k += 1;
    }
    outE.push(variant === 'mean_1e-8' ? sumE / m : first);
    outI.push(sumI / m);
  }
  return { potentialV: outE, currentA: outI };
}

/** Matched (row, column) pairs of an order-preserving alignment with the most matches, then least cost. */
export function alignOrderedPeaks(rows: number, cols: number, cost: (r: number, c: number) => number | null): Array<[number, number]> {
  if (rows <= 0 || cols <= 0) return [];
  const W = cols + 1;
  const matches = new Int32Array((rows + 1) * W);
  const total = new Float64Array((rows + 1) * W);
  const from = new Uint8Array((rows + 1) * W); // 0 up, 1 left, 2 diagonal
  const better = (m1: number, c1: number, m2: number, c2: number): boolean => m1 > m2 || (m1 === m2 && c1 < c2 - 1e-12);
  for (let c = 1; c <= cols; c++) from[c] = 1;
  for (let r = 1; r <= rows; r++) {
    for (let c = 0; c <= cols; c++) {
      const here = r * W + c;
      const up = (r - 1) * W + c;
      let m = matches[up];
      let t = total[up];
      let f = 0;
      if (c > 0) {
        const left = r * W + c - 1;
        if (better(matches[left], total[left], m, t)) {
          m = matches[left];
          t = total[left];
          f = 1;
        }
        const k = cost(r - 1, c - 1);
        if (k !== null && Number.isFinite(k)) {
          const diag = (r - 1) * W + c - 1;
          const dm = matches[diag] + 1;
          const dt = total[diag] + k;
          if (better(dm, dt, m, t)) {
            m = dm;
            t = dt;
            f = 2;
          }
        }
      }
      matches[here] = m;
      total[here] = t;
      from[here] = f;
    }
  }
  const out: Array<[number, number]> = [];
  let r = rows;
  let c = cols;
  while (r > 0 && c >= 0) {
    const f = from[r * W + c];
    if (r === 0) break;
    if (f === 2) {
      out.push([r - 1, c - 1]);
      r -= 1;
      c -= 1;
    } else if (f === 1) c -= 1;
    else r -= 1;
  }
  return out.reverse();
}

function signOf(branch: CvBranchKind): number {
  return branch === 'anodic' ? 1 : -1;
}

function zeroPeak(E: number, raw: number, reason: string | null, extra: Partial<CvPeak> = {}): CvPeak {
  return {
    potentialV: E,
    rawCurrentA: raw,
    correctedCurrentA: raw,
    baselineAtPeakA: 0,
    baselineSlopeA_V: null,
    baselineInterceptA: null,
    baselineWindowMinV: null,
    baselineWindowMaxV: null,
    baselinePointCount: 0,
    baselineFallbackReason: reason,
    isBoundaryFallback: false,
    ...extra,
  };
}

interface Window {
  exclusion: number;
  lo: number;
  hi: number;
  eligible: number[];
}

function branchWindow(E: ArrayLike<number>, exclusionV: number, wMin: number | null, wMax: number | null): Window | null {
  const n = E.length;
  const ex = Math.max(0, Number.isFinite(exclusionV) ? exclusionV : 0);
  const span = E[n - 1] - E[0];
  const x = span > 3 * ex ? ex : 0;
  const lo = Math.max(E[0] + x, wMin !== null && Number.isFinite(wMin) ? wMin : -Infinity);
  const hi = Math.min(E[n - 1] - x, wMax !== null && Number.isFinite(wMax) ? wMax : Infinity);
  if (!(lo <= hi)) return null;
  const eligible: number[] = [];
  for (let i = 0; i < n; i++) if (E[i] >= lo - 1e-9 && E[i] <= hi + 1e-9) eligible.push(i);
  return { exclusion: x, lo, hi, eligible };
}

interface Candidate {
  pos: number;
  index: number;
  potentialV: number;
  oriented: number;
  prominence: number;
  leftValley: number;
  rightValley: number;
}

interface Line {
  slope: number;
  intercept: number;
}

const REASON = {
  insufficient: (n: number) => `pre_onset_points_insufficient: 峰前基线区有效采样点仅 ${n} 个 (< 4)，已回退零基线并标记复核。`,
  degenerate: 'pre_onset_degenerate: 峰前基线区电位跨度退化，已回退零基线并标记复核。',
  overshoot: 'prepeak_baseline_overshoot: 峰前线性外推切线越过峰电流极性，已回退零基线并标记复核。',
  firstInsufficient: (n: number) => `pre_onset_points_insufficient: 首峰前基线区采样点仅 ${n} 个 (< 4)，首峰按零背景起算。`,
  firstDegenerate: 'pre_onset_degenerate: 首峰前基线区电位跨度退化，首峰按零背景起算。',
  firstOvershoot: 'prepeak_baseline_overshoot: 首峰前切线越过峰电流极性，已回退零背景并标记复核。',
  tailOvershoot: 'diffusion_tail_overshoot: 前峰扩散衰减尾外推越过当前弱肩峰极性，已回退零基线并标记复核。',
  tailNonDiffusive: 'diffusion_tail_non_diffusive_prev: 前峰在谷底已回落至背景附近，按零残余尾处理。',
  singleInsufficient: (n: number) => `pre_onset_points_insufficient: 峰前基线区有效采样点仅 ${n} 个 (< 4)，未伪造切线，已回退零基线并标记复核。`,
  noCorrected: 'prepeak_no_corrected_interior_peak: 扣除峰前线性基线后未检出内部局部极值峰，已作为边界单调曲线排除出峰值回归。',
  noInteriorAnodic: 'no_prominent_interior_anodic_peak: 阳极扫描窗口内未检出具有正突出度的严格局部极值峰（呈双电层框形或单调背景），已拒作伪峰定值。',
  noInteriorCathodic: 'no_prominent_interior_cathodic_peak: 阴极扫描窗口内未检出具有正突出度的严格局部极值峰（呈双电层框形或单调背景），已拒作伪峰定值。',
};

// Baseline points on the pre-peak side within [a, b] (sorted ascending by potential).
function baselinePoints(E: ArrayLike<number>, peakE: number, sign: number, a: number, b: number): number[] {
  const lo = Math.min(a, b);
  const hi = Math.max(a, b);
  const out: number[] = [];
  for (let i = 0; i < E.length; i++) {
    const e = E[i];
    const prePeak = sign > 0 ? e < peakE : e > peakE;
    if (prePeak && e >= lo - 1e-9 && e <= hi + 1e-9) out.push(i);
  }
  return out;
}

// The share of baseline points farthest from the peak (at least 4) once there are 10 or more.
function farthest(points: number[], sign: number, share: number): number[] {
  const n = points.length;
  if (n < 10) return points;
  if (sign > 0) return points.slice(0, Math.max(4, Math.floor(share * n)));
  return points.slice(Math.floor((1 - share) * n));
}

function fitLine(E: ArrayLike<number>, I: ArrayLike<number>, points: number[]): Line | null {
  const fit = linearFit(
    points.map((i) => E[i]),
    points.map((i) => I[i]),
  );
  return fit ? { slope: fit.slope, intercept: fit.intercept } : null;
}

function windowOf(E: ArrayLike<number>, points: number[]): { min: number | null; max: number | null } {
  if (points.length === 0) return { min: null, max: null };
  let min = Infinity;
  let max = -Infinity;
  for (const i of points) {
    min = Math.min(min, E[i]);
    max = Math.max(max, E[i]);
  }
  return { min, max };
}

// Strict local maximum of values over positions [from, to] of an array (neighbours within the array).
function strictLocalMax(values: number[], positions: number[], tol: number): number | null {
  let best: number | null = null;
  for (const p of positions) {
    if (p <= 0 || p >= values.length - 1) continue;
    const v = values[p];
    const l = values[p - 1];
    const r = values[p + 1];
    if (!(v > 0)) continue;
    if (v < l - tol || v < r - tol) continue;
    if (!(v > l + tol || v > r + tol)) continue;
    if (best === null || v > values[best]) best = p;
  }
  return best;
}

/** Every peak of one branch, sorted by potential (possibly none). */
export function findBranchPeaks(
  E: ArrayLike<number>,
  I: ArrayLike<number>,
  branch: CvBranchKind,
  mode: CvBaselineMode,
  vertexExclusionV: number,
  windowMinV: number | null,
  windowMaxV: number | null,
  prominencePct: number | null = 3,
  separationMv: number | null = 45,
  maxCount: number | null = 6,
): CvPeak[] {
  const n = Math.min(E.length, I.length);
  const c = clamp(Number.isFinite(prominencePct) ? (prominencePct as number) / 100 : 0.03, 0.005, 0.5);
  const l = clamp(Number.isFinite(separationMv) ? (separationMv as number) * 0.001 : 0.045, 0.01, 0.5);
  const u = clamp(Number.isFinite(maxCount) ? Math.round(maxCount as number) : 6, 1, 12);
  if (n < 3) return [];
  const win = branchWindow(E, vertexExclusionV, windowMinV, windowMaxV);
  if (!win || win.eligible.length < 3) return [];
  const el = win.eligible;
  const m = el.length;
  const s = signOf(branch);
  const b = el.map((i) => s * I[i]);
  let aMax = 0;
  let bMax = -Infinity;
  let bMin = Infinity;
  for (const v of b) {
    aMax = Math.max(aMax, Math.abs(v));
    bMax = Math.max(bMax, v);
    bMin = Math.min(bMin, v);
  }
  const range = bMax - bMin;
  if (!(aMax > 0) || (mode === 'raw_zero' && !(bMax > 0))) return [];
  let D = b;
  const meanSpacing = (E[el[m - 1]] - E[el[0]]) / (m - 1);
  if (m >= 15 && meanSpacing <= 0.006) {
    D = b.slice();
    for (let k = 1; k < m - 1; k++) D[k] = 0.25 * b[k - 1] + 0.5 * b[k] + 0.25 * b[k + 1];
  }
  const N = Math.max(range, aMax);
  const P = Math.max(1e-12, 0.5 * c * N);
  const F = Math.max(1e-12, c * N);
  const tol = Math.max(1e-15, 1e-9 * N);
  const eAt = (p: number) => E[el[p]];
  const chord = (p0: number, p1: number, p: number) => {
    const e0 = eAt(p0);
    const e1 = eAt(p1);
    if (e1 === e0) return Math.max(D[p0], D[p1]);
    return D[p0] + ((D[p1] - D[p0]) * (eAt(p) - e0)) / (e1 - e0);
  };
  const candidates: Candidate[] = [];
  let z = 1;
  while (z <= m - 2) {
    let e = z;
    while (e + 1 <= m - 2 && Math.abs(D[e + 1] - D[z]) <= tol) e += 1;
    const k = (z + e) >> 1;
    const idx = el[k];
    const qualifies = idx !== 0 && idx !== n - 1 && (D[k] > 0 || mode !== 'raw_zero') && D[k] > D[z - 1] + tol && D[k] > D[e + 1] + tol;
    if (qualifies) {
      let lMin = Infinity;
      let lPos = z - 1;
      for (let p = z - 1; p >= 0; p--) {
        if (D[p] < lMin) {
          lMin = D[p];
          lPos = p;
        }
        if (D[p] > D[k] + tol) break;
      }
      let rMin = Infinity;
      let rPos = e + 1;
      for (let p = e + 1; p < m; p++) {
        if (D[p] < rMin) {
          rMin = D[p];
          rPos = p;
        }
        if (D[p] > D[k] + tol) break;
      }
      const drop = D[k] - Math.max(lMin, rMin);
      const prominence = Math.max(D[k] - chord(0, m - 1, k), D[k] - chord(lPos, rPos, k));
      if (drop >= P && prominence >= F) {
        let best = k;
        for (let p = Math.max(1, k - 2); p <= Math.min(m - 2, k + 2); p++) if (b[p] > b[best]) best = p;
        if (b[best] > 0 || mode !== 'raw_zero') {
          candidates.push({
            pos: best,
            index: el[best],
            potentialV: eAt(best),
            oriented: b[best],
            prominence,
            leftValley: lPos,
            rightValley: rPos,
          });
        }
      }
    }
    z = e + 1;
  }
  candidates.sort((a, q) => q.prominence - a.prominence || q.oriented - a.oriented);
  const taken: Candidate[] = [];
  for (const cand of candidates) {
    if (taken.length >= u) break;
    if (taken.some((t) => Math.abs(t.potentialV - cand.potentialV) < l)) continue;
    taken.push(cand);
  }
  taken.sort((a, q) => a.potentialV - q.potentialV);
  if (taken.length === 0) return [];
  if (mode === 'raw_zero') {
    return taken.filter((t) => s * I[t.index] > 0).map((t) => zeroPeak(t.potentialV, I[t.index], null));
  }
  const ctx: PeakContext = { E, I, n, s, win, el, tol };
  if (mode === 'diffusion_tail') return diffusionTailPeaks(ctx, taken).sort((a, q) => a.potentialV - q.potentialV);
  return linearPrepeakPeaks(ctx, taken).sort((a, q) => a.potentialV - q.potentialV);
}

interface PeakContext {
  E: ArrayLike<number>;
  I: ArrayLike<number>;
  n: number;
  s: number;
  win: Window;
  el: number[];
  tol: number;
}

// The scan-direction search limit of peak j: the midpoint to the next peak in scan order, else the far window end.
function searchLimit(ctx: PeakContext, taken: Candidate[], j: number): number {
  if (ctx.s > 0) return j + 1 < taken.length ? 0.5 * (taken[j].potentialV + taken[j + 1].potentialV) : ctx.win.hi;
  return j > 0 ? 0.5 * (taken[j].potentialV + taken[j - 1].potentialV) : ctx.win.lo;
}

// Eligible positions strictly past `from` and up to `limit` in scan direction.
function positionsBetween(ctx: PeakContext, from: number, limit: number): number[] {
  const out: number[] = [];
  for (let p = 0; p < ctx.el.length; p++) {
    const e = ctx.E[ctx.el[p]];
    if (ctx.s > 0 ? e > from && e <= limit + 1e-9 : e < from && e >= limit - 1e-9) out.push(p);
  }
  return out;
}

function linearPrepeakPeaks(ctx: PeakContext, taken: Candidate[]): CvPeak[] {
  const { E, I, s, win, el, tol } = ctx;
  const n = ctx.n;
  const out: CvPeak[] = [];
  const eFirst = E[0];
  const eLast = E[n - 1];
  const x = win.exclusion;
  for (let j = 0; j < taken.length; j++) {
    const t = taken[j];
    const ePeak = t.potentialV;
    let start: number;
    let end: number;
    if (s > 0) {
      start = eFirst + x;
      if (j > 0) {
        const prev = taken[j - 1].potentialV;
        start = Math.max(start, Math.max(E[el[t.leftValley]] - 0.015, prev + 0.4 * (ePeak - prev)));
      }
      end = ePeak - Math.max(0.025, 0.32 * Math.max(0, ePeak - start));
    } else {
      start = eLast - x;
      if (j + 1 < taken.length) {
        const next = taken[j + 1].potentialV;
        start = Math.min(start, Math.min(E[el[t.rightValley]] + 0.015, next - 0.4 * (next - ePeak)));
      }
      end = ePeak + Math.max(0.025, 0.32 * Math.max(0, start - ePeak));
    }
    const pts = baselinePoints(E, ePeak, s, start, end);
    const w = windowOf(E, pts);
    const rawSigned = s * I[t.index] > 0;
    if (pts.length < 4) {
      if (rawSigned)
        out.push(
          zeroPeak(ePeak, I[t.index], REASON.insufficient(pts.length), {
            baselineWindowMinV: w.min,
            baselineWindowMaxV: w.max,
            baselinePointCount: pts.length,
          }),
        );
      continue;
    }
    const used = farthest(pts, s, 0.6);
    const uw = windowOf(E, used);
    const line = fitLine(E, I, used);
    if (!line) {
      if (rawSigned)
        out.push(zeroPeak(ePeak, I[t.index], REASON.degenerate, { baselineWindowMinV: uw.min, baselineWindowMaxV: uw.max, baselinePointCount: used.length }));
      continue;
    }
    const corrected = el.map((i) => s * (I[i] - (line.slope * E[i] + line.intercept)));
    const positions = positionsBetween(ctx, end, searchLimit(ctx, taken, j));
    const best = strictLocalMax(corrected, positions, tol);
    if (best === null) continue;
    const idx = el[best];
    const base = line.slope * E[idx] + line.intercept;
    const corr = I[idx] - base;
    const lineFields = {
      baselineSlopeA_V: line.slope,
      baselineInterceptA: line.intercept,
      baselineWindowMinV: uw.min,
      baselineWindowMaxV: uw.max,
      baselinePointCount: used.length,
    };
    if (!(s * corr > 0)) {
      if (s * I[idx] > 0) out.push(zeroPeak(E[idx], I[idx], REASON.overshoot, lineFields));
      continue;
    }
    out.push({ ...zeroPeak(E[idx], I[idx], null, lineFields), correctedCurrentA: corr, baselineAtPeakA: base });
  }
  return out;
}

interface Tail {
  peakPotentialV: number;
  netPeakCurrentA: number;
  halfPeakWidthV: number;
  attenuation: number;
}

function tailAt(tail: Tail, e: number, s: number): number {
  const delta = s > 0 ? e - tail.peakPotentialV : tail.peakPotentialV - e;
  if (!(delta > 0)) return 0;
  const w = clamp(tail.halfPeakWidthV, 0.02, 0.28);
  return tail.attenuation * tail.netPeakCurrentA * Math.min(1, Math.sqrt((0.7267 * w) / (delta + 0.42 * w)));
}

function diffusionTailPeaks(ctx: PeakContext, takenAscending: Candidate[]): CvPeak[] {
  const { E, I, s, win, el, tol } = ctx;
  const n = ctx.n;
  const x = win.exclusion;
  // Scan order: anodic low → high, cathodic high → low.
  const order = s > 0 ? takenAscending : takenAscending.slice().reverse();
  const out: CvPeak[] = [];
  let tails: Tail[] = [];
  let line: Line | null = null;
  let firstReason: string | null = null;
  let firstWindow: { min: number | null; max: number | null } = { min: null, max: null };
  let firstCount = 0;
  const lineAt = (e: number) => (line ? line.slope * e + line.intercept : 0);
  const combined = (e: number, ts: Tail[]) => {
    let v = lineAt(e);
    for (const t of ts) v += s * tailAt(t, e, s);
    return v;
  };
  // Half width measured against a baseline function, walking to the pre-peak side.
  const halfWidth = (peakIdx: number, net: number, base: (e: number) => number): number => {
    const ePeak = E[peakIdx];
    const half = net / 2;
    const step = s > 0 ? -1 : 1;
    let prevE = ePeak;
    let prevV = s * (I[peakIdx] - base(ePeak));
    for (let i = peakIdx + step; i >= 0 && i < n; i += step) {
      const v = s * (I[i] - base(E[i]));
      if (v <= half) {
        const frac = prevV === v ? 0 : (prevV - half) / (prevV - v);
        const cross = prevE + (E[i] - prevE) * frac;
        return clamp(Math.abs(ePeak - cross), 0.022, 0.26);
      }
      prevE = E[i];
      prevV = v;
    }
    return 0.0565;
  };
  const nextLimit = (j: number): number => (j + 1 < order.length ? 0.5 * (order[j].potentialV + order[j + 1].potentialV) : s > 0 ? win.hi : win.lo);

  for (let j = 0; j < order.length; j++) {
    const t = order[j];
    if (j === 0) {
      const start = s > 0 ? E[0] + x : E[n - 1] - x;
      const end =
        s > 0 ? t.potentialV - Math.max(0.025, 0.32 * (t.potentialV - E[0] - x)) : t.potentialV + Math.max(0.025, 0.32 * (E[n - 1] - x - t.potentialV));
      const pts = baselinePoints(E, t.potentialV, s, start, end);
      let idx = t.index;
      if (pts.length < 4) {
        firstReason = REASON.firstInsufficient(pts.length);
        firstWindow = windowOf(E, pts);
        firstCount = pts.length;
      } else {
        const used = farthest(pts, s, 0.45);
        firstWindow = windowOf(E, used);
        firstCount = used.length;
        line = fitLine(E, I, used);
        if (!line) firstReason = REASON.firstDegenerate;
        else {
          const corrected = el.map((i) => s * (I[i] - lineAt(E[i])));
          const best = strictLocalMax(corrected, positionsBetween(ctx, end, nextLimit(j)), tol);
          if (best !== null) idx = el[best];
        }
      }
      const base = lineAt(E[idx]);
      const net = s * (I[idx] - base);
      const lineFields = {
        baselineSlopeA_V: line ? line.slope : null,
        baselineInterceptA: line ? line.intercept : null,
        baselineWindowMinV: firstWindow.min,
        baselineWindowMaxV: firstWindow.max,
        baselinePointCount: firstCount,
      };
      if (!(net > 0)) {
        if (s * I[idx] > 0) {
          out.push(zeroPeak(E[idx], I[idx], REASON.firstOvershoot, lineFields));
          const rawNet = s * I[idx];
          tails = [{ peakPotentialV: E[idx], netPeakCurrentA: rawNet, halfPeakWidthV: halfWidth(idx, rawNet, () => 0), attenuation: 1 }];
        }
        continue;
      }
      out.push({ ...zeroPeak(E[idx], I[idx], firstReason, lineFields), correctedCurrentA: I[idx] - base, baselineAtPeakA: base });
      tails = [{ peakPotentialV: E[idx], netPeakCurrentA: net, halfPeakWidthV: halfWidth(idx, net, lineAt), attenuation: 1 }];
      continue;
    }
    // Later peaks.
    const prevE = out.length > 0 ? out[out.length - 1].potentialV : order[j - 1].potentialV;
    const prevIdx = findIndexOf(E, n, prevE);
    let valleyIdx = -1;
    if (prevIdx >= 0 && Math.abs(prevIdx - t.index) >= 2) {
      const lo = Math.min(prevIdx, t.index);
      const hi = Math.max(prevIdx, t.index);
      let best = Infinity;
      for (let i = lo + 1; i < hi; i++) {
        if (s * I[i] < best) {
          best = s * I[i];
          valleyIdx = i;
        }
      }
    }
    if (valleyIdx < 0) valleyIdx = el[s > 0 ? t.leftValley : t.rightValley];
    const eValley = E[valleyIdx];
    const M = s * (I[valleyIdx] - lineAt(eValley));
    let Nsum = 0;
    for (const tl of tails) Nsum += tailAt(tl, eValley, s);
    const P = Nsum > 1e-15 ? clamp(M / Nsum, 0, 1) : 0;
    const attenuated = tails.map((tl) => ({ ...tl, attenuation: tl.attenuation * P }));
    const from = s > 0 ? Math.max(eValley, prevE + 0.35 * (t.potentialV - prevE)) : Math.min(eValley, prevE - 0.35 * (prevE - t.potentialV));
    const limit = nextLimit(j);
    const positions: number[] = [];
    for (let p = 0; p < el.length; p++) {
      const e = E[el[p]];
      if (s > 0 ? e >= from - 1e-9 && e <= limit + 1e-9 : e <= from + 1e-9 && e >= limit - 1e-9) positions.push(p);
    }
    const above = el.map((i) => s * (I[i] - combined(E[i], attenuated)));
    const best = strictLocalMax(above, positions, tol);
    const idx = best !== null ? el[best] : t.index;
    const lo = Math.min(prevE, eValley);
    const hi = Math.max(prevE, eValley);
    let count = 0;
    for (let i = 0; i < n; i++) if (E[i] >= lo - 1e-9 && E[i] <= hi + 1e-9) count += 1;
    const base = combined(E[idx], attenuated);
    const net = s * (I[idx] - base);
    const fields = {
      baselineSlopeA_V: line ? line.slope : null,
      baselineInterceptA: line ? line.intercept : null,
      baselineWindowMinV: lo,
      baselineWindowMaxV: hi,
      baselinePointCount: count,
    };
    if (!(net > 0)) {
      if (s * I[idx] > 0) out.push(zeroPeak(E[idx], I[idx], REASON.tailOvershoot, fields));
      continue;
    }
    const reason = P <= 0.05 && Nsum > 0 ? REASON.tailNonDiffusive : null;
    out.push({ ...zeroPeak(E[idx], I[idx], reason, fields), correctedCurrentA: I[idx] - base, baselineAtPeakA: base });
    const own: Tail = {
      peakPotentialV: E[idx],
      netPeakCurrentA: net,
      halfPeakWidthV: halfWidth(idx, net, (e) => combined(e, attenuated)),
      attenuation: 1,
    };
    tails = [...attenuated, own];
  }
  return out;
}

function findIndexOf(E: ArrayLike<number>, n: number, e: number): number {
  for (let i = 0; i < n; i++) if (E[i] === e) return i;
  return -1;
}

/** The most prominent interior peak of a branch, or a boundary fallback, or nothing. */
export function findPrimaryPeak(
  E: ArrayLike<number>,
  I: ArrayLike<number>,
  branch: CvBranchKind,
  mode: CvBaselineMode,
  vertexExclusionV: number,
  windowMinV: number | null,
  windowMaxV: number | null,
): CvPeak | null {
  const n = Math.min(E.length, I.length);
  if (n < 3) return null;
  const win = branchWindow(E, vertexExclusionV, windowMinV, windowMaxV);
  if (!win || win.eligible.length < 3) return null;
  const el = win.eligible;
  const m = el.length;
  const s = signOf(branch);
  const b = el.map((i) => s * I[i]);
  let aMax = 0;
  let bMax = -Infinity;
  let bMin = Infinity;
  let firstMaxPos = -1;
  for (let p = 0; p < m; p++) {
    const v = b[p];
    aMax = Math.max(aMax, Math.abs(v));
    if (v > bMax) {
      bMax = v;
      if (v > 0) firstMaxPos = p;
    }
    bMin = Math.min(bMin, v);
  }
  const range = bMax - bMin;
  if (!(aMax > 0) || (mode === 'raw_zero' && !(bMax > 0))) return null;
  const A = Math.max(1e-12, 1e-4 * aMax, 0.02 * range);
  const jThr = Math.max(1e-12, 1e-4 * aMax, 0.01 * range);
  const tol = Math.max(1e-15, 1e-9 * Math.max(aMax, range));
  const prefixMin = new Array<number>(m);
  const suffixMin = new Array<number>(m);
  for (let p = 0; p < m; p++) prefixMin[p] = p === 0 ? b[0] : Math.min(prefixMin[p - 1], b[p]);
  for (let p = m - 1; p >= 0; p--) suffixMin[p] = p === m - 1 ? b[m - 1] : Math.min(suffixMin[p + 1], b[p]);
  const e0 = E[el[0]];
  const e1 = E[el[m - 1]];
  const chordAt = (p: number) => (e1 === e0 ? Math.max(b[0], b[m - 1]) : b[0] + ((b[m - 1] - b[0]) * (E[el[p]] - e0)) / (e1 - e0));
  let best = -1;
  let z = 1;
  while (z <= m - 2) {
    let e = z;
    while (e + 1 <= m - 2 && Math.abs(b[e + 1] - b[z]) <= tol) e += 1;
    const k = (z + e) >> 1;
    const idx = el[k];
    if (
      idx !== 0 &&
      idx !== n - 1 &&
      b[k] > 0 &&
      b[k] > b[z - 1] + tol &&
      b[k] > b[e + 1] + tol &&
      b[k] - chordAt(k) >= A &&
      b[k] - Math.max(prefixMin[z - 1], suffixMin[e + 1]) >= jThr
    ) {
      if (best < 0 || b[k] > b[best]) best = k;
    }
    z = e + 1;
  }
  if (best < 0) {
    const p = firstMaxPos >= 0 ? firstMaxPos : 0;
    const idx = el[p];
    return { ...zeroPeak(E[idx], I[idx], s > 0 ? REASON.noInteriorAnodic : REASON.noInteriorCathodic), isBoundaryFallback: true };
  }
  const idx = el[best];
  if (mode === 'raw_zero') return zeroPeak(E[idx], I[idx], null);
  const x = win.exclusion;
  const ePeak = E[idx];
  let lo: number;
  let hi: number;
  if (s > 0) {
    lo = E[0] + x;
    hi = ePeak - Math.max(0.035, 0.35 * (ePeak - E[0] - x));
  } else {
    lo = ePeak + Math.max(0.035, 0.35 * (E[n - 1] - x - ePeak));
    hi = E[n - 1] - x;
  }
  const pts = baselinePoints(E, ePeak, s, lo, hi);
  if (pts.length < 4) {
    const w = windowOf(E, pts);
    return zeroPeak(ePeak, I[idx], REASON.singleInsufficient(pts.length), {
      baselineWindowMinV: w.min,
      baselineWindowMaxV: w.max,
      baselinePointCount: pts.length,
    });
  }
  const used = farthest(pts, s, 0.6);
  const uw = windowOf(E, used);
  const line = fitLine(E, I, used);
  if (!line) return zeroPeak(ePeak, I[idx], REASON.degenerate, { baselineWindowMinV: uw.min, baselineWindowMaxV: uw.max, baselinePointCount: used.length });
  const fields = {
    baselineSlopeA_V: line.slope,
    baselineInterceptA: line.intercept,
    baselineWindowMinV: uw.min,
    baselineWindowMaxV: uw.max,
    baselinePointCount: used.length,
  };
  const end = s > 0 ? hi : lo;
  const corrected = el.map((i) => s * (I[i] - (line.slope * E[i] + line.intercept)));
  const positions: number[] = [];
  for (let p = 0; p < m; p++) if (s > 0 ? E[el[p]] > end : E[el[p]] < end) positions.push(p);
  const relocated = strictLocalMax(corrected, positions, tol);
  if (relocated === null) {
    const base = line.slope * ePeak + line.intercept;
    return { ...zeroPeak(ePeak, I[idx], REASON.noCorrected, fields), correctedCurrentA: I[idx] - base, baselineAtPeakA: base, isBoundaryFallback: true };
  }
  const ri = el[relocated];
  const base = line.slope * E[ri] + line.intercept;
  const corr = I[ri] - base;
  if (!(s * corr > 0)) return zeroPeak(E[ri], I[ri], REASON.overshoot, fields);
  return { ...zeroPeak(E[ri], I[ri], null, fields), correctedCurrentA: corr, baselineAtPeakA: base };
}
