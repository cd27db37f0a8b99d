// Exchange current of a symmetric cell (two identical electrodes) from one polarization curve by
// three routes: micro-polarization resistance, the intersection of the two Tafel tangents and a
// fit of the whole curve to coupled Butler–Volmer kinetics; one is recommended. Also the
// zero-current potential finder that the corrosion analysis and the reaction detector share.
import { FARADAY, GAS_CONSTANT, LN10, ZERO_CELSIUS_K, clamp, fixed, linearFit } from './common';

export interface SymmetricCellInput {
  potentialV: readonly number[];
  jMaCm2: readonly number[];
  areaCm2: number | null;
  tempK: number;
  lprHalfWindowMv: number;
  electronNumberN: number;
  twoElectrodeSeries: boolean;
  manualEtaMinMv: number | null;
  manualEtaMaxMv: number | null;
}

export interface TafelTangent {
  branch: 'anodic' | 'cathodic';
  slopeMvPerDec: number;
  rSquared: number;
  j0ExtrapolatedMaCm2: number | null;
  log10J0AtE0: number;
  windowEtaMinMv: number;
  windowEtaMaxMv: number;
  eStartV: number;
  log10JStart: number;
  eEndV: number;
  log10JEnd: number;
}

export interface SymmetricCellSummary {
  eZeroV: number;
  electronNumberN: number;
  seriesInterfaceFactor: number;
  rpOhmCm2: number | null;
  rpRawOhm: number | null;
  lprRSquared: number | null;
  j0LprMaCm2: number | null;
  j0BvMaCm2: number | null;
  bvRSquared: number | null;
  bvAlpha: number | null;
  anodicSlopeMvPerDec: number | null;
  cathodicSlopeMvPerDec: number | null;
  anodicRSquared: number | null;
  cathodicRSquared: number | null;
  j0TafelAnodicMaCm2: number | null;
  j0TafelCathodicMaCm2: number | null;
  j0TafelMeanMaCm2: number | null;
  anodicWindowEtaMv: [number, number] | null;
  cathodicWindowEtaMv: [number, number] | null;
  maxOverpotentialSpanMv: number;
  decouplingThresholdMv: number;
  recommendedJ0Method: 'bv' | 'lpr' | 'tafel' | null;
  recommendedJ0MaCm2: number | null;
  regimeNote: string;
  tangents: TafelTangent[];
  tangentIntersection: { eV: number; log10J: number } | null;
}

export interface SymmetricCellResult {
  summary: SymmetricCellSummary | null;
  inTafelWindowIndices: number[];
  errorCode: string | null;
  errorMessage: string | null;
  warningCodes: string[];
  warningMessages: string[];
}

export const SYMMETRIC_ERRORS: Record<string, string> = {
  invalid_lpr_window: 'LPR 微极化线性半窗必须为正数 (> 0 mV)。',
  invalid_manual_tafel_window: '手动切线过电位窗口无效：请确保下限非负、上限大于 0 且下限小于上限 (0 ≤ |ΔE|_min < |ΔE|_max)。',
  missing_zero_current_crossing: '对称电池极化曲线未跨越零电流点（仅含单一极性电流），无法定位平衡零流电位 E₀ 与双界面极化电阻。',
  degenerate_potential_span: '极化曲线有效电位跨度过小 (< 4 mV)，无法提取对称电池极化电阻与交换电流密度。',
  inverted_zero_current_slope: '零电流交点处电流随电压呈负斜率 (dj/dE < 0)，请勾选右侧「翻转原始电流符号」修正极谱电流方向。',
  no_valid_symmetric_j0: '当前曲线未能提取出任何有效的对称电池交换电流密度 (j₀,BV / j₀,LPR / j₀,Tafel 均未满足线性度或点数要求)。',
};

/** Micro-polarization linear limit (mV): max(6, ⌊0.85·b·RT/(nF)·1000⌋). */
export function lprLinearLimitMv(temperatureC: number, n: number, twoElectrode: boolean): number {
  const tC = Number.isFinite(temperatureC) && temperatureC >= -80 && temperatureC <= 600 ? temperatureC : 25;
  const nn = Number.isFinite(n) && n >= 1 ? n : 1;
  const b = twoElectrode ? 2 : 1;
  return Math.max(6, Math.floor(0.85 * ((b * GAS_CONSTANT * (tC + ZERO_CELSIUS_K)) / (nn * FARADAY)) * 1000));
}

// ---------------------------------------------------------------------------------------
// Zero-current potential

export interface SignedPoint {
  E: number;
  s: number;
}

