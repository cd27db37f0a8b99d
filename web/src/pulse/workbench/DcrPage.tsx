// The DCR page: pulse resistance of DCR, DCIR and HPPC files. Voltage–time overview with a
// pulse-zoom window, the trend of the chosen metric, the pulse list and the batch insights; every
// value comes from the DCR batch model and every action calls back into the workbench.
import { useMemo } from 'react';
import { formatNumberZh, formatResistance, shortenFileName, formatFixed } from '../../shell/bridge/numberFormat';
import { ORIGIN_STYLE_PRESETS, type OriginStylePreset } from '../../shell/originClient';
import type { PulseAnalysisEntry } from '../science/analysisQueue';
import type { PulseDatasetEntry } from '../project/projectTypes';
import type { AuditFocus, OpenAudit } from './auditFocus';
import type { CurveVisibility, VisibilityAction } from './curveVisibility';
import { hiddenSeriesIds } from './curveVisibility';
import { buildDcrPageModel, dcrReasonCodes, formatDcrX, formatDurationZh, isRejectedPoint, pointStatusText, type DcrPageFile, type DcrPointFilter } from './dcrPageModel';
import type { DcrWindowMode, DcrYMode } from './dcrTimeSeries';
import { DcrSocCalibrationStrip } from './DcrSocCalibrationStrip';
import type { DcrSocBasis } from './fileManager';
import { PulseChart } from './PulseChart';
import { SeriesBar } from './SeriesBar';
import { codePhrase, codesText } from '../../shell/codePhrases';
import { SELECTABLE_METRICS, type DcrBatchModel, type DcrMetricSpec } from './viewModel';
import { maxAbs, resistanceScale, stepTickText } from '../../shell/chart/format';

export interface DcrPageProps {
  /** Every entry classified DCR, analysed or not. */
  dcrEntries: readonly PulseAnalysisEntry[];
  /** The analysed DCR files, in entry order. */
  files: readonly DcrPageFile[];
  model: DcrBatchModel;
  metric: DcrMetricSpec;
  metricSelection: string;
  availableMetricKeys: readonly string[];
  onMetricSelection: (key: string) => void;
  xAxisMode: string;
  onXAxisMode: (mode: string) => void;
  yMode: DcrYMode;
  onYMode: (mode: DcrYMode) => void;
  trimInitialRest: boolean;
  onTrimInitialRest: (on: boolean) => void;
  windowMode: DcrWindowMode;
  onWindowMode: (mode: DcrWindowMode) => void;
  filter: DcrPointFilter;
  onFilter: (filter: DcrPointFilter) => void;
  allFiles: boolean;
  onAllFiles: (on: boolean) => void;
  selectedId: string | null;
  onSelect: (id: string) => void;
  visibility: CurveVisibility;
  onVisibility: (action: VisibilityAction) => void;
  areaInput: string;
  onAreaInput: (text: string) => void;
  onApplyAreaToAll: () => void;
  socBasis: DcrSocBasis | null;
  referenceQrefAh: number | null;
  onSocBasis: (basis: DcrSocBasis | null) => void;
  busy: boolean;
  analysisPending: boolean;
  settingsPending: boolean;
  desktop: boolean;
  originStyle: OriginStylePreset;
  onOriginStyle: (style: OriginStylePreset) => void;
  originLabel: string;
  originSelectedCount: number;
  /** " (k/n)" in selected-curves mode while fewer than all DCR curves are selected. */
  originSuffix: string;
  onOriginExport: () => void;
  onImport: () => void;
  onRetry: (cacheKeys: string[]) => void;
  onOpenAudit: OpenAudit;
  /** The audit focus, drawn as the selected trend point. */
  focus: AuditFocus | null;
}

