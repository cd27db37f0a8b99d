// Everything derived from one spectrum and its fit (Warburg diffusion, R∥CPE
// capacitances, ionic conductivity, complex capacitance, porous-electrode tortuosity) in
// one evaluation, the per-spectrum settings it reads, and the sheets of the derived
// workbook (with the Mott–Schottky analysis over the whole queue).

import {
  branchCapacitancesFromFit,
  complexCapacitanceSpectrum,
  fitParameterValue,
  rcpeEffectiveCapacitance,
  seriesInductanceFromFit,
  seriesResistanceFromFit,
  type CapacitanceBranch,
  type ComplexCapacitanceMode,
  type ComplexCapacitanceResult,
} from './capacitance';
import {
  CM_PER_LENGTH_UNIT,
  highFrequencyIntercept,
  ionicConductivity,
  type AreaUnit,
  type ConductivityGeometry,
  type ConductivityResult,
  type LengthUnit,
} from './conductivity';
import { sweepKey } from '../reader/sweeps';
import { TWO_PI, ZERO_CELSIUS_K } from './constants';
import {
  mottSchottkyFromQueue,
  porousTortuosity,
  type MottSchottkyResult,
  type MsExtractionMode,
  type PorousTortuosityResult,
} from './mottSchottky';
import { readNumberText, toIndexSet, type ExportSheet, type FitOutcomeLike, type IndexCollection, type SpectrumLike } from './types';
import { analyzeWarburgRegression, defaultWarburgFMaxText, type WarburgAnalysis, type WarburgMode } from './warburg';

export type DerivedSubView = 'warburg' | 'capacitance_conductivity' | 'complex_capacitance' | 'mott_schottky';
export type DerivedRbSource = 'fit_Rs' | 'fit_Rsei' | 'fit_Rct' | 'hf_real_intercept' | 'manual';

/** Settings of the derived-quantity view for one spectrum; text fields hold what the user typed. */
export interface EisDerivedState {
  subView: DerivedSubView;
  warburgFMinHz: string;
  warburgFMaxHz: string;
  warburgMode: WarburgMode;
  electronCount: string;
  temperatureC: string;
  concentrationValue: string;
  concentrationUnit: 'mol_L' | 'mol_cm3' | 'mol_m3';
  absDeDcValue: string;
  absDeDcUnit: 'V_m3_mol' | 'V_cm3_mol';
  geometryMode: 'pellet_area_thickness' | 'cell_constant';
  thicknessValue: string;
  thicknessUnit: LengthUnit;
  areaValue: string;
  areaUnit: AreaUnit;
  cellConstantCmInv: string;
  rbSource: DerivedRbSource;
  manualRbOhm: string;
  customBranchEnabled: boolean;
  customRsOhm: string;
  customRpOhm: string;
  customQ: string;
  customAlpha: string;
  capMode: ComplexCapacitanceMode;
  subRsOhm: string;
  subInductanceH: string;
  capUnitMode: 'F' | 'uF_cm2' | 'mF_g';
  activeMassG: string;
  msProbeFreqHz: string;
  msExtractionMode: MsExtractionMode;
  msEpsilonR: string;
  msEMinV: string;
  msEMaxV: string;
  bulkElectrolyteMsCm: string;
  electrodePorosity: string;
  tortuosityAssumptionsConfirmed: boolean;
  contentSig: string;
}

export const DEFAULT_EIS_DERIVED_STATE: Readonly<EisDerivedState> = Object.freeze({
  subView: 'warburg',
  warburgFMinHz: '',
  warburgFMaxHz: '',
  warburgMode: 'ideal_dilute',
  electronCount: '1',
  temperatureC: '25',
  concentrationValue: '1.0',
  concentrationUnit: 'mol_L',
  absDeDcValue: '',
  absDeDcUnit: 'V_m3_mol',
  geometryMode: 'pellet_area_thickness',
  thicknessValue: '500',
  thicknessUnit: 'um',
  areaValue: '1.13',
  areaUnit: 'cm2',
  cellConstantCmInv: '0.10',
  rbSource: 'fit_Rs',
  manualRbOhm: '',
  customBranchEnabled: false,
  customRsOhm: '',
  customRpOhm: '',
  customQ: '',
  customAlpha: '0.85',
  capMode: 'raw_cell',
  subRsOhm: '',
  subInductanceH: '',
  capUnitMode: 'F',
  activeMassG: '',
  msProbeFreqHz: '1000',
  msExtractionMode: 'parallel_sub_rs',
  msEpsilonR: '12',
  msEMinV: '',
  msEMaxV: '',
  bulkElectrolyteMsCm: '10',
  electrodePorosity: '0.35',
  tortuosityAssumptionsConfirmed: false,
  contentSig: '',
}) as Readonly<EisDerivedState>;

