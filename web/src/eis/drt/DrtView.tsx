// The canvas of the DRT view: the staleness banner, the chart of the native or MATLAB results,
// and for native results the regularisation summary and the peak table; without results a hint
// and the Nyquist chart of the selected spectrum.
import { SymbolText } from '../../shell/chart/SymbolText';
import type { ReactNode } from 'react';
import { PhysSymbol } from '../../shell/bridge/MathText';
import type { DrtEntry } from '../state/drtCache';
import type { NativeDrtResult } from '../types';
import { DrtChart } from './DrtChart';
import { shownEntriesStale, type DrtEngine } from './drtLogic';
import { drtPeakRows, drtSummaryRow, peakTableSubtitle } from './drtTables';
import '../batch/eisbatch.css';

export type DrtViewProps = {
  drtMode: DrtEngine;
  nativeEntries: readonly DrtEntry[];
  nativeResults: readonly NativeDrtResult[];
  currentDrtOptionTag: string;
  currentDrtOptionTagByIdentity: Readonly<Record<string, string>>;
  matlabResults: readonly NativeDrtResult[];
  /** The Nyquist chart of the selected spectrum, shown while there is no result. */
  emptyChart?: ReactNode;
};

export function DrtView(props: DrtViewProps) {
  const native = props.drtMode === 'native';
  const results = native ? props.nativeResults : props.matlabResults;
  const stale = native && shownEntriesStale(props.nativeEntries, props.currentDrtOptionTag, props.currentDrtOptionTagByIdentity);

  if (results.length === 0) {
    return (
      <div className="vqx-eb" data-testid="drt-view">
        <div className="vqx-eb-card">
          <p className="vqx-eb-note">
            在右侧点击「{native ? '反演计算 DRT' : '运行 MATLAB DRT'}」后，将在此全宽大画布展示多谱弛豫分布曲线与特征峰积分表。
          </p>
          {props.emptyChart}
        </div>
      </div>
    );
  }

  return (
    <div className="vqx-eb" data-testid="drt-view">
      {stale && (
        <div className="vqx-eb-banner" role="status" data-testid="drt-stale">
          <strong>DRT 参数或频点筛选已修改 · 待重新计算</strong>
          <span>右侧 DRT 配置或频点/异常点筛选已变更，下方曲线仍为旧配置结果，请点击「反演计算 DRT」更新。</span>
        </div>
      )}
      {native ? (
        <DrtChart results={results} title="内置弛豫时间分布曲线 γ(ln τ)" subtitle="Lawson-Hanson 非负最小二乘 · 支持 L-DRT 电感联合反演与 GCV/L-curve 选参" />
      ) : (
        <DrtChart results={results} title="MATLAB DRTtools 弛豫分布曲线 γ(ln τ)" subtitle="外部 MATLAB DRTtools 反演结果" />
      )}
      {native && <NativeTables results={results} />}
    </div>
  );
}

function NativeTables({ results }: { results: readonly NativeDrtResult[] }) {
  const summary = results.map(drtSummaryRow);
  const peaks = drtPeakRows(results);
  return (
    <>
      <div className="vqx-eb-card" data-testid="drt-summary">
        <div>
          <h3 className="vqx-eb-title">反演正则化与高频欧姆/感抗摘要</h3>
          <p className="vqx-eb-sub">
            <PhysSymbol text="逐谱核查实效 λ、串联电阻 R_{∞}、电感 L 与选参边界诊断" />
          </p>
        </div>
        <div className="vqx-eb-scroll">
          <table className="vqx-eb-table">
            <thead>
              <tr>
                <th>样品</th>
                <th>选参来源</th>
                <th>实效 λ</th>
                <th>
                  <PhysSymbol text="R_{∞} (Ω)" />
                </th>
                <th>串联 L (μH)</th>
                <th>RMS 残差 (%)</th>
                <th>选参核查</th>
              </tr>
            </thead>
            <tbody>
              {summary.map((r, i) => (
                <tr key={i}>
                  <td>{r.label}</td>
                  <td>{r.source}</td>
                  <td>{r.lambda}</td>
                  <td>{r.rInf}</td>
                  <td>{r.inductanceMicroH}</td>
                  <td>{r.rms}</td>
                  <td>
                    {r.warning ? (
                      <span className="vqx-eb-pill is-warn" title={r.warning}>
                        {r.warning}
                      </span>
                    ) : (
                      <span className="vqx-eb-pill is-ok">内点稳定</span>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </div>
      <div className="vqx-eb-card" data-testid="drt-peaks">
        <div>
          <h3 className="vqx-eb-title">物理有效域弛豫特征峰汇总</h3>
          <p className="vqx-eb-sub"><SymbolText text={peakTableSubtitle(results)} /></p>
        </div>
        <div className="vqx-eb-scroll">
          <table className="vqx-eb-table">
            <thead>
              <tr>
                <th>样品</th>
                <th>特征时间 τ (s)</th>
                <th>
                  <PhysSymbol text="log_10(τ / s)" />
                </th>
                <th>特征频率 f (Hz)</th>
                <th>峰积分极化电阻 R (Ω)</th>
                <th>
                  CPE 估算指数 <PhysSymbol text="n_{est}" />
                </th>
              </tr>
            </thead>
            <tbody>
              {peaks.map((p, i) => (
                <tr key={i}>
                  <td>{p.label}</td>
                  <td>{p.tau}</td>
                  <td>{p.logTau}</td>
                  <td>{p.freq}</td>
                  <td>{p.r}</td>
                  <td>{p.n}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </div>
    </>
  );
}
