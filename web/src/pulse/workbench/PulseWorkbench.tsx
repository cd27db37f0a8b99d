// The pulse workbench: imports cycler files through the normalization pool, keeps the working and
// analysed recipes, hands datasets to the analysis queue, shows the project data, DCR, GITT and
// report pages, saves and opens .daruzure archives, and meets the session hub through its props.
import { useCallback, useEffect, useMemo, useRef, useState, type ChangeEvent } from 'react';
import type { ToastTone } from '../../shell/notify/toastModel';
import { DEFAULT_SAVE_CHUNK_BYTES, saveBlobAtomically } from '../../shell/bridge/saveBlob';
import { formatNumberZh, formatResistance, shortenFileName } from '../../shell/bridge/numberFormat';
import { canonicalJsonStringify } from '../../shell/canonicalJson';
import { workerPoolLimit } from '../canonical/normalizeRequests';
import { listDemoScenarios, getDemoScenario } from '../demo/demoScenarios';
import { createDefaultPulseAnalysisSettings, type PulseAnalysisSettings } from '../science/analysisSettings';
import { usePulseAnalysisQueue, type PulseAnalysisEntry } from '../science/analysisQueue';
import { buildRecipePlan, createDefaultPulseRecipe, resolveDatasetGeometry, type DatasetRecipeSelection, type PulseRecipe } from '../science/recipe';
import { classifyPulseDataset } from '../science/classification';
import type { PulseDatasetEntry } from '../project/projectTypes';
import {
  archiveRecipe,
  colourDatasets,
  collectImportResults,
  emptySelection,
  FALLBACK_DATASET_COLOR,
  mergeRecipeForImport,
  pulseStateSignature,
  removeFromState,
  socBasesFromRecipe,
  undoRemoval,
  utcDateStamp,
  type DcrSocBasis,
} from './fileManager';
import { extractPulseEquilibriumOcvTracks } from './equilibriumTracks';
import { buildCrossModalPayload } from './crossModalPayload';
import { loadPulseOriginStylePreset, storePulseOriginStylePreset } from './originStylePreference';
import { batchKey, nextHandoffStep, projectKey, type PulseWorkbenchModuleProps } from './handoffs';
import { applySampleProfileToPulseRecipe } from './sampleProfileSync';
import type { SampleProfile } from '../../eis/physics/sampleProfile';
import { PulseChart, type ChartSeries } from './PulseChart';
import {
  analysisSummary,
  buildDcrBatchModel,
  chooseDcrXMode,
  currentDcrMetric,
  DCR_X_LABELS,
  eventPoint,
  overviewPoints,
  PAGE_LABELS,
  prepareDcrSeries,
  SELECTABLE_METRICS,
  statusBadge,
  type DcrEvent,
  type PulsePage,
} from './viewModel';
import { ARCHIVE_FILE_PATTERN, callProjectWorker, IMPORT_FILE_PATTERN, runNormalizePool, toImportFile, type ImportFile } from './workerCalls';
import { createPulseExportActions } from '../export/exportActions';
import { ORIGIN_STYLE_PRESETS, type OriginStylePreset } from '../../shell/originClient';
import type { GittYMetricMode } from '../export/plotSources';
import { allAnalyzedSelection, dcrExportSourceOf, gittPlotSourceOf, reportEntryOf } from './exportInputs';
import { PulseDataPage } from './PulseDataPage';
import { useGittRecipeSetup } from './GittRecipeSetup';
import { loadRecipeWithHabits, sig6, storeRecipeHabits, syncDiameterDraft, type DraftPlan } from './recipeSetup';
import { SlidingPill, useSlidingIndicator } from '../../shell/bridge/viewState';
import { Activity, Database, FileText, FileUp, FlaskConical, FolderOpen, LoaderCircle, Save, Zap } from 'lucide-react';
import './pulseWorkbench.css';

// Import, project open/save, and the export action ids ("export-project", "export-csv", …).
type BusyAction = string | null;
const PAGES: PulsePage[] = ['data', 'dcr', 'gitt', 'report'];
const CHARGE_COLORS = ['#d5a755', '#eb7359', '#a998f2', '#ef9fce', '#c4cf64', '#f2b65c'];

function paint(): Promise<void> {
  return new Promise((resolve) => {
    const next = () => setTimeout(resolve, 0);
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(next);
    else next();
  });
}
function errorText(err: unknown, fallback: string): string {
  if (err instanceof Error && err.message) return err.message;
  if (typeof err === 'string' && err.trim()) return err;
  return fallback;
}

