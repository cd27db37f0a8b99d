import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CanonicalPulseDataset } from '../canonical/types';
import type { PulseAnalysisEntry } from '../science/analysisQueue';
import { createDefaultPulseAnalysisSettings } from '../science/analysisSettings';
import { buildCfxDataset } from '../science/cfxFixture';
import { classifyPulseDataset } from '../science/classification';
import { buildRecipePlan, createDefaultPulseRecipe, type PulseRecipe } from '../science/recipe';
import { useGittRecipeSetup } from './GittRecipeSetup';
import type { DraftPlan } from './recipeSetup';

afterEach(cleanup);

function variant(fileId: string, hashChar: string): CanonicalPulseDataset {
  const base = buildCfxDataset();
  return { ...base, sourceFileHash: hashChar.repeat(64), rows: base.rows.map((r) => ({ ...r, sourceFileId: fileId })), metadata: { ...base.metadata, remark: null, activeMassMg: null } };
}

const datasets = [variant('NCM811_cell_a', 'a'), variant('LFP_cell_b', 'b')];
const entries: PulseAnalysisEntry[] = datasets.map((d) => {
  const classification = classifyPulseDataset(d, {});
  return {
    loaded: { id: d.sourceFileHash, fileName: `${d.rows[0].sourceFileId}.csv`, fileSize: 10, canonical: d },
    classification,
    recipePlan: buildRecipePlan(d, classification, createDefaultPulseRecipe()),
    cacheKey: null,
    resolvedSettings: null,
    blockedReasonCodes: [],
    analysis: null,
    error: null,
    pending: false,
  } as unknown as PulseAnalysisEntry;
});

interface HarnessProps {
  notify: (message: string, tone?: string, options?: { onAction?: () => void }) => void;
  guard: { current: boolean };
  onRecipe: (r: PulseRecipe) => void;
  commit: () => void;
  habits: boolean[];
}

// The workbench's part in small: the working recipe, draft plans over it, the first file selected.
function Harness({ notify, guard, onRecipe, commit, habits }: HarnessProps) {
  const [recipe, setRecipe] = useState<PulseRecipe>(createDefaultPulseRecipe);
  const [draftText, setDraftText] = useState('');
  onRecipe(recipe);
  const plans: DraftPlan[] = entries.map((entry) => ({ entry, plan: buildRecipePlan(entry.loaded.canonical, entry.classification, recipe) }));
  const blocked = plans.filter((p) => !p.plan.readyToAnalyze);
  const setup = useGittRecipeSetup({
    entries,
    gittPlans: plans,
    blockedPlans: blocked,
    selectedPlan: plans[0],
    selectedEntry: entries[0],
    recipe,
    recipeHasUncommittedChanges: true,
    settings: createDefaultPulseAnalysisSettings(),
    particleDiameterDraft: draftText,
    busy: false,
    referenceQrefAh: null,
    notify: notify as never,
    updateRecipe: (fn, storeHabits = false) => {
      habits.push(storeHabits);
      setRecipe((r) => fn(r));
    },
    commitRecipe: commit,
    updateSettings: () => {},
    setParticleDiameterDraft: setDraftText,
    showPage: () => {},
    selectEntry: () => {},
    captureGuard: () => () => guard.current,
  });
  return (
    <>
      {setup.renderGlobalRecipeConfigBar()}
      {setup.renderGittRecipeSetup({ hideGlobalConfigBar: true })}
    </>
  );
}

function mount() {
  const notify = vi.fn();
  const commit = vi.fn();
  const guard = { current: true };
  const habits: boolean[] = [];
  let recipe = createDefaultPulseRecipe();
  render(<Harness notify={notify} guard={guard} commit={commit} habits={habits} onRecipe={(r) => (recipe = r)} />);
  return { notify, commit, guard, habits, recipe: () => recipe };
}

const materialOf = (r: PulseRecipe, d: CanonicalPulseDataset) =>
  buildRecipePlan(d, classifyPulseDataset(d, {}), r).resolved.material?.profileId ?? null;

describe('GITT recipe setup', () => {
  it('two materials: per-file choice, then apply to all with an undo that respects the project counters', () => {
    const { notify, guard, habits, recipe } = mount();
    const select = screen.getByLabelText('材料体系预设') as HTMLSelectElement;
    expect(select.value).toBe('ncm811');
    expect(screen.getByText('NCM811 · 自动识别（文件名/备注）')).toBeTruthy();

    fireEvent.change(select, { target: { value: 'lco' } });
    expect([materialOf(recipe(), datasets[0]), materialOf(recipe(), datasets[1])]).toEqual(['lco', 'lfp']);
    expect(habits.at(-1)).toBe(false); // a per-file choice is not a habit

    fireEvent.click(screen.getByRole('button', { name: '应用到全部文件' }));
    expect([materialOf(recipe(), datasets[0]), materialOf(recipe(), datasets[1])]).toEqual(['lco', 'lco']);
    expect(habits.at(-1)).toBe(true);
    const [message, tone, options] = notify.mock.calls.at(-1)!;
    expect([message, tone]).toEqual(['已将「LCO」及对应扩散模型应用到全部 2 个 GITT 文件。', 'ok']);

    // The project changed meanwhile: the undo does nothing.
    guard.current = false;
    act(() => options.onAction());
    expect(materialOf(recipe(), datasets[1])).toBe('lco');
    guard.current = true;
    act(() => options.onAction());
    expect([materialOf(recipe(), datasets[0]), materialOf(recipe(), datasets[1])]).toEqual(['lco', 'lfp']);
  });

  it('the spherical model needs a radius, not a mass; in per-file mode the radius goes to the selected file', () => {
    const { notify, commit, recipe } = mount();
    const confirm = screen.getByRole('button', { name: '确认并开始 GITT 分析' }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(true); // both files still wait for facts
    expect(screen.getByRole('alert').textContent).toContain('Neware 元数据未给出活性物质质量');
    fireEvent.click(screen.getByRole('button', { name: /^球形颗粒半径/ }));
    expect(screen.getByRole('alert').textContent).toBe('球形颗粒模式需要输入正的颗粒半径（μm）。');
    fireEvent.change(screen.getByLabelText('活性颗粒半径 Rp'), { target: { value: '5' } });
    expect((screen.getByLabelText('中位粒径 D50（便捷换算 Rp = D50 / 2）') as HTMLInputElement).value).toBe('10');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(notify).not.toHaveBeenCalled();
    expect(commit).not.toHaveBeenCalled();
    // In per-file mode the radius went to the selected file only.
    expect(recipe().particleRadiusUm).toBeUndefined();
    expect(recipe().datasetSelectionsBySourceFileHash['a'.repeat(64)].geometry?.particleRadiusUm).toBe(5);
  });
});
