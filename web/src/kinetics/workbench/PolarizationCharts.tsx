// The charts of the polarization page: j(E), the Tafel (or Evans, or symmetric-cell) chart,
// Koutecký–Levich and ECSA. Traces above 2000 points are thinned bucket by bucket.
import type { PolarizationConfig, PolarizationSetAnalysis } from '../analysis';
import { PALETTE, fmt, sig } from './common';
import { thinPolyline } from './pageLogic';
import { PlotChart, type PlotSeries } from './plot';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const countFinite = (xs: ArrayLike<number | null>) => {
  let n = 0;
  for (let i = 0; i < xs.length; i++) if (finite(xs[i])) n++;
  return n;
};

/** The potential axis label: the scale label with "vs " written "vs. ", wrapped as "E (V …)" unless it names V already. */
export function potentialAxisLabel(scaleLabel: string): string {
  const scale = scaleLabel.replace(/\bvs /g, 'vs. ');
  return /\bV\b/.test(scale) ? scale : `E (V ${scale})`;
}

function thinned(name: string, color: string, x: ArrayLike<number | null>, y: ArrayLike<number | null>, extra: Partial<PlotSeries> = {}): PlotSeries {
  const t = thinPolyline(x, y);
  return { name, color, x: t.x, y: t.y, ...extra };
}

/** Points of a trace inside the Tafel window, split into runs where the window or (with a split value) the side of E₀ changes. */
function windowRuns(x: ArrayLike<number | null>, y: ArrayLike<number | null>, inside: boolean[], side?: ArrayLike<number>, e0?: number): { x: (number | null)[]; y: (number | null)[] } {
  const xs: (number | null)[] = [];
  const ys: (number | null)[] = [];
  let prevSide: boolean | null = null;
  for (let i = 0; i < inside.length; i++) {
    const here = inside[i] && finite(x[i]) && finite(y[i]);
    const s = side && e0 !== undefined ? (side[i] as number) >= e0 : null;
    if (!here || (prevSide !== null && s !== null && s !== prevSide)) {
      if (xs.length && xs[xs.length - 1] !== null) {
        xs.push(null);
        ys.push(null);
      }
    }
    if (here) {
      xs.push(x[i] as number);
      ys.push(y[i] as number);
      prevSide = s;
    } else prevSide = null;
  }
  return { x: xs, y: ys };
}

