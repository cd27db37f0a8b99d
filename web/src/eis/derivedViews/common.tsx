// Small building blocks shared by the derived-quantity views: status pills, figures,
// number text with units, and labels with sub- and superscripts in HTML and SVG.

import { useState, type ReactNode } from 'react';
import { formatAdaptive } from '../physics/numberText';
import type { QcStatus } from '../physics/types';
import { nearestPoint } from './chartGeometry';

export const STATUS_WORD: Record<QcStatus, string> = { pass: '通过', review: '复核', rejected: '拒算' };

export function statusWord(status: string): string {
  return status === 'pass' ? '通过' : status === 'review' ? '复核' : '拒算';
}

export function statusClass(status: string): string {
  return status === 'pass' ? 'pass' : status === 'review' ? 'review' : 'rejected';
}

export function StatusPill({ status, text, title }: { status: string; text?: string; title?: string }) {
  return (
    <span className={`vqx-dv-pill vqx-dv-pill--${status === 'info' ? 'info' : statusClass(status)}`} title={title}>
      {text ?? statusWord(status)}
    </span>
  );
}

interface MathRun {
  kind: 'text' | 'sup' | 'sub';
  text: string;
}

/** Splits "R_{ct}", "ω^-1/2", "cm^2·s^-1" into plain, superscript and subscript runs. */
export function parseMathRuns(label: string): MathRun[] {
  const runs: MathRun[] = [];
  const push = (kind: MathRun['kind'], text: string) => {
    if (text === '') return;
    const last = runs[runs.length - 1];
    if (last && last.kind === kind) last.text += text;
    else runs.push({ kind, text });
  };
  let i = 0;
  let plain = '';
  while (i < label.length) {
    const ch = label[i];
    if ((ch === '^' || ch === '_') && i + 1 < label.length) {
      const kind = ch === '^' ? 'sup' : 'sub';
      let body = '';
      let j = i + 1;
      if (label[j] === '{') {
        const close = label.indexOf('}', j);
        if (close < 0) {
          plain += ch;
          i += 1;
          continue;
        }
        body = label.slice(j + 1, close);
        j = close + 1;
      } else {
        // A number (with sign, fraction or decimals) such as 2, -1, -1/2; else a name such as eff.
        const m = /^[-+−]?\d+(?:[./]\d+)?/.exec(label.slice(j)) ?? /^[A-Za-z0-9*]+/.exec(label.slice(j));
        body = m ? m[0] : '';
        j += body.length;
      }
      if (body === '') {
        plain += ch;
        i += 1;
        continue;
      }
      push('text', plain);
      plain = '';
      push(kind, body);
      i = j;
      continue;
    }
    plain += ch;
    i += 1;
  }
  push('text', plain);
  return runs;
}

/** A label with sub- and superscripts as HTML. */
export function MathText({ text }: { text: string }) {
  return (
    <span className="vqx-math">
      {parseMathRuns(text).map((r, i) => (r.kind === 'sup' ? <sup key={i}>{r.text}</sup> : r.kind === 'sub' ? <sub key={i}>{r.text}</sub> : r.text))}
    </span>
  );
}

/** A label with sub- and superscripts as one SVG text element. */
export function SvgMath({
  x,
  y,
  text,
  className,
  textAnchor,
  transform,
}: {
  x: number;
  y: number;
  text: string;
  className?: string;
  textAnchor?: 'start' | 'middle' | 'end';
  transform?: string;
}) {
  const runs = parseMathRuns(text);
  let offset = 0;
  return (
    <text x={x} y={y} className={className} textAnchor={textAnchor} transform={transform}>
      {runs.map((r, i) => {
        const target = r.kind === 'sup' ? -0.38 : r.kind === 'sub' ? 0.24 : 0;
        const dy = target - offset;
        offset = target;
        return (
          <tspan key={i} dy={dy !== 0 ? `${dy}em` : undefined} fontSize={r.kind === 'text' ? undefined : '72%'}>
            {r.text}
          </tspan>
        );
      })}
    </text>
  );
}

