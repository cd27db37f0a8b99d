// The multi-scan-rate CV page: curves, the set analysis (b value, Dunn, Randles–Ševčík, Trasatti,
// multi-peak couples), the per-curve table with overrides, parameters, views and exports.
import { useEffect, useMemo, useRef, useState, type ReactElement } from 'react';
import { ConfirmButton } from '../../shell/bridge/viewState';
import { shortenFileName } from '../../shell/bridge/numberFormat';
import type { NotifyFn } from '../../shell/notify/toastModel';
import { analyzeCvSet, type CvConfig, type CvCurveOverride } from '../analysis';
import { createCvDualRedoxDemoSet, createCvHybridDemoSet } from '../demo/cvDemos';
import { buildCvCycleEvolutionSheet, buildCvExportSheets, buildCvMultiPeakSheet } from '../exports/sheets';
import { fileStem, isoDate } from '../exports/csv';
import { parseCvFileBytes } from '../parsers/cv';
import { pruneCvOverrides } from '../state/kineticsState';
import type { CvCurve } from '../types';
import { Chart, KeyFigures, PALETTE, STATUS_TEXT, fmt, notifyClearWithUndo, sci, sig, useImportRuns, type ChartSeries } from './common';
import { CvEvolutionView } from './CvEvolutionView';
import { editCvOverride, mergeCvCurves, migrateScanRateOverrides } from './cvLogic';
import { saveSheetCsv, saveWorkbook } from './exportActions';
import { usePageImport } from './pageImport';
import type { FieldSetter } from './types';

const EXTS = ['mpt', 'txt', 'csv', 'tsv', 'bin'];
type View = 'all' | 'multipeak' | 'evolution' | 'dunn' | 'kinetics';
const VIEWS: [View, string][] = [
  ['all', '全览图谱'],
  ['multipeak', '各峰 D_CV 分布'],
  ['evolution', '单文件多圈演化'],
  ['dunn', 'Dunn 包络聚焦'],
  ['kinetics', 'b 值与 D_CV 回归'],
];

export interface CvPageProps {
  curves: CvCurve[];
  config: CvConfig;
  overrides: Record<string, CvCurveOverride>;
  setCurves: FieldSetter<CvCurve[]>;
  setConfig: FieldSetter<CvConfig>;
  setOverrides: FieldSetter<Record<string, CvCurveOverride>>;
  onPullRuFromEis?: () => number | null;
  projectEpoch: number;
  onNotify: NotifyFn;
}

function NumberField(props: { label: string; value: number | null; placeholder?: string; positive?: boolean; onCommit: (v: number | null) => void }) {
  const [text, setText] = useState(props.value === null ? '' : String(props.value));
  const parse = (t: string) => {
    if (!t.trim()) return null;
    const v = Number(t);
    if (!Number.isFinite(v)) return null;
    return props.positive && !(v > 0) ? null : v;
  };
  useEffect(() => {
    const parsed = parse(text);
    if (props.value === null ? parsed !== null : parsed === null || Math.abs(parsed - props.value) > 1e-12) setText(props.value === null ? '' : String(props.value));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.value]);
  return (
    <label className="kin-field">
      <span>{props.label}</span>
      <input
        type="text"
        inputMode="decimal"
        value={text}
        placeholder={props.placeholder}
        onChange={(e) => {
          setText(e.target.value);
          props.onCommit(parse(e.target.value));
        }}
        onBlur={() => {
          const v = parse(text);
          props.onCommit(v);
          setText(v === null ? '' : String(v));
        }}
      />
    </label>
  );
}

