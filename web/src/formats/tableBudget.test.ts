// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { buildCyclingDatasetSync } from '../kinetics/cycling/dataset';
import { describeImportError } from '../pulse/canonical/materialPresets';
import { parseCyclerTabular } from './cyclerTable';
import { checkTextTableBudget, TEXT_TABLE_MAX_LINES } from './tableBudget';

const encoder = new TextEncoder();
/** A cycler table of a header and `rows` records, lines ended by `eol`, the last one too unless `open`. */
function table(rows: number, eol: string, open = false): Uint8Array {
  const body = 'Total Time(s),Voltage(V),Current(mA)' + eol + `1,3.5,1${eol}`.repeat(rows);
  return encoder.encode(open ? body.slice(0, -eol.length) : body);
}

describe('the text table budget', () => {
  it.each([
    ['LF', '\n', false],
    ['CR LF', '\r\n', false],
    ['lone CR', '\r', false],
    ['no line end after the last line', '\n', true],
  ])('counts lines ended by %s: up to 2,000,000 pass, one more is refused', (_label, eol, open) => {
    expect(() => checkTextTableBudget(table(TEXT_TABLE_MAX_LINES - 1, eol, open))).not.toThrow();
    expect(() => checkTextTableBudget(table(TEXT_TABLE_MAX_LINES, eol, open))).toThrow(
      `cycler_tabular_text_too_large:lines=${TEXT_TABLE_MAX_LINES + 1}:limit_lines=${TEXT_TABLE_MAX_LINES}`,
    );
  });

  it('refuses a table beyond it in both readers, with advice on splitting the file', () => {
    const bytes = table(TEXT_TABLE_MAX_LINES, '\n');
    expect(() => parseCyclerTabular(bytes, 'long.csv')).toThrow(/^cycler_tabular_text_too_large:lines=2000001:/);
    expect(() => buildCyclingDatasetSync('long.csv', bytes)).toThrow(/^cycler_tabular_text_too_large:lines=2000001:/);
    const advice = describeImportError(new Error('cycler_tabular_text_too_large:lines=2000001:limit_lines=2000000'));
    expect(advice).toContain('拆成每份不超过 200 万行');
    expect(advice.endsWith('（cycler_tabular_text_too_large）')).toBe(true);
    // A small table is read as before.
    expect(parseCyclerTabular(table(3, '\n'), 'short.csv').records).toHaveLength(3);
  });
});
