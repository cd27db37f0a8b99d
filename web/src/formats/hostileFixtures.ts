// Test support: the hostile inputs kept beside the repository (never copied into it).
import { readFileSync } from 'node:fs';
import path from 'node:path';

/** Folder of the hostile files: $NEROVIX_HOSTILE_FIXTURES, else ../shared/fixtures/hostile beside the repository. */
export const HOSTILE_FIXTURES = process.env.NEROVIX_HOSTILE_FIXTURES ?? path.resolve(__dirname, '../../../../shared/fixtures/hostile');

/** Folder of the second hostile set (what small files expand to): beside the first. */
export const HOSTILE_2_FIXTURES = path.resolve(HOSTILE_FIXTURES, '../hostile-2');

export function readHostileFixture(name: string): Uint8Array {
  return new Uint8Array(readFileSync(path.join(HOSTILE_FIXTURES, name)));
}

export function readHostile2Fixture(name: string): Uint8Array {
  return new Uint8Array(readFileSync(path.join(HOSTILE_2_FIXTURES, name)));
}
