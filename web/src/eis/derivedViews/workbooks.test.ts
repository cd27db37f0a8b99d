import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it, vi } from 'vitest';
import { computeConductivityArrhenius, DEFAULT_CONDUCTIVITY_STATE } from '../physics/conductivity';
import { defaultDerivedState } from '../physics/derived';
import { exportConductivityWorkbook, exportEisArrheniusWorkbook, exportEisDerivedWorkbook, type SaveBlobFn } from './exports';
import { axisPointsOf, mottSchottkyQueue, porous, porousFit, temperatureQueue } from './preview/demoData';

const dir = mkdtempSync(path.join(tmpdir(), 'nerovix-physics-xlsx-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** Saves into the temporary folder and returns the path, as the desktop save would. */
function saver(): { save: SaveBlobFn; names: string[] } {
  const names: string[] = [];
  return {
    names,
    save: async (name, blob, filter) => {
      expect(filter).toBe('Excel Workbook');
      names.push(name);
      const file = path.join(dir, name);
      writeFileSync(file, new Uint8Array(await blob.arrayBuffer()));
      return file;
    },
  };
}

interface SheetDump {
  title: string;
  freeze: string | null;
  rows: unknown[][];
}

/** Reads a workbook with openpyxl (an independent reader). */
function readWithOpenpyxl(file: string): SheetDump[] {
  const script = `
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps([{"title": ws.title, "freeze": ws.freeze_panes, "rows": [[c.value for c in row] for row in ws.iter_rows()]} for ws in wb.worksheets], ensure_ascii=False))
`;
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, file], { encoding: 'utf8' }));
}

function records(sheet: SheetDump): Array<Record<string, unknown>> {
  const [header, ...rows] = sheet.rows as unknown[][];
  return rows.map((r) => Object.fromEntries((header as string[]).map((h, i) => [h, r[i]])));
}

