// Incremental capacity (dQ/dV) and differential voltage (dV/dQ) of one branch: the CV tail is
// stripped, the voltage is resampled monotonically, the bin widens over a coarse voltage ADC,
// and the derivative is a Savitzky–Golay one on a uniform grid; peaks with width and area.
import type { CyclingBranch, CyclingPolarity, IcaDvaCurve, IcaPeak, IcaQcFlag } from './types';
import { detectCvHoldTail, voltageQuantum } from './dataset';

export interface MonotoneResult {
  x: number[];
  y: number[];
  reversal: boolean;
}

/** Points with strictly increasing x: runs within d are averaged, dips below the maximum skipped. */
export function monotoneResample(
  x: ArrayLike<number>,
  y: ArrayLike<number>,
  runTolerance: number,
  reversalTolerance: number = Infinity,
): MonotoneResult {
  const n = Math.min(x.length, y.length);
  if (n === 0) return { x: [], y: [], reversal: false };
  const ox = [x[0]];
  const oy = [y[0]];
  let runMax = x[0];
  let reversal = false;
  let i = 1;
  while (i < n - 1) {
    const xi = x[i];
    if (xi < runMax - reversalTolerance) reversal = true;
    if (xi <= runMax + runTolerance) {
      i++;
      continue;
    }
    let sx = 0;
    let sy = 0;
    let count = 0;
    let j = i;
    let localMax = xi;
    while (j < n - 1 && Math.abs(x[j] - xi) <= runTolerance) {
      sx += x[j];
      sy += y[j];
      if (x[j] > localMax) localMax = x[j];
      count++;
      j++;
    }
    const mx = sx / count;
    if (mx > ox[ox.length - 1] + 1e-12) {
      ox.push(mx);
      oy.push(sy / count);
    }
    if (localMax > runMax) runMax = localMax;
    i = j;
  }
  if (n > 1) {
    const xl = x[n - 1];
    if (xl > ox[ox.length - 1]) {
      ox.push(xl);
      oy.push(y[n - 1]);
    } else if (ox.length >= 2) {
      oy[oy.length - 1] = y[n - 1];
    }
  }
  return { x: ox, y: oy, reversal };
}

export interface SgDerivative {
  derivative: number[];
  window: number;
  clamped: boolean;
}

const SG_WINDOWS = [5, 7, 9, 11, 15, 21];

function solve3(a: number[][], b: number[]): number[] | null {
  const m = a.map((row, i) => [...row, b[i]]);
  for (let c = 0; c < 3; c++) {
    let p = c;
    for (let r = c + 1; r < 3; r++) if (Math.abs(m[r][c]) > Math.abs(m[p][c])) p = r;
    if (Math.abs(m[p][c]) < 1e-12) return null;
    [m[c], m[p]] = [m[p], m[c]];
    for (let r = 0; r < 3; r++) {
      if (r === c) continue;
      const f = m[r][c] / m[c][c];
      for (let k = c; k < 4; k++) m[r][k] -= f * m[c][k];
    }
  }
  return [m[0][3] / m[0][0], m[1][3] / m[1][1], m[2][3] / m[2][2]];
}

/** Linear coefficient (per index) of a least-squares quadratic through points [from, to) around `at`. */
function edgeSlope(values: ArrayLike<number>, from: number, to: number, at: number): number | null {
  const s = [0, 0, 0, 0, 0];
  const t = [0, 0, 0];
  for (let i = from; i < to; i++) {
    const u = i - at;
    let p = 1;
    for (let k = 0; k < 5; k++) {
      s[k] += p;
      if (k < 3) t[k] += p * values[i];
      p *= u;
    }
  }
  const sol = solve3(
    [
      [s[0], s[1], s[2]],
      [s[1], s[2], s[3]],
      [s[2], s[3], s[4]],
    ],
    t,
  );
  return sol === null ? null : sol[1];
}

