// Reader of LAND battery-tester binary files (.cex): the older "V7" layout, whose step markers
// carry a current-range code, and the "CDCC" layout with an extended header, current-range
// slots, vendor step numbers and a program block. Records come back in time order with the
// file's metadata; landCanonical.ts builds the canonical rows.
import type { CyclerDatasetMetadata, ProgramStep } from '../pulse/canonical/types';
import { LAND_CURRENT_RANGES, type LandCurrentRange } from './measurementResolution';

export { LAND_CURRENT_RANGES };

export type LandPhase = 'charge' | 'discharge' | 'rest';

export interface LandRecord {
  index: number;
  markerOffset: number;
  startsNewStepMarker: boolean;
  currentRangeCode?: number;
  timeTick: number;
  voltageCode: number;
  voltageV: number;
  rawCurrentCode: number;
  rawCapacity: number;
  rawEnergy: number;
  slotRangeMa?: number;
  stepMode?: number;
  vendorStepId?: number;
}

export interface LandReadResult {
  records: LandRecord[];
  metadata: CyclerDatasetMetadata;
  warnings: string[];
  layout: 'v7' | 'cdcc';
}

export interface LandStep {
  phase: LandPhase;
  records: LandRecord[];
}

const SIGNATURE = [0x10, 0x11, 0x09, 0x88];
const PLAIN = 0xffffcccc;
const STEP_START = 0xffffcccd;
const V7_VERSION = '0.5.0-provisional';
const CDCC_VERSION = '0.7.0-cdcc-provisional';

/** CDCC step modes: step-type code (1 CC_Chg, 2 CC_DChg, 3 CV_Chg, 4 Rest) and phase. */
export const LAND_STEP_MODES: ReadonlyMap<number, { stepTypeCode: number; phase: LandPhase }> = new Map([
  [112, { stepTypeCode: 4, phase: 'rest' }],
  [118, { stepTypeCode: 1, phase: 'charge' }],
  [3, { stepTypeCode: 1, phase: 'charge' }],
  [117, { stepTypeCode: 2, phase: 'discharge' }],
  [2, { stepTypeCode: 2, phase: 'discharge' }],
  [5, { stepTypeCode: 3, phase: 'charge' }],
]);

export const V7_WARNINGS = [
  'LAND CEX binary mapping is provisional and validated only for the observed V7 profile.',
  'Loaded current is decoded from the signed +6/+7 raw current code using its +9 current-range code (codes 1..7 spanning 10 A down to 10 uA); the 10 mA and 1 mA scales are checked against LANDdt Current/mA export.',
  'The capacity float field is now confirmed as cumulative Ah storage; the energy field is retained as raw evidence and is not used by the science core.',
  'Observed GITT pulse/rest durations and stop voltage are imported from validated CEX header fields as protocol evidence only; CanonicalRow trace values remain the production source.',
  'Current code-LSB evidence is range-specific; voltage-resolution evidence remains unavailable, and the binary profile remains provisional.',
];
export const CDCC_WARNING = '蓝电 CDCC 电流按文件头量程表换算，保留至少 3 秒的工步间隔。';

function rangeOfCode(code: number | undefined): LandCurrentRange | undefined {
  return code === undefined ? undefined : LAND_CURRENT_RANGES.find((r) => r.code === code);
}

/** Current in A of a record: slot range in CDCC, range code in V7. */
export function landRecordCurrentA(r: LandRecord): number {
  if (r.slotRangeMa !== undefined) return (r.rawCurrentCode * r.slotRangeMa) / 32_256_000;
  if (r.rawCurrentCode === 0) return 0;
  const range = rangeOfCode(r.currentRangeCode);
  return range ? r.rawCurrentCode / range.countsPerAmp : NaN;
}

export function landRecordPhase(r: LandRecord): LandPhase {
  if (r.stepMode !== undefined) {
    const mode = LAND_STEP_MODES.get(r.stepMode);
    if (mode) return mode.phase;
  }
  return r.rawCurrentCode === 0 ? 'rest' : r.rawCurrentCode < 0 ? 'discharge' : 'charge';
}

function relativeDifference(a: number, b: number): number {
  const m = Math.max(Math.abs(a), Math.abs(b));
  return m === 0 ? 0 : Math.abs(a - b) / m;
}

