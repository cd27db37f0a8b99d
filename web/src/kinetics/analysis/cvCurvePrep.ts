// What the CV analyses do to one curve before looking for peaks: the override check, the
// effective scan rate, the sign convention and the choice of cycle.
import type { CvCurve, CvCycle, SignConvention } from '../types';
import type { CvConfig, CvCurveOverride } from './cvConfig';

export interface EffectiveScanRate {
  mvPerS: number | null;
  source: string;
}

/** The override only while its content signature equals the curve's. */
export function validOverride(curve: CvCurve, override: CvCurveOverride | null | undefined): CvCurveOverride | null {
  return override && override.contentSignature === curve.contentSignature ? override : null;
}

function parsePositive(text: string | null | undefined): number | null {
  if (typeof text !== 'string') return null;
  const t = text.trim();
  if (t === '') return null;
  const v = Number(t);
  return Number.isFinite(v) && v > 0 ? v : null;
}

/** Override text, else nominal rate, else empirical rate (mV/s), each only when positive. */
export function effectiveScanRate(curve: CvCurve, override: CvCurveOverride | null): EffectiveScanRate {
  const typed = parsePositive(override?.scanRateMvPerS ?? null);
  if (typed !== null) return { mvPerS: typed, source: 'override' };
  const nominal = curve.nominalScanRateMvPerS;
  if (typeof nominal === 'number' && Number.isFinite(nominal) && nominal > 0) return { mvPerS: nominal, source: curve.scanRateSource };
  const empirical = curve.empiricalScanRateMvPerS;
  if (typeof empirical === 'number' && Number.isFinite(empirical) && empirical > 0) return { mvPerS: empirical, source: curve.scanRateSource };
  return { mvPerS: null, source: curve.scanRateSource };
}

export interface SignChoice {
  convention: SignConvention;
  multiplier: 1 | -1;
}

export function signChoice(curve: CvCurve, config: CvConfig, override: CvCurveOverride | null): SignChoice {
  let convention: SignConvention;
  const o = override?.signConventionOverride;
  if (o && o !== 'auto') convention = o;
  else if (config.signConvention !== 'auto') convention = config.signConvention;
  else convention = curve.detectedSignConvention;
  let m = convention === 'polarographic_cathodic_pos' ? -1 : 1;
  if (curve.normalizedToIupac && curve.detectedSignConvention === 'polarographic_cathodic_pos') m = -m;
  return { convention, multiplier: m as 1 | -1 };
}

/** Currents times the multiplier; a zero stays +0. */
export function applySign(values: readonly number[], multiplier: number): number[] {
  return values.map((v) => (v === 0 ? 0 : v * multiplier));
}

export interface CycleChoice {
  cycle: CvCycle | null;
  warning: string | null;
}

function atClampedPosition(cycles: CvCycle[], number: number): CvCycle {
  const pos = Math.min(cycles.length - 1, Math.max(0, Math.trunc(number) - 1));
  return cycles[pos];
}

export function chooseCycle(curve: CvCurve, config: CvConfig, override: CvCurveOverride | null): CycleChoice {
  const cycles = curve.cycles;
  if (cycles.length === 0) return { cycle: null, warning: null };
  const custom = override?.customCycleNumber;
  if (typeof custom === 'number' && Number.isInteger(custom)) {
    const found = cycles.find((c) => c.cycleNumber === custom);
    if (found) return { cycle: found, warning: null };
    const fb = atClampedPosition(cycles, custom);
    return { cycle: fb, warning: `cycle_fallback: 指定单曲线圈号 #${custom} 不存在，已回退使用圈号 #${fb.cycleNumber}。` };
  }
  if (config.targetCycleMode === 'cycle_1') return { cycle: cycles[0], warning: null };
  if (config.targetCycleMode === 'custom') {
    const number = config.customCycleNumber;
    const found = cycles.find((c) => c.cycleNumber === number);
    if (found) return { cycle: found, warning: null };
    const fb = atClampedPosition(cycles, Number.isFinite(number) ? number : 1);
    return { cycle: fb, warning: `cycle_fallback: 目标圈号 #${number} 不存在，已回退使用圈号 #${fb.cycleNumber}。` };
  }
  for (let i = cycles.length - 1; i >= 0; i--) if (cycles[i].isComplete) return { cycle: cycles[i], warning: null };
  for (let i = cycles.length - 1; i >= 0; i--) {
    const c = cycles[i];
    if (c.anodic.potentialV.length >= 2 && c.cathodic.potentialV.length >= 2) {
      return { cycle: c, warning: `cycle_fallback: 未找到完整闭合 CV 循环，已回退使用非完整双向扫描圈 #${c.cycleNumber}。` };
    }
  }
  return { cycle: cycles[0], warning: `cycle_fallback: 未找到完整双向 CV 循环，已回退使用首段扫描圈 #${cycles[0].cycleNumber}。` };
}
