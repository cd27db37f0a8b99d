// Ionic conductivity σ = K/R_b from a bulk resistance and the cell constant K = L/A, the
// high-frequency intercept as an R_b estimate, and two Arrhenius analyses over temperature:
// a fitted resistance (ln(1/R) or ln(T/R) against 1000/T) and the conductivity
// (ln σ or ln σT against 1000/T). Ea = −slope·R (kJ·mol⁻¹) = −slope·1000·k_B (eV).

import { sweepKey } from '../reader/sweeps';
import { fitParameterValue, type FitMetric } from './capacitance';
import { BOLTZMANN_EV_PER_K, GAS_CONSTANT_J_PER_MOL_K, ZERO_CELSIUS_K } from './constants';
import { linearFit } from './lineFit';
import { readNumberText, toIndexSet, type FitOutcomeLike, type IndexCollection, type QcStatus, type SpectrumLike } from './types';

// ---------------------------------------------------------------------------------------
// Queue points

/** One spectrum of the EIS queue placed on the potential and temperature axes. */
export interface EisAxisPoint {
  idx: number;
  key: string;
  fileName: string;
  sampleId: string;
  hasExplicitSampleId: boolean;
  shortLabel: string;
  voltageV: number | null;
  temperatureC: number | null;
  timeMin: number | null;
  fit: FitOutcomeLike | null;
  isDirty: boolean;
  metricVal: number | null;
}

// ---------------------------------------------------------------------------------------
// Conductivity of one spectrum

export type ConductivityGeometry =
  | { mode: 'pellet_area_thickness'; thicknessCm: number; areaCm2: number }
  | { mode: 'cell_constant'; cellConstantCmInv: number };

export type RbSource = 'fit_Rs' | 'fit_Rsei' | 'fit_Rct' | 'hf_real_intercept' | 'manual';

export interface ConductivityResult {
  rbOhm: number | null;
  rbSource: string;
  cellConstantCmInv: number | null;
  cellConstantMInv: number | null;
  sigmaSPerCm: number | null;
  sigmaSPerM: number | null;
  sigmaMsPerCm: number | null;
  stale: boolean;
  qcStatus: QcStatus;
  qcCode: 'invalid_geometry' | 'invalid_resistance' | 'fit_dirty_stale' | null;
  qcMessage: string | null;
}

export function cellConstantOf(geometry: ConductivityGeometry): number | null {
  if (geometry.mode === 'pellet_area_thickness') {
    const { thicknessCm: l, areaCm2: a } = geometry;
    return Number.isFinite(l) && l > 0 && Number.isFinite(a) && a > 0 ? l / a : null;
  }
  const k = geometry.cellConstantCmInv;
  return Number.isFinite(k) && k > 0 ? k : null;
}

export interface IonicConductivityInput {
  rbOhm: number | null | undefined;
  rbSource: string;
  isFitDirty: boolean;
  geometry: ConductivityGeometry;
}

export function ionicConductivity(input: IonicConductivityInput): ConductivityResult {
  const stale = input.isFitDirty;
  const k = cellConstantOf(input.geometry);
  const rb = input.rbOhm;
  const out: ConductivityResult = {
    rbOhm: typeof rb === 'number' && Number.isFinite(rb) ? rb : null,
    rbSource: input.rbSource,
    cellConstantCmInv: k,
    cellConstantMInv: k !== null ? k * 100 : null,
    sigmaSPerCm: null,
    sigmaSPerM: null,
    sigmaMsPerCm: null,
    stale,
    qcStatus: 'rejected',
    qcCode: null,
    qcMessage: null,
  };
  if (k === null) {
    return {
      ...out,
      qcCode: 'invalid_geometry',
      qcMessage:
        input.geometry.mode === 'pellet_area_thickness' ? '样片厚度 L 与有效面积 A 必须为正数。' : '电导池标定常数 K_cell 必须为正数。',
    };
  }
  if (typeof rb !== 'number' || !Number.isFinite(rb) || rb <= 0) {
    return { ...out, qcCode: 'invalid_resistance', qcMessage: '体相电阻 R_b 必须为正数，无法计算离子电导率。' };
  }
  const sCm = k / rb;
  const sM = (100 * k) / rb;
  const msCm = 10 * sM;
  if (!Number.isFinite(sCm) || !Number.isFinite(sM) || !Number.isFinite(msCm) || sCm <= 0 || sM <= 0) {
    return { ...out, qcCode: 'invalid_resistance', qcMessage: '离子电导率换算超出有效数值范围。' };
  }
  const values = { ...out, sigmaSPerCm: sCm, sigmaSPerM: sM, sigmaMsPerCm: msCm };
  if (stale) {
    return { ...values, qcStatus: 'review', qcCode: 'fit_dirty_stale', qcMessage: '拟合参数处于待重算状态，当前电导率基于旧拟合结果。' };
  }
  return { ...values, qcStatus: 'pass' };
}

