import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { Worker } from 'node:worker_threads';
import { afterAll, describe, expect, it, vi } from 'vitest';
import { canonicalJsonStringify } from '../../shell/canonicalJson';
import { computeAnalysisInputHash, computeScientificResultHash } from '../../shell/reproHashes';
import { bundleModules, removeTempFiles, writeTemp, nodeWorkerScript } from '../../shell/testSupport/bundle';
import { buildDcirDemoDataset, buildGittDemoDataset, GITT_DEMOS } from '../demo/demoDatasets';
import { getDemoScenario, listDemoScenarios } from '../demo/demoScenarios';
import type { CanonicalPulseDataset, CanonicalRow } from '../canonical/types';
import { holdsRowViews, KEYS, packRows, rowsForPage } from '../canonical/rowTransfer';
import { analyzePulseDataset, computePulseAnalysisIdentity, type PulseAnalysisResult } from './analysis';
import { handleAnalysisRequest, type AnalysisRequest } from './analysisRequests';
import { PulseAnalysisRunner, planAnalysisEntries } from './analysisQueue';
import { createDefaultPulseAnalysisSettings, type PulseAnalysisSettings } from './analysisSettings';
import { getMaterialPreset } from '../canonical/materialPresets';
import { buildCfxDataset } from './cfxFixture';

// Whole demonstration files are built and analysed here: generous limits, so a busy machine slows them without failing them.
vi.setConfig({ testTimeout: 180_000 });

afterAll(removeTempFiles);

const sha = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');

/** The demonstration's recommended recipe resolved into settings. */
function demoSettings(id: string): { dataset: CanonicalPulseDataset; settings: PulseAnalysisSettings } {
  const s = getDemoScenario(id)!;
  const [entry] = planAnalysisEntries([s.dataset], createDefaultPulseAnalysisSettings(), s.recommendedRecipe);
  expect(entry.blockedReasonCodes).toEqual([]);
  return { dataset: s.dataset.canonical, settings: entry.resolvedSettings! };
}

describe('analysis of the demonstration catalogue', () => {
  it('lists six scenarios once, in catalogue order, and answers null for an unknown id', () => {
    const list = listDemoScenarios();
    expect(list.map((s) => s.id)).toEqual([
      'ncm811_half_cell_gitt',
      'lfp_two_phase_gitt',
      'graphite_anode_gitt',
      'na_hard_carbon_gitt',
      'coin_single_pulse_dcir',
      'full_cell_hppc',
    ]);
    expect(listDemoScenarios()[0]).toBe(list[0]);
    expect(list.map((s) => s.dataset.canonical.rows.length)).toEqual([1711, 949, 1245, 949, 235, 668]);
    expect(list[5].socBasis).toEqual({ qrefAh: 2.5, initialSocPct: 100 });
    expect(getDemoScenario('nope')).toBeNull();
  });

  it('recovers every generating D through the recommended recipes', () => {
    for (const def of GITT_DEMOS) {
      const { dataset, settings } = demoSettings(def.scenarioId);
      const result = analyzePulseDataset(dataset, settings);
      const targets = def.series.flatMap((s) => s.diffusionCm2PerS);
      expect(result.gittResults.map((r) => r.pulseId.split(':').pop())).toEqual(targets.map((_, k) => `gitt-pulse-${k + 1}`));
      result.gittResults.forEach((r, k) => expect(Math.abs((r.metricValueCm2PerS as number) / targets[k] - 1)).toBeLessThanOrEqual(1e-9));
      expect(result.versions.algorithmId).toBe('WH_MULTI_CHEM_MANUAL_ENDPOINT');
      expect(result.counts.total).toBe(targets.length);
      expect(result.gittSequenceProfile?.summary.totalPulseCount).toBe(targets.length);
    }
  });

  it('gives the DCR demonstrations 40 and 160 metric results', () => {
    const dcir = demoSettings('coin_single_pulse_dcir');
    const hppc = demoSettings('full_cell_hppc');
    const a = analyzePulseDataset(dcir.dataset, dcir.settings);
    const b = analyzePulseDataset(hppc.dataset, hppc.settings);
    expect([a.dcrResults.length, b.dcrResults.length]).toEqual([40, 160]);
    expect(b.counts.notComputable).toBe(b.dcrResults.filter((r) => r.calculationState === 'not_computable').length);
    expect(a.versions.materialPresetId).toBe('NOT_APPLICABLE');
    expect(a.socTrajectory).toBeNull();
  });
});

