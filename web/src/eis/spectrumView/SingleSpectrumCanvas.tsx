// The canvas of the single-spectrum view: the Nyquist chart (with overlay), the split bar that
// moves the one or two arc splits, and the bottom tabs with the fit residuals, the Bode charts,
// the Lin-KK residuals and the table of all points.
import { useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { ExportFormat } from '../client/backend';
import { formatPlainSignificant } from '../../shell/bridge/numberFormat';
import type { EisFitSettings, FitOutcome, FitStatus, LinKkResult, SpectrumData, SpectrumInspection } from '../types';
import { BodePlot, ResidualPlot } from './BodePlot';
import { activeSplitsOf, fitMaskOf, pointStateText } from './fitPanelLogic';
import { NyquistPlot } from './NyquistPlot';
import { createSingleViewController, type BottomTab, type SingleViewHost } from './singleViewController';
import { canEditSplits, splitRows, type SplitRow } from './splitEditor';
import './spectrumView.css';

/** What the single-spectrum view reads from the workbench root. */
export interface SingleViewContext {
  spectra: readonly SpectrumData[];
  selected: SpectrumData | null;
  selectedKey: string | null;
  settings: EisFitSettings | null;
  fit: FitOutcome | null;
  status: FitStatus;
  inspection: SpectrumInspection | null;
  fitsByKey: Readonly<Record<string, FitOutcome | undefined>>;
  selectedPointIdx: number | null;
  onSelectPoint: (index: number | null) => void;
  projectEpoch: number;
  busyText: string | null;
  isDesktop: boolean;
  actions: { runSingleFit(key: string): Promise<void> };
  /** The root's action host. */
  host: SingleViewHost;
  overlayMode: boolean;
  onSetOverlayMode: (on: boolean) => void;
  overlaySeries: readonly SpectrumData[];
  equalAspect: boolean;
  onSetEqualAspect: (on: boolean) => void;
  lowerChartTab: BottomTab;
  onSetLowerChartTab: (tab: BottomTab) => void;
  exportFormat: ExportFormat;
  onSetExportFormat: (format: ExportFormat) => void;
}

/** A pane's controller over the root's host, and its own view state. */
export function useSingleViewController(ctx: SingleViewContext) {
  const latest = useRef(ctx);
  latest.current = ctx;
  const [single] = useState(() =>
    createSingleViewController(ctx.host, {
      onLinKkStored: () => latest.current.onSetLowerChartTab('linkk'),
      exportFormat: () => latest.current.exportFormat,
    }),
  );
  const view = useSyncExternalStore(single.subscribe, single.getState, single.getState);
  return { single, view };
}

const TABS: readonly [BottomTab, string][] = [
  ['residual', '电路拟合残差'],
  ['bode', 'Bode 幅相图'],
  ['linkk', 'Lin-KK 校验'],
  ['table', '频点明细'],
];

const sig = (v: number | null | undefined, d: number) => formatPlainSignificant(v ?? null, d);

function SplitBar({ spectrum, splits, onMove }: { spectrum: SpectrumData; splits: readonly number[]; onMove: (slot: 0 | 1, index: number) => void }) {
  const rows = splitRows(spectrum, splits);
  const row = (r: SplitRow) => {
    const color = r.slot === 0 ? '#0284C7' : '#D97706';
    return (
      <div key={r.slot} className="vqx-sv-split" style={{ borderLeftColor: color }} data-testid={`split-row-${r.slot}`}>
        <span className="vqx-sv-split-label" style={{ color }}>
          分界 {r.slot + 1}: #{r.value + 1} ({sig(spectrum.freq_hz[r.value], 3)} Hz)
        </span>
        <button type="button" className="vqx-sv-btn" title="向高频微调 1 个频点" disabled={r.stepDown === null} onClick={() => r.stepDown !== null && onMove(r.slot, r.stepDown)}>
          ◀ −1点
        </button>
        <input
          type="range"
          min={r.min}
          max={r.max}
          step={1}
          value={Math.min(r.max, Math.max(r.min, r.value))}
          aria-label={`分界 ${r.slot + 1}`}
          onChange={(e) => onMove(r.slot, Number(e.currentTarget.value))}
        />
        <button type="button" className="vqx-sv-btn" title="向低频微调 1 个频点" disabled={r.stepUp === null} onClick={() => r.stepUp !== null && onMove(r.slot, r.stepUp)}>
          +1点 ▶
        </button>
      </div>
    );
  };
  return <div className="vqx-sv-splitbar">{rows.map(row)}</div>;
}

function PointTable(props: {
  spectrum: SpectrumData;
  excluded: ReadonlySet<number>;
  mask: readonly boolean[];
  selected: number | null;
  onSelect: (i: number | null) => void;
}) {
  const s = props.spectrum;
  return (
    <div className="vqx-sv-table-wrap">
      <h4>频点明细 ({s.freq_hz.length})</h4>
      <div className="vqx-sv-scroll">
        <table className="vqx-sv-table" aria-label="频点明细">
          <thead>
            <tr>
              <th>#</th>
              <th>f (Hz)</th>
              <th>Z′ (Ω)</th>
              <th>−Z″ (Ω)</th>
              <th>|Z| (Ω)</th>
              <th>φ (°)</th>
              <th>状态</th>
            </tr>
          </thead>
          <tbody>
            {s.freq_hz.map((f, i) => (
              <tr
                key={i}
                data-selected={props.selected === i || undefined}
                style={props.excluded.has(i) ? { opacity: 0.55 } : undefined}
                onClick={() => props.onSelect(props.selected === i ? null : i)}
              >
                <td>{i + 1}</td>
                <td>{sig(f, 5)}</td>
                <td>{sig(s.z_real_ohm[i], 5)}</td>
                <td>{sig(-s.z_imag_ohm[i], 5)}</td>
                <td>{sig(s.z_mod_ohm[i], 5)}</td>
                <td>{sig(s.phase_deg[i], 4)}</td>
                <td>{pointStateText(i, props.excluded, props.mask)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}

export function SingleSpectrumCanvas({ ctx }: { ctx: SingleViewContext }) {
  const { selected, settings, selectedKey } = ctx;
  const { single } = useSingleViewController(ctx);
  const live = ctx.host.read();
  const linKk: LinKkResult | null = selectedKey ? (live.linKkByKey[selectedKey] ?? null) : null;
  const mask = useMemo(() => (selected && settings ? fitMaskOf(selected, settings) : []), [selected, settings]);
  const excluded = useMemo(() => new Set(settings?.excludedIndices ?? []), [settings]);
  if (!selected || !settings || !selectedKey) return null;
  const active = activeSplitsOf(settings, ctx.inspection);
  const canSplit = canEditSplits(selected, active);
  const moveSplit = (slot: 0 | 1, index: number) => single.updateManualSplit(selectedKey, active, slot, index);
  const busy = ctx.busyText !== null;

  return (
    <div className="vqx-sv" data-testid="single-canvas">
      <div className="vqx-sv-card">
        <NyquistPlot
          spectrum={selected}
          fit={ctx.fit}
          splitIndices={canSplit ? active : []}
          canAdjustSplits={canSplit}
          onSetSplitAtPoint={moveSplit}
          equalAspect={ctx.equalAspect}
          onToggleEqualAspect={() => ctx.onSetEqualAspect(!ctx.equalAspect)}
          overlayMode={ctx.overlayMode}
          onToggleOverlayMode={() => {
            if (!ctx.overlayMode) single.prepareOverlay();
            ctx.onSetOverlayMode(!ctx.overlayMode);
          }}
          overlaySeries={ctx.overlaySeries}
          totalSpectraCount={ctx.spectra.length}
          onToggleOverlayKey={single.removeOverlayKey}
          onSelectAllOverlay={single.selectAllOverlay}
          onClearOverlay={() => {
            single.onlyCurrentOverlay();
            ctx.onSetOverlayMode(false);
          }}
          fitsByKey={ctx.fitsByKey}
          excludedIndices={excluded}
          onToggleExcludePoint={(i) => single.toggleExcludedPoint(selectedKey, i)}
          selectedPointIdx={ctx.selectedPointIdx}
          onSelectPoint={ctx.onSelectPoint}
        />
        {canSplit && !ctx.overlayMode && (
          <div className="vqx-sv-splitrow">
            <SplitBar spectrum={selected} splits={active} onMove={moveSplit} />
            {settings.manualSplits && (
              <button type="button" className="vqx-sv-btn" onClick={() => single.resetManualSplits(selectedKey)}>
                重置分界
              </button>
            )}
          </div>
        )}
      </div>

      <div className="vqx-sv-card">
        <div className="vqx-sv-tabs" role="tablist" aria-label="下方图表">
          {TABS.map(([tab, label]) => (
            <button
              key={tab}
              type="button"
              role="tab"
              aria-selected={ctx.lowerChartTab === tab}
              className={`vqx-sv-tab${ctx.lowerChartTab === tab ? ' is-active' : ''}`}
              onClick={() => ctx.onSetLowerChartTab(tab)}
            >
              {label}
            </button>
          ))}
        </div>
        <div className="vqx-sv-tabbody" role="tabpanel">
          {ctx.lowerChartTab === 'residual' &&
            (ctx.fit ? (
              <ResidualPlot spectrum={selected} fit={ctx.fit} activeMask={mask} selectedPointIdx={ctx.selectedPointIdx} onSelectPoint={ctx.onSelectPoint} />
            ) : (
              <p className="vqx-sv-empty">点击右侧「开始拟合」后在此显示电路拟合相对残差；点击残差曲线可反向定位主图频点。</p>
            ))}
          {ctx.lowerChartTab === 'bode' && (
            <div className="vqx-sv-bodes">
              <BodePlot spectrum={selected} fit={ctx.fit} mode="magnitude" selectedPointIdx={ctx.selectedPointIdx} onSelectPoint={ctx.onSelectPoint} />
              <BodePlot spectrum={selected} fit={ctx.fit} mode="phase" selectedPointIdx={ctx.selectedPointIdx} onSelectPoint={ctx.onSelectPoint} />
            </div>
          )}
          {ctx.lowerChartTab === 'linkk' &&
            (linKk ? (
              <ResidualPlot spectrum={selected} linKk={linKk} selectedPointIdx={ctx.selectedPointIdx} onSelectPoint={ctx.onSelectPoint} />
            ) : (
              <div className="vqx-sv-empty">
                <p>尚未运行 Schönleber Lin-KK 线性稳健性检验。</p>
                <button type="button" className="vqx-sv-btn is-primary" disabled={busy} onClick={() => void single.runLinKk(selectedKey)}>
                  运行 Lin-KK
                </button>
              </div>
            ))}
          {ctx.lowerChartTab === 'table' && (
            <PointTable spectrum={selected} excluded={excluded} mask={mask} selected={ctx.selectedPointIdx} onSelect={ctx.onSelectPoint} />
          )}
        </div>
      </div>
    </div>
  );
}
