// Turns one cycler file into a canonical pulse dataset: recognises the format, runs its reader,
// maps the records onto exact integer time ticks with one sign convention, cuts them into
// analysis steps and fixes the result with its three digests. Pure: the normalisation worker
// and the main thread run this same code.
import { refuseUnsupportedChiTechnique } from '../../formats/chiTechnique';
import { parseBiologicMpt, isBiologicMptAscii, type BiologicMptRecord } from '../../formats/biologicMpt';
import { cyclerTabularRecordsOf, readCyclerTabularColumns, type CyclerTabularColumns, type CyclerTabularRecord } from '../../formats/cyclerTable';
import { isZipSignature, listZipEntries } from '../../formats/zipArchive';
import { decimalToTicksRounded, TIME_UNIT_NS, type ExactTimeUnit } from '../../shell/exactTime';
import { sha256Hex } from '../../shell/hash';
import { computeSourceRowId, computeSourceRowIdAt } from '../../shell/reproHashes';
import { bigintOf, buildNormalizationReceipt, finishDataset, secondsOf, secondsOfSafe, timeOrderWarnings } from './datasetAssembly';
import { normalizeNewareArchiveAs, normalizeStandaloneNdc, type NormalizedFile } from './newareCanonical';
import { parseLandCexToCanonical } from './landCanonical';
import type { CanonicalPulseDataset, CanonicalRow, CanonicalStepType, CyclerDatasetMetadata } from './types';
import { scanTimeOrder } from '../../formats/timeOrder';

export type { NormalizationReceipt, NormalizationReceiptTexts } from './datasetAssembly';

// ---- exact decimal alignment ----------------------------------------------------------------

const DECIMAL_RE = /^([+-]?)(?:(\d+)(?:\.(\d*))?|\.(\d+))(?:[eE]([+-]?\d+))?$/;

/** A decimal time text in nanoseconds if it is a whole number of them, else null. The text must
 *  already have passed decimalToTicksRounded (which validates it). */
function exactNanoseconds(text: string, unit: ExactTimeUnit): bigint | null {
  const m = DECIMAL_RE.exec(text.trim());
  if (!m) return null;
  const [, sign, intDigits, fracAfter, fracOnly, exp] = m;
  const fraction = fracOnly ?? fracAfter ?? '';
  const digits = ((intDigits ?? '') + fraction).replace(/^0+/, '');
  let c = digits === '' ? 0n : BigInt(digits);
  if (sign === '-') c = -c;
  const e = (exp === undefined ? 0 : Number(exp)) - fraction.length;
  const p = c * TIME_UNIT_NS[unit];
  if (e >= 0) return p * 10n ** BigInt(e);
  const d = 10n ** BigInt(-e);
  return p % d === 0n ? p / d : null;
}

/** A decimal time as a whole number of ticks; fails when it is not on a tick. */
export function alignDecimalToTicks(
  text: string,
  timeResolutionNs: bigint,
  unit: ExactTimeUnit,
  allowNegative: boolean,
): bigint {
  if (timeResolutionNs <= 0n) throw new Error('timeResolutionNs must be greater than zero');
  decimalToTicksRounded(text, unit); // validates the text with the shared error messages
  const ns = exactNanoseconds(text, unit);
  if (ns !== null && ns < 0n && !allowNegative) throw new Error('Elapsed time cannot be negative');
  if (ns === null || ns % timeResolutionNs !== 0n) {
    if (ns === null && text.trim().startsWith('-') && !allowNegative) throw new Error('Elapsed time cannot be negative');
    throw new Error(`Time value ${text} ${unit} is not aligned to a ${timeResolutionNs} ns tick`);
  }
  return ns / timeResolutionNs;
}

// ---- shared row assembly --------------------------------------------------------------------

interface RowSource {
  fileName: string;
  sourceFileHash: string;
  metadata: CyclerDatasetMetadata;
  sourceStream: string;
  sourceSheet: string | null;
  tick: bigint;
}

