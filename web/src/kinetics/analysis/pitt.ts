// PITT diffusion: for every potential step the short-time Cottrell regime (I·τ^½ constant) and
// the long-time first eigenmode (ln|I| linear in τ) of a finite film (or a sphere), after an
// optional background subtraction, giving D_short, D_long, their ratio and an interfacial
// (Biot-type) reading, each with a status and findings.
import type { PittDataset, PittStep } from '../types';
import { FARADAY, clamp, compensatedMean, fixed, linearFit, sampleMedian, worstStatus, type QcStatus } from './common';

export const PITT_MODEL_ID = 'pitt-wbhw1979-planar-v1';
export { FARADAY as PITT_FARADAY };

export type PittGeometry = 'planar_film' | 'spherical_particle';
export type PittChargeMode = 'integrated_charge' | 'concentration_increment';
export type PittEstimator = 'plateau_mean' | 'ols_inv_sqrt_tau';
export type PittBackgroundMode = 'none' | 'manual' | 'auto_tail_steady';

export interface PittStepOverride {
  shortTauMinS?: number | null;
  shortTauMaxS?: number | null;
  longTauMinS?: number | null;
  longTauMaxS?: number | null;
  manualBackgroundCurrentA?: number | null;
  deltaConcentrationValue?: number | null;
}

export interface PittConfig {
  geometryMode: PittGeometry;
  particleRadiusUm: number | null;
  thicknessValue: number | null;
  thicknessUnit: string;
  shortTimeChargeMode: PittChargeMode;
  cottrellEstimator: PittEstimator;
  electrodeAreaValue: number | null;
  electrodeAreaUnit: string;
  electronCountN: number;
  deltaConcentrationValue: number | null;
  concentrationUnit: string;
  backgroundMode: PittBackgroundMode;
  manualBackgroundCurrentA: number | null;
  globalShortTauMinS: number | null;
  globalShortTauMaxS: number | null;
  globalLongTauMinS: number | null;
  globalLongTauMaxS: number | null;
  stepOverrides: Record<string, PittStepOverride>;
}

export const defaultPittConfig: PittConfig = Object.freeze({
  geometryMode: 'planar_film',
  particleRadiusUm: null,
  thicknessValue: null,
  thicknessUnit: 'um',
  shortTimeChargeMode: 'integrated_charge',
  cottrellEstimator: 'plateau_mean',
  electrodeAreaValue: null,
  electrodeAreaUnit: 'cm2',
  electronCountN: 1,
  deltaConcentrationValue: null,
  concentrationUnit: 'mol/cm3',
  backgroundMode: 'none',
  manualBackgroundCurrentA: null,
  globalShortTauMinS: null,
  globalShortTauMaxS: null,
  globalLongTauMinS: null,
  globalLongTauMaxS: null,
  stepOverrides: Object.freeze({}) as Record<string, PittStepOverride>,
}) as PittConfig;

const LENGTH: Record<string, number> = { nm: 1e-9, um: 1e-6, mm: 1e-3, cm: 1e-2 };
const AREA: Record<string, number> = { mm2: 1e-6, cm2: 1e-4, m2: 1 };
const CONC: Record<string, number> = { 'mol/cm3': 1e6, 'mol/L': 1e3, 'mol/m3': 1 };

export function pittLengthM(value: number | null | undefined, unit: string): number | null {
  const f = LENGTH[unit];
  return f !== undefined && typeof value === 'number' && Number.isFinite(value) && value > 0 ? value * f : null;
}
export function pittAreaM2(value: number | null | undefined, unit: string): number | null {
  const f = AREA[unit];
  return f !== undefined && typeof value === 'number' && Number.isFinite(value) && value > 0 ? value * f : null;
}
export function pittConcentrationMolM3(value: number | null | undefined, unit: string): number | null {
  const f = CONC[unit];
  return f !== undefined && typeof value === 'number' && Number.isFinite(value) && value !== 0 ? Math.abs(value) * f : null;
}

export interface BackgroundAudit {
  mode: PittBackgroundMode;
  appliedBackgroundCurrentA: number | null;
  subtractionApplied: boolean;
  iPeakAbsA: number;
  iEndSignedA: number;
  iEndAbsA: number;
  endToPeakRatio: number | null;
  tailSlopeAPerS: number | null;
  tailIsSteady: boolean;
  incompleteRelaxation: boolean;
}

export interface ShortTimeResult {
  qcStatus: QcStatus;
  pointCount: number;
  tauMinS: number | null;
  tauMaxS: number | null;
  cottrellSlopeM: number | null;
  plateauMeanAsSqrt: number | null;
  plateauRelRms: number | null;
  olsSlopeAsSqrt: number | null;
  olsInterceptA: number | null;
  olsRSquared: number | null;
  thetaMaxShort: number | null;
  skippedEarlyPoints: number;
  earlyArtifactKind: 'none' | 'rc_spike' | 'ohmic_rise';
  dShortM2PerS: number | null;
  dShortCm2PerS: number | null;
}

export interface LongTimeResult {
  qcStatus: QcStatus;
  pointCount: number;
  tauMinS: number | null;
  tauMaxS: number | null;
  slopeMPerS: number | null;
  interceptB0: number | null;
  rSquared: number | null;
  effectiveLogLogAlpha: number | null;
  cottrellRollOffRatio: number | null;
  thetaMinLong: number | null;
  thetaMaxLong: number | null;
  trimmedTailNoisePoints: number;
  dLongM2PerS: number | null;
  dLongCm2PerS: number | null;
}

export interface BiotDiagnostic {
  estimatedBiotLambda: number | null;
  kineticRegime: 'unavailable' | 'diffusion_controlled' | 'interfacial_limited' | 'mixed_biot';
  note: string;
}

