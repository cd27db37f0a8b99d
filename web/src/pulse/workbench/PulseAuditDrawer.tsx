// The audit drawer "详情与审计": for the selected file, whether and how it was analysed, the
// intermediate values of the clicked DCR point or GITT pulse, the raw voltage and current, every
// result, the provenance hashes and versions, and the file's three audit exports.
import { useEffect, type RefObject } from 'react';
import {
  formatMillivolts,
  formatNumberZh,
  formatPercent,
  formatResistance,
  formatScientific,
  shortenFileName,
  shortenHash,
} from '../../shell/bridge/numberFormat';
import { PhysSymbol } from '../../shell/bridge/MathText';
import { usePresence } from '../../shell/bridge/viewState';
import type { CanonicalRow } from '../canonical/types';
import type { PulseAnalysisEntry } from '../science/analysisQueue';
import type { DcrMetricResult } from '../science/dcr';
import type { GittPulseResult } from '../science/gittPulse';
import type { PulseDatasetEntry } from '../project/projectTypes';
import type { ResolvedAuditFocus } from './auditFocus';
import { formatDurationZh, POINT_STATE_TEXT } from './dcrPageModel';
import { RawTraceChart } from './RawTraceChart';
import { dcrMetricName, statusBadge } from './viewModel';
import { codeText, codesText } from '../../shell/codePhrases';

export const AUDIT_DRAWER_EXIT_MS = 170;

/**
 * What the drawer needs. The workbench owns the open flag, the selected file and the focus; the
 * pages open it through `OpenAudit` (auditFocus.ts).
 */
export interface PulseAuditDrawerProps extends ResolvedAuditFocus {
  open: boolean;
  entry: PulseAnalysisEntry | null;
  showAuditCandidates: boolean;
  busy: boolean;
  closeButtonRef?: RefObject<HTMLButtonElement | null>;
  onClose: () => void;
  onRetry: (cacheKeys: string[]) => void;
  onToggleShowAuditCandidates: () => void;
  onExportCsv: () => void;
  onExportXlsx: () => void;
  onExportManifest: () => void;
}

function Badge({ value, kind }: { value: string | null | undefined; kind: 'calculation' | 'qc' | 'applicability' }) {
  const b = statusBadge(value ?? null);
  return (
    <span className={`pulse-pill is-${b.tone}`} data-kind={kind}>
      {b.text}
    </span>
  );
}

/** Key/value pairs; a key may carry a typeset label node shown in place of its text. */
function Pairs({ items }: { items: readonly [string, React.ReactNode, string?, React.ReactNode?][] }) {
  return (
    <dl className="pulse-pairs">
      {items.map(([k, v, title, labelNode]) => (
        <div key={k} title={title}>
          <dt>{labelNode ?? k}</dt>
          <dd>{v}</dd>
        </div>
      ))}
    </dl>
  );
}

const TERMINATION_CFX: Record<string, string> = {
  time_limit_reached: '达到 1200 s 上限',
  stop_voltage_terminated: '触发 1.5 V 截止',
  unknown_early_termination: '提前结束，原因未知',
};
const TERMINATION_GENERIC: Record<string, string> = {
  time_limit_reached: '达到工步时间上限',
  stop_voltage_terminated: '触发截止电压提前结束',
  unknown_early_termination: '提前结束，原因未知',
};
const POST_REST_CFX: Record<string, string> = {
  completed_standard_rest: '4 h 静置完成',
  completed_rest: '后静置完成',
  file_end_truncated: '文件末尾静置截断',
  ended_before_standard_rest: '静置未达到 4 h',
};
const POST_REST_GENERIC: Record<string, string> = { ...POST_REST_CFX, completed_standard_rest: '4 h 静置完成', ended_before_standard_rest: '静置未达设定时长' };
const CFX_CLASS: Record<string, string> = {
  complete_1200s_standard_rest: '主比较序列',
  post_protocol_cutoff: '协议截止后数据',
  excluded_cutoff_early: '1.5 V 截止早停',
  excluded_post_rest_truncated: '静置未完成',
  excluded_nonstandard_post_rest: '非标准静置',
};
const SEQUENCE_STATUS: Record<string, string> = {
  compatible: '主序列',
  post_protocol_cutoff: '协议截止后数据',
  excluded_cutoff_early: '截止早停',
  incomplete_pulse: '未达到完整工步',
  insufficient_rest: '静置不足',
};
const APPLICABILITY: Record<string, string> = { supported: '适用', limited: '模型受限', unsupported: '不适用' };
const SCOPE: Record<string, string> = {
  solid_state_chemical_diffusivity: '单电极固相化学扩散',
  model_dependent_apparent_transport: '模型依赖表观输运',
  comparative_index_only: '同条件比较口径（非本征扩散）',
  full_cell_apparent_response: '整芯表观动力学响应（含双极叠加）',
  comparative: '可用于同条件相对比较',
  restricted: '仅作协议诊断，不跨材料直接对比',
  limited: '仅作协议诊断，不跨材料直接对比',
};
const label = (map: Record<string, string>, v: string | null | undefined) => (v == null ? '—' : (map[v] ?? v));
const codes = (list: readonly string[] | null | undefined) => (list && list.length ? codesText(list) : '—');
const sci = (v: number | null | undefined, unit: string) => (typeof v === 'number' && Number.isFinite(v) ? `${formatScientific(v, { sigDigits: 4 })} ${unit}` : '—');
const value4 = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? (Math.abs(v) >= 1e4 || (v !== 0 && Math.abs(v) < 1e-3) ? formatScientific(v, { sigDigits: 4 }) : formatNumberZh(v, 4)) : '—');

