import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { Worker } from 'node:worker_threads';
import { afterAll, describe, expect, it } from 'vitest';
import { canonicalJsonSha256 } from './canonicalJson';
import { loadFastSha256 } from './hash';
import { handleHashRequest } from './hashRequests';
import {
  type CanonicalRowHashMembers,
  canonicalRowProjection,
  computeAnalysisConfigHash,
  computeAnalysisInputHash,
  computeCanonicalDatasetHash,
  computeNormalizationReceiptHash,
  computeScientificResultHash,
  computeSourceRowId,
  computeSourceRowIdAt,
  digestNumberText,
  writeSourceRowIdsAt,
  type SourceRowLocator,
} from './reproHashes';
import { bundleModules, writeTemp, removeTempFiles, nodeWorkerScript } from './testSupport/bundle';

afterAll(removeTempFiles);

const nodeSha = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');
const FILE_HASH = nodeSha('file bytes');

const locator = (i: number, over: Partial<SourceRowLocator> = {}): SourceRowLocator => ({
  sourceFileHash: FILE_HASH,
  channelId: null,
  sourceStream: 'tabular:csv',
  sourceSheet: null,
  sourceRowIndex: BigInt(i),
  sourceRecordSequence: BigInt(i),
  ...over,
});

function fixtureRows(n: number): CanonicalRowHashMembers[] {
  return Array.from({ length: n }, (_, i) => ({
    analysisStepId: `tabular-step-${Math.floor(i / 10)}`,
    canonicalStepType: i % 20 < 10 ? 'rest' : 'discharge',
    chargeCapacityAh: i % 7 === 0 ? null : i * 1e-4,
    currentA: i % 20 < 10 ? 0 : -0.0015,
    dischargeCapacityAh: i / 3e4,
    elapsedTimeTicks: BigInt(i * 100),
    netCapacityAh: i % 5 === 0 ? null : -i / 3e4,
    recordSequence: BigInt(i),
    rowId: computeSourceRowId(locator(i)),
    stepElapsedTimeTicks: i % 10 === 0 ? null : BigInt((i % 10) * 100),
    temperatureC: i % 3 === 0 ? null : 25.5,
    timeResolutionNs: 10_000_000n,
    vendorStepId: String(Math.floor(i / 10) + 1),
    vendorStepType: i % 20 < 10 ? 'Rest' : 'CC_DChg',
    voltageV: 3.7 - i * 1e-3,
  }));
}

// The digest rebuilt from the definition with JSON.stringify: rows in (elapsed ns, sequence,
// rowId) order, members in alphabetical order, big integers as strings.
function referenceDatasetHash(rows: CanonicalRowHashMembers[]): string {
  const sorted = [...rows].sort((a, b) => {
    const ta = a.elapsedTimeTicks * a.timeResolutionNs;
    const tb = b.elapsedTimeTicks * b.timeResolutionNs;
    if (ta !== tb) return ta < tb ? -1 : 1;
    if (a.recordSequence !== b.recordSequence) return a.recordSequence < b.recordSequence ? -1 : 1;
    return a.rowId < b.rowId ? -1 : a.rowId > b.rowId ? 1 : 0;
  });
  const text = JSON.stringify({ rows: sorted.map(canonicalRowProjection), schema: 'canonical-dataset-v1' }, (_k, v) =>
    typeof v === 'bigint' ? v.toString() : v,
  );
  return nodeSha(text);
}

