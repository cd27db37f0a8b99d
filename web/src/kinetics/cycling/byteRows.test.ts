import { describe, expect, it } from 'vitest';
import { decodeTableText } from '../../formats/textDecoding';
import { ByteRowsFallback, delimitedByteRows } from './byteRows';
import { detectDelimiter, findCyclingHeader, parseDelimitedText, readUnifiedCyclingRows, type FoundTable } from './tableReader';

const utf8 = (text: string) => new TextEncoder().encode(text);
const bytesOf = (...parts: (string | number[])[]) =>
  Uint8Array.from(parts.flatMap((p) => (typeof p === 'string' ? [...utf8(p)] : p)));

// GBK bytes of the words used below (GB18030 reads them alike).
const GBK: Record<string, number[]> = {
  充电: [0xb3, 0xe4, 0xb5, 0xe7],
  放电: [0xb7, 0xc5, 0xb5, 0xe7],
  静置: [0xbe, 0xb2, 0xd6, 0xc3],
  时间: [0xca, 0xb1, 0xbc, 0xe4],
  电压: [0xb5, 0xe7, 0xd1, 0xb9],
  电流: [0xb5, 0xe7, 0xc1, 0xf7],
};

/** What the reader makes of a table: the samples as plain values, or the error. */
function reading(found: () => FoundTable | null): unknown {
  try {
    const f = found();
    if (f === null) return null;
    const { columns, ...rest } = readUnifiedCyclingRows(f.rows, f.headerIndex, f.map, []);
    return { headerIndex: f.headerIndex, map: f.map, ...rest, samples: columns.samples() };
  } catch (err) {
    if (err instanceof ByteRowsFallback) return 'fallback';
    return `error: ${(err as Error).message}`;
  }
}

const fromText = (bytes: Uint8Array) =>
  reading(() => {
    const text = decodeTableText(bytes);
    return findCyclingHeader(parseDelimitedText(text, detectDelimiter(text)));
  });

const fromBytes = (bytes: Uint8Array) =>
  reading(() => {
    const rows = delimitedByteRows(bytes);
    return rows === null ? null : findCyclingHeader(rows);
  });

const HEADER = 'Cycle,Step,Step Type,Total Time(s),Step Time(s),Voltage(V),Current(mA),Charge Capacity(mAh),Discharge Capacity(mAh)';
const ROWS = [
  '1,1,CC Chg,0,0,3.40000,2.4,0.000000,0.000000',
  '1,1,CC Chg,1,1,3.41000,2.4,0.000667,0.000000',
  '1,1,CC Chg,2,2,3.42000,2.4,0.001333,0.000000',
  '1,2,Rest,3,0,4.10000,0,0.001333,0.000000',
  '1,3,CC DChg,4,0,4.20000,-2.4,0.000000,0.000000',
  '1,3,CC DChg,5,1,4.10000,-2.4,0.000000,0.000667',
  '2,4,CC Chg,6,0,3.40000,2.4,0.000000,0.000000',
];

