// CH Instruments binaries: a cheap technique sniff over the first bytes, and the reader of CV,
// LSV and Tafel files. Those files store only the currents; every sample's potential is
// rebuilt from the sweep program (vertices, scan rate, sample interval) in the parameter block.
import { refuse, roundDecimals } from './text';

export type ChiTechnique = 'eis' | 'cp' | 'tafel' | 'lsv' | 'cv' | 'other_chi';
export type ChiCurrentPolarity = 'iupac_anodic_pos' | 'polarographic_cathodic_pos';

export interface ChiVoltammetryPoint {
  potentialV: number;
  currentA: number;
  timeS: number;
  segmentIndex: number;
}

export interface ChiVoltammetryScan {
  technique: 'cv' | 'lsv' | 'tafel';
  currentPolarity: ChiCurrentPolarity;
  headerByteLength: number;
  eInitV: number;
  eFinalV: number;
  eHighV: number;
  eLowV: number;
  scanRateVs: number;
  scanRateMvPerS: number;
  sampleIntervalV: number;
  sweepSegments: number;
  initPn: 0 | 1;
  points: ChiVoltammetryPoint[];
}

export const CHI_MIN_FILE_BYTES = 1296;
const NOMINAL_DATA_OFFSET = 1376;
const SMALLEST_DATA_START = 1280;
const DEFAULT_BASE = 69;
const MAX_POINTS = 5_000_000;

// Offsets inside the parameter block.
const OFF = {
  polarity: 364,
  n1: 420,
  zero: 424,
  n2: 428,
  year: 432,
  initDirection: 472,
  segments: 476,
  eInit: 776,
  eFinal: 780,
  eHigh: 784,
  eLow: 788,
  scanRate: 792,
  segmentsTafel: 800,
  segmentsCv: 804,
  sampleInterval: 808,
} as const;

/** Bytes 32–126 as their ASCII characters, every other byte as a blank. */
function asciiWindow(bytes: Uint8Array, from: number, to: number): string {
  const end = Math.min(bytes.length, to);
  let s = '';
  for (let i = from; i < end; i++) {
    const b = bytes[i];
    s += b >= 32 && b <= 126 ? String.fromCharCode(b) : ' ';
  }
  return s;
}

