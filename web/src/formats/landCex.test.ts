// LAND .cex has no public sample file: every file here is synthetic, built by the generators
// below from the documented byte layouts (V7 and CDCC), and read back.
import { describe, expect, it } from 'vitest';
import { parseLandCexToCanonical } from '../pulse/canonical/landCanonical';
import { groupLandSteps, readLandCexRecords } from './landCex';

interface Rec {
  tick: number;
  v: number; // voltage count
  i: number; // raw current code
  cap?: number;
  energy?: number;
}
interface Marker {
  value?: number;
  kind: number;
  step?: number; // u16 at +6
  mode?: number; // u8 at +8
  b9?: number; // u8 at +9
}
interface Item {
  marker: Marker;
  records?: Rec[];
  tail?: number; // extra bytes after the records (a partial record)
}
interface ProgramSpec {
  steps: { mode: number; intervalMs: number; params: [number, number][] }[];
}
interface LandSpec {
  cdcc?: boolean;
  voltageRange?: number;
  mass?: number;
  text?: string;
  gitt?: [number, number, number];
  slots?: [number, number, number, number]; // mA, 0 = undefined
  program?: ProgramSpec;
  items: Item[];
}

const PLAIN = 0xffffcccc;
const START = 0xffffcccd;

function landFile(spec: LandSpec): Uint8Array {
  const parts: Uint8Array[] = [];
  const header = new Uint8Array(1024);
  const hv = new DataView(header.buffer);
  header.set([0x10, 0x11, 0x09, 0x88], 0);
  header[24] = spec.voltageRange ?? 5;
  if (spec.mass !== undefined) hv.setFloat32(28, spec.mass, true);
  if (spec.gitt) {
    hv.setFloat32(572, spec.gitt[0], true);
    hv.setFloat32(628, spec.gitt[1], true);
    hv.setFloat32(660, spec.gitt[2], true);
  }
  if (spec.text) header.set(new TextEncoder().encode(spec.text), 900);
  if (spec.cdcc) {
    hv.setUint16(4, 7, true);
    hv.setUint32(64, 0xffffaaaa, true);
    hv.setUint16(68, 0xaa, true);
    hv.setUint16(70, 0x40, true);
    const slots = spec.slots ?? [10, 1, 0, 0];
    [26, 92, 94, 104].forEach((o, k) => hv.setUint16(o, slots[k] > 0 ? 0xc000 | slots[k] : 0, true));
    if (spec.program) writeProgram(hv, spec.program);
    for (const start of [0, 80]) {
      let sum = 0;
      for (let k = 0; k < 30; k++) sum += hv.getUint16(start + 2 * k, true);
      hv.setUint32(start + 60, sum, true);
    }
  }
  parts.push(header);
  for (const item of spec.items) {
    const m = new Uint8Array(16);
    const mv = new DataView(m.buffer);
    mv.setUint32(0, item.marker.value ?? PLAIN, true);
    m[4] = item.marker.kind;
    mv.setUint16(6, item.marker.step ?? 0, true);
    m[8] = item.marker.mode ?? 0;
    m[9] = item.marker.b9 ?? 0;
    parts.push(m);
    for (const r of item.records ?? []) {
      const b = new Uint8Array(16);
      const v = new DataView(b.buffer);
      v.setUint32(0, r.tick, true);
      v.setUint16(4, r.v, true);
      v.setInt16(6, r.i, true);
      v.setFloat32(8, r.cap ?? 0, true);
      v.setFloat32(12, r.energy ?? 0, true);
      parts.push(b);
    }
    if (item.tail) parts.push(new Uint8Array(item.tail).fill(1));
  }
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let o = 0;
  for (const p of parts) {
    out.set(p, o);
    o += p.length;
  }
  return out;
}

/** Program block at 144: block header, body (signature, entry table from +64), step records. */
function writeProgram(hv: DataView, program: ProgramSpec): void {
  const block = 144;
  const body = block + 16;
  const table = body + 64;
  const count = program.steps.length + 1; // entry 0 is skipped
  let rec = table + 8 * count;
  hv.setUint32(block, 0xffffaaaa, true);
  hv.setUint16(block + 4, 19, true);
  hv.setUint32(body, 0x88091122, true);
  hv.setUint16(body + 4, 55, true);
  hv.setUint16(body + 12, count, true);
  program.steps.forEach((s, k) => {
    const entry = table + 8 * (k + 1);
    hv.setUint16(entry, rec - table, true);
    hv.setUint16(entry + 2, 0xff02, true);
    hv.setUint8(rec, s.mode);
    hv.setUint32(rec + 20, s.intervalMs, true);
    hv.setUint16(rec + 32, s.params.length, true);
    s.params.forEach(([code, value], p) => {
      hv.setUint16(rec + 40 + 8 * p, code, true);
      hv.setFloat32(rec + 44 + 8 * p, value, true);
    });
    rec += 40 + 8 * s.params.length;
  });
  hv.setUint16(block + 6, rec - body, true);
}

