// The records the EIS workbench exchanges with the back end, in their JSON form (snake_case
// fields, units in the names), and the workbench's own state records (camelCase). Numbers that
// are not finite travel as null; the lists of a spectrum never hold null.
//
// The records are type aliases (not interfaces) so that they fit the session hub's looser record
// shapes, which carry index signatures.

export type SpectrumMetadata = {
  /** The file the spectrum came from: a full path, or the name sent with the bytes. The key of the spectrum. */
  file_path: string;
  technique: string;
  instrument_model: string;
  /** ISO date-time without zone ("2020-02-20T15:55:08"), or null. */
  acquired_at: string | null;
  note: string;
  header: Record<string, string>;
  /** "bin", "mpt", "csv" or "txt". */
  source_format: string;
};

export type SpectrumData = {
  metadata: SpectrumMetadata;
  freq_hz: number[];
  z_real_ohm: number[];
  /** Z″ with its sign: capacitive points are negative. */
  z_imag_ohm: number[];
  z_mod_ohm: number[];
  phase_deg: number[];
};

export type QualityIssue = { severity: string; message: string };

export type QualityReport = {
  status: string;
  issues: QualityIssue[];
  kk_status: string;
  kk_message: string;
  suspected_outlier_indices: number[];
};

export type LinKkResult = {
  status: string;
  message: string;
  n_rc_elements: number;
  mu_criterion: number;
  rms_residual_pct: number;
  max_residual_pct: number;
  freq_hz: number[];
  residual_real_pct: number[];
  residual_imag_pct: number[];
};

export type SegmentationSummary = {
  requested_mode: string;
  resolved_mode: string;
  peak_indices: number[];
  split_indices: number[];
};

export type SpectrumInspection = {
  n_points: number;
  quality: QualityReport;
  segmentation: SegmentationSummary;
};

export type AppliedFitConditions = {
  requested_model_key: string;
  resolved_model_key: string;
  remove_inductive: boolean;
  f_min_hz: number | null;
  f_max_hz: number | null;
  excluded_indices: number[];
  manual_splits: number[] | null;
  total_points: number;
  used_points: number;
  effective_f_min_hz: number | null;
  effective_f_max_hz: number | null;
  weighting: string;
  fixed_params?: Record<string, number>;
  initial_guesses?: Record<string, number>;
};

export type FitOutcome = {
  model_key: string;
  model_label: string;
  status: string;
  message: string;
  parameters: Record<string, number | null>;
  statistics: Record<string, number | null>;
  predicted_real_ohm: (number | null)[] | null;
  predicted_imag_ohm: (number | null)[] | null;
  masked_points: number;
  preprocess_actions: string[];
  fallback_from: string | null;
  diagnosis_type: string;
  diagnosis_severity: string;
  diagnosis_explanation: string;
  diagnosis_suggestions: string[];
  confidence_intervals: Record<string, [number, number]>;
  correlation_matrix_max: number | null;
  applied_conditions: AppliedFitConditions | null;
};

/** One spectrum with its own fit settings, as sent in a batch. */
export type BatchSpectrumSpec = {
  spectrum: SpectrumData;
  model_key: string;
  manual_splits: number[] | null;
  remove_inductive: boolean;
  f_min_hz: number | null;
  f_max_hz: number | null;
  excluded_indices: number[];
  weighting: string;
  initial_guesses?: Record<string, number>;
  fixed_params?: Record<string, number>;
};

export type BatchFitItem = {
  file: string;
  label: string;
  quality: QualityReport | null;
  fit: FitOutcome | null;
  error: string | null;
  potential_v: number | null;
  potential_source: string;
  needs_refit: boolean;
};

export type BatchFitReport = {
  model_key: string;
  model_label: string;
  items: BatchFitItem[];
  n_total: number;
  n_ok: number;
  n_warn: number;
  n_failed: number;
};

export type NativeDrtPeak = {
  tau_s: number;
  log10_tau: number;
  characteristic_freq_hz: number;
  gamma_peak_ohm: number;
  area_r_ohm: number;
  cpe_n_est: number;
  domain: string;
};

/** One spectrum's native DRT; only the fields the workbench reads are listed. */
export type NativeDrtResult = {
  file_label: string;
  lambda_used: number;
  lambda_source: string;
  rs_ohm: number | null;
  l_henry: number | null;
  inductance_mode?: number;
  selection_warning: string | null;
  valid_log10_tau_min: number | null;
  valid_log10_tau_max: number | null;
  rms_rel_residual_pct: number | null;
  peaks: NativeDrtPeak[];
  boundary_peaks: NativeDrtPeak[];
  [field: string]: unknown;
};

export type DevResourcePaths = {
  matlab_exe: string | null;
  matlab_bridge_dir: string | null;
  drttools_dir: string | null;
  default_output_dir: string | null;
};

export type MatlabDrtRequest = {
  spectra: SpectrumData[];
  output_dir: string;
  matlab_exe: string;
  drttools_dir: string;
  matlab_bridge_dir: string;
  method: string;
  drt_type: number;
  lambda_value: number;
  coeff_value: number;
  inductance_mode: number;
  line_x_axis: string;
  logtau_breaks: number[] | null;
  [field: string]: unknown;
};

export type MatlabDrtRunResult = {
  command: string;
  return_code: number | null;
  stdout: string;
  stderr: string;
  staging_dir: string;
  output_dir: string;
  output_files: string[];
  workbook_path: string | null;
  curves: unknown[];
  [field: string]: unknown;
};

export type MatlabDrtProgress = { current: number; total: number; file_name: string; message: string };

export type CCSegment = {
  source_path: string;
  source_name: string;
  sample_id: string;
  target_voltage_v: number | null;
  mode: string;
  sample_interval_s: number;
  voltage_v: number[];
  current_sign_raw: number;
  sequence_key: number | null;
};

export type CCCurve = {
  sample_id: string;
  mode: string;
  segments: CCSegment[];
  total_time_s: number[];
  segment_time_s: number[];
  voltage_v: number[];
  segment_index: number[];
  source_file: string[];
};

// ---- workbench state ---------------------------------------------------------------------------

export type Weighting = 'modulus' | 'calc_modulus' | 'proportional' | 'unit';

/** One spectrum's fit conditions, in normal form (see `resolveEisFitSettings`). */
export type EisFitSettings = {
  modelKey: string;
  fMinHz: number | null;
  fMaxHz: number | null;
  excludedIndices: number[];
  manualSplits: number[] | null;
  removeInductive: boolean;
  weighting: Weighting;
  initialGuesses?: Record<string, number>;
  fixedParams?: Record<string, number>;
};

/** Settings as stored: a project file or an older version may hold any part of a record. */
export type StoredFitSettings = { [field: string]: unknown };
export type SettingsMap = Readonly<Record<string, StoredFitSettings | undefined>>;

export type EisBatchConfig = {
  mode: 'per_spectrum' | 'uniform';
  uniformModelKey: string;
  keepPerSpectrumMasks: boolean;
  uniformFMinHz: number | null;
  uniformFMaxHz: number | null;
  uniformRemoveInductive: boolean;
  uniformWeighting: string;
};

export type FitState = 'unfitted' | 'stale' | 'ok' | 'warn' | 'failed';

export type FitStatus = { state: FitState; needsRefit: boolean; reason?: string };

export type PotentialSource = 'manual' | 'filename' | 'missing';

export type PotentialResolution = { voltageV: number | null; source: PotentialSource; overrideRaw: string };