function makeRow(
  src: RowSource,
  position: bigint,
  elapsedTicks: bigint,
  stepTicks: bigint | null,
  values: Pick<
    CanonicalRow,
    | 'voltageV'
    | 'currentA'
    | 'temperatureC'
    | 'vendorStepId'
    | 'vendorStepType'
    | 'analysisStepId'
    | 'canonicalStepType'
    | 'chargeCapacityAh'
    | 'dischargeCapacityAh'
    | 'netCapacityAh'
  >,
): CanonicalRow {
  const channelId = src.metadata.channelId;
  return {
    sourceFileId: src.fileName,
    sourceFileHash: src.sourceFileHash,
    instrumentId: src.metadata.instrumentId,
    channelId,
    sourceStream: src.sourceStream,
    sourceSheet: src.sourceSheet,
    sourceRowIndex: position,
    sourceRecordSequence: position,
    parserVersion: src.metadata.parserProfileVersion,
    elapsedTimeTicks: elapsedTicks,
    stepElapsedTimeTicks: stepTicks,
    timeResolutionNs: src.tick,
    recordSequence: position,
    elapsedTimeS: secondsOf(elapsedTicks, src.tick),
    rowId: computeSourceRowId({
      sourceFileHash: src.sourceFileHash,
      channelId,
      sourceStream: src.sourceStream,
      sourceSheet: src.sourceSheet,
      sourceRowIndex: position,
      sourceRecordSequence: position,
    }),
    voltageV: values.voltageV,
    currentA: values.currentA,
    temperatureC: values.temperatureC,
    vendorStepId: values.vendorStepId,
    vendorStepType: values.vendorStepType,
    analysisStepId: values.analysisStepId,
    canonicalStepType: values.canonicalStepType,
    chargeCapacityAh: values.chargeCapacityAh,
    dischargeCapacityAh: values.dischargeCapacityAh,
    netCapacityAh: values.netCapacityAh,
  };
}

/** A row's time since its step's start; null when the start is unknown or later than the row
 *  (a time that ran backwards inside the step, which the time-order warning reports). */
function stepElapsedTicks(t: bigint, stepStart: bigint | null): bigint | null {
  if (stepStart === null) return null;
  const d = t - stepStart;
  return d < 0n ? null : d;
}

/** Where a new analysis step starts, from the record that opens it. */
function stepStartTick(
  tick: bigint,
  stepTicks: bigint | null,
  isFirst: boolean,
  previousTick: bigint | null,
): bigint | null {
  if (stepTicks !== null) {
    const start = tick - stepTicks;
    return start < 0n ? 0n : start;
  }
  if (isFirst || (previousTick !== null && previousTick === tick)) return tick;
  return null;
}

// ---- BioLogic -------------------------------------------------------------------------------

const TICK_CANDIDATES = [1_000_000_000n, 1_000_000n, 1_000n, 1n];

function chooseBiologicTicks(records: readonly BiologicMptRecord[]): {
  tick: bigint;
  times: bigint[];
  stepTimes: (bigint | null)[];
  rounded: boolean;
} {
  const stepTexts = records.map((r) =>
    r.stepTimeS !== null && Number.isFinite(r.stepTimeS) && r.stepTimeS >= 0 ? String(r.stepTimeS) : null,
  );
  // Each value's exact nanoseconds (null when it has sub-nanosecond digits); validate first.
  const timeNs: (bigint | null)[] = records.map((r) => {
    decimalToTicksRounded(r.timeRaw, r.timeUnit);
    return exactNanoseconds(r.timeRaw, r.timeUnit);
  });
  const stepNs: (bigint | null | undefined)[] = stepTexts.map((t) => (t === null ? undefined : exactNanoseconds(t, 's')));
  const allExact = timeNs.every((v) => v !== null) && stepNs.every((v) => v !== null);
  if (allExact) {
    for (const tick of TICK_CANDIDATES) {
      const fits = (v: bigint | null | undefined) => v === undefined || (v as bigint) % tick === 0n;
      if (timeNs.every(fits) && stepNs.every(fits)) {
        return {
          tick,
          times: timeNs.map((v) => (v as bigint) / tick),
          stepTimes: stepNs.map((v) => (v === undefined ? null : (v as bigint) / tick)),
          rounded: false,
        };
      }
    }
  }
  return {
    tick: 1n,
    times: records.map((r) => decimalToTicksRounded(r.timeRaw, r.timeUnit)),
    stepTimes: stepTexts.map((t) => (t === null ? null : decimalToTicksRounded(t, 's'))),
    rounded: true,
  };
}

