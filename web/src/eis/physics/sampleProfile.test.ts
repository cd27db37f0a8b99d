import { describe, expect, it } from 'vitest';
import {
  compensateIrDrop,
  convertPotential,
  DEFAULT_SAMPLE_PROFILE,
  findThermodynamicSlope,
  nernstSlopeV,
  normalizeSampleProfile,
  REFERENCE_ELECTRODES,
  referenceElectrodeById,
  referencePotentialVsShe,
  sampleActiveVolumeM3,
  thermodynamicSlope,
  type SampleProfile,
} from './sampleProfile';

// Textbook constants, written out here rather than imported from the code under test.
const R = 8.314462618;
const F = 96485.33212;

describe('reference electrodes and potential conversion', () => {
  it('converts 0.5 V vs Ag/AgCl(sat) to SHE at 25 °C with the formula note', () => {
    const r = convertPotential({ potentialV: 0.5, fromRef: 'Ag_AgCl_sat', toRef: 'SHE' });
    expect(r.ok).toBe(true);
    expect(r.offsetAddedV).toBeCloseTo(0.197, 12);
    expect(r.convertedV).toBeCloseTo(0.697, 12);
    expect(r.formulaNote).toBe('E(vs. SHE) = E(vs. Ag/AgCl(sat)) + 0.1970 V (@25.0°C)');
    expect(r.crossSolventWarning).toBe(false);
  });

  it('applies the temperature coefficient (Ag/AgCl at 35 °C is 0.1869 V vs SHE)', () => {
    const e = referencePotentialVsShe('Ag_AgCl_sat', 35);
    expect(e.ok && e.eVsSheV).toBeCloseTo(0.197 - 0.00101 * 10, 12);
    const r = convertPotential({ potentialV: 0, fromRef: 'SHE', toRef: 'Ag_AgCl_sat', temperatureC: 35 });
    expect(r.convertedV).toBeCloseTo(-0.1869, 12);
    expect(r.formulaNote).toBe('E(vs. Ag/AgCl(sat)) = E(vs. SHE) - 0.1869 V (@35.0°C)');
  });

  it('places RHE by the Nernst slope: pH 14 at 25 °C is −0.8283 V vs SHE', () => {
    const slope = (R * 298.15 * Math.log(10)) / F;
    expect(nernstSlopeV(25)).toBeCloseTo(slope, 14);
    expect(slope).toBeCloseTo(0.05916, 5);
    const r = convertPotential({ potentialV: 0, fromRef: 'RHE', toRef: 'SHE', ph: 14 });
    expect(r.convertedV).toBeCloseTo(-slope * 14, 12);
    // −0.05916 V × 14 is quoted as −0.8283 V; the unrounded slope gives −0.82823 V.
    expect(Math.abs((r.convertedV as number) + 0.8283)).toBeLessThan(1e-4);
    expect(r.formulaNote).toBe('E(vs. SHE) = E(vs. RHE) - 0.8282 V (@25.0°C, pH=14)');
  });

  it.each([
    [{ potentialV: 0, fromRef: 'RHE', toRef: 'SHE' }, 'missing_or_invalid_ph', '涉及 RHE 可逆氢电极换算时必须提供有效电解液 pH 值（-2 ~ 16）。'],
    [{ potentialV: 0, fromRef: 'RHE', toRef: 'SHE', ph: 17 }, 'missing_or_invalid_ph', '涉及 RHE 可逆氢电极换算时必须提供有效电解液 pH 值（-2 ~ 16）。'],
    [{ potentialV: 0, fromRef: 'SCE_sat', toRef: 'SHE', temperatureC: -300 }, 'invalid_temperature', '温度参数超出热力学有效范围。'],
    [{ potentialV: Number.NaN, fromRef: 'SCE_sat', toRef: 'SHE' }, 'non_finite_potential', '输入电位非有限数值。'],
  ])('refuses %j', (req, code, note) => {
    const r = convertPotential(req);
    expect(r).toMatchObject({ ok: false, errorCode: code, formulaNote: note, convertedV: null });
  });

  it('warns only between non-aqueous alkali and aqueous scales', () => {
    expect(convertPotential({ potentialV: 3, fromRef: 'Li_LiPlus', toRef: 'Ag_AgCl_sat' }).crossSolventWarning).toBe(true);
    expect(convertPotential({ potentialV: 3, fromRef: 'Li_LiPlus', toRef: 'SHE' }).crossSolventWarning).toBe(false);
    const li = convertPotential({ potentialV: 3, fromRef: 'Li_LiPlus', toRef: 'SHE' });
    expect(li.convertedV).toBeCloseTo(3 - 3.0401, 12);
  });

  it('keeps a potential on the same scale', () => {
    expect(convertPotential({ potentialV: 1.2, fromRef: 'SCE_sat', toRef: 'SCE_sat' })).toMatchObject({
      ok: true,
      convertedV: 1.2,
      offsetAddedV: 0,
      formulaNote: '同一参比基准 (vs. SCE)，偏移 0.0 mV',
    });
  });

  it('falls back to the first electrode for an unknown id', () => {
    expect(REFERENCE_ELECTRODES).toHaveLength(12);
    expect(referenceElectrodeById('nope').id).toBe('Li_LiPlus');
  });
});

