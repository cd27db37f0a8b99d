// Small records for the EIS workbench's tests.
import type { AppliedFitConditions, FitOutcome, SpectrumData } from '../types';

/** A spectrum with the given points (frequency, Z′, Z″); |Z| and phase computed. */
export function spectrumOf(path: string, points: ReadonlyArray<[number, number, number]>, acquiredAt: string | null = null): SpectrumData {
  return {
    metadata: {
      file_path: path,
      technique: 'A.C. Impedance',
      instrument_model: 'CHI660E',
      acquired_at: acquiredAt,
      note: '',
      header: {},
      source_format: 'txt',
    },
    freq_hz: points.map((p) => p[0]),
    z_real_ohm: points.map((p) => p[1]),
    z_imag_ohm: points.map((p) => p[2]),
    z_mod_ohm: points.map((p) => Math.hypot(p[1], p[2])),
    phase_deg: points.map((p) => (Math.atan2(p[2], p[1]) * 180) / Math.PI),
  };
}

/** A capacitive spectrum of n points from 1e5 Hz down, one decade per 10 points. */
export function simpleSpectrum(path: string, n = 12, acquiredAt: string | null = null): SpectrumData {
  const points: Array<[number, number, number]> = [];
  for (let k = 0; k < n; k++) points.push([10 ** (5 - k / 10), 5 + k, -(1 + k)]);
  return spectrumOf(path, points, acquiredAt);
}

export function appliedConditions(over: Partial<AppliedFitConditions> = {}): AppliedFitConditions {
  return {
    requested_model_key: 'auto',
    resolved_model_key: 'zview_segmented_rq_rwo',
    remove_inductive: true,
    f_min_hz: null,
    f_max_hz: null,
    excluded_indices: [],
    manual_splits: null,
    total_points: 12,
    used_points: 12,
    effective_f_min_hz: 1.26,
    effective_f_max_hz: 100000,
    weighting: 'modulus',
    ...over,
  };
}

export function fitOf(over: Partial<FitOutcome> = {}): FitOutcome {
  return {
    model_key: 'zview_segmented_rq_rwo',
    model_label: '单弧 Single-arc R(QRWo)',
    status: 'ok',
    message: 'converged',
    parameters: { Rs: 5, Rct: 20 },
    statistics: {},
    predicted_real_ohm: null,
    predicted_imag_ohm: null,
    masked_points: 0,
    preprocess_actions: [],
    fallback_from: null,
    diagnosis_type: '',
    diagnosis_severity: '',
    diagnosis_explanation: '',
    diagnosis_suggestions: [],
    confidence_intervals: {},
    correlation_matrix_max: null,
    applied_conditions: appliedConditions(),
    ...over,
  };
}

/** A promise whose settlement the test controls. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