type Polarity = 'charge' | 'discharge' | 'rest';

const BIOLOGIC_STEP_TYPE: Record<Polarity, string> = { rest: 'Rest', charge: 'CC_Chg', discharge: 'CC_DChg' };

export function normalizeBiologicMpt(bytes: Uint8Array, fileName: string): CanonicalPulseDataset {
  const sourceFileHash = sha256Hex(bytes);
  const { records, metadata: readerMeta, warnings: readerWarnings } = parseBiologicMpt(bytes);
  const warnings = [...readerWarnings];
  const { tick, times, stepTimes, rounded } = chooseBiologicTicks(records);
  if (rounded) warnings.push('BioLogic time/s values contained sub-nanosecond digits and were rounded to 1 ns ticks.');
  const metadata: CyclerDatasetMetadata = { ...readerMeta, sourceTimeResolutionNs: tick };
  const hasNs = records.some((r) => r.ns !== null);
  const src: RowSource = {
    fileName,
    sourceFileHash,
    metadata,
    sourceStream: 'biologic:mpt:ascii',
    sourceSheet: null,
    tick,
  };
  // Rows stay in file order; elapsed times count from the earliest time, so none is negative.
  const scan = scanTimeOrder(times.length, (i) => times[i]);
  warnings.push(...timeOrderWarnings(scan, tick, { subject: 'Time', noun: 'data row' }, (i) => i + 1));
  const origin = scan.earliest;
  const rows: CanonicalRow[] = new Array(records.length);
  let counter = -1;
  let stepNs: number | null = null;
  let stepPolarity: Polarity | null = null;
  let stepStart: bigint | null = null;
  let chargeTotal = 0;
  let dischargeTotal = 0;
  let lastNet: number | null = null;
  for (let i = 0; i < records.length; i++) {
    const rec = records[i];
    const t = times[i];
    const st = stepTimes[i];
    const polarity: Polarity =
      rec.mode === 3 || Math.abs(rec.currentA) <= 0.000000001 ? 'rest' : rec.currentA > 0 ? 'charge' : 'discharge';
    const prevStepTime = i > 0 ? stepTimes[i - 1] : null;
    const opens =
      i === 0 ||
      rec.ns !== stepNs ||
      polarity !== stepPolarity ||
      (st !== null && prevStepTime !== null && st < prevStepTime);
    if (opens) {
      counter += 1;
      stepNs = rec.ns;
      stepPolarity = polarity;
      stepStart = stepStartTick(t, st, i === 0, i > 0 ? times[i - 1] : null);
    }
    let charge: number | null = null;
    let discharge: number | null = null;
    let net: number | null = null;
    if (rec.qChargeAh !== null || rec.qDischargeAh !== null) {
      charge = rec.qChargeAh ?? 0;
      discharge = rec.qDischargeAh ?? 0;
      net = rec.qNetAh ?? charge - discharge;
    } else if (rec.qNetAh !== null) {
      const q = rec.qNetAh;
      if (lastNet === null) {
        if (q > 0) chargeTotal = q;
        else if (q < 0) dischargeTotal = -q;
      } else if (q > lastNet) chargeTotal += q - lastNet;
      else if (q < lastNet) dischargeTotal += lastNet - q;
      lastNet = q;
      charge = chargeTotal;
      discharge = dischargeTotal;
      net = q;
    }
    rows[i] = makeRow(src, BigInt(i), t - origin, stepElapsedTicks(t, stepStart), {
      voltageV: rec.voltageV,
      currentA: polarity === 'rest' ? 0 : rec.currentA,
      temperatureC: rec.temperatureC,
      vendorStepId: hasNs && rec.ns !== null ? String(rec.ns) : String(counter),
      vendorStepType: BIOLOGIC_STEP_TYPE[polarity],
      analysisStepId: 'biologic-step-' + counter,
      canonicalStepType: polarity,
      chargeCapacityAh: charge,
      dischargeCapacityAh: discharge,
      netCapacityAh: net,
    });
  }
  const receipt = buildNormalizationReceipt(sourceFileHash, metadata, {
    unitEvidence: {
      voltage: 'BioLogic EC-Lab Ewe/V or Ecell/V column imported directly in V (or mV scaled by 1e-3).',
      current: 'BioLogic EC-Lab current column ({I}/mA, I/mA, I/A, I/uA) scaled to A.',
      capacity: 'BioLogic Q charge/Q discharge/(Q-Qo) scaled from mAh to Ah when present.',
    },
    signEvidence:
      'BioLogic EC-Lab signed current preserved: positive is charge, negative is discharge, |I| <= 1e-9 A is rest.',
    timeEvidence: `BioLogic time column parsed with exact ${tick} ns integer tick resolution.`,
    capacityEvidence: 'Vendor capacity columns retained separately when present.',
  });
  return finishDataset(rows, metadata, sourceFileHash, receipt, warnings);
}