describe('cycler tables read in place from their bytes', () => {
  const cases: [string, Uint8Array][] = [
    ['CR LF', utf8([HEADER, ...ROWS].join('\r\n'))],
    ['LF, ending in a line feed', utf8([HEADER, ...ROWS].join('\n') + '\n')],
    ['lone CR', utf8([HEADER, ...ROWS].join('\r'))],
    ['mixed line ends, blank and delimiter-only lines', utf8(`${HEADER}\r\n${ROWS[0]}\n\n,,,\r${ROWS[1]}\r\n\r\n${ROWS.slice(2).join('\n')}`)],
    ['lone CR and LF taking turns, no blank line', utf8([HEADER, ...ROWS].map((line, i) => line + (i % 2 === 0 ? '\r' : '\n')).join(''))],
    ['a byte-order mark', bytesOf([0xef, 0xbb, 0xbf], [HEADER, ...ROWS].join('\n'))],
    ['two byte-order marks', bytesOf([0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf], [HEADER, ...ROWS].join('\n'))],
    ['a mark inside a cell', bytesOf([HEADER, ROWS[0]].join('\n') + '\n1,1,', [0xef, 0xbb, 0xbf], 'CC Chg,1,1,3.41,2.4,0.1,0\n')],
    [
      'cells with blanks, clock times, text, short rows and odd numbers',
      utf8(
        [
          'Metadata line: Active mass: 12.5 mg',
          HEADER,
          '1, 1 ,CC Chg,0:00:01,0,3.4 ,2.4,0,0',
          '1,1,CC Chg,0:00:02,1, 3.41,2.4,1e-3,0',
          '1,1,CC Chg,1d 0:00:03,2,3.42,2.4,12345678901234567890,0',
          '1,1,CC Chg,4,3,3.43,2.4,1e400,x',
          '1,1,CC Chg,5,4,3.44,+2.4,.5,5.',
          '1,1,CC Chg,6,5,3.45',
          '1,1,CC Chg,7,6,abc,2.4,0,0',
          '1.9,2,Rest,8,0,3.5,0,-0,0',
          '-0.5,3,CC DChg,9,0,3.4,-2.4,0,1.0000000000000000000001',
          '1,3,CC DChg,10,1,3.3,-2.4E+000,0,0.1E-5',
        ].join('\n'),
      ),
    ],
    ['tabs and decimal commas', utf8(['Cycle\tStep\tStep Type\tTotal Time(s)\tVoltage(V)\tCurrent(mA)', '1\t1\tCC Chg\t0,5\t3,4\t2,4', '1\t1\tCC Chg\t1,5\t3,41\t2,4', '1\t2\tCC DChg\t2,5\t4,1\t-2,4', '1\t2\tCC DChg\t3,5\t4,0E+000\t-2,4'].join('\r\n'))],
    ['tabs and a step time only', utf8(['Cycle\tStep\tTime(s)\tVoltage(V)\tCurrent(A)', '1\t1\t0\t3.4\t0.0024', '1\t1\t1\t3.5\t0.0024', '1\t2\t0\t4.1\t-0.0024', '1\t2\t1\t4.0\t-0.0024', '2\t3\t0\t3.4\t0.0024'].join('\n'))],
    ['UTF-8 Chinese', utf8(['循环,工步,工步类型,总时间(s),电压(V),电流(mA)', '1,1,恒流充电,0,3.4,2.4', '1,1,恒流充电,1,3.5,2.4', '1,2,静置,2,4.1,0', '1,3,恒流放电,3,4.1,-2.4', '1,3,恒流放电,4,4.0,-2.4'].join('\n'))],
    [
      'GB18030 Chinese',
      bytesOf(
        'Cycle,Step,Step Type,',
        GBK.时间,
        '(s),',
        GBK.电压,
        '(V),',
        GBK.电流,
        '(mA)\n1,1,CC ',
        GBK.充电,
        ',0,3.4,2.4\n1,1,CC ',
        GBK.充电,
        ',1,3.5,2.4\n1,2,',
        GBK.静置,
        ',2,4.1,0\n1,3,CC ',
        GBK.放电,
        ',3,4.1,-2.4\n1,3,CC ',
        GBK.放电,
        ',4,4.0,-2.4\n',
      ),
    ],
    // A GB18030 lead byte and a digit cut by the delimiter: the whole-text reading keeps the digit.
    ['GB18030 bytes that do not decode cleanly', bytesOf(HEADER, '\n', ROWS[0], '\n1,1,', [0x81], '0,1,1,3.41,2.4,0,0\n', GBK.充电, '\n', ROWS[2], '\n')],
    ['an overlong line', utf8([HEADER, ROWS[0], '1,1,CC Chg,1,1,3.41,2.4,0,0' + ' '.repeat(70_000), ...ROWS.slice(2)].join('\n'))],
  ];

  it.each(cases)('%s: the same samples as the decoded text gives', (_name, bytes) => {
    const expected = fromText(bytes);
    const got = fromBytes(bytes);
    expect(got === 'fallback' ? expected : got).toEqual(expected);
  });

  it('reads the GB18030 file in place, and hands the unclean one to the whole-text path', () => {
    expect(fromBytes(cases.find((c) => c[0] === 'GB18030 Chinese')![1])).not.toBe('fallback');
    expect(fromBytes(cases.find((c) => c[0] === 'GB18030 bytes that do not decode cleanly')![1])).toBe('fallback');
  });

  it('leaves quoted and UTF-16 files to the whole-text path', () => {
    expect(delimitedByteRows(utf8(`${HEADER}\n"1",1,CC Chg,0,0,3.4,2.4,0,0\n`))).toBeNull();
    expect(delimitedByteRows(Uint8Array.of(0xff, 0xfe, 0x41, 0x00))).toBeNull();
  });

  it('random tables read the same both ways', () => {
    // Cells drawn from pieces that stress the number and line rules.
    const pieces = ['0', '1', '7', '.', ',', ';', '\t', ' ', '-', '+', 'e', 'E', ':', '\r', '\n', '\r\n', 'x', 'é', '充', '1e5', '2.5', '3,75'];
    let seed = 53;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    for (let t = 0; t < 300; t++) {
      const lines = ['Cycle;Step;Step Type;Total Time(s);Step Time(s);Voltage(V);Current(mA);Charge Capacity(mAh)'.replace(/;/g, t % 2 ? ';' : ',')];
      for (let r = 0; r < 12; r++) {
        let line = '';
        for (let k = 0; k < 14; k++) line += pieces[rand(pieces.length)];
        lines.push(`1,${r >> 2},CC Chg,${r},${r % 4},3.${r},${r % 3 === 0 ? -2.4 : 2.4},${line}`);
      }
      const bytes = utf8(lines.join(t % 3 ? '\n' : '\r\n'));
      const expected = fromText(bytes);
      expect(fromBytes(bytes), lines.join('\n')).toEqual(expected);
    }
  });
});
