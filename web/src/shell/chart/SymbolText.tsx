// Labels that mix physical symbols with names: symbols are typeset ("D_{Li}⁺" → D with a
// subscript), while file names and snake_case codes inside the same text stay exactly as written
// (a file "NCM_S01_GITT.cex" must not turn into subscripts).
import { Fragment, type ReactNode } from 'react';
import { PhysSymbol } from '../bridge/MathText';

const VERBATIM = /([^\s()（）[\]【】,，;；:：]*\.(?:cex|ndax|ndc|mpt|csv|tsv|txt|xlsx|xls|bin|dta|json|daruzure|qzproject|qzpack|gittdcr)\b|[A-Za-z0-9]+(?:_[A-Za-z0-9]+){2,})/gi;

/** Whether the text holds a file name or a code that typesetting would change. */
export function hasVerbatimPart(text: string): boolean {
  VERBATIM.lastIndex = 0;
  return VERBATIM.test(text);
}

/** The text as typeset pieces, with file names and codes kept verbatim. */
export function symbolTextParts(text: string): { text: string; verbatim: boolean }[] {
  const parts: { text: string; verbatim: boolean }[] = [];
  let last = 0;
  VERBATIM.lastIndex = 0;
  for (let m = VERBATIM.exec(text); m; m = VERBATIM.exec(text)) {
    if (m[0] === '') {
      VERBATIM.lastIndex++;
      continue;
    }
    if (m.index > last) parts.push({ text: text.slice(last, m.index), verbatim: false });
    parts.push({ text: m[0], verbatim: true });
    last = m.index + m[0].length;
  }
  if (last < text.length) parts.push({ text: text.slice(last), verbatim: false });
  return parts;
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