function view(bytes: Uint8Array): DataView {
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

function u32(bytes: Uint8Array, dv: DataView, pos: number): number {
  return pos >= 0 && pos + 4 <= bytes.length ? dv.getUint32(pos, true) : 0;
}

/** Six significant digits; ±0 → 0; non-finite → NaN. */
export function roundToSixSignificant(x: number): number {
  if (!Number.isFinite(x)) return NaN;
  if (x === 0) return 0;
  return Number(x.toPrecision(6));
}

/** Which technique a CH Instruments binary records, or null when the bytes are no such binary. */
export function detectChiTechnique(bytes: Uint8Array): ChiTechnique | null {
  if (bytes.length < 32) return null;
  if ((bytes[0] === 0xff && bytes[1] === 0xfe) || (bytes[0] === 0xfe && bytes[1] === 0xff)) return null;
  let zeros = 0;
  for (let i = 0; i < 16; i++) if (bytes[i] === 0) zeros++;
  if (zeros < 2) return null;
  const n = view(bytes).getUint32(4, true);
  const tagged = n >= 2 && n <= 12 && bytes[8] >= 65 && bytes[8] <= 90 && bytes[9] >= 48 && bytes[9] <= 90;
  const starts0200 = bytes[0] === 2 && bytes[1] === 0;
  const head = asciiWindow(bytes, 0, 120).toLowerCase();
  const phrases = ['cyclic voltammetry', 'linear sweep voltammetry', 'tafel plot', 'a.c. impedance', 'chronopotentiometry'];
  const names = phrases.some((p) => head.includes(p));
  if (!tagged && !starts0200 && !names) return null;
  const s = (tagged ? asciiWindow(bytes, 8, 8 + n) : asciiWindow(bytes, 8, 14)).trim().toUpperCase();
  if (head.includes('a.c. impedance') || s === 'IMP' || s.startsWith('IMP ')) return 'eis';
  if (head.includes('chronopotentiometry') || s === 'CP' || s.startsWith('CP ')) return 'cp';
  if (head.includes('tafel plot') || s.startsWith('TAF') || s === 'TP') return 'tafel';
  if (head.includes('linear sweep voltammetry') || s === 'LSV' || s.startsWith('LSV ')) return 'lsv';
  if (head.includes('cyclic voltammetry') || s === 'CV' || s.startsWith('CV ')) return 'cv';
  if (head.includes('voltammetry') || head.includes('chrono') || tagged) return 'other_chi';
  return null;
}

export function isChiCvBinary(bytes: Uint8Array): boolean {
  return bytes.length >= CHI_MIN_FILE_BYTES && detectChiTechnique(bytes) === 'cv';
}

export function isChiSweepBinary(bytes: Uint8Array): boolean {
  if (bytes.length < CHI_MIN_FILE_BYTES) return false;
  const t = detectChiTechnique(bytes);
  return t === 'lsv' || t === 'tafel';
}

const MARKER = [0x71, 0x30, 0x39, 0x32, 0x34]; // "q0924"

/** The parameter-block base: after the "q0924" marker, else from the count-and-date record, else 69. */
function locateChiParameterBlock(bytes: Uint8Array, dv: DataView): number {
  const size = bytes.length;
  let pos = 4;
  for (let k = 0; k < 14 && pos + 4 <= size; k++) {
    const len = dv.getUint32(pos, true);
    if (len > 2048 || pos + 4 + len > size) break;
    const after = pos + 4 + len;
    if (len === 5 && MARKER.every((b, j) => bytes[pos + 4 + j] === b) && after + NOMINAL_DATA_OFFSET <= size) return after;
    pos = after;
  }
  const lastScan = Math.min(1024, size - NOMINAL_DATA_OFFSET - 9);
  for (let p = 24; p <= lastScan; p++) {
    if (bytes[p] === 5 && bytes[p + 1] === 0 && bytes[p + 2] === 0 && bytes[p + 3] === 0 && MARKER.every((b, j) => bytes[p + 4 + j] === b)) {
      return p + 9;
    }
  }
  const lastRecord = Math.min(1312, size - 36);
  for (let p = 444; p <= lastRecord; p++) {
    const c = dv.getUint32(p, true);
    if (c < 4 || c > MAX_POINTS) continue;
    if (dv.getUint32(p + 4, true) !== 0) continue;
    const c2 = dv.getUint32(p + 8, true);
    if (!(c2 === c || (c2 >= 4 && c2 <= c))) continue;
    const year = dv.getUint32(p + 12, true);
    const month = dv.getUint32(p + 16, true);
    const day = dv.getUint32(p + 20, true);
    const hour = dv.getUint32(p + 24, true);
    const minute = dv.getUint32(p + 28, true);
    const second = dv.getUint32(p + 32, true);
    if (year < 1995 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31) continue;
    if (hour > 23 || minute > 59 || second > 59) continue;
    const base = p - 420;
    if (base >= 24 && base + NOMINAL_DATA_OFFSET <= size) return base;
  }
  return DEFAULT_BASE;
}

function resolveChiDataRegion(size: number, nominalStart: number, n1: number, n2: number): { start: number; count: number } | null {
  const preferred = n2 >= 4 && (n1 === 0 || n2 <= n1) ? n2 : n1;
  if (n1 >= 4 && nominalStart + 4 * n1 === size) return { start: nominalStart, count: Math.min(n1, Math.max(4, preferred)) };
  if (n2 >= 4 && nominalStart + 4 * n2 === size) return { start: nominalStart, count: n2 };
  for (const count of [n1, n2]) {
    if (count < 4 || count > MAX_POINTS || size < SMALLEST_DATA_START + 4 * count) continue;
    const start = size - 4 * count;
    if (start >= SMALLEST_DATA_START && start <= Math.max(2048, nominalStart + 512)) {
      return { start, count: Math.min(count, Math.max(4, preferred)) };
    }
  }
  return null;
}

/** Reads a CH Instruments CV, LSV or Tafel binary; throws the refusal text (ending with the name). */
export function parseChiVoltammetryBin(bytes: Uint8Array, fileName = 'unnamed_chi.bin'): ChiVoltammetryScan {
  const size = bytes.length;
  const technique = detectChiTechnique(bytes);
  if (technique === 'eis') refuse(`该 CHI .bin 文件为交流阻抗谱 (IMP)，请切换至阻抗工作台导入: ${fileName}`);
  if (technique === 'cp') refuse(`该 CHI .bin 文件为恒流计时电位/脉冲曲线 (CP)，请切换至脉冲或恒流工作台导入: ${fileName}`);
  if (technique !== 'cv' && technique !== 'lsv' && technique !== 'tafel') {
    refuse(`未能识别 CHI 伏安二进制文件头 (仅支持 CHI CV / LSV / Tafel .bin，或请在 CHI 软件中另存为 .txt/.csv): ${fileName}`);
  }
  if (size < CHI_MIN_FILE_BYTES) refuse(`CHI .bin 文件头不完整或已截断 (${size} 字节 < 1296 字节): ${fileName}`);

  const dv = view(bytes);
  const base = locateChiParameterBlock(bytes, dv);
  const f32 = (off: number): number => {
    const p = base + off;
    return p + 4 <= size ? roundToSixSignificant(dv.getFloat32(p, true)) : NaN;
  };
  const n1 = u32(bytes, dv, base + OFF.n1);
  const n2 = u32(bytes, dv, base + OFF.n2);
  const nominalStart = base + NOMINAL_DATA_OFFSET;
  const region = resolveChiDataRegion(size, nominalStart, n1, n2);
  if (!region) refuse(`CHI 二进制 .bin 数据区长度校验未通过 (文件大小 ${size} B, 声明点数 ${n1}/${n2}): ${fileName}`);

  const polarityFlag = u32(bytes, dv, base + OFF.polarity);
  const year = u32(bytes, dv, base + OFF.year);
  const initPn: 0 | 1 = dv.getInt32(base + OFF.initDirection, true) === 1 ? 1 : 0;
  const segU32 = u32(bytes, dv, base + OFF.segments);
  const eInit = f32(OFF.eInit);
  const eFinal = f32(OFF.eFinal);
  let eHigh = f32(OFF.eHigh);
  let eLow = f32(OFF.eLow);
  const v = f32(OFF.scanRate);
  const S = f32(OFF.sampleInterval);

  let segments: number;
  if (technique === 'lsv') segments = 1;
  else {
    const limit = technique === 'tafel' ? 20 : 20_000;
    const asFloat = Math.round(f32(technique === 'tafel' ? OFF.segmentsTafel : OFF.segmentsCv));
    if (segU32 >= 1 && segU32 <= limit) segments = segU32;
    else if (asFloat >= 1 && asFloat <= limit) segments = asFloat;
    else segments = technique === 'tafel' ? 1 : 2;
  }

  if (!(Number.isFinite(S) && S > 0 && S <= 2.5)) refuse(`CHI .bin 采样电位步长异常 (Sample Interval = ${S} V): ${fileName}`);
  if (!(Number.isFinite(v) && v > 0 && v <= 100_000)) refuse(`CHI .bin 扫描速率异常 (Scan Rate = ${v} V/s): ${fileName}`);

  if (technique !== 'cv') {
    const hi = Math.max(eInit, eFinal);
    const lo = Math.min(eInit, eFinal);
    if (!Number.isFinite(eHigh) || eHigh < hi) eHigh = hi;
    if (!Number.isFinite(eLow) || eLow > lo) eLow = lo;
  }
  if (!(Number.isFinite(eInit) && Number.isFinite(eHigh) && Number.isFinite(eLow) && eHigh >= eLow - 1e-6)) {
    refuse(`CHI .bin 扫描电位窗口异常 (Init=${eInit}, High=${eHigh}, Low=${eLow} V): ${fileName}`);
  }

  const fromPn = initPn === 1 ? -1 : 1;
  let d: number;
  if (technique !== 'cv') {
    d = Number.isFinite(eFinal) && Math.abs(eFinal - eInit) > 1e-7 ? (eFinal > eInit ? 1 : -1) : fromPn;
  } else {
    const open = eHigh > eLow + 1e-7;
    if (open && eInit >= eHigh - 1e-6) d = -1;
    else if (open && eInit <= eLow + 1e-6) d = 1;
    else d = fromPn;
  }

  const count = region.count;
  const dt = S / v;
  const points: ChiVoltammetryPoint[] = [];
  let E = eInit;
  let elapsed = 0;
  let i = 0;
  let j = 0;
  const maxSegments = Math.max(segments + 8, 64);
  let dataPos = region.start;
  while (i < count && j < maxSegments) {
    const r = count - i;
    let target: number;
    if (technique === 'lsv' || (technique === 'tafel' && segments <= 1)) {
      target = Number.isFinite(eFinal) && Math.abs(eFinal - E) > 1e-7 ? eFinal : E + d * r * S;
    } else if (technique === 'tafel') {
      target = j % 2 === 0 ? eFinal : eInit;
    } else if (j === segments - 1 && Number.isFinite(eFinal) && Math.abs(Math.round(Math.abs(eFinal - E) / S) - r) <= 1) {
      target = eFinal;
    } else {
      target = d > 0 ? eHigh : eLow;
      if (Math.abs(E - target) <= 1e-7) {
        d = -d;
        target = d > 0 ? eHigh : eLow;
      }
    }
    const dist = Math.abs(target - E);
    const k = dist > 1e-9 ? Math.max(1, Math.round(dist / S)) : r;
    for (let m = 1; m <= k && i < count; m++) {
      const current = dv.getFloat32(dataPos, true);
      dataPos += 4;
      elapsed += dt;
      if (Number.isFinite(current)) {
        points.push({
          potentialV: roundDecimals(E + d * m * S, 7),
          currentA: current,
          timeS: roundDecimals(elapsed, 7),
          segmentIndex: j,
        });
      }
      i++;
    }
    E = roundDecimals(E + d * Math.min(k, count) * S, 7);
    d = -d;
    j++;
  }
  if (points.length < 4) refuse(`CHI .bin 有效电流采样点不足 (< 4): ${fileName}`);

  let polarity: ChiCurrentPolarity =
    polarityFlag === 1
      ? 'polarographic_cathodic_pos'
      : polarityFlag === 0 && year >= 1995 && year <= 2100
        ? 'iupac_anodic_pos'
        : 'polarographic_cathodic_pos';
  if (technique === 'tafel') {
    const seg0 = points.filter((p) => p.segmentIndex === 0).sort((a, b) => a.potentialV - b.potentialV);
    if (seg0.length >= 12) {
      const n = Math.max(3, Math.floor(0.2 * seg0.length));
      let low = 0;
      let high = 0;
      for (let q = 0; q < n; q++) {
        low += seg0[q].currentA;
        high += seg0[seg0.length - 1 - q].currentA;
      }
      low /= n;
      high /= n;
      if (low < -1e-12 && high > 1e-12) polarity = 'iupac_anodic_pos';
      else if (low > 1e-12 && high < -1e-12) polarity = 'polarographic_cathodic_pos';
    }
  }

  return {
    technique,
    currentPolarity: polarity,
    headerByteLength: region.start,
    eInitV: eInit,
    eFinalV: eFinal,
    eHighV: eHigh,
    eLowV: eLow,
    scanRateVs: v,
    scanRateMvPerS: roundToSixSignificant(v * 1000),
    sampleIntervalV: S,
    sweepSegments: segments,
    initPn,
    points,
  };
}
