// Reader of Neware battery-tester files: the .ndax archive and the binary .ndc streams in it
// (or handed over loose). NDC2 is one stream of 512-byte blocks; versions 11, 14 and 17 are three
// paged streams (data, run information, steps) merged record by record. Returns measurement
// records and dataset metadata; canonical rows are built by the normalisation.
import type { CyclerDatasetMetadata, ProgramStep, ProgramStepCondition } from '../pulse/canonical/types';
import { listZipEntries, readZipEntryChecked, readZipEntryHead, type InflateBudget, type ZipEntry } from './zipArchive';
import { decimalValue } from './numericText';
import { firstTagAttributes, innerOf, numberedElements, parseXmlAttributes, scanStartTags } from './newareXml';

export interface NewareRecord {
  index: number;
  cycle: number;
  stepOrdinal: number;
  stepIndex: number;
  status: string;
  stepTimeMs: number;
  /** ms since 1970-01-01 UTC. */
  timestampMs: bigint;
  /** NDC2 only: the gap-aware time axis in ms. */
  timelineMs?: bigint;
  voltageV: number;
  currentMa: number;
  chargeCapacityAh: number;
  dischargeCapacityAh: number;
}

export interface NewareReadResult {
  records: NewareRecord[];
  metadata: CyclerDatasetMetadata;
  warnings: string[];
}

export type NewareStreams = Map<string, Uint8Array>;

export const NDAX_MAX_DECOMPRESSED_BYTES = 536_870_912;

const KNOWN_ENTRIES = ['data.ndc', 'data_runinfo.ndc', 'data_step.ndc', 'testinfo.xml', 'step.xml', 'versioninfo.xml'];

export const NEWARE_STEP_STATUS: Readonly<Record<number, string>> = {
  1: 'CC_Chg',
  2: 'CC_DChg',
  3: 'CV_Chg',
  4: 'Rest',
  5: 'Cycle',
  7: 'CCCV_Chg',
  8: 'CP_DChg',
  9: 'CP_Chg',
  10: 'CR_DChg',
  13: 'Pause',
  16: 'Pulse',
  17: 'SIM',
  19: 'CV_DChg',
  20: 'CCCV_DChg',
  21: 'Control',
  22: 'OCV',
  26: 'CPCV_DChg',
  27: 'CPCV_Chg',
};

const PROFILE_VERSION: Record<number, string> = {
  2: '0.1.6-provisional',
  11: '0.1.4-provisional',
  14: '0.1.3-provisional',
  17: '0.1.2-provisional',
};

function baseName(name: string): string {
  const cut = Math.max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
  return (cut >= 0 ? name.slice(cut + 1) : name).toLowerCase();
}

// ---- archive --------------------------------------------------------------------------------

/** The known entries of an .ndax archive, by full entry name, in archive order.
 *
 *  The data stream, by far the largest, is inflated last, after the run information, and only as
 *  far as its header page when that page shows a version this reader refuses, or when the paged
 *  run-information stream holds no record (no data record could then be placed in time; the
 *  merge finds none in the header page) instead of being inflated whole. */
export function readNdaxEntries(bytes: Uint8Array, limitBytes = NDAX_MAX_DECOMPRESSED_BYTES): NewareStreams {
  const entries = listZipEntries(bytes);
  const budget: InflateBudget = {
    limitBytes,
    usedBytes: 0,
    exceededError: (n) => `neware_ndax_decompressed_size_exceeded:${n}`,
  };
  const known: ZipEntry[] = [];
  const seenNdc = new Set<string>();
  for (const entry of entries) {
    if (entry.isDirectory) continue;
    const base = baseName(entry.name);
    if (!KNOWN_ENTRIES.includes(base)) continue;
    if (base.endsWith('.ndc')) {
      if (seenNdc.has(base)) throw new Error(`neware_ndax_ambiguous_stream:${base}`);
      seenNdc.add(base);
    }
    known.push(entry);
  }
  const checkDeclared = (entry: ZipEntry) => {
    if (budget.usedBytes + entry.declaredSize > limitBytes) {
      throw new Error(`neware_ndax_decompressed_size_exceeded:${budget.usedBytes + entry.declaredSize}`);
    }
  };
  // An entry may not inflate beyond its declared size, and the budget counts the bytes really inflated.
  const read = new Map<ZipEntry, Uint8Array>();
  const dataEntry = known.find((e) => baseName(e.name) === 'data.ndc');
  for (const entry of known) {
    if (entry === dataEntry) continue;
    checkDeclared(entry);
    read.set(entry, readZipEntryChecked(bytes, entry, budget));
  }
  if (dataEntry !== undefined) {
    checkDeclared(dataEntry);
    // Its header page first: a stream of a version this reader refuses, or one whose records
    // could not be placed, is read no further (the merge answers from what it holds).
    const usedBefore = budget.usedBytes;
    const head = readZipEntryHead(bytes, dataEntry, budget, PAGE);
    const supported = head.length >= 3 && head[0] === 1 && [2, 11, 14, 17].includes(head[2]);
    const runInfo = known.filter((e) => baseName(e.name) === 'data_runinfo.ndc');
    const noRunInfo = runInfo.length === 1 && pagedRunInfoIsEmpty(read.get(runInfo[0]) as Uint8Array);
    if (!supported || noRunInfo) read.set(dataEntry, head);
    else {
      budget.usedBytes = usedBefore; // the whole stream is charged as it is read again
      read.set(dataEntry, readZipEntryChecked(bytes, dataEntry, budget));
    }
  }
  const streams: NewareStreams = new Map();
  for (const entry of known) streams.set(entry.name, read.get(entry) as Uint8Array);
  return streams;
}

/** Whether a paged run-information stream (versions 11, 14, 17) is readable and keeps no record. */
function pagedRunInfoIsEmpty(bytes: Uint8Array): boolean {
  if (bytes.length < 3 || bytes[0] !== 18 || ![11, 14, 17].includes(bytes[2])) return false;
  try {
    return readRunInfoStream(bytes, bytes[2]).length === 0;
  } catch {
    return false; // the merge reports what is wrong with it
  }
}

