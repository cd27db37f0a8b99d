// The GITT page: the chosen file's protocol verdict and key values, its full voltage–time trace,
// the confirmed physical parameters, the single-pulse diagnostic, the comparison chart of D, η_diff
// or R_app over voltage, capacity, SOC or progress, and the per-pulse table with its filter groups.
// The page keeps only hover state; every choice lives in the workbench and comes in as props.
import { RawDataPreview } from './PulseAuditDrawer';
import type { PresetSnapshotUpgrade } from '../science/recipe';
import { useMemo, type KeyboardEvent, type ReactNode } from 'react';
import { PhysSymbol } from '../../shell/bridge/MathText';
import { formatFixed, formatNumberZh, formatResistance, formatScientific, shortenFileName } from '../../shell/bridge/numberFormat';
import type { OriginStylePreset } from '../../shell/originClient';
import type { PulseAnalysisEntry } from '../science/analysisQueue';
import type { PulseDatasetEntry } from '../project/projectTypes';
import type { GittXAxisMode, GittYMetricMode } from '../export/plotSources';
import { PulseChart } from './PulseChart';
import { GittPulseDiagnostic } from './GittPulseDiagnostic';
import { chooseDiagnosticPulseId } from './gittPlotSource';
import {
  cfxClassificationText,
  eventFilterCounts,
  eventFilterMatches,
  formatDurationZh,
  GITT_DEFAULT_COLOR,
  gittComparisonModel,
  gittOverviewSeries,
  postRestText,
  protocolStatusText,
  stepInfoOf,
  terminationText,
  applyVisibility,
  type GittEventFilter,
  type VisibilityAction,
  type GittPageFile,
} from './gittPageModel';
import { buildSinglePulseModel } from './plotRows';
import { SeriesBar } from './SeriesBar';

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

export interface GittOriginControls {
  style: OriginStylePreset;
  presets: readonly { value: OriginStylePreset; label: string; hint: string }[];
  onStyle: (value: OriginStylePreset) => void;
  onExport: () => void;
  disabled: boolean;
  busy: boolean;
  /** Count suffix of the export button (" (2/5)"), empty when every curve is selected. */
  suffix?: string;
}

export interface GittPageProps {
  /** Every entry classified GITT, in project order. */
  entries: readonly PulseAnalysisEntry[];
  selectedId: string | null;
  onSelectFile: (datasetId: string) => void;
  yMode: GittYMetricMode;
  onYMode: (mode: GittYMetricMode) => void;
  xMode: GittXAxisMode;
  onXMode: (mode: GittXAxisMode) => void;
  hideTwoPhase: boolean;
  onHideTwoPhase: (hide: boolean) => void;
  hideFo: boolean;
  onHideFo: (hide: boolean) => void;
  /** The D axis drawn reversed (default on). */
  reverseD: boolean;
  onReverseD: (reverse: boolean) => void;
  allFiles: boolean;
  onAllFiles: (all: boolean) => void;
  /** Files whose curves are hidden in the all-files view (new files start visible). */
  hiddenIds: ReadonlySet<string>;
  /** When given, the curve bar's actions go to the shared visibility set (also used by the exports). */
  onVisibilityAction?: (action: VisibilityAction) => void;
  /** Older material presets the project still reproduces, with the action that upgrades them. */
  snapshotUpgrades?: readonly PresetSnapshotUpgrade[];
  onUpgradeSnapshots?: () => void;
  /** The full GITT recipe setup, shown while the chosen file waits for its experimental facts. */
  recipeSetup?: ReactNode;
  onHiddenIds: (hidden: Set<string>) => void;
  eventFilter: GittEventFilter;
  onEventFilter: (filter: GittEventFilter) => void;
  selectedPulseId: string | null;
  onSelectPulse: (pulseId: string | null) => void;
  onOpenAudit?: (datasetId: string, pulseId: string) => void;
  busy: boolean;
  analysisPending: boolean;
  onImport: () => void;
  onRetry: (entries: readonly PulseAnalysisEntry[]) => void;
  onGoToRecipe: () => void;
  origin: GittOriginControls;
}

