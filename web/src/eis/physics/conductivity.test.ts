import { describe, expect, it } from 'vitest';
import {
  cellConstantOf,
  computeConductivityArrhenius,
  DEFAULT_CONDUCTIVITY_STATE,
  fitConductivityArrhenius,
  fitResistanceArrhenius,
  fitSampleArrhenius,
  highFrequencyIntercept,
  ionicConductivity,
  normalizeConductivityState,
  type ConductivityInput,
  type EisAxisPoint,
} from './conductivity';

const R = 8.314462618;
const KB = 8.617333262e-5;
const pellet = { mode: 'pellet_area_thickness' as const, thicknessCm: 0.05, areaCm2: 1.13 };

describe('ionic conductivity', () => {
  it('converts the default pellet with R_b = 100 Ω', () => {
    const k = 0.05 / 1.13;
    expect(cellConstantOf(pellet)).toBeCloseTo(k, 15);
    const r = ionicConductivity({ rbOhm: 100, rbSource: 'fit_Rs', isFitDirty: false, geometry: pellet });
    expect(r.qcStatus).toBe('pass');
    expect(r.cellConstantCmInv).toBeCloseTo(0.04425, 5);
    expect(r.sigmaSPerCm).toBeCloseTo(k / 100, 15);
    expect(r.sigmaSPerM).toBeCloseTo(0.04425, 5);
    expect(r.sigmaMsPerCm).toBeCloseTo(0.4425, 4);
    expect(r.cellConstantMInv).toBeCloseTo(k * 100, 12);
  });

  it('uses a given cell constant', () => {
    const r = ionicConductivity({ rbOhm: 50, rbSource: 'manual', isFitDirty: false, geometry: { mode: 'cell_constant', cellConstantCmInv: 0.1 } });
    expect(r.sigmaSPerCm).toBeCloseTo(2e-3, 15);
  });

  it.each([
    [{ rbOhm: 100, geometry: { ...pellet, thicknessCm: Number.NaN } }, 'rejected', 'invalid_geometry', '样片厚度 L 与有效面积 A 必须为正数。'],
    [{ rbOhm: 100, geometry: { mode: 'cell_constant' as const, cellConstantCmInv: 0 } }, 'rejected', 'invalid_geometry', '电导池标定常数 K_cell 必须为正数。'],
    [{ rbOhm: -3, geometry: pellet }, 'rejected', 'invalid_resistance', '体相电阻 R_b 必须为正数，无法计算离子电导率。'],
    [{ rbOhm: 1e-320, geometry: pellet }, 'rejected', 'invalid_resistance', '离子电导率换算超出有效数值范围。'],
    [{ rbOhm: 100, geometry: pellet, isFitDirty: true }, 'review', 'fit_dirty_stale', '拟合参数处于待重算状态，当前电导率基于旧拟合结果。'],
  ])('%j', (over, status, code, message) => {
    const r = ionicConductivity({ rbSource: 'fit_Rs', isFitDirty: false, ...over });
    expect(r).toMatchObject({ qcStatus: status, qcCode: code, qcMessage: message, stale: 'isFitDirty' in over });
    if (code === 'invalid_resistance' && over.rbOhm === -3) expect(r.cellConstantMInv).toBeCloseTo(100 * 0.05 / 1.13, 12);
  });
});

describe('high-frequency intercept', () => {
  it('interpolates the Z″ = 0 crossing of an inductive tail (11 Ω)', () => {
    const f = [50e3, 40e3, 1e3, 10];
    expect(highFrequencyIntercept(f, [10, 12, 30, 80], [2, -2, -20, -5])).toBeCloseTo(11, 12);
  });
  it('falls back to the highest-frequency Z′, skipping excluded and invalid points', () => {
    expect(highFrequencyIntercept([1e3, 1e5, 10], [30, 7, 80], [-20, -1, -5])).toBe(7);
    expect(highFrequencyIntercept([1e5, 1e3, Number.NaN], [7, 30, 5], [-1, -20, 0], [0])).toBe(30);
    expect(highFrequencyIntercept([1e5], [-2], [-1])).toBeNull();
    expect(highFrequencyIntercept([], [], [])).toBeNull();
  });
});

