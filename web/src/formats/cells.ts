// Cell and signature helpers shared by the instrument text readers: numbers that may use a
// decimal comma, and the BioLogic EC-Lab ASCII export signature.

/** The trimmed text, with a lone decimal comma (a comma and no point) read as a point. */
export function normalizeNumericText(text: string): string {
  const t = text.trim();
  if (t.indexOf(',') >= 0 && t.indexOf('.') < 0 && t.indexOf(',') === t.lastIndexOf(',')) return t.replace(',', '.');
  return t;
}

const NUMBER_PATTERN = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

/** A cell as a number: plain decimal or exponent notation, a lone decimal comma allowed; NaN otherwise. */
export function parseNumericCell(text: string): number {
  const t = normalizeNumericText(text);
  if (t === '') return NaN;
  if (NUMBER_PATTERN.test(t)) return Number(t);
  const lower = t.toLowerCase();
  if (lower === 'nan') return NaN;
  if (lower === 'inf' || lower === '+inf' || lower === 'infinity') return Infinity;
  if (lower === '-inf' || lower === '-infinity') return -Infinity;
  return NaN;
}

/** True when the first 512 bytes read, after blanks, "EC-Lab ASCII FILE". */
export function isBiologicMptAscii(bytes: Uint8Array): boolean {
  const n = Math.min(512, bytes.length);
  let i = 0;
  while (i < n && (bytes[i] === 0x20 || bytes[i] === 0x09 || bytes[i] === 0x0d || bytes[i] === 0x0a)) i++;
  // A UTF-8 byte-order mark may precede the signature.
  if (i + 2 < n && bytes[i] === 0xef && bytes[i + 1] === 0xbb && bytes[i + 2] === 0xbf) i += 3;
  const marker = 'EC-Lab ASCII FILE';
  if (i + marker.length > n) return false;
  for (let k = 0; k < marker.length; k++) if (bytes[i + k] !== marker.charCodeAt(k)) return false;
  return true;
}
