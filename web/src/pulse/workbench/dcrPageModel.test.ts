import { describe, expect, it } from 'vitest';
import { getDemoScenario } from '../demo/demoScenarios';
import { DCIR_LEVELS, HPPC_LEVELS } from '../demo/demoDatasets';
import { planAnalysisEntries, type PulseAnalysisEntry } from '../science/analysisQueue';
import { analyzePulseDataset } from '../science/analysis';
import { createDefaultPulseAnalysisSettings } from '../science/analysisSettings';
import type { PulseDatasetEntry } from '../project/projectTypes';
import { dcrFocusOfPointId, resolveAuditFocus } from './auditFocus';
import { buildDcrPageModel, dcrReasonCodes, pointStatusText, type DcrPageInput } from './dcrPageModel';
import { normalizeCyclerFile } from '../canonical/normalize';
import { createDefaultPulseRecipe } from '../science/recipe';
import { readRealFixture } from '../../formats/realFixtures';
import { buildDcrBatchModel, currentDcrMetric, eventPoint } from './viewModel';

function analysed(id: string) {
  const demo = getDemoScenario(id)!;
  const [planned] = planAnalysisEntries([demo.dataset], createDefaultPulseAnalysisSettings(), demo.recommendedRecipe);
  const analysis = analyzePulseDataset(demo.dataset.canonical, planned.resolvedSettings!);
  const entry: PulseAnalysisEntry = { ...planned, analysis, pending: false, error: null };
  return { demo, entry, dataset: demo.dataset as PulseDatasetEntry, analysis };
}

const dcir = analysed('coin_single_pulse_dcir');
const hppc = analysed('full_cell_hppc');

function pageInput(items: (typeof dcir)[], over: Partial<DcrPageInput> = {}): DcrPageInput {
  const model = buildDcrBatchModel(items.map((i) => ({ entry: i.dataset, analysis: i.analysis, socBasis: i.demo.socBasis ?? null })));
  const files = items.map((i) => ({ id: i.dataset.id, fileName: i.dataset.fileName, color: null, rows: i.dataset.canonical.rows, areaCm2: null }));
  return {
    files,
    events: model.events,
    metric: currentDcrMetric('auto', model.events),
    allFiles: true,
    selectedId: null,
    visibleIds: files.map((f) => f.id),
    filter: 'all',
    windowMode: 'full',
    trimInitialRest: true,
    xAxisMode: 'auto',
    yMode: 'ohm',
    ...over,
  };
}

describe('DCR page model', () => {
  it('places the HPPC pulses at their programmed SOC levels, split into charge and discharge series', () => {
    const m = buildDcrPageModel(pageInput([hppc]));
    expect(m.trend.effectiveXMode).toBe('soc');
    const ids = m.trend.series.map((s) => s.id).sort();
    expect(ids).toEqual([`${hppc.dataset.id}:charge`, `${hppc.dataset.id}:discharge`]);
    const dis = m.trend.series.find((s) => s.id.endsWith(':discharge'))!;
    // The demo steps 10 % SOC per level from 100 % with Qref 2.5 Ah: the pre-pulse SOC is the level.
    const xs = dis.points.map((p) => p.x).sort((a, b) => b - a);
    expect(xs).toHaveLength(HPPC_LEVELS.length);
    xs.forEach((x, i) => expect(x).toBeCloseTo(HPPC_LEVELS[i].socPct, 0));
  }, 120_000);

  it('draws one DCIR point per level with the 10 s resistance, and none in ASR mode without an area', () => {
    const m = buildDcrPageModel(pageInput([dcir]));
    const pts = m.trend.series.flatMap((s) => s.points);
    expect(pts).toHaveLength(DCIR_LEVELS.length);
    // Each level's 10 s resistance lies between R0 and R0 + Rct of the demo's circuit.
    pts.forEach((p, i) => {
      expect(p.y).toBeGreaterThan(DCIR_LEVELS[i].r0Ohm);
      expect(p.y).toBeLessThan(DCIR_LEVELS[i].r0Ohm + DCIR_LEVELS[i].rctOhm);
    });
    const asr = buildDcrPageModel(pageInput([dcir], { yMode: 'asr_ohm_cm2' }));
    expect(asr.trend.hasMissingAreaForAsr).toBe(true);
    expect(asr.trend.series.flatMap((s) => s.points).every((p) => !Number.isFinite(p.y))).toBe(true);
    const withArea = pageInput([dcir], { yMode: 'asr_ohm_cm2' });
    const area = buildDcrPageModel({ ...withArea, files: withArea.files.map((f) => ({ ...f, areaCm2: 1.5 })) });
    area.trend.series[0].points.forEach((p, i) => expect(p.y).toBeCloseTo(pts[i].y * 1.5, 9));
  }, 120_000);

  it('filters the pulse list by point state and hides files left out of the all-files view', () => {
    const both = pageInput([dcir, hppc]);
    const all = buildDcrPageModel(both);
    expect(all.listed).toHaveLength(all.summary.eventCount);
    expect(all.summary.usable + all.summary.review + all.summary.missing + all.summary.rejected).toBe(all.summary.eventCount);
    const missing = buildDcrPageModel({ ...both, filter: 'missing' });
    expect(missing.listed.every((l) => (eventPoint(l.event, both.metric.key)?.state ?? 'missing') === 'missing')).toBe(true);
    const onlyHppc = buildDcrPageModel({ ...both, visibleIds: [hppc.dataset.id] });
    expect(new Set(onlyHppc.listed.map((l) => l.file.id))).toEqual(new Set([hppc.dataset.id]));
    expect(onlyHppc.summary.shownVisible).toBe(1);
    // The overview of the pulse region ends at the pulse-zoom end.
    const zoom = buildDcrPageModel({ ...both, windowMode: 'pulse_zoom' });
    for (const s of zoom.overview.series) for (const p of s.points) expect(p.x).toBeLessThanOrEqual(zoom.overview.pulseZoomEndMin + 1e-9);
  }, 120_000);
});

