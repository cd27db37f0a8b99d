import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { afterAll, describe, expect, it, vi } from 'vitest';
import { removeTempFiles, tempPath } from '../../shell/testSupport/bundle';
import { createXlsxWorkbook } from '../../shell/workbook';
import { getMaterialPreset } from '../canonical/materialPresets';
import type { CanonicalPulseDataset } from '../canonical/types';
import { analyzePulseDataset } from '../science/analysis';
import { createDefaultPulseAnalysisSettings } from '../science/analysisSettings';
import type { RegressionWindowResult } from '../science/gittEngine';
import type { GittPulseResult } from '../science/gittPulse';
import { every, fixtureDataset } from '../science/testFixtures';
import { buildPulseOriginPayload } from '../export/originPayload';
import { buildPulseScopeReportData, buildScopeWorkbookSheets } from '../export/reports';
import { buildGittPlotSource, cfxProtocolRows, chooseDiagnosticPulseId } from './gittPlotSource';
import type { CfxLiterature1200s } from '../science/analysis';
import { buildGittPlotRows, buildSinglePulseModel, fitWindowLabel, gittPulseStepId, reduceVoltagePreserving } from './plotRows';

afterAll(removeTempFiles);
vi.setConfig({ testTimeout: 60_000 });

// Two discharge pulses of 300 s sampled every second, each between rests, with the pulse voltage
// E(t) = E_jump − b·√t exactly: any √t fit over the pulse must give slope −b and intercept E_jump.
const PULSES = [
  { jump: 3.79, b: 0.004, eq: 3.785 },
  { jump: 3.774, b: 0.0055, eq: 3.77 },
];
function syntheticGitt(pulseMs = every(1000, 300_000)): CanonicalPulseDataset {
  const steps: Parameters<typeof fixtureDataset>[0] = [{ type: 'rest', timesMs: every(10_000, 600_000), voltageV: 3.8, currentA: 0 }];
  for (const p of PULSES) {
    steps.push({ type: 'discharge', timesMs: pulseMs, currentA: -0.001, voltageV: (t) => p.jump - p.b * Math.sqrt(t) });
    const end = p.jump - p.b * Math.sqrt(pulseMs[pulseMs.length - 1] / 1000);
    steps.push({ type: 'rest', timesMs: every(10_000, 1_800_000), currentA: 0, voltageV: (t) => p.eq + (end - p.eq) * Math.exp(-t / 120) });
  }
  return fixtureDataset(steps, { fileName: 'synthetic_gitt.ndax', activeMassMg: 5 });
}

function analyse(ds: CanonicalPulseDataset) {
  const settings = {
    ...createDefaultPulseAnalysisSettings(),
    material: getMaterialPreset('ncm811'),
    protocolOverride: 'gitt' as const,
    diffusionGeometryMode: 'spherical_particle' as const,
    particleRadiusUm: 5,
  };
  return analyzePulseDataset(ds, settings);
}

