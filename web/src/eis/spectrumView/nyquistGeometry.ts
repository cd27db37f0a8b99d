// Geometry of the Nyquist chart (Z′ against −Z″), computed as data before anything is drawn:
// the chart size, the data box with its margins, the 1:1 aspect lock, zoom at a pointer, pan,
// rubber-band boxes, the end of the high-frequency arc and the box that focuses on it, the
// ticks, and the point paths. No React and no DOM here.
import { axisTickTexts, stepTickText } from '../../shell/chart/format';
import { labelWidth } from '../../shell/chart/layout';
import { distinctTicks } from '../../shell/chart/ticks';
import { equalAspectTickStep, ticksWithStep } from '../../shell/chartHelpers';
import type { FitOutcome, SpectrumData } from '../types';

/** A view box in data units (Ω): x is Z′, y is −Z″. */
export type PlotBox = { minX: number; maxX: number; minY: number; maxY: number };

export type Margins = { left: number; right: number; top: number; bottom: number };

export type NyquistLayout = {
  width: number;
  height: number;
  margin: Margins;
  plotWidth: number;
  plotHeight: number;
};

export type AspectOptions = { equalAspect: boolean; ratio: number };

export const COMPACT_WIDTH = 420;
export const COMPACT_HEIGHT = 250;
export const INITIAL_WIDTH = 640;

/**
 * Chart size: compact 420 × 250, else the container width with a height of 0.58 W kept in [300, 440].
 * The left margin holds the y tick labels (`yLabelWidth` pixels at 11 px) and the rotated −Z″ title
 * beside them without touching, and the bottom margin the x tick labels above the Z′ title, all
 * drawn `textScale` times larger in view-box units.
 */
export function nyquistLayout(width: number, compact: boolean, yLabelWidth = 0, textScale = 1): NyquistLayout {
  const w = compact ? COMPACT_WIDTH : width;
  const h = compact ? COMPACT_HEIGHT : Math.round(Math.min(440, Math.max(300, 0.58 * w)));
  const margin: Margins = compact ? { left: 50, right: 12, top: 12, bottom: 34 } : { left: 60, right: 16, top: 16, bottom: 40 };
  margin.left = Math.max(margin.left, Math.ceil(Y_LABEL_GAP + yLabelWidth * textScale + 6 + yTitleX(textScale) + 4 * textScale));
  // Below the plot: the tick mark, the x tick labels and, clear of them, the Z′ title.
  margin.bottom = Math.max(margin.bottom, Math.ceil(11 + 23.5 * textScale));
  return { width: w, height: h, margin, plotWidth: w - margin.left - margin.right, plotHeight: h - margin.top - margin.bottom };
}

/** Gap between the plot's left edge and the right end of the y tick labels. */
export const Y_LABEL_GAP = 8;

/** Baseline of the rotated y title: its 12 px glyphs reach about 0.95 em to the left of it. */
export function yTitleX(textScale = 1): number {
  return Math.ceil(4 + 0.95 * 12 * textScale);
}

/** The width the chart adopts from its container: at least 260 px and at least 2 px away from the current one. */
export function adoptMeasuredWidth(current: number, measured: number): number {
  if (!Number.isFinite(measured) || measured < 260) return current;
  const rounded = Math.round(measured);
  return Math.abs(rounded - current) >= 2 ? rounded : current;
}

/**
 * The 1:1 lock: one Ω of Z′ and one Ω of −Z″ get the same length on screen. The box only ever
 * grows to the right or upwards; unchanged when the lock is off or the ratio is not usable.
 */
export function fitAspect(box: PlotBox, equalAspect: boolean, ratio: number): PlotBox {
  if (!equalAspect || !Number.isFinite(ratio) || ratio <= 0) return box;
  const spanX = Math.max(box.maxX - box.minX, 1e-6);
  const spanY = Math.max(box.maxY - box.minY, 1e-6);
  if (spanX / spanY < ratio) return { ...box, maxX: box.minX + spanY * ratio };
  return { ...box, maxY: box.minY + spanX / ratio };
}

export type NyquistSeries = { spectrum: SpectrumData; fit?: FitOutcome | null };

function pointCount(s: Pick<SpectrumData, 'freq_hz' | 'z_real_ohm' | 'z_imag_ohm'>): number {
  return Math.min(s.freq_hz.length, s.z_real_ohm.length, s.z_imag_ohm.length);
}