export function PolarizationCharts(props: { result: PolarizationSetAnalysis; config: PolarizationConfig }) {
  const { result, config } = props;
  const symmetric = config.reaction === 'symmetric_cell';
  const corrosion = config.reaction === 'corrosion';
  const included = result.curves.filter((c) => c.included);
  const eLabel = potentialAxisLabel(result.potentialScaleLabel);
  const color = (i: number) => PALETTE[i % 6];

  // ---- j(E) ----
  const jSeries = included.map((c, i) => thinned(c.label, color(i), c.trace.convertedPotentialV, c.trace.jGeoMaCm2));
  const jOk = jSeries.some((s) => countFinite(s.x) >= 2) && jSeries.some((s) => countFinite(s.y) >= 2);

  // ---- Tafel / Evans ----
  let tafelSeries: PlotSeries[] = [];
  let tafelTitle: string;
  let tafelX: { label: string; log?: boolean; margin?: number; minMargin?: number };
  let tafelY: { label: string; log?: boolean; margin?: number; minMargin?: number };
  if (symmetric) {
    const allE = included.flatMap((c) => c.trace.convertedPotentialV.filter(finite));
    const inMv = allE.every((e) => Math.abs(e) <= 0.999);
    const k = inMv ? 1000 : 1;
    tafelTitle = '对称电池 Tafel 极化图 (|j| vs. E，虚线为切线外推 j_0)';
    tafelX = { label: `${result.potentialScaleLabel.includes('单') ? '单界面电位 E' : '极化电压 E'} (${inMv ? 'mV' : 'V'})`, margin: 0.06, minMargin: inMv ? 5 : 0.01 };
    tafelY = { label: '|j| (mA·cm⁻²)', log: true, margin: 0, minMargin: 0.2 };
    tafelSeries = included.flatMap((c, i) => {
      const e = c.trace.convertedPotentialV.map((v) => v * k);
      const e0 = c.symmetricCell ? c.symmetricCell.eZeroV * k : undefined;
      const bold = windowRuns(e, c.trace.log10AbsJ, c.trace.inTafelWindow, e, e0);
      const out: PlotSeries[] = [
        thinned(c.label, color(i), e, c.trace.log10AbsJ, { opacity: 0.35, width: 1.2 }),
        thinned(`${c.label} 拟合窗口`, color(i), bold.x, bold.y, { legend: false, width: 2.6 }),
      ];
      for (const t of c.symmetricCell?.tangents ?? []) {
        out.push({ name: `${t.branch === 'anodic' ? '阳极' : '阴极'}切线 ${fmt(t.slopeMvPerDec, 0)} mV/dec`, color: color(i), dashed: true, x: [t.eStartV * k, t.eEndV * k], y: [t.log10JStart, t.log10JEnd] });
      }
      const x0 = c.symmetricCell?.tangentIntersection;
      if (x0) out.push({ name: 'j_0 交点', legend: false, color: color(i), line: false, markers: 'square', markerSize: 4.5, x: [x0.eV * k], y: [x0.log10J], hover: () => `${c.label} 切线交点 · j_0 = ${sig(10 ** x0.log10J, 3)} mA·cm⁻²` });
      return out;
    });
  } else if (corrosion) {
    tafelTitle = '动电位极化 Evans 图 (E vs. |j|)';
    tafelX = { label: '|j| (mA·cm⁻²)', log: true, margin: 0, minMargin: 0.15 };
    tafelY = { label: eLabel, margin: 0.08, minMargin: 0.03 };
    tafelSeries = included.flatMap((c, i) => {
      const bold = windowRuns(c.trace.log10AbsJ, c.trace.convertedPotentialV, c.trace.inTafelWindow);
      return [
        thinned(c.label, color(i), c.trace.log10AbsJ, c.trace.convertedPotentialV, { opacity: 0.35, width: 1.2 }),
        thinned(`${c.label} 拟合窗口`, color(i), bold.x, bold.y, { legend: false, width: 2.6 }),
      ];
    });
  } else {
    const kinetic = included.length > 0 && included.every((c) => c.tafel.usedMassTransportCorrection);
    tafelTitle = `Tafel 动力学拟合图 (|η| vs. ${kinetic ? '|j_k|' : '|j|'})`;
    tafelX = { label: kinetic ? '|j_k| (mA·cm⁻²)' : '|j| (mA·cm⁻²)', log: true, margin: 0, minMargin: 0.15 };
    tafelY = { label: '过电位 |η| (mV)', margin: 0.08, minMargin: 15 };
    tafelSeries = included.flatMap((c, i) => {
      const lx = kinetic ? c.trace.log10KineticJ : c.trace.log10AbsJ;
      const eta = c.trace.overpotentialMv.map((v) => (finite(v) ? Math.abs(v) : null));
      const bold = windowRuns(lx, eta, c.trace.inTafelWindow);
      return [
        thinned(c.label, color(i), lx, eta, { opacity: 0.35, width: 1.2, legend: false }),
        thinned(`${c.label} · b = ${fmt(c.tafel.slopeMvPerDec, 1)} mV·dec⁻¹`, color(i), bold.x, bold.y, { width: 2.6 }),
      ];
    });
  }
  const usable = Math.max(0, ...included.map((c) => c.trace.log10AbsJ.filter(finite).length));

  // ---- Koutecký–Levich and ECSA ----
  const kl = result.kouteckyLevich;
  const klMaxX = Math.max(0, ...kl.points.map((p) => p.invSqrtOmega));
  const klMaxY = Math.max(0, ...kl.points.map((p) => p.invAbsJ), ...kl.points.map((p) => p.fittedInvAbsJ ?? 0));
  const klSeries: PlotSeries[] = [
    {
      name: 'K-L 采样点',
      color: '#8B5CF6',
      line: false,
      markers: 'filled',
      x: kl.points.map((p) => p.invSqrtOmega),
      y: kl.points.map((p) => p.invAbsJ),
      hover: (i) => `${kl.points[i].label} · ${kl.points[i].rotationRpm} rpm · ω^-1/2 = ${fmt(kl.points[i].invSqrtOmega, 4)} · |j|^-1 = ${sig(kl.points[i].invAbsJ, 4)} cm²·mA⁻¹`,
    },
    ...(kl.slopeCm2MaSqrtRadPerSqrtS !== null && kl.interceptInvJkCm2PerMa !== null
      ? [{ name: `拟合 R² = ${fmt(kl.rSquared, 4)}`, color: '#8B5CF6', dashed: true, x: [0, klMaxX * 1.12], y: [kl.interceptInvJkCm2PerMa, kl.interceptInvJkCm2PerMa + kl.slopeCm2MaSqrtRadPerSqrtS * klMaxX * 1.12] }]
      : []),
  ];
  const ec = result.ecsa;
  const ecMaxX = Math.max(0, ...ec.points.map((p) => p.scanRateMvPerS));
  const ecMaxY = Math.max(0, ...ec.points.map((p) => p.halfDeltaJMaCm2));
  const ecFit = ec.points.filter((p) => p.fittedHalfDeltaJMaCm2 !== null);

  return (
    <div className="kin-grid2">
      <PlotChart testId="pol-jE" defaultHover title="极化曲线 j_geo(E)（含 iR_u 补偿与参比换算）" ariaLabel="极化曲线" zeroLine series={jOk ? jSeries : []}
        x={{ label: eLabel, margin: 0.05, minMargin: 0.02 }} y={{ label: '电流密度 j (mA·cm⁻²)', margin: 0.08, minMargin: 0.5 }}
        emptyText="暂无有效极化曲线或缺少几何面积 A (cm^2)。" />
      <PlotChart testId="pol-tafel" defaultHover title={tafelTitle} ariaLabel="Tafel 图" series={usable >= 3 ? tafelSeries : []} x={tafelX} y={tafelY}
        emptyText="等待有效法拉第极化区间计算对数电流密度。" />
      {!symmetric && kl.available && kl.points.length >= 2 && (
        <PlotChart testId="pol-kl" title={`Koutecký-Levich 转速线性图 (n = ${fmt(kl.electronTransferNumberN, 2)})`} ariaLabel="Koutecký-Levich" series={klSeries}
          x={{ label: 'ω^-1/2 (rad^-1/2·s^1/2)', range: [0, klMaxX * 1.12 || 1] }} y={{ label: '|j|^-1 (cm²·mA⁻¹)', range: [0, klMaxY * 1.15 || 1] }}
          extra={<span className={`kin-pill kin-pill--${kl.qcStatus}`}>{kl.qcStatus === 'pass' ? '通过' : '需复核'}</span>} footer={<p className="kin-note">{kl.qcMessage}</p>} />
      )}
      {ec.available && ec.points.length >= 2 && (
        <PlotChart testId="pol-ecsa" title={`双电层电容 ECSA 拟合 (C_dl = ${fmt(ec.cdlMfPerCm2, 2)} mF·cm⁻², RF = ${fmt(ec.roughnessFactor, 1)})`} ariaLabel="ECSA 拟合"
          x={{ label: '扫速 ν (mV·s⁻¹)', range: [0, ecMaxX * 1.12 || 1] }} y={{ label: 'Δj / 2 (mA·cm⁻²)', range: [0, ecMaxY * 1.15 || 1] }}
          series={[
            { name: 'Δj / 2', color: '#059669', line: false, markers: 'filled', x: ec.points.map((p) => p.scanRateMvPerS), y: ec.points.map((p) => p.halfDeltaJMaCm2), hover: (i) => `ν = ${sig(ec.points[i].scanRateMvPerS, 4)} mV·s⁻¹ · Δj/2 = ${sig(ec.points[i].halfDeltaJMaCm2, 4)} mA·cm⁻²` },
            ...(ecFit.length >= 2 ? [{ name: `拟合 R² = ${fmt(ec.rSquared, 4)}`, color: '#059669', dashed: true, x: ecFit.map((p) => p.scanRateMvPerS), y: ecFit.map((p) => p.fittedHalfDeltaJMaCm2 as number) }] : []),
          ]} />
      )}
    </div>
  );
}
