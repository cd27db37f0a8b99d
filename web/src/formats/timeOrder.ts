// Times that run backwards. Readers keep their rows in file order; where a time is smaller than
// the one before it, or smaller than the first one, they say so in a warning that names the first
// such row and counts the others. Elapsed times then count from the earliest time, so none is
// negative and no time is moved. The pulse readers write these warnings in English (the
// canonical dataset's language); `describeTimeOrderWarning` gives the Chinese text shown to the
// user, and the cycling readers write their own Chinese ones with a code in front.

/** Where a time falls: the row's position in the reader's sequence and the two times compared. */
export interface TimeFall<T extends number | bigint> {
  at: number;
  from: T;
  to: T;
}

export interface TimeOrderScan<T extends number | bigint> {
  /** The smallest time (the origin of elapsed times). */
  earliest: T;
  /** Times smaller than the one before; the first of them. */
  decreases: number;
  firstDecrease: TimeFall<T> | null;
  /** Times smaller than the first time; the first of them (`from` is the first time). */
  belowFirst: number;
  firstBelowFirst: TimeFall<T> | null;
}

/** One pass over `count` times in reader order (at least one). */
export function scanTimeOrder<T extends number | bigint>(count: number, timeAt: (i: number) => T): TimeOrderScan<T> {
  const first = timeAt(0);
  let earliest = first;
  let last = first;
  let decreases = 0;
  let belowFirst = 0;
  let firstDecrease: TimeFall<T> | null = null;
  let firstBelowFirst: TimeFall<T> | null = null;
  for (let i = 1; i < count; i++) {
    const t = timeAt(i);
    if (t < last) {
      decreases += 1;
      if (firstDecrease === null) firstDecrease = { at: i, from: last, to: t };
    }
    if (t < first) {
      belowFirst += 1;
      if (firstBelowFirst === null) firstBelowFirst = { at: i, from: first, to: t };
    }
    if (t < earliest) earliest = t;
    last = t;
  }
  return { earliest, decreases, firstDecrease, belowFirst, firstBelowFirst };
}

/** Seconds as the warnings write them (12 significant digits, no trailing zeros). */
export const secondsText = (s: number): string => String(Number(s.toPrecision(12)));

/** How a reader names its rows in the English warnings. */
export interface RowNaming {
  /** "Total time" for a table's total-time column, else "Time". */
  subject: 'Total time' | 'Time';
  /** "row" (a table's row in the file), "data row" (n-th row under the header) or "record". */
  noun: 'row' | 'data row' | 'record';
}

const plural = (noun: RowNaming['noun']) => (noun === 'record' ? 'records' : 'rows');
const more = (count: number, noun: RowNaming['noun']) =>
  count > 1 ? ` and at ${count - 1} more ${noun === 'record' ? 'record' : 'row'}(s)` : '';

/** The warning for times that decrease; `label` is the row's number in the reader's naming. */
export function decreaseWarning(naming: RowNaming, label: number, fromS: number, toS: number, count: number): string {
  return (
    `${naming.subject} decreases at ${naming.noun} ${label} (${secondsText(fromS)} s -> ${secondsText(toS)} s)` +
    `${more(count, naming.noun)}; ${plural(naming.noun)} are kept in file order.`
  );
}

/** The warning for times below the first one; elapsed times then count from `earliestS`. */
export function belowFirstWarning(
  naming: RowNaming,
  label: number,
  firstS: number,
  toS: number,
  count: number,
  earliestS: number,
): string {
  const noun = naming.noun === 'record' ? 'record' : 'row';
  return (
    `${naming.subject} falls below the first ${noun}'s at ${naming.noun} ${label} (${secondsText(firstS)} s -> ${secondsText(toS)} s)` +
    `${more(count, naming.noun)}; elapsed times count from the earliest ${noun} (${secondsText(earliestS)} s).`
  );
}

/** The warning for rows left out because their time is beyond the range a time can hold. */
export function timeOutOfRangeWarning(naming: RowNaming, label: number, cell: string, count: number): string {
  const shown = cell.length > 24 ? cell.slice(0, 24) + '…' : cell;
  return `${naming.subject} at ${naming.noun} ${label} is out of range (${shown})${more(count, naming.noun)}; these ${plural(naming.noun)} were left out.`;
}

const NOUN_ZH: Record<RowNaming['noun'], (label: string) => string> = {
  row: (n) => `表格第 ${n} 行`,
  'data row': (n) => `第 ${n} 个数据行`,
  record: (n) => `第 ${n} 号记录`,
};
const SUBJECT_ZH: Record<RowNaming['subject'], string> = { 'Total time': '总时间列', Time: '时间' };

const DECREASE_RE = /^(Total time|Time) decreases at (row|data row|record) (\d+) \((\S+) s -> (\S+) s\)(?: and at (\d+) more (?:row|record)\(s\))?; /;
const BELOW_RE =
  /^(Total time|Time) falls below the first (?:row|record)'s at (row|data row|record) (\d+) \((\S+) s -> (\S+) s\)(?: and at (\d+) more (?:row|record)\(s\))?; elapsed times count from the earliest (?:row|record) \((\S+) s\)\.$/;
const RANGE_RE = /^(Total time|Time) at (row|data row|record) (\d+) is out of range \((.*)\)(?: and at (\d+) more (?:row|record)\(s\))?; these /;

/** The Chinese text of a time-order warning above, or null for any other text. */
export function describeTimeOrderWarning(text: string): string | null {
  let m = DECREASE_RE.exec(text);
  if (m) {
    const others = m[6] ? `，另有 ${m[6]} 处` : '';
    return `${SUBJECT_ZH[m[1] as RowNaming['subject']]}在${NOUN_ZH[m[2] as RowNaming['noun']](m[3])}减小 (${m[4]} s → ${m[5]} s)${others}，记录按文件顺序保留。`;
  }
  m = BELOW_RE.exec(text);
  if (m) {
    const others = m[6] ? `，另有 ${m[6]} 处` : '';
    return (
      `${SUBJECT_ZH[m[1] as RowNaming['subject']]}在${NOUN_ZH[m[2] as RowNaming['noun']](m[3])}早于首条记录 (${m[4]} s → ${m[5]} s)${others}，` +
      `经过时间改从最早的记录 (${m[7]} s) 起算。`
    );
  }
  m = RANGE_RE.exec(text);
  if (m) {
    const others = m[5] ? `，另有 ${m[5]} 处` : '';
    return `${NOUN_ZH[m[2] as RowNaming['noun']](m[3])}的时间 (${m[4]}) 超出可表示范围${others}，这些行已舍去。`;
  }
  return null;
}

const CODE_OF: [RegExp, string][] = [
  [DECREASE_RE, 'time_axis_decreasing'],
  [BELOW_RE, 'time_axis_before_start'],
  [RANGE_RE, 'time_out_of_range'],
];

/** A time-order warning above as the cycling readers write it: its code, then the Chinese text. */
export function codedTimeOrderWarning(english: string): string {
  const code = CODE_OF.find(([re]) => re.test(english))?.[1];
  const zh = describeTimeOrderWarning(english);
  return code === undefined || zh === null ? english : `${code}: ${zh}`;
}

/** A reader warning as shown to the user: time-order warnings in Chinese, others unchanged. */
export function readerWarningText(text: string): string {
  return describeTimeOrderWarning(text) ?? text;
}
