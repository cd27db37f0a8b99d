import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { unzipSync } from 'fflate';
import { afterAll, describe, expect, it } from 'vitest';
import {
  type ColumnExportSheet,
  columnLetters,
  computeColumnWidths,
  createXlsxWorkbook,
  type ExportSheet,
  uniqueSheetNames,
  writeWorksheetXml,
  XLSX_MIME_TYPE,
} from './workbook';
import { tempPath, removeTempFiles } from './testSupport/bundle';

afterAll(removeTempFiles);

const PYTHON = '/usr/bin/python3';

async function writeWorkbook(sheets: (ExportSheet | ColumnExportSheet)[]): Promise<string> {
  const blob = await createXlsxWorkbook(sheets);
  const file = tempPath('book.xlsx');
  writeFileSync(file, new Uint8Array(await blob.arrayBuffer()));
  return file;
}

// Reads a workbook with openpyxl and Python's zipfile, independently of our writer.
function readWithOpenpyxl(file: string): any {
  const script = `
import json, sys, zipfile, openpyxl
path = sys.argv[1]
z = zipfile.ZipFile(path)
out = {"entries": [(i.filename, i.compress_type) for i in z.infolist()]}
wb = openpyxl.load_workbook(path)
out["sheets"] = []
for ws in wb.worksheets:
    cells = []
    for row in ws.iter_rows():
        cells.append([[c.value, c.data_type] for c in row])
    head = ws["A1"]
    out["sheets"].append({
        "title": ws.title,
        "freeze": ws.freeze_panes,
        "filter": ws.auto_filter.ref,
        "dimension": ws.dimensions,
        "widths": {k: v.width for k, v in ws.column_dimensions.items()},
        "cells": cells,
        "headerBold": bool(head.font.b),
        "headerFill": head.fill.fgColor.rgb,
        "headerColor": head.font.color.rgb if head.font.color is not None else None,
    })
print(json.dumps(out, ensure_ascii=False))
`;
  return JSON.parse(execFileSync(PYTHON, ['-c', script, file], { encoding: 'utf8' }));
}