/** First derivative on a uniform grid of step h; the window is 5, 7, 9, 11, 15 or 21 (else 9). */
export function savitzkyGolayDerivative(values: ArrayLike<number>, h: number, window: number): SgDerivative {
  const n = values.length;
  if (n < 2 || !(h > 0) || !Number.isFinite(h)) return { derivative: new Array(n).fill(0), window: 0, clamped: true };
  if (n === 2) {
    const d = (values[1] - values[0]) / h;
    return { derivative: [d, d], window: 2, clamped: true };
  }
  const requested = SG_WINDOWS.includes(window) ? window : 9;
  const largestOdd = n % 2 === 1 ? n : n - 1;
  const eff = Math.max(3, Math.min(requested, largestOdd));
  const u = (eff - 1) / 2;
  const norm = (h * u * (u + 1) * (2 * u + 1)) / 3;
  const out = new Array<number>(n).fill(0);
  for (let i = u; i < n - u; i++) {
    let s = 0;
    for (let k = 1; k <= u; k++) s += k * (values[i + k] - values[i - k]);
    out[i] = s / norm;
  }
  const central = (i: number) => {
    const a = Math.max(0, i - 1);
    const b = Math.min(n - 1, i + 1);
    return (values[b] - values[a]) / ((b - a) * h);
  };
  for (let i = 0; i < u; i++) {
    const s = edgeSlope(values, 0, eff, i);
    out[i] = s === null ? central(i) : s / h;
  }
  for (let i = n - u; i < n; i++) {
    const s = edgeSlope(values, n - eff, n, i);
    out[i] = s === null ? central(i) : s / h;
  }
  return { derivative: out, window: eff, clamped: eff !== requested };
}

export interface FoundPeak {
  index: number;
  voltageV: number;
  height: number;
  sign: number;
  fwhmMv: number | null;
  area: number;
}

/** Peaks of |y| on a uniform voltage grid, at least max(8 mV, 2 bins) apart, by voltage. */
export function findIcaPeaks(
  grid: readonly number[],
  y: readonly number[],
  step: number,
  effectiveBinMv: number,
  prominenceRatio: number,
): FoundPeak[] {
  const n = Math.min(grid.length, y.length);
  if (n < 5) return [];
  const a = y.slice(0, n).map((v) => Math.abs(v));
  let maxA = 0;
  for (const v of a) if (v > maxA) maxA = v;
  if (!(maxA > 1e-12)) return [];
  const ratio = Number.isFinite(prominenceRatio) ? Math.max(0.01, prominenceRatio) : 0.04;
  const minProm = Math.max(maxA * ratio, 1e-9);
  const candidates: { index: number; prominence: number }[] = [];
  let i = 1;
  while (i < n - 1) {
    let j = i;
    while (j + 1 < n - 1 && Math.abs(a[j + 1] - a[i]) <= 1e-12) j++;
    const left = a[i - 1];
    const right = a[j + 1];
    if (left < a[i] - 1e-12 && right < a[i] - 1e-12) {
      const h = a[i];
      let lmin = h;
      for (let k = i - 1; k >= 0 && a[k] <= h; k--) lmin = Math.min(lmin, a[k]);
      let rmin = h;
      for (let k = j + 1; k < n && a[k] <= h; k++) rmin = Math.min(rmin, a[k]);
      const prominence = h - Math.max(lmin, rmin);
      if (prominence >= minProm) candidates.push({ index: Math.floor((i + j) / 2), prominence });
    }
    i = j + 1;
  }
  candidates.sort((p, q) => a[q.index] - a[p.index]);
  const minSep = Math.max(8, 2 * effectiveBinMv) / 1000;
  const kept: { index: number; prominence: number }[] = [];
  for (const c of candidates) {
    if (kept.every((k) => Math.abs(grid[k.index] - grid[c.index]) > minSep)) kept.push(c);
  }
  kept.sort((p, q) => grid[p.index] - grid[q.index]);
  const valleys: number[] = [0];
  for (let k = 1; k < kept.length; k++) {
    let lo = kept[k - 1].index;
    for (let m = kept[k - 1].index; m <= kept[k].index; m++) if (a[m] < a[lo]) lo = m;
    valleys.push(lo);
  }
  valleys.push(n - 1);
  return kept.map((p, k) => {
    const idx = p.index;
    let v = grid[idx];
    let height = a[idx];
    if (idx > 0 && idx < n - 1) {
      const denom = a[idx - 1] - 2 * a[idx] + a[idx + 1];
      if (denom < 0) {
        const off = Math.max(-0.5, Math.min(0.5, (0.5 * (a[idx - 1] - a[idx + 1])) / denom));
        v = grid[idx] + off * step;
        height = a[idx] - 0.25 * (a[idx - 1] - a[idx + 1]) * off;
      }
    }
    const base = a[idx] - p.prominence;
    const level = base < height / 2 ? height / 2 : base + p.prominence / 2;
    const lv = valleys[k];
    const rv = valleys[k + 1];
    let leftX: number | null = null;
    for (let m = idx; m > lv; m--) {
      if (a[m - 1] < level && a[m] >= level) {
        leftX = grid[m - 1] + ((level - a[m - 1]) / (a[m] - a[m - 1])) * (grid[m] - grid[m - 1]);
        break;
      }
    }
    let rightX: number | null = null;
    for (let m = idx; m < rv; m++) {
      if (a[m + 1] < level && a[m] >= level) {
        rightX = grid[m] + ((a[m] - level) / (a[m] - a[m + 1])) * (grid[m + 1] - grid[m]);
        break;
      }
    }
    let area = 0;
    for (let m = lv; m < rv; m++) area += 0.5 * (a[m] + a[m + 1]) * (grid[m + 1] - grid[m]);
    return {
      index: idx,
      voltageV: v,
      height,
      sign: y[idx] < 0 ? -1 : 1,
      fwhmMv: leftX !== null && rightX !== null ? (rightX - leftX) * 1000 : null,
      area,
    };
  });
}