describe('audit focus', () => {
  it('resolves a clicked trend point to its event and metric, and an unknown key to nothing', () => {
    const input = pageInput([dcir]);
    const m = buildDcrPageModel(input);
    const pointId = m.trend.series[0].points[2].id;
    const hit = dcrFocusOfPointId(pointId, input.events)!;
    expect(hit.metricKey).toBe(input.metric.key);
    const resolved = resolveAuditFocus({ eventKey: hit.event.eventKey, metricKey: hit.metricKey }, dcir.entry, input.events);
    expect(resolved.focusedDcrPoint?.point.reportedResistanceOhm).toBe(m.trend.series[0].points[2].y);
    expect(resolved.focusedGittResult).toBeNull();
    expect(resolveAuditFocus({ eventKey: 'nope', metricKey: '10s' }, dcir.entry, input.events).focusedDcrPoint).toBeNull();
  }, 120_000);

  it('resolves a GITT pulse id to its result and sequence pulse', () => {
    const gitt = analysed('ncm811_half_cell_gitt');
    const pulse = gitt.analysis.gittResults[1];
    const r = resolveAuditFocus({ pulseId: pulse.pulseId }, gitt.entry, []);
    expect(r.focusedGittResult).toBe(pulse);
    expect(r.focusedGittUniversalEvent?.pulseProfile?.pulseId).toBe(pulse.pulseId);
    expect(resolveAuditFocus({ pulseId: 'x:gitt:none' }, gitt.entry, []).focusedGittResult).toBeNull();
  }, 120_000);
});

describe('a rejected DCR result in the pulse list', () => {
  // The second pulse of this real Neware file starts from a drifting rest: its resistance is computed
  // and then rejected for baseline drift; every result also carries the two resolution-provenance codes.
  const name = 'TESTCELL0001-Test_Data_Collection_Ndc17.ndax';
  const canonical = normalizeCyclerFile(readRealFixture(`NewareNDA/${name}`), name);
  const dataset: PulseDatasetEntry = { id: 'testcell', fileName: name, fileSize: 1, importedAtIso: '', canonical };
  const [planned] = planAnalysisEntries([dataset], createDefaultPulseAnalysisSettings(), createDefaultPulseRecipe());
  const analysis = analyzePulseDataset(canonical, planned.resolvedSettings!);

  it('reads "拒绝" with its failing finding first, and counts apart from missing points', () => {
    const model = buildDcrBatchModel([{ entry: dataset, analysis }]);
    const metric = currentDcrMetric('auto', model.events);
    const page = buildDcrPageModel({
      files: [{ id: dataset.id, fileName: name, color: null, rows: canonical.rows, areaCm2: null }],
      events: model.events, metric, allFiles: false, selectedId: dataset.id, visibleIds: [dataset.id], filter: 'all',
      windowMode: 'full', trimInitialRest: true, xAxisMode: 'auto', yMode: 'ohm',
    });
    const rows = page.listed.map((l) => [pointStatusText(l.point), dcrReasonCodes(l.point)[0]]);
    expect(rows).toEqual([
      ['已计算 · 有提示', 'current_resolution_inferred_from_record_storage'],
      ['拒绝', 'baseline_voltage_drift'],
    ]);
    expect([page.summary.missing, page.summary.rejected]).toEqual([0, 1]);
  });
});