// ---- cycler tables --------------------------------------------------------------------------

const TABLE_STEP_TYPE: Record<CanonicalStepType, string> = {
  rest: 'Rest',
  discharge: 'CC_DChg',
  charge: 'CC_Chg',
  unknown: 'CC_Chg',
};

/**
 * Whether a table without step columns starts a new step between two records: the current keeps
 * its sign but its magnitude changes at least 1.5-fold (both above 1 nA).
 */
function currentJumpOpensStep(previousA: number, currentA: number): boolean {
  const a = Math.abs(previousA);
  const b = Math.abs(currentA);
  return Math.sign(previousA) === Math.sign(currentA) && a > 0.000000001 && b > 0.000000001 && Math.max(a, b) >= 1.5 * Math.min(a, b);
}

/** Table records to rows in big-integer time arithmetic (any time values). */
function tableRowsInBigIntegers(records: readonly CyclerTabularRecord[], src: RowSource): CanonicalRow[] {
  const tick = src.tick;
  // Rows stay in file order; elapsed times count from the earliest time (the reader warns when
  // a time falls below the first).
  let origin = records[0].timeNs / tick;
  for (const r of records) if (r.timeNs / tick < origin) origin = r.timeNs / tick;
  const rows: CanonicalRow[] = new Array(records.length);
  let counter = -1;
  let stepId: string | null = null;
  let stepType: string | null = null;
  let stepStart: bigint | null = null;
  for (let i = 0; i < records.length; i++) {
    const rec = records[i];
    const t = rec.timeNs / tick;
    const st = rec.stepTimeNs === null ? null : rec.stepTimeNs / tick;
    const prev = i > 0 ? records[i - 1] : null;
    let opens =
      i === 0 ||
      rec.vendorStepId !== stepId ||
      rec.canonicalStepType !== stepType ||
      (st !== null && prev !== null && prev.stepTimeNs !== null && rec.stepTimeNs! < prev.stepTimeNs);
    if (
      !opens &&
      prev !== null &&
      rec.vendorStepId === null &&
      rec.stepTimeNs === null &&
      rec.canonicalStepType !== 'rest'
    ) {
      if (currentJumpOpensStep(prev.currentA, rec.currentA)) opens = true;
    }
    if (opens) {
      counter += 1;
      stepId = rec.vendorStepId;
      stepType = rec.canonicalStepType;
      stepStart = stepStartTick(t, st, i === 0, prev === null ? null : prev.timeNs / tick);
    }
    const charge = rec.chargeCapacityAh;
    const discharge = rec.dischargeCapacityAh;
    rows[i] = makeRow(src, BigInt(i), t - origin, stepElapsedTicks(t, stepStart), {
      voltageV: rec.voltageV,
      currentA: rec.currentA,
      temperatureC: rec.temperatureC,
      vendorStepId: rec.vendorStepId ?? String(counter),
      vendorStepType: rec.vendorStepType ?? TABLE_STEP_TYPE[rec.canonicalStepType],
      analysisStepId: 'tabular-step-' + counter,
      canonicalStepType: rec.canonicalStepType,
      chargeCapacityAh: charge,
      dischargeCapacityAh: discharge,
      netCapacityAh: charge === null && discharge === null ? null : (charge ?? 0) - (discharge ?? 0),
    });
  }
  return rows;
}