/** Both predicted lists of a fit, or null when one is missing. */
export function predictedLists(fit: FitOutcome | null | undefined): { re: (number | null)[]; im: (number | null)[] } | null {
  if (!fit || !Array.isArray(fit.predicted_real_ohm) || !Array.isArray(fit.predicted_imag_ohm)) return null;
  return { re: fit.predicted_real_ohm, im: fit.predicted_imag_ohm };
}

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The box around every shown series (measured and fitted points) with margins, through `fitAspect`. */
export function nyquistDataBox(series: readonly NyquistSeries[], aspect: AspectOptions): PlotBox {
  let minX = Infinity;
  let maxX = -Infinity;
  let minY = Infinity;
  let maxY = -Infinity;
  const takeX = (v: unknown) => {
    if (isNum(v)) {
      if (v < minX) minX = v;
      if (v > maxX) maxX = v;
    }
  };
  const takeY = (v: unknown) => {
    if (isNum(v)) {
      if (v < minY) minY = v;
      if (v > maxY) maxY = v;
    }
  };
  for (const { spectrum, fit } of series) {
    const n = pointCount(spectrum);
    for (let i = 0; i < n; i++) {
      takeX(spectrum.z_real_ohm[i]);
      takeY(-spectrum.z_imag_ohm[i]);
    }
    const p = predictedLists(fit);
    if (p) {
      for (const v of p.re) takeX(v);
      for (const v of p.im) if (isNum(v)) takeY(-v);
    }
  }
  if (minX > maxX) [minX, maxX] = [0, 1];
  if (minY > maxY) [minY, maxY] = [0, 1];
  const px = Math.max(0.06 * (maxX - minX), 0.001);
  const py = Math.max(0.08 * (maxY - minY), 0.001);
  const box: PlotBox = {
    minX: minX >= 0 ? Math.max(0, minX - 0.5 * px) : minX - px,
    maxX: maxX + px,
    minY: minY >= 0 ? 0 : minY - py,
    maxY: maxY + py,
  };
  return fitAspect(box, aspect.equalAspect, aspect.ratio);
}

const span = (lo: number, hi: number) => (hi - lo === 0 ? 1 : hi - lo);

/** Data → viewBox units. */
export function toPx(layout: NyquistLayout, box: PlotBox, x: number, y: number): { x: number; y: number } {
  const { left, top } = layout.margin;
  return {
    x: left + ((x - box.minX) / span(box.minX, box.maxX)) * layout.plotWidth,
    y: top + layout.plotHeight - ((y - box.minY) / span(box.minY, box.maxY)) * layout.plotHeight,
  };
}

/** viewBox units → data. */
export function fromPx(layout: NyquistLayout, box: PlotBox, px: number, py: number): { x: number; y: number } {
  const { left, top } = layout.margin;
  return {
    x: box.minX + ((px - left) / layout.plotWidth) * span(box.minX, box.maxX),
    y: box.minY + ((top + layout.plotHeight - py) / layout.plotHeight) * span(box.minY, box.maxY),
  };
}

/** Whether a viewBox position lies in the plot rectangle. */
export function insidePlot(layout: NyquistLayout, px: number, py: number): boolean {
  const { left, top } = layout.margin;
  return px >= left && px <= left + layout.plotWidth && py >= top && py <= top + layout.plotHeight;
}

/** Client pixels → viewBox units, by the element's rendered size. */
export function clientToViewBox(
  rect: { left: number; top: number; width: number; height: number },
  layout: Pick<NyquistLayout, 'width' | 'height'>,
  clientX: number,
  clientY: number,
): { x: number; y: number } {
  const sx = rect.width > 0 ? layout.width / rect.width : 1;
  const sy = rect.height > 0 ? layout.height / rect.height : 1;
  return { x: (clientX - rect.left) * sx, y: (clientY - rect.top) * sy };
}

// Smallest box sizes. The relative floors hold for every spectrum; the absolute floors (0.1 Ω for
// the wheel, 0.2 Ω for the rubber band) only up to a tenth of the data span, so that zooming still
// works on low-impedance cells whose whole spectrum spans a few mΩ.
function zoomFloor(dataSpan: number): number {
  return Math.max(0.02 * dataSpan, Math.min(0.1, 0.1 * dataSpan));
}
function bandFloor(dataSpan: number): number {
  return Math.max(0.03 * dataSpan, Math.min(0.2, 0.1 * dataSpan));
}

