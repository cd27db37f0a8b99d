// Chart helpers shared by every workbench: the series palette, axis ticks for linear and
// logarithmic axes (computed as data before anything is drawn) and axis number text.

/** Series colours in order; series i takes colour i mod 8. */
export const SERIES_PALETTE = [
  '#0891B2',
  '#EF4444',
  '#059669',
  '#D97706',
  '#8B5CF6',
  '#DB2777',
  '#3B82F6',
  '#EA580C',
] as const;
/** The same palette under the names the workbenches use. */
export const CHART_PALETTE = SERIES_PALETTE;
export const chartPalette = SERIES_PALETTE;

/** Colour of series i (i mod 8; negative indices wrap too). */
export function seriesColor(index: number): string {
  const n = SERIES_PALETTE.length;
  const i = Number.isFinite(index) ? Math.trunc(index) : 0;
  return SERIES_PALETTE[((i % n) + n) % n];
}

/**
 * A step of the 1-2-5 ladder for about `target` ticks over `span`: raw = span / max(2,
 * target − 1), m = 10^⌊log₁₀ raw⌋, f = raw / m → m × (1 | 2 | 5 | 10) for f ≤ 1.5 | 3 | 7 | more.
 * A span that is not finite or at most 1e-12 gives 1.
 */
export function niceTickStep(span: number, target = 5): number {
  if (!Number.isFinite(span) || span <= 1e-12) return 1;
  const raw = span / Math.max(2, target - 1);
  const m = 10 ** Math.floor(Math.log10(raw));
  const f = raw / m;
  return m * (f <= 1.5 ? 1 : f <= 3 ? 2 : f <= 7 ? 5 : 10);
}

const MAX_TICKS = 21;

/**
 * Ticks at multiples of `step` from ⌈lower / step − 1e-9⌉ × step while ≤ upper + step × 1e-6;
 * values within step × 1e-9 of zero are 0, others rounded to 10 significant digits; at most
 * 21. Invalid bounds or step give [0, 1]; fewer than two ticks give [lower, upper].
 */
export function ticksAtStep(lower: number, upper: number, step: number): number[] {
  if (!Number.isFinite(lower) || !Number.isFinite(upper) || !Number.isFinite(step) || step <= 0) return [0, 1];
  const first = Math.ceil(lower / step - 1e-9);
  const limit = upper + step * 1e-6;
  const ticks: number[] = [];
  for (let k = 0; ticks.length < MAX_TICKS; k++) {
    const value = (first + k) * step;
    if (!(value <= limit)) break;
    ticks.push(Math.abs(value) < step * 1e-9 ? 0 : Number(value.toPrecision(10)));
  }
  return ticks.length < 2 ? [lower, upper] : ticks;
}

/** Nice ticks over [lower, upper]: [0, 1] for non-finite bounds; [lower − 1, lower, lower + 1]
 *  for bounds closer than 1e-12; else ticks at niceTickStep(upper − lower, target). */
export function linearTicks(lower: number, upper: number, target = 5): number[] {
  if (!Number.isFinite(lower) || !Number.isFinite(upper)) return [0, 1];
  if (Math.abs(upper - lower) < 1e-12) return [lower - 1, lower, lower + 1];
  return ticksAtStep(lower, upper, niceTickStep(upper - lower, target));
}

/**
 * Log-axis ticks in log₁₀ units. With at least two whole decades in range: every s-th decade
 * from the first, s = max(1, ⌈(last − first) / max(1, maximum − 1)⌉). Otherwise log₁₀ of 1, 2
 * and 5 times each decade in range when there are two or more; otherwise linear ticks.
 */
