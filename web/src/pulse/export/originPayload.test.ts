import { describe, expect, it, vi } from 'vitest';
import { DCIR_LEVELS } from '../demo/demoDatasets';
import { buildPulseOriginPayload, originSampleLabel, type PulseOriginPayloadOptions } from './originPayload';
import type { GittPlotSource, SqrtFitRow } from './plotSources';
import { dcirEntry, gittSource } from './testFixtures';

// Analysing the demonstration files and reading workbooks back with Python take seconds on a loaded machine.
vi.setConfig({ testTimeout: 60_000 });

// √t rows of the shown pulse: t = 1, 4, 9 s on V = 3.6 + 0.01·√t; only t = 1 s is in the automatic
// window, all three in the manual one, no selection source recorded.
function withSqrtRows(source: GittPlotSource): GittPlotSource {
  const pulseId = source.bundle.whVoltageRows[0].pulseId;
  const sqrtFitRows: SqrtFitRow[] = [9, 1, 4].map((t) => ({
    pulseId, pulseOrder: 1, timeS: t, sqrtTimeSqrtS: Math.sqrt(t), voltageV: 3.6 + 0.01 * Math.sqrt(t),
    inAutomaticFitWindow: t === 1, usedByLegacyFirst5: false, usedByCfx10s: false, usedByManual: true,
    fitSlopeVPerSqrtS: 0.01, fitInterceptV: 3.6, fitRSquared: 0.999,
  }));
  return { ...source, bundle: { ...source.bundle, sqrtFitRows } };
}

const base = (over: Partial<PulseOriginPayloadOptions>): PulseOriginPayloadOptions => ({ scope: 'project', stylePreset: 'acs_modern', gittSources: [], dcrSources: [], ...over });

const pulseResponse = { pre_rest_time_min: [1], pre_rest_voltage_v: [3.5], pulse_time_min: [2], pulse_voltage_v: [3.6], post_rest_time_min: [], post_rest_voltage_v: [] };

