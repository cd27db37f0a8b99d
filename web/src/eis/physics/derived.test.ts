import { describe, expect, it } from 'vitest';
import {
  buildEisDerivedSheets,
  computeEisDerived,
  defaultDerivedState,
  derivedStateFor,
  derivedWorkbookFileName,
  spectrumContentSignature,
  type EisDerivedState,
} from './derived';
import type { FitOutcomeLike, SpectrumLike } from './types';

const TWO_PI = 2 * Math.PI;

/** Randles-like cell: Rs + (Rct ∥ C) + semi-infinite Warburg σ, at log-spaced frequencies. */
function randles(path: string, n = 40, rs = 5, rct = 20, c = 1e-5, sigma = 10): SpectrumLike {
  const f = Array.from({ length: n }, (_, k) => 1e5 * 10 ** (-7 * k / (n - 1)));
  const zr: number[] = [];
  const zi: number[] = [];
  for (const v of f) {
    const w = TWO_PI * v;
    const den = 1 + (w * rct * c) ** 2;
    const ws = sigma / Math.sqrt(w);
    zr.push(rs + rct / den + ws);
    zi.push((-w * rct * rct * c) / den - ws);
  }
  return { metadata: { file_path: path }, freq_hz: f, z_real_ohm: zr, z_imag_ohm: zi };
}

const tlmFit: FitOutcomeLike = {
  model_key: 'zview_tlm_faradaic',
  model_label: 'TLM',
  parameters: { Rs: 5, R_ion: 100, R_ct: 20, Q_dl: 1e-5, n_dl: 0.9 },
};

function state(over: Partial<EisDerivedState> = {}, spectrum = randles('/d/a.txt')): EisDerivedState {
  return { ...defaultDerivedState(spectrum), ...over };
}

describe('derived settings', () => {
  it('defaults f_max to the 10th lowest of 40 frequencies, to 4 significant digits', () => {
    const s = randles('/d/a.txt', 40);
    const sorted = [...s.freq_hz].sort((a, b) => a - b);
    expect(defaultDerivedState(s).warburgFMaxHz).toBe(String(Number(sorted[9].toPrecision(4))));
    expect(defaultDerivedState(randles('/d/b.txt', 3)).warburgFMaxHz).toBe('');
  });

  it('keeps stored settings for the same data and resets them when the data change', () => {
    const s = randles('/d/a.txt');
    const stored = { '/d/a.txt': { ...defaultDerivedState(s), electronCount: '2' } };
    expect(derivedStateFor(stored, s).electronCount).toBe('2');
    const changed = { ...s, z_real_ohm: s.z_real_ohm.map((v) => v + 1) };
    expect(spectrumContentSignature(changed)).not.toBe(spectrumContentSignature(s));
    expect(derivedStateFor(stored, changed).electronCount).toBe('1');
    expect(derivedStateFor({ '/d/a.txt': { subView: 'mott_schottky' } as EisDerivedState }, s)).toMatchObject({
      subView: 'mott_schottky',
      temperatureC: '25',
    });
    expect(spectrumContentSignature(null)).toBe('empty');
  });

  it('names the workbook after the file stem', () => {
    expect(derivedWorkbookFileName('C:\\x\\S1_0p5V.txt')).toBe('S1_0p5V_eis_derived.xlsx');
  });
});

