import { describe, expect, it } from 'vitest';
import { JsonDepthWatch, jsonDepthWithin, nullNonFiniteNumbers } from './jsonBounds';

describe('JSON bounds', () => {
  const deep = (n: number) => '['.repeat(n) + ']'.repeat(n);
  it.each([
    ['64 levels', deep(64), true],
    ['65 levels', deep(65), false],
    ['brackets inside strings', `[${JSON.stringify('[[[[{{{{'.repeat(20))}]`, true],
    ['an escaped quote does not end a string', `["\\\\\\"${'['.repeat(80)}"]`, true],
    ['an escaped backslash does end it', `["\\\\", ${deep(70)}]`, false],
    ['objects count like arrays', '{"a":'.repeat(65) + '1' + '}'.repeat(65), false],
  ])('%s', (_label, text, within) => {
    expect(jsonDepthWithin(text)).toBe(within);
    // The watch on bytes arriving in pieces agrees, wherever the text is cut.
    const bytes = new TextEncoder().encode(text);
    for (const cut of [1, 3, 7, bytes.length]) {
      const watch = new JsonDepthWatch();
      let ok = true;
      for (let at = 0; at < bytes.length && ok; at += cut) ok = watch.push(bytes.subarray(at, at + cut));
      expect(ok).toBe(within);
    }
  });

  it('reads non-finite numbers as null, in place, naming where they were', () => {
    const value = JSON.parse('{"a":[1,-1e309,{"b":1e400}],"c":2,"d":{"e":[[3,1e999]]}}');
    const found = nullNonFiniteNumbers(value, 2);
    expect(value).toEqual({ a: [1, null, { b: null }], c: 2, d: { e: [[3, null]] } });
    expect(found).toEqual({ count: 3, paths: ['a[1]', 'a[2].b'] });
  });
});