export interface PittStepResult {
  stepNumber: number;
  polarity: 'anodic' | 'cathodic';
  startPotentialV: number;
  targetPotentialV: number;
  equilibriumPotentialV: number;
  deltaPotentialV: number;
  midPotentialV: number;
  stepDurationS: number;
  rawIntegratedChargeC: number;
  faradaicChargeC: number;
  effectiveDeltaQUsedC: number | null;
  chargeSourceUsed: PittChargeMode;
  backgroundAudit: BackgroundAudit;
  shortTime: ShortTimeResult;
  longTime: LongTimeResult;
  dShortM2PerS: number | null;
  dShortCm2PerS: number | null;
  dLongM2PerS: number | null;
  dLongCm2PerS: number | null;
  dLongOverDShortRatio: number | null;
  biotDiagnostic?: BiotDiagnostic;
  qcStatus: QcStatus;
  qcFlags: string[];
  qcMessages: string[];
  diagnostics: {
    tauS: number[];
    invSqrtTau: number[];
    faradaicCurrentA: number[];
    absFaradaicCurrentA: number[];
    iSqrtTau: number[];
    lnAbsFaradaicCurrent: Array<number | null>;
    inShortWindow: boolean[];
    inLongWindow: boolean[];
  };
}

export interface PittAnalysis {
  algorithmVersion: string;
  datasetId: string;
  geometryMode: PittGeometry;
  particleRadiusUm: number | null;
  thicknessM: number | null;
  thicknessUm: number | null;
  electrodeAreaM2: number | null;
  steps: PittStepResult[];
  passedStepCount: number;
  reviewStepCount: number;
  rejectedStepCount: number;
  meanDShortCm2PerS: number | null;
  meanDLongCm2PerS: number | null;
  qcStatus: QcStatus;
  warnings: string[];
}

export interface PittDiffusivityPoint {
  datasetId: string;
  fileName: string;
  stepNumber: number;
  polarity: 'anodic' | 'cathodic';
  deltaPotentialV: number;
  branchIndex: number;
  branchId: string;
  targetPotentialV: number;
  equilibriumPotentialV: number;
  dShortCm2PerS: number | null;
  dLongCm2PerS: number | null;
  qcStatus: QcStatus;
}

export const PITT_MESSAGES: Record<string, string> = {
  invalid_or_missing_thickness: '未提供有效薄膜扩散特征厚度 L (L > 0)：已保留短/长时回归斜率诊断，拒算扩散系数 D_short 与 D_long。',
  insufficient_step_points: '当前电位阶跃有效正时间采样点不足 (< 5)，无法执行可靠扩散拟合。',
  non_positive_faradaic_charge: '法拉第积分电量 |ΔQ| <= 0，无法由 Cottrell 方程反演短时扩散系数。',
  incomplete_step_relaxation: '步末电流仍高于峰值电流的 5% (未完全弛豫)：积分电量 |ΔQ_int| 小于平衡总电量 |ΔQ_∞|，会导致短时 D_short 偏高。',
  tail_not_steady_background_skipped: '末尾窗口未达到近零斜率稳态或 |I_end| > 2% |I_peak|，已拒绝盲目扣除末点电流以防截断伪影。',
  rc_spike_skipped: '已自动识别并跳过阶跃初期双电层 RC 充放电电流尖峰，仅在平坦 Cottrell 区提取斜率 M。',
  ohmic_rise_skipped: '已自动跳过阶跃初期欧姆/界面电荷转移受限上升段，在 I·τ^{1/2} 平台区提取 M。',
  short_time_exceeds_cottrell_regime: '短时拟合窗口上界无量纲时间 θ_{max,short} = D_short·τ_max / L² > 0.20，超出半无限 Cottrell 线性区。',
  low_cottrell_plateau_stability: '短时窗口内 I·τ^{1/2} 平台离散度偏高，建议核查采样间隔或调整短时窗口。',
  missing_concentration_increment_params: '已选浓度增量模式但缺少有效电极面积 A > 0、电子数 n > 0 或步浓度增量 |Δc| > 0，无法计算 D_short。',
  step_truncated_before_eigenmode: '阶跃提前截断，尚未脱离 τ^{-1/2} 半无限扩散进入单指数第一本征模区 (θ < 0.12)，严格拒算 D_long。',
  low_eigenmode_linearity: '长时 ln|I_F|–τ 线性度不足或斜率非负，不满足第一本征模单指数衰减条件。',
  eigenmode_transition_regime: '长时拟合起点位于高阶模衰减过渡区 (0.08 <= θ_{min,long} < 0.12)，建议延长弛豫时间以消除高阶项残余。',
  short_long_diffusivity_mismatch: '短时 D_short 与长时 D_long 比值偏离超过 3 倍，提示可能存在界面欧姆受限 (有限 Biot 数) 或两相相变边界移动。',
};

// ---------------------------------------------------------------------------------------
// Building blocks

/** Rectangle from 0 to the first sample plus the trapezoid rule over later samples. */
function stepCharge(tau: number[], I: number[]): number {
  if (tau.length === 0) return 0;
  let q = tau[0] > 0 ? I[0] * tau[0] : 0;
  for (let k = 1; k < tau.length; k++) {
    const dt = tau[k] - tau[k - 1];
    if (dt > 0) q += 0.5 * (I[k] + I[k - 1]) * dt;
  }
  return q;
}

/** Up to 64 candidate positions over n points: dense at the start, logarithmic, then even. */
export function candidatePositions(n: number): number[] {
  if (n <= 0) return [];
  if (n <= 64) return Array.from({ length: n }, (_, i) => i);
  const set = new Set<number>();
  for (let i = 0; i <= 16; i++) set.add(i);
  for (let t = 1; t <= 26; t++) set.add(Math.round(Math.exp((Math.log(n - 1) * t) / 26)));
  const k = Math.max(8, 64 - set.size);
  for (let t = 0; t <= k; t++) set.add(Math.round(((n - 1) * t) / k));
  return Array.from(set)
    .filter((p) => p >= 0 && p < n)
    .sort((a, b) => a - b);
}

/** Positions a…b decimated to at most m values (b always included). */
export function decimateRange(a: number, b: number, m: number): number[] {
  const length = b - a + 1;
  const stride = length > m ? Math.max(1, Math.floor(length / m)) : 1;
  const out: number[] = [];
  for (let p = a; p <= b; p += stride) out.push(p);
  if (out[out.length - 1] !== b) out.push(b);
  return out;
}

