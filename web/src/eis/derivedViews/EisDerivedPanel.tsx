// Central panel of the derived-quantity view: four sub-views (Warburg diffusion, branch
// capacitance and conductivity, complex capacitance, Mott–Schottky) of the selected
// spectrum. Given the host's notifier it also shows the settings panel beside it.

import { PhysSymbol } from '../../shell/bridge/MathText';
import { useMemo, useState } from 'react';
import { computeEisDerived, derivedMottSchottky, type DerivedQueueContext, type DerivedSubView, type EisDerivedState } from '../physics/derived';
import { formatAdaptive, formatFixed } from '../physics/numberText';
import type { FitOutcomeLike, IndexCollection, SpectrumLike } from '../physics/types';
import { ComplexCapacitanceChart } from './ComplexCapacitanceChart';
import { Figure, MathText, StatusPill } from './common';
import { EisDerivedSettings, type OcvSlopeLookup } from './EisDerivedSettings';
import type { NotifyFn, SaveBlobFn } from './exports';
import { MottSchottkyView } from './MottSchottkyView';
import { WarburgChart } from './WarburgChart';
import './derivedViews.css';

export interface EisDerivedPanelProps extends DerivedQueueContext {
  spectrum: SpectrumLike | null;
  fit: FitOutcomeLike | null;
  isFitDirty: boolean;
  excludedIndices: IndexCollection;
  state: EisDerivedState;
  onChangeState: (next: EisDerivedState) => void;
  selectedPointIdx: number | null;
  onSelectPoint: (index: number | null) => void;
  /** With a notifier the settings panel is shown beside the central panel. */
  onNotify?: NotifyFn;
  projectEpoch?: number;
  busyText?: string | null;
  onPullOcvSlope?: () => OcvSlopeLookup | null | undefined | Promise<OcvSlopeLookup | null | undefined>;
  saveBlob?: SaveBlobFn;
}

const TABS: Array<[DerivedSubView, string]> = [
  ['warburg', 'Warburg 扩散'],
  ['capacitance_conductivity', '支路电容与电导率'],
  ['complex_capacitance', '复电容谱 C^*(f)'],
  ['mott_schottky', 'Mott-Schottky'],
];

