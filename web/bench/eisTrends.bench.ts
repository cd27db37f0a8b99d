// Batch trends and the comparison table for 200 spectra (target: under 100 ms per render).
// Run: cd web && NODE_ENV=production npx vitest bench --run bench/eisTrends.bench.ts
// (NODE_ENV=production measures the React build the program ships; the development build that
// tests use is about three times slower.)
// Every spectrum carries a double-arc fit and a cached native DRT result with two peaks; the
// trend chart draws four parameters in faceted lanes on the voltage axis.
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { bench, describe } from 'vitest';
import { BatchTrendView } from '../src/eis/batch/BatchTrendView';
import { comparisonRow } from '../src/eis/batch/comparisonTable';
import { DEFAULT_TREND_PARAMS, trendGeometry, trendRows } from '../src/eis/batch/trendGeometry';
import { currentCacheTags, drtConfigTag, recordDrtBatch, type NativeDrtOptions } from '../src/eis/drt/drtLogic';
import { emptyDrtCache } from '../src/eis/state/drtCache';
import { buildLiveBatchItems } from '../src/eis/state/fitSettings';
import type { FitOutcome, NativeDrtResult, SpectrumData } from '../src/eis/types';

const N = 200;
const options: NativeDrtOptions = { lambdaMode: 'batch_locked', manualLambdaInput: '0.001', inductanceMode: 2, pointsPerDecade: 15 };

function spectrum(i: number): SpectrumData {
  const f = Array.from({ length: 46 }, (_, k) => 10 ** (5 - 0.15 * k));
  const path = `D:\\lab\\S${1 + (i % 4)}_${(4.2 - i * 0.01).toFixed(2).replace('.', 'p')}V_c${i}.txt`;
  return {
    metadata: { file_path: path, technique: 'A.C. Impedance', instrument_model: 'CHI660E', acquired_at: null, note: '', header: {}, source_format: 'txt' },
    freq_hz: f,
    z_real_ohm: f.map((x) => 4 + 30 / (1 + (x / 100) ** 2)),
    z_imag_ohm: f.map((x) => (-30 * (x / 100)) / (1 + (x / 100) ** 2)),
    z_mod_ohm: f.map(() => 0),
    phase_deg: f.map(() => 0),
  };
}

function fit(i: number): FitOutcome {
  return {
    model_key: 'zview_double_rq_qrwo',
    model_label: '双弧 Double-arc R(QR)(Q(RWo))',
    status: i % 17 === 0 ? 'warn' : 'ok',
    message: '',
    parameters: { Rs: 4 + 0.01 * i, Rsei: 8 + 0.05 * i, Rct: 30 + Math.sin(i / 10) * 5, Wo_R: 15, Wo_T: 0.3, Wo_P: 0.5 },
    statistics: { chi2_reduced: 1e-3 },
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
    applied_conditions: null,
  };
}

function drt(label: string): NativeDrtResult {
  const peak = (tau: number, r: number) => ({ tau_s: tau, log10_tau: Math.log10(tau), characteristic_freq_hz: 1 / (2 * Math.PI * tau), gamma_peak_ohm: r / 2, area_r_ohm: r, cpe_n_est: 0.9, domain: 'physical' });
  return {
    file_label: label, lambda_used: 1e-3, lambda_source: 'batch_locked_gcv', rs_ohm: 4, l_henry: 0, inductance_mode: 2, selection_warning: null,
    valid_log10_tau_min: -5, valid_log10_tau_max: 1, rms_rel_residual_pct: 0.3, peaks: [peak(1e-4, 8), peak(1e-2, 30)], boundary_peaks: [],
  };
}

const spectra = Array.from({ length: N }, (_, i) => spectrum(i));
const fits = Object.fromEntries(spectra.map((s, i) => [s.metadata.file_path, fit(i)]));
const dirty = Object.fromEntries(spectra.filter((_, i) => i % 23 === 0).map((s) => [s.metadata.file_path, true]));
const rows = buildLiveBatchItems(spectra, fits, {}, dirty, {}, {});
const tags = currentCacheTags(spectra, {}, options);
const cache = recordDrtBatch(emptyDrtCache(), spectra, spectra, spectra.map((s) => drt(s.metadata.file_path)), spectra.map((s) => tags[`${s.metadata.file_path}#`] ?? Object.values(tags)[0])).cache;
const configTag = drtConfigTag(options);
const selectedKey = spectra[57].metadata.file_path;

describe(`batch trends and comparison table, ${N} spectra`, () => {
  bench('trend geometry (4 faceted lanes, voltage axis)', () => {
    trendGeometry({ rows: trendRows(rows, 'voltage'), params: DEFAULT_TREND_PARAMS, axis: 'voltage', layout: 'faceted', selectedKey, hoveredKey: null });
  });

  bench('comparison table cells', () => {
    rows.map((r) => comparisonRow(r, cache, tags, configTag));
  });

  bench('trend view and table rendered (React, static markup)', () => {
    renderToStaticMarkup(
      createElement(BatchTrendView, {
        rows,
        axis: 'voltage',
        onChooseAxis: () => {},
        params: DEFAULT_TREND_PARAMS,
        onToggleParam: () => {},
        selectedKey,
        onSelectRow: () => {},
        onInspectRow: () => {},
        onSetPotentialOverride: () => {},
        drtCache: cache,
        drtTagByIdentity: tags,
        drtConfigTag: configTag,
      }),
    );
  });
});
