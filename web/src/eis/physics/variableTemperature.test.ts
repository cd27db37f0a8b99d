import { describe, expect, it } from 'vitest';
import { computeConductivityArrhenius, DEFAULT_CONDUCTIVITY_STATE, fitSampleArrhenius, type EisAxisPoint } from './conductivity';
import {
  buildConductivitySheet,
  buildCrossModalSheets,
  finiteRange,
  fmtCrossVal,
  prepareEisArrheniusWorkbook,
  timeSeriesPath,
} from './variableTemperature';

function point(i: number, over: Partial<EisAxisPoint> = {}): EisAxisPoint {
  return {
    idx: i,
    key: `/d/f${i}.txt`,
    fileName: `f${i}.txt`,
    sampleId: 'S1',
    hasExplicitSampleId: true,
    shortLabel: `f${i}`,
    voltageV: null,
    temperatureC: null,
    timeMin: null,
    fit: { model_key: 'zview_segmented_rq_rwo', model_label: 'R(QR)Wo', parameters: { Rs: 10 * (i + 1), Rct: 100 / (i + 1) }, statistics: { c_eff_f: 1e-5, chi2_reduced: 0.01 } },
    isDirty: false,
    metricVal: 100 / (i + 1),
    ...over,
  };
}
const spectrum = (key: string) => ({ metadata: { file_path: key }, freq_hz: [1e5], z_real_ohm: [10], z_imag_ohm: [-1] });

describe('conductivity sheet', () => {
  it('lists clean spectra without temperature with their exclusion reason', () => {
    const pts = [point(0), point(1)];
    const analysis = computeConductivityArrhenius({ eisPoints: pts, eisSpectra: pts.map((p) => spectrum(p.key)), state: { ...DEFAULT_CONDUCTIVITY_STATE } });
    const sheet = buildConductivitySheet(analysis);
    expect(sheet.name).toBe('6_Conductivity_Arrhenius');
    expect(sheet.columns).toEqual([
      'Label', 'Selected', 'Temperature_C', 'Inv_1000_T_K', 'Rb_Source', 'Rb_Ohm', 'Sigma_mS_cm', 'Sigma_S_m', 'Form',
      'Ordinate_Y', 'Fitted_Y', 'Residual_Y', 'Diagnostic_Eligible', 'Ea_kJ_mol', 'Ea_eV', 'Uncertainty_eV', 'R_Squared',
      'Exclusion_Reason',
    ]);
    expect(sheet.rows.map((r) => r.Exclusion_Reason)).toEqual([
      'invalid_temperature: 缺少有效实验温度 T (°C)。',
      'invalid_temperature: 缺少有效实验温度 T (°C)。',
    ]);
    expect(sheet.rows[0]).toMatchObject({ Label: 'f0', Selected: true, Rb_Ohm: 10, Form: '', Ea_kJ_mol: null });
  });

  it('puts the fit results on the first row only', () => {
    const pts = [20, 40, 60].map((t, i) => point(i, { temperatureC: t }));
    const analysis = computeConductivityArrhenius({ eisPoints: pts, eisSpectra: [], state: { ...DEFAULT_CONDUCTIVITY_STATE } });
    const rows = buildConductivitySheet(analysis).rows;
    expect(rows[0].Ea_kJ_mol).toBeCloseTo(analysis.fitResult!.activationEnergyKjPerMol, 12);
    expect(rows[0].Diagnostic_Eligible).toBe(true);
    expect(rows[1].Ea_kJ_mol).toBeNull();
    expect(rows.every((r) => r.Form === 'ln_sigma' && typeof r.Fitted_Y === 'number')).toBe(true);
  });
});

