import { strToU8, zipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { normalizeCyclerFile } from '../pulse/canonical/normalize';
import { newareColumnsToCanonical, newareRecordsToCanonical } from '../pulse/canonical/newareCanonical';
import { canonicalJsonStringify } from '../shell/canonicalJson';
import { interpolateRunInfo, interpolateRunInfoExact, readNdaxEntries, readNdc2Records, readNewareMerged, readNewareNdax, readNewareNdcStreams, type RunInfoRecord } from './neware';
import { readRealFixture } from './realFixtures';

// ---- synthetic stream generators (built from the documented byte layouts) ---------------------

const PAGE = 4096;

function pagedStream(type: number, version: number, size: number, trailer: number, records: Uint8Array[]): Uint8Array {
  const perPage = Math.floor((PAGE - 132 - trailer) / size);
  const pages = Math.max(1, Math.ceil(records.length / perPage));
  const out = new Uint8Array(PAGE * (1 + pages));
  out[0] = type;
  out[2] = version;
  records.forEach((r, i) => out.set(r, PAGE * (1 + Math.floor(i / perPage)) + 132 + (i % perPage) * size));
  return out;
}

const f32 = (view: DataView, o: number, v: number) => view.setFloat32(o, v, true);

function dataRecord(a: number, b: number): Uint8Array {
  const r = new Uint8Array(8);
  const v = new DataView(r.buffer);
  f32(v, 0, a);
  f32(v, 4, b);
  return r;
}

interface RunSpec {
  index: number;
  stepTimeMs: number;
  charge?: number;
  discharge?: number;
  dtMs?: number;
  epochS: number;
  ms?: number;
  rawStep: number;
}
const RUN_SIZE: Record<number, number> = { 11: 47, 14: 55, 17: 100 };
const RUN_TRAILER: Record<number, number> = { 11: 63, 14: 4, 17: 64 };

function runRecord(version: number, s: RunSpec): Uint8Array {
  const r = new Uint8Array(RUN_SIZE[version]);
  const v = new DataView(r.buffer);
  v.setInt32(0, s.stepTimeMs, true);
  f32(v, 5, s.charge ?? 0);
  f32(v, 9, s.discharge ?? 0);
  v.setInt32(29, s.dtMs ?? 1000, true);
  v.setInt32(33, s.epochS, true);
  v.setInt32(37, s.rawStep, true);
  v.setInt32(41, s.index, true);
  v.setInt16(45, s.ms ?? 0, true);
  return r;
}

function stepRecord(version: number, cycle: number, stepIndex: number, status: number, firstIndex: number): Uint8Array {
  const r = new Uint8Array(version === 17 ? 100 : 37);
  const v = new DataView(r.buffer);
  v.setInt32(0, cycle - 1, true);
  v.setInt32(4, stepIndex, true);
  r[24] = status;
  if (version === 17) v.setInt32(33, firstIndex, true);
  return r;
}

interface PagedCell {
  version: number;
  data: [number, number][]; // raw floats as stored
  runs: RunSpec[];
  steps: [number, number, number, number][]; // cycle, step index, status, first record
}

function pagedStreams(cell: PagedCell): Map<string, Uint8Array> {
  const { version } = cell;
  return new Map([
    ['data.ndc', pagedStream(1, version, 8, 4, cell.data.map(([a, b]) => dataRecord(a, b)))],
    ['data_runInfo.ndc', pagedStream(18, version, RUN_SIZE[version], RUN_TRAILER[version], cell.runs.map((s) => runRecord(version, s)))],
    ['data_step.ndc', pagedStream(7, version, version === 17 ? 100 : 37, version === 17 ? 64 : 5, cell.steps.map((s) => stepRecord(version, ...s)))],
  ]);
}

/** A small cell: rest, charge at 1 mA, discharge at 1 mA, one run-information record per record. */
function smallCell(version: number, n = 6): PagedCell {
  const scaleV = version === 11 ? 10000 : 1;
  const scaleI = version === 11 ? 1 : 0.001;
  const data: [number, number][] = [];
  const runs: RunSpec[] = [];
  for (let i = 1; i <= n; i++) {
    const phase = i <= 2 ? 0 : i <= 4 ? 1 : -1;
    data.push([(3 + i * 0.01) * scaleV, phase * 1 * scaleI]);
    runs.push({ index: i, stepTimeMs: ((i - 1) % 2) * 1000, epochS: 1_700_000_000 + i - 1, ms: 250, rawStep: Math.ceil(i / 2), charge: i > 2 ? 0.5 : 0 });
  }
  return { version, data, runs, steps: [[1, 1, 4, 1], [1, 2, 1, 3], [1, 3, 2, 5]] };
}

function ndax(streams: Map<string, Uint8Array>, extra: Record<string, string> = {}): Uint8Array {
  const files: Record<string, Uint8Array> = {};
  for (const [k, v] of streams) files[k] = v;
  for (const [k, v] of Object.entries(extra)) files[k] = strToU8(v);
  return zipSync(files);
}

// ---- NDC2 generator --------------------------------------------------------------------------

interface Ndc2Spec {
  index: number;
  cycle?: number;
  stepIndex: number;
  status: number;
  stepTimeMs: number;
  voltageCounts: number;
  currentCounts: number;
  chargeCounts?: number;
  dischargeCounts?: number;
  stamp: [number, number, number, number, number, number];
  rangeCode: number;
}
const TAG = [0x55, 1, 2, 3, 4, 5, 6, 7];

function ndc2Record(s: Ndc2Spec): Uint8Array {
  const r = new Uint8Array(94);
  const v = new DataView(r.buffer);
  r.set(TAG, 0);
  v.setUint32(8, s.index, true);
  v.setUint32(12, (s.cycle ?? 1) - 1, true);
  r[16] = s.stepIndex;
  r[17] = s.status;
  v.setBigUint64(23, BigInt(s.stepTimeMs), true);
  v.setInt32(31, s.voltageCounts, true);
  v.setInt32(35, s.currentCounts, true);
  v.setBigInt64(43, BigInt(s.chargeCounts ?? 0), true);
  v.setBigInt64(51, BigInt(s.dischargeCounts ?? 0), true);
  v.setUint16(75, s.stamp[0], true);
  r.set(s.stamp.slice(1), 77);
  v.setInt32(82, s.rangeCode, true);
  return r;
}

/** Header block, then blocks of up to five records (slots given by `slots`, default 0..k-1). */
function ndc2Stream(records: Ndc2Spec[], slots?: number[]): Uint8Array {
  const blocks: Uint8Array[] = [new Uint8Array(512)];
  blocks[0][0] = 1;
  blocks[0][2] = 2;
  for (let i = 0; i < records.length; i += 5) {
    const chunk = records.slice(i, i + 5);
    const b = new Uint8Array(512);
    const v = new DataView(b.buffer);
    const used = slots && i === 0 ? slots : chunk.map((_, k) => k);
    v.setUint16(0, 2, true);
    v.setUint16(2, chunk.length, true);
    b[4] = used.reduce((m, s) => m | (1 << s), 0);
    chunk.forEach((rec, k) => b.set(ndc2Record(rec), 5 + 94 * used[k]));
    blocks.push(b);
  }
  const out = new Uint8Array(512 * blocks.length);
  blocks.forEach((b, i) => out.set(b, 512 * i));
  return out;
}

const T0: [number, number, number, number, number, number] = [2024, 5, 1, 10, 0, 0];
const at = (s: number): [number, number, number, number, number, number] => [2024, 5, 1, 10, 0, s];
function ndc2Cell(): Ndc2Spec[] {
  return [
    { index: 1, stepIndex: 1, status: 4, stepTimeMs: 0, voltageCounts: 33000, currentCounts: 0, stamp: T0, rangeCode: 0 },
    { index: 2, stepIndex: 1, status: 4, stepTimeMs: 1000, voltageCounts: 33001, currentCounts: 0, stamp: at(1), rangeCode: 0 },
    { index: 3, stepIndex: 2, status: 1, stepTimeMs: 0, voltageCounts: 33500, currentCounts: 100, chargeCounts: 0, stamp: at(2), rangeCode: 100 },
    { index: 4, stepIndex: 2, status: 1, stepTimeMs: 1500, voltageCounts: 33600, currentCounts: 100, chargeCounts: 150, stamp: at(3), rangeCode: 100 },
    { index: 5, stepIndex: 3, status: 2, stepTimeMs: 0, voltageCounts: 33400, currentCounts: -100, dischargeCounts: 0, stamp: at(4), rangeCode: 10 },
    { index: 6, stepIndex: 3, status: 2, stepTimeMs: 1000, voltageCounts: 33300, currentCounts: -100, dischargeCounts: 100, stamp: at(5), rangeCode: 10 },
  ];
}

// ---- tests -----------------------------------------------------------------------------------

describe('synthetic paged streams round-trip', () => {
  it.each([11, 14, 17])('version %i', (version) => {
    const cell = smallCell(version);
    const { records, metadata, warnings } = readNewareNdax(ndax(pagedStreams(cell)));
    expect(warnings).toEqual([]);
    expect(metadata.ndcVersion).toBe(version);
    expect(records.map((r) => [r.index, r.stepOrdinal, r.stepIndex, r.status, r.stepTimeMs])).toEqual([
      [1, 1, 1, 'Rest', 0],
      [2, 1, 1, 'Rest', 1000],
      [3, 2, 2, 'CC_Chg', 0],
      [4, 2, 2, 'CC_Chg', 1000],
      [5, 3, 3, 'CC_DChg', 0],
      [6, 3, 3, 'CC_DChg', 1000],
    ]);
    records.forEach((r, i) => {
      expect(r.voltageV).toBeCloseTo(3 + (i + 1) * 0.01, 5);
      expect(r.currentMa).toBeCloseTo(i < 2 ? 0 : i < 4 ? 1 : -1, 6);
      expect(r.timestampMs).toBe(BigInt(1_700_000_000 + i) * 1000n + 250n);
      expect(r.chargeCapacityAh).toBeCloseTo(i >= 2 ? (version === 11 ? 0.5 / 3_600_000 : 0.5) : 0, 12);
    });
  });

  it('a record whose two floats are 0 is dropped but still counted as an index', () => {
    const cell = smallCell(14);
    cell.data[1] = [0, 0];
    const { records } = readNewareNdax(ndax(pagedStreams(cell)));
    expect(records.map((r) => r.index)).toEqual([1, 3, 4, 5, 6]);
  });

  it('finds streams in folders by base name, whatever the case; XML metadata and program steps', () => {
    const cell = smallCell(17);
    const streams = pagedStreams(cell);
    const files = new Map([...streams].map(([k, v]) => [k === 'data.ndc' ? 'run/DATA.NDC' : k, v]));
    const stepXml =
      '<root><Head_Info><SCQ Value="12500"/><Remark Value="GITT 25C"/></Head_Info><Step_Info>' +
      '<Step1 Step_ID="1" Step_Type="4"><Record><Main><Time Value="1000"/></Main></Record><Limit><Main><Time Value="600000"/></Main></Limit></Step1>' +
      '<Step2 Step_ID="2" Step_Type="1"><Limit><Main><Curr Value="1.5"/><Stop_Volt Value="42000"/></Main><Other><Cnd1 type="1" Function="2" CmpType="3" Jump_Line="4" Value="41000" TimeGoto="5"/></Other></Limit></Step2>' +
      '<Step3 Step_Type="5"><Start_Step Value="1"/><Cycle_Count Value="3"/></Step3></Step_Info></root>';
    const { metadata } = readNewareNdax(
      ndax(files, {
        'TestInfo.xml': '<root><TestInfo DevID="7" UnitID="2" ChlID="3" TestID="9" TestGuid="G" CurrRange="-5" VoltRange="5"/></root>',
        'Step.xml': stepXml,
        'VersionInfo.xml': '<root><ZwjVersion SvrVer="S1" CurrClientVer="C" MainXwjVer="M"/></root>',
      }),
    );
    expect(metadata).toMatchObject({
      instrumentId: '7:2',
      channelId: '3',
      testId: '9',
      testGuid: 'G',
      currentRangeMa: null,
      currentRangeCode: -5,
      voltageRangeV: 5,
      activeMassMg: 12.5,
      remark: 'GITT 25C',
      clientVersion: 'C',
      serverVersion: 'S1',
      firmwareVersion: 'M',
    });
    expect(metadata.programSteps).toEqual([
      { stepId: 1, stepTypeCode: 4, durationMs: 600000, stopVoltageV: null, stopVoltageRaw: null, currentMa: null, recordIntervalMs: 1000, conditions: [], loop: null },
      {
        stepId: 2,
        stepTypeCode: 1,
        durationMs: null,
        stopVoltageV: 4.2,
        stopVoltageRaw: 42000,
        currentMa: 1.5,
        recordIntervalMs: null,
        conditions: [{ conditionId: 1, typeCode: 1, functionCode: 2, comparisonCode: 3, jumpLine: 4, rawValue: 41000, voltageValueV: 4.1000000000000005, timeGotoMs: 5 }],
        loop: null,
      },
      { stepId: 3, stepTypeCode: 5, durationMs: null, stopVoltageV: null, stopVoltageRaw: null, currentMa: null, recordIntervalMs: null, conditions: [], loop: { startStepId: 1, cycleCount: 3 } },
    ]);
  });

  it('two TestInfo.xml entries leave the metadata empty; two data.ndc fail', () => {
    const streams = pagedStreams(smallCell(14));
    const info = '<root><TestInfo DevID="7"/></root>';
    const { metadata } = readNewareNdax(ndax(streams, { 'a/TestInfo.xml': info, 'b/TestInfo.xml': info }));
    expect(metadata.instrumentId).toBeNull();
    const twice = new Map([...streams, ['copy/data.ndc', streams.get('data.ndc')!]]);
    expect(() => readNewareNdax(ndax(twice))).toThrow('neware_ndax_ambiguous_stream:data.ndc');
  });
});

describe('columnar merge', () => {
  // Rows built straight from the merged columns must be the rows built from record objects.
  it.each([11, 14, 17])('version %i: the same canonical rows as from record objects, pulse steps typed by their current', (version) => {
    const scaleV = version === 11 ? 10000 : 1;
    const scaleI = version === 11 ? 1 : 0.001;
    const data: [number, number][] = [];
    const runs: RunSpec[] = [];
    const n = 40;
    for (let i = 1; i <= n; i++) {
      const step = Math.ceil(i / 10); // rest, pulse (both signs), pulse, rest
      const current = step === 1 || step === 4 ? 0 : i % 3 === 0 ? -2.5 : 1.25;
      data.push([(3.5 + Math.sin(i) * 0.2) * scaleV, current * scaleI]);
      if (i % 4 === 1 || i === n) {
        runs.push({ index: i, stepTimeMs: ((i - 1) % 10) * 500, dtMs: 500, epochS: 1_700_000_000 + Math.floor((i - 1) / 2), ms: (i - 1) % 2 ? 500 : 0, rawStep: step, charge: i * 0.01, discharge: i * 0.002 });
      }
    }
    const cell: PagedCell = { version, data, runs, steps: [[1, 1, 4, 1], [1, 2, 16, 11], [2, 3, 16, 21], [2, 4, 4, 31]] };
    const streams = pagedStreams(cell);
    const merged = readNewareMerged(streams);
    expect(merged.merged.columns).not.toBeNull();
    const fromColumns = newareColumnsToCanonical(merged.merged.columns!, merged, 'cell.ndax', 'f'.repeat(64));
    const fromRecords = newareRecordsToCanonical(readNewareNdcStreams(streams), 'cell.ndax', 'f'.repeat(64));
    expect(new Set(fromColumns.rows.map((r) => r.canonicalStepType))).toEqual(new Set(['rest', 'charge', 'discharge']));
    expect(canonicalJsonStringify(fromColumns)).toBe(canonicalJsonStringify(fromRecords));
  });
});

describe('run-information interpolation', () => {
  it('three anchors over a thousand records: times, step times and integrated capacities', () => {
    const n = 1000;
    const data = Array.from({ length: n }, (_, i) => ({ index: i + 1, currentMa: i < 500 ? 2 : -2 }));
    const base = 1_700_000_000_000n;
    const anchor = (index: number, stepTimeMs: number, rawStep: number, stepOrdinal: number, charge: number): RunInfoRecord => ({
      index,
      stepTimeMs,
      chargeCapacityAh: charge,
      dischargeCapacityAh: 0,
      dtMs: 1000,
      timestampMs: base + BigInt((index - 1) * 1000),
      rawStep,
      stepOrdinal,
    });
    const anchors = [anchor(1, 0, 1, 1, 0), anchor(500, 499_000, 1, 1, 0.25), anchor(1000, 499_000, 2, 2, 0.25)];
    const out = interpolateRunInfo(anchors, data);
    expect(out).toHaveLength(n);
    expect(out[0]).toBe(anchors[0]);
    expect(out[499]).toBe(anchors[1]); // anchors keep their stored values
    expect(out[249].timestampMs).toBe(base + 249_000n);
    expect(out[249].stepTimeMs).toBe(249_000);
    // 2 mA for 249 s, integrated from the current
    expect(out[249].chargeCapacityAh).toBeCloseTo((2e-3 * 249) / 3600, 12);
    // Second span: step 2 starts at 1000 - 499 s = index 501's time, so index 600 is 99 s into it.
    expect(out[599].stepOrdinal).toBe(2);
    expect(out[599].stepTimeMs).toBe(99_000);
    expect(out[599].dischargeCapacityAh).toBeCloseTo((2e-3 * 100) / 3600, 12);
  });

  it('records between anchors follow the earlier anchor\'s interval when it explains the gap', () => {
    const a = (index: number, t: number, dtMs: number): RunInfoRecord => ({
      index, stepTimeMs: t, chargeCapacityAh: 0, dischargeCapacityAh: 0, dtMs, timestampMs: BigInt(t), rawStep: 1, stepOrdinal: 1,
    });
    // 3 s records from index 1; the last gap before index 5 is 2.4 s: 0, 3, 6, 9, 11.4 s.
    const out = interpolateRunInfo([a(1, 0, 3000), a(5, 11_400, 2400)], [1, 2, 3, 4, 5].map((index) => ({ index, currentMa: 0 })));
    expect(out.map((r) => r.timestampMs)).toEqual([0n, 3000n, 6000n, 9000n, 11_400n]);
    expect(out.map((r) => r.stepTimeMs)).toEqual([0, 3000, 6000, 9000, 11_400]);
    // Anchors whose intervals do not account for the gap fall back to linear interpolation.
    const linear = interpolateRunInfo([a(1, 0, 3000), a(5, 20_000, 2400)], [1, 3, 5].map((index) => ({ index, currentMa: 0 })));
    expect(linear[1].timestampMs).toBe(10_000n);
  });

  it('safe-integer and big-integer time stamps give the same records', () => {
    let seed = 7;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    const anchors: RunInfoRecord[] = [];
    let t = 1_700_000_000_000;
    let ordinal = 1;
    for (let index = 3; index < 400; index += 1 + Math.floor(rnd() * 9)) {
      if (rnd() < 0.2) ordinal += 1;
      t += Math.floor(rnd() * 7000);
      anchors.push({ index, stepTimeMs: Math.floor(rnd() * 5000), chargeCapacityAh: rnd(), dischargeCapacityAh: rnd(), dtMs: Math.floor(rnd() * 3000), timestampMs: BigInt(t), rawStep: ordinal, stepOrdinal: ordinal });
    }
    const data = Array.from({ length: 420 }, (_, i) => ({ index: i + 1, currentMa: rnd() - 0.5 }));
    expect(interpolateRunInfo(anchors, data)).toEqual(interpolateRunInfoExact(anchors, data));
  });

  it('a single anchor moves by its interval and must have one', () => {
    const a: RunInfoRecord = { index: 3, stepTimeMs: 500, chargeCapacityAh: 0, dischargeCapacityAh: 0, dtMs: 250, timestampMs: 10_000n, rawStep: 1, stepOrdinal: 1 };
    const out = interpolateRunInfo([a], [{ index: 1, currentMa: 0 }, { index: 3, currentMa: 0 }, { index: 5, currentMa: 0 }]);
    expect(out.map((r) => [r.timestampMs, r.stepTimeMs])).toEqual([[9_500n, 0], [10_000n, 500], [10_500n, 1000]]);
    expect(() => interpolateRunInfo([{ ...a, dtMs: 0 }], [{ index: 1, currentMa: 0 }])).toThrow('neware_runinfo_single_anchor_dt_invalid:dtMs=0');
  });

  it('version 17 with sparse run information interpolates and warns', () => {
    const cell = smallCell(17);
    cell.runs = [cell.runs[0], cell.runs[2], cell.runs[4], cell.runs[5]];
    const { records, warnings } = readNewareNdax(ndax(pagedStreams(cell)));
    expect(warnings).toEqual(['neware_runinfo_sparse_interpolated:anchors=4:data=6']);
    expect(records.map((r) => r.timestampMs - records[0].timestampMs)).toEqual([0n, 1000n, 2000n, 3000n, 4000n, 5000n]);
  });
});

describe('NDC2', () => {
  it('round-trips records, increments, steps and the time axis', () => {
    const r = readNdc2Records(ndc2Stream(ndc2Cell()));
    expect(r.ndc2CurrentIncrementA).toBe(0.00001); // largest: 0.01 mA per count
    expect(r.records.map((x) => [x.stepOrdinal, x.status, x.voltageV, x.currentMa])).toEqual([
      [1, 'Rest', 3.3, 0],
      [1, 'Rest', 3.3001, 0],
      [2, 'CC_Chg', 3.35, 1],
      [2, 'CC_Chg', 3.36, 1],
      [3, 'CC_DChg', 3.34, -0.1],
      [3, 'CC_DChg', 3.33, -0.1],
    ]);
    expect(r.records[3].chargeCapacityAh).toBeCloseTo((150 * 0.01) / 3_600_000, 15);
    const t0 = BigInt(Date.UTC(2024, 4, 1, 10));
    expect(r.records.map((x) => x.timelineMs! - t0)).toEqual([0n, 1000n, 2000n, 3500n, 4000n, 5000n]);
    expect(r.warnings).toEqual(['NDC2 工步内使用毫秒计时，跨工步参考整秒时间戳。']);
  });

  it('pauses, restarts, slot masks and an all-rest stream', () => {
    const recs = ndc2Cell().slice(0, 2);
    recs.push({ ...recs[1], index: 3, stepTimeMs: 3000, stamp: at(11) }); // 10 s later, 2 s of step time
    recs.push({ ...recs[1], index: 4, stepTimeMs: 5500, stamp: at(14) }); // 3 s later, 2.5 s of step time
    recs.push({ ...recs[1], index: 5, stepTimeMs: 0, stamp: at(15) }); // restart at 0
    const r = readNdc2Records(ndc2Stream(recs));
    const t0 = BigInt(Date.UTC(2024, 4, 1, 10));
    expect(r.records.map((x) => x.timelineMs! - t0)).toEqual([0n, 1000n, 11000n, 13500n, 15000n]);
    expect(r.records.map((x) => x.stepOrdinal)).toEqual([1, 1, 1, 1, 2]);
    expect(r.ndc2CurrentIncrementA).toBeNull();
    expect(r.warnings.slice(1)).toEqual(['发现 1 次同编号工步计时归零，已分为独立工步。', '发现 1 处日历时间间隔超过工步计时，已保留间隔。']);
    // Two records in slots 0 and 2: mask 5, count 2.
    const sparse = ndc2Stream(ndc2Cell().slice(0, 2), [0, 2]);
    expect([sparse[512 + 2], sparse[512 + 4]]).toEqual([2, 5]);
    expect(readNdc2Records(sparse).records.map((x) => x.index)).toEqual([1, 2]);
  });

  it('a lone NDC2 data.ndc is read on its own; its source hash covers the stream name', async () => {
    const { sha256Hex } = await import('../shell/hash');
    const bytes = ndc2Stream(ndc2Cell());
    const d = normalizeCyclerFile(bytes, 'cell.ndc');
    expect(d.sourceFileHash).toBe(sha256Hex('data.ndc:' + sha256Hex(bytes)));
    expect(d.rows.map((x) => x.elapsedTimeTicks)).toEqual([0n, 1000n, 2000n, 3500n, 4000n, 5000n]);
    expect(d.rows.map((x) => x.canonicalStepType)).toEqual(['rest', 'rest', 'charge', 'charge', 'discharge', 'discharge']);
    expect(d.metadata.ndc2CurrentIncrementA).toBe(0.00001);
  });
});

describe('every refusal from one mutation of a valid file', () => {
  const paged = (mutate: (cell: PagedCell) => void, version = 14) => {
    const cell = smallCell(version);
    mutate(cell);
    return () => readNewareNdax(ndax(pagedStreams(cell)));
  };
  const streamsWith = (mutate: (s: Map<string, Uint8Array>) => void) => {
    const s = pagedStreams(smallCell(14));
    mutate(s);
    return () => readNewareNdcStreams(s);
  };
  const ndc2 = (mutate: (recs: Ndc2Spec[]) => void, bytes?: (b: Uint8Array) => Uint8Array) => {
    const recs = ndc2Cell();
    mutate(recs);
    const stream = ndc2Stream(recs);
    return () => readNdc2Records(bytes ? bytes(stream) : stream);
  };
  it.each<[string, () => unknown, string | RegExp]>([
    ['missing run information', streamsWith((s) => s.delete('data_runInfo.ndc')), 'neware_ndax_entry_missing:data_runInfo.ndc'],
    ['short header', streamsWith((s) => s.set('data.ndc', new Uint8Array([1, 0]))), 'neware_ndc_header_too_short'],
    ['NDC2 with companions', streamsWith((s) => s.set('data.ndc', ndc2Stream(ndc2Cell()))), 'neware_ndc2_mixed_streams'],
    ['mixed versions', streamsWith((s) => (s.get('data_step.ndc')![2] = 11)), 'neware_ndax_unapproved_ndc_profile:v11_type7'],
    ['wrong stream type', streamsWith((s) => (s.get('data_runInfo.ndc')![0] = 7)), 'neware_ndax_unapproved_ndc_profile:v14_type7'],
    ['NaN voltage', paged((c) => (c.data[2] = [NaN, 1])), 'neware_ndc_non_finite_float:data.ndc:record=3'],
    ['NaN capacity', paged((c) => (c.runs[3].charge = NaN)), 'neware_ndc_non_finite_float:data_runInfo.ndc:record=4'],
    ['single anchor without interval', paged((c) => (c.runs = [{ ...c.runs[0], dtMs: 0 }])), 'neware_runinfo_single_anchor_dt_invalid:dtMs=0'],
    ['no step record for a step', paged((c) => (c.steps = c.steps.slice(0, 2))), 'neware_ndax_incomplete_merge:merged=4:data=6'],
    ['NDC2 truncated', ndc2(() => {}, (b) => b.subarray(0, 1000)), 'neware_ndc2_truncated_block'],
    ['NDC2 block kind', ndc2(() => {}, (b) => ((b[512] = 3), b)), 'neware_ndc2_invalid_block:offset=512'],
    ['NDC2 record tag', ndc2(() => {}, (b) => ((b[512 + 5 + 94] = 0x54), b)), 'neware_ndc2_invalid_record:offset=611'],
    ['NDC2 status', ndc2((r) => (r[2].status = 99)), 'neware_ndc2_unknown_status:index=3'],
    ['NDC2 step time overflow', ndc2((r) => (r[1].stepTimeMs = 2 ** 60)), 'neware_ndc2_integer_overflow:offset=' + (512 + 5 + 94 + 23)],
    ['NDC2 month 13', ndc2((r) => (r[0].stamp = [2024, 13, 1, 0, 0, 0])), 'neware_ndc2_invalid_timestamp:offset=' + (512 + 5 + 75)],
    ['NDC2 skipped index', ndc2((r) => (r[3].index = 9)), 'neware_ndc2_invalid_sequence:index=9'],
    ['NDC2 step time back to 5 ms', ndc2((r) => (r[1].stepTimeMs = 5, r[0].stepTimeMs = 10)), 'neware_ndc2_step_time_reversed:index=2'],
    ['NDC2 range code', ndc2((r) => (r[2].rangeCode = 7)), 'neware_ndc2_unknown_range:7:index=3'],
    ['NDC2 zero range with current', ndc2((r) => (r[1].currentCounts = 5)), 'neware_ndc2_unknown_range:0:index=2'],
    ['NDC2 without records', ndc2(() => {}, (b) => b.fill(0, 512)), 'neware_ndax_contains_no_records'],
  ])('%s', (_label, run, error) => {
    expect(run).toThrow(error);
  });

  it('an archive declaring more than 512 MiB is refused before inflating', () => {
    const zip = ndax(pagedStreams(smallCell(14)));
    const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
    for (let p = 0; p + 4 <= zip.length; p++) if (view.getUint32(p, true) === 0x02014b50) view.setUint32(p + 24, 0x20000000, true);
    expect(() => readNewareNdax(zip)).toThrow(/^neware_ndax_decompressed_size_exceeded:\d+$/);
  });

  it('a data stream of a refused version, or whose records no run information can place, is read only to its header page', () => {
    const grown = (streams: Map<string, Uint8Array>) => {
      const data = new Uint8Array(4096 * 200);
      data.set((streams.get('data.ndc') as Uint8Array).subarray(0, 8192));
      streams.set('data.ndc', data);
      return streams;
    };
    const v16 = grown(pagedStreams(smallCell(14)));
    (v16.get('data.ndc') as Uint8Array)[2] = 16;
    expect(readNdaxEntries(ndax(v16)).get('data.ndc')).toHaveLength(4096);
    expect(() => readNewareNdax(ndax(v16))).toThrow('neware_ndax_unapproved_ndc_profile:v16_type1');
    const noRunInfo = grown(pagedStreams({ ...smallCell(14), runs: [] }));
    expect(readNdaxEntries(ndax(noRunInfo)).get('data.ndc')).toHaveLength(4096);
    expect(readNewareNdax(ndax(noRunInfo)).records).toEqual([]);
    // With run information the whole stream is read.
    expect(readNdaxEntries(ndax(grown(pagedStreams(smallCell(14))))).get('data.ndc')).toHaveLength(4096 * 200);
  });

  it('an entry that inflates beyond its declared size is refused as it inflates, whatever the cap', () => {
    const streams = pagedStreams(smallCell(14));
    streams.set('data_step.ndc', new Uint8Array(2_000_000)); // zeros: compresses to a few KiB
    const zip = ndax(streams);
    expect(() => readNdaxEntries(zip, 1_000_000)).toThrow(/^neware_ndax_decompressed_size_exceeded:\d+$/);
    expect(readNdaxEntries(zip, 3_000_000).size).toBe(3);
    const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
    for (let p = 0; p + 4 <= zip.length; p++) if (view.getUint32(p, true) === 0x02014b50) view.setUint32(p + 24, 10, true);
    expect(() => readNdaxEntries(zip, 3_000_000)).toThrow(/^zip_entry_size_mismatch: /);
  });

  it('a lone paged stream names its missing companions', () => {
    const data = pagedStreams(smallCell(11)).get('data.ndc')!;
    expect(() => normalizeCyclerFile(data, 'data.ndc')).toThrow(
      'neware_ndc_companion_streams_missing: 检测到独立新威二进制流 data.ndc (NDC11)，缺少必需配对流 [data_runInfo.ndc, data_step.ndc]；',
    );
    const odd = data.slice();
    odd[2] = 5;
    expect(() => normalizeCyclerFile(odd, 'data.ndc')).toThrow('neware_ndc_profile_unsupported:v5_type1');
  });
});

// ---- real files ------------------------------------------------------------------------------

/** The vendor software's CSV export, read independently. */
function vendorCsv(path: string, decoder = 'utf-8') {
  const lines = new TextDecoder(decoder).decode(readRealFixture(path)).trim().split('\n');
  const names = lines[0].split(',');
  const rows = lines.slice(1).map((l) => l.split(','));
  return (name: string) => rows.map((r) => r[names.indexOf(name)]);
}

describe('real Neware archives against the vendor export', () => {
  it('interp-test.ndax (v14, sparse run information): 333 records', () => {
    const col = vendorCsv('fastnda/interp-test.csv', 'windows-1252');
    const d = normalizeCyclerFile(readRealFixture('fastnda/interp-test.ndax'), 'interp-test.ndax');
    expect(d.rows).toHaveLength(333);
    const mV = col('Voltage(mV)');
    const uA = col('Current(µA)');
    // The rows run on the instrument's calendar clock (the export's Date column).
    const date = col('Date').map((t) => Date.parse(t.replace(' ', 'T') + 'Z'));
    d.rows.forEach((r, i) => {
      expect(Math.abs(r.voltageV * 1000 - Number(mV[i]))).toBeLessThanOrEqual(0.1);
      expect(r.currentA).toBe(Number(uA[i]) * 1e-6);
      expect(r.elapsedTimeS * 1000).toBe(date[i] - date[0]);
    });
    expect(d.warnings).toEqual(['neware_runinfo_sparse_interpolated:anchors=66:data=333']);
  });

  it('the v17 sample matches its vendor export record for record', () => {
    const col = vendorCsv('fastnda/TESTCELL0001-Test_Data_Collection_Ndc17.vendor.csv');
    const d = normalizeCyclerFile(readRealFixture('NewareNDA/TESTCELL0001-Test_Data_Collection_Ndc17.ndax'), 'cell.ndax');
    const mV = col('Voltage(mV)');
    const uA = col('Current(uA)');
    const step = col('Step Index');
    const stepTime = col('Time');
    const total = col('Total Time');
    expect(d.rows).toHaveLength(mV.length);
    d.rows.forEach((r, i) => {
      expect(Math.abs(r.voltageV * 1000 - Number(mV[i]))).toBeLessThanOrEqual(0.1);
      // The export prints whole microamperes (the stored float32 is 0.999727010… A).
      expect(Math.round(r.currentA * 1e6)).toBe(Number(uA[i]));
      expect(r.vendorStepId).toBe(step[i]);
      expect(r.stepElapsedTimeTicks).toBe(BigInt(stepTime[i]) * 1000n);
      expect(r.elapsedTimeS).toBe(Number(total[i]));
    });
  });

  it.each([
    ['navani/test.ndax', 'neware_ndax_unapproved_ndc_profile:v5_type1'],
    ['NewareNDA/ZZZZZZZZTEST.ndax', 'neware_ndax_unapproved_ndc_profile:v16_type1'],
    ['fastnda/empty.ndax', 'neware_ndax_contains_no_records'],
  ])('%s is refused with %s', (path, code) => {
    expect(() => normalizeCyclerFile(readRealFixture(path), path.split('/')[1])).toThrow(code);
  });

  it('the NDC2 sample reads', () => {
    const d = normalizeCyclerFile(readRealFixture('fastnda/scrubbed_ndc2.ndax'), 'ndc2.ndax');
    expect(d.metadata.ndcVersion).toBe(2);
    expect(d.rows.length).toBeGreaterThan(0);
    for (let i = 1; i < d.rows.length; i++) expect(d.rows[i].elapsedTimeTicks >= d.rows[i - 1].elapsedTimeTicks).toBe(true);
  });
});