/**
 * Zoom by `factor` around the pointer (data coordinates): null (the full view) once the box would
 * cover 99 % of the data in both directions; else spans clamped to [floor, data span], the pointer
 * keeping its relative place in the box, through `fitAspect`.
 */
export function zoomBoxAt(
  active: PlotBox,
  data: PlotBox,
  pointerX: number,
  pointerY: number,
  factor: number,
  aspect: AspectOptions,
): PlotBox | null {
  const sx = Math.max(data.maxX - data.minX, 1e-6);
  const sy = Math.max(data.maxY - data.minY, 1e-6);
  const curX = active.maxX - active.minX;
  const curY = active.maxY - active.minY;
  const dx = curX * factor;
  const dy = curY * factor;
  if (dx >= 0.99 * sx && dy >= 0.99 * sy) return null;
  const nx = Math.min(Math.max(dx, zoomFloor(sx)), sx);
  const ny = Math.min(Math.max(dy, zoomFloor(sy)), sy);
  const rx = curX > 0 ? (pointerX - active.minX) / curX : 0.5;
  const ry = curY > 0 ? (pointerY - active.minY) / curY : 0.5;
  const minX = pointerX - rx * nx;
  const minY = pointerY - ry * ny;
  return fitAspect({ minX, maxX: minX + nx, minY, maxY: minY + ny }, aspect.equalAspect, aspect.ratio);
}

/** Pan: the anchor box shifted by a pointer move of (dx, dy) viewBox units. */
export function shiftBox(anchor: PlotBox, dxPx: number, dyPx: number, layout: Pick<NyquistLayout, 'plotWidth' | 'plotHeight'>): PlotBox {
  const sx = anchor.maxX - anchor.minX;
  const sy = anchor.maxY - anchor.minY;
  const ox = (-dxPx / layout.plotWidth) * sx;
  const oy = (dyPx / layout.plotHeight) * sy;
  return { minX: anchor.minX + ox, maxX: anchor.maxX + ox, minY: anchor.minY + oy, maxY: anchor.maxY + oy };
}

/**
 * The box of a rubber band dragged from `a` to `b` (viewBox units), or null when it is too small:
 * 28 units or less in either direction, or narrower/lower than the floors of the data spans.
 */
export function rubberBandBox(
  layout: NyquistLayout,
  active: PlotBox,
  data: PlotBox,
  a: { x: number; y: number },
  b: { x: number; y: number },
  aspect: AspectOptions,
): PlotBox | null {
  if (Math.abs(b.x - a.x) <= 28 || Math.abs(b.y - a.y) <= 28) return null;
  const p = fromPx(layout, active, a.x, a.y);
  const q = fromPx(layout, active, b.x, b.y);
  const box: PlotBox = { minX: Math.min(p.x, q.x), maxX: Math.max(p.x, q.x), minY: Math.min(p.y, q.y), maxY: Math.max(p.y, q.y) };
  const sx = Math.max(data.maxX - data.minX, 1e-6);
  const sy = Math.max(data.maxY - data.minY, 1e-6);
  if (box.maxX - box.minX < bandFloor(sx) || box.maxY - box.minY < bandFloor(sy)) return null;
  return fitAspect(box, aspect.equalAspect, aspect.ratio);
}

/** Ease-out cubic interpolation between two boxes at progress p ∈ [0, 1]. */
export function interpolateBox(from: PlotBox, to: PlotBox, p: number): PlotBox {
  const t = Math.min(1, Math.max(0, p));
  const w = 1 - (1 - t) ** 3;
  const mix = (a: number, b: number) => a + (b - a) * w;
  return { minX: mix(from.minX, to.minX), maxX: mix(from.maxX, to.maxX), minY: mix(from.minY, to.minY), maxY: mix(from.maxY, to.maxY) };
}

// ---- the high-frequency arc ---------------------------------------------------------------------

/** −Z″ of each point (NaN where not finite), over the shortest of the three lists. */
function negImag(s: Pick<SpectrumData, 'freq_hz' | 'z_real_ohm' | 'z_imag_ohm'>): number[] {
  const n = pointCount(s);
  const y = new Array<number>(n);
  for (let i = 0; i < n; i++) {
    const v = s.z_imag_ohm[i];
    y[i] = isNum(v) ? -v : NaN;
  }
  return y;
}

/**
 * The index where the first (high-frequency) arc ends: the valley after its peak. Points are in
 * stored order, high to low frequency. Valid manual splits answer directly; null when the arc
 * cannot be found (fewer than 10 points, no clear peak or no clear valley).
 */
