// Differential capacity of a stitched constant-current curve, computed in the page for the curves
// on screen with the same chords as the back end's export: capacity integrated from the constant
// current, a chord closes once the potential has moved the gate past the furthest point reached,
// dips smaller than the reversal gate are ignored, a jump between segment files restarts the chord,
// and the slopes are smoothed 0.25/0.5/0.25.
import type { CCCurve } from './types';

export interface CcDqdvResult {
  key: string;
  label: string;
  voltages: number[];
  values: number[];
  unitLabel: string;
}

export const DQDV_UNIT = 'dQ/dV / mAh·V⁻¹';
export const DQDV_UNIT_SPECIFIC = 'dq/dV / mAh·g⁻¹·V⁻¹';

/** Ends unchanged; inner y[k] → 0.25·y[k−1] + 0.5·y[k] + 0.25·y[k+1] of the unsmoothed values. */
export function smooth3(y: readonly number[]): number[] {
  const out = [...y];
  for (let k = 1; k + 1 < y.length; k += 1) out[k] = 0.25 * y[k - 1] + 0.5 * y[k] + 0.25 * y[k + 1];
  return out;
}

export function ccCurveKey(curve: Pick<CCCurve, 'sample_id' | 'mode'>): string {
  return `${curve.sample_id}__${curve.mode}`;
}

export function ccCurveLabel(curve: Pick<CCCurve, 'sample_id' | 'mode'>): string {
  return `${curve.sample_id} (${curve.mode === 'discharge' ? '放电' : '充电'})`;
}

/** dQ/dV points of one curve, or none (no current, fewer than 4 points or fewer than 2 chords). */
export function computeCcDqdv(
  curve: CCCurve,
  currentMa: number,
  massMg: number | null,
  stepV: number,
): CcDqdvResult | null {
  if (!Number.isFinite(currentMa) || !(currentMa > 0) || curve.voltage_v.length < 4) return null;
  const direction = curve.mode === 'discharge' ? -1 : 1;
  const perGram = massMg !== null && Number.isFinite(massMg) && massMg > 0 ? massMg / 1000 : null;
  const gate = Number.isNaN(stepV) ? 1e-4 : Math.max(stepV, 1e-4);
  const reversal = Math.max(gate, 0.005);
  const halfGate = gate / 2;
  const mids: number[] = [];
  const slopes: number[] = [];
  let started = false;
  let anchorV = 0;
  let anchorQ = 0;
  let extreme = 0;
  let prevV = 0;
  let prevSeg = 0;
  const n = Math.min(curve.voltage_v.length, curve.total_time_s.length);
  const segments = curve.segment_index ?? [];
  for (let i = 0; i < n; i += 1) {
    const v = curve.voltage_v[i];
    const t = curve.total_time_s[i];
    if (!Number.isFinite(v) || !Number.isFinite(t)) continue;
    const mah = (t * currentMa) / 3600;
    const q = perGram === null ? mah : mah / perGram;
    const seg = i < segments.length ? segments[i] : 1;
    if (!started) {
      started = true;
      anchorV = v;
      anchorQ = q;
      extreme = v;
    } else if (seg !== prevSeg && Math.abs(v - prevV) > gate) {
      anchorV = v;
      anchorQ = q;
      if (direction * (v - extreme) > 0) extreme = v;
    } else {
      const progress = direction * (v - anchorV);
      const past = direction * (v - extreme);
      if (progress <= -reversal) {
        anchorV = v;
        anchorQ = q;
      } else if (past <= 0) {
        if (progress > 0) {
          anchorV = v;
          anchorQ = q;
        }
      } else if (past >= gate) {
        if (progress >= halfGate && q - anchorQ >= 0) {
          mids.push((anchorV + v) / 2);
          slopes.push((q - anchorQ) / (v - anchorV));
        }
        anchorV = v;
        anchorQ = q;
        extreme = v;
      }
    }
    prevV = v;
    prevSeg = seg;
  }
  if (mids.length < 2) return null;
  return {
    key: ccCurveKey(curve),
    label: ccCurveLabel(curve),
    voltages: mids,
    values: smooth3(slopes),
    unitLabel: perGram === null ? DQDV_UNIT : DQDV_UNIT_SPECIFIC,
  };
}
