// Cancellation of the cycling reader: an "AbortError" thrown between stages and every block of rows.

/** Rows between two cancellation checks. */
export const ABORT_CHECK_ROWS = 8192;

export function abortError(): Error {
  const err = new Error('Aborted');
  err.name = 'AbortError';
  return err;
}

export function throwIfAborted(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw abortError();
}
