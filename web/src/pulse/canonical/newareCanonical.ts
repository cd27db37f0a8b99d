// Neware archives and streams to canonical datasets.
import { inBlocks } from '../../shell/inBlocks';
import {
  readNdaxEntries,
  readNewareMerged,
  type NewareMergedReadResult,
  type NewareReadResult,
  type NewareRecordColumns,
  type NewareStreams,
} from '../../formats/neware';
import { sha256Hex } from '../../shell/hash';
import { computeSourceRowId, computeSourceRowIdAt, writeSourceRowIdsAt } from '../../shell/reproHashes';
import {
  bigintOf,
  buildNormalizationReceipt,
  finishDataset,
  finishPackedDataset,
  secondsOf,
  secondsOfSafe,
  timeOrderWarnings,
} from './datasetAssembly';
import {
  B_ELAPSED,
  B_RECORD_SEQUENCE,
  B_RESOLUTION,
  B_ROW_INDEX,
  B_SEQUENCE,
  B_STEP_ELAPSED,
  BIG_KEYS,
  N_CHARGE,
  N_CURRENT,
  N_DISCHARGE,
  N_NET,
  N_SECONDS,
  N_TEMPERATURE,
  N_VOLTAGE,
  NUMBER_KEYS,
  T_CHANNEL,
  T_FILE,
  T_FILE_HASH,
  T_INSTRUMENT,
  T_PARSER,
  T_SHEET,
  T_STEP_ID,
  T_STEP_TYPE,
  T_STREAM,
  T_VENDOR_ID,
  T_VENDOR_TYPE,
  TEXT_KEYS,
  unpackRowsNow,
  type PackedRows,
} from './rowTransfer';
import type { CanonicalPulseDataset, CanonicalRow, CanonicalStepType } from './types';
import { scanTimeOrder, type TimeFall, type TimeOrderScan } from '../../formats/timeOrder';

// A Pulse, SIM or Control record whose current (mA) lies within this of zero is a rest.
const ZERO_CURRENT_MA = 0.000001;

/** Whether a step of this status takes its type from each record's current. */
const typeFollowsCurrentOf = (status: string) => status === 'Pulse' || status === 'SIM' || status === 'Control';

export function newareStepType(status: string, currentMa: number): CanonicalStepType {
  if (status === 'Rest' || status === 'OCV' || status === 'Pause') return 'rest';
  if (status.includes('DChg')) return 'discharge';
  if (status.includes('Chg')) return 'charge';
  if (typeFollowsCurrentOf(status)) {
    if (currentMa < -ZERO_CURRENT_MA) return 'discharge';
    if (currentMa > ZERO_CURRENT_MA) return 'charge';
    return 'rest';
  }
  return 'unknown';
}

function receiptTexts(version: number | undefined) {
  const v = 'NDC' + (version === undefined ? 'unknown' : String(version));
  if (version === 2) {
    return {
      unitEvidence: {
        voltage: 'NDC2 signed integer voltage divided by 10000 to V',
        current: 'NDC2 signed integer current scaled by per-record mA/count then divided by 1000 to A',
        capacity: 'NDC2 integer capacity scaled by per-record mA/count then divided by 3600000 to Ah',
      },
      signEvidence: `Signed ${v} current is preserved; this provisional profile interprets discharge as negative`,
      timeEvidence: 'NDC2 elapsed time uses step milliseconds with calendar anchors and recorded pauses',
      capacityEvidence: 'Vendor cumulative charge/discharge fields retained separately',
    };
  }
  const unitEvidence =
    version === 11
      ? {
          voltage: 'NDC11 data.ndc float32 voltage scaled by 1e-4 to V; source precision preserved',
          current: 'NDC11 data.ndc float32 current in mA; converted to A at canonical boundary without display rounding',
          capacity: 'NDC11 data_runInfo.ndc cumulative capacity in mA·s divided by 3,600,000 to Ah',
        }
      : {
          voltage: `${v} data.ndc float32 voltage in V; source precision preserved`,
          current: `${v} data.ndc float32 current in A; source precision preserved without display rounding`,
          capacity: `${v} data_runInfo.ndc float32 cumulative capacity in Ah`,
        };
  return {
    unitEvidence,
    signEvidence: `Signed ${v} current is preserved; this provisional profile interprets discharge as negative`,
    timeEvidence: `${v} integer epoch timestamp with millisecond remainder and integer step milliseconds`,
    capacityEvidence: 'Vendor cumulative charge/discharge fields retained separately',
  };
}

