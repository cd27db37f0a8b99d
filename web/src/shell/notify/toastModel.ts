// The one-line notification: its record, the frame's notify/dismiss/clear rules and how long a
// toast stays. Pure; the frame holds the state and the `Toast` view draws it.

export type ToastTone = 'info' | 'ok' | 'warn' | 'err';

export interface ToastRecord {
  id: number;
  text: string;
  tone: ToastTone;
  actionLabel?: string;
  onAction?: () => void;
  durationMs?: number;
}

export interface NotifyOptions {
  actionLabel?: string;
  onAction?: () => void;
  durationMs?: number;
}

export type NotifyFn = (text: string, tone?: ToastTone, options?: NotifyOptions) => void;

export const TOAST_WITH_ACTION_MS = 6_200;
export const TOAST_WARN_MS = 7_000;
export const TOAST_DEFAULT_MS = 4_200;
/** How long the last toast stays drawn while it slides out. */
export const TOAST_EXIT_MS = 160;

export function hasToastAction(toast: ToastRecord): boolean {
  return Boolean(toast.actionLabel) && typeof toast.onAction === 'function';
}

/** Milliseconds until the toast closes by itself, or null for an error toast (it stays). */
export function toastAutoDismissMs(toast: ToastRecord): number | null {
  if (toast.tone === 'err') return null;
  if (typeof toast.durationMs === 'number' && Number.isFinite(toast.durationMs) && toast.durationMs > 0) {
    return toast.durationMs;
  }
  if (hasToastAction(toast)) return TOAST_WITH_ACTION_MS;
  return toast.tone === 'warn' ? TOAST_WARN_MS : TOAST_DEFAULT_MS;
}

export interface ToastState {
  /** Last id handed out; the first toast gets 2. */
  counter: number;
  current: ToastRecord | null;
}

export const INITIAL_TOAST_STATE: ToastState = { counter: 1, current: null };

export function notifyToast(
  state: ToastState,
  text: string,
  tone: ToastTone = 'info',
  options: NotifyOptions = {},
): ToastState {
  const id = state.counter + 1;
  const record: ToastRecord = { id, text, tone };
  if (options.actionLabel !== undefined) record.actionLabel = options.actionLabel;
  if (options.onAction !== undefined) record.onAction = options.onAction;
  if (options.durationMs !== undefined) record.durationMs = options.durationMs;
  return { counter: id, current: record };
}

/**
 * Closes the current toast when `id` is absent or names it. A late timer of a toast that has since
 * been replaced therefore leaves its successor alone (the same state object comes back).
 */
export function dismissToast(state: ToastState, id?: number): ToastState {
  if (!state.current) return state;
  if (id !== undefined && id !== state.current.id) return state;
  return { ...state, current: null };
}

export function clearToastState(state: ToastState): ToastState {
  return state.current ? { ...state, current: null } : state;
}
