// The text of an input that keeps what the user types (half-typed numbers, "1e-3", a trailing
// point) while the setting it edits lives elsewhere. Whenever that setting changes from outside
// (undo, redo, an opened project, a restored draft, a demo load, another control), the field shows
// the setting in effect: its text is replaced unless it already stands for the new value.
import { useCallback, useState } from 'react';

interface FieldTextState<T> {
  text: string;
  value: T;
  resetKey: unknown;
}

/**
 * [text, setText] of a field editing `value`. `format` writes a value as text; `stands` tells
 * whether a text already means that value (the user's spelling is then kept). A change of
 * `resetKey` (another record, a new project) always rewrites the text from the value.
 */
export function useFieldText<T>(
  value: T,
  format: (value: T) => string,
  stands: (text: string, value: T) => boolean,
  resetKey?: unknown,
): [string, (text: string) => void] {
  const [state, setState] = useState<FieldTextState<T>>(() => ({ text: format(value), value, resetKey }));
  let text = state.text;
  const keyChanged = !Object.is(state.resetKey, resetKey);
  if (keyChanged || !Object.is(state.value, value)) {
    // Adjusted while rendering, so the field never shows a stale value for one frame.
    text = keyChanged || !stands(state.text, value) ? format(value) : state.text;
    setState({ text, value, resetKey });
  }
  const setText = useCallback((next: string) => setState((s) => (s.text === next ? s : { ...s, text: next })), []);
  return [text, setText];
}