const RECORD_NAMING = { subject: 'Time', noun: 'record' } as const;

/**
 * Maps Neware records onto canonical rows on 1 ms ticks from the first record's time stamp, or
 * from the earliest time when a record lies before it (records stay in file order; warnings name
 * the record where time decreases or falls below the first). A negative step time is unknown.
 */
export function newareRecordsToCanonical(
  read: NewareReadResult,
  fileName: string,
  sourceFileHash: string,
): CanonicalPulseDataset {
  const { records, metadata } = read;
  if (records.length === 0) throw new Error('neware_ndax_contains_no_records');
  const tick = metadata.sourceTimeResolutionNs;
  const scan = scanTimeOrder(records.length, (i) => records[i].timelineMs ?? records[i].timestampMs);
  const first = records[0].timestampMs;
  const origin = scan.earliest < first ? scan.earliest : first;
  const warnings = [...read.warnings, ...timeOrderWarnings(scan, tick, RECORD_NAMING, (i) => records[i].index, first)];
  const sourceStream = 'ndax:data.ndc:main';
  const rows: CanonicalRow[] = new Array(records.length);
  // Consecutive records share their step: its two id texts are made once per run of records.
  let lastStepIndex: number | null = null;
  let vendorStepId = '';
  let lastStepOrdinal: number | null = null;
  let analysisStepId = '';
  for (let i = 0; i < records.length; i++) {
    const r = records[i];
    const position = BigInt(r.index);
    const elapsed = (r.timelineMs ?? r.timestampMs) - origin;
    rows[i] = {
      sourceFileId: fileName,
      sourceFileHash,
      instrumentId: metadata.instrumentId,
      channelId: metadata.channelId,
      sourceStream,
      sourceSheet: null,
      sourceRowIndex: position,
      sourceRecordSequence: position,
      parserVersion: metadata.parserProfileVersion,
      elapsedTimeTicks: elapsed,
      stepElapsedTimeTicks: r.stepTimeMs < 0 ? null : BigInt(r.stepTimeMs),
      timeResolutionNs: tick,
      recordSequence: position,
      elapsedTimeS: secondsOf(elapsed, tick),
      rowId: computeSourceRowId({
        sourceFileHash,
        channelId: metadata.channelId,
        sourceStream,
        sourceSheet: null,
        sourceRowIndex: position,
        sourceRecordSequence: position,
      }),
      voltageV: r.voltageV,
      currentA: r.currentMa / 1000,
      temperatureC: null,
      vendorStepId:
        r.stepIndex === lastStepIndex ? vendorStepId : ((lastStepIndex = r.stepIndex), (vendorStepId = String(r.stepIndex))),
      vendorStepType: r.status,
      analysisStepId:
        r.stepOrdinal === lastStepOrdinal
          ? analysisStepId
          : ((lastStepOrdinal = r.stepOrdinal), (analysisStepId = 'neware-step-' + r.stepOrdinal)),
      canonicalStepType: newareStepType(r.status, r.currentMa),
      chargeCapacityAh: r.chargeCapacityAh,
      dischargeCapacityAh: r.dischargeCapacityAh,
      netCapacityAh: r.chargeCapacityAh - r.dischargeCapacityAh,
    };
  }
  const receipt = buildNormalizationReceipt(sourceFileHash, metadata, receiptTexts(metadata.ndcVersion));
  return finishDataset(rows, metadata, sourceFileHash, receipt, warnings);
}