/** Real-axis intercept at high frequency (Ω): the Z″ = 0 crossing of an inductive tail, else the highest-frequency Z′. */
export function highFrequencyIntercept(
  freqHz: readonly number[],
  zRealOhm: readonly number[],
  zImagOhm: readonly number[],
  excludedIndices?: IndexCollection | null,
): number | null {
  const excluded = toIndexSet(excludedIndices);
  const n = Math.min(freqHz.length, zRealOhm.length, zImagOhm.length);
  const pts: Array<{ f: number; zr: number; zi: number }> = [];
  for (let i = 0; i < n; i++) {
    if (excluded.has(i)) continue;
    const f = freqHz[i];
    const zr = zRealOhm[i];
    const zi = zImagOhm[i];
    if (Number.isFinite(f) && f > 0 && Number.isFinite(zr) && Number.isFinite(zi)) pts.push({ f, zr, zi });
  }
  if (pts.length === 0) return null;
  pts.sort((a, b) => b.f - a.f);
  if (pts[0].zi >= 0) {
    for (let k = 0; k + 1 < pts.length; k++) {
      const a = pts[k];
      const b = pts[k + 1];
      if (a.zi >= 0 && b.zi <= 0) {
        const zr = Math.abs(a.zi - b.zi) <= 1e-18 ? a.zr : a.zr + ((b.zr - a.zr) * (0 - a.zi)) / (b.zi - a.zi);
        if (zr > 0) return zr;
      }
      if (b.zi < 0) break;
    }
  }
  return pts[0].zr > 0 ? pts[0].zr : null;
}

// ---------------------------------------------------------------------------------------
// Arrhenius fits

export interface ArrheniusLine {
  slope: number;
  intercept: number;
  fitted: number[];
  rSquared: number;
  activationEnergyKjPerMol: number;
  activationEnergyEv: number;
  uncertaintyKjPerMol: number | null;
  uncertaintyEv: number | null;
}

/** Line of the ordinate on x = 1000/T with the activation energies it implies. */
export function arrheniusLinearFit(inv1000TK: readonly number[], ordinate: readonly number[]): ArrheniusLine | null {
  const line = linearFit(inv1000TK, ordinate);
  if (!line || line.sxx < 1e-12) return null;
  // x is 1000/T, so −slope·R is J·mol⁻¹ per 1000, i.e. kJ·mol⁻¹.
  const withSe = inv1000TK.length >= 3 && Number.isFinite(line.slopeStandardError);
  return {
    slope: line.slope,
    intercept: line.intercept,
    fitted: line.predicted,
    rSquared: line.rSquared,
    activationEnergyKjPerMol: -line.slope * GAS_CONSTANT_J_PER_MOL_K,
    activationEnergyEv: -line.slope * 1000 * BOLTZMANN_EV_PER_K,
    uncertaintyKjPerMol: withSe ? line.slopeStandardError * GAS_CONSTANT_J_PER_MOL_K : null,
    uncertaintyEv: withSe ? line.slopeStandardError * 1000 * BOLTZMANN_EV_PER_K : null,
  };
}

