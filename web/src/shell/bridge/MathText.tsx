// Typeset labels and numbers as HTML and SVG: PhysSymbol (a label), SvgMathText (a label in a
// chart), SciValue (a number with its unit), SvgTickLabel (an axis tick value).
import type { CSSProperties, ElementType, ReactNode, SVGProps } from 'react';
import { parseMathLabel, svgMathSpans, type MathRun } from './mathLabel';
import { decomposeScientific, formatPlainSignificant, formatTickLabel, trimTrailingZeros, type TickLabelOptions } from './numberFormat';

function joinClasses(...names: (string | false | null | undefined)[]): string {
  return names.filter(Boolean).join(' ');
}

function htmlRuns(runs: readonly MathRun[]): ReactNode[] {
  return runs.map((run, i) => {
    switch (run.kind) {
      case 'italic':
        return (
          <var key={i} className="vqx-math-var">
            {run.text}
          </var>
        );
      case 'sup':
        return <sup key={i}>{run.text}</sup>;
      case 'sub':
        return <sub key={i}>{run.text}</sub>;
      default:
        return run.text;
    }
  });
}

export interface PhysSymbolProps {
  text: string;
  className?: string;
  as?: ElementType;
}

/** A typeset label in the page ("R_{ct}" → italic R with the subscript "ct"). */
export function PhysSymbol({ text, className, as: Tag = 'span' }: PhysSymbolProps) {
  return <Tag className={joinClasses('vqx-phys-sym', className)}>{htmlRuns(parseMathLabel(text))}</Tag>;
}

export interface SvgTextProps {
  x?: number | string;
  y?: number | string;
  fontSize?: number | string;
  fill?: string;
  textAnchor?: 'start' | 'middle' | 'end';
  dominantBaseline?: SVGProps<SVGTextElement>['dominantBaseline'];
  fontWeight?: number | string;
  transform?: string;
  className?: string;
}

const PLOT_FONT: CSSProperties = { fontFamily: 'var(--vqx-font-plot)' };

function svgSpans(runs: readonly MathRun[]): ReactNode[] {
  return svgMathSpans(runs).map((span, i) => {
    const script = span.kind === 'sup' || span.kind === 'sub';
    if (!script && span.kind !== 'italic' && span.dyEm === null) return span.text;
    return (
      <tspan
        key={i}
        dy={span.dyEm === null ? undefined : `${span.dyEm}em`}
        fontSize={script ? `${span.sizeFactor}em` : undefined}
        fontStyle={span.kind === 'italic' ? 'italic' : script ? 'normal' : undefined}
      >
        {span.text}
      </tspan>
    );
  });
}

export interface SvgMathTextProps extends SvgTextProps {
  text: string;
}

/** A typeset label as one SVG text element in the plot font. */
export function SvgMathText({ text, x, y, fontSize, fill, textAnchor, dominantBaseline, fontWeight, transform, className }: SvgMathTextProps) {
  return (
    <text
      x={x}
      y={y}
      fontSize={fontSize}
      fill={fill}
      textAnchor={textAnchor}
      dominantBaseline={dominantBaseline}
      fontWeight={fontWeight}
      transform={transform}
      className={className}
      style={PLOT_FONT}
    >
      {svgSpans(parseMathLabel(text))}
    </text>
  );
}

export interface SciValueProps {
  value: number | null | undefined;
  digits?: number;
  lowThreshold?: number;
  highThreshold?: number;
  forceSci?: boolean;
  compactUnitMantissa?: boolean;
  trimTrailingZeros?: boolean;
  unit?: string;
  className?: string;
  fallback?: string;
}

/** A number in plain or scientific form (exponent as a superscript element), with an optional unit. */
export function SciValue({
  value,
  digits = 4,
  lowThreshold = 0.001,
  highThreshold = 1e5,
  forceSci = false,
  compactUnitMantissa = false,
  trimTrailingZeros: trim = false,
  unit,
  className,
  fallback = '—',
}: SciValueProps) {
  const parts = decomposeScientific(value, digits);
  let body: ReactNode;
  if (parts === null) {
    return <span className={joinClasses('vqx-sci', className)}>{fallback}</span>;
  } else if (parts === 'zero') {
    body = '0';
  } else {
    const rounded = Number(`${parts.mantissa}e${parts.exponent}`);
    if (forceSci || Math.abs(value as number) < lowThreshold || rounded >= highThreshold) {
      const mantissa = trim ? trimTrailingZeros(parts.mantissa) : parts.mantissa;
      const unitMantissa = compactUnitMantissa && /^1(\.0*)?$/.test(parts.mantissa);
      body = (
        <>
          {parts.negative ? '−' : ''}
          {unitMantissa ? '10' : `${mantissa} × 10`}
          <sup>{String(parts.exponent).replace('-', '−')}</sup>
        </>
      );
    } else {
      body = formatPlainSignificant(value, digits);
    }
  }
  return (
    <span className={joinClasses('vqx-sci', className)}>
      {body}
      {unit ? (
        <>
          {unit === '%' || unit === '°' ? '' : ' '}
          <span className="vqx-sci-unit">{htmlRuns(parseMathLabel(unit))}</span>
        </>
      ) : null}
    </span>
  );
}

export interface SvgTickLabelProps extends SvgTextProps, TickLabelOptions {
  value: number | null | undefined;
}

/** An axis tick value as SVG text; the exponent is a raised span at 0.72 em. */
export function SvgTickLabel({
  value,
  logScale = false,
  maxDecimals,
  sigDigits,
  lowThreshold,
  highThreshold,
  compactUnitMantissa,
  x,
  y,
  fontSize,
  fill,
  textAnchor,
  dominantBaseline,
  fontWeight,
  transform,
  className,
}: SvgTickLabelProps) {
  const label = formatTickLabel(value, { logScale, maxDecimals, sigDigits, lowThreshold, highThreshold, compactUnitMantissa });
  let content: ReactNode;
  if (label.kind === 'plain') {
    content = label.text;
  } else {
    const head =
      label.kind === 'power10' ? `${label.negative ? '−' : ''}10` : `${label.negative ? '−' : ''}${label.mantissa} × 10`;
    content = (
      <>
        {head}
        <tspan dy="-0.38em" fontSize="0.72em">
          {String(label.exponent).replace('-', '−')}
        </tspan>
      </>
    );
  }
  return (
    <text
      x={x}
      y={y}
      fontSize={fontSize}
      fill={fill}
      textAnchor={textAnchor}
      dominantBaseline={dominantBaseline}
      fontWeight={fontWeight}
      transform={transform}
      className={className}
      style={{ ...PLOT_FONT, fontVariantNumeric: 'tabular-nums' }}
    >
      {content}
    </text>
  );
}