const FILTERS: [DcrPointFilter, string][] = [
  ['all', '全部'],
  ['usable', '直接结果'],
  ['review', '含提示'],
  ['missing', '缺失'],
];
const X_MODES: [string, string][] = [
  ['auto', '自动（HPPC→SOC / 多脉冲→时间）'],
  ['actual_time', '实际时间 (min)'],
  ['soc', 'SOC (%)'],
  ['ocv', '静置基线 OCV (V)'],
  ['pulse_index', '脉冲序号 (#)'],
  ['legacy_cfx_time', 'CFₓ 固定时刻 (50–350 min)'],
];

function Segmented<T extends string>(props: { label: string; value: T; options: readonly (readonly [T, string, string?])[]; onChange: (v: T) => void }) {
  return (
    <div className="pulse-segmented" role="group" aria-label={props.label}>
      {props.options.map(([v, text, title]) => (
        <button key={v} type="button" aria-pressed={props.value === v} className={props.value === v ? 'is-active' : ''} title={title} onClick={() => props.onChange(v)}>
          {text}
        </button>
      ))}
    </div>
  );
}

export function DcrPage(props: DcrPageProps) {
  const { files, model, metric, visibility } = props;
  const pageModel = useMemo(
    () =>
      buildDcrPageModel({
        files,
        events: model.events,
        metric,
        allFiles: props.allFiles,
        selectedId: props.selectedId,
        visibleIds: visibility.visible,
        filter: props.filter,
        windowMode: props.windowMode,
        trimInitialRest: props.trimInitialRest,
        xAxisMode: props.xAxisMode,
        yMode: props.yMode,
      }),
    [files, model.events, metric, props.allFiles, props.selectedId, visibility.visible, props.filter, props.windowMode, props.trimInitialRest, props.xAxisMode, props.yMode],
  );

  if (props.dcrEntries.length === 0) {
    return (
      <section className="product-empty-state pulse-card pulse-empty">
        <span className="pulse-empty__trace" aria-hidden="true">
          <i />
          <i />
          <i />
          <i />
        </span>
        <h2>还没有识别到 DCR 文件</h2>
        <p>导入包含小电流放电 → 静置 → 大电流放电的 Neware NDAX 或 LAND CEX 后，这里按论文公式汇总两电流终止点 DCR。</p>
        <button type="button" className="is-primary" disabled={props.busy} onClick={props.onImport}>
          导入数据文件
        </button>
      </section>
    );
  }
  if (files.length === 0) {
    const failed = props.dcrEntries.filter((e) => e.error && !e.pending);
    const anyPending = props.dcrEntries.some((e) => e.pending);
    if (!anyPending && failed.length > 0) {
      return (
        <div className="pulse-callout is-danger" role="alert">
          <strong>DCR 批次计算失败</strong>
          <p>
            {(failed[0].loaded as PulseDatasetEntry).fileName}: {failed[0].error}
          </p>
          <button type="button" disabled={props.busy} onClick={() => props.onRetry(failed.map((e) => e.cacheKey).filter((k): k is string => !!k))}>
            重试计算
          </button>
        </div>
      );
    }
    return (
      <div className="pulse-card pulse-empty" role="status">
        <h2>正在分析 DCR 批次</h2>
        <p>完成后会生成可筛选的脉冲趋势，而不是逐文件表格。</p>
      </div>
    );
  }

  const hppc = model.events.some((e) => e.protocolKind === 'hppc_bidirectional');
  // The trend's resistance unit follows its values, so that the axis title and the ticks agree.
  const ohmScale = resistanceScale(maxAbs(pageModel.trend.series.flatMap((sr) => sr.points.map((p) => p.y))));
  const selected = pageModel.selectedFile;
  const asr = props.yMode === 'asr_ohm_cm2';
  const allHidden = visibility.available.length > 0 && visibility.visible.length === 0;
  const several = files.length > 1;
  const originDisabled =
    props.originSelectedCount === 0 || model.events.length === 0 || props.busy || props.analysisPending || props.settingsPending || !props.desktop;
  const preset = ORIGIN_STYLE_PRESETS.find((p) => p.value === props.originStyle);
  const hidden = props.allFiles ? hiddenSeriesIds(visibility.available, visibility.visible, () => ['charge', 'discharge']) : undefined;
  const toggleSeries = props.allFiles
    ? (id: string, o: { altKey: boolean }) => props.onVisibility(o.altKey ? { kind: 'solo', id } : { kind: 'toggle', id })
    : undefined;
  const seriesItems = files.map((f) => ({ id: f.id, label: shortenFileName(f.fileName, 44), fullTitle: f.fileName, color: f.color ?? '#44B6C6' }));
  const selectedPointId = props.focus?.eventKey !== undefined ? `${props.focus.eventKey}:${props.focus.metricKey}` : null;
  const openEvent = (eventKey: string, datasetId: string) => props.onOpenAudit(datasetId, { eventKey, metricKey: metric.key });
  const zoomRounded = Math.round(pageModel.overview.pulseZoomEndMin) || 400;
  const s = pageModel.summary;

  return (
    <div className="pulse-dcr">
      <header className="pulse-card pulse-page-head">
        <div className="pulse-page-head__text">
          <h2>{hppc ? '脉冲内阻 (DCR / HPPC) 分析' : '脉冲内阻 (DCR) 分析'}</h2>
          <p>支持两电流差分、静置转单脉冲 DCIR 与整芯双向 HPPC；按目标时间点直接计算，缺失点保持留空不插值。</p>
        </div>
        <div className="pulse-page-head__actions">
          <span className="pulse-pill is-positive" title="当前统计与演变对比的 DCR 脉冲采样点口径">
            计算口径 · {metric.label}
          </span>
          <select
            aria-label="DCR Origin 导出期刊风格"
            value={props.originStyle}
            disabled={props.busy}
            title={preset?.hint}
            onChange={(e) => props.onOriginStyle(e.target.value as OriginStylePreset)}
          >
            {ORIGIN_STYLE_PRESETS.map((p) => (
              <option key={p.value} value={p.value}>
                Origin 风格: {p.label}
              </option>
            ))}
          </select>
          <button
            type="button"
            disabled={originDisabled}
            title={
              props.originSelectedCount === 0
                ? '请至少勾选 1 条要导出的曲线'
                : props.desktop
                  ? '调用本机 OriginPro 导出 DCR 工程 (.opju)：完整放电电压曲线 + 脉冲区放大电压图 + 分组柱状图 + 演变折线图'
                  : 'Origin 导出需要桌面版程序（浏览器预览模式不可用）'
            }
            onClick={props.onOriginExport}
          >
            {props.originLabel}
            {props.originSuffix}
          </button>
        </div>
      </header>

      <section className="pulse-stat-row" aria-label="DCR 批量摘要">
        {props.allFiles && s.shownVisible < s.analysed ? (
          <div className="pulse-card pulse-card--stat">
            <strong>
              {s.shownVisible} / {s.analysed}
            </strong>
            <span>显示 / 已分析文件</span>
          </div>
        ) : (
          <div className="pulse-card pulse-card--stat">
            <strong>{s.analysed}</strong>
            <span>已分析文件</span>
          </div>
        )}
        <div className="pulse-card pulse-card--stat">
          <strong>{s.eventCount}</strong>
          <span>识别脉冲</span>
        </div>
        <div className="pulse-card pulse-card--stat">
          <strong>{s.usable}</strong>
          <span>直接结果</span>
        </div>
        <div className="pulse-card pulse-card--stat">
          <strong>{s.review}</strong>
          <span>结果含提示</span>
        </div>
        <div className="pulse-card pulse-card--stat">
          <strong>{s.missing}</strong>
          <span>目标点缺失</span>
        </div>
        {s.rejected > 0 && (
          <div className="pulse-card pulse-card--stat">
            <strong>{s.rejected}</strong>
            <span>已拒绝</span>
          </div>
        )}
      </section>

      <section className="pulse-card" aria-label="DCR 时间与电压曲线对比">
        <div className="pulse-section-head">
          <h3>DCR 时间与电压曲线对比</h3>
          <div className="pulse-section-head__tools">
            {several && !props.allFiles && (
              <label className="pulse-inline-field">
                当前文件
                <select value={selected?.id ?? ''} onChange={(e) => props.onSelect(e.target.value)}>
                  {files.map((f) => (
                    <option key={f.id} value={f.id}>
                      {shortenFileName(f.fileName, 40)}
                    </option>
                  ))}
                </select>
              </label>
            )}
            {several && (
              <Segmented
                label="切换 DCR 曲线文件范围"
                value={props.allFiles ? 'all' : 'one'}
                options={[
                  ['all', `全部文件叠加 (${files.length})`],
                  ['one', '仅当前文件'],
                ]}
                onChange={(v) => props.onAllFiles(v === 'all')}
              />
            )}
            <Segmented
              label="切换 DCR 时间窗口范围"
              value={props.windowMode}
              options={[
                ['full', '完整放电全程'],
                ['pulse_zoom', '脉冲区放大', '仅聚焦前 4 次高低倍率脉冲与弛豫阶段，放大对比电压降幅度'],
              ]}
              onChange={props.onWindowMode}
            />
            <button
              type="button"
              aria-pressed={props.trimInitialRest}
              className={props.trimInitialRest ? 'is-active' : ''}
              title="切换是否扣除首段开路静置（如 90 min / 120 min），Origin 与 XLSX 导出同步跟随此设置"
              onClick={() => props.onTrimInitialRest(!props.trimInitialRest)}
            >
              {props.trimInitialRest ? '零点：首次放电起算 (已对齐)' : '零点：含首段静置原始时间'}
            </button>
          </div>
        </div>
        {props.allFiles && (
          <SeriesBar
            items={seriesItems}
            visibleIds={visibility.visible}
            hint="勾选状态同步用于 DCR 时间–电压图、演变图及导出"
            onToggle={(id, o) => props.onVisibility(o.solo ? { kind: 'solo', id } : { kind: 'toggle', id })}
            onSelectAll={() => props.onVisibility({ kind: 'select_all' })}
            onInvert={() => props.onVisibility({ kind: 'invert' })}
          />
        )}
        <PulseChart
          formatTicks
          title="DCR 多样品时间电压对比曲线"
          series={pageModel.overview.series}
          xLabel="Time / min"
          yLabel="Voltage / V"
          minimumX={0}
          interactive
          markerColorMode="series"
          formatX={(x) => `${formatNumberZh(x, 5)} min`}
          formatY={(y) => `${formatNumberZh(y, 4)} V`}
          hiddenSeriesIds={hidden}
          onToggleSeries={toggleSeries}
          emptyText="当前没有可绘制的 DCR 时间–电压曲线数据。"
          allHiddenText="当前已隐藏全部 DCR 曲线，点击上方标签或下方图例可恢复显示。"
          onPointClick={(id) => {
            const file = pageModel.overview.fileByPointId.get(id);
            if (file) props.onSelect(file);
            const event = pageModel.overview.eventByPointId.get(id);
            if (event) openEvent(event.eventKey, event.dataset.datasetId);
          }}
          height={300}
        />
        {allHidden && props.allFiles && <p className="pulse-muted">当前已隐藏全部 DCR 曲线，点击上方标签或下方图例可恢复显示。</p>}
        <p className="pulse-muted pulse-note">
          {props.trimInitialRest
            ? `当前以首次放电为 t = 0 min（已自动扣除首段开路静置，使不同通道脉冲时刻对齐）；导出 DCR Origin (.opju) 与 XLSX 时同步沿用此零点，且 Origin 会同时输出完整放电图与前 ${zoomRounded} min 脉冲放大图。`
            : '当前显示含首段开路静置的原始总时间；可点击右上角切换为「首次放电起算」对齐不同设备脉冲时刻，Origin 与 XLSX 导出会同步跟随。'}
        </p>
      </section>

      <section className="pulse-card" aria-label="DCR 演变对比">
        <div className="pulse-section-head">
          <h3>
            {metric.label} {asr ? 'ASR' : 'DCR'} 演变对比
          </h3>
          <Segmented label="筛选 DCR 结果" value={props.filter} options={FILTERS} onChange={props.onFilter} />
        </div>
        <div className="pulse-toolbar" role="toolbar" aria-label="DCR 坐标与采样时间控制">
          <label>
            采样口径
            <select aria-label="选择 DCR 指标时间点" value={props.metricSelection} onChange={(e) => props.onMetricSelection(e.target.value)}>
              <option value="auto">自动匹配 ({metric.label})</option>
              {SELECTABLE_METRICS.map((m) => (
                <option key={m.key} value={m.key}>
                  {m.label}
                  {props.availableMetricKeys.includes(m.key) ? '' : ' (无数据)'}
                </option>
              ))}
            </select>
          </label>
          <label>
            横轴
            <select aria-label="选择 DCR 横轴" value={props.xAxisMode} onChange={(e) => props.onXAxisMode(e.target.value)}>
              {X_MODES.map(([v, t]) => (
                <option key={v} value={v}>
                  {t}
                </option>
              ))}
            </select>
          </label>
          <Segmented
            label="切换 DCR 纵轴单位"
            value={props.yMode}
            options={[
              ['ohm', 'R / Ω'],
              ['asr_ohm_cm2', 'ASR / Ω·cm²'],
            ]}
            onChange={props.onYMode}
          />
          {asr && (
            <label className="pulse-inline-field">
              {selected ? `${shortenFileName(selected.fileName, 16)}面积` : '极片面积'}
              <span className="pulse-unit-input">
                <input
                  type="number"
                  min={0}
                  step="any"
                  inputMode="decimal"
                  name="DCR 极片面积 cm2"
                  aria-label="DCR 极片面积 cm2"
                  placeholder="必填"
                  value={props.areaInput}
                  onChange={(e) => props.onAreaInput(e.target.value)}
                />
                cm²
              </span>
              {several && Number(props.areaInput) > 0 && (
                <button type="button" className="pulse-link" onClick={props.onApplyAreaToAll}>
                  应用到全部 DCR
                </button>
              )}
            </label>
          )}
        </div>
        {asr && pageModel.trend.hasMissingAreaForAsr && (
          <p className="pulse-caution" role="note">
            尚未设置有效极片几何面积，ASR 数值将暂缺；可在右上角直接输入面积或回项目数据页确认。
          </p>
        )}
        <DcrSocCalibrationStrip
          key={selected?.id ?? 'none'}
          fileName={selected?.fileName ?? null}
          basis={props.socBasis}
          referenceQrefAh={props.referenceQrefAh}
          onChange={props.onSocBasis}
        />
        <PulseChart
          formatTicks
          title={`${metric.label} DCR 批量预览趋势`}
          series={pageModel.trend.series}
          xLabel={pageModel.trend.xLabel}
          yLabel={asr ? pageModel.trend.yLabel : pageModel.trend.yLabel.replace(/\/ Ω$/, `/ ${ohmScale.unit}`)}
          interactive
          markerColorMode={files.length > 1 || hppc ? 'series' : 'state'}
          formatX={(x) => formatDcrX(pageModel.trend.effectiveXMode, x)}
          formatY={(y) => (asr ? `${formatNumberZh(y, 4)} Ω·cm²` : formatResistance(y))}
          yTickText={asr ? undefined : (y, step) => stepTickText(y * ohmScale.factor, step * ohmScale.factor)}
          hiddenSeriesIds={hidden}
          onToggleSeries={toggleSeries}
          selectedId={selectedPointId}
          emptyText={
            asr && pageModel.trend.hasMissingAreaForAsr
              ? '计算 ASR (Ω·cm²) 需要有效的极片几何面积，请在上方填写极片面积（cm²）。'
              : '此筛选或当前坐标轴下没有可显示的数值点。缺失点保留在下方表格中，未被插值或替换。'
          }
          allHiddenText="当前已隐藏全部 DCR 曲线，点击下方图例或上方曲线栏可恢复显示。"
          onPointClick={(id) => {
            const event = pageModel.trend.eventByPointId.get(id);
            if (event) openEvent(event.eventKey, event.dataset.datasetId);
          }}
        />
        <ul className="pulse-insights">
          {model.insights.map((i) => (
            <li key={i.code} className={`is-${i.tone}`}>
              {i.message}
            </li>
          ))}
        </ul>
      </section>

      <section className="pulse-card" aria-label="脉冲清单">
        <div className="pulse-section-head">
          <h3>脉冲清单</h3>
          <span className="pulse-muted">点击任一行查看原始曲线与审计原因</span>
        </div>
        <div className="pulse-table-wrap">
          <table className="pulse-table" aria-label="DCR 脉冲清单">
            <thead>
              <tr>
                <th>文件</th>
                <th>脉冲</th>
                <th>方向</th>
                <th>SOC / OCV</th>
                <th>
                  {metric.label}
                  {asr ? ' ASR' : ''}
                </th>
                <th>状态</th>
                <th>实际采样</th>
                <th>原因</th>
              </tr>
            </thead>
            <tbody>
              {pageModel.listed.length === 0 ? (
                <tr className="is-empty">
                  <td colSpan={8}>{allHidden && props.allFiles ? '当前已隐藏全部 DCR 曲线；请在上方勾选至少 1 条曲线查看脉冲明细。' : '当前筛选条件下没有脉冲记录。'}</td>
                </tr>
              ) : (
                pageModel.listed.map(({ event, order, point, file }) => {
                  const soc = event.socPrePulsePct;
                  const ocv = event.ocvBaselineV;
                  const r = point?.reportedResistanceOhm ?? null;
                  const codes = dcrReasonCodes(point);
                  const focused = props.focus?.eventKey === event.eventKey;
                  return (
                    <tr
                      key={event.eventKey}
                      tabIndex={0}
                      className={focused ? 'is-selected' : ''}
                      onClick={() => openEvent(event.eventKey, file.id)}
                      onKeyDown={(ev) => {
                        if (ev.key === 'Enter' || ev.key === ' ') {
                          ev.preventDefault();
                          openEvent(event.eventKey, file.id);
                        }
                      }}
                    >
                      <td title={file.fileName}>{shortenFileName(file.fileName, 24)}</td>
                      <td>#{order}</td>
                      <td>
                        <span className="pulse-pill">{event.pulsePolarity === 'charge' ? '回充' : '放电'}</span>
                      </td>
                      <td>
                        {soc !== null
                          ? `${formatNumberZh(soc, 4)}%${ocv !== null ? ` · ${formatFixed(ocv, 3)} V` : ''}`
                          : ocv !== null
                            ? `${formatFixed(ocv, 4)} V`
                            : '—'}
                      </td>
                      <td>{asr && r !== null && file.areaCm2 !== null ? `${formatNumberZh(r * file.areaCm2, 4)} Ω·cm²` : formatResistance(r)}</td>
                      <td>
                        {isRejectedPoint(point) ? <span className="pulse-pill is-negative">{pointStatusText(point)}</span> : pointStatusText(point)}
                        {event.earlyCutoffTerminated && <span className="pulse-pill is-caution">触发早截断</span>}
                      </td>
                      <td>{formatDurationZh(point?.scientificResult?.actualElapsedFromTransitionS ?? null)}</td>
                      <td title={codesText(codes)}>{codes.length ? codes.slice(0, 2).map((c) => codePhrase(c) ?? c).join(' · ') : '—'}</td>
                    </tr>
                  );
                })
              )}
            </tbody>
          </table>
        </div>
      </section>
    </div>
  );
}
