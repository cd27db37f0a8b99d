// Semi-infinite Warburg diffusion from the low-frequency window of one spectrum.
// Z′ and −Z″ both grow as σ_W·ω^-1/2; both lines are fitted and a window that does not
// show that behaviour is refused before σ_W is turned into a diffusion coefficient
//   D = ½·(R·T / (n²·F²·A·c·σ))²        (ideal dilute, Nernstian)
//   D = ½·(|dE/dc| / (n·F·A·σ))²        (general host, thermodynamic slope)

import { FARADAY_C_PER_MOL, GAS_CONSTANT_J_PER_MOL_K, TWO_PI } from './constants';
import { linearFit, type LinearFitResult } from './lineFit';
import { toIndexSet, type IndexCollection, type QcStatus } from './types';

export type WarburgMode = 'ideal_dilute' | 'thermodynamic_slope';
export type WarburgApproximation = 'none' | 'ideal_nernstian' | 'general_host_thermodynamic';

export interface WarburgInput {
  freqHz: readonly number[];
  zRealOhm: readonly number[];
  zImagOhm: readonly number[];
  excludedIndices?: IndexCollection | null;
  fMinHz?: number | null;
  fMaxHz?: number | null;
  mode?: WarburgMode;
  areaM2?: number | null;
  areaCm2?: number | null;
  electronCount?: number | null;
  concentrationMolPerM3?: number | null;
  temperatureK?: number | null;
  absDeDcVm3PerMol?: number | null;
}

export interface WarburgPoint {
  specIndex: number;
  freqHz: number;
  omegaRadPerS: number;
  invSqrtOmegaS05: number;
  zRealOhm: number;
  negZImagOhm: number;
  fittedZRealOhm: number | null;
  fittedNegZImagOhm: number | null;
  residualRealOhm: number | null;
  residualImagOhm: number | null;
}

export type WarburgQcCode =
  | 'insufficient_points'
  | 'degenerate_frequency_span'
  | 'insufficient_frequency_span'
  | 'non_positive_real_slope'
  | 'low_real_r_squared'
  | 'low_imag_r_squared'
  | 'blocking_capacitive_tail'
  | 'semicircle_overlap_tail'
  | 'non_warburg_phase_dispersion'
  | 'non_stationary_warburg_slope'
  | 'unphysical_real_intercept'
  | 'excessive_imag_intercept'
  | 'missing_electrode_area'
  | 'missing_electron_count'
  | 'missing_thermodynamic_slope'
  | 'missing_concentration'
  | 'missing_temperature'
  | 'moderate_slope_asymmetry'
  | 'moderate_linearity';

export interface WarburgAnalysis {
  mode: WarburgMode;
  approximation: WarburgApproximation;
  points: WarburgPoint[];
  effectiveFMinHz: number | null;
  effectiveFMaxHz: number | null;
  sigmaRealOhmS05: number | null;
  sigmaImagOhmS05: number | null;
  sigmaUsedOhmS05: number | null;
  interceptRealOhm: number | null;
  interceptImagOhm: number | null;
  rSquaredReal: number | null;
  rSquaredImag: number | null;
  slopeSeRealOhmS05: number | null;
  slopeSeImagOhmS05: number | null;
  slopeRatio: number | null;
  warburgAngleDeg: number | null;
  meanPhaseDeviationDeg: number | null;
  endpointSensitivityRel: number | null;
  diffusivityM2PerS: number | null;
  diffusivityCm2PerS: number | null;
  qcStatus: QcStatus;
  qcCodes: WarburgQcCode[];
  qcMessages: string[];
}

const num = (v: number | null | undefined): number | null =>
  typeof v === 'number' && Number.isFinite(v) ? v : null;
const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

function fitLines(points: readonly WarburgPoint[]): [LinearFitResult | null, LinearFitResult | null] {
  const x = points.map((p) => p.invSqrtOmegaS05);
  return [linearFit(x, points.map((p) => p.zRealOhm)), linearFit(x, points.map((p) => p.negZImagOhm))];
}