/** Linear interpolation of y at xq over increasing x, clamped at the ends. */
export function interpolateClamped(x: readonly number[], y: readonly number[], xq: number, hint = 0): number {
  const n = x.length;
  if (xq <= x[0]) return y[0];
  if (xq >= x[n - 1]) return y[n - 1];
  let i = Math.max(1, hint);
  while (i < n - 1 && x[i] < xq) i++;
  const t = (xq - x[i - 1]) / (x[i] - x[i - 1]);
  return y[i - 1] + t * (y[i] - y[i - 1]);
}

function gridOf(first: number, last: number, count: number): number[] {
  const g = new Array<number>(count);
  for (let k = 0; k < count; k++) g[k] = first + ((last - first) * k) / (count - 1);
  g[count - 1] = last;
  return g;
}

function resampleOnGrid(x: number[], y: number[], grid: number[]): number[] {
  const out = new Array<number>(grid.length);
  let i = 1;
  for (let k = 0; k < grid.length; k++) {
    const g = grid[k];
    if (g <= x[0]) {
      out[k] = y[0];
      continue;
    }
    if (g >= x[x.length - 1]) {
      out[k] = y[y.length - 1];
      continue;
    }
    while (i < x.length - 1 && x[i] < g) i++;
    const t = (g - x[i - 1]) / (x[i] - x[i - 1]);
    out[k] = y[i - 1] + t * (y[i] - y[i - 1]);
  }
  return out;
}

/** End of the constant-current part of a branch (exclusive), or null when it has no CV tail. */
export function ccEndIndex(b: Pick<CyclingBranch, 'hasCvHoldTail' | 'cvTailStartIndex' | 'voltageV' | 'currentMa'> & {
  cvTailStartIsExclusive?: boolean;
}): number | null {
  const len = b.voltageV.length;
  const idx = b.cvTailStartIndex;
  if (!b.hasCvHoldTail || idx === null || idx === undefined) return null;
  if (!Number.isInteger(idx) || idx < 1 || idx > len - 1) return null;
  if (b.cvTailStartIsExclusive === true) return idx;
  if (b.cvTailStartIsExclusive === false) return Math.min(idx + 1, len);
  if (idx + 1 < len) {
    const prevI = Math.abs(b.currentMa[idx - 1]);
    const currentHeld = prevI <= 1e-9 || Math.abs(b.currentMa[idx]) >= 0.92 * prevI;
    const stepIn = Math.abs(b.voltageV[idx] - b.voltageV[idx - 1]);
    const stepAfter = Math.abs(b.voltageV[idx + 1] - b.voltageV[idx]);
    const q = voltageQuantum(b.voltageV.slice(0, idx + 1));
    if (currentHeld && stepIn > Math.max(2 * stepAfter, 0.5 * q, 1e-4)) return idx + 1;
  }
  return idx;
}