class Reader {
  readonly view: DataView;
  constructor(readonly bytes: Uint8Array) {
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }
  u8(o: number) {
    return this.bytes[o];
  }
  u16(o: number) {
    return this.view.getUint16(o, true);
  }
  u32(o: number) {
    return this.view.getUint32(o, true);
  }
  i16(o: number) {
    return this.view.getInt16(o, true);
  }
  f32(o: number): number | null {
    if (o < 0 || o + 4 > this.bytes.length) return null;
    const v = this.view.getFloat32(o, true);
    return Number.isFinite(v) ? v : null;
  }
}

interface Segment {
  start: number;
  end: number;
}

/** The segment's records, or null when the segment is refused as a whole. */
function decodeSegment(
  rd: Reader,
  seg: Segment,
  voltageRange: number,
  markerOffset: number,
  startsNewStep: boolean,
): Omit<LandRecord, 'index'>[] | null {
  const len = seg.end - seg.start;
  if (len <= 0 || len % 16 !== 0) return null;
  const out: Omit<LandRecord, 'index'>[] = [];
  let prevTick = -1;
  for (let o = seg.start; o < seg.end; o += 16) {
    const tick = rd.u32(o);
    const voltageCode = rd.u16(o + 4);
    const capacity = rd.view.getFloat32(o + 8, true);
    const energy = rd.view.getFloat32(o + 12, true);
    if ((out.length > 0 && tick <= prevTick) || voltageCode >= 32256 || !Number.isFinite(capacity) || !Number.isFinite(energy)) {
      return null;
    }
    prevTick = tick;
    out.push({
      markerOffset,
      startsNewStepMarker: startsNewStep && out.length === 0,
      timeTick: tick,
      voltageCode,
      voltageV: voltageCode / (32256 / voltageRange),
      rawCurrentCode: rd.i16(o + 6),
      rawCapacity: capacity,
      rawEnergy: energy,
    });
  }
  return out;
}

function asciiText(bytes: Uint8Array, end: number): string {
  let s = '';
  for (let i = 0; i < end; i++) s += String.fromCharCode(bytes[i] & 0x7f);
  return s;
}

// ---- CDCC -----------------------------------------------------------------------------------

function checkExtendedHeader(rd: Reader): (number | null)[] {
  const b = rd.bytes;
  if (b.length < 144 || ![5, 7].includes(rd.u16(4)) || rd.u32(64) !== 0xffffaaaa || rd.u16(68) !== 0xaa || rd.u16(70) !== 0x40) {
    throw new Error('land_cex_unsupported_extended_header');
  }
  for (const start of [0, 80]) {
    let sum = 0;
    for (let k = 0; k < 30; k++) sum += rd.u16(start + 2 * k);
    if (sum !== rd.u32(start + 60)) throw new Error(`land_cex_header_checksum:offset=${start}`);
  }
  return [26, 92, 94, 104].map((o) => {
    const w = rd.u16(o);
    return (w & 0xe000) === 0xc000 && (w & 0x1fff) > 0 ? w & 0x1fff : null;
  });
}

/** Program steps of the CDCC header (bytes before the first step-start marker), or none. */
function readCdccProgram(rd: Reader, headerLength: number, voltageRange: number): ProgramStep[] {
  let block = -1;
  for (let o = 144; o + 80 < headerLength; o += 16) {
    if (rd.u32(o) === 0xffffaaaa && rd.u16(o + 4) === 19) {
      block = o;
      break;
    }
  }
  if (block < 0) return [];
  const body = block + 16;
  const bodyEnd = body + rd.u16(block + 6);
  if (bodyEnd > headerLength) return [];
  const within = (a: number, n: number) => a >= body && a + n <= bodyEnd;
  if (!within(body, 16) || rd.u32(body) !== 0x88091122 || rd.u16(body + 4) !== 55) return [];
  const count = rd.u16(body + 12);
  const table = body + 64;
  const tableEnd = table + 8 * count;
  if (tableEnd > bodyEnd) return [];
  const steps: ProgramStep[] = [];
  for (let k = 1; k < count; k++) {
    const entry = table + 8 * k;
    if (rd.u16(entry + 2) !== 0xff02) continue;
    const rec = table + rd.u16(entry);
    if (rec < tableEnd || !within(rec, 40)) return [];
    const mode = LAND_STEP_MODES.get(rd.u8(rec));
    const interval = rd.u32(rec + 20);
    const nParams = rd.u16(rec + 32);
    if (!within(rec + 40, 8 * nParams)) return [];
    if (!mode) continue;
    let durationMs: number | null = null;
    let stopVoltageV: number | null = null;
    for (let p = 0; p < nParams; p++) {
      const at = rec + 40 + 8 * p;
      const code = rd.u16(at);
      const value = rd.view.getFloat32(at + 4, true);
      if (!Number.isFinite(value) || !(value > 0)) continue;
      if (code === 256) durationMs = Math.round(value * 1000);
      else if (code === 512 && value <= voltageRange) stopVoltageV = value;
    }
    steps.push({
      stepId: k,
      stepTypeCode: mode.stepTypeCode,
      durationMs,
      stopVoltageV,
      currentMa: null,
      recordIntervalMs: interval === 0 ? null : interval,
    });
  }
  return steps;
}