/** Potential where the signal changes sign in the wanted direction, with its score; null when none qualifies. */
export function findZeroCurrentPotential(points: readonly SignedPoint[], rising: boolean, purity = 0.82): { potential: number; score: number } | null {
  const n = points.length;
  if (n < 4) return null;
  const E0 = points[0].E;
  const E1 = points[n - 1].E;
  const span = E1 - E0;
  if (!(span >= 1e-4)) return null;
  const below = rising ? -1 : 1; // expected sign below the crossing
  const above = -below;
  const sgn = (v: number) => (v > 0 ? 1 : v < 0 ? -1 : 0);
  // Crossings in scan order.
  const crossings: number[] = [];
  if (points[0].s === 0) {
    let k = 0;
    while (k < n && points[k].s === 0) k++;
    if (k < n && sgn(points[k].s) === above) crossings.push(points[0].E);
  }
  for (let i = 0; i + 1 < n; i++) {
    const a = points[i];
    if (sgn(a.s) !== below) continue;
    const b = points[i + 1];
    if (sgn(b.s) === above) {
      crossings.push(a.E + ((b.E - a.E) * (0 - a.s)) / (b.s - a.s));
    } else if (b.s === 0) {
      let k = i + 1;
      while (k < n && points[k].s === 0) k++;
      if (k < n && sgn(points[k].s) === above) crossings.push(0.5 * (points[i + 1].E + points[k - 1].E));
    }
  }
  if (crossings.length === 0) return null;
  // Potential cells; coincident potentials share one cell.
  const cellLo = new Float64Array(n);
  const cellHi = new Float64Array(n);
  let g0 = 0;
  while (g0 < n) {
    let g1 = g0;
    while (g1 + 1 < n && Math.abs(points[g1 + 1].E - points[g0].E) <= 1e-12) g1++;
    const e = points[g0].E;
    const lo = g0 === 0 ? e : 0.5 * (points[g0 - 1].E + e);
    const hi = g1 === n - 1 ? e : 0.5 * (e + points[g1 + 1].E);
    const share = g1 - g0 + 1;
    const w = (hi - lo) / share;
    for (let k = g0; k <= g1; k++) {
      cellLo[k] = lo + (k - g0) * w;
      cellHi[k] = lo + (k - g0 + 1) * w;
    }
    g0 = g1 + 1;
  }
  let nonZero = 0;
  for (let i = 0; i < n; i++) if (points[i].s !== 0) nonZero += cellHi[i] - cellLo[i];
  if (nonZero < 0.4 * span) return null;
  const m = n >= 6 ? 2 : 1;
  const endGap = Math.min(0.0018, 0.035 * span);
  const gap = Math.min(5e-4, 0.01 * span);
  const widthIn = (lo: number, hi: number, sign: number | null): number => {
    let w = 0;
    for (let i = 0; i < n; i++) {
      if (sign !== null && sgn(points[i].s) !== sign) continue;
      const a = Math.max(lo, cellLo[i]);
      const b = Math.min(hi, cellHi[i]);
      if (b > a) w += b - a;
    }
    return w;
  };
  const scored: Array<{ c: number; score: number }> = [];
  for (const c of crossings) {
    let nb = 0;
    let na = 0;
    for (const p of points) {
      if (p.E < c) nb++;
      else if (p.E > c) na++;
    }
    if (nb < m || na < m) continue;
    if (c - E0 < endGap || E1 - c < endGap) continue;
    const totalBelow = widthIn(-Infinity, c - gap, null);
    const totalAbove = widthIn(c + gap, Infinity, null);
    if (!(totalBelow > 1e-12) || !(totalAbove > 1e-12)) continue;
    if (widthIn(-Infinity, c - gap, below) / totalBelow < purity) continue;
    if (widthIn(c + gap, Infinity, above) / totalAbove < purity) continue;
    scored.push({ c, score: widthIn(-Infinity, c, below) + widthIn(c, Infinity, above) });
  }
  if (scored.length === 0) return null;
  let best = -Infinity;
  for (const s of scored) best = Math.max(best, s.score);
  const near = scored.filter((s) => s.score >= best - 1e-4 * span);
  return { potential: 0.5 * (near[0].c + near[near.length - 1].c), score: best };
}

// ---------------------------------------------------------------------------------------
// Small least-squares polynomial by the normal equations

function polyFit(x: number[], y: number[], degree: number): { coeffs: number[]; rss: number } | null {
  const k = degree + 1;
  const A: number[][] = Array.from({ length: k }, () => new Array<number>(k + 1).fill(0));
  for (let i = 0; i < x.length; i++) {
    const pw = [1];
    for (let d = 1; d <= 2 * degree; d++) pw.push(pw[d - 1] * x[i]);
    for (let r = 0; r < k; r++) {
      for (let c = 0; c < k; c++) A[r][c] += pw[r + c];
      A[r][k] += pw[r] * y[i];
    }
  }
  for (let col = 0; col < k; col++) {
    let piv = col;
    for (let r = col + 1; r < k; r++) if (Math.abs(A[r][col]) > Math.abs(A[piv][col])) piv = r;
    if (Math.abs(A[piv][col]) <= 1e-15) return null;
    [A[col], A[piv]] = [A[piv], A[col]];
    for (let r = col + 1; r < k; r++) {
      const f = A[r][col] / A[col][col];
      for (let c = col; c <= k; c++) A[r][c] -= f * A[col][c];
    }
  }
  const coeffs = new Array<number>(k).fill(0);
  for (let r = k - 1; r >= 0; r--) {
    let s = A[r][k];
    for (let c = r + 1; c < k; c++) s -= A[r][c] * coeffs[c];
    coeffs[r] = s / A[r][r];
  }
  let rss = 0;
  for (let i = 0; i < x.length; i++) {
    let v = 0;
    for (let d = degree; d >= 0; d--) v = v * x[i] + coeffs[d];
    rss += (y[i] - v) ** 2;
  }
  return coeffs.every(Number.isFinite) ? { coeffs, rss } : null;
}

// ---------------------------------------------------------------------------------------
// Butler–Volmer overpotential