function pick(values: number[], positions: number[]): number[] {
  return positions.map((p) => values[p]);
}

function relRms(values: number[], mean: number): number {
  let s = 0;
  for (const v of values) s += (v - mean) ** 2;
  return Math.sqrt(s / values.length) / Math.abs(mean);
}

// ---------------------------------------------------------------------------------------

interface ResolvedConfig {
  cfg: PittConfig;
  L: number | null;
  areaM2: number | null;
  thicknessM: number | null;
}

function resolveConfig(dataset: PittDataset, partial: Partial<PittConfig> | null | undefined): ResolvedConfig {
  const p = partial ?? {};
  const cfg: PittConfig = { ...defaultPittConfig, ...p, stepOverrides: p.stepOverrides ?? {} };
  if ('thicknessValue' in p) cfg.thicknessUnit = p.thicknessUnit ?? 'um';
  else {
    cfg.thicknessValue = dataset.headerThicknessUm;
    cfg.thicknessUnit = 'um';
  }
  if ('electrodeAreaValue' in p) cfg.electrodeAreaUnit = p.electrodeAreaUnit ?? 'cm2';
  else {
    cfg.electrodeAreaValue = dataset.headerElectrodeAreaCm2;
    cfg.electrodeAreaUnit = 'cm2';
  }
  const thicknessM = pittLengthM(cfg.thicknessValue, cfg.thicknessUnit);
  let L: number | null;
  if (cfg.geometryMode === 'spherical_particle') {
    const r = typeof cfg.particleRadiusUm === 'number' && cfg.particleRadiusUm > 0 ? cfg.particleRadiusUm * 1e-6 : null;
    L = r !== null ? r / 3 : null;
  } else L = thicknessM;
  return { cfg, L, areaM2: pittAreaM2(cfg.electrodeAreaValue, cfg.electrodeAreaUnit), thicknessM: L };
}

function isSet(x: number | null | undefined): x is number {
  return typeof x === 'number' && Number.isFinite(x);
}

interface Working {
  tau: number[];
  absI: number[];
  invSqrt: number[];
  itau: number[]; // |I_F|·τ^½
  lnTau: number[];
  lnI: number[];
  sampleIdx: number[]; // position in the step's used points
}

interface ShortWindow {
  a: number;
  b: number;
}

// Automatic Cottrell window over working points (optionally only those with τ ≤ cap).
function autoShortWindow(w: Working, cap: number | null): ShortWindow | null {
  let n = w.tau.length;
  if (cap !== null) {
    let m = 0;
    while (m < n && w.tau[m] <= cap) m++;
    if (m < 5) return null;
    n = m;
  }
  const l = Math.min(5, n);
  const pos = candidatePositions(n);
  const stats = (a: number, b: number, m: number) => {
    const ps = decimateRange(a, b, m);
    const y = pick(w.itau, ps);
    const mean = compensatedMean(y);
    const fit = linearFit(pick(w.lnTau, ps), y);
    return { mean, slope: fit ? fit.slope : 0, y };
  };
  let ref = -Infinity;
  for (const a of pos) {
    const b = a + l - 1;
    if (b >= n) continue;
    const s = stats(a, b, 32);
    if (s.slope / s.mean <= 0.15 && s.mean > ref) ref = s.mean;
  }
  if (!Number.isFinite(ref)) ref = sampleMedian(w.itau.slice(0, Math.ceil(n / 2)));
  const reqRatio = w.tau[n - 1] / w.tau[0] >= 2.4 ? 1.55 : 1;
  let best: ShortWindow | null = null;
  let bestScore = Infinity;
  for (let i = 0; i < pos.length; i++) {
    for (let j = i + 1; j < pos.length; j++) {
      const a = pos[i];
      const b = pos[j];
      if (b - a + 1 < l || w.tau[b] / w.tau[a] < reqRatio) continue;
      const s = stats(a, b, 96);
      if (!(s.mean > 0) || s.mean < 0.22 * ref) continue;
      const score =
        2.2 * relRms(s.y, s.mean) +
        (2.4 * Math.abs(s.slope)) / s.mean +
        0.014 * Math.log(Math.max(1, w.tau[a] / w.tau[0])) +
        0.065 * (w.tau[b] / w.tau[n - 1]) -
        0.018 * Math.min(2.8, Math.log(Math.max(1, w.tau[b] / w.tau[a])));
      if (score < bestScore) {
        bestScore = score;
        best = { a, b };
      }
    }
  }
  if (best) return best;
  return { a: 0, b: Math.min(n - 1, Math.max(l - 1, Math.floor(0.25 * n))) };
}

