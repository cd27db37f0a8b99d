import { describe, expect, it } from 'vitest';
import {
  capacitanceAtProbe,
  impedanceAtFrequency,
  mottSchottkyAnalysis,
  mottSchottkyFromQueue,
  porousTortuosity,
  type MottSchottkySpectrum,
} from './mottSchottky';

// Textbook constants written out for the expected values.
const KB = 1.380649e-23;
const E = 1.602176634e-19;
const EPS0 = 8.8541878128e-14;

const freqs = Array.from({ length: 31 }, (_, k) => 10 ** (4 - k / 10)); // 10 kHz … 10 Hz

/** Ideal capacitor C in series with rs: Z = rs − j/(ωC). */
function capacitorSpectrum(key: string, potentialV: number, c: number, rs = 15): MottSchottkySpectrum {
  return {
    key,
    label: key,
    potentialV,
    freqHz: freqs,
    zRealOhm: freqs.map(() => rs),
    zImagOhm: freqs.map((f) => -1 / (2 * Math.PI * f * c)),
    rsOhm: rs,
  };
}

/** Spectra whose space-charge capacitance per area follows 1/C² = k·(E − e0). */
function msSeries(k: number, e0: number, potentials: number[], area = 0.5) {
  return potentials.map((e, i) => capacitorSpectrum(`s${i}`, e, area / Math.sqrt(k * (e - e0))));
}

describe('impedance at a probe frequency', () => {
  const f = [800, 400, 100, 10];
  const zr = [1, 2, 3, 4];
  const zi = [-1, -2, -3, -4];
  it('uses the end point within 1.25 × the highest frequency, and nothing beyond', () => {
    expect(impedanceAtFrequency(f, zr, zi, 1000)).toEqual({ zr: 1, zi: -1, actualFreqHz: 800 });
    expect(impedanceAtFrequency(f.map((v) => (v === 800 ? 700 : v)), zr, zi, 1000)).toBeNull();
    expect(impedanceAtFrequency(f, zr, zi, 8.5)).toEqual({ zr: 4, zi: -4, actualFreqHz: 10 });
    expect(impedanceAtFrequency(f, zr, zi, 7.9)).toBeNull();
  });
  it('interpolates linearly in ln f', () => {
    const target = Math.sqrt(100 * 400); // midway in ln f
    const z = impedanceAtFrequency(f, zr, zi, target)!;
    expect(z.zr).toBeCloseTo(2.5, 12);
    expect(z.actualFreqHz).toBe(target);
    expect(impedanceAtFrequency(f, zr, zi, 200, [1])!.zr).toBeCloseTo(3 - (2 * Math.log(2)) / Math.log(8), 12);
  });
  it('reads capacitance only from capacitive points', () => {
    expect(capacitanceAtProbe(5, -1 / (2 * Math.PI * 1000 * 1e-6), 1000, 'series')).toBeCloseTo(1e-6, 18);
    expect(capacitanceAtProbe(5, 0.1, 1000, 'series')).toBeNull();
    // Parallel R∥C: Z = R/(1+jωRC); removing nothing gives back C.
    const w = 2 * Math.PI * 1000;
    const r = 100;
    const c = 2e-6;
    const den = 1 + (w * r * c) ** 2;
    expect(capacitanceAtProbe(r / den, (-w * r * r * c) / den, 1000, 'parallel_sub_rs', null)).toBeCloseTo(c, 15);
  });
});

