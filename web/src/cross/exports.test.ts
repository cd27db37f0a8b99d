import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_CONDUCTIVITY_STATE, type ConductivityState } from '../eis/physics';
import { buildEtPoints } from '../eis/variableTemperature/etPoints';
import type { FitOutcome } from '../eis/types';
import { buildCcOriginPayload } from '../cc/originPayload';
import { createEmptyKineticsState } from '../shell/hub/kinetics';
import { setOriginBridge } from '../shell/originClient';
import type { KineticsState } from '../shell/hub/types';
import { exportCrossModal, sheetToCsv, type CrossModalExportRequest } from './exports';
import type { GittSeries } from './model';
import { pittUpAndDown, warburgSpectrum } from './testing';
import { createCyclingDemoDataset } from '../kinetics/demo/cyclingDemo';
import { analyzeCyclingDataset } from '../kinetics/cycling/analysis';

let sent: Array<{ name: string; args: Record<string, unknown> }> = [];
let downloads: Array<{ name: string; blob: Blob }> = [];

beforeEach(() => {
  sent = [];
  downloads = [];
  setOriginBridge({
    isDesktopRuntime: () => true,
    invokeCommand: async (name, args) => {
      sent.push({ name, args });
      return name === 'export_kinetics_origin_opju_cmd' ? 'C:/out/joint.opju' : null;
    },
    saveFileDialog: async (o) => `C:/out/${o.defaultPath}`,
  });
  // The plain web page downloads through an object URL and a link click.
  vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
    downloads.push({ name: '', blob: blob as Blob });
    return 'blob:x';
  });
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    downloads[downloads.length - 1].name = this.download;
  });
});

afterEach(() => vi.restoreAllMocks());

const fit = (rct: number): FitOutcome => ({ model_key: 'randles', status: 'ok', parameters: { Rs: 5, Rct: rct } }) as unknown as FitOutcome;

function request(fields: Partial<CrossModalExportRequest>): CrossModalExportRequest & { notes: Array<[string, string | undefined]> } {
  const notes: Array<[string, string | undefined]> = [];
  return {
    format: 'xlsx',
    eisPoints: [],
    spectra: [],
    fits: {},
    settings: {},
    derivedStates: {},
    visibleGittSeries: [],
    pulsePayload: { gittSeries: [], dcrRows: [] },
    ccCurves: [],
    arrheniusResult: null,
    eisMetric: 'Rct',
    conductivityState: { ...DEFAULT_CONDUCTIVITY_STATE, deselectedKeys: [] } as ConductivityState,
    kineticsState: createEmptyKineticsState(),
    canContinue: () => true,
    notify: (text, tone) => notes.push([text, tone]),
    now: () => new Date(Date.UTC(2026, 11, 17, 23, 30)),
    ...fields,
    notes,
  };
}

function eisWithOneStale() {
  const paths = ['S01_3p6V.txt', 'S01_3p8V.txt'];
  const spectra = paths.map((p) => warburgSpectrum(p, 20));
  const fits = { [paths[0]]: fit(12), [paths[1]]: fit(15) };
  const eisPoints = buildEtPoints(spectra, fits, {}, { [paths[1]]: true }, 'Rct', {}, {});
  return { spectra, fits, eisPoints };
}

const payloadOf = () => sent.find((c) => c.name === 'export_kinetics_origin_opju_cmd')!.args.payload as {
  scope: string;
  style_preset: string;
  cross_modal: Record<string, Record<string, unknown>>;
};