/** Interfacial reading from D_long/D_short and, when available, the long-time prefactor. */
export function pittBiotReading(
  dShort: number | null,
  dLong: number | null,
  slope: number | null,
  b0: number | null,
  dq: number | null,
  planar: boolean,
): BiotDiagnostic {
  if (dShort === null || dLong === null) {
    return { estimatedBiotLambda: null, kineticRegime: 'unavailable', note: '需同时获得有效短时 Cottrell 与长时本征模扩散系数以评估界面 Biot 数 Λ。' };
  }
  const r = dLong / dShort;
  const rText = fixed(r, 2);
  if (r >= 0.65 && r <= 1.35) {
    return {
      estimatedBiotLambda: 25,
      kineticRegime: 'diffusion_controlled',
      note: `短长时扩散比 D_long/D_short = ${rText} 接近 1（Λ ≫ 10），符合理想体相固相扩散边界。`,
    };
  }
  if (r > 1.35) {
    let lambda = 1.8 / Math.max(0.05, Math.sqrt(r) - 1);
    if (
      slope !== null &&
      b0 !== null &&
      Number.isFinite(slope) &&
      Number.isFinite(b0) &&
      slope !== 0 &&
      Math.abs(b0) < 80 &&
      dq !== null &&
      Number.isFinite(dq) &&
      dq !== 0
    ) {
      const P = Math.exp(b0) / (Math.abs(dq) * Math.abs(slope));
      const P0 = (planar ? 8 : 6) / Math.PI ** 2;
      if (P > 1.05 * P0 && P < 2) {
        const t = Math.min(0.95, (P - P0) / (1 - P0));
        lambda = 0.5 * (lambda + (2 * (1 - t)) / Math.max(0.05, t));
      }
    }
    lambda = Math.round(lambda * 100) / 100;
    const lText = fixed(lambda, 2);
    if (lambda < 2) {
      return {
        estimatedBiotLambda: lambda,
        kineticRegime: 'interfacial_limited',
        note: `D_long/D_short = ${rText} 显著偏大（表观 Biot 数 Λ ≈ ${lText} < 2），短时电流受未补偿欧姆/电荷转移电阻强烈压制，长时本征模更接近体相扩散上限。`,
      };
    }
    return {
      estimatedBiotLambda: lambda,
      kineticRegime: 'mixed_biot',
      note: `D_long/D_short = ${rText}（表观 Biot 数 Λ ≈ ${lText}），存在混合界面动力学与欧姆降耦合。`,
    };
  }
  return {
    estimatedBiotLambda: null,
    kineticRegime: 'mixed_biot',
    note: `D_long/D_short = ${rText} < 0.65，常见于颗粒粒径多分散分布、两相相界移动或背景漏电流残留。`,
  };
}