export function CvPage(props: CvPageProps) {
  const { curves, config, overrides, setCurves, setConfig, setOverrides, onNotify } = props;
  const runs = useImportRuns(props.projectEpoch);
  const [view, setView] = useState<View>('all');
  const [focus, setFocus] = useState<string | null>(null);
  const [target, setTarget] = useState<string | null>(null);
  const result = useMemo(() => analyzeCvSet({ curves, config, scanRateOverrides: overrides }), [curves, config, overrides]);
  const stateRef = useRef({ curves, config, overrides });
  stateRef.current = { curves, config, overrides };

  useEffect(() => {
    const pruned = pruneCvOverrides(overrides, curves);
    if (pruned !== overrides) setOverrides(pruned);
  }, [curves, overrides, setOverrides]);
  const focusedCouple = result.multiPeak.couples.find((c) => c.coupleId === focus) ?? null;
  useEffect(() => {
    if (focus && !focusedCouple) setFocus(null);
  }, [focus, focusedCouple]);

  const importFiles = async (files: Awaited<Parameters<Parameters<typeof usePageImport>[0]['run']>[0]>, isCurrent: () => boolean) => {
    const failures: string[] = [];
    const fresh: CvCurve[] = [];
    for (const f of files) {
      if (f.readError !== undefined) {
        failures.push(`${f.displayName}: ${f.readError}`);
        continue;
      }
      try {
        fresh.push(...parseCvFileBytes(f.name, f.bytes));
      } catch (err) {
        failures.push(`${f.displayName}: ${(err as Error).message}`);
      }
    }
    if (!isCurrent()) return;
    if (fresh.length === 0) {
      if (failures.length) onNotify(failures[0], 'err');
      return;
    }
    const old = stateRef.current.curves;
    if (old.length === 0) {
      setFocus(null);
      setConfig((c) => ({ ...c, peakElectronCounts: {} }));
    }
    const merged = mergeCvCurves(old, fresh);
    setCurves(merged);
    setOverrides((o) => pruneCvOverrides(migrateScanRateOverrides(old, o, fresh), merged));
    const withArea = fresh.find((c) => (c.electrodeAreaCm2 ?? 0) > 0);
    if (withArea && !(stateRef.current.config.electrodeAreaValue && stateRef.current.config.electrodeAreaValue > 0)) {
      setConfig((c) => ({ ...c, electrodeAreaValue: withArea.electrodeAreaCm2, electrodeAreaUnit: 'cm2' }));
    }
    const polar = fresh.filter((c) => c.detectedSignConvention === 'polarographic_cathodic_pos').length;
    onNotify(
      `已导入 ${fresh.length} 条 CV 曲线${polar ? `（${polar} 条文件头声明极谱，已按 IUPAC 解析）` : ''}${failures.length ? `；${failures.length} 个文件跳过` : ''}`,
      failures.length ? 'warn' : 'ok',
    );
  };

  const io = usePageImport({
    filterName: 'CV Data',
    extensions: EXTS,
    existing: () => stateRef.current.curves,
    begin: runs.begin,
    setBusy: runs.setBusy,
    run: importFiles,
  });

  const loadDemo = (dual: boolean) => {
    runs.cancel();
    const demo = dual ? createCvDualRedoxDemoSet() : createCvHybridDemoSet();
    setFocus(null);
    setOverrides({});
    setCurves(demo.curves);
    setConfig({ ...demo.config });
    onNotify(`已加载 ${demo.description}`, 'ok');
  };

  const clearAll = () => {
    runs.cancel();
    const snapshot = { curves, overrides, focus, counts: config.peakElectronCounts };
    const epoch = runs.epoch.current;
    setCurves([]);
    setOverrides({});
    setFocus(null);
    setConfig((c) => ({ ...c, peakElectronCounts: {} }));
    notifyClearWithUndo(
      onNotify,
      `已清空 ${snapshot.curves.length} 条 CV 曲线`,
      () => {
        setCurves(snapshot.curves);
        setOverrides(snapshot.overrides);
        setFocus(snapshot.focus);
        setConfig((c) => ({ ...c, peakElectronCounts: snapshot.counts }));
      },
      () => runs.stillShown(epoch),
    );
  };

  const wanted = () => {
    const epoch = runs.epoch.current;
    return () => runs.stillShown(epoch);
  };
  const exportSummary = () => {
    const sheets = buildCvExportSheets(result, config);
    if (!sheets[0]) return;
    void saveSheetCsv(sheets[0], `cv_peak_summary_${isoDate()}.csv`, { ok: (p) => `已导出 CV 定峰汇总 CSV: ${p}`, err: (m) => `导出 CV CSV 失败: ${m}` }, onNotify, wanted());
  };
  const exportMultiPeak = () => {
    const sheet = buildCvMultiPeakSheet(result);
    if (!sheet) {
      onNotify('当前暂无可导出的多峰扩散系数结果', 'warn');
      return;
    }
    void saveSheetCsv(sheet, `cv_multipeak_diffusivity_${isoDate()}.csv`, { ok: (p) => `已导出各峰 D_CV 汇总 CSV: ${p}`, err: (m) => `导出各峰 D_CV CSV 失败: ${m}` }, onNotify, wanted());
  };
  const exportWorkbook = () => {
    const sheets = buildCvExportSheets(result, config, curves, overrides);
    if (!sheets.length) {
      onNotify('暂无可导出的 CV 动力学结果', 'warn');
      return;
    }
    void saveWorkbook(sheets, `cv_kinetics_dunn_${isoDate()}.xlsx`, { ok: (p) => `已导出多扫速 CV 动力学工作簿: ${p}`, err: (m) => `导出 CV 工作簿失败: ${m}` }, onNotify, wanted());
  };
  const exportEvolution = (curve: CvCurve, reference: number | null) => {
    const sheet = buildCvCycleEvolutionSheet([curve], config, overrides, reference);
    if (!sheet) {
      onNotify('当前曲线暂无可导出的多圈演化结果', 'warn');
      return;
    }
    void saveSheetCsv(sheet, `cv_cycle_evolution_${fileStem(curve.fileName, 'cv')}.csv`, { ok: (p) => `已导出多圈演化 CSV: ${p}`, err: (m) => `导出多圈演化 CSV 失败: ${m}` }, onNotify, wanted());
  };

  const patchConfig = (patch: Partial<CvConfig>) => setConfig((c) => ({ ...c, ...patch }));

  if (curves.length === 0) {
    return (
      <section className="kin-page kin-page--empty" {...io.dropHandlers} data-testid="kin-page-cv">
        {io.input}
        <div className={`kin-hero${io.dragOver ? ' is-drag' : ''}`}>
          <h2>多扫速 CV 幂律 b 值、Dunn 赝电容解卷积与 Randles-Ševčík 扩散</h2>
          <p>支持 BioLogic EC-Lab .mpt（保留原始周次并拆多扫速）、辰华 CHI .bin/.txt/.csv（直读二进制多圈伏安并支持极谱/IUPAC 电流切换）及标准双引号 .csv/.tsv。</p>
          <div className="kin-toolbar">
            <button type="button" className="vqx-btn vqx-btn--primary" disabled={runs.busy} onClick={() => void io.openDialog()}>导入 CV 曲线文件</button>
            <button type="button" className="vqx-btn" disabled={runs.busy} onClick={() => loadDemo(false)}>加载多扫速 CV 演示</button>
            <button type="button" className="vqx-btn" disabled={runs.busy} onClick={() => loadDemo(true)}>加载双峰 CV 演示 (LMFP)</button>
          </div>
        </div>
      </section>
    );
  }

  const b = result.bValue;
  const fb = focusedCouple;
  const bA = fb ? (fb.anodic?.powerLaw ?? null) : b.anodic;
  const bC = fb ? (fb.cathodic?.powerLaw ?? null) : b.cathodic;
  const dValue = fb ? (fb.meanDCvCm2PerS ?? fb.dCvAnodicCm2PerS ?? fb.dCvCathodicCm2PerS) : result.randlesSevcik.meanDCvCm2PerS;
  const k0 = fb ? fb.nicholsonK0CmPerS : result.electronTransfer.k0CmPerS;
  const included = result.curves.filter((c) => c.includedInFit && c.fullLoop.potentialV.length >= 2);
  const overlay: ChartSeries[] = included.map((c, i) => ({
    name: c.effectiveScanRateMvPerS !== null ? `${sig(c.effectiveScanRateMvPerS, 3)} mV/s` : c.label,
    color: PALETTE[i % PALETTE.length],
    x: c.fullLoop.potentialV,
    y: c.fullLoop.currentA.map((v) => v * 1000),
  }));
  const pl = (p: typeof b.anodic | null, name: string, color: string): ChartSeries[] =>
    p && p.points.length
      ? [
          { name: `${name} b = ${fmt(p.bValue, 3)}${p.ci95HalfWidth !== null ? ` ± ${fmt(p.ci95HalfWidth, 3)}` : ''}`, color, x: p.points.map((q) => q.lnScanRateVs), y: p.points.map((q) => q.lnAbsPeakCurrentA), markers: true, line: false },
          ...(p.bValue !== null && p.lnA !== null && p.points.length >= 2
            ? [{ name: `${name} 拟合`, color, x: [p.points[0].lnScanRateVs, p.points[p.points.length - 1].lnScanRateVs], y: [p.lnA + p.bValue * p.points[0].lnScanRateVs, p.lnA + p.bValue * p.points[p.points.length - 1].lnScanRateVs], dashed: true }]
            : []),
        ]
      : [];
  const rsA = fb ? fb.anodic?.randlesSevcik : result.randlesSevcik.anodic;
  const rsC = fb ? fb.cathodic?.randlesSevcik : result.randlesSevcik.cathodic;
  const rs = (r: typeof rsA, name: string, color: string): ChartSeries[] =>
    r && r.points.length
      ? [
          { name: `${name} ${r.dCvCm2PerS !== null ? `D = ${sci(r.dCvCm2PerS)} cm²·s⁻¹` : r.slopeAmpPerSqrtVs !== null ? `${sig(r.slopeAmpPerSqrtVs * 1000, 3)} mA·s^1/2·V^-1/2` : '—'}`, color, x: r.points.map((q) => q.sqrtScanRateVs), y: r.points.map((q) => q.absPeakCurrentA * 1000), markers: true, line: false },
          ...(r.slopeAmpPerSqrtVs !== null && r.interceptAmp !== null
            ? [{ name: `${name} 拟合`, color, x: [0, r.points[r.points.length - 1].sqrtScanRateVs], y: [r.interceptAmp * 1000, (r.interceptAmp + r.slopeAmpPerSqrtVs * r.points[r.points.length - 1].sqrtScanRateVs) * 1000], dashed: true }]
            : []),
        ]
      : [];
  const g = result.dunn.gridPoints;
  const dunn: ChartSeries[] = g.length
    ? [
        { name: '总电流 (阳)', color: '#0891B2', x: g.map((p) => p.potentialV), y: g.map((p) => p.iTotalAnodicA * 1000) },
        { name: '总电流 (阴)', color: '#0891B2', x: g.map((p) => p.potentialV), y: g.map((p) => p.iTotalCathodicA * 1000) },
        { name: `包络 ${fmt(result.dunn.boundedEnvelopeCapPct, 1)}% / 代数 ${fmt(result.dunn.rawAlgebraicCapPct, 1)}%`, color: '#EF4444', x: g.map((p) => p.potentialV), y: g.map((p) => p.iCapEnvAnodicA * 1000) },
        { name: 'k₁ν (阴)', color: '#EF4444', x: g.map((p) => p.potentialV), y: g.map((p) => p.iCapEnvCathodicA * 1000) },
      ]
    : [];
  const couples = result.multiPeak.couples;
  const dMode = couples.some((c) => (c.dCvAnodicCm2PerS ?? 0) > 0 || (c.dCvCathodicCm2PerS ?? 0) > 0);
  const logOf = (v: number | null) => (v !== null && v > 0 ? Math.log10(v) : null);
  const multi: ChartSeries[] = dMode
    ? [
        { name: '阳极 D_CV,a', color: '#EF4444', x: couples.map((c) => c.representativePotentialV), y: couples.map((c) => logOf(c.dCvAnodicCm2PerS)), markers: true },
        { name: '阴极 D_CV,c', color: '#3B82F6', x: couples.map((c) => c.representativePotentialV), y: couples.map((c) => logOf(c.dCvCathodicCm2PerS)), markers: true, dashed: true },
        { name: '均值 D_CV', color: '#059669', x: couples.map((c) => c.representativePotentialV), y: couples.map((c) => logOf(c.meanDCvCm2PerS)), markers: true },
      ]
    : [
        {
          name: 'S² (阳极)',
          color: '#EF4444',
          x: couples.map((c) => c.representativePotentialV),
          y: couples.map((c) => {
            const s = c.anodic?.randlesSevcik.slopeAmpPerSqrtVs ?? null;
            return s !== null && s > 0 && c.anodic?.randlesSevcik.qcStatus !== 'rejected' ? logOf((s * 1000) ** 2) : null;
          }),
          markers: true,
        },
      ];
  const multiLogs = multi.flatMap((m) => Array.from(m.y).filter((v): v is number => typeof v === 'number' && Number.isFinite(v)));
  const multiRange: [number, number] = multiLogs.length
    ? (() => {
        const lo = Math.floor(Math.min(...multiLogs) - 0.25);
        const hi = Math.ceil(Math.max(...multiLogs) + 0.25);
        return [lo, Math.max(hi, lo + 1)];
      })()
    : [-12, -9];
  const missing = [
    !((config.electronCount ?? 0) > 0) && '电子数 n',
    !Number.isFinite(config.temperatureC ?? NaN) && '温度 T',
    !((config.electrodeAreaValue ?? 0) > 0) && '电极面积 A',
    !((config.concentrationValue ?? 0) > 0) && '体相浓度 c',
  ].filter(Boolean) as string[];

  const charts = {
    overlay: <Chart key="overlay" testId="cv-overlay" title="多扫速循环伏安叠图" xLabel="E (V)" yLabel="I (mA)" series={overlay} xFallback={[1, 2.5]} yFallback={[-1, 1]} yMargin={0.1} zeroLine ariaLabel="多扫速循环伏安叠图" />,
    power: (
      <Chart key="power" testId="cv-powerlaw" title={`幂律 b 值双对数拟合 (ln|i_p| vs. ln ν)${fb ? ` · ${fb.label}` : ''}`} xLabel="ln(ν / V·s⁻¹)" yLabel="ln(|i_p| / A)"
        series={[...pl(bA, '阳极', '#EF4444'), ...pl(bC, '阴极', '#3B82F6')]} xMargin={0.1} yMargin={0.12} xFallback={[-9, -5]} yFallback={[-12, -6]} ariaLabel="幂律 b 值双对数拟合"
        extra={<span className={`kin-pill kin-pill--${b.qcStatus}`}>{STATUS_TEXT[b.qcStatus]}</span>} />
    ),
    rs: (
      <Chart key="rs" testId="cv-randles" title={`Randles-Ševčík 线性回归 (|i_p| vs. ν^1/2)${fb ? ` · ${fb.label}` : ''}`} xLabel="ν^1/2 ((V·s⁻¹)^1/2)" yLabel="|i_p| (mA)"
        series={[...rs(rsA, 'S_a', '#EF4444'), ...rs(rsC, 'S_c', '#3B82F6')]} xMargin={0.1} yMargin={0.12} xFallback={[0, 0.05]} yFallback={[0, 1]} ariaLabel="Randles-Ševčík 线性回归" />
    ),
    dunn: (
      <Chart key="dunn" testId="cv-dunn" title={result.dunn.label} xLabel="E (V)" yLabel="I (mA)" series={dunn} xFallback={[1, 2.5]} yFallback={[-1, 1]} yMargin={0.1} zeroLine ariaLabel="Dunn 电容型电流分离"
        emptyText="参考扫速下暂无 Dunn 网格点。"
        extra={
          <select aria-label="选择 Dunn 参考扫速" value={config.referenceScanRateMvPerS ?? ''} onChange={(e) => patchConfig({ referenceScanRateMvPerS: Number(e.target.value) })}>
            {result.availableScanRatesMvPerS.map((r) => (
              <option key={r} value={r}>ν = {sig(r, 4)} mV·s⁻¹</option>
            ))}
          </select>
        } />
    ),
    multi: (
      <Chart key="multi" testId="cv-multipeak" title={`各氧化还原峰表观扩散系数分布 (D_CV)${dMode ? '' : ' (S² 预览)'}`} xLabel="特征峰电位 / 式量电位 E (V)"
        yLabel={dMode ? 'D_CV (cm²·s⁻¹)' : 'S² 相对扩散指数 (mA²·s·V⁻¹)'} series={multi} yLog yRange={multiRange} xMargin={0.16} yMargin={0.1} ariaLabel="各峰扩散系数分布"
        emptyText="暂无满足扩散回归判据（独立扫速 ≥ 3 档、b < 0.80、R^2 ≥ 0.90）的氧化还原峰。若存在弱次峰被漏检，可在右侧调低「突出度阈值」或切换「峰前线性切线」基线。"
        extra={<button type="button" className="vqx-btn vqx-btn--ghost" disabled={!couples.length} title="直接导出各峰动力学与 D_CV 数据表 (.csv)" onClick={exportMultiPeak}>各峰 D (.csv)</button>} />
    ),
  };
  const viewCharts: Record<View, ReactElement[]> = {
    all: [charts.overlay, charts.dunn, charts.power, charts.rs, charts.multi],
    multipeak: [charts.multi, charts.overlay, charts.rs],
    evolution: [],
    dunn: [charts.dunn, charts.overlay],
    kinetics: [charts.power, charts.rs, charts.multi],
  };

  return (
    <section className="kin-page" {...io.dropHandlers} data-testid="kin-page-cv">
      {io.input}
      <div className="kin-toolbar">
        <button type="button" className="vqx-btn" disabled={runs.busy} onClick={() => void io.openDialog()}>追加导入</button>
        <button type="button" className="vqx-btn" disabled={runs.busy} onClick={() => loadDemo(false)}>单峰演示</button>
        <button type="button" className="vqx-btn" disabled={runs.busy} onClick={() => loadDemo(true)}>双峰演示 (LMFP)</button>
        <ConfirmButton label="清空" confirmLabel="确认清空全部 CV？" onConfirm={clearAll} />
        <span className="kin-spacer" />
        <button type="button" className="vqx-btn" disabled={runs.busy || !result.curves.length} onClick={exportSummary}>导出汇总 (.csv)</button>
        <button type="button" className="vqx-btn" disabled={runs.busy || !result.curves.length} onClick={exportWorkbook}>导出工作簿 (.xlsx)</button>
      </div>
      <KeyFigures
        items={[
          { label: '独立扫速 / 峰族', value: `${result.distinctScanRates} 档 · ${result.multiPeak.anodicFamilies.length} O / ${result.multiPeak.cathodicFamilies.length} R` },
          { label: `阳极 / 阴极幂律 b${fb ? ` (${fb.label})` : ''}`, value: `${fmt(bA?.bValue, 3)} ± ${fmt(bA?.ci95HalfWidth, 3)} / ${fmt(bC?.bValue, 3)}` },
          { label: `电容型电流贡献 (${sig(result.dunn.referenceScanRateMvPerS, 4)} mV·s⁻¹)`, value: result.dunn.boundedEnvelopeCapPct === null ? '—' : `${result.dunn.boundedEnvelopeCapPct.toFixed(1)}% (包络)` },
          { label: 'Trasatti 外表面电容占比', value: result.trasatti.outerSurfacePct === null ? '—' : `${result.trasatti.outerSurfacePct.toFixed(1)}%` },
          { label: `表观 D_CV / k⁰${fb ? ` (${fb.label})` : ''}`, value: dValue !== null ? `${sci(dValue)} cm²·s⁻¹${k0 !== null ? ` · k⁰ = ${sci(k0)} cm·s⁻¹` : ''}` : !fb && result.electronTransfer.lavironKsPerS !== null ? `k_s = ${result.electronTransfer.lavironKsPerS.toFixed(2)} s⁻¹` : '待填 A, c' },
        ]}
      />
      {couples.length > 1 && (
        <div className="kin-chips">
          多峰回归聚焦:
          <button type="button" className={focus === null ? 'is-active' : undefined} onClick={() => setFocus(null)}>全部峰叠绘 ({couples.length})</button>
          {couples.map((c) => (
            <button key={c.coupleId} type="button" className={focus === c.coupleId ? 'is-active' : undefined} onClick={() => setFocus(focus === c.coupleId ? null : c.coupleId)}>
              {c.label} · {(c.formalPotentialEHalfV ?? c.representativePotentialV).toFixed(2)} V
            </button>
          ))}
        </div>
      )}
      <div className="kin-tabs" role="tablist">
        {VIEWS.map(([key, label]) => (
          <button key={key} type="button" role="tab" aria-selected={view === key} className={view === key ? 'is-active' : undefined} onClick={() => setView(key)}>
            {label}
          </button>
        ))}
      </div>
      <div className="kin-layout">
        <div className="kin-main">
          {view === 'evolution' ? (
            <CvEvolutionView curves={curves} config={config} overrides={overrides} targetId={target} onTarget={setTarget} onExportCsv={exportEvolution} onNotify={onNotify} />
          ) : (
            <div className="kin-grid2">{viewCharts[view]}</div>
          )}
          {couples.length > 0 && (
            <div className="kin-card">
              <h3>多氧化还原峰动力学与各峰 D_CV 汇总 ({couples.length} 组)</h3>
              <div className="kin-table-wrap">
                <table className="kin-table">
                  <thead>
                    <tr><th>电对 / 峰族</th><th>E_1/2 (V)</th><th>ΔE_p (mV)</th><th>幂律 b_a / b_c</th><th>阳极 D_CV,a</th><th>阴极 D_CV,c</th><th>均值 D_CV</th><th>状态</th></tr>
                  </thead>
                  <tbody>
                    {couples.map((c) => (
                      <tr key={c.coupleId} className={focus === c.coupleId ? 'is-selected' : undefined} onClick={() => setFocus(focus === c.coupleId ? null : c.coupleId)}>
                        <td>{c.label}</td>
                        <td>{fmt(c.formalPotentialEHalfV, 4)}</td>
                        <td>{fmt(c.lowRateDeltaEpMv, 1)}</td>
                        <td>{fmt(c.anodic?.powerLaw.bValue, 3)} / {fmt(c.cathodic?.powerLaw.bValue, 3)}</td>
                        <td>{sci(c.dCvAnodicCm2PerS)}</td>
                        <td>{sci(c.dCvCathodicCm2PerS)}</td>
                        <td>{sci(c.meanDCvCm2PerS)}</td>
                        <td>{c.qcStatus === 'pass' ? '通过' : c.qcStatus === 'review' ? '复核' : '拒算'}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            </div>
          )}
          <div className="kin-card">
            <h3>多扫速特征峰与队列核验明细</h3>
            <div className="kin-table-wrap">
              <table className="kin-table" data-testid="cv-curve-table">
                <thead>
                  <tr><th>纳入</th><th>曲线</th><th>扫速 ν (mV·s⁻¹)</th><th>来源</th><th>周次</th><th>主峰 E_pa (V)</th><th>i_pa (mA)</th><th>E_pc (V)</th><th>i_pc (mA)</th><th>ΔE_p (mV)</th><th>状态</th><th /></tr>
                </thead>
                <tbody>
                  {result.curves.map((c, i) => {
                    const src = curves[i];
                    const o = overrides[c.curveId];
                    return (
                      <tr key={c.curveId}>
                        <td><input type="checkbox" aria-label={`纳入拟合 ${c.label}`} checked={c.includedInFit} onChange={(e) => setOverrides((m) => editCvOverride(m, src, { excluded: !e.target.checked }))} /></td>
                        <td title={src?.sourcePath || src?.fileName}>{shortenFileName(c.label, 18)}</td>
                        <td>
                          <input className="kin-cell-input" type="text" aria-label={`${c.label} 扫速覆盖`} value={o?.contentSignature === src?.contentSignature ? (o?.scanRateMvPerS ?? '') : ''}
                            placeholder={c.effectiveScanRateMvPerS !== null ? sig(c.effectiveScanRateMvPerS, 4) : '必填'} onChange={(e) => setOverrides((m) => editCvOverride(m, src, { scanRateMvPerS: e.target.value }))} />
                        </td>
                        <td>{({ override: '手动', header: '表头', filename: '文件名', empirical_dt: 'dE/dt' } as Record<string, string>)[c.scanRateSource] ?? '缺失'}</td>
                        <td>#{c.selectedCycleNumber ?? 1}</td>
                        <td>{fmt(c.epaV, 4)}</td>
                        <td>{sig(c.ipaA === null ? null : c.ipaA * 1000)}</td>
                        <td>{fmt(c.epcV, 4)}</td>
                        <td>{sig(c.ipcA === null ? null : c.ipcA * 1000)}</td>
                        <td>{fmt(c.deltaEpMv, 1)}</td>
                        <td title={c.warnings.join(' | ')}>{c.qcStatus === 'pass' ? '正常' : c.qcStatus === 'review' ? '复核' : '缺扫速'}</td>
                        <td>
                          <button type="button" className="kin-icon-btn" title="移除该曲线" aria-label={`移除曲线 ${c.label}`}
                            onClick={() => {
                              setCurves((list) => list.filter((x) => x.curveId !== c.curveId));
                              setOverrides((m) => {
                                const n = { ...m };
                                delete n[c.curveId];
                                return n;
                              });
                            }}>×</button>
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </div>
          </div>
        </div>
        <aside className="kin-inspector">
          <h3>循环、极性与多峰寻峰</h3>
          <label className="kin-field">
            <span>全局电流极性</span>
            <select value={config.signConvention} onChange={(e) => patchConfig({ signConvention: e.target.value as CvConfig['signConvention'] })}>
              <option value="auto">自动 (按表头)</option>
              <option value="iupac_anodic_pos">IUPAC (阳极+)</option>
              <option value="polarographic_cathodic_pos">极谱 (阴极+)</option>
            </select>
          </label>
          <label className="kin-field">
            <span>代表循环选取</span>
            <select value={config.targetCycleMode} onChange={(e) => patchConfig({ targetCycleMode: e.target.value as CvConfig['targetCycleMode'] })}>
              <option value="last_complete">末个完整循环</option>
              <option value="cycle_1">首循环</option>
              <option value="custom">指定循环号</option>
            </select>
          </label>
          <label className="kin-field">
            <span>峰电流基线</span>
            <select value={config.baselineMode} onChange={(e) => patchConfig({ baselineMode: e.target.value as CvConfig['baselineMode'] })}>
              <option value="raw_zero">零电流基线</option>
              <option value="linear_prepeak">峰前线性切线</option>
              <option value="diffusion_tail">前峰扩散衰减尾修正</option>
            </select>
          </label>
          <h3>Randles-Ševčík 参数</h3>
          <p className="kin-note">{missing.length ? `待填参数：补齐 ${missing.join('、')} 后即可算出各峰绝对 D_CV（可点选下方极片尺寸与材料速查）。` : '参数齐备：已解算各有效氧化还原峰的 D_CV 与 95% 置信区间。'}</p>
          <NumberField label="转移电子数 n" placeholder="单步电子数 (常填 1)" positive value={Number.isFinite(config.electronCount) ? config.electronCount : null} onCommit={(v) => patchConfig({ electronCount: v ?? NaN })} />
          <NumberField label="温度 T (°C)" placeholder="室温 25" value={Number.isFinite(config.temperatureC) ? config.temperatureC : null} onCommit={(v) => patchConfig({ temperatureC: v ?? NaN })} />
          <NumberField label="电极面积 A (cm²)" placeholder="几何面积 (如 1.13)" positive value={config.electrodeAreaValue} onCommit={(v) => patchConfig({ electrodeAreaValue: v })} />
          <div className="kin-presets">
            扣电冲片速填:
            {([['⌀10mm', 0.785], ['⌀12mm', 1.131], ['⌀14mm', 1.539], ['⌀16mm', 2.011]] as const).map(([label, area]) => (
              <button key={label} type="button" title={`填入几何圆片面积 ${area} cm²`} onClick={() => patchConfig({ electrodeAreaValue: area, electrodeAreaUnit: 'cm2' })}>{label}</button>
            ))}
          </div>
          <NumberField label="体相活性浓度 c (mol·cm⁻³)" placeholder="如 LFP 填 0.0228" positive value={config.concentrationValue} onCommit={(v) => patchConfig({ concentrationValue: v })} />
          <NumberField label="活性质量 m (mg)" placeholder="选填算 F/g 与 A/g" positive value={config.activeMassMg} onCommit={(v) => patchConfig({ activeMassMg: v })} />
          <NumberField label="溶液电阻 R_u (Ω)" placeholder="0 (iRu 修正)" positive value={config.ruOhm} onCommit={(v) => patchConfig({ ruOhm: v })} />
          {props.onPullRuFromEis && (
            <button type="button" className="vqx-btn vqx-btn--ghost" onClick={() => {
              const v = props.onPullRuFromEis?.();
              if (typeof v === 'number') patchConfig({ ruOhm: v });
            }}>引用 EIS R_s</button>
          )}
          {result.irBackbendingDetected && <p className="kin-note kin-note--warn">侦测到电位回折 (Back-bending)，当前 R_u × 补偿比例过补偿，请下调补偿百分比。</p>}
          <h3>物理质控提示</h3>
          <ul className="kin-notes">
            {[...new Set([...b.qcMessages, ...result.dunn.qcMessages, ...result.randlesSevcik.qcMessages])].map((m) => (
              <li key={m}>{m}</li>
            ))}
          </ul>
        </aside>
      </div>
    </section>
  );
}
