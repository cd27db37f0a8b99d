import { describe, expect, it } from 'vitest';
import { workerPoolLimit } from '../canonical/normalizeRequests';
import type { CanonicalPulseDataset } from '../canonical/types';
import { buildRecipePlan, createDefaultPulseRecipe, type PulseRecipe } from '../science/recipe';
import { classifyPulseDataset } from '../science/classification';
import { getDemoScenario, listDemoScenarios } from '../demo/demoScenarios';
import { normalizeCyclerFile } from '../canonical/normalize';
import type { PulseDatasetEntry } from '../project/projectTypes';
import {
  analysisKindOf,
  archiveRecipe,
  collectImportResults,
  colourDatasets,
  DISPLAY_COLORS,
  mergeRecipeForImport,
  nextDisplayColor,
  releaseDemoRecipe,
  removeFromState,
  undoRemoval,
} from './fileManager';
import { callProjectWorker, runNormalizePool, type ImportFile, type ProjectWorkerLike } from './workerCalls';

function fakeCanonical(hash: string, fileName = 'x.ndax', remark: string | null = null): CanonicalPulseDataset {
  return {
    rows: [{ sourceFileId: fileName } as CanonicalPulseDataset['rows'][number]],
    metadata: { remark, activeMassMg: null } as CanonicalPulseDataset['metadata'],
    sourceFileHash: hash,
    canonicalDatasetHash: 'c' + hash,
    normalizationReceiptHash: 'r',
    warnings: [],
  };
}
function entry(id: string, fileName = id + '.ndax', remark: string | null = null): PulseDatasetEntry {
  return { id, fileName, fileSize: 1, importedAtIso: '', canonical: fakeCanonical(id, fileName, remark) };
}
function file(name: string, content = name): ImportFile {
  const bytes = new TextEncoder().encode(content);
  return { name, size: bytes.length, bytes: async () => bytes };
}

describe('normalization pool', () => {
  /** Workers that answer after a delay that shrinks with the file index, so later files finish first. */
  function fakeWorkers() {
    let created = 0;
    let live = 0;
    let maxLive = 0;
    const factory = () => {
      created++;
      live++;
      maxLive = Math.max(maxLive, live);
      const w = {
        onmessage: null as ((e: MessageEvent) => void) | null,
        onerror: null,
        onmessageerror: null,
        postMessage(req: { requestId: string; fileName: string; bytes: Uint8Array }) {
          const index = Number(req.requestId.split(':')[0]);
          const text = new TextDecoder().decode(req.bytes);
          setTimeout(() => {
            const reply = text.startsWith('bad')
              ? { requestId: req.requestId, canonical: null, error: 'neware_ndc_truncated:offset=3' }
              : { requestId: req.requestId, canonical: fakeCanonical(text), error: null };
            w.onmessage?.({ data: reply } as MessageEvent);
          }, 20 - index);
        },
        terminate() {
          live--;
        },
      };
      return w as unknown as Worker;
    };
    return { factory, stats: () => ({ created, maxLive, live }) };
  }

  it.each([
    [10, 8, 4],
    [2, 8, 2],
    [1, 8, 1],
    [5, undefined, 2],
  ])('%i files with %s processors use %i workers and keep input order', async (n, cores, workers) => {
    const { factory, stats } = fakeWorkers();
    const files = Array.from({ length: n }, (_, i) => file(`f${i}.csv`, `h${i}`));
    const results = await runNormalizePool({ files, maxConcurrency: workerPoolLimit(cores ?? 4), createWorker: factory });
    expect(results.map((r) => (r.status === 'ok' ? r.canonical.sourceFileHash : r.status))).toEqual(files.map((_, i) => `h${i}`));
    expect(stats().maxLive).toBe(workers);
    expect(stats().live).toBe(0);
  });

  it('reports each supported file as it is sent, counting the files already finished', async () => {
    const { factory } = fakeWorkers();
    const files = [file('f0.csv', 'h0'), file('notes.dat'), file('f1.csv', 'h1'), file('f2.csv', 'h2')];
    const calls: [number, number, number, string][] = [];
    await runNormalizePool({ files, maxConcurrency: 2, createWorker: factory, onProgress: (...args) => void calls.push(args) });
    // Two workers take the first two files at once; the third goes out after one of them finished.
    expect(calls).toEqual([
      [1, 3, 2, 'f0.csv'],
      [1, 3, 2, 'f1.csv'],
      [2, 3, 2, 'f2.csv'],
    ]);
  });

  it('reports unsupported names, failures and duplicates without stopping the batch', async () => {
    const { factory } = fakeWorkers();
    const files = [file('a.ndax', 'h1'), file('data.dat'), file('b.ndax', 'bad'), file('c.ndax', 'h1'), file('d.ndax', 'h2')];
    const results = await runNormalizePool({ files, maxConcurrency: 2, createWorker: factory });
    const { entries, messages } = collectImportResults(results, [], '2026-12-01T00:00:00.000Z');
    expect(entries.map((e) => [e.fileName, e.displayColor])).toEqual([['a.ndax', DISPLAY_COLORS[0]], ['d.ndax', DISPLAY_COLORS[1]]]);
    expect(messages[0]).toBe('data.dat：目前仅支持 .ndax / .ndc / .cex / .mpt / .csv / .txt / .tsv / .xlsx 脉冲数据。');
    expect(messages[1]).toMatch(/^b\.ndax：/);
    expect(messages[2]).toBe('c.ndax：已存在相同内容的文件，已跳过重复导入。');
    // A file already loaded is a duplicate too.
    expect(collectImportResults(results.slice(0, 1), [entries[0]], '').messages).toEqual(['a.ndax：已存在相同内容的文件，已跳过重复导入。']);
  });
});

