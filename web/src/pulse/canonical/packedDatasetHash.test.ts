// @vitest-environment node
// The Neware column path (rows packed straight from the reader's columns, the dataset digest
// written from the packing) against the row-object path it replaces in the worker: the same
// digests byte for byte, and the same rows once the page has them.
import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { readNdaxEntries, readNewareMerged } from '../../formats/neware';
import { readHostileFixture } from '../../formats/hostileFixtures';
import { readRealFixture, REAL_FIXTURES } from '../../formats/realFixtures';
import { sha256Hex } from '../../shell/hash';
import { computeCanonicalDatasetHash } from '../../shell/reproHashes';
import { newareColumnsToPacked, newareColumnsToRows } from './newareCanonical';
import { normalizeCyclerFile } from './normalize';
import { handleNormalizeWire, replyFromWire, wireReply, type NormalizeWireReply } from './normalizeRequests';
import { packedDatasetHash } from './packedDatasetHash';
import { packRows, unpackRowsNow } from './rowTransfer';
import type { CanonicalPulseDataset, CanonicalRow } from './types';

function filesUnder(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    return statSync(full).isDirectory() ? filesUnder(full) : [path.relative(REAL_FIXTURES, full)];
  });
}

const REAL = filesUnder(REAL_FIXTURES).filter((f) => !f.endsWith('.tsv') && !f.endsWith('.md'));
const NEWARE_REAL = REAL.filter((f) => /\.nd(ax|c)$/i.test(f));
const NEWARE_HOSTILE = ['ndax_negative_elapsed.ndax', 'ndax_500MB_zero_data.ndax', 'ndax_declares_1KB_inflates_600MB.ndax'];

const rowsOf = (file: string) => {
  try {
    return normalizeCyclerFile(readRealFixture(file), path.basename(file)).rows;
  } catch {
    return null;
  }
};

// Member by member, telling -0 from 0 and keeping the member order.
function rowDifferences(a: readonly CanonicalRow[], b: readonly CanonicalRow[]): string[] {
  if (a.length !== b.length) return [`${a.length} rows against ${b.length}`];
  const problems: string[] = [];
  for (let i = 0; i < a.length && problems.length < 5; i++) {
    const x = a[i] as unknown as Record<string, unknown>;
    const y = b[i] as unknown as Record<string, unknown>;
    if (Object.keys(x).join() !== Object.keys(y).join()) problems.push(`row ${i}: members ${Object.keys(y).join()}`);
    for (const key of Object.keys(x)) if (!Object.is(x[key], y[key])) problems.push(`row ${i} ${key}: ${String(x[key])} against ${String(y[key])}`);
  }
  return problems;
}

describe('the dataset digest of packed rows', () => {
  it('is the rows digest for every real fixture that normalises, in file order and shuffled', () => {
    let checked = 0;
    for (const file of REAL) {
      const rows = rowsOf(file);
      if (rows === null || rows.length === 0) continue;
      const packed = packRows(rows);
      expect(packed, file).not.toBeNull();
      expect(packedDatasetHash(packed!), file).toBe(computeCanonicalDatasetHash(rows));
      // Out of order: the digest sorts (time, sequence, row id) as the rows digest does.
      const shuffled = rows.map((r, i) => [r, (i * 7919) % 1009] as const).sort((a, b) => a[1] - b[1]).map(([r]) => r);
      expect(packedDatasetHash(packRows(shuffled)!), file).toBe(computeCanonicalDatasetHash(rows));
      checked++;
    }
    expect(checked).toBeGreaterThanOrEqual(10);
  });

  it('keeps the packed order of rows with equal keys, and refuses what the rows digest refuses', () => {
    const rows = normalizeCyclerFile(readRealFixture('fastnda/interp-test.ndax'), 'interp-test.ndax').rows.slice(0, 40);
    // A record read twice with different values: equal time, sequence and row id.
    const twice = [...rows.slice(0, 20), { ...rows[3], voltageV: 9.5 }, ...rows.slice(20)];
    expect(packedDatasetHash(packRows(twice)!)).toBe(computeCanonicalDatasetHash(twice));
    const swapped = [...rows.slice(0, 20), { ...rows[3], voltageV: 9.5 }, rows[3], ...rows.slice(20)];
    expect(packedDatasetHash(packRows(swapped)!)).toBe(computeCanonicalDatasetHash(swapped));
    expect(packedDatasetHash(packRows(swapped)!)).not.toBe(packedDatasetHash(packRows(twice)!));

    const notFinite = rows.map((r, i) => (i === 7 ? { ...r, currentA: Number.NaN } : r));
    expect(() => computeCanonicalDatasetHash(notFinite)).toThrow('NaN');
    expect(() => packedDatasetHash(packRows(notFinite)!)).toThrow('NaN');
    // Ticks of two lengths: left to the rows digest.
    const mixed = rows.map((r, i) => (i === 5 ? { ...r, timeResolutionNs: 1000n } : r));
    expect(packedDatasetHash(packRows(mixed)!)).toBeNull();
  });
});

