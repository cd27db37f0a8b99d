// The charts of the PITT page: the titration overview (potential and current on two axes, one
// clickable band per step), the short-time Cottrell plateau, the long-time eigenmode fit and
// D(E) over the steps.
import { SymbolText } from '../../shell/chart/SymbolText';
import type { PittAnalysis, PittStepResult } from '../analysis';
import type { PittDataset } from '../types';
import { STATUS_TEXT, fmt, sci, sig } from './common';
import { PlotChart, type PlotSeries } from './plot';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Every ⌈n/limit⌉-th index of a list. */
function everyNth(n: number, limit: number): number[] {
  const stride = Math.max(1, Math.ceil(n / limit));
  const out: number[] = [];
  for (let i = 0; i < n; i += stride) out.push(i);
  return out;
}

/** Hours when the last sample is at 7200 s or later, else minutes. */
export function overviewTimeUnit(timeS: readonly number[]): 'h' | 'min' {
  return (timeS[timeS.length - 1] ?? 0) >= 7200 ? 'h' : 'min';
}

export function PittCharts(props: { dataset: PittDataset; analysis: PittAnalysis; step: PittStepResult | null; onSelectStep: (n: number) => void }) {
  const { dataset, analysis, step, onSelectStep } = props;
  const unit = overviewTimeUnit(dataset.fullTimeS);
  const k = unit === 'h' ? 1 / 3600 : 1 / 60;
  const t = dataset.fullTimeS.map((v) => v * k);
  const overview: PlotSeries[] = [
    { name: 'Potential E (V)', color: '#0891B2', x: t, y: dataset.fullPotentialV, hover: (i) => `t = ${sig(t[i], 4)} ${unit} · E = ${fmt(dataset.fullPotentialV[i], 4)} V` },
    { name: 'Current I (mA)', color: '#EF4444', axis: 'right', x: t, y: dataset.fullCurrentA.map((i) => i * 1000), hover: (i) => `t = ${sig(t[i], 4)} ${unit} · I = ${sig(dataset.fullCurrentA[i] * 1000, 4)} mA` },
  ];
  const bands = dataset.steps.map((s) => ({
    x0: s.stepStartTimeS * k,
    x1: (s.stepStartTimeS + s.stepDurationS) * k,
    active: s.stepNumber === step?.stepNumber,
    title: `阶跃 #${s.stepNumber}: ${fmt(s.startPotentialV, 3)} → ${fmt(s.targetPotentialV, 3)} V`,
    onClick: () => onSelectStep(s.stepNumber),
  }));

  const shortOk = (s: PittStepResult) => s.shortTime.qcStatus !== 'rejected' && (s.dShortCm2PerS ?? 0) > 0;
  const longOk = (s: PittStepResult) => s.longTime.qcStatus !== 'rejected' && (s.dLongCm2PerS ?? 0) > 0;
  const shortSteps = analysis.steps.filter(shortOk);
  const longSteps = analysis.steps.filter(longOk);
  const size = (list: PittStepResult[]) => (i: number) => (list[i]?.stepNumber === step?.stepNumber ? 6 : 3.6);
  // D_long's squares are drawn first and a little larger, so that D_short's dots sit on top of
  // them where the two estimates agree and both stay visible.
  const dSeries: PlotSeries[] = [
    {
      name: '■ D_long (Eigenmode)',
      color: '#D97706',
      dashed: true,
      markers: 'square',
      markerSize: (i: number) => size(longSteps)(i) + 1.2,
      x: longSteps.map((s) => s.equilibriumPotentialV),
      y: longSteps.map((s) => Math.log10(s.dLongCm2PerS as number)),
      hover: (i) => `阶跃 #${longSteps[i].stepNumber} · E = ${fmt(longSteps[i].equilibriumPotentialV, 3)} V · D_long = ${sci(longSteps[i].dLongCm2PerS, 4)} cm²·s⁻¹`,
    },
    {
      name: '● D_short (Cottrell)',
      color: '#0891B2',
      markers: 'filled',
      markerSize: size(shortSteps),
      x: shortSteps.map((s) => s.equilibriumPotentialV),
      y: shortSteps.map((s) => Math.log10(s.dShortCm2PerS as number)),
      hover: (i) => `阶跃 #${shortSteps[i].stepNumber} · E = ${fmt(shortSteps[i].equilibriumPotentialV, 3)} V · D_short = ${sci(shortSteps[i].dShortCm2PerS, 4)} cm²·s⁻¹`,
    },
  ];

  const d = step?.diagnostics;
  let shortChart = null;
  let longChart = null;
  if (step && d) {
    const st = step.shortTime;
    const lt = step.longTime;
    const sIdx = everyNth(d.tauS.length, 600).filter((i) => d.tauS[i] > 0);
    const logTau = sIdx.map((i) => Math.log10(d.tauS[i]));
    const shortTrace = sIdx.map((i) => Math.abs(d.iSqrtTau[i]) * 1000);
    const inShort = sIdx.filter((i) => d.inShortWindow[i]);
    const shortBand = finite(st.tauMinS) && finite(st.tauMaxS) && st.tauMinS > 0 && st.tauMaxS > 0 ? [{ x0: Math.log10(st.tauMinS), x1: Math.log10(st.tauMaxS), active: true }] : [];
    const plateau: PlotSeries[] =
      shortBand.length && finite(st.cottrellSlopeM)
        ? [{ name: `M = ${sig(st.cottrellSlopeM * 1000, 4)} mA·s^{1/2}`, color: '#EF4444', dashed: true, x: [shortBand[0].x0, shortBand[0].x1], y: [st.cottrellSlopeM * 1000, st.cottrellSlopeM * 1000] }]
        : [];
    shortChart = (
      <PlotChart testId="pitt-short" title={`阶跃 #${step.stepNumber} 短时 Cottrell 平台 (|I_F| · τ^1/2)`} ariaLabel="短时 Cottrell 平台" bands={shortBand}
        x={{ label: 'τ (s)', log: true, fallback: [-0.5, 3.5], margin: 0.06 }} y={{ label: '|I_F(τ)| · τ^1/2 (mA·s^1/2)', fallback: [0, 1], margin: 0.12 }}
        series={[
          { name: '诊断轨迹', color: '#64748B', opacity: 0.75, x: logTau, y: shortTrace, hover: (j) => `τ = ${sig(d.tauS[sIdx[j]], 4)} s · |I_F|·τ^1/2 = ${sig(shortTrace[j], 4)} mA·s^1/2` },
          { name: '短时窗口', color: '#0891B2', line: false, markers: 'filled', markerSize: 2.6, x: inShort.map((i) => Math.log10(d.tauS[i])), y: inShort.map((i) => Math.abs(d.iSqrtTau[i]) * 1000) },
          ...plateau,
        ]}
        extra={<span className={`kin-pill kin-pill--${st.qcStatus}`}>{STATUS_TEXT[st.qcStatus]}</span>}
        footer={
          <div className="kin-readouts">
            <SymbolText text={`M = ${st.cottrellSlopeM === null ? '—' : `${sig(st.cottrellSlopeM * 1000, 4)} mA·s^{1/2}`}`} />
            <SymbolText text={`D_{short} = ${sci(step.dShortCm2PerS, 4)}`} />
            <SymbolText text={`θ_{max} = ${fmt(st.thetaMaxShort, 4)}`} />
          </div>
        } />
    );
    const lIdx = everyNth(d.tauS.length, 600);
    const inLong = lIdx.filter((i) => d.inLongWindow[i]);
    const longBand = finite(lt.tauMinS) && finite(lt.tauMaxS) ? [{ x0: lt.tauMinS, x1: lt.tauMaxS, active: true }] : [];
    const fitLine: PlotSeries[] =
      lt.qcStatus !== 'rejected' && finite(lt.slopeMPerS) && finite(lt.interceptB0) && finite(lt.tauMinS) && finite(lt.tauMaxS)
        ? [{ name: '本征模拟合', color: '#EF4444', dashed: true, x: [lt.tauMinS, lt.tauMaxS], y: [lt.interceptB0 + lt.slopeMPerS * lt.tauMinS, lt.interceptB0 + lt.slopeMPerS * lt.tauMaxS] }]
        : [];
    longChart = (
      <PlotChart testId="pitt-long" title={`阶跃 #${step.stepNumber} 长时第一本征模拟合 (ln|I_F| vs. τ)`} ariaLabel="长时本征模拟合" bands={longBand}
        x={{ label: '阶跃内时间 τ (s)', fallback: [0, 100], margin: 0.05 }} y={{ label: 'ln(|I_F(τ)| / A)', fallback: [-14, -4], margin: 0.08 }}
        series={[
          { name: 'ln|I_F|', color: '#64748B', opacity: 0.75, x: lIdx.map((i) => d.tauS[i]), y: lIdx.map((i) => d.lnAbsFaradaicCurrent[i]), hover: (j) => `τ = ${sig(d.tauS[lIdx[j]], 4)} s · ln|I_F| = ${fmt(d.lnAbsFaradaicCurrent[lIdx[j]], 3)}` },
          { name: '长时窗口', color: '#D97706', line: false, markers: 'filled', markerSize: 2.6, x: inLong.map((i) => d.tauS[i]), y: inLong.map((i) => d.lnAbsFaradaicCurrent[i]) },
          ...fitLine,
        ]}
        extra={<span className={`kin-pill kin-pill--${lt.qcStatus}`}>{STATUS_TEXT[lt.qcStatus]}</span>}
        footer={
          <div className="kin-readouts">
            <span>m = {lt.slopeMPerS === null ? '—' : `${sci(lt.slopeMPerS, 4)} s⁻¹`}</span>
            <span>R² = {fmt(lt.rSquared, 4)}</span>
            <SymbolText text={`D_{long} = ${lt.qcStatus === 'rejected' ? '已拒算' : sci(step.dLongCm2PerS, 4)}`} />
          </div>
        } />
    );
  }

  return (
    <div className="kin-grid2">
      <PlotChart testId="pitt-overview" title={`恒电位滴定阶梯与电流响应曲线 · ${analysis.steps.length} 个阶跃`} ariaLabel="恒电位滴定阶梯与电流响应曲线"
        x={{ label: unit === 'h' ? 'Time t (h)' : 'Time t (min)', fallback: [0, 1], margin: 0.02, nTicks: 6 }}
        y={{ label: 'Potential E (V)', fallback: [3, 4.2], margin: 0.1, nTicks: 5 }}
        y2={{ label: 'Current I (mA)', fallback: [-1, 1], margin: 0.1, nTicks: 5 }}
        series={overview} bands={bands} />
      <PlotChart testId="pitt-de" title="随电位演变的化学扩散系数 D_short(E) 与 D_long(E)" ariaLabel="D(E) 扩散系数" series={dSeries}
        x={{ label: '平衡 / 目标电位 E (V)', fallback: [3.5, 4.2], margin: 0.08 }} y={{ label: 'D_PITT (cm²·s⁻¹)', log: true, fallback: [-12, -8], margin: 0.14 }}
        emptyText="暂无通过判据的扩散系数。"
        onPointClick={(si, pi) => {
          const hit = (si === 0 ? shortSteps : si === 1 ? longSteps : [])[pi];
          if (hit) onSelectStep(hit.stepNumber);
        }} />
      {shortChart}
      {longChart}
    </div>
  );
}