/** Maps merged Neware columns onto canonical rows; the same rows as newareRecordsToCanonical. */
export function newareColumnsToCanonical(
  c: NewareRecordColumns,
  read: Omit<NewareReadResult, 'records'>,
  fileName: string,
  sourceFileHash: string,
): CanonicalPulseDataset {
  const packed = newareColumnsToPacked(c, read, fileName, sourceFileHash);
  if (packed === null) return newareColumnsToRows(c, read, fileName, sourceFileHash);
  return { ...packed.canonical, rows: unpackRowsNow(packed.packed) };
}

/** A dataset whose rows stay packed (its own rows member is empty). */
export interface PackedDataset {
  canonical: CanonicalPulseDataset;
  packed: PackedRows;
}

const STEP_TYPES: CanonicalStepType[] = ['charge', 'discharge', 'rest', 'unknown'];

/**
 * The rows of newareColumnsToRows, packed straight from the columns, with the dataset's digests
 * taken from the packing: no row object is made. Null when a record holds what only the row
 * objects carry (a time or step time that is not a safe integer, a negative record number): those
 * files go the row way, which keeps their own results and errors.
 */
export function newareColumnsToPacked(
  c: NewareRecordColumns,
  read: Omit<NewareReadResult, 'records'>,
  fileName: string,
  sourceFileHash: string,
  /** The columns are the caller's to give up: times, currents and step ordinals are overwritten. */
  consume = false,
): PackedDataset | null {
  const { metadata } = read;
  const n = c.length;
  if (n === 0) throw new Error('neware_ndax_contains_no_records');
  const tick = metadata.sourceTimeResolutionNs;
  const tickNs = Number(tick);
  if (!Number.isSafeInteger(tickNs)) return null;
  const stamps = c.timestampMs;
  const scan = scanTimeOrder(n, (i) => stamps[i]);
  const origin = scan.earliest;
  for (let i = 0; i < n; i++) {
    const st = c.stepTimeMs[i];
    if (!Number.isSafeInteger(stamps[i] - origin) || c.index[i] < 0 || !(st < 0 || Number.isSafeInteger(st))) return null;
  }
  const orderWarnings = recordOrderWarnings(c, scan, tick);
  const texts: string[] = [];
  const textIndex = new Map<string, number>();
  const textAt = (v: string | null): number => {
    if (v === null) return -1;
    let at = textIndex.get(v);
    if (at === undefined) {
      at = texts.length;
      texts.push(v);
      textIndex.set(v, at);
    }
    return at;
  };
  const sourceStream = 'ndax:data.ndc:main';
  const constants: [number, number][] = [
    [T_FILE, textAt(fileName)],
    [T_FILE_HASH, textAt(sourceFileHash)],
    [T_INSTRUMENT, textAt(metadata.instrumentId)],
    [T_CHANNEL, textAt(metadata.channelId)],
    [T_STREAM, textAt(sourceStream)],
    [T_SHEET, -1],
    [T_PARSER, textAt(metadata.parserProfileVersion)],
  ];
  const typeText = Int32Array.from(STEP_TYPES, (t) => textAt(t));
  const typeTextOf = (t: CanonicalStepType) => typeText[STEP_TYPES.indexOf(t)];
  const chargeText = typeTextOf('charge');
  const dischargeText = typeTextOf('discharge');
  const restText = typeTextOf('rest');
  // Fresh pages of memory cost more than the loop that fills them: given columns that the
  // caller gives up, each value is written over the one it is made from.
  const vendorIds = new Int32Array(n);
  const vendorTypes = new Int32Array(n);
  const stepIds = consume ? c.stepOrdinal.subarray(0, n) : new Int32Array(n);
  const stepTypes = new Int32Array(n);
  const elapsed = consume ? c.timestampMs.subarray(0, n) : new Float64Array(n);
  const seconds = new Float64Array(n);
  const current = consume ? c.currentMa.subarray(0, n) : new Float64Array(n);
  const net = new Float64Array(n);
  let lastOrdinal = -1;
  let status = '';
  let vendorId = 0;
  let vendorType = 0;
  let stepId = 0;
  let stepTypeText = 0;
  let typeFollowsCurrent = false;
  let unknownStepTimes = false;
  inBlocks(n, (from, to) => {
    for (let i = from; i < to; i++) {
      const ordinal = c.stepOrdinal[i];
      if (ordinal !== lastOrdinal) {
        const st = c.stepByOrdinal[ordinal];
        status = st.status;
        vendorId = textAt(String(st.stepIndex));
        vendorType = textAt(status);
        stepId = textAt('neware-step-' + ordinal);
        // Pulse, SIM and Control steps take their type from each record's current, as
        // newareStepType gives it.
        typeFollowsCurrent = typeFollowsCurrentOf(status);
        stepTypeText = typeTextOf(newareStepType(status, 0));
        lastOrdinal = ordinal;
      }
      const currentMa = c.currentMa[i];
      vendorIds[i] = vendorId;
      vendorTypes[i] = vendorType;
      stepIds[i] = stepId;
      stepTypes[i] = !typeFollowsCurrent
        ? stepTypeText
        : currentMa < -ZERO_CURRENT_MA
          ? dischargeText
          : currentMa > ZERO_CURRENT_MA
            ? chargeText
            : restText;
      const elapsedMs = stamps[i] - origin;
      elapsed[i] = elapsedMs;
      if (c.stepTimeMs[i] < 0) unknownStepTimes = true;
      const ns = elapsedMs * tickNs;
      if (Number.isSafeInteger(ns)) {
        const rest = ns % 1e9;
        seconds[i] = (ns - rest) / 1e9 + rest / 1e9;
      } else seconds[i] = secondsOf(BigInt(elapsedMs), tick);
      current[i] = currentMa / 1000;
      net[i] = c.chargeCapacityAh[i] - c.dischargeCapacityAh[i];
    }
  });
  // A negative step time is unknown (null).
  // The reader's columns are handed over as they are where a member holds them unchanged.
  const exact = <A extends Float64Array | Int32Array>(a: A): A => (a.length === n ? a : (a.subarray(0, n) as A));
  const index = exact(c.index);
  const stepTimes = unknownStepTimes ? exact(c.stepTimeMs).map((t) => (t < 0 ? NaN : t)) : exact(c.stepTimeMs);
  const text: (Int32Array | number)[] = new Array<number>(TEXT_KEYS.length).fill(-1);
  for (const [k, at] of constants) text[k] = at;
  text[T_VENDOR_ID] = vendorIds;
  text[T_VENDOR_TYPE] = vendorTypes;
  text[T_STEP_ID] = stepIds;
  text[T_STEP_TYPE] = stepTypes;
  const big: (Float64Array | Int32Array | number)[] = new Array<number>(BIG_KEYS.length).fill(NaN);
  big[B_ROW_INDEX] = index;
  big[B_RECORD_SEQUENCE] = index;
  big[B_ELAPSED] = elapsed;
  big[B_STEP_ELAPSED] = stepTimes;
  big[B_RESOLUTION] = tickNs;
  big[B_SEQUENCE] = index;
  const number: (Float64Array | number | null)[] = new Array<null>(NUMBER_KEYS.length).fill(null);
  number[N_SECONDS] = seconds;
  number[N_VOLTAGE] = exact(c.voltageV);
  number[N_CURRENT] = current;
  number[N_TEMPERATURE] = null;
  number[N_CHARGE] = exact(c.chargeCapacityAh);
  number[N_DISCHARGE] = exact(c.dischargeCapacityAh);
  number[N_NET] = net;
  const rowIds = new Uint8Array(n * 32);
  writeSourceRowIdsAt(sourceFileHash, metadata.channelId, sourceStream, index, rowIds);
  const packed: PackedRows = {
    packedRows: 1,
    count: n,
    texts,
    text,
    big,
    number,
    numberNull: new Array<null>(NUMBER_KEYS.length).fill(null),
    rowIds,
  };
  const receipt = buildNormalizationReceipt(sourceFileHash, metadata, receiptTexts(metadata.ndcVersion));
  return finishPackedDataset(packed, metadata, sourceFileHash, receipt, [...read.warnings, ...orderWarnings]);
}