describe('cross-modal sheets', () => {
  it('orders sheets and writes only those with data', () => {
    const pts = [20, 40, 60].map((t, i) => point(i, { temperatureC: t }));
    const arr = fitSampleArrhenius({ eisPoints: pts, selectedSample: 'all' }).result;
    const sheets = buildCrossModalSheets({
      eisPoints: pts,
      visibleGittSeries: [],
      pulsePayload: {
        gittSeries: [{ seriesLabel: 'G', polarity: 'charge', mobileIon: 'Li+', points: [{ pulseOrder: 1, medianVoltageV: 3.7, dAppCm2PerS: 1e-11 }] }],
        dcrRows: [{ fileName: 'p.cex', eventIndex: 2, pulsePolarity: 'discharge', socPrePulsePct: 50, ocvBaselineV: 3.6, activeResistanceOhm: null, terminalOhm: 0.04 }],
      },
      ccCurves: [{ sample_id: 'S1', mode: 'discharge', segments: [{ voltage_v: [4.2, 4.0, 3.8], target_voltage_v: 3.0, sample_interval_s: 2, source_name: 'a.bin' }] }],
      arrheniusResult: arr,
      eisMetric: 'Rct',
      conductivitySheet: { name: '6_Conductivity_Arrhenius', columns: ['Label'], rows: [{ Label: 'x' }] },
      extraSheets: [{ name: 'empty', columns: ['a'], rows: [] }, { name: 'extra', columns: ['a'], rows: [{ a: 1 }] }],
    });
    expect(sheets.map((s) => s.name)).toEqual([
      '1_EIS_Kinetics', '2_GITT_Diffusion', '3_DCR_Resistance', '4_CC_Segments', '5_EIS_Arrhenius', '6_Conductivity_Arrhenius', 'extra',
    ]);
    expect(sheets[0].rows[0]).toMatchObject({ Index: 1, Sample: 'S1', Model: 'R(QR)Wo', Rs_Ohm: 10, Rct_Ohm: 100, C_eff_ct_F: 1e-5, Chi2_Reduced: 0.01, Wo_R_Ohm: null });
    expect(sheets[1].rows[0].log10_D_app).toBeCloseTo(-11, 12);
    expect(sheets[2].rows[0].Active_DCR_Ohm).toBe(0.04);
    expect(sheets[3].rows[0]).toMatchObject({ Start_V: 4.2, End_V: 3.8, Points: 3, Duration_s: 4, Segment_Index: 1 });
    expect(sheets[4].rows[0]).toMatchObject({ Metric: 'Rct', Form: 'standard' });
    expect(sheets[4].rows[0].Ea_kJ_mol).toBeCloseTo(arr!.activationEnergyKjPerMol, 12);
    expect(sheets[4].rows[1].Ea_kJ_mol).toBeNull();
  });

  it('exports a one-temperature queue as the EIS and conductivity sheets only, and warns on an empty one', () => {
    const one = [point(0, { temperatureC: 25 })];
    const r = prepareEisArrheniusWorkbook({
      eisPoints: one,
      eisSpectra: [spectrum(one[0].key)],
      conductivityState: { ...DEFAULT_CONDUCTIVITY_STATE },
      metric: 'Rct',
      form: 'standard',
      selectedSample: 'all',
    });
    expect(r.ok && r.sheets.map((s) => s.name)).toEqual(['1_EIS_Kinetics', '6_Conductivity_Arrhenius']);
    const empty = prepareEisArrheniusWorkbook({ eisPoints: [], eisSpectra: [], conductivityState: { ...DEFAULT_CONDUCTIVITY_STATE }, metric: 'Rct', form: 'standard', selectedSample: 'all' });
    expect(empty).toEqual({ ok: false, warning: '请先为至少 2 张谱图填写不同温度 T (°C) 并完成拟合或设定厚度/面积后再导出' });
  });

  it('names the fit group in the Arrhenius sheet when the queue holds several samples', () => {
    const temps = [25, 40, 25, 40];
    const pts = temps.map((t, i) => point(i, { temperatureC: t, sampleId: i < 2 ? 'S1' : 'S2' }));
    const sheetOf = (selectedSample: string) => {
      const r = prepareEisArrheniusWorkbook({
        eisPoints: pts,
        eisSpectra: pts.map((p) => spectrum(p.key)),
        conductivityState: { ...DEFAULT_CONDUCTIVITY_STATE },
        metric: 'Rct',
        form: 'standard',
        selectedSample,
      });
      return r.ok ? r.sheets.find((s) => s.name === '5_EIS_Arrhenius') : undefined;
    };
    const merged = sheetOf('all')!;
    expect(merged.columns.slice(-2)).toEqual(['Sample', 'Fit_Group']);
    expect(merged.rows.map((r) => r.Fit_Group)).toEqual(Array(4).fill('合并全部样品'));
    expect(merged.rows.map((r) => r.Sample).sort()).toEqual(['S1', 'S1', 'S2', 'S2']);
    const one = sheetOf('S2')!;
    expect(one.rows.map((r) => [r.Sample, r.Fit_Group])).toEqual([['S2', 'S2'], ['S2', 'S2']]);
    // A queue of one sample keeps the plain layout.
    const single = buildCrossModalSheets({ eisPoints: pts.slice(0, 2), arrheniusResult: fitSampleArrhenius({ eisPoints: pts.slice(0, 2) }).result, eisMetric: 'Rct' });
    expect(single.find((s) => s.name === '5_EIS_Arrhenius')!.columns).not.toContain('Fit_Group');
  });
});

describe('view helpers', () => {
  it.each([
    [0.5, '0.5'],
    [1234.567, '1235'],
    [0.001234, '1.234 × 10⁻³'],
    [12345, '1.235 × 10⁴'],
    [9999.6, '1.000 × 10⁴'],
    [-0.25, '−0.25'],
    [0, '0'],
    [Number.NaN, '—'],
    [null, '—'],
  ])('fmtCrossVal(%s) = %s', (v, text) => {
    expect(fmtCrossVal(v)).toBe(text);
  });

  it('finds the finite range or falls back', () => {
    expect(finiteRange([3, Number.NaN, -1, null, 7])).toEqual([-1, 7]);
    expect(finiteRange([Number.NaN], 3, 3.6)).toEqual([3, 3.6]);
  });

  it('decimates a time series and always ends with the last point', () => {
    const t = Array.from({ length: 25 }, (_, i) => i * 60);
    const v = t.map((x) => x / 60);
    expect(timeSeriesPath(t, v, (m) => m, (y) => -y, 10)).toBe(
      'M0.00,0.00 L3.00,-3.00 L6.00,-6.00 L9.00,-9.00 L12.00,-12.00 L15.00,-15.00 L18.00,-18.00 L21.00,-21.00 L24.00,-24.00',
    );
    expect(timeSeriesPath([], [], (m) => m, (y) => y)).toBe('');
    expect(timeSeriesPath([0, 60, 120], [1, Number.NaN, 2], (m) => m, (y) => y)).toBe('M0.00,1.00 L2.00,2.00');
  });
});
