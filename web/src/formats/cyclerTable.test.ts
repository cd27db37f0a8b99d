import { strToU8, zipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { matchHeaderRow, parseCyclerTabular } from './cyclerTable';
import { readRealFixture } from './realFixtures';
import { flatExport, nestedExport, threeCcCvCycles } from './testing/newareExports';
import { excelSerialToDateText, formatCodeSections, readXlsxSheets } from './xlsxReader';

const enc = (s: string) => new TextEncoder().encode(s);
const table = (lines: string[], name = 'run.csv') => parseCyclerTabular(enc(lines.join('\n')), name);

describe('header recognition', () => {
  it.each([
    // header cells → which role the first cell takes (null: none)
    ['Start Time', 'totalTime', false],
    ['Total Time(s)', 'totalTime', true],
    ['时间(秒)', 'totalTime', true],
    ['time_min', 'totalTime', true],
    ['Step Time(h)', 'stepTime', true],
    ['电压上限', 'voltage', false],
    ['Voltage(V)', 'voltage', true],
    ['Ewe/mV', 'voltage', true],
    ['Current Density (mA/cm2)', 'current', false],
    ['<I>/mA', 'current', true],
    ['I_uA', 'current', true],
    ['Spec. Cap.(mAh/g)', 'genericCapacity', false],
    ['DChg. Cap.(mAh)', 'dischargeCapacity', true],
    ['Chg. Cap.(mAh)', 'chargeCapacity', true],
    ['Temperature(℃)', 'temperature', true],
    ['Step Index', 'stepId', true],
    ['工步类型', 'stepType', true],
  ] as const)('%s → %s: %s', (name, role, taken) => {
    const base = [role === 'stepTime' ? 'Total Time(s)' : 'Step Time(s)', 'Voltage(V)', 'Current(mA)'];
    const map = matchHeaderRow([name, 'X1', ...base]);
    expect(map, 'a header with time, voltage and current is accepted').not.toBeNull();
    const cell = map![role];
    expect(cell !== null && cell.index === 0).toBe(taken);
  });

  it('needs a time, a voltage and a current column', () => {
    expect(matchHeaderRow(['Time(s)', 'Voltage(V)', 'Capacity'])).toBeNull();
    expect(matchHeaderRow(['Step Time(s)', 'Voltage(V)', 'Current(A)'])).not.toBeNull();
  });

  it('finds the header within the first 60 lines only', () => {
    const body = ['Time(s),Voltage(V),Current(mA)', '0,3.5,1'];
    expect(table([...Array(59).fill('note'), ...body]).records).toHaveLength(1);
    expect(() => table([...Array(60).fill('note'), ...body])).toThrow('cycler_tabular_header_not_found');
  });
});

describe('values, units and signs', () => {
  it('reads units from the headers and makes the current sign follow the step type', () => {
    const r = table([
      'Total Time(s),Voltage(V),Current(mA),Step Type,Capacity(mAh)',
      '0,3.5,2,CC_DChg,1',
      '1,3.6,-2,CC_Chg,2',
      '2,3.55,5,Rest,3',
      '3,3.55,-0.5,,4',
    ]);
    expect(r.records.map((x) => [x.currentA, x.canonicalStepType])).toEqual([
      [-0.002, 'discharge'],
      [0.002, 'charge'],
      [0, 'rest'],
      [-0.0005, 'discharge'],
    ]);
    // Generic capacity in mAh fills the side of the row's step type.
    expect(r.records.map((x) => [x.chargeCapacityAh, x.dischargeCapacityAh])).toEqual([
      [null, 0.001],
      [0.002, null],
      [null, null],
      [null, 0.004],
    ]);
    expect(r.timeResolutionNs).toBe(1_000_000_000n);
    expect(r.warnings).toEqual(['Tabular cycler export (CSV) normalized via provisional column mapping.']);
  });

  it.each([
    ['Capacity(Ah)', 0.5],
    ['Capacity', 0.0005],
    ['Capacity(mAs)', 0.5 / 3600 / 1000],
  ])('%s 0.5 on a charge row', (header, ah) => {
    const r = table([`Time(s),Voltage(V),Current(A),${header}`, '0,3.5,1,0.5']);
    expect(r.records[0].chargeCapacityAh).toBeCloseTo(ah, 15);
  });

  it('semicolon tables with decimal commas; UTF-16LE with a byte-order mark', () => {
    expect(table(['Zeit;Time(s);Voltage(V);Current(mA)', 'a;0;3,712;1,5']).records[0]).toMatchObject({ voltageV: 3.712, currentA: 0.0015 });
    const text = '\uFEFF时间(s)\t电压(V)\t电流(mA)\n0\t3.3\t1\n';
    const u16 = new Uint8Array(text.length * 2);
    for (let i = 0; i < text.length; i++) {
      u16[2 * i] = text.charCodeAt(i) & 0xff;
      u16[2 * i + 1] = text.charCodeAt(i) >> 8;
    }
    expect(parseCyclerTabular(u16, 'x.tsv')).toMatchObject({ sourceFormat: 'tsv', records: [{ voltageV: 3.3 }] });
  });

  it('times 0, 0.5, 1.5 s use a 1 ms tick; calendar times a 1 s tick on epoch nanoseconds', () => {
    expect(table(['Time(s),Voltage(V),Current(mA)', '0,3,1', '0.5,3,1', '1.5,3,1']).timeResolutionNs).toBe(1_000_000n);
    const cal = table(['Time,Voltage(V),Current(mA)', '2024-05-01 10:00:00,3,1', '2024-05-01 10:00:01,3,1']);
    expect(cal.timeResolutionNs).toBe(1_000_000_000n);
    expect(cal.records[0].timeNs).toBe(BigInt(Date.UTC(2024, 4, 1, 10)) * 1_000_000n);
    expect(cal.records[1].timeNs - cal.records[0].timeNs).toBe(1_000_000_000n);
  });

  it('times beyond 2^53 ns after safe ones stay exact, as do the step times before them', () => {
    const r = table(['Time(s),Step Time(s),Voltage(V),Current(mA)', '0,0,3,1', '1.5,1.5,3,1', '10000000000,7,3,1', '-0,,3,1']);
    expect(r.records.map((x) => x.timeNs)).toEqual([0n, 1_500_000_000n, 10_000_000_000_000_000_000n, 0n]);
    expect(r.records.map((x) => x.stepTimeNs)).toEqual([0n, 1_500_000_000n, 7_000_000_000n, null]);
    expect(r.timeResolutionNs).toBe(1_000_000n);
  });

  it('rebuilds total time from step times', () => {
    const r = table([
      'Step Index,Step Type,Step Time(h),Voltage(V),Current(mA)',
      '1,CC_Chg,0,3,1',
      '1,CC_Chg,0.5,3,1',
      '1,CC_Chg,0,3,1', // same step restarts at 0: laid end to end
      '1,CC_Chg,0.25,3,1',
      '2,Rest,100,3,0', // hours are not checked; new key adds the previous step time
      '2,Rest,60,3,0', // falls to more than half: held at 100
      '2,Rest,120,3,0',
    ]);
    const hours = r.records.map((x) => Number(x.timeNs) / 3.6e12);
    expect(hours).toEqual([0, 0.5, 0.5, 0.75, 100.75, 100.75, 120.75]);
    expect(r.records[5].stepTimeNs).toBe(100n * 3_600_000_000_000n);
    expect(r.hasExplicitStepTime).toBe(true);
    expect(r.warnings[1]).toBe('Total time column was absent; cumulative time was reconstructed from Step Time transitions.');
  });

  it('reads active mass and remark from the preamble', () => {
    const r = table(['Active Mass(g),0.0125', '备注：GITT 25C', 'Test Name,cell,7', 'Time(s),Voltage(V),Current(mA)', '0,3,1']);
    expect(r.metadata.activeMassMg).toBe(12.5);
    expect(r.metadata.remark).toBe('GITT 25C | cell 7');
  });
});

describe('a vendor CSV export (Neware, real file)', () => {
  it('uses Total Time, not the step-time column named Time, and keeps every record', () => {
    const bytes = readRealFixture('fastnda/TESTCELL0001-Test_Data_Collection_Ndc17.vendor.csv');
    const lines = new TextDecoder().decode(bytes).trim().split('\n').slice(1).map((l) => l.split(','));
    const r = parseCyclerTabular(bytes, 'vendor.csv');
    expect(r.records).toHaveLength(lines.length);
    r.records.forEach((rec, i) => {
      const [, step, type, stepTime, total, uA, mV] = lines[i];
      expect(rec.timeNs).toBe(BigInt(total) * 1_000_000_000n);
      expect(rec.stepTimeNs).toBe(BigInt(stepTime) * 1_000_000_000n);
      expect(rec.voltageV).toBe(Number(mV) * 0.001);
      const expectedA = Number(uA) * 0.000001;
      expect(rec.currentA).toBe(type.includes('DChg') ? -Math.abs(expectedA) : expectedA);
      expect(rec.vendorStepId).toBe(step);
    });
  });
});

describe('Neware exports with step-level time and nested rows', () => {
  const steps = threeCcCvCycles();
  // By hand: per cycle 13/12/11 CC-charge records, 7 CV, 3 rest, 16/15/14 discharge and 3 rest
  // (120 in all), ending 185 + 175 + 165 = 525 min = 31,500 s after the first.
  const seconds = (r: { timeNs: bigint }) => Number(r.timeNs) / 1e9;

  it('nested export: reads only the record rows, with the step of the enclosing step row and one time axis', () => {
    const r = parseCyclerTabular(enc(nestedExport(steps)), 'nested.csv');
    expect(r.records).toHaveLength(120);
    expect(seconds(r.records[119])).toBe(31_500);
    for (let i = 1; i < r.records.length; i++) expect(r.records[i].timeNs).toBeGreaterThanOrEqual(r.records[i - 1].timeNs);
    // Cycle 1's CV step (id 2) starts at 60 min, where the CC step ended, and holds 7 records.
    const cv = r.records.filter((x) => x.vendorStepId === '2');
    expect(cv.map(seconds)).toEqual([3600, 3900, 4200, 4500, 4800, 5100, 5400]);
    expect(cv.every((x) => x.vendorStepType === 'CV_Chg' && x.canonicalStepType === 'charge')).toBe(true);
    // The 12 mA discharge of cycle 1 (step 4): negative current, per-step capacity on the discharge side.
    const dis = r.records.filter((x) => x.vendorStepId === '4');
    expect(dis).toHaveLength(16);
    expect(dis.every((x) => x.currentA === -0.012 && x.chargeCapacityAh === null)).toBe(true);
    expect(dis[15].dischargeCapacityAh).toBeCloseTo(0.015, 12); // 12 mA × 75 min
    expect(r.warnings).toContain(
      'The only time column starts again at every step change: it was read as step time and cumulative time was reconstructed from Step Time transitions.',
    );
  });

  it('flat export: "Time" that restarts at every step is step time, beside or without "Cumulative Time"', () => {
    const nested = parseCyclerTabular(enc(nestedExport(steps)), 'nested.csv').records;
    for (const time of ['step_only', 'step_and_cumulative'] as const) {
      const r = parseCyclerTabular(enc(flatExport(steps, time)), 'flat.csv');
      expect(r.records.map(seconds), time).toEqual(nested.map(seconds));
      expect(r.records.map((x) => x.stepTimeNs)).toEqual(nested.map((x) => x.stepTimeNs));
      expect(r.records.map((x) => [x.vendorStepId, x.currentA, x.voltageV])).toEqual(nested.map((x) => [x.vendorStepId, x.currentA, x.voltageV]));
    }
  });

  it('a total time that falls inside a step is reported with its row and kept in file order', () => {
    const r = table(['Step Index,Step Type,Time(s),Voltage(V),Current(mA)', '1,CC_Chg,0,3,1', '1,CC_Chg,20,3,1', '1,CC_Chg,10,3,1', '2,Rest,30,3,0']);
    expect(r.records.map((x) => seconds(x))).toEqual([0, 20, 10, 30]);
    expect(r.warnings.at(-1)).toBe('Total time decreases at row 4 (20 s -> 10 s); rows are kept in file order.');
    const explicit = table(['Step Index,Step Type,Total Time(s),Voltage(V),Current(mA)', '1,CC_Chg,0,3,1', '1,CC_Chg,20,3,1', '2,Rest,5,3,0']);
    expect(explicit.records.map((x) => seconds(x))).toEqual([0, 20, 5]);
    expect(explicit.warnings.at(-1)).toBe('Total time decreases at row 4 (20 s -> 5 s); rows are kept in file order.');
    // One fall at one of four step changes is a glitch of a total time, not a step clock.
    const glitch = table(['Step Index,Step Type,Time(s),Voltage(V),Current(mA)', '1,CC_Chg,0,3,1', '1,CC_Chg,10,3,1', '2,Rest,20,3,0', '3,CC_DChg,30,3,1', '4,Rest,25,3,0', '5,CC_Chg,40,3,1']);
    expect(glitch.records.map((x) => seconds(x))).toEqual([0, 10, 20, 30, 25, 40]);
    expect(glitch.warnings.at(-1)).toBe('Total time decreases at row 6 (30 s -> 25 s); rows are kept in file order.');
  });
});

// ---- workbooks --------------------------------------------------------------------------------

type Cell = string | number | { v: number; s: number } | { inline: string };

function sheetXml(rows: Cell[][], strings: string[]): string {
  const col = (i: number) => String.fromCharCode(65 + i);
  const body = rows
    .map((row, r) => {
      const cells = row.map((c, i) => {
        const ref = `${col(i)}${r + 1}`;
        if (typeof c === 'number') return `<c r="${ref}"><v>${c}</v></c>`;
        if (typeof c === 'string') {
          let k = strings.indexOf(c);
          if (k < 0) k = strings.push(c) - 1;
          return `<c r="${ref}" t="s"><v>${k}</v></c>`;
        }
        if ('inline' in c) return `<c r="${ref}" t="inlineStr"><is><t>${c.inline}</t></is></c>`;
        return `<c r="${ref}" s="${c.s}"><v>${c.v}</v></c>`;
      });
      return `<row r="${r + 1}">${cells.join('')}</row>`;
    })
    .join('');
  return `<?xml version="1.0"?><worksheet><sheetData>${body}</sheetData></worksheet>`;
}

/** A minimal workbook; style 1 is a date-time format, style 2 the elapsed-time format [h]:mm:ss. */
function workbook(sheets: { name: string; rows: Cell[][] }[]): Uint8Array {
  const strings: string[] = [];
  const files: Record<string, Uint8Array> = {};
  sheets.forEach((s, i) => {
    files[`xl/worksheets/sheet${i + 1}.xml`] = strToU8(sheetXml(s.rows, strings));
  });
  files['xl/workbook.xml'] = strToU8(
    `<workbook xmlns:r="r"><sheets>${sheets.map((s, i) => `<sheet name="${s.name}" sheetId="${i + 1}" r:id="rId${i + 1}"/>`).join('')}</sheets></workbook>`,
  );
  files['xl/_rels/workbook.xml.rels'] = strToU8(
    `<Relationships>${sheets.map((_, i) => `<Relationship Id="rId${i + 1}" Target="worksheets/sheet${i + 1}.xml"/>`).join('')}</Relationships>`,
  );
  files['xl/sharedStrings.xml'] = strToU8(`<sst>${strings.map((s) => `<si><t>${s}</t><rPh><t>x</t></rPh></si>`).join('')}</sst>`);
  files['xl/styles.xml'] = strToU8(
    '<styleSheet><numFmts><numFmt numFmtId="164" formatCode="yyyy/mm/dd\\ hh:mm:ss"/></numFmts>' +
      '<cellXfs><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="46"/></cellXfs></styleSheet>',
  );
  return zipSync(files);
}

describe('XLSX workbooks', () => {
  const header: Cell[] = ['Total Time(s)', 'Voltage(V)', 'Current(mA)'];
  it('picks the record sheet; headerless sheets feed the preamble', () => {
    const wb = workbook([
      { name: 'Info', rows: [['Active Mass', '2.5 mg'], ['Remark', 'pulse test']] },
      { name: 'Cycle', rows: [header, [0, 3, 1]] },
      { name: 'Step', rows: [header, [0, 3, 1]] },
      { name: 'Record', rows: [header, [0, 3.1, 1], [1, 3.2, { inline: '-1' }]] },
    ]);
    const r = parseCyclerTabular(wb, 'book.xlsx');
    expect(r.sourceSheet).toBe('Record');
    expect(r.sourceFormat).toBe('xlsx');
    expect(r.records.map((x) => x.voltageV)).toEqual([3.1, 3.2]);
    expect(r.metadata).toMatchObject({ activeMassMg: 2.5, remark: 'pulse test' });
  });

  it('reads date-formatted cells as dates and elapsed-time cells as durations', () => {
    // 45413.5 is 2024-05-01 12:00:00; 1/86400 is one second.
    const wb = workbook([
      {
        name: 'Data',
        rows: [
          ['Date', 'Time', 'Voltage(V)', 'Current(mA)'],
          [{ v: 45413.5, s: 1 }, { v: 0, s: 2 }, 3, 1],
          [{ v: 45413.5 + 1 / 86400, s: 1 }, { v: 90 / 86400, s: 2 }, 3, 1],
        ],
      },
    ]);
    const sheets = readXlsxSheets(wb);
    expect(sheets[0].rows[1][0]).toBe('2024-05-01 12:00:00.000');
    const r = parseCyclerTabular(wb, 'book.xlsx');
    expect(r.records.map((x) => x.timeNs)).toEqual([0n, 90_000_000_000n]);
    expect(excelSerialToDateText(1, false)).toBe('1900-01-01 00:00:00.000');
    expect(excelSerialToDateText(61, false)).toBe('1900-03-01 00:00:00.000');
  });

  it('refuses a workbook whose parts declare more than the cap, and a part that inflates beyond what it declares', () => {
    const big = '<row r="1"><c r="A1"><v>1</v></c></row>'.repeat(60_000); // ~2.3 MB, compresses well
    const wb = zipSync({
      'xl/workbook.xml': strToU8('<workbook/>'),
      'xl/worksheets/sheet1.xml': strToU8(`<worksheet><sheetData>${big}</sheetData></worksheet>`),
    });
    expect(wb.length).toBeLessThan(100_000);
    expect(() => readXlsxSheets(wb, 1_000_000)).toThrow(/^cycler_tabular_xlsx_too_large/);
    expect(readXlsxSheets(wb, 4_000_000)[0].rows).toHaveLength(60_000);
    // Lie in the central directory: declare every entry as 10 bytes.
    const view = new DataView(wb.buffer, wb.byteOffset, wb.byteLength);
    for (let p = 0; p + 4 <= wb.length; p++) if (view.getUint32(p, true) === 0x02014b50) view.setUint32(p + 24, 10, true);
    expect(() => readXlsxSheets(wb, 4_000_000)).toThrow(/^zip_entry_size_mismatch: xl\/workbook\.xml/);
  }, 60_000); // a few megabytes inflated and read: slow on a loaded machine

  it('reads odd markup by the same rules in one pass: closed-empty rows and cells, cells without end tag, nested starts', () => {
    const book = (sheet: string) =>
      zipSync({
        'xl/workbook.xml': strToU8('<workbook/>'),
        'xl/sharedStrings.xml': strToU8('<sst><si><t>S0</t></si></sst>'),
        'xl/styles.xml': strToU8('<styleSheet><cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="46"/></cellXfs></styleSheet>'),
        'xl/worksheets/sheet1.xml': strToU8(`<worksheet><sheetData>${sheet}</sheetData></worksheet>`),
      });
    const cases: Array<[string, string[][]]> = [
      [
        '<row r="1"/><row r="2"><c r="A2"><v>1</v></c><c r="B2"/><c r="C2" t="inlineStr"><is><t>x</t><rPh><t>y</t></rPh></is></c></row>' +
          '<row><c r="B3"><v>2</v></c></row><rows/><row r="4"><c r="A4"><v>5</v><c r="B4"><v>6</v></c></row>',
        [['1', '', 'x'], ['', '2'], ['5']],
      ],
      [
        '<row><c><v>1</v></c><c t="s"><v>0</v></c><c t="b"><v>1</v></c><c t="e"><v>#N/A</v></c><c><v>&lt;3</v></c></row>' +
          '<row><c r="D9"><v> a </v></c></row><row><c r="C1"/></row><row><c></c><c><v></v></c></row>' +
          '<row><c><v>7</v></c><c><v>8</row><row><c><v>9</v></c></row>',
        [['1', 'S0', 'TRUE', '', '<3'], ['', '', '', 'a'], ['7'], ['9']],
      ],
      [
        '<row><c r="A1" s="1"><v>45413.5</v></c><c s="2"><v>0.5</v></c><c r="b1" s="9"><v>3</v></c></row>' +
          '<row><c><is><t>q</t></is></c><c t="inlineStr"><is><t>a</t><t>b</t></is></c><c t="inlineStr"><v>z</v></c></row>',
        [['2024-05-01 12:00:00.000', '3'], ['', 'ab', '']],
      ],
    ];
    for (const [sheet, rows] of cases) expect(readXlsxSheets(book(sheet))[0].rows).toEqual(rows);
  });

  it('reads characters of several bytes wherever the worksheet text is cut into pieces', () => {
    // ~1 MB, mostly characters of two to four bytes: piece ends fall inside characters.
    const texts = Array.from({ length: 4000 }, (_, i) => `${'电压µ😀'.repeat(1 + (i % 40))}${i}`);
    const sheet = texts.map((t) => `<row><c t="inlineStr"><is><t>${t}</t></is></c></row>`).join('');
    const wb = zipSync({
      'xl/workbook.xml': strToU8('<workbook/>'),
      'xl/worksheets/sheet1.xml': strToU8(`\uFEFF<worksheet><sheetData>${sheet}</sheetData></worksheet>`),
    });
    expect(readXlsxSheets(wb)[0].rows).toEqual(texts.map((t) => [t]));
  });

  it('refuses more than 256 distinct worksheets and a row longer than 16 MiB', () => {
    const files: Record<string, Uint8Array> = { 'xl/workbook.xml': strToU8('<workbook/>') };
    for (let i = 1; i <= 257; i++) files[`xl/worksheets/sheet${i}.xml`] = strToU8('<worksheet/>');
    expect(() => readXlsxSheets(zipSync(files))).toThrow('cycler_tabular_xlsx_too_many_sheets:limit=256');
    delete files['xl/worksheets/sheet257.xml'];
    expect(readXlsxSheets(zipSync(files))).toHaveLength(256);
    const long = `<worksheet><sheetData><row><c><v>${'9'.repeat(17 * 1024 * 1024)}</v></c></row></sheetData></worksheet>`;
    const wb = zipSync({ 'xl/workbook.xml': strToU8('<workbook/>'), 'xl/worksheets/sheet1.xml': strToU8(long) });
    expect(() => readXlsxSheets(wb)).toThrow('cycler_tabular_xlsx_row_too_long:limit=16777216');
  }, 60_000); // inflates 17 MB: slow on a loaded machine

  it('bounds what cells resolve to: a row longer than a text line is left out, a sheet past its text budget refused', () => {
    const book = (shared: string[], sheet: string) =>
      zipSync({
        'xl/workbook.xml': strToU8('<workbook/>'),
        'xl/sharedStrings.xml': strToU8(`<sst>${shared.map((t) => `<si><t>${t}</t></si>`).join('')}</sst>`),
        'xl/worksheets/sheet1.xml': strToU8(`<worksheet><sheetData>${sheet}</sheetData></worksheet>`),
      });
    const s = (i: number) => `<c t="s"><v>${i}</v></c>`;
    // Two cells of 40,000 characters make a row of 80,000: neither header nor data, like a text line that long.
    const long = 'x'.repeat(40_000);
    const header = `<row>${s(1)}${s(2)}${s(3)}</row>`;
    const sheet = `<row>${s(0)}${s(0)}</row>${header}<row>${s(0)}</row><row><c><v>1</v></c><c><v>3.5</v></c><c><v>2</v></c></row>`;
    const wb = book([long, 'Total Time(s)', 'Voltage(V)', 'Current(mA)'], sheet);
    expect(readXlsxSheets(wb)[0].rows).toEqual([['Total Time(s)', 'Voltage(V)', 'Current(mA)'], [long], ['1', '3.5', '2']]);
    expect(parseCyclerTabular(wb, 'book.xlsx').records.map((r) => r.voltageV)).toEqual([3.5]);
    // 4,200 uses of one 65,000-character string: 273 million characters from a workbook of a few kilobytes.
    const many = book(['y'.repeat(65_000)], `<row>${s(0)}</row>`.repeat(4_200));
    expect(many.length).toBeLessThan(10_000);
    expect(() => readXlsxSheets(many)).toThrow('cycler_tabular_xlsx_text_too_large:limit=268435456');
  });

  it('refuses a sheet beyond the format\'s last row, declared, numbered or counted', () => {
    const book = (sheet: string) => zipSync({ 'xl/workbook.xml': strToU8('<workbook/>'), 'xl/worksheets/sheet1.xml': strToU8(sheet) });
    const rows = '<row r="1"><c><v>1</v></c></row><row r="2"><c><v>2</v></c></row>';
    const declared = (ref: string) => book(`<worksheet><dimension ref="${ref}"/><sheetData>${rows}</sheetData></worksheet>`);
    expect(() => readXlsxSheets(declared('A1:C1048577'))).toThrow('cycler_tabular_xlsx_too_many_rows:limit=1048576');
    expect(readXlsxSheets(declared('A1:C1048576'))[0].rows).toEqual([['1'], ['2']]);
    // A row numbered beyond the last.
    const numbered = (r: number) => book(`<worksheet><sheetData>${rows}<row r="${r}" spans="1:1"><c><v>3</v></c></row></sheetData></worksheet>`);
    expect(() => readXlsxSheets(numbered(1_048_577))).toThrow('cycler_tabular_xlsx_too_many_rows:limit=1048576');
    expect(readXlsxSheets(numbered(1_048_576))[0].rows).toEqual([['1'], ['2'], ['3']]);
    // No extent declared: 1,048,577 row elements are counted (empty ones too).
    const counted = (n: number) => book(`<worksheet><sheetData>${rows}${'<row/>'.repeat(n - 2)}</sheetData></worksheet>`);
    expect(() => readXlsxSheets(counted(1_048_577))).toThrow('cycler_tabular_xlsx_too_many_rows:limit=1048576');
    expect(readXlsxSheets(counted(1_048_576))[0].rows).toHaveLength(2);
  }, 60_000); // inflates and reads 6 MB twice: slow on a loaded machine

  it('strips a number format code as the former patterns did, in one pass even over 65,000 characters', () => {
    const reference = (code: string) =>
      code
        .replace(/"[^"]*"/g, '')
        .replace(/\\./g, '')
        .replace(/\[(?![hms]+\])[^\]]*\]/gi, '')
        .toLowerCase();
    const pieces = ['"', '\\', '[', ']', 'h', 'm', 's', 'H', 'M', 'x', '\n', '\r', '\u2028', ';', 'y', 'd', ':', '0', '.', '[h]', '[Red]'];
    let state = 7;
    const next = () => (state = (Math.imul(state, 1664525) + 1013904223) >>> 0) / 2 ** 32;
    for (let n = 0; n < 20_000; n++) {
      let code = '';
      for (let k = Math.floor(next() * 30); k > 0; k--) code += pieces[Math.floor(next() * pieces.length)];
      expect(formatCodeSections(code), JSON.stringify(code)).toBe(reference(code));
    }
    expect(formatCodeSections('[h]:mm:ss;[Red]"x"\\-0.0')).toBe('[h]:mm:ss;0.0');
    // The former bracket pattern searched again from every "[": seconds at this length.
    expect(formatCodeSections('['.repeat(65_000))).toBe('['.repeat(65_000));
    expect(formatCodeSections('[H'.repeat(32_500))).toBe('[h'.repeat(32_500));
    expect(formatCodeSections('"'.repeat(65_000) + '\\'.repeat(65_000))).toBe('');
  }, 10_000);

  it('fails without worksheets, and with the ZIP error for a broken archive', () => {
    expect(() => parseCyclerTabular(zipSync({ 'xl/workbook.xml': strToU8('<workbook/>') }), 'a.xlsx')).toThrow(
      'cycler_tabular_xlsx_no_worksheets',
    );
    expect(() => parseCyclerTabular(enc('PK\u0003\u0004 broken'), 'a.xlsx')).toThrow(/^zip_/);
  });
});