export function logDecadeTicks(lowerLog: number, upperLog: number, maximum = 6): number[] {
  if (!Number.isFinite(lowerLog) || !Number.isFinite(upperLog) || upperLog <= lowerLog) return [0, 1];
  const a = Math.ceil(lowerLog - 1e-9) + 0; // + 0 turns −0 into 0
  const b = Math.floor(upperLog + 1e-9);
  if (b - a + 1 >= 2) {
    const s = Math.max(1, Math.ceil((b - a) / Math.max(1, maximum - 1)));
    const ticks: number[] = [];
    for (let d = a; d <= b; d += s) ticks.push(d);
    return ticks;
  }
  const ticks: number[] = [];
  for (let d = Math.floor(lowerLog); d <= Math.ceil(upperLog); d++) {
    for (const m of [1, 2, 5]) {
      const v = d + Math.log10(m) + 0;
      if (v >= lowerLog - 1e-9 && v <= upperLog + 1e-9) ticks.push(v);
    }
  }
  return ticks.length >= 2 ? ticks : linearTicks(lowerLog, upperLog, Math.min(4, maximum));
}

/** One step for both axes of a plot whose axes share a scale (Nyquist plots). */
export function equalAspectTickStep(
  xMin: number,
  xMax: number,
  yMin: number,
  yMax: number,
  plotWidth: number,
  plotHeight: number,
): number {
  const sx = Math.max(xMax - xMin, 1e-9);
  const sy = Math.max(yMax - yMin, 1e-9);
  const yTarget = Math.max(4, Math.round((6 * plotHeight) / Math.max(plotWidth, 1)));
  return Math.max(niceTickStep(sx, 6), niceTickStep(sy, yTarget));
}

// The names under which the workbenches know these helpers.
export const ticksWithStep = ticksAtStep;
export const niceLinearTicks = linearTicks;
export const niceAxisTicks = linearTicks;
export const logAxisTicks = logDecadeTicks;

// ---- axis number text ----------------------------------------------------------------------

const SUPERSCRIPT: Record<string, string> = {
  '0': '⁰',
  '1': '¹',
  '2': '²',
  '3': '³',
  '4': '⁴',
  '5': '⁵',
  '6': '⁶',
  '7': '⁷',
  '8': '⁸',
  '9': '⁹',
  '-': '⁻',
};
const MINUS = '\u2212';

interface Decomposition {
  negative: boolean;
  mantissa: string; // always s − 1 decimals
  exponent: number;
}

// Mantissa and exponent of |x| with s significant digits (s clamped to 1…15).
function decompose(x: number, sigDigits: number): Decomposition {
  const s = Math.min(15, Math.max(1, Math.trunc(sigDigits) || 1));
  const [mantissa, exp] = Math.abs(x).toExponential(s - 1).split('e');
  const exponent = Number(exp);
  return { negative: x < 0, mantissa, exponent: exponent === 0 ? 0 : exponent };
}

function trimZeros(text: string): string {
  return text.includes('.') ? text.replace(/0+$/, '').replace(/\.$/, '') : text;
}

function plainSignificant(d: Decomposition): string {
  const digits = d.mantissa.replace('.', '');
  const p = d.exponent + 1;
  let text: string;
  if (p <= 0) text = trimZeros('0.' + '0'.repeat(-p) + digits);
  else if (p >= digits.length) text = digits + '0'.repeat(p - digits.length);
  else text = trimZeros(digits.slice(0, p) + '.' + digits.slice(p));
  return (d.negative ? MINUS : '') + text;
}

function scientific(d: Decomposition): string {
  const exp = String(d.exponent)
    .split('')
    .map((c) => SUPERSCRIPT[c] ?? c)
    .join('');
  return (d.negative ? MINUS : '') + d.mantissa + ' × 10' + exp;
}

/**
 * Axis number text: plain decimal with `sigDigits` significant digits (trailing zeros dropped)
 * for magnitudes from 0.01 up to a rounded value below 10⁴, else "m × 10ⁿ" with a superscript
 * exponent; "—" for a missing or non-finite value, "0" for zero, minus as U+2212.
 */
export function formatAxisTickValue(value: number | null | undefined, sigDigits = 4): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return '—';
  if (value === 0) return '0';
  const d = decompose(value, sigDigits);
  const rounded = Math.abs(Number(`${d.mantissa}e${d.exponent}`));
  return Math.abs(value) < 0.01 || rounded >= 1e4 ? scientific(d) : plainSignificant(d);
}

/** The same axis number text under the name the EIS views use. */
export const formatAxisNumber = formatAxisTickValue;
