// Geometry of the DRT chart (γ against log10 τ), computed as data: the valid τ window that the
// measured frequencies support, the points shown (only inside the window unless the extension
// tails are asked for), the ranges and ticks, one polyline per result, peak markers with their
// titles and frequency labels, the legend, and the readout of a hovered log10 τ.
import { formatScientific } from '../../shell/bridge/numberFormat';
import { formatAxisNumber, logAxisTicks, niceLinearTicks } from '../../shell/chartHelpers';
import { finiteRange } from '../physics';
import type { NativeDrtResult } from '../types';

export const DRT_PALETTE = ['#0284C7', '#EF4444', '#059669', '#D97706', '#8B5CF6', '#DB2777', '#0D9488', '#6366F1'] as const;

export function drtColor(i: number): string {
  return DRT_PALETTE[((i % 8) + 8) % 8];
}

export const DRT_VIEW = { width: 720, height: 316, left: 64, right: 22, top: 18, bottom: 44 } as const;
export const DRT_PLOT = {
  left: DRT_VIEW.left,
  right: DRT_VIEW.width - DRT_VIEW.right,
  top: DRT_VIEW.top,
  bottom: DRT_VIEW.height - DRT_VIEW.bottom,
} as const;

const WINDOW_TOLERANCE = 1e-6;
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The valid log10 τ window: [smallest min, largest max] over the results that carry one. */
export function validTauWindow(results: readonly NativeDrtResult[]): [number, number] | null {
  let lo = Infinity;
  let hi = -Infinity;
  for (const r of results) {
    const a = r.valid_log10_tau_min;
    const b = r.valid_log10_tau_max;
    if (!finite(a) || !finite(b) || !(b > a)) continue;
    lo = Math.min(lo, a);
    hi = Math.max(hi, b);
  }
  return lo < hi ? [lo, hi] : null;
}

const numbers = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

/** The grid points of a result shown on the chart: finite log10 τ and γ, inside the window when one is given. */
export function shownPoints(result: NativeDrtResult, window: [number, number] | null): { lt: number; g: number }[] {
  const lts = numbers(result.log10_tau);
  const gs = numbers(result.gamma_ohm);
  const n = Math.min(lts.length, gs.length);
  const out: { lt: number; g: number }[] = [];
  for (let i = 0; i < n; i++) {
    const lt = lts[i];
    const g = gs[i];
    if (!finite(lt) || !finite(g)) continue;
    if (window && (lt < window[0] - WINDOW_TOLERANCE || lt > window[1] + WINDOW_TOLERANCE)) continue;
    out.push({ lt, g });
  }
  return out;
}

export type DrtPeakMark = { cx: number; cy: number; color: string; title: string; label: { x: number; y: number; text: string } | null };
export type DrtCurve = { color: string; path: string; label: string };
export type DrtLegendItem = { color: string; text: string };
export type Tick = { pos: number; value: number; label: string };

export type DrtChartGeometry = {
  window: [number, number] | null;
  /** Whether the tail switch is offered (only with a window). */
  tailsSwitch: boolean;
  xMin: number;
  xMax: number;
  yMax: number;
  /** Power of ten taken out of the y tick labels (named in the axis title), 0 for none. */
  yExponent: number;
  xTicks: Tick[];
  yTicks: Tick[];
  curves: DrtCurve[];
  peaks: DrtPeakMark[];
  legend: DrtLegendItem[];
};

export function peakTitle(label: string, k: number, peak: { tau_s: number; characteristic_freq_hz: number; area_r_ohm: number }): string {
  return `${label} 峰${k}: τ=${formatAxisNumber(peak.tau_s, 3)} s (${formatAxisNumber(peak.characteristic_freq_hz, 3)} Hz), R=${formatAxisNumber(peak.area_r_ohm, 4)} Ω`;
}

export function legendText(result: NativeDrtResult): string {
  const lambda = result.lambda_used;
  return finite(lambda) && lambda > 0 ? `${result.file_label} (λ = ${formatScientific(lambda, 2)})` : result.file_label;
}

