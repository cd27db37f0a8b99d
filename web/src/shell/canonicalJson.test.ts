import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { canonicalJsonSha256, canonicalJsonStringify } from './canonicalJson';

const nodeSha = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');

describe('canonicalJsonStringify', () => {
  it.each<[string, unknown, string]>([
    ['members sorted, no blanks', { b: 1, a: [true, null] }, '{"a":[true,null],"b":1}'],
    ['empty object', {}, '{}'],
    ['empty array', [], '[]'],
    ['negative zero', -0, '0'],
    ['1e21', 1e21, '1e+21'],
    ['below 1e21 stays plain', 123456789012345680000, '123456789012345680000'],
    ['0.1', 0.1, '0.1'],
    ['1e-7', 0.0000001, '1e-7'],
    ['0.000001 stays plain', 0.000001, '0.000001'],
    ['100', 100, '100'],
    ['negative exponent form', -1.5e-10, '-1.5e-10'],
    ['shortest round trip', 0.1 + 0.2, '0.30000000000000004'],
    ['big integer quoted', 123n, '"123"'],
    ['negative big integer', -98765432109876543210n, '"-98765432109876543210"'],
    ['member without value', { a: undefined }, '{"a":null}'],
    ['array hole', [1, , 3], '[1,null,3]'], // eslint-disable-line no-sparse-arrays
    ['null prototype object', Object.assign(Object.create(null), { z: 1 }), '{"z":1}'],
    ['controls and quotes', 'a"b\\c\b\t\n\f\r\u0001\u001f', '"a\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f"'],
    ['unpaired surrogates escaped lowercase', 'x\ud83dy\udc00', '"x\\ud83dy\\udc00"'],
    ['pair, DEL, line separators and solidus as themselves', '😀\u007f\u2028\u2029/', '"😀\u007f\u2028\u2029/"'],
    ['e + combining acute becomes precomposed', 'e\u0301', '"\u00e9"'],
    ['key order by code unit', { a: 1, aa: 2, Z: 3, ä: 4, z: 5 }, '{"Z":3,"a":1,"aa":2,"z":5,"ä":4}'],
    ['integer-like keys sorted as text', { 10: 'x', 9: 'y' }, '{"10":"x","9":"y"}'],
    ['astral key sorts by high surrogate, before U+E000', { '\uE000': 1, '😀': 2 }, '{"😀":2,"\uE000":1}'],
    ['same object twice side by side', (() => { const o = { v: 1 }; return [o, o]; })(), '[{"v":1},{"v":1}]'],
  ])('%s', (_name, value, expected) => {
    expect(canonicalJsonStringify(value)).toBe(expected);
  });

  it('writes the big integer 5 as the string 5 would be', () => {
    expect(canonicalJsonStringify({ n: 5n })).toBe(canonicalJsonStringify({ n: '5' }));
  });

  it.each<[string, unknown, string]>([
    ['NaN', [NaN], 'Canonical JSON does not permit NaN or Infinity'],
    ['Infinity', { x: -Infinity }, 'Canonical JSON does not permit NaN or Infinity'],
    ['colliding keys', { 'e\u0301': 1, '\u00e9': 2 }, 'Object keys collide after NFC normalization: \u00e9'],
    ['date', new Date(0), 'Canonical JSON only accepts arrays and plain objects'],
    ['map', new Map(), 'Canonical JSON only accepts arrays and plain objects'],
    ['byte array', new Uint8Array(2), 'Canonical JSON only accepts arrays and plain objects'],
    ['class instance', new (class Point { x = 1; })(), 'Canonical JSON only accepts arrays and plain objects'],
    ['function', { f: () => 1 }, 'Unsupported canonical JSON value: function'],
    ['symbol', [Symbol('s')], 'Unsupported canonical JSON value: symbol'],
  ])('refuses %s', (_name, value, message) => {
    expect(() => canonicalJsonStringify(value)).toThrow(message);
    expect(() => canonicalJsonSha256(value)).toThrow(message);
  });

  it('refuses cyclic values', () => {
    const a: Record<string, unknown> = { x: 1 };
    a.self = { inner: [a] };
    expect(() => canonicalJsonStringify(a)).toThrow('Canonical JSON does not permit cyclic values');
  });

  // JSON.stringify escapes exactly like the canonical form for NFC text and writes numbers the
  // same way, so over random trees of such values it is an independent reference, once the
  // keys are put in code-unit order by hand.
  it('agrees with JSON.stringify of a key-sorted copy on random trees', () => {
    let seed = 12345;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    const alphabet = ['a', 'Z', '"', '\\', '\n', '\u0007', 'é', '电', '😀', '\u2028', '/', ' ', '~'];
    const randString = () =>
      Array.from({ length: Math.floor(rand() * 6) }, () => alphabet[Math.floor(rand() * alphabet.length)]).join('');
    const randValue = (depth: number): unknown => {
      const r = rand();
      if (depth > 3 || r < 0.35) {
        const k = Math.floor(rand() * 5);
        return [null, rand() < 0.5, (rand() - 0.5) * 10 ** Math.floor(rand() * 50 - 25), randString(), Math.floor(rand() * 1e6)][k];
      }
      if (r < 0.65) return Array.from({ length: Math.floor(rand() * 4) }, () => randValue(depth + 1));
      const o: Record<string, unknown> = {};
      for (let i = 0; i < 4; i++) o['k' + randString()] = randValue(depth + 1);
      return o;
    };
    const reference = (v: unknown): string => {
      if (Array.isArray(v)) return '[' + v.map(reference).join(',') + ']';
      if (v !== null && typeof v === 'object') {
        const keys = Object.keys(v).sort();
        return '{' + keys.map((k) => JSON.stringify(k) + ':' + reference((v as Record<string, unknown>)[k])).join(',') + '}';
      }
      return JSON.stringify(v);
    };
    for (let i = 0; i < 300; i++) {
      const v = randValue(0);
      expect(canonicalJsonStringify(v)).toBe(reference(v));
    }
  });
  // The writer remembers recent number texts and the member order of the last key list met at each
  // depth; numbers that repeat or share a memory slot, and key lists that change order, length or
  // spelling from one object to the next, must still come out as a fresh reference writes them.
  it('writes repeated numbers and recurring key lists like the reference', () => {
    let seed = 777;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    const pool = Array.from({ length: 2000 }, (_, i) => (i % 3 === 0 ? (rand() - 0.5) * 10 ** Math.floor(rand() * 40 - 20) : i % 3 === 1 ? Math.floor(rand() * 1e4) / 8 : -rand()));
    const num = () => pool[Math.floor(rand() * pool.length)];
    const shapes: (() => Record<string, unknown>)[] = [
      () => ({ b: num(), a: num() }),
      () => ({ a: num(), b: num() }),
      () => ({ a: num(), b: num(), c: [num(), { b: num(), a: num() }] }),
      () => ({ a: num() }),
      () => ({ 'é': num(), e: num() }),
    ];
    const rows = Array.from({ length: 3000 }, () => shapes[Math.floor(rand() * shapes.length)]());
    const reference = (v: unknown): string => {
      if (Array.isArray(v)) return '[' + v.map(reference).join(',') + ']';
      if (v !== null && typeof v === 'object') {
        const keys = Object.keys(v).sort();
        return '{' + keys.map((k) => JSON.stringify(k) + ':' + reference((v as Record<string, unknown>)[k])).join(',') + '}';
      }
      return JSON.stringify(v);
    };
    const value = { rows, again: rows.slice(0, 500) };
    expect(canonicalJsonStringify(value)).toBe(reference(value));
    expect(canonicalJsonSha256(value)).toBe(nodeSha(reference(value)));
  }, 60_000); // a few thousand values: generous for a loaded machine
});

describe('canonicalJsonSha256', () => {
  it('equals the digest of the whole text when the text spans several flushes', () => {
    // Multi-byte and astral characters straddle the 65,536-unit flush points.
    const rows = Array.from({ length: 4000 }, (_, i) => ({ i, label: `电压😀${'x'.repeat(i % 37)}`, v: i / 7 }));
    const value = { rows, schema: 'test-v1' };
    const text = canonicalJsonStringify(value);
    expect(text.length).toBeGreaterThan(3 * 65_536);
    expect(canonicalJsonSha256(value)).toBe(nodeSha(text));
  });

  it('digests a short value like the whole text', () => {
    expect(canonicalJsonSha256({ b: 1, a: [true, null] })).toBe(nodeSha('{"a":[true,null],"b":1}'));
  });
});