const idOf = (e: PulseAnalysisEntry) => (e.loaded as PulseDatasetEntry).id;
const CELL_LABEL: Record<string, string> = { three_electrode: '三电极', full_cell: '全电池' };
const ROLE_LABEL: Record<string, string> = { cathode: '正极', anode: '负极' };
const cellLabel = (v: string) => CELL_LABEL[v] ?? '扣式半电池';
const roleLabel = (v: string) => ROLE_LABEL[v] ?? '未指定极性';

function geometryText(mode: string, sides: number): string {
  if (mode === 'spherical_particle') return '球形颗粒 L_eff = R_p/3';
  if (mode === 'direct_thickness') return '直接厚度 L';
  return `平面等效 (${sides} 面涂布)`;
}

const Y_MODES: [GittYMetricMode, string, string?][] = [
  ['d_app', '扩散系数 D'],
  ['overpotential', '扩散极化 η_diff', '脉冲非欧姆极化增量 |ΔE_τ − ΔE_s|，不含瞬态 iR 压降'],
  ['apparent_r', '脉冲内阻 R_app'],
];
const X_MODES: [GittXAxisMode, string][] = [
  ['voltage', '中值电压 (V)'],
  ['specific_capacity', '比容量 (mAh·g⁻¹)'],
  ['soc', 'SOC (%)'],
  ['progress', '半周进度 (%)'],
];
const FILTERS: [GittEventFilter, string][] = [
  ['main', '主序列'],
  ['two_phase', '疑似两相'],
  ['cutoff', '截止早停'],
  ['rest', '静置截断'],
  ['all', '全部'],
];