export const MSG_TWO_TEMPERATURES =
  '仅含 2 个不同温度点，仅输出连线斜率估算值；至少需 3 个不同温度点才能评估 R² 与不确定度。';

function distinctTemperatureCount(kelvins: readonly number[]): number {
  return new Set(kelvins.map((t) => Math.round(t * 1e4))).size;
}

const validTemperature = (t: unknown): t is number => typeof t === 'number' && Number.isFinite(t) && t > -220 && t < 1200;

export type ResistanceArrheniusForm = 'standard' | 'modified';

export interface ResistanceArrheniusInputPoint {
  temperatureC: number | null;
  resistanceOhm: number | null;
  [key: string]: unknown;
}

export type ResistanceArrheniusPoint<P> = P & {
  temperatureK: number;
  inv1000TK: number;
  lnConductance: number;
  fittedLnConductance: number;
};

export interface ResistanceArrheniusFit<P = ResistanceArrheniusInputPoint> {
  form: ResistanceArrheniusForm;
  points: Array<ResistanceArrheniusPoint<P>>;
  slope: number;
  intercept: number;
  rSquared: number;
  activationEnergyKjPerMol: number;
  activationEnergyEv: number;
  uncertaintyKjPerMol: number | null;
  uncertaintyEv: number | null;
  distinctTemperatureCount: number;
  diagnosticEligible: boolean;
  diagnosticMessage: string | null;
}

export function fitResistanceArrhenius<P extends ResistanceArrheniusInputPoint>(
  points: readonly P[],
  form: ResistanceArrheniusForm = 'standard',
): ResistanceArrheniusFit<P> | null {
  const kept = points
    .filter((p) => validTemperature(p.temperatureC) && typeof p.resistanceOhm === 'number' && Number.isFinite(p.resistanceOhm) && p.resistanceOhm > 0)
    .map((p) => {
      const tK = (p.temperatureC as number) + ZERO_CELSIUS_K;
      const r = p.resistanceOhm as number;
      return { p, tK, x: 1000 / tK, y: form === 'modified' ? Math.log(tK / r) : Math.log(1 / r) };
    })
    .sort((a, b) => a.x - b.x);
  const line = arrheniusLinearFit(
    kept.map((k) => k.x),
    kept.map((k) => k.y),
  );
  if (!line) return null;
  const distinct = distinctTemperatureCount(kept.map((k) => k.tK));
  const eligible = distinct >= 3;
  return {
    form,
    points: kept.map((k, i) => ({
      ...k.p,
      temperatureK: k.tK,
      inv1000TK: k.x,
      lnConductance: k.y,
      fittedLnConductance: line.fitted[i],
    })),
    slope: line.slope,
    intercept: line.intercept,
    rSquared: line.rSquared,
    activationEnergyKjPerMol: line.activationEnergyKjPerMol,
    activationEnergyEv: line.activationEnergyEv,
    uncertaintyKjPerMol: line.uncertaintyKjPerMol,
    uncertaintyEv: line.uncertaintyEv,
    distinctTemperatureCount: distinct,
    diagnosticEligible: eligible,
    diagnosticMessage: eligible ? null : MSG_TWO_TEMPERATURES,
  };
}

export const ALL_SAMPLES = 'all';
export const ALL_SAMPLES_LABEL = '合并全部样品';

export interface SampleArrheniusPoint {
  key: string;
  label: string;
  sampleId: string;
  temperatureC: number;
  resistanceOhm: number;
  [key: string]: unknown;
}

export interface SampleArrheniusRequest {
  eisPoints: readonly EisAxisPoint[];
  arrheniusForm?: ResistanceArrheniusForm;
  selectedSample?: string | null;
}

export interface SampleArrheniusResult {
  sampleOptions: string[];
  effectiveSample: string;
  /** True when the fit pools the points of every sample (the merged selection). */
  merged: boolean;
  result: ResistanceArrheniusFit<SampleArrheniusPoint> | null;
}