/** x solving y = e^(αx) − e^(−(1−α)x) (dimensionless overpotential of one interface). */
export function bvDimensionlessOverpotential(y: number, alpha: number): number {
  if (y === 0) return 0;
  if (alpha === 0.5) return 2 * Math.asinh(y / 2);
  if (y < 0) return -solvePositive(-y, 1 - alpha);
  return solvePositive(y, alpha);
}

// Newton's method for y > 0 from the documented starting value; exponents capped at ±80, x ≥ 0.
function solvePositive(y: number, alpha: number): number {
  const a = alpha < 0.005 ? 0.005 : alpha > 0.995 ? 0.995 : alpha;
  const b = 1 - a;
  let x: number;
  if (y <= 1.5) {
    const d = 1 + 0.5 * (2 * a - 1) * y;
    x = y / (d > 0.25 ? d : 0.25);
  } else {
    x = Math.log(y + Math.pow(y, -b / a)) / a;
    if (!(x >= 0) || !Number.isFinite(x)) x = Math.log(1 + y) / a;
  }
  for (let k = 0; k < 16; k++) {
    let pa = a * x;
    let pb = -b * x;
    if (pa > 80) pa = 80;
    else if (pa < -80) pa = -80;
    if (pb > 80) pb = 80;
    else if (pb < -80) pb = -80;
    const ea = Math.exp(pa);
    const eb = Math.exp(pb);
    let next = x - (ea - eb - y) / (a * ea + b * eb);
    if (!(next >= 0)) next = 0;
    const step = next > x ? next - x : x - next;
    x = next;
    if (step <= 1e-13 * (1 + x)) break;
  }
  return x;
}

// ---------------------------------------------------------------------------------------

interface Pt {
  i: number;
  E: number;
  j: number;
}

interface WindowFit {
  slope: number;
  intercept: number;
  r2: number;
  from: number;
  to: number;
}

// Fit of |η| against log10|j| over [from, to] of the branch points by prefix sums.
function prefixFit(pre: Prefix, from: number, to: number): WindowFit | null {
  const n = to - from + 1;
  if (n < 5) return null;
  const sx = pre.sx[to + 1] - pre.sx[from];
  const sy = pre.sy[to + 1] - pre.sy[from];
  const sxx = pre.sxx[to + 1] - pre.sxx[from] - (sx * sx) / n;
  const syy = pre.syy[to + 1] - pre.syy[from] - (sy * sy) / n;
  const sxy = pre.sxy[to + 1] - pre.sxy[from] - (sx * sy) / n;
  if (sxx <= 1e-20 || syy <= 1e-24) return null;
  const slope = sxy / sxx;
  const intercept = (sy - slope * sx) / n;
  const r2 = Math.max(0, Math.min(1, (sxy * sxy) / (sxx * syy)));
  return { slope, intercept, r2, from, to };
}

interface Prefix {
  sx: Float64Array;
  sy: Float64Array;
  sxx: Float64Array;
  syy: Float64Array;
  sxy: Float64Array;
}

function prefixes(x: number[], y: number[]): Prefix {
  const n = x.length;
  const p: Prefix = {
    sx: new Float64Array(n + 1),
    sy: new Float64Array(n + 1),
    sxx: new Float64Array(n + 1),
    syy: new Float64Array(n + 1),
    sxy: new Float64Array(n + 1),
  };
  for (let i = 0; i < n; i++) {
    p.sx[i + 1] = p.sx[i] + x[i];
    p.sy[i + 1] = p.sy[i] + y[i];
    p.sxx[i + 1] = p.sxx[i] + x[i] * x[i];
    p.syy[i + 1] = p.syy[i] + y[i] * y[i];
    p.sxy[i + 1] = p.sxy[i] + x[i] * y[i];
  }
  return p;
}

interface BranchPts {
  eta: number[]; // |η| mV ascending
  logj: number[];
  idx: number[];
}

function windowSearch(bp: BranchPts, floor: number, minDlog: number, minDeta: number, minR2: number): WindowFit | null {
  const n = bp.eta.length;
  if (n < 5) return null;
  const pre = prefixes(bp.logj, bp.eta);
  const stride = Math.ceil(n / 96);
  const pos: number[] = [];
  for (let p = 0; p < n; p += stride) pos.push(p);
  if (pos[pos.length - 1] !== n - 1) pos.push(n - 1);
  let best: WindowFit | null = null;
  let bestScore = -Infinity;
  for (let a = 0; a < pos.length; a++) {
    for (let b = a + 1; b < pos.length; b++) {
      const from = pos[a];
      const to = pos[b];
      if (to - from < 4) continue;
      const dlog = Math.abs(bp.logj[to] - bp.logj[from]);
      const deta = bp.eta[to] - bp.eta[from];
      if (dlog < minDlog || deta < minDeta) continue;
      const fit = prefixFit(pre, from, to);
      if (!fit || !(fit.slope > 10 && fit.slope <= 900) || fit.r2 < minR2) continue;
      const score = 2.2 * fit.r2 + 0.45 * Math.min(dlog, 1.2) + 0.25 * Math.min(deta / 50, 1.2) + 0.25 * Math.min(bp.eta[from] / Math.max(floor, 30), 1.2);
      if (score > bestScore) {
        bestScore = score;
        best = fit;
      }
    }
  }
  if (!best) return null;
  const re = linearFit(bp.logj.slice(best.from, best.to + 1), bp.eta.slice(best.from, best.to + 1));
  if (!re || !(re.slope > 10 && re.slope <= 900) || re.rSquared < minR2 - 0.01) return null;
  return { slope: re.slope, intercept: re.intercept, r2: re.rSquared, from: best.from, to: best.to };
}