function analyzeStep(step: PittStep, rc: ResolvedConfig): PittStepResult {
  const { cfg, L, areaM2 } = rc;
  const planar = cfg.geometryMode !== 'spherical_particle';
  const ov: PittStepOverride = cfg.stepOverrides[String(step.stepNumber)] ?? {};
  const flags: string[] = [];
  const flag = (code: string) => {
    if (!flags.includes(code)) flags.push(code);
  };
  if (L === null) flag('invalid_or_missing_thickness');
  const tau: number[] = [];
  const cur: number[] = [];
  const m0 = Math.min(step.tauS.length, step.currentA.length);
  for (let i = 0; i < m0; i++) {
    if (step.tauS[i] > 0 && Number.isFinite(step.tauS[i]) && Number.isFinite(step.currentA[i])) {
      tau.push(step.tauS[i]);
      cur.push(step.currentA[i]);
    }
  }
  const n = tau.length;
  const qRaw = stepCharge(tau, cur);
  // Background audit.
  const c = n > 0 ? clamp(Math.floor(0.08 * n), 1, 5) : 1;
  const tailMedian = (vals: number[]) => (vals.length > 0 ? sampleMedian(vals.slice(Math.max(0, vals.length - c))) : 0);
  const iEndRaw = tailMedian(cur);
  let artefactCount = 0;
  if (n >= 8) {
    const k = Math.min(n - 1, Math.max(7, Math.floor(0.35 * n)));
    const vals: number[] = [];
    for (let p = Math.min(3, k); p <= k; p++) vals.push(Math.abs(cur[p] - iEndRaw) * Math.sqrt(tau[p]));
    const level = vals.length >= 3 ? sampleMedian(vals) : NaN;
    if (level > 0) {
      const lim = Math.min(6, Math.floor(0.2 * n));
      while (artefactCount < lim && Math.abs(cur[artefactCount] - iEndRaw) * Math.sqrt(tau[artefactCount]) > 1.25 * level) artefactCount++;
    }
  }
  const peakFrom = (vals: number[], from: number) => {
    let m = 0;
    for (let p = from; p < vals.length; p++) m = Math.max(m, Math.abs(vals[p]));
    return m;
  };
  const iPeakRaw = peakFrom(cur, artefactCount);
  const duration = n > 0 ? tau[n - 1] : 0;
  let tailStart = n;
  for (let p = 0; p < n; p++) {
    if (tau[p] >= duration - 0.12 * duration) {
      tailStart = p;
      break;
    }
  }
  if (n >= 5) tailStart = Math.min(tailStart, n - 5);
  let tailSlope: number | null = null;
  let steady = false;
  if (n - tailStart >= 5) {
    const ps = decimateRange(tailStart, n - 1, 128);
    const fit = linearFit(pick(tau, ps), pick(cur, ps));
    if (fit) {
      tailSlope = fit.slope;
      const drift = Math.abs(fit.slope) * (tau[n - 1] - tau[tailStart]);
      steady = Math.abs(iEndRaw) > 0 && drift <= 0.05 * Math.abs(iEndRaw) && Math.abs(iEndRaw) <= 0.02 * iPeakRaw;
    }
  }
  const manualBg = isSet(ov.manualBackgroundCurrentA) ? ov.manualBackgroundCurrentA : null;
  const mode: PittBackgroundMode = manualBg !== null ? 'manual' : cfg.backgroundMode;
  let bg: number | null = null;
  if (mode === 'manual') {
    const v = manualBg ?? cfg.manualBackgroundCurrentA;
    bg = isSet(v) ? v : null;
  } else if (mode === 'auto_tail_steady') {
    if (steady && Math.abs(iEndRaw) <= 0.02 * iPeakRaw) bg = iEndRaw;
    else flag('tail_not_steady_background_skipped');
  }
  const iF = cur.map((v) => v - (bg ?? 0));
  let iPeak = peakFrom(iF, artefactCount);
  const iEnd = tailMedian(iF);
  let ratio = iPeak > 0 ? Math.abs(iEnd) / iPeak : null;
  let incomplete = n >= 3 && iPeak > 0 && (ratio as number) > 0.05;
  const qF0 = stepCharge(tau, iF);
  const sign = Math.abs(qF0) > 1e-18 ? Math.sign(qF0) : step.deltaPotentialV < 0 ? -1 : 1;
  const polarity = sign > 0 ? 'anodic' : 'cathodic';
  const w: Working = { tau: [], absI: [], invSqrt: [], itau: [], lnTau: [], lnI: [], sampleIdx: [] };
  for (let p = 0; p < n; p++) {
    const v = iF[p];
    if (v !== 0 && Math.sign(v) === sign) {
      const a = Math.abs(v);
      w.tau.push(tau[p]);
      w.absI.push(a);
      w.invSqrt.push(1 / Math.sqrt(tau[p]));
      w.itau.push(a * Math.sqrt(tau[p]));
      w.lnTau.push(Math.log(tau[p]));
      w.lnI.push(Math.log(a));
      w.sampleIdx.push(p);
    }
  }
  const nw = w.tau.length;
  const audit = (): BackgroundAudit => ({
    mode,
    appliedBackgroundCurrentA: bg,
    subtractionApplied: bg !== null,
    iPeakAbsA: iPeak,
    iEndSignedA: iEnd,
    iEndAbsA: Math.abs(iEnd),
    endToPeakRatio: ratio,
    tailSlopeAPerS: tailSlope,
    tailIsSteady: steady,
    incompleteRelaxation: incomplete,
  });
  const shortTime: ShortTimeResult = {
    qcStatus: 'rejected',
    pointCount: 0,
    tauMinS: null,
    tauMaxS: null,
    cottrellSlopeM: null,
    plateauMeanAsSqrt: null,
    plateauRelRms: null,
    olsSlopeAsSqrt: null,
    olsInterceptA: null,
    olsRSquared: null,
    thetaMaxShort: null,
    skippedEarlyPoints: 0,
    earlyArtifactKind: 'none',
    dShortM2PerS: null,
    dShortCm2PerS: null,
  };
  const longTime: LongTimeResult = {
    qcStatus: 'rejected',
    pointCount: 0,
    tauMinS: null,
    tauMaxS: null,
    slopeMPerS: null,
    interceptB0: null,
    rSquared: null,
    effectiveLogLogAlpha: null,
    cottrellRollOffRatio: null,
    thetaMinLong: null,
    thetaMaxLong: null,
    trimmedTailNoisePoints: 0,
    dLongM2PerS: null,
    dLongCm2PerS: null,
  };
  const inShort = new Array<boolean>(n).fill(false);
  const inLong = new Array<boolean>(n).fill(false);
  const diagnostics = () => ({
    tauS: tau,
    invSqrtTau: tau.map((t) => 1 / Math.sqrt(t)),
    faradaicCurrentA: iF,
    absFaradaicCurrentA: iF.map(Math.abs),
    iSqrtTau: iF.map((v, p) => Math.abs(v) * Math.sqrt(tau[p])),
    lnAbsFaradaicCurrent: iF.map((v) => (v !== 0 && Math.sign(v) === sign ? Math.log(Math.abs(v)) : null)),
    inShortWindow: inShort,
    inLongWindow: inLong,
  });
  const base = {
    stepNumber: step.stepNumber,
    polarity: polarity as 'anodic' | 'cathodic',
    startPotentialV: step.startPotentialV,
    targetPotentialV: step.targetPotentialV,
    equilibriumPotentialV: step.equilibriumPotentialV,
    deltaPotentialV: step.deltaPotentialV,
    midPotentialV: step.midPotentialV,
    stepDurationS: step.stepDurationS,
    rawIntegratedChargeC: qRaw,
    chargeSourceUsed: cfg.shortTimeChargeMode,
  };
  if (nw < 5) {
    flag('insufficient_step_points');
    if (incomplete) flag('incomplete_step_relaxation');
    return {
      ...base,
      faradaicChargeC: qRaw,
      effectiveDeltaQUsedC: null,
      backgroundAudit: audit(),
      shortTime,
      longTime,
      dShortM2PerS: null,
      dShortCm2PerS: null,
      dLongM2PerS: null,
      dLongCm2PerS: null,
      dLongOverDShortRatio: null,
      qcStatus: 'rejected',
      qcFlags: flags,
      qcMessages: flags.map((f) => PITT_MESSAGES[f]),
      diagnostics: diagnostics(),
    };
  }

  // ---- Short-time regime
  const sMin = isSet(ov.shortTauMinS) ? ov.shortTauMinS : cfg.globalShortTauMinS;
  const sMax = isSet(ov.shortTauMaxS) ? ov.shortTauMaxS : cfg.globalShortTauMaxS;
  const manualShort = isSet(sMin) || isSet(sMax);
  let win: ShortWindow | null = null;
  if (manualShort) {
    const lo = isSet(sMin) ? sMin : 0;
    const hi = isSet(sMax) ? sMax : Infinity;
    let a = -1;
    let b = -1;
    for (let p = 0; p < nw; p++) {
      if (w.tau[p] >= lo && w.tau[p] <= hi) {
        if (a < 0) a = p;
        b = p;
      }
    }
    if (a >= 0 && b - a + 1 >= 2) win = { a, b };
  } else win = autoShortWindow(w, null);
  let M: number | null = null;
  let artefact: 'none' | 'rc_spike' | 'ohmic_rise' = 'none';
  let qF = qF0;
  const evalWindow = (wd: ShortWindow) => {
    const ys = w.itau.slice(wd.a, wd.b + 1);
    const mean = compensatedMean(ys);
    const rr = relRms(ys, mean);
    const fit = linearFit(w.invSqrt.slice(wd.a, wd.b + 1), w.absI.slice(wd.a, wd.b + 1));
    let m: number | null = cfg.cottrellEstimator === 'ols_inv_sqrt_tau' && fit && fit.slope > 0 ? fit.slope : mean;
    if (!(m !== null && m > 0)) m = null;
    let kind: 'none' | 'rc_spike' | 'ohmic_rise' = 'none';
    if (m !== null && wd.a > 0) {
      let mx = -Infinity;
      let mn = Infinity;
      for (let p = 0; p < wd.a; p++) {
        mx = Math.max(mx, w.itau[p]);
        mn = Math.min(mn, w.itau[p]);
      }
      if (mx > 1.2 * m) kind = 'rc_spike';
      else if (mn < 0.8 * m) kind = 'ohmic_rise';
    }
    return { mean, rr, fit, m, kind };
  };
  const faradaicCharge = (wd: ShortWindow, m: number | null, kind: string) => {
    if (n === 0) return 0;
    const startTau = w.tau[wd.a];
    const clampI = (p: number) => {
      const v = iF[p];
      if (kind === 'rc_spike' && m !== null && tau[p] < startTau) {
        const lim = m / Math.sqrt(tau[p]);
        return Math.sign(v) === sign && Math.abs(v) > lim ? sign * lim : v;
      }
      return v;
    };
    const i0 = iF[0];
    let q: number;
    if (m !== null && Math.sign(i0) === sign && Math.abs(i0) * Math.sqrt(tau[0]) >= 0.85 * m) q = 2 * sign * m * Math.sqrt(tau[0]);
    else q = clampI(0) * tau[0];
    for (let p = 1; p < n; p++) {
      const dt = tau[p] - tau[p - 1];
      if (dt > 0) q += 0.5 * (clampI(p) + clampI(p - 1)) * dt;
    }
    return q;
  };
  let ev = win ? evalWindow(win) : null;
  if (win && ev) {
    M = ev.m;
    artefact = ev.kind;
    qF = faradaicCharge(win, M, artefact);
    if (!manualShort && M !== null && L !== null && Math.abs(qF) > 0) {
      const dEst = Math.PI * L * L * (M / Math.abs(qF)) ** 2;
      if ((dEst * w.tau[win.b]) / (L * L) > 0.12) {
        const w2 = autoShortWindow(w, (0.1 * L * L) / dEst);
        if (w2) {
          const ev2 = evalWindow(w2);
          if (ev2.m !== null && ev2.m > 0) {
            win = w2;
            ev = ev2;
            M = ev2.m;
            artefact = ev2.kind;
            qF = faradaicCharge(win, M, artefact);
          }
        }
      }
    }
  }
  if (artefact === 'rc_spike' && win) {
    flag('rc_spike_skipped');
    iPeak = 0;
    for (let p = w.sampleIdx[win.a]; p < n; p++) iPeak = Math.max(iPeak, Math.abs(iF[p]));
    ratio = iPeak > 0 ? Math.abs(iEnd) / iPeak : null;
    incomplete = n >= 3 && ratio !== null && ratio > 0.05;
  } else if (artefact === 'ohmic_rise') flag('ohmic_rise_skipped');
  if (M !== null && (Math.abs(iEnd) * Math.sqrt(tau[n - 1])) / M > 0.15) incomplete = true;
  if (incomplete) flag('incomplete_step_relaxation');
  let shortStatus: QcStatus = 'rejected';
  let dShort: number | null = null;
  let dqEff: number | null = null;
  if (win && ev) {
    shortTime.pointCount = win.b - win.a + 1;
    shortTime.tauMinS = w.tau[win.a];
    shortTime.tauMaxS = w.tau[win.b];
    shortTime.cottrellSlopeM = M;
    shortTime.plateauMeanAsSqrt = ev.mean;
    shortTime.plateauRelRms = ev.rr;
    shortTime.olsSlopeAsSqrt = ev.fit ? ev.fit.slope : null;
    shortTime.olsInterceptA = ev.fit ? ev.fit.intercept : null;
    shortTime.olsRSquared = ev.fit ? ev.fit.rSquared : null;
    shortTime.skippedEarlyPoints = win.a;
    shortTime.earlyArtifactKind = artefact;
    for (let p = win.a; p <= win.b; p++) inShort[w.sampleIdx[p]] = true;
  }
  if (win && M !== null && shortTime.pointCount >= 3 && L !== null) {
    if (cfg.shortTimeChargeMode === 'concentration_increment') {
      const dcValue = isSet(ov.deltaConcentrationValue) ? ov.deltaConcentrationValue : cfg.deltaConcentrationValue;
      const dc = pittConcentrationMolM3(dcValue, cfg.concentrationUnit);
      const nE = cfg.electronCountN;
      if (areaM2 === null || dc === null || !(nE > 0)) flag('missing_concentration_increment_params');
      else {
        dqEff = nE * FARADAY * areaM2 * dc * L;
        dShort = Math.PI * (M / (nE * FARADAY * areaM2 * dc)) ** 2;
      }
    } else if (!(Math.abs(qF) > 0)) flag('non_positive_faradaic_charge');
    else if (!incomplete) {
      dqEff = Math.abs(qF);
      dShort = Math.PI * L * L * (M / Math.abs(qF)) ** 2;
    }
  }
  if (dShort !== null && L !== null) {
    shortStatus = 'pass';
    const theta = (dShort * (shortTime.tauMaxS as number)) / (L * L);
    shortTime.thetaMaxShort = theta;
    if (theta > 0.35) {
      flag('short_time_exceeds_cottrell_regime');
      shortStatus = 'rejected';
      dShort = null;
    } else if (theta > 0.2) {
      flag('short_time_exceeds_cottrell_regime');
      shortStatus = 'review';
    }
    if (shortStatus !== 'rejected' && (shortTime.plateauRelRms ?? 0) > 0.12) {
      flag('low_cottrell_plateau_stability');
      shortStatus = worstStatus(shortStatus, 'review');
    }
  }
  shortTime.qcStatus = shortStatus;
  shortTime.dShortM2PerS = dShort;
  shortTime.dShortCm2PerS = dShort !== null ? dShort * 1e4 : null;

  // ---- Long-time regime
  let keep = nw;
  for (let p = 5; p < nw; p++) {
    if (w.sampleIdx[p] - w.sampleIdx[p - 1] >= 3 && w.absI[p] < 0.02 * iPeak) {
      keep = p;
      break;
    }
  }
  let trimmed = nw - keep;
  while (keep >= 6 && w.absI[keep - 1] < 0.02 * iPeak) {
    const a = w.absI[keep - 1];
    const b = w.absI[keep - 2];
    const cc = w.absI[keep - 3];
    if ((Math.abs(a - b) <= 1e-18 && Math.abs(b - cc) <= 1e-18) || (a < 0.005 * iPeak && a > 1.35 * b)) {
      keep--;
      trimmed++;
    } else break;
  }
  longTime.trimmedTailNoisePoints = trimmed;
  if (M !== null && keep >= 3) {
    const cnt = clamp(Math.floor(0.08 * keep), 1, 5);
    longTime.cottrellRollOffRatio = sampleMedian(w.itau.slice(keep - cnt, keep)) / M;
  }
  const lMin = isSet(ov.longTauMinS) ? ov.longTauMinS : cfg.globalLongTauMinS;
  const lMax = isSet(ov.longTauMaxS) ? ov.longTauMaxS : cfg.globalLongTauMaxS;
  let lw: ShortWindow | null = null;
  if (isSet(lMin) || isSet(lMax)) {
    const lo = isSet(lMin) ? lMin : 0;
    const hi = isSet(lMax) ? lMax : Infinity;
    let a = -1;
    let b = -1;
    for (let p = 0; p < keep; p++) {
      if (w.tau[p] >= lo && w.tau[p] <= hi) {
        if (a < 0) a = p;
        b = p;
      }
    }
    if (a >= 0) lw = { a, b };
  } else if (keep >= 5) {
    const pos = candidatePositions(keep);
    const tFirst = w.tau[0];
    const tLast = w.tau[keep - 1];
    let best: ShortWindow | null = null;
    let bestScore = Infinity;
    let bestR2Win: ShortWindow | null = null;
    let bestR2 = -Infinity;
    for (let i = 0; i < pos.length; i++) {
      const a = pos[i];
      if (w.tau[a] < 0.08 * tLast) continue;
      for (let j = i + 1; j < pos.length; j++) {
        const b = pos[j];
        if (b - a + 1 < 5 || w.tau[b] - w.tau[a] < 0.12 * (tLast - tFirst)) continue;
        const ps = decimateRange(a, b, 128);
        const fit = linearFit(pick(w.tau, ps), pick(w.lnI, ps));
        if (!fit || !(fit.slope < 0)) continue;
        if (fit.rSquared > bestR2) {
          bestR2 = fit.rSquared;
          bestR2Win = { a, b };
        }
        const ll = linearFit(pick(w.lnTau, ps), pick(w.lnI, ps));
        if (!ll || ll.slope > -0.6) continue;
        if (M !== null && artefact !== 'ohmic_rise' && w.itau[b] > 0.98 * M) continue;
        if (fit.rSquared < 0.9) continue;
        let curvature = 0;
        const mid = Math.floor((a + b) / 2);
        if (mid - a + 1 >= 3 && b - mid >= 3) {
          const p1 = decimateRange(a, mid, 64);
          const p2 = decimateRange(mid + 1, b, 64);
          const f1 = linearFit(pick(w.tau, p1), pick(w.lnI, p1));
          const f2 = linearFit(pick(w.tau, p2), pick(w.lnI, p2));
          if (f1 && f2) curvature = Math.abs(f1.slope - f2.slope) / Math.abs(fit.slope);
        }
        const startPenalty = M !== null && w.itau[a] > 0.9 * M ? 3 * (w.itau[a] / M - 0.9) : 0;
        const score =
          24 * (1 - fit.rSquared) +
          2.5 * curvature +
          startPenalty -
          0.015 * (w.tau[b] / tLast) -
          0.045 * Math.min(2.5, Math.abs(fit.slope) * (w.tau[b] - w.tau[a]));
        if (score < bestScore) {
          bestScore = score;
          best = { a, b };
        }
      }
    }
    lw = best ?? bestR2Win;
  }
  let longStatus: QcStatus = 'rejected';
  let dLong: number | null = null;
  let longFit: ReturnType<typeof linearFit> = null;
  if (lw) {
    longTime.pointCount = lw.b - lw.a + 1;
    longTime.tauMinS = w.tau[lw.a];
    longTime.tauMaxS = w.tau[lw.b];
    if (longTime.pointCount >= 2) {
      longFit = linearFit(w.tau.slice(lw.a, lw.b + 1), w.lnI.slice(lw.a, lw.b + 1));
      const ll = linearFit(w.lnTau.slice(lw.a, lw.b + 1), w.lnI.slice(lw.a, lw.b + 1));
      if (longFit) {
        longTime.slopeMPerS = longFit.slope;
        longTime.interceptB0 = longFit.intercept;
        longTime.rSquared = longFit.rSquared;
      }
      if (ll) longTime.effectiveLogLogAlpha = -ll.slope;
    }
  }
  const alpha = longTime.effectiveLogLogAlpha;
  const roll = longTime.cottrellRollOffRatio;
  const truncated = (alpha !== null && alpha < 0.6) || (roll !== null && roll > 0.975 && artefact !== 'ohmic_rise' && (alpha === null || alpha < 0.65));
  if (!lw || longTime.pointCount < 5) flag('step_truncated_before_eigenmode');
  else if (!longFit || !(longFit.slope < 0)) flag('low_eigenmode_linearity');
  else if (truncated) flag('step_truncated_before_eigenmode');
  else if (longFit.rSquared < 0.9) flag('low_eigenmode_linearity');
  else if (L !== null) {
    const s = longFit.slope;
    const dPlanar = (-4 * L * L * s) / Math.PI ** 2;
    let d: number;
    let thetaMin: number;
    let thetaMax: number;
    let rejectBound: number;
    let transitionBound: number;
    if (planar) {
      d = dPlanar;
      thetaMin = (d * (longTime.tauMinS as number)) / (L * L);
      thetaMax = (d * (longTime.tauMaxS as number)) / (L * L);
      rejectBound = 0.08;
      transitionBound = 0.12;
    } else {
      d = 2.25 * dPlanar;
      const R = 3 * L;
      thetaMin = (d * (longTime.tauMinS as number)) / (R * R);
      thetaMax = (d * (longTime.tauMaxS as number)) / (R * R);
      rejectBound = 0.02;
      transitionBound = 0.035;
    }
    longTime.thetaMinLong = thetaMin;
    longTime.thetaMaxLong = thetaMax;
    if (thetaMin < rejectBound) flag('step_truncated_before_eigenmode');
    else {
      dLong = d;
      longStatus = 'pass';
      if (longFit.rSquared < 0.95) {
        flag('low_eigenmode_linearity');
        longStatus = 'review';
      }
      if (thetaMin < transitionBound) {
        flag('eigenmode_transition_regime');
        longStatus = 'review';
      }
      if (shortStatus === 'rejected') {
        const manualOk =
          manualShort &&
          Math.abs(qRaw) > 0 &&
          longFit.intercept < 80 &&
          ((r) => r >= 0.55 && r <= 0.92)(Math.exp(longFit.intercept) / (Math.abs(qRaw) * Math.abs(s)));
        if (!manualOk) longStatus = 'review';
      }
    }
  }
  if (longStatus !== 'rejected' && lw) for (let p = lw.a; p <= lw.b; p++) inLong[w.sampleIdx[p]] = true;
  longTime.qcStatus = longStatus;
  longTime.dLongM2PerS = dLong;
  longTime.dLongCm2PerS = dLong !== null ? dLong * 1e4 : null;
  let status = worstStatus(shortStatus, longStatus);
  const ratioDl = dShort !== null && dLong !== null && dShort > 0 && dLong > 0 ? dLong / dShort : null;
  if (ratioDl !== null && (ratioDl < 1 / 3 || ratioDl > 3)) {
    flag('short_long_diffusivity_mismatch');
    status = worstStatus(status, 'review');
  }
  return {
    ...base,
    faradaicChargeC: qF,
    effectiveDeltaQUsedC: dqEff,
    backgroundAudit: { ...audit(), iPeakAbsA: iPeak, endToPeakRatio: ratio, incompleteRelaxation: incomplete },
    shortTime,
    longTime,
    dShortM2PerS: dShort,
    dShortCm2PerS: dShort !== null ? dShort * 1e4 : null,
    dLongM2PerS: dLong,
    dLongCm2PerS: dLong !== null ? dLong * 1e4 : null,
    dLongOverDShortRatio: ratioDl,
    biotDiagnostic: pittBiotReading(dShort, dLong, longTime.slopeMPerS, longTime.interceptB0, dqEff, planar),
    qcStatus: status,
    qcFlags: flags,
    qcMessages: flags.map((f) => PITT_MESSAGES[f]),
    diagnostics: diagnostics(),
  };
}

