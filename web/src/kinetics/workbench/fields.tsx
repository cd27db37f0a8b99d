// Controls shared by the CV, PITT and polarization pages: the decimal text field that commits
// as the user types without fighting half-typed numbers, and a labelled select.
import { useRef, type ReactNode } from 'react';
import { useFieldText } from '../../shell/bridge/fieldText';
import { decimalText, parseFinite, reconcileDecimalText, type DecimalParser } from './pageLogic';
import { plainSymbolText, typesetLabel } from '../../shell/chart/SymbolText';

/** The accessible name of a control whose visible label is typeset: the label as written. */
const nameOf = (label: ReactNode, explicit?: string) => explicit ?? (typeof label === 'string' ? label : undefined);

export interface DecimalTextFieldProps {
  label: ReactNode;
  value: number | null;
  onCommit: (value: number | null) => void;
  parse?: DecimalParser;
  placeholder?: string;
  title?: string;
  ariaLabel?: string;
  className?: string;
  /** Render the bare input (table cells) without the label wrapper. */
  bare?: boolean;
  min?: number;
  max?: number;
  step?: number;
  /** Text that reads as none leaves the stored value (a field that takes only numbers); leaving the field shows it again. */
  keepOnNone?: boolean;
}

/**
 * Keeps the typed text; every edit commits the parsed value (none for blank text); leaving the
 * field commits again and rewrites the text as the committed value. A change of the stored
 * value from outside replaces the text unless the text still stands for it or is a number
 * still being typed while the value is none.
 */
export function DecimalTextField(props: DecimalTextFieldProps) {
  const parse = props.parse ?? parseFinite;
  const [text, setText] = useFieldText(props.value, decimalText, (typed, value) => reconcileDecimalText(typed, value, parse) === typed);
  const textRef = useRef(text);
  textRef.current = text;
  const input = (
    <input
      type="text"
      inputMode="decimal"
      className={props.bare ? (props.className ?? 'kin-cell-input') : props.className}
      aria-label={props.bare ? props.ariaLabel : nameOf(props.label, props.ariaLabel)}
      title={props.title}
      value={text}
      placeholder={props.placeholder}
      data-min={props.min}
      data-max={props.max}
      data-step={props.step}
      onClick={(e) => e.stopPropagation()}
      onChange={(e) => {
        setText(e.target.value);
        const v = parse(e.target.value);
        if (v !== null || !props.keepOnNone) props.onCommit(v);
      }}
      onBlur={() => {
        const v = parse(textRef.current);
        if (v === null && props.keepOnNone) {
          setText(decimalText(props.value));
          return;
        }
        props.onCommit(v);
        setText(decimalText(v));
      }}
    />
  );
  if (props.bare) return input;
  return (
    <label className="kin-field" title={props.title}>
      <span>{typesetLabel(props.label)}</span>
      {input}
    </label>
  );
}

export function SelectField<T extends string | number>(props: {
  label: ReactNode;
  value: T;
  options: readonly (readonly [T, string])[];
  onChange: (value: T) => void;
  ariaLabel?: string;
  title?: string;
}) {
  return (
    <label className="kin-field" title={props.title}>
      <span>{typesetLabel(props.label)}</span>
      <select
        aria-label={nameOf(props.label, props.ariaLabel)}
        value={String(props.value)}
        onChange={(e) => {
          const raw = e.target.value;
          const hit = props.options.find(([v]) => String(v) === raw);
          if (hit) props.onChange(hit[0]);
        }}
      >
        {props.options.map(([v, text]) => (
          <option key={String(v)} value={String(v)}>
            {plainSymbolText(text)}
          </option>
        ))}
      </select>
    </label>
  );
}