function subset(bp: BranchPts, keep: (eta: number) => boolean): BranchPts {
  const out: BranchPts = { eta: [], logj: [], idx: [] };
  bp.eta.forEach((e, k) => {
    if (keep(e)) {
      out.eta.push(e);
      out.logj.push(bp.logj[k]);
      out.idx.push(bp.idx[k]);
    }
  });
  return out;
}

export function analyzeSymmetricCell(input: SymmetricCellInput): SymmetricCellResult {
  const warnings: string[] = [];
  const warningMessages: string[] = [];
  const warn = (code: string, msg: string) => {
    if (warnings.includes(code)) return;
    warnings.push(code);
    warningMessages.push(msg);
  };
  const result = (summary: SymmetricCellSummary | null, inWindow: number[] = [], errorCode: string | null = null): SymmetricCellResult => ({
    summary,
    inTafelWindowIndices: inWindow,
    errorCode,
    errorMessage: errorCode ? SYMMETRIC_ERRORS[errorCode] : null,
    warningCodes: warnings,
    warningMessages,
  });
  const nAll = Math.min(input.potentialV.length, input.jMaCm2.length);
  const area = input.areaCm2;
  const T = input.tempK;
  if (nAll < 6 || (area !== null && !(area > 0)) || !(T > 0)) return result(null);
  const h = input.lprHalfWindowMv;
  if (!Number.isFinite(h) || h <= 0) return result(null, [], 'invalid_lpr_window');
  const mMin = input.manualEtaMinMv;
  const mMax = input.manualEtaMaxMv;
  const hasMin = mMin !== null && mMin !== undefined;
  const hasMax = mMax !== null && mMax !== undefined;
  if (
    (hasMin && (!Number.isFinite(mMin) || (mMin as number) < 0)) ||
    (hasMax && (!Number.isFinite(mMax) || (mMax as number) <= 0)) ||
    (hasMin && hasMax && (mMax as number) <= (mMin as number))
  ) {
    return result(null, [], 'invalid_manual_tafel_window');
  }
  const pts: Pt[] = [];
  for (let i = 0; i < nAll; i++) {
    const E = input.potentialV[i];
    const j = input.jMaCm2[i];
    if (Number.isFinite(E) && Number.isFinite(j)) pts.push({ i, E, j });
  }
  if (pts.length < 6) return result(null);
  if (!pts.some((p) => p.j < -1e-9) || !pts.some((p) => p.j > 1e-9)) return result(null, [], 'missing_zero_current_crossing');
  for (let k = 1; k < pts.length; k++) {
    if (pts[k].E < pts[k - 1].E) {
      pts.sort((a, b) => a.E - b.E || a.i - b.i);
      break;
    }
  }
  const spanV = pts[pts.length - 1].E - pts[0].E;
  if (spanV < 0.004) return result(null, [], 'degenerate_potential_span');
  const zero = findZeroCurrentPotential(
    pts.map((p) => ({ E: p.E, s: p.j })),
    true,
  );
  if (!zero) return result(null, [], 'inverted_zero_current_slope');
  const E0 = zero.potential;
  const n = Number.isFinite(input.electronNumberN) && input.electronNumberN >= 1 ? Math.round(input.electronNumberN) : 1;
  const b = input.twoElectrodeSeries ? 2 : 1;
  const VT = (GAS_CONSTANT * T) / (n * FARADAY);
  const S = b * VT * 1000;
  const C = 2 * S;

  // LPR
  let rpLin: number | null = null;
  let rp: number | null = null;
  let lprR2: number | null = null;
  let j0Lpr: number | null = null;
  const limit = lprLinearLimitMv(T - ZERO_CELSIUS_K, n, input.twoElectrodeSeries);
  let lprPts: Pt[] = [];
  if (h > limit) {
    warn(
      'lpr_window_exceeds_linear_regime',
      `LPR 请求半窗 ±${fixed(h, 1)} mV 超出当前体系微极化线性上限 (±${limit} mV)，已停用线性 Rp / j₀,LPR 以防指数弯曲偏差，请收窄 LPR 半窗或采用耦合 j₀,BV。`,
    );
  } else {
    const inWin = pts.filter((p) => Math.abs(p.E - E0) <= h / 1000 + 1e-9);
    let exBelow = 0;
    let exAbove = 0;
    for (const p of inWin) {
      if (p.E < E0 - 1e-6) exBelow = Math.max(exBelow, E0 - p.E);
      if (p.E > E0 + 1e-6) exAbove = Math.max(exAbove, p.E - E0);
    }
    const r = Math.min(exBelow, exAbove);
    if (exBelow > 0 && exAbove > 0) {
      if (b === 1) lprPts = inWin;
      else if (r >= 0.0015) lprPts = inWin.filter((p) => Math.abs(p.E - E0) <= r + 1e-12);
    }
    const both = lprPts.some((p) => p.E < E0 - 1e-6) && lprPts.some((p) => p.E > E0 + 1e-6);
    if (both && lprPts.length >= 3) {
      const x = lprPts.map((p) => p.j / 1000);
      const y = lprPts.map((p) => p.E);
      const fit = linearFit(x, y);
      if (fit && fit.slope > 0) {
        if (fit.rSquared < 0.98) warn('lpr_low_linearity', `LPR 区间线性度偏低 (R² = ${fixed(fit.rSquared, 4)} < 0.98)，已停用线性 Rp / j₀,LPR。`);
        else {
          rpLin = fit.slope;
          lprR2 = fit.rSquared;
        }
      }
    }
    if (rpLin !== null) {
      let refined = rpLin;
      if (lprPts.length >= 5) {
        let scale = 1e-9;
        for (const p of lprPts) scale = Math.max(scale, Math.abs(p.j / 1000));
        const xs = lprPts.map((p) => p.j / 1000 / scale);
        const ys = lprPts.map((p) => p.E - E0);
        const ok = (t: number) => t >= 0.4 * rpLin! && t <= 2.5 * rpLin!;
        const lin = polyFit(xs, ys, 1);
        const cubic = (prevRss: number, k: number) => {
          const c3 = polyFit(xs, ys, 3);
          if (!c3) return null;
          const t = c3.coeffs[1] / scale;
          if (!ok(t)) return null;
          const f = (prevRss - c3.rss) / k / Math.max(1e-30, c3.rss / (lprPts.length - 4));
          return f >= 4 || prevRss <= 1e-24 ? t : null;
        };
        if (b === 1) {
          const q = polyFit(xs, ys, 2);
          let prevRss = lin ? lin.rss : Infinity;
          let k = 2;
          if (q && ok(q.coeffs[1] / scale)) {
            refined = q.coeffs[1] / scale;
            prevRss = q.rss;
            k = 1;
          }
          if (lprPts.length >= 7) {
            const t = cubic(prevRss, k);
            if (t !== null) refined = t;
          }
        } else if (lprPts.length >= 6 && lin) {
          const t = cubic(lin.rss, 2);
          if (t !== null) refined = t;
        }
      }
      rp = refined;
      j0Lpr = S / rp;
    }
  }

  // Tafel tangents
  const anodic: BranchPts = { eta: [], logj: [], idx: [] };
  const cathodic: BranchPts = { eta: [], logj: [], idx: [] };
  let B = 0;
  for (const p of pts) {
    const eta = (p.E - E0) * 1000;
    B = Math.max(B, Math.abs(eta));
    if (eta > 1 && p.j > 1e-6) {
      anodic.eta.push(eta);
      anodic.logj.push(Math.log10(p.j));
      anodic.idx.push(p.i);
    } else if (eta < -1 && p.j < -1e-6) {
      cathodic.eta.push(-eta);
      cathodic.logj.push(Math.log10(-p.j));
      cathodic.idx.push(p.i);
    }
  }
  const sortBranch = (bp: BranchPts): BranchPts => {
    const order = bp.eta.map((_, k) => k).sort((a, c) => bp.eta[a] - bp.eta[c]);
    return { eta: order.map((k) => bp.eta[k]), logj: order.map((k) => bp.logj[k]), idx: order.map((k) => bp.idx[k]) };
  };
  const branches = { anodic: sortBranch(anodic), cathodic: sortBranch(cathodic) };
  const manual = hasMin || hasMax;
  let manualLow = false;
  const tangentFits: Record<'anodic' | 'cathodic', { fit: WindowFit; bp: BranchPts } | null> = { anodic: null, cathodic: null };
  for (const key of ['anodic', 'cathodic'] as const) {
    const bp = branches[key];
    if (manual) {
      if (bp.eta.length < 4) continue;
      const lo = hasMin ? (mMin as number) : 0;
      const hi = hasMax ? (mMax as number) : Infinity;
      const sub = subset(bp, (e) => e >= lo && e <= hi);
      if (sub.eta.length < 3) continue;
      const fit = linearFit(sub.logj, sub.eta);
      if (!fit || !(fit.slope > 5 && fit.slope <= 1500) || fit.rSquared < 0.9) {
        manualLow = true;
        continue;
      }
      tangentFits[key] = { fit: { slope: fit.slope, intercept: fit.intercept, r2: fit.rSquared, from: 0, to: sub.eta.length - 1 }, bp: sub };
      continue;
    }
    const floor = 1.5 * S;
    const main = subset(bp, (e) => e >= floor && e <= 450);
    let chosen: { fit: WindowFit; bp: BranchPts } | null = null;
    if (main.eta.length >= 5) {
      const w = windowSearch(main, floor, 0.2, 20, 0.92);
      if (w) chosen = { fit: w, bp: main };
      else {
        const all = linearFit(main.logj, main.eta);
        if (all && all.slope > 10 && all.slope <= 900 && all.rSquared >= 0.9)
          chosen = { fit: { slope: all.slope, intercept: all.intercept, r2: all.rSquared, from: 0, to: main.eta.length - 1 }, bp: main };
      }
    }
    if (!chosen) {
      const low = subset(bp, (e) => e >= 8);
      const w = windowSearch(low, 8, 0.2, 8, 0.88) ?? windowSearch(low, 8, 0.12, 6, 0.85);
      if (w) chosen = { fit: w, bp: low };
    }
    tangentFits[key] = chosen;
  }
  if (manualLow) warn('manual_tafel_low_linearity', '手动切线过电位窗口内对数电流线性度不足 (R² < 0.90)，已拒绝非线性切线外推。');
  const inWindow: number[] = [];
  const tangents: TafelTangent[] = [];
  const info: Record<'anodic' | 'cathodic', { slope: number; r2: number; logJ0: number; j0: number | null; etaStart: number; etaEnd: number } | null> = {
    anodic: null,
    cathodic: null,
  };
  for (const key of ['anodic', 'cathodic'] as const) {
    const t = tangentFits[key];
    if (!t) continue;
    const { fit, bp } = t;
    for (let k = fit.from; k <= fit.to; k++) inWindow.push(bp.idx[k]);
    const logJ0 = -fit.intercept / fit.slope;
    const j0 = logJ0 > -12 && logJ0 < 8 ? 10 ** logJ0 : null;
    info[key] = { slope: fit.slope, r2: fit.r2, logJ0, j0, etaStart: bp.eta[fit.from], etaEnd: bp.eta[fit.to] };
  }
  let intersection: { eV: number; log10J: number } | null = null;
  let j0Tafel: number | null = null;
  const ia = info.anodic;
  const ic = info.cathodic;
  if (ia && ic && ia.j0 !== null && ic.j0 !== null) {
    const etaStar = ((ic.logJ0 - ia.logJ0) * ia.slope * ic.slope) / (ia.slope + ic.slope);
    const logJ = ia.logJ0 + etaStar / ia.slope;
    if (Math.abs(etaStar) <= Math.min(45, 0.45 * B, ia.etaEnd, ic.etaEnd) && logJ > -12 && logJ < 8) {
      intersection = { eV: E0 + etaStar / 1000, log10J: logJ };
      j0Tafel = 10 ** logJ;
    }
  }
  for (const key of ['anodic', 'cathodic'] as const) {
    const t = info[key];
    if (!t) continue;
    const sgn = key === 'anodic' ? 1 : -1;
    const start = intersection ?? { eV: E0, log10J: t.logJ0 };
    tangents.push({
      branch: key,
      slopeMvPerDec: t.slope,
      rSquared: t.r2,
      j0ExtrapolatedMaCm2: t.j0,
      log10J0AtE0: t.logJ0,
      windowEtaMinMv: t.etaStart,
      windowEtaMaxMv: t.etaEnd,
      eStartV: start.eV,
      log10JStart: start.log10J,
      eEndV: E0 + (sgn * t.etaEnd) / 1000,
      log10JEnd: t.logJ0 + t.etaEnd / t.slope,
    });
  }

  // Coupled Butler–Volmer fit
  const bv = butlerVolmerFit(pts, E0, VT, b, S, [j0Lpr, j0Tafel, ia?.j0 ?? null, ic?.j0 ?? null], h);
  let j0Bv: number | null = null;
  let bvR2: number | null = null;
  let bvAlpha: number | null = null;
  let lprRms: number | null = null;
  if (bv) {
    if (bv.passed) {
      j0Bv = bv.j0;
      bvR2 = bv.r2;
      bvAlpha = bv.alpha;
      lprRms = bv.lprRms;
    } else
      warn(
        'bv_full_curve_rejected',
        '全曲线耦合 Butler-Volmer 拟合未通过（全局或外段分箱电位残差超限），外侧高过电位段可能受浓差传质塌陷或欧姆压降影响，已回退微极化 j₀,LPR。',
      );
  }

  // Recommendation
  let bvAccepted = j0Bv !== null;
  if (j0Bv !== null && j0Lpr !== null && lprRms !== null && lprRms > clamp(0.02 * h, 0.25, 0.6) && Math.abs(Math.log(j0Bv / j0Lpr)) > Math.log(1.2)) {
    warn(
      'bv_lpr_divergence',
      `全区 BV 拟合 j₀,BV (${fixed(j0Bv, 3)}) 与微极化 j₀,LPR (${fixed(j0Lpr, 3)}) 偏差超过 20%，高过电位区可能受浓差传质或界面膜演变影响。`,
    );
    bvAccepted = false;
  }
  const tafelGood = intersection !== null && ia !== null && ic !== null && ia.r2 >= 0.95 && ic.r2 >= 0.95;
  if (!bvAccepted && j0Tafel !== null && j0Lpr !== null && Math.abs(Math.log(j0Tafel / j0Lpr)) > Math.log(1.2)) {
    warn(
      'tafel_lpr_divergence',
      `切线外推 j₀,Tafel (${fixed(j0Tafel, 3)}) 与微极化 j₀,LPR (${fixed(j0Lpr, 3)}) 偏差超过 20%（中低过电位耦合区反反应项截断或高过电位失真），推荐以 j₀,LPR 为准。`,
    );
  }
  const tafelQualifies =
    j0Tafel !== null &&
    ia !== null &&
    ic !== null &&
    Math.min(ia.etaStart, ic.etaStart) >= 5.2 * S &&
    Math.min(ia.etaStart / ia.slope, ic.etaStart / ic.slope) >= 1.15 &&
    ia.r2 >= 0.98 &&
    ic.r2 >= 0.98;
  let method: 'bv' | 'lpr' | 'tafel' | null = null;
  let recommended: number | null = null;
  if (bvAccepted) {
    method = 'bv';
    recommended = j0Bv;
  } else if (j0Lpr !== null) {
    method = 'lpr';
    recommended = j0Lpr;
  } else if (tafelQualifies && tafelGood) {
    method = 'tafel';
    recommended = j0Tafel;
  }
  let note: string;
  const tangentCount = (ia ? 1 : 0) + (ic ? 1 : 0);
  if (B >= C && intersection) {
    note = `扫描半幅 ${fixed(B, 0)} mV ≥ 解耦阈值 ${fixed(C, 0)} mV：已同时给出耦合 Butler-Volmer 精确解 j₀,BV、双支切线交点 j₀,Tafel 与微极化 j₀,LPR（α=0.5 理论表观斜率约 ${fixed(b * 2 * LN10 * VT * 1000, 0)} mV·dec⁻¹）。`;
  } else if (B >= C && tangentCount === 1) {
    note = '当前切线过电位窗口仅单侧分支有效，无法构成阴阳双支切线交点 j₀,Tafel（已置空），请采用耦合 j₀,BV / j₀,LPR 或调整对称电位窗口。';
  } else if (B >= C) {
    note = '未能提取单调高过电位双支切线交点，请核查溶液电阻 iRu 补偿是否过量引发电压回折，或手动指定 |ΔE| 切线窗口。';
  } else {
    note = `扫描半幅 ${fixed(B, 0)} mV < 解耦阈值 ${fixed(C, 0)} mV，处于微极化耦合区（直接切线外推 j₀,Tafel 会受反反应项截断偏低），推荐采用微极化 j₀,LPR = ${b}RT/(nF·Rp) 或耦合 BV 拟合；若需严格高过电位直线外推建议扫至 ±${Math.ceil((1.8 * C) / 10) * 10} mV。`;
  }
  const summary: SymmetricCellSummary = {
    eZeroV: E0,
    electronNumberN: n,
    seriesInterfaceFactor: b,
    rpOhmCm2: rp,
    rpRawOhm: rp !== null && area !== null ? rp / area : null,
    lprRSquared: lprR2,
    j0LprMaCm2: j0Lpr,
    j0BvMaCm2: j0Bv,
    bvRSquared: bvR2,
    bvAlpha,
    anodicSlopeMvPerDec: ia?.slope ?? null,
    cathodicSlopeMvPerDec: ic?.slope ?? null,
    anodicRSquared: ia?.r2 ?? null,
    cathodicRSquared: ic?.r2 ?? null,
    j0TafelAnodicMaCm2: ia?.j0 ?? null,
    j0TafelCathodicMaCm2: ic?.j0 ?? null,
    j0TafelMeanMaCm2: j0Tafel,
    anodicWindowEtaMv: ia ? [ia.etaStart, ia.etaEnd] : null,
    cathodicWindowEtaMv: ic ? [ic.etaStart, ic.etaEnd] : null,
    maxOverpotentialSpanMv: B,
    decouplingThresholdMv: C,
    recommendedJ0Method: method,
    recommendedJ0MaCm2: recommended,
    regimeNote: note,
    tangents,
    tangentIntersection: intersection,
  };
  if (method === null)
    return {
      ...result(
        summary,
        inWindow.sort((a, c) => a - c),
        'no_valid_symmetric_j0',
      ),
    };
  return result(
    summary,
    inWindow.sort((a, c) => a - c),
  );
}

