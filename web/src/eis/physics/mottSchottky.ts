// Mott–Schottky analysis of a potential series of spectra and the porous-electrode
// quantities of a transmission-line fit.
//   1/C² = 2/(ε·ε0·e·N)·(E − E_fb − kT/e)     (n-type; p-type with the signs reversed)
//   κ_eff = L/(R_ion·A),  N_M = κ0/κ_eff,  τ = ε·N_M

import { sweepKey } from '../reader/sweeps';
import { seriesResistanceFromFit } from './capacitance';
import { highFrequencyIntercept } from './conductivity';
import {
  BOLTZMANN_J_PER_K,
  ELEMENTARY_CHARGE_C,
  TWO_PI,
  VACUUM_PERMITTIVITY_F_PER_CM,
  ZERO_CELSIUS_K,
} from './constants';
import { linearFit, type LinearFitResult } from './lineFit';
import { parseSpectrumFileName } from './spectrumFileName';
import { readNumberText, toIndexSet, type FitOutcomeLike, type IndexCollection, type QcStatus, type SpectrumLike } from './types';

export interface ImpedanceSample {
  zr: number;
  zi: number;
  actualFreqHz: number;
}

/** Impedance at a frequency, interpolated linearly in ln f; null outside [0.8·f_min, 1.25·f_max]. */
export function impedanceAtFrequency(
  freqHz: readonly number[],
  zRealOhm: readonly number[],
  zImagOhm: readonly number[],
  targetHz: number,
  excludedIndices?: IndexCollection | null,
): ImpedanceSample | null {
  const excluded = toIndexSet(excludedIndices);
  const n = Math.min(freqHz.length, zRealOhm.length, zImagOhm.length);
  const pts: Array<{ f: number; zr: number; zi: number }> = [];
  for (let i = 0; i < n; i++) {
    if (excluded.has(i)) continue;
    const f = freqHz[i];
    if (Number.isFinite(f) && f > 0 && Number.isFinite(zRealOhm[i]) && Number.isFinite(zImagOhm[i])) {
      pts.push({ f, zr: zRealOhm[i], zi: zImagOhm[i] });
    }
  }
  if (pts.length === 0 || !(targetHz > 0)) return null;
  pts.sort((a, b) => a.f - b.f);
  const lo = pts[0];
  const hi = pts[pts.length - 1];
  if (targetHz < 0.8 * lo.f || targetHz > 1.25 * hi.f) return null;
  if (targetHz <= lo.f) return { zr: lo.zr, zi: lo.zi, actualFreqHz: lo.f };
  if (targetHz >= hi.f) return { zr: hi.zr, zi: hi.zi, actualFreqHz: hi.f };
  const lt = Math.log(targetHz);
  let k = 1;
  while (k < pts.length - 1 && Math.log(pts[k].f) < lt) k += 1;
  const a = pts[k - 1];
  const b = pts[k];
  const la = Math.log(a.f);
  const lb = Math.log(b.f);
  if (Math.abs(lb - la) < 1e-12) return { zr: a.zr, zi: a.zi, actualFreqHz: targetHz };
  const w = (lt - la) / (lb - la);
  return { zr: a.zr + w * (b.zr - a.zr), zi: a.zi + w * (b.zi - a.zi), actualFreqHz: targetHz };
}

export type MsExtractionMode = 'parallel_sub_rs' | 'series';

/** Space-charge capacitance (F) from one impedance: −1/(ωZ″) in series, or the parallel model after removing Rs. */
export function capacitanceAtProbe(zr: number, zi: number, freqHz: number, mode: MsExtractionMode | string, rsOhm?: number | null): number | null {
  if (!(freqHz > 0) || !Number.isFinite(zr) || !Number.isFinite(zi) || !(zi < -1e-12)) return null;
  const omega = TWO_PI * freqHz;
  if (mode === 'series') return -1 / (omega * zi);
  const rs = typeof rsOhm === 'number' && Number.isFinite(rsOhm) && rsOhm >= 0 ? rsOhm : 0;
  const zrc = Math.max(0, zr - rs);
  const mod2 = zrc * zrc + zi * zi;
  if (mod2 <= 1e-24) return null;
  return -zi / (omega * mod2);
}

export interface MottSchottkySpectrum {
  key: string;
  label: string;
  potentialV: number | null;
  freqHz: readonly number[];
  zRealOhm: readonly number[];
  zImagOhm: readonly number[];
  rsOhm: number | null;
  excludedIndices?: IndexCollection | null;
}