describe('GITT samples', () => {
  const a = withSqrtRows(gittSource('cell_A', [3.6, 3.7]));
  const naSource: GittPlotSource = { ...gittSource('cell_A', [3.65]), fileName: 'cell_A.csv', mobileIon: 'Na+' };

  it('match the golden payload of scope "gitt": manual fit fallback, omitted fit, labels and the sodium y label', () => {
    const payload = buildPulseOriginPayload(base({ scope: 'gitt', gittSources: [a, naSource] }));
    const golden = {
      scope: 'gitt',
      style_preset: 'acs_modern',
      reverse_dli_y: true,
      dcr_trim_initial_rest: true,
      gitt_samples: [
        {
          label: 'cell_A', file_name: 'cell_A.ndax', time_min: [9, 10], voltage_v: [3.7, 3.6],
          pulse_order: 1, pulse_start_time_min: 2, pulse_delta_es_v: 0.005, pulse_delta_et_v: 0.01,
          pulse_response: pulseResponse, tau_sqrt_s: [2], tau_voltage_v: [3.61],
          tau_fit_sqrt_s: [1, 2, 3], tau_fit_voltage_v: [3.6 + 0.01 * 1, 3.6 + 0.01 * 2, 3.6 + 0.01 * 3],
          tau_fit_slope: 0.01, tau_fit_intercept: 3.6, tau_fit_r2: 0.999, tau_fit_window_label: '1–9 s', tau_fit_is_manual: true,
          mobile_ion: 'Li+', median_voltage_v: [3.6, 3.7], d_li_cm2_s: [1e-10, 2e-10], d_li_polarity: ['charge', 'charge'],
        },
        {
          label: 'cell_A [2]', file_name: 'cell_A.csv', time_min: [10], voltage_v: [3.65],
          pulse_order: 1, pulse_start_time_min: 2, pulse_delta_es_v: 0.005, pulse_delta_et_v: 0.01,
          pulse_response: pulseResponse, tau_sqrt_s: [2], tau_voltage_v: [3.61],
          tau_fit_omitted: true, mobile_ion: 'Na+', y_axis_label: '\\i(D)\\-(Na\\+(+)) (cm\\+(2) s\\+(-1))',
          median_voltage_v: [3.65], d_li_cm2_s: [1e-10], d_li_polarity: ['charge'],
        },
      ],
      dcr_samples: [],
    };
    // Key order is part of the wire format: compare the JSON text.
    expect(JSON.stringify(payload)).toBe(JSON.stringify(golden));
  });

  it('carry millivolts, the metric mode and the label in overpotential mode, with x values off the voltage axis', () => {
    const src = gittSource('cell', [3.6, 3.8], ['charge', 'discharge']);
    const pulses = src.sequenceProfile!.pulses;
    pulses.forEach((p, i) => Object.assign(p, { overpotentialEligible: true, polarizationOverpotentialMv: 12.5 * (i + 1), socPct: 40 + i, twoPhasePlateauSuspected: i === 1 }));
    Object.assign(src.sequenceProfile!, { mobileIon: 'Li+', diffusivitySymbolOrigin: '\\i(D)\\-(Li\\+(+))' });
    const [s] = buildPulseOriginPayload(base({ scope: 'gitt', gittSources: [src], gittYMetricMode: 'overpotential', gittXAxisMode: 'soc' })).gitt_samples;
    expect(Object.keys(s).slice(-11)).toEqual(['mobile_ion', 'y_metric_mode', 'y_scale', 'y_axis_label', 'x_axis_mode', 'x_axis_label', 'd_li_x_values', 'd_li_two_phase_suspected', 'median_voltage_v', 'd_li_cm2_s', 'd_li_polarity']);
    expect(s).toMatchObject({
      y_metric_mode: 'overpotential', y_scale: 'linear', y_axis_label: 'Overpotential \\g(h) (mV)',
      x_axis_mode: 'soc', x_axis_label: 'SOC (%)', d_li_x_values: [40, 41], d_li_two_phase_suspected: [false, true],
      d_li_cm2_s: [12.5, 25], d_li_polarity: ['charge', 'discharge'],
    });
    const none = buildPulseOriginPayload(base({ scope: 'gitt', gittSources: [src], gittYMetricMode: 'overpotential', includeTwoPhasePoints: false })).gitt_samples[0];
    expect(none.d_li_cm2_s).toEqual([12.5]);
    expect(buildPulseOriginPayload(base({ scope: 'gitt', gittSources: [src], gittYMetricMode: 'overpotential' })).reverse_dli_y).toBe(false);
  });

  it.each([
    [['cell_A.ndax', 'cell_A.csv'], ['cell_A', 'cell_A [2]']],
    [['cellB_127.0.0.1_240-1-1.ndax'], ['cellB']],
    [['ab_192.168.1.5-3-2.NDAX', 'run_10.0.0.7_1_2.cex'], ['ab_192.168.1.5-3-2', 'run']],
    [['  ', ''], ['src', 'src [2]']],
  ])('label %j → %j', (names, labels) => {
    const used = new Map<string, number>();
    expect(names.map((n) => originSampleLabel(n, n.trim() ? null : 'src', used))).toEqual(labels);
  });
});