export function EisDerivedPanel(props: EisDerivedPanelProps) {
  const { spectrum, fit, isFitDirty, excludedIndices, state, onChangeState } = props;
  const [hoverRow, setHoverRow] = useState<number | null>(null);
  const evaluation = useMemo(
    () => (spectrum ? computeEisDerived({ spectrum, fit, isFitDirty, excludedIndices, state }) : null),
    [spectrum, fit, isFitDirty, excludedIndices, state],
  );
  const ms = useMemo(
    () =>
      spectrum && state.subView === 'mott_schottky'
        ? derivedMottSchottky({
            spectrum,
            fit,
            isFitDirty,
            excludedIndices,
            state,
            allSpectra: props.allSpectra,
            fitsByKey: props.fitsByKey,
            settingsByKey: props.settingsByKey,
            dirtyByKey: props.dirtyByKey,
            voltageOverrides: props.voltageOverrides,
          })
        : null,
    [spectrum, fit, isFitDirty, excludedIndices, state, props.allSpectra, props.fitsByKey, props.settingsByKey, props.dirtyByKey, props.voltageOverrides],
  );

  const central = (
    <div className="vqx-dv-main">
      <div className="vqx-dv-tabs" role="tablist" aria-label="物理派生量视图切换">
        {TABS.map(([key, label]) => (
          <button
            key={key}
            type="button"
            role="tab"
            className="vqx-dv-tab"
            aria-selected={state.subView === key}
            onClick={() => onChangeState({ ...state, subView: key })}
          >
            <MathText text={label} />
          </button>
        ))}
      </div>
      {!spectrum || !evaluation ? (
        <p className="vqx-dv-note">请先在队列中选择一张 EIS 谱图。</p>
      ) : (
        <>
          {state.subView === 'warburg' && (
            <>
              <WarburgChart spectrum={spectrum} warburg={evaluation.warburg} selectedPointIdx={props.selectedPointIdx} onSelectPoint={props.onSelectPoint} />
              <div className="vqx-dv-card">
                <h3>
                  Warburg 窗口参与点与回归残差 ({evaluation.warburg.points.length})
                  <StatusPill status={evaluation.warburg.qcStatus} text={`QC: ${evaluation.warburg.qcStatus === 'pass' ? '通过' : evaluation.warburg.qcStatus === 'review' ? '复核' : '拒算'}`} />
                </h3>
                <div className="vqx-dv-scroll">
                  <table className="vqx-dv-table">
                    <thead>
                      <tr>
                        <th>#</th>
                        <th>f (Hz)</th>
                        <th>
                          <MathText text="ω^-1/2 (s^1/2)" />
                        </th>
                        <th>Z′ (Ω)</th>
                        <th>−Z″ (Ω)</th>
                        <th>ΔZ′ (Ω)</th>
                        <th>Δ(−Z″) (Ω)</th>
                        <th>窗口操作</th>
                      </tr>
                    </thead>
                    <tbody>
                      {evaluation.warburg.points.map((p) => (
                        <tr
                          key={p.specIndex}
                          data-hovered={hoverRow === p.specIndex}
                          data-selected={props.selectedPointIdx === p.specIndex}
                          onMouseEnter={() => setHoverRow(p.specIndex)}
                          onMouseLeave={() => setHoverRow(null)}
                        >
                          <td>{p.specIndex + 1}</td>
                          <td>{formatAdaptive(p.freqHz, 4)}</td>
                          <td>{formatAdaptive(p.invSqrtOmegaS05, 4)}</td>
                          <td>{formatAdaptive(p.zRealOhm, 4)}</td>
                          <td>{formatAdaptive(p.negZImagOhm, 4)}</td>
                          <td>{formatAdaptive(p.residualRealOhm, 3)}</td>
                          <td>{formatAdaptive(p.residualImagOhm, 3)}</td>
                          <td>
                            {hoverRow === p.specIndex && (
                              <button
                                aria-label="设为 f_max"
                                type="button"
                                className="vqx-dv-btn vqx-dv-btn--ghost"
                                onClick={() => onChangeState({ ...state, warburgFMaxHz: String(Number(p.freqHz.toPrecision(4))) })}
                              >
                                <PhysSymbol text="设为 f_max" />
                              </button>
                            )}
                          </td>
                        </tr>
                      ))}
                    </tbody>
                  </table>
                </div>
              </div>
            </>
          )}

          {state.subView === 'capacitance_conductivity' && (
            <>
              <div className="vqx-dv-card" data-testid="conductivity-card">
                <h3>
                  <MathText text="体相离子电导率 σ = L / (R_b A)" />
                  <StatusPill status={evaluation.conductivity.stale ? 'review' : evaluation.conductivity.qcStatus} text={evaluation.conductivity.stale ? '待重算' : undefined} />
                </h3>
                <div className="vqx-dv-figures">
                  <Figure label="离子电导率 (mS·cm^-1)" emphasised>
                    {formatAdaptive(evaluation.conductivity.sigmaMsPerCm, 4)}
                  </Figure>
                  <Figure label="国际单位 (S·m^-1)">{formatAdaptive(evaluation.conductivity.sigmaSPerM, 4)}</Figure>
                  <Figure label="体相电阻 R_b (Ω)">{formatAdaptive(evaluation.conductivity.rbOhm, 4)}</Figure>
                  <Figure label="池常数 K_cell (cm^-1)">{formatAdaptive(evaluation.conductivity.cellConstantCmInv, 4)}</Figure>
                </div>
                {evaluation.conductivity.qcMessage && <p className="vqx-dv-msg">{evaluation.conductivity.qcMessage}</p>}
              </div>
              {evaluation.porousTortuosity && (
                <div className="vqx-dv-card" data-testid="porous-card">
                  <h3>
                    <MathText text="多孔电极孔隙传输线迂曲度诊断 (TLM R_ion)" />
                    <span className="vqx-dv-note" style={{ margin: 0 }}>
                      <MathText text="κ_0" /> = {formatAdaptive(evaluation.resolvedBulkElectrolyteMsCm, 4)} · ε = {formatAdaptive(evaluation.resolvedPorosity, 3)}
                    </span>
                    {evaluation.tortuosityUsingDefaults && evaluation.porousTortuosity.qcStatus === 'pass' ? (
                      <StatusPill status="review" text="待核对假设" />
                    ) : (
                      <StatusPill status={evaluation.porousTortuosity.qcStatus} />
                    )}
                  </h3>
                  <div className="vqx-dv-figures">
                    <Figure label="有效孔电导率 κ_eff (mS·cm^-1)">{formatAdaptive(evaluation.porousTortuosity.effectiveConductivityMsCm, 4)}</Figure>
                    <Figure label="MacMullin 数 N_M = κ_0 / κ_eff">{formatAdaptive(evaluation.porousTortuosity.macMullinNumber, 3)}</Figure>
                    <Figure label="孔道迂曲度 τ = ε × N_M">{formatAdaptive(evaluation.porousTortuosity.tortuosity, 3)}</Figure>
                  </div>
                  {evaluation.tortuosityUsingDefaults && (
                    <>
                      <p className="vqx-dv-note">
                        <MathText text="基于默认假设 (κ_0 = 10 mS·cm^-1, ε = 0.35)，请在右侧按实际电解液电导率与压实孔隙率核对修改。" />
                      </p>
                      <button type="button" className="vqx-dv-btn" onClick={() => onChangeState({ ...state, tortuosityAssumptionsConfirmed: true })}>
                        确认当前假设
                      </button>
                    </>
                  )}
                  <p className="vqx-dv-msg">{evaluation.porousTortuosity.qcMessage}</p>
                </div>
              )}
              <div className="vqx-dv-card" data-testid="branch-card">
                <h3>
                  <MathText text="R∥CPE 支路有效电容 C_eff (Hsu-Mansfeld & Brug)" />
                </h3>
                {evaluation.branches.length === 0 ? (
                  <p className="vqx-dv-note">当前谱图尚未运行等效电路拟合，或可在右侧开启手动支路换算。</p>
                ) : (
                  <div className="vqx-dv-scroll">
                    <table className="vqx-dv-table">
                      <thead>
                        <tr>
                          <th>支路</th>
                          <th>
                            <MathText text="R_{s,eff} (Ω)" />
                          </th>
                          <th>
                            <MathText text="R_p (Ω)" />
                          </th>
                          <th>α</th>
                          <th>
                            <MathText text="C_{HM} (μF)" />
                          </th>
                          <th>
                            <MathText text="C_Brug (μF)" />
                          </th>
                          <th>
                            <MathText text="C_{HM} (μF·cm^-2)" />
                          </th>
                          <th>
                            <MathText text="τ_{HM} (s)" />
                          </th>
                          <th>状态</th>
                        </tr>
                      </thead>
                      <tbody>
                        {evaluation.branches.map((b, i) => (
                          <tr key={`${b.branchId}-${i}`}>
                            <td>{b.branchLabel}</td>
                            <td>{formatAdaptive(b.rsEffOhm, 4)}</td>
                            <td>{formatAdaptive(b.rpOhm, 4)}</td>
                            <td>{formatFixed(b.alpha, 3)}</td>
                            <td>{formatAdaptive(b.cHsuMansfeldF !== null ? b.cHsuMansfeldF * 1e6 : null, 4)}</td>
                            <td>
                              {b.cBrugF !== null ? (
                                formatAdaptive(b.cBrugF * 1e6, 4)
                              ) : b.brugUnavailableReason === 'missing_series_resistance' ? (
                                <MathText text="缺 R_{s,eff}" />
                              ) : (
                                '—'
                              )}
                            </td>
                            <td>{formatAdaptive(b.cHsuMansfeldUfPerCm2, 4)}</td>
                            <td>{formatAdaptive(b.tauHsuMansfeldS, 4)}</td>
                            <td>
                              {b.strongDispersionWarning ? (
                                <StatusPill status="review" text="强频散 α < 0.65" title={b.qcMessage ?? undefined} />
                              ) : (
                                <StatusPill status={b.qcStatus} title={b.qcMessage ?? undefined} />
                              )}
                            </td>
                          </tr>
                        ))}
                      </tbody>
                    </table>
                  </div>
                )}
              </div>
            </>
          )}

          {state.subView === 'complex_capacitance' && (
            <>
              <ComplexCapacitanceChart
                result={evaluation.complexCap}
                unitMode={state.capUnitMode}
                selectedPointIdx={props.selectedPointIdx}
                onSelectPoint={props.onSelectPoint}
              />
              <div className="vqx-dv-card">
                <h3>
                  复电容频谱明细 ({evaluation.complexCap.points.length})
                  <span className="vqx-dv-note" style={{ margin: 0 }}>
                    {evaluation.complexCap.mode === 'interfacial_sub_rs_l' ? (
                      <>
                        已扣 <MathText text="R_s" /> = {formatAdaptive(evaluation.complexCap.appliedSubtractedRsOhm, 4)} Ω · L ={' '}
                        {formatAdaptive(evaluation.complexCap.appliedSubtractedInductanceH, 3)} H
                      </>
                    ) : (
                      '原始全电池阻抗口径'
                    )}
                  </span>
                </h3>
                <div className="vqx-dv-scroll">
                  <table className="vqx-dv-table">
                    <thead>
                      <tr>
                        <th>#</th>
                        <th>f (Hz)</th>
                        <th>C′ (μF)</th>
                        <th>C″ (μF)</th>
                        <th>
                          <MathText text="C′ (μF·cm^-2)" />
                        </th>
                        <th>
                          <MathText text="C″ (μF·cm^-2)" />
                        </th>
                      </tr>
                    </thead>
                    <tbody>
                      {evaluation.complexCap.points.map((p) => (
                        <tr key={p.specIndex} data-selected={props.selectedPointIdx === p.specIndex}>
                          <td>{p.specIndex + 1}</td>
                          <td>{formatAdaptive(p.freqHz, 4)}</td>
                          <td>{formatAdaptive(p.cRealF * 1e6, 4)}</td>
                          <td>{formatAdaptive(p.cImagF * 1e6, 4)}</td>
                          <td>{formatAdaptive(p.cRealUfPerCm2, 4)}</td>
                          <td>{formatAdaptive(p.cImagUfPerCm2, 4)}</td>
                        </tr>
                      ))}
                    </tbody>
                  </table>
                </div>
              </div>
            </>
          )}

          {state.subView === 'mott_schottky' && ms && <MottSchottkyView result={ms} queueSize={Math.max(props.allSpectra.length, 1)} />}
        </>
      )}
    </div>
  );

  if (!props.onNotify) return <div className="vqx-dv">{central}</div>;
  return (
    <div className="vqx-dv vqx-dv-layout">
      {central}
      <EisDerivedSettings
        spectrum={spectrum}
        fit={fit}
        isFitDirty={isFitDirty}
        excludedIndices={excludedIndices}
        state={state}
        onChangeState={onChangeState}
        allSpectra={props.allSpectra}
        fitsByKey={props.fitsByKey}
        settingsByKey={props.settingsByKey}
        dirtyByKey={props.dirtyByKey}
        voltageOverrides={props.voltageOverrides}
        projectEpoch={props.projectEpoch ?? 0}
        busyText={props.busyText ?? null}
        onNotify={props.onNotify}
        onPullOcvSlope={props.onPullOcvSlope}
        evaluation={evaluation}
        saveBlob={props.saveBlob}
      />
    </div>
  );
}