describe('Mott–Schottky analysis', () => {
  const area = 0.5;
  const epsR = 20;
  const k = 4e9; // cm⁴·F⁻²·V⁻¹
  const e0 = -0.4;
  const potentials = [0.0, 0.1, 0.2, 0.3, 0.4];

  it('reads a perfect n-type line: E_fb = E0 − kT/e, N = 2/(εε0·e·slope), R² = 1', () => {
    const r = mottSchottkyAnalysis({ spectra: msSeries(k, e0, potentials, area), probeFreqHz: 1000, areaCm2: area, relativePermittivity: epsR });
    const kT = (KB * 298.15) / E;
    expect(kT).toBeCloseTo(0.025693, 6);
    expect(r.qcStatus).toBe('pass');
    expect(r.conductivityType).toBe('n_type');
    expect(r.rSquared).toBeCloseTo(1, 12);
    expect(r.slopeCm4PerF2V).toBeCloseTo(k, -1);
    expect(r.xInterceptV).toBeCloseTo(e0, 10);
    expect(r.flatBandPotentialV).toBeCloseTo(e0 - kT, 10);
    const n = 2 / (epsR * EPS0 * E * k);
    expect((r.carrierDensityCm3 as number) / n).toBeCloseTo(1, 10);
    const w = 0.4 - (e0 - kT) - kT;
    expect((r.depletionWidthAtMaxSpanNm as number) / (1e7 * Math.sqrt((2 * epsR * EPS0 * w) / (E * n)))).toBeCloseTo(1, 10);
    expect(r.points.every((p) => p.inDepletionWindow)).toBe(true);
    // 0.5·f and 2·f fall between measured points; ln f interpolation keeps the spread tiny.
    expect(r.multiFreqSpreadPct as number).toBeLessThan(0.5);
    expect(r.points[2].cscMicroFaradPerCm2).toBeCloseTo(1e6 / Math.sqrt(k * 0.6), 6);
  });

  it('reads a negative slope as p-type with E_fb = E0 + kT/e', () => {
    const spectra = potentials.map((e, i) => capacitorSpectrum(`p${i}`, e, area / Math.sqrt(k * (0.8 - e))));
    const r = mottSchottkyAnalysis({ spectra, probeFreqHz: 1000, areaCm2: area, relativePermittivity: epsR, temperatureC: 40 });
    expect(r.conductivityType).toBe('p_type');
    expect(r.flatBandPotentialV).toBeCloseTo(0.8 + (KB * 313.15) / E, 10);
  });

  it('picks the linear depletion run automatically', () => {
    // A straight depletion region from 0 to 0.5 V, then saturation (constant C) above.
    const straight = [0, 0.1, 0.2, 0.3, 0.4, 0.5].map((e, i) => capacitorSpectrum(`a${i}`, e, area / Math.sqrt(k * (e - e0))));
    const flat = [0.6, 0.7, 0.8].map((e, i) => capacitorSpectrum(`b${i}`, e, area / Math.sqrt(k * 0.9)));
    const r = mottSchottkyAnalysis({ spectra: [...flat, ...straight], probeFreqHz: 1000, areaCm2: area, relativePermittivity: epsR });
    expect(r.windowPotentialMinV).toBe(0);
    expect(r.windowPotentialMaxV).toBeCloseTo(0.5, 12);
    expect(r.xInterceptV).toBeCloseTo(e0, 8);
    expect(r.points.filter((p) => !p.inDepletionWindow).map((p) => p.fittedInvCscSquared)).toEqual([null, null, null]);
  });

  it.each([
    ['no area', { areaCm2: null }, 'missing_or_invalid_area'],
    ['no permittivity', { relativePermittivity: 0 }, 'invalid_permittivity'],
    ['no probe', { probeFreqHz: -1 }, 'invalid_probe_frequency'],
    ['a window of two points', { eMinV: 0.05, eMaxV: 0.25 }, 'window_points_below_minimum'],
  ])('refuses %s', (_name, over, code) => {
    const r = mottSchottkyAnalysis({ spectra: msSeries(k, e0, potentials, area), probeFreqHz: 1000, areaCm2: area, relativePermittivity: epsR, ...over });
    expect(r.qcStatus).toBe('rejected');
    expect(r.qcCodes).toEqual([code]);
    expect(r.conductivityType).toBe('ambiguous');
    expect(r.flatBandPotentialV).toBeNull();
  });

  it('needs three potentials with a capacitive point at the probe', () => {
    const spectra = msSeries(k, e0, potentials, area);
    spectra[0] = { ...spectra[0], zImagOhm: spectra[0].zImagOhm.map((v) => -v) };
    spectra[1] = { ...spectra[1], potentialV: null };
    spectra[2] = { ...spectra[2], freqHz: spectra[2].freqHz.map((f) => f / 100) };
    const r = mottSchottkyAnalysis({ spectra, probeFreqHz: 1000, areaCm2: area, relativePermittivity: epsR });
    expect(r.qcCodes).toEqual(['insufficient_potential_points']);
    expect(r.qcMessages[0]).toBe('在目标频率 1000 Hz 下仅提取到 2 个有效电位电容点（至少需 3 个已标定偏压的阻抗谱）。');
    expect(r.points).toHaveLength(2);
  });

  it('flags a narrow span and frequency dispersion', () => {
    const narrow = mottSchottkyAnalysis({ spectra: msSeries(k, e0, [0, 0.025, 0.05, 0.075, 0.1], area), probeFreqHz: 1000, areaCm2: area, relativePermittivity: epsR });
    expect(narrow.qcStatus).toBe('review');
    expect(narrow.qcCodes).toEqual(['narrow_potential_span']);

    // A CPE-like film: C(f) = C0·(f/1000)^−0.5 makes the apparent N depend on the probe frequency.
    const cpe = potentials.map((e, i) => {
      const c0 = area / Math.sqrt(k * (e - e0));
      return { ...capacitorSpectrum(`c${i}`, e, c0), zImagOhm: freqs.map((f) => -1 / (2 * Math.PI * f * c0 * (f / 1000) ** -0.5)) };
    });
    const r = mottSchottkyAnalysis({ spectra: cpe, probeFreqHz: 1000, areaCm2: area, relativePermittivity: epsR });
    expect(r.qcCodes).toContain('frequency_dispersion_detected');
    // N ∝ 1/slope ∝ C²: a factor 2 in f changes C² by a factor 2, so the spread is 100 %.
    expect(Math.abs((r.multiFreqSpreadPct as number) - 100)).toBeLessThan(0.5);
    expect(r.qcMessages[0]).toMatch(/偏差达 (99\.\d|100\.0)% \(>30%\)/);
  });

  it('builds its inputs from the queue: override or file-name potential, clean fit Rs else intercept', () => {
    const spectra = [0, 0.1, 0.2, 0.3].map((e, i) => {
      const s = capacitorSpectrum(`x${i}`, e, area / Math.sqrt(k * (e - e0)), 15);
      return { metadata: { file_path: `/d/S1_${String(e).replace('.', 'p')}V.txt` }, freq_hz: s.freqHz, z_real_ohm: s.zRealOhm, z_imag_ohm: s.zImagOhm };
    });
    spectra.push({ metadata: { file_path: '/d/nopotential.txt' }, freq_hz: freqs, z_real_ohm: freqs.map(() => 1), z_imag_ohm: freqs.map(() => -1) });
    const key3 = spectra[3].metadata.file_path;
    const r = mottSchottkyFromQueue({
      allSpectra: spectra,
      fitsByKey: { [key3]: { model_key: 'zview_tlm_blocking', parameters: { Rs: 1000 } } },
      settingsByKey: {},
      dirtyByKey: { [key3]: true },
      voltageOverrides: { [spectra[0].metadata.file_path]: ' -0.05 ' },
      probeFreqHz: 1000,
      areaCm2: area,
      relativePermittivity: epsR,
    });
    expect(r.points.map((p) => p.potentialV)).toEqual([-0.05, 0.1, 0.2, 0.3]);
    expect(r.points[0].label).toBe('S1_0V.txt');
    // The dirty fit's Rs (1000 Ω) is ignored; the intercept (15 Ω) is removed instead.
    expect(r.points[3].cscFarad).toBeCloseTo(area / Math.sqrt(k * 0.7), 15);
  });
});