describe('single-pulse diagnostic model', () => {
  const ds = syntheticGitt();
  const analysis = analyse(ds);
  const results = analysis.gittResults;

  it('assigns the rows of the rests around a pulse and of the pulse to their segments', () => {
    expect(results.length).toBeGreaterThanOrEqual(2);
    const model = buildSinglePulseModel(ds.rows, results[1])!;
    const step = gittPulseStepId(results[1].pulseId);
    expect(step).toBe('step-3');
    const bySegment = (s: string) => model.timeline.filter((p) => p.segment === s).map((p) => p.id);
    const idsOf = (stepId: string) => ds.rows.filter((r) => r.analysisStepId === stepId).map((r) => r.rowId);
    expect(bySegment('pre_rest')).toEqual(idsOf('step-2'));
    expect(bySegment('pulse')).toEqual(idsOf('step-3'));
    expect(bySegment('post_rest')).toEqual(idsOf('step-4'));
    // Minutes from the first pre-rest row: that rest lasts 30 min, the pulse 5 min.
    expect(model.timeline[0].timeMinutes).toBe(0);
    expect(model.pulseStartMinutes).toBeCloseTo(30, 9);
    expect(model.pulseEndMinutes).toBeCloseTo(35, 9);
  });

  it('fits τ¹ᐟ² against voltage with the generating slope and intercept', () => {
    results.slice(0, 2).forEach((r, k) => {
      const model = buildSinglePulseModel(ds.rows, r)!;
      expect(model.fitSlopeVPerSqrtS).toBeCloseTo(-PULSES[k].b, 9);
      expect(model.fitInterceptV).toBeCloseTo(PULSES[k].jump, 9);
      expect(model.fitRSquared).toBeCloseTo(1, 9);
      // The drawn line lies on the generator at both ends.
      const line = model.fitLine!;
      expect(line.startVoltageV).toBeCloseTo(PULSES[k].jump - PULSES[k].b * line.startSqrtTime, 9);
      expect(line.endVoltageV).toBeCloseTo(PULSES[k].jump - PULSES[k].b * line.endSqrtTime, 9);
      // 301 samples including the loaded t = 0 point; τ points only have t > 0.
      expect(model.sqrtTimePoints).toHaveLength(301);
      expect(model.tauVoltagePoints).toHaveLength(300);
      expect(model.tauVoltagePoints.every((p) => p.tauS > 0)).toBe(true);
      expect(model.fitPointCount).toBe(model.sqrtTimePoints.filter((p) => p.inFitWindow).length);
      expect(model.fitPointCount).toBeGreaterThanOrEqual(2);
      expect(model.sqrtTimePoints.find((p) => p.timeS === 0)!.inFitWindow).toBe(false);
    });
  });

  it('has no model for a pulse id without a GITT step', () => {
    expect(buildSinglePulseModel(ds.rows, { ...results[0], pulseId: 'file:dcr:step-1' })).toBeNull();
    expect(buildSinglePulseModel(ds.rows, { ...results[0], pulseId: 'file:gitt:step-99' })).toBeNull();
  });

  it.each([
    ['3 positive points and no windows fit those 3', [0, 4000, 9000, 16000], 3],
    ['1 positive point gives no fit', [0, 4000], 0],
  ])('%s', (_name, times, fitted) => {
    const short = fixtureDataset([
      { type: 'rest', timesMs: every(10_000, 600_000), voltageV: 3.8, currentA: 0 },
      { type: 'discharge', timesMs: times, currentA: -0.001, voltageV: (t) => 3.79 - 0.004 * Math.sqrt(t) },
      { type: 'rest', timesMs: every(10_000, 600_000), voltageV: 3.785, currentA: 0 },
    ]);
    const result = { ...results[0], pulseId: 'f:gitt:step-1', regressionWindows: [], activeAuxiliarySlopeWindowId: null } as GittPulseResult;
    const model = buildSinglePulseModel(short.rows, result)!;
    expect(model.fitPointCount).toBe(fitted);
    const bundle = buildGittPlotRows(short.rows, [result]);
    if (fitted) {
      expect(model.fitSlopeVPerSqrtS).toBeCloseTo(-0.004, 9);
      expect(model.fitInterceptV).toBeCloseTo(3.79, 9);
      expect(model.fitWindowLabel).toBe('4–16 s');
      expect(bundle.sqrtFitRows.every((r) => r.fitSelectionSource === 'automatic')).toBe(true);
    } else {
      expect(model.fitLine).toBeNull();
      expect(bundle.sqrtFitRows.every((r) => r.fitSelectionSource === null && !r.inAutomaticFitWindow)).toBe(true);
    }
  });

  it('uses a manual window over its own span and marks those rows as manual', () => {
    const manual: RegressionWindowResult = {
      ...results[0].regressionWindows[0],
      windowId: 'manual', windowLabel: 'Manual window', kind: 'fixed_time',
      requestedStartS: 10, requestedEndS: 40, actualStartS: 10, actualEndS: 40,
      uniqueTimePointCount: 31, slopeVPerSqrtS: -0.004, interceptV: 3.79, rSquared: 1, status: 'valid',
    };
    const r = { ...results[0], regressionWindows: [...results[0].regressionWindows, manual] };
    const model = buildSinglePulseModel(ds.rows, r)!;
    expect(model.fitIsManual).toBe(true);
    expect(model.fitWindowLabel).toBe('10–40 s');
    const inWindow = model.sqrtTimePoints.filter((p) => p.inFitWindow).map((p) => p.timeS);
    expect(inWindow[0]).toBe(10);
    expect(inWindow[inWindow.length - 1]).toBe(40);
    expect(inWindow).toHaveLength(31);
    const rows = buildGittPlotRows(ds.rows, [r]).sqrtFitRows;
    expect(rows.filter((x) => x.usedByManual).map((x) => x.timeS)).toEqual(inWindow);
    expect(rows.some((x) => x.inAutomaticFitWindow)).toBe(false);
    expect(rows[0].fitSelectionSource).toBe('manual');
    // The CFx 10 s set is 0 < t ≤ 64 s; the legacy set the first five positive times after the first point.
    expect(rows.filter((x) => x.usedByCfx10s).map((x) => x.timeS)).toEqual(Array.from({ length: 64 }, (_, i) => i + 1));
    expect(rows.filter((x) => x.usedByLegacyFirst5).map((x) => x.timeS)).toEqual([1, 2, 3, 4, 5]);
  });

  it.each([
    [4.9, 64.1, '4.9–64 s'],
    [0.25, 5.1, '0.3–5 s'],
    [1, 25, '1–25 s'],
    [10.5, 20.2, '10.5–20.2 s'],
  ])('labels the window %s–%s as %s', (a, b, text) => expect(fitWindowLabel(a, b)).toBe(text));

  it('reduces a long series while keeping its voltage extremes', () => {
    const long = fixtureDataset([{ type: 'discharge', timesMs: every(100, 999_900), voltageV: (t) => 3.7 + 0.1 * Math.sin(t / 7) + (Math.abs(t - 543.2) < 1e-9 ? -0.5 : 0) }]);
    const kept = reduceVoltagePreserving(long.rows, 900);
    expect(kept.length).toBeLessThanOrEqual(900 + 4);
    const min = Math.min(...long.rows.map((r) => r.voltageV));
    const max = Math.max(...long.rows.map((r) => r.voltageV));
    expect(Math.min(...kept.map((r) => r.voltageV))).toBe(min);
    expect(Math.max(...kept.map((r) => r.voltageV))).toBe(max);
    expect(kept[0]).toBe(long.rows[0]);
    expect(kept[kept.length - 1]).toBe(long.rows[long.rows.length - 1]);
  });
});