/**
 * The same rows as tableRowsInBigIntegers, computed in safe integers; null when a time value,
 * its tick count or a difference of tick counts is not a safe integer (the caller then uses the
 * big-integer version).
 */
function tableRowsInSafeIntegers(cols: CyclerTabularColumns, src: RowSource): CanonicalRow[] | null {
  if (cols.bigTimeNs !== null) return null;
  const n = cols.length;
  const tick = src.tick;
  const tickNs = Number(tick);
  if (!Number.isSafeInteger(tickNs)) return null;
  // Tick counts of every time (NaN: no step time); the tick divides every time exactly.
  const T = new Float64Array(n);
  const S = new Float64Array(n);
  const timeNs = cols.timeNs;
  const stepTimeNs = cols.stepTimeNs;
  let origin = Infinity; // the earliest tick count: no elapsed time is negative
  for (let i = 0; i < n; i++) {
    const t = timeNs[i];
    if (!Number.isSafeInteger(t) || t % tickNs !== 0) return null;
    T[i] = t / tickNs;
    if (T[i] < origin) origin = T[i];
    const st = stepTimeNs[i];
    if (st !== st) S[i] = NaN;
    else {
      if (!Number.isSafeInteger(st) || st % tickNs !== 0) return null;
      S[i] = st / tickNs;
    }
  }
  const { vendorStepId: vendorStepIds, vendorStepType: vendorStepTypes, canonicalStepType: kinds, currentA: currents } = cols;
  const channelId = src.metadata.channelId;
  const rows: CanonicalRow[] = new Array(n);
  let counter = -1;
  let stepId: string | null = null;
  let stepType: string | null = null;
  let stepStart = NaN; // NaN: unknown
  let counterText = '';
  let analysisStepId = '';
  for (let i = 0; i < n; i++) {
    const t = T[i];
    const st = S[i];
    const vendorStepId = vendorStepIds[i];
    const kind = kinds[i];
    const currentA = currents[i];
    let opens =
      i === 0 ||
      vendorStepId !== stepId ||
      kind !== stepType ||
      (st === st && S[i - 1] === S[i - 1] && st < S[i - 1]);
    if (!opens && vendorStepId === null && st !== st && kind !== 'rest') {
      if (currentJumpOpensStep(currents[i - 1], currentA)) opens = true;
    }
    if (opens) {
      counter += 1;
      stepId = vendorStepId;
      stepType = kind;
      counterText = String(counter);
      analysisStepId = 'tabular-step-' + counter;
      // Where the step starts, from the record that opens it (stepStartTick in tick counts).
      if (st === st) {
        const start = t - st;
        stepStart = start < 0 ? 0 : start;
      } else if (i === 0 || T[i - 1] === t) stepStart = t;
      else stepStart = NaN;
    }
    const elapsed = t - origin;
    const stepElapsed = t - stepStart; // NaN when the step start is unknown
    if (!Number.isSafeInteger(elapsed) || (stepStart === stepStart && !Number.isSafeInteger(stepElapsed))) return null;
    const elapsedBig = BigInt(elapsed);
    const position = BigInt(i);
    const chargeValue = cols.chargeCapacityAh[i];
    const dischargeValue = cols.dischargeCapacityAh[i];
    const temperature = cols.temperatureC[i];
    const charge = chargeValue === chargeValue ? chargeValue : null;
    const discharge = dischargeValue === dischargeValue ? dischargeValue : null;
    const vendorStepType = vendorStepTypes[i];
    rows[i] = {
      sourceFileId: src.fileName,
      sourceFileHash: src.sourceFileHash,
      instrumentId: src.metadata.instrumentId,
      channelId,
      sourceStream: src.sourceStream,
      sourceSheet: src.sourceSheet,
      sourceRowIndex: position,
      sourceRecordSequence: position,
      parserVersion: src.metadata.parserProfileVersion,
      elapsedTimeTicks: elapsedBig,
      stepElapsedTimeTicks: stepStart === stepStart && stepElapsed >= 0 ? bigintOf(stepElapsed) : null,
      timeResolutionNs: tick,
      recordSequence: position,
      elapsedTimeS: secondsOfSafe(elapsed, tickNs, elapsedBig, tick),
      rowId: computeSourceRowIdAt(src.sourceFileHash, channelId, src.sourceStream, src.sourceSheet, i),
      voltageV: cols.voltageV[i],
      currentA,
      temperatureC: temperature === temperature ? temperature : null,
      vendorStepId: vendorStepId ?? counterText,
      vendorStepType: vendorStepType ?? TABLE_STEP_TYPE[kind],
      analysisStepId,
      canonicalStepType: kind,
      chargeCapacityAh: charge,
      dischargeCapacityAh: discharge,
      netCapacityAh: charge === null && discharge === null ? null : (charge ?? 0) - (discharge ?? 0),
    };
  }
  return rows;
}