/** A number (4 significant digits, plain between 0.001 and 1e5) with an optional unit. */
export function Sci({ value, unit, digits = 4 }: { value: number | null | undefined; unit?: string; digits?: number }) {
  const text = formatAdaptive(value, digits);
  return (
    <span className="vqx-sci">
      {text}
      {unit && text !== '—' ? (
        <span className="vqx-sci-unit">
          {unit === '%' || unit.startsWith('°') ? '' : ' '}
          <MathText text={unit} />
        </span>
      ) : null}
    </span>
  );
}

export function Figure({ label, children, emphasised }: { label: string; children: ReactNode; emphasised?: boolean }) {
  return (
    <div className={`vqx-dv-figure${emphasised ? ' vqx-dv-figure--emph' : ''}`}>
      <span className="vqx-dv-figure-label">
        <MathText text={label} />
      </span>
      <span className="vqx-dv-figure-value">{children}</span>
    </div>
  );
}

/** Frame, grid, ticks and axis labels of a chart. */
export function ChartAxes({
  frame,
  xAxis,
  yAxis,
  xLabel,
  yLabel,
}: {
  frame: { width: number; height: number; plotLeft: number; plotRight: number; plotTop: number; plotBottom: number };
  xAxis: { ticks: Array<{ position: number; label: string }> };
  yAxis: { ticks: Array<{ position: number; label: string }> };
  xLabel: string;
  yLabel: string;
}) {
  const { plotLeft: l, plotRight: r, plotTop: t, plotBottom: b } = frame;
  return (
    <g>
      <rect x={l} y={t} width={r - l} height={b - t} fill="none" stroke="var(--vqx-plot-axis, #293445)" />
      {xAxis.ticks.map((tk, i) => (
        <g key={`x${i}`}>
          <line x1={tk.position} x2={tk.position} y1={t} y2={b} stroke="rgba(255,255,255,0.06)" />
          <text x={tk.position} y={b + 15} textAnchor="middle" className="vqx-axis-tick">
            {tk.label}
          </text>
        </g>
      ))}
      {yAxis.ticks.map((tk, i) => (
        <g key={`y${i}`}>
          <line x1={l} x2={r} y1={tk.position} y2={tk.position} stroke="rgba(255,255,255,0.06)" />
          <text x={l - 6} y={tk.position + 4} textAnchor="end" className="vqx-axis-tick">
            {tk.label}
          </text>
        </g>
      ))}
      <SvgMath x={(l + r) / 2} y={frame.height - 6} text={xLabel} textAnchor="middle" className="vqx-axis-label" />
      <SvgMath
        x={14}
        y={(t + b) / 2}
        text={yLabel}
        textAnchor="middle"
        className="vqx-axis-label"
        transform={`rotate(-90 14 ${(t + b) / 2})`}
      />
    </g>
  );
}

/** SVG-space pointer position from a mouse event on an SVG element with a viewBox. */
export function svgPoint(event: { clientX: number; clientY: number; currentTarget: Element }, width: number, height: number) {
  const rect = event.currentTarget.getBoundingClientRect();
  const sx = rect.width > 0 ? width / rect.width : 1;
  const sy = rect.height > 0 ? height / rect.height : 1;
  return { x: (event.clientX - rect.left) * sx, y: (event.clientY - rect.top) * sy };
}

/**
 * Hover and click selection over the points of a two-series chart (real and imaginary part at each
 * point's x): the hovered point is the nearest within the pick radius; a click selects it, or clears
 * the selection when it is already selected.
 */
export function usePointPicker<P extends { px: number; pyRe: number; pyIm: number; specIndex: number }>(
  points: readonly P[],
  frame: { width: number; height: number },
  selectedPointIdx: number | null,
  onSelectPoint: (index: number | null) => void,
) {
  const [hover, setHover] = useState<number | null>(null);
  const hovered = hover !== null ? (points[hover] ?? null) : null;
  const onMove = (e: React.MouseEvent<SVGSVGElement>) => {
    const p = svgPoint(e, frame.width, frame.height);
    setHover(nearestPoint(points, p.x, p.y, (q) => [q.pyRe, q.pyIm]));
  };
  const onClick = () => {
    if (hovered) onSelectPoint(selectedPointIdx === hovered.specIndex ? null : hovered.specIndex);
  };
  return { hovered, setHover, onMove, onClick };
}