function findStream(streams: NewareStreams, name: string): Uint8Array {
  const matches = [...streams.keys()].filter((k) => baseName(k) === name.toLowerCase());
  if (matches.length > 1) throw new Error(`neware_ndax_ambiguous_stream:${name}`);
  if (matches.length === 0) throw new Error(`neware_ndax_entry_missing:${name}`);
  return streams.get(matches[0]) as Uint8Array;
}

function companionText(streams: NewareStreams, name: string): string {
  let bytes: Uint8Array;
  try {
    bytes = findStream(streams, name);
  } catch {
    return '';
  }
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    try {
      return new TextDecoder('gb18030').decode(bytes);
    } catch {
      return '';
    }
  }
}

// ---- paged streams --------------------------------------------------------------------------

const PAGE = 4096;
const PAGE_HEADER = 132;

interface StreamHeader {
  type: number;
  version: number;
}

function headerOf(bytes: Uint8Array): StreamHeader {
  if (bytes.length < 3) throw new Error('neware_ndc_header_too_short');
  return { type: bytes[0], version: bytes[2] };
}

/** Calls visit(offset) for every whole record of each page after the header page. */
function forEachPagedRecord(bytes: Uint8Array, size: number, trailer: number, visit: (offset: number) => void): void {
  for (let page = PAGE; page + PAGE_HEADER < bytes.length; page += PAGE) {
    const end = Math.min(page + PAGE, bytes.length) - trailer;
    for (let o = page + PAGE_HEADER; o + size <= end; o += size) visit(o);
  }
}

function checkProfile(bytes: Uint8Array, version: number, type: number): void {
  const h = headerOf(bytes);
  if (h.version !== version || h.type !== type) {
    throw new Error(`neware_ndc_profile_mismatch:expected_v${version}_type${type}:actual_v${h.version}_type${h.type}`);
  }
  if (![11, 14, 17].includes(h.version)) throw new Error(`neware_ndc_profile_unsupported:v${h.version}_type${h.type}`);
}

/** The data records with a reading, as columns (index: 1-based position among all slots). */
interface DataColumns {
  length: number;
  index: Int32Array;
  voltageV: Float64Array;
  currentMa: Float64Array;
}

function readDataStream(bytes: Uint8Array, version: number): DataColumns {
  checkProfile(bytes, version, 1);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const pages = Math.max(0, Math.ceil((bytes.length - PAGE) / PAGE));
  const capacity = pages * Math.floor((PAGE - PAGE_HEADER) / 8);
  const index = new Int32Array(capacity);
  const voltageV = new Float64Array(capacity);
  const currentMa = new Float64Array(capacity);
  let count = 0;
  let n = 0;
  for (let page = PAGE; page + PAGE_HEADER < bytes.length; page += PAGE) {
    const end = Math.min(page + PAGE, bytes.length) - 4;
    for (let o = page + PAGE_HEADER; o + 8 <= end; o += 8) {
      count += 1;
      const v = view.getFloat32(o, true);
      const c = view.getFloat32(o + 4, true);
      if (!Number.isFinite(v) || !Number.isFinite(c)) throw new Error(`neware_ndc_non_finite_float:data.ndc:record=${count}`);
      if (v === 0 && c === 0) continue;
      index[n] = count;
      if (version === 11) {
        voltageV[n] = v * 0.0001;
        currentMa[n] = c;
      } else {
        voltageV[n] = v;
        currentMa[n] = c * 1000;
      }
      n += 1;
    }
  }
  return { length: n, index, voltageV, currentMa };
}

/** Object-array data records as columns (for the exported interpolation entry points). */
function dataColumnsOf(data: readonly { index: number; currentMa: number }[]): DataColumns {
  const n = data.length;
  const cols: DataColumns = { length: n, index: new Int32Array(n), voltageV: new Float64Array(n), currentMa: new Float64Array(n) };
  for (let i = 0; i < n; i++) {
    cols.index[i] = data[i].index;
    cols.currentMa[i] = data[i].currentMa;
  }
  return cols;
}

export interface RunInfoRecord {
  index: number;
  stepTimeMs: number;
  chargeCapacityAh: number;
  dischargeCapacityAh: number;
  dtMs: number;
  timestampMs: bigint;
  rawStep: number;
  stepOrdinal: number;
}

// Run-information record sizes; a page holds as many whole records as fit before a 4-byte
// trailer (version 14 pages hold 72 records of 55 bytes, version 11 pages 83 of 47 bytes).
const RUNINFO_LAYOUT: Record<number, { size: number; trailer: number }> = {
  11: { size: 47, trailer: 63 },
  14: { size: 55, trailer: 4 },
  17: { size: 100, trailer: 64 },
};

function readRunInfoStream(bytes: Uint8Array, version: number): RunInfoRecord[] {
  checkProfile(bytes, version, 18);
  const { size, trailer } = RUNINFO_LAYOUT[version];
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const capScale = version === 11 ? 1 / 3_600_000 : 1;
  const seen = new Set<number>();
  const out: RunInfoRecord[] = [];
  forEachPagedRecord(bytes, size, trailer, (o) => {
    const index = view.getInt32(o + 41, true);
    if (index === 0 || seen.has(index)) return;
    seen.add(index);
    const charge = view.getFloat32(o + 5, true);
    const discharge = view.getFloat32(o + 9, true);
    if (!Number.isFinite(charge) || !Number.isFinite(discharge)) {
      throw new Error(`neware_ndc_non_finite_float:data_runInfo.ndc:record=${index}`);
    }
    out.push({
      index,
      stepTimeMs: view.getInt32(o, true),
      chargeCapacityAh: charge * capScale,
      dischargeCapacityAh: discharge * capScale,
      dtMs: view.getInt32(o + 29, true),
      timestampMs: BigInt(view.getInt32(o + 33, true)) * 1000n + BigInt(view.getInt16(o + 45, true)),
      rawStep: view.getInt32(o + 37, true),
      stepOrdinal: 0,
    });
  });
  out.sort((a, b) => a.index - b.index);
  let ordinal = 0;
  out.forEach((r, i) => {
    if (i === 0 || r.rawStep !== out[i - 1].rawStep) ordinal += 1;
    r.stepOrdinal = ordinal;
  });
  return out;
}