function readCdcc(rd: Reader, markers: number[], voltageRange: number): { records: LandRecord[]; headerLength: number; slots: (number | null)[] } {
  const len = rd.bytes.length;
  if (len % 16 !== 0) throw new Error(`land_cex_truncated_eof:remainder=${len % 16}`);
  const slots = checkExtendedHeader(rd);
  const firstStart = markers.find((o) => rd.u32(o) === STEP_START) ?? len;
  const records: LandRecord[] = [];
  let openStep: number | null = null;
  let mode = 0;
  let slot = 0;
  let newStep = false;
  let lastRaw = -1;
  let timeOffset = 0;
  let firstRaw: number | null = null;
  const segEnd = (i: number) => (i + 1 < markers.length ? markers[i + 1] : len);

  const takeSegment = (o: number, seg: Segment) => {
    if (openStep === null) throw new Error(`land_cex_orphan_segment:offset=${o}`);
    const decoded = decodeSegment(rd, seg, voltageRange, o, newStep);
    if (decoded === null) throw new Error(`land_cex_invalid_extended_segment:offset=${o}`);
    for (const r of decoded) {
      const range = slots[slot];
      if (range === null) throw new Error(`land_cex_unknown_current_slot:${slot}:offset=${o}`);
      const raw = r.timeTick;
      if (lastRaw >= 0 && (raw < lastRaw || (raw === lastRaw && !newStep))) {
        throw new Error(`land_cex_invalid_extended_record:offset=${o}`);
      }
      if (firstRaw === null) {
        firstRaw = raw;
        timeOffset = raw;
      } else if (newStep) {
        const gap = raw - lastRaw;
        if (gap < 300) timeOffset += gap;
        else timeOffset = firstRaw;
      }
      records.push({
        ...r,
        index: records.length,
        timeTick: raw - timeOffset,
        slotRangeMa: range,
        stepMode: mode,
        vendorStepId: openStep,
      });
      lastRaw = raw;
      newStep = false;
    }
  };

  for (let i = 0; i < markers.length; i++) {
    const o = markers[i];
    const kind = rd.u8(o + 4);
    const seg = { start: o + 16, end: segEnd(i) };
    if (rd.u32(o) === STEP_START) {
      if (kind !== 34) throw new Error(`land_cex_unknown_extended_marker:offset=${o}`);
      openStep = rd.u16(o + 6) & 0x7fff;
      mode = rd.u8(o + 8);
      slot = rd.u8(o + 9) & 3;
      if (!LAND_STEP_MODES.has(mode)) throw new Error(`land_cex_unsupported_extended_step:offset=${o}:mode=${mode}`);
      let body = seg;
      if (mode === 117 || mode === 118) {
        const d = markers[i + 1];
        if (d !== o + 16 || rd.u32(d) !== PLAIN || rd.u8(d + 4) !== 35 || rd.u8(d + 9) !== mode) {
          throw new Error(`land_cex_missing_step_descriptor:offset=${o}`);
        }
        i += 1;
        body = { start: d + 16, end: segEnd(i) };
      }
      newStep = true;
      takeSegment(o, body);
      continue;
    }
    const empty = seg.end === seg.start;
    if (kind === 136 && i === 0) continue;
    if (kind === 177 && empty && i + 2 < markers.length) {
      const next = markers[i + 1];
      if (rd.u32(next) === PLAIN && rd.u8(next + 4) === 178 && segEnd(i + 1) === next + 16) {
        i += 1;
        continue;
      }
    }
    if (kind === 68) {
      if (!empty) throw new Error(`land_cex_invalid_step_boundary:offset=${o}`);
      openStep = null;
      continue;
    }
    if (kind !== 51) throw new Error(`land_cex_unexpected_marker:offset=${o}`);
    if (empty) continue;
    takeSegment(o, seg);
  }
  return { records, headerLength: firstStart, slots };
}

