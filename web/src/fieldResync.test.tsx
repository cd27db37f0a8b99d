// Every field that keeps its own text while the setting it edits lives elsewhere: the user's
// spelling stays while it means the setting, and a change from outside (undo, redo, an opened
// project, a restored draft, a demo load, another control) shows the setting in effect.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState, type ReactElement } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { CustomExpressionField } from './eis/circuitBuilder/CircuitCard';
import { FitPanel } from './eis/spectrumView/FitPanel';
import { defaultEisFitSettings, fitStatusOf, normalizeFitSettings } from './eis/state/fitSettings';
import { simpleSpectrum } from './eis/testing/fixtures';
import type { EisFitSettings } from './eis/types';
import { DecimalTextField } from './kinetics/workbench/fields';
import { DcrSocCalibrationStrip } from './pulse/workbench/DcrSocCalibrationStrip';
import type { DcrSocBasis } from './pulse/workbench/fileManager';

afterEach(cleanup);

/** Mounts `view` over a value held here; `set` changes it from outside, as undo or an open would. */
function mount<T>(initial: T, view: (value: T, commit: (next: T) => void) => ReactElement) {
  let set!: (next: T) => void;
  let current = initial;
  function Host() {
    const [value, setValue] = useState(initial);
    set = setValue;
    current = value;
    return view(value, setValue);
  }
  render(<Host />);
  return {
    set: (next: T) => act(() => set(next)),
    value: () => current,
  };
}

type Settings = EisFitSettings;
const spectrum = simpleSpectrum('cell.txt', 12);

function fitPanel(settings: Settings, edit: (next: Settings) => void, projectEpoch = 0) {
  return (
    <FitPanel
      spectrum={spectrum}
      spectrumKey="cell.txt"
      settings={settings}
      fit={null}
      status={fitStatusOf(null, settings)}
      inspection={null}
      projectEpoch={projectEpoch}
      busy={false}
      outliersOpen={false}
      onOutliersOpen={() => {}}
      selectedPointIdx={null}
      onSelectPoint={() => {}}
      onEdit={(change) => edit(change(settings))}
      onToggleExcluded={() => {}}
      onClearExcluded={() => {}}
      onRunFit={() => {}}
      onOpenBuilder={() => {}}
    />
  );
}

interface Row<T> {
  /** The field's accessible name. */
  label: string;
  initial: T;
  view: (value: T, commit: (next: T) => void) => ReactElement;
  /** A spelling of a value the field keeps as typed, and the value it stores. */
  typed: [string, (stored: T) => boolean];
  /** Values set from outside, with the text the field must then show. */
  outside: Array<[T, string]>;
}

const eisBase = normalizeFitSettings({ ...defaultEisFitSettings(), modelKey: 'zview_segmented_rq_rwo', fMinHz: 0.1, fMaxHz: 1e4, initialGuesses: { Wo_T: 2 } });
const withSettings = (over: Partial<Settings>) => ({ ...eisBase, ...over });
const basis = (qrefAh: number, initialSocPct: number): DcrSocBasis => ({ qrefAh, initialSocPct });
const strip = (value: DcrSocBasis | null, commit: (next: DcrSocBasis | null) => void) => (
  <DcrSocCalibrationStrip fileName="dcr.csv" basis={value} referenceQrefAh={null} onChange={commit} />
);

/** A row of any value type (the table mixes them). */
const row = <T,>(r: Row<T>) => r as unknown as Row<unknown>;

const rows: Array<[string, Row<unknown>]> = [
  [
    'EIS fit f_min',
    row({
      label: 'f_min (Hz)',
      initial: eisBase,
      view: fitPanel,
      typed: ['1e-1', (s: Settings) => s.fMinHz === 0.1],
      outside: [
        [withSettings({ fMinHz: 10 }), '10'],
        [withSettings({ fMinHz: null }), ''],
      ],
    }),
  ],
  [
    'EIS fit f_max',
    row({
      label: 'f_max (Hz)',
      initial: eisBase,
      view: fitPanel,
      typed: ['5000.0', (s: Settings) => s.fMaxHz === 5000],
      outside: [
        [withSettings({ fMaxHz: 2e3 }), '2000'],
        [withSettings({ fMaxHz: null }), ''],
      ],
    }),
  ],
  [
    'EIS parameter initial value',
    row({
      label: 'Wo_T',
      initial: eisBase,
      view: fitPanel,
      typed: ['2.50', (s: Settings) => s.initialGuesses?.Wo_T === 2.5],
      outside: [
        [withSettings({ initialGuesses: { Wo_T: 3 } }), '3'],
        [withSettings({ initialGuesses: {} }), ''],
      ],
    }),
  ],
  [
    'EIS custom circuit expression',
    row({
      label: '电路表达式',
      initial: 'R0-(R1||Q1)',
      view: (value: string, commit: (next: string) => void) => <CustomExpressionField value={value} onChange={(t) => commit(t.trim())} />,
      typed: ['R0-(R1||Q1)-W1 ', (s: string) => s === 'R0-(R1||Q1)-W1'],
      outside: [
        ['R0-(R1||Q1)-G1', 'R0-(R1||Q1)-G1'],
        ['', ''],
      ],
    }),
  ],
  [
    'pulse DCR Q_ref',
    row({
      label: 'Q_ref (mAh)',
      initial: basis(0.001, 100),
      view: strip,
      typed: ['1.50', (b: DcrSocBasis | null) => b?.qrefAh === 0.0015],
      outside: [
        [basis(0.002, 100), '2'],
        [null, ''],
      ],
    }),
  ],
  [
    'pulse DCR initial SOC',
    row({
      label: '初始 SOC_0 (%)',
      initial: basis(0.001, 100),
      view: strip,
      typed: ['50.0', (b: DcrSocBasis | null) => b?.initialSocPct === 50],
      outside: [
        [basis(0.001, 80), '80'],
        [null, ''],
      ],
    }),
  ],
  [
    'kinetics decimal field',
    row({
      label: '扫速',
      initial: 1 as number | null,
      view: (value: number | null, commit: (next: number | null) => void) => <DecimalTextField label="扫速" ariaLabel="扫速" value={value} onCommit={commit} />,
      typed: ['1.50', (v: number | null) => v === 1.5],
      outside: [
        [2, '2'],
        [null, ''],
      ],
    }),
  ],
];

describe('fields that keep their own text', () => {
  it.each(rows)('%s keeps what the user typed and shows every value set from outside', (_name, row) => {
    const host = mount(row.initial, row.view);
    const field = () => screen.getByLabelText(row.label) as HTMLInputElement;
    fireEvent.change(field(), { target: { value: row.typed[0] } });
    expect(row.typed[1](host.value())).toBe(true);
    expect(field().value).toBe(row.typed[0]);
    for (const [value, text] of row.outside) {
      host.set(value);
      expect(field().value, JSON.stringify(value)).toBe(text);
    }
  });

  it('an opened project shows its own f_max even where the field held a text it could not read', () => {
    let epoch = 0;
    const host = mount(eisBase, (value, commit) => fitPanel(value, commit, epoch));
    const field = () => screen.getByLabelText('f_max (Hz)') as HTMLInputElement;
    fireEvent.change(field(), { target: { value: '5 kHz' } });
    expect(host.value().fMaxHz).toBe(1e4);
    epoch = 1;
    host.set(withSettings({}));
    expect(field().value).toBe('10000');
  });
});