describe('project worker call', () => {
  function worker(respond: (w: ProjectWorkerLike) => void) {
    let terminated = 0;
    const w: ProjectWorkerLike = {
      onmessage: null,
      onerror: null,
      onmessageerror: null,
      postMessage: () => queueMicrotask(() => respond(w)),
      terminate: () => void terminated++,
    };
    return { create: () => w, terminated: () => terminated };
  }
  it.each([
    [(w: ProjectWorkerLike) => w.onmessage?.({ data: { result: null, error: 'project_archive_manifest_invalid' } }), 'project_archive_manifest_invalid'],
    [(w: ProjectWorkerLike) => w.onmessage?.({ data: { result: null, error: null } }), 'project_worker_failed'],
    [(w: ProjectWorkerLike) => w.onerror?.({}), 'project_worker_failed'],
    [(w: ProjectWorkerLike) => w.onmessageerror?.({}), 'project_worker_message_decode_failed'],
  ])('rejects %#', async (respond, message) => {
    const { create, terminated } = worker(respond);
    await expect(callProjectWorker({ action: 'open', file: new Blob([]) }, create)).rejects.toThrow(message);
    expect(terminated()).toBe(1);
  });
});

describe('display colours', () => {
  it('takes the first free colour, then golden-angle hues', () => {
    expect(nextDisplayColor(new Set([DISPLAY_COLORS[0], DISPLAY_COLORS[2]]))).toBe(DISPLAY_COLORS[1]);
    expect(nextDisplayColor(new Set(DISPLAY_COLORS))).toBe('hsl(1650.096 65% 70%)');
    const coloured = colourDatasets([entry('a'), { ...entry('b'), displayColor: DISPLAY_COLORS[0] }, entry('c')]);
    expect(coloured.map((d) => d.displayColor)).toEqual([DISPLAY_COLORS[1], DISPLAY_COLORS[0], DISPLAY_COLORS[2]]);
  });
});

describe('removal with undo', () => {
  it('selects the first remaining file and undo restores positions and selections', () => {
    const ds = [entry('a'), entry('b'), entry('c')];
    const recipe: PulseRecipe = {
      ...createDefaultPulseRecipe(),
      defaultMaterialProfileId: 'lfp',
      datasetSelectionsBySourceFileHash: { b: { materialConfirmation: null, selectedActiveMassSourceId: null, activeMassOverrideMg: 3, soc: null } },
    };
    const state = { datasets: ds, recipe, analysisRecipe: recipe, socBases: { b: { qrefAh: 1, initialSocPct: 50 } }, selectedId: 'b' };
    const { next, undo } = removeFromState(state, new Set(['b']));
    expect(next.datasets.map((d) => d.id)).toEqual(['a', 'c']);
    expect(next.selectedId).toBe('a');
    expect(next.recipe.datasetSelectionsBySourceFileHash).toEqual({});
    expect(next.socBases).toEqual({});
    const restored = undoRemoval({ ...next, selectedId: 'c' }, undo);
    expect(restored.datasets.map((d) => d.id)).toEqual(['a', 'b', 'c']);
    expect(restored.selectedId).toBe('c');
    expect(restored.recipe.datasetSelectionsBySourceFileHash.b.activeMassOverrideMg).toBe(3);
    expect(restored.socBases.b.initialSocPct).toBe(50);
    const all = removeFromState(state, new Set(['a', 'b', 'c']));
    expect(all.next.recipe.defaultMaterialProfileId).toBeUndefined();
    expect(undoRemoval(all.next, all.undo).recipe.defaultMaterialProfileId).toBe('lfp');
  });
});