describe('line endings', () => {
  it.each([
    ['LF', '\n'],
    ['CR LF', '\r\n'],
    ['CR', '\r'],
  ])('%s', (_label, eol) => {
    const text = ['Time(s),Voltage(V),Current(mA)', '0,3.1,1', '', '1,3.2,1'].join(eol) + eol;
    expect(parseCyclerTabular(enc(text), 'a.csv').records.map((r) => r.voltageV)).toEqual([3.1, 3.2]);
  });
  it('a lone CR inside CR LF text still splits', () => {
    const text = 'Time(s),Voltage(V),Current(mA)\r\n0,3.1,1\r1,3.2,1\r\n';
    expect(parseCyclerTabular(enc(text), 'a.csv').records).toHaveLength(2);
  });
});

describe('time cells', () => {
  it.each<[string, string, bigint | null]>([
    ['1,5', 's', 1_500_000_000n],
    ['12.', 's', 12_000_000_000n],
    ['-0.5', 's', -500_000_000n],
    ['+2', 'min', 120_000_000_000n],
    ['0.0000000015', 's', 2n], // sub-nanosecond digits: rounded half away from zero
    ['1e3', 'ms', 1_000_000_000n],
    ['.25', 'h', 900_000_000_000n],
    ['1.5', 'us', 1_500n],
    ['123456789012345.5', 's', 123_456_789_012_345_500_000_000n],
    ['00:01:02.5', 's', 62_500_000_000n],
    ['1,234.5', 's', null], // not a number: the row is skipped
    ['1e309', 's', null], // not finite: no number
    ['-1e309', 'min', null],
    ['1'.repeat(65), 's', null], // longer than any number cell
  ])('%s in %s', (cell, unit, ns) => {
    const header = unit === 's' ? 'Time(s)' : `Time(${unit})`;
    const r = parseCyclerTabular(enc(`${header};Voltage(V);Current(mA)\n${cell};3;1\n1;3;1\n`), 'a.csv');
    if (ns === null) expect(r.records).toHaveLength(1);
    else expect(r.records[0].timeNs).toBe(ns);
  });
});