describe('computeEisDerived', () => {
  const spectrum = randles('/d/a.txt');
  it('evaluates every analysis from the settings', () => {
    const ev = computeEisDerived({ spectrum, fit: tlmFit, isFitDirty: false, excludedIndices: [], state: state() });
    expect(ev.resolvedAreaCm2).toBeCloseTo(1.13, 12);
    expect(ev.resolvedRbOhm).toBe(5);
    // 500 µm over 1.13 cm² with R_b = 5 Ω.
    expect(ev.conductivity.sigmaSPerCm).toBeCloseTo(0.05 / 1.13 / 5, 12);
    expect(ev.branches.map((b) => b.branchId)).toEqual(['ct']);
    expect(ev.porousTortuosity!.effectiveConductivityMsCm).toBeCloseTo((0.05 / (100 * 1.13)) * 1e3, 12);
    expect(ev.tortuosityUsingDefaults).toBe(true);
    expect(ev.hfInterceptOhm as number).toBeGreaterThan(5);
    expect(ev.complexCap.mode).toBe('raw_cell');
    expect(ev.warburg.points.length).toBeGreaterThan(0);
  });

  it('makes the conductivity stale only for fit sources', () => {
    const dirty = computeEisDerived({ spectrum, fit: tlmFit, isFitDirty: true, state: state() });
    expect(dirty.conductivity).toMatchObject({ qcStatus: 'review', qcCode: 'fit_dirty_stale' });
    expect(dirty.branches[0].qcMessage).toBe('当前关联拟合参数已过期，建议重新拟合后复核有效电容。');
    const manual = computeEisDerived({ spectrum, fit: tlmFit, isFitDirty: true, state: state({ rbSource: 'manual', manualRbOhm: '8' }) });
    expect(manual.conductivity).toMatchObject({ qcStatus: 'pass', rbOhm: 8 });
  });

  it('subtracts the clean fit Rs and L, or the intercept and no L for a dirty fit', () => {
    const fit: FitOutcomeLike = { model_key: 'custom:L1+R0+(R1||Q1)', parameters: { L1: 2e-7, R0: 4.5, R1: 20, Q1_T: 1e-5, Q1_P: 0.9 } };
    const interfacial = state({ capMode: 'interfacial_sub_rs_l' });
    const clean = computeEisDerived({ spectrum, fit, isFitDirty: false, state: interfacial });
    expect(clean.complexCap.appliedSubtractedRsOhm).toBe(4.5);
    expect(clean.complexCap.appliedSubtractedInductanceH).toBe(2e-7);
    const dirty = computeEisDerived({ spectrum, fit, isFitDirty: true, state: interfacial });
    expect(dirty.complexCap.appliedSubtractedRsOhm).toBe(dirty.hfInterceptOhm);
    expect(dirty.complexCap.appliedSubtractedInductanceH).toBe(0);
    const typed = computeEisDerived({ spectrum, fit, isFitDirty: true, state: { ...interfacial, subRsOhm: '3', subInductanceH: '1e-8' } });
    expect(typed.complexCap.appliedSubtractedRsOhm).toBe(3);
    expect(typed.complexCap.appliedSubtractedInductanceH).toBe(1e-8);
  });

  it('adds a hand-entered branch and skips the porous result without an ionic resistance', () => {
    const ev = computeEisDerived({
      spectrum,
      fit: null,
      isFitDirty: false,
      state: state({ customBranchEnabled: true, customRpOhm: '50', customQ: '1e-5', customAlpha: '1' }),
    });
    expect(ev.branches).toHaveLength(1);
    expect(ev.branches[0]).toMatchObject({ branchId: 'manual', branchLabel: '手动输入支路 (R_p∥Q)', cHsuMansfeldF: 1e-5, rsEffOhm: null });
    expect(ev.porousTortuosity).toBeNull();
    expect(ev.conductivity.qcCode).toBe('invalid_resistance');
  });

  it('reads the ionic resistance of a custom transmission line', () => {
    const fit: FitOutcomeLike = { model_key: 'custom:R0+Tlm1', parameters: { R0: 5, Tlm1_Rion: 40, Tlm1_Q: 1e-3, Tlm1_n: 0.9 } };
    expect(computeEisDerived({ spectrum, fit, isFitDirty: false, state: state() }).resolvedRIonOhm).toBe(40);
  });
});