describe('archive recipe', () => {
  it('cleans non-positive quantities and writes only valid DCR SOC bases', () => {
    const recipe: PulseRecipe = {
      ...createDefaultPulseRecipe(),
      electrodeDiameterMm: 0,
      datasetSelectionsBySourceFileHash: {
        a: { materialConfirmation: null, selectedActiveMassSourceId: null, activeMassOverrideMg: -1, soc: null, dcrSocBasis: { qrefAh: 1, initialSocPct: 10 } },
      },
    };
    const r = archiveRecipe(recipe, [entry('a'), entry('b')], { a: { qrefAh: 2, initialSocPct: 120 }, b: { qrefAh: 2, initialSocPct: 80 } });
    expect(r.electrodeDiameterMm).toBeNull();
    expect(r.datasetSelectionsBySourceFileHash.a.activeMassOverrideMg).toBeNull();
    expect(r.datasetSelectionsBySourceFileHash.a.dcrSocBasis).toBeUndefined();
    expect(r.datasetSelectionsBySourceFileHash.b.dcrSocBasis).toEqual({ qrefAh: 2, initialSocPct: 80 });
  });
});

describe('recipe merge on import', () => {
  const gitt = () => 'gitt';
  it('applies one detected material project-wide on the first import and turns per-file on a mixed later import', () => {
    const lfp = [entry('a', 'LFP-gitt-1.ndax'), entry('b', 'LFP-gitt-2.ndax')];
    const first = mergeRecipeForImport({ ...createDefaultPulseRecipe(), cfxSystem: true }, lfp, lfp, true, gitt);
    expect(first.cfxSystem).toBeNull();
    expect(first.defaultMaterialProfileId).toBeUndefined();
    expect(first.datasetSelectionsBySourceFileHash).toEqual({});
    const withDefault = { ...first, defaultMaterialProfileId: 'lfp' };
    const ncm = entry('n', 'NCM811-gitt.ndax');
    const later = mergeRecipeForImport(withDefault, [...lfp, ncm], [ncm], false, gitt);
    expect(later.defaultMaterialProfileId).toBeUndefined();
    expect(later.datasetSelectionsBySourceFileHash.a.materialConfirmation).toEqual({ profileId: 'lfp', confidence: 'confirmed', evidence: ['preserved_before_mixed_import'] });
    expect(later.datasetSelectionsBySourceFileHash.n.geometry).toBeDefined();
    expect(mergeRecipeForImport(withDefault, [...lfp, entry('c', 'LFP-3.ndax')], [entry('c', 'LFP-3.ndax')], false, gitt)).toBe(withDefault);
  });

  it('leaves a demo DCR recipe unchanged for a later DCR import', () => {
    const demo = getDemoScenario('coin_single_pulse_dcir')!;
    const r = demo.recommendedRecipe;
    expect(mergeRecipeForImport(r, [], [entry('z')], false, () => 'dcr')).toBe(r);
  }, 60_000);
});