describe('computeSourceRowId', () => {
  it('digests the NUL-joined locator text', () => {
    const text =
      'source-row-v1\0' + FILE_HASH + '\0\0tabular:csv\0{"sourceRecordSequence":"7","sourceRowIndex":"7","sourceSheet":null}';
    expect(computeSourceRowId(locator(7))).toBe(nodeSha(text));
    const sheetText =
      'source-row-v1\0' + FILE_HASH + '\0ch 2\0tabular:xlsx\0{"sourceRecordSequence":null,"sourceRowIndex":"0","sourceSheet":"记录\\"1"}';
    expect(
      computeSourceRowId(
        locator(0, { channelId: 'ch 2', sourceStream: 'tabular:xlsx', sourceSheet: '记录"1', sourceRecordSequence: null }),
      ),
    ).toBe(nodeSha(sheetText));
  });

  it('computeSourceRowIdAt gives the id of a row whose index and sequence are the position', () => {
    for (const sheet of [null, '记录"1', 'x'.repeat(80)]) {
      for (const position of [0, 1, 9, 10, 99, 100, 123_456_789, 2 ** 40 + 3, Number.MAX_SAFE_INTEGER]) {
        const id = computeSourceRowIdAt(FILE_HASH, 'ch', 'ndax:data.ndc:main', sheet, position);
        const big = BigInt(position);
        const reference = locator(0, { channelId: 'ch', sourceStream: 'ndax:data.ndc:main', sourceSheet: sheet, sourceRowIndex: big, sourceRecordSequence: big });
        expect(id).toBe(computeSourceRowId(reference));
      }
    }
    for (const bad of [-1, 1.5, 2 ** 53, NaN]) expect(() => computeSourceRowIdAt(FILE_HASH, null, 's', null, bad)).toThrow();
  });

  it('writeSourceRowIdsAt writes each position\'s id, over more positions than one batch holds', async () => {
    await loadFastSha256(); // the batches go through the WebAssembly digest
    const positions = [...Array.from({ length: 9_000 }, (_, i) => i), 123_456_789, 2 ** 40 + 3, Number.MAX_SAFE_INTEGER, 7];
    const out = new Uint8Array(32 * positions.length);
    writeSourceRowIdsAt(FILE_HASH, 'ch', 'ndax:data.ndc:main', positions, out);
    const wrong = positions.filter(
      (position, i) => Buffer.from(out.subarray(32 * i, 32 * i + 32)).toString('hex') !== computeSourceRowIdAt(FILE_HASH, 'ch', 'ndax:data.ndc:main', null, position),
    );
    expect(wrong).toEqual([]);
    expect(() => writeSourceRowIdsAt(FILE_HASH, null, 's', [0, 1, -1], new Uint8Array(96))).toThrow(/non-negative/);
  });

  it('gives the same id for a null and an empty channel', () => {
    expect(computeSourceRowId(locator(3, { channelId: null }))).toBe(computeSourceRowId(locator(3, { channelId: '' })));
  });

  it.each([
    ['sourceFileHash', { sourceFileHash: 'ab\0' }],
    ['channelId', { channelId: '\0' }],
    ['sourceStream', { sourceStream: 'x\0y' }],
  ] as const)('refuses a NUL in %s', (member, over) => {
    expect(() => computeSourceRowId(locator(1, over))).toThrow(`${member} cannot contain a NUL character`);
  });
});

