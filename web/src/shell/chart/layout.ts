// Charts are laid out in real pixels: the drawing is as wide as its box, so the text keeps its
// size (11 px ticks) whatever the window, and the number of ticks follows the room there is.
import { useCallback, useLayoutEffect, useRef, useState } from 'react';

/** A callback ref for the chart's box and its width in pixels (`fallback` until it is measured). */
export function useChartWidth(fallback: number): [(el: HTMLElement | null) => void, number] {
  const [width, setWidth] = useState(fallback);
  const observer = useRef<ResizeObserver | null>(null);
  const [element, setElement] = useState<HTMLElement | null>(null);
  const ref = useCallback((el: HTMLElement | null) => setElement(el), []);
  useLayoutEffect(() => {
    if (!element) return;
    const measure = () => {
      const w = Math.floor(element.getBoundingClientRect().width);
      if (w > 0) setWidth((old) => (Math.abs(old - w) >= 1 ? w : old));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(element);
    observer.current = ro;
    return () => {
      ro.disconnect();
      observer.current = null;
    };
  }, [element]);
  return [ref, width];
}

/** About how many labelled ticks fit along `length` pixels when each needs `spacing` pixels. */
export function tickTarget(length: number, spacing: number, min = 3, max = 8): number {
  return Math.max(min, Math.min(max, Math.round(length / spacing)));
}

/** Pointer position in the drawing's own units (the SVG may be drawn scaled). */
export function pointerInChart(ev: { clientX: number; clientY: number; currentTarget: Element }, width: number, height: number): { x: number; y: number } | null {
  const rect = ev.currentTarget.getBoundingClientRect();
  if (!(rect.width > 0) || !(rect.height > 0)) return null;
  return { x: ((ev.clientX - rect.left) / rect.width) * width, y: ((ev.clientY - rect.top) / rect.height) * height };
}

/** A rough width of a tick label in pixels at 11 px (for spacing decisions). */
export function labelWidth(text: string): number {
  let w = 0;
  for (const ch of text) w += /[\u3000-\u9fff\uff00-\uffef]/.test(ch) ? 11 : /[0-9.]/.test(ch) ? 6.2 : 6.6;
  return w;
}

/**
 * For charts drawn in a fixed view box and scaled to their box: a callback ref for the SVG and the
 * style that sets `--vqx-text-scale` (view-box width ÷ drawn width), so that text sized
 * `calc(11px * var(--vqx-text-scale))` shows at 11 px however small or large the chart is drawn.
 */
export function useTextScale(viewBoxWidth: number): [(el: Element | null) => void, { [key: string]: number }] {
  const [scale, setScale] = useState(1);
  const [element, setElement] = useState<Element | null>(null);
  const ref = useCallback((el: Element | null) => setElement(el), []);
  useLayoutEffect(() => {
    if (!element) return;
    const measure = () => {
      const w = element.getBoundingClientRect().width;
      const k = w > 0 ? Math.max(0.25, viewBoxWidth / w) : 1;
      setScale((old) => (Math.abs(old - k) > 0.01 ? k : old));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(element);
    return () => ro.disconnect();
  }, [element, viewBoxWidth]);
  return [ref, { '--vqx-text-scale': Number(scale.toFixed(3)) }];
}
