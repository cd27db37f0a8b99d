// Number texts shared by every view: significant-digit and scientific forms, axis tick labels,
// Chinese-locale grouping and the small unit formatters. A missing or non-finite value prints "—",
// zero (also negative zero) prints unsigned, negative signs print as "−" (U+2212) and exponents as
// "× 10" with superscript digits.
import { toSuperscript } from './units';

export const MISSING_VALUE = '—';
const MINUS = '−';

export interface ScientificParts {
  negative: boolean;
  /** Always `digits − 1` decimals ("9.990"). */
  mantissa: string;
  exponent: number;
}

function clampDigits(requested: number | undefined, fallback: number, max = 15): number {
  const n = Math.trunc(Number(requested ?? fallback));
  if (!Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(1, n));
}

function isNumber(x: unknown): x is number {
  return typeof x === 'number' && Number.isFinite(x);
}

/** Sign, mantissa text and exponent of `x` with `digits` significant digits; null for none, "zero" for 0. */
export function decomposeScientific(x: number | null | undefined, digits: number): ScientificParts | 'zero' | null {
  if (!isNumber(x)) return null;
  if (x === 0) return 'zero';
  const s = clampDigits(digits, 3);
  const [mantissaText, exponentText] = Math.abs(x).toExponential(s - 1).split('e');
  let mantissa = mantissaText;
  let exponent = Number(exponentText);
  if (Number(mantissa) >= 10) {
    mantissa = (Number(mantissa) / 10).toFixed(s - 1);
    exponent += 1;
  }
  if (Object.is(exponent, -0)) exponent = 0;
  return { negative: x < 0, mantissa, exponent };
}

/** Trailing zeros after a decimal point removed, and the point when nothing follows it. */
export function trimTrailingZeros(text: string): string {
  if (!text.includes('.')) return text;
  return text.replace(/0+$/, '').replace(/\.$/, '');
}

function roundedMagnitude(parts: ScientificParts): number {
  return Number(`${parts.mantissa}e${parts.exponent}`);
}

function exponentText(exponent: number): string {
  return toSuperscript(String(exponent));
}

/** `x` with `digits` significant digits written out in plain decimals ("0.00123", "12.5", "12300"). */
export function formatPlainSignificant(x: number | null | undefined, digits = 4, fallback = MISSING_VALUE): string {
  const parts = decomposeScientific(x, clampDigits(digits, 4));
  if (parts === null) return fallback;
  if (parts === 'zero') return '0';
  const figures = parts.mantissa.replace('.', '');
  const p = parts.exponent + 1;
  let text: string;
  if (p <= 0) text = trimTrailingZeros(`0.${'0'.repeat(-p)}${figures}`);
  else if (p >= figures.length) text = figures + '0'.repeat(p - figures.length);
  else text = trimTrailingZeros(`${figures.slice(0, p)}.${figures.slice(p)}`);
  return (parts.negative ? MINUS : '') + text;
}

export interface ScientificOptions {
  fallback?: string;
  sigDigits?: number;
  trimTrailingZeros?: boolean;
  /** Exponent 0 prints the mantissa alone. */
  plainZeroExponent?: boolean;
  /** A mantissa of exactly 1 prints as "10ⁿ". */
  compactUnitMantissa?: boolean;
}

/** "1.23 × 10⁻⁴"; the second argument is the options or just the significant digits (3 by default). */
export function formatScientific(value: number | null | undefined, options: ScientificOptions | number = {}): string {
  const o: ScientificOptions = typeof options === 'number' ? { sigDigits: options } : options;
  const parts = decomposeScientific(value, clampDigits(o.sigDigits, 3));
  if (parts === null) return o.fallback ?? MISSING_VALUE;
  if (parts === 'zero') return '0';
  const sign = parts.negative ? MINUS : '';
  const mantissa = o.trimTrailingZeros ? trimTrailingZeros(parts.mantissa) : parts.mantissa;
  if (o.plainZeroExponent && parts.exponent === 0) return sign + mantissa;
  if (o.compactUnitMantissa && /^1(\.0*)?$/.test(mantissa)) return `${sign}10${exponentText(parts.exponent)}`;
  return `${sign}${mantissa} × 10${exponentText(parts.exponent)}`;
}