describe('computeCanonicalDatasetHash', () => {
  it('gives the definition for step names cut from text that held wide characters', () => {
    // Names sliced from a decoded file containing '℃' are stored two bytes per character.
    const source = 'Temperature(℃),CC_DChg,Rest,Pause é,步骤 1';
    const names = source.split(',').slice(1);
    const rows = fixtureRows(300).map((r, i) => ({
      ...r,
      vendorStepType: names[i % names.length],
      vendorStepId: source.slice(15, 22) + (i % 4),
    }));
    expect(computeCanonicalDatasetHash(rows)).toBe(referenceDatasetHash(rows));
  });

  it('of no rows is the digest of the empty dataset text', () => {
    expect(computeCanonicalDatasetHash([])).toBe(nodeSha('{"rows":[],"schema":"canonical-dataset-v1"}'));
  });

  it('matches the definition and ignores input order without touching the input', () => {
    const rows = fixtureRows(700); // long enough to flush the streaming buffer several times
    const expected = referenceDatasetHash(rows);
    expect(computeCanonicalDatasetHash(rows)).toBe(expected);
    const shuffled = [...rows].reverse();
    const before = shuffled.map((r) => r.rowId);
    expect(computeCanonicalDatasetHash(shuffled)).toBe(expected);
    expect(shuffled.map((r) => r.rowId)).toEqual(before);
  });

  it('equals canonicalJsonSha256 of the projections and ignores members outside the 15', () => {
    const rows = fixtureRows(40);
    const withExtras = rows.map((r) => ({ ...r, elapsedTimeS: 1, sourceFileId: 'renamed.csv', instrumentId: 'X' }));
    const value = { rows: rows.map(canonicalRowProjection), schema: 'canonical-dataset-v1' };
    expect(computeCanonicalDatasetHash(withExtras)).toBe(canonicalJsonSha256(value));
  });

  it('writes members of unexpected types by the general canonical rules', () => {
    const rows = fixtureRows(6).map((r, i) => ({
      ...r,
      rowId: i === 2 ? 'not a digest "é"' : r.rowId,
      elapsedTimeTicks: (i === 3 ? 300 : r.elapsedTimeTicks) as bigint, // a plain number
      vendorStepId: (i === 4 ? 7n : r.vendorStepId) as string,
      temperatureC: i === 5 ? -0 : r.temperatureC,
    }));
    const value = { rows: rows.map(canonicalRowProjection), schema: 'canonical-dataset-v1' };
    expect(computeCanonicalDatasetHash(rows)).toBe(canonicalJsonSha256(value));
  });

  it('changes when one value changes', () => {
    const rows = fixtureRows(30);
    const changed = rows.map((r, i) => (i === 17 ? { ...r, voltageV: r.voltageV + 1e-12 } : r));
    expect(computeCanonicalDatasetHash(changed)).not.toBe(computeCanonicalDatasetHash(rows));
  });

  it('refuses a non-finite measured value', () => {
    const rows = fixtureRows(3);
    rows[1] = { ...rows[1], currentA: NaN };
    expect(() => computeCanonicalDatasetHash(rows)).toThrow('Canonical JSON does not permit NaN or Infinity');
  });
});

describe('digestNumberText', () => {
  // The engine's Number-to-String is the definition of the canonical number text.
  const expected = (v: number) => (v === 0 ? '0' : String(v));

  it('writes what Number-to-String writes, for decimals read from text, float32 readings and arbitrary doubles', () => {
    const next = rng(7);
    const values: number[] = [
      0.1, 0.2, 0.3, 1e-6, 9.999999999999999e-7, 1.0000000000000002e-6, 0.000001234, 123456789012345.6,
      999999999999999.9, 1e15 - 0.5, 1e15 + 0.5, 2 ** 53 + 2, 4.35, 2.675, 1.005, 5e-324, 1.7976931348623157e308,
      0.30000000000000004, 3.6000001430511475, -2.4375, -0.0024, 1e21, 1.5e21, 123e-20,
    ];
    for (let i = 0; i < 25_000; i++) {
      const digits = 1 + Math.floor(next() * 17);
      const mantissa = Math.floor(next() * 10 ** Math.min(digits, 15)) * (digits > 15 ? 10 ** (digits - 15) : 1) + Math.floor(next() * 10);
      const exponent = Math.floor(next() * 30) - 22;
      values.push(Number(`${next() < 0.3 ? '-' : ''}${mantissa}e${exponent}`));
      values.push(Math.fround(next() * 10 ** (Math.floor(next() * 12) - 6)));
      values.push((next() - 0.5) * 10 ** (Math.floor(next() * 40) - 20));
      const bits = new Uint32Array([Math.floor(next() * 2 ** 32), Math.floor(next() * 2 ** 32)]);
      values.push(new Float64Array(bits.buffer)[0]);
    }
    let mismatches = 0;
    const first: string[] = [];
    // Each value twice: the second time it comes from the table of recent texts.
    for (const v of [...values, ...values]) {
      if (!Number.isFinite(v)) continue;
      const got = digestNumberText(v);
      if (got !== expected(v)) {
        mismatches += 1;
        if (first.length < 5) first.push(`${expected(v)} written as ${got}`);
      }
    }
    expect(first).toEqual([]);
    expect(mismatches).toBe(0);
  }, 120_000);
});

// A small deterministic generator so a failure names a reproducible case.
function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 0x100000000;
  };
}

