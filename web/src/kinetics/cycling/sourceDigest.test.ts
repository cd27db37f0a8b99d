import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { digestAside } from './sourceDigest';

describe('digestAside', () => {
  it('gives the SHA-256 of a large file, and leaves a small one to be hashed in place', async () => {
    const bytes = new Uint8Array(3 * 1024 * 1024 + 7);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 2654435761) >>> 24;
    const expected = createHash('sha256').update(bytes).digest('hex');
    const aside = digestAside(bytes);
    bytes.fill(0); // the platform copied the bytes when the digest started
    expect(await aside).toBe(expected);
    expect(digestAside(new Uint8Array(1000))).toBeNull();
  });
});