export function findArcEndIndex(
  spectrum: Pick<SpectrumData, 'freq_hz' | 'z_real_ohm' | 'z_imag_ohm'>,
  splits?: readonly number[] | null,
): number | null {
  const y = negImag(spectrum);
  const n = y.length;
  if (n < 10) return null;
  if (splits && splits.length > 0) {
    const m = Math.max(...splits);
    if (m >= 4 && m <= n - 3) {
      let top = -Infinity;
      for (let i = 0; i <= m; i++) if (y[i] > top) top = y[i];
      if (top > 0) return m;
    }
  }
  // Leading inductive points (−Z″ ≤ 0) are not part of the arc.
  let r = 0;
  while (r < n - 4 && !(y[r] > 0)) r++;
  if (n - r < 8) return null;
  const limit = Math.min(n - 3, Math.floor(0.85 * n));

  // Candidate A: the last local maximum (±2 points) above half of the best one so far.
  let candA: number | null = null;
  let best = 0;
  for (let t = r + 2; t <= limit - 1; t++) {
    const v = y[t];
    if (!(v > 0)) continue;
    let isMax = true;
    for (let k = Math.max(r, t - 2); k <= Math.min(n - 1, t + 2) && isMax; k++) {
      if (k !== t && y[k] > v) isMax = false;
    }
    if (isMax && v > 0.5 * best) {
      candA = t;
      if (v > best) best = v;
    }
  }

  // Candidate B: the highest point that the following 17 points drop clearly below.
  let candB: number | null = null;
  for (let t = r + 2; t <= limit - 3; t++) {
    const v = y[t];
    if (!(v > 0)) continue;
    let low = Infinity;
    for (let k = t + 1; k < Math.min(n - 1, t + 18); k++) if (y[k] < low) low = y[k];
    if (low < v - Math.max(0.04 * v, 1e-6) && (candB === null || v > y[candB])) candB = t;
  }

  const peak = candB ?? candA;
  if (peak === null || peak < r + 2 || !(y[peak] > 0)) return null;
  const height = y[peak];
  let valley: number | null = null;
  for (let k = peak + 1; k <= limit; k++) {
    if (isNum(y[k]) && (valley === null || y[k] < y[valley])) valley = k;
  }
  if (valley === null || valley === peak + 1) return null;
  if (y[valley] > height - Math.max(0.03 * height, 1e-6)) return null;
  return valley;
}

/** The box that shows the high-frequency arc (through `fitAspect`), or null. */
export function arcFocusBox(
  spectrum: Pick<SpectrumData, 'freq_hz' | 'z_real_ohm' | 'z_imag_ohm'>,
  splits: readonly number[] | null | undefined,
  aspect: AspectOptions,
): PlotBox | null {
  const n = pointCount(spectrum);
  if (n < 4) return null;
  const list = splits ?? [];
  const e =
    findArcEndIndex(spectrum) ??
    (list.length > 0 ? findArcEndIndex(spectrum, list) : null) ??
    (list.length > 0 ? Math.max(...list) : null) ??
    Math.floor(0.65 * n);
  const c = Math.min(n - 1, Math.max(4, e + 2));
  let f = Infinity;
  let p = -Infinity;
  let count = 0;
  let h = -Infinity;
  let d = 0;
  for (let i = 0; i <= c; i++) {
    const x = spectrum.z_real_ohm[i];
    if (isNum(x)) {
      count++;
      if (x < f) f = x;
      if (x > p) p = x;
    }
    const zi = spectrum.z_imag_ohm[i];
    if (isNum(zi)) {
      const y = -zi;
      if (y >= 0 && y > h) h = y;
      if (y < d) d = y;
    }
  }
  if (count < 3) return null;
  const m = Math.max(p - f, 0.08 * Math.abs(p), 0.001);
  if (h === -Infinity) h = Math.max(0.5 * m, 0.001);
  const minY = d < 0 ? Math.max(1.05 * d, -0.2 * h) : 0;
  const box: PlotBox = {
    minX: f >= 0 ? Math.max(0, f - 0.08 * m) : f - 0.08 * m,
    maxX: p + 0.16 * m,
    minY,
    maxY: Math.max(1.2 * h, minY + 0.001),
  };
  return fitAspect(box, aspect.equalAspect, aspect.ratio);
}

export type FocusDecision = { focus: boolean; box: PlotBox | null };