export function analyzePittDataset(dataset: PittDataset, config?: Partial<PittConfig> | null): PittAnalysis {
  const rc = resolveConfig(dataset, config);
  const steps = dataset.steps.map((s) => analyzeStep(s, rc));
  const passed = steps.filter((s) => s.qcStatus === 'pass').length;
  const review = steps.filter((s) => s.qcStatus === 'review').length;
  const rejected = steps.filter((s) => s.qcStatus === 'rejected').length;
  const ds = steps.filter((s) => s.shortTime.qcStatus !== 'rejected' && s.dShortCm2PerS !== null).map((s) => s.dShortCm2PerS as number);
  const dl = steps.filter((s) => s.longTime.qcStatus !== 'rejected' && s.dLongCm2PerS !== null).map((s) => s.dLongCm2PerS as number);
  let status: QcStatus;
  if (steps.length === 0) status = 'rejected';
  else if (passed === steps.length) status = 'pass';
  else if (passed > 0 || review > 0) status = 'review';
  else status = 'rejected';
  const warnings = [...dataset.warnings];
  if (rc.L === null) warnings.push(PITT_MESSAGES.invalid_or_missing_thickness);
  if (steps.some((s) => s.qcFlags.includes('incomplete_step_relaxation'))) warnings.push(PITT_MESSAGES.incomplete_step_relaxation);
  if (steps.some((s) => s.qcFlags.includes('step_truncated_before_eigenmode'))) warnings.push(PITT_MESSAGES.step_truncated_before_eigenmode);
  return {
    algorithmVersion: PITT_MODEL_ID,
    datasetId: dataset.datasetId,
    geometryMode: rc.cfg.geometryMode,
    particleRadiusUm: rc.cfg.particleRadiusUm,
    thicknessM: rc.L,
    thicknessUm: rc.L !== null ? rc.L * 1e6 : null,
    electrodeAreaM2: rc.areaM2,
    steps,
    passedStepCount: passed,
    reviewStepCount: review,
    rejectedStepCount: rejected,
    meanDShortCm2PerS: ds.length > 0 ? compensatedMean(ds) : null,
    meanDLongCm2PerS: dl.length > 0 ? compensatedMean(dl) : null,
    qcStatus: status,
    warnings,
  };
}