/** newareColumnsToCanonical by way of one row object per record. */
export function newareColumnsToRows(
  c: NewareRecordColumns,
  read: Omit<NewareReadResult, 'records'>,
  fileName: string,
  sourceFileHash: string,
): CanonicalPulseDataset {
  const { metadata } = read;
  const n = c.length;
  if (n === 0) throw new Error('neware_ndax_contains_no_records');
  const tick = metadata.sourceTimeResolutionNs;
  const tickNs = Number(tick);
  const stamps = c.timestampMs;
  const scan = scanTimeOrder(n, (i) => stamps[i]);
  const origin = scan.earliest;
  const orderWarnings = recordOrderWarnings(c, scan, tick);
  const sourceStream = 'ndax:data.ndc:main';
  const channelId = metadata.channelId;
  const instrumentId = metadata.instrumentId;
  const parserVersion = metadata.parserProfileVersion;
  const rows: CanonicalRow[] = new Array(n);
  // Consecutive records share their step: its texts are made once per run of records.
  let lastOrdinal = -1;
  let vendorStepId = '';
  let analysisStepId = '';
  let status = '';
  let stepType: CanonicalStepType = 'unknown';
  let typeFollowsCurrent = false;
  for (let i = 0; i < n; i++) {
    const ordinal = c.stepOrdinal[i];
    if (ordinal !== lastOrdinal) {
      const st = c.stepByOrdinal[ordinal];
      if (lastOrdinal < 0 || st.stepIndex !== c.stepByOrdinal[lastOrdinal].stepIndex) vendorStepId = String(st.stepIndex);
      analysisStepId = 'neware-step-' + ordinal;
      status = st.status;
      // Pulse, SIM and Control steps take their type from each record's current.
      typeFollowsCurrent = newareStepType(status, 1) !== newareStepType(status, -1);
      stepType = newareStepType(status, 0);
      lastOrdinal = ordinal;
    }
    const currentMa = c.currentMa[i];
    const position = c.index[i];
    const big = BigInt(position);
    const elapsedMs = c.timestampMs[i] - origin;
    const elapsed = BigInt(elapsedMs);
    const charge = c.chargeCapacityAh[i];
    const discharge = c.dischargeCapacityAh[i];
    rows[i] = {
      sourceFileId: fileName,
      sourceFileHash,
      instrumentId,
      channelId,
      sourceStream,
      sourceSheet: null,
      sourceRowIndex: big,
      sourceRecordSequence: big,
      parserVersion,
      elapsedTimeTicks: elapsed,
      stepElapsedTimeTicks: c.stepTimeMs[i] < 0 ? null : bigintOf(c.stepTimeMs[i]),
      timeResolutionNs: tick,
      recordSequence: big,
      elapsedTimeS: secondsOfSafe(elapsedMs, tickNs, elapsed, tick),
      rowId: computeSourceRowIdAt(sourceFileHash, channelId, sourceStream, null, position),
      voltageV: c.voltageV[i],
      currentA: currentMa / 1000,
      temperatureC: null,
      vendorStepId,
      vendorStepType: status,
      analysisStepId,
      canonicalStepType: typeFollowsCurrent ? newareStepType(status, currentMa) : stepType,
      chargeCapacityAh: charge,
      dischargeCapacityAh: discharge,
      netCapacityAh: charge - discharge,
    };
  }
  const receipt = buildNormalizationReceipt(sourceFileHash, metadata, receiptTexts(metadata.ndcVersion));
  return finishDataset(rows, metadata, sourceFileHash, receipt, [...read.warnings, ...orderWarnings]);
}