describe('GITT plot source and its export sheets', () => {
  const ds = syntheticGitt();
  const analysis = analyse(ds);
  const profile = analysis.gittSequenceProfile!;
  const file = { datasetId: 'd1', fileName: 'synthetic_gitt.ndax', rows: ds.rows, results: analysis.gittResults, sequenceProfile: profile, cfxLit: null };

  it('keeps the response and τ rows of the chosen pulse only, and a WH row per pulse', () => {
    const chosen = chooseDiagnosticPulseId(profile, null, null);
    const source = buildGittPlotSource(file);
    const ids = new Set(source.bundle.pulseResponseRows.map((r) => r.pulseId));
    expect([...ids]).toEqual([chosen]);
    expect(new Set(source.bundle.tauVoltageRows.map((r) => r.pulseId))).toEqual(ids);
    expect(source.bundle.whVoltageRows.map((r) => r.pulseId)).toEqual(analysis.gittResults.map((r) => r.pulseId));
    expect(source.bundle.whVoltageRows.map((r) => r.pulseOrder)).toEqual(profile.pulses.map((p) => p.sourceOrder));
    expect(source.bundle.fullTraceRows).toHaveLength(ds.rows.length);
    // A requested pulse the profile has wins.
    const second = profile.pulses[1].pulseId;
    expect(buildGittPlotSource(file, { requestedPulseId: second }).bundle.pulseResponseRows.every((r) => r.pulseId === second)).toBe(true);
  });

  it('fills the rest–pulse–rest and τ¹ᐟ² sheets, read back from the workbook', async () => {
    const second = profile.pulses[1].pulseId;
    const source = buildGittPlotSource(file, { requestedPulseId: second });
    const data = buildPulseScopeReportData({
      scope: 'gitt', overviewEntries: [], dcrFiles: [], gittSources: [source], manifestEntries: [],
      dcrOptions: { trimInitialRest: true, xMode: 'auto', metricKey: null, yMode: 'ohm' }, gittOptions: {}, exportedAtIso: 't',
    });
    const path = tempPath('gitt.xlsx');
    writeFileSync(path, new Uint8Array(await (await createXlsxWorkbook(buildScopeWorkbookSheets(data))).arrayBuffer()));
    const script = `
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
print(json.dumps({n: [list(r) for r in wb[n].iter_rows(values_only=True)] for n in ["GITT 静置-脉冲-静置", "GITT τ-电压"]}))
`;
    const book = JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, path], { encoding: 'utf8', maxBuffer: 1 << 26 }));
    const response = book['GITT 静置-脉冲-静置'] as (number | null)[][];
    const tau = book['GITT τ-电压'] as (number | null)[][];
    expect(response[0]).toEqual(['synthetic_gitt.ndax | Time / min', 'synthetic_gitt.ndax | Voltage / V']);
    expect(tau[0]).toEqual(['synthetic_gitt.ndax | τ¹ᐟ² / s¹ᐟ²', 'synthetic_gitt.ndax | Voltage / V']);
    // 181 + 301 + 181 rows of the three steps around pulse 2, then 300 τ points on E = E_jump − b·√τ.
    expect(response).toHaveLength(1 + 181 + 301 + 181);
    // The pre-rest of pulse 2 starts where pulse 1 ended.
    expect(response[1][0]).toBe(0);
    expect(response[1][1]).toBeCloseTo(PULSES[0].jump - PULSES[0].b * Math.sqrt(300), 12);
    expect(response[1 + 181][0]).toBeCloseTo(30, 9);
    expect(response[1 + 181][1]).toBeCloseTo(PULSES[1].jump, 12);
    expect(tau).toHaveLength(301);
    for (const [s, v] of tau.slice(1)) expect(v as number).toBeCloseTo(PULSES[1].jump - PULSES[1].b * (s as number), 12);
  });

  it('gives the Origin payload the pulse response and the fit of the chosen pulse', () => {
    const source = buildGittPlotSource(file);
    const [sample] = buildPulseOriginPayload({ scope: 'gitt', stylePreset: 'acs_modern', gittSources: [source], dcrSources: [] }).gitt_samples as Record<string, unknown>[];
    const k = profile.pulses.findIndex((p) => p.pulseId === chooseDiagnosticPulseId(profile, null, null));
    expect(sample.pulse_order).toBe(profile.pulses[k].sourceOrder);
    const fitS = sample.tau_fit_sqrt_s as number[];
    const fitV = sample.tau_fit_voltage_v as number[];
    expect(fitS.length).toBeGreaterThanOrEqual(2);
    fitS.forEach((s, i) => expect(fitV[i]).toBeCloseTo(PULSES[k].jump - PULSES[k].b * s, 9));
    expect((sample.pulse_response as Record<string, number[]>).pulse_time_min.length).toBe(301);
  });
});