/** Plain significant digits between `low` and `high`, scientific outside; the rounded value decides. */
export function formatAdaptive(value: number | null | undefined, sigDigits = 4, low = 0.001, high = 1e5): string {
  const digits = clampDigits(sigDigits, 4);
  const parts = decomposeScientific(value, digits);
  if (parts === null) return MISSING_VALUE;
  if (parts === 'zero') return '0';
  if (Math.abs(value as number) < low || roundedMagnitude(parts) >= high) {
    return formatScientific(value, { sigDigits: digits });
  }
  return formatPlainSignificant(value, digits);
}

/** Fixed decimals (4 by default), "—" for none, never a signed zero. */
export function formatFixed(value: number | null | undefined, decimals = 4): string {
  if (!isNumber(value)) return MISSING_VALUE;
  const d = Math.min(20, Math.max(0, Math.trunc(decimals) || 0));
  const text = value.toFixed(d);
  if (Number(text) === 0) return (0).toFixed(d);
  return text.replace(/^-/, MINUS);
}

export type TickLabel =
  | { kind: 'plain'; text: string }
  | { kind: 'power10'; negative: boolean; exponent: number }
  | { kind: 'sci'; negative: boolean; mantissa: string; exponent: number };

export interface TickLabelOptions {
  logScale?: boolean;
  maxDecimals?: number;
  sigDigits?: number;
  lowThreshold?: number;
  highThreshold?: number;
  compactUnitMantissa?: boolean;
}

function scientificTick(parts: ScientificParts, compact: boolean): TickLabel {
  const mantissa = trimTrailingZeros(parts.mantissa);
  if (compact && mantissa === '1') return { kind: 'power10', negative: parts.negative, exponent: parts.exponent };
  return { kind: 'sci', negative: parts.negative, mantissa, exponent: parts.exponent };
}

function tickLabel(value: number | null | undefined, options: TickLabelOptions, again: boolean): TickLabel {
  if (!isNumber(value)) return { kind: 'plain', text: MISSING_VALUE };
  if (value === 0) return { kind: 'plain', text: '0' };
  const sig = clampDigits(options.sigDigits, 3);
  const low = options.lowThreshold ?? 0.001;
  const high = options.highThreshold ?? 1e4;
  const compact = options.compactUnitMantissa ?? true;
  const parts = decomposeScientific(value, sig) as ScientificParts;
  if (options.logScale) {
    const lg = Math.log10(Math.abs(value));
    const n = Math.round(lg);
    if (Math.abs(lg - n) <= 1e-6) return { kind: 'power10', negative: value < 0, exponent: Object.is(n, -0) ? 0 : n };
    return scientificTick(parts, compact);
  }
  if (Math.abs(value) < low || roundedMagnitude(parts) >= high) return scientificTick(parts, compact);
  const decimals = Math.min(12, Math.max(0, Math.trunc(options.maxDecimals ?? 3) || 0));
  const fixed = Math.abs(value).toFixed(decimals);
  const rounded = Number(fixed);
  if (rounded === 0) return { kind: 'plain', text: '0' };
  if (rounded >= high && !again) return tickLabel(Math.sign(value) * rounded, { ...options, logScale: false }, true);
  return { kind: 'plain', text: (value < 0 ? MINUS : '') + trimTrailingZeros(fixed) };
}

/** An axis tick value as plain text, a power of ten or a scientific form. */
export function formatTickLabel(value: number | null | undefined, options: TickLabelOptions = {}): TickLabel {
  return tickLabel(value, options, false);
}

/** The tick label on one line ("2 × 10⁴", "10⁴", "1234.568"). */
export function formatTickText(value: number | null | undefined, options: TickLabelOptions = {}): string {
  const label = formatTickLabel(value, options);
  if (label.kind === 'plain') return label.text;
  const sign = label.negative ? MINUS : '';
  if (label.kind === 'power10') return `${sign}10${exponentText(label.exponent)}`;
  return `${sign}${label.mantissa} × 10${exponentText(label.exponent)}`;
}

const zhFormats = new Map<number, Intl.NumberFormat>();