interface StepRecord {
  cycle: number;
  stepIndex: number;
  status: string;
  stepOrdinal: number;
}

function statusName(code: number): string {
  return NEWARE_STEP_STATUS[code] ?? `Unknown_${code}`;
}

function readStepStream(bytes: Uint8Array, version: number): StepRecord[] {
  checkProfile(bytes, version, 7);
  const size = version === 17 ? 100 : 37;
  const trailer = version === 17 ? 64 : 5;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out: StepRecord[] = [];
  forEachPagedRecord(bytes, size, trailer, (o) => {
    const stepIndex = view.getInt32(o + 4, true);
    const keep = version === 17 ? view.getInt32(o + 33, true) !== 0 : stepIndex !== 0;
    if (!keep) return;
    out.push({ cycle: view.getInt32(o, true) + 1, stepIndex, status: statusName(bytes[o + 24]), stepOrdinal: out.length + 1 });
  });
  return out;
}

// ---- run-information interpolation ----------------------------------------------------------

const roundHalfUp = (x: number) => Math.floor(x + 0.5);

/** One run-information record per data record, interpolated between the stored anchors. Time
 *  stamps are computed in safe integers when every anchor's time stamp allows it (the results
 *  are the same as the big-integer arithmetic), else in big integers. */
export function interpolateRunInfo(
  anchorsIn: readonly RunInfoRecord[],
  data: readonly { index: number; currentMa: number }[],
): RunInfoRecord[] {
  if (anchorsIn.length === 0 || data.length === 0) return [];
  if (safeTimestamps(anchorsIn)) {
    const fast = interpolateRunInfoSafe(anchorsIn, data);
    if (fast !== null) return fast;
  }
  return interpolateRunInfoExact(anchorsIn, data);
}

/** The same interpolation in big-integer time stamps throughout. */
export function interpolateRunInfoExact(
  anchorsIn: readonly RunInfoRecord[],
  data: readonly { index: number; currentMa: number }[],
): RunInfoRecord[] {
  if (anchorsIn.length === 0 || data.length === 0) return [];
  const anchors = [...anchorsIn].sort((a, b) => a.index - b.index);
  const byIndex = new Map(anchors.map((a) => [a.index, a]));
  const out: RunInfoRecord[] = [];
  let k = 0; // first anchor with index >= n
  for (const d of data) {
    const n = d.index;
    const exact = byIndex.get(n);
    if (exact) {
      out.push(exact);
      continue;
    }
    let rec: RunInfoRecord;
    if (anchors.length === 1) {
      const a = anchors[0];
      if (!(Number.isFinite(a.dtMs) && a.dtMs > 0)) throw new Error(`neware_runinfo_single_anchor_dt_invalid:dtMs=${a.dtMs}`);
      const shift = roundHalfUp((n - a.index) * a.dtMs);
      rec = {
        ...a,
        index: n,
        stepTimeMs: Math.max(0, a.stepTimeMs + shift),
        timestampMs: a.timestampMs + BigInt(shift),
      };
    } else {
      while (k < anchors.length && anchors[k].index < n) k += 1;
      let e: RunInfoRecord;
      let l: RunInfoRecord;
      if (k === 0) [e, l] = [anchors[0], anchors[1]];
      else if (k === anchors.length) [e, l] = [anchors[k - 2], anchors[k - 1]];
      else [e, l] = [anchors[k - 1], anchors[k]];
      const span = l.index - e.index;
      const f = span === 0 ? 0 : (n - e.index) / span;
      // When the earlier anchor's record interval, repeated up to the later anchor and closed by
      // the later anchor's own interval, accounts for the gap exactly, the records in between
      // were taken at that interval: place them on it. Otherwise interpolate linearly.
      const regular =
        n > e.index &&
        n < l.index &&
        e.dtMs > 0 &&
        l.dtMs >= 0 &&
        e.timestampMs + BigInt((l.index - e.index - 1) * e.dtMs + l.dtMs) === l.timestampMs;
      const timestampMs = regular
        ? e.timestampMs + BigInt((n - e.index) * e.dtMs)
        : e.timestampMs + ((l.timestampMs - e.timestampMs) * BigInt(n - e.index)) / BigInt(span === 0 ? 1 : span);
      const dtMs = regular ? e.dtMs : Math.max(0, roundHalfUp(e.dtMs + (l.dtMs - e.dtMs) * f));
      let stepFrom: RunInfoRecord;
      let stepTimeMs: number;
      if (e.stepOrdinal === l.stepOrdinal) {
        stepFrom = e;
        stepTimeMs = regular
          ? Math.max(0, e.stepTimeMs + (n - e.index) * e.dtMs)
          : Math.max(0, roundHalfUp(e.stepTimeMs + (l.stepTimeMs - e.stepTimeMs) * f));
      } else if (n > l.index) {
        stepFrom = l;
        stepTimeMs = Math.max(0, l.stepTimeMs + Number(timestampMs - l.timestampMs));
      } else if (n < e.index) {
        stepFrom = e;
        stepTimeMs = Math.max(0, e.stepTimeMs + Number(timestampMs - e.timestampMs));
      } else {
        const start = l.timestampMs - BigInt(Math.max(0, l.stepTimeMs));
        if (l.stepOrdinal === e.stepOrdinal + 1 && l.stepTimeMs > 0 && start >= e.timestampMs && timestampMs > start) {
          stepFrom = l;
          stepTimeMs = Math.max(0, Number(timestampMs - start));
        } else {
          stepFrom = e;
          stepTimeMs = Math.max(0, e.stepTimeMs + Number(timestampMs - e.timestampMs));
        }
      }
      rec = {
        index: n,
        stepTimeMs,
        chargeCapacityAh: e.chargeCapacityAh + (l.chargeCapacityAh - e.chargeCapacityAh) * f,
        dischargeCapacityAh: e.dischargeCapacityAh + (l.dischargeCapacityAh - e.dischargeCapacityAh) * f,
        dtMs,
        timestampMs,
        rawStep: stepFrom.rawStep,
        stepOrdinal: stepFrom.stepOrdinal,
      };
    }
    const prev = out.length > 0 ? out[out.length - 1] : null;
    if (prev) {
      const dt = Number(rec.timestampMs - prev.timestampMs);
      const i = d.currentMa / 1000;
      const amount = (Math.abs(i) * dt) / 3_600_000;
      rec.chargeCapacityAh = i > 0 ? prev.chargeCapacityAh + amount : prev.chargeCapacityAh;
      rec.dischargeCapacityAh = i < 0 ? prev.dischargeCapacityAh + amount : prev.dischargeCapacityAh;
    }
    out.push(rec);
  }
  return out;
}

