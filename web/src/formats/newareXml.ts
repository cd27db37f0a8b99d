// The small XML companions of a Neware archive (TestInfo.xml, Step.xml, VersionInfo.xml) read
// in one linear pass each. They come from inside a file anyone can craft, so nothing here
// searches again from every start of an unfinished tag: a start tag without its ">", an
// attribute name run without "=", or a step without its end tag costs one look, not one scan of
// the rest of the text per occurrence. What each function finds is what the patterns in its
// comment find; element names are compared without regard to ASCII case.

/** White space as a pattern's \s reads it. */
function isPatternSpace(c: number): boolean {
  return (
    c === 32 ||
    (c >= 9 && c <= 13) ||
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

const isDigit = (c: number) => c >= 48 && c <= 57;
const isLetter = (c: number) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
/** [A-Za-z_] */
const isNameStart = (c: number) => isLetter(c) || c === 95;
/** [\w.:-] */
const isNameChar = (c: number) => isNameStart(c) || isDigit(c) || c === 46 || c === 58 || c === 45;
/** What may follow an element name: white space, "/" or ">". */
const endsName = (c: number) => isPatternSpace(c) || c === 47 || c === 62;

/** Whether `text` holds `word` (lower-case ASCII) at `at`, ASCII case ignored. */
function hasWordAt(text: string, at: number, word: string): boolean {
  if (at + word.length > text.length) return false;
  for (let i = 0; i < word.length; i++) {
    const c = text.charCodeAt(at + i);
    if ((isLetter(c) ? c | 32 : c) !== word.charCodeAt(i)) return false;
  }
  return true;
}

/**
 * The name="value" attributes of a tag's text, a later duplicate winning: the matches of
 * /([A-Za-z_][\w.:-]*)\s*=\s*"([^"]*)"/g.
 */
export function parseXmlAttributes<T = string>(text: string, mapValue?: (value: string) => T): Record<string, T> {
  const out: Record<string, T> = {};
  let from = 0;
  let eq = text.indexOf('=', from);
  while (eq >= 0) {
    // The name is the run of name characters just before the blanks before "=" (no match can
    // start before `from`), beginning at its first character that may begin a name.
    let k = eq;
    while (k > from && isPatternSpace(text.charCodeAt(k - 1))) k--;
    const nameEnd = k;
    while (k > from && isNameChar(text.charCodeAt(k - 1))) k--;
    while (k < nameEnd && !isNameStart(text.charCodeAt(k))) k++;
    if (k < nameEnd) {
      let q = eq + 1;
      while (q < text.length && isPatternSpace(text.charCodeAt(q))) q++;
      if (text.charCodeAt(q) === 34) {
        const close = text.indexOf('"', q + 1);
        // Without a closing quote no later attribute can have one either.
        if (close < 0) break;
        const value = text.slice(q + 1, close);
        out[text.slice(k, nameEnd)] = mapValue ? mapValue(value) : (value as unknown as T);
        from = close + 1;
        eq = text.indexOf('=', from);
        continue;
      }
    }
    eq = text.indexOf('=', eq + 1);
  }
  return out;
}

/** A start tag: where its "<" is, where its name ends (digits included) and where its ">" is. */
export interface StartTag {
  start: number;
  nameEnd: number;
  gt: number;
}

/**
 * Every start tag "<" + `word` (+ a run of digits when `digits`) followed by white space, "/" or
 * ">", from `from` on, with its attribute text running to the first ">" (a tag without one is no
 * tag): the matches of /<word(\d+)?(?=[\s/>])([^>]*)>/gi, each tried at every "<". `visit`
 * returns where the search goes on (at the latest past the tag's "<"), or -1 to stop.
 */
export function scanStartTags(
  xml: string,
  word: string,
  digits: boolean,
  from: number,
  visit: (tag: StartTag) => number,
): void {
  const lower = word.toLowerCase();
  let nextGt = -2;
  let pos = from;
  for (;;) {
    const s = xml.indexOf('<', pos);
    if (s < 0) return;
    pos = s + 1;
    if (!hasWordAt(xml, s + 1, lower)) continue;
    let e = s + 1 + lower.length;
    if (digits) {
      const d = e;
      while (e < xml.length && isDigit(xml.charCodeAt(e))) e++;
      if (e === d) continue;
    }
    if (e >= xml.length || !endsName(xml.charCodeAt(e))) continue;
    if (nextGt < e) nextGt = xml.indexOf('>', e);
    // No ">" is left: no later start tag can end either.
    if (nextGt < 0) return;
    const next = visit({ start: s, nameEnd: e, gt: nextGt });
    if (next < 0) return;
    pos = Math.max(pos, next);
  }
}

/** The first start tag named `word` (ASCII case ignored), or null. */
export function firstStartTag(xml: string, word: string): StartTag | null {
  let found: StartTag | null = null;
  scanStartTags(xml, word, false, 0, (tag) => {
    found = tag;
    return -1;
  });
  return found;
}

/** The attributes of the first start tag named `tag`: /<tag(?=[\s/>])([^>]*)>/i. */
export function firstTagAttributes(xml: string, tag: string): Record<string, string> | null {
  const t = firstStartTag(xml, tag);
  return t === null ? null : parseXmlAttributes(xml.slice(t.nameEnd, t.gt));
}

/**
 * The end of the end tag "</" + `name` + white space + ">" at `at`, or -1: `name` is matched
 * without regard to ASCII case and must not go on in more name digits or letters.
 */
function endTagEnd(xml: string, at: number, name: string): number {
  if (xml.charCodeAt(at) !== 60 || xml.charCodeAt(at + 1) !== 47 || !hasWordAt(xml, at + 2, name)) return -1;
  let e = at + 2 + name.length;
  while (e < xml.length && isPatternSpace(xml.charCodeAt(e))) e++;
  return xml.charCodeAt(e) === 62 ? e + 1 : -1;
}

/** The first end tag of `name` at or after `from`: /<\/name\s*>/i; its start and end, or null. */
function findEndTag(xml: string, name: string, from: number): { start: number; end: number } | null {
  const lower = name.toLowerCase();
  for (let at = xml.indexOf('</', from); at >= 0; at = xml.indexOf('</', at + 1)) {
    const end = endTagEnd(xml, at, lower);
    if (end >= 0) return { start: at, end };
  }
  return null;
}

/**
 * The body of the first element `tag`: its start tag as /<tag(?=[\s/>])[^>]*?(\/?)>/i finds it,
 * an empty text when it ends in "/>", else the text up to the first /<\/tag\s*>/i after it, or to
 * the end when that never comes; null without the tag.
 */
export function innerOf(xml: string, tag: string): string | null {
  const t = firstStartTag(xml, tag);
  if (t === null) return null;
  if (t.gt - 1 >= t.nameEnd && xml.charCodeAt(t.gt - 1) === 47) return '';
  const close = findEndTag(xml, tag, t.gt + 1);
  return close === null ? xml.slice(t.gt + 1) : xml.slice(t.gt + 1, close.start);
}

/** One element "<word" + digits … "</word" + the same digits + ">": its name's digits, attributes and body. */
export interface NumberedElement {
  digits: string;
  attrs: string;
  body: string;
}

/**
 * The elements whose name is `word` followed by digits, in order, each running to the first end
 * tag of the same name: the matches of /<(word(\d+))(?=[\s/>])([^>]*)>([\s\S]*?)<\/\1\s*>/gi. The
 * end tags are listed once, by name, so an element whose end never comes costs one look.
 */
export function numberedElements(xml: string, word: string): NumberedElement[] {
  const lower = word.toLowerCase();
  // Every end tag "</word<digits>" + white space + ">", by its lower-case name, in order.
  const ends = new Map<string, { starts: number[]; ends: number[]; next: number }>();
  for (let at = xml.indexOf('</', 0); at >= 0; at = xml.indexOf('</', at + 1)) {
    if (!hasWordAt(xml, at + 2, lower)) continue;
    let e = at + 2 + lower.length;
    const d = e;
    while (e < xml.length && isDigit(xml.charCodeAt(e))) e++;
    if (e === d) continue;
    const name = lower + xml.slice(d, e);
    const end = endTagEnd(xml, at, name);
    if (end < 0) continue;
    let list = ends.get(name);
    if (list === undefined) ends.set(name, (list = { starts: [], ends: [], next: 0 }));
    list.starts.push(at);
    list.ends.push(end);
  }
  const out: NumberedElement[] = [];
  scanStartTags(xml, word, true, 0, (tag) => {
    const digits = xml.slice(tag.start + 1 + lower.length, tag.nameEnd);
    const list = ends.get(lower + digits);
    if (list === undefined) return tag.start + 1;
    // Start tags come in order, so the first end tag after each one only moves on.
    while (list.next < list.starts.length && list.starts[list.next] < tag.gt + 1) list.next++;
    if (list.next >= list.starts.length) return tag.start + 1;
    const k = list.next;
    out.push({ digits, attrs: xml.slice(tag.nameEnd, tag.gt), body: xml.slice(tag.gt + 1, list.starts[k]) });
    return list.ends[k];
  });
  return out;
}
