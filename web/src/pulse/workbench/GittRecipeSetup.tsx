// The GITT recipe setup: the project-wide recipe bar (material, cell configuration, protocol mode,
// suggestions and the match strip) and the setup section of the selected GITT file (batch mass grid,
// facts, required questions, the physical parameter panel, the blocking list and the confirm
// button), with the actions that write the answers into the working recipe.
import { codePhrase, codeText } from '../../shell/codePhrases';
import { SymbolText, plainSymbolText } from '../../shell/chart/SymbolText';
import type { ReactNode } from 'react';
import type { NotifyOptions, ToastTone } from '../../shell/notify/toastModel';
import { formatNumberZh, shortenFileName } from '../../shell/bridge/numberFormat';
import { PhysSymbol } from '../../shell/bridge/MathText';
import { getMaterialProfile } from '../canonical/materialPresets';
import type { PulseAnalysisSettings } from '../science/analysisSettings';
import type { PulseAnalysisEntry } from '../science/analysisQueue';
import { resolveDatasetGeometry, type PulseRecipe } from '../science/recipe';
import type { PulseDatasetEntry } from '../project/projectTypes';
import { PhysicalParameterPanel, type PhysicalParameterActions } from './PhysicalParameterPanel';
import {
  activeMassAvailable,
  activeMaterialProfileId,
  applyGeometryUpdate,
  CELL_CONFIGURATIONS,
  confirmButton,
  confirmOutcome,
  diffusivityLabel,
  displayMassMg,
  factValueText,
  isPerFileMode,
  lengthLabel,
  MASS_GRID_TEXT,
  massGridMode,
  matchStrip,
  materialFieldValues,
  materialOptionLabel,
  materialProfileGroups,
  materialSuggestions,
  mobileIonFor,
  particleDiameterInput,
  particleRadiusInput,
  PROTOCOL_MODES,
  recognitionText,
  scopeSentence,
  selectMaterial,
  setActiveMassOverride,
  setDatasetSocOverride,
  setMaterialParameter,
  setRegressionWindowValue,
  setSelectedActiveMassSource,
  sig6,
  sphericalRecommendation,
  visibleFacts,
  withCoatedSides,
  withInputMode,
  withNumber,
  withSphericalRecommendation,
  type DraftPlan,
  type GeometryUpdate,
} from './recipeSetup';

type Notify = (message: string, tone?: ToastTone, options?: NotifyOptions) => void;

export interface GittRecipeSetupInput {
  entries: readonly PulseAnalysisEntry[];
  gittPlans: readonly DraftPlan[];
  blockedPlans: readonly DraftPlan[];
  selectedPlan: DraftPlan | null;
  selectedEntry: PulseAnalysisEntry | null;
  recipe: PulseRecipe;
  recipeHasUncommittedChanges: boolean;
  settings: PulseAnalysisSettings;
  particleDiameterDraft: string;
  busy: boolean;
  referenceQrefAh: number | null;
  notify: Notify;
  /** Replaces the working recipe by fn(latest recipe); `habits` stores the recipe habits afterwards. */
  updateRecipe: (fn: (r: PulseRecipe) => PulseRecipe, habits?: boolean) => void;
  /** Makes the working recipe the analysis recipe at once. */
  /** Commits the working recipe and releases every GITT file awaiting confirmation. */
  commitRecipe: () => void;
  /** GITT files whose facts are complete but which wait for the user's confirmation. */
  awaitingConfirmationCount?: number;
  /** Source hashes of the GITT files held until the user confirms. */
  awaitingConfirmation?: ReadonlySet<string>;
  updateSettings: (fn: (s: PulseAnalysisSettings) => PulseAnalysisSettings) => void;
  setParticleDiameterDraft: (text: string) => void;
  showPage: (page: 'dcr') => void;
  selectEntry: (datasetId: string) => void;
  /** Remembers the project counters now; the returned test tells whether they are unchanged. */
  captureGuard: () => () => boolean;
}

export interface RecipeSetupOptions {
  hideGlobalConfigBar?: boolean;
  hideBatchMassGrid?: boolean;
  focusedLayout?: boolean;
}

export interface GittRecipeSetup {
  activeMaterialProfileId: string;
  renderGlobalRecipeConfigBar: () => ReactNode;
  renderGittRecipeSetup: (options?: RecipeSetupOptions) => ReactNode;
}