describe('CFx protocol cut-off', () => {
  // Rest, then three discharge pulses each followed by a rest: steps 0 … 6.
  const ds = fixtureDataset([
    { type: 'rest', timesMs: every(60_000, 600_000), voltageV: 2.3, currentA: 0 },
    ...[0, 1, 2].flatMap(() => [
      { type: 'discharge' as const, timesMs: every(10_000, 120_000), currentA: -0.0001, voltageV: 2 },
      { type: 'rest' as const, timesMs: every(60_000, 600_000), currentA: 0, voltageV: 2 },
    ]),
  ]);
  const lit = (stopV: number, medians: number[], polarity: 'charge' | 'discharge' = 'discharge') =>
    ({
      programExecution: {
        allEvents: medians.map((_, k) => ({
          sourcePulseId: `p${k + 1}`,
          sourceOrder: k + 1,
          pulseAnalysisStepId: `step-${2 * k + 1}`,
          postRestAnalysisStepId: `step-${2 * k + 2}`,
          stepPolarity: k === 0 ? polarity : 'discharge',
          program: { stopVoltageV: stopV },
        })),
      },
      comparativeProfile: {
        profile: { comparisonTargetMedianVoltageV: 1.5 },
        pulses: medians.map((m, k) => ({ sourcePulseId: `p${k + 1}`, sourceOrder: k + 1, medianVoltageV: m, polarization: { pulseEndPolarizationV: -0.1 } })),
      },
    }) as unknown as CfxLiterature1200s;
  const lastStep = (rows: readonly { analysisStepId: string }[]) => rows[rows.length - 1].analysisStepId;

  it.each([
    ['a 1.5 V stop cuts after the rest of the first pulse below 1.5 V', lit(1.5, [1.8, 1.45, 1.3]), 'step-4'],
    ['a lower stop voltage is the threshold', lit(1.4, [1.8, 1.45, 1.3]), 'step-6'],
    ['no pulse below the threshold keeps every row', lit(1.5, [1.8, 1.7, 1.6]), 'step-6'],
    ['a charge pulse keeps every row', lit(1.5, [1.8, 1.45, 1.3], 'charge'), 'step-6'],
  ])('%s', (_name, cfx, step) => {
    const kept = cfxProtocolRows(ds.rows, cfx);
    expect(lastStep(kept)).toBe(step);
    expect(kept).toEqual(ds.rows.slice(0, kept.length));
  });
});
