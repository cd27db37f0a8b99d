// The two tables under the native DRT chart: the regularisation summary of every result (λ and how
// it was chosen, R∞, the series inductance, the residual, the λ-choice check) and the peaks inside
// the valid τ window.
import { formatAdaptive, formatFixed, formatScientific } from '../../shell/bridge/numberFormat';
import type { NativeDrtResult } from '../types';

const LAMBDA_SOURCE_LABELS: Readonly<Record<string, string>> = {
  batch_locked_gcv: '批处理统一锁 λ (内点中位数)',
  batch_locked_default: '批处理统一锁 λ (10⁻³)',
  batch_locked_manual: '批处理统一手动 λ',
  gcv: '单谱 GCV (内点极小值保护)',
  gcv_fallback_default: 'GCV 下界保护回退 10⁻³',
  l_curve: 'L-curve 拐角',
  l_curve_no_corner: 'L-curve 未检出拐点',
  manual: '手动 λ',
};

export function lambdaSourceLabel(source: string): string {
  return Object.prototype.hasOwnProperty.call(LAMBDA_SOURCE_LABELS, source) ? LAMBDA_SOURCE_LABELS[source] : '默认 10⁻³';
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export type DrtSummaryRow = {
  label: string;
  source: string;
  lambda: string;
  rInf: string;
  inductanceMicroH: string;
  rms: string;
  /** The λ-choice warning, or null when the choice is sound ("内点稳定"). */
  warning: string | null;
};

export function drtSummaryRow(r: NativeDrtResult): DrtSummaryRow {
  const mode = typeof r.inductance_mode === 'number' ? r.inductance_mode : 2;
  return {
    label: r.file_label,
    source: lambdaSourceLabel(r.lambda_source),
    lambda: formatScientific(r.lambda_used, 3),
    rInf: formatAdaptive(r.rs_ohm, 4),
    inductanceMicroH: mode === 2 && finite(r.l_henry) ? formatAdaptive(r.l_henry * 1e6, 4) : '—',
    rms: formatAdaptive(r.rms_rel_residual_pct, 3),
    warning: typeof r.selection_warning === 'string' && r.selection_warning !== '' ? r.selection_warning : null,
  };
}

export type DrtPeakRow = { label: string; tau: string; logTau: string; freq: string; r: string; n: string };

export function drtPeakRows(results: readonly NativeDrtResult[]): DrtPeakRow[] {
  return results.flatMap((r) =>
    (r.peaks ?? []).map((p) => ({
      label: r.file_label,
      tau: formatAdaptive(p.tau_s, 4),
      logTau: formatFixed(p.log10_tau, 2),
      freq: formatAdaptive(p.characteristic_freq_hz, 4),
      r: formatAdaptive(p.area_r_ohm, 4),
      n: formatAdaptive(p.cpe_n_est, 3),
    })),
  );
}

export function boundaryPeakCount(results: readonly NativeDrtResult[]): number {
  return results.reduce((n, r) => n + (r.boundary_peaks?.length ?? 0), 0);
}

export const PEAK_TABLE_SUBTITLE = '已限定于实测频率有效域 [log₁₀(1/2πf_max), log₁₀(1/2πf_min)]';

export function peakTableSubtitle(results: readonly NativeDrtResult[]): string {
  const n = boundaryPeakCount(results);
  return n > 0 ? `${PEAK_TABLE_SUBTITLE} · 已隔离 ${n} 个外延缓冲吸收尾峰（boundary_tail）` : PEAK_TABLE_SUBTITLE;
}