describe('Neware column path', () => {
  it.each(NEWARE_REAL)('%s: the digests, warnings and rows of the row-object path', (file) => {
    const bytes = readRealFixture(file);
    let read;
    try {
      read = readNewareMerged(readNdaxEntries(bytes));
    } catch {
      return; // refused before any row is made: both paths share the reader
    }
    const columns = read.merged.columns;
    if (columns === null || columns.length === 0) return;
    const rest = { metadata: read.metadata, warnings: read.warnings };
    const hash = sha256Hex(bytes);
    const objects = newareColumnsToRows(columns, rest, path.basename(file), hash);
    const packed = newareColumnsToPacked(columns, rest, path.basename(file), hash);
    expect(packed).not.toBeNull();
    const { rows, ...dataset } = objects;
    expect(packed!.canonical).toEqual({ ...dataset, rows: [] });
    expect(rowDifferences(rows, unpackRowsNow(packed!.packed))).toEqual([]);
  });

  it.each([...NEWARE_REAL.map((f) => ['real', f]), ...NEWARE_HOSTILE.map((f) => ['hostile', f])])(
    '%s %s: the page gets the reply it got when the worker made row objects',
    async (kind, file) => {
      const bytes = kind === 'real' ? readRealFixture(file) : readHostileFixture(file);
      const name = path.basename(file);
      // The reply as the worker made it before: row objects, packed by wireReply.
      let before: { canonical: CanonicalPulseDataset | null; error: string | null };
      try {
        const read = readNewareMerged(readNdaxEntries(bytes));
        const columns = read.merged.columns;
        const canonical =
          columns === null
            ? normalizeCyclerFile(bytes, name)
            : newareColumnsToRows(columns, { metadata: read.metadata, warnings: read.warnings }, name, sha256Hex(bytes));
        before = { canonical, error: null };
      } catch (err) {
        before = { canonical: null, error: (err as Error).message };
      }
      const old = await replyFromWire(structuredClone(wireReply({ requestId: file, ...before }).message));
      const { message, transfer } = handleNormalizeWire({ requestId: file, fileName: name, bytes: bytes.slice() });
      const after = await replyFromWire(structuredClone(message, { transfer }) as NormalizeWireReply);
      expect(after.error).toBe(old.error);
      if (old.canonical === null) return;
      const { rows, ...dataset } = old.canonical;
      const { rows: pageRows, ...pageDataset } = after.canonical!;
      expect(pageDataset).toEqual(dataset);
      expect(rowDifferences(rows, pageRows)).toEqual([]);
    },
    60_000,
  );

  it('a record whose step time is not a whole number of milliseconds goes the row-object way', () => {
    const read = readNewareMerged(readNdaxEntries(readRealFixture('fastnda/interp-test.ndax')));
    const columns = read.merged.columns!;
    const odd = { ...columns, stepTimeMs: columns.stepTimeMs.map((t, i) => (i === 2 ? t + 0.5 : t)) };
    const rest = { metadata: read.metadata, warnings: read.warnings };
    expect(newareColumnsToPacked(odd, rest, 'odd.ndax', 'f'.repeat(64))).toBeNull();
  });
});