/**
 * Resistance Arrhenius fit of one sample, or of all samples pooled into one line when
 * "all" is chosen. With several samples and no valid choice, the first sample is fitted.
 */
export function fitSampleArrhenius(req: SampleArrheniusRequest): SampleArrheniusResult {
  const options: string[] = [];
  for (const p of req.eisPoints) {
    if (!p.hasExplicitSampleId) continue;
    const id = (p.sampleId ?? '').trim();
    if (id !== '' && !options.includes(id)) options.push(id);
  }
  const selected = req.selectedSample ?? ALL_SAMPLES;
  let effective: string;
  if (selected !== ALL_SAMPLES && options.includes(selected)) effective = selected;
  else if (selected === ALL_SAMPLES) effective = ALL_SAMPLES;
  else if (options.length >= 2) effective = options[0];
  else effective = ALL_SAMPLES;

  const pts: SampleArrheniusPoint[] = [];
  for (const p of req.eisPoints) {
    if (p.isDirty) continue;
    if (effective !== ALL_SAMPLES && (p.sampleId ?? '').trim() !== effective) continue;
    if (typeof p.temperatureC !== 'number' || !Number.isFinite(p.temperatureC)) continue;
    if (typeof p.metricVal !== 'number' || !Number.isFinite(p.metricVal) || p.metricVal <= 0) continue;
    pts.push({ key: p.key, label: p.shortLabel, sampleId: p.sampleId, temperatureC: p.temperatureC, resistanceOhm: p.metricVal });
  }
  return {
    sampleOptions: options,
    effectiveSample: effective,
    merged: effective === ALL_SAMPLES && options.length >= 2,
    result: fitResistanceArrhenius(pts, req.arrheniusForm ?? 'standard'),
  };
}

// ---------------------------------------------------------------------------------------
// Conductivity Arrhenius

export type ConductivityForm = 'ln_sigma' | 'ln_sigma_t';

export interface ConductivityInput {
  key: string;
  label: string;
  temperatureC: number | null;
  rbOhm: number | null;
  rbSource: string;
  geometry: ConductivityGeometry;
  isDirty: boolean;
}

export interface ConductivityOptions {
  form?: ConductivityForm;
  selectedKeys?: ReadonlySet<string> | readonly string[] | null;
  minTemperatureC?: number | null;
  maxTemperatureC?: number | null;
}

export interface ConductivityCandidate {
  key: string;
  label: string;
  temperatureC: number;
  temperatureK: number;
  inv1000TK: number;
  rbOhm: number;
  rbSource: string;
  cellConstantCmInv: number;
  sigmaSPerCm: number;
  sigmaSPerM: number;
  sigmaMsPerCm: number;
  ordinateY: number;
  fittedOrdinateY?: number;
  residualY?: number;
}

export type ConductivityExclusionCode =
  | 'deselected_key'
  | 'fit_dirty'
  | 'invalid_temperature'
  | 'out_of_temperature_range'
  | 'invalid_resistance'
  | 'invalid_geometry';

export interface ExcludedSample {
  key: string;
  label: string;
  reasonCode: ConductivityExclusionCode;
  message: string;
}

export interface ConductivityArrheniusFit {
  form: ConductivityForm;
  points: ConductivityCandidate[];
  excludedSamples: ExcludedSample[];
  distinctTemperatureCount: number;
  diagnosticEligible: boolean;
  diagnosticMessage: string | null;
  slope: number;
  intercept: number;
  rSquared: number | null;
  activationEnergyKjPerMol: number;
  activationEnergyEv: number;
  uncertaintyKjPerMol: number | null;
  uncertaintyEv: number | null;
}