const bigFall = (f: TimeFall<number> | null): TimeFall<bigint> | null =>
  f === null ? null : { at: f.at, from: BigInt(f.from), to: BigInt(f.to) };

/** The time-order warnings of the records' millisecond stamps, records named by their index. */
function recordOrderWarnings(c: NewareRecordColumns, scan: TimeOrderScan<number>, tick: bigint): string[] {
  return timeOrderWarnings(
    { ...scan, earliest: BigInt(scan.earliest), firstDecrease: bigFall(scan.firstDecrease), firstBelowFirst: bigFall(scan.firstBelowFirst) },
    tick,
    RECORD_NAMING,
    (i) => c.index[i],
    BigInt(c.timestampMs[0]),
  );
}

/**
 * A normalised file: its dataset, and, when the rows were packed straight from the reader's
 * columns, the packing (the dataset's own rows member is then empty).
 */
export interface NormalizedFile {
  canonical: CanonicalPulseDataset;
  packed: PackedRows | null;
}

function mergedToCanonical(read: NewareMergedReadResult, fileName: string, sourceFileHash: string, packed: boolean): NormalizedFile {
  const { merged, metadata, warnings } = read;
  if (merged.columns !== null) {
    const columns = merged.columns;
    const rest = { metadata, warnings };
    // The columns are this call's own: the packing may write over them.
    const p = packed ? newareColumnsToPacked(columns, rest, fileName, sourceFileHash, true) : null;
    return p ?? { canonical: newareColumnsToCanonical(columns, rest, fileName, sourceFileHash), packed: null };
  }
  const canonical = newareRecordsToCanonical({ records: merged.records ?? [], metadata, warnings }, fileName, sourceFileHash);
  return { canonical, packed: null };
}

