// The EIS export built in the page (plain-web mode): raw data, core resistances, all fit
// parameters, measured against fitted points and, with native DRT results, the DRT peak table.
import type { ExportSheet } from '../../shell/workbook';
import { fileNameOf, interfaceResistanceOf, spectrumKey } from '../state/fitSettings';
import type { FitOutcome, NativeDrtPeak, NativeDrtResult, SpectrumData } from '../types';

type Cell = number | string | boolean | null;
type Row = Record<string, Cell>;

/** The export label of spectrum i: its file name without folders and extension, else "S{i+1}". */
export function exportLabelOf(spectrum: SpectrumData, index: number): string {
  const name = fileNameOf(spectrumKey(spectrum));
  const dot = name.lastIndexOf('.');
  const stem = dot >= 0 ? name.slice(0, dot) : name;
  return stem === '' ? `S${index + 1}` : stem;
}

const num = (v: unknown): number | null => (typeof v === 'number' ? v : null);

function param(fit: FitOutcome | null, name: string): number | null {
  return fit ? num(fit.parameters?.[name]) : null;
}

function rct(fit: FitOutcome | null): number | null {
  if (!fit) return null;
  return Object.prototype.hasOwnProperty.call(fit.parameters ?? {}, 'Rct') ? param(fit, 'Rct') : param(fit, 'R_ct');
}

function rowsOfLength(n: number): Row[] {
  return Array.from({ length: n }, () => ({}));
}

function rawPlotSheet(spectra: readonly SpectrumData[], labels: readonly string[]): ExportSheet {
  const columns: string[] = [];
  const lengths = spectra.map((s) => Math.min(s.z_real_ohm.length, s.z_imag_ohm.length));
  const rows = rowsOfLength(Math.max(0, ...lengths));
  spectra.forEach((s, k) => {
    const names = ['freq_hz', 'z_real', 'imag_pos', 'z_mod', 'phase_deg'].map((c) => `${labels[k]}_${c}`);
    columns.push(...names);
    rows.forEach((row, i) => {
      const inside = i < lengths[k];
      row[names[0]] = inside ? num(s.freq_hz[i]) : null;
      row[names[1]] = inside ? num(s.z_real_ohm[i]) : null;
      row[names[2]] = inside ? -s.z_imag_ohm[i] : null;
      row[names[3]] = inside ? num(s.z_mod_ohm[i]) : null;
      row[names[4]] = inside ? num(s.phase_deg[i]) : null;
    });
  });
  return { name: 'raw_plot', columns, rows };
}

function rsRctSheet(fits: readonly (FitOutcome | null)[], labels: readonly string[]): ExportSheet {
  return {
    name: 'rs_rct',
    columns: ['label', 'file', 'Rs', 'Rct', 'Rsei', 'R_int', 'Wo_R', 'Wo_T', 'Wo_P'],
    rows: labels.map((label, i) => {
      const fit = fits[i] ?? null;
      return {
        label,
        file: label,
        Rs: param(fit, 'Rs'),
        Rct: rct(fit),
        Rsei: param(fit, 'Rsei'),
        R_int: interfaceResistanceOf(fit),
        Wo_R: param(fit, 'Wo_R'),
        Wo_T: param(fit, 'Wo_T'),
        Wo_P: param(fit, 'Wo_P'),
      };
    }),
  };
}

const STAT_COLUMNS = ['chi2_reduced', 'aicc', 'c_eff_1', 'c_brug_1'] as const;

function fitParamsSheet(fits: readonly (FitOutcome | null)[], labels: readonly string[]): ExportSheet {
  const names = new Set<string>();
  for (const fit of fits) for (const name of Object.keys(fit?.parameters ?? {})) names.add(name);
  const paramNames = [...names].sort();
  return {
    name: 'fit_params_full',
    columns: ['label', 'file', 'model_key', 'status', 'weighting', 'R_int', ...STAT_COLUMNS, ...paramNames],
    rows: labels.map((label, i) => {
      const fit = fits[i] ?? null;
      const row: Row = {
        label,
        file: label,
        model_key: fit ? fit.model_key : null,
        status: fit ? fit.status : 'unfitted',
        weighting: fit?.applied_conditions?.weighting || 'modulus',
        R_int: interfaceResistanceOf(fit),
      };
      for (const stat of STAT_COLUMNS) row[stat] = fit ? num(fit.statistics?.[stat]) : null;
      for (const name of paramNames) row[name] = param(fit, name);
      return row;
    }),
  };
}

