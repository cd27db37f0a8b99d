// What the CC workbench derives from its inputs and curves: the parsed current, mass and dQ/dV step,
// the x axis, the visible-key bookkeeping, the summary of the ticked curves and the table rows.
import type { CCCurve } from './types';

export type CcAxisUnit = 's' | 'min' | 'h' | 'mAh' | 'mAh_g';
export type CcPlotMode = 'curve' | 'dqdv';

export const CC_AXIS_LABELS: Readonly<Record<CcAxisUnit, string>> = {
  s: '累计时间 (s)',
  min: '累计时间 (min)',
  h: '累计时间 (h)',
  mAh: '累计容量 Q / mAh',
  mAh_g: '质量比容量 q / mAh·g⁻¹',
};

function parseInput(text: string): number {
  const trimmed = text.trim();
  return trimmed === '' ? Number.NaN : Number(trimmed);
}

/** The applied current: the input when finite and ≥ 0, else 0 (0 turns the capacity views off). */
export function ccCurrentOf(text: string): number {
  const v = parseInput(text);
  return Number.isFinite(v) && v >= 0 ? v : 0;
}

/** The active mass in mg when finite and positive, else none. */
export function ccMassOf(text: string): number | null {
  const v = parseInput(text);
  return Number.isFinite(v) && v > 0 ? v : null;
}

/** The dQ/dV step in mV: the input within 0.5–100 mV, else 5 mV. */
export function ccStepMvOf(text: string): number {
  const v = parseInput(text);
  return Number.isFinite(v) && v >= 0.5 && v <= 100 ? v : 5;
}

/** The unit actually used: capacity units need a current, the specific one also a mass. */
export function effectiveAxisUnit(unit: CcAxisUnit, currentMa: number, massMg: number | null): CcAxisUnit {
  if ((unit === 'mAh' || unit === 'mAh_g') && !(currentMa > 0)) return 'min';
  if (unit === 'mAh_g' && massMg === null) return 'mAh';
  return unit;
}

export function effectivePlotMode(mode: CcPlotMode, currentMa: number): CcPlotMode {
  return mode === 'dqdv' && !(currentMa > 0) ? 'curve' : mode;
}

/** x value of total time t (s) in the chosen unit. */
export function ccTimeAxisValue(t: number, unit: CcAxisUnit, currentMa: number, massMg: number | null): number {
  switch (unit) {
    case 's':
      return t;
    case 'min':
      return t / 60;
    case 'h':
      return t / 3600;
    case 'mAh':
      return (t * Math.max(0, currentMa)) / 3600;
    case 'mAh_g':
      return massMg === null ? Number.NaN : (t * Math.max(0, currentMa)) / 3600 / (massMg / 1000);
  }
}

/** The previous visible keys that still exist, plus every key never seen before. */
export function reconcileCcVisibleKeys(
  previousVisible: ReadonlySet<string>,
  currentKeys: readonly string[],
  seenKeys: ReadonlySet<string>,
): Set<string> {
  const out = new Set<string>();
  for (const key of currentKeys) if (previousVisible.has(key) || !seenKeys.has(key)) out.add(key);
  return out;
}

const last = (list: readonly number[]) => (list.length > 0 ? list[list.length - 1] : 0);

export interface CcSummary {
  segmentCount: number;
  voltageWindow: string;
  chargeTimeS: number;
  dischargeTimeS: number;
  capacityText: string | null;
  specificCapacitanceFPerG: number | null;
}

function segmentsOf(curve: CCCurve): number {
  if (curve.segments && curve.segments.length > 0) return curve.segments.length;
  return new Set(curve.segment_index ?? [1]).size;
}