describe('porous electrode', () => {
  it('gives κ_eff 0.05 mS/cm, N_M 200 and τ 70 for R_ion 100 Ω, L 0.005 cm, A 1 cm²', () => {
    const r = porousTortuosity({ rIonOhm: 100, thicknessCm: 0.005, areaCm2: 1, bulkConductivityMsCm: 10, porosity: 0.35 });
    expect(r.effectiveConductivityMsCm).toBeCloseTo(0.05, 14);
    expect(r.macMullinNumber).toBeCloseTo(200, 10);
    expect(r.tortuosity).toBeCloseTo(70, 10);
    expect(r.qcStatus).toBe('pass');
    expect(r.qcMessage).toBe('多孔电极孔道离子传输与迂曲度参数自洽。');
  });

  it.each([
    [{ bulkConductivityMsCm: 0.01 }, 'review', '表观孔道电导率高于本体电解液或迂曲度 τ < 1 (N_M = 0.20)，请核对涂层厚度 L、面积 A 与电子导电比拟条件。'],
    [{ isFitDirty: true }, 'review', '关联 TLM 拟合参数待更新，建议重新拟合后复核迂曲度。'],
    [{ bulkConductivityMsCm: null }, 'pass', '已算出有效孔道离子电导率 κ_eff；录入本体电解液电导率 κ_0 (mS·cm⁻¹) 与孔隙率 ε 可进一步求取 N_M 与迂曲度 τ。'],
    [{ bulkConductivityMsCm: null, isFitDirty: true }, 'review', '已算出有效孔道离子电导率 κ_eff；当前拟合标记待更新，录入本体电解液电导率 κ_0 可进一步求取 MacMullin 数 N_M。'],
    [{ rIonOhm: 0 }, 'rejected', '需先采用阻塞或法拉第传输线模型 (TLM) 拟合提取正有限孔道离子电阻 R_ion (Ω)。'],
    [{ areaCm2: null }, 'rejected', '需提供正有限涂层厚度 L 与电极面积 A 才能计算有效孔道电导率 κ_eff 与 MacMullin 数。'],
  ])('%j', (over, status, message) => {
    const r = porousTortuosity({ rIonOhm: 100, thicknessCm: 0.005, areaCm2: 1, bulkConductivityMsCm: 10, porosity: 0.35, ...over });
    expect(r.qcStatus).toBe(status);
    expect(r.qcMessage).toBe(message);
  });

  it('leaves τ out for a porosity outside (0, 1)', () => {
    expect(porousTortuosity({ rIonOhm: 100, thicknessCm: 0.005, areaCm2: 1, bulkConductivityMsCm: 10, porosity: 1 }).tortuosity).toBeNull();
  });
});