/**
 * A table whose only capacity column is the vendor's generic per-step "Capacity" gives a counter on
 * charge rows (as charge) and on discharge rows (as discharge), none on rest rows. A rest step
 * moves no charge: its rows hold the counter where a rest leaves it, at the start of its own step
 * (0 charge, 0 discharge), as the vendor's binary files write them. Only for that layout: every
 * active step's counter starts from zero, and no rest row carries a counter of its own.
 */
export function restRowsHoldStepCounters(rows: CanonicalRow[]): CanonicalRow[] {
  const own = (r: CanonicalRow) => (r.canonicalStepType === 'charge' ? r.chargeCapacityAh : r.canonicalStepType === 'discharge' ? r.dischargeCapacityAh : null);
  let anyActiveCounter = false;
  let largest = 0;
  for (const r of rows) {
    if (r.canonicalStepType === 'rest') {
      if (r.chargeCapacityAh !== null || r.dischargeCapacityAh !== null) return rows;
      continue;
    }
    const v = own(r);
    if (v !== null) {
      anyActiveCounter = true;
      if (Math.abs(v) > largest) largest = Math.abs(v);
    }
  }
  if (!anyActiveCounter) return rows;
  // Per step: the first counted record of every active step lies at zero (within 1 % of the largest).
  const noise = Math.max(1e-12, 0.01 * largest);
  for (let i = 0; i < rows.length; i++) {
    const r = rows[i];
    if (r.canonicalStepType === 'rest' || (i > 0 && rows[i - 1].analysisStepId === r.analysisStepId)) continue;
    const v = own(r);
    if (v !== null && Math.abs(v) > noise) return rows;
  }
  return rows.map((r) =>
    r.canonicalStepType === 'rest' && r.chargeCapacityAh === null && r.dischargeCapacityAh === null
      ? { ...r, chargeCapacityAh: 0, dischargeCapacityAh: 0, netCapacityAh: 0 }
      : r,
  );
}