export interface IcaOptions {
  icaBinMv: number;
  dvaBinMah: number | null;
  sgWindow: number;
  icaMagnitudeMode: boolean;
  peakProminenceRatio: number;
  /** mg; capacities per gram when given. */
  massMg: number | null;
}

type BranchLike = Pick<
  CyclingBranch,
  'voltageV' | 'capacityMah' | 'currentMa' | 'hasCvHoldTail' | 'cvTailStartIndex' | 'cvTailStartIsExclusive'
>;

export function computeIcaDva(
  branch: BranchLike,
  cycleNumber: number,
  polarity: CyclingPolarity,
  options: IcaOptions,
): IcaDvaCurve {
  const perGram = options.massMg !== null;
  const factor = perGram ? 1000 / (options.massMg as number) : 1;
  const icaUnit = perGram ? 'mAh/(g·V)' : 'mAh/V';
  const capacityUnit = perGram ? 'mAh/g' : 'mAh';
  const dvaUnit = perGram ? 'V·g/mAh' : 'V/mAh';
  const b = Number.isFinite(options.icaBinMv) ? Math.min(50, Math.max(0.5, options.icaBinMv)) : 4;
  const flags: IcaQcFlag[] = [];
  const n0 = Math.min(branch.voltageV.length, branch.capacityMah.length);
  let end = n0;
  const claimed = ccEndIndex(branch);
  if (claimed !== null && claimed >= 2 && claimed <= n0 - 1) end = claimed;
  else if (!branch.hasCvHoldTail) {
    const t = detectCvHoldTail(branch.voltageV.slice(0, n0), branch.currentMa.slice(0, n0));
    if (t.hasCvHoldTail && t.cvTailStartIndex !== null && t.cvTailStartIndex >= 2 && t.cvTailStartIndex <= n0 - 1) {
      end = t.cvTailStartIndex;
    }
  }
  const stripped = n0 - end;
  if (stripped > 0) flags.push('cv_hold_stripped');
  const v = branch.voltageV.slice(0, end);
  const q = branch.capacityMah.slice(0, end).map((c) => c * factor);
  const quantum = voltageQuantum(v);
  const Q = quantum * 1000;
  let vMin = Infinity;
  let vMax = -Infinity;
  for (const x of v) {
    if (x < vMin) vMin = x;
    if (x > vMax) vMax = x;
  }
  const S = v.length > 0 ? (vMax - vMin) * 1000 : 0;
  const A = S > 0 ? S / 4 : b;
  const J = v.length >= 12 && Q > 0 ? Math.min(2.5 * Q, A) : b;
  const bin = A > 0 ? Math.min(A, Math.max(b, J)) : b;
  if (bin > b + 1e-6) flags.push('voltage_quantization_widened');
  const curve: IcaDvaCurve = {
    cycleNumber,
    polarity,
    requestedBinMv: b,
    effectiveBinMv: bin,
    deltaVQuantMv: Q,
    effectiveSgWindow: 0,
    strippedCvPoints: stripped,
    voltageGridV: [],
    dQdV: [],
    icaUnit,
    capacityGridQ: [],
    capacityUnit,
    dVdQ: [],
    dvaUnit,
    peaks: [],
    qcFlags: flags,
  };
  const insufficient = () => {
    flags.push('insufficient_points_for_derivative');
    return curve;
  };
  if (v.length < 3) return insufficient();
  const falling = v[v.length - 1] < v[0];
  const x = falling ? v.map((e) => -e) : v;
  const res = monotoneResample(x, q, Math.max(0.25 * quantum, 1e-7), Math.max(5 * quantum, 5e-3));
  if (res.reversal) flags.push('non_monotone_voltage_reversal');
  let capacityReversal = false;
  let running = -Infinity;
  for (const c of res.y) {
    if (c < running - 1e-6) {
      capacityReversal = true;
      break;
    }
    if (c > running) running = c;
  }
  const rv = falling ? res.x.map((e) => -e).reverse() : res.x;
  const rq = falling ? [...res.y].reverse() : res.y;
  const H = rv.length > 0 ? rv[rv.length - 1] - rv[0] : 0;
  if (rv.length < 2 || H < Math.max((2 * bin) / 1000, 1e-4)) {
    return insufficient();
  }
  const W = Math.min(4000, Math.max(5, Math.round(H / (bin / 1000)) + 1));
  const grid = gridOf(rv[0], rv[rv.length - 1], W);
  const capOnGrid = resampleOnGrid(rv, rq, grid);
  const step = (grid[W - 1] - grid[0]) / (W - 1);
  const sg = savitzkyGolayDerivative(capOnGrid, step, options.sgWindow);
  if (sg.clamped) flags.push('sg_window_clamped');
  if (capacityReversal) flags.push('dva_capacity_reversal');
  const dqdv = options.icaMagnitudeMode ? sg.derivative.map(Math.abs) : sg.derivative;
  curve.voltageGridV = grid;
  curve.dQdV = dqdv;
  curve.effectiveSgWindow = sg.window;

  const dva = monotoneResample(q, v, 1e-9);
  const span = dva.x.length > 0 ? dva.x[dva.x.length - 1] - dva.x[0] : 0;
  if (dva.x.length >= 3 && span > 1e-9) {
    const dvaBin = options.dvaBinMah !== null && options.dvaBinMah > 0 ? options.dvaBinMah * factor : null;
    const count =
      dvaBin !== null
        ? Math.min(800, Math.max(7, Math.round(span / dvaBin) + 1))
        : Math.min(241, Math.max(15, dva.x.length));
    const qGrid = gridOf(dva.x[0], dva.x[dva.x.length - 1], count);
    const vOnGrid = resampleOnGrid(dva.x, dva.y, qGrid);
    const d = savitzkyGolayDerivative(vOnGrid, (qGrid[count - 1] - qGrid[0]) / (count - 1), options.sgWindow);
    curve.capacityGridQ = qGrid;
    curve.dVdQ = options.icaMagnitudeMode ? d.derivative.map(Math.abs) : d.derivative;
  }
  curve.peaks = findIcaPeaks(grid, dqdv, step, bin, options.peakProminenceRatio).map(
    (p, k): IcaPeak => ({
      cycleNumber,
      polarity,
      peakOrder: k + 1,
      peakVoltageV: p.voltageV,
      peakHeight: p.sign * p.height,
      peakMagnitude: p.height,
      heightUnit: icaUnit,
      fwhmMv: p.fwhmMv,
      area: p.area,
      areaUnit: capacityUnit,
      shiftMvVsRefCycle: null,
    }),
  );
  return curve;
}