/** An .ndax archive (or a zip of .ndc streams); `packed` asks for the rows packed where they can be. */
export function normalizeNewareArchiveAs(bytes: Uint8Array, fileName: string, packed: boolean): NormalizedFile {
  const sourceFileHash = sha256Hex(bytes);
  return mergedToCanonical(readNewareMerged(readNdaxEntries(bytes)), fileName, sourceFileHash, packed);
}

export function normalizeNewareArchive(bytes: Uint8Array, fileName: string): CanonicalPulseDataset {
  return normalizeNewareArchiveAs(bytes, fileName, false).canonical;
}

/** A set of loose streams; the source hash covers every stream's name and digest. */
export function normalizeNewareStreams(streams: NewareStreams, fileName: string): CanonicalPulseDataset {
  const names = [...streams.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const sourceFileHash = sha256Hex(names.map((n) => n + ':' + sha256Hex(streams.get(n) as Uint8Array)).join('|'));
  return mergedToCanonical(readNewareMerged(streams), fileName, sourceFileHash, false).canonical;
}

const STREAM_BY_TYPE: Record<number, string> = { 1: 'data.ndc', 18: 'data_runInfo.ndc', 7: 'data_step.ndc' };

export function normalizeStandaloneNdc(bytes: Uint8Array, fileName: string): CanonicalPulseDataset {
  const type = bytes.length > 0 ? bytes[0] : -1;
  const version = bytes.length > 2 ? bytes[2] : -1;
  if (version === 2 && type === 1) return normalizeNewareStreams(new Map([['data.ndc', bytes]]), fileName);
  const stream = STREAM_BY_TYPE[type];
  if (stream === undefined || ![11, 14, 17].includes(version)) {
    throw new Error(`neware_ndc_profile_unsupported:v${version}_type${type}`);
  }
  const missing = ['data.ndc', 'data_runInfo.ndc', 'data_step.ndc'].filter((n) => n !== stream);
  throw new Error(
    `neware_ndc_companion_streams_missing: 检测到独立新威二进制流 ${stream} (NDC${version})，缺少必需配对流 [${missing.join(', ')}]；请导入完整 .ndax 压缩包，或同时提供 data.ndc、data_runInfo.ndc 与 data_step.ndc。`,
  );
}
