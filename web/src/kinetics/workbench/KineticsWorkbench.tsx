// The kinetics workbench: five sub-tabs over one `KineticsState`, the OriginPro style preset and
// the two project-wide exports (suite workbook, OriginPro project).
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { KineticsWorkbenchProps } from '../../shell/frame/workbenchProps';
import { isDesktopRuntime, failureText } from '../../shell/bridge/runtime';
import { readStorageText, writeStorageText, STORAGE_KEYS } from '../../shell/bridge/storage';
import { ORIGIN_STYLE_PRESETS, exportKineticsOrigin, normalizeOriginStylePreset, type OriginStylePreset } from '../../shell/originClient';
import { createEmptyKineticsState, hasAnyKineticsData, type KineticsState, type KineticsSubTab } from '../state/kineticsState';
import { buildKineticsOriginPayload } from '../exports/originPayload';
import { SUITE_WORKBOOK_NAME, buildSuiteSheets } from '../exports/suite';
import type { EisInputs } from '../exports/transferenceRun';
import { saveWorkbook } from './exportActions';
import { CvPage } from './CvPage';
import { PittPage } from './PittPage';
import { PolarizationPage } from './PolarizationPage';
import { TransferencePage } from './TransferencePage';
import { CyclingRatePage } from './CyclingRatePage';
import type { FieldSetter } from './types';
import './kinetics.css';

const TABS: { key: KineticsSubTab; label: string; count: (s: KineticsState) => number }[] = [
  { key: 'cycling', label: '循环与倍率', count: (s) => s.cyclingDatasets.length },
  { key: 'cv', label: '多扫速 CV', count: (s) => s.cvCurves.length },
  { key: 'polarization', label: '极化 Tafel / ECSA', count: (s) => s.polarizationCurves.length },
  { key: 'transference', label: '迁移数 t+', count: (s) => s.caDatasets.length },
  { key: 'pitt', label: 'PITT 扩散', count: (s) => s.pittDatasets.length },
];

export function readKineticsStylePreset(): OriginStylePreset {
  return normalizeOriginStylePreset(readStorageText(STORAGE_KEYS.originStylePresetKinetics), 'acs_modern');
}

