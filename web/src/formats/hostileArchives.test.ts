// @vitest-environment node
// The hostile workbooks and Neware archives, read where they lie, through the handlers the
// normalization and cycling workers run: each is answered with its rows or a refusal code (and
// the Chinese advice shown for it), never an exception. A test's time limit only guards against a
// hang; these files used to take minutes or kill the page.
import { describe, expect, it } from 'vitest';
import { handleCyclingWorkerRequest } from '../kinetics/cycling/workerProtocol';
import { describeImportError } from '../pulse/canonical/materialPresets';
import { handleNormalizeRequest } from '../pulse/canonical/normalizeRequests';
import { parseCyclerTabular } from './cyclerTable';
import { readHostile2Fixture, readHostileFixture } from './hostileFixtures';
import { readXlsxSheets } from './xlsxReader';

const HANG_GUARD_MS = 30_000;

function normalize(name: string, read = readHostileFixture) {
  return handleNormalizeRequest({ requestId: name, fileName: name, bytes: read(name) });
}

async function cycling(name: string, read = readHostileFixture) {
  const bytes = read(name);
  return handleCyclingWorkerRequest({ type: 'parse_and_analyze', requestId: name, fileName: name, bytes: bytes.buffer as ArrayBuffer, configOverrides: null });
}

/** The advice a workbench shows: Chinese, ending with the code in brackets, not the reader's text. */
function expectChineseAdvice(error: string, code: string) {
  const text = describeImportError(error);
  expect(text).toMatch(/[\u4e00-\u9fff]{6}/);
  expect(text.endsWith(`（${code}）`)).toBe(true);
  expect(text).not.toContain(error);
}

describe('hostile workbooks and Neware archives', () => {
  it.each([
    ['xlsx_far_column_ref.xlsx', /^cycler_tabular_xlsx_column_out_of_range:ZZZZZZZZ2$/, 'cycler_tabular_xlsx_column_out_of_range'],
    ['xlsx_inflates_1100MB.xlsx', /^cycler_tabular_xlsx_too_large: /, 'cycler_tabular_xlsx_too_large'],
    ['ndax_declares_1KB_inflates_600MB.ndax', /^zip_entry_size_mismatch: data\.ndc /, 'zip_entry_size_mismatch'],
  ])(
    '%s is refused by both workers with its code and Chinese advice',
    async (name, refusal, code) => {
      const pulse = normalize(name);
      expect(pulse.canonical).toBeNull();
      expect(pulse.error).toMatch(refusal);
      const cyc = await cycling(name);
      expect(cyc.ok).toBe(false);
      expect(cyc.ok ? '' : cyc.error).toMatch(refusal);
      expectChineseAdvice(pulse.error as string, code);
    },
    HANG_GUARD_MS,
  );

  it(
    'a sheet of 4.3 million rows under the inflate budget is refused at the format\'s last row',
    () => {
      const error = normalize('xlsx_4M_rows.xlsx').error as string;
      expect(error).toBe('cycler_tabular_xlsx_too_many_rows:limit=1048576');
      expectChineseAdvice(error, 'cycler_tabular_xlsx_too_many_rows');
    },
    // Reads a million rows before refusing: seconds when the machine is busy.
    2 * HANG_GUARD_MS,
  );

  it(
    'a sheet of unclosed row tags reads to its one complete row, then has no records',
    async () => {
      const sheets = readXlsxSheets(readHostileFixture('xlsx_unclosed_row_tags.xlsx'));
      expect(sheets.map((s) => s.rows)).toEqual([[['Total Time(s)', 'Voltage(V)', 'Current(mA)']]]);
      expect(normalize('xlsx_unclosed_row_tags.xlsx').error).toBe('cycler_tabular_contains_no_valid_records');
      const cyc = await cycling('xlsx_unclosed_row_tags.xlsx');
      expect(cyc.ok ? '' : cyc.error).toBe('cycler_tabular_contains_no_valid_records');
    },
    HANG_GUARD_MS,
  );

  it(
    'a workbook naming two parts 40,002 times reads each part once and picks the record sheet',
    async () => {
      const bytes = readHostileFixture('xlsx_40k_sheet_refs.xlsx');
      // Counted in the XML: sheet1 ("Cycle") holds 3 rows, sheet2 ("Record") a header and 124 rows.
      const sheets = readXlsxSheets(bytes);
      expect(sheets.map((s) => [s.name, s.rows.length])).toEqual([
        ['Cycle', 3],
        ['Record', 125],
      ]);
      const table = parseCyclerTabular(bytes, 'xlsx_40k_sheet_refs.xlsx');
      expect(table.sourceSheet).toBe('Record');
      expect(table.records).toHaveLength(124);
      expect(table.records[0].voltageV).toBe(3.5);
      expect(normalize('xlsx_40k_sheet_refs.xlsx').canonical?.rows).toHaveLength(124);
      expect((await cycling('xlsx_40k_sheet_refs.xlsx')).ok).toBe(true);
    },
    HANG_GUARD_MS,
  );

  it(
    'an archive whose data stream is 500 MB of zeros and whose run information is empty has no records',
    async () => {
      expect(normalize('ndax_500MB_zero_data.ndax').error).toBe('neware_ndax_contains_no_records');
      const cyc = await cycling('ndax_500MB_zero_data.ndax');
      expect(cyc.ok ? '' : cyc.error).toBe('cycling_dataset_no_active_charge_discharge_steps');
    },
    HANG_GUARD_MS,
  );
});

describe('workbooks whose cells all point at one long shared string', () => {
  // Counted in each file's XML: every cell of the sheet is <c t="s"><v>0</v></c>, and string 0 is
  // 200,000, 1,000,000 or 12,000,000 characters long.
  it(
    'ten rows of 26 cells of 200,000 characters: every row is longer than a text line, so no header is found',
    async () => {
      const name = 'xlsx_shared_string_200KB_x260.xlsx';
      expect(readXlsxSheets(readHostile2Fixture(name)).map((s) => s.rows)).toEqual([[]]);
      expect(normalize(name, readHostile2Fixture).error).toBe('cycler_tabular_header_not_found');
      const cyc = await cycling(name, readHostile2Fixture);
      expect(cyc.ok ? '' : cyc.error).toBe('cycler_tabular_header_not_found');
    },
    HANG_GUARD_MS,
  );

  it.each(['xlsx_shared_string_1MB_x1040.xlsx', 'xlsx_shared_12MB_string_x10400.xlsx'])(
    '%s resolves to gigabytes of text and is refused by both workers at the sheet text budget',
    async (name) => {
      const pulse = normalize(name, readHostile2Fixture);
      expect(pulse.error).toBe('cycler_tabular_xlsx_text_too_large:limit=268435456');
      const cyc = await cycling(name, readHostile2Fixture);
      expect(cyc.ok ? '' : cyc.error).toBe(pulse.error);
      expectChineseAdvice(pulse.error as string, 'cycler_tabular_xlsx_text_too_large');
    },
    HANG_GUARD_MS,
  );
});