export function GittPage(props: GittPageProps) {
  const { entries, yMode, xMode, hideTwoPhase, hideFo } = props;
  const files = useMemo<GittPageFile[]>(
    () =>
      entries
        .filter((e) => e.analysis?.gittSequenceProfile)
        .map((e) => {
          const d = e.loaded as PulseDatasetEntry;
          return {
            datasetId: d.id,
            fileName: d.fileName,
            rows: d.canonical.rows,
            results: e.analysis!.gittResults,
            sequenceProfile: e.analysis!.gittSequenceProfile!,
            cfxLit: e.analysis!.cfxLiterature1200s,
            color: d.displayColor ?? GITT_DEFAULT_COLOR,
          };
        }),
    [entries],
  );
  const selectedEntry = entries.find((e) => idOf(e) === props.selectedId) ?? null;
  const file = selectedEntry ? (files.find((f) => f.datasetId === idOf(selectedEntry)) ?? null) : (files[0] ?? null);
  const entry = file ? entries.find((e) => idOf(e) === file.datasetId)! : null;
  const shownFiles = useMemo(() => (props.allFiles ? files : file ? [file] : []), [props.allFiles, files, file]);
  // Hiding applies to the all-files view; the single-file view always draws its file.
  const hidden = useMemo(() => (props.allFiles ? props.hiddenIds : new Set<string>()), [props.allFiles, props.hiddenIds]);
  const steps = useMemo(() => new Map(shownFiles.map((f) => [f.datasetId, stepInfoOf(f)])), [shownFiles]);
  const overview = useMemo(() => {
    const o = gittOverviewSeries(shownFiles, steps);
    return { ...o, series: o.series.map((s) => (hidden.has(s.id) ? { ...s, hidden: true } : s)) };
  }, [shownFiles, steps, hidden]);
  const comparison = useMemo(
    () => gittComparisonModel(shownFiles, { xMode, yMode, hideTwoPhase, hideFo, hiddenIds: hidden }),
    [shownFiles, xMode, yMode, hideTwoPhase, hideFo, hidden],
  );
  const pulseId = file ? chooseDiagnosticPulseId(file.sequenceProfile, props.selectedPulseId, file.cfxLit) : null;
  const result = file && pulseId ? (file.results.find((r) => r.pulseId === pulseId) ?? null) : null;
  const model = useMemo(() => (file && result ? buildSinglePulseModel(file.rows, result) : null), [file, result]);

  if (entries.length === 0) {
    return (
      <div className="pulse-card pulse-empty">
        <h2>还没有识别到 GITT 文件</h2>
        <p>导入 .ndax / .ndc / .cex / .mpt / .csv / .txt / .tsv / .xlsx 格式的 GITT 实验数据即可分析。</p>
        <button type="button" className="is-primary" disabled={props.busy} onClick={props.onImport}>导入数据文件</button>
      </div>
    );
  }

  if (!file || !entry || (selectedEntry && !selectedEntry.analysis?.gittSequenceProfile)) {
    const target = selectedEntry ?? entries[0];
    const ready = target.recipePlan.readyToAnalyze;
    const failed = entries.filter((e) => e.error && !e.pending);
    return (
      <div className="pulse-card">
        <h2>确认 GITT 实验参数</h2>
        <p><PhysSymbol text="请确认材料体系预设、电极构型与扩散特征长度口径（平面等效单/双面涂布、直接厚度 L 或球形颗粒 L_eff = R_p/3）后开始计算。" /></p>
        {entries.length > 1 && (
          <label className="gitt-inline">
            当前文件
            <select value={idOf(target)} onChange={(ev) => props.onSelectFile(ev.target.value)}>
              {entries.map((e) => <option key={idOf(e)} value={idOf(e)}>{(e.loaded as PulseDatasetEntry).fileName}</option>)}
            </select>
          </label>
        )}
        <RawDataPreview rows={(target.loaded as PulseDatasetEntry).canonical.rows} />
        {props.recipeSetup}
        {!ready ? (
          !props.recipeSetup && (
            <div className="pulse-actions">
              <button type="button" className="is-primary" onClick={props.onGoToRecipe}>前往项目数据确认实验参数</button>
            </div>
          )
        ) : !props.analysisPending && failed.length > 0 ? (
          <div className="pulse-callout is-danger" role="alert">
            <strong>GITT 计算失败</strong>
            <p>{(failed[0].loaded as PulseDatasetEntry).fileName}: {failed[0].error}</p>
            <button type="button" onClick={() => props.onRetry(failed)}>重试计算</button>
          </div>
        ) : (
          <div className="pulse-callout" role="status">
            <strong>正在按已确认多化学配方分析 GITT</strong>
            <p>正在生成充放电分支、WH 表观扩散系数及两相平台标定结果。</p>
          </div>
        )}
      </div>
    );
  }

  const prof = file.sequenceProfile;
  const cfx = prof.isCfxComparative && !!file.cfxLit;
  const summary = prof.summary;
  const symbol = prof.diffusivitySymbolUi;
  const counts = eventFilterCounts(prof.pulses, { hideTwoPhase, hideFo });
  const tablePulses = prof.pulses.filter((p) => eventFilterMatches(p, props.eventFilter, { hideTwoPhase, hideFo }));
  const cfxEvents = new Map((file.cfxLit?.programExecution.allEvents ?? []).map((e) => [e.sourcePulseId, e]));
  const cfxPulses = new Map((file.cfxLit?.comparativeProfile.pulses ?? []).map((p) => [p.sourcePulseId, p]));
  const selectPulse = (datasetId: string, id: string) => {
    if (datasetId !== file.datasetId) props.onSelectFile(datasetId);
    props.onSelectPulse(id);
  };
  const onRowKey = (ev: KeyboardEvent, id: string) => {
    if (ev.key === 'Enter' || ev.key === ' ') {
      ev.preventDefault();
      selectPulse(file.datasetId, id);
    }
  };
  const activeMassG = file.cfxLit?.activeMassProvenance?.activeMassG ?? entry.analysis?.activeMassProvenance?.activeMassG ?? null;
  const geometry = prof.diffusionGeometryMode;
  const density = entry.resolvedSettings?.material?.densityGPerCm3;
  const firstArea = file.results.find((r) => finite(r.singleFaceAreaCm2))?.singleFaceAreaCm2 ?? entry.resolvedSettings?.recipeElectrodeAreaCm2 ?? null;
  const order = prof.pulses.find((p) => p.pulseId === pulseId)?.sourceOrder ?? 0;
  const cfxProgram = file.cfxLit?.programExecution.allEvents.find((e) => e.program.programRecognized)?.program ?? null;
  const twoPhaseCount = summary.twoPhaseSuspectedCount ?? 0;
  const showFoToggle = geometry === 'spherical_particle' || files.some((f) => f.sequenceProfile.pulses.some((p) => p.sphericalFoBoundaryExceeded));
  const medianEta = summary.medianPolarizationOverpotentialMv;
  // CFx files without η_diff report the median pulse-end polarization of their comparative pulses instead.
  const cfxMedianPulseEndV = file.cfxLit?.comparativeProfile.summary.medianAbsolutePulseEndPolarizationV ?? null;
  const heading =
    yMode === 'd_app' ? `WH 端点法结果 (${comparison.symbol}) 对比` : yMode === 'overpotential' ? '扩散极化 η_diff (|ΔE_τ − ΔE_s|) 演变对比' : '脉冲表观内阻 R_app 演变对比';
  const formatX = (x: number) =>
    xMode === 'specific_capacity' ? `${formatNumberZh(x, 4)} mAh·g⁻¹` : xMode === 'voltage' ? `${formatNumberZh(x, 5)} V` : `${formatNumberZh(x, 4)} %`;
  const formatY = (y: number) => (yMode === 'overpotential' ? `${formatNumberZh(y, 4)} mV` : yMode === 'apparent_r' ? formatResistance(y) : formatScientific(y, 3));
  const available = files.map((f) => f.datasetId);
  const visibleIds = new Set(available.filter((id) => !props.hiddenIds.has(id)));
  const changeVisibility = (action: VisibilityAction) => {
    if (props.onVisibilityAction) {
      props.onVisibilityAction(action);
      return;
    }
    const next = applyVisibility(visibleIds, available, action);
    props.onHiddenIds(new Set(available.filter((id) => !next.has(id))));
    if (next.size === 0) return;
    if (action.kind === 'solo' && next.size === 1) {
      const only = [...next][0];
      props.onSelectFile(only);
      props.onSelectPulse(null);
    } else if (!next.has(file.datasetId)) props.onSelectFile(available.find((id) => next.has(id))!);
  };
  const seriesBar = props.allFiles && files.length > 1 && (
    <SeriesBar
      items={files.map((f) => ({
        id: f.datasetId,
        label: `${f.sequenceProfile.materialDisplayName}${f.sequenceProfile.branches.length > 1 ? ' · 双极性' : ''} · ${shortenFileName(f.fileName, 44)}`,
        fullTitle: `${f.sequenceProfile.materialDisplayName} (${cellLabel(f.sequenceProfile.cellConfiguration)}) · ${f.fileName}`,
        color: f.color,
      }))}
      visibleIds={[...visibleIds]}
      onToggle={(id, o) => changeVisibility(o.solo ? { kind: 'solo', id } : { kind: 'toggle', id })}
      onSelectAll={() => changeVisibility({ kind: 'select_all' })}
      onInvert={() => changeVisibility({ kind: 'invert' })}
      hint="勾选状态同步用于 GITT 对比图及导出"
    />
  );
  const allHidden = props.allFiles && files.length > 0 && visibleIds.size === 0;
  const allFilesToggle = (title: string) =>
    files.length > 1 && (
      <button type="button" aria-pressed={props.allFiles} title={title} onClick={() => props.onAllFiles(!props.allFiles)}>
        {props.allFiles ? '仅显示当前文件' : '显示全部文件'}
      </button>
    );

  return (
    <div className="gitt-page">
      <div className="pulse-card gitt-head">
        <div className="gitt-head__text">
          <h2>GITT 脉冲扩散动力学分析</h2>
          <p>
            {cfx ? (
              'CF_x 体系按端点公式 D = 4/(πτ) × (mV_m/(MS))² × (ΔE_s/ΔE_τ)² 计算；主图按中值电压 ≥ 1.5 V 筛选可比点，其余结果保留于下表及导出。'
            ) : (
              <PhysSymbol
                text={`${prof.materialDisplayName}（${cellLabel(prof.cellConfiguration)} · ${roleLabel(prof.electrodeRole)}）按 ${geometryText(geometry, prof.coatedSides)} 计算 ${symbol}，并自动标定疑似两相平台与扩散极化 η_diff。`}
              />
            )}
          </p>
        </div>
        <div className="pulse-actions gitt-head__actions">
          <label className="gitt-inline">
            当前文件
            <select value={file.datasetId} onChange={(ev) => props.onSelectFile(ev.target.value)}>
              {entries.map((e) => <option key={idOf(e)} value={idOf(e)}>{shortenFileName((e.loaded as PulseDatasetEntry).fileName, 36)}</option>)}
            </select>
          </label>
          <label className="gitt-inline">
            Origin 风格
            <select value={props.origin.style} disabled={props.busy} title={props.origin.presets.find((p) => p.value === props.origin.style)?.hint} onChange={(ev) => props.origin.onStyle(ev.target.value as OriginStylePreset)}>
              {props.origin.presets.map((p) => <option key={p.value} value={p.value}>{p.label}</option>)}
            </select>
          </label>
          <button
            type="button"
            className="is-primary"
            disabled={props.origin.disabled}
            title="调用本机 OriginPro 导出 GITT 工程 (.opju)：全时程 E-t + 单脉冲三段解剖 + τ¹/²-V + 动力学曲线"
            onClick={props.origin.onExport}
          >
            {`导出 GITT Origin (.opju)${props.origin.suffix ?? ''}${props.origin.busy ? '…' : ''}`}
          </button>
        </div>
      </div>

      <div className={`pulse-callout ${prof.pulses.length > 0 && (!cfx || file.cfxLit!.programExecution.programRecognized) ? 'is-ready' : 'is-failed'}`}>
        {cfx ? (
          file.cfxLit!.comparativeProfile.headline ? (
            <strong>{file.cfxLit!.comparativeProfile.headline}</strong>
          ) : (
            <>
              <strong>未能从该文件识别有效的恒流脉冲–静置 GITT 工步循环</strong>
              <p>
                {file.cfxLit!.programExecution.programRecognized
                  ? '达到时间上限并完成静置的脉冲进入主结果；首次触及截止电压后的协议截止与后续循环单独标记，保留用于审计与导出。'
                  : '该文件仍可查看原始曲线，但在工步语义确认前不会自动生成 GITT 结果序列。'}
              </p>
            </>
          )
        ) : (
          <>
            <strong>{`${prof.materialDisplayName} (${cellLabel(prof.cellConfiguration)}) · 已识别 ${prof.pulses.length} 个脉冲 (${prof.branches.length} 个分支)`}</strong>
            <p>{prof.advisories[0] ?? '充放电双向分支已自动拆分，疑似两相平台点保留完整审计并在图中以复核态高亮提示。'}</p>
          </>
        )}
      </div>

      <dl className="pulse-card gitt-summary" aria-label="GITT 动力学摘要">
        <div><dd>{summary.displayEligibleCount ?? 0}</dd><dt>主图可比点</dt></div>
        <div><dd>{summary.stopVoltageTerminatedCount ?? 0}</dd><dt>触及截止脉冲</dt></div>
        <div><dd>{twoPhaseCount}</dd><dt>疑似两相平台</dt></div>
        <div><dd>{`${summary.dischargePulseCount ?? 0} / ${summary.chargePulseCount ?? 0}`}</dd><dt>放电 / 充电脉冲</dt></div>
        <div><dd>{finite(summary.medianDAppCm2PerS) ? formatScientific(summary.medianDAppCm2PerS, 4) : '—'}</dd><dt><PhysSymbol text={`中位 ${symbol} / cm²·s⁻¹`} /></dt></div>
        {!finite(medianEta) && finite(cfxMedianPulseEndV) ? (
          <div title="CFx 脉冲加载端电压变化幅值 |ΔE_τ| = |E_end − E(t0⁺)|（不含瞬态 iR 压降）">
            <dd>{`${formatNumberZh(cfxMedianPulseEndV * 1000, 4)} mV`}</dd>
            <dt><PhysSymbol text="中位脉冲端压降 |ΔE_τ|" /></dt>
          </div>
        ) : (
          <div title="脉冲非欧姆扩散极化增量 |ΔE_τ − ΔE_s|，不含瞬态 iR 压降">
            <dd>{finite(medianEta) ? `${formatNumberZh(medianEta, 4)} mV` : '暂无'}</dd>
            <dt><PhysSymbol text="中位扩散极化 η_{diff}" /></dt>
          </div>
        )}
      </dl>

      <div className="gitt-columns">
        <div className="pulse-card">
          <div className="gitt-section-head">
            <h3>完整电压与时间曲线</h3>
            {allFilesToggle('切换完整电压与时间曲线的文件范围')}
          </div>
          <p className="pulse-muted">{props.allFiles ? '已分析文件叠加' : '当前文件；时间从 0 min 开始'}</p>
          {seriesBar}
          <PulseChart
            title="已分析 GITT 文件的完整电压时间曲线"
            series={overview.series}
            xLabel="Time / min"
            yLabel="Voltage / V"
            emptyText={allHidden ? '当前已隐藏全部 GITT 曲线，点击上方标签或下方图例可恢复显示。' : '没有可绘制的完整 GITT 电压时间记录。'}
            height={300}
            markerColorMode="series"
            hover
            onToggleSeries={props.allFiles && files.length > 1 ? (id, o) => changeVisibility(o.altKey ? { kind: 'solo', id } : { kind: 'toggle', id }) : undefined}
            formatX={(x) => `${formatNumberZh(x, 5)} min`}
            formatY={(y) => `${formatNumberZh(y, 5)} V`}
            onPointClick={(id) => {
              const hit = overview.pulseOfPoint.get(id);
              if (hit) selectPulse(hit.datasetId, hit.pulseId);
            }}
          />
          <p className="pulse-muted gitt-note">
            鼠标移入曲线可查看实时时间、电压、电流与所属脉冲阶段，点击脉冲段可直接切换下方单段过程图。总览图按原始文件分别从 0 min 复现电压轨迹，不把多个文件拼接。
          </p>
        </div>
        <div className="pulse-card gitt-params" aria-label="模型口径与已确认物理参数">
          <h3>模型口径与已确认物理参数</h3>
          {props.snapshotUpgrades && props.snapshotUpgrades.length > 0 && (
            <div className="pulse-callout is-caution" role="status">
              <strong>旧工程历史材料预设快照复现中</strong>
              <p>{`${props.snapshotUpgrades.map((u) => `${u.shortLabel}：${u.changesSummary}`).join('；')}。当前仍按原档常数复现，用户手动覆写值将自动保留。`}</p>
              <button type="button" disabled={props.busy} onClick={() => props.onUpgradeSnapshots?.()}>
                一键升级至 v1.1.0 并重算
              </button>
            </div>
          )}
          <dl>
            <div><dt>材料体系</dt><dd>{`${prof.materialDisplayName} (${cellLabel(prof.cellConfiguration)})`}</dd></div>
            <div>
              <dt>活性质量</dt>
              <dd>{finite(activeMassG) ? `${formatNumberZh(activeMassG * 1000, 6)} mg` : geometry === 'spherical_particle' ? '球形模式可选' : geometry === 'direct_thickness' ? '直接厚度模式可选' : '文件中未提供'}</dd>
            </div>
            <div>
              <dt>特征尺度模式</dt>
              <dd>
                <PhysSymbol
                  text={
                    geometry === 'spherical_particle'
                      ? `球形颗粒 L_eff = R_p/3 (R_p = ${finite(prof.particleRadiusUm) ? formatNumberZh(prof.particleRadiusUm, 6) : '—'} μm)`
                      : geometry === 'direct_thickness'
                        ? `直接厚度 L (${finite(entry.resolvedSettings?.coatingThicknessUm) ? formatNumberZh(entry.resolvedSettings!.coatingThicknessUm, 6) : '—'} μm)`
                        : `平面等效 (${prof.coatedSides} 面涂布)`
                  }
                />
              </dd>
            </div>
            <div><dt>极片单面面积</dt><dd>{finite(firstArea) ? `${formatNumberZh(firstArea, 6)} cm²` : '不适用 / 未填'}</dd></div>
            <div><dt>材料密度</dt><dd>{finite(density) ? `${formatNumberZh(density, 6)} g·cm⁻³` : '未提供'}</dd></div>
            <div><dt>有效载流子</dt><dd><PhysSymbol text={`${symbol} (${prof.mobileIon})`} /></dd></div>
            <div title="脉冲开启带符号瞬态跃变 E(t0⁺) − E_pre（充电为正、放电为负）">
              <dt>中位瞬态 iR 压降</dt>
              <dd>{finite(summary.medianIrDropMv) ? `${formatNumberZh(summary.medianIrDropMv, 4)} mV` : '—'}</dd>
            </div>
            <div><dt><PhysSymbol text="中位极化电阻 R_{app}" /></dt><dd>{formatResistance(summary.medianApparentPulseResistanceOhm)}</dd></div>
            {cfxProgram && (
              <>
                <div><dt>脉冲上限 / 后静置</dt><dd>{`${formatDurationZh(cfxProgram.plannedPulseDurationS)} / ${formatDurationZh(cfxProgram.plannedPostRestDurationS)}`}</dd></div>
                <div><dt>电压截止</dt><dd>{finite(cfxProgram.stopVoltageV) ? `${formatNumberZh(cfxProgram.stopVoltageV, 4)} V` : '未读取到'}</dd></div>
              </>
            )}
          </dl>
          <p className="pulse-muted gitt-note">
            <PhysSymbol text="工步时间与电压来自导入文件；球形模式直接采用特征扩散长度 L_eff = R_p / 3，平面模式采用 L_eff = m / (ρ·S·N_sides)；小扰动比 Q_ref 默认基于理论比容量（LCO/NCM 等可在材料栏覆写实际可逆容量）。" />
          </p>
        </div>
      </div>

      <GittPulseDiagnostic
        model={model}
        result={result}
        order={order}
        fileName={file.fileName}
        onOpenAudit={props.onOpenAudit && pulseId ? () => props.onOpenAudit?.(file.datasetId, pulseId) : undefined}
      />

      <div className="pulse-card">
        <div className="gitt-section-head">
          <h3><PhysSymbol text={heading} /></h3>
          <div className="pulse-actions">
            {allFilesToggle('切换对比图的文件范围')}
            {yMode === 'd_app' && (
              <button type="button" aria-pressed={!props.reverseD} title="切换扩散系数纵轴刻度方向" onClick={() => props.onReverseD(!props.reverseD)}>
                {props.reverseD ? '恢复常规 Y 轴' : '翻转 Y 轴'}
              </button>
            )}
          </div>
        </div>
        <div className="pulse-toolbar" role="toolbar" aria-label="GITT 坐标与两相过滤控制">
          <div className="gitt-group" role="group" aria-label="切换 GITT 纵轴物理量">
            {Y_MODES.map(([k, label, tip]) => (
              <button key={k} type="button" title={tip} aria-label={label} aria-pressed={yMode === k} className={yMode === k ? 'is-active' : ''} onClick={() => props.onYMode(k)}>
                <PhysSymbol text={label} />
              </button>
            ))}
          </div>
          <div className="gitt-group" role="group" aria-label="切换 GITT 横轴坐标">
            {X_MODES.map(([k, label]) => (
              <button key={k} type="button" aria-pressed={xMode === k} className={xMode === k ? 'is-active' : ''} onClick={() => props.onXMode(k)}>{label}</button>
            ))}
          </div>
          <button type="button" aria-pressed={hideTwoPhase} className={hideTwoPhase ? 'is-active' : ''} onClick={() => props.onHideTwoPhase(!hideTwoPhase)}>
            {hideTwoPhase ? '已隐藏疑似两相平台点' : '隐藏疑似两相平台点'}
          </button>
          {showFoToggle && (
            <button
              type="button"
              aria-pressed={hideFo}
              className={hideFo ? 'is-active' : ''}
              title="球形颗粒自洽傅里叶数 Fo > 0.05 已超出短时半无限近似边界；中位数汇总默认剔除"
              onClick={() => props.onHideFo(!hideFo)}
            >
              {hideFo ? '已隐藏球形超 Fo 点' : '隐藏球形超 Fo 点'}
            </button>
          )}
        </div>
        <PulseChart
          title="GITT 扩散动力学与极化对比图"
          series={comparison.series}
          xLabel={comparison.xLabel}
          yLabel={comparison.yLabel}
          yLog={comparison.yLog}
          reverseX={comparison.reverseX}
          reverseY={yMode === 'd_app' && props.reverseD}
          emptyText={allHidden ? '当前已隐藏全部 GITT 曲线，点击下方图例或上方曲线栏可恢复显示。' : '当前筛选下没有可显示的 GITT 数据点（可尝试取消“隐藏疑似两相平台点”或切换横/纵轴）。'}
          selectedId={pulseId ? `${file.datasetId}\u0000${pulseId}` : null}
          onPointClick={(id) => {
            const hit = comparison.owner.get(id);
            if (hit) selectPulse(hit.datasetId, hit.pulseId);
          }}
          hover
          keyboardPoints
          typeset
          onToggleSeries={props.allFiles && files.length > 1 ? (id, o) => changeVisibility(o.altKey ? { kind: 'solo', id } : { kind: 'toggle', id }) : undefined}
          formatX={formatX}
          formatY={formatY}
        />
        <p className="pulse-muted gitt-note">
          <PhysSymbol text={twoPhaseCount > 0
            ? `当前文件检测到 ${twoPhaseCount} 个疑似两相平坦区（ΔE_s/ΔE_τ 微弱，图中以橙色提示态显示），Fick 固相扩散表观值仅供相对参考；可切换查看“扩散极化 η_diff”追踪真实相变极化峰。`
            : '点击数据点可切换上方单脉冲过程图。主图只显示 ΔE_s 与 ΔE_τ 方向一致的合格点；充放电双向数据已自动拆分为独立极性曲线。'} />
        </p>
      </div>

      <div className="pulse-card">
        <h3>逐脉冲文件适配结果</h3>
        <div className="gitt-group" role="group" aria-label="筛选 GITT 脉冲事件">
          {FILTERS.map(([k, label]) => (
            <button key={k} type="button" aria-pressed={props.eventFilter === k} className={props.eventFilter === k ? 'is-active' : ''} onClick={() => props.onEventFilter(k)}>
              {`${label} ${counts[k]}`}
            </button>
          ))}
        </div>
        <div className="pulse-table-wrap" role="region" aria-label="GITT 脉冲适配结果，可使用方向键横向滚动" tabIndex={0}>
          <table className="pulse-table" aria-label="GITT 脉冲适配结果">
            <thead>
              <tr>
                <th>脉冲</th><th>方向</th><th>实际时长</th><th>中值电压</th><th>比容量</th><th>校准 SOC</th><th>半周进度</th><th>工步结束</th><th>后静置</th><th>协议 / 物相状态</th>
                <th><PhysSymbol text={symbol} /></th><th><PhysSymbol text="过电位 η_{diff}" /></th><th>拟合 R²</th>
              </tr>
            </thead>
            <tbody>
              {tablePulses.map((p) => {
                const ev = cfxEvents.get(p.pulseId);
                const cp = cfxPulses.get(p.pulseId);
                const status = cfx && cp ? cfxClassificationText(cp.eventClassification) : protocolStatusText(p.protocolStatus);
                const selected = p.pulseId === pulseId;
                return (
                  <tr
                    key={p.pulseId}
                    className={selected ? 'is-selected' : ''}
                    aria-selected={selected}
                    tabIndex={0}
                    onClick={() => selectPulse(file.datasetId, p.pulseId)}
                    onKeyDown={(e) => onRowKey(e, p.pulseId)}
                  >
                    <td>#{p.sourceOrder}</td>
                    <td><span className="pulse-pill">{p.polarity === 'charge' ? 'Chg' : 'DChg'}</span></td>
                    <td>{formatDurationZh(ev?.actualPulseDurationS ?? p.pulseDurationS)}</td>
                    <td>{finite(p.medianVoltageV) ? `${formatNumberZh(p.medianVoltageV * 1000, 4)} mV` : '—'}</td>
                    <td>{finite(p.cumulativeSpecificCapacityMahPerG) ? `${formatNumberZh(p.cumulativeSpecificCapacityMahPerG, 4)} mAh·g⁻¹` : '—'}</td>
                    <td>{finite(p.socPct) ? `${formatNumberZh(p.socPct, 4)}%` : '—'}</td>
                    <td>{finite(p.halfCycleProgressPct) ? `${formatNumberZh(p.halfCycleProgressPct, 4)}%` : '—'}</td>
                    <td>{terminationText(cfx && ev ? ev.termination : p.termination, cfx)}</td>
                    <td>{postRestText(cfx && ev ? ev.postRestState : p.postRestState, cfx)}</td>
                    <td>
                      <span className={`pulse-pill is-${status.state === 'comparative' ? 'positive' : status.state === 'review' ? 'caution' : 'negative'}`}>{status.text}</span>
                      {p.twoPhasePlateauSuspected && <span className="pulse-pill is-caution">两相平台</span>}
                    </td>
                    <td>{finite(p.dAppCm2PerS) ? formatScientific(p.dAppCm2PerS, 4) : '—'}</td>
                    <td>{finite(p.polarizationOverpotentialMv) ? `${formatNumberZh(p.polarizationOverpotentialMv, 4)} mV` : '—'}</td>
                    <td>{finite(p.rSquared) ? formatFixed(p.rSquared, 5) : '—'}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      </div>
    </div>
  );
}
