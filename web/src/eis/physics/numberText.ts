// Number text for tables, read-outs and chart labels of the EIS physics views: plain
// decimals inside a magnitude band, "m × 10ⁿ" outside, "−" (U+2212) as minus sign and
// "—" for a missing value.

const SUPERSCRIPT: Record<string, string> = {
  '0': '⁰', '1': '¹', '2': '²', '3': '³', '4': '⁴', '5': '⁵', '6': '⁶', '7': '⁷', '8': '⁸', '9': '⁹', '-': '⁻',
};

export function superscriptDigits(text: string): string {
  return Array.from(text, (c) => SUPERSCRIPT[c] ?? c).join('');
}

interface SciParts {
  negative: boolean;
  mantissa: string;
  exponent: number;
}

/** Sign, mantissa with s − 1 decimals and exponent of x to s significant digits. */
export function scientificParts(x: number, sigDigits: number): SciParts | null {
  if (!Number.isFinite(x) || x === 0) return null;
  const s = Math.min(15, Math.max(1, Math.trunc(sigDigits)));
  const [mantissa, exp] = Math.abs(x).toExponential(s - 1).split('e');
  const exponent = Number(exp);
  return { negative: x < 0, mantissa, exponent: Object.is(exponent, -0) ? 0 : exponent };
}

function trimZeros(text: string): string {
  return text.includes('.') ? text.replace(/0+$/, '').replace(/\.$/, '') : text;
}

export function formatPlainSignificant(x: number, sigDigits = 4): string {
  if (!Number.isFinite(x)) return '—';
  const parts = scientificParts(x, sigDigits);
  if (!parts) return '0';
  const digits = parts.mantissa.replace('.', '');
  const p = parts.exponent + 1;
  let text: string;
  if (p <= 0) text = trimZeros(`0.${'0'.repeat(-p)}${digits}`);
  else if (p >= digits.length) text = digits + '0'.repeat(p - digits.length);
  else text = trimZeros(`${digits.slice(0, p)}.${digits.slice(p)}`);
  return parts.negative ? `−${text}` : text;
}

export interface ScientificOptions {
  sigDigits?: number;
  trimTrailingZeros?: boolean;
}

export function formatScientific(x: number | null | undefined, options: ScientificOptions = {}): string {
  if (x === null || x === undefined || !Number.isFinite(x)) return '—';
  const parts = scientificParts(x, options.sigDigits ?? 3);
  if (!parts) return '0';
  const mantissa = options.trimTrailingZeros ? trimZeros(parts.mantissa) : parts.mantissa;
  return `${parts.negative ? '−' : ''}${mantissa} × 10${superscriptDigits(String(parts.exponent))}`;
}

/** Plain text when low ≤ |x| and the rounded |x| < high, else scientific. */
export function formatAdaptive(x: number | null | undefined, sigDigits = 4, low = 0.001, high = 1e5): string {
  if (x === null || x === undefined || !Number.isFinite(x)) return '—';
  const parts = scientificParts(x, sigDigits);
  if (!parts) return '0';
  const rounded = Number(`${parts.mantissa}e${parts.exponent}`);
  if (Math.abs(x) < low || rounded >= high) return formatScientific(x, { sigDigits });
  return formatPlainSignificant(x, sigDigits);
}

/** Fixed decimals with "−" as minus sign and no signed zero; "—" when missing. */
export function formatFixed(x: number | null | undefined, decimals: number): string {
  if (x === null || x === undefined || !Number.isFinite(x)) return '—';
  const text = x.toFixed(decimals);
  if (Number(text) === 0) return (0).toFixed(decimals);
  return text.startsWith('-') ? `−${text.slice(1)}` : text;
}