describe('tagged object digests', () => {
  const versions = {
    scientificContractVersion: '1',
    canonicalSchemaVersion: 'canonical-dataset-v1',
    parserVersion: '1.0.0-provisional',
    vendorProfileId: 'cycler-tabular-v1',
    vendorProfileVersion: '1.0.0-provisional',
    stepSegmentationVersion: '1',
    socContractVersion: '1',
    algorithmId: 'gitt',
    algorithmVersion: '1',
    qcPolicyId: 'qc',
    materialPresetId: 'nmc',
    uncertaintyModelVersion: '1',
    manifestSchemaVersion: '1',
    oraclePackVersion: '1',
  };

  it('hash the tagged objects', () => {
    expect(computeNormalizationReceiptHash({ sourceFileHash: 'h', signEvidence: 's' })).toBe(
      nodeSha('{"schema":"normalization-receipt-v1","signEvidence":"s","sourceFileHash":"h"}'),
    );
    expect(computeAnalysisConfigHash({ b: 2, a: 1 })).toBe(nodeSha('{"config":{"a":1,"b":2},"schema":"analysis-config-v1"}'));
    expect(computeScientificResultHash([1.5])).toBe(nodeSha('{"result":[1.5],"schema":"scientific-result-v1"}'));
  });

  it('hash only the 14 scientific versions of the analysis input', () => {
    const base = computeAnalysisInputHash('d', 'c', versions);
    const sortedVersions = JSON.stringify(Object.fromEntries(Object.entries(versions).sort(([a], [b]) => (a < b ? -1 : 1))));
    expect(base).toBe(
      nodeSha(`{"canonicalDatasetHash":"d","configHash":"c","schema":"analysis-input-v2","scientificVersions":${sortedVersions}}`),
    );
    expect(computeAnalysisInputHash('d', 'c', { ...versions, appVersion: '9.9.9', buildCommit: 'abc' })).toBe(base);
    expect(computeAnalysisInputHash('d', 'c', { ...versions, qcPolicyId: 'qc2' })).not.toBe(base);
  });

  it('leave out optional analysis-input members that are not supplied', () => {
    const base = computeAnalysisInputHash('d', 'c', versions);
    expect(computeAnalysisInputHash('d', 'c', versions, undefined, undefined)).toBe(base);
    expect(computeAnalysisInputHash('d', 'c', versions, null, null)).toBe(base);
    const withContext = computeAnalysisInputHash('d', 'c', versions, { remark: null, programSteps: [] });
    expect(withContext).not.toBe(base);
    // A member present as null is a different object from one that is absent.
    expect(canonicalJsonSha256({ a: 1, x: undefined })).not.toBe(canonicalJsonSha256({ a: 1 }));
  });
});