// ---- V7 -------------------------------------------------------------------------------------

function readV7(rd: Reader, markers: number[], voltageRange: number, warnings: string[]): LandRecord[] {
  const len = rd.bytes.length;
  const collected: Omit<LandRecord, 'index'>[] = [];
  let code: number | undefined;
  for (let i = 0; i < markers.length; i++) {
    const o = markers[i];
    const kind = rd.u8(o + 4);
    const start = o + 16;
    const end = i + 1 < markers.length ? markers[i + 1] : len;
    if (kind === 34) code = rd.u8(o + 9);
    else if (kind === 68) {
      code = undefined;
      continue;
    } else if (kind !== 51) continue;
    const r = (end - start) % 16;
    if (end - start > 0 && r !== 0) {
      const e = end - r;
      const whole = e > start ? decodeSegment(rd, { start, end: e }, voltageRange, o, kind === 34) : null;
      if (kind === 34 || whole !== null) throw new Error(`land_cex_truncated_eof:offset=${e}:remainder=${r}`);
      warnings.push(`land_cex_segment_refused:offset=${o}: LAND CEX data segment failed the record checks and was left out.`);
      continue;
    }
    const decoded = decodeSegment(rd, { start, end }, voltageRange, o, kind === 34);
    if (decoded === null) {
      if (end > start && i === markers.length - 1 && kind === 34) throw new Error(`land_cex_corrupted_final_step:offset=${o}`);
      // Reported, not dropped silently: the rest of the file is still read.
      if (end > start) warnings.push(`land_cex_segment_refused:offset=${o}: LAND CEX data segment failed the record checks and was left out.`);
      continue;
    }
    for (const rec of decoded) collected.push(code === undefined ? rec : { ...rec, currentRangeCode: code });
  }
  const order = collected.map((r, k) => ({ r, k }));
  order.sort((a, b) => a.r.timeTick - b.r.timeTick || a.r.markerOffset - b.r.markerOffset || a.k - b.k);
  if (order.length === 0) throw new Error('land_cex_contains_no_valid_records');
  return order.map(({ r }, index) => {
    if (r.rawCurrentCode !== 0 && rangeOfCode(r.currentRangeCode) === undefined) {
      throw new Error(`land_cex_current_range_code_unrecognized:${r.currentRangeCode ?? 'missing'}`);
    }
    return { ...r, index };
  });
}

// ---- entry points ---------------------------------------------------------------------------