describe('createXlsxWorkbook read back by an independent reader', () => {
  const sheets: ExportSheet[] = [
    {
      name: 'fit results',
      columns: ['file', 'R_s (Ω)', 'ok', 'tags', 'note'],
      rows: [
        { file: 'cell_01.mpt', 'R_s (Ω)': 1.25, ok: true, tags: [1, 2], note: 'a & b <c> "d" \'e\'' },
        { file: 'cell_02.mpt', 'R_s (Ω)': -0, ok: false, tags: [], note: null },
        { file: 'cell_03.mpt', 'R_s (Ω)': NaN, ok: null, note: 'ctrl\u0001\u0008 gone\ud800', extra: 'not a column' },
        { file: 'x'.repeat(100), 'R_s (Ω)': 1e-7, tags: ['电压', 3.5] },
      ],
    },
    { name: 'Fit Results', columns: ['温度 (°C)'], rows: [{ '温度 (°C)': 25 }] },
    { name: 'a/b:c?', columns: ['only header'], rows: [] },
  ];

  it('has the entries in order, stored, and the sheets, header, widths and cells', async () => {
    const book = readWithOpenpyxl(await writeWorkbook(sheets));
    expect(book.entries).toEqual([
      ['[Content_Types].xml', 0],
      ['_rels/.rels', 0],
      ['xl/workbook.xml', 0],
      ['xl/_rels/workbook.xml.rels', 0],
      ['xl/styles.xml', 0],
      ['xl/worksheets/sheet1.xml', 0],
      ['xl/worksheets/sheet2.xml', 0],
      ['xl/worksheets/sheet3.xml', 0],
    ]);
    const [first, second, third] = book.sheets;
    // Names compared without regard to case: the second sheet gets its position appended.
    expect([first.title, second.title, third.title]).toEqual(['fit results', 'Fit Results 2', 'a b c']);
    for (const sheet of book.sheets) {
      expect(sheet.freeze).toBe('A2');
      expect(sheet.headerBold).toBe(true);
      expect(sheet.headerFill).toBe('FF202830');
      expect(sheet.headerColor).toBe('FFF1F5F7');
    }
    expect(first.filter).toBe('A1:E5');
    expect(first.dimension).toBe('A1:E5');
    expect(first.widths).toEqual({ A: 42, B: 10, C: 10, D: 10, E: 19 }); // E: the 17-character note
    expect(first.cells).toEqual([
      [['file', 's'], ['R_s (Ω)', 's'], ['ok', 's'], ['tags', 's'], ['note', 's']],
      [['cell_01.mpt', 's'], [1.25, 'n'], [true, 'b'], ['1 | 2', 's'], ['a & b <c> "d" \'e\'', 's']],
      [['cell_02.mpt', 's'], [0, 'n'], [false, 'b'], ['', 's'], [null, 'n']],
      [['cell_03.mpt', 's'], [null, 'n'], [null, 'n'], [null, 'n'], ['ctrl gone', 's']],
      [['x'.repeat(100), 's'], [1e-7, 'n'], [null, 'n'], ['电压 | 3.5', 's'], [null, 'n']],
    ]);
    expect(second.cells).toEqual([[['温度 (°C)', 's']], [[25, 'n']]]);
    expect(third.cells).toEqual([[['only header', 's']]]);
    expect(third.dimension).toBe('A1:A1');
  }, 60_000); // a Python process reads the file back: slow on a busy machine

  it('writes a sheet given by columns, a shorter column ending in empty cells', async () => {
    const plot: ColumnExportSheet = {
      name: 'plot',
      columns: ['t / min', 'V', 'note'],
      columnValues: [[0, 0.5, 12.25], [3.5, NaN], ['a<b', undefined, true]],
      rowCount: 3,
    };
    const [sheet] = readWithOpenpyxl(await writeWorkbook([plot])).sheets;
    expect(sheet.dimension).toBe('A1:C4');
    expect(sheet.filter).toBe('A1:C4');
    expect(sheet.widths).toEqual({ A: 10, B: 10, C: 10 });
    expect(sheet.cells).toEqual([
      [['t / min', 's'], ['V', 's'], ['note', 's']],
      [[0, 'n'], [3.5, 'n'], ['a<b', 's']],
      [[0.5, 'n'], [null, 'n'], [null, 'n']],
      [[12.25, 'n'], [null, 'n'], [true, 'b']],
    ]);
  }, 60_000);

  it('converts to CSV with LibreOffice', async () => {
    // The set-up installs LibreOffice: a machine without it fails here rather than passing unchecked.
    const soffice = ['/usr/bin/soffice', '/usr/bin/libreoffice'].find((p) => existsSync(p));
    expect(soffice, 'soffice (LibreOffice) is not installed; scripts/setup.sh installs it').toBeDefined();
    if (!soffice) return;
    const file = await writeWorkbook([sheets[1]]);
    const outDir = path.dirname(file);
    // A profile of its own, so parallel conversions never share (and lock) one user installation; the
    // CSV filter's options ask for comma, double quote and UTF-8 (76).
    const profile = `file://${path.join(outDir, 'lo-profile')}`;
    const run = spawnSync(
      soffice,
      [`-env:UserInstallation=${profile}`, '--headless', '--norestore', '--convert-to', 'csv:Text - txt - csv (StarCalc):44,34,76', '--outdir', outDir, file],
      { encoding: 'utf8' },
    );
    expect(run.status).toBe(0);
    expect(readFileSync(path.join(outDir, 'book.csv'), 'utf8').trim().split(/\r?\n/)).toEqual(['温度 (°C)', '25']);
  }, 120_000);

  it('returns a Blob of the XLSX type', async () => {
    const blob = await createXlsxWorkbook([{ name: 's', columns: ['a'], rows: [] }]);
    expect(blob.type).toBe(XLSX_MIME_TYPE);
    const entries = unzipSync(new Uint8Array(await blob.arrayBuffer()));
    expect(new TextDecoder().decode(entries['xl/workbook.xml'])).toMatch(
      /^<\?xml version="1.0" encoding="UTF-8" standalone="yes"\?>\n<workbook /,
    );
  });
});

describe('createXlsxWorkbook refusals', () => {
  it.each<[string, ExportSheet[], string]>([
    ['no sheet', [], 'xlsx_requires_at_least_one_sheet'],
    ['a sheet without columns', [{ name: 'a', columns: ['x'], rows: [] }, { name: 'b', columns: [], rows: [{ x: 1 }] }], 'xlsx_sheet_requires_columns'],
    [
      'more rows than a worksheet holds',
      [{ name: 'big', columns: ['x'], rows: new Array(1_048_576).fill({}) }],
      'xlsx_sheet_too_many_rows:sheet=1:rows=1048577:limit=1048576',
    ],
    [
      'more columns than a worksheet holds',
      [{ name: 'wide', columns: Array.from({ length: 16_385 }, (_, i) => `c${i}`), rows: [] }],
      'xlsx_sheet_too_many_columns:sheet=1:columns=16385:limit=16384',
    ],
  ])('%s', async (_name, sheets, code) => {
    const failure = await createXlsxWorkbook(sheets).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(RangeError);
    expect((failure as Error).message).toBe(code);
  });

  it('accepts a sheet of exactly 1,048,575 records', () => {
    const sheet = { name: 'full', columns: ['x'], rows: new Array(1_048_575).fill({}) };
    return expect(createXlsxWorkbook([sheet])).resolves.toBeInstanceOf(Blob);
  }, 60_000);
});

