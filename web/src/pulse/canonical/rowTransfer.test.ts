import { describe, expect, it } from 'vitest';
import { readRealFixture } from '../../formats/realFixtures';
import { normalizeCyclerFile } from './normalize';
import { handleNormalizeRequest, replyFromWire, wireReply } from './normalizeRequests';
import { computeCanonicalDatasetHash } from '../../shell/reproHashes';
import { datasetFromWire, datasetToWire } from './datasetWire';
import { holdsRowViews, KEYS, packedTransferables, packRows, rowsForPage, unpackRows } from './rowTransfer';
import type { CanonicalRow } from './types';

// Member by member, telling -0 from 0 and keeping the member order.
function sameRows(a: readonly CanonicalRow[], b: readonly CanonicalRow[]): string[] {
  const problems: string[] = [];
  if (a.length !== b.length) return [`${a.length} rows against ${b.length}`];
  for (let i = 0; i < a.length && problems.length < 5; i++) {
    const x = a[i] as unknown as Record<string, unknown>;
    const y = b[i] as unknown as Record<string, unknown>;
    if (Object.keys(x).join() !== Object.keys(y).join()) problems.push(`row ${i}: members ${Object.keys(y).join()}`);
    for (const key of Object.keys(x)) if (!Object.is(x[key], y[key])) problems.push(`row ${i} ${key}: ${String(x[key])} became ${String(y[key])}`);
  }
  return problems;
}

const noPause = () => Promise.resolve();

// Member by member through their names, as the science code reads them (a view has no own members).
function sameMembers(a: readonly CanonicalRow[], b: readonly CanonicalRow[]): string[] {
  const problems: string[] = [];
  if (a.length !== b.length) return [`${a.length} rows against ${b.length}`];
  for (let i = 0; i < a.length && problems.length < 5; i++) {
    const x = a[i] as unknown as Record<string, unknown>;
    const y = b[i] as unknown as Record<string, unknown>;
    for (const key of KEYS) if (!Object.is(x[key], y[key])) problems.push(`row ${i} ${key}: ${String(x[key])} became ${String(y[key])}`);
  }
  return problems;
}

describe('packed canonical rows', () => {
  it.each(['fastnda/interp-test.ndax', 'NewareNDA/TESTCELL0001-Test_Data_Collection_Ndc17.ndax', 'fastnda/interp-test.csv', 'yadg/gcpl.issue_149.mpt', 'yadg/mb.mpt'])(
    'give back the rows of %s exactly',
    async (rel) => {
      const rows = normalizeCyclerFile(readRealFixture(rel), rel.split('/').pop() as string).rows;
      const packed = packRows(rows);
      expect(packed).not.toBeNull();
      // Through a real structured clone, buffers handed over.
      const crossed = structuredClone(packed, { transfer: packedTransferables(packed!) });
      expect(sameRows(rows, await unpackRows(crossed!, noPause))).toEqual([]);
    },
  );

  it('keep nulls, -0, NaN and texts past the Basic Multilingual Plane', async () => {
    const base = normalizeCyclerFile(readRealFixture('fastnda/interp-test.csv'), 'interp-test.csv').rows.slice(0, 4);
    const rows: CanonicalRow[] = base.map((r, i) => ({
      ...r,
      sourceSheet: i === 1 ? '记录 😀' : null,
      channelId: i === 2 ? null : 'ch',
      stepElapsedTimeTicks: i === 3 ? null : 12n,
      temperatureC: i === 0 ? -0 : i === 1 ? NaN : null,
      chargeCapacityAh: i === 2 ? null : 0.1,
      sourceRowIndex: BigInt(Number.MAX_SAFE_INTEGER - i),
    }));
    expect(sameRows(rows, await unpackRows(packRows(rows)!, noPause))).toEqual([]);
  });

  it('are not packed when a row holds another member, a missing one, or a value of another type', () => {
    const rows = normalizeCyclerFile(readRealFixture('fastnda/interp-test.csv'), 'interp-test.csv').rows;
    const variants: [string, (r: CanonicalRow) => object][] = [
      ['an extra member', (r) => ({ ...r, restCounter: 1 })],
      ['a missing member', (r) => { const { netCapacityAh: _, ...rest } = r; return rest; }],
      ['a big integer past the safe range', (r) => ({ ...r, elapsedTimeTicks: 2n ** 60n })],
      ['a number where a big integer belongs', (r) => ({ ...r, recordSequence: 5 })],
      ['undefined where a text belongs', (r) => ({ ...r, vendorStepId: undefined })],
      ['a row id in capitals', (r) => ({ ...r, rowId: r.rowId.toUpperCase() })],
      ['a row id with a character past ASCII', (r) => ({ ...r, rowId: r.rowId.slice(0, 63) + '\u0661' })],
    ];
    for (const [name, change] of variants) {
      const changed = rows.map((r, i) => (i === 7 ? (change(r) as CanonicalRow) : r));
      expect(packRows(changed), name).toBeNull();
    }
  });

  it('are rebuilt in slices with a pause between them', async () => {
    const one = normalizeCyclerFile(readRealFixture('fastnda/interp-test.csv'), 'interp-test.csv').rows;
    const rows = Array.from({ length: 45_000 }, (_, i) => one[i % one.length]);
    let pauses = 0;
    const back = await unpackRows(packRows(rows)!, async () => {
      pauses++;
    });
    expect(pauses).toBeGreaterThanOrEqual(2);
    expect(sameRows(rows, back)).toEqual([]);
  });

  it('cross from the worker to the page as the reply the worker made', async () => {
    const request = { requestId: '0:interp-test.ndax:1', fileName: 'interp-test.ndax', bytes: readRealFixture('fastnda/interp-test.ndax') };
    const local = handleNormalizeRequest(request);
    const { message, transfer } = wireReply(handleNormalizeRequest(request));
    expect(message.canonical?.rows).toEqual([]);
    const received = await replyFromWire(structuredClone(message, { transfer }));
    expect(sameRows(local.canonical!.rows, received.canonical!.rows)).toEqual([]);
    expect({ ...received, canonical: { ...received.canonical, rows: [] } }).toEqual({ ...local, canonical: { ...local.canonical, rows: [] } });
    // An error reply crosses as it is.
    const failed = handleNormalizeRequest({ ...request, bytes: new Uint8Array([1, 2, 3]) });
    expect(await replyFromWire(structuredClone(wireReply(failed).message))).toEqual(failed);
  });
});