const datasetOf = (e: PulseAnalysisEntry) => e.loaded as PulseDatasetEntry;

export function useGittRecipeSetup(input: GittRecipeSetupInput): GittRecipeSetup {
  const { recipe, gittPlans, blockedPlans, selectedPlan, selectedEntry, entries, updateRecipe, notify } = input;
  const perFile = isPerFileMode(gittPlans, selectedPlan);
  const activeProfile = activeMaterialProfileId(recipe, selectedPlan, perFile);
  const selectedHash = selectedPlan?.plan.sourceFileHash ?? null;
  const selection = selectedHash ? recipe.datasetSelectionsBySourceFileHash[selectedHash] : undefined;
  const geometry = resolveDatasetGeometry(recipe, selection?.geometry);
  const massKnown = activeMassAvailable(
    recipe,
    selectedPlan,
    entries.map((e) => datasetOf(e).canonical.metadata.activeMassMg),
  );
  // A file with a geometry of its own (a demonstration's, kept beside the user's files) is edited there:
  // a project-wide change would not reach it.
  const target = { perFileHash: (perFile || selection?.geometry) && selectedHash ? selectedHash : null };

  const geometryChange = (update: GeometryUpdate) => updateRecipe((r) => applyGeometryUpdate(r, target, update), target.perFileHash === null);

  const chooseMaterial = (profileId: string, applyToAll = false) => {
    if (!profileId) return;
    const guard = input.captureGuard();
    let before: PulseRecipe | null = null;
    updateRecipe((r) => {
      before = r;
      return selectMaterial(r, profileId, { perFile, applyToAll, selectedHash, activeMassAvailable: massKnown, gittHashes: gittPlans.map((p) => p.plan.sourceFileHash) }).recipe;
    }, !(perFile && !applyToAll && selectedHash));
    if (applyToAll) {
      const label = getMaterialProfile(profileId)?.shortLabel ?? profileId;
      notify(`已将「${label}」及对应扩散模型应用到全部 ${gittPlans.length} 个 GITT 文件。`, 'ok', {
        actionLabel: '撤销',
        durationMs: 6500,
        onAction: () => {
          if (!guard() || !before) return;
          const previous = before;
          updateRecipe(() => previous);
        },
      });
    }
  };

  const actions: PhysicalParameterActions = {
    setGeometryInputMode: (mode) => geometryChange(withInputMode(mode)),
    applySphericalRecommendation: (radius) => geometryChange(withSphericalRecommendation(radius)),
    setParticleRadius: (text, source) => {
      const { update, draft } = particleRadiusInput(text, source);
      input.setParticleDiameterDraft(draft);
      geometryChange(update);
    },
    setParticleDiameter: (text) => {
      const { update, draft } = particleDiameterInput(text);
      input.setParticleDiameterDraft(draft);
      geometryChange(update);
    },
    setArea: (text) => geometryChange(withNumber('electrodeAreaCm2', text)),
    setDiameter: (text) => geometryChange(withNumber('electrodeDiameterMm', text)),
    setCoatingThickness: (text) => geometryChange(withNumber('coatingThicknessUm', text)),
    setCoatedSides: (sides) => geometryChange(withCoatedSides(sides)),
    setActiveMassOverride: (hash, text) => updateRecipe((r) => setActiveMassOverride(r, hash, text)),
    setMaterialParameter: (profileId, key, text) => updateRecipe((r) => setMaterialParameter(r, profileId, key, text), true),
    setDatasetSocOverride: (hash, fields) => updateRecipe((r) => setDatasetSocOverride(r, hash, fields)),
    setRegressionWindowValue: (side, text) => input.updateSettings((s) => setRegressionWindowValue(s, side, text)),
  };

  const confirm = () => {
    const outcome = confirmOutcome(gittPlans, blockedPlans.map((p) => datasetOf(p.entry).fileName));
    if (outcome.kind === 'blocked') notify(outcome.message, 'warn');
    else if (outcome.kind === 'confirmed') {
      input.commitRecipe();
      notify(outcome.message, 'ok');
    }
  };

  const recognitionEntry = selectedPlan?.entry ?? selectedEntry;
  const diffusivity = diffusivityLabel(recipe, activeProfile || null);

  const renderGlobalRecipeConfigBar = (): ReactNode => {
    const recognition = recognitionText(recognitionEntry);
    const plan = selectedPlan?.plan ?? null;
    const strip = plan && plan.resolved.material ? matchStrip(recipe, plan, perFile, geometry) : null;
    const selectedDataset = selectedPlan ? datasetOf(selectedPlan.entry) : null;
    const suggestions = plan && !plan.resolved.material && selectedDataset
      ? materialSuggestions(selectedDataset.fileName, selectedDataset.canonical.metadata.remark, selectedDataset.canonical.rows)
      : null;
    return (
      <div className="pulse-recipe-bar">
        <div className="pulse-recipe-bar__fields">
          <div className="pulse-recipe-field pulse-recipe-field--material">
            <div className="pulse-recipe-field__label">
              <label htmlFor="pulse-material-select">材料体系预设</label>
              {perFile && gittPlans.length > 1 && activeProfile && (
                <button type="button" className="pulse-link" disabled={input.busy} onClick={() => chooseMaterial(activeProfile, true)}>应用到全部文件</button>
              )}
            </div>
            <select id="pulse-material-select" value={activeProfile} disabled={input.busy} onChange={(e) => chooseMaterial(e.target.value)}>
              {!activeProfile && <option value="" disabled>请选择材料体系（待确认）</option>}
              {materialProfileGroups().map((g) => (
                <optgroup key={g.group} label={g.group}>
                  {g.profiles.map((p) => <option key={p.profileId} value={p.profileId}>{plainSymbolText(materialOptionLabel(p))}</option>)}
                </optgroup>
              ))}
            </select>
          </div>
          <div className="pulse-recipe-field">
            <div className="pulse-recipe-field__label"><label htmlFor="pulse-cell-select">电池构型</label></div>
            <select id="pulse-cell-select" value={recipe.cellConfiguration ?? 'half_cell'} disabled={input.busy}
              onChange={(e) => { const v = e.target.value; updateRecipe((r) => ({ ...r, cellConfiguration: v }), true); }}>
              {CELL_CONFIGURATIONS.map((c) => <option key={c.value} value={c.value}>{c.label}</option>)}
            </select>
          </div>
          <div className="pulse-recipe-field">
            <div className="pulse-recipe-field__label">
              <label htmlFor="pulse-protocol-select">协议识别模式</label>
              {recognition && <span className="pulse-recipe-field__hint">{recognition}</span>}
            </div>
            <select id="pulse-protocol-select" aria-label="协议模式" value={recipe.protocolOverride ?? 'auto'} disabled={input.busy}
              onChange={(e) => { const v = e.target.value; updateRecipe((r) => ({ ...r, protocolOverride: v })); }}>
              {PROTOCOL_MODES.map((m) => <option key={m.value} value={m.value}>{m.label}</option>)}
            </select>
          </div>
        </div>
        {suggestions && (
          <div className="pulse-suggest" role="group" aria-label="材料体系候选建议">
            <span className="pulse-suggest__text" title={selectedDataset?.fileName}>{suggestions.text}</span>
            {suggestions.suggestions.map((s) => (
              <span key={s.profileId} className="pulse-suggest__item">
                <button type="button" className="pulse-chip" title={s.reason} disabled={input.busy} onClick={() => chooseMaterial(s.profileId)}>采用 {s.shortLabel}</button>
                <span className="pulse-muted">{s.reason}</span>
              </span>
            ))}
          </div>
        )}
        {strip && (
          <div className="pulse-match" aria-label="材料匹配">
            <strong>{strip.label} · {strip.source}</strong>
            <span>作用域：{strip.scope}</span>
            <span>模型：<PhysSymbol text={strip.model} /></span>
            <span>载流子：<PhysSymbol text={strip.carrier} /></span>
            {strip.notes.map((n) => <span key={n} className="pulse-match__note">{n}</span>)}
          </div>
        )}
      </div>
    );
  };

  const renderFacts = (plan: DraftPlan['plan']) => (
    <>
      <dl className="pulse-facts">
        {visibleFacts(plan).map((f) => (
          <div key={f.id}><dt>{f.label}</dt><dd>{factValueText(f)}</dd></div>
        ))}
        <div><dt>有效载流子与特征尺度</dt><dd><PhysSymbol text={`${diffusivity} · ${lengthLabel(geometry)}`} /></dd></div>
      </dl>
      <p className="pulse-muted"><SymbolText text={scopeSentence(activeProfile || null, recipe.cellConfiguration, diffusivity)} /></p>
    </>
  );

  const renderGittRecipeSetup = (options: RecipeSetupOptions = {}): ReactNode => {
    if (entries.length === 0) return null;
    const { hideGlobalConfigBar = false, hideBatchMassGrid = false, focusedLayout = false } = options;
    if (!selectedPlan) {
      if (focusedLayout) {
        const k = entries.filter((e) => e.classification.analysisKind === 'dcr').length;
        return (
          <section className="pulse-card pulse-setup" aria-label="DCR / HPPC 参数就绪状态">
            <h2>脉冲参数就绪</h2>
            <p className="pulse-muted">{k > 0 ? `${k} 个 DCR / HPPC 文件` : `${entries.length} 个文件`}</p>
            <p className={k > 0 ? 'pulse-ok' : undefined}>{k > 0 ? 'DCR / HPPC 已自动完成识别与计算' : entries.some((e) => e.classification.analysisKind === 'unknown') ? '未识别脉冲协议：没有可分析的 GITT、DCR 或 HPPC 脉冲' : '等待识别脉冲工步'}</p>
            <p>DCR / HPPC 不依赖活性物质质量即可输出脉冲内阻与极化曲线，如需面积归一化 ASR 可在分析页直接设置极片面积。</p>
            {k > 0 && <button type="button" className="is-primary" onClick={() => input.showPage('dcr')}>前往 DCR / HPPC 分析</button>}
          </section>
        );
      }
      return (
        <section className="pulse-card pulse-setup" aria-label="实验体系与协议配置">
          <h2>实验体系、构型与协议设置</h2>
          <p className="pulse-muted">{entries.length} 个数据文件</p>
          {!hideGlobalConfigBar && renderGlobalRecipeConfigBar()}
        </section>
      );
    }
    const { plan, entry } = selectedPlan;
    const dataset = datasetOf(entry);
    const blocking = plan.blocking;
    const gridMode = massGridMode(geometry.diffusionGeometryMode);
    const gridText = MASS_GRID_TEXT[gridMode];
    const profileId = plan.resolved.material?.profileId ?? selection?.materialConfirmation?.profileId ?? (activeProfile || null);
    const profile = profileId ? getMaterialProfile(profileId) : null;
    const values = materialFieldValues(recipe, profileId);
    const soc = selection?.soc;
    const qrefAh = soc?.qrefOverrideAh ?? recipe.soc.qrefOverrideAh ?? null;
    const massQuestion = plan.questions.find((q) => q.id === 'confirm_active_mass_source');
    const button = confirmButton({
      analysed: !!entry.analysis,
      planReady: plan.readyToAnalyze,
      uncommitted: input.recipeHasUncommittedChanges,
      awaiting: input.awaitingConfirmationCount ?? 0,
      blockedCount: blockedPlans.length,
      gittCount: gittPlans.length,
      busy: input.busy,
    });
    return (
      <section className="pulse-card pulse-setup" aria-label="多化学实验配置与 GITT 参数">
        <header className="pulse-setup__head">
          <h2>{blocking.length ? '确认用于计算的实验参数' : '实验计算参数微调'}</h2>
          <span className="pulse-muted pulse-setup__file" title={dataset.fileName}>{shortenFileName(dataset.fileName, 40)}</span>
        </header>
        {!hideGlobalConfigBar && renderGlobalRecipeConfigBar()}
        {!hideBatchMassGrid && (
          <div className="pulse-mass-grid">
            <h3><SymbolText text={gridText.heading} /></h3>
            <p className="pulse-muted"><SymbolText text={gridText.text} /></p>
            <div className="pulse-mass-grid__items">
              {gittPlans.map((p) => {
                const d = datasetOf(p.entry);
                const mass = displayMassMg(recipe.datasetSelectionsBySourceFileHash[p.plan.sourceFileHash], p.plan);
                return (
                  <button key={d.id} type="button" title="切换到此文件并确认它的实验参数" disabled={input.busy}
                    className={p.plan.sourceFileHash === plan.sourceFileHash ? 'is-active' : ''} onClick={() => input.selectEntry(d.id)}>
                    <strong title={d.fileName}>{shortenFileName(d.fileName, 28)}</strong>
                    <span title={p.plan.resolved.activeMassSourceId ?? undefined}>{p.plan.resolved.activeMassSourceId ? `来源：${codePhrase(p.plan.resolved.activeMassSourceId) ?? p.plan.resolved.activeMassSourceId}` : gridText.noSource}</span>
                    <span>{mass !== null ? `${formatNumberZh(mass, 6)} mg` : gridText.noMass}</span>
                  </button>
                );
              })}
            </div>
          </div>
        )}
        {focusedLayout ? (
          <details className="pulse-facts-block">
            <summary>软件自动识别与口径依据 <PhysSymbol className="pulse-muted" text={`${diffusivity} · ${lengthLabel(geometry)}`} /></summary>
            {renderFacts(plan)}
          </details>
        ) : (
          <div className="pulse-facts-block">
            <h3>软件自动识别</h3>
            {renderFacts(plan)}
          </div>
        )}
        {plan.questions.some((q) => q.id === 'confirm_material_profile') && (
          <p className="pulse-question">请在上方材料体系预设下拉框中确认当前材料。</p>
        )}
        {massQuestion && (
          <fieldset className="pulse-question">
            <legend>{massQuestion.title}</legend>
            <p className="pulse-muted">{massQuestion.prompt}</p>
            {(massQuestion.choices ?? []).map((c) => (
              <label key={c.value} className="pulse-check">
                <input type="radio" name={`recipe-mass-${plan.sourceFileHash}`} value={c.value}
                  checked={selection?.selectedActiveMassSourceId === c.value}
                  onChange={() => updateRecipe((r) => setSelectedActiveMassSource(r, plan.sourceFileHash, c.value))} />
                <span>{c.label}</span>
                <span className="pulse-muted">{c.detail}</span>
              </label>
            ))}
          </fieldset>
        )}
        <PhysicalParameterPanel
          geometry={geometry}
          sphericalRecommendation={sphericalRecommendation(geometry, profileId)}
          materialProfileId={profileId}
          typicalParticleRadiusUm={profile?.typicalParticleRadiusUm ?? null}
          particleDiameterDraft={input.particleDiameterDraft}
          coatedSides={geometry.coatedSides === 2 ? 2 : 1}
          activeMassMg={displayMassMg(selection, plan)}
          densityGPerCm3={values.density}
          molarMassGPerMol={values.molarMass}
          molarVolumeCm3PerMol={values.molarVolume}
          theoreticalCapacityMahPerG={values.capacity}
          qrefOverrideMah={qrefAh !== null ? Number(sig6(qrefAh * 1000)) : null}
          initialSocPct={soc?.initialSocPct ?? null}
          referenceQrefAh={input.referenceQrefAh}
          mobileIon={mobileIonFor(recipe, profileId)}
          isCustom={profileId === 'custom'}
          isSpherical={geometry.diffusionGeometryMode === 'spherical_particle'}
          recipe={recipe}
          plan={plan}
          selection={selection}
          materialParameters={profileId ? recipe.materialParametersByProfileId[profileId] : undefined}
          customParameters={recipe.materialParametersByProfileId.custom}
          blockingCodes={new Set(blocking.map((b) => b.code))}
          settings={input.settings}
          disabled={input.busy}
          actions={actions}
        />
        {blocking.length === 0 ? (
          <p className="pulse-ok">
            <strong>计算参数完整</strong>
            {input.awaitingConfirmation?.has(plan.sourceFileHash)
              ? ' 当前文件参数已齐，点击“确认并开始 GITT 分析”后开始计算。'
              : ' 当前文件参数完整，调整后将自动同步重算。'}
          </p>
        ) : (
          <ul className="pulse-alert" role="alert">
            {blocking.map((b) => <li key={b.code}>{/[\u4e00-\u9fff]/.test(b.message) ? b.message : codeText(b.code)}</li>)}
          </ul>
        )}
        <div className="pulse-setup__confirm">
          <button type="button" className="is-primary" disabled={button.disabled} onClick={confirm}>{button.label}</button>
          <p className="pulse-muted">{button.note}</p>
        </div>
      </section>
    );
  };

  return { activeMaterialProfileId: activeProfile, renderGlobalRecipeConfigBar, renderGittRecipeSetup };
}
