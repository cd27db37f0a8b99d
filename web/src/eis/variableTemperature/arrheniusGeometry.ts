// Geometry of the resistance Arrhenius chart: ln(1/R) or ln(T/R) against 1000/T with the fitted
// line, computed as data. The view box is 780 × 410 with the plot at (68, 32), 684 × 328.
import { formatFixed, formatPlainSignificant } from '../../shell/bridge/numberFormat';
import { finiteRange, type FitMetric, type ResistanceArrheniusFit, type SampleArrheniusPoint } from '../physics';
import { METRIC_SYMBOL, type ArrheniusForm } from './etPoints';

export const ARRHENIUS_VIEW = { width: 780, height: 410 } as const;
export const ARRHENIUS_PLOT = { x: 68, y: 32, width: 684, height: 328 } as const;

export const ARRHENIUS_EMPTY_PLOT_TEXT =
  '在右侧表格填入各谱图对应的实验温度 T (°C) 并完成阻抗拟合后，自动绘制 Arrhenius 回归直线与活化能 E_a';

export type ArrheniusTick = { pos: number; label: string };

export type ArrheniusMark = {
  key: string;
  cx: number;
  cy: number;
  tooltip: string;
  temperatureLabel: string;
  point: SampleArrheniusPoint & { inv1000TK: number; temperatureK: number };
};

export type ArrheniusGeometry = {
  xMin: number;
  xMax: number;
  yMin: number;
  yMax: number;
  xTicks: ArrheniusTick[];
  yTicks: ArrheniusTick[];
  xLabel: string;
  yLabel: string;
  line: { x1: number; y1: number; x2: number; y2: number } | null;
  marks: ArrheniusMark[];
  /** "E_a = … eV (… kJ·mol⁻¹), R² = …", or null without a fit. */
  summary: string | null;
};

export function arrheniusYLabel(form: ArrheniusForm, metric: FitMetric): string {
  const symbol = METRIC_SYMBOL[metric];
  return form === 'modified' ? `ln(T/${symbol}) (K·Ω⁻¹)` : `ln(1/${symbol}) (Ω⁻¹)`;
}

/** "25°C", "−10°C". */
export function temperatureText(t: number): string {
  return `${formatPlainSignificant(t, 4)}°C`;
}

/** The plot rectangle of the chart drawn `viewWidth` wide (the right margin of the nominal drawing kept). */
export function arrheniusPlot(viewWidth: number = ARRHENIUS_VIEW.width) {
  return { ...ARRHENIUS_PLOT, width: Math.max(120, viewWidth - (ARRHENIUS_VIEW.width - ARRHENIUS_PLOT.width)) };
}

export function arrheniusGeometry(
  fit: ResistanceArrheniusFit<SampleArrheniusPoint> | null,
  form: ArrheniusForm,
  metric: FitMetric,
  viewWidth: number = ARRHENIUS_VIEW.width,
): ArrheniusGeometry {
  const points = fit?.points ?? [];
  const [x0, x1] = finiteRange(
    points.map((p) => p.inv1000TK),
    3,
    3.6,
  );
  const [y0, y1] = finiteRange(
    points.flatMap((p) => [p.lnConductance, p.fittedLnConductance]),
    -5,
    0,
  );
  const mx = Math.max(0.12 * (x1 - x0), 0.05);
  const my = Math.max(0.14 * (y1 - y0), 0.25);
  const xMin = x0 - mx;
  const xMax = x1 + mx;
  const yMin = y0 - my;
  const yMax = y1 + my;
  const { x: left, y: top, width, height } = arrheniusPlot(viewWidth);
  const px = (x: number) => left + ((x - xMin) / (xMax - xMin)) * width;
  const py = (y: number) => top + height - ((y - yMin) / (yMax - yMin)) * height;
  const fractions = [0, 0.25, 0.5, 0.75, 1];
  const symbol = METRIC_SYMBOL[metric].replace(/[{}]/g, '');

  let line: ArrheniusGeometry['line'] = null;
  if (fit) {
    const a = xMin + 0.35 * mx;
    const b = xMax - 0.35 * mx;
    line = { x1: px(a), y1: py(fit.slope * a + fit.intercept), x2: px(b), y2: py(fit.slope * b + fit.intercept) };
  }

  return {
    xMin,
    xMax,
    yMin,
    yMax,
    xTicks: fractions.map((f) => ({ pos: left + f * width, label: formatFixed(xMin + f * (xMax - xMin), 3) })),
    yTicks: fractions.map((f) => ({ pos: top + height - f * height, label: formatFixed(yMin + f * (yMax - yMin), 2) })),
    xLabel: '1000/T (K⁻¹)',
    yLabel: arrheniusYLabel(form, metric),
    line,
    marks: points.map((p) => ({
      key: p.key,
      cx: px(p.inv1000TK),
      cy: py(p.lnConductance),
      tooltip: `${p.label}: T=${formatPlainSignificant(p.temperatureC, 4)}°C (1000/T=${formatFixed(p.inv1000TK, 3)} K⁻¹), ${symbol}=${formatPlainSignificant(p.resistanceOhm, 4)} Ω`,
      temperatureLabel: temperatureText(p.temperatureC),
      point: p,
    })),
    summary: fit
      ? `E_a = ${formatFixed(fit.activationEnergyEv, 3)} eV (${formatFixed(fit.activationEnergyKjPerMol, 1)} kJ·mol⁻¹), R² = ${formatFixed(fit.rSquared, 4)}`
      : null,
  };
}
