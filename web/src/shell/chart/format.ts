// Tick and read-out text of chart axes: decimals that follow the tick step, the minus sign U+2212
// and no negative zero, axis titles with their unit, and resistance axes that choose mΩ, Ω or kΩ
// from the values so that the title and the ticks name the same unit.
import { formatAxisTickValue } from '../chartHelpers';
import { formatTickText } from '../bridge/numberFormat';

export { formatAxisTickValue } from '../chartHelpers';

const MINUS = '\u2212';

/** The fewest decimals within [min, max] that write the step exactly (within 10⁻⁶); max when none does. */
export function decimalsForStep(step: number, min = 0, max = 6): number {
  if (!Number.isFinite(step) || step <= 0) return min;
  for (let d = min; d <= max; d++) {
    const scaled = step * 10 ** d;
    if (Math.abs(scaled - Math.round(scaled)) <= 1e-6 * Math.max(1, Math.abs(scaled))) return d;
  }
  return max;
}

/** Fixed decimals with "−" for negatives and never "−0". */
export function fixedText(value: number, decimals: number): string {
  if (!Number.isFinite(value)) return '—';
  const text = value.toFixed(Math.max(0, Math.min(20, decimals)));
  if (Number(text) === 0) return text.replace('-', '');
  return text.replace('-', MINUS);
}

/** A tick formatter whose decimals follow the step: ticks at 0.25 read "0.25", at 5 read "5". */
export function stepTickText(value: number, step: number): string {
  const a = Math.abs(value);
  if (a !== 0 && (a >= 1e5 || (a < 1e-3 && step < 1e-3))) return formatTickText(value, { sigDigits: 3 });
  return fixedText(value, decimalsForStep(step, 0, 6));
}

const SUPER: Record<string, string> = { '0': '⁰', '1': '¹', '2': '²', '3': '³', '4': '⁴', '5': '⁵', '6': '⁶', '7': '⁷', '8': '⁸', '9': '⁹', '-': '⁻' };
const superscript = (n: number) => String(n).replace(/[0-9-]/g, (c) => SUPER[c]);

/** Whether a tick text is written with a power of ten ("10⁴", "1.5 × 10⁴"). */
export function isPowerText(text: string): boolean {
  return /10[⁻⁰¹²³⁴⁵⁶⁷⁸⁹]/.test(text);
}

/** "m × 10ⁿ" with the mantissa's decimals following the step (trailing zeros dropped); "0" for zero. */
export function mantissaText(value: number, step: number): string {
  if (!Number.isFinite(value)) return '—';
  if (value === 0) return '0';
  const a = Math.abs(value);
  let e = Math.floor(Math.log10(a) + 1e-12);
  const decimals = (exp: number) => (Number.isFinite(step) && step > 0 ? decimalsForStep(step / 10 ** exp, 0, 4) : 3);
  let m = (a / 10 ** e).toFixed(decimals(e));
  if (Number(m) >= 10) {
    e += 1;
    m = (a / 10 ** e).toFixed(decimals(e));
  }
  if (m.includes('.')) m = m.replace(/0+$/, '').replace(/\.$/, '');
  return `${value < 0 ? MINUS : ''}${m} × 10${superscript(e)}`;
}

/**
 * The labels of a linear axis in one form: plain decimals following the step while every tick
 * lies between 10⁻³ and 10⁵ (zero aside), else "m × 10ⁿ" for every non-zero tick, so that an axis
 * never reads "0, 5000, 10⁴, 1.5 × 10⁴".
 */
export function axisTickTexts(values: readonly number[], step: number): string[] {
  const nonZero = values.filter((v) => Number.isFinite(v) && Math.abs(v) > Math.abs(step) * 1e-9);
  const big = nonZero.some((v) => Math.abs(v) >= 1e5);
  const small = nonZero.some((v) => Math.abs(v) < 1e-3) && step < 1e-3;
  if (!big && !small) return values.map((v) => fixedText(Math.abs(v) <= Math.abs(step) * 1e-9 ? 0 : v, decimalsForStep(step, 0, 6)));
  return values.map((v) => (Math.abs(v) <= Math.abs(step) * 1e-9 ? '0' : mantissaText(v, step)));
}

/**
 * Labels from any formatter brought to one form: when some read as powers of ten and other
 * non-zero ones as plain numbers, every tick is written "m × 10ⁿ".
 */
export function oneFormLabels(values: readonly number[], labels: readonly string[], step: number): string[] {
  const powered = labels.filter((l, i) => isPowerText(l) && values[i] !== 0).length;
  const plain = labels.filter((l, i) => !isPowerText(l) && values[i] !== 0 && /\d/.test(l)).length;
  if (powered === 0 || plain === 0) return [...labels];
  return values.map((v) => (v === 0 ? '0' : mantissaText(v, step)));
}

/** The default axis tick text (plain between 0.01 and 10⁴, else scientific). */
export const defaultTickText = (value: number) => formatAxisTickValue(value);

/** "Quantity / unit", the title form of the axes. */
export function axisTitle(quantity: string, unit: string | null | undefined): string {
  return unit ? `${quantity} / ${unit}` : quantity;
}

export interface UnitScale {
  unit: string;
  /** Multiply a value in the base unit by this to get the value in `unit`. */
  factor: number;
}

/** The resistance unit for values up to `maxAbsOhm`: mΩ below 1 Ω, kΩ from 1000 Ω, else Ω. */
export function resistanceScale(maxAbsOhm: number): UnitScale {
  if (!Number.isFinite(maxAbsOhm) || maxAbsOhm === 0) return { unit: 'Ω', factor: 1 };
  if (maxAbsOhm < 1) return { unit: 'mΩ', factor: 1000 };
  if (maxAbsOhm >= 1000) return { unit: 'kΩ', factor: 0.001 };
  return { unit: 'Ω', factor: 1 };
}

/** The largest magnitude among finite values (0 without any). */
export function maxAbs(values: Iterable<number | null | undefined>): number {
  let m = 0;
  for (const v of values) if (typeof v === 'number' && Number.isFinite(v) && Math.abs(v) > m) m = Math.abs(v);
  return m;
}