const finiteOpt = (v: number | null | undefined): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function collectConductivityCandidates(
  inputs: readonly ConductivityInput[],
  options: ConductivityOptions = {},
): { validCandidates: ConductivityCandidate[]; excludedSamples: ExcludedSample[] } {
  const form: ConductivityForm = options.form === 'ln_sigma_t' ? 'ln_sigma_t' : 'ln_sigma';
  const selected = options.selectedKeys ? new Set(options.selectedKeys) : null;
  const tMin = finiteOpt(options.minTemperatureC);
  const tMax = finiteOpt(options.maxTemperatureC);
  const valid: ConductivityCandidate[] = [];
  const excluded: ExcludedSample[] = [];
  const exclude = (input: ConductivityInput, reasonCode: ConductivityExclusionCode, message: string) =>
    excluded.push({ key: input.key, label: input.label, reasonCode, message });

  for (const input of inputs) {
    if (selected && !selected.has(input.key)) {
      exclude(input, 'deselected_key', '未纳入当前温度选区子集。');
      continue;
    }
    if (input.isDirty) {
      exclude(input, 'fit_dirty', '阻抗拟合条件已变更待重算 (isDirty)，已从回归中剔除。');
      continue;
    }
    const t = input.temperatureC;
    if (!validTemperature(t)) {
      exclude(input, 'invalid_temperature', '缺少有效实验温度 T (°C)。');
      continue;
    }
    if ((tMin !== null && t < tMin) || (tMax !== null && t > tMax)) {
      exclude(input, 'out_of_temperature_range', '温度位于选定拟合温区范围之外。');
      continue;
    }
    const rb = input.rbOhm;
    if (typeof rb !== 'number' || !Number.isFinite(rb) || rb <= 0) {
      exclude(input, 'invalid_resistance', '体相电阻 R_b 缺失或非正值。');
      continue;
    }
    const sigma = ionicConductivity({ rbOhm: rb, rbSource: input.rbSource, isFitDirty: false, geometry: input.geometry });
    const ok =
      sigma.cellConstantCmInv !== null &&
      [sigma.sigmaSPerCm, sigma.sigmaSPerM, sigma.sigmaMsPerCm].every((s) => s !== null && Number.isFinite(s) && s > 0);
    if (!ok) {
      exclude(input, 'invalid_geometry', sigma.qcMessage ?? '样片几何或电导池常数无效。');
      continue;
    }
    const tK = t + ZERO_CELSIUS_K;
    const lnSigma = Math.log(sigma.sigmaSPerCm as number);
    valid.push({
      key: input.key,
      label: input.label,
      temperatureC: t,
      temperatureK: tK,
      inv1000TK: 1000 / tK,
      rbOhm: rb,
      rbSource: input.rbSource,
      cellConstantCmInv: sigma.cellConstantCmInv as number,
      sigmaSPerCm: sigma.sigmaSPerCm as number,
      sigmaSPerM: sigma.sigmaSPerM as number,
      sigmaMsPerCm: sigma.sigmaMsPerCm as number,
      ordinateY: form === 'ln_sigma_t' ? lnSigma + Math.log(tK) : lnSigma,
    });
  }
  valid.sort((a, b) => a.inv1000TK - b.inv1000TK);
  return { validCandidates: valid, excludedSamples: excluded };
}

export function fitConductivityArrhenius(
  inputs: readonly ConductivityInput[],
  options: ConductivityOptions = {},
): ConductivityArrheniusFit | null {
  const form: ConductivityForm = options.form === 'ln_sigma_t' ? 'ln_sigma_t' : 'ln_sigma';
  const { validCandidates, excludedSamples } = collectConductivityCandidates(inputs, options);
  if (validCandidates.length < 2) return null;
  const distinct = distinctTemperatureCount(validCandidates.map((c) => c.temperatureK));
  if (distinct < 2) return null;
  const line = arrheniusLinearFit(
    validCandidates.map((c) => c.inv1000TK),
    validCandidates.map((c) => c.ordinateY),
  );
  if (!line) return null;
  const eligible = distinct >= 3;
  return {
    form,
    points: validCandidates.map((c, i) => ({ ...c, fittedOrdinateY: line.fitted[i], residualY: c.ordinateY - line.fitted[i] })),
    excludedSamples,
    distinctTemperatureCount: distinct,
    diagnosticEligible: eligible,
    diagnosticMessage: eligible ? null : MSG_TWO_TEMPERATURES,
    slope: line.slope,
    intercept: line.intercept,
    rSquared: eligible ? line.rSquared : null,
    activationEnergyKjPerMol: line.activationEnergyKjPerMol,
    activationEnergyEv: line.activationEnergyEv,
    uncertaintyKjPerMol: eligible ? line.uncertaintyKjPerMol : null,
    uncertaintyEv: eligible ? line.uncertaintyEv : null,
  };
}