interface BvOutcome {
  passed: boolean;
  j0: number;
  alpha: number;
  r2: number;
  lprRms: number;
}

function binEnds(set: Pt[], bins: number): Pt[] {
  if (set.length <= 2 * bins) return set;
  const lo = set[0].E;
  const hi = set[set.length - 1].E;
  const width = (hi - lo) / bins;
  const first = new Array<number>(bins).fill(-1);
  const last = new Array<number>(bins).fill(-1);
  set.forEach((p, k) => {
    const bin = width > 0 ? Math.min(bins - 1, Math.floor((p.E - lo) / width)) : 0;
    if (first[bin] < 0) first[bin] = k;
    last[bin] = k;
  });
  const keep = new Set<number>();
  for (let q = 0; q < bins; q++) {
    if (first[q] >= 0) keep.add(first[q]);
    if (last[q] >= 0) keep.add(last[q]);
  }
  return set.filter((_, k) => keep.has(k));
}

/** Butler–Volmer fit of E − E₀ = η(j) for ln j₀ and α; null when there are too few points. */
export function butlerVolmerFit(pts: Pt[], E0: number, VT: number, b: number, S: number, starts: Array<number | null>, hMv: number): BvOutcome | null {
  const reduced = binEnds(pts, 80);
  if (reduced.length < 6) return null;
  const coarse = binEnds(reduced, 28);
  const alphaMax = b === 2 ? 0.5 : 0.99;
  const prep = (set: Pt[]) => ({ y: Float64Array.from(set, (p) => p.E - E0), j: Float64Array.from(set, (p) => p.j) });
  const ssTot = (y: Float64Array) => {
    let m = 0;
    for (const v of y) m += v;
    m /= y.length;
    let s = 0;
    for (const v of y) s += (v - m) ** 2;
    return s;
  };
  const R = prep(reduced);
  const Cs = prep(coarse);
  const ssRed = ssTot(R.y);
  const eta = (j: number, j0: number, alpha: number) => {
    const y = j / j0;
    return b === 1 ? VT * bvDimensionlessOverpotential(y, alpha) : VT * (bvDimensionlessOverpotential(y, alpha) + bvDimensionlessOverpotential(y, 1 - alpha));
  };
  const rss = (set: { y: Float64Array; j: Float64Array }, lnJ0: number, alpha: number) => {
    const inv = Math.exp(-lnJ0);
    const yv = set.y;
    const jv = set.j;
    let s = 0;
    if (b === 1) {
      for (let k = 0; k < yv.length; k++) {
        const r = yv[k] - VT * bvDimensionlessOverpotential(jv[k] * inv, alpha);
        s += r * r;
      }
    } else if (alpha === 0.5) {
      for (let k = 0; k < yv.length; k++) {
        const r = yv[k] - VT * 4 * Math.asinh((jv[k] * inv) / 2);
        s += r * r;
      }
    } else {
      const other = 1 - alpha;
      for (let k = 0; k < yv.length; k++) {
        const y = jv[k] * inv;
        let x = 0;
        if (y > 0) x = solvePositive(y, alpha) + solvePositive(y, other);
        else if (y < 0) x = -(solvePositive(-y, other) + solvePositive(-y, alpha));
        const r = yv[k] - VT * x;
        s += r * r;
      }
    }
    return s;
  };
  const objective = (set: { y: Float64Array; j: Float64Array }, lnJ0: number, alpha: number) => rss(set, lnJ0, alpha) + 1e-11 * ssRed * (alpha - 0.5) ** 2;
  let estimate = 0.5;
  let bestGap = Infinity;
  for (const p of reduced) {
    const e = Math.abs((p.E - E0) * 1000);
    if (e > 2 && Math.abs(p.j) > 1e-6 && Math.abs(e - S) < bestGap) {
      bestGap = Math.abs(e - S);
      estimate = (S / e) * Math.abs(p.j);
    }
  }
  const firstStart = starts.find((s) => s !== null && Number.isFinite(s) && s > 0) ?? estimate;
  const start = Math.log(Math.max(1e-6, firstStart));
  const alphas =
    b === 2
      ? [0.015, 0.03, 0.05, 0.08, 0.1, 0.12, 0.16, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5]
      : [0.015, 0.03, 0.06, 0.1, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5, 0.6, 0.7, 0.75, 0.8, 0.85, 0.9, 0.94, 0.97, 0.985];
  let bestL = start;
  let bestA = 0.5;
  let bestV = objective(Cs, start, 0.5);
  for (const a of alphas) {
    for (let k = -20; k <= 20; k++) {
      const l = start + 0.16 * k;
      const v = objective(Cs, l, a);
      if (v < bestV) {
        bestV = v;
        bestL = l;
        bestA = a;
      }
    }
  }
  bestV = objective(R, bestL, bestA);
  const steps: Array<[number, number]> = [
    [0.06, 0.03],
    [0.02, 0.01],
    [0.006, 0.003],
    [0.0015, 0.0008],
    [0.0004, 0.0002],
  ];
  const dirs: Array<[number, number]> = [
    [1, 0],
    [-1, 0],
    [0, 1],
    [0, -1],
    [1, 1],
    [1, -1],
    [-1, 1],
    [-1, -1],
  ];
  for (const [dl, da] of steps) {
    for (let sweep = 0; sweep < 16; sweep++) {
      let improved = false;
      for (const [u, w] of dirs) {
        const l = bestL + u * dl;
        const a = clamp(bestA + w * da, 0.01, alphaMax);
        const v = objective(R, l, a);
        if (v < bestV - 1e-22) {
          bestV = v;
          bestL = l;
          bestA = a;
          improved = true;
        }
      }
      if (!improved) break;
    }
  }
  // Full check on all points.
  const j0 = Math.exp(bestL);
  const all = prep(pts);
  const resid = Array.from(all.y, (y, k) => y - eta(all.j[k], j0, bestA));
  const ssAll = ssTot(all.y);
  let rssAll = 0;
  let maxAbs = 0;
  for (const r of resid) {
    rssAll += r * r;
    maxAbs = Math.max(maxAbs, Math.abs(r));
  }
  const r2 = ssAll > 0 ? 1 - rssAll / ssAll : 0;
  const rmsMv = Math.sqrt(rssAll / resid.length) * 1000;
  const spanMv = (pts[pts.length - 1].E - pts[0].E) * 1000;
  const lo = pts[0].E;
  const width = (pts[pts.length - 1].E - lo) / 20;
  const binSum = new Float64Array(20);
  const binN = new Float64Array(20);
  pts.forEach((p, k) => {
    const bin = width > 0 ? Math.min(19, Math.floor((p.E - lo) / width)) : 0;
    binSum[bin] += resid[k] ** 2;
    binN[bin] += 1;
  });
  let maxBinRms = 0;
  for (let q = 0; q < 20; q++) if (binN[q] > 0) maxBinRms = Math.max(maxBinRms, Math.sqrt(binSum[q] / binN[q]) * 1000);
  const lprIdx: number[] = [];
  pts.forEach((p, k) => {
    if (Math.abs(p.E - E0) <= hMv / 1000 + 1e-9) lprIdx.push(k);
  });
  const use = lprIdx.length >= 3 ? lprIdx : resid.map((_, k) => k);
  let lprSum = 0;
  for (const k of use) lprSum += resid[k] ** 2;
  const lprRms = Math.sqrt(lprSum / use.length) * 1000;
  const boundAlpha = bestA <= 0.0105 || (b === 1 && bestA >= alphaMax - 0.0005);
  const passed =
    r2 >= 0.99 &&
    rmsMv <= clamp(0.02 * spanMv, 0.4, 4) &&
    maxBinRms <= clamp(0.04 * spanMv, 1, 8) &&
    maxAbs * 1000 <= clamp(0.08 * spanMv, 2.5, 18) &&
    !boundAlpha;
  return { passed, j0, alpha: bestA, r2, lprRms };
}