describe('sheet names', () => {
  it.each<[string, string[], string[]]>([
    ['duplicate gets its position', ['Data', 'Data'], ['Data', 'Data 2']],
    ['duplicate ignoring case', ['data', 'DATA', 'Data'], ['data', 'DATA 2', 'Data 3']],
    ['40 characters cut to 31', ['a'.repeat(40)], ['a'.repeat(31)]],
    ['long duplicate cut to 27 before the suffix', ['b'.repeat(40), 'b'.repeat(35)], ['b'.repeat(31), 'b'.repeat(27) + ' 2']],
    ['each forbidden character becomes a blank', ['a:b\\c/d?e*f[g]h'], ['a b c d e f g h']],
    ['only forbidden characters and blanks', [' :\\/?*[] ', 'ok'], ['Sheet1', 'ok']],
    ['empty name', ['', ''], ['Sheet1', 'Sheet2']],
    ['suffix taken too falls back to Sheet{i}', ['X 3', 'X', 'X'], ['X 3', 'X', 'Sheet3']],
    ['every fallback taken still ends', ['P'.repeat(27) + ' 3', 'Sheet3', 'P'.repeat(27), 'P'.repeat(27)], ['P'.repeat(27) + ' 3', 'Sheet3', 'P'.repeat(27), 'P'.repeat(27) + ' 4']],
    ['XML-forbidden characters dropped', ['a\u0000b\uffff'], ['ab']],
  ])('%s', (_name, names, expected) => {
    expect(uniqueSheetNames(names)).toEqual(expected);
  });

  it('never repeats a name however the fallbacks collide', () => {
    const names = uniqueSheetNames(['Q'.repeat(27) + ' 4', 'Sheet4', 'Q'.repeat(27) + ' 4-2', 'Q'.repeat(27), 'Q'.repeat(27)]);
    expect(new Set(names.map((n) => n.toLowerCase())).size).toBe(names.length);
    expect(names.every((n) => n.length <= 31 && n.length > 0)).toBe(true);
  });
});

describe('worksheet layout', () => {
  it.each([
    [0, 'A'],
    [25, 'Z'],
    [26, 'AA'],
    [27, 'AB'],
    [51, 'AZ'],
    [52, 'BA'],
    [701, 'ZZ'],
    [702, 'AAA'],
    [16_383, 'XFD'],
  ])('column %i is %s', (index, letters) => {
    expect(columnLetters(index)).toBe(letters);
  });

  it('sizes columns between 10 and 42 from the longest text', () => {
    const sheet: ExportSheet = {
      name: 's',
      columns: ['abc', 'long', 'mid', 'list'],
      rows: [{ abc: 'xyz', long: 'y'.repeat(100), mid: 123.456789, list: ['aaaa', 'bbbb', 'cccc'] }, { mid: null }],
    };
    // mid: "123.456789" is 10 long → 12; list: "aaaa | bbbb | cccc" is 18 → 20.
    expect(computeColumnWidths(sheet)).toEqual([10, 42, 12, 20]);
  });

  it('hands a large sheet out in pieces of about 1 MiB of text', () => {
    const rows = Array.from({ length: 60_000 }, (_, i) => ({ a: i, b: `text ${i}` }));
    const pieces: string[] = [];
    writeWorksheetXml({ name: 's', columns: ['a', 'b'], rows }, (p) => pieces.push(p));
    expect(pieces.length).toBeGreaterThan(3);
    for (const piece of pieces) expect(piece.length).toBeLessThan(1_048_576 + 200);
    const xml = pieces.join('');
    expect(xml).toContain('<row r="60001"><c r="A60001" s="0"><v>59999</v></c>');
    expect(xml.endsWith('</sheetData><autoFilter ref="A1:B60001"/></worksheet>')).toBe(true);
  });

  it('keeps a carriage return inside a cell text', () => {
    const pieces: string[] = [];
    writeWorksheetXml({ name: 's', columns: ['a'], rows: [{ a: 'x\r\ny' }] }, (p) => pieces.push(p));
    expect(pieces.join('')).toContain('<t xml:space="preserve">x&#13;\ny</t>');
  });
});