describe('a demonstration\'s recipe and the user\'s next import', () => {
  // A user's GITT table: the LFP demonstration's rows written out as a plain cycler table, with no
  // mass, radius or geometry of its own; only its name names a material.
  const rows = getDemoScenario('lfp_two_phase_gitt')!.dataset.canonical.rows;
  const gittTable = (fileName: string): PulseDatasetEntry => {
    const lines = ['Time(s),Voltage(V),Current(mA),Step Type'];
    for (const r of rows) lines.push(`${r.elapsedTimeS},${r.voltageV.toFixed(5)},${(r.currentA * 1000).toFixed(4)},${r.vendorStepType}`);
    const canonical = normalizeCyclerFile(new TextEncoder().encode(lines.join('\n')), fileName);
    return { id: canonical.sourceFileHash, fileName, fileSize: 1, importedAtIso: '', canonical };
  };
  const planOf = (d: PulseDatasetEntry, recipe: PulseRecipe) =>
    buildRecipePlan(d.canonical, classifyPulseDataset(d.canonical, { protocolOverride: recipe.protocolOverride }), recipe);
  // What a fresh session gives a file: the default recipe, the file as the first import.
  const fresh = createDefaultPulseRecipe();
  const freshPlan = (d: PulseDatasetEntry) => planOf(d, mergeRecipeForImport(fresh, [d], [d], true));
  const userFiles = ['NCM811_B7_gitt.csv', 'LFP_B7_gitt.csv', 'graphite_B7_gitt.csv', 'hard_carbon_B7_gitt.csv', 'cell-B7_gitt.csv'].map(gittTable);

  it('in a fresh session a file named after a material asks for what the file does not give', () => {
    const ncm = freshPlan(userFiles[0]);
    expect([ncm.analysisKind, ncm.readyToAnalyze, ncm.resolved.material?.profileId]).toEqual(['gitt', false, 'ncm811']);
    expect(ncm.questions.map((q) => q.id)).toContain('particle_radius_um');
    expect(ncm.resolved.particleRadiusUm).toBeNull();
    // A file naming no material is asked for its material.
    expect(freshPlan(userFiles[4]).questions.map((q) => q.id)).toContain('confirm_material_profile');
  }, 60_000);

  it('after every demonstration, each user file gets the fresh session\'s plan and the demonstration keeps its own', () => {
    for (const demo of listDemoScenarios()) {
      const loaded = [demo.dataset as PulseDatasetEntry];
      const demoPlan = planOf(loaded[0], demo.recommendedRecipe);
      const { recipe: base, released } = releaseDemoRecipe(demo.recommendedRecipe, loaded, fresh);
      expect(released, demo.id).toBe(true);
      for (const file of userFiles) {
        const merged = mergeRecipeForImport(base, [...loaded, file], [file], true);
        const plan = planOf(file, merged);
        const expected = freshPlan(file);
        expect([plan.analysisKind, plan.readyToAnalyze, plan.questions, plan.blocking, plan.resolved], `${demo.id} → ${file.fileName}`).toEqual([
          expected.analysisKind, expected.readyToAnalyze, expected.questions, expected.blocking, expected.resolved,
        ]);
        // The demonstration's own file is analysed as before: same kind, material and geometry.
        const after = planOf(loaded[0], merged);
        expect([after.analysisKind, after.readyToAnalyze, after.resolved.material?.profileId, after.resolved.particleRadiusUm, after.resolved.diffusionGeometryMode, after.resolved.electrodeDiameterCm], demo.id).toEqual([
          demoPlan.analysisKind, demoPlan.readyToAnalyze, demoPlan.resolved.material?.profileId, demoPlan.resolved.particleRadiusUm, demoPlan.resolved.diffusionGeometryMode, demoPlan.resolved.electrodeDiameterCm,
        ]);
      }
    }
  }, 180_000);

  it('leaves the recipe alone once the project holds a file of the user', () => {
    const demo = getDemoScenario('coin_single_pulse_dcir')!;
    const mixed = [demo.dataset as PulseDatasetEntry, userFiles[4]];
    expect(releaseDemoRecipe(demo.recommendedRecipe, mixed, fresh)).toEqual({ recipe: demo.recommendedRecipe, released: false });
    expect(releaseDemoRecipe(demo.recommendedRecipe, [], fresh).released).toBe(false);
  }, 60_000);
});

describe('analysis kind of a dataset', () => {
  it('answers what classification answers under each protocol override, asked in any order and again', () => {
    const gitt = getDemoScenario('lfp_two_phase_gitt')!.dataset.canonical;
    const dcr = getDemoScenario('coin_single_pulse_dcir')!.dataset.canonical;
    const asks: Array<[CanonicalPulseDataset, string | undefined]> = [
      [gitt, undefined],
      [gitt, 'dcr'],
      [gitt, 'auto'],
      [dcr, 'gitt'],
      [dcr, undefined],
      [gitt, 'dcr'],
      [dcr, 'hppc'],
      [dcr, 'gitt'],
    ];
    const kinds = asks.map(([d, o]) => analysisKindOf(d, o));
    expect(kinds).toEqual(asks.map(([d, o]) => classifyPulseDataset(d, { protocolOverride: o }).analysisKind));
    // The overrides do change the answer here, so a kind kept under the wrong override would show.
    expect(new Set(kinds.filter((_, i) => asks[i][0] === gitt)).size).toBeGreaterThan(1);
    expect(kinds[0]).toBe('gitt');
  }, 60_000);
});