/** Truncated integer quotient of safe integers p / s (s > 0), or null when p × … is unsafe. */
function truncDiv(p: number, s: number): number {
  let q = Math.trunc(p / s);
  const r = p - q * s;
  if (p >= 0) {
    if (r < 0) q -= 1;
    else if (r >= s) q += 1;
  } else if (r > 0) q += 1;
  else if (-r >= s) q -= 1;
  return q;
}

/** Interpolated run information as columns, one entry per data record (anchor: its position in
 *  the sorted anchors, or −1 for an interpolated record). anchorAt, dtMs and rawStep are empty
 *  unless asked for (the merge does not read them). */
interface RunInfoColumns {
  anchors: RunInfoRecord[];
  anchorAt: Int32Array;
  stepTimeMs: Float64Array;
  charge: Float64Array;
  discharge: Float64Array;
  dtMs: Float64Array;
  timestampMs: Float64Array;
  rawStep: Float64Array;
  stepOrdinal: Int32Array;
}

function interpolateRunInfoColumns(anchorsIn: readonly RunInfoRecord[], data: DataColumns, full: boolean): RunInfoColumns | null {
  const anchors = [...anchorsIn].sort((a, b) => a.index - b.index);
  const count = anchors.length === 0 ? 0 : data.length;
  const cols: RunInfoColumns = {
    anchors,
    anchorAt: new Int32Array(full ? count : 0),
    stepTimeMs: new Float64Array(count),
    charge: new Float64Array(count),
    discharge: new Float64Array(count),
    dtMs: new Float64Array(full ? count : 0),
    timestampMs: new Float64Array(count),
    rawStep: new Float64Array(full ? count : 0),
    stepOrdinal: new Int32Array(count),
  };
  const ts = anchors.map((a) => Number(a.timestampMs));
  let k = 0;
  for (let i = 0; i < count; i++) {
    const n = data.index[i];
    while (k < anchors.length && anchors[k].index < n) k += 1;
    if (k < anchors.length && anchors[k].index === n) {
      const a = anchors[k];
      cols.stepTimeMs[i] = a.stepTimeMs;
      cols.charge[i] = a.chargeCapacityAh;
      cols.discharge[i] = a.dischargeCapacityAh;
      cols.timestampMs[i] = ts[k];
      cols.stepOrdinal[i] = a.stepOrdinal;
      if (full) {
        cols.anchorAt[i] = k;
        cols.dtMs[i] = a.dtMs;
        cols.rawStep[i] = a.rawStep;
      }
      continue;
    }
    if (full) cols.anchorAt[i] = -1;
    let t: number;
    let stepTimeMs: number;
    let dtMs: number;
    let charge: number;
    let discharge: number;
    let from: RunInfoRecord;
    if (anchors.length === 1) {
      const a = anchors[0];
      if (!(Number.isFinite(a.dtMs) && a.dtMs > 0)) throw new Error(`neware_runinfo_single_anchor_dt_invalid:dtMs=${a.dtMs}`);
      const shift = roundHalfUp((n - a.index) * a.dtMs);
      t = ts[0] + shift;
      stepTimeMs = Math.max(0, a.stepTimeMs + shift);
      dtMs = a.dtMs;
      charge = a.chargeCapacityAh;
      discharge = a.dischargeCapacityAh;
      from = a;
    } else {
      const ei = k === 0 ? 0 : k === anchors.length ? k - 2 : k - 1;
      const e = anchors[ei];
      const l = anchors[ei + 1];
      const eT = ts[ei];
      const lT = ts[ei + 1];
      const span = l.index - e.index;
      const f = span === 0 ? 0 : (n - e.index) / span;
      const regular = n > e.index && n < l.index && e.dtMs > 0 && l.dtMs >= 0 && eT + (l.index - e.index - 1) * e.dtMs + l.dtMs === lT;
      if (regular) t = eT + (n - e.index) * e.dtMs;
      else {
        const p = (lT - eT) * (n - e.index);
        if (!Number.isSafeInteger(p)) return null;
        t = eT + truncDiv(p, span === 0 ? 1 : span);
      }
      dtMs = regular ? e.dtMs : Math.max(0, roundHalfUp(e.dtMs + (l.dtMs - e.dtMs) * f));
      if (e.stepOrdinal === l.stepOrdinal) {
        from = e;
        stepTimeMs = regular
          ? Math.max(0, e.stepTimeMs + (n - e.index) * e.dtMs)
          : Math.max(0, roundHalfUp(e.stepTimeMs + (l.stepTimeMs - e.stepTimeMs) * f));
      } else if (n > l.index) {
        from = l;
        stepTimeMs = Math.max(0, l.stepTimeMs + (t - lT));
      } else if (n < e.index) {
        from = e;
        stepTimeMs = Math.max(0, e.stepTimeMs + (t - eT));
      } else {
        const start = lT - Math.max(0, l.stepTimeMs);
        if (l.stepOrdinal === e.stepOrdinal + 1 && l.stepTimeMs > 0 && start >= eT && t > start) {
          from = l;
          stepTimeMs = Math.max(0, t - start);
        } else {
          from = e;
          stepTimeMs = Math.max(0, e.stepTimeMs + (t - eT));
        }
      }
      charge = e.chargeCapacityAh + (l.chargeCapacityAh - e.chargeCapacityAh) * f;
      discharge = e.dischargeCapacityAh + (l.dischargeCapacityAh - e.dischargeCapacityAh) * f;
    }
    if (i > 0) {
      const current = data.currentMa[i] / 1000;
      const amount = (Math.abs(current) * (t - cols.timestampMs[i - 1])) / 3_600_000;
      charge = current > 0 ? cols.charge[i - 1] + amount : cols.charge[i - 1];
      discharge = current < 0 ? cols.discharge[i - 1] + amount : cols.discharge[i - 1];
    }
    cols.stepTimeMs[i] = stepTimeMs;
    cols.charge[i] = charge;
    cols.discharge[i] = discharge;
    cols.timestampMs[i] = t;
    cols.stepOrdinal[i] = from.stepOrdinal;
    if (full) {
      cols.dtMs[i] = dtMs;
      cols.rawStep[i] = from.rawStep;
    }
  }
  return cols;
}