export function KineticsWorkbench(props: KineticsWorkbenchProps) {
  const { setState, onNotify, projectEpoch } = props;
  const state = useMemo<KineticsState>(() => ({ ...createEmptyKineticsState(), ...(props.state as Partial<KineticsState>) }) as KineticsState, [props.state]);
  const [preset, setPreset] = useState<OriginStylePreset>(readKineticsStylePreset);
  const [suiteBusy, setSuiteBusy] = useState(false);
  const [originBusy, setOriginBusy] = useState(false);
  const mounted = useRef(true);
  const epochRef = useRef(projectEpoch);
  epochRef.current = projectEpoch;
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const localClearEpoch = useRef(0);
  const clearEpochRef = props.polarizationClearEpochRef ?? localClearEpoch;
  const advanceClearEpoch = props.onAdvancePolarizationClearEpoch ?? (() => (localClearEpoch.current += 1));

  const setters = useMemo(() => {
    const field =
      <K extends keyof KineticsState>(key: K): FieldSetter<KineticsState[K]> =>
      (next) =>
        setState((prev) => {
          const full = { ...createEmptyKineticsState(), ...(prev as Partial<KineticsState>) } as KineticsState;
          const value = typeof next === 'function' ? (next as (p: KineticsState[K]) => KineticsState[K])(full[key]) : next;
          return value === full[key] ? prev : ({ ...prev, [key]: value } as typeof prev);
        });
    return {
      activeSubTab: field('activeSubTab'),
      cyclingDatasets: field('cyclingDatasets'),
      cyclingSettingsById: field('cyclingSettingsById'),
      selectedCyclingId: field('selectedCyclingId'),
      cvCurves: field('cvCurves'),
      cvConfig: field('cvConfig'),
      cvScanRateOverrides: field('cvScanRateOverrides'),
      caDatasets: field('caDatasets'),
      caSettingsById: field('caSettingsById'),
      selectedCaId: field('selectedCaId'),
      pittDatasets: field('pittDatasets'),
      pittSettingsById: field('pittSettingsById'),
      selectedPittId: field('selectedPittId'),
      polarizationCurves: field('polarizationCurves'),
      polarizationConfig: field('polarizationConfig'),
      polarizationOverrides: field('polarizationOverrides'),
    };
  }, [setState]);

  const active: KineticsSubTab = (['cycling', 'cv', 'polarization', 'transference'] as const).includes(state.activeSubTab as never) ? state.activeSubTab : 'pitt';
  const hasData = hasAnyKineticsData(state);
  const eis = { eisSpectra: props.eisSpectra, eisFitsByKey: props.eisFitsByKey, eisSettingsByKey: props.eisSettingsByKey, eisDirtyByKey: props.eisDirtyByKey } as unknown as EisInputs;

  const exportSuite = useCallback(async () => {
    const epoch = epochRef.current;
    const sheets = buildSuiteSheets(state, eis);
    if (!sheets.length) {
      onNotify('当前尚无循环充放电、CV、迁移数或 PITT 数据可导出', 'warn');
      return;
    }
    setSuiteBusy(true);
    try {
      await saveWorkbook(
        sheets,
        SUITE_WORKBOOK_NAME,
        { ok: (p) => `已导出电化学动力学综合工作簿: ${p}`, err: (m) => `综合工作簿导出失败: ${m}` },
        onNotify,
        () => mounted.current && epochRef.current === epoch,
      );
    } finally {
      if (mounted.current) setSuiteBusy(false);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state, props.eisSpectra, props.eisFitsByKey, props.eisSettingsByKey, props.eisDirtyByKey, onNotify]);

  const exportOrigin = useCallback(async () => {
    const epoch = epochRef.current;
    const payload = buildKineticsOriginPayload({ state, stylePreset: preset, ...eis });
    if (!payload) {
      onNotify('当前尚无动力学数据可导出至 OriginPro', 'warn');
      return;
    }
    setOriginBusy(true);
    try {
      const path = await exportKineticsOrigin(payload, 'Nerovix_Kinetics_Suite', () => mounted.current && epochRef.current === epoch);
      if (path && mounted.current && epochRef.current === epoch) onNotify(`已导出动力学综合 OriginPro 工程: ${path}`, 'ok');
    } catch (err) {
      if (mounted.current && epochRef.current === epoch) onNotify(`Origin 导出失败: ${failureText(err)}`, 'err');
    } finally {
      if (mounted.current) setOriginBusy(false);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state, preset, props.eisSpectra, props.eisFitsByKey, props.eisSettingsByKey, props.eisDirtyByKey, onNotify]);

  const desktop = isDesktopRuntime();
  const commitPolarization = useCallback(
    (fresh: KineticsState['polarizationCurves'], detect: (config: KineticsState['polarizationConfig'], before: number) => KineticsState['polarizationConfig']) => {
      if (!fresh.length) return;
      setState((prev) => {
        const full = { ...createEmptyKineticsState(), ...(prev as Partial<KineticsState>) } as KineticsState;
        const curves = [...full.polarizationCurves];
        for (const c of fresh) {
          const at = curves.findIndex((x) => x.curveId === c.curveId);
          if (at >= 0) curves[at] = c;
          else curves.push(c);
        }
        return { ...prev, polarizationConfig: detect(full.polarizationConfig, full.polarizationCurves.length), polarizationCurves: curves } as typeof prev;
      });
    },
    [setState],
  );

  return (
    <div className="kin-workbench" data-testid="kinetics-workbench">
      <header className="kin-header">
        <h2>动力学分析</h2>
        <div className="kin-tabs kin-tabs--main" role="tablist" aria-label="电化学动力学子工作台切换">
          {TABS.map((t) => (
            <button key={t.key} type="button" role="tab" aria-selected={active === t.key} className={active === t.key ? 'is-active' : undefined} onClick={() => setters.activeSubTab(t.key)}>
              {t.label} ({t.count(state)})
            </button>
          ))}
        </div>
        <div className="kin-header__actions">
          <select aria-label="Origin 出版样式预设" value={preset} onChange={(e) => {
            const next = normalizeOriginStylePreset(e.target.value, 'acs_modern');
            setPreset(next);
            writeStorageText(STORAGE_KEYS.originStylePresetKinetics, next);
          }}>
            {ORIGIN_STYLE_PRESETS.map((p) => (
              <option key={p.value} value={p.value}>{p.label}</option>
            ))}
          </select>
          <button type="button" className="vqx-btn" disabled={suiteBusy || !hasData} title="合并导出当前选中的循环与倍率、多扫速 CV、迁移数 t₊ 与平面 PITT 分析结果至同一 Excel 工作簿" onClick={() => void exportSuite()}>
            {suiteBusy ? '生成中…' : '导出全套工作簿 (.xlsx)'}
          </button>
          <button type="button" className="vqx-btn" disabled={originBusy || !hasData || !desktop}
            title={desktop ? '合并导出当前选中的循环、多扫速 CV、迁移数 t₊ 与平面 PITT 可编辑 OriginPro (.opju) 工程' : '桌面端应用中支持直接调用 OriginPro 导出 (.opju)'}
            onClick={() => void exportOrigin()}>
            {originBusy ? '正在生成 .opju…' : '导出 Origin (.opju)'}
          </button>
        </div>
      </header>
      {active === 'cycling' && (
        <CyclingRatePage datasets={state.cyclingDatasets} settings={state.cyclingSettingsById} selectedId={state.selectedCyclingId} setDatasets={setters.cyclingDatasets}
          setSettings={setters.cyclingSettingsById} setSelectedId={setters.selectedCyclingId} projectEpoch={projectEpoch} onNotify={onNotify} />
      )}
      {active === 'cv' && (
        <CvPage curves={state.cvCurves} config={state.cvConfig} overrides={state.cvScanRateOverrides} setCurves={setters.cvCurves} setConfig={setters.cvConfig}
          setOverrides={setters.cvScanRateOverrides} onPullRuFromEis={props.onPullRuFromEis} projectEpoch={projectEpoch} onNotify={onNotify} />
      )}
      {active === 'polarization' && (
        <PolarizationPage curves={state.polarizationCurves} config={state.polarizationConfig} overrides={state.polarizationOverrides}
          setCurves={setters.polarizationCurves} setConfig={setters.polarizationConfig} setOverrides={setters.polarizationOverrides} cvCurves={state.cvCurves}
          onPullRuFromEis={props.onPullRuFromEis} projectEpoch={projectEpoch} rootMountedRef={mounted} rootEpochRef={epochRef} clearEpochRef={clearEpochRef} onAdvanceClearEpoch={advanceClearEpoch}
          onCommit={commitPolarization} onNotify={onNotify} />
      )}
      {active === 'transference' && (
        <TransferencePage datasets={state.caDatasets} settings={state.caSettingsById} selectedId={state.selectedCaId} setDatasets={setters.caDatasets}
          setSettings={setters.caSettingsById} setSelectedId={setters.selectedCaId} eis={eis} projectEpoch={projectEpoch} onNotify={onNotify} />
      )}
      {active === 'pitt' && (
        <PittPage datasets={state.pittDatasets} settings={state.pittSettingsById} selectedId={state.selectedPittId} setDatasets={setters.pittDatasets}
          setSettings={setters.pittSettingsById} setSelectedId={setters.selectedPittId} projectEpoch={projectEpoch} onNotify={onNotify} />
      )}
    </div>
  );
}

export default KineticsWorkbench;
