// @vitest-environment node
// Default settings of newly imported kinetics datasets: header values pre-filled, overrides on
// top, and a chronoamperometry ΔV confirmed only when the file or the overrides state one.
import { describe, expect, it } from 'vitest';
import { readRealFixture } from '../formats/realFixtures';
import { analyzeCyclingDataset } from './cycling/analysis';
import { cyclingHubServices } from './cycling/hubServices';
import type { CyclingDataset } from './cycling/types';
import { kineticsDefaultSettings, kineticsParsers } from './routingServices';

describe('default settings of imported kinetics datasets', () => {
  it('PITT: the header thickness and area are pre-filled, overrides win, step overrides start empty', () => {
    const ds = { datasetId: 'p1', contentSignature: 's', headerThicknessUm: 42, headerElectrodeAreaCm2: 1.5 };
    const plain = kineticsDefaultSettings.pitt(ds);
    expect(plain).toMatchObject({ datasetId: 'p1', contentSignature: 's' });
    expect(plain.config).toMatchObject({ thicknessValue: 42, thicknessUnit: 'um', electrodeAreaValue: 1.5, electrodeAreaUnit: 'cm2', stepOverrides: {} });
    const steps = { '2': { excluded: true } };
    const over = kineticsDefaultSettings.pitt(ds, { thicknessValue: 10, stepOverrides: steps });
    expect(over.config).toMatchObject({ thicknessValue: 10, electrodeAreaValue: 1.5, stepOverrides: steps });
    const bare = kineticsDefaultSettings.pitt({ datasetId: 'p2', contentSignature: 't', headerThicknessUm: null, headerElectrodeAreaCm2: null });
    expect(bare.config).toMatchObject({ thicknessValue: null, electrodeAreaValue: null });
  });

  it.each([
    ['a ΔV stated by the file', 10, null, true],
    ['no ΔV and no confirmation', null, null, false],
    ['a ΔV of 0', 0, null, false],
    ['no ΔV but confirmed by the overrides', null, { deltaVConfirmed: true, deltaVMv: 5 }, true],
  ])('chronoamperometry with %s', (_label, detectedDeltaVMv, overrides, confirmed) => {
    const ds = { datasetId: 'c', contentSignature: 's', detectedDeltaVMv, defaultPairedResistances: null };
    const s = kineticsDefaultSettings.ca(ds, overrides) as { config: Record<string, unknown> };
    expect(s.config.deltaVConfirmed).toBe(confirmed);
    if (overrides) expect(s.config.deltaVMv).toBe(5);
    else if (detectedDeltaVMv) expect(s.config.deltaVMv).toBe(detectedDeltaVMv);
  });
});

describe('cycling files the reader refuses', () => {
  it.each([
    [
      'NewareNDA/ZZZZZZZZTEST.ndax',
      '新威数据流版本 v16（流类型 1）暂不支持：本程序读取 NDC2、NDC11、NDC14 与 NDC17 版本的 .ndax / .ndc 文件。' +
        '请用新威软件导出带时间、电压、电流及单位的 CSV / XLSX 明细后导入。（neware_ndax_unapproved_ndc_profile:v16_type1）',
    ],
    [
      'fastnda/interp-test.csv',
      '文件中没有识别到有效充放电工步。请检查原始电流列及单位，或用仪器软件导出包含充放电明细的 CSV / XLSX。（cycling_dataset_no_active_charge_discharge_steps）',
    ],
  ])('%s: the advice the pulse import gives, code after it', async (path, advice) => {
    const bytes = readRealFixture(path);
    const signal = new AbortController().signal;
    await expect(kineticsParsers.parseAndAnalyzeCyclingBytes({ fileName: path.split('/')[1], bytes, signal })).rejects.toThrow(advice);
  });
});

describe('a routed cycling file', () => {
  it("keeps the reader's analysis for the hub under the settings a new dataset gets, and only under those", async () => {
    const signal = new AbortController().signal;
    const bytes = readRealFixture('NewareNDA/TESTCELL0001-Test_Data_Collection_Ndc17.ndax');
    const { dataset } = await kineticsParsers.parseAndAnalyzeCyclingBytes({ fileName: 'cell.ndax', bytes, signal });
    const config = kineticsDefaultSettings.cycling(dataset).config as Record<string, unknown>;
    const made = cyclingHubServices.analyzeCyclingDataset(dataset as never, config);
    // The same object twice (nothing analysed again), equal to a fresh analysis of the dataset.
    expect(cyclingHubServices.analyzeCyclingDataset(dataset as never, { ...config })).toBe(made);
    expect(JSON.stringify(made)).toBe(JSON.stringify(analyzeCyclingDataset(dataset as unknown as CyclingDataset, config)));
    // Other settings are analysed for what they say.
    const withMass = cyclingHubServices.analyzeCyclingDataset(dataset as never, { ...config, activeMassMg: 5 });
    expect(withMass).not.toBe(made);
    expect(withMass.cycleRows.some((r) => r.qDischargeMahPerG !== null && r.qDischargeMahPerG !== undefined)).toBe(true);
  });
});
