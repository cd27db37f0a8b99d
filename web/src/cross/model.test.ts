import { describe, expect, it } from 'vitest';
import { buildEtPoints } from '../eis/variableTemperature/etPoints';
import type { FitOutcome } from '../eis/types';
import { DUAL_REDOX_TRUTH, createCvDualRedoxDemoSet } from '../kinetics/demo/cvDemos';
import { createEmptyKineticsState } from '../shell/hub/kinetics';
import { CYCLING_DEMO_ONE_C_MA, CYCLING_DEMO_RATES, createCyclingDemoDataset } from '../kinetics/demo/cyclingDemo';
import { analyzeCyclingDataset } from '../kinetics/cycling/analysis';
import type { CCCurve } from '../cc/types';
import {
  buildCrossModalDcrPoints,
  buildCrossModalDqdvTrace,
  collectMultiMethodDiffusion,
  lowerPanelEmptyText,
  lowerPanelMode,
  MSG_GITT_ALL_HIDDEN,
  MSG_GITT_NONE_SYNCED,
  MSG_LOWER_NOTHING,
  mergeUndoOverrides,
  potentialRunsLowToHigh,
  sampleTokenOf,
  visibleGittSeries,
  type GittSeries,
} from './model';
import { WARBURG_STATE, pittUpAndDown, warburgSpectrum, warburgTruthCm2PerS } from './testing';

const gitt = (id: string, role: string, visible = true, points = [{ pulseOrder: 1, medianVoltageV: 3.7, dAppCm2PerS: 1e-10 }]): GittSeries => ({
  seriesId: id,
  seriesLabel: `S01_${id}.cex`,
  polarity: 'discharge',
  mobileIon: 'Li+',
  electrodeRole: role,
  diffusivityLabel: 'D_app',
  metricKind: 'gitt',
  interpretationScope: 'quantitative',
  visibleInPulse: visible,
  points,
});

const empty = { eisPoints: [], spectra: [], fits: {}, settings: {}, derivedStates: {} };