describe('iR compensation', () => {
  it('applies 85 % of Ru: 1 mA through 10 Ω shifts the potential by −8.5 mV', () => {
    const r = compensateIrDrop({ potentialV: [1.0, 1.1], currentA: [1e-3, 1e-3], ruOhm: 10, compensationPct: 85 });
    expect(r.appliedRuOhm).toBeCloseTo(8.5, 12);
    expect(r.correctedPotentialV[0]).toBeCloseTo(1.0 - 8.5e-3, 12);
    expect(r.maxAbsIrDropV).toBeCloseTo(8.5e-3, 12);
  });

  it('counts back-bending when the correction reverses the sweep', () => {
    // Anodic sweep with a current that grows faster than the potential: E − I·R turns back.
    const e = [0.0, 0.01, 0.02, 0.03, 0.04];
    const i = [0.0, 0.002, 0.004, 0.006, 0.008];
    const r = compensateIrDrop({ potentialV: e, currentA: i, ruOhm: 10 });
    expect(r.backbendingCount).toBe(4);
    expect(r.backbendingDetected).toBe(true);
  });

  it.each([
    [{ potentialV: [1, 2, 3], currentA: [1, 1], ruOhm: 0 }],
    [{ potentialV: [1, 2], currentA: [1, 1], ruOhm: 5, compensationPct: Number.NaN }],
    [{ potentialV: [1, 2], currentA: [1, 1], ruOhm: null }],
  ])('leaves potentials unchanged without an applied resistance: %j', (req) => {
    const r = compensateIrDrop(req);
    expect(r.appliedRuOhm).toBe(0);
    expect(r.correctedPotentialV).toEqual(req.potentialV.slice(0, Math.min(req.potentialV.length, req.currentA.length)));
  });
});

describe('sample profile', () => {
  it('normalises unknown classes and references and invalid quantities', () => {
    const p = normalizeSampleProfile({
      systemId: 'x',
      referenceElectrode: 'y',
      electrodeAreaCm2: -1,
      coatedSides: 3,
      temperatureC: 'hot',
      electronCountN: 0,
      electrolytePh: -1.5,
      sampleId: '  A1 ',
      ruSourceLabel: '  ',
    });
    expect(p).toMatchObject({
      systemId: 'battery_intercalation',
      referenceElectrode: 'Li_LiPlus',
      electrodeAreaCm2: null,
      coatedSides: 1,
      temperatureC: 25,
      electronCountN: 1,
      electrolytePh: -1.5,
      sampleId: 'A1',
      ruSourceLabel: null,
    });
    expect(normalizeSampleProfile({ systemId: 'supercapacitor', referenceElectrode: '?' }).referenceElectrode).toBe('Ag_AgCl_sat');
    expect(normalizeSampleProfile('garbage')).toEqual(DEFAULT_SAMPLE_PROFILE);
  });
});