function safeTimestamps(anchors: readonly RunInfoRecord[]): boolean {
  const limit = BigInt(Number.MAX_SAFE_INTEGER) / 4n;
  return anchors.every((a) => a.timestampMs < limit && a.timestampMs > -limit);
}

function interpolateRunInfoSafe(
  anchorsIn: readonly RunInfoRecord[],
  data: readonly { index: number; currentMa: number }[],
): RunInfoRecord[] | null {
  const cols = interpolateRunInfoColumns(anchorsIn, dataColumnsOf(data), true);
  if (cols === null) return null;
  const out: RunInfoRecord[] = new Array(cols.anchorAt.length);
  for (let i = 0; i < out.length; i++) {
    const at = cols.anchorAt[i];
    out[i] =
      at >= 0
        ? cols.anchors[at]
        : {
            index: data[i].index,
            stepTimeMs: cols.stepTimeMs[i],
            chargeCapacityAh: cols.charge[i],
            dischargeCapacityAh: cols.discharge[i],
            dtMs: cols.dtMs[i],
            timestampMs: BigInt(cols.timestampMs[i]),
            rawStep: cols.rawStep[i],
            stepOrdinal: cols.stepOrdinal[i],
          };
  }
  return out;
}

// ---- NDC2 -----------------------------------------------------------------------------------

const NDC2_INCREMENTS: [number, number[]][] = [
  [10, [-100000000]],
  [0.1, [1000, 6000, 10000, 12000, 20000, 30000, 40000, 50000, 60000, 100000, 200000]],
  [0.01, [-200000, -100000, -60000, -50000, -40000, -30000, -20000, -12000, -10000, -6000, -5000, -3000, -2000, -1000, 100, 200, 250, 500]],
  [0.001, [-500, -100, 10, 20, 25, 50]],
  [0.0001, [-50, -25, -20, -10, 1, 2, 5]],
  [0.00001, [-5, -2, -1]],
];
const NDC2_INCREMENT_BY_CODE = new Map<number, number>(NDC2_INCREMENTS.flatMap(([inc, codes]) => codes.map((c) => [c, inc] as [number, number])));

export interface Ndc2Result {
  records: NewareRecord[];
  warnings: string[];
  ndc2CurrentIncrementA: number | null;
}

function readSafeU64(view: DataView, o: number): number | null {
  const v = view.getBigUint64(o, true);
  return v <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(v) : null;
}
function readSafeI64(view: DataView, o: number): number | null {
  const v = view.getBigInt64(o, true);
  return v <= BigInt(Number.MAX_SAFE_INTEGER) && v >= -BigInt(Number.MAX_SAFE_INTEGER) ? Number(v) : null;
}

