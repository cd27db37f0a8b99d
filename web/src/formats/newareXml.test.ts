// The Neware XML companions are read in one linear pass: the same answers as the patterns the
// reader used before (kept here as the reference), on random markup made of the pieces that
// matter, and no hang on 65,000-character runs that made those patterns search again from every
// start.
import { describe, expect, it } from 'vitest';
import { firstTagAttributes, innerOf, numberedElements, parseXmlAttributes, scanStartTags } from './newareXml';

const reference = {
  attributes(text: string): Record<string, string> {
    const out: Record<string, string> = {};
    const re = /([A-Za-z_][\w.:-]*)\s*=\s*"([^"]*)"/g;
    let m: RegExpExecArray | null;
    while ((m = re.exec(text)) !== null) out[m[1]] = m[2];
    return out;
  },
  firstTagAttributes(xml: string, tag: string): Record<string, string> | null {
    const m = new RegExp('<' + tag + '(?=[\\s/>])([^>]*)>', 'i').exec(xml);
    return m ? reference.attributes(m[1]) : null;
  },
  innerOf(xml: string, tag: string): string | null {
    const open = new RegExp('<' + tag + '(?=[\\s/>])[^>]*?(/?)>', 'i').exec(xml);
    if (!open) return null;
    if (open[1] === '/') return '';
    const start = open.index + open[0].length;
    const close = new RegExp('</' + tag + '\\s*>', 'i').exec(xml.slice(start));
    return close ? xml.slice(start, start + close.index) : xml.slice(start);
  },
  steps(xml: string) {
    const out: { digits: string; attrs: string; body: string }[] = [];
    const re = /<(Step(\d+))(?=[\s/>])([^>]*)>([\s\S]*?)<\/\1\s*>/gi;
    let m: RegExpExecArray | null;
    while ((m = re.exec(xml)) !== null) out.push({ digits: m[2], attrs: m[3], body: m[4] });
    return out;
  },
  conditions(xml: string) {
    const out: [string, string][] = [];
    const re = /<Cnd(\d+)(?=[\s/>])([^>]*)>/gi;
    let m: RegExpExecArray | null;
    while ((m = re.exec(xml)) !== null) out.push([m[1], m[2]]);
    return out;
  },
};

function conditions(xml: string) {
  const out: [string, string][] = [];
  scanStartTags(xml, 'Cnd', true, 0, (tag) => {
    out.push([xml.slice(tag.start + 4, tag.nameEnd), xml.slice(tag.nameEnd, tag.gt)]);
    return tag.gt + 1;
  });
  return out;
}

const PIECES = [
  '<', '>', '/', '</', '/>', 'Step', 'STEP', 'step', 'Cnd', 'cnd', 'Record', 'Main', 'Time', 'Stop_Volt', '1', '12', '0',
  ' ', '\t', '\n', '\u00a0', '\u3000', '=', '"', "'", 'a', 'Value', 'x.y', '-', ':', '_', '9', 'é', 'ſ', 'K', '&amp;',
];

/** A seeded random text of up to 60 pieces. */
function randomMarkup(seed: number): string {
  let state = seed >>> 0;
  const next = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
  let text = '';
  const n = Math.floor(next() * 60);
  for (let i = 0; i < n; i++) text += PIECES[Math.floor(next() * PIECES.length)];
  return text;
}

describe('Neware XML companions', () => {
  it('read as the former patterns read them, on 30,000 random texts', () => {
    for (let seed = 1; seed <= 30_000; seed++) {
      const text = randomMarkup(seed);
      const at = `seed ${seed}: ${JSON.stringify(text)}`;
      expect(parseXmlAttributes(text), at).toEqual(reference.attributes(text));
      for (const tag of ['Record', 'Main', 'Time', 'Stop_Volt']) {
        expect(firstTagAttributes(text, tag), at).toEqual(reference.firstTagAttributes(text, tag));
        expect(innerOf(text, tag), at).toEqual(reference.innerOf(text, tag));
      }
      expect(numberedElements(text, 'Step'), at).toEqual(reference.steps(text));
      expect(conditions(text), at).toEqual(reference.conditions(text));
    }
  });

  it('a few hand-made cases', () => {
    expect(parseXmlAttributes('9a-b = "1" c="2" c="3" d=4 e="x')).toEqual({ 'a-b': '1', c: '3' });
    expect(innerOf('<Limit><Main><Time Value="5"/></Main></Limit>', 'Main')).toBe('<Time Value="5"/>');
    expect(innerOf('<Main/>', 'Main')).toBe('');
    expect(numberedElements('<Step1 Step_ID="1"><Cnd1 a="1"/></STEP1 ><Step2>x</Step12></Step2>', 'Step')).toEqual([
      { digits: '1', attrs: ' Step_ID="1"', body: '<Cnd1 a="1"/>' },
      { digits: '2', attrs: '', body: 'x</Step12>' },
    ]);
  });

  // A hang guard: the former patterns took seconds to minutes on each of these.
  it.each([
    ['an attribute name run without "="', 'a'.repeat(65_000)],
    ['names and blanks without a value', 'a = '.repeat(16_250)],
    ['unclosed start tags', '<Step1 '.repeat(9_300)],
    ['start tags without end tags', '<Step1>'.repeat(9_300)],
    ['numbered names running on', '<Step' + '1'.repeat(65_000)],
    ['unclosed conditions', '<Cnd1 '.repeat(10_840)],
    ['unclosed records', '<Record '.repeat(8_130)],
    ['end tags left open', '</Step1' + ' '.repeat(65_000)],
  ])('%s (65,000 characters) is read at once', (_what, text) => {
    expect(parseXmlAttributes(text)).toEqual({});
    expect(numberedElements(text, 'Step')).toEqual([]);
    expect(conditions(text)).toEqual([]);
    expect(innerOf(text, 'Record')).toBe(null);
    expect(firstTagAttributes(text, 'Main')).toBe(null);
  }, 10_000);
});
