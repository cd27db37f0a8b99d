import { describe, expect, it } from 'vitest';
import {
  cf1ReferencePreset,
  detectMaterialFromName,
  detectMaterialProfileId,
  diffusionSymbolForMaterial,
  findMaterialProfile,
  getMaterialPreset,
  getMaterialProfile,
  listMaterialProfiles,
  matchMaterialKeywords,
  suggestMaterialsFromVoltageWindow,
  type VoltageWindowRow,
} from './materialPresets';

describe('catalogue', () => {
  it('lists the profiles in catalogue order with molar volume = M / ρ', () => {
    expect(listMaterialProfiles().map((p) => p.profileId)).toEqual(
      ('cf1 mod_cf1_reference mno2_primary ncm811 ncm622 ncm523 lco lmo li_rich_mn lfp lmfp graphite si_c lto ' +
        'na_layered_o3 na_nvp na_nfpp na_prussian_white hard_carbon assb_cathode li_s_cathode zn_cathode zn_v2o5 custom').split(' '),
    );
    for (const p of listMaterialProfiles()) {
      expect(p.preset.molarVolumeCm3PerMol).toBe(p.preset.molarMassGPerMol / p.preset.densityGPerCm3!);
    }
    expect(getMaterialProfile('lfp')!.preset).toMatchObject({ molarMassGPerMol: 157.76, densityGPerCm3: 3.6, theoreticalSpecificCapacityMahPerG: 170, twoPhaseDominant: true });
    expect(findMaterialProfile('NA_NFPP_V1')!.profileId).toBe('na_nfpp');
    expect(findMaterialProfile('')).toBeNull();
    const cf1 = cf1ReferencePreset();
    expect(cf1.mobileIon).toBeUndefined();
    expect(cf1).toMatchObject({ densitySource: 'user_provided_value_2026-07-17', densityMethod: null, userOverridden: true });
  });

  it('applies overrides and re-derives the molar volume only from changed mass or density', () => {
    const lfp = getMaterialPreset('lfp', { densityGPerCm3: 3.5 });
    expect(lfp.molarVolumeCm3PerMol).toBe(157.76 / 3.5);
    expect(lfp.userOverridden).toBe(true);
    expect(getMaterialPreset('lfp', { densityGPerCm3: 3.5, molarVolumeCm3PerMol: 44 }).molarVolumeCm3PerMol).toBe(44);
    const same = getMaterialPreset('lfp', { userOverridden: false });
    expect(same).toMatchObject({ userOverridden: false, molarVolumeCm3PerMol: 157.76 / 3.6 });
    const cf1 = getMaterialPreset('cf1', {});
    expect(cf1).toMatchObject({ userOverridden: true, presetVersion: '1.0.0-beta.1' });
    cf1.densityGPerCm3 = 9; // a copy: the frozen constants stay
    expect(cf1ReferencePreset().densityGPerCm3).toBe(2.25);
    expect(() => getMaterialPreset('nope')).toThrow(new RangeError('Unknown built-in material profile id: nope'));
  });
});

describe('keyword recognition', () => {
  it.each<[string, string[]]>([
    ['NCM811 sample', ['ncm811']],
    ['ncm-811', ['ncm811']],
    ['ncm8110', []],
    ['mod-cfx 01', ['mod_cf1_reference']],
    ['改性 CF1 vs cfx', ['mod_cf1_reference', 'cf1']],
    ['zn-mno2', ['zn_cathode']],
    ['锌电 mno2', ['zn_cathode']],
    ['li-mno2', ['mno2_primary']],
    ['ＬＦＰ＿cell', ['lfp']], // full-width letters, NFKC
    ['hard carbon half cell', ['hard_carbon']],
    ['磷酸锰铁锂', ['lmfp']],
    ['', []],
  ])('%j names %j', (text, ids) => {
    expect(matchMaterialKeywords(text)).toEqual(ids);
  });

  it('one name gives the profile; several or hints give candidates', () => {
    expect(detectMaterialProfileId('LFP_GITT_25C')).toBe('lfp');
    expect(detectMaterialProfileId('lfp vs graphite')).toBeNull();
    expect(detectMaterialFromName('lfp vs graphite')).toEqual([
      { profileId: 'lfp', reason: '文件名或备注同时包含多个材料关键词，请确认目标体系', confidence: 'medium' },
      { profileId: 'graphite', reason: '文件名或备注同时包含多个材料关键词，请确认目标体系', confidence: 'medium' },
    ]);
    expect(detectMaterialFromName('cell_811_01')).toEqual([{ profileId: 'ncm811', reason: '文件名含数字 "811"，请确认是否为对应三元正极', confidence: 'medium' }]);
    expect(detectMaterialFromName('LFP only')).toEqual([]);
    expect(detectMaterialFromName('aqueous zn test').map((c) => c.profileId)).toEqual(['zn_cathode', 'zn_v2o5']);
    expect(detectMaterialFromName('普鲁士蓝')).toEqual([
      { profileId: 'na_prussian_white', reason: '文件名含普鲁士蓝关键词，请确认是否采用无水普鲁士白常数或覆写实测值', confidence: 'low' },
    ]);
  });
});