export function drtChartGeometry(results: readonly NativeDrtResult[], showTails: boolean): DrtChartGeometry {
  const window = validTauWindow(results);
  const clip = window && !showTails ? window : null;
  const shown = results.map((r) => shownPoints(r, clip));
  const allLt = shown.flatMap((pts) => pts.map((p) => p.lt));
  let [xMin, xMax] = finiteRange(allLt, -6, 2);
  if (!(xMax - xMin > 1e-9)) {
    xMin -= 0.5;
    xMax += 0.5;
  }
  let largest = -Infinity;
  for (const pts of shown) for (const p of pts) largest = Math.max(largest, p.g);
  const yMax = 1.12 * Math.max(0.1, finite(largest) ? largest : 0.1);

  const { left, right, top, bottom } = DRT_PLOT;
  const px = (lt: number) => left + ((lt - xMin) / (xMax - xMin)) * (right - left);
  const py = (g: number) => bottom - (g / yMax) * (bottom - top);

  const xTicks = logAxisTicks(xMin, xMax, 7).map((v) => ({ pos: px(v), value: v, label: '' }));
  const yValues = niceLinearTicks(0, yMax, 5).filter((v) => v >= 0 && v <= yMax + 1e-12);
  // Large γ values would give labels such as "1.25 × 10⁴" wider than the margin, running into the
  // axis title: their power of ten goes into the title instead.
  const yTop = yValues.length > 0 ? yValues[yValues.length - 1] : 0;
  const yExponent = yTop >= 1e4 ? Math.floor(Math.log10(yTop)) : 0;
  const yTicks = yValues.map((v) => ({
    pos: py(v),
    value: v,
    label: yExponent === 0 ? formatAxisNumber(v, 4) : formatAxisNumber(v / 10 ** yExponent, 3),
  }));

  const curves: DrtCurve[] = shown.map((pts, i) => ({
    color: drtColor(i),
    label: results[i].file_label,
    path: pts.map((p, k) => `${k === 0 ? 'M' : 'L'}${px(p.lt).toFixed(2)},${py(p.g).toFixed(2)}`).join(' '),
  }));

  const peaks: DrtPeakMark[] = [];
  const labelled = results.length <= 3;
  results.forEach((r, i) => {
    (r.peaks ?? []).forEach((peak, k) => {
      if (!finite(peak.log10_tau) || !finite(peak.gamma_peak_ohm)) return;
      if (peak.log10_tau < xMin - WINDOW_TOLERANCE || peak.log10_tau > xMax + WINDOW_TOLERANCE) return;
      const cx = px(peak.log10_tau);
      const cy = py(peak.gamma_peak_ohm);
      peaks.push({
        cx,
        cy,
        color: drtColor(i),
        title: peakTitle(r.file_label, k + 1, peak),
        label: labelled ? { x: cx, y: Math.max(cy - 8, top + 12), text: `${formatAxisNumber(peak.characteristic_freq_hz, 2)} Hz` } : null,
      });
    });
  });

  return {
    window,
    tailsSwitch: window !== null,
    xMin,
    xMax,
    yMax,
    yExponent,
    xTicks,
    yTicks,
    curves,
    peaks,
    legend: results.map((r, i) => ({ color: drtColor(i), text: legendText(r) })),
  };
}

/** log10 τ under a pointer at view x, or null outside the plot. */
export function hoveredLogTau(viewX: number, xMin: number, xMax: number): number | null {
  const { left, right } = DRT_PLOT;
  if (viewX < left || viewX > right) return null;
  return xMin + ((viewX - left) / (right - left)) * (xMax - xMin);
}

/** γ of the grid point nearest in log10 τ, or null. */
export function gammaNearest(result: NativeDrtResult, logTau: number): number | null {
  const lts = numbers(result.log10_tau);
  const gs = numbers(result.gamma_ohm);
  let best = -1;
  let bestDist = Infinity;
  for (let i = 0; i < Math.min(lts.length, gs.length); i++) {
    const lt = lts[i];
    if (!finite(lt) || !finite(gs[i])) continue;
    const dist = Math.abs(lt - logTau);
    if (dist < bestDist) {
      bestDist = dist;
      best = i;
    }
  }
  return best >= 0 ? (gs[best] as number) : null;
}

export type DrtReadout = { logTau: string; tau: string; freq: string; values: { label: string; gamma: string }[] };

export function drtReadout(results: readonly NativeDrtResult[], logTau: number): DrtReadout {
  const tau = 10 ** logTau;
  return {
    logTau: formatAxisNumber(logTau, 3),
    tau: formatAxisNumber(tau, 3),
    freq: formatAxisNumber(1 / (2 * Math.PI * tau), 3),
    values: results.slice(0, 4).map((r) => ({ label: r.file_label.slice(0, 12), gamma: formatAxisNumber(gammaNearest(r, logTau), 3) })),
  };
}