describe('thermodynamic slope', () => {
  // A linear trace E = 3.6 − 0.02·Q (V, mAh): |dE/dQ| = 0.02 V/mAh everywhere.
  const q = Array.from({ length: 21 }, (_, k) => k * 0.5);
  const e = q.map((x) => 3.6 - 0.02 * x);

  it('recovers |dE/dQ| and converts it to |dE/dc| with n·F·V/3.6', () => {
    const volume = 2e-9;
    const r = thermodynamicSlope({ potentialV: e, capacityMah: q, targetPotentialV: 3.5, electronCountN: 1, activeVolumeM3: volume, sourceLabel: 'GITT' });
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    expect(r.absDeDqVPerMah).toBeCloseTo(0.02, 10);
    expect(r.absDeDcVm3PerMol).toBeCloseTo((0.02 * F * volume) / 3.6, 15);
    expect(r.sourceNote).toBe('GITT @ 3.500 V (|dE/dQ| = 2.000e-2 V·mAh⁻¹)');
  });

  it.each([
    [{ targetPotentialV: 3.0 }, '目标电位 3.000 V 超出 OCV 覆盖范围（最近点 3.400 V）。'],
    [{ potentialV: [3.5, 3.5, 3.5, 3.5] , capacityMah: [0, 1, 2, 3], targetPotentialV: 3.5 }, '局部容量或电位增量为零，无法计算有限差分斜率。'],
    [{ potentialV: [3.5, 3.4], capacityMah: [0, 1], targetPotentialV: 3.5 }, '容量-电位点数不足 3 点，无法提取热力学斜率。'],
    [{ potentialV: [3.5, Number.NaN, 3.3], capacityMah: [0, 1, 2], targetPotentialV: 3.5 }, '有效有限电位-容量点不足。'],
  ])('refuses %j', (over, message) => {
    const r = thermodynamicSlope({ potentialV: e, capacityMah: q, ...over, targetPotentialV: over.targetPotentialV ?? 3.5 });
    expect(r.ok).toBe(false);
    expect(!r.ok && r.message).toBe(message);
  });

  const profile: SampleProfile = { ...DEFAULT_SAMPLE_PROFILE, activeMassMg: 10, materialDensityGPerCm3: 5 };
  it('takes the active volume from mass and density, else area and thickness', () => {
    expect(sampleActiveVolumeM3(profile)).toBeCloseTo(2e-9, 20);
    expect(sampleActiveVolumeM3({ ...DEFAULT_SAMPLE_PROFILE, electrodeAreaCm2: 2, thicknessUm: 50 })).toBeCloseTo(1e-8, 20);
    expect(sampleActiveVolumeM3(DEFAULT_SAMPLE_PROFILE, 3e-9)).toBe(3e-9);
    expect(sampleActiveVolumeM3(DEFAULT_SAMPLE_PROFILE)).toBeNull();
  });

  const base = {
    targetPotentialV: 3.5,
    sampleProfile: profile,
    localDerivedState: null,
    gittTracks: [],
    cyclingDatasets: [],
    selectedCyclingId: null,
    ccCurves: [],
    ccCurrentMaInput: '',
  };
  it('looks the slope up in tracks, then the selected cycling dataset, then CC curves', () => {
    const far = { label: 'far', potentialV: [1, 1.1, 1.2], capacityMah: [0, 1, 2], activeVolumeM3: null };
    const track = { label: 'GITT 平衡电位 (a.mpt)', potentialV: e, capacityMah: q, activeVolumeM3: null };
    const viaTrack = findThermodynamicSlope({ ...base, gittTracks: [far, track] });
    expect(viaTrack).toMatchObject({ ok: true, absDeDcVm3PerMol: expect.closeTo((0.02 * F * 2e-9) / 3.6, 15) });
    expect(viaTrack.ok && viaTrack.sourceLabel.startsWith('GITT 平衡电位 (a.mpt) @ 3.500 V')).toBe(true);

    const cycling = [
      { datasetId: 'a', fileName: 'a.csv', branches: [{ cycleNumber: 1, voltageV: e, capacityMah: q.map((x) => 2 * x) }] },
      { datasetId: 'b', fileName: 'b.csv', branches: [{ cycleNumber: 4, voltageV: e, capacityMah: q }] },
    ];
    const viaCycling = findThermodynamicSlope({ ...base, cyclingDatasets: cycling, selectedCyclingId: 'b' });
    expect(viaCycling.ok && viaCycling.sourceLabel.startsWith('循环 C4 (b.csv)')).toBe(true);

    // CC: 1 mA for t seconds gives Q = t/3600 mAh; E falls 0.02 V per mAh.
    const t = q.map((x) => x * 3600);
    const viaCc = findThermodynamicSlope({ ...base, ccCurves: [{ sample_id: 'S9', voltage_v: e, total_time_s: t }], ccCurrentMaInput: '1' });
    expect(viaCc.ok && viaCc.sourceLabel.startsWith('CC 恒流曲线 (S9)')).toBe(true);
    const ccWithoutCurrent = findThermodynamicSlope({ ...base, ccCurves: [{ sample_id: 'S9', voltage_v: e, total_time_s: t }] });
    expect(ccWithoutCurrent).toEqual({
      ok: false,
      message: '未在已加载的 GITT 平衡电位、循环支路或 CC 恒流曲线（需填电流 mA）中匹配到覆盖该电位的斜率',
    });
  });

  it('asks for a geometry when no active volume is known anywhere', () => {
    const r = findThermodynamicSlope({ ...base, sampleProfile: DEFAULT_SAMPLE_PROFILE });
    expect(r.ok).toBe(false);
    expect(!r.ok && r.message.startsWith('请先在当前谱图右侧衍生面板填写')).toBe(true);
  });

  it('prefers the derived view geometry and electron count', () => {
    const local = { electronCount: '2', areaValue: '1', areaUnit: 'cm2', thicknessValue: '100', thicknessUnit: 'um' };
    const track = { label: 'T', potentialV: e, capacityMah: q, activeVolumeM3: 5e-9 };
    const r = findThermodynamicSlope({ ...base, localDerivedState: local, gittTracks: [track] });
    expect(r.ok && r.absDeDcVm3PerMol).toBeCloseTo((0.02 * 2 * F * 1e-8) / 3.6, 15);
  });
});