/** The platform's "zh-CN" number text with at most `maxSigDigits` significant digits (grouping included). */
export function formatNumberZh(value: number | null | undefined, maxSigDigits = 4): string {
  if (!isNumber(value)) return MISSING_VALUE;
  if (value === 0) return '0';
  const digits = clampDigits(maxSigDigits, 4, 21);
  let format = zhFormats.get(digits);
  if (!format) {
    format = new Intl.NumberFormat('zh-CN', { maximumSignificantDigits: digits });
    zhFormats.set(digits, format);
  }
  const text = format.format(value);
  return /^-?0$/.test(text) ? '0' : text.replace(/^-/, MINUS);
}

/** Scientific below 0.001 and from 10,000 on, else `formatNumberZh`. */
export function formatCompactZh(value: number | null | undefined, sigDigits = 4): string {
  if (!isNumber(value)) return MISSING_VALUE;
  const abs = Math.abs(value);
  if (abs < 0.001 || abs >= 10_000) return formatScientific(value, { sigDigits: Math.max(1, sigDigits) });
  return formatNumberZh(value, sigDigits);
}

/** Volts shown as millivolts: "12.35 mV". */
export function formatMillivolts(volts: number | null | undefined): string {
  if (!isNumber(volts)) return MISSING_VALUE;
  return `${formatNumberZh(volts * 1000, 4)} mV`;
}

/** Fixed decimals and " V": "3.7000 V"; never "−0.0000 V". */
export function formatVolts(volts: number | null | undefined, decimals = 4): string {
  if (!isNumber(volts)) return MISSING_VALUE;
  return `${formatFixed(volts, decimals)} V`;
}

/** A fraction as percent: 0.1234 → "12.3%". */
export function formatPercent(fraction: number | null | undefined, sigDigits = 3): string {
  if (!isNumber(fraction)) return MISSING_VALUE;
  return `${formatNumberZh(fraction * 100, sigDigits)}%`;
}

/** Ohms in mΩ below 1 Ω, in kΩ from 1000 Ω on, else in Ω. */
export function formatResistance(ohms: number | null | undefined): string {
  if (!isNumber(ohms)) return MISSING_VALUE;
  const abs = Math.abs(ohms);
  if (abs > 0 && abs < 1) return `${formatNumberZh(ohms * 1000, 4)} mΩ`;
  if (abs >= 1000) return `${formatNumberZh(ohms / 1000, 4)} kΩ`;
  return `${formatNumberZh(ohms, 4)} Ω`;
}

/** "512 B", "1.5 KB", "2.0 MB". */
export function formatByteSize(bytes: number | null | undefined): string {
  if (!isNumber(bytes)) return MISSING_VALUE;
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** The first 10 characters, "…" and the last 8 (shorter hashes unchanged). */
export function shortenHash(hash: string | null | undefined): string {
  const text = hash ?? '';
  if (text.length <= 19) return text;
  return `${text.slice(0, 10)}…${text.slice(-8)}`;
}

/**
 * Names longer than `limit` characters keep their extension and lose the end of the stem:
 * "long-na…me.xlsx". Only a real extension counts: a final "." followed by 1 to 8 letters or
 * digits with at least one letter ("cv.issue_149.mpt" keeps ".mpt"; "0.1 mV·s⁻¹" and
 * "cva.issue_202 (50 mV/s)" have none and are cut at the end).
 */
export function shortenFileName(name: string | null | undefined, limit = 28): string {
  const chars = Array.from(name ?? '');
  if (chars.length <= limit) return chars.join('');
  const text = chars.join('');
  const ext = /\.(?=[A-Za-z0-9]*[A-Za-z])[A-Za-z0-9]{1,8}$/.exec(text);
  const extension = ext && ext.index > 0 ? Array.from(ext[0]) : [];
  const head = Math.max(6, limit - extension.length - 1);
  return `${chars.slice(0, head).join('')}…${extension.join('')}`;
}

/** Everything up to and including the last "/" or "\" removed. */
export function baseName(path: string | null | undefined): string {
  const text = path ?? '';
  const cut = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
  return cut >= 0 ? text.slice(cut + 1) : text;
}
