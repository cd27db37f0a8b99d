// Column vocabulary of the transient readers (PITT and chronoamperometry): time, step time,
// absolute current with a mandatory unit, potential, step index and mode columns.
import { isCurrentDensityHeaderWide, normalizeHeader } from './text';

/** The text without the run of characters at its end that `drop` accepts (one pass). */
function dropEnd(text: string, drop: (c: string) => boolean): string {
  let end = text.length;
  while (end > 0 && drop(text[end - 1])) end--;
  return text.slice(0, end);
}

const unitAfter = (h: string, end: number): string =>
  dropEnd(h.slice(end).replace(/^[\s/([\-_:,.]+/, ''), (c) => c === ')' || c === ']' || /\s/.test(c)).trim();

/** A unit cell without its opening brackets in front and closing ones at the end. */
const unbracketed = (cell: string): string =>
  dropEnd(cell.replace(/^[([]+/, ''), (c) => c === ')' || c === ']');

const CURRENT_UNITS: [RegExp, number][] = [
  [/^(na|纳安)$/, 1e-9],
  [/^(ua|µa|μa|微安)$/, 1e-6],
  [/^(ma|毫安)$/, 0.001],
  [/^(a|amp|amps|ampere|amperes|安|安培)$/, 1],
];

function currentUnitScale(unit: string): number | null {
  for (const [re, scale] of CURRENT_UNITS) if (re.test(unit)) return scale;
  return null;
}

export interface CurrentVocabulary {
  /** Tokens delimited by non-letters. */
  tokens: readonly string[];
  /** Chinese names. */
  chinese: readonly string[];
  /** Extra names that the density test treats as current names. */
  densityNames?: readonly string[];
}

export const PITT_CURRENT: CurrentVocabulary = {
  tokens: ['current', 'i_total', 'itotal', 'i_we', 'iwe', 'ifar', 'i_far', 'ampere', 'amps', 'amp'],
  chinese: ['电流'],
};

export const CA_CURRENT: CurrentVocabulary = {
  tokens: ['current', 'i_pol', 'ipol', 'i_ca', 'ica', 'i_total', 'itotal', 'ampere', 'amps', 'amp'],
  chinese: ['极化电流', '电流'],
  densityNames: ['i_pol', 'ipol'],
};

/**
 * An absolute current column and its scale to A, or null. The unit is what follows the name; a
 * header without one takes the unit row's; both present must agree; "Current" alone is no column.
 */
export function transientCurrentColumn(header: string, unitCell: string, vocab: CurrentVocabulary): { scale: number } | null {
  if (isCurrentDensityHeaderWide(header, unitCell, vocab.densityNames)) return null;
  const h = normalizeHeader(header);
  let end = -1;
  // The name i with an optional "_suffix" or index (I1, i_we, <I>); "index" or "ir" are no currents.
  const nameMatch = /^<?i(_[a-z0-9]+|\d+)?>?(?=\s*([/([]|$|-))/.exec(h);
  if (nameMatch) end = nameMatch[0].length;
  if (end < 0) {
    for (const token of vocab.tokens) {
      const m = new RegExp(`(^|[^a-z])${token}(?=[^a-z]|$)`).exec(h);
      if (m) {
        end = m.index + m[0].length;
        break;
      }
    }
  }
  if (end < 0) {
    for (const word of vocab.chinese) {
      const k = h.indexOf(word);
      if (k >= 0) {
        end = k + word.length;
        break;
      }
    }
  }
  if (end < 0) return null;
  const headerUnit = unitAfter(h, end);
  const rowUnit = unbracketed(normalizeHeader(unitCell)).trim();
  if (rowUnit !== '' && isCurrentDensityHeaderWide('current', rowUnit)) return null;
  const headerScale = headerUnit === '' ? null : currentUnitScale(headerUnit);
  const rowScale = rowUnit === '' ? null : currentUnitScale(rowUnit);
  if (headerUnit !== '' && headerScale === null) return null;
  if (headerScale !== null && rowScale !== null && headerScale !== rowScale) return null;
  if (headerScale !== null) return { scale: headerScale };
  if (rowScale !== null) return { scale: rowScale };
  if (/^(amp|amps|ampere|amperes)$/.test(h)) return { scale: 1 };
  return null;
}

/** Whether a column names a current density (for the refusal), by the wide test. */
export function isTransientDensity(header: string, unitCell: string, vocab: CurrentVocabulary): boolean {
  return isCurrentDensityHeaderWide(header, unitCell, vocab.densityNames);
}

const hasMv = (text: string): boolean => /(?<![a-z])mv(?![a-z])|毫伏/.test(text);

/** A potential column and its scale to V (PITT vocabulary), or null. */
export function pittPotentialColumn(header: string, unitCell: string): { scale: number } | null {
  const h = normalizeHeader(header);
  if (/scan rate|de\/dt|dv\/dt|dq\/dv|dv\/dq|扫速/.test(h)) return null;
  const named =
    /(^|[^a-z])(potential|voltage|ewe|ecell|e_we|e_cell|v_cell|working potential)([^a-z]|$)/.test(h) ||
    /^<?(e|v|ewe|ecell)(_[a-z0-9]+)?>?\s*([/([]|$|-\s*(mv|v)(?![a-z]))/.test(h) ||
    h.includes('电位') ||
    h.includes('电压');
  if (!named) return null;
  const u = normalizeHeader(unitCell);
  return { scale: hasMv(u !== '' ? u : h) ? 0.001 : 1 };
}

/** A potential column and its scale (chronoamperometry vocabulary), or null. */
export function caPotentialColumn(header: string): { scale: number } | null {
  const h = normalizeHeader(header);
  const named =
    /(^|[^a-z])(potential|voltage|ewe|ecell|bias|overpotential)([^a-z]|$)/.test(h) ||
    /^<?(e|v|u)(_[a-z0-9]+|\d+)?>?\s*([/([]|$|-\s*(mv|v)(?![a-z]))/.test(h) ||
    h.includes('电位') ||
    h.includes('电压') ||
    h.includes('偏压');
  if (!named) return null;
  return { scale: hasMv(h) ? 0.001 : 1 };
}

function timeScaleOf(unit: string): number {
  const u = unit.trim();
  if (/^(us|µs|μs|usec|微秒)$/.test(u)) return 1e-6;
  if (/^(ms|msec|millisecond|milliseconds|毫秒)$/.test(u)) return 0.001;
  if (/^(min|mins|minute|minutes|分钟|分)$/.test(u)) return 60;
  if (/^(h|hr|hrs|hour|hours|小时|时)$/.test(u)) return 3600;
  return 1;
}

export interface TimeColumn {
  stepTime: boolean;
  scale: number;
}

/** Time or step-time column (PITT vocabulary) with its scale to s, or null. */
export function pittTimeColumn(header: string, unitCell: string): TimeColumn | null {
  const h = normalizeHeader(header);
  let stepTime = false;
  let end = -1;
  const step = /(^|[^a-z])(step_time|steptime|step time|tau)(?=[^a-z]|$)/.exec(h) ?? /(工步时间|步时间|阶跃时间)/.exec(h);
  if (step) {
    stepTime = true;
    end = step.index + step[0].length;
  } else {
    const m =
      /(^|[^a-z])(time|elapsed|test_time|testtime|t_s|t_min|t_ms|t_us|t_h)(?=[^a-z]|$)/.exec(h) ??
      /^t(?=\s*([/([]|$|-))/.exec(h) ??
      /时间/.exec(h);
    if (!m) return null;
    end = m.index + m[0].length;
    // "t_min" and its kin carry the unit in the name.
    const suffix = /t_(s|min|ms|us|h)$/.exec(m[0]);
    if (suffix && normalizeHeader(unitCell) === '') return { stepTime, scale: timeScaleOf(suffix[1]) };
  }
  const u = unbracketed(normalizeHeader(unitCell));
  return { stepTime, scale: timeScaleOf(u !== '' ? u : unitAfter(h, end)) };
}

/** Time column of the chronoamperometry vocabulary with its scale, or null. */
export function caTimeColumn(header: string, unitCell: string): { scale: number } | null {
  const h = normalizeHeader(header);
  const m =
    /(^|[^a-z])(time|elapsed|duration|t_pol|tpol|test_time)(?=[^a-z]|$)/.exec(h) ??
    /^t(_[a-z0-9]+|\d+)?(?=\s*([/([]|$)|-)/.exec(h) ??
    /(时间|时长)/.exec(h);
  if (!m) return null;
  const u = unbracketed(normalizeHeader(unitCell));
  return { scale: timeScaleOf(u !== '' ? u : unitAfter(h, m.index + m[0].length)) };
}

const STEP_INDEX_NAMES = new Set([
  'step',
  'step_index',
  'stepindex',
  'step index',
  'step_no',
  'stepno',
  'step no',
  'step_id',
  'stepid',
  'ns',
  'segment',
  'seg',
  '工步',
  '工步号',
  '工步序号',
  '阶跃',
  '阶跃号',
  '步次',
]);

export function isStepIndexColumn(header: string): boolean {
  return STEP_INDEX_NAMES.has(normalizeHeader(header));
}

const MODE_NAMES = new Set(['mode', 'step_type', 'steptype', 'step type', 'phase', '工步类型', '模式']);

export function isModeColumn(header: string): boolean {
  return MODE_NAMES.has(normalizeHeader(header));
}

export function isRestCell(cell: string): boolean {
  return /^(rest|ocv|ocp|静置|开路)$/i.test(cell.trim());
}