describe('cross-modal alignment', () => {
  it('GITT scope: synced hides series hidden in the pulse page; an unknown id falls back to synced; the legend hides', () => {
    const all = [gitt('a', 'cathode'), gitt('b', 'cathode', false)];
    expect(visibleGittSeries(all, 'synced', new Set()).map((s) => s.seriesId)).toEqual(['a']);
    expect(visibleGittSeries(all, 'all', new Set(['a'])).map((s) => s.seriesId)).toEqual(['b']);
    expect(visibleGittSeries(all, 'b', new Set()).map((s) => s.seriesId)).toEqual(['b']);
    expect(visibleGittSeries(all, 'gone', new Set()).map((s) => s.seriesId)).toEqual(['a']);
  });

  it('an anode-only selection runs the potential axis low to high; any cathode runs it high to low', () => {
    expect(potentialRunsLowToHigh([gitt('a', 'anode')])).toBe(true);
    expect(potentialRunsLowToHigh([gitt('a', 'anode'), gitt('b', 'cathode')])).toBe(false);
    expect(potentialRunsLowToHigh([])).toBe(false);
  });

  it('the lower panel falls back from an unavailable choice', () => {
    const a = { gitt: true, dqdv: false, dcr: true, cc: false };
    expect(lowerPanelMode('cc', a)).toBe('gitt');
    expect(lowerPanelMode('dcr', a)).toBe('dcr');
    expect(lowerPanelMode('auto', { gitt: false, dqdv: false, dcr: false, cc: true })).toBe('cc');
  });

  it.each([
    ['NCM_S01_GITT.cex', 'S01'],
    ['cell2-pulse', 'CELL2'],
    ['C3.csv', 'C3'],
    ['BatchS01x', null],
  ])('sample token of %s is %s', (label, token) => expect(sampleTokenOf(label)).toBe(token));

  it('undo of cleared overrides keeps what was typed after the clear', () => {
    expect(mergeUndoOverrides({ a: '3.75', b: '25' }, { a: '3.9' })).toEqual({ a: '3.9', b: '25' });
  });

  it('DCR points need a finite OCV and resistance (active, else terminal) and are sorted by OCV', () => {
    const rows = [
      { fileName: 'f', eventIndex: 1, pulsePolarity: 'discharge', socPrePulsePct: 50, ocvBaselineV: 3.9, activeResistanceOhm: null, terminalOhm: 2.5 },
      { fileName: 'f', eventIndex: 2, pulsePolarity: 'discharge', socPrePulsePct: 40, ocvBaselineV: 3.6, activeResistanceOhm: 1.5, terminalOhm: 2 },
      { fileName: 'f', eventIndex: 3, pulsePolarity: 'discharge', socPrePulsePct: 30, ocvBaselineV: null, activeResistanceOhm: 1, terminalOhm: 1 },
    ];
    expect(buildCrossModalDcrPoints(rows)).toEqual([
      { fileName: 'f', eventIndex: 2, voltageV: 3.6, resistanceOhm: 1.5 },
      { fileName: 'f', eventIndex: 1, voltageV: 3.9, resistanceOhm: 2.5 },
    ]);
  });

  it('with cycling data the trace is the cycling analysis\'s first ICA curve, peaked at the plateaus it was made of', () => {
    const dataset = createCyclingDemoDataset();
    const kinetics = { ...createEmptyKineticsState(), cyclingDatasets: [dataset as never] };
    const cc: CCCurve = { sample_id: 'S01', mode: 'discharge', total_time_s: Array.from({ length: 10 }, (_, i) => 30 * i), voltage_v: Array.from({ length: 10 }, (_, i) => 4 - 0.01 * i) };
    const trace = buildCrossModalDqdvTrace(kinetics, [cc])!;
    const first = analyzeCyclingDataset(dataset).icaDvaCurves[0];
    expect(trace.sourceLabel).toBe(`${dataset.fileName} (Cycle #${first.cycleNumber} ${first.polarity === 'charge' ? 'Chg' : 'DChg'})`);
    // The demo has an active mass: the ICA is per gram.
    expect(trace.unitLabel).toBe('|dQ/dV| (mAh·g⁻¹·V⁻¹)');
    expect(trace.potentialV).toEqual(first.voltageGridV);
    expect(trace.peaks!.map((p) => p.potentialV)).toEqual(first.peaks.map((p) => p.peakVoltageV));
    // The first charge runs its two logistic plateaus (3.71 and 4.02 V) shifted up by its overpotential.
    expect([first.cycleNumber, first.polarity]).toEqual([1, 'charge']);
    const current = CYCLING_DEMO_ONE_C_MA * CYCLING_DEMO_RATES[0];
    const h = current * 0.001 * 12 + 0.008 * Math.log(1 + 2 * CYCLING_DEMO_RATES[0]);
    const peaks = trace.peaks!.map((p) => p.potentialV).sort((a, b) => a - b);
    expect(peaks).toHaveLength(2);
    expect(Math.abs(peaks[0] - (3.71 + h))).toBeLessThan(0.005);
    expect(Math.abs(peaks[1] - (4.02 + h))).toBeLessThan(0.005);
  }, 30_000);

  it.each([
    [{ gittTotal: 0, candidates: 0, visible: 0 }, MSG_LOWER_NOTHING],
    [{ gittTotal: 2, candidates: 0, visible: 0 }, MSG_GITT_NONE_SYNCED],
    [{ gittTotal: 2, candidates: 2, visible: 0 }, MSG_GITT_ALL_HIDDEN],
    [{ gittTotal: 2, candidates: 2, visible: 1 }, null],
  ])('an empty GITT panel (%o) says why', (o, text) => {
    expect(lowerPanelEmptyText('gitt', o)).toBe(text);
  });

  it('without cycling ICA the trace is the first CC curve’s |dt/dV| over 5 mV chords', () => {
    // 10 mV per 30 s sample: each chord is one sample, |dt/dV| = 30 / 0.01 = 3000 s/V.
    const cc: CCCurve = { sample_id: 'S01', mode: 'discharge', total_time_s: Array.from({ length: 10 }, (_, i) => 30 * i), voltage_v: Array.from({ length: 10 }, (_, i) => 4 - 0.01 * i) };
    const trace = buildCrossModalDqdvTrace(createEmptyKineticsState(), [cc])!;
    expect(trace.sourceLabel).toBe('S01 (CC dt/dV)');
    expect(trace.unitLabel).toBe('|dt/dV| (s·V⁻¹)');
    expect(trace.potentialV).toHaveLength(9);
    for (const y of trace.absDqdv) expect(y).toBeCloseTo(3000, 6);
    expect(buildCrossModalDqdvTrace(createEmptyKineticsState(), [{ ...cc, total_time_s: cc.total_time_s.slice(0, 7), voltage_v: cc.voltage_v.slice(0, 7) }])).toBeNull();
  });
});