describe('rows the page reads through views', () => {
  const FILES = ['fastnda/interp-test.ndax', 'NewareNDA/TESTCELL0001-Test_Data_Collection_Ndc17.ndax', 'yadg/mb.mpt'];

  it.each(FILES)('%s: read, hashed, written and packed again as the rows they stand for', async (rel) => {
    const name = rel.split('/').pop() as string;
    const reply = await replyFromWire(structuredClone(wireReply(handleNormalizeRequest({ requestId: 'r', fileName: name, bytes: readRealFixture(rel) })).message), 0);
    const dataset = reply.canonical!;
    const rows = normalizeCyclerFile(readRealFixture(rel), name).rows;
    expect(holdsRowViews(dataset.rows)).toBe(true);
    expect(sameMembers(rows, dataset.rows)).toEqual([]);
    // The stored digest, worked out again over the views by the digest's own code.
    expect(computeCanonicalDatasetHash(dataset.rows)).toBe(dataset.canonicalDatasetHash);
    // Written out, a view is the row it stands for.
    expect(sameRows(rows, dataset.rows.map((v) => (v as unknown as { toJSON(): CanonicalRow }).toJSON()))).toEqual([]);
    // Packed again: the list as made is its packing; a list of views made since (reordered here) packs view by view.
    const again = packRows(dataset.rows)!;
    expect(sameRows(rows, await unpackRows(again, noPause))).toEqual([]);
    const reversed = dataset.rows.slice().reverse();
    expect(sameRows(rows.slice().reverse(), await unpackRows(packRows(reversed)!, noPause))).toEqual([]);
    // ... as does the list itself once two of its views have changed places.
    const swapped = dataset.rows;
    [swapped[3], swapped[4]] = [swapped[4], swapped[3]];
    [rows[3], rows[4]] = [rows[4], rows[3]];
    expect(sameRows(rows, await unpackRows(packRows(swapped)!, noPause))).toEqual([]);
    [swapped[3], swapped[4]] = [swapped[4], swapped[3]];
    [rows[3], rows[4]] = [rows[4], rows[3]];
    // Across to a worker: packed beside the emptied dataset, row objects again on the other side.
    const wire = datasetToWire(dataset);
    expect(wire.dataset.rows).toEqual([]);
    const there = datasetFromWire(structuredClone(wire));
    expect(sameRows(rows, there.rows)).toEqual([]);
    expect(datasetToWire({ ...dataset, rows })).toEqual({ dataset: { ...dataset, rows } });
  });

  it('keeps rebuilding row objects below the size it is given', async () => {
    const rows = normalizeCyclerFile(readRealFixture('fastnda/interp-test.csv'), 'interp-test.csv').rows;
    const back = await rowsForPage(packRows(rows)!, rows.length + 1, noPause);
    expect(holdsRowViews(back)).toBe(false);
    expect(sameRows(rows, back)).toEqual([]);
    const views = await rowsForPage(packRows(rows)!, rows.length, noPause);
    expect(holdsRowViews(views)).toBe(true);
  });
});
