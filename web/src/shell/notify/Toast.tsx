// The one-line notification at the bottom centre. It keeps the last record it was given so that it
// can slide out after the frame clears it; a new record during the exit replaces it at once.
import { useEffect, useRef, useState } from 'react';
import { CircleAlert, CircleCheck, Info, TriangleAlert, X } from 'lucide-react';
import { TOAST_EXIT_MS, hasToastAction, toastAutoDismissMs, type ToastRecord, type ToastTone } from './toastModel';
import { useReducedMotion } from '../frame/platform';
import './toast.css';

export interface ToastProps {
  toast: ToastRecord | null;
  onDismiss: (id?: number) => void;
}

const ICONS: Record<ToastTone, typeof Info> = {
  info: Info,
  ok: CircleCheck,
  warn: TriangleAlert,
  err: CircleAlert,
};

export function Toast({ toast, onDismiss }: ToastProps) {
  const reducedMotion = useReducedMotion();
  const [lastShown, setLastShown] = useState<ToastRecord | null>(toast);
  const [hovered, setHovered] = useState(false);

  // Keep the last record so that it can be drawn while it slides out.
  useEffect(() => {
    if (toast) setLastShown(toast);
  }, [toast]);
  const exiting = !toast && lastShown !== null;
  useEffect(() => {
    if (!exiting) return;
    if (reducedMotion) {
      setLastShown(null);
      return;
    }
    const timer = setTimeout(() => setLastShown(null), TOAST_EXIT_MS);
    return () => clearTimeout(timer);
  }, [exiting, reducedMotion]);
  const shown = toast ?? lastShown;

  // Once nothing is drawn the pointer cannot be over it (no leave event comes for a removed node).
  const drawn = shown !== null;
  useEffect(() => {
    if (!drawn) setHovered(false);
  }, [drawn]);

  // Automatic dismissal: no timer while hovered or exiting; leaving restarts the full time.
  const onDismissRef = useRef(onDismiss);
  onDismissRef.current = onDismiss;
  const delay = toast ? toastAutoDismissMs(toast) : null;
  const liveId = toast?.id;
  useEffect(() => {
    if (liveId === undefined || delay === null || hovered) return;
    const timer = setTimeout(() => onDismissRef.current(liveId), delay);
    return () => clearTimeout(timer);
  }, [liveId, delay, hovered]);

  if (!shown) return null;
  const Icon = ICONS[shown.tone] ?? Info;
  const live = !exiting;
  return (
    <div
      className={`vqx-toast is-${shown.tone}${exiting ? ' is-exit' : ''}`}
      role="status"
      aria-live="polite"
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
    >
      <span className="vqx-toast__icon" aria-hidden="true">
        <Icon size={16} strokeWidth={2} />
      </span>
      <span className="vqx-toast__text">{shown.text}</span>
      {hasToastAction(shown) && (
        <button
          type="button"
          className="vqx-toast__action"
          disabled={!live}
          onClick={() => {
            onDismiss(shown.id);
            shown.onAction?.();
          }}
        >
          {shown.actionLabel}
        </button>
      )}
      <button
        type="button"
        className="vqx-toast__close"
        aria-label="关闭消息"
        title="关闭消息"
        disabled={!live}
        onClick={() => onDismiss(shown.id)}
      >
        <X size={14} strokeWidth={2} />
      </button>
    </div>
  );
}