export function analyzeWarburgRegression(input: WarburgInput): WarburgAnalysis {
  const mode: WarburgMode = input.mode === 'thermodynamic_slope' ? 'thermodynamic_slope' : 'ideal_dilute';
  const n0 = Math.min(input.freqHz.length, input.zRealOhm.length, input.zImagOhm.length);
  const excluded = toIndexSet(input.excludedIndices);
  const fMin = num(input.fMinHz);
  const fMax = num(input.fMaxHz);

  // 1. Window
  const points: WarburgPoint[] = [];
  for (let i = 0; i < n0; i++) {
    if (excluded.has(i)) continue;
    const f = input.freqHz[i];
    const zr = input.zRealOhm[i];
    const zi = input.zImagOhm[i];
    if (!Number.isFinite(f) || f <= 0 || !Number.isFinite(zr) || !Number.isFinite(zi)) continue;
    if (fMin !== null && f < fMin) continue;
    if (fMax !== null && f > fMax) continue;
    const omega = TWO_PI * f;
    points.push({
      specIndex: i,
      freqHz: f,
      omegaRadPerS: omega,
      invSqrtOmegaS05: 1 / Math.sqrt(omega),
      zRealOhm: zr,
      negZImagOhm: -zi,
      fittedZRealOhm: null,
      fittedNegZImagOhm: null,
      residualRealOhm: null,
      residualImagOhm: null,
    });
  }
  points.sort((a, b) => a.invSqrtOmegaS05 - b.invSqrtOmegaS05);

  // 2. Lines
  const [realLine, imagLine] = points.length >= 2 ? fitLines(points) : [null, null];
  points.forEach((p, k) => {
    if (realLine) {
      p.fittedZRealOhm = realLine.predicted[k];
      p.residualRealOhm = p.zRealOhm - realLine.predicted[k];
    }
    if (imagLine) {
      p.fittedNegZImagOhm = imagLine.predicted[k];
      p.residualImagOhm = p.negZImagOhm - imagLine.predicted[k];
    }
  });
  const sigmaRe = realLine ? realLine.slope : null;
  const sigmaIm = imagLine ? imagLine.slope : null;

  // 3. Ratio and angle
  let slopeRatio: number | null = null;
  if (sigmaRe !== null && sigmaIm !== null) {
    if (sigmaRe > 0) slopeRatio = sigmaIm / sigmaRe;
    else if (sigmaRe === 0 && sigmaIm > 0) slopeRatio = Infinity;
  }
  const angle = sigmaRe !== null && sigmaIm !== null ? (Math.atan2(sigmaIm, sigmaRe) * 180) / Math.PI : null;

  // 4. Local differential phase
  let nonMonotonic = false;
  const deviations: number[] = [];
  const angles: number[] = [];
  for (let k = 0; k + 1 < points.length; k++) {
    const dRe = points[k + 1].zRealOhm - points[k].zRealOhm;
    const dIm = points[k + 1].negZImagOhm - points[k].negZImagOhm;
    if (dRe <= 0 || dIm <= 0) nonMonotonic = true;
    if (Math.hypot(dRe, dIm) > 1e-15) {
      const a = (Math.atan2(dIm, dRe) * 180) / Math.PI;
      angles.push(a);
      deviations.push(Math.abs(a - 45));
    }
  }
  const meanDeviation = deviations.length > 0 ? deviations.reduce((s, d) => s + d, 0) / deviations.length : null;
  const maxDeviation = deviations.length > 0 ? Math.max(...deviations) : 0;
  const drift = angles.length >= 2 ? Math.max(...angles) - Math.min(...angles) : 0;

  // 5. Span in decades
  let span = 0;
  if (points.length > 0) {
    const fHi = points[0].freqHz;
    const fLo = points[points.length - 1].freqHz;
    if (fLo > 0 && fHi > fLo) span = Math.log10(fHi / fLo);
  }

  // 6. Endpoint sensitivity
  let sensitivity: number | null = null;
  if (points.length >= 4 && sigmaRe !== null && sigmaIm !== null && sigmaRe > 0 && sigmaIm > 0) {
    const [r1, i1] = fitLines(points.slice(1));
    const [r2, i2] = fitLines(points.slice(0, -1));
    if (r1 && i1 && r2 && i2) {
      sensitivity = Math.max(
        Math.abs(r1.slope - sigmaRe) / sigmaRe,
        Math.abs(r2.slope - sigmaRe) / sigmaRe,
        Math.abs(i1.slope - sigmaIm) / sigmaIm,
        Math.abs(i2.slope - sigmaIm) / sigmaIm,
      );
    }
  }

  const codes: WarburgQcCode[] = [];
  const messages: string[] = [];
  const add = (code: WarburgQcCode, message: string) => {
    codes.push(code);
    messages.push(message);
  };

  // 7. Rejections
  if (points.length < 4) {
    add('insufficient_points', '低频窗口有效频点数少于 4 个，已拒算扩散系数。');
  } else if (!realLine || !imagLine) {
    add('degenerate_frequency_span', '低频窗口频点重合，无法执行线性回归。');
  } else {
    const threshold = points.length <= 5 ? 0.995 : 0.985;
    const spreadX = points[points.length - 1].invSqrtOmegaS05 - points[0].invSqrtOmegaS05;
    const re = realLine.slope;
    const im = imagLine.slope;
    if (span < 0.5) {
      add(
        'insufficient_frequency_span',
        `低频窗口频率跨度仅 ${span.toFixed(2)} decades (< 0.50 decades)，无法排除 RC 半圆局部弦线或阻塞电容过渡段，已拒算扩散系数。`,
      );
    }
    if (re <= 0 || im <= 0) {
      add('non_positive_real_slope', '实部或负虚部 Warburg 斜率 ≤ 0，不满足半无限扩散单调递增特征，已拒算。');
    }
    if (realLine.rSquared < threshold) {
      add('low_real_r_squared', `Z′ 对 ω^{-1/2} 线性度不足 (R² = ${clamp01(realLine.rSquared).toFixed(4)} < ${threshold})。`);
    }
    if (imagLine.rSquared < threshold) {
      add('low_imag_r_squared', `−Z″ 对 ω^{-1/2} 线性度不足 (R² = ${clamp01(imagLine.rSquared).toFixed(4)} < ${threshold})。`);
    }
    if (slopeRatio !== null && slopeRatio > 1.22) {
      const shown = Number.isFinite(slopeRatio) ? slopeRatio.toFixed(2) : '∞';
      add('blocking_capacitive_tail', `虚实斜率比 σ_imag/σ_real = ${shown} > 1.22，呈阻塞电容尾特征，已拒算扩散系数。`);
    } else if (slopeRatio !== null && slopeRatio < 0.82) {
      add('semicircle_overlap_tail', `虚实斜率比 σ_imag/σ_real = ${slopeRatio.toFixed(2)} < 0.82，呈 RC 半圆重叠主导，已拒算扩散系数。`);
    }
    if (nonMonotonic || maxDeviation > 10 || drift > 8) {
      add(
        'non_warburg_phase_dispersion',
        `窗口内相邻频点微分阻抗角偏离 45° 达 ${maxDeviation.toFixed(1)}° 或弯曲漂移 ${drift.toFixed(1)}° (> 8°)，不符合恒斜率 Warburg 扩散，已拒算。`,
      );
    }
    if (sensitivity !== null && sensitivity > 0.12) {
      add(
        'non_stationary_warburg_slope',
        `剔除窗口端点后 Warburg 斜率波动 ${(sensitivity * 100).toFixed(1)}% (> 12%)，曲线存在显著非扩散曲率，已拒算。`,
      );
    }
    if (re > 0 && spreadX > 0 && realLine.intercept < -0.05 * re * spreadX) {
      add(
        'unphysical_real_intercept',
        `实轴回归截距为显著负值 (${realLine.intercept.toFixed(2)} Ω)，系 RC 半圆陡弦投影伪影而非欧姆+电荷转移截距，已拒算。`,
      );
    }
    if (im > 0 && spreadX > 0 && Math.abs(imagLine.intercept) > 0.2 * im * spreadX) {
      add(
        'excessive_imag_intercept',
        `负虚部回归截距偏离零点过大 (${imagLine.intercept.toFixed(2)} Ω)，不符合 −Z″ = σ_W·ω^{-1/2} 渐近律，已拒算。`,
      );
    }
  }
  const rejected = codes.length > 0;

  // 8. Missing inputs
  const areaM2 = num(input.areaM2) ?? (num(input.areaCm2) !== null ? (input.areaCm2 as number) * 1e-4 : null);
  const electrons = num(input.electronCount);
  const conc = num(input.concentrationMolPerM3);
  const tempK = num(input.temperatureK);
  const slope = num(input.absDeDcVm3PerMol);
  let missing = false;
  if (areaM2 === null || areaM2 <= 0) {
    missing = true;
    add('missing_electrode_area', '缺少有效电极面积 A (> 0)，仅保留 Warburg 斜率 σ_W。');
  }
  if (electrons === null || electrons <= 0) {
    missing = true;
    add('missing_electron_count', '缺少转移电子数 n (> 0)，暂不换算扩散系数 D。');
  }
  if (mode === 'thermodynamic_slope') {
    if (slope === null || slope <= 0) {
      missing = true;
      add('missing_thermodynamic_slope', '缺少热力学斜率 |dE_eq/dc| (> 0)，仅保留 Warburg 斜率 σ_W。');
    }
  } else {
    if (conc === null || conc <= 0) {
      missing = true;
      add('missing_concentration', '缺少体相活性浓度 c (> 0)，仅保留 Warburg 斜率 σ_W。');
    }
    if (tempK === null || tempK <= 0) {
      missing = true;
      add('missing_temperature', '缺少绝对温度 T (> 0 K)，仅保留 Warburg 斜率 σ_W。');
    }
  }

  // 9. Review findings
  if (!rejected && realLine && imagLine) {
    if (slopeRatio !== null && (slopeRatio < 0.85 || slopeRatio > 1.18)) {
      add('moderate_slope_asymmetry', `虚实斜率比 σ_imag/σ_real = ${slopeRatio.toFixed(2)} 偏离理想 1.00。`);
    }
    if (realLine.rSquared < 0.99 || imagLine.rSquared < 0.99 || maxDeviation > 8) {
      add('moderate_linearity', '实部/虚部线性拟合 R² 或局部微分相位角存在轻度偏离，建议复核低频窗口。');
    }
  }

  // 10. Diffusion coefficient
  let approximation: WarburgApproximation = 'none';
  let dM2: number | null = null;
  if (!rejected && !missing && sigmaRe !== null && sigmaRe > 0) {
    const a = areaM2 as number;
    const nE = electrons as number;
    let d: number;
    if (mode === 'ideal_dilute') {
      d = 0.5 * ((GAS_CONSTANT_J_PER_MOL_K * (tempK as number)) / (nE * nE * FARADAY_C_PER_MOL ** 2 * a * (conc as number) * sigmaRe)) ** 2;
      approximation = 'ideal_nernstian';
    } else {
      d = 0.5 * ((slope as number) / (nE * FARADAY_C_PER_MOL * a * sigmaRe)) ** 2;
      approximation = 'general_host_thermodynamic';
    }
    dM2 = Number.isFinite(d) && d > 0 ? d : null;
  }

  const finiteSe = (line: LinearFitResult | null) =>
    line && Number.isFinite(line.slopeStandardError) ? line.slopeStandardError : null;

  return {
    mode,
    approximation,
    points,
    effectiveFMinHz: points.length > 0 ? points[points.length - 1].freqHz : null,
    effectiveFMaxHz: points.length > 0 ? points[0].freqHz : null,
    sigmaRealOhmS05: sigmaRe,
    sigmaImagOhmS05: sigmaIm,
    sigmaUsedOhmS05: sigmaRe,
    interceptRealOhm: realLine ? realLine.intercept : null,
    interceptImagOhm: imagLine ? imagLine.intercept : null,
    rSquaredReal: realLine ? clamp01(realLine.rSquared) : null,
    rSquaredImag: imagLine ? clamp01(imagLine.rSquared) : null,
    slopeSeRealOhmS05: finiteSe(realLine),
    slopeSeImagOhmS05: finiteSe(imagLine),
    slopeRatio,
    warburgAngleDeg: angle,
    meanPhaseDeviationDeg: meanDeviation,
    endpointSensitivityRel: sensitivity,
    diffusivityM2PerS: dM2,
    diffusivityCm2PerS: dM2 !== null ? dM2 * 1e4 : null,
    qcStatus: rejected ? 'rejected' : codes.length > 0 ? 'review' : 'pass',
    qcCodes: codes,
    qcMessages: messages,
  };
}

/**
 * Default upper bound of the Warburg window: the frequency at the lower quartile of the
 * spectrum's finite positive frequencies, to 4 significant digits; blank below 4 points.
 */
export function defaultWarburgFMaxText(freqHz: readonly number[]): string {
  const f = freqHz.filter((v) => Number.isFinite(v) && v > 0).sort((a, b) => a - b);
  if (f.length < 4) return '';
  const index = Math.max(3, Math.min(f.length - 1, Math.ceil(f.length * 0.25) - 1));
  return String(Number(f[index].toPrecision(4)));
}
