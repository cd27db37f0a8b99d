// Nested ("regular") cycler exports: one file holding three levels of rows, each level with its
// own header line and indented by empty leading cells: cycle rows (cycle number and the cycle's
// capacities), step rows (step number, step name and the step's totals) and record rows (the
// measured samples). Only the record rows are samples; the cycle and step they belong to come
// from the enclosing cycle and step rows. The cycler-table reader and the cycling table reader
// both read such files through this module, so they keep the same rows.

/** The number of empty cells before the first non-empty one (the whole length when none). */
export function leadingEmptyCells(cells: readonly (string | undefined)[]): number {
  let k = 0;
  while (k < cells.length && (cells[k] ?? '').trim() === '') k++;
  return k;
}

function trimmedLength(cells: readonly (string | undefined)[]): number {
  let n = cells.length;
  while (n > 0 && (cells[n - 1] ?? '').trim() === '') n--;
  return n;
}

const norm = (cell: string | undefined) => (cell ?? '').replace(/^\uFEFF/, '').trim().toLowerCase().replace(/\s+/g, ' ');
const bare = (n: string) => n.replace(/[[\](){}（）#]/g, '').replace(/[\s_\-/.]+/g, ' ').trim();

const CYCLE_NAMES = new Set(['cycle', 'cycle id', 'cycle index', 'cycle number', 'cycle no', 'cyc', '循环', '循环号', '循环序号']);
const STEP_ID_NAMES = new Set(['step', 'step id', 'step index', 'step number', 'step no', 'ns', '工步', '工步号', '工步序号']);
const STEP_NAME_NAMES = new Set(['step name', 'step type', 'step mode', 'status', 'state', 'mode', '工步名称', '工步类型', '工步模式', '状态']);
const RECORD_ID_WORDS = ['record', 'data point', 'datapoint', 'index', 'id', 'no', '序号', '记录'];

function findName(cells: readonly string[], names: ReadonlySet<string>): number | null {
  for (let i = 0; i < cells.length; i++) if (names.has(bare(norm(cells[i])))) return i;
  return null;
}

/**
 * The record header of a nested export: when the header found at `index` is followed, within the
 * next two rows, by a header with more leading empty cells that also maps (a step header may name
 * voltages and currents too), that deeper one is the table's header. Otherwise `index` itself.
 */
export function innermostHeader<M>(
  rowAt: (index: number) => readonly string[],
  rowCount: number,
  index: number,
  map: M,
  mapRow: (cells: readonly string[]) => M | null,
): { index: number; map: M } {
  let best = { index, map };
  let indent = leadingEmptyCells(rowAt(index));
  for (let k = index + 1; k < Math.min(rowCount, best.index + 3); k++) {
    const cells = rowAt(k);
    const deeper = leadingEmptyCells(cells);
    if (deeper <= indent || deeper >= cells.length) continue;
    const m = mapRow(cells);
    if (m === null) continue;
    best = { index: k, map: m };
    indent = deeper;
  }
  return best;
}

/** Where the levels of a nested export sit, from its header lines. */
export interface NestedLayout {
  /** Leading empty cells of the record header and of every record row. */
  recordIndent: number;
  /** Cells of the record header, trailing empty ones not counted. */
  recordWidth: number;
  /** The record-id column (a record row needs a whole number there), or null. */
  recordIdColumn: number | null;
  cycleIndent: number | null;
  cycleColumn: number | null;
  stepIndent: number | null;
  stepIdColumn: number | null;
  stepNameColumn: number | null;
}

/**
 * The layout of a nested export whose record header is row `headerIndex`, or null when the file
 * is a plain table: the record header must be indented and a cycle or step header with less
 * indentation must stand above it.
 */
export function detectNestedLayout(rowAt: (index: number) => readonly string[], headerIndex: number): NestedLayout | null {
  const header = rowAt(headerIndex);
  const recordIndent = leadingEmptyCells(header);
  if (recordIndent === 0 || recordIndent >= header.length) return null;
  const layout: NestedLayout = {
    recordIndent,
    recordWidth: trimmedLength(header),
    recordIdColumn: null,
    cycleIndent: null,
    cycleColumn: null,
    stepIndent: null,
    stepIdColumn: null,
    stepNameColumn: null,
  };
  const first = bare(norm(header[recordIndent]));
  if (RECORD_ID_WORDS.some((w) => first === w || first.endsWith(' ' + w) || first.startsWith(w + ' '))) {
    layout.recordIdColumn = recordIndent;
  }
  for (let i = headerIndex - 1; i >= 0; i--) {
    const cells = rowAt(i);
    const indent = leadingEmptyCells(cells);
    if (indent >= cells.length || indent >= recordIndent) continue;
    const cycle = findName(cells, CYCLE_NAMES);
    if (layout.cycleIndent === null && cycle !== null && cycle === indent) {
      layout.cycleIndent = indent;
      layout.cycleColumn = cycle;
      continue;
    }
    const stepId = findName(cells, STEP_ID_NAMES);
    const stepName = findName(cells, STEP_NAME_NAMES);
    if (layout.stepIndent === null && (stepId !== null || stepName !== null)) {
      layout.stepIndent = indent;
      layout.stepIdColumn = stepId;
      layout.stepNameColumn = stepName;
    }
  }
  if (layout.cycleIndent === null && layout.stepIndent === null) return null;
  if (layout.cycleIndent !== null && layout.cycleIndent === layout.stepIndent) return null;
  return layout;
}

/** The cycle and step that enclose a record row. */
export interface NestedContext {
  /** The cycle row's number cell as written (trimmed), or null before any cycle row. */
  cycle: string | null;
  stepId: string | null;
  stepName: string | null;
  /** Counts the cycle and step rows read so far: every step row opens a new step. */
  serial: number;
}

const WHOLE_NUMBER = /^[+-]?\d+(?:\.0*)?$/;

/**
 * A reader of the data rows in order: each row is either a cycle or step row (it updates the
 * context and is not a sample: null), something else (null), or a record row (its context).
 */
export function nestedRowWalker(layout: NestedLayout): (cells: readonly string[]) => NestedContext | null {
  const context: NestedContext = { cycle: null, stepId: null, stepName: null, serial: 0 };
  const cellAt = (cells: readonly string[], column: number | null) =>
    column === null ? null : ((cells[column] ?? '').trim() || null);
  return (cells) => {
    const indent = leadingEmptyCells(cells);
    if (indent >= cells.length) return null;
    if (indent === layout.cycleIndent) {
      context.cycle = cellAt(cells, layout.cycleColumn);
      context.stepId = null;
      context.stepName = null;
      context.serial += 1;
      return null;
    }
    if (indent === layout.stepIndent) {
      context.stepId = cellAt(cells, layout.stepIdColumn);
      context.stepName = cellAt(cells, layout.stepNameColumn);
      context.serial += 1;
      return null;
    }
    if (indent !== layout.recordIndent || trimmedLength(cells) > layout.recordWidth) return null;
    if (layout.recordIdColumn !== null && !WHOLE_NUMBER.test((cells[layout.recordIdColumn] ?? '').trim())) return null;
    return context;
  };
}