export function normalizeCyclerTable(bytes: Uint8Array, fileName: string): CanonicalPulseDataset {
  // The table first: a refusal (a file over the table budget) comes before hashing all of it.
  const table = readCyclerTabularColumns(bytes, fileName);
  const sourceFileHash = sha256Hex(bytes);
  const { columns, metadata } = table;
  const tick = table.timeResolutionNs;
  const src: RowSource = {
    fileName,
    sourceFileHash,
    metadata,
    sourceStream: 'tabular:' + table.sourceFormat,
    sourceSheet: table.sourceSheet,
    tick,
  };
  const rows = restRowsHoldStepCounters(tableRowsInSafeIntegers(columns, src) ?? tableRowsInBigIntegers(cyclerTabularRecordsOf(columns), src));
  const receipt = buildNormalizationReceipt(sourceFileHash, metadata, {
    unitEvidence: {
      voltage: 'Tabular voltage column normalized to V (mV scaled by 1e-3).',
      current: 'Tabular current column normalized to A (mA by 1e-3, uA by 1e-6).',
      capacity: 'Tabular capacity columns normalized to Ah when present.',
    },
    signEvidence: 'Current polarity normalized against Step Type (discharge -> negative, charge -> positive, rest/OCV -> 0).',
    timeEvidence: `Tabular timestamps parsed to exact ${tick} ns integer ticks.`,
    capacityEvidence: 'Charge/discharge capacity columns preserved separately when present.',
  });
  return finishDataset(rows, metadata, sourceFileHash, receipt, [...table.warnings]);
}

// ---- recognition ----------------------------------------------------------------------------

const LAND_MAGIC = [0x10, 0x11, 0x09, 0x88];

function zipHoldsWorkbook(bytes: Uint8Array): boolean {
  try {
    return listZipEntries(bytes).some((e) => e.name.replace(/^\/+/, '').toLowerCase() === 'xl/workbook.xml');
  } catch {
    return false;
  }
}

/** A file's bytes to its canonical dataset (rows as objects), or an error text. */
export function normalizeCyclerFile(bytes: Uint8Array, fileName: string): CanonicalPulseDataset {
  return normalizeCyclerFileAs(bytes, fileName, false).canonical;
}

/**
 * The worker's one entry: normalizeCyclerFile, with the rows packed straight from the reader
 * where it holds them as columns (Neware archives); other files come as rows, packed by the
 * caller as before.
 */
export function normalizeCyclerFileForTransfer(bytes: Uint8Array, fileName: string): NormalizedFile {
  return normalizeCyclerFileAs(bytes, fileName, true);
}

function normalizeCyclerFileAs(bytes: Uint8Array, fileName: string, packed: boolean): NormalizedFile {
  const rows = (canonical: CanonicalPulseDataset): NormalizedFile => ({ canonical, packed: null });
  const neware = () => normalizeNewareArchiveAs(bytes, fileName, packed);
  const name = fileName.toLowerCase();
  if ((bytes.length >= 4 && LAND_MAGIC.every((b, i) => bytes[i] === b)) || name.endsWith('.cex')) {
    return rows(parseLandCexToCanonical(bytes, fileName));
  }
  if (isBiologicMptAscii(bytes) || name.endsWith('.mpt')) return rows(normalizeBiologicMpt(bytes, fileName));
  const zip = isZipSignature(bytes);
  if (name.endsWith('.ndc')) return zip ? neware() : rows(normalizeStandaloneNdc(bytes, fileName));
  if (name.endsWith('.ndax')) {
    if (!zip) throw new Error(`neware_ndax_invalid_zip_header: ${fileName} 不是有效的 .ndax ZIP 归档文件。`);
    return neware();
  }
  if (name.endsWith('.xlsx')) return rows(normalizeCyclerTable(bytes, fileName));
  if (zip) return zipHoldsWorkbook(bytes) ? rows(normalizeCyclerTable(bytes, fileName)) : neware();
  if (name.endsWith('.csv') || name.endsWith('.txt') || name.endsWith('.tsv')) {
    refuseUnsupportedChiTechnique(bytes, '脉冲工作台', fileName, (m) => {
      throw new Error(m);
    });
    return rows(normalizeCyclerTable(bytes, fileName));
  }
  return neware();
}