export function readNdc2Records(bytes: Uint8Array): Ndc2Result {
  if (bytes.length < 1024 || bytes.length % 512 !== 0) throw new Error('neware_ndc2_truncated_block');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const records: NewareRecord[] = [];
  let tag: Uint8Array | null = null;
  let maxIncrement = 0;
  let restarts = 0;
  let pauses = 0;
  let ordinal = 0;
  let prev: NewareRecord | null = null;
  let prevStamp = 0n;
  for (let block = 512; block < bytes.length; block += 512) {
    let allZero = true;
    for (let i = block; i < block + 512; i++) {
      if (bytes[i] !== 0) {
        allZero = false;
        break;
      }
    }
    if (allZero) continue;
    const kind = view.getUint16(block, true);
    const count = view.getUint16(block + 2, true);
    const mask = bytes[block + 4];
    let bits = 0;
    for (let s = 0; s < 5; s++) if (mask & (1 << s)) bits += 1;
    if (kind !== 2 || mask > 31 || count !== bits) throw new Error(`neware_ndc2_invalid_block:offset=${block}`);
    for (let s = 0; s < 5; s++) {
      if (!(mask & (1 << s))) continue;
      const o = block + 5 + 94 * s;
      const recTag = bytes.subarray(o, o + 8);
      if (tag === null && recTag[0] === 0x55) tag = recTag.slice();
      if (recTag[0] !== 0x55 || tag === null || recTag.some((b, i) => b !== tag![i])) {
        throw new Error(`neware_ndc2_invalid_record:offset=${o}`);
      }
      const index = view.getUint32(o + 8, true);
      const cycle = view.getUint32(o + 12, true) + 1;
      const stepIndex = bytes[o + 16];
      const statusCode = bytes[o + 17];
      const status = NEWARE_STEP_STATUS[statusCode];
      if (status === undefined) throw new Error(`neware_ndc2_unknown_status:index=${index}`);
      const stepTimeMs = readSafeU64(view, o + 23);
      const chargeCounts = readSafeI64(view, o + 43);
      const dischargeCounts = readSafeI64(view, o + 51);
      if (stepTimeMs === null) throw new Error(`neware_ndc2_integer_overflow:offset=${o + 23}`);
      if (chargeCounts === null) throw new Error(`neware_ndc2_integer_overflow:offset=${o + 43}`);
      if (dischargeCounts === null) throw new Error(`neware_ndc2_integer_overflow:offset=${o + 51}`);
      const voltageV = view.getInt32(o + 31, true) / 10000;
      const currentCounts = view.getInt32(o + 35, true);
      const year = view.getUint16(o + 75, true);
      const [month, day, hour, minute, second] = [bytes[o + 77], bytes[o + 78], bytes[o + 79], bytes[o + 80], bytes[o + 81]];
      const date = new Date(0);
      date.setUTCFullYear(year, month - 1, day);
      date.setUTCHours(hour, minute, second, 0);
      if (
        year < 100 ||
        month < 1 ||
        month > 12 ||
        date.getUTCFullYear() !== year ||
        date.getUTCMonth() !== month - 1 ||
        date.getUTCDate() !== day ||
        hour > 23 ||
        minute > 59 ||
        second > 59
      ) {
        throw new Error(`neware_ndc2_invalid_timestamp:offset=${o + 75}`);
      }
      const stamp = BigInt(date.getTime());
      const rangeCode = view.getInt32(o + 82, true);
      let increment = NDC2_INCREMENT_BY_CODE.get(rangeCode);
      if (
        rangeCode === 0 &&
        (status === 'Rest' || status === 'Pause' || status === 'OCV') &&
        currentCounts === 0 &&
        chargeCounts === 0 &&
        dischargeCounts === 0
      ) {
        increment = 0;
      }
      if (increment === undefined) throw new Error(`neware_ndc2_unknown_range:${rangeCode}:index=${index}`);
      if (prev !== null && (index !== prev.index + 1 || stamp < prevStamp)) {
        throw new Error(`neware_ndc2_invalid_sequence:index=${index}`);
      }
      let timelineMs: bigint;
      if (prev === null) {
        ordinal = 1;
        timelineMs = stamp;
      } else {
        const same = stepIndex === prev.stepIndex && cycle === prev.cycle && status === prev.status;
        if (same && stepTimeMs >= prev.stepTimeMs) {
          const stepDiff = BigInt(stepTimeMs - prev.stepTimeMs);
          const calDiff = stamp - prevStamp;
          if (calDiff - stepDiff > 1000n) {
            timelineMs = (prev.timelineMs as bigint) + calDiff;
            pauses += 1;
          } else timelineMs = (prev.timelineMs as bigint) + stepDiff;
        } else {
          if (same) {
            if (stepTimeMs !== 0) throw new Error(`neware_ndc2_step_time_reversed:index=${index}`);
            restarts += 1;
          }
          ordinal += 1;
          timelineMs = stamp > (prev.timelineMs as bigint) ? stamp : (prev.timelineMs as bigint);
        }
      }
      if (increment > maxIncrement) maxIncrement = increment;
      const rec: NewareRecord = {
        index,
        cycle,
        stepOrdinal: ordinal,
        stepIndex,
        status,
        stepTimeMs,
        timestampMs: stamp,
        timelineMs,
        voltageV,
        currentMa: currentCounts * increment,
        chargeCapacityAh: (chargeCounts * increment) / 3_600_000,
        dischargeCapacityAh: (dischargeCounts * increment) / 3_600_000,
      };
      records.push(rec);
      prev = rec;
      prevStamp = stamp;
    }
  }
  if (records.length === 0) throw new Error('neware_ndax_contains_no_records');
  const warnings = ['NDC2 工步内使用毫秒计时，跨工步参考整秒时间戳。'];
  if (restarts > 0) warnings.push(`发现 ${restarts} 次同编号工步计时归零，已分为独立工步。`);
  if (pauses > 0) warnings.push(`发现 ${pauses} 处日历时间间隔超过工步计时，已保留间隔。`);
  return { records, warnings, ndc2CurrentIncrementA: maxIncrement > 0 ? maxIncrement / 1000 : null };
}

// ---- merge ----------------------------------------------------------------------------------

export interface MergeResult {
  records: NewareRecord[];
  supportedNdcVersion: number;
  warnings: string[];
  ndc2CurrentIncrementA?: number | null;
}

/**
 * Merged records of versions 11/14/17 as columns, one entry per data record, for readers of many
 * records (the normalisation): no object per record. Time stamps are safe integers.
 */
export interface NewareRecordColumns {
  length: number;
  index: Int32Array;
  stepOrdinal: Int32Array;
  stepTimeMs: Float64Array;
  /** ms since 1970-01-01 UTC. */
  timestampMs: Float64Array;
  voltageV: Float64Array;
  currentMa: Float64Array;
  chargeCapacityAh: Float64Array;
  dischargeCapacityAh: Float64Array;
  /** The step of each ordinal (cycle, vendor step index and status). */
  stepByOrdinal: readonly { cycle: number; stepIndex: number; status: string }[];
}

/** Either columns or record objects (NDC2, and time stamps beyond the safe integers). */
export interface MergedRecords {
  columns: NewareRecordColumns | null;
  records: NewareRecord[] | null;
  supportedNdcVersion: number;
  warnings: string[];
  ndc2CurrentIncrementA?: number | null;
}

