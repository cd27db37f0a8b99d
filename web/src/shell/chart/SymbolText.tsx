// Labels that mix physical symbols with names: symbols are typeset ("D_{Li}⁺" → D with a
// subscript), while file names and snake_case codes inside the same text stay exactly as written
// (a file "NCM_S01_GITT.cex" must not turn into subscripts).
import { Fragment, type ReactNode } from 'react';
import { PhysSymbol } from '../bridge/MathText';
import { parseMathLabel } from '../bridge/mathLabel';

const FILE_NAME = /[^\s()（）[\]【】,，;；:：]*\.(?:cex|ndax|ndc|mpt|csv|tsv|txt|xlsx|xls|bin|dta|json|daruzure|qzproject|qzpack|gittdcr)\b/gi;
const CODE = /[A-Za-z0-9]+(?:_[A-Za-z0-9]+){2,}|(?<![A-Za-z0-9])[a-z]{2,}_[a-z0-9]{2,}(?![A-Za-z0-9])/g;

function splitBy(re: RegExp, text: string): { text: string; verbatim: boolean }[] {
  const parts: { text: string; verbatim: boolean }[] = [];
  let last = 0;
  re.lastIndex = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m[0] === '') {
      re.lastIndex++;
      continue;
    }
    if (m.index > last) parts.push({ text: text.slice(last, m.index), verbatim: false });
    parts.push({ text: m[0], verbatim: true });
    last = m.index + m[0].length;
  }
  if (last < text.length) parts.push({ text: text.slice(last), verbatim: false });
  return parts;
}

/** The text as typeset pieces, with file names and snake_case codes kept verbatim. */
export function symbolTextParts(text: string): { text: string; verbatim: boolean }[] {
  return splitBy(FILE_NAME, text).flatMap((p) => (p.verbatim ? [p] : splitBy(CODE, p.text)));
}

/** Whether the text holds a file name or a code that typesetting would change. */
export function hasVerbatimPart(text: string): boolean {
  return symbolTextParts(text).some((p) => p.verbatim);
}

/** A label with its symbols typeset and its names verbatim. */
export function SymbolText({ text, className }: { text: string; className?: string }): ReactNode {
  const parts = symbolTextParts(text);
  if (parts.length === 1 && !parts[0].verbatim) return <PhysSymbol text={text} className={className} />;
  return (
    <span className={className}>
      {parts.map((p, i) =>
        p.verbatim ? (
          <span key={i} data-verbatim="">
            {p.text}
          </span>
        ) : (
          <Fragment key={i}>
            <PhysSymbol text={p.text} />
          </Fragment>
        ),
      )}
    </span>
  );
}

/** Typesets a string label (leaving other content as it is). */
export function typesetLabel(node: ReactNode): ReactNode {
  return typeof node === 'string' ? <SymbolText text={node} /> : node;
}

const SUB: Record<string, string> = {
  '0': '₀', '1': '₁', '2': '₂', '3': '₃', '4': '₄', '5': '₅', '6': '₆', '7': '₇', '8': '₈', '9': '₉', '+': '₊', '−': '₋', '-': '₋', '=': '₌', '(': '₍', ')': '₎',
  a: 'ₐ', e: 'ₑ', h: 'ₕ', i: 'ᵢ', j: 'ⱼ', k: 'ₖ', l: 'ₗ', m: 'ₘ', n: 'ₙ', o: 'ₒ', p: 'ₚ', r: 'ᵣ', s: 'ₛ', t: 'ₜ', u: 'ᵤ', v: 'ᵥ', x: 'ₓ',
};
const SUP: Record<string, string> = {
  '0': '⁰', '1': '¹', '2': '²', '3': '³', '4': '⁴', '5': '⁵', '6': '⁶', '7': '⁷', '8': '⁸', '9': '⁹', '+': '⁺', '−': '⁻', '-': '⁻', '/': 'ᐟ', '=': '⁼', '(': '⁽', ')': '⁾', n: 'ⁿ', i: 'ⁱ',
};

/**
 * A label as plain text for places that cannot hold markup (native select options, titles): the
 * typesetter's scripts become Unicode sub- and superscripts where every character has one, else
 * they are written inline without the markup ("R_{ct}" → "Rct", "E_a" → "Eₐ", "cm^{-2}" → "cm⁻²").
 */
export function plainSymbolText(text: string): string {
  if (!/[_^{]/.test(text)) return text;
  return parseMathLabel(text)
    .map((r) => {
      if (r.kind !== 'sub' && r.kind !== 'sup') return r.text;
      const map = r.kind === 'sub' ? SUB : SUP;
      const chars = [...r.text];
      return chars.every((c) => map[c]) ? chars.map((c) => map[c]).join('') : r.text;
    })
    .join('');
}
