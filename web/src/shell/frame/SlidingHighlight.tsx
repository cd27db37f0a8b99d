// The highlight that slides behind the active item of a group (rail items, appearance buttons):
// it measures the element of its parent whose data-tab-key is the active key, on every change of
// the key and of the given dependencies and whenever the parent is resized.
import { useLayoutEffect, useRef, useState } from 'react';
import { useReducedMotion } from './platform';

interface Metrics {
  x: number;
  y: number;
  width: number;
  height: number;
  animate: boolean;
}

export function SlidingHighlight(props: {
  activeKey: string;
  className?: string;
  deps?: readonly unknown[];
}) {
  const { activeKey } = props;
  const selfRef = useRef<HTMLSpanElement>(null);
  const reducedMotion = useReducedMotion();
  const [metrics, setMetrics] = useState<Metrics | null>(null);
  const lastKey = useRef<string | null>(null);
  const deps = props.deps ?? [];

  useLayoutEffect(() => {
    const container = selfRef.current?.parentElement;
    if (!container) return;
    const measure = (keyChanged: boolean) => {
      const el = container.querySelector<HTMLElement>(`[data-tab-key="${CSS.escape(activeKey)}"]`);
      if (!el || el.offsetWidth === 0 || el.offsetHeight === 0) {
        setMetrics(null);
        return;
      }
      setMetrics({
        x: el.offsetLeft,
        y: el.offsetTop,
        width: el.offsetWidth,
        height: el.offsetHeight,
        animate: keyChanged && !reducedMotion,
      });
    };
    const keyChanged = lastKey.current !== null && lastKey.current !== activeKey;
    lastKey.current = activeKey;
    measure(keyChanged);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => measure(false));
    observer.observe(container);
    return () => observer.disconnect();
    // The extra dependencies re-measure when the layout around the items changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeKey, reducedMotion, ...deps]);

  if (!metrics) return <span ref={selfRef} aria-hidden="true" hidden />;
  return (
    <span
      ref={selfRef}
      aria-hidden="true"
      className={`vqx-sliding-pill ${metrics.animate ? 'is-animated' : 'is-instant'}${props.className ? ` ${props.className}` : ''}`}
      style={{
        width: `${metrics.width}px`,
        height: `${metrics.height}px`,
        transform: `translate(${metrics.x}px, ${metrics.y}px)`,
      }}
    />
  );
}