/** R(T) = A·exp(Ea/(R·T)): the Arrhenius law a resistance follows with activation energy Ea. */
function arrheniusResistance(tC: number, eaJ: number, prefactor: number): number {
  return prefactor * Math.exp(eaJ / (R * (tC + 273.15)));
}

describe('resistance Arrhenius', () => {
  const temps = [0, 15, 25, 40, 60];
  it('recovers Ea = −slope·R from a synthetic series (50 kJ/mol)', () => {
    const pts = temps.map((t) => ({ key: `k${t}`, temperatureC: t, resistanceOhm: arrheniusResistance(t, 50e3, 1e-7) }));
    const fit = fitResistanceArrhenius(pts)!;
    expect(fit.activationEnergyKjPerMol).toBeCloseTo(50, 8);
    expect(fit.activationEnergyEv).toBeCloseTo((50e3 / R) * KB, 8);
    expect(fit.rSquared).toBeCloseTo(1, 12);
    expect(fit.diagnosticEligible).toBe(true);
    expect(fit.uncertaintyKjPerMol as number).toBeLessThan(1e-6);
    expect(fit.points[0].inv1000TK).toBeLessThan(fit.points[1].inv1000TK);
    expect(fit.points[0]).toMatchObject({ key: 'k60', temperatureK: 333.15 });
  });

  it('recovers Ea of the modified form ln(T/R)', () => {
    const pts = temps.map((t) => ({ temperatureC: t, resistanceOhm: (t + 273.15) * Math.exp(40e3 / (R * (t + 273.15))) }));
    expect(fitResistanceArrhenius(pts, 'modified')!.activationEnergyKjPerMol).toBeCloseTo(40, 8);
  });

  it('reports a two-temperature line with its message and no uncertainty', () => {
    const fit = fitResistanceArrhenius([
      { temperatureC: 25, resistanceOhm: 100 },
      { temperatureC: 50, resistanceOhm: 40 },
    ])!;
    expect(fit.diagnosticEligible).toBe(false);
    expect(fit.diagnosticMessage).toBe('仅含 2 个不同温度点，仅输出连线斜率估算值；至少需 3 个不同温度点才能评估 R² 与不确定度。');
    expect(fit.rSquared).toBe(1);
    expect(fit.uncertaintyKjPerMol).toBeNull();
    const ea = (R * Math.log(100 / 40)) / (1 / 298.15 - 1 / 323.15) / 1000;
    expect(fit.activationEnergyKjPerMol).toBeCloseTo(ea, 9);
  });

  it('counts temperatures after rounding kelvins to 1e-4 K and drops invalid ones', () => {
    const fit = fitResistanceArrhenius([
      { temperatureC: 25, resistanceOhm: 100 },
      { temperatureC: 25.00001, resistanceOhm: 101 },
      { temperatureC: 50, resistanceOhm: 40 },
      { temperatureC: -220, resistanceOhm: 1 },
      { temperatureC: 1200, resistanceOhm: 1 },
      { temperatureC: 70, resistanceOhm: 0 },
    ])!;
    expect(fit.points).toHaveLength(3);
    expect(fit.distinctTemperatureCount).toBe(2);
    expect(fitResistanceArrhenius([{ temperatureC: 25, resistanceOhm: 100 }, { temperatureC: 25, resistanceOhm: 90 }])).toBeNull();
  });
});

function axisPoint(i: number, over: Partial<EisAxisPoint>): EisAxisPoint {
  return {
    idx: i,
    key: `f${i}.txt`,
    fileName: `f${i}.txt`,
    sampleId: 'x',
    hasExplicitSampleId: false,
    shortLabel: `p${i}`,
    voltageV: null,
    temperatureC: null,
    timeMin: null,
    fit: null,
    isDirty: false,
    metricVal: null,
    ...over,
  };
}

