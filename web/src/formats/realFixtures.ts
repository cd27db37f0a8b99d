// Test support: the public instrument files kept beside the repository (never copied into it).
import { readFileSync } from 'node:fs';
import path from 'node:path';

/** Folder of the real fixture files: $NEROVIX_REAL_FIXTURES, else ../shared/fixtures/real beside the repository. */
export const REAL_FIXTURES = process.env.NEROVIX_REAL_FIXTURES ?? path.resolve(__dirname, '../../../../shared/fixtures/real');

export function readRealFixture(relativePath: string): Uint8Array {
  return new Uint8Array(readFileSync(path.join(REAL_FIXTURES, relativePath)));
}
