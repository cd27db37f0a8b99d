import { describe, expect, it } from 'vitest';
import { decodeTextAuto, delimitedTextOfSheets, sheetToDelimitedText } from './delimited';
import type { ExportSheet } from './workbook';

describe('sheetToDelimitedText', () => {
  const sheet: ExportSheet = {
    name: 'rs_rct',
    columns: ['file', 'R (Ω)', 'ok', 'list', 'note'],
    rows: [
      { file: 'a.mpt', 'R (Ω)': 1.5, ok: true, list: [1, 2], note: 'say "hi"' },
      { file: 'b,c.mpt', 'R (Ω)': -0, ok: false, list: [], note: null },
      { file: 'd.mpt', 'R (Ω)': NaN, ok: null, note: 'two\nlines', extra: 'ignored' },
      { file: 'e.mpt', 'R (Ω)': 1e21, list: ['x', null, 0.5], note: Infinity },
      { file: 'f.mpt', 'R (Ω)': 1e-7 },
    ],
  };

  it('writes CSV with quoting where needed and LF after every line', () => {
    expect(sheetToDelimitedText(sheet, ',')).toBe(
      'file,R (Ω),ok,list,note\n' +
        'a.mpt,1.5,true,"1,2","say ""hi"""\n' +
        '"b,c.mpt",0,false,,\n' +
        'd.mpt,,,,"two\nlines"\n' +
        'e.mpt,1e+21,,"x,,0.5",\n' +
        'f.mpt,1e-7,,,\n',
    );
  });

  it('writes tab-separated text unquoted', () => {
    expect(sheetToDelimitedText(sheet, '\t').split('\n').slice(0, 3)).toEqual([
      'file\tR (Ω)\tok\tlist\tnote',
      'a.mpt\t1.5\ttrue\t1,2\tsay "hi"',
      'b,c.mpt\t0\tfalse\t\t',
    ]);
  });

  it.each([
    ['=HYPERLINK("x")', '"\'=HYPERLINK(""x"")"'],
    ['+1', "'+1"],
    ['-2+3', "'-2+3"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['\tcmd', "'\tcmd"],
    ['\rcmd', '"\'\rcmd"'],
    ['a=b', 'a=b'],
    ['−Z″ (Ω)', '−Z″ (Ω)'], // U+2212 is not a formula trigger
  ])('guards the CSV text cell %j against formula evaluation', (text, written) => {
    const out = sheetToDelimitedText({ name: 's', columns: ['c'], rows: [{ c: text }, { c: -5 }, { c: [-1, 2] }] }, ',');
    expect(out).toBe(`c\n${written}\n-5\n"-1,2"\n`);
  });

  it('guards column names too, but leaves tab-separated text alone', () => {
    const s: ExportSheet = { name: 's', columns: ['=x'], rows: [{ '=x': '=1+1' }] };
    expect(sheetToDelimitedText(s, ',')).toBe("'=x\n'=1+1\n");
    expect(sheetToDelimitedText(s, '\t')).toBe('=x\n=1+1\n');
  });

  it('takes (sheets, format) like delimitedTextOfSheets', () => {
    expect(sheetToDelimitedText([sheet], 'csv')).toBe(sheetToDelimitedText(sheet, ','));
  });
});

describe('delimitedTextOfSheets', () => {
  const s = (name: string): ExportSheet => ({ name, columns: ['n'], rows: [{ n: name }] });
  it.each<[string, ExportSheet[], 'csv' | 'txt', string]>([
    ['no sheets', [], 'csv', ''],
    ['one sheet whatever its name', [s('other')], 'csv', 'n\nother\n'],
    ['rs_rct among several', [s('meta'), s('rs_rct'), s('cc_curve')], 'csv', 'n\nrs_rct\n'],
    ['cc_curve among several', [s('meta'), s('cc_curve')], 'txt', 'n\ncc_curve\n'],
    ['else the first', [s('meta'), s('data')], 'txt', 'n\nmeta\n'],
  ])('%s', (_name, sheets, format, expected) => {
    expect(delimitedTextOfSheets(sheets, format)).toBe(expected);
  });

  it('uses a tab for txt', () => {
    expect(delimitedTextOfSheets([{ name: 'x', columns: ['a', 'b'], rows: [{ a: 1, b: 'p,q' }] }], 'txt')).toBe('a\tb\n1\tp,q\n');
  });
});

describe('decodeTextAuto', () => {
  const utf8 = (text: string) => new TextEncoder().encode(text);
  // "中文,V" in GB18030 (GBK code points D6D0 and CEC4).
  const GB_BYTES = new Uint8Array([0xd6, 0xd0, 0xce, 0xc4, 0x2c, 0x56]);

  it.each<[string, Uint8Array, string]>([
    ['plain UTF-8', utf8('时间/s,电压/V'), '时间/s,电压/V'],
    ['UTF-8 with byte-order mark', new Uint8Array([0xef, 0xbb, 0xbf, ...utf8('Freq/Hz')]), 'Freq/Hz'],
    ['GB18030 Chinese header', GB_BYTES, '中文,V'],
    ['UTF-16LE with byte-order mark', new Uint8Array([0xff, 0xfe, 0x41, 0x00, 0x2d, 0x4e]), 'A中'],
    ['UTF-16BE with byte-order mark', new Uint8Array([0xfe, 0xff, 0x00, 0x41, 0x4e, 0x2d]), 'A中'],
    ['empty', new Uint8Array(0), ''],
  ])('%s', (_name, bytes, expected) => {
    expect(decodeTextAuto(bytes)).toBe(expected);
  });

  it('reads a UTF-8 prefix cut inside a character as UTF-8', () => {
    const bytes = utf8('充电容量/mAh,放电容量/mAh'); // "放" is bytes 17 to 19
    for (const length of [18, 19]) expect(decodeTextAuto(bytes.subarray(0, length))).toBe('充电容量/mAh,');
    expect(decodeTextAuto(bytes.subarray(0, 20))).toBe('充电容量/mAh,放');
  });

  it('accepts an ArrayBuffer', () => {
    expect(decodeTextAuto(utf8('abc').buffer as ArrayBuffer)).toBe('abc');
  });
});