export function pittDiffusivityPoints(dataset: PittDataset, analysis: PittAnalysis): PittDiffusivityPoint[] {
  const out: PittDiffusivityPoint[] = [];
  let branch = 0;
  let prev: string | null = null;
  for (const s of analysis.steps) {
    if (s.polarity !== prev) branch += 1;
    prev = s.polarity;
    const shortOk = s.shortTime.qcStatus !== 'rejected' && s.dShortCm2PerS !== null && s.dShortCm2PerS > 0;
    const longOk = s.longTime.qcStatus !== 'rejected' && s.dLongCm2PerS !== null && s.dLongCm2PerS > 0;
    if (!shortOk && !longOk) continue;
    let status: QcStatus;
    if (shortOk && longOk) status = worstStatus(s.shortTime.qcStatus, s.longTime.qcStatus);
    else if (longOk) status = worstStatus(s.longTime.qcStatus, 'review');
    else status = s.shortTime.qcStatus;
    out.push({
      datasetId: dataset.datasetId,
      fileName: dataset.fileName,
      stepNumber: s.stepNumber,
      polarity: s.polarity,
      deltaPotentialV: s.deltaPotentialV,
      branchIndex: branch,
      branchId: `${dataset.datasetId}:${s.polarity}:b${branch}`,
      targetPotentialV: s.targetPotentialV,
      equilibriumPotentialV: s.equilibriumPotentialV,
      dShortCm2PerS: shortOk ? s.dShortCm2PerS : null,
      dLongCm2PerS: longOk ? s.dLongCm2PerS : null,
      qcStatus: status,
    });
  }
  return out;
}