/** Text that changes whenever a spectrum's data change: count, frequencies, Z′, Z″. */
// Spectra are replaced, never changed in place: a spectrum's signature is kept with it (checked
// against its lists, so a spectrum given new lists is signed again).
const signatures = new WeakMap<SpectrumLike, { f: unknown; re: unknown; im: unknown; signature: string }>();

export function spectrumContentSignature(spectrum: SpectrumLike | null | undefined): string {
  if (!spectrum) return 'empty';
  const kept = signatures.get(spectrum);
  if (kept && kept.f === spectrum.freq_hz && kept.re === spectrum.z_real_ohm && kept.im === spectrum.z_imag_ohm) return kept.signature;
  const signature = [
    String(spectrum.freq_hz.length),
    spectrum.freq_hz.join(','),
    spectrum.z_real_ohm.join(','),
    spectrum.z_imag_ohm.join(','),
  ].join('|');
  signatures.set(spectrum, { f: spectrum.freq_hz, re: spectrum.z_real_ohm, im: spectrum.z_imag_ohm, signature });
  return signature;
}

export function defaultDerivedState(spectrum: SpectrumLike | null | undefined): EisDerivedState {
  return {
    ...DEFAULT_EIS_DERIVED_STATE,
    warburgFMaxHz: spectrum ? defaultWarburgFMaxText(spectrum.freq_hz) : '',
    contentSig: spectrumContentSignature(spectrum),
  };
}

/** Merges a stored state (for example from a project file) field by field over the defaults. */
export function normalizeEisDerivedState(value: unknown, spectrum?: SpectrumLike | null): EisDerivedState {
  const base = spectrum ? defaultDerivedState(spectrum) : { ...DEFAULT_EIS_DERIVED_STATE };
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return base;
  const stored = value as Record<string, unknown>;
  const out = { ...base } as unknown as Record<string, unknown>;
  for (const key of Object.keys(base)) {
    const v = stored[key];
    if (v !== undefined && typeof v === typeof out[key]) out[key] = v;
  }
  return out as unknown as EisDerivedState;
}

/**
 * The settings of a spectrum: the stored ones while they were made for the same data,
 * else fresh defaults for it (new data under the same key reset the settings).
 */
export function derivedStateFor(
  stored: Readonly<Record<string, EisDerivedState | undefined>> | null | undefined,
  spectrum: SpectrumLike | null | undefined,
  _fit?: FitOutcomeLike | null,
): EisDerivedState {
  if (!spectrum) return defaultDerivedState(null);
  const s = stored?.[sweepKey(spectrum)];
  const sig = spectrumContentSignature(spectrum);
  if (!s || (s.contentSig !== undefined && s.contentSig !== '' && s.contentSig !== sig)) return defaultDerivedState(spectrum);
  const merged = normalizeEisDerivedState({ ...s, contentSig: sig }, spectrum);
  // A complete stored state is returned as it is, so that views can memoise on it.
  const same = (Object.keys(merged) as Array<keyof EisDerivedState>).every((k) => merged[k] === s[k]);
  return same ? s : merged;
}
/** Same as `derivedStateFor`; the name the EIS workbench uses. */
export const resolveEisDerivedState = derivedStateFor;