/**
 * Whether a newly shown spectrum opens zoomed on its high-frequency arc: only when that arc is
 * small against the whole spectrum (Z′ span 2.2 times or −Z″ height 2.5 times larger).
 */
export function arcFocusDecision(spectrum: Pick<SpectrumData, 'freq_hz' | 'z_real_ohm' | 'z_imag_ohm'>, aspect: AspectOptions): FocusDecision {
  const e = findArcEndIndex(spectrum);
  if (e === null) return { focus: false, box: null };
  const n = pointCount(spectrum);
  const stats = (last: number) => {
    let lo = Infinity;
    let hi = -Infinity;
    let top = -Infinity;
    for (let i = 0; i <= last; i++) {
      const x = spectrum.z_real_ohm[i];
      if (isNum(x)) {
        if (x < lo) lo = x;
        if (x > hi) hi = x;
      }
      const zi = spectrum.z_imag_ohm[i];
      if (isNum(zi) && -zi > top) top = -zi;
    }
    return { spanX: Math.max(hi > lo ? hi - lo : 0, 1e-6), top };
  };
  const whole = stats(n - 1);
  const arc = stats(e);
  const propose = whole.spanX >= 2.2 * arc.spanX || (arc.top > 0 && whole.top >= 2.5 * arc.top);
  if (!propose) return { focus: false, box: null };
  const box = arcFocusBox(spectrum, [e], aspect);
  return box ? { focus: true, box } : { focus: false, box: null };
}

// ---- ticks ---------------------------------------------------------------------------------------

/** Ticks of both axes: one shared step under the 1:1 lock, else the chart kit's nice ticks (about 6 on x and 5 on y). */
export function nyquistTicks(box: PlotBox, equalAspect: boolean, layout: Pick<NyquistLayout, 'plotWidth' | 'plotHeight'>): NyquistTicks {
  if (equalAspect) {
    const step = equalAspectTickStep(box.minX, box.maxX, box.minY, box.maxY, layout.plotWidth, layout.plotHeight);
    const x = ticksWithStep(box.minX, box.maxX, step);
    const y = ticksWithStep(box.minY, box.maxY, step);
    return { x, y, xLabels: axisTickTexts(x, step), yLabels: axisTickTexts(y, step) };
  }
  const x = distinctTicks(box.minX, box.maxX, stepTickText, 6);
  const y = distinctTicks(box.minY, box.maxY, stepTickText, 5);
  return { x: x.ticks, y: y.ticks, xLabels: axisTickTexts(x.ticks, x.step), yLabels: axisTickTexts(y.ticks, y.step) };
}

export type NyquistTicks = { x: number[]; y: number[]; xLabels: string[]; yLabels: string[] };

/**
 * About the widest y tick label of the whole spectrum (pixels at 11 px), one digit wider for the
 * extra decimal a zoom may add: the room the left margin keeps for the labels.
 */
export function nyquistYLabelWidth(series: readonly NyquistSeries[]): number {
  const box = nyquistDataBox(series, { equalAspect: false, ratio: 1 });
  const t = nyquistTicks(box, false, { plotWidth: 1, plotHeight: 1 });
  return Math.max(0, ...t.yLabels.map(labelWidth)) + 6.2;
}

// ---- paths ----------------------------------------------------------------------------------------
//
// Series are drawn in data coordinates (x = Z′, y = −Z″) inside a group whose transform maps them to
// the plot, with strokes that do not scale. A zoom or pan then changes one transform instead of
// rebuilding paths of thousands of points. Markers are zero-length subpaths with round caps: with a
// stroke that does not scale they stay circles of a fixed size on screen.

const d7 = (v: number) => String(Number(v.toPrecision(7)));
const r2 = (v: number) => Math.round(v * 100) / 100;

/** The transform of the data group: data coordinates → viewBox units for the box. */
export function dataTransform(layout: NyquistLayout, box: PlotBox): string {
  const sx = layout.plotWidth / span(box.minX, box.maxX);
  const sy = layout.plotHeight / span(box.minY, box.maxY);
  const tx = layout.margin.left - box.minX * sx;
  const ty = layout.margin.top + layout.plotHeight + box.minY * sy;
  return `matrix(${sx} 0 0 ${-sy} ${tx} ${ty})`;
}