// ---------------------------------------------------------------------------------------
// Conductivity analysis of the EIS queue

export type LengthUnit = 'um' | 'mm' | 'cm';
export type AreaUnit = 'mm2' | 'cm2' | 'm2';

export interface ConductivityState {
  form: ConductivityForm;
  rbSource: 'fit_Rs' | 'fit_Rsei' | 'fit_Rct' | 'hf_real_intercept';
  geometryMode: 'pellet_area_thickness' | 'cell_constant';
  thicknessValue: string;
  thicknessUnit: LengthUnit;
  areaValue: string;
  areaUnit: AreaUnit;
  cellConstantCmInv: string;
  minTempC: string;
  maxTempC: string;
  deselectedKeys: string[];
}

export const DEFAULT_CONDUCTIVITY_STATE: Readonly<ConductivityState> = Object.freeze({
  form: 'ln_sigma',
  rbSource: 'fit_Rs',
  geometryMode: 'pellet_area_thickness',
  thicknessValue: '500',
  thicknessUnit: 'um',
  areaValue: '1.13',
  areaUnit: 'cm2',
  cellConstantCmInv: '0.10',
  minTempC: '',
  maxTempC: '',
  deselectedKeys: [] as string[],
}) as Readonly<ConductivityState>;

/** Merges a stored state field by field over the defaults. */
export function normalizeConductivityState(value: unknown): ConductivityState {
  const base: ConductivityState = { ...DEFAULT_CONDUCTIVITY_STATE, deselectedKeys: [] };
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return base;
  const stored = value as Record<string, unknown>;
  const out = { ...base } as unknown as Record<string, unknown>;
  for (const key of Object.keys(base) as Array<keyof ConductivityState>) {
    if (stored[key] === undefined) continue;
    if (key === 'deselectedKeys') {
      if (Array.isArray(stored[key])) out[key] = (stored[key] as unknown[]).filter((k): k is string => typeof k === 'string');
    } else if (typeof stored[key] === 'string') {
      out[key] = stored[key];
    }
  }
  return out as unknown as ConductivityState;
}

export const CM_PER_LENGTH_UNIT: Record<string, number> = { um: 1e-4, mm: 0.1, cm: 1 };
export const CM2_PER_AREA_UNIT: Record<string, number> = { mm2: 0.01, cm2: 1, m2: 1e4 };

function readOrNaN(text: unknown): number {
  return readNumberText(text) ?? NaN;
}

export function conductivityGeometryOf(state: Pick<ConductivityState, 'geometryMode' | 'thicknessValue' | 'thicknessUnit' | 'areaValue' | 'areaUnit' | 'cellConstantCmInv'>): ConductivityGeometry {
  if (state.geometryMode === 'cell_constant') return { mode: 'cell_constant', cellConstantCmInv: readOrNaN(state.cellConstantCmInv) };
  const lf = CM_PER_LENGTH_UNIT[state.thicknessUnit] ?? NaN;
  const af = CM2_PER_AREA_UNIT[state.areaUnit] ?? NaN;
  return {
    mode: 'pellet_area_thickness',
    thicknessCm: readOrNaN(state.thicknessValue) * lf,
    areaCm2: readOrNaN(state.areaValue) * af,
  };
}

