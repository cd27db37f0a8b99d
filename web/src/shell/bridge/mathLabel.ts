// Typesetting of axis and table labels such as "R_{ct} / Ω·cm^2", "E (V vs. Li/Li+)" or "Z'' (Ω)":
// variables in italics, units, chemical formulas and words upright, with superscript and subscript
// runs. Pure text in, runs out; the HTML and SVG renderers live in MathText.tsx.
import { PLAIN_OF_SUBSCRIPT, PLAIN_OF_SUPERSCRIPT, VULGAR_FRACTIONS } from './units';

export type MathRunKind = 'text' | 'italic' | 'sup' | 'sub';

export interface MathRun {
  kind: MathRunKind;
  text: string;
}

const GREEK = '\u0391-\u03A1\u03A3-\u03A9\u03B1-\u03C9\u03D1\u03D5\u03F5';
const GREEK_RE = new RegExp(`[${GREEK}]`);
const SUPERSCRIPT_CHARS = Object.keys(PLAIN_OF_SUPERSCRIPT).join('');
const SUBSCRIPT_CHARS = Object.keys(PLAIN_OF_SUBSCRIPT).join('');

function isLatin(ch: string | undefined): boolean {
  return ch !== undefined && /^[A-Za-z]$/.test(ch);
}
function isGreek(ch: string | undefined): boolean {
  return ch !== undefined && GREEK_RE.test(ch);
}
function isLetter(ch: string | undefined): boolean {
  return isLatin(ch) || isGreek(ch);
}
// Δ and ∂ are operators in front of a variable, not part of a word; accented Latin letters
// (Ševčík, Koutecký) are part of one.
function isWordLetter(ch: string | undefined): boolean {
  return (isLetter(ch) && ch !== 'Δ') || isAccentedLatin(ch);
}
function isAccentedLatin(ch: string | undefined): boolean {
  return ch !== undefined && /[\u00C0-\u024F]/.test(ch) && ch !== '×' && ch !== '÷';
}