describe('digests across threads and time zones', () => {
  it('a worker running the worker entry gives the main thread digests', async () => {
    const shim = await nodeWorkerScript('workers/hashWorker.ts');
    const rows = fixtureRows(300);
    const requests = [
      { requestId: '1', kind: 'canonicalDatasetHash' as const, rows: [...rows].reverse() },
      { requestId: '2', kind: 'canonicalJsonSha256' as const, value: { text: 'e\u0301 电', n: 12n, x: [0.1, -0] } },
      { requestId: '3', kind: 'sha256Hex' as const, data: new Uint8Array([1, 2, 3]) },
      { requestId: '4', kind: 'canonicalJsonSha256' as const, value: { bad: NaN } },
    ];
    const worker = new Worker(shim);
    try {
      for (const request of requests) {
        const reply = await new Promise((resolve) => {
          worker.once('message', resolve);
          worker.postMessage(request);
        });
        expect(reply, request.requestId).toEqual(handleHashRequest(request));
      }
    } finally {
      await worker.terminate();
    }
    expect(handleHashRequest(requests[0]).digest).toBe(referenceDatasetHash(rows));
    expect(handleHashRequest(requests[3]).error).toBe('Canonical JSON does not permit NaN or Infinity');
  });

  it('the same computation under TZ=UTC and TZ=Europe/Berlin gives the same results', async () => {
    const lib = writeTemp('lib.mjs', await bundleModules(['shell/exactTime.ts', 'shell/reproHashes.ts']));
    // Zone-less timestamps inside Berlin's spring gap and autumn overlap, digested as rows.
    const script = writeTemp(
      'tz.mjs',
      `import * as m from ${JSON.stringify(lib)};
       const texts = ['2024-03-31 01:59:59', '2024-03-31 02:30:00', '2024-03-31 03:00:00',
                      '2024-10-27 02:30:00', '2024-10-27 02:30:00.5', '2024-07-01T12:00:00'];
       const ns = texts.map((t) => m.parseTimestampToNs(t));
       const conv = m.createTimeColumnConverter(1);
       const seconds = texts.map((t) => conv(t, NaN));
       const rows = ns.map((v, i) => ({
         analysisStepId: 's', canonicalStepType: 'rest', chargeCapacityAh: null, currentA: 0,
         dischargeCapacityAh: null, elapsedTimeTicks: v - ns[0], netCapacityAh: null,
         recordSequence: BigInt(i), rowId: m.computeSourceRowId({ sourceFileHash: 'f', channelId: null,
           sourceStream: 'tabular:csv', sourceSheet: null, sourceRowIndex: BigInt(i), sourceRecordSequence: BigInt(i) }),
         stepElapsedTimeTicks: null, temperatureC: null, timeResolutionNs: 1n, vendorStepId: '1',
         vendorStepType: 'Rest', voltageV: 3 }));
       console.log(JSON.stringify({
         zoneOffsetMin: new Date(2024, 6, 1).getTimezoneOffset(),
         ns: ns.map(String), seconds, digest: m.computeCanonicalDatasetHash(rows) }));`,
    );
    const runIn = (tz: string) =>
      JSON.parse(execFileSync(process.execPath, [script], { env: { ...process.env, TZ: tz }, encoding: 'utf8' }));
    const utc = runIn('UTC');
    const berlin = runIn('Europe/Berlin');
    expect(berlin.zoneOffsetMin).not.toBe(utc.zoneOffsetMin); // the zone really differs
    expect(berlin.ns).toEqual(utc.ns);
    expect(berlin.seconds).toEqual(utc.seconds);
    expect(berlin.digest).toBe(utc.digest);
    expect(utc.ns[1]).toBe(String(BigInt(Date.UTC(2024, 2, 31, 2, 30)) * 1_000_000n));
    const t0 = Date.UTC(2024, 2, 31, 1, 59, 59);
    const since = (...utcArgs: [number, number, number, number, number, number]) => (Date.UTC(...utcArgs) - t0) / 1000;
    expect(utc.seconds).toEqual([
      0,
      since(2024, 2, 31, 2, 30, 0),
      since(2024, 2, 31, 3, 0, 0),
      since(2024, 9, 27, 2, 30, 0),
      since(2024, 9, 27, 2, 30, 0) + 0.5,
      since(2024, 6, 1, 12, 0, 0),
    ]);
  }, 30_000);
});

describe('computeSourceRowId across sources', () => {
  it('equals the digest of the full identity text when rows of several sources interleave', () => {
    const sources: Partial<SourceRowLocator>[] = [
      {},
      { channelId: 'ch 2', sourceStream: 'tabular:xlsx', sourceSheet: '记录"1' },
      { sourceFileHash: nodeSha('other file'), sourceStream: 'binary:records', sourceRowIndex: null },
      { channelId: '通道 é', sourceSheet: 'Sheet\\1', sourceRecordSequence: null },
    ];
    const text = (l: SourceRowLocator) =>
      'source-row-v1\0' + l.sourceFileHash + '\0' + (l.channelId ?? '') + '\0' + l.sourceStream + '\0' +
      JSON.stringify({
        sourceRecordSequence: l.sourceRecordSequence === null ? null : String(l.sourceRecordSequence),
        sourceRowIndex: l.sourceRowIndex === null ? null : String(l.sourceRowIndex),
        sourceSheet: l.sourceSheet,
      });
    for (let i = 0; i < 200; i++) {
      const index = i * 7919 + (i % 3) * 1e12;
      const l = locator(index, sources[i % sources.length]);
      expect(computeSourceRowId(l), JSON.stringify(text(l))).toBe(nodeSha(text(l)));
    }
  });
});
