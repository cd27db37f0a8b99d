// The native DRT workbook built in the page, for a browser tab without the program's save dialog:
// the sheets the program writes for the same results ("drt_curves" on one common τ grid,
// "drt_peaks", and "drt_lambda_scan" when a result carries its λ scan), downloaded instead.
import type { WorkbookSheet } from '../../shell/workbook';
import type { NativeDrtPeak, NativeDrtResult } from '../types';

export const MSG_NO_NATIVE_DRT_RESULTS = '没有可导出的原生 DRT 结果。';

/** A number as it travels (null for a non-finite value) read back: null → NaN, missing → the default. */
function numberOf(value: unknown, missing = Number.NaN): number {
  if (value === undefined) return missing;
  return typeof value === 'number' ? value : Number.NaN;
}

function numbers(list: unknown): number[] {
  return Array.isArray(list) ? list.map((v) => numberOf(v)) : [];
}

/**
 * The curve at x over ascending xs: NaN outside [xs₀ − 1e-9, xsₙ₋₁ + 1e-9], the end values at and
 * beyond the ends, linear in between.
 */
export function interpLinear(xs: readonly number[], ys: readonly number[], x: number): number {
  const n = Math.min(xs.length, ys.length);
  if (n === 0 || x < xs[0] - 1e-9 || x > xs[n - 1] + 1e-9) return Number.NaN;
  if (n === 1 || x <= xs[0]) return ys[0];
  if (x >= xs[n - 1]) return ys[n - 1];
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (xs[mid] >= x) hi = mid;
    else lo = mid + 1;
  }
  const c = lo;
  return ys[c - 1] + ((ys[c] - ys[c - 1]) * (x - xs[c - 1])) / Math.max(xs[c] - xs[c - 1], 1e-12);
}

/**
 * The common log10 τ grid: the first result's grid cut to the union of the results' valid windows
 * (widened by 1e-6); the whole grid when no result has a window or fewer than two points remain.
 */
export function unionValidTauGrid(results: readonly NativeDrtResult[]): number[] {
  if (results.length === 0) return [];
  const first = numbers(results[0].log10_tau);
  let lo = Number.POSITIVE_INFINITY;
  let hi = Number.NEGATIVE_INFINITY;
  for (const r of results) {
    const min = numberOf(r.valid_log10_tau_min, 0);
    const max = numberOf(r.valid_log10_tau_max, 0);
    if (Number.isFinite(min) && Number.isFinite(max) && min < max) {
      lo = Math.min(lo, min);
      hi = Math.max(hi, max);
    }
  }
  if (!(Number.isFinite(lo) && Number.isFinite(hi) && hi > lo)) return first;
  const kept = first.filter((x) => x >= lo - 1e-6 && x <= hi + 1e-6);
  return kept.length < 2 ? first : kept;
}

/** A value written whatever it is: a non-finite number becomes the program's error text. */
function always(v: number): number | string {
  if (Number.isNaN(v)) return '#NUM!';
  return Number.isFinite(v) ? v : '#DIV/0';
}

/** A value written only when finite. */
const finiteOnly = (v: number): number | null => (Number.isFinite(v) ? v : null);

const PEAK_COLUMNS = [
  'file_label', 'lambda_used', 'lambda_source', 'inductance_mode', 'l_henry', 'rs_ohm', 'rms_rel_residual_pct', 'selection_warning',
  'peak_index', 'tau_s', 'log10_tau', 'characteristic_freq_hz', 'gamma_peak_ohm', 'area_r_ohm', 'cpe_n_est', 'peak_domain',
  'valid_log10_tau_min', 'valid_log10_tau_max',
] as const;

const SCAN_COLUMNS = ['file_label', 'lambda', 'residual_norm', 'roughness_norm', 'gcv_score', 'effective_dof'] as const;

/** The workbook's sheets for these results; fails with the program's text when there are none. */
export function nativeDrtWorkbookSheets(results: readonly NativeDrtResult[]): WorkbookSheet[] {
  if (results.length === 0) throw new Error(MSG_NO_NATIVE_DRT_RESULTS);
  const grid = unionValidTauGrid(results);
  const labels = results.map((r) => String(r.file_label ?? ''));
  const curves = results.map((r) => ({ xs: numbers(r.log10_tau), ys: numbers(r.gamma_ohm) }));
  // Held by columns: two results may share a label.
  const columnValues: (number | null)[][] = [grid, grid.map((x) => 10 ** x)];
  for (const c of curves) columnValues.push(grid.map((x) => finiteOnly(interpLinear(c.xs, c.ys, x))));

  const peakRows: Record<string, unknown>[] = [];
  for (const r of results) {
    const base = {
      file_label: String(r.file_label ?? ''),
      lambda_used: always(numberOf(r.lambda_used)),
      lambda_source: String(r.lambda_source ?? ''),
      inductance_mode: always(numberOf(r.inductance_mode, 2)),
      l_henry: always(numberOf(r.l_henry, 0)),
      rs_ohm: always(numberOf(r.rs_ohm)),
      rms_rel_residual_pct: always(numberOf(r.rms_rel_residual_pct)),
      selection_warning: typeof r.selection_warning === 'string' && r.selection_warning !== '' ? r.selection_warning : null,
      valid_log10_tau_min: finiteOnly(numberOf(r.valid_log10_tau_min, 0)),
      valid_log10_tau_max: finiteOnly(numberOf(r.valid_log10_tau_max, 0)),
    };
    const peakRow = (p: NativeDrtPeak, index: number | null, domain: string) => ({
      ...base,
      peak_index: index,
      tau_s: always(numberOf(p.tau_s)),
      log10_tau: always(numberOf(p.log10_tau)),
      characteristic_freq_hz: always(numberOf(p.characteristic_freq_hz)),
      gamma_peak_ohm: always(numberOf(p.gamma_peak_ohm)),
      area_r_ohm: always(numberOf(p.area_r_ohm)),
      cpe_n_est: always(numberOf(p.cpe_n_est)),
      peak_domain: domain,
    });
    const peaks = Array.isArray(r.peaks) ? r.peaks : [];
    const boundary = Array.isArray(r.boundary_peaks) ? r.boundary_peaks : [];
    peaks.forEach((p, i) => peakRows.push(peakRow(p, i + 1, 'physical')));
    boundary.forEach((p) => peakRows.push(peakRow(p, null, 'boundary_tail')));
    if (peaks.length === 0 && boundary.length === 0) peakRows.push(base);
  }

  const sheets: WorkbookSheet[] = [
    { name: 'drt_curves', columns: ['log10_tau', 'tau_s', ...labels], columnValues, rowCount: grid.length },
    { name: 'drt_peaks', columns: PEAK_COLUMNS, rows: peakRows },
  ];
  const scanRows: Record<string, unknown>[] = [];
  for (const r of results) {
    const scan = Array.isArray(r.lambda_scan) ? (r.lambda_scan as Record<string, unknown>[]) : [];
    for (const c of scan) {
      scanRows.push({
        file_label: String(r.file_label ?? ''),
        ...Object.fromEntries(SCAN_COLUMNS.slice(1).map((k) => [k, always(numberOf(c[k]))])),
      });
    }
  }
  if (scanRows.length > 0) sheets.push({ name: 'drt_lambda_scan', columns: SCAN_COLUMNS, rows: scanRows });
  return sheets;
}