describe('workbooks read back by openpyxl', () => {
  it('derived workbook: sheets, columns, units and the configuration snapshot in order', async () => {
    const { save, names } = saver();
    const notify = vi.fn();
    const state = { ...defaultDerivedState(porous), areaValue: '2', thicknessValue: '50' };
    const file = await exportEisDerivedWorkbook(
      {
        spectrum: porous,
        fit: porousFit,
        isFitDirty: false,
        excludedIndices: [],
        state,
        allSpectra: [porous, ...mottSchottkyQueue],
        fitsByKey: {},
        settingsByKey: {},
        dirtyByKey: {},
        voltageOverrides: {},
      },
      notify,
      save,
    );
    expect(names).toEqual(['S2_TLM_3p20V_eis_derived.xlsx']);
    expect(notify).toHaveBeenCalledWith(`已导出派生量工作簿: ${file}`, 'ok');
    const book = readWithOpenpyxl(file as string);
    expect(book.map((s) => s.title)).toEqual([
      '1_Derived_Summary',
      '2_Branch_Capacitance',
      '3_Warburg_Points',
      '4_Complex_Capacitance',
      '5_QC_Provenance',
      '6_Porous_Tortuosity',
      '7_Mott_Schottky',
    ]);
    expect(book.every((s) => s.freeze === 'A2')).toBe(true);
    const summary = records(book[0]);
    const byMetric = Object.fromEntries(summary.map((r) => [r.Metric, r]));
    expect(byMetric.Cell_Constant_K).toMatchObject({ Unit: 'cm^-1' });
    // 50 µm over 2 cm²: K = 0.005/2 cm⁻¹; R_b = Rs = 2.1 Ω; σ = 100·K/R_b S/m.
    expect(byMetric.Cell_Constant_K.Value as number).toBeCloseTo(0.0025, 15);
    expect(byMetric.Ionic_Conductivity_S_m).toMatchObject({ Unit: 'S/m', QC_Status: 'pass' });
    expect(byMetric.Ionic_Conductivity_S_m.Value as number).toBeCloseTo((100 * 0.0025) / 2.1, 12);
    expect(byMetric.Warburg_Sigma_Real.Unit).toBe('Ohm*s^-0.5');
    expect(byMetric.Porous_Kappa_Eff.Value as number).toBeCloseTo((0.005 / (100 * 2)) * 1e3, 12);
    expect(byMetric.Porous_Tortuosity.QC_Status).toBe('review');
    expect(byMetric.MottSchottky_Efb.Unit).toBe('V');

    const qc = records(book[4]);
    const provenance = qc[qc.length - 1];
    expect(provenance).toMatchObject({ Domain: 'Provenance', Status: 'pass', Code: 'config_snapshot' });
    expect(provenance.Message).toBe(
      '{"areaValue":"2","areaUnit":"cm2","thicknessValue":"50","thicknessUnit":"um","concentrationValue":"1.0","concentrationUnit":"mol_L","temperatureC":"25","electronCount":"1","bulkElectrolyteMsCm":"10","electrodePorosity":"0.35","tortuosityAssumptionsConfirmed":false}',
    );
    expect(book[2].rows[0]).toEqual([
      'Point_Index', 'Excluded', 'In_Warburg_Window', 'Freq_Hz', 'Omega_rad_s', 'InvSqrtOmega_s05', 'Z_Real_Ohm',
      'Neg_Z_Imag_Ohm', 'Fitted_Z_Real_Ohm', 'Fitted_Neg_Z_Imag_Ohm', 'Residual_Real_Ohm', 'Residual_Imag_Ohm',
    ]);
    expect(records(book[2])[0]).toMatchObject({ Point_Index: 1, Excluded: false, Freq_Hz: 1e5 });
    expect(records(book[5])[0]).toMatchObject({ R_ion_Ohm: 100, Assumptions_Confirmed: false, QC_Status: 'review' });
    expect(records(book[6])).toHaveLength(7);
  });

  it('conductivity workbook: one row per spectrum, Ea on the first', async () => {
    const { save } = saver();
    const notify = vi.fn();
    const analysis = computeConductivityArrhenius({
      eisPoints: axisPointsOf(temperatureQueue),
      eisSpectra: temperatureQueue.map((q) => q.spectrum),
      state: { ...DEFAULT_CONDUCTIVITY_STATE, deselectedKeys: [temperatureQueue[5].spectrum.metadata.file_path] },
    });
    const file = await exportConductivityWorkbook(analysis, notify, save);
    expect(notify).toHaveBeenCalledWith(`已导出变温电导率工作簿: ${file}`, 'ok');
    const [sheet] = readWithOpenpyxl(file as string);
    expect(sheet.title).toBe('6_Conductivity_Arrhenius');
    const rows = records(sheet);
    expect(rows).toHaveLength(6);
    // The spectra were generated with σ = 300·exp(−32 kJ·mol⁻¹/RT).
    expect(rows[0].Ea_kJ_mol as number).toBeCloseTo(32, 9);
    expect(rows[0].Ea_eV as number).toBeCloseTo((32e3 / 8.314462618) * 8.617333262e-5, 9);
    expect(rows[1].Ea_kJ_mol).toBeNull();
    expect(rows[5]).toMatchObject({ Selected: false, Exclusion_Reason: 'deselected_key: 未纳入当前温度选区子集。', Fitted_Y: null });
    expect(rows[0].Sigma_mS_cm as number).toBeCloseTo(300 * Math.exp(-32e3 / (8.314462618 * 298.15)) * 1000, 9);
  });

  it('variable-temperature workbook: EIS kinetics, Arrhenius and conductivity sheets; a warning without data', async () => {
    const { save, names } = saver();
    const notify = vi.fn();
    const points = axisPointsOf(temperatureQueue, 'Rct');
    const file = await exportEisArrheniusWorkbook(
      { eisPoints: points, eisSpectra: temperatureQueue.map((q) => q.spectrum), conductivityState: { ...DEFAULT_CONDUCTIVITY_STATE }, metric: 'Rct', form: 'standard', selectedSample: 'all' },
      notify,
      save,
    );
    expect(names).toEqual(['Nerovix_EIS_Arrhenius.xlsx']);
    expect(notify).toHaveBeenCalledWith(`已导出变温 EIS 活化能与电导率工作簿: ${file}`, 'ok');
    const book = readWithOpenpyxl(file as string);
    expect(book.map((s) => s.title)).toEqual(['1_EIS_Kinetics', '5_EIS_Arrhenius', '6_Conductivity_Arrhenius']);
    const arr = records(book[1]);
    // Rct = 3·R_b, so its activation energy is the conductivity's 32 kJ/mol.
    expect(arr[0].Ea_kJ_mol as number).toBeCloseTo(32, 9);
    expect(arr[0]).toMatchObject({ Metric: 'Rct', Form: 'standard' });
    expect(book[1].rows[0]).toEqual([
      'Label', 'Metric', 'Form', 'Temperature_C', 'Temperature_K', 'Inv_1000_T_K', 'Resistance_Ohm', 'Ln_Conductance',
      'Fitted_Ln_Conductance', 'Ea_kJ_mol', 'Ea_eV', 'Uncertainty_eV', 'R_Squared',
    ]);

    const warn = vi.fn();
    expect(
      await exportEisArrheniusWorkbook(
        { eisPoints: [], eisSpectra: [], conductivityState: { ...DEFAULT_CONDUCTIVITY_STATE }, metric: 'Rct', form: 'standard', selectedSample: 'all' },
        warn,
        save,
      ),
    ).toBeNull();
    expect(warn).toHaveBeenCalledWith('请先为至少 2 张谱图填写不同温度 T (°C) 并完成拟合或设定厚度/面积后再导出', 'warn');
  });

  it('reports a failed save and stays silent when the save was cancelled', async () => {
    const notify = vi.fn();
    const analysis = computeConductivityArrhenius({ eisPoints: axisPointsOf(temperatureQueue), eisSpectra: [], state: { ...DEFAULT_CONDUCTIVITY_STATE } });
    await exportConductivityWorkbook(analysis, notify, async () => {
      throw new Error('disk full');
    });
    expect(notify).toHaveBeenCalledWith('导出失败: disk full', 'err');
    notify.mockClear();
    expect(await exportConductivityWorkbook(analysis, notify, async () => null)).toBeNull();
    expect(notify).not.toHaveBeenCalled();
  });
});