export function tortuosityUsingDefaults(state: Pick<EisDerivedState, 'tortuosityAssumptionsConfirmed' | 'bulkElectrolyteMsCm' | 'electrodePorosity'>): boolean {
  return (
    !state.tortuosityAssumptionsConfirmed &&
    (state.bulkElectrolyteMsCm ?? '10').trim() === '10' &&
    (state.electrodePorosity ?? '0.35').trim() === '0.35'
  );
}

export interface EisDerivedEvaluation {
  warburg: WarburgAnalysis;
  branches: CapacitanceBranch[];
  conductivity: ConductivityResult;
  complexCap: ComplexCapacitanceResult;
  porousTortuosity: PorousTortuosityResult | null;
  resolvedRIonOhm: number | null;
  resolvedBulkElectrolyteMsCm: number | null;
  resolvedPorosity: number | null;
  tortuosityUsingDefaults: boolean;
  resolvedAreaCm2: number | null;
  resolvedGeometry: ConductivityGeometry;
  resolvedRbOhm: number | null;
  hfInterceptOhm: number | null;
}

export interface EisDerivedRequest {
  spectrum: SpectrumLike;
  fit: FitOutcomeLike | null;
  isFitDirty: boolean;
  excludedIndices?: IndexCollection | null;
  state: EisDerivedState;
}

const CONCENTRATION_TO_MOL_M3: Record<string, number> = { mol_L: 1e3, mol_cm3: 1e6, mol_m3: 1 };
const AREA_TO_M2: Record<string, number> = { mm2: 1e-6, cm2: 1e-4, m2: 1 };

export const MSG_BRANCH_STALE = '当前关联拟合参数已过期，建议重新拟合后复核有效电容。';

/** Ionic resistance of a transmission-line fit: `R_ion`, else the first `…_Rion` parameter. */
export function fitIonicResistance(fit: FitOutcomeLike | null): number | null {
  if (!fit) return null;
  const params = fit.parameters ?? {};
  const direct = params.R_ion;
  if (typeof direct === 'number') return direct;
  for (const [name, v] of Object.entries(params)) {
    if (name.toLowerCase().endsWith('_rion') && typeof v === 'number') return v;
  }
  return null;
}

export function resolvedAreaOf(state: Pick<EisDerivedState, 'areaValue' | 'areaUnit'>): { m2: number; cm2: number } | null {
  const v = readNumberText(state.areaValue);
  const f = AREA_TO_M2[state.areaUnit];
  if (v === null || v <= 0 || f === undefined) return null;
  return { m2: v * f, cm2: v * f * 1e4 };
}