const V = (volts: number, range = 5) => Math.round((volts * 32256) / range);
const run = (from: number, n: number, i: number, v = 3.5, cap = (k: number) => k * 1e-6): Rec[] =>
  Array.from({ length: n }, (_, k) => ({ tick: from + k * 100, v: V(v + k * 0.001), i, cap: cap(k) }));

describe('V7 layout', () => {
  it('round-trips a GITT file: records, steps, currents, capacities and header evidence', () => {
    const bytes = landFile({
      mass: 0.0123,
      text: 'Gitt program',
      gitt: [600, 3600, 2.5],
      items: [
        { marker: { kind: 34, b9: 5 }, records: run(0, 3, 0) },
        { marker: { kind: 34, b9: 5 }, records: run(300, 4, -32256) }, // −1 mA on the 1 mA range
        { marker: { kind: 51 }, records: run(700, 2, -32256, 3.4, (k) => 4e-6 + k * 1e-6) },
        { marker: { kind: 68 } },
        { marker: { kind: 34, b9: 4 }, records: run(900, 3, 0) },
      ],
    });
    const d = parseLandCexToCanonical(bytes, 'cell.cex');
    expect(d.rows).toHaveLength(12);
    expect(d.rows.map((r) => r.analysisStepId)).toEqual([...Array(3).fill('land-step-0'), ...Array(6).fill('land-step-1'), ...Array(3).fill('land-step-2')]);
    expect(d.rows.map((r) => r.vendorStepId).join('')).toBe('333222222333');
    expect(d.rows[3]).toMatchObject({ currentA: -32256 / 32_256_000, canonicalStepType: 'discharge', vendorStepType: 'DChg' });
    expect(d.rows[3].voltageV).toBe(V(3.5) / (32256 / 5));
    expect(d.rows.map((r) => r.elapsedTimeTicks)).toEqual([0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100].map(BigInt));
    expect(d.rows[11].elapsedTimeS).toBe(11);
    // In V7 a step that starts later than the previous step's last record has no known start.
    expect(d.rows.map((r) => r.stepElapsedTimeTicks)).toEqual([0n, 100n, 200n, ...Array(9).fill(null)]);
    expect(d.rows[8].dischargeCapacityAh).toBeCloseTo(5e-6, 12);
    expect(d.rows[11].dischargeCapacityAh).toBeCloseTo(5e-6, 12); // rest keeps the total
    expect(d.metadata).toMatchObject({ remark: 'GITT', voltageRangeV: 5, currentRangeMa: 1, parserProfileVersion: '0.5.0-provisional' });
    expect(d.metadata.activeMassMg).toBeCloseTo(12.3, 4);
    expect(d.metadata.programSteps).toEqual([
      { stepId: 2, stepTypeCode: 2, durationMs: 600000, stopVoltageV: 2.5, stopVoltageRaw: null, currentMa: null, recordIntervalMs: null },
      { stepId: 3, stepTypeCode: 4, durationMs: 3600000, stopVoltageV: null, currentMa: null, recordIntervalMs: null },
    ]);
    expect(d.stepCurrentRangeMaByStepId).toEqual({ 'land-step-1': 1 });
    expect(d.warnings).toHaveLength(5);
    expect(parseLandCexToCanonical(bytes, 'renamed.cex').canonicalDatasetHash).toBe(d.canonicalDatasetHash);
  });

  it('all-rest file: no range code needed, no ranges; "DCR" anywhere gives the remark', () => {
    const d = parseLandCexToCanonical(landFile({ text: 'xxDCRxx', mass: -1, items: [{ marker: { kind: 51 }, records: run(0, 3, 0) }] }), 'r.cex');
    expect(d.rows.every((r) => r.canonicalStepType === 'rest' && r.currentA === 0)).toBe(true);
    expect(d.metadata).toMatchObject({ currentRangeMa: null, remark: 'DCR', activeMassMg: null });
    expect(d.stepCurrentRangeMaByStepId).toEqual({});
  });

  const mA = (x: number) => Math.round(x * 3225.6); // counts on the 10 mA range (code 4)
  const groups = (currents: number[], newStepAt: number[] = []) => {
    const items: Item[] = [{ marker: { kind: 34, b9: 4 }, records: [] }];
    currents.forEach((c, k) => {
      if (newStepAt.includes(k)) items.push({ marker: { kind: 34, b9: 4 }, records: [] });
      items[items.length - 1].records!.push({ tick: k * 10, v: V(3.5), i: c === 0 ? 0 : mA(c) });
    });
    const { records } = readLandCexRecords(landFile({ items }));
    return groupLandSteps(records).map((s) => s.records.length);
  };
  it.each<[string, number[], number[], number[]]>([
    ['1.00 and 1.04 mA stay together', [1, 1, 1.04, 1.04], [], [4]],
    ['1.00 and 1.05 mA split', [1, 1, 1.05, 1.05], [], [2, 2]],
    ['a one-record excursion is absorbed', [1, 1, 1.5, 1, 1], [], [5]],
    ['a rest record inside a charge step is absorbed', [1, 1, 0, 1, 1], [], [5]],
    ['a marker step start is not absorbed as a blip', [1, 1, 0, 1, 1], [2], [2, 1, 2]],
    ['a marker step start at the same current does not split', [1, 1, 1, 1], [2], [4]],
    ['nothing splits inside rest', [0, 0, 0], [1], [3]],
  ])('%s', (_label, currents, newStepAt, sizes) => {
    expect(groups(currents, newStepAt)).toEqual(sizes);
  });

  it('partial records, refused segments and range codes', () => {
    const good = { marker: { kind: 34, b9: 4 }, records: run(0, 2, mA(1)) };
    // A continuation of 40 bytes whose first 32 decode: truncated at its end − 8.
    const cont = landFile({ items: [good, { marker: { kind: 51 }, records: run(500, 2, mA(1)), tail: 8 }] });
    expect(() => readLandCexRecords(cont)).toThrow(`land_cex_truncated_eof:offset=${cont.length - 8}:remainder=8`);
    // The same whose first 32 bytes are refused (ticks run backwards): the segment yields nothing.
    const bad = landFile({ items: [good, { marker: { kind: 51 }, records: [{ tick: 900, v: 1, i: 0 }, { tick: 800, v: 1, i: 0 }], tail: 8 }] });
    const badRead = readLandCexRecords(bad);
    expect(badRead.records).toHaveLength(2);
    expect(badRead.warnings.at(-1)).toMatch(/^land_cex_segment_refused:offset=1072:/);
    // A refused segment before the last one is reported with its offset.
    const mid = landFile({ items: [good, { marker: { kind: 51 }, records: [{ tick: 900, v: 32256, i: 0 }] }, { marker: { kind: 51 }, records: run(1000, 1, mA(1)) }] });
    const r = readLandCexRecords(mid);
    expect(r.records).toHaveLength(3);
    expect(r.warnings.at(-1)).toMatch(/^land_cex_segment_refused:offset=1072:/);
  });
});