/** The record objects of merged columns. */
export function newareRecordsOfColumns(c: NewareRecordColumns): NewareRecord[] {
  const records: NewareRecord[] = new Array(c.length);
  for (let i = 0; i < c.length; i++) {
    const st = c.stepByOrdinal[c.stepOrdinal[i]];
    records[i] = {
      index: c.index[i],
      cycle: st.cycle,
      stepOrdinal: c.stepOrdinal[i],
      stepIndex: st.stepIndex,
      status: st.status,
      stepTimeMs: c.stepTimeMs[i],
      timestampMs: BigInt(c.timestampMs[i]),
      voltageV: c.voltageV[i],
      currentMa: c.currentMa[i],
      chargeCapacityAh: c.chargeCapacityAh[i],
      dischargeCapacityAh: c.dischargeCapacityAh[i],
    };
  }
  return records;
}

function endsWithStream(name: string, stream: string): boolean {
  const lower = name.toLowerCase();
  return lower === stream || lower.endsWith('/' + stream) || lower.endsWith('\\' + stream);
}

export function mergeNewareStreams(streams: NewareStreams): MergeResult {
  const m = mergeNewareRecords(streams);
  const { columns, records, ...rest } = m;
  return { records: records ?? newareRecordsOfColumns(columns as NewareRecordColumns), ...rest };
}

/** The data, run-information and step streams merged record by record (NDC2: read alone). */
export function mergeNewareRecords(streams: NewareStreams): MergedRecords {
  const data = findStream(streams, 'data.ndc');
  const dh = headerOf(data);
  if (dh.type === 1 && dh.version === 2) {
    if ([...streams.keys()].some((k) => endsWithStream(k, 'data_runinfo.ndc') || endsWithStream(k, 'data_step.ndc'))) {
      throw new Error('neware_ndc2_mixed_streams');
    }
    const r = readNdc2Records(data);
    return {
      columns: null,
      records: r.records,
      supportedNdcVersion: 2,
      warnings: r.warnings,
      ndc2CurrentIncrementA: r.ndc2CurrentIncrementA,
    };
  }
  const version = dh.version;
  // An unsupported data stream is named by its own version before any companion is looked up.
  if (![11, 14, 17].includes(version) || dh.type !== 1) {
    throw new Error(`neware_ndax_unapproved_ndc_profile:v${dh.version}_type${dh.type}`);
  }
  const runInfo = findStream(streams, 'data_runInfo.ndc');
  const step = findStream(streams, 'data_step.ndc');
  for (const [bytes, type] of [
    [data, 1],
    [runInfo, 18],
    [step, 7],
  ] as const) {
    const h = headerOf(bytes);
    if (h.version !== version || ![11, 14, 17].includes(h.version) || h.type !== type) {
      throw new Error(`neware_ndax_unapproved_ndc_profile:v${h.version}_type${h.type}`);
    }
  }
  const dataColumns = readDataStream(data, version);
  const anchors = readRunInfoStream(runInfo, version);
  const steps = readStepStream(step, version);
  // Every version stores run information for only some data records (real version 17 files
  // hold one per several records too): interpolate between the stored anchors.
  const warnings: string[] = [];
  if (anchors.length !== dataColumns.length) {
    warnings.push(`neware_runinfo_sparse_interpolated:anchors=${anchors.length}:data=${dataColumns.length}`);
  }
  const stepByOrdinal: StepRecord[] = [];
  for (const st of steps) stepByOrdinal[st.stepOrdinal] = st;
  const n = dataColumns.length;
  const cols = anchors.length > 0 && safeTimestamps(anchors) ? interpolateRunInfoColumns(anchors, dataColumns, false) : null;
  if (cols !== null) {
    // A record whose step is unknown cannot be merged.
    let merged = 0;
    for (let i = 0; i < n; i++) if (stepByOrdinal[cols.stepOrdinal[i]] !== undefined) merged += 1;
    if (merged !== n) throw new Error(`neware_ndax_incomplete_merge:merged=${merged}:data=${n}`);
    const sub = <T extends Int32Array | Float64Array>(a: T): T => (a.length === n ? a : (a.subarray(0, n) as T));
    return {
      columns: {
        length: n,
        index: sub(dataColumns.index),
        stepOrdinal: cols.stepOrdinal,
        stepTimeMs: cols.stepTimeMs,
        timestampMs: cols.timestampMs,
        voltageV: sub(dataColumns.voltageV),
        currentMa: sub(dataColumns.currentMa),
        chargeCapacityAh: cols.charge,
        dischargeCapacityAh: cols.discharge,
        stepByOrdinal,
      },
      records: null,
      supportedNdcVersion: version,
      warnings,
    };
  }
  // interpolateRunInfo answers one record per data record, in data order.
  const dataRecords: { index: number; currentMa: number }[] = new Array(n);
  for (let i = 0; i < n; i++) dataRecords[i] = { index: dataColumns.index[i], currentMa: dataColumns.currentMa[i] };
  const perRecord = interpolateRunInfo(anchors, dataRecords);
  const records: NewareRecord[] = [];
  for (let i = 0; i < n; i++) {
    const run = perRecord[i];
    const st = run === undefined ? undefined : stepByOrdinal[run.stepOrdinal];
    if (run === undefined || st === undefined) continue;
    records.push({
      index: dataColumns.index[i],
      cycle: st.cycle,
      stepOrdinal: run.stepOrdinal,
      stepIndex: st.stepIndex,
      status: st.status,
      stepTimeMs: run.stepTimeMs,
      timestampMs: run.timestampMs,
      voltageV: dataColumns.voltageV[i],
      currentMa: dataColumns.currentMa[i],
      chargeCapacityAh: run.chargeCapacityAh,
      dischargeCapacityAh: run.dischargeCapacityAh,
    });
  }
  if (records.length !== n) {
    throw new Error(`neware_ndax_incomplete_merge:merged=${records.length}:data=${n}`);
  }
  return { columns: null, records, supportedNdcVersion: version, warnings };
}

// ---- XML companions -------------------------------------------------------------------------