/** Summary over the ticked curves (texts as the side panel shows them). */
export function summarizeCcCurves(curves: readonly CCCurve[], currentMa: number, massMg: number | null): CcSummary {
  let vmin = Number.POSITIVE_INFINITY;
  let vmax = Number.NEGATIVE_INFINITY;
  let chargeT = 0;
  let dischargeT = 0;
  let hasCharge = false;
  let hasDischarge = false;
  let widestDischargeWindow = 0;
  let segmentCount = 0;
  for (const c of curves) {
    segmentCount += segmentsOf(c);
    let lo = Number.POSITIVE_INFINITY;
    let hi = Number.NEGATIVE_INFINITY;
    for (const v of c.voltage_v) {
      if (!Number.isFinite(v)) continue;
      lo = Math.min(lo, v);
      hi = Math.max(hi, v);
    }
    vmin = Math.min(vmin, lo);
    vmax = Math.max(vmax, hi);
    if (c.mode === 'discharge') {
      hasDischarge = true;
      dischargeT += last(c.total_time_s);
      if (hi > lo) widestDischargeWindow = Math.max(widestDischargeWindow, hi - lo);
    } else {
      hasCharge = true;
      chargeT += last(c.total_time_s);
    }
  }
  const voltageWindow = Number.isFinite(vmin) && Number.isFinite(vmax) ? `${vmin.toFixed(3)} ~ ${vmax.toFixed(3)} V` : '—';
  let capacityText: string | null = null;
  if (currentMa > 0 && (hasCharge || hasDischarge)) {
    const qc = (chargeT * currentMa) / 3600;
    const qd = (dischargeT * currentMa) / 3600;
    if (hasCharge && hasDischarge) {
      const ce = qc > 0 ? `${((qd / qc) * 100).toFixed(1)}%` : '—';
      capacityText = `充 ${qc.toFixed(3)} / 放 ${qd.toFixed(3)} mAh (CE ${ce})`;
    } else {
      const q = hasCharge ? qc : qd;
      capacityText = `${q.toFixed(3)} mAh${massMg !== null ? ` (${(q / (massMg / 1000)).toFixed(1)} mAh/g)` : ''}`;
    }
  }
  const specificCapacitanceFPerG =
    currentMa > 0 && massMg !== null && dischargeT > 0 && widestDischargeWindow > 0.05
      ? (currentMa * 0.001 * dischargeT) / (massMg * 0.001 * widestDischargeWindow)
      : null;
  return { segmentCount, voltageWindow, chargeTimeS: chargeT, dischargeTimeS: dischargeT, capacityText, specificCapacitanceFPerG };
}

export interface CcSegmentRow {
  sample: string;
  direction: string;
  order: number;
  sourceFile: string;
  targetV: string;
  startV: string;
  endV: string;
  points: number;
  durationS: string;
  capacityMah: string;
}

const dirText = (mode: string) => (mode === 'discharge' ? '放电' : '充电');

/** One row per segment of the ticked curves. */
export function ccSegmentRows(curves: readonly CCCurve[], currentMa: number): CcSegmentRow[] {
  const rows: CcSegmentRow[] = [];
  for (const c of curves) {
    (c.segments ?? []).forEach((seg, k) => {
      const n = seg.voltage_v.length;
      const duration = Math.max(0, (n - 1) * seg.sample_interval_s);
      rows.push({
        sample: c.sample_id,
        direction: dirText(c.mode),
        order: k + 1,
        sourceFile: seg.source_name,
        targetV: seg.target_voltage_v !== null && Number.isFinite(seg.target_voltage_v) ? seg.target_voltage_v.toFixed(2) : '—',
        startV: n > 0 ? seg.voltage_v[0].toFixed(4) : '—',
        endV: n > 0 ? seg.voltage_v[n - 1].toFixed(4) : '—',
        points: n,
        durationS: duration.toFixed(1),
        capacityMah: currentMa > 0 ? ((duration * currentMa) / 3600).toFixed(4) : '—',
      });
    });
  }
  return rows;
}

export interface CcPointRow {
  sample: string;
  direction: string;
  timeS: string;
  capacityMah: string;
  specific: string;
  voltageV: string;
  segment: number;
  sourceFile: string;
}

export const CC_PREVIEW_ROWS = 300;

/** The first 300 points of each ticked curve, then the first 300 rows in all. */
export function ccPointRows(curves: readonly CCCurve[], currentMa: number, massMg: number | null): CcPointRow[] {
  const rows: CcPointRow[] = [];
  for (const c of curves) {
    const n = Math.min(CC_PREVIEW_ROWS, c.voltage_v.length);
    for (let i = 0; i < n; i += 1) {
      const t = c.total_time_s[i];
      const q = currentMa > 0 ? (t * currentMa) / 3600 : null;
      rows.push({
        sample: c.sample_id,
        direction: dirText(c.mode),
        timeS: t.toFixed(1),
        capacityMah: q === null ? '—' : q.toFixed(4),
        specific: q === null || massMg === null ? '—' : (q / (massMg / 1000)).toFixed(2),
        voltageV: c.voltage_v[i].toFixed(4),
        segment: c.segment_index?.[i] ?? 1,
        sourceFile: c.source_file?.[i] ?? '',
      });
    }
  }
  return rows.slice(0, CC_PREVIEW_ROWS);
}

/** Start times of segments 2… on the stitched time axis: sum of n × interval of the earlier ones. */
export function segmentJoinTimes(curve: CCCurve): number[] {
  const out: number[] = [];
  let offset = 0;
  const segs = curve.segments ?? [];
  segs.forEach((seg, k) => {
    if (k > 0) out.push(offset);
    offset += seg.voltage_v.length * seg.sample_interval_s;
  });
  return out;
}