describe('CDCC layout', () => {
  const step = (stepNo: number, mode: number, slot: number, records: Rec[]): Item[] => {
    const items: Item[] = [{ marker: { value: START, kind: 34, step: stepNo, mode, b9: slot }, records: mode === 117 || mode === 118 ? [] : records }];
    if (mode === 117 || mode === 118) items.push({ marker: { kind: 35, b9: mode }, records });
    return items;
  };
  const cdcc = (items: Item[], extra: Partial<LandSpec> = {}) =>
    landFile({ cdcc: true, text: 'GITT DCR', slots: [10, 1, 0, 0], ...extra, items: [{ marker: { kind: 136 } }, ...items] });

  it('round-trips steps, slot currents, joined short gaps, kept long gaps and capacity bases', () => {
    const bytes = cdcc(
      [
        ...step(1, 112, 0, run(1000, 2, 0)),
        ...step(2, 118, 1, run(1100 + 299, 2, 16128, 3.6, (k) => k * 1e-4)), // gap of 299 ticks: joined
        { marker: { kind: 68 } },
        ...step(3, 117, 0, run(1499 + 300, 2, -3226, 3.5, (k) => k * 2e-4)), // gap of exactly 300: kept
        ...step(4, 118, 1, run(2400, 2, 16128, 3.6, (k) => (k + 1) * 1e-4)), // first capacity not 0: base unchanged
        ...step(5, 118, 1, run(2700, 2, 16128, 3.6, (k) => k * 1e-4)), // first capacity 0: continues the total
      ],
      {
        program: {
          steps: [
            { mode: 118, intervalMs: 1000, params: [[256, 600], [512, 4.2]] },
            { mode: 99, intervalMs: 0, params: [] },
            { mode: 112, intervalMs: 0, params: [[256, 1800.4], [512, 7]] }, // stop voltage above the range: ignored
          ],
        },
      },
    );
    const d = parseLandCexToCanonical(bytes, 'cdcc.cex');
    expect(d.metadata.parserProfileVersion).toBe('0.7.0-cdcc-provisional');
    expect(d.metadata.remark).toBe('DCR');
    expect(d.rows.map((r) => r.vendorStepId)).toEqual(['1', '1', '2', '2', '3', '3', '4', '4', '5', '5']);
    expect(d.rows[2].currentA).toBe((16128 * 1) / 32_256_000);
    expect(d.rows[4].currentA).toBe((-3226 * 10) / 32_256_000);
    // A gap of 299 ticks is removed (step 2 starts where step 1 ended); one of 300 ticks puts the
    // time back on raw ticks − first tick (1799 − 1000); step 5 joins step 4 after 200 ticks.
    expect(d.rows.map((r) => Number(r.elapsedTimeTicks))).toEqual([0, 100, 100, 200, 799, 899, 1400, 1500, 1500, 1600]);
    expect(d.rows.map((r) => r.stepElapsedTimeTicks)).toEqual([0n, 100n, 0n, 100n, null, null, null, null, 0n, 100n]);
    const f1 = Math.fround(1e-4);
    const f2 = Math.fround(2e-4);
    // Step 4's first capacity is not 0 (base unchanged); step 5's is 0 (continues the total).
    expect(d.rows.map((r) => r.chargeCapacityAh)).toEqual([0, 0, 0, f1, f1, f1, f1, f2, f2, f2 + f1]);
    expect(d.rows.map((r) => r.dischargeCapacityAh)).toEqual([0, 0, 0, 0, 0, f2, f2, f2, f2, f2]);
    expect(d.rows[9].netCapacityAh).toBe(f2 + f1 - f2);
    expect(d.stepCurrentRangeMaByStepId).toEqual({ 'land-step-1': 1, 'land-step-2': 10, 'land-step-3': 1, 'land-step-4': 1 });
    expect(d.metadata.currentRangeMa).toBe(10);
    expect(d.metadata.programSteps).toEqual([
      { stepId: 1, stepTypeCode: 1, durationMs: 600000, stopVoltageV: Math.fround(4.2), currentMa: null, recordIntervalMs: 1000 },
      { stepId: 3, stepTypeCode: 4, durationMs: 1800400, stopVoltageV: null, currentMa: null, recordIntervalMs: null },
    ]);
    expect(d.warnings).toEqual(['蓝电 CDCC 电流按文件头量程表换算，保留至少 3 秒的工步间隔。']);
  });
});