function xmlNumber(text: string | undefined | null): number | null {
  if (text === undefined || text === null) return null;
  const v = decimalValue(text.trim());
  return Number.isFinite(v) ? v : null;
}

function xmlInteger(text: string | undefined | null): number | null {
  const v = xmlNumber(text);
  return v !== null && Number.isInteger(v) ? v : null;
}

function valueIn(xml: string | null, tag: string): number | null {
  if (xml === null) return null;
  const attrs = firstTagAttributes(xml, tag);
  return attrs ? xmlNumber(attrs.Value ?? attrs.value) : null;
}

function readProgramSteps(stepXml: string): ProgramStep[] {
  const steps: ProgramStep[] = [];
  for (const step of numberedElements(stepXml, 'Step')) {
    const attrs = parseXmlAttributes(step.attrs);
    const body = step.body;
    const record = innerOf(body, 'Record');
    const limit = innerOf(body, 'Limit');
    const recordMain = record === null ? null : innerOf(record, 'Main');
    const limitMain = limit === null ? null : innerOf(limit, 'Main');
    const stopRaw = valueIn(limitMain, 'Stop_Volt');
    const conditions: ProgramStepCondition[] = [];
    scanStartTags(body, 'Cnd', true, 0, (tag) => {
      const a = parseXmlAttributes(body.slice(tag.nameEnd, tag.gt));
      const typeCode = xmlInteger(a.type);
      const rawValue = xmlNumber(a.Value);
      conditions.push({
        conditionId: Number(body.slice(tag.start + 4, tag.nameEnd)),
        typeCode,
        functionCode: xmlInteger(a.Function),
        comparisonCode: xmlInteger(a.CmpType),
        jumpLine: xmlInteger(a.Jump_Line),
        rawValue,
        voltageValueV: typeCode === 1 && rawValue !== null ? rawValue * 0.0001 : null,
        timeGotoMs: xmlNumber(a.TimeGoto),
      });
      return tag.gt + 1;
    });
    const startStep = firstTagAttributes(body, 'Start_Step');
    const cycleCount = firstTagAttributes(body, 'Cycle_Count');
    const loopStart = startStep ? xmlInteger(startStep.Value) : null;
    const loopCount = cycleCount ? xmlInteger(cycleCount.Value) : null;
    steps.push({
      stepId: xmlNumber(attrs.Step_ID) ?? Number(step.digits),
      stepTypeCode: xmlNumber(attrs.Step_Type) ?? 0,
      durationMs: valueIn(limitMain, 'Time'),
      stopVoltageV: stopRaw === null ? null : stopRaw * 0.0001,
      stopVoltageRaw: stopRaw,
      currentMa: valueIn(limitMain, 'Curr'),
      recordIntervalMs: valueIn(recordMain, 'Time'),
      conditions,
      loop:
        loopStart === null && loopCount === null
          ? null
          : ({ startStepId: loopStart, cycleCount: loopCount } as { startStepId: number; cycleCount: number }),
    });
  }
  return steps;
}

export interface NewareMergedReadResult {
  merged: MergedRecords;
  metadata: CyclerDatasetMetadata;
  warnings: string[];
}

/** Records and metadata of a set of Neware streams (from an archive or loose files). */
export function readNewareNdcStreams(streams: NewareStreams): NewareReadResult {
  const { merged, metadata, warnings } = readNewareMerged(streams);
  return { records: merged.records ?? newareRecordsOfColumns(merged.columns as NewareRecordColumns), metadata, warnings };
}

/** readNewareNdcStreams with the records left as columns where the merge made them. */
export function readNewareMerged(streams: NewareStreams): NewareMergedReadResult {
  const merged = mergeNewareRecords(streams);
  const testInfo = firstTagAttributes(companionText(streams, 'TestInfo.xml'), 'TestInfo') ?? {};
  const stepXml = companionText(streams, 'Step.xml');
  const version = firstTagAttributes(companionText(streams, 'VersionInfo.xml'), 'ZwjVersion') ?? {};
  const text = (v: string | undefined) => (v === undefined ? null : v);
  const scq = firstTagAttributes(stepXml, 'SCQ');
  const remark = firstTagAttributes(stepXml, 'Remark');
  const currRange = xmlNumber(testInfo.CurrRange);
  const v = merged.supportedNdcVersion;
  const metadata: CyclerDatasetMetadata = {
    parserProfileId: `neware-ndax-ndc${v}-v1`,
    parserProfileVersion: PROFILE_VERSION[v],
    approvalState: 'provisional',
    instrumentId:
      testInfo.DevID !== undefined && testInfo.UnitID !== undefined
        ? `${testInfo.DevID}:${testInfo.UnitID}`
        : text(testInfo.DevID),
    channelId: text(testInfo.ChlID),
    testId: text(testInfo.TestID),
    testGuid: text(testInfo.TestGuid),
    clientVersion: text(version.CurrClientVer),
    serverVersion: text(version.CurrSvrVer ?? version.SvrVer),
    firmwareVersion: text(version.MainXwjVer),
    activeMassMg: scq ? (xmlNumber(scq.Value) === null ? null : (xmlNumber(scq.Value) as number) * 0.001) : null,
    remark: remark ? text(remark.Value) : null,
    currentRangeMa: currRange !== null && currRange > 0 ? currRange : null,
    voltageRangeV: xmlNumber(testInfo.VoltRange),
    sourceTimeResolutionNs: 1_000_000n,
    programSteps: readProgramSteps(stepXml),
    ndcVersion: v,
  };
  if (currRange !== null && currRange < 0) metadata.currentRangeCode = currRange;
  if (v === 2) metadata.ndc2CurrentIncrementA = merged.ndc2CurrentIncrementA ?? null;
  return { merged, metadata, warnings: merged.warnings };
}

/** Records and metadata of an .ndax archive. */
export function readNewareNdax(bytes: Uint8Array): NewareReadResult {
  return readNewareNdcStreams(readNdaxEntries(bytes));
}
