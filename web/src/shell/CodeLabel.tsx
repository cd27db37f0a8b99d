// A code on screen: its Chinese phrase, then the code itself in full-width parentheses, kept
// verbatim (never typeset as a symbol).
import type { ReactNode } from 'react';
import { codePhrase } from './codePhrases';

export function CodeLabel({ code }: { code: string }): ReactNode {
  const phrase = codePhrase(code);
  if (phrase === null || phrase === code) return <span data-verbatim="">{code}</span>;
  return (
    <>
      {phrase}（<span data-verbatim="">{code}</span>）
    </>
  );
}