describe('every refusal from one mutation of a valid file', () => {
  const v7 = (items: Item[], extra: Partial<LandSpec> = {}) => () => readLandCexRecords(landFile({ ...extra, items }));
  const good: Item = { marker: { kind: 34, b9: 5 }, records: run(0, 2, 100) };
  const c = (items: Item[], extra: Partial<LandSpec> = {}, patch?: (b: Uint8Array) => void) => () => {
    const b = landFile({ cdcc: true, slots: [10, 1, 0, 0], ...extra, items });
    patch?.(b);
    return readLandCexRecords(b);
  };
  const rest = (n = 1, from = 0): Item => ({ marker: { value: START, kind: 34, step: n, mode: 112, b9: 0 }, records: run(from, 1, 0) });
  it.each<[string, () => unknown, string]>([
    ['signature', () => readLandCexRecords(new Uint8Array([1, 2, 3, 4, 5])), 'land_cex_signature_invalid'],
    ['24 bytes', () => readLandCexRecords(landFile({ items: [] }).subarray(0, 24)), 'land_cex_voltage_range_missing'],
    ['legacy', v7([good], {}), 'land_cex_legacy_format'],
    ['voltage range 7', v7([good], { voltageRange: 7 }), 'land_cex_voltage_range_unrecognized:7'],
    ['V7 final step refused', v7([good, { marker: { kind: 34, b9: 5 }, records: [{ tick: 9, v: 32256, i: 0 }] }]), 'land_cex_corrupted_final_step:offset=1072'],
    ['V7 partial step record', v7([{ ...good, tail: 4 }]), 'land_cex_truncated_eof:offset=1072:remainder=4'],
    ['V7 unknown range code', v7([{ marker: { kind: 34, b9: 9 }, records: run(0, 1, 100) }]), 'land_cex_current_range_code_unrecognized:9'],
    ['V7 missing range code', v7([{ marker: { kind: 51 }, records: run(0, 1, 100) }]), 'land_cex_current_range_code_unrecognized:missing'],
    ['V7 no records', v7([{ marker: { kind: 68 } }]), 'land_cex_contains_no_valid_records'],
    ['CDCC length', c([rest()], {}, undefined), 'land_cex_truncated_eof:remainder=3'],
    ['CDCC extended header', c([rest()], {}, (b) => (b[68] = 0)), 'land_cex_unsupported_extended_header'],
    ['CDCC checksum A', c([rest()], {}, (b) => (b[40] = 0x77)), 'land_cex_header_checksum:offset=0'],
    ['CDCC checksum B', c([rest()], {}, (b) => (b[120] = 9)), 'land_cex_header_checksum:offset=80'],
    ['CDCC step-start kind', c([{ ...rest(), marker: { value: START, kind: 33, mode: 112 } }]), 'land_cex_unknown_extended_marker:offset=1024'],
    ['CDCC step mode', c([{ ...rest(), marker: { value: START, kind: 34, mode: 99 } }]), 'land_cex_unsupported_extended_step:offset=1024:mode=99'],
    ['CDCC descriptor missing', c([{ marker: { value: START, kind: 34, step: 1, mode: 118, b9: 0 }, records: run(0, 1, 5) }]), 'land_cex_missing_step_descriptor:offset=1024'],
    ['CDCC records after step end', c([rest(), { marker: { kind: 68 }, records: run(500, 1, 0) }]), 'land_cex_invalid_step_boundary:offset=1056'],
    ['CDCC unexpected marker', c([rest(), { marker: { kind: 77 } }]), 'land_cex_unexpected_marker:offset=1056'],
    ['CDCC orphan records', c([rest(), { marker: { kind: 68 } }, { marker: { kind: 51 }, records: run(500, 1, 0) }]), 'land_cex_orphan_segment:offset=1072'],
    ['CDCC empty step', c([{ ...rest(), records: [] }, rest(2, 10)]), 'land_cex_invalid_extended_segment:offset=1024'],
    ['CDCC undefined slot', c([{ ...rest(), marker: { value: START, kind: 34, mode: 112, b9: 2 } }]), 'land_cex_unknown_current_slot:2:offset=1024'],
    ['CDCC ticks backwards', c([rest(1, 500), { marker: { kind: 51 }, records: run(400, 1, 0) }]), 'land_cex_invalid_extended_record:offset=1056'],
    ['CDCC no records', c([{ marker: { kind: 136 } }, { marker: { kind: 68 } }], {}, undefined), 'land_cex_contains_no_valid_records'],
  ])('%s', (label, read, code) => {
    const fn =
      label === 'legacy'
        ? () => {
            const b = landFile({ items: [good] });
            new DataView(b.buffer).setUint32(4, 0x10000, true);
            return readLandCexRecords(b);
          }
        : label === 'CDCC length'
          ? () => {
              const b = landFile({ cdcc: true, slots: [10, 1, 0, 0], items: [rest()] });
              const longer = new Uint8Array(b.length + 3);
              longer.set(b);
              return readLandCexRecords(longer);
            }
          : read;
    expect(fn).toThrow(code);
  });

  it('CDCC: an adjacent 177/178 pair and a leading 136 marker are ignored', () => {
    const b = landFile({ cdcc: true, slots: [10, 1, 0, 0], items: [{ marker: { kind: 136 } }, rest(), { marker: { kind: 177 } }, { marker: { kind: 178 } }, { marker: { kind: 51 }, records: run(500, 1, 0) }] });
    expect(readLandCexRecords(b).records).toHaveLength(2);
  });
});