export function PulseWorkbench(props: PulseWorkbenchModuleProps) {
  const { projectEpoch = 0, onNotify } = props;
  const [page, setPage] = useState<PulsePage>('data');
  const [datasets, setDatasets] = useState<PulseDatasetEntry[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [settings, setSettings] = useState<PulseAnalysisSettings>(createDefaultPulseAnalysisSettings);
  const [analysisSettings, setAnalysisSettings] = useState<PulseAnalysisSettings>(settings);
  const [recipe, setRecipe] = useState<PulseRecipe>(() => loadRecipeWithHabits(createDefaultPulseRecipe()));
  const [analysisRecipe, setAnalysisRecipe] = useState<PulseRecipe>(recipe);
  const [socBases, setSocBases] = useState<Record<string, DcrSocBasis>>({});
  const [busyAction, setBusyAction] = useState<BusyAction>(null);
  const [operationStatus, setOperationStatus] = useState('');
  const [notice, setNotice] = useState<string | null>(null);
  const [demoMenuOpen, setDemoMenuOpen] = useState(false);
  const [pendingRemovalIds, setPendingRemovalIds] = useState<string[] | null>(null);
  const [dcrMetricSelection, setDcrMetricSelection] = useState('auto');
  const [dcrXAxisMode, setDcrXAxisMode] = useState('auto');
  const [dcrTrimInitialRest, setDcrTrimInitialRest] = useState(true);
  const [dcrYAxisMode, setDcrYAxisMode] = useState<'ohm' | 'asr_ohm_cm2'>('ohm');
  const [dcrAreaOverrideInput, setDcrAreaOverrideInput] = useState('');
  const [gittXAxisMode, setGittXAxisMode] = useState<'voltage' | 'soc' | 'specific_capacity' | 'progress'>('voltage');
  const [selectedGittPulseId, setSelectedGittPulseId] = useState<string | null>(null);
  const [gittYMetricMode, setGittYMetricMode] = useState<'d_app' | 'eta' | 'r_app'>('d_app');
  const [hideTwoPhasePlateaus, setHideTwoPhasePlateaus] = useState(false);
  const [pendingAutoRoute, setPendingAutoRoute] = useState(false);
  const [originStyle, setOriginStyleState] = useState<OriginStylePreset>(loadPulseOriginStylePreset);
  const setOriginStyle = (value: string) => setOriginStyleState(storePulseOriginStylePreset(value));
  const [checkedDatasetIds, setCheckedDatasetIds] = useState<Set<string>>(() => new Set());
  const [d50InputDraft, setD50InputDraft] = useState('');
  const openCounter = useRef(0);
  const pageRef = useRef(page);
  pageRef.current = page;
  const navRef = useRef<HTMLElement>(null);
  const demoMenuRef = useRef<HTMLDivElement>(null);
  const removalReturnFocus = useRef<HTMLElement | null>(null);
  const epochRef = useRef(projectEpoch);
  epochRef.current = projectEpoch;
  const fileInput = useRef<HTMLInputElement>(null);
  const archiveInput = useRef<HTMLInputElement>(null);
  const activeProfileRef = useRef('');
  const stateRef = useRef({ datasets, recipe, analysisRecipe, socBases, selectedId, settings, analysisSettings, busyAction });
  stateRef.current = { datasets, recipe, analysisRecipe, socBases, selectedId, settings, analysisSettings, busyAction };

  const notify = useCallback(
    (message: string, tone: ToastTone = 'info', options?: { actionLabel?: string; durationMs?: number; onAction?: () => void }) => {
      if (onNotify) {
        onNotify(message, tone, options);
        setNotice(null);
      } else setNotice(message);
    },
    [onNotify],
  );

  // Settings follow after 250 ms, the recipe after 350 ms, while datasets exist.
  useEffect(() => {
    const t = setTimeout(() => setAnalysisSettings(settings), 250);
    return () => clearTimeout(t);
  }, [settings]);
  const recipeHasUncommittedChanges = useMemo(() => canonicalJsonStringify(recipe) !== canonicalJsonStringify(analysisRecipe), [recipe, analysisRecipe]);
  useEffect(() => {
    if (datasets.length === 0 || !recipeHasUncommittedChanges) return;
    const t = setTimeout(() => setAnalysisRecipe(stateRef.current.recipe), 350);
    return () => clearTimeout(t);
  }, [recipe, datasets.length, recipeHasUncommittedChanges]);

  const paused = busyAction === 'import' || busyAction === 'open-project';
  const queue = usePulseAnalysisQueue(datasets, analysisSettings, analysisRecipe, paused);
  const entries = queue.entries;
  const entriesRef = useRef(entries);
  entriesRef.current = entries;
  const entryById = useMemo(() => new Map(entries.map((e) => [(e.loaded as PulseDatasetEntry).id, e])), [entries]);
  const selectedEntry = entries.find((e) => (e.loaded as PulseDatasetEntry).id === selectedId) ?? entries[0] ?? null;
  const kindOf = (e: PulseAnalysisEntry) => e.classification.analysisKind;
  // The queue hands out a fresh list on every render: the derived lists change only with this key.
  const entriesKey = entries
    .map((e) => `${(e.loaded as PulseDatasetEntry).id}:${e.classification.analysisKind}:${e.cacheKey}:${e.analysis ? e.analysis.resultHash : ''}:${e.pending ? 1 : 0}:${e.recipePlan.readyToAnalyze ? 1 : 0}`)
    .join('|');
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const gittEntries = useMemo(() => entries.filter((e) => e.classification.analysisKind === 'gitt'), [entriesKey]);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const dcrEntries = useMemo(() => entries.filter((e) => e.classification.analysisKind === 'dcr'), [entriesKey]);
  const blockedGitt = gittEntries.filter((e) => !e.recipePlan.readyToAnalyze);
  const isBusy = busyAction !== null;

  // ---- file manager ---------------------------------------------------------------------------

  const importFiles = useCallback(
    async (files: readonly ImportFile[]) => {
      if (files.length === 0 || stateRef.current.busyAction) return;
      const epoch = epochRef.current;
      const counter = openCounter.current;
      const first = stateRef.current.datasets.length === 0;
      setBusyAction('import');
      stateRef.current.busyAction = 'import';
      setNotice(null);
      try {
        await paint();
        const results = await runNormalizePool({
          files,
          fileNameRegex: IMPORT_FILE_PATTERN,
          maxConcurrency: workerPoolLimit(),
          onProgress: (ordinal, total, workers, name) => setOperationStatus(`正在并行解析 (${ordinal}/${total} · ${workers} 线程)：${name}`),
        });
        const loaded = stateRef.current.datasets;
        const { entries: added, messages } = collectImportResults(results, loaded, new Date().toISOString());
        if (epochRef.current !== epoch || openCounter.current !== counter) return;
        if (added.length > 0) {
          const all = [...loaded, ...added];
          const merged = mergeRecipeForImport(stateRef.current.recipe, all, added, first);
          setPendingAutoRoute(first);
          setDatasets(all);
          setRecipe(merged);
          setAnalysisRecipe(merged);
          setSelectedId(added[added.length - 1].id);
          setPage('data');
        }
        if (messages.length > 0) notify(messages.join('\n'), 'warn');
        else notify(`已导入 ${added.length} 个数据文件；后台正在分析。`, 'ok');
        setOperationStatus(`导入完成：${added.length} 个数据集。`);
      } catch (err) {
        if (epochRef.current === epoch && openCounter.current === counter) notify(`导入失败：${errorText(err, 'import_failed')}`, 'err');
      } finally {
        setBusyAction(null);
        stateRef.current.busyAction = null;
        if (fileInput.current) fileInput.current.value = '';
      }
    },
    [notify],
  );

  const resetViewState = () => {
    setDcrMetricSelection('auto');
    setDcrXAxisMode('auto');
    setDcrYAxisMode('ohm');
    setDcrAreaOverrideInput('');
    setGittYMetricMode('d_app');
    setGittXAxisMode('voltage');
    setHideTwoPhasePlateaus(false);
    setSelectedGittPulseId(null);
    setPendingRemovalIds(null);
    setCheckedDatasetIds(new Set());
  };

  const openProject = useCallback(
    async (file: Blob | null | undefined) => {
      if (!file || stateRef.current.busyAction) return;
      const counter = ++openCounter.current;
      const epoch = epochRef.current;
      setBusyAction('open-project');
      stateRef.current.busyAction = 'open-project';
      setOperationStatus(`正在校验项目：${(file as File).name ?? ''}`);
      try {
        await paint();
        const result = await callProjectWorker({ action: 'open', file });
        if (result.action !== 'open') throw new Error('project_worker_response_mismatch');
        if (epochRef.current !== epoch || openCounter.current !== counter) return;
        const project = result.project;
        const coloured = colourDatasets(project.datasets);
        setSocBases(socBasesFromRecipe(project.recipe, coloured));
        setSettings(project.settings);
        setAnalysisSettings(project.settings);
        setRecipe(project.recipe);
        setAnalysisRecipe(project.recipe);
        setDatasets(coloured);
        resetViewState();
        setSelectedId(coloured[0]?.id ?? null);
        setPage('data');
        notify(`项目已恢复：${coloured.length} 个数据集将按当前科学内核重新分析。`, 'ok');
      } catch (err) {
        if (epochRef.current === epoch && openCounter.current === counter) notify(`项目打开失败：${errorText(err, 'invalid_project')}`, 'err');
      } finally {
        setBusyAction(null);
        stateRef.current.busyAction = null;
        if (archiveInput.current) archiveInput.current.value = '';
      }
    },
    [notify],
  );

  const buildArchive = useCallback(async (): Promise<Blob | null> => {
    const s = stateRef.current;
    if (s.datasets.length === 0) return null;
    const recipeForArchive = archiveRecipe(s.recipe, s.datasets, s.socBases);
    const result = await callProjectWorker({ action: 'save', settings: s.settings, datasets: s.datasets, recipe: recipeForArchive });
    if (result.action !== 'save') throw new Error('project_worker_response_mismatch');
    return result.blob;
  }, []);

  const saveProject = useCallback(async () => {
    const s = stateRef.current;
    if (s.datasets.length === 0 || s.busyAction) return;
    const epoch = epochRef.current;
    const counter = openCounter.current;
    const current = () => epochRef.current === epoch && openCounter.current === counter;
    const recipeForArchive = archiveRecipe(s.recipe, s.datasets, s.socBases);
    setAnalysisRecipe(recipeForArchive);
    setAnalysisSettings(s.settings);
    setBusyAction('save-project');
    stateRef.current.busyAction = 'save-project';
    setOperationStatus(`正在保存 ${s.datasets.length} 个 Canonical 数据集…`);
    try {
      await paint();
      const result = await callProjectWorker({ action: 'save', settings: s.settings, datasets: s.datasets, recipe: recipeForArchive });
      if (result.action !== 'save') throw new Error('project_worker_response_mismatch');
      if (!current()) return;
      const saved = await saveBlobAtomically(`daruzure-gitt-dcr-project-${utcDateStamp()}.daruzure`, result.blob, 'Daruzure', DEFAULT_SAVE_CHUNK_BYTES, undefined, current);
      if (saved && current()) notify(`项目已保存：${s.datasets.length} 个数据集。恢复时将重新校验 Canonical hash。`, 'ok');
    } catch (err) {
      if (current()) notify(`项目保存失败：${errorText(err, 'project_save_failed')}`, 'err');
    } finally {
      setBusyAction(null);
      stateRef.current.busyAction = null;
    }
  }, [notify]);

  const resetProject = useCallback(() => {
    openCounter.current++;
    setDatasets([]);
    setSocBases({});
    setSelectedId(null);
    const defaults = createDefaultPulseAnalysisSettings();
    setSettings(defaults);
    setAnalysisSettings(defaults);
    const r = createDefaultPulseRecipe();
    setRecipe(r);
    setAnalysisRecipe(r);
    resetViewState();
    setPage('data');
    setNotice(null);
  }, []);

  const loadDemoScenario = useCallback(
    (id: string) => {
      const demo = getDemoScenario(id);
      if (!demo || stateRef.current.busyAction) return;
      const before = { ...stateRef.current, page: pageRef.current };
      const epoch = epochRef.current;
      const counter = ++openCounter.current;
      const [dataset] = colourDatasets([demo.dataset as PulseDatasetEntry]);
      setDatasets([dataset]);
      setRecipe(demo.recommendedRecipe);
      setAnalysisRecipe(demo.recommendedRecipe);
      setSocBases(demo.socBasis ? { [dataset.id]: demo.socBasis } : {});
      resetViewState();
      setSelectedId(dataset.id);
      setPendingAutoRoute(false);
      setPage('data');
      const text = `已加载内置示例「${demo.title}」(${demo.analysisKind === 'dcr' ? 'DCR / HPPC' : 'GITT'})`;
      if (before.datasets.length > 0) {
        notify(text, 'ok', {
          actionLabel: '撤销',
          durationMs: 6500,
          onAction: () => {
            if (epochRef.current !== epoch || openCounter.current !== counter) return;
            setDatasets(before.datasets);
            setRecipe(before.recipe);
            setAnalysisRecipe(before.analysisRecipe);
            setSocBases(before.socBases);
            setSelectedId(before.selectedId);
            setPage(before.page);
          },
        });
      } else notify(text, 'ok');
    },
    [notify],
  );

  const removeNow = useCallback(
    (ids: readonly string[]) => {
      const s = stateRef.current;
      const epoch = epochRef.current;
      const counter = openCounter.current;
      const names = s.datasets.filter((d) => ids.includes(d.id)).map((d) => d.fileName);
      const { next, undo, selectionRemoved } = removeFromState(s, new Set(ids));
      if (selectionRemoved) setSelectedGittPulseId(null);
      setDatasets(next.datasets);
      setRecipe(next.recipe);
      setAnalysisRecipe(next.analysisRecipe);
      setSocBases(next.socBases);
      setSelectedId(next.selectedId);
      setCheckedDatasetIds(new Set());
      notify(names.length === 1 ? `已移除 ${names[0]}` : `已从项目移除 ${names.length} 个文件，原始文件保留。`, 'info', {
        actionLabel: '撤销',
        durationMs: 6500,
        onAction: () => {
          if (epochRef.current !== epoch || openCounter.current !== counter) return;
          const restored = undoRemoval(stateRef.current, undo);
          setDatasets(restored.datasets);
          setRecipe(restored.recipe);
          setAnalysisRecipe(restored.analysisRecipe);
          setSocBases(restored.socBases);
          setSelectedId(restored.selectedId);
        },
      });
    },
    [notify],
  );
  const removeDatasets = (ids: readonly string[]) => {
    if (ids.length === 0 || isBusy) return;
    if (ids.length === 1) removeNow(ids);
    else {
      removalReturnFocus.current = document.activeElement as HTMLElement | null;
      setPendingRemovalIds([...ids]);
    }
  };

  // ---- hub hand-offs, bridge and reports --------------------------------------------------------

  const { externalPulseBatches, externalProjectHandoffs, onConsumePulseBatch, onConsumeProjectHandoff } = props;
  const { externalPulseFiles, externalProjectFile, onPulseFilesConsumed, onProjectFileConsumed, onExternalConsumed } = props;
  const takenHandoffs = useRef(new Set<string>());
  const takenPulseFiles = useRef<unknown>(null);
  const takenProjectFile = useRef<unknown>(null);
  useEffect(() => {
    const step = nextHandoffStep({
      epoch: projectEpoch,
      busy: isBusy,
      projectHandoffs: externalProjectHandoffs,
      pulseBatches: externalPulseBatches,
      externalPulseFiles,
      externalProjectFile,
      taken: takenHandoffs.current,
      takenPulseFiles: takenPulseFiles.current,
      takenProjectFile: takenProjectFile.current,
    });
    const take = (key: string) => takenHandoffs.current.add(key);
    switch (step.kind) {
      case 'drop-projects':
        step.ids.forEach((id) => (take(projectKey(id)), onConsumeProjectHandoff?.(id)));
        break;
      case 'open-project':
        step.dropIds.forEach((id) => (take(projectKey(id)), onConsumeProjectHandoff?.(id)));
        take(projectKey(step.id));
        void openProject(step.file).finally(() => onConsumeProjectHandoff?.(step.id));
        break;
      case 'drop-batch':
        take(batchKey(step.id));
        onConsumePulseBatch?.(step.id);
        break;
      case 'import-batch': {
        take(batchKey(step.id));
        const files = step.files.map(toImportFile).filter((f): f is ImportFile => f !== null);
        void importFiles(files).finally(() => onConsumePulseBatch?.(step.id));
        break;
      }
      case 'import-files':
        takenPulseFiles.current = step.files;
        void importFiles(step.files.map((f) => toImportFile(f)!)).finally(() => (onPulseFilesConsumed ?? onExternalConsumed)?.());
        break;
      case 'open-file':
        takenProjectFile.current = step.file;
        void openProject(step.file).finally(() => (onProjectFileConsumed ?? onExternalConsumed)?.());
        break;
    }
  }, [
    externalPulseBatches, externalProjectHandoffs, externalPulseFiles, externalProjectFile, projectEpoch, isBusy, importFiles, openProject,
    onConsumePulseBatch, onConsumeProjectHandoff, onPulseFilesConsumed, onProjectFileConsumed, onExternalConsumed,
  ]);

  const applySampleProfile = useCallback((profile: SampleProfile) => {
    const list = entriesRef.current;
    const hashOf = (e: PulseAnalysisEntry) => (e.loaded as PulseDatasetEntry).canonical.sourceFileHash;
    const gitt = list.filter((e) => e.recipePlan.analysisKind === 'gitt');
    const dcr = list.filter((e) => e.classification.analysisKind === 'dcr' || e.recipePlan.analysisKind === 'dcr');
    const context = {
      gittFileHashes: gitt.map(hashOf),
      dcrFileHashes: dcr.map(hashOf),
      activeMaterialProfileId: activeProfileRef.current || null,
      gittProfileIds: gitt.map((e) => e.recipePlan.resolved.material?.profileId).filter((id): id is string => !!id),
    };
    const next = applySampleProfileToPulseRecipe(stateRef.current.recipe, profile, context);
    stateRef.current.recipe = next;
    setRecipe(next);
    storeRecipeHabits(next);
    const radius = profile.particleRadiusUm;
    if (typeof radius === 'number' && Number.isFinite(radius) && radius > 0) setD50InputDraft(sig6(2 * radius));
    const area = profile.electrodeAreaCm2;
    if (typeof area === 'number' && Number.isFinite(area) && area > 0 && dcr.length > 0) setDcrAreaOverrideInput(sig6(area));
    const cap = profile.referenceCapacityMah;
    if (typeof cap === 'number' && Number.isFinite(cap) && cap > 0 && dcr.length > 0) {
      const ids = new Set(dcr.map((e) => (e.loaded as PulseDatasetEntry).id));
      setSocBases((bases) => Object.fromEntries(Object.entries(bases).map(([id, b]) => [id, ids.has(id) ? { ...b, qrefAh: cap / 1000 } : b])));
    }
  }, []);
  const lastProfileSeq = useRef(-1);
  const pendingProfile = props.pendingSampleProfileSync;
  useEffect(() => {
    if (pendingProfile && pendingProfile.seq > lastProfileSeq.current) {
      lastProfileSeq.current = pendingProfile.seq;
      applySampleProfile(pendingProfile.profile);
    }
  }, [pendingProfile, applySampleProfile]);

  const bridgeRef = props.projectBridgeRef;
  useEffect(() => {
    if (!bridgeRef) return;
    bridgeRef.current = {
      hasDatasets: () => stateRef.current.datasets.length > 0,
      exportArchiveBlob: buildArchive,
      resetProject,
      applySampleProfile,
      getEquilibriumOcvTracks: () =>
        extractPulseEquilibriumOcvTracks(
          entriesRef.current
            .filter((e) => e.classification.analysisKind === 'gitt' && e.analysis)
            .map((e) => {
              const resolved = e.recipePlan.resolved;
              return {
                fileName: (e.loaded as PulseDatasetEntry).fileName,
                activeMassG: resolved.activeMassG,
                densityGPerCm3: resolved.material?.preset.densityGPerCm3 ?? null,
                coatingThicknessUm: resolved.coatingThicknessUm ?? null,
                electrodeAreaCm2: resolved.electrodeAreaCm2 ?? stateRef.current.recipe.electrodeAreaCm2,
                gittResults: e.analysis!.gittResults,
                sequenceProfile: e.analysis!.gittSequenceProfile,
              };
            }),
        ),
    };
    return () => {
      bridgeRef.current = null;
    };
  }, [bridgeRef, buildArchive, resetProject, applySampleProfile]);

  const { onStatsChange, onStateSignatureChange, onCrossModalChange } = props;
  const stats = useMemo(() => ({ total: entries.length, gitt: gittEntries.length, dcr: dcrEntries.length }), [entries.length, gittEntries.length, dcrEntries.length]);
  useEffect(() => {
    onStatsChange?.(stats as never);
  }, [stats, onStatsChange]);
  const signature = useMemo(() => pulseStateSignature(datasets, recipe, settings, socBases), [datasets, recipe, settings, socBases]);
  useEffect(() => {
    onStateSignatureChange?.(signature as never);
  }, [signature, onStateSignatureChange]);

  useEffect(() => {
    if (pendingAutoRoute && entries.length > 0) {
      setPendingAutoRoute(false);
      if (dcrEntries.length > 0 && gittEntries.length === 0) setPage('dcr');
    }
  }, [pendingAutoRoute, entries.length, dcrEntries.length, gittEntries.length]);

  // ---- DCR model --------------------------------------------------------------------------------

  const dcrInputs = useMemo(
    () => dcrEntries.filter((e) => e.analysis).map((e) => ({ entry: e.loaded as PulseDatasetEntry, analysis: e.analysis!, socBasis: socBases[(e.loaded as PulseDatasetEntry).id] ?? null })),
    [dcrEntries, socBases],
  );
  const dcrModel = useMemo(() => buildDcrBatchModel(dcrInputs), [dcrInputs]);
  const dcrMetric = currentDcrMetric(dcrMetricSelection, dcrModel.events);
  const dcrSources = useMemo(
    () =>
      dcrInputs.map(({ entry }) => ({
        sourceId: entry.id,
        hash: entry.canonical.sourceFileHash,
        fileName: entry.fileName,
        events: dcrModel.events.filter((e) => e.dataset.datasetId === entry.id),
        originTimeMin: entry.canonical.rows.length ? entry.canonical.rows[0].elapsedTimeS / 60 : 0,
      })),
    [dcrInputs, dcrModel],
  );
  const dcrXMode = chooseDcrXMode(dcrSources, dcrXAxisMode, dcrMetric.key);
  const dcrSeries: ChartSeries[] = useMemo(() => {
    const out: ChartSeries[] = [];
    dcrSources.forEach((src, n) => {
      const color = datasets.find((d) => d.id === src.sourceId)?.displayColor ?? '#44B6C6';
      const byPolarity = new Map<string, ChartSeries>();
      src.events.forEach((e, i) => {
        const p = eventPoint(e, dcrMetric.key);
        const ohm = p?.reportedResistanceOhm ?? null;
        const area = recipe.datasetSelectionsBySourceFileHash[src.hash]?.dcrAreaCm2;
        const y = dcrYAxisMode === 'ohm' ? ohm : ohm !== null && typeof area === 'number' && area > 0 ? ohm * area : null;
        const x =
          dcrXMode === 'soc' ? e.socPrePulsePct : dcrXMode === 'ocv' ? e.ocvBaselineV : dcrXMode === 'pulse_index' ? i + 1
            : dcrXMode === 'legacy_cfx_time' ? [50, 150, 250, 350][i] ?? null : e.eventTimeMin !== null ? e.eventTimeMin - src.originTimeMin : null;
        if (x === null || y === null) return;
        const pol = e.pulsePolarity ?? 'discharge';
        const key = `${src.sourceId}:${pol}`;
        let s = byPolarity.get(key);
        if (!s) {
          s = { id: key, label: `${shortenFileName(src.fileName, 24)}${pol === 'charge' ? ' (Regen Chg)' : ''}`, color: pol === 'charge' ? CHARGE_COLORS[n % 6] : color, points: [] };
          byPolarity.set(key, s);
        }
        s.points.push({ id: `${e.eventKey}:${dcrMetric.key}`, x, y });
      });
      out.push(...byPolarity.values());
    });
    return out;
  }, [dcrSources, dcrMetric.key, dcrXMode, datasets, dcrYAxisMode, recipe]);

  const dcrOverview: { series: ChartSeries[]; trimmed: number } = useMemo(() => {
    const limit = dcrInputs.length > 3 ? 1300 : 1800;
    let trimmed = 0;
    const series = dcrInputs.map(({ entry }) => {
      const prepared = prepareDcrSeries(entry.canonical.rows, dcrTrimInitialRest);
      if (prepared.trimmedInitialRest) trimmed++;
      return {
        id: entry.id,
        label: shortenFileName(entry.fileName, 28),
        color: entry.displayColor ?? '#44B6C6',
        markers: false,
        points: overviewPoints(prepared.rows, prepared.originTimeS, limit),
      };
    });
    return { series, trimmed };
  }, [dcrInputs, dcrTrimInitialRest]);

  // ---- GITT model -------------------------------------------------------------------------------

  const gittProfiles = useMemo(() => gittEntries.filter((e) => e.analysis?.gittSequenceProfile), [gittEntries]);
  const gittSeries = useMemo(
    () => buildGittSeries(gittProfiles, gittXAxisMode, gittYMetricMode, hideTwoPhasePlateaus),
    [gittProfiles, gittXAxisMode, gittYMetricMode, hideTwoPhasePlateaus],
  );

  const gittOverview: ChartSeries[] = useMemo(
    () =>
      gittProfiles.map((e) => {
        const d = e.loaded as PulseDatasetEntry;
        const rows = d.canonical.rows;
        return {
          id: d.id,
          label: `${e.analysis!.gittSequenceProfile!.materialDisplayName} · ${shortenFileName(d.fileName, 28)}`,
          color: d.displayColor ?? '#44B6C6',
          markers: false,
          points: overviewPoints(rows, rows.length ? rows[0].elapsedTimeS : 0, 1600),
        };
      }),
    [gittProfiles],
  );

  // The cross-modal workbench reads D(V) of the analysed GITT files and the DCR rows at the current metric.
  const crossModalPayload = useMemo(
    () =>
      buildCrossModalPayload(
        gittProfiles.map((e) => {
          const d = e.loaded as PulseDatasetEntry;
          return { datasetId: d.id, fileName: d.fileName, color: d.displayColor ?? FALLBACK_DATASET_COLOR, profile: e.analysis!.gittSequenceProfile! };
        }),
        dcrModel.events,
        { gittVisibleIds: null, hideTwoPhasePlateaus, hideSphericalFoExceeded: false, dcrMetricKey: dcrMetric.key },
      ),
    [gittProfiles, dcrModel, dcrMetric.key, hideTwoPhasePlateaus],
  );
  useEffect(() => {
    onCrossModalChange?.(crossModalPayload);
  }, [crossModalPayload, onCrossModalChange]);

  // ---- recipe actions ---------------------------------------------------------------------------

  const updateSelection = (hash: string, fields: Partial<DatasetRecipeSelection>) =>
    setRecipe((r) => ({
      ...r,
      datasetSelectionsBySourceFileHash: { ...r.datasetSelectionsBySourceFileHash, [hash]: { ...(r.datasetSelectionsBySourceFileHash[hash] ?? emptySelection()), ...fields } },
    }));
  const selectedDcr = dcrInputs.find((i) => i.entry.id === selectedId) ?? dcrInputs[0] ?? null;
  const selectedDcrId = selectedDcr?.entry.id ?? null;
  useEffect(() => {
    const area = selectedDcrId ? stateRef.current.recipe.datasetSelectionsBySourceFileHash[selectedDcrId]?.dcrAreaCm2 : null;
    setDcrAreaOverrideInput(typeof area === 'number' && area > 0 ? String(area) : '');
  }, [selectedDcrId]);
  const changeDcrArea = (text: string) => {
    setDcrAreaOverrideInput(text);
    if (!selectedDcr) return;
    const v = Number(text.trim());
    updateSelection(selectedDcr.entry.canonical.sourceFileHash, { dcrAreaCm2: text.trim() && Number.isFinite(v) && v > 0 ? v : null });
  };
  const applyDcrAreaToAll = () => {
    const area = Number(dcrAreaOverrideInput.trim());
    if (!(Number.isFinite(area) && area > 0) || dcrInputs.length === 0) return;
    for (const i of dcrInputs) updateSelection(i.entry.canonical.sourceFileHash, { dcrAreaCm2: area });
    notify(`已将面积 ${area} cm² 应用到全部 ${dcrInputs.length} 个 DCR 文件。`, 'ok');
  };

  // ---- GITT recipe setup ------------------------------------------------------------------------

  // Draft plans follow the working recipe at once, so the page shows what a change asks or settles
  // before it is committed to the analyses.
  const draftPlans: DraftPlan[] = useMemo(
    () =>
      entries.map((entry) => {
        const canonical = (entry.loaded as PulseDatasetEntry).canonical;
        const classification =
          (recipe.protocolOverride ?? 'auto') === (analysisRecipe.protocolOverride ?? 'auto')
            ? entry.classification
            : classifyPulseDataset(canonical, { protocolOverride: recipe.protocolOverride });
        return { entry, plan: buildRecipePlan(canonical, classification, recipe) };
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [entriesKey, recipe, analysisRecipe.protocolOverride],
  );
  const gittDraftPlans = useMemo(() => draftPlans.filter((d) => d.plan.analysisKind === 'gitt'), [draftPlans]);
  const blockedGittDraftPlans = useMemo(() => gittDraftPlans.filter((d) => !d.plan.readyToAnalyze), [gittDraftPlans]);
  const selectedGittDraftPlan =
    gittDraftPlans.find((d) => selectedEntry !== null && d.entry.loaded.canonical.sourceFileHash === selectedEntry.loaded.canonical.sourceFileHash) ?? blockedGittDraftPlans[0] ?? gittDraftPlans[0] ?? null;
  const updateRecipe = (fn: (r: PulseRecipe) => PulseRecipe, habits = false) => {
    const next = fn(stateRef.current.recipe);
    stateRef.current.recipe = next;
    setRecipe(next);
    if (habits) storeRecipeHabits(next);
  };
  const updateSettings = (fn: (s: PulseAnalysisSettings) => PulseAnalysisSettings) => {
    const next = fn(stateRef.current.settings);
    stateRef.current.settings = next;
    setSettings(next);
  };
  const recipeSetup = useGittRecipeSetup({
    entries,
    gittPlans: gittDraftPlans,
    blockedPlans: blockedGittDraftPlans,
    selectedPlan: selectedGittDraftPlan,
    selectedEntry,
    recipe,
    recipeHasUncommittedChanges,
    settings,
    particleDiameterDraft: d50InputDraft,
    busy: isBusy,
    referenceQrefAh: props.referenceQrefAh ?? null,
    notify,
    updateRecipe,
    commitRecipe: () => setAnalysisRecipe(stateRef.current.recipe),
    updateSettings,
    setParticleDiameterDraft: setD50InputDraft,
    showPage: (p) => setPage(p),
    selectEntry: (id) => setSelectedId(id),
    captureGuard: () => {
      const epoch = epochRef.current;
      const counter = openCounter.current;
      return () => epochRef.current === epoch && openCounter.current === counter;
    },
  });
  activeProfileRef.current = recipeSetup.activeMaterialProfileId;
  // The D50 draft follows the selected file's particle radius when it changes elsewhere.
  const selectedRadiusUm = selectedGittDraftPlan
    ? (resolveDatasetGeometry(recipe, recipe.datasetSelectionsBySourceFileHash[selectedGittDraftPlan.plan.sourceFileHash]?.geometry).particleRadiusUm ?? null)
    : (recipe.particleRadiusUm ?? null);
  useEffect(() => {
    setD50InputDraft((draft) => syncDiameterDraft(selectedRadiusUm, draft));
  }, [selectedRadiusUm]);

  // ---- exports ----------------------------------------------------------------------------------

  const exportActions = useMemo(
    () =>
      createPulseExportActions({
        isBusy: () => stateRef.current.busyAction !== null,
        setBusy: (id) => {
          stateRef.current.busyAction = id;
          setBusyAction(id);
          if (id === null) setOperationStatus('');
        },
        setStatus: setOperationStatus,
        notify: (text, tone) => notify(text, tone),
        projectEpoch: () => epochRef.current,
        openProjectSeq: () => openCounter.current,
      }),
    [notify],
  );
  const exportSelection = allAnalyzedSelection(entries);
  const exportPendingWork = queue.pendingCount > 0 || recipeHasUncommittedChanges;
  const dcrOptions = { trimInitialRest: dcrTrimInitialRest, xMode: dcrXMode, metricKey: dcrMetric.key, yMode: dcrYAxisMode };
  const gittYExport: GittYMetricMode = gittYMetricMode === 'eta' ? 'overpotential' : gittYMetricMode === 'r_app' ? 'apparent_r' : 'd_app';
  const gittExportOptions = { xAxisMode: gittXAxisMode, yMetricMode: gittYExport, includeTwoPhasePoints: !hideTwoPhasePlateaus } as const;
  const exportDcrSources = () => {
    const { recipe: r } = stateRef.current;
    return dcrInputs.map(({ entry }) => dcrExportSourceOf(entry, dcrModel.events, r.datasetSelectionsBySourceFileHash[entry.canonical.sourceFileHash]?.dcrAreaCm2, dcrMetric.key));
  };
  const exportGittSources = () => gittProfiles.map(gittPlotSourceOf).filter((s) => s !== null);
  const prepareWorkbook = () => {
    const analysed = entries.filter((e) => e.analysis && !e.pending);
    const dcrSourcesNow = exportDcrSources();
    return {
      overviewEntries: entries.map(reportEntryOf),
      dcrFiles: dcrInputs.map(({ entry }, i) => ({ entry: reportEntryOf(entryById.get(entry.id)!), source: dcrSourcesNow[i] })),
      gittSources: exportGittSources(),
      manifestEntries: analysed.map(reportEntryOf),
      dcrOptions,
      gittOptions: gittExportOptions,
    };
  };
  const prepareOrigin = () => ({
    stylePreset: originStyle,
    dcrTrimInitialRest: dcrTrimInitialRest,
    gittXAxisMode: gittXAxisMode,
    gittYMetricMode: gittYExport,
    includeTwoPhasePoints: !hideTwoPhasePlateaus,
    dcrXAxisMode: dcrXMode,
    dcrMetricKey: dcrMetric.key,
    dcrYAxisMode: dcrYAxisMode,
    gittSources: exportGittSources(),
    dcrSources: exportDcrSources(),
  });
  const exportEntryFile = (e: PulseAnalysisEntry, kind: 'csv' | 'xlsx' | 'manifest') => {
    const entry = reportEntryOf(e);
    if (kind === 'csv') void exportActions.exportSelectedCsv(entry);
    else if (kind === 'manifest') void exportActions.exportManifest(entry);
    else void exportActions.exportSelectedXlsx(entry, e.classification.analysisKind === 'gitt' ? { gittSource: gittPlotSourceOf(e), gittOptions: gittExportOptions } : {});
  };
  const exportLocked = isBusy || exportPendingWork;
  const spin = (id: string, text: string) => (busyAction === id ? `${text}…` : text);

  // ---- rendering --------------------------------------------------------------------------------

  const summary = analysisSummary({ pendingCount: queue.pendingCount, blockedGittCount: blockedGittDraftPlans.length, recipeHasUncommittedChanges, hasGitt: gittEntries.length > 0 });
  const badges: Record<PulsePage, number> = { data: datasets.length, dcr: dcrEntries.length, gitt: gittEntries.length, report: 0 };
  const selectedGittEntry = selectedEntry && kindOf(selectedEntry) === 'gitt' ? selectedEntry : (blockedGitt[0] ?? gittEntries[0] ?? null);

  // Page switch: the new page starts at the top; the DCR and GITT pages show an entry of their kind.
  const selectPage = (next: PulsePage) => {
    setPage(next);
    try {
      window.scrollTo({ top: 0, left: 0, behavior: 'instant' });
    } catch {
      /* no window scrolling here */
    }
    if ((next === 'dcr' || next === 'gitt') && selectedEntry && kindOf(selectedEntry) !== next) {
      const first = entries.find((e) => kindOf(e) === next);
      if (first) setSelectedId((first.loaded as PulseDatasetEntry).id);
    }
  };
  const navIndicator = useSlidingIndicator(navRef, page, [datasets.length]);

  // The demo menu closes on Escape or a press outside it.
  useEffect(() => {
    if (!demoMenuOpen) return;
    const onPointer = (ev: PointerEvent) => {
      if (demoMenuRef.current && !demoMenuRef.current.contains(ev.target as Node)) setDemoMenuOpen(false);
    };
    const onKey = (ev: KeyboardEvent) => ev.key === 'Escape' && setDemoMenuOpen(false);
    document.addEventListener('pointerdown', onPointer);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPointer);
      document.removeEventListener('keydown', onKey);
    };
  }, [demoMenuOpen]);

  // Focus goes back to where it was when the removal dialog closes.
  const removalOpen = pendingRemovalIds !== null;
  useEffect(() => {
    if (!removalOpen) return;
    return () => {
      const before = removalReturnFocus.current;
      removalReturnFocus.current = null;
      if (before && before.isConnected) before.focus();
    };
  }, [removalOpen]);

  const onDrop = (ev: React.DragEvent) => {
    const files = Array.from(ev.dataTransfer?.files ?? []);
    if (files.length === 1 && ARCHIVE_FILE_PATTERN.test(files[0].name)) {
      ev.preventDefault();
      ev.stopPropagation();
      void openProject(files[0]);
    } else if (files.length > 0 && files.every((f) => IMPORT_FILE_PATTERN.test(f.name))) {
      ev.preventDefault();
      ev.stopPropagation();
      void importFiles(files.map((f) => toImportFile(f)!));
    }
  };

  return (
    <div className="pulse-wb" onDragOver={(e) => e.preventDefault()} onDrop={onDrop}>
      <h1 className="pulse-wb__live">脉冲动力学 GITT / DCR</h1>
      <a className="pulse-wb__skip" href="#product-workspace">跳到主工作区</a>
      <div className="pulse-wb__live" aria-live="polite">
        {operationStatus || (queue.pendingCount > 0 ? `正在分析 ${queue.pendingCount} 个数据文件。` : '')}
      </div>
      <header className="pulse-wb__top">
        <button type="button" className="pulse-wb__brand" aria-label="前往项目数据" onClick={() => selectPage('data')}>
          <span className="pulse-wb__title">脉冲动力学 GITT / DCR</span>
          <span className="pulse-wb__subtitle">{datasets.length ? `已加载 ${datasets.length} 个文件` : 'GITT / DCR / HPPC 工作台'}</span>
        </button>
        <nav className="pulse-wb__nav" aria-label="主导航" ref={navRef}>
          <SlidingPill metrics={navIndicator} className="pulse-wb__nav-pill" />
          {PAGES.map((p) => (
            <button key={p} type="button" data-tab-key={p} aria-current={page === p ? 'page' : undefined} className={page === p ? 'is-active' : ''} onClick={() => selectPage(p)}>
              <NavIcon page={p} />
              {PAGE_LABELS[p]}
              {badges[p] > 0 && <span className="pulse-wb__badge">{badges[p]}</span>}
            </button>
          ))}
        </nav>
        <div className="pulse-wb__actions">
          <input ref={fileInput} type="file" multiple hidden accept=".ndax,.ndc,.cex,.mpt,.csv,.txt,.tsv,.xlsx" data-testid="pulse-import-input"
            onChange={(e: ChangeEvent<HTMLInputElement>) => void importFiles(Array.from(e.target.files ?? []).map((f) => toImportFile(f)!))} />
          <input ref={archiveInput} type="file" hidden accept=".daruzure,.qzpack,.json,.gittdcr" data-testid="pulse-archive-input"
            onChange={(e: ChangeEvent<HTMLInputElement>) => void openProject(e.target.files?.[0])} />
          <div className="pulse-wb__menu" ref={demoMenuRef}>
            <button type="button" disabled={isBusy} aria-haspopup="menu" aria-expanded={demoMenuOpen} onClick={() => setDemoMenuOpen((o) => !o)}><FlaskConical {...ICON} /><span className="pulse-wb__btn-text">内置示例</span></button>
            {demoMenuOpen && (
              <ul role="menu" aria-label="选择内置演示数据" className="pulse-wb__menu-list" onKeyDown={(e) => e.key === 'Escape' && setDemoMenuOpen(false)}>
                {listDemoScenarios().map((s) => (
                  <li key={s.id} role="none">
                    <button type="button" role="menuitem" onClick={() => { setDemoMenuOpen(false); loadDemoScenario(s.id); }}>
                      {s.title} <small>{s.analysisKind === 'dcr' ? 'DCR / HPPC' : 'GITT'}</small>
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </div>
          <button type="button" disabled={isBusy} aria-label="打开单模块 .daruzure 归档" title="打开单模块 .daruzure 归档（全工作台工程请用左侧栏「打开工程」）" onClick={() => archiveInput.current?.click()}><FolderOpen {...ICON} /><span className="pulse-wb__btn-text">打开归档</span></button>
          {datasets.length > 0 && (
            <button type="button" disabled={isBusy} aria-label="保存单模块 .daruzure 归档" title="保存单模块 .daruzure 归档（全工作台工程请用左侧栏「保存工程」）" onClick={() => void saveProject()}><Save {...ICON} /><span className="pulse-wb__btn-text">保存归档</span></button>
          )}
          <button type="button" className="is-primary" disabled={isBusy} onClick={() => fileInput.current?.click()}>
            {busyAction === 'import' ? <LoaderCircle {...ICON} className="pulse-wb__spin" /> : <FileUp {...ICON} />}
            <span className="pulse-wb__btn-text">{busyAction === 'import' ? '正在导入' : '导入脉冲数据'}</span>
          </button>
        </div>
      </header>
      {isBusy && (
        <div className="pulse-wb__busy" role="status">
          <LoaderCircle {...ICON} className="pulse-wb__spin" />
          <span>{operationStatus || '正在处理…'}</span>
        </div>
      )}
      {notice && !onNotify && (
        <div className="pulse-wb__notice">
          <span>{notice}</span>
          <button type="button" aria-label="关闭通知" onClick={() => setNotice(null)}>×</button>
        </div>
      )}
      <main id="product-workspace" className="pulse-wb__workspace" aria-busy={isBusy || queue.pendingCount > 0 || settings !== analysisSettings}>
        {page === 'data' && (
          <PulseDataPage
            entries={entries}
            datasets={datasets}
            recipe={recipe}
            gittDraftPlans={gittDraftPlans}
            focusedEntryId={selectedEntry ? (selectedEntry.loaded as PulseDatasetEntry).id : null}
            summary={summary}
            checkedIds={checkedDatasetIds}
            busy={isBusy}
            recipeBar={recipeSetup.renderGlobalRecipeConfigBar()}
            recipeSetup={recipeSetup.renderGittRecipeSetup({ hideGlobalConfigBar: true, hideBatchMassGrid: true, focusedLayout: true })}
            onImport={() => fileInput.current?.click()}
            onCheckedChange={setCheckedDatasetIds}
            onSelectEntry={setSelectedId}
            onOpenAudit={setSelectedId}
            onRemove={removeDatasets}
            rowExtras={(e) =>
              e.analysis && !e.pending ? (
                <span className="pulse-row-exports" role="group" aria-label={`导出 ${(e.loaded as PulseDatasetEntry).fileName} 的审计附件`}>
                  <button type="button" disabled={isBusy} title="导出单文件审计 CSV" onClick={() => exportEntryFile(e, 'csv')}>CSV</button>
                  <button type="button" disabled={isBusy} title="导出单文件分析 XLSX" onClick={() => exportEntryFile(e, 'xlsx')}>XLSX</button>
                  <button type="button" disabled={isBusy} title="导出单文件审计 Manifest" onClick={() => exportEntryFile(e, 'manifest')}>Manifest</button>
                </span>
              ) : null
            }
          />
        )}
        {page === 'dcr' && (
          <section className="pulse-page" aria-label="DCR 内阻">
            <div className="pulse-toolbar">
              <label>
                DCR 时间点
                <select value={dcrMetricSelection} onChange={(e) => setDcrMetricSelection(e.target.value)} aria-label="DCR 时间点">
                  <option value="auto">自动 ({dcrMetric.label})</option>
                  {SELECTABLE_METRICS.map((m) => <option key={m.key} value={m.key}>{m.label}</option>)}
                </select>
              </label>
              <label className="pulse-check">
                <input type="checkbox" checked={dcrTrimInitialRest} onChange={(e) => setDcrTrimInitialRest(e.target.checked)} />
                裁去首段开路静置
              </label>
              <label>
                横轴
                <select value={dcrXAxisMode} onChange={(e) => setDcrXAxisMode(e.target.value)} aria-label="DCR 横轴">
                  <option value="auto">自动</option>
                  <option value="actual_time">时间</option>
                  <option value="soc">SOC</option>
                  <option value="ocv">OCV</option>
                  <option value="pulse_index">脉冲序号</option>
                </select>
              </label>
              <label>
                纵轴
                <select value={dcrYAxisMode} onChange={(e) => setDcrYAxisMode(e.target.value as 'ohm' | 'asr_ohm_cm2')} aria-label="DCR 纵轴">
                  <option value="ohm">DCR (Ω)</option>
                  <option value="asr_ohm_cm2">ASR (Ω·cm²)</option>
                </select>
              </label>
              <label>
                极片面积 (cm²)
                <input type="text" inputMode="decimal" aria-label="极片面积 (cm²)" value={dcrAreaOverrideInput} disabled={!selectedDcr} onChange={(e) => changeDcrArea(e.target.value)} />
              </label>
              <button type="button" disabled={!selectedDcr || !(Number(dcrAreaOverrideInput) > 0)} onClick={applyDcrAreaToAll}>应用到全部 DCR</button>
            </div>
            {dcrEntries.length === 0 ? (
              <div className="pulse-card pulse-empty"><p>尚无 DCR / HPPC 文件。</p></div>
            ) : dcrInputs.length === 0 ? (
              <div className="pulse-card pulse-empty"><p>正在分析 DCR 文件…</p></div>
            ) : (
              <>
                <div className="pulse-card">
                  <PulseChart
                    title="DCR 脉冲电压-时间全程图"
                    series={dcrOverview.series}
                    xLabel={dcrTrimInitialRest && dcrOverview.trimmed > 0 ? 'Discharge Time / min' : 'Time / min'}
                    yLabel="Voltage / V"
                    emptyText="没有可绘制的电压时间序列。"
                    height={280}
                  />
                  {dcrOverview.trimmed > 0 && <p className="pulse-muted">已裁去 {dcrOverview.trimmed} 个文件的首段开路静置；时间从首个放电点起算。</p>}
                </div>
                <div className="pulse-card">
                  <PulseChart
                    title="DCR 演变趋势"
                    series={dcrSeries}
                    xLabel={DCR_X_LABELS[dcrXMode]}
                    yLabel={dcrYAxisMode === 'ohm' ? 'DCR / Ω' : 'ASR / Ω·cm²'}
                    emptyText={dcrYAxisMode === 'ohm' ? '当前筛选下没有可显示的 DCR 数据点。' : '尚未填写极片面积：请输入面积后查看 ASR。'}
                  />
                </div>
                <div className="pulse-card">
                  <h2>脉冲事件 · {dcrModel.counts.eventCount} 个</h2>
                  <DcrEventTable events={dcrModel.events} metricKey={dcrMetric.key} />
                  <ul className="pulse-insights">{dcrModel.insights.map((i) => <li key={i.code} className={`is-${i.tone}`}>{i.message}</li>)}</ul>
                </div>
              </>
            )}
          </section>
        )}
        {page === 'gitt' && (
          <section className="pulse-page" aria-label="GITT 扩散">
            <div className="pulse-toolbar" role="group" aria-label="切换 GITT 纵轴物理量">
              {([['d_app', '扩散系数 D'], ['eta', '扩散极化 η_diff'], ['r_app', '脉冲内阻 R_app']] as const).map(([k, label]) => (
                <button key={k} type="button" aria-pressed={gittYMetricMode === k} className={gittYMetricMode === k ? 'is-active' : ''} onClick={() => setGittYMetricMode(k)}>{label}</button>
              ))}
              <button type="button" aria-pressed={hideTwoPhasePlateaus} className={hideTwoPhasePlateaus ? 'is-active' : ''} onClick={() => setHideTwoPhasePlateaus((v) => !v)}>
                {hideTwoPhasePlateaus ? '已隐藏疑似两相平台点' : '隐藏疑似两相平台点'}
              </button>
            </div>
            <div className="pulse-toolbar" role="group" aria-label="切换 GITT 横轴坐标">
              {([['voltage', '中值电压 (V)'], ['specific_capacity', '比容量 (mAh·g⁻¹)'], ['soc', 'SOC (%)'], ['progress', '半周进度 (%)']] as const).map(([k, label]) => (
                <button key={k} type="button" aria-pressed={gittXAxisMode === k} className={gittXAxisMode === k ? 'is-active' : ''} onClick={() => setGittXAxisMode(k)}>{label}</button>
              ))}
            </div>
            {gittEntries.length === 0 ? (
              <div className="pulse-card pulse-empty"><p>尚无 GITT 文件。</p></div>
            ) : gittProfiles.length === 0 ? (
              <div className="pulse-card pulse-empty"><p>{blockedGitt.length ? '请先在“项目数据”页确认材料体系、活性物质质量与几何参数。' : '正在分析 GITT 文件…'}</p></div>
            ) : (
              <>
                <div className="pulse-card">
                  <PulseChart title="GITT 电压-时间全程图" series={gittOverview} xLabel="Time / min" yLabel="Voltage / V" emptyText="没有可绘制的电压时间序列。" height={260} />
                </div>
                <div className="pulse-card">
                  <PulseChart
                    title="GITT 扩散动力学与极化对比图"
                    series={gittSeries}
                    xLabel={gittXAxisMode === 'voltage' ? 'Voltage / V' : gittXAxisMode === 'soc' ? 'SOC / %' : gittXAxisMode === 'progress' ? 'Half-cycle Progress / %' : 'Specific Capacity / mAh·g⁻¹'}
                    yLabel={gittYMetricMode === 'd_app' ? `${gittProfiles[0].analysis!.gittSequenceProfile!.diffusivitySymbolUi} / cm²·s⁻¹` : gittYMetricMode === 'eta' ? 'Overpotential η_diff / mV' : 'Pulse R_app / Ω'}
                    yLog={gittYMetricMode === 'd_app'}
                    reverseX={gittXAxisMode === 'voltage' && gittProfiles.every((e) => e.analysis!.gittSequenceProfile!.electrodeRole !== 'anode' && !e.analysis!.gittSequenceProfile!.pulses.some((p) => p.polarity === 'charge'))}
                    emptyText="当前筛选下没有可显示的 GITT 数据点（可尝试取消“隐藏疑似两相平台点”或切换横/纵轴）。"
                    selectedId={selectedGittPulseId}
                    onPointClick={setSelectedGittPulseId}
                  />
                </div>
                <div className="pulse-card">
                  <h2>逐脉冲文件适配结果</h2>
                  <GittPulseTable entry={selectedGittEntry?.analysis?.gittSequenceProfile ? selectedGittEntry : gittProfiles[0]} selectedId={selectedGittPulseId} onSelect={setSelectedGittPulseId} />
                </div>
              </>
            )}
          </section>
        )}
        {page === 'report' && (
          <section className="pulse-page" aria-label="报告与导出">
            <div className="pulse-card">
              <h2>汇总报告与出版级导出</h2>
              <p className="pulse-muted">支持差分 DCR、单脉冲 DCIR、整芯双向 HPPC 与多体系 GITT 分表导出；单文件审计附件可从数据页详情抽屉导出。</p>
              <div className="pulse-actions">
                <button type="button" title="单独导出 DCR 结果与可直接作图数据" disabled={exportLocked || exportSelection.dcrCount === 0 || dcrModel.events.length === 0} onClick={() => void exportActions.exportWorkbook('dcr', exportSelection, exportPendingWork, prepareWorkbook)}>{spin('export-dcr', '单独导出 DCR')}</button>
                <button type="button" title="单独导出 GITT 结果与可直接作图数据" disabled={exportLocked || exportSelection.gittCount === 0 || exportSelection.hasPendingGitt} onClick={() => void exportActions.exportWorkbook('gitt', exportSelection, exportPendingWork, prepareWorkbook)}>{spin('export-gitt', '单独导出 GITT')}</button>
                <button type="button" className="is-primary" title="导出项目汇总 XLSX" disabled={exportLocked || exportSelection.total === 0 || exportSelection.hasPendingGitt} onClick={() => void exportActions.exportWorkbook('project', exportSelection, exportPendingWork, prepareWorkbook)}>{spin('export-project', '导出项目 XLSX')}</button>
              </div>
              {queue.pendingCount > 0 ? (
                <p className="pulse-alert"><strong>正在等待 {queue.pendingCount} 个文件完成分析</strong> 为了避免把半批数据导出为完整报告，项目汇总导出暂时锁定。</p>
              ) : exportSelection.hasPendingGitt ? (
                <p className="pulse-alert"><strong>所选导出范围内存在待确认的 GITT 参数</strong> 请回到“项目数据”确认该曲线的材料体系与几何参数，或先取消勾选未就绪曲线。</p>
              ) : null}
            </div>
            <div className="pulse-card">
              <h2>导出曲线范围选择</h2>
              <p className="pulse-muted">当前将导出全部已分析文件（DCR {exportSelection.dcrCount} 个，GITT {exportSelection.gittCount} 个），不受对比图隐藏状态影响。</p>
            </div>
            <div className="pulse-card">
              <h2>OriginPro 出版级工程导出（内置多风格预设）</h2>
              <div className="pulse-actions">
                <select aria-label="Origin 导出期刊风格预设" value={originStyle} disabled={isBusy} title={ORIGIN_STYLE_PRESETS.find((p) => p.value === originStyle)?.hint} onChange={(ev) => setOriginStyle(ev.target.value as OriginStylePreset)}>
                  {ORIGIN_STYLE_PRESETS.map((p) => <option key={p.value} value={p.value}>风格: {p.label}</option>)}
                </select>
                <button type="button" title="导出 DCR Origin 工程：完整放电电压曲线 + 脉冲区放大电压图 + 分组柱状图 + 演变折线图" disabled={exportLocked || exportSelection.dcrCount === 0 || dcrModel.events.length === 0} onClick={() => void exportActions.exportPulseOrigin('dcr', exportSelection, exportPendingWork, prepareOrigin)}>{spin('export-origin-dcr', 'DCR Origin (.opju)')}</button>
                <button type="button" title="导出 GITT Origin 工程：完整时间-电压 + 单脉冲三段解剖 + τ¹/²-电压 + 中值电压-D_Li⁺（无公共电压重复图）" disabled={exportLocked || exportSelection.gittCount === 0 || exportSelection.hasPendingGitt} onClick={() => void exportActions.exportPulseOrigin('gitt', exportSelection, exportPendingWork, prepareOrigin)}>{spin('export-origin-gitt', 'GITT Origin (.opju)')}</button>
                <button type="button" className="is-primary" title="在一个 Origin 工程内同时生成 GITT 与 DCR 全部数据工作簿与出版级图谱" disabled={exportLocked || exportSelection.total === 0 || exportSelection.hasPendingGitt} onClick={() => void exportActions.exportPulseOrigin('project', exportSelection, exportPendingWork, prepareOrigin)}>{spin('export-origin-project', '全部 Origin (.opju)')}</button>
              </div>
              <p className="pulse-muted">当前风格：{ORIGIN_STYLE_PRESETS.find((p) => p.value === originStyle)?.hint}。导出将同步当前选定的纵/横轴口径、双向充放电拆分、两相过滤与 ASR 面积设置。</p>
            </div>
            <div className="pulse-summary">
              <div className="pulse-card"><h3>DCR / HPPC 内阻汇总 · {dcrModel.counts.eventCount} 个脉冲事件</h3><p>支持差分 DCR、单脉冲 DCIR 与整芯双向 HPPC，同时保留 SOC、基线 OCV、极性与早截断标记。</p></div>
              <div className="pulse-card"><h3>GITT 扩散汇总 · {gittProfiles.reduce((n, e) => n + e.analysis!.gittSequenceProfile!.pulses.length, 0)} 个脉冲</h3><p>支持各离子体系（D_Li⁺ / D_Na⁺ / D_Zn²⁺ / D_app）双向充放电拆分及两相平台标注；同时保留 CF_x 兼容视图。</p></div>
              <div className="pulse-card"><h3>单文件审计附件 · 逐文件可复算</h3><p>在右侧“详情 / 审计”中导出单文件 CSV、XLSX 或 Manifest，其中包含完整哈希和版本。</p></div>
            </div>
            <div className="pulse-card">
              <h2>可复算哈希</h2>
              <table className="pulse-table" aria-label="分析哈希">
                <thead><tr><th>文件</th><th>canonicalDatasetHash</th><th>resultHash</th></tr></thead>
                <tbody>
                  {entries.map((e) => {
                    const d = e.loaded as PulseDatasetEntry;
                    return (
                      <tr key={d.id}>
                        <td title={d.fileName}>{shortenFileName(d.fileName, 32)}</td>
                        <td className="pulse-mono" data-testid="canonical-hash" data-hash={d.canonical.canonicalDatasetHash} title={d.canonical.canonicalDatasetHash}>{d.canonical.canonicalDatasetHash.slice(0, 16)}…</td>
                        <td className="pulse-mono" data-testid="result-hash" data-hash={e.analysis?.resultHash ?? '—'} title={e.analysis?.resultHash}>{e.analysis ? `${e.analysis.resultHash.slice(0, 16)}…` : '—'}</td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
              <p className="pulse-muted">报告边界：DCR / HPPC 描述指定时间点下的脉冲表观电阻或 ASR；GITT 扩散系数严格标注几何假设与疑似两相平台范围。</p>
            </div>
          </section>
        )}
      </main>
      {pendingRemovalIds && (
        <div className="pulse-dialog" role="dialog" aria-modal="true" aria-labelledby="pulse-remove-title" onKeyDown={(e) => e.key === 'Escape' && setPendingRemovalIds(null)}>
          <div className="pulse-card">
            <h2 id="pulse-remove-title">从当前项目移除 {pendingRemovalIds.length} 个文件？</h2>
            <p>磁盘上的原始文件不会删除。移除后将清理对应的项目参数与会话分析缓存。</p>
            <button type="button" autoFocus onClick={() => setPendingRemovalIds(null)}>取消</button>
            <button type="button" className="is-primary" onClick={() => { const ids = pendingRemovalIds; setPendingRemovalIds(null); removeNow(ids); }}>确认移除</button>
          </div>
        </div>
      )}
    </div>
  );
}

const ICON = { size: 15, strokeWidth: 2, 'aria-hidden': true } as const;

function NavIcon({ page }: { page: PulsePage }) {
  const Icon = page === 'data' ? Database : page === 'dcr' ? Zap : page === 'gitt' ? Activity : FileText;
  return <Icon {...ICON} className="pulse-wb__nav-icon" />;
}

function buildGittSeries(
  gittProfiles: readonly PulseAnalysisEntry[],
  gittXAxisMode: 'voltage' | 'soc' | 'specific_capacity' | 'progress',
  gittYMetricMode: 'd_app' | 'eta' | 'r_app',
  hideTwoPhasePlateaus: boolean,
): ChartSeries[] {
    const out: ChartSeries[] = [];
    gittProfiles.forEach((e, n) => {
      const d = e.loaded as PulseDatasetEntry;
      const profile = e.analysis!.gittSequenceProfile!;
      const groups = new Map<string, ChartSeries>();
      const bidirectional = profile.branches.length > 1;
      for (const p of profile.pulses) {
        const eligible = gittYMetricMode === 'd_app' ? p.displayEligible : p.overpotentialEligible;
        if (!eligible || (hideTwoPhasePlateaus && p.twoPhasePlateauSuspected)) continue;
        const y = gittYMetricMode === 'd_app' ? p.dAppCm2PerS : gittYMetricMode === 'eta' ? p.polarizationOverpotentialMv : p.apparentPulseResistanceOhm;
        if (y === null || !Number.isFinite(y) || (gittYMetricMode === 'd_app' && !(y > 0))) continue;
        const x = gittXAxisMode === 'voltage' ? p.medianVoltageV : gittXAxisMode === 'soc' ? p.socPct : gittXAxisMode === 'progress' ? p.halfCycleProgressPct : p.cumulativeSpecificCapacityMahPerG;
        if (x === null || !Number.isFinite(x)) continue;
        const key = bidirectional ? `${d.id}:${p.branchId}` : d.id;
        let s = groups.get(key);
        if (!s) {
          s = {
            id: key,
            label: `${profile.materialDisplayName} · ${shortenFileName(d.fileName, 20)}${bidirectional ? (p.polarity === 'charge' ? ' (Chg)' : ' (DChg)') : ''}`,
            color: bidirectional && p.polarity === 'charge' ? CHARGE_COLORS[n % 6] : (d.displayColor ?? '#44B6C6'),
            points: [],
          };
          groups.set(key, s);
        }
        s.points.push({ id: p.pulseId, x, y });
      }
      out.push(...groups.values());
    });
    return out;
}

function DcrEventTable({ events, metricKey }: { events: readonly DcrEvent[]; metricKey: string }) {
  return (
    <div className="pulse-table-wrap">
      <table className="pulse-table" aria-label="DCR 脉冲事件">
        <thead><tr><th>文件</th><th>脉冲</th><th>方向</th><th>SOC</th><th>OCV</th><th>DCR</th><th>状态</th></tr></thead>
        <tbody>
          {events.map((e, i) => {
            const p = eventPoint(e, metricKey);
            const badge = statusBadge(p?.qcStatus ?? null);
            return (
              <tr key={e.eventKey}>
                <td title={e.dataset.fileName}>{shortenFileName(e.dataset.fileName, 24)}</td>
                <td>#{i + 1}</td>
                <td>{e.pulsePolarity === 'charge' ? 'Chg' : 'DChg'}</td>
                <td>{e.socPrePulsePct === null ? '—' : `${formatNumberZh(e.socPrePulsePct, 4)}%`}</td>
                <td>{e.ocvBaselineV === null ? '—' : `${e.ocvBaselineV.toFixed(4)} V`}</td>
                <td>{formatResistance(p?.reportedResistanceOhm ?? null)}</td>
                <td><span className={`pulse-pill is-${badge.tone}`}>{badge.text}</span></td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

function GittPulseTable({ entry, selectedId, onSelect }: { entry: PulseAnalysisEntry; selectedId: string | null; onSelect: (id: string) => void }) {
  const profile = entry.analysis!.gittSequenceProfile!;
  return (
    <div className="pulse-table-wrap">
      <table className="pulse-table" aria-label="GITT 脉冲适配结果">
        <thead><tr><th>脉冲</th><th>方向</th><th>中值电压</th><th>校准 SOC</th><th>{profile.diffusivitySymbolUi}</th><th>过电位 η_diff</th><th>拟合 R²</th></tr></thead>
        <tbody>
          {profile.pulses.map((p) => (
            <tr key={p.pulseId} className={p.pulseId === selectedId ? 'is-selected' : ''} tabIndex={0} onClick={() => onSelect(p.pulseId)} onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && onSelect(p.pulseId)}>
              <td>#{p.sourceOrder}</td>
              <td><span className="pulse-pill">{p.polarity === 'charge' ? 'Chg' : 'DChg'}</span></td>
              <td>{p.medianVoltageV === null ? '—' : `${formatNumberZh(p.medianVoltageV * 1000, 4)} mV`}</td>
              <td>{p.socPct === null ? '—' : `${formatNumberZh(p.socPct, 4)}%`}</td>
              <td>{p.dAppCm2PerS === null ? '—' : p.dAppCm2PerS.toExponential(3)}</td>
              <td>{p.polarizationOverpotentialMv === null ? '—' : `${formatNumberZh(p.polarizationOverpotentialMv, 4)} mV`}</td>
              <td>{p.rSquared === null ? '—' : p.rSquared.toFixed(5)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export default PulseWorkbench;
