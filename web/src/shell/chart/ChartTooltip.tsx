// The floating hover read-out of the charts, placed over the chart's SVG by the point's share of
// the drawing: it opens towards the side with more room and above or below the point near the
// edges. Row labels are typeset ("τ^{1/2}"); titles and values, which may hold file names, stay plain.
import type { CSSProperties } from 'react';
import { PhysSymbol } from '../bridge/MathText';

export interface TooltipRow {
  label: string;
  value: string;
}

export interface ChartTooltipProps {
  svgX: number;
  svgY: number;
  viewWidth: number;
  viewHeight: number;
  title: string;
  swatchColor?: string;
  rows: readonly TooltipRow[];
  hint?: string;
}

export interface TooltipPlacement {
  leftPct: number;
  topPct: number;
  opensLeft: boolean;
  availPct: number;
  vertical: 'below' | 'above' | 'centre';
}

export function tooltipPlacement(svgX: number, svgY: number, viewWidth: number, viewHeight: number): TooltipPlacement {
  const leftPct = Math.min(100, Math.max(0, (svgX / viewWidth) * 100));
  const share = (svgY / viewHeight) * 100;
  const topPct = Math.min(92, Math.max(8, share));
  const opensLeft = leftPct > 50;
  return {
    leftPct,
    topPct,
    opensLeft,
    availPct: opensLeft ? leftPct : 100 - leftPct,
    vertical: share < 35 ? 'below' : share > 65 ? 'above' : 'centre',
  };
}

export function ChartTooltip(props: ChartTooltipProps) {
  const p = tooltipPlacement(props.svgX, props.svgY, props.viewWidth, props.viewHeight);
  // Anchored by the edge that faces the point, so the box may use all the width on its side.
  const style = {
    ...(p.opensLeft ? { right: `calc(${100 - p.leftPct}% + 12px)` } : { left: `calc(${p.leftPct}% + 12px)` }),
    ...(p.vertical === 'below'
      ? { top: `calc(${p.topPct}% + 6px)` }
      : p.vertical === 'above'
        ? { bottom: `calc(${100 - p.topPct}% + 6px)` }
        : { top: `${p.topPct}%`, transform: 'translateY(-50%)' }),
    '--vqx-tooltip-avail-x': `${p.availPct}%`,
  } as unknown as CSSProperties;
  return (
    <div className={`vqx-chart-tooltip is-${p.opensLeft ? 'left' : 'right'} is-${p.vertical}`} style={style} role="status" aria-live="polite">
      <div className="vqx-chart-tooltip__title">
        {props.swatchColor && <span className="vqx-chart-tooltip__swatch" style={{ background: props.swatchColor }} />}
        <span>{props.title}</span>
      </div>
      <dl className="vqx-chart-tooltip__rows">
        {props.rows.map((r) => (
          <div key={r.label}>
            <dt><PhysSymbol text={r.label} /></dt>
            <dd>{r.value}</dd>
          </div>
        ))}
      </dl>
      {props.hint && <p className="vqx-chart-tooltip__hint">{props.hint}</p>}
    </div>
  );
}