describe('analysis identity', () => {
  it('rebuilds to the same three hashes, and a new application version changes none of them', () => {
    const fresh = () => {
      const ds = buildGittDemoDataset(GITT_DEMOS[1]).canonical;
      const { settings } = demoSettings('lfp_two_phase_gitt');
      return { ds, settings };
    };
    const one = fresh();
    const two = fresh();
    const a = analyzePulseDataset(one.ds, one.settings);
    const b = analyzePulseDataset(two.ds, two.settings);
    const c = analyzePulseDataset(two.ds, two.settings, { appVersion: '9.9.9', buildCommit: 'other' });
    for (const r of [b, c]) {
      expect([r.configHash, r.analysisInputHash, r.resultHash]).toEqual([a.configHash, a.analysisInputHash, a.resultHash]);
    }
    expect(c.versions.appVersion).toBe('9.9.9');
    expect(a.versions.appVersion).not.toBe('9.9.9');
    // The result digest is the canonical digest of the tagged result object.
    expect(a.resultHash).toBe(
      computeScientificResultHash({
        schema: 'workbench-result-v1',
        analysisInputHash: a.analysisInputHash,
        classification: a.classification,
        dcrResults: a.dcrResults,
        gittResults: a.gittResults,
        cfxLiterature1200s: null,
        activeMassProvenance: a.activeMassProvenance,
        socTrajectory: a.socTrajectory,
        gittSequenceProfile: a.gittSequenceProfile,
      }),
    );
  });

  it('answers not_requested with zero counts for an unknown dataset', () => {
    const base = buildGittDemoDataset(GITT_DEMOS[0]).canonical;
    const charge = base.rows.filter((r) => r.analysisStepId === 'gitt-pulse-1');
    const ds: CanonicalPulseDataset = { ...base, rows: charge.map((r) => ({ ...r, sourceFileId: 'plain.ndax' })), metadata: { ...base.metadata, remark: null, programSteps: [] } };
    const r = analyzePulseDataset(ds, createDefaultPulseAnalysisSettings());
    expect(r.classification.analysisKind).toBe('unknown');
    expect(r.counts).toEqual({ total: 0, valid: 0, review: 0, rejected: 0, notComputable: 0 });
    expect([r.dcrResults, r.gittResults, r.cfxLiterature1200s, r.gittSequenceProfile, r.activeMassProvenance, r.socTrajectory]).toEqual([[], [], null, null, null, null]);
    expect([r.versions.algorithmId, r.versions.qcPolicyId, r.versions.materialPresetId]).toEqual(['NOT_REQUESTED', 'NOT_REQUESTED', 'NOT_APPLICABLE']);
    // Independent digest of the configuration record.
    expect(r.configHash).toBe(
      sha('{"config":{"analysis":"not_requested","analysisKind":"unknown","schema":"workbench-analysis-config-v4"},"schema":"analysis-config-v1"}'),
    );
  });

  it('turns a NaN in the settings into an error reply, not a crash', () => {
    const { dataset, settings } = demoSettings('ncm811_half_cell_gitt');
    const reply = handleAnalysisRequest({ requestId: 'r1', dataset, settings: { ...settings, electrodeDiameterCm: NaN } });
    expect(reply).toEqual({ requestId: 'r1', analysis: null, error: 'Canonical JSON does not permit NaN or Infinity' });
  });

  it('leaves program context out of a plain CFx 1200 s analysis and puts it in with two coated sides', () => {
    const ds = buildCfxDataset();
    const settings = { ...createDefaultPulseAnalysisSettings(), electrodeDiameterCm: 1.2 };
    const plain = computePulseAnalysisIdentity(ds, settings);
    expect(plain.classification.vendorProfileId).toBe('neware-bts8-gitt-1200s-v1');
    expect(plain.analysisInputHash).toBe(computeAnalysisInputHash(ds.canonicalDatasetHash, plain.configHash, plain.versions as never));
    const sides = computePulseAnalysisIdentity(ds, { ...settings, coatedSides: 2 });
    const context = { remark: ds.metadata.remark, programSteps: ds.metadata.programSteps, fileNameHints: ['gitt'] };
    expect(sides.analysisInputHash).toBe(computeAnalysisInputHash(ds.canonicalDatasetHash, sides.configHash, sides.versions as never, context));
    expect(sides.configHash).not.toBe(plain.configHash);
  });

  it('hashes the sequence profile of a non-CFx analysis only', () => {
    const cfx = analyzePulseDataset(buildCfxDataset(), createDefaultPulseAnalysisSettings());
    expect(cfx.cfxLiterature1200s).not.toBeNull();
    expect(cfx.gittSequenceProfile).not.toBeNull();
    expect(cfx.resultHash).toBe(
      computeScientificResultHash({
        schema: 'workbench-result-v1',
        analysisInputHash: cfx.analysisInputHash,
        classification: cfx.classification,
        dcrResults: [],
        gittResults: cfx.gittResults,
        cfxLiterature1200s: cfx.cfxLiterature1200s,
        activeMassProvenance: cfx.activeMassProvenance,
        socTrajectory: cfx.socTrajectory,
      }),
    );
  });

  it('applies a numeric current resolution to every event and otherwise keeps the file evidence', () => {
    const { dataset, settings } = demoSettings('coin_single_pulse_dcir');
    const own = analyzePulseDataset(dataset, settings);
    expect(own.dcrResults.every((r) => r.qcCodes.includes('current_resolution_inferred_from_record_storage'))).toBe(true);
    const forced = analyzePulseDataset(dataset, { ...settings, currentResolutionA: 1e-6 });
    expect(forced.dcrResults.every((r) => r.qcCodes.includes('current_resolution_advanced_override'))).toBe(true);
    expect(forced.configHash).not.toBe(own.configHash);
  });

  it('analyses every rest–pulse–rest triple under a GITT override when no GITT pulse is found', () => {
    const ds = buildDcirDemoDataset().canonical;
    const settings: PulseAnalysisSettings = { ...createDefaultPulseAnalysisSettings(), material: getMaterialPreset('ncm811'), protocolOverride: 'gitt' };
    const r = analyzePulseDataset(ds, settings);
    expect(r.classification.analysisKind).toBe('gitt');
    // Five pulses between their rests and four conditioning steps between a post- and a pre-rest.
    expect(r.gittResults).toHaveLength(9);
  });

  it('gives spherical events without a recipe area a zero diameter, and a massless file no Qref', () => {
    const base = buildGittDemoDataset(GITT_DEMOS[0]).canonical;
    const ds = { ...base, metadata: { ...base.metadata, activeMassMg: null } };
    const settings: PulseAnalysisSettings = {
      ...createDefaultPulseAnalysisSettings(),
      material: getMaterialPreset('ncm811'),
      diffusionGeometryMode: 'spherical_particle',
      particleRadiusUm: 10,
      recipeElectrodeAreaCm2: null,
    };
    const r = analyzePulseDataset(ds, settings);
    expect(r.gittResults[0].singleFaceAreaCm2).toBeNull();
    expect(r.activeMassProvenance).toEqual({ activeMassG: null, sourceId: null, resolution: 'unavailable' });
    expect(r.socTrajectory?.qcCodes).toContain('qref_invalid');
    expect(Math.abs((r.gittResults[0].metricValueCm2PerS as number) / 1.1e-11 - 1)).toBeLessThan(1e-9);
  });
});