describe('per-sample resistance Arrhenius', () => {
  // Two samples with the same activation energy (45 kJ/mol) but different prefactors.
  const s1 = [20, 40, 60].map((t, i) => axisPoint(i, { sampleId: 'S1', hasExplicitSampleId: true, temperatureC: t, metricVal: arrheniusResistance(t, 45e3, 1e-6) }));
  const s2 = [30, 50, 70].map((t, i) => axisPoint(i + 3, { sampleId: 'S2', hasExplicitSampleId: true, temperatureC: t, metricVal: arrheniusResistance(t, 45e3, 3e-6) }));
  const points = [...s1, ...s2, axisPoint(9, { sampleId: 'S1', hasExplicitSampleId: true, temperatureC: 80, metricVal: 1, isDirty: true })];

  it('merges every sample into one fit for "all"', () => {
    const r = fitSampleArrhenius({ eisPoints: points, selectedSample: 'all' });
    expect(r.sampleOptions).toEqual(['S1', 'S2']);
    expect(r.effectiveSample).toBe('all');
    expect(r.merged).toBe(true);
    expect(r.result!.points.map((p) => p.key).sort()).toEqual(['f0.txt', 'f1.txt', 'f2.txt', 'f3.txt', 'f4.txt', 'f5.txt']);
    // Pooling samples with different prefactors is not a single Arrhenius line.
    expect(r.result!.rSquared).toBeLessThan(0.999);
  });

  it('fits one sample alone and falls back to the first sample for an unknown choice', () => {
    const only = fitSampleArrhenius({ eisPoints: points, selectedSample: 'S2' });
    expect(only.merged).toBe(false);
    expect(only.result!.activationEnergyKjPerMol).toBeCloseTo(45, 8);
    expect(only.result!.points.every((p) => p.sampleId === 'S2')).toBe(true);
    const unknown = fitSampleArrhenius({ eisPoints: points, selectedSample: 'S7' });
    expect(unknown.effectiveSample).toBe('S1');
    expect(unknown.result!.points).toHaveLength(3);
  });

  it('uses all points when there is one sample or none', () => {
    const r = fitSampleArrhenius({ eisPoints: s1.map((p) => ({ ...p, hasExplicitSampleId: false })), selectedSample: 'S1' });
    expect(r.sampleOptions).toEqual([]);
    expect(r.effectiveSample).toBe('all');
    expect(r.merged).toBe(false);
    expect(r.result!.points).toHaveLength(3);
  });
});

