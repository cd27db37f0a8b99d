// The cross-modal workbench: EIS resistance of in-situ spectra against potential, aligned with GITT
// diffusivity, dQ/dV, DCR or a CC curve; apparent diffusion coefficients of GITT, PITT, EIS and CV
// side by side; the potential/temperature mapping of the spectra with undoable overrides; exports.
import { PhysSymbol } from '../shell/bridge/MathText';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { EtMappingTable } from '../eis/derivedViews';
import { evaluateConductivity, fitSampleArrhenius, fmtCrossVal, type ConductivityState, type EisDerivedState, type FitMetric } from '../eis/physics';
import { buildEtPoints, METRIC_SYMBOL } from '../eis/variableTemperature/etPoints';
import type { FitOutcome, SettingsMap, SpectrumData } from '../eis/types';
import { isDesktopRuntime, readStorageText, STORAGE_KEYS, writeStorageText } from '../shell/bridge';
import { exportKineticsOrigin, normalizeOriginStylePreset, ORIGIN_STYLE_PRESETS, type OriginStylePreset } from '../shell/originClient';
import type { CrossModalWorkbenchProps as HubBoundProps } from '../shell/frame/workbenchProps';
import type { Setter } from '../shell/hub/sessionStore';
import type { CCCurve } from '../cc/types';
import { CoPotentialChart, MultiMethodDiffusionView } from './charts';
import { buildCrossModalOriginPayload, exportCrossModal } from './exports';
import {
  buildCrossModalDcrPoints,
  buildCrossModalDqdvTrace,
  collectMultiMethodDiffusion,
  dcrRowsOf,
  effectiveGittScope,
  gittSeriesOf,
  initialCrossView,
  lowerPanelEmptyText,
  lowerPanelMode,
  mergeUndoOverrides,
  potentialRunsLowToHigh,
  sampleTokenOf,
  sharedPotentialRange,
  syncedGittSeries,
  visibleGittSeries,
  type CrossView,
  type EisMetric,
  type PanelMode,
} from './model';
import '../cc/cc.css';
import './cross.css';

export { fmtCrossVal, mergeUndoOverrides };

/** The props the hub binds, with the EIS records it keeps for this workbench in their full shape. */
export type CrossModalWorkbenchProps = Omit<HubBoundProps, 'eisDerivedStateByKey' | 'conductivityState' | 'setConductivityState'> & {
  eisDerivedStateByKey: Readonly<Record<string, EisDerivedState>>;
  conductivityState: ConductivityState;
  setConductivityState: Setter<ConductivityState>;
};

const errorText = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));
const CYCLER_EXT = /\.(cex|ndax|ndc|mpt|csv|xlsx|txt)$/i;

const METRIC_OPTIONS: Array<[EisMetric, string]> = [
  ['Rct', 'EIS 指标: Rct (电荷转移阻抗)'],
  ['Rsei', 'EIS 指标: Rsei (界面膜阻抗)'],
  ['Rs', 'EIS 指标: Rs (欧姆内阻)'],
  ['Wo_R', 'EIS 指标: Wo (扩散阻抗幅值)'],
];

const PANEL_LABELS: Array<[Exclude<PanelMode, 'auto'>, string]> = [
  ['gitt', 'GITT 扩散'],
  ['dqdv', 'dQ/dV(E)'],
  ['dcr', 'DCR(E)'],
  ['cc', 'CC 曲线'],
];