/** Peak shifts in mV against the first curve with peaks of the same polarity. */
export function assignPeakShifts(curves: IcaDvaCurve[]): void {
  const ordered = [...curves].sort(
    (a, b) => a.cycleNumber - b.cycleNumber || (a.polarity === b.polarity ? 0 : a.polarity === 'charge' ? -1 : 1),
  );
  const refs = new Map<CyclingPolarity, IcaDvaCurve>();
  for (const c of ordered) if (c.peaks.length > 0 && !refs.has(c.polarity)) refs.set(c.polarity, c);
  for (const c of ordered) {
    const ref = refs.get(c.polarity);
    if (ref === undefined) continue;
    for (const p of c.peaks) {
      if (c.cycleNumber === ref.cycleNumber && c.subCycle === ref.subCycle) {
        p.shiftMvVsRefCycle = 0;
        continue;
      }
      const same = ref.peaks.find((r) => r.peakOrder === p.peakOrder);
      if (same !== undefined && Math.abs(p.peakVoltageV - same.peakVoltageV) <= 0.35) {
        p.shiftMvVsRefCycle = (p.peakVoltageV - same.peakVoltageV) * 1000;
        continue;
      }
      let nearest: IcaPeak | null = null;
      for (const r of ref.peaks) {
        if (nearest === null || Math.abs(r.peakVoltageV - p.peakVoltageV) < Math.abs(nearest.peakVoltageV - p.peakVoltageV)) nearest = r;
      }
      p.shiftMvVsRefCycle =
        nearest !== null && Math.abs(p.peakVoltageV - nearest.peakVoltageV) <= 0.35
          ? (p.peakVoltageV - nearest.peakVoltageV) * 1000
          : null;
    }
  }
}