describe('multi-method diffusion', () => {
  it('a PITT dataset swept up and down gives four series whose D match the film it was made from', () => {
    const { dataset, kinetics, truth } = pittUpAndDown();
    const series = collectMultiMethodDiffusion({ ...empty, visibleGittSeries: [], kineticsState: kinetics });
    expect(series.map((s) => s.id)).toEqual([
      `pitt-short-${dataset.datasetId}-b1`,
      `pitt-long-${dataset.datasetId}-b1`,
      `pitt-short-${dataset.datasetId}-b2`,
      `pitt-long-${dataset.datasetId}-b2`,
    ]);
    expect(series.map((s) => s.label)).toEqual([
      `D_PITT 短时 (${dataset.fileName}) [正扫]`,
      `D_PITT 长时 (${dataset.fileName}) [正扫]`,
      `D_PITT 短时 (${dataset.fileName}) [反扫]`,
      `D_PITT 长时 (${dataset.fileName}) [反扫]`,
    ]);
    // The long-time eigenmode of the exact slab series returns each step's true D.
    const upLong = series[1].points;
    expect(upLong.map((p) => p.potentialV)).toEqual([3.65, 3.75, 3.85]);
    upLong.forEach((p, k) => expect(p.dCm2PerS / truth[k]).toBeCloseTo(1, 2));
    expect(upLong[0].note).toBe('阶跃 1 (正扫)');
    // Back down: the step from 3.85 to 3.75 V is the third film step run backwards.
    const downLong = series[3].points;
    expect(downLong.map((p) => p.potentialV)).toEqual([3.75, 3.65, 3.55]);
    expect(downLong[0].note).toBe('阶跃 4 (反扫)');
    expect(downLong[0].dCm2PerS / truth[2]).toBeCloseTo(1, 2);
    expect(series.every((s) => s.scatterOnly === false)).toBe(true);
  }, 30_000);

  it('EIS points at two temperatures give one Warburg series per temperature; a refit-needed spectrum is left out', () => {
    const sigma = 20;
    const paths = ['S01_3p6V_25C.txt', 'S01_3p8V_25C.txt', 'S01_3p6V_45C.txt', 'S01_3p8V_45C.txt', 'S01_4p0V_45C.txt'];
    const spectra = paths.map((p) => warburgSpectrum(p, sigma));
    const fit = (status: string): FitOutcome => ({ model_key: 'randles', status, parameters: { Rs: 5, Rct: 10 } }) as unknown as FitOutcome;
    const fits = Object.fromEntries(paths.map((p) => [p, fit('ok')]));
    const dirty = { 'S01_4p0V_45C.txt': true };
    const eisPoints = buildEtPoints(spectra, fits, {}, dirty, 'Rct', {}, {});
    expect(eisPoints[4].isDirty).toBe(true);
    const derivedStates = Object.fromEntries(paths.map((p) => [p, WARBURG_STATE]));
    const series = collectMultiMethodDiffusion({ eisPoints, spectra, fits, settings: {}, derivedStates, visibleGittSeries: [], kineticsState: createEmptyKineticsState() });
    expect(series.map((s) => [s.id, s.label, s.points.length, s.scatterOnly])).toEqual([
      ['eis-warburg-1', 'D_EIS (S01, 25°C)', 2, false],
      ['eis-warburg-2', 'D_EIS (S01, 45°C)', 2, false],
    ]);
    expect(series[0].points[0].dCm2PerS / warburgTruthCm2PerS(sigma, 25)).toBeCloseTo(1, 6);
    expect(series[1].points[1].dCm2PerS / warburgTruthCm2PerS(sigma, 45)).toBeCloseTo(1, 6);
  });

  it('GITT series keep points with a potential and positive D, sorted; two CV curves give no CV series', () => {
    const s = gitt('a', 'cathode', true, [
      { pulseOrder: 2, medianVoltageV: 3.9, dAppCm2PerS: 2e-10 },
      { pulseOrder: 1, medianVoltageV: 3.7, dAppCm2PerS: 1e-10 },
      { pulseOrder: 3, medianVoltageV: 3.5, dAppCm2PerS: 0 },
    ]);
    const cv = createCvDualRedoxDemoSet().curves.slice(0, 2);
    const series = collectMultiMethodDiffusion({ ...empty, visibleGittSeries: [s], kineticsState: { ...createEmptyKineticsState(), cvCurves: cv } });
    expect(series).toHaveLength(1);
    expect(series[0]).toMatchObject({ id: 'gitt-a', label: 'D_GITT (S01_a.cex)', polarity: 'discharge', scatterOnly: false });
    expect(series[0].points.map((p) => p.potentialV)).toEqual([3.7, 3.9]);
  });

  it('three or more CV curves give the Randles–Ševčík couples at their formal potentials', () => {
    const set = createCvDualRedoxDemoSet();
    const series = collectMultiMethodDiffusion({ ...empty, visibleGittSeries: [], kineticsState: { ...createEmptyKineticsState(), cvCurves: set.curves, cvConfig: set.config } });
    const cv = series.find((s) => s.id === 'cv-randles')!;
    expect(cv.label).toBe('D_CV 多峰 (2 峰 · Randles-Ševčík)');
    // The demo's two couples were generated with known formal potentials and D.
    cv.points.forEach((p, k) => {
      expect(Math.abs(p.potentialV - DUAL_REDOX_TRUTH[k].formalPotentialV)).toBeLessThan(0.02);
      expect(p.dCm2PerS / DUAL_REDOX_TRUTH[k].dCm2PerS).toBeGreaterThan(0.85);
      expect(p.dCm2PerS / DUAL_REDOX_TRUTH[k].dCm2PerS).toBeLessThan(1.15);
      expect(p.note).toMatch(/表观扩散$/);
    });
  });
});
