import { createHash } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { allowNativeSha256, loadFastSha256, Sha256Hasher, sha256Hex, whenFastSha256 } from './hash';
import { wasmSha256 } from './sha256Wasm';

const nodeSha = (data: string | Uint8Array) => createHash('sha256').update(data).digest('hex');

describe('sha256Hex', () => {
  // FIPS 180-4 / NIST example messages.
  it.each([
    ['empty', '', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
    ['abc', 'abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    [
      '448-bit',
      'abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq',
      '248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1',
    ],
    [
      '896-bit',
      'abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu',
      'cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1',
    ],
    ['million a', 'a'.repeat(1_000_000), 'cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0'],
  ])('standard vector %s', (_name, message, digest) => {
    expect(sha256Hex(message)).toBe(digest);
    expect(sha256Hex(new TextEncoder().encode(message))).toBe(digest);
  });

  it('hashes text as UTF-8 on both sides of the scratch-buffer size', () => {
    for (const n of [1023, 1024, 1025, 5000]) {
      const text = ('电α😀x'.repeat(n)).slice(0, n); // may end in half a pair
      const expected = nodeSha(Buffer.from(new TextEncoder().encode(text)));
      expect(sha256Hex(text), `length ${n}`).toBe(expected);
    }
  });

  it('hashes an unpaired surrogate as U+FFFD', () => {
    expect(sha256Hex('a\ud800b')).toBe(nodeSha(Buffer.from('a\ufffdb', 'utf8')));
  });
});

describe('Sha256Hasher', () => {
  it('gives the one-shot digest however the input is split', () => {
    const bytes = new Uint8Array(10_000).map((_, i) => (i * 7919) % 251);
    const expected = nodeSha(bytes);
    for (const cuts of [[0], [1, 63, 64, 65], [64, 128, 192], [9999]]) {
      const h = new Sha256Hasher();
      let from = 0;
      for (const cut of [...cuts, bytes.length]) {
        h.update(bytes.subarray(from, cut));
        from = cut;
      }
      expect(h.digestHex(), `cuts ${cuts}`).toBe(expected);
    }
  });

  it('feeds text as UTF-8 and refuses a second digest', () => {
    const h = new Sha256Hasher().updateText('温度 ').updateText('°C');
    expect(h.digestHex()).toBe(nodeSha('温度 °C'));
    expect(() => h.digestHex()).toThrow(/already/);
    expect(() => h.update(new Uint8Array(1))).toThrow(/already/);
  });
});

describe('whenFastSha256', () => {
  it('runs requests in the order they came, each with the WebAssembly digest loaded', async () => {
    const seen: string[] = [];
    const done = new Promise<void>((resolve) => {
      for (const name of ['first', 'second', 'third']) whenFastSha256(() => seen.push(name + (wasmSha256() === null ? ' without' : ' with')));
      whenFastSha256(resolve);
    });
    await done;
    expect(seen).toEqual(['first with', 'second with', 'third with']);
  });
});

// Under Node the native digest is used by default; these run the page's two digests.
describe('the WebAssembly and JavaScript digests', () => {
  beforeAll(() => allowNativeSha256(false));
  afterAll(() => allowNativeSha256(true));
  const bytes = new Uint8Array(200_000).map((_, i) => (i * 7919) % 251);
  const expected = nodeSha(bytes);

  it('agree: a hasher begun before the fast digest loaded and one begun after', async () => {
    vi.resetModules();
    const fresh = await import('./hash');
    fresh.allowNativeSha256(false);
    const early = new fresh.Sha256Hasher(); // the WebAssembly digest is still loading
    early.update(bytes.subarray(0, 70_000));
    await fresh.loadFastSha256();
    const late = new fresh.Sha256Hasher().update(bytes.subarray(0, 1));
    early.update(bytes.subarray(70_000));
    late.update(bytes.subarray(1));
    expect([early.digestHex(), late.digestHex()]).toEqual([expected, expected]);
  });

  it('let hashers interleave on the shared instance, with one-shot digests in between', async () => {
    await loadFastSha256();
    const a = new Sha256Hasher();
    const b = new Sha256Hasher();
    const abandoned = new Sha256Hasher().update(bytes); // never digested: must not block the others
    for (let from = 0; from < bytes.length; from += 30_000) {
      const piece = bytes.subarray(from, from + 30_000);
      a.update(piece);
      expect(sha256Hex(piece)).toBe(nodeSha(piece));
      b.update(piece);
    }
    expect(a.digestHex()).toBe(expected);
    expect(sha256Hex(bytes)).toBe(expected);
    expect(b.digestHex()).toBe(expected);
    expect(abandoned).toBeDefined();
  });

  // A seeded generator, so a failure names lengths and cuts that can be replayed.
  const random = (seed: number) => () => ((seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 2 ** 32);

  it('match the native digest on random lengths and cuts, and across the input area\'s size', async () => {
    await loadFastSha256();
    expect(wasmSha256()).not.toBeNull();
    const next = random(53);
    const pool = new Uint8Array(3_200_000).map(() => Math.floor(next() * 256));
    const failures: string[] = [];
    const check = (length: number, pieces: number) => {
      const data = pool.subarray(7, 7 + length);
      const cuts = Array.from({ length: pieces }, () => Math.floor(next() * (length + 1))).sort((x, y) => x - y);
      const h = new Sha256Hasher();
      let from = 0;
      for (const cut of [...cuts, length]) {
        h.update(data.subarray(from, cut));
        from = cut;
      }
      const want = nodeSha(data);
      if (h.digestHex() !== want) failures.push(`hasher: length ${length}, cuts ${cuts.join(' ')}`);
      if (sha256Hex(data) !== want) failures.push(`one-shot: length ${length}`);
    };
    for (let t = 0; t < 300; t++) check(Math.floor(next() * 10_001), Math.floor(next() * 4));
    // Pieces larger than the 1 MiB input area, whole and cut off-block.
    for (const length of [(1 << 20) - 1, 1 << 20, (1 << 20) + 65, 3_200_000 - 7]) {
      check(length, 0);
      check(length, 2);
    }
    expect(failures).toEqual([]);
  });
});