/** A polyline in data coordinates (y = −Z″ of the given Z″ list), broken at non-finite values. */
export function dataPolylinePath(
  xs: readonly (number | null)[],
  zImag: readonly (number | null)[],
  from = 0,
  to = Math.min(xs.length, zImag.length) - 1,
): string {
  const parts: string[] = [];
  let pen = false;
  for (let i = from; i <= to; i++) {
    const x = xs[i];
    const zi = zImag[i];
    if (!isNum(x) || !isNum(zi)) {
      pen = false;
      continue;
    }
    parts.push(`${pen ? 'L' : 'M'}${d7(x)} ${d7(-zi)}`);
    pen = true;
  }
  return parts.join('');
}

/**
 * Markers of the finite points, in viewBox units, as zero-length subpaths (drawn with round caps).
 * Points beyond the plot (by more than `radius`) are left out, and so is a point that lands within
 * `merge` units of the last marker drawn: it would be hidden under it anyway. Thousands of points
 * thus paint as the few hundred that can be told apart. `skip` leaves out points drawn separately.
 */
export function dotsPath(
  layout: NyquistLayout,
  box: PlotBox,
  spectrum: Pick<SpectrumData, 'freq_hz' | 'z_real_ohm' | 'z_imag_ohm'>,
  radius: number,
  skip?: (index: number) => boolean,
  merge = 0.6,
): string {
  const n = pointCount(spectrum);
  const parts: string[] = [];
  const { left, top } = layout.margin;
  const x0 = left - radius;
  const x1 = left + layout.plotWidth + radius;
  const y0 = top - radius;
  const y1 = top + layout.plotHeight + radius;
  const sx = layout.plotWidth / span(box.minX, box.maxX);
  const sy = layout.plotHeight / span(box.minY, box.maxY);
  const bx = left - box.minX * sx;
  const by = top + layout.plotHeight + box.minY * sy;
  let lastX = NaN;
  let lastY = NaN;
  for (let i = 0; i < n; i++) {
    if (skip && skip(i)) continue;
    const x = spectrum.z_real_ohm[i];
    const zi = spectrum.z_imag_ohm[i];
    if (!isNum(x) || !isNum(zi)) continue;
    const px = bx + x * sx;
    const py = by + zi * sy;
    if (px < x0 || px > x1 || py < y0 || py > y1) continue;
    if (Math.abs(px - lastX) < merge && Math.abs(py - lastY) < merge) continue;
    lastX = px;
    lastY = py;
    parts.push(`M${r2(px)} ${r2(py)}h0`);
  }
  return parts.join('');
}

/** The index of the finite point nearest to a viewBox position within `maxDistance` units, or null. */
export function nearestPoint(
  layout: NyquistLayout,
  box: PlotBox,
  spectrum: Pick<SpectrumData, 'freq_hz' | 'z_real_ohm' | 'z_imag_ohm'>,
  px: number,
  py: number,
  maxDistance: number,
): number | null {
  const n = pointCount(spectrum);
  let best: number | null = null;
  let bestD = maxDistance * maxDistance;
  for (let i = 0; i < n; i++) {
    const x = spectrum.z_real_ohm[i];
    const zi = spectrum.z_imag_ohm[i];
    if (!isNum(x) || !isNum(zi)) continue;
    const p = toPx(layout, box, x, -zi);
    const dd = (p.x - px) ** 2 + (p.y - py) ** 2;
    if (dd <= bestD) {
      bestD = dd;
      best = i;
    }
  }
  return best;
}

/** Split points inside the spectrum: ascending, distinct, at most two. */
export function visibleSplits(splits: readonly number[] | null | undefined, n: number): number[] {
  const kept = [...new Set((splits ?? []).filter((i) => Number.isInteger(i) && i >= 0 && i < n))].sort((a, b) => a - b);
  return kept.slice(0, 2);
}

export const SPLIT_BLUE = '#0284C7';
export const SPLIT_AMBER = '#D97706';
export const SPLIT_GREEN = '#059669';

export type SplitSegment = { from: number; to: number; color: string };

/** Colour segments of the measured points for one or two splits (blue, amber, green). */
export function splitSegments(splits: readonly number[], n: number): SplitSegment[] {
  if (n === 0 || splits.length === 0) return [];
  if (splits.length === 1) {
    const s = splits[0];
    return [
      { from: 0, to: s, color: SPLIT_BLUE },
      { from: s, to: n - 1, color: SPLIT_GREEN },
    ];
  }
  const [a, b] = splits;
  return [
    { from: 0, to: a, color: SPLIT_BLUE },
    { from: a, to: b, color: SPLIT_AMBER },
    { from: b, to: n - 1, color: SPLIT_GREEN },
  ];
}
