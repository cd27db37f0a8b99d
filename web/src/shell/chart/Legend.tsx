// Chart legends: plain entries, or toggle buttons (pressed = shown) that hide and show a series;
// labels are typeset so that symbols such as "D_{Li}⁺" never show their markup.
import type { ReactNode } from 'react';
import { SymbolText } from './SymbolText';

export interface LegendItem {
  id: string;
  label: string;
  color: string;
  /** Line style of the swatch. */
  dashed?: boolean;
  /** Marker shape shown in the swatch. */
  marker?: 'circle' | 'square' | 'hollow' | 'diamond' | 'line';
  hidden?: boolean;
  title?: string;
}

export interface ChartLegendProps {
  items: readonly LegendItem[];
  /** Entries become toggles; the handler receives the Alt key state (Alt-click shows one alone). */
  onToggle?: (id: string, options: { altKey: boolean }) => void;
  toggleTitle?: string;
  ariaLabel?: string;
  /** Extra content at the end of the row (a read-out). */
  children?: ReactNode;
}

export function LegendSwatch({ color, dashed, marker = 'line' }: { color: string; dashed?: boolean; marker?: LegendItem['marker'] }) {
  if (marker === 'line') {
    return <i className={`vqx-legend__swatch is-line${dashed ? ' is-dashed' : ''}`} style={{ color }} aria-hidden="true" />;
  }
  return <i className={`vqx-legend__swatch is-${marker}`} style={{ color }} aria-hidden="true" />;
}

export function ChartLegend({ items, onToggle, toggleTitle, ariaLabel, children }: ChartLegendProps) {
  if (items.length === 0 && !children) return null;
  return (
    <div className="vqx-legend" role={onToggle ? 'group' : undefined} aria-label={ariaLabel}>
      {items.map((s) =>
        onToggle ? (
          <button
            key={s.id}
            type="button"
            className={`vqx-legend__item is-toggle${s.hidden ? ' is-hidden' : ''}`}
            aria-pressed={!s.hidden}
            title={s.title ?? toggleTitle}
            onClick={(ev) => onToggle(s.id, { altKey: ev.altKey })}
          >
            <LegendSwatch color={s.color} dashed={s.dashed} marker={s.marker} />
            <SymbolText text={s.label} />
          </button>
        ) : (
          <span key={s.id} className={`vqx-legend__item${s.hidden ? ' is-hidden' : ''}`} title={s.title ?? s.label}>
            <LegendSwatch color={s.color} dashed={s.dashed} marker={s.marker} />
            <SymbolText text={s.label} />
          </span>
        ),
      )}
      {children}
    </div>
  );
}