describe('DCR samples', () => {
  const { events, loaded } = dcirEntry();
  const source = { sourceId: loaded.id, fileName: loaded.fileName, canonicalRows: loaded.canonical.rows, events, electrodeAreaCm2: 2, dcrMetricKey: null };

  it('scope "project" carries both lists; the DCIR sample holds R0 per level on the actual time axis', () => {
    const gitt = gittSource('g', [3.6]);
    const payload = buildPulseOriginPayload(base({ gittSources: [gitt], dcrSources: [source], dcrXAxisMode: 'auto', dcrMetricKey: 'first_sample', dcrYAxisMode: 'ohm' }));
    expect(payload.gitt_samples.map((s) => s.label)).toEqual(['g']);
    const [d] = payload.dcr_samples;
    expect(Object.keys(d)).toEqual(['label', 'file_name', 'time_min', 'voltage_v', 'pulse_zoom_end_min', 'dcr_time_min', 'dcr_ohm', 'dcr_x_values', 'dcr_x_label', 'dcr_y_values', 'dcr_y_label', 'dcr_polarity']);
    expect(d.label).toBe('Demo-CoinCell-MultiPotential-SinglePulse-DCIR');
    expect((d.dcr_ohm as number[]).map((v) => Math.round(v * 1e6) / 1e6)).toEqual(DCIR_LEVELS.map((l) => l.r0Ohm));
    expect(d.dcr_x_label).toBe('Time (min)');
    expect(d.dcr_y_label).toBe('DCR (Ω)');
    expect(d.dcr_polarity).toEqual(Array(5).fill('discharge'));
    // Time 0 is the first pulse sample after the 120 s initial rest; levels are 120 + 30 + 120 + 600 s apart.
    expect((d.time_min as number[])[0]).toBe(0);
    expect((d.dcr_x_values as number[]).map((x) => Math.round(x * 1e6) / 1e6)).toEqual([0, 1, 2, 3, 4].map((k) => (k * 870) / 60).map((x) => Math.round(x * 1e6) / 1e6));
    const asr = buildPulseOriginPayload(base({ scope: 'dcr', gittSources: [gitt], dcrSources: [source], dcrMetricKey: 'first_sample', dcrYAxisMode: 'asr_ohm_cm2' }));
    expect(asr.gitt_samples).toEqual([]);
    expect(asr.dcr_samples[0].dcr_y_label).toBe('ASR (Ω·cm\\+(2))');
    expect((asr.dcr_samples[0].dcr_y_values as number[]).map((v) => Math.round(v * 1e6) / 1e6)).toEqual(DCIR_LEVELS.map((l) => l.r0Ohm * 2));
  });

  // A CFx file whose four discharge events sit near the fixed 50/150/250/350 min schedule, each with
  // a terminal-voltage DCR: the plain legacy case the bridge script draws on its own fixed axis.
  const cfxEvents = [52, 149, 262, 349].map(
    (t, i) =>
      ({
        eventId: `cfx:dcr:s${i}`,
        protocolKind: 'two_current_differential',
        socPrePulsePct: null,
        eventTimeMin: t,
        pulsePolarity: 'discharge',
        points: [{ key: 'terminal', reportedResistanceOhm: 10 + i, sourceResults: [] }],
      }) as never,
  );
  const cfx = { sourceId: 'cfx', fileName: 'CFx_batch1.ndax', canonicalRows: [], events: cfxEvents, electrodeAreaCm2: 1.5, dcrMetricKey: null };

  it.each([
    ['without x mode, metric and y mode: no axis block', {}, null],
    ['with the ASR y mode: the block on the fixed schedule', { dcrYAxisMode: 'asr_ohm_cm2' as const }, { x: [50, 150, 250, 350], y: [15, 16.5, 18, 19.5], label: 'ASR (Ω·cm\\+(2))' }],
  ])('a legacy CFx file %s', (_name, over, block) => {
    const [d] = buildPulseOriginPayload(base({ scope: 'dcr', dcrSources: [cfx], ...over })).dcr_samples;
    expect(d.label).toBe('CFx_batch1');
    expect(d.dcr_time_min).toEqual([52, 149, 262, 349]);
    expect(d.dcr_ohm).toEqual([10, 11, 12, 13]);
    if (block === null) {
      expect(Object.keys(d)).toEqual(['label', 'file_name', 'time_min', 'voltage_v', 'dcr_time_min', 'dcr_ohm']);
    } else {
      expect(d.dcr_x_values).toEqual(block.x);
      expect(d.dcr_y_values).toEqual(block.y);
      expect(d.dcr_y_label).toBe(block.label);
      expect(d.dcr_polarity).toEqual(Array(4).fill('discharge'));
    }
  });
});