describe('identity across threads and time zones', () => {
  const digests = (r: PulseAnalysisResult | null) => (r ? [r.configHash, r.analysisInputHash, r.resultHash] : null);

  it('a worker running the worker entry gives the main thread hashes', async () => {
    const shim = await nodeWorkerScript('workers/pulseAnalysis.worker.ts');
    const worker = new Worker(shim);
    try {
      for (const id of ['lfp_two_phase_gitt', 'coin_single_pulse_dcir']) {
        const { dataset, settings } = demoSettings(id);
        const request = { requestId: computePulseAnalysisIdentity(dataset, settings).analysisInputHash, dataset, settings };
        const reply = (await new Promise((resolve) => {
          worker.once('message', resolve);
          worker.postMessage(request);
        })) as { requestId: string; analysis: PulseAnalysisResult | null; error: string | null };
        expect(reply.error).toBeNull();
        expect(reply.requestId).toBe(request.requestId);
        expect(digests(reply.analysis)).toEqual(digests(handleAnalysisRequest(request).analysis));
        expect(reply.analysis?.analysisInputHash).toBe(request.requestId);
      }
    } finally {
      await worker.terminate();
    }
  }, 60_000);

  it("rows the page reads through views (a large file's) give the same analysis there, in the worker entry and through the queue", async () => {
    const shim = await nodeWorkerScript('workers/pulseAnalysis.worker.ts');
    const worker = new Worker(shim);
    try {
      for (const scenario of listDemoScenarios()) {
        const { dataset, settings } = demoSettings(scenario.id);
        // The rows as a reader writes them, packed, and read back as views.
        const rows = dataset.rows.map((r) => Object.fromEntries(KEYS.map((k) => [k, (r as unknown as Record<string, unknown>)[k]])) as unknown as CanonicalRow);
        const viewed: CanonicalPulseDataset = { ...dataset, rows: await rowsForPage(packRows(rows)!, 0) };
        expect(holdsRowViews(viewed.rows)).toBe(true);
        const truth = analyzePulseDataset(dataset, settings);
        expect(analyzePulseDataset(viewed, settings), scenario.id).toEqual(truth);
        const requestId = computePulseAnalysisIdentity(dataset, settings).analysisInputHash;
        // What the queue posts for such a dataset: the rows packed beside it.
        const posted: unknown[] = [];
        const runner = new PulseAnalysisRunner({
          logicalProcessors: 2,
          createWorker: () => ({ onmessage: null, onerror: null, postMessage: (m: unknown) => posted.push(m), terminate: () => {} }),
        });
        const [entry] = planAnalysisEntries([{ ...scenario.dataset, canonical: viewed }], createDefaultPulseAnalysisSettings(), scenario.recommendedRecipe);
        runner.run([entry], false);
        const sent = structuredClone(posted[0]) as AnalysisRequest;
        expect(sent.dataset.rows).toEqual([]);
        expect(sent.requestId).toBe(requestId);
        const reply = (await new Promise((resolve) => {
          worker.once('message', resolve);
          worker.postMessage(sent);
        })) as { analysis: PulseAnalysisResult | null; error: string | null };
        expect(reply.error).toBeNull();
        expect(digests(reply.analysis), scenario.id).toEqual(digests(truth));
      }
    } finally {
      await worker.terminate();
    }
  }, 120_000);

  it('the same analysis under TZ=UTC and TZ=Asia/Shanghai gives the same hashes', async () => {
    const lib = writeTemp(
      'lib.mjs',
      await bundleModules(['pulse/demo/demoScenarios.ts', 'pulse/science/analysisQueue.ts', 'pulse/science/analysisSettings.ts', 'pulse/science/analysis.ts']),
    );
    const script = writeTemp(
      'tz.mjs',
      `import * as m from ${JSON.stringify(lib)};
       const out = {};
       for (const s of m.listDemoScenarios()) {
         const [e] = m.planAnalysisEntries([s.dataset], m.createDefaultPulseAnalysisSettings(), s.recommendedRecipe);
         const r = m.analyzePulseDataset(s.dataset.canonical, e.resolvedSettings);
         out[s.id] = [r.configHash, r.analysisInputHash, r.resultHash];
       }
       console.log(JSON.stringify({ offset: new Date(2024, 6, 1).getTimezoneOffset(), out }));`,
    );
    const runIn = (tz: string) => JSON.parse(execFileSync(process.execPath, [script], { env: { ...process.env, TZ: tz }, encoding: 'utf8' }));
    const utc = runIn('UTC');
    const shanghai = runIn('Asia/Shanghai');
    expect(shanghai.offset).not.toBe(utc.offset);
    expect(shanghai.out).toEqual(utc.out);
    for (const s of listDemoScenarios()) {
      const [e] = planAnalysisEntries([s.dataset], createDefaultPulseAnalysisSettings(), s.recommendedRecipe);
      const r = analyzePulseDataset(s.dataset.canonical, e.resolvedSettings!);
      expect(utc.out[s.id]).toEqual([r.configHash, r.analysisInputHash, r.resultHash]);
    }
  }, 120_000);
});

describe('canonical text of a hashed result', () => {
  it('holds no non-finite number and no undefined member', () => {
    const { dataset, settings } = demoSettings('graphite_anode_gitt');
    const r = analyzePulseDataset(dataset, settings);
    expect(() => canonicalJsonStringify(r)).not.toThrow();
  });
});