function fitOverlaySheet(spectra: readonly SpectrumData[], fits: readonly (FitOutcome | null)[], labels: readonly string[]): ExportSheet {
  const columns: string[] = [];
  const measured = spectra.map((s) => Math.min(s.z_real_ohm.length, s.z_imag_ohm.length));
  const predicted = fits.map((f) => {
    const re = f?.predicted_real_ohm;
    const im = f?.predicted_imag_ohm;
    return Array.isArray(re) && Array.isArray(im) ? Math.min(re.length, im.length) : 0;
  });
  const rows = rowsOfLength(Math.max(0, ...measured, ...predicted));
  spectra.forEach((s, k) => {
    const names = ['z_real_exp', 'imag_exp_pos', 'z_real_fit', 'imag_fit_pos'].map((c) => `${labels[k]}_${c}`);
    columns.push(...names);
    const fit = fits[k] ?? null;
    rows.forEach((row, i) => {
      const m = i < measured[k];
      const p = i < predicted[k];
      const fitIm = p ? num(fit!.predicted_imag_ohm![i]) : null;
      row[names[0]] = m ? num(s.z_real_ohm[i]) : null;
      row[names[1]] = m ? -s.z_imag_ohm[i] : null;
      row[names[2]] = p ? num(fit!.predicted_real_ohm![i]) : null;
      row[names[3]] = fitIm === null ? null : -fitIm;
    });
  });
  return { name: 'fit_overlay', columns, rows };
}

const DRT_COLUMNS = [
  'label', 'lambda_used', 'lambda_source', 'inductance_mode', 'rs_ohm', 'l_henry', 'rms_rel_residual_pct', 'selection_warning',
  'peak_index', 'tau_s', 'log10_tau', 'characteristic_freq_hz', 'gamma_peak_ohm', 'area_r_ohm', 'cpe_n_est', 'peak_domain',
  'valid_log10_tau_min', 'valid_log10_tau_max',
];

function drtPeaksSheet(results: readonly NativeDrtResult[]): ExportSheet {
  const rows: Row[] = [];
  for (const r of results) {
    const base: Row = {
      label: r.file_label,
      lambda_used: num(r.lambda_used),
      lambda_source: r.lambda_source,
      inductance_mode: typeof r.inductance_mode === 'number' ? r.inductance_mode : 2,
      rs_ohm: num(r.rs_ohm),
      l_henry: typeof r.l_henry === 'number' ? r.l_henry : 0,
      rms_rel_residual_pct: num(r.rms_rel_residual_pct),
      selection_warning: r.selection_warning ?? null,
      valid_log10_tau_min: num(r.valid_log10_tau_min),
      valid_log10_tau_max: num(r.valid_log10_tau_max),
    };
    const peakRow = (peak: NativeDrtPeak, index: number | null, domain: string): Row => ({
      ...base,
      peak_index: index,
      tau_s: num(peak.tau_s),
      log10_tau: num(peak.log10_tau),
      characteristic_freq_hz: num(peak.characteristic_freq_hz),
      gamma_peak_ohm: num(peak.gamma_peak_ohm),
      area_r_ohm: num(peak.area_r_ohm),
      cpe_n_est: num(peak.cpe_n_est),
      peak_domain: domain,
    });
    const peaks = r.peaks ?? [];
    const boundary = r.boundary_peaks ?? [];
    peaks.forEach((p, i) => rows.push(peakRow(p, i + 1, p.domain || 'physical')));
    boundary.forEach((p) => rows.push(peakRow(p, null, 'boundary_tail')));
    if (peaks.length === 0 && boundary.length === 0) {
      rows.push({ ...base, peak_index: null, tau_s: null, log10_tau: null, characteristic_freq_hz: null, gamma_peak_ohm: null, area_r_ohm: null, cpe_n_est: null, peak_domain: null });
    }
  }
  return { name: 'drt_peaks', columns: DRT_COLUMNS, rows };
}

/** The sheets of the page's EIS export, in workbook order. */
export function buildEisExportSheets(
  spectra: readonly SpectrumData[],
  fits: readonly (FitOutcome | null)[],
  drtResults: readonly NativeDrtResult[] = [],
): ExportSheet[] {
  const labels = spectra.map(exportLabelOf);
  const sheets = [rawPlotSheet(spectra, labels), rsRctSheet(fits, labels), fitParamsSheet(fits, labels), fitOverlaySheet(spectra, fits, labels)];
  if (drtResults.length > 0) sheets.push(drtPeaksSheet(drtResults));
  return sheets;
}