export function computeEisDerived(req: EisDerivedRequest): EisDerivedEvaluation {
  const { spectrum, fit, isFitDirty, state } = req;
  const excluded = toIndexSet(req.excludedIndices);
  const positive = (text: string) => {
    const v = readNumberText(text);
    return v !== null && v > 0 ? v : null;
  };

  // 1. Area
  const area = resolvedAreaOf(state);

  // 2. Warburg
  const tC = readNumberText(state.temperatureC);
  const conc = positive(state.concentrationValue);
  const concFactor = CONCENTRATION_TO_MOL_M3[state.concentrationUnit] ?? 1;
  const slope = positive(state.absDeDcValue);
  const slopeFactor = state.absDeDcUnit === 'V_cm3_mol' ? 1e-6 : 1;
  const warburg = analyzeWarburgRegression({
    freqHz: spectrum.freq_hz,
    zRealOhm: spectrum.z_real_ohm,
    zImagOhm: spectrum.z_imag_ohm,
    excludedIndices: excluded,
    fMinHz: readNumberText(state.warburgFMinHz),
    fMaxHz: readNumberText(state.warburgFMaxHz),
    mode: state.warburgMode,
    areaM2: area ? area.m2 : null,
    electronCount: readNumberText(state.electronCount),
    temperatureK: tC !== null ? tC + ZERO_CELSIUS_K : null,
    concentrationMolPerM3: conc !== null ? conc * concFactor : null,
    absDeDcVm3PerMol: slope !== null ? slope * slopeFactor : null,
  });

  // 3. Branches
  const branches: CapacitanceBranch[] = fit
    ? branchCapacitancesFromFit(fit.model_key, fit.parameters ?? {}, area ? area.cm2 : null).map((b) =>
        isFitDirty && b.qcStatus === 'pass' ? { ...b, qcStatus: 'review' as const, qcMessage: MSG_BRANCH_STALE } : b,
      )
    : [];
  if (state.customBranchEnabled) {
    const rp = readNumberText(state.customRpOhm);
    const q = readNumberText(state.customQ);
    const alpha = readNumberText(state.customAlpha);
    if (rp !== null && q !== null && alpha !== null) {
      branches.push(
        rcpeEffectiveCapacitance({
          branchId: 'manual',
          branchLabel: '手动输入支路 (R_p∥Q)',
          rsEffOhm: readNumberText(state.customRsOhm),
          rsEffSource: 'manual',
          rpOhm: rp,
          qValue: q,
          alpha,
          areaCm2: area ? area.cm2 : null,
        }),
      );
    }
  }

  // 4. Geometry
  const thicknessCm = (readNumberText(state.thicknessValue) ?? NaN) * (CM_PER_LENGTH_UNIT[state.thicknessUnit] ?? NaN);
  const geometry: ConductivityGeometry =
    state.geometryMode === 'cell_constant'
      ? { mode: 'cell_constant', cellConstantCmInv: readNumberText(state.cellConstantCmInv) ?? NaN }
      : { mode: 'pellet_area_thickness', thicknessCm, areaCm2: area ? area.cm2 : NaN };

  // 5. Intercept and the fit's series elements
  const hf = highFrequencyIntercept(spectrum.freq_hz, spectrum.z_real_ohm, spectrum.z_imag_ohm, excluded);
  const fitRs = fit ? seriesResistanceFromFit(fit.model_key, fit.parameters ?? {}) : null;
  const fitL = fit ? seriesInductanceFromFit(fit.model_key, fit.parameters ?? {}) : null;

  // 6. Bulk resistance and conductivity
  let rb: number | null;
  switch (state.rbSource) {
    case 'fit_Rs':
      rb = fitRs;
      break;
    case 'fit_Rsei':
      rb = fitParameterValue(fit, 'Rsei');
      break;
    case 'fit_Rct':
      rb = fitParameterValue(fit, 'Rct');
      break;
    case 'hf_real_intercept':
      rb = hf;
      break;
    default:
      rb = readNumberText(state.manualRbOhm);
  }
  const fitSource = state.rbSource === 'fit_Rs' || state.rbSource === 'fit_Rsei' || state.rbSource === 'fit_Rct';
  const conductivity = ionicConductivity({ rbOhm: rb, rbSource: state.rbSource, isFitDirty: isFitDirty && fitSource, geometry });

  // 7. Complex capacitance
  const subRs = readNumberText(state.subRsOhm) ?? (!isFitDirty ? fitRs : null) ?? hf ?? 0;
  const subL = readNumberText(state.subInductanceH) ?? (!isFitDirty ? fitL : null) ?? 0;
  const complexCap = complexCapacitanceSpectrum({
    freqHz: spectrum.freq_hz,
    zRealOhm: spectrum.z_real_ohm,
    zImagOhm: spectrum.z_imag_ohm,
    mode: state.capMode,
    subtractedRsOhm: subRs,
    subtractedInductanceH: subL,
    excludedIndices: excluded,
    areaCm2: area ? area.cm2 : null,
    massG: positive(state.activeMassG),
  });

  // 8. Porous electrode
  const rIon = fitIonicResistance(fit);
  const kappa0 = readNumberText(state.bulkElectrolyteMsCm ?? '10');
  const porosity = readNumberText(state.electrodePorosity ?? '0.35');
  const porous =
    rIon !== null
      ? porousTortuosity({
          rIonOhm: rIon,
          thicknessCm,
          areaCm2: area ? area.cm2 : null,
          bulkConductivityMsCm: kappa0,
          porosity,
          isFitDirty,
        })
      : null;

  return {
    warburg,
    branches,
    conductivity,
    complexCap,
    porousTortuosity: porous,
    resolvedRIonOhm: rIon,
    resolvedBulkElectrolyteMsCm: kappa0,
    resolvedPorosity: porosity,
    tortuosityUsingDefaults: tortuosityUsingDefaults(state),
    resolvedAreaCm2: area ? area.cm2 : null,
    resolvedGeometry: geometry,
    resolvedRbOhm: rb,
    hfInterceptOhm: hf,
  };
}