describe('voltage-window suggestions', () => {
  const rows = (volts: number[], currentA: number, type: string | null): VoltageWindowRow[] =>
    volts.map((v) => ({ voltageV: v, currentA, canonicalStepType: type }));

  it('a discharge-only dataset between 1.50 and 3.20 V suggests the primary systems only', () => {
    const r = suggestMaterialsFromVoltageWindow([{ voltageV: 0, currentA: 0, canonicalStepType: 'rest' }, ...rows([3.2, 2.8, 2.1, 1.5], -0.001, 'discharge')]);
    expect(r).toMatchObject({ minVoltageV: 1.5, maxVoltageV: 3.2, isDischargeOnly: true, hasChargePulse: false });
    expect(r.suggestions).toEqual([
      { profileId: 'cf1', reason: '单向放电 1.50–3.20 V（符合一次转化体系）', confidence: 'medium' },
      { profileId: 'mno2_primary', reason: '单向放电一次锂体系候选', confidence: 'low' },
    ]);
  });

  it('2.50–3.65 V with median 3.40 V suggests LFP, NVP and O3', () => {
    const r = suggestMaterialsFromVoltageWindow([...rows([2.5, 3.3, 3.4, 3.45, 3.65], 0.001, 'charge'), ...rows([3.4], -0.001, 'discharge')]);
    expect(r.medianVoltageV).toBe(3.4);
    expect(r.suggestions.map((s) => [s.profileId, s.confidence])).toEqual([
      ['lfp', 'medium'],
      ['na_nvp', 'low'],
      ['na_layered_o3', 'low'],
    ]);
    expect(r.suggestions[0].reason).toBe('电压窗 2.50–3.65 V（中位 3.40 V，接近 LFP 区间）');
  });

  it('the step type decides a pulse: a charge row with negative current is a charge pulse', () => {
    const r = suggestMaterialsFromVoltageWindow(rows([3.0, 4.5], -0.002, 'charge'));
    expect(r).toMatchObject({ hasChargePulse: true, hasDischargePulse: false, isDischargeOnly: false });
    expect(r.suggestions[0]).toEqual({ profileId: 'li_rich_mn', reason: '高截止电位 4.50 V（富锂锰基特征）', confidence: 'medium' });
    expect(suggestMaterialsFromVoltageWindow([]).suggestions).toEqual([]);
  });

  it('low-potential windows', () => {
    expect(suggestMaterialsFromVoltageWindow(rows([0.01, 0.1, 0.2, 1.5], 0.001, null)).suggestions.map((s) => s.profileId)).toEqual(['graphite', 'si_c', 'hard_carbon']);
    expect(suggestMaterialsFromVoltageWindow(rows([0.01, 0.9, 1.2, 2.0], 0.001, null)).suggestions[0].profileId).toBe('hard_carbon');
    expect(suggestMaterialsFromVoltageWindow(rows([1.0, 1.55, 1.6, 2.5], 0.001, null)).suggestions[0].reason).toBe('~1.60 V 平台（LTO 钛酸锂特征）');
  });
});

describe('diffusion symbols', () => {
  it.each<[string, string, string]>([
    ['lfp', 'ui', 'D_Li⁺'],
    ['na_nvp', 'origin', '\\i(D)\\-(Na\\+(+))'],
    ['zn_cathode', 'ui', 'D_app (Zn²⁺/H⁺)'],
    ['li_s_cathode', 'plain', 'D_app'],
    ['cf1', 'plain', 'D_Li'], // no mobile ion: Li+
  ])('%s %s → %s', (id, form, symbol) => {
    expect(diffusionSymbolForMaterial(getMaterialPreset(id), form as 'plain')).toBe(symbol);
  });
});