describe('conductivity Arrhenius', () => {
  // σ(T) = σ0·exp(−Ea/(R·T)) with Ea = 30 kJ/mol, written as R_b = K/σ for the default pellet.
  const k = 0.05 / 1.13;
  const sigma = (t: number) => 50 * Math.exp(-30e3 / (R * (t + 273.15)));
  const input = (t: number | null, over: Partial<ConductivityInput> = {}): ConductivityInput => ({
    key: `k${t}`,
    label: `${t}C`,
    temperatureC: t,
    rbOhm: t === null ? 10 : k / sigma(t),
    rbSource: 'fit_Rs',
    geometry: pellet,
    isDirty: false,
    ...over,
  });

  it('recovers Ea from ln σ against 1000/T', () => {
    const fit = fitConductivityArrhenius([20, 40, 60, 80].map((t) => input(t)))!;
    expect(fit.activationEnergyKjPerMol).toBeCloseTo(30, 8);
    expect(fit.rSquared).toBeCloseTo(1, 12);
    expect(fit.points.every((p) => Math.abs(p.residualY as number) < 1e-9)).toBe(true);
    expect(fit.points[0].sigmaSPerCm).toBeCloseTo(sigma(80), 12);
  });

  it('recovers Ea from ln σT for hopping conduction', () => {
    const hop = (t: number) => (1e5 / (t + 273.15)) * Math.exp(-25e3 / (R * (t + 273.15)));
    const fit = fitConductivityArrhenius([20, 40, 60].map((t) => input(t, { rbOhm: k / hop(t) })), { form: 'ln_sigma_t' })!;
    expect(fit.form).toBe('ln_sigma_t');
    expect(fit.activationEnergyKjPerMol).toBeCloseTo(25, 8);
  });

  it('gives a two-temperature line with Ea but without R²', () => {
    const fit = fitConductivityArrhenius([input(20), input(60)])!;
    expect(fit.rSquared).toBeNull();
    expect(fit.uncertaintyEv).toBeNull();
    expect(fit.diagnosticMessage).toMatch(/^仅含 2 个不同温度点/);
    expect(fit.activationEnergyKjPerMol).toBeCloseTo(30, 8);
    expect(fitConductivityArrhenius([input(20), input(20, { key: 'again' })])).toBeNull();
  });

  it('excludes inputs with the first failing reason, in order', () => {
    const fit = fitConductivityArrhenius(
      [
        input(20),
        input(30),
        input(40),
        input(50, { key: 'desel' }),
        input(60, { isDirty: true }),
        input(-220),
        input(1200),
        input(null),
        input(90),
        input(45, { rbOhm: 0 }),
        input(55, { geometry: { mode: 'cell_constant', cellConstantCmInv: Number.NaN } }),
      ],
      { selectedKeys: ['k20', 'k30', 'k40', 'k60', 'k-220', 'k1200', 'knull', 'k90', 'k45', 'k55'], maxTemperatureC: 85 },
    )!;
    expect(fit.excludedSamples.map((e) => [e.key, e.reasonCode])).toEqual([
      ['desel', 'deselected_key'],
      ['k60', 'fit_dirty'],
      ['k-220', 'invalid_temperature'],
      ['k1200', 'invalid_temperature'],
      ['knull', 'invalid_temperature'],
      ['k90', 'out_of_temperature_range'],
      ['k45', 'invalid_resistance'],
      ['k55', 'invalid_geometry'],
    ]);
    expect(fit.excludedSamples[7].message).toBe('电导池标定常数 K_cell 必须为正数。');
    expect(fit.points.map((p) => p.key)).toEqual(['k40', 'k30', 'k20']);
  });

  it('analyses the queue: dirty only for fit sources, intercept from the whole spectrum', () => {
    const spectrum = (key: string) => ({ metadata: { file_path: key }, freq_hz: [1e5, 1e3], z_real_ohm: [20, 60], z_imag_ohm: [-1, -30] });
    const pts = [
      axisPoint(0, { key: 'a', temperatureC: 25, isDirty: true, fit: { model_key: 'zview_tlm_blocking', parameters: { Rs: 10 } } }),
      axisPoint(1, { key: 'b', temperatureC: 50, fit: { model_key: 'zview_tlm_blocking', parameters: { Rs: 5 } } }),
      axisPoint(2, { key: 'c', temperatureC: 75, fit: { model_key: 'zview_tlm_blocking', parameters: { Rs: 2.5 } } }),
    ];
    const viaFit = computeConductivityArrhenius({ eisPoints: pts, eisSpectra: pts.map((p) => spectrum(p.key)), state: { ...DEFAULT_CONDUCTIVITY_STATE, deselectedKeys: ['c'] } });
    expect(viaFit.rows.map((r) => [r.rbOhm, r.isDirty, r.selected])).toEqual([[10, true, true], [5, false, true], [2.5, false, false]]);
    expect(viaFit.fitResult).toBeNull();
    expect(viaFit.excludedSamples.map((e) => e.reasonCode)).toEqual(['fit_dirty', 'deselected_key']);
    expect(viaFit.rows[1].sigmaMsPerCm).toBeCloseTo((1000 * k) / 5, 10);

    const viaHf = computeConductivityArrhenius({ eisPoints: pts, eisSpectra: pts.map((p) => spectrum(p.key)), state: { ...DEFAULT_CONDUCTIVITY_STATE, rbSource: 'hf_real_intercept', thicknessValue: '1', thicknessUnit: 'mm', areaValue: '2' } });
    expect(viaHf.rows.map((r) => [r.rbOhm, r.isDirty])).toEqual([[20, false], [20, false], [20, false]]);
    expect(viaHf.geometry).toEqual({ mode: 'pellet_area_thickness', thicknessCm: 0.1, areaCm2: 2 });
    expect(viaHf.fitResult!.points).toHaveLength(3);
  });

  it('merges a stored state over the defaults', () => {
    expect(normalizeConductivityState({ form: 'ln_sigma_t', deselectedKeys: ['a', 3], bogus: 1 })).toEqual({
      ...DEFAULT_CONDUCTIVITY_STATE,
      form: 'ln_sigma_t',
      deselectedKeys: ['a'],
    });
    expect(normalizeConductivityState(null)).toEqual(DEFAULT_CONDUCTIVITY_STATE);
  });
});