// ---------------------------------------------------------------------------------------
// Derived workbook

export interface DerivedQueueContext {
  allSpectra: readonly SpectrumLike[];
  fitsByKey: Readonly<Record<string, FitOutcomeLike | null | undefined>>;
  settingsByKey: Readonly<Record<string, { excludedIndices?: IndexCollection | null } | null | undefined>>;
  dirtyByKey: Readonly<Record<string, boolean | undefined>>;
  voltageOverrides: Readonly<Record<string, string | undefined>>;
}

/** Mott–Schottky over the queue with the settings of the selected spectrum (the spectrum alone for an empty queue). */
export function derivedMottSchottky(req: EisDerivedRequest & DerivedQueueContext): MottSchottkyResult {
  const area = resolvedAreaOf(req.state);
  const queue = req.allSpectra.length > 0;
  const key = sweepKey(req.spectrum);
  return mottSchottkyFromQueue({
    allSpectra: queue ? req.allSpectra : [req.spectrum],
    fitsByKey: queue ? req.fitsByKey : { [key]: req.fit },
    settingsByKey: queue ? req.settingsByKey : { [key]: { excludedIndices: req.excludedIndices ? [...toIndexSet(req.excludedIndices)] : [] } },
    dirtyByKey: queue ? req.dirtyByKey : { [key]: req.isFitDirty },
    voltageOverrides: req.voltageOverrides,
    probeFreqHz: readNumberText(req.state.msProbeFreqHz) ?? 1000,
    extractionMode: req.state.msExtractionMode,
    areaCm2: area ? area.cm2 : null,
    relativePermittivity: readNumberText(req.state.msEpsilonR),
    temperatureC: readNumberText(req.state.temperatureC) ?? 25,
    eMinV: readNumberText(req.state.msEMinV),
    eMaxV: readNumberText(req.state.msEMaxV),
  });
}

export interface DerivedSheetsRequest extends EisDerivedRequest, DerivedQueueContext {
  evaluation?: EisDerivedEvaluation | null;
  mottSchottky?: MottSchottkyResult | null;
}

/** Status of the tortuosity: `review` while the default κ0 and ε are unconfirmed. */
function tortuosityStatus(ev: EisDerivedEvaluation): string {
  const porous = ev.porousTortuosity;
  if (!porous) return '';
  return ev.tortuosityUsingDefaults && porous.qcStatus === 'pass' ? 'review' : porous.qcStatus;
}

