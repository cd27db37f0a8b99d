// Small view-state helpers shared by every workbench: reduced motion, enter/exit presence, the
// sliding tab indicator, a collapsible container, the chevron and the two-click confirm button.
import { ChevronDown } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';

const REDUCED_MOTION_QUERY = '(prefers-reduced-motion: reduce)';

function motionQuery(): MediaQueryList | null {
  try {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
      ? window.matchMedia(REDUCED_MOTION_QUERY)
      : null;
  } catch {
    return null;
  }
}

/** Follows the system's reduced-motion preference; false where media queries are unavailable. */
export function useReducedMotion(): boolean {
  const [reduced, setReduced] = useState(() => motionQuery()?.matches ?? false);
  useEffect(() => {
    const query = motionQuery();
    if (!query) return;
    const update = () => setReduced(query.matches);
    update();
    query.addEventListener('change', update);
    return () => query.removeEventListener('change', update);
  }, []);
  return reduced;
}

export type PresencePhase = 'enter' | 'exit';

export interface Presence {
  mounted: boolean;
  phase: PresencePhase;
}

/**
 * Mount state for enter and exit transitions: opening mounts at once ("enter"); closing keeps the
 * element mounted in phase "exit" for `exitMs`, or unmounts at once under reduced motion or a zero
 * exit time. Reopening during the exit cancels the pending unmount.
 */
export function usePresence(open: boolean, exitMs = 160): Presence {
  const reduced = useReducedMotion();
  const [previous, setPrevious] = useState(open);
  const [closing, setClosing] = useState(false);
  if (previous !== open) {
    setPrevious(open);
    setClosing(!open && !reduced && exitMs > 0);
  }
  useEffect(() => {
    if (!closing) return;
    const timer = setTimeout(() => setClosing(false), exitMs);
    return () => clearTimeout(timer);
  }, [closing, exitMs]);
  return open ? { mounted: true, phase: 'enter' } : { mounted: closing, phase: 'exit' };
}

export interface SlidingMetrics {
  ready: boolean;
  animate: boolean;
  x: number;
  y: number;
  width: number;
  height: number;
}

const NOT_READY: SlidingMetrics = { ready: false, animate: false, x: 0, y: 0, width: 0, height: 0 };

function tabElement(container: HTMLElement, key: string): HTMLElement | null {
  for (const el of container.querySelectorAll<HTMLElement>('[data-tab-key]')) {
    if (el.getAttribute('data-tab-key') === key) return el;
  }
  return null;
}

/**
 * The position of the tab marked `data-tab-key = activeKey` inside `container`. Measured on every
 * change of the key (animated when it moved from an earlier key and motion is not reduced) and on
 * every resize of the container (placed instantly).
 */
export function useSlidingIndicator(
  container: RefObject<HTMLElement | null>,
  activeKey: string | null | undefined,
  dependencies: readonly unknown[] = [],
): SlidingMetrics {
  const reduced = useReducedMotion();
  const [metrics, setMetrics] = useState<SlidingMetrics>(NOT_READY);
  const previousKey = useRef<string | null | undefined>(undefined);

  const measure = useCallback(
    (animate: boolean) => {
      const root = container.current;
      const el = root && activeKey != null ? tabElement(root, activeKey) : null;
      if (!el || el.offsetWidth === 0 || el.offsetHeight === 0) {
        setMetrics(NOT_READY);
        return;
      }
      setMetrics({ ready: true, animate, x: el.offsetLeft, y: el.offsetTop, width: el.offsetWidth, height: el.offsetHeight });
    },
    [container, activeKey],
  );

  useLayoutEffect(() => {
    const earlier = previousKey.current;
    previousKey.current = activeKey;
    measure(earlier != null && earlier !== activeKey && !reduced);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [measure, reduced, ...dependencies]);

  useEffect(() => {
    const root = container.current;
    if (!root || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => measure(false));
    observer.observe(root);
    return () => observer.disconnect();
  }, [container, measure]);

  return metrics;
}

export function SlidingPill({ metrics, className }: { metrics: SlidingMetrics; className?: string }) {
  if (!metrics.ready) return null;
  return (
    <span
      aria-hidden="true"
      className={['vqx-sliding-pill', metrics.animate ? 'is-animated' : 'is-instant', className].filter(Boolean).join(' ')}
      style={{
        width: `${metrics.width}px`,
        height: `${metrics.height}px`,
        transform: `translate(${metrics.x}px, ${metrics.y}px)`,
      }}
    />
  );
}

export function Collapsible({ open, children, className }: { open: boolean; children?: ReactNode; className?: string }) {
  return (
    <div
      className={['vqx-collapsible', open ? 'is-open' : 'is-closed', className].filter(Boolean).join(' ')}
      aria-hidden={open ? undefined : true}
    >
      <div className="vqx-collapsible__inner">{children}</div>
    </div>
  );
}

export function Chevron({ open }: { open: boolean }) {
  return <ChevronDown size={14} className={open ? 'vqx-chevron is-open' : 'vqx-chevron'} aria-hidden="true" />;
}

export const CONFIRM_ARMED_TITLE = '再次点击确认执行（3.5 秒后自动取消）';

export interface ConfirmButtonProps {
  label: ReactNode;
  confirmLabel: ReactNode;
  onConfirm: () => void;
  disabled?: boolean;
  className?: string;
  icon?: ReactNode;
  confirmTimeoutMs?: number;
  title?: string;
}

/** A button for destructive actions: the first click arms it, a second click runs `onConfirm`. */
export function ConfirmButton({
  label,
  confirmLabel,
  onConfirm,
  disabled = false,
  className = 'vqx-btn vqx-btn--ghost',
  icon,
  confirmTimeoutMs = 3500,
  title,
}: ConfirmButtonProps) {
  const [armed, setArmed] = useState(false);
  const ref = useRef<HTMLButtonElement | null>(null);
  if (armed && disabled) setArmed(false);

  useEffect(() => {
    if (!armed) return;
    const timer = setTimeout(() => setArmed(false), confirmTimeoutMs);
    const onPointer = (event: MouseEvent) => {
      if (ref.current && event.target instanceof Node && !ref.current.contains(event.target)) setArmed(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setArmed(false);
    };
    document.addEventListener('mousedown', onPointer, true);
    document.addEventListener('keydown', onKey, true);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('mousedown', onPointer, true);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [armed, confirmTimeoutMs]);

  return (
    <button
      ref={ref}
      type="button"
      className={armed ? `${className} is-confirming-danger` : className}
      disabled={disabled}
      title={armed ? CONFIRM_ARMED_TITLE : title}
      aria-live="polite"
      onClick={() => {
        if (disabled) return;
        if (armed) {
          setArmed(false);
          onConfirm();
        } else {
          setArmed(true);
        }
      }}
    >
      {icon}
      {armed ? confirmLabel : label}
    </button>
  );
}