export interface MottSchottkyPoint {
  key: string;
  label: string;
  potentialV: number;
  probeFreqHz: number;
  zRealAtProbeOhm: number;
  zImagAtProbeOhm: number;
  cscFarad: number;
  cscMicroFaradPerCm2: number;
  invCscSquaredCm4PerF2: number;
  inDepletionWindow: boolean;
  fittedInvCscSquared: number | null;
}

export type MottSchottkyCode =
  | 'missing_or_invalid_area'
  | 'invalid_permittivity'
  | 'invalid_probe_frequency'
  | 'insufficient_potential_points'
  | 'window_points_below_minimum'
  | 'degenerate_mott_schottky_slope'
  | 'frequency_dispersion_detected'
  | 'low_depletion_linearity'
  | 'narrow_potential_span';

export interface MottSchottkyResult {
  qcStatus: QcStatus;
  qcCodes: MottSchottkyCode[];
  qcMessages: string[];
  extractionMode: MsExtractionMode;
  probeFreqHz: number | null;
  areaCm2: number | null;
  relativePermittivity: number | null;
  temperatureC: number;
  thermalKtOverEV: number;
  points: MottSchottkyPoint[];
  windowPotentialMinV: number | null;
  windowPotentialMaxV: number | null;
  conductivityType: 'n_type' | 'p_type' | 'ambiguous';
  slopeCm4PerF2V: number | null;
  interceptCm4PerF2: number | null;
  rSquared: number | null;
  xInterceptV: number | null;
  flatBandPotentialV: number | null;
  carrierDensityCm3: number | null;
  depletionWidthAtMaxSpanNm: number | null;
  multiFreqSpreadPct: number | null;
}