export interface ConductivityRow {
  key: string;
  label: string;
  temperatureC: number | null;
  rbOhm: number | null;
  rbSource: string;
  sigmaMsPerCm: number | null;
  sigmaSPerM: number | null;
  isDirty: boolean;
  selected: boolean;
  ordinateY: number | null;
  inv1000TK: number | null;
}

export interface ConductivityAnalysis {
  geometry: ConductivityGeometry;
  rows: ConductivityRow[];
  fitResult: ConductivityArrheniusFit | null;
  excludedSamples: ExcludedSample[];
}

export interface ConductivityAnalysisRequest {
  eisPoints: readonly EisAxisPoint[];
  eisSpectra: readonly SpectrumLike[];
  state: ConductivityState;
}

const RB_METRIC: Record<string, FitMetric> = { fit_Rs: 'Rs', fit_Rsei: 'Rsei', fit_Rct: 'Rct' };

export function computeConductivityArrhenius(req: ConductivityAnalysisRequest): ConductivityAnalysis {
  const state = req.state;
  const geometry = conductivityGeometryOf(state);
  const form: ConductivityForm = state.form === 'ln_sigma_t' ? 'ln_sigma_t' : 'ln_sigma';
  const spectrumByKey = new Map(req.eisSpectra.map((s) => [sweepKey(s), s]));
  const deselected = new Set(state.deselectedKeys ?? []);
  const rows: ConductivityRow[] = [];
  const inputs: ConductivityInput[] = [];
  for (const p of req.eisPoints) {
    const metric = RB_METRIC[state.rbSource];
    let rb: number | null;
    let dirty: boolean;
    if (metric) {
      rb = fitParameterValue(p.fit, metric);
      dirty = p.isDirty;
    } else {
      const s = spectrumByKey.get(p.key) ?? req.eisSpectra[p.idx];
      rb = s ? highFrequencyIntercept(s.freq_hz, s.z_real_ohm, s.z_imag_ohm) : null;
      dirty = false;
    }
    const sigma = ionicConductivity({ rbOhm: rb, rbSource: state.rbSource, isFitDirty: dirty, geometry });
    const t = p.temperatureC;
    const hasT = typeof t === 'number' && Number.isFinite(t);
    const tK = hasT ? (t as number) + ZERO_CELSIUS_K : null;
    let ordinate: number | null = null;
    if (tK !== null && sigma.sigmaSPerCm !== null) {
      ordinate = Math.log(sigma.sigmaSPerCm) + (form === 'ln_sigma_t' ? Math.log(tK) : 0);
    }
    rows.push({
      key: p.key,
      label: p.shortLabel,
      temperatureC: hasT ? (t as number) : null,
      rbOhm: rb,
      rbSource: state.rbSource,
      sigmaMsPerCm: sigma.sigmaMsPerCm,
      sigmaSPerM: sigma.sigmaSPerM,
      isDirty: dirty,
      selected: !deselected.has(p.key),
      ordinateY: ordinate,
      inv1000TK: tK !== null && tK > 0 ? 1000 / tK : null,
    });
    inputs.push({ key: p.key, label: p.shortLabel, temperatureC: hasT ? (t as number) : null, rbOhm: rb, rbSource: state.rbSource, geometry, isDirty: dirty });
  }
  const options: ConductivityOptions = {
    form,
    selectedKeys: req.eisPoints.filter((p) => !deselected.has(p.key)).map((p) => p.key),
    minTemperatureC: readNumberText(state.minTempC),
    maxTemperatureC: readNumberText(state.maxTempC),
  };
  const fitResult = fitConductivityArrhenius(inputs, options);
  const excludedSamples = fitResult ? fitResult.excludedSamples : collectConductivityCandidates(inputs, options).excludedSamples;
  return { geometry, rows, fitResult, excludedSamples };
}

/** Same as `computeConductivityArrhenius`, under the names other workbenches use. */
export const buildConductivityPoints = computeConductivityArrhenius;
export const evaluateConductivity = computeConductivityArrhenius;