export function readLandCexRecords(input: Uint8Array | ArrayBuffer): LandReadResult {
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
  const rd = new Reader(bytes);
  if (bytes.length < 4 || SIGNATURE.some((b, i) => bytes[i] !== b)) throw new Error('land_cex_signature_invalid');
  if (bytes.length <= 24) throw new Error('land_cex_voltage_range_missing');
  if (bytes.length >= 8 && rd.u32(4) === 0x00010000) throw new Error('land_cex_legacy_format');
  const voltageRange = bytes[24];
  if (voltageRange !== 5 && voltageRange !== 6) throw new Error(`land_cex_voltage_range_unrecognized:${voltageRange}`);
  const markers: number[] = [];
  for (let o = 0; o + 16 <= bytes.length; o += 16) {
    const v = rd.u32(o);
    if (v === PLAIN || v === STEP_START) markers.push(o);
  }
  const cdcc = markers.some((o) => rd.u32(o) === STEP_START);
  const warnings: string[] = [];
  let records: LandRecord[];
  let headerText: string;
  let programSteps: ProgramStep[] = [];
  if (cdcc) {
    const r = readCdcc(rd, markers, voltageRange);
    records = r.records;
    if (records.length === 0) throw new Error('land_cex_contains_no_valid_records');
    headerText = asciiText(bytes, r.headerLength);
    programSteps = readCdccProgram(rd, r.headerLength, voltageRange);
    warnings.push(CDCC_WARNING);
  } else {
    warnings.push(...V7_WARNINGS);
    records = readV7(rd, markers, voltageRange, warnings);
    headerText = asciiText(bytes, bytes.length);
  }
  const remark = headerText.includes('DCR') ? 'DCR' : /gitt/i.test(headerText) ? 'GITT' : null;
  if (!cdcc && remark === 'GITT') {
    const pulse = rd.f32(572);
    const rest = rd.f32(628);
    const stop = rd.f32(660);
    if (pulse !== null && rest !== null && stop !== null && pulse > 0 && rest > 0 && stop > 0) {
      programSteps = [
        { stepId: 2, stepTypeCode: 2, durationMs: pulse * 1000, stopVoltageV: stop, stopVoltageRaw: null, currentMa: null, recordIntervalMs: null },
        { stepId: 3, stepTypeCode: 4, durationMs: rest * 1000, stopVoltageV: null, currentMa: null, recordIntervalMs: null },
      ];
    }
  }
  let currentRangeMa: number | null = null;
  for (const r of records) {
    if (r.rawCurrentCode === 0) continue;
    const range = r.slotRangeMa ?? rangeOfCode(r.currentRangeCode)?.rangeMa ?? null;
    if (range !== null && (currentRangeMa === null || range > currentRangeMa)) currentRangeMa = range;
  }
  const mass = rd.f32(28);
  const metadata: CyclerDatasetMetadata = {
    parserProfileId: 'land-cex-binary-v1',
    parserProfileVersion: cdcc ? CDCC_VERSION : V7_VERSION,
    approvalState: 'provisional',
    instrumentId: 'LAND',
    channelId: null,
    testId: null,
    testGuid: null,
    clientVersion: null,
    serverVersion: null,
    firmwareVersion: null,
    activeMassMg: mass !== null && mass > 0 ? mass * 1000 : null,
    remark,
    currentRangeMa,
    voltageRangeV: voltageRange,
    sourceTimeResolutionNs: 10_000_000n,
    programSteps,
  };
  return { records, metadata, warnings, layout: cdcc ? 'cdcc' : 'v7' };
}

/** Analysis steps: CDCC by step-start markers; V7 by phase and current, absorbing one-record blips. */
export function groupLandSteps(records: readonly LandRecord[]): LandStep[] {
  const steps: LandStep[] = [];
  for (let i = 0; i < records.length; i++) {
    const rec = records[i];
    const phase = landRecordPhase(rec);
    const s = steps.length > 0 ? steps[steps.length - 1] : null;
    if (rec.vendorStepId !== undefined) {
      if (rec.startsNewStepMarker || s === null) steps.push({ phase, records: [rec] });
      else s.records.push(rec);
      continue;
    }
    const next = i + 1 < records.length ? records[i + 1] : null;
    const current = landRecordCurrentA(rec);
    if (s !== null && s.phase !== 'rest' && phase !== s.phase && !rec.startsNewStepMarker && next !== null && landRecordPhase(next) === s.phase) {
      const last = s.records[s.records.length - 1];
      if (relativeDifference(landRecordCurrentA(last), landRecordCurrentA(next)) < 0.03) {
        s.records.push(rec);
        continue;
      }
    }
    let open = s === null || phase !== s.phase;
    if (!open && s !== null && s.phase !== 'rest') {
      const last = s.records[s.records.length - 1];
      const lastI = landRecordCurrentA(last);
      let split = true;
      if (relativeDifference(lastI, current) < 0.04) split = false;
      else if (!rec.startsNewStepMarker && s.records.length >= 2 && relativeDifference(landRecordCurrentA(s.records[s.records.length - 2]), current) < 0.03) split = false;
      else if (!rec.startsNewStepMarker && next !== null && landRecordPhase(next) === phase && relativeDifference(lastI, landRecordCurrentA(next)) < 0.03) split = false;
      open = split;
    }
    if (open) steps.push({ phase, records: [rec] });
    else s!.records.push(rec);
  }
  return steps;
}