describe('derived workbook sheets', () => {
  const spectrum = randles('/d/S1_run.txt');
  const base = {
    spectrum,
    fit: tlmFit,
    isFitDirty: true,
    excludedIndices: [0],
    allSpectra: [spectrum],
    fitsByKey: {},
    settingsByKey: {},
    dirtyByKey: {},
    voltageOverrides: {},
  };

  it('writes sheets 1 to 6 for a queue without potentials, with the Mott–Schottky refusal in the QC sheet', () => {
    const sheets = buildEisDerivedSheets({ ...base, state: state({}, spectrum) });
    expect(sheets.map((s) => s.name)).toEqual([
      '1_Derived_Summary',
      '2_Branch_Capacitance',
      '3_Warburg_Points',
      '4_Complex_Capacitance',
      '5_QC_Provenance',
      '6_Porous_Tortuosity',
    ]);
    const summary = sheets[0].rows;
    expect(summary.find((r) => r.Metric === 'Fit_Model')).toMatchObject({ Value: 'TLM', QC_Status: 'fit_dirty' });
    expect(summary.find((r) => r.Metric === 'Ionic_Conductivity_mS_cm')).toMatchObject({ Unit: 'mS/cm', QC_Status: 'review' });
    expect(summary.find((r) => r.Metric === 'Porous_Tortuosity')!.QC_Status).toBe('review');
    expect(summary.some((r) => String(r.Metric).startsWith('MottSchottky'))).toBe(false);

    const qc = sheets[4].rows;
    expect(qc.find((r) => r.Domain === 'Conductivity')).toMatchObject({ Status: 'review', Code: 'fit_dirty_stale' });
    expect(qc.find((r) => r.Domain === 'Porous_Tortuosity')!.Code).toBe('default_assumptions_unconfirmed');
    expect(qc.find((r) => r.Domain === 'Mott_Schottky')).toMatchObject({ Status: 'rejected', Code: 'insufficient_potential_points' });
    const provenance = qc[qc.length - 1];
    expect(provenance).toMatchObject({ Domain: 'Provenance', Status: 'review', Code: 'config_snapshot' });
    expect(Object.keys(JSON.parse(provenance.Message as string))).toEqual([
      'areaValue', 'areaUnit', 'thicknessValue', 'thicknessUnit', 'concentrationValue', 'concentrationUnit',
      'temperatureC', 'electronCount', 'bulkElectrolyteMsCm', 'electrodePorosity', 'tortuosityAssumptionsConfirmed',
    ]);

    const points = sheets[2].rows;
    expect(points).toHaveLength(40);
    expect(points[0]).toMatchObject({ Point_Index: 1, Excluded: true, In_Warburg_Window: false, Fitted_Z_Real_Ohm: null });
    expect(points[0].Omega_rad_s).toBeCloseTo(TWO_PI * 1e5, 6);
    expect(points[39].In_Warburg_Window).toBe(true);
    expect(sheets[3].rows).toHaveLength(39);
  });

  it('adds the Mott–Schottky sheet and rows when the queue has potentials; a clean manual source passes', () => {
    const queue = [0, 0.1, 0.2, 0.3].map((e) => randles(`/d/S1_${String(e).replace('.', 'p')}V.txt`));
    const sheets = buildEisDerivedSheets({ ...base, isFitDirty: false, fit: null, allSpectra: queue, state: state({ rbSource: 'manual', manualRbOhm: '4' }, spectrum) });
    expect(sheets.map((s) => s.name)).toEqual([
      '1_Derived_Summary',
      '2_Branch_Capacitance',
      '3_Warburg_Points',
      '4_Complex_Capacitance',
      '5_QC_Provenance',
      '7_Mott_Schottky',
    ]);
    expect(sheets[5].rows).toHaveLength(4);
    expect(sheets[0].rows.find((r) => r.Metric === 'MottSchottky_Type')).toBeDefined();
    expect(sheets[0].rows.find((r) => r.Metric === 'Fit_Model')).toMatchObject({ Value: '未拟合', QC_Status: 'clean' });
    expect(sheets[4].rows.some((r) => r.Domain === 'Conductivity')).toBe(false);
  });
});

describe('derived state identity', () => {
  it('returns a complete stored state unchanged so views can memoise on it', () => {
    const s = randles('/d/a.txt');
    const stored = defaultDerivedState(s);
    expect(derivedStateFor({ '/d/a.txt': stored }, s)).toBe(stored);
  });
});