export function CrossModalWorkbench(props: CrossModalWorkbenchProps) {
  const { projectEpoch, onNotify: notify, kineticsState: kinetics } = props;
  const spectra = props.eisSpectra as unknown as SpectrumData[];
  const fits = props.eisFitsByKey as unknown as Record<string, FitOutcome>;
  const settings = props.eisSettingsByKey as unknown as SettingsMap;
  const ccCurves = props.ccCurves as readonly CCCurve[];

  const [metric, setMetric] = useState<EisMetric>('Rct');
  const [viewChoice, setViewChoice] = useState<CrossView | null>(null);
  const [panelChoice, setPanelChoice] = useState<PanelMode>('auto');
  const [scope, setScope] = useState('synced');
  const [hiddenGitt, setHiddenGitt] = useState<Set<string>>(new Set());
  const [hiddenSeries, setHiddenSeries] = useState<Set<string>>(new Set());
  const [preview, setPreview] = useState(false);
  const [busy, setBusy] = useState(false);
  const [preset, setPreset] = useState<OriginStylePreset>(() => normalizeOriginStylePreset(readStorageText(STORAGE_KEYS.originStylePresetKinetics), 'acs_modern'));
  const epochRef = useRef(projectEpoch);
  useEffect(() => {
    epochRef.current = projectEpoch;
  }, [projectEpoch]);

  const eisPoints = useMemo(
    () => buildEtPoints(spectra, fits, settings, props.eisDirtyByKey, metric as FitMetric, props.voltageOverrides, props.tempOverrides),
    [spectra, fits, settings, props.eisDirtyByKey, metric, props.voltageOverrides, props.tempOverrides],
  );
  const plotted = useMemo(
    () =>
      eisPoints
        .filter((p) => typeof p.voltageV === 'number' && Number.isFinite(p.voltageV) && typeof p.metricVal === 'number' && Number.isFinite(p.metricVal))
        .sort((a, b) => (a.voltageV as number) - (b.voltageV as number)),
    [eisPoints],
  );
  const allGitt = useMemo(() => gittSeriesOf(props.pulsePayload), [props.pulsePayload]);
  const synced = useMemo(() => syncedGittSeries(allGitt), [allGitt]);
  const effScope = effectiveGittScope(scope, allGitt);
  const candidates = useMemo(() => visibleGittSeries(allGitt, effScope, new Set()), [allGitt, effScope]);
  const gittVisible = useMemo(() => visibleGittSeries(allGitt, effScope, hiddenGitt), [allGitt, effScope, hiddenGitt]);
  // The cycling page's first ICA curve (its own analysis), else a CC curve's dt/dV: recomputed only
  // when the cycling data, its settings or the CC curves change.
  const { cyclingDatasets, selectedCyclingId, cyclingSettingsById } = kinetics;
  const trace = useMemo(
    () => buildCrossModalDqdvTrace({ cyclingDatasets, selectedCyclingId, cyclingSettingsById } as typeof kinetics, ccCurves),
    [cyclingDatasets, selectedCyclingId, cyclingSettingsById, ccCurves],
  );
  const dcrPoints = useMemo(() => buildCrossModalDcrPoints(dcrRowsOf(props.pulsePayload)), [props.pulsePayload]);
  const series = useMemo(
    () =>
      collectMultiMethodDiffusion({
        visibleGittSeries: gittVisible,
        eisPoints,
        spectra,
        fits,
        settings,
        derivedStates: props.eisDerivedStateByKey,
        kineticsState: kinetics,
      }),
    [gittVisible, eisPoints, spectra, fits, settings, props.eisDerivedStateByKey, kinetics],
  );
  const conductivity = useMemo(() => evaluateConductivity({ eisPoints, eisSpectra: spectra, state: props.conductivityState }), [eisPoints, spectra, props.conductivityState]);
  const arrhenius = useMemo(
    () => fitSampleArrhenius({ eisPoints, arrheniusForm: props.conductivityState.form === 'ln_sigma_t' ? 'modified' : 'standard', selectedSample: 'all' }).result,
    [eisPoints, props.conductivityState.form],
  );

  const availability = { gitt: allGitt.length > 0, dqdv: trace !== null, dcr: dcrPoints.length > 0, cc: ccCurves.length > 0 };
  const panel = lowerPanelMode(panelChoice, availability);
  const available = PANEL_LABELS.filter(([m]) => availability[m]);
  const pittCount = (kinetics.pittDatasets ?? []).length;
  const cvCount = (kinetics.cvCurves ?? []).length;
  const cyclingCount = (cyclingDatasets ?? []).length;
  const view = viewChoice ?? initialCrossView(spectra.length > 0, allGitt.length > 0, ccCurves.length > 0, kinetics);
  const hasAny = spectra.length > 0 || allGitt.length > 0 || dcrPoints.length > 0 || ccCurves.length > 0 || pittCount > 0 || cvCount > 0 || cyclingCount > 0;

  const rangeValues = [
    ...plotted.map((p) => p.voltageV as number),
    ...(panel === 'gitt' ? gittVisible.flatMap((s) => s.points.map((q) => q.medianVoltageV as number)) : []),
    ...(panel === 'dqdv' && trace ? trace.potentialV : []),
    ...(panel === 'dcr' ? dcrPoints.map((d) => d.voltageV) : []),
    ...(panel === 'cc' && ccCurves[0] ? [Math.min(...ccCurves[0].voltage_v), Math.max(...ccCurves[0].voltage_v)] : []),
  ];
  const range = sharedPotentialRange(rangeValues);
  const lowToHigh = potentialRunsLowToHigh(gittVisible);

  // A single chosen GITT series naming a sample focuses the EIS lines on that sample.
  const explicitSamples = new Set(plotted.filter((p) => p.hasExplicitSampleId).map((p) => p.sampleId.toUpperCase()));
  const singleSeries = effScope !== 'synced' && effScope !== 'all' ? allGitt.find((s) => s.seriesId === effScope) : undefined;
  const token = singleSeries ? sampleTokenOf(singleSeries.seriesLabel) : null;
  const focusSample = token !== null && explicitSamples.has(token) ? token : null;
  const focusMismatch = token !== null && !explicitSamples.has(token) && explicitSamples.size > 0;
  const both = gittVisible.some((s) => s.polarity === 'charge') && gittVisible.some((s) => s.polarity === 'discharge');
  const subtitle =
    (lowToHigh ? '负极电位方向：低电位 → 高电位对齐' : '正极放电方向：高电位 → 低电位对齐') +
    (both ? ' · 虚线为充电分支' : '') +
    (plotted.some((p) => !p.hasExplicitSampleId) || explicitSamples.size > 1 || focusMismatch ? ' · EIS 按样品分别连线（未配对谱仅作散点）' : '');

  const stillCurrent = useCallback((epoch: number) => () => epochRef.current === epoch, []);

  const runExport = (format: 'origin' | 'csv' | 'xlsx') => {
    const epoch = epochRef.current;
    const still = stillCurrent(epoch);
    setBusy(true);
    void exportCrossModal({
      format,
      originPreset: preset,
      eisPoints,
      spectra,
      fits,
      settings,
      derivedStates: props.eisDerivedStateByKey,
      visibleGittSeries: gittVisible,
      pulsePayload: props.pulsePayload,
      ccCurves,
      arrheniusResult: arrhenius,
      eisMetric: metric,
      conductivityState: props.conductivityState,
      kineticsState: kinetics,
      canContinue: still,
      notify: (text, tone) => {
        if (still()) notify(text, tone);
      },
    })
      .catch((e) => {
        if (still()) notify(`联合导出失败: ${errorText(e)}`, 'err');
      })
      .finally(() => {
        if (still()) setBusy(false);
      });
  };

  const exportDiffusionOrigin = () => {
    const blocks = buildCrossModalOriginPayload({ conductivity, conductivityForm: props.conductivityState.form, series });
    if (!blocks) {
      notify('当前尚无跨表征多方法扩散系数或变温电导率数据可导出至 Origin', 'warn');
      return;
    }
    const still = stillCurrent(epochRef.current);
    setBusy(true);
    exportKineticsOrigin({ scope: 'cross_modal', style_preset: preset, cross_modal: blocks }, 'Nerovix_CrossModal_Kinetics', still)
      .then((path) => {
        if (path !== null && still()) notify(`已导出跨表征 OriginPro 工程: ${path}`, 'ok');
      })
      .catch((e) => {
        if (still()) notify(`Origin 导出失败: ${errorText(e)}`, 'err');
      })
      .finally(() => {
        if (still()) setBusy(false);
      });
  };

  const clearOverrides = () => {
    const vCopy = { ...props.voltageOverrides };
    const tCopy = { ...props.tempOverrides };
    const epoch = epochRef.current;
    props.setVoltageOverrides({});
    props.setTempOverrides({});
    notify('已清空电位与温度手动覆盖，恢复文件名自动解析', 'info', {
      actionLabel: '撤销',
      durationMs: 6500,
      onAction: () => {
        if (epochRef.current !== epoch) return;
        props.setVoltageOverrides((cur) => mergeUndoOverrides(vCopy, cur));
        props.setTempOverrides((cur) => mergeUndoOverrides(tCopy, cur));
      },
    });
  };

  const desktop = isDesktopRuntime();
  const noData = !hasAny;
  const counts = `EIS ${spectra.length} | GITT ${allGitt.length} 组 | PITT ${pittCount} 组 | CV ${cvCount} 条 | DCR ${dcrPoints.length} 点 | CC ${ccCurves.length} 条${cyclingCount > 0 ? ` | 循环 ${cyclingCount} 组` : ''}`;
  const summary = [
    allGitt.length > 0 ? `GITT ${allGitt.length} 组` : null,
    pittCount > 0 ? `PITT ${pittCount} 组` : null,
    cvCount > 0 ? `CV ${cvCount} 条` : null,
    dcrPoints.length > 0 ? `DCR ${dcrPoints.length} 点` : null,
    ccCurves.length > 0 ? `CC ${ccCurves.length} 条` : null,
    cyclingCount > 0 ? `循环 dQ/dV ${cyclingCount} 组` : null,
  ]
    .filter((s) => s !== null)
    .join(' / ');

  const table = (
    <EtMappingTable
      eisPoints={eisPoints}
      hasFittedEis={eisPoints.some((p) => p.fit !== null)}
      hasManualOverrides={Object.values(props.voltageOverrides).some((v) => v !== '') || Object.values(props.tempOverrides).some((v) => v !== '')}
      voltageOverrides={props.voltageOverrides}
      tempOverrides={props.tempOverrides}
      onChangeVoltageOverride={(key, text) => props.setVoltageOverrides((prev) => ({ ...prev, [key]: text }))}
      onChangeTempOverride={(key, text) => props.setTempOverrides((prev) => ({ ...prev, [key]: text }))}
      onClearManualOverrides={clearOverrides}
      onJumpToEis={() => props.onJumpToModule('eis')}
    />
  );

  if (noData) {
    return (
      <div className="vqx-cross" data-testid="cross-workbench">
        <h1 className="vqx-cc-page-title">同电位多方法对标</h1>
        <div className="vqx-cc-emptystate">
          <h2>在同一电极电位轴上对标界面阻抗、相变容量微分与多方法扩散系数</h2>
          <p>
            导入原位 EIS 谱图（文件名含电位，如 <span data-verbatim="">S01_3p8V</span>）并完成拟合，再结合脉冲页的 GITT / DCR、动力学页的 PITT / 多扫速 CV 与 CC
            充放电曲线，即可在同一电位轴上比较阻抗演化、扩散系数与相变特征。
          </p>
          <div className="vqx-cc-emptystate__actions">
            <button type="button" className="vqx-btn vqx-btn--primary" onClick={props.onLoadDemo}>
              一键体验内置原位 EIS + CC 联合示例
            </button>
            <button type="button" className="vqx-btn" onClick={() => props.onJumpToModule('eis')}>
              前往 EIS 模块
            </button>
            <button type="button" className="vqx-btn" onClick={() => props.onJumpToModule('pulse')}>
              前往 GITT / DCR 模块
            </button>
            <button type="button" className="vqx-btn" onClick={() => props.onJumpToModule('kinetics')}>
              前往动力学模块 (PITT / CV)
            </button>
          </div>
        </div>
      </div>
    );
  }

  return (
    <div className="vqx-cross" data-testid="cross-workbench" aria-busy={busy}>
      <h1 className="vqx-cc-page-title">同电位多方法对标</h1>
      <header className="vqx-cross-head">
        <div className="vqx-cross-head__title">
          <h2>同电位多方法动力学与扩散对标</h2>
          <p className="vqx-cross-counts">{counts}</p>
        </div>
        <div className="vqx-cross-head__actions">
          <button type="button" className="vqx-btn vqx-btn--ghost" onClick={props.onLoadDemo}>
            加载原位演示序列
          </button>
          <button type="button" className="vqx-btn" disabled={!desktop || busy} onClick={() => runExport('origin')}>
            {' Origin (.opju)'}
          </button>
          <button type="button" className="vqx-btn" disabled={busy} onClick={() => runExport('csv')}>
            {' CSV'}
          </button>
          <button type="button" className="vqx-btn vqx-btn--primary" disabled={busy} onClick={() => runExport('xlsx')}>
            导出跨模块联合工作簿 (.xlsx)
          </button>
        </div>
      </header>
      <div className="vqx-cross-bar">
        <div className="vqx-cc-tabs" role="tablist" aria-label="跨表征视图">
          <button type="button" role="tab" aria-selected={view === 'potential'} className={view === 'potential' ? 'is-active' : ''} onClick={() => setViewChoice('potential')}>
            共电位动力学 E (V)
          </button>
          <button type="button" role="tab" aria-selected={view === 'multi_d'} className={view === 'multi_d' ? 'is-active' : ''} onClick={() => setViewChoice('multi_d')}>
            多方法扩散 D(E)
          </button>
        </div>
        <button type="button" className="vqx-cross-chip vqx-cross-chip--link" onClick={props.onJumpToEisArrhenius}>
          <PhysSymbol text="变温活化能 E_a / σ(T) → EIS" />
        </button>
      </div>

      {view === 'potential' && (spectra.length > 0 || preview) && (
        <>
          <div className="vqx-cross-selectors">
            <select className="vqx-cc-input" value={metric} aria-label="EIS 指标" onChange={(e) => setMetric(e.target.value as EisMetric)}>
              {METRIC_OPTIONS.map(([m, label]) => (
                <option key={m} value={m}>
                  {label}
                </option>
              ))}
            </select>
            {allGitt.length > 0 && (
              <select
                className="vqx-cc-input"
                value={effScope}
                aria-label="GITT 范围"
                onChange={(e) => {
                  setScope(e.target.value);
                  setHiddenGitt(new Set());
                }}
              >
                <option value="synced">{`同步 GITT 页勾选 (${synced.length}/${allGitt.length})`}</option>
                <option value="all">{`全部 GITT 曲线 (${allGitt.length})`}</option>
                {allGitt.map((s) => (
                  <option key={s.seriesId} value={s.seriesId}>{`单曲线: ${s.seriesLabel.replace(CYCLER_EXT, '')}`}</option>
                ))}
              </select>
            )}
            {available.length > 1 && (
              <div className="vqx-cc-units" role="group" aria-label="下方面板">
                {available.map(([m, label]) => (
                  <button key={m} type="button" className={`vqx-btn vqx-btn--ghost${panel === m ? ' is-active' : ''}`} aria-pressed={panel === m} onClick={() => setPanelChoice(m)}>
                    {label}
                  </button>
                ))}
              </div>
            )}
          </div>
          <CoPotentialChart
            eisPoints={plotted}
            metricSymbol={METRIC_SYMBOL[metric]}
            potentialRange={range}
            lowToHigh={lowToHigh}
            focusSample={focusSample}
            mode={panel}
            gittCandidates={candidates}
            gittVisible={gittVisible}
            onToggleGitt={(id) =>
              setHiddenGitt((prev) => {
                const next = new Set(prev);
                if (next.has(id)) next.delete(id);
                else next.add(id);
                return next;
              })
            }
            trace={trace}
            lowerEmptyText={lowerPanelEmptyText(panel, { gittTotal: allGitt.length, candidates: candidates.length, visible: gittVisible.length })}
            dcrPoints={dcrPoints}
            ccCurve={ccCurves[0] ?? null}
            subtitle={subtitle}
          />
        </>
      )}
      {view === 'potential' && spectra.length === 0 && !preview && (
        <div className="vqx-cross-card vqx-cross-placeholder">
          <h3>导入原位 EIS 谱图后生成共电位联合演化图</h3>
          <p>{`当前已同步 ${summary}。`}</p>
          <div className="vqx-cc-emptystate__actions">
            <button type="button" className="vqx-btn" onClick={() => props.onJumpToModule('eis')}>
              前往 EIS 模块
            </button>
            <button type="button" className="vqx-btn" onClick={() => setViewChoice('multi_d')}>
              查看多方法扩散 D(E)
            </button>
            <button type="button" className="vqx-btn" onClick={props.onLoadDemo}>
              加载原位演示序列
            </button>
            <button type="button" className="vqx-btn" onClick={() => setPreview(true)}>
              预览当前单模态曲线
            </button>
          </div>
        </div>
      )}
      {view === 'multi_d' && (
        <>
          <div className="vqx-cross-selectors">
            <select
              className="vqx-cc-input"
              value={preset}
              aria-label="Origin 样式"
              onChange={(e) => {
                const v = normalizeOriginStylePreset(e.target.value, 'acs_modern');
                setPreset(v);
                writeStorageText(STORAGE_KEYS.originStylePresetKinetics, v);
              }}
            >
              {ORIGIN_STYLE_PRESETS.map((p) => (
                <option key={p.value} value={p.value}>
                  {p.label}
                </option>
              ))}
            </select>
            <button type="button" className="vqx-btn" disabled={!desktop || busy} onClick={exportDiffusionOrigin}>
              {' Origin (.opju)'}
            </button>
          </div>
          <MultiMethodDiffusionView
            series={series}
            hidden={hiddenSeries}
            onToggle={(id) =>
              setHiddenSeries((prev) => {
                const next = new Set(prev);
                if (next.has(id)) next.delete(id);
                else next.add(id);
                return next;
              })
            }
            onShowAll={() => setHiddenSeries(new Set())}
          />
        </>
      )}
      {!(view === 'multi_d' && spectra.length === 0) && table}
    </div>
  );
}

export default CrossModalWorkbench;