/** Unit spellings normalised: µ → μ, +/- → ±, primes, "ohm" → Ω, "u" → μ before units, minus signs. */
export function normalizeUnitText(text: string): string {
  if (!text) return '';
  let s = text.replace(/\u00B5/g, 'μ');
  s = s.replace(/\+\/-/g, '±');
  s = s.replace(/(?<![A-Za-z])([ZCMε])''/g, '$1″').replace(/(?<![A-Za-z])([ZCMε])'/g, '$1′');
  s = s.replace(/(?<![A-Za-z])([mkMGμu]?)[oO]hm(?![A-Za-z])/g, (_m, prefix: string) => (prefix === 'u' ? 'μ' : prefix) + 'Ω');
  s = s.replace(/(^|[ (\[/·×0-9])u(mol|A|m|F|V|W|S|g|L|s|M|Ω)(?=$|[ )\]/·^_,;:.])/g, '$1μ$2');
  s = s.replace(/^-(?=\S)/, '−');
  s = s.replace(/([(\[=,/×·] *)-(?=\d|Z[′″'])/g, '$1−');
  return s;
}

const SUP_NO_BRACE = /^[+\-−]?\d+(?:\/\d+)?[+\-−]?/;
const SUP_ONE_CHAR = new RegExp(`^[+*−\\-A-Za-z${GREEK}]`);
const SUB_RULES: RegExp[] = [
  /^\d+(?:\/\d+)?/,
  /^[+\-−∞]/,
  new RegExp(`^[${GREEK}]\\d*`),
  /^[A-Z]{2,5}(?=$|[ )\]/·,;:^_])/,
  /^[A-Za-z][a-z0-9]*/,
];
const SUPERSCRIPT_RUN = new RegExp(`^[${SUPERSCRIPT_CHARS}]+(?:/[${SUPERSCRIPT_CHARS}]+)*`);
const SUBSCRIPT_RUN = new RegExp(`^[${SUBSCRIPT_CHARS}]+`);

function scriptText(content: string, sup: boolean): string {
  let out = content.replace(/-/g, '−');
  if (sup) out = out.replace(/[½⅓¼¾]/g, (f) => VULGAR_FRACTIONS[f]);
  return out;
}

function pushRun(runs: MathRun[], kind: MathRunKind, text: string): void {
  if (text === '') return;
  const last = runs[runs.length - 1];
  if (last && last.kind === kind) last.text += text;
  else runs.push({ kind, text });
}

// Step 2: raw ("text"), sup and sub runs.
function splitScripts(s: string): MathRun[] {
  const runs: MathRun[] = [];
  let i = 0;
  while (i < s.length) {
    const c = s[i];
    if (c === '^' || c === '_') {
      const sup = c === '^';
      if (s[i + 1] === '{') {
        let depth = 0;
        let close = -1;
        for (let k = i + 1; k < s.length; k += 1) {
          if (s[k] === '{') depth += 1;
          else if (s[k] === '}') {
            depth -= 1;
            if (depth === 0) {
              close = k;
              break;
            }
          }
        }
        if (close > 0) {
          pushRun(runs, sup ? 'sup' : 'sub', scriptText(s.slice(i + 2, close), sup));
          i = close + 1;
          continue;
        }
      }
      const rest = s.slice(i + 1);
      let taken: string | null = null;
      let shown = '';
      if (sup) {
        const m = SUP_NO_BRACE.exec(rest) ?? (rest[0] && VULGAR_FRACTIONS[rest[0]] ? [rest[0]] : null) ?? SUP_ONE_CHAR.exec(rest);
        if (m) {
          taken = m[0];
          shown = scriptText(taken, true);
        }
      } else {
        for (const rule of SUB_RULES) {
          const m = rule.exec(rest);
          if (m) {
            taken = m[0];
            shown = scriptText(taken, false);
            break;
          }
        }
      }
      if (taken !== null && taken !== '') {
        pushRun(runs, sup ? 'sup' : 'sub', shown);
        i += 1 + taken.length;
        continue;
      }
      pushRun(runs, 'text', c);
      i += 1;
      continue;
    }
    const rest = s.slice(i);
    const supRun = SUPERSCRIPT_RUN.exec(rest);
    if (supRun) {
      pushRun(runs, 'sup', Array.from(supRun[0], (ch) => PLAIN_OF_SUPERSCRIPT[ch] ?? ch).join(''));
      i += supRun[0].length;
      continue;
    }
    const subRun = SUBSCRIPT_RUN.exec(rest);
    if (subRun) {
      pushRun(runs, 'sub', Array.from(subRun[0], (ch) => PLAIN_OF_SUBSCRIPT[ch] ?? ch).join(''));
      i += subRun[0].length;
      continue;
    }
    pushRun(runs, 'text', c);
    i += 1;
  }
  return runs;
}

const GROUP_UNIT_TOKENS = [
  'mAh', 'Ah', 'mol', 'min', 'dec', 'kHz', 'mHz', 'Hz', 'cm', 'mm', 'nm', 'mV', 'mA', 'mS', 'kJ', 'eV', 'Wh', 'mg',
  'kg', 'mL', 'wt%', 'at%', 'a.u.', 'yr', 'μm', 'μA', 'μF', 'μV', 'μS', 'μL', 'μg', 'mΩ', 'kΩ', 'MΩ', 'Ω', '°C', '°',
  '%', 'V', 'A', 's', 'g', 'F', 'S', 'K', 'h', 'm', 'J', 'W', 'L',
];
const SLASH_UNIT_SYMBOLS = [
  'cm', 'mm', 'μm', 'nm', 'mAh', 'Ah', 'mV', 'V', 'mA', 'μA', 'A', 'Ω', 'mΩ', 'kΩ', 'mS', 'S', 'kJ', 'J', 'mol', 'Hz',
  'kHz', 'mHz', 'min', 'dec', 'yr', 'eV', 'mg', 'g', 'F', 'μF', 'K', '°C', '°', '%', 's', 'h', 'm', 'W', 'L',
];
const GROUP_JOINERS = new Set([' ', '·', '/', '^', '_', '+', '-', '−', '±', 'n', ...'0123456789', ...SUPERSCRIPT_CHARS]);
const AFTER_SLASH_UNIT = new Set([' ', '·', '/', '^', '_', '+', '-', '−', '±', ...'0123456789', ...SUPERSCRIPT_CHARS]);

// A sequence of unit tokens joined by spaces, "·", "/", "^", "_", digits, signs, "n" and superscripts.
function isUnitSequence(text: string): boolean {
  const memo = new Map<number, number>(); // position → 0 unreachable end, 1 end reachable without token, 2 with token
  const walk = (at: number): number => {
    if (at === text.length) return 1;
    const known = memo.get(at);
    if (known !== undefined) return known;
    let best = 0;
    for (const token of GROUP_UNIT_TOKENS) {
      if (text.startsWith(token, at) && walk(at + token.length) > 0) {
        best = 2;
        break;
      }
    }
    if (best === 0 && GROUP_JOINERS.has(text[at])) best = walk(at + 1);
    memo.set(at, best);
    return best;
  };
  return walk(0) === 2;
}

function isUnitGroup(inner: string): boolean {
  if (/vs\.\s*\S/.test(inner)) return true;
  if (inner.includes('·') || inner.includes('Ω')) return true;
  return isUnitSequence(inner);
}

// Step 3: characters of the concatenated text that stay upright.
function uprightMarks(full: string): boolean[] {
  const marked = new Array<boolean>(full.length).fill(false);
  const mark = (from: number, to: number) => {
    for (let k = Math.max(0, from); k < Math.min(full.length, to); k += 1) marked[k] = true;
  };
  for (const m of full.matchAll(/\(([^()]*)\)/g)) {
    if (isUnitGroup(m[1])) mark(m.index, m.index + m[0].length);
  }
  const slash = full.indexOf(' / ');
  if (slash >= 0) {
    const rest = full.slice(slash + 3);
    const unitFirst = SLASH_UNIT_SYMBOLS.some((sym) => {
      if (!rest.startsWith(sym)) return false;
      const next = rest[sym.length];
      return next === undefined || AFTER_SLASH_UNIT.has(next);
    });
    if (unitFirst) mark(slash + 3, full.length);
  }
  for (let k = 0; k < full.length; k += 1) {
    if (full[k] !== '·') continue;
    marked[k] = true;
    for (let j = k - 1; j >= 0 && !' ([,='.includes(full[j]); j -= 1) marked[j] = true;
    for (let j = k + 1; j < full.length && !' )],='.includes(full[j]); j += 1) marked[j] = true;
  }
  return marked;
}

const ITALIC_BEFORE_SCRIPT = new Set([...'DERCZIijtQqTfvbnkLrNWMAVPGHSUacdempuwxyz', ...'ησχτωγθφεαβρλκνμ']);
const ITALIC_PLAIN = new Set([...'DERCZIijtQqTfvbnkLr', ...'ησχτωγθφ']);
const UNIT_LETTERS = new Set([...'sgFVSKmhJWL']);

// A letter followed by a sup or sub run that reads as part of a chemical formula (H₂O, Li⁺, SO₄²⁻).
function isChemical(letter: string, next: MathRun, after: MathRun | undefined, previous: string | undefined): boolean {
  if ((letter === 'K' || letter === 'H') && previous === '/') return true;
  if (next.kind === 'sup') return /^\d*[+\-−]$/.test(next.text) && 'HKFIOSN'.includes(letter);
  if (next.kind === 'sub' && /^\d+$/.test(next.text) && 'HONSCPB'.includes(letter)) {
    return (
      (after?.kind === 'text' && /^[A-Z]/.test(after.text)) ||
      letter === 'O' ||
      letter === 'H' ||
      (letter === 'N' && next.text === '2')
    );
  }
  return false;
}

// Labels repeat (every queue row, axis and parameter name shows a few of them), and reading one is
// not free: each label's runs are kept once read, in a bounded table.
const READ_LABELS_KEPT = 4000;
const readLabels = new Map<string, readonly MathRun[]>();

/** The label as runs: upright text, italic variables, superscripts and subscripts. */
export function parseMathLabel(label: string): MathRun[] {
  if (!label) return [];
  let runs = readLabels.get(label);
  if (runs === undefined) {
    runs = readMathLabel(label);
    if (readLabels.size >= READ_LABELS_KEPT) readLabels.clear();
    readLabels.set(label, runs);
  }
  // A fresh list for each caller: what one does with it never reaches the next.
  return runs.map((r) => ({ ...r }));
}

function readMathLabel(label: string): MathRun[] {
  const runs = splitScripts(normalizeUnitText(label));
  const full = runs.map((r) => r.text).join('');
  const marked = uprightMarks(full);
  const out: MathRun[] = [];
  let offset = 0;
  runs.forEach((run, r) => {
    if (run.kind !== 'text') {
      pushRun(out, run.kind, run.text);
      offset += run.text.length;
      return;
    }
    const text = run.text;
    const next = runs[r + 1];
    const nextIsScript = next !== undefined && (next.kind === 'sup' || next.kind === 'sub');
    let j = 0;
    while (j < text.length) {
      const c = text[j];
      if (marked[offset + j]) {
        pushRun(out, 'text', c);
        j += 1;
        continue;
      }
      if (c === 'i' && text[j + 1] === 'R' && j + 2 === text.length && next?.kind === 'sub' && !isLetter(text[j - 1])) {
        pushRun(out, 'italic', 'iR');
        j += 2;
        continue;
      }
      const before = text[j - 1];
      const after = text[j + 1];
      if (isLetter(c) && !isWordLetter(before) && !isLetter(after)) {
        const atEnd = j === text.length - 1;
        let italic: boolean;
        if ((atEnd && nextIsScript) || after === '′' || after === '″') {
          italic = ITALIC_BEFORE_SCRIPT.has(c);
          const script = atEnd && nextIsScript ? next : undefined;
          if (italic && script) {
            if (script.kind === 'sup' && UNIT_LETTERS.has(c)) italic = false;
            else if (isChemical(c, script, runs[r + 2], before)) italic = false;
          }
        } else {
          italic =
            ITALIC_PLAIN.has(c) &&
            after !== '(' &&
            !/^\d$/.test(after ?? '') &&
            !((c === 'K' || c === 'H') && before === '/') &&
            !(after === '/' && text[j + 2] === c);
        }
        pushRun(out, italic ? 'italic' : 'text', c);
        j += 1;
        continue;
      }
      pushRun(out, 'text', c);
      j += 1;
    }
    offset += text.length;
  });
  return out;
}

/** One text span of an SVG label: its run, its size and its vertical shift from the previous span. */
export interface SvgMathSpan {
  kind: MathRunKind;
  text: string;
  /** 0.72 for superscripts and subscripts, else 1. */
  sizeFactor: number;
  /** Relative shift in em of the span's own size (positive downwards), or null when none. */
  dyEm: number | null;
}

const SUP_BASELINE_EM = -0.38 * 0.72; // above the main baseline, in em of the parent size
const SUB_BASELINE_EM = 0.24 * 0.72; // below it

/** The spans of `runs` with their shifts, for SVG text (each span's dy is relative to the previous one). */
export function svgMathSpans(runs: readonly MathRun[]): SvgMathSpan[] {
  let previous = 0;
  return runs.map((run) => {
    const script = run.kind === 'sup' || run.kind === 'sub';
    const target = run.kind === 'sup' ? SUP_BASELINE_EM : run.kind === 'sub' ? SUB_BASELINE_EM : 0;
    const sizeFactor = script ? 0.72 : 1;
    const shift = Math.round(((target - previous) / sizeFactor) * 1e4) / 1e4;
    previous = target;
    return { kind: run.kind, text: run.text, sizeFactor, dyEm: Math.abs(shift) <= 1e-6 ? null : shift };
  });
}