describe('cross-modal exports', () => {
  it('only PITT data: the OriginPro payload carries multi_d alone, the workbook only 7_Multi_Method_D', async () => {
    const { kinetics } = pittUpAndDown();
    const origin = request({ format: 'origin', kineticsState: kinetics });
    await exportCrossModal(origin);
    const p = payloadOf();
    expect(p.scope).toBe('cross_modal');
    expect(p.style_preset).toBe('acs_modern');
    expect(Object.keys(p.cross_modal)).toEqual(['multi_d']);
    expect((p.cross_modal.multi_d as unknown as Array<{ method: string }>).map((s) => s.method)).toEqual(['PITT_short', 'PITT_long', 'PITT_short', 'PITT_long']);
    expect(origin.notes.at(-1)).toEqual(['已导出跨表征联合 OriginPro 工程: C:/out/joint.opju', 'ok']);

    const xlsx = request({ format: 'xlsx', kineticsState: kinetics });
    await exportCrossModal(xlsx);
    expect(downloads.map((d) => d.name)).toEqual(['electrochem_joint_kinetics_2026-12-17.xlsx']);
    const { unzipSync, strFromU8 } = await import('fflate');
    const files = unzipSync(new Uint8Array(await downloads[0].blob.arrayBuffer()));
    expect(strFromU8(files['xl/workbook.xml'])).toMatch(/<sheet name="7_Multi_Method_D"/);
    expect(strFromU8(files['xl/workbook.xml']).match(/<sheet /g)).toHaveLength(1);
  }, 30_000);

  it('a refit-needed spectrum is in 1_EIS_Kinetics with its flag but not in eis_points; GITT points with D ≤ 0 stay in gitt_series', async () => {
    const { spectra, fits, eisPoints } = eisWithOneStale();
    const series: GittSeries = {
      seriesId: 'g', seriesLabel: 'S01 GITT', polarity: 'discharge', mobileIon: 'Li+', electrodeRole: 'cathode', diffusivityLabel: 'D', metricKind: 'gitt', interpretationScope: 'q',
      points: [{ pulseOrder: 1, medianVoltageV: 3.7, dAppCm2PerS: 1e-10 }, { pulseOrder: 2, medianVoltageV: 3.6, dAppCm2PerS: -1 }],
    };
    await exportCrossModal(request({ format: 'origin', eisPoints, spectra, fits, visibleGittSeries: [series] }));
    const co = payloadOf().cross_modal.co_potential;
    expect(co.eis_metric).toBe('Rct');
    expect(co.eis_points).toEqual([{ sample_id: 'S01', label: eisPoints[0].shortLabel, voltage_v: 3.6, resistance_ohm: 12 }]);
    expect(co.gitt_series).toEqual([{ label: 'S01 GITT', potential_v: [3.7, 3.6], d_cm2_s: [1e-10, -1] }]);
    expect(co.dcr_points).toEqual([]);
    expect(co.dqdv_trace).toBeNull();

    const csv = request({ format: 'csv', eisPoints, spectra, fits, visibleGittSeries: [series] });
    await exportCrossModal(csv);
    expect(downloads.map((d) => d.name)).toEqual(['electrochem_cross_modal_1_EIS_Kinetics.csv']);
    const text = await downloads[0].blob.text();
    expect(text.startsWith('\uFEFFIndex,Sample,File,Voltage_V')).toBe(true);
    const rows = text.trim().split('\r\n');
    expect(rows).toHaveLength(3);
    expect(rows[2].split(',')[7]).toBe('true');
    expect(csv.notes.at(-1)).toEqual(['已导出跨表征主表 CSV: electrochem_cross_modal_1_EIS_Kinetics.csv', 'ok']);
  });

  it('cycling data only: the payload and the workbook carry the cycling page\'s ICA curve with its source label', async () => {
    const dataset = createCyclingDemoDataset();
    const kineticsState = { ...createEmptyKineticsState(), cyclingDatasets: [dataset as never] };
    const first = analyzeCyclingDataset(dataset).icaDvaCurves[0];
    const label = `${dataset.fileName} (Cycle #1 Chg)`;
    await exportCrossModal(request({ format: 'origin', kineticsState }));
    const trace = payloadOf().cross_modal.co_potential.dqdv_trace as { sourceLabel: string; unitLabel: string; potentialV: number[]; absDqdv: number[] };
    expect([trace.sourceLabel, trace.unitLabel]).toEqual([label, '|dQ/dV| (mAh·g⁻¹·V⁻¹)']);
    expect(trace.potentialV).toEqual(first.voltageGridV);
    expect(trace.absDqdv).toEqual(first.dQdV.map(Math.abs));
    expect(Object.keys(trace).sort()).toEqual(['absDqdv', 'potentialV', 'sourceLabel', 'unitLabel']);

    await exportCrossModal(request({ format: 'xlsx', kineticsState }));
    const { unzipSync, strFromU8 } = await import('fflate');
    const files = unzipSync(new Uint8Array(await downloads[0].blob.arrayBuffer()));
    expect(strFromU8(files['xl/workbook.xml']).match(/<sheet name="[^"]+"/g)).toEqual(['<sheet name="8_dQdV_Trace"']);
    const sheet = strFromU8(files['xl/worksheets/sheet1.xml']) + (files['xl/sharedStrings.xml'] ? strFromU8(files['xl/sharedStrings.xml']) : '');
    expect(sheet).toContain(label);
    expect(sheet.match(/<row /g)).toHaveLength(first.voltageGridV.length + 1);
  }, 30_000);

  it('nothing to export gives the warnings; a stale epoch stops silently', async () => {
    const origin = request({ format: 'origin' });
    await exportCrossModal(origin);
    expect(origin.notes).toEqual([['当前尚无有效的跨表征联合结果可导出至 OriginPro', 'warn']]);
    const xlsx = request({ format: 'xlsx' });
    await exportCrossModal(xlsx);
    expect(xlsx.notes).toEqual([['暂无可导出的跨表征分析数据', 'warn']]);
    const stale = request({ format: 'origin', kineticsState: pittUpAndDown().kinetics as KineticsState, canContinue: () => false });
    await exportCrossModal(stale);
    expect(stale.notes).toEqual([]);
    expect(sent).toEqual([]);
  }, 30_000);

  it('CSV text cells that a spreadsheet would evaluate are guarded; numbers, negative ones too, are not', () => {
    const text = sheetToCsv({ name: 'x', columns: ['a', 'b'], rows: [{ a: '=HYPERLINK("x")', b: -0.5 }, { a: 'plain, text', b: 2 }] });
    expect(text).toBe('\uFEFFa,b\r\n"\'=HYPERLINK(""x"")",-0.5\r\n"plain, text",2\r\n');
  });

  it('a CC OriginPro payload without a current sends current_ma null', () => {
    const curve = { sample_id: 'S01', mode: 'charge', total_time_s: [0, 1], voltage_v: [3, 3.1] };
    expect(buildCcOriginPayload([curve], 0, null)).toEqual({ scope: 'cc', style_preset: 'acs_modern', cc: { current_ma: null, active_mass_mg: null, curves: [curve] } });
    expect(buildCcOriginPayload([curve], 1.5, 10).cc).toMatchObject({ current_ma: 1.5, active_mass_mg: 10 });
  });
});