export function buildEisDerivedSheets(req: DerivedSheetsRequest): ExportSheet[] {
  const ev = req.evaluation ?? computeEisDerived(req);
  const ms = req.mottSchottky ?? derivedMottSchottky(req);
  const { spectrum, fit, isFitDirty, state } = req;
  const w = ev.warburg;
  const cond = ev.conductivity;
  const cc = ev.complexCap;
  const porous = ev.porousTortuosity;

  const summary: Array<Record<string, unknown>> = [];
  const row = (metric: string, value: unknown, unit: string, status: string) =>
    summary.push({ Metric: metric, Value: value ?? null, Unit: unit, QC_Status: status });
  row('Spectrum_File', sweepKey(spectrum), '', '');
  row('Fit_Model', fit ? (fit.model_label ?? fit.model_key) : '未拟合', '', isFitDirty ? 'fit_dirty' : 'clean');
  row('Warburg_Mode', w.mode, w.approximation, w.qcStatus);
  row('Warburg_Sigma_Real', w.sigmaRealOhmS05, 'Ohm*s^-0.5', w.qcStatus);
  row('Warburg_Sigma_Imag', w.sigmaImagOhmS05, 'Ohm*s^-0.5', w.qcStatus);
  row('Warburg_Slope_Ratio', w.slopeRatio, '', w.qcStatus);
  row('Warburg_R2_Real', w.rSquaredReal, '', w.qcStatus);
  row('Warburg_Diffusivity_m2_s', w.diffusivityM2PerS, 'm^2/s', w.qcStatus);
  row('Warburg_Diffusivity_cm2_s', w.diffusivityCm2PerS, 'cm^2/s', w.qcStatus);
  row('Conductivity_Rb_Source', cond.rbSource, '', cond.qcStatus);
  row('Conductivity_Rb', cond.rbOhm, 'Ohm', cond.qcStatus);
  row('Cell_Constant_K', cond.cellConstantCmInv, 'cm^-1', cond.qcStatus);
  row('Ionic_Conductivity_S_m', cond.sigmaSPerM, 'S/m', cond.qcStatus);
  row('Ionic_Conductivity_mS_cm', cond.sigmaMsPerCm, 'mS/cm', cond.qcStatus);
  row('ComplexCap_Mode', cc.mode, '', cc.peakStatus);
  row('ComplexCap_Subtracted_Rs', cc.appliedSubtractedRsOhm, 'Ohm', '');
  row('ComplexCap_Subtracted_L', cc.appliedSubtractedInductanceH, 'H', '');
  row('ComplexCap_f0', cc.f0Hz, 'Hz', cc.peakStatus);
  row('ComplexCap_tau0', cc.tau0S, 's', cc.peakStatus);
  const assumptions = ev.tortuosityUsingDefaults ? 'default_unconfirmed' : 'confirmed';
  if (porous) {
    row('Porous_Kappa_Bulk', ev.resolvedBulkElectrolyteMsCm, 'mS/cm', assumptions);
    row('Porous_Porosity', ev.resolvedPorosity, '', assumptions);
    row('Porous_Kappa_Eff', porous.effectiveConductivityMsCm, 'mS/cm', porous.qcStatus);
    row('Porous_MacMullin_NM', porous.macMullinNumber, '', porous.qcStatus);
    row('Porous_Tortuosity', porous.tortuosity, '', tortuosityStatus(ev));
  }
  if (ms.points.length > 0) {
    row('MottSchottky_Type', ms.conductivityType, '', ms.qcStatus);
    row('MottSchottky_Efb', ms.flatBandPotentialV, 'V', ms.qcStatus);
    row('MottSchottky_CarrierDensity', ms.carrierDensityCm3, 'cm^-3', ms.qcStatus);
    row('MottSchottky_Wsc', ms.depletionWidthAtMaxSpanNm, 'nm', ms.qcStatus);
    row('MottSchottky_R2', ms.rSquared, '', ms.qcStatus);
  }
  const sheets: ExportSheet[] = [{ name: '1_Derived_Summary', columns: ['Metric', 'Value', 'Unit', 'QC_Status'], rows: summary }];

  sheets.push({
    name: '2_Branch_Capacitance',
    columns: [
      'Branch_ID', 'Branch_Label', 'Rs_Eff_Ohm', 'Rs_Source', 'Rp_Ohm', 'Q_Value', 'Alpha', 'C_HM_F', 'C_HM_uF_cm2',
      'Tau_HM_s', 'Fc_Hz', 'C_Brug_F', 'C_Brug_uF_cm2', 'Tau_Brug_s', 'Brug_Unavailable_Reason', 'Strong_Dispersion',
      'QC_Status', 'QC_Message',
    ],
    rows: ev.branches.map((b) => ({
      Branch_ID: b.branchId,
      Branch_Label: b.branchLabel,
      Rs_Eff_Ohm: b.rsEffOhm,
      Rs_Source: b.rsEffSource,
      Rp_Ohm: b.rpOhm,
      Q_Value: b.qValue,
      Alpha: b.alpha,
      C_HM_F: b.cHsuMansfeldF,
      C_HM_uF_cm2: b.cHsuMansfeldUfPerCm2,
      Tau_HM_s: b.tauHsuMansfeldS,
      Fc_Hz: b.characteristicFreqHz,
      C_Brug_F: b.cBrugF,
      C_Brug_uF_cm2: b.cBrugUfPerCm2,
      Tau_Brug_s: b.tauBrugS,
      Brug_Unavailable_Reason: b.brugUnavailableReason,
      Strong_Dispersion: b.strongDispersionWarning,
      QC_Status: b.qcStatus,
      QC_Message: b.qcMessage,
    })),
  });

  const excluded = toIndexSet(req.excludedIndices);
  const windowByIndex = new Map(w.points.map((p) => [p.specIndex, p]));
  const n = Math.min(spectrum.freq_hz.length, spectrum.z_real_ohm.length, spectrum.z_imag_ohm.length);
  const warburgRows: Array<Record<string, unknown>> = [];
  for (let i = 0; i < n; i++) {
    const f = spectrum.freq_hz[i];
    const omega = Number.isFinite(f) && f > 0 ? TWO_PI * f : null;
    const wp = windowByIndex.get(i);
    warburgRows.push({
      Point_Index: i + 1,
      Excluded: excluded.has(i),
      In_Warburg_Window: wp !== undefined,
      Freq_Hz: f,
      Omega_rad_s: omega,
      InvSqrtOmega_s05: omega !== null ? 1 / Math.sqrt(omega) : null,
      Z_Real_Ohm: spectrum.z_real_ohm[i],
      Neg_Z_Imag_Ohm: -spectrum.z_imag_ohm[i],
      Fitted_Z_Real_Ohm: wp ? wp.fittedZRealOhm : null,
      Fitted_Neg_Z_Imag_Ohm: wp ? wp.fittedNegZImagOhm : null,
      Residual_Real_Ohm: wp ? wp.residualRealOhm : null,
      Residual_Imag_Ohm: wp ? wp.residualImagOhm : null,
    });
  }
  sheets.push({
    name: '3_Warburg_Points',
    columns: [
      'Point_Index', 'Excluded', 'In_Warburg_Window', 'Freq_Hz', 'Omega_rad_s', 'InvSqrtOmega_s05', 'Z_Real_Ohm',
      'Neg_Z_Imag_Ohm', 'Fitted_Z_Real_Ohm', 'Fitted_Neg_Z_Imag_Ohm', 'Residual_Real_Ohm', 'Residual_Imag_Ohm',
    ],
    rows: warburgRows,
  });

  sheets.push({
    name: '4_Complex_Capacitance',
    columns: [
      'Point_Index', 'Freq_Hz', 'Omega_rad_s', 'Z_Real_Raw_Ohm', 'Z_Imag_Raw_Ohm', 'Z_Real_Used_Ohm', 'Z_Imag_Used_Ohm',
      'C_Real_F', 'C_Imag_F', 'C_Real_uF_cm2', 'C_Imag_uF_cm2', 'C_Real_mF_g', 'C_Imag_mF_g',
    ],
    rows: cc.points.map((p) => ({
      Point_Index: p.specIndex + 1,
      Freq_Hz: p.freqHz,
      Omega_rad_s: p.omegaRadPerS,
      Z_Real_Raw_Ohm: p.zRealRawOhm,
      Z_Imag_Raw_Ohm: p.zImagRawOhm,
      Z_Real_Used_Ohm: p.zRealUsedOhm,
      Z_Imag_Used_Ohm: p.zImagUsedOhm,
      C_Real_F: p.cRealF,
      C_Imag_F: p.cImagF,
      C_Real_uF_cm2: p.cRealUfPerCm2,
      C_Imag_uF_cm2: p.cImagUfPerCm2,
      C_Real_mF_g: p.cRealMfPerG,
      C_Imag_mF_g: p.cImagMfPerG,
    })),
  });

  const qc: Array<Record<string, unknown>> = [];
  w.qcCodes.forEach((code, i) => qc.push({ Domain: 'Warburg', Status: w.qcStatus, Code: code, Message: w.qcMessages[i] }));
  if (cond.qcCode) qc.push({ Domain: 'Conductivity', Status: cond.qcStatus, Code: cond.qcCode, Message: cond.qcMessage });
  if (porous) {
    qc.push({
      Domain: 'Porous_Tortuosity',
      Status: tortuosityStatus(ev),
      Code: ev.tortuosityUsingDefaults ? 'default_assumptions_unconfirmed' : 'tortuosity_qc',
      Message: porous.qcMessage,
    });
  }
  ms.qcMessages.forEach((message, i) =>
    qc.push({ Domain: 'Mott_Schottky', Status: ms.qcStatus, Code: ms.qcCodes[i] ?? 'mott_schottky_qc', Message: message }),
  );
  qc.push({
    Domain: 'Provenance',
    Status: isFitDirty ? 'review' : 'pass',
    Code: 'config_snapshot',
    Message: JSON.stringify({
      areaValue: state.areaValue,
      areaUnit: state.areaUnit,
      thicknessValue: state.thicknessValue,
      thicknessUnit: state.thicknessUnit,
      concentrationValue: state.concentrationValue,
      concentrationUnit: state.concentrationUnit,
      temperatureC: state.temperatureC,
      electronCount: state.electronCount,
      bulkElectrolyteMsCm: state.bulkElectrolyteMsCm,
      electrodePorosity: state.electrodePorosity,
      tortuosityAssumptionsConfirmed: state.tortuosityAssumptionsConfirmed,
    }),
  });
  sheets.push({ name: '5_QC_Provenance', columns: ['Domain', 'Status', 'Code', 'Message'], rows: qc });

  if (porous) {
    sheets.push({
      name: '6_Porous_Tortuosity',
      columns: [
        'R_ion_Ohm', 'Kappa_Bulk_mS_cm', 'Porosity', 'Assumptions_Confirmed', 'Kappa_Eff_mS_cm', 'MacMullin_NM', 'Tortuosity',
        'QC_Status', 'QC_Message',
      ],
      rows: [
        {
          R_ion_Ohm: ev.resolvedRIonOhm,
          Kappa_Bulk_mS_cm: ev.resolvedBulkElectrolyteMsCm,
          Porosity: ev.resolvedPorosity,
          Assumptions_Confirmed: !ev.tortuosityUsingDefaults,
          Kappa_Eff_mS_cm: porous.effectiveConductivityMsCm,
          MacMullin_NM: porous.macMullinNumber,
          Tortuosity: porous.tortuosity,
          QC_Status: tortuosityStatus(ev),
          QC_Message: porous.qcMessage,
        },
      ],
    });
  }
  if (ms.points.length > 0) {
    sheets.push({
      name: '7_Mott_Schottky',
      columns: [
        'Spectrum', 'Potential_V', 'Probe_Freq_Hz', 'Z_Real_Ohm', 'Z_Imag_Ohm', 'C_sc_uF_cm2', 'Inv_Csc2_cm4_F2',
        'In_Depletion_Window', 'Fitted_Inv_Csc2_cm4_F2',
      ],
      rows: ms.points.map((p) => ({
        Spectrum: p.label,
        Potential_V: p.potentialV,
        Probe_Freq_Hz: p.probeFreqHz,
        Z_Real_Ohm: p.zRealAtProbeOhm,
        Z_Imag_Ohm: p.zImagAtProbeOhm,
        C_sc_uF_cm2: p.cscMicroFaradPerCm2,
        Inv_Csc2_cm4_F2: p.invCscSquaredCm4PerF2,
        In_Depletion_Window: p.inDepletionWindow,
        Fitted_Inv_Csc2_cm4_F2: p.fittedInvCscSquared,
      })),
    });
  }
  return sheets;
}

/** Default file name of the derived workbook: the spectrum's base name without extension. */
export function derivedWorkbookFileName(filePath: string, sweepIndex?: number): string {
  const base = filePath.split(/[\\/]/).pop() ?? '';
  const dot = base.lastIndexOf('.');
  const stem = dot > 0 ? base.slice(0, dot) : base;
  // One sweep of several in its file: the sweep's number keeps the workbooks of the sweeps apart.
  const sweep = sweepIndex === undefined ? '' : `_扫频${sweepIndex}`;
  return `${stem || 'spectrum'}${sweep}_eis_derived.xlsx`;
}