export interface MottSchottkyRequest {
  spectra: readonly MottSchottkySpectrum[];
  probeFreqHz: number | null;
  extractionMode?: MsExtractionMode;
  areaCm2: number | null;
  relativePermittivity: number | null;
  temperatureC?: number | null;
  eMinV?: number | null;
  eMaxV?: number | null;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Line of 1/C² on E; none below 3 points or when either spread vanishes. */
function msLine(e: readonly number[], y: readonly number[]): LinearFitResult | null {
  if (e.length < 3) return null;
  const mean = (v: readonly number[]) => v.reduce((s, x) => s + x, 0) / v.length;
  const me = mean(e);
  const my = mean(y);
  const see = e.reduce((s, x) => s + (x - me) ** 2, 0);
  const syy = y.reduce((s, x) => s + (x - my) ** 2, 0);
  if (see <= 1e-24 || syy <= 1e-30) return null;
  return linearFit(e, y);
}

/** Shortest decimal text of a number (500, 1000, 2500.5). */
function shortestDecimal(v: number): string {
  return String(v);
}

export function mottSchottkyAnalysis(req: MottSchottkyRequest): MottSchottkyResult {
  const mode: MsExtractionMode = req.extractionMode === 'series' ? 'series' : 'parallel_sub_rs';
  const tC = finite(req.temperatureC) ? req.temperatureC : 25;
  const kT = (BOLTZMANN_J_PER_K * (tC + ZERO_CELSIUS_K)) / ELEMENTARY_CHARGE_C;
  const result: MottSchottkyResult = {
    qcStatus: 'rejected',
    qcCodes: [],
    qcMessages: [],
    extractionMode: mode,
    probeFreqHz: finite(req.probeFreqHz) ? req.probeFreqHz : null,
    areaCm2: finite(req.areaCm2) ? req.areaCm2 : null,
    relativePermittivity: finite(req.relativePermittivity) ? req.relativePermittivity : null,
    temperatureC: tC,
    thermalKtOverEV: kT,
    points: [],
    windowPotentialMinV: null,
    windowPotentialMaxV: null,
    conductivityType: 'ambiguous',
    slopeCm4PerF2V: null,
    interceptCm4PerF2: null,
    rSquared: null,
    xInterceptV: null,
    flatBandPotentialV: null,
    carrierDensityCm3: null,
    depletionWidthAtMaxSpanNm: null,
    multiFreqSpreadPct: null,
  };
  const reject = (code: MottSchottkyCode, message: string): MottSchottkyResult => ({
    ...result,
    qcStatus: 'rejected',
    qcCodes: [...result.qcCodes, code],
    qcMessages: [...result.qcMessages, message],
  });

  const area = req.areaCm2;
  if (!finite(area) || area <= 0) {
    return reject('missing_or_invalid_area', '必须提供正有限电极面积 A (cm²)，才能归一化空间电荷电容并计算载流子浓度。');
  }
  const epsR = req.relativePermittivity;
  if (!finite(epsR) || epsR <= 0) {
    return reject('invalid_permittivity', '相对介电常数 ε_r 必须为正有限数值（例如 TiO₂ ≈ 60，铁钝化膜 ≈ 12~15.6）。');
  }
  const probe = req.probeFreqHz;
  if (!finite(probe) || probe <= 0) {
    return reject('invalid_probe_frequency', '测试特征频率 f_probe (Hz) 必须为正数（常用 500 Hz ~ 5 kHz）。');
  }

  const extract = (s: MottSchottkySpectrum, freq: number) => {
    const z = impedanceAtFrequency(s.freqHz, s.zRealOhm, s.zImagOhm, freq, s.excludedIndices);
    if (!z) return null;
    const c = capacitanceAtProbe(z.zr, z.zi, z.actualFreqHz, mode, s.rsOhm);
    if (c === null || !(c > 0)) return null;
    const cA = c / area;
    const y = 1 / (cA * cA);
    if (!Number.isFinite(y) || y <= 0) return null;
    return { z, c, cA, y };
  };

  const points: MottSchottkyPoint[] = [];
  const sourceOf = new Map<MottSchottkyPoint, MottSchottkySpectrum>();
  for (const s of req.spectra) {
    if (!finite(s.potentialV)) continue;
    const x = extract(s, probe);
    if (!x) continue;
    const point: MottSchottkyPoint = {
      key: s.key,
      label: s.label,
      potentialV: s.potentialV,
      probeFreqHz: x.z.actualFreqHz,
      zRealAtProbeOhm: x.z.zr,
      zImagAtProbeOhm: x.z.zi,
      cscFarad: x.c,
      cscMicroFaradPerCm2: x.cA * 1e6,
      invCscSquaredCm4PerF2: x.y,
      inDepletionWindow: false,
      fittedInvCscSquared: null,
    };
    points.push(point);
    sourceOf.set(point, s);
  }
  points.sort((a, b) => a.potentialV - b.potentialV);
  result.points = points;

  if (points.length < 3) {
    return reject(
      'insufficient_potential_points',
      `在目标频率 ${shortestDecimal(probe)} Hz 下仅提取到 ${points.length} 个有效电位电容点（至少需 3 个已标定偏压的阻抗谱）。`,
    );
  }

  // Depletion window
  let window: MottSchottkyPoint[];
  const eMin = finite(req.eMinV) ? req.eMinV : null;
  const eMax = finite(req.eMaxV) ? req.eMaxV : null;
  if (eMin !== null || eMax !== null) {
    window = points.filter(
      (p) => (eMin === null || p.potentialV >= eMin - 1e-9) && (eMax === null || p.potentialV <= eMax + 1e-9),
    );
  } else {
    const minRun = points.length === 3 ? 3 : 4;
    let best: MottSchottkyPoint[] | null = null;
    let bestScore = -Infinity;
    for (let start = 0; start < points.length; start++) {
      for (let end = start + minRun; end <= points.length; end++) {
        const run = points.slice(start, end);
        if (run[run.length - 1].potentialV - run[0].potentialV < 0.05) continue;
        const line = msLine(
          run.map((p) => p.potentialV),
          run.map((p) => p.invCscSquaredCm4PerF2),
        );
        if (!line) continue;
        const score = line.rSquared + 0.025 * (run.length / points.length);
        if (score > bestScore) {
          bestScore = score;
          best = run;
        }
      }
    }
    window = best ?? points;
  }
  if (window.length > 0) {
    result.windowPotentialMinV = window[0].potentialV;
    result.windowPotentialMaxV = window[window.length - 1].potentialV;
  }
  if (window.length < 3) {
    return reject('window_points_below_minimum', '所选耗尽层电位窗口内有效点数少于 3 个，请放宽 E_min / E_max。');
  }
  const line = msLine(
    window.map((p) => p.potentialV),
    window.map((p) => p.invCscSquaredCm4PerF2),
  );
  if (!line || Math.abs(line.slope) <= 1e-12) {
    return reject('degenerate_mott_schottky_slope', '耗尽层线性回归斜率退化为零，无法反演载流子浓度与平带电位。');
  }

  const eps = epsR * VACUUM_PERMITTIVITY_F_PER_CM;
  const nType = line.slope > 0;
  const e0 = -line.intercept / line.slope;
  const efb = nType ? e0 - kT : e0 + kT;
  const density = 2 / (eps * ELEMENTARY_CHARGE_C * Math.abs(line.slope));
  let w = 0;
  for (const p of window) {
    const bend = nType ? p.potentialV - efb - kT : efb - p.potentialV - kT;
    w = Math.max(w, bend);
  }
  const width = w > 0 ? 1e7 * Math.sqrt((2 * eps * w) / (ELEMENTARY_CHARGE_C * density)) : 0;
  const inWindow = new Set(window);
  window.forEach((p, i) => {
    p.inDepletionWindow = true;
    p.fittedInvCscSquared = line.predicted[i];
  });
  for (const p of points) {
    if (!inWindow.has(p)) {
      p.inDepletionWindow = false;
      p.fittedInvCscSquared = null;
    }
  }

  // Frequency dispersion at 0.5·f and 2·f
  let spread: number | null = null;
  for (const factor of [0.5, 2]) {
    const e: number[] = [];
    const y: number[] = [];
    for (const p of window) {
      const x = extract(sourceOf.get(p) as MottSchottkySpectrum, factor * probe);
      if (!x) continue;
      e.push(p.potentialV);
      y.push(x.y);
    }
    if (e.length < 3) continue;
    const l2 = msLine(e, y);
    if (!l2 || Math.abs(l2.slope) <= 1e-12) continue;
    const n2 = 2 / (eps * ELEMENTARY_CHARGE_C * Math.abs(l2.slope));
    const dev = (Math.abs(n2 - density) / density) * 100;
    spread = spread === null ? dev : Math.max(spread, dev);
  }

  const codes: MottSchottkyCode[] = [];
  const messages: string[] = [];
  if (spread !== null && spread > 30) {
    codes.push('frequency_dispersion_detected');
    messages.push(
      `邻近倍频 (0.5f~2f) 下表观载流子浓度偏差达 ${spread.toFixed(1)}% (>30%)，存在显著表面态/CPE 频散，定量解释 N_D/N_A 需谨慎。`,
    );
  }
  if (line.rSquared < 0.95) {
    codes.push('low_depletion_linearity');
    messages.push(`耗尽区 Mott–Schottky 线性度偏低 (R² = ${line.rSquared.toFixed(4)} < 0.95)，建议收窄线性耗尽电位区间。`);
  }
  if (window[window.length - 1].potentialV - window[0].potentialV < 0.15) {
    codes.push('narrow_potential_span');
    messages.push('耗尽区电位跨度小于 150 mV，外推平带电位 E_fb 不确定度偏高。');
  }
  return {
    ...result,
    qcStatus: codes.length > 0 ? 'review' : 'pass',
    qcCodes: codes,
    qcMessages: messages,
    conductivityType: nType ? 'n_type' : 'p_type',
    slopeCm4PerF2V: line.slope,
    interceptCm4PerF2: line.intercept,
    rSquared: line.rSquared,
    xInterceptV: e0,
    flatBandPotentialV: efb,
    carrierDensityCm3: density,
    depletionWidthAtMaxSpanNm: width,
    multiFreqSpreadPct: spread,
  };
}

export interface MottSchottkyQueueRequest {
  allSpectra: readonly SpectrumLike[];
  fitsByKey: Readonly<Record<string, FitOutcomeLike | null | undefined>>;
  /** Per-spectrum fit settings; only `excludedIndices` is read. */
  settingsByKey: Readonly<Record<string, { excludedIndices?: IndexCollection | null } | null | undefined>>;
  /** True when the spectrum's fit no longer matches its data or settings. */
  dirtyByKey: Readonly<Record<string, boolean | undefined>>;
  voltageOverrides: Readonly<Record<string, string | undefined>>;
  probeFreqHz: number | null;
  extractionMode?: MsExtractionMode;
  areaCm2: number | null;
  relativePermittivity: number | null;
  temperatureC?: number | null;
  eMinV?: number | null;
  eMaxV?: number | null;
}

/** Potential of a queued spectrum: the typed override when it reads as a number, else the file name's. */
export function spectrumPotentialOf(key: string, voltageOverrides: Readonly<Record<string, string | undefined>>): number | null {
  const manual = readNumberText(voltageOverrides[key]);
  if (manual !== null) return manual;
  return parseSpectrumFileName(key).voltageV;
}

export function mottSchottkyFromQueue(req: MottSchottkyQueueRequest): MottSchottkyResult {
  const spectra: MottSchottkySpectrum[] = [];
  for (const s of req.allSpectra) {
    const key = sweepKey(s);
    const potential = spectrumPotentialOf(key, req.voltageOverrides);
    if (potential === null) continue;
    const excluded = req.settingsByKey[key]?.excludedIndices ?? null;
    const fit = req.fitsByKey[key];
    const cleanFit = fit && !req.dirtyByKey[key] ? fit : null;
    const rs =
      (cleanFit ? seriesResistanceFromFit(cleanFit.model_key, cleanFit.parameters) : null) ??
      highFrequencyIntercept(s.freq_hz, s.z_real_ohm, s.z_imag_ohm, excluded);
    spectra.push({
      key,
      label: key.split(/[\\/]/).pop() ?? key,
      potentialV: potential,
      freqHz: s.freq_hz,
      zRealOhm: s.z_real_ohm,
      zImagOhm: s.z_imag_ohm,
      rsOhm: rs,
      excludedIndices: excluded,
    });
  }
  return mottSchottkyAnalysis({
    spectra,
    probeFreqHz: req.probeFreqHz,
    extractionMode: req.extractionMode,
    areaCm2: req.areaCm2,
    relativePermittivity: req.relativePermittivity,
    temperatureC: req.temperatureC,
    eMinV: req.eMinV,
    eMaxV: req.eMaxV,
  });
}

// ---------------------------------------------------------------------------------------
// Porous electrode

export interface PorousTortuosityResult {
  qcStatus: QcStatus;
  qcMessage: string;
  effectiveConductivityMsCm: number | null;
  macMullinNumber: number | null;
  tortuosity: number | null;
}

export interface PorousTortuosityInput {
  rIonOhm: number | null | undefined;
  thicknessCm: number | null | undefined;
  areaCm2: number | null | undefined;
  bulkConductivityMsCm: number | null | undefined;
  porosity: number | null | undefined;
  isFitDirty?: boolean;
}

export function porousTortuosity(input: PorousTortuosityInput): PorousTortuosityResult {
  const nil = { effectiveConductivityMsCm: null, macMullinNumber: null, tortuosity: null };
  const r = input.rIonOhm;
  if (!finite(r) || r <= 0) {
    return { ...nil, qcStatus: 'rejected', qcMessage: '需先采用阻塞或法拉第传输线模型 (TLM) 拟合提取正有限孔道离子电阻 R_ion (Ω)。' };
  }
  const l = input.thicknessCm;
  const a = input.areaCm2;
  if (!finite(l) || l <= 0 || !finite(a) || a <= 0) {
    return { ...nil, qcStatus: 'rejected', qcMessage: '需提供正有限涂层厚度 L 与电极面积 A 才能计算有效孔道电导率 κ_eff 与 MacMullin 数。' };
  }
  const dirty = input.isFitDirty ?? false;
  const kappaEff = (l / (r * a)) * 1e3;
  const k0 = input.bulkConductivityMsCm;
  if (!finite(k0) || k0 <= 0) {
    return dirty
      ? {
          ...nil,
          effectiveConductivityMsCm: kappaEff,
          qcStatus: 'review',
          qcMessage: '已算出有效孔道离子电导率 κ_eff；当前拟合标记待更新，录入本体电解液电导率 κ_0 可进一步求取 MacMullin 数 N_M。',
        }
      : {
          ...nil,
          effectiveConductivityMsCm: kappaEff,
          qcStatus: 'pass',
          qcMessage: '已算出有效孔道离子电导率 κ_eff；录入本体电解液电导率 κ_0 (mS·cm⁻¹) 与孔隙率 ε 可进一步求取 N_M 与迂曲度 τ。',
        };
  }
  const nm = k0 / kappaEff;
  const eps = input.porosity;
  const tau = finite(eps) && eps > 0 && eps < 1 ? eps * nm : null;
  const values = { effectiveConductivityMsCm: kappaEff, macMullinNumber: nm, tortuosity: tau };
  if (nm < 1 || (tau !== null && tau < 1)) {
    return {
      ...values,
      qcStatus: 'review',
      qcMessage: `表观孔道电导率高于本体电解液或迂曲度 τ < 1 (N_M = ${nm.toFixed(2)})，请核对涂层厚度 L、面积 A 与电子导电比拟条件。`,
    };
  }
  return dirty
    ? { ...values, qcStatus: 'review', qcMessage: '关联 TLM 拟合参数待更新，建议重新拟合后复核迂曲度。' }
    : { ...values, qcStatus: 'pass', qcMessage: '多孔电极孔道离子传输与迂曲度参数自洽。' };
}