/** Steps and loaded steps along the rows (a change of step id starts a new step). */
function stepCounts(rows: readonly CanonicalRow[]): { steps: number; loaded: number } {
  let steps = 0;
  let loaded = 0;
  let last: string | null = null;
  for (const r of rows) {
    if (r.analysisStepId === last) continue;
    last = r.analysisStepId;
    steps++;
    if (r.canonicalStepType === 'charge' || r.canonicalStepType === 'discharge') loaded++;
  }
  return { steps, loaded };
}

/** The file's records and steps, and its raw voltage and current. */
export function RawDataPreview({ rows }: { rows: readonly CanonicalRow[] }) {
  if (rows.length === 0) return null;
  const { steps, loaded } = stepCounts(rows);
  return (
    <section className="pulse-raw-preview" aria-label="原始数据预览">
      <h4>原始电压与电流</h4>
      <p className="pulse-muted">
        {formatNumberZh(rows.length, 12)} 条记录 · {steps} 个工步 · {loaded} 个加载工步
      </p>
      <RawTraceChart rows={rows} />
    </section>
  );
}

function DcrResultTable({ results, showAuditCandidates }: { results: readonly DcrMetricResult[]; showAuditCandidates: boolean }) {
  return (
    <div className="pulse-table-wrap" role="region" aria-label="DCR 结果表，可使用方向键横向滚动" tabIndex={0}>
      <table className="pulse-table">
        <caption>DCR exact-tick 分析结果</caption>
        <thead>
          <tr>
            <th>事件</th>
            <th>指标</th>
            <th>R / Ω</th>
            <th>计算</th>
            <th>诊断</th>
            <th>实际时间 / s</th>
            <th>审计原因</th>
          </tr>
        </thead>
        <tbody>
          {results.map((r, i) => {
            const audit = r.resistanceOhm === null && showAuditCandidates && r.diagnosticCandidateResistanceOhm !== null;
            return (
              <tr key={`${r.eventId}:${r.requestedMetric}:${i}`}>
                <td title={r.eventId}>{r.eventId.split(':').pop()}</td>
                <td title={r.requestedMetric}>{dcrMetricName(r.requestedMetric)}</td>
                <td>{audit ? <span className="pulse-audit-value">{value4(r.diagnosticCandidateResistanceOhm)}（审计值）</span> : value4(r.resistanceOhm)}</td>
                <td>
                  <Badge value={r.calculationState} kind="calculation" />
                </td>
                <td>
                  <Badge value={r.qcStatus} kind="qc" />
                </td>
                <td>{value4(r.actualElapsedFromTransitionS)}</td>
                <td title={codes(r.qcCodes)}>{codes(r.qcCodes)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

function GittResultTable({ results }: { results: readonly GittPulseResult[] }) {
  return (
    <div className="pulse-table-wrap" role="region" aria-label="GITT 结果表，可使用方向键横向滚动" tabIndex={0}>
      <table className="pulse-table">
        <caption>GITT Weppner Huggins 端点手算法结果</caption>
        <thead>
          <tr>
            <th>脉冲</th>
            <th>WH 手算法结果 / cm²·s⁻¹</th>
            <th>计算</th>
            <th><PhysSymbol text="ΔE_τ / V" /></th>
            <th><PhysSymbol text="ΔE_s / V" /></th>
            <th>τ / s</th>
            <th>辅助拟合 R²</th>
            <th>适用性</th>
            <th>Endpoint QC</th>
            <th>主比较</th>
            <th>SOC / %</th>
            <th>DOD / %</th>
            <th>诊断提示</th>
          </tr>
        </thead>
        <tbody>
          {results.map((r) => (
            <tr key={r.pulseId}>
              <td title={r.pulseId}>{r.pulseId.split(':').pop()}</td>
              <td>{typeof r.metricValueCm2PerS === 'number' ? formatScientific(r.metricValueCm2PerS, { sigDigits: 4 }) : '—'}</td>
              <td>
                <Badge value={r.calculationState} kind="calculation" />
              </td>
              <td>{value4(r.deltaEtV)}</td>
              <td>{value4(r.deltaEsV)}</td>
              <td>{value4(r.pulseDurationS)}</td>
              <td>{value4(r.fitDiagnostics?.rSquared ?? null)}</td>
              <td>
                <Badge value={r.modelApplicability} kind="applicability" />
              </td>
              <td>
                <Badge value={r.primaryEndpointQcStatus} kind="qc" />
              </td>
              <td>
                <Badge value={r.primaryComparisonEligibility} kind="qc" />
              </td>
              <td>{value4((r as { socPrePulsePct?: number | null }).socPrePulsePct ?? null)}</td>
              <td>{value4((r as { dodPrePulsePct?: number | null }).dodPrePulsePct ?? null)}</td>
              <td title={codes(r.qcCodes)}>{codes(r.qcCodes)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export function PulseAuditDrawer(props: PulseAuditDrawerProps) {
  const { entry, onClose } = props;
  const shown = props.open && entry !== null;
  const presence = usePresence(shown, AUDIT_DRAWER_EXIT_MS);
  useEffect(() => {
    if (!shown) return;
    props.closeButtonRef?.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown, onClose]);
  if (!presence.mounted || !entry) return null;
  const exiting = presence.phase === 'exit';
  const d = entry.loaded as PulseDatasetEntry;
  const a = entry.analysis;
  const isDcr = entry.classification.analysisKind === 'dcr' || (a?.dcrResults.length ?? 0) > 0;
  const focusDcr = props.focusedDcrPoint;
  const gr = props.focusedGittResult;
  const ge = props.focusedGittUniversalEvent;
  const cfxWording = !ge || ge.sequenceProfile.isCfxComparative;
  const sp = ge?.pulseProfile ?? null;
  const auxWindow = gr?.activeAuxiliarySlopeWindowId ?? null;
  const reasons = gr ? [...gr.primaryEndpointQcReasons, ...(gr.auxiliarySlopeQcReasons ?? gr.cfx10SlopeQcReasons ?? [])] : [];

  return (
    <div className={`pulse-drawer is-${presence.phase}`}>
      <div className={`pulse-drawer__backdrop is-${presence.phase}`} onClick={onClose} style={exiting ? { pointerEvents: 'none' } : undefined} />
      <aside
        className={`pulse-drawer__panel is-${presence.phase}`}
        role="dialog"
        aria-label="详情与审计"
        aria-hidden={exiting || undefined}
        inert={exiting || undefined}
      >
        <header className="pulse-drawer__head">
          <h2 title={d.fileName}>{shortenFileName(d.fileName, 38)}</h2>
          <button type="button" ref={props.closeButtonRef} aria-label="关闭详情" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="pulse-drawer__body">
          {!a && <RawDataPreview rows={d.canonical.rows} />}
          {entry.pending ? (
            <p className="pulse-drawer__pending" role="status">
              <span className="pulse-spinner" aria-hidden="true" />
              正在生成该文件的科学结果…
            </p>
          ) : entry.error ? (
            <div className="pulse-callout is-danger" role="alert">
              <strong>分析没有完成</strong>
              <p>{entry.error}</p>
              <button type="button" disabled={props.busy || !entry.cacheKey} onClick={() => entry.cacheKey && props.onRetry([entry.cacheKey])}>
                重试计算
              </button>
            </div>
          ) : a ? (
            <>
              <section className="pulse-drawer__section">
                <div className="pulse-drawer__badges">
                  <span className={`pulse-pill is-${statusBadge(entry.classification.independentQualificationState).tone}`} data-kind="approval">
                    {statusBadge(entry.classification.independentQualificationState).text}
                  </span>
                  <span className={`pulse-pill is-${statusBadge('provisional').tone}`} data-kind="approval">
                    {statusBadge('provisional').text}
                  </span>
                </div>
                <p>{isDcr ? 'DCR / HPPC 按目标采样点直接计算；诊断信息不替代原始数值。' : 'GITT 按 WH 端点公式直接输出；模型诊断与两相平台标记不隐藏原始计算结果。'}</p>
              </section>
              {focusDcr && (
                <section className="pulse-drawer__section pulse-drawer__focus" aria-label="所选 DCR 点">
                  <h3>
                    {focusDcr.point.label} · {formatResistance(focusDcr.point.reportedResistanceOhm)}
                    {focusDcr.point.reportedResistanceOhm === null && focusDcr.point.auditCandidateResistanceOhm !== null
                      ? `（未纳入正式值，审计候选 ${formatResistance(focusDcr.point.auditCandidateResistanceOhm)}）`
                      : ''}
                  </h3>
                  <Pairs
                    items={[
                      ['产品状态', POINT_STATE_TEXT[focusDcr.point.state]],
                      ['科学计算状态', statusBadge(focusDcr.point.calculationState).text],
                      ['诊断', statusBadge(focusDcr.point.qcStatus).text],
                      ['实际采样', formatDurationZh(focusDcr.point.scientificResult?.actualElapsedFromTransitionS ?? null)],
                    ]}
                  />
                  {focusDcr.point.qcCodes.length > 0 && <p className="pulse-mono">{codesText(focusDcr.point.qcCodes)}</p>}
                  {focusDcr.point.productIssueCodes.length > 0 && <p className="pulse-mono">{codesText(focusDcr.point.productIssueCodes)}</p>}
                </section>
              )}
              {gr && (
                <section className="pulse-drawer__section pulse-drawer__focus" aria-label="所选 GITT 脉冲">
                  <h3>脉冲 / Q_ref：{formatPercent(gr.pulseCapacityFraction)}</h3>
                  <Pairs
                    items={[
                      ['脉冲时长', formatDurationZh(gr.pulseDurationS)],
                      ['文件结束原因', label(cfxWording ? TERMINATION_CFX : TERMINATION_GENERIC, ge?.programEvent?.termination ?? sp?.termination ?? '未识别程序证据')],
                      ['后静置', label(cfxWording ? POST_REST_CFX : POST_REST_GENERIC, ge?.programEvent?.postRestState ?? sp?.postRestState ?? '后静置缺失')],
                      ['序列归属', ge?.cfxPulse ? label(CFX_CLASS, ge.cfxPulse.eventClassification) : sp ? label(SEQUENCE_STATUS, sp.protocolStatus) : '—'],
                      ['WH 手算法结果', sci(gr.metricValueCm2PerS, 'cm²·s⁻¹')],
                      ['两相平台标志', (gr as { twoPhasePlateauSuspected?: boolean }).twoPhasePlateauSuspected || sp?.twoPhasePlateauSuspected ? '疑似两相平坦区' : '单相或渐变区'],
                      ['瞬态 iR 压降', sp?.irDropMv != null ? `${formatNumberZh(sp.irDropMv, 4)} mV` : '—', '脉冲开启带符号瞬态跃变 E(t0⁺) − E_pre（充电为正、放电为负）'],
                      ['扩散极化 η_diff', sp?.polarizationOverpotentialMv != null ? `${formatNumberZh(sp.polarizationOverpotentialMv, 4)} mV` : '—', '非欧姆极化增量 |ΔE_τ − ΔE_s|'],
                      ['表观脉冲电阻 R_app', formatResistance(sp?.apparentPulseResistanceOhm ?? null)],
                      ['Pulse t = 0（loaded）', formatMillivolts(gr.pulseT0VoltageV)],
                      ['Pulse end', formatMillivolts(gr.pulseEndVoltageV)],
                      ['ΔE_τ', formatMillivolts(gr.deltaEtV)],
                      ['ΔE_s', formatMillivolts(gr.deltaEsV)],
                      ['辅助拟合 R²', typeof gr.fitDiagnostics?.rSquared === 'number' ? gr.fitDiagnostics.rSquared.toFixed(5) : '—'],
                      ['模型适用性', label(APPLICABILITY, gr.modelApplicability)],
                      ['解释范围', label(SCOPE, gr.interpretationScope)],
                      ['Endpoint QC', statusBadge(gr.primaryEndpointQcStatus).text],
                      auxWindow
                        ? [
                            `早期 t^{1/2} 辅助斜率 QC (${auxWindow})`,
                            statusBadge(gr.auxiliarySlopeQcStatus ?? gr.cfx10SlopeQcStatus).text,
                            undefined,
                            <>
                              <PhysSymbol text="早期 t^{1/2} 辅助斜率 QC" /> ({auxWindow})
                            </>,
                          ]
                        : ['CFx10s QC', statusBadge(gr.auxiliarySlopeQcStatus ?? gr.cfx10SlopeQcStatus).text],
                      ...(typeof gr.sphericalFoBoundaryExceeded === 'boolean'
                        ? [['球形短时 Fo 筛查', gr.sphericalFoBoundaryExceeded ? '超出边界 (Fo > 0.05，中位数已剔除)' : '处于短时边界内'] as [string, string]]
                        : []),
                      ['主比较资格', statusBadge(sp?.primaryComparisonEligibility ?? gr.primaryComparisonEligibility).text],
                      ['兼容诊断状态', statusBadge(gr.qcStatus).text],
                    ]}
                  />
                  {gr.qcCodes.length > 0 && <p className="pulse-mono">{codesText(gr.qcCodes)}</p>}
                  {reasons.length > 0 && (
                    <details>
                      <summary>查看 QC 原因、值和阈值</summary>
                      <pre className="pulse-mono">{JSON.stringify(reasons, null, 2)}</pre>
                    </details>
                  )}
                </section>
              )}
              <RawDataPreview rows={d.canonical.rows} />
              <details className="pulse-drawer__section">
                <summary>查看全部计算结果与高级诊断</summary>
                {isDcr && (
                  <label className="pulse-check">
                    <input type="checkbox" checked={props.showAuditCandidates} onChange={props.onToggleShowAuditCandidates} />
                    显示无法正式报告的诊断候选值
                  </label>
                )}
                {a.dcrResults.length > 0 && <DcrResultTable results={a.dcrResults} showAuditCandidates={props.showAuditCandidates} />}
                {a.gittResults.length > 0 && <GittResultTable results={a.gittResults} />}
                {a.dcrResults.length === 0 && a.gittResults.length === 0 && (
                  <p className="pulse-muted">当前文件没有匹配已批准结构的 GITT 或 DCR 事件。求解器不会按持续时间猜测协议角色。</p>
                )}
              </details>
              <details className="pulse-drawer__section">
                <summary>来源、哈希与版本</summary>
                <Pairs
                  items={[
                    ['源文件', <span className="pulse-mono">{shortenHash(d.canonical.sourceFileHash)}</span>, d.canonical.sourceFileHash],
                    ['规范化数据', <span className="pulse-mono">{shortenHash(d.canonical.canonicalDatasetHash)}</span>, d.canonical.canonicalDatasetHash],
                    ['配置', <span className="pulse-mono">{shortenHash(a.configHash)}</span>, a.configHash],
                    ['结果', <span className="pulse-mono">{shortenHash(a.resultHash)}</span>, a.resultHash],
                    ['算法', `${codeText(a.versions.algorithmId)} ${a.versions.algorithmVersion}`],
                    ['诊断策略', a.versions.qcPolicyId ? codeText(a.versions.qcPolicyId) : '—'],
                  ]}
                />
              </details>
            </>
          ) : (
            <div className="pulse-callout" role="note">
              <strong>尚无科学结果</strong>
              <p>当前文件尚未匹配到已支持的协议，或分析尚未请求。</p>
            </div>
          )}
        </div>
        {a && !entry.pending && (
          <footer className="pulse-drawer__actions" role="group" aria-label="单文件审计导出">
            <button type="button" disabled={props.busy} title="导出单文件审计 CSV" onClick={props.onExportCsv}>
              CSV
            </button>
            <button type="button" disabled={props.busy} title="导出单文件分析 XLSX" onClick={props.onExportXlsx}>
              XLSX
            </button>
            <button type="button" disabled={props.busy} title="导出单文件审计 Manifest" onClick={props.onExportManifest}>
              Manifest
            </button>
          </footer>
        )}
      </aside>
    </div>
  );
}
