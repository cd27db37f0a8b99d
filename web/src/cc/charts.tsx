// The CC workbench's two charts: the stitched curves E against time or capacity, with the joins
// between segment files marked, and the dQ/dV curves of the visible curves.
import { useMemo } from 'react';
import { PhysSymbol } from '../shell/bridge/MathText';
import { formatAdaptive } from '../shell/bridge/numberFormat';
import { fixedText } from '../shell/chart/format';
import { FrameAxes, linePath, sx, sy, useSvgHover, type ChartFrame } from '../shell/chart/frame';
import { useChartWidth } from '../shell/chart/layout';
import { ChartLegend } from '../shell/chart/Legend';
import { paddedRange } from '../shell/chart/range';
import '../shell/chart/chart.css';
import { ccCurveKey, ccCurveLabel, type CcDqdvResult } from './dqdv';
import { CC_AXIS_LABELS, ccTimeAxisValue, segmentJoinTimes, type CcAxisUnit } from './model';
import type { CCCurve } from './types';
import { probeChartSeries } from '../shell/chart/probe';

export const CC_CURVE_COLORS = ['#0284C7', '#DC2626', '#059669', '#D97706', '#7C3AED', '#0D9488'];
export const MSG_NO_VISIBLE_CURVE = '请在左侧勾选至少一条样品充放电曲线。';
export const MSG_NO_DQDV = '请确认恒流幅值 I > 0 mA 且充放电曲线电位单调变化超过 15 mV';

const CURVE_SIZE = { width: 740, height: 350 };
const CURVE_MARGINS = { left: 64, right: 22, top: 22, bottom: 44 };
const MAX_DRAWN_POINTS = 1800;

/** Every k-th point with k = max(1, ⌈n / 1800⌉), plus the last one. */
export function decimationIndices(n: number): number[] {
  if (n <= 0) return [];
  const step = Math.max(1, Math.ceil(n / MAX_DRAWN_POINTS));
  const out: number[] = [];
  for (let i = 0; i < n; i += step) out.push(i);
  if (out[out.length - 1] !== n - 1) out.push(n - 1);
  return out;
}

function xDecimals(unit: CcAxisUnit): number {
  return unit === 's' ? 1 : unit === 'min' ? 2 : unit === 'h' ? 3 : unit === 'mAh' ? 4 : 2;
}

interface CurvePoint {
  px: number;
  py: number;
  curve: number;
  x: number;
  v: number;
  segment: number;
  file: string;
}

export interface CcCurvesChartProps {
  curves: readonly CCCurve[];
  unit: CcAxisUnit;
  currentMa: number;
  massMg: number | null;
}

export function CcCurvesChart({ curves, unit, currentMa, massMg }: CcCurvesChartProps) {
  const [boxRef, width] = useChartWidth(CURVE_SIZE.width);
  const geometry = useMemo(() => {
    const xs = curves.map((c) => c.total_time_s.map((t) => ccTimeAxisValue(t, unit, currentMa, massMg)));
    const picked = curves.map((c) => decimationIndices(Math.min(c.total_time_s.length, c.voltage_v.length)));
    let maxX = 0;
    for (const list of xs) for (const x of list) if (Number.isFinite(x) && x > maxX) maxX = x;
    const [yMin, yMax] = paddedRange(
      curves.flatMap((c) => c.voltage_v),
      0.08,
      0.05,
      [0, 1],
    );
    const frame: ChartFrame = { width, height: CURVE_SIZE.height, margins: CURVE_MARGINS, xMin: 0, xMax: Math.max(1.03 * maxX, 1e-4), yMin, yMax };
    const points: CurvePoint[] = [];
    const paths = curves.map((c, k) => {
      const px = picked[k].map((i) => xs[k][i]);
      const py = picked[k].map((i) => c.voltage_v[i]);
      picked[k].forEach((i) => {
        const x = xs[k][i];
        if (!Number.isFinite(x)) return;
        points.push({
          px: sx(frame, x),
          py: sy(frame, c.voltage_v[i]),
          curve: k,
          x,
          v: c.voltage_v[i],
          segment: c.segment_index?.[i] ?? 1,
          file: c.source_file?.[i] ?? '',
        });
      });
      return linePath(frame, px, py);
    });
    const joins = curves.flatMap((c, k) =>
      segmentJoinTimes(c).map((t) => ({ key: `${k}-${t}`, x: ccTimeAxisValue(t, unit, currentMa, massMg), color: CC_CURVE_COLORS[k % 6] })),
    );
    return { frame, points, paths, joins };
  }, [curves, unit, currentMa, massMg, width]);
  const { frame, points, paths, joins } = geometry;
  probeChartSeries(`cc:curves:${unit}`, () => [
    ...curves.map((c) => {
      const idx = decimationIndices(Math.min(c.total_time_s.length, c.voltage_v.length));
      return { name: ccCurveLabel(c), x: idx.map((i) => ccTimeAxisValue(c.total_time_s[i], unit, currentMa, massMg)), y: idx.map((i) => c.voltage_v[i]) };
    }),
    { name: 'joins', x: joins.map((j) => j.x), y: joins.map(() => 0) },
  ]);
  const { hovered, onMove, onLeave } = useSvgHover(points, frame.width, frame.height);
  const hp = hovered === null ? null : points[hovered];

  return (
    <div className="vqx-cc-chart vqx-chart" data-testid="cc-curves-chart">
      <div className="vqx-cc-chart__head">
        <span className="vqx-cc-chart__title">恒流充放电曲线 E–{unit === 'mAh' || unit === 'mAh_g' ? 'Q' : 't'}</span>
        <span className="vqx-cc-chart__sub">虚线标记原始分段文件衔接位置 · 悬停查看坐标</span>
      </div>
      {curves.length === 0 ? (
        <p className="vqx-cc-empty-note">{MSG_NO_VISIBLE_CURVE}</p>
      ) : (
        <>
          <div className="vqx-chart__box" ref={boxRef}>
            <svg
              className="vqx-chart__svg vqx-cc-svg"
              width={frame.width}
              height={frame.height}
              viewBox={`0 0 ${frame.width} ${frame.height}`}
              role="img"
              aria-label="CC 恒流曲线图"
              onMouseMove={onMove}
              onMouseLeave={onLeave}
            >
              <FrameAxes frame={frame} xLabel={CC_AXIS_LABELS[unit]} yLabel="电压 E (V)" />
              {joins
                .filter((j) => Number.isFinite(j.x))
                .map((j) => (
                  <line key={j.key} x1={sx(frame, j.x)} x2={sx(frame, j.x)} y1={frame.margins.top} y2={frame.height - frame.margins.bottom} stroke={j.color} strokeDasharray="4 4" strokeOpacity={0.55} />
                ))}
              {paths.map((d, k) => (
                <path key={ccCurveKey(curves[k])} d={d} fill="none" stroke={CC_CURVE_COLORS[k % 6]} strokeWidth={1.8} />
              ))}
              {hp && <circle cx={hp.px} cy={hp.py} r={4.5} fill={CC_CURVE_COLORS[hp.curve % 6]} stroke="var(--vqx-plot-marker-bg, #fff)" strokeWidth={1.2} />}
            </svg>
          </div>
          <ChartLegend items={curves.map((c, k) => ({ id: ccCurveKey(c), label: ccCurveLabel(c), color: CC_CURVE_COLORS[k % 6] }))} />
          <p className="vqx-chart__readout vqx-cc-readout" aria-live="polite">
            {hp
              ? `${ccCurveLabel(curves[hp.curve])} · x = ${fixedText(hp.x, xDecimals(unit))} · E = ${fixedText(hp.v, 4)} V · 第 ${hp.segment} 段 · ${hp.file}`
              : '悬停曲线查看坐标'}
          </p>
        </>
      )}
    </div>
  );
}

export interface CcDqdvChartProps {
  results: readonly CcDqdvResult[];
}

export function CcDqdvChart({ results }: CcDqdvChartProps) {
  const [boxRef, width] = useChartWidth(CURVE_SIZE.width);
  const geometry = useMemo(() => {
    const [xMin, xMax] = results.length > 0 ? paddedRange(results.flatMap((r) => r.voltages), 0.06, 0.04, [2, 4.2]) : [2, 4.2];
    const [yMin, yMax] = results.length > 0 ? paddedRange(results.flatMap((r) => r.values), 0.1, 0.05, [-1, 1]) : [-1, 1];
    const frame: ChartFrame = { width, height: CURVE_SIZE.height, margins: CURVE_MARGINS, xMin, xMax, yMin, yMax };
    const points = results.flatMap((r, k) => r.voltages.map((v, i) => ({ px: sx(frame, v), py: sy(frame, r.values[i]), curve: k, v, y: r.values[i] })));
    return { frame, points, paths: results.map((r) => linePath(frame, r.voltages, r.values)) };
  }, [results, width]);
  const { frame, points, paths } = geometry;
  probeChartSeries('cc:dqdv', () => results.map((r) => ({ name: r.label, x: r.voltages, y: r.values })));
  const { hovered, onMove, onLeave } = useSvgHover(points, frame.width, frame.height);
  const hp = hovered === null ? null : points[hovered];
  const unitLabel = results[0]?.unitLabel ?? 'dQ/dV / mAh·V⁻¹';
  return (
    <div className="vqx-cc-chart vqx-chart" data-testid="cc-dqdv-chart">
      <div className="vqx-cc-chart__head">
        <span className="vqx-cc-chart__title">微分容量 dQ/dV</span>
        <span className="vqx-cc-chart__sub">抗量化噪声 5 mV 电位步长门限 + 3 点平滑 · 悬停查看坐标</span>
      </div>
      {results.length === 0 ? (
        <p className="vqx-cc-empty-note">{MSG_NO_DQDV}</p>
      ) : (
        <>
          <div className="vqx-chart__box" ref={boxRef}>
            <svg className="vqx-chart__svg vqx-cc-svg" width={frame.width} height={frame.height} viewBox={`0 0 ${frame.width} ${frame.height}`} role="img" aria-label="CC dQ/dV 图" onMouseMove={onMove} onMouseLeave={onLeave}>
              <FrameAxes frame={frame} xLabel="电压 E (V)" yLabel={unitLabel} />
              {frame.yMin < 0 && frame.yMax > 0 && (
                <line x1={frame.margins.left} x2={frame.width - frame.margins.right} y1={sy(frame, 0)} y2={sy(frame, 0)} className="vqx-chart__zero" />
              )}
              {paths.map((d, k) => (
                <path key={results[k].key} d={d} fill="none" stroke={CC_CURVE_COLORS[k % 6]} strokeWidth={1.8} />
              ))}
              {hp && <circle cx={hp.px} cy={hp.py} r={4.5} fill={CC_CURVE_COLORS[hp.curve % 6]} stroke="var(--vqx-plot-marker-bg, #fff)" strokeWidth={1.2} />}
            </svg>
          </div>
          <ChartLegend items={results.map((r, k) => ({ id: r.key, label: r.label, color: CC_CURVE_COLORS[k % 6] }))} />
          <p className="vqx-chart__readout vqx-cc-readout" aria-live="polite">
            {hp ? <PhysSymbol text={`${results[hp.curve].label} · E = ${fixedText(hp.v, 4)} V · ${unitLabel.split(' / ')[0]} = ${formatAdaptive(hp.y, 4)} ${unitLabel.split(' / ')[1] ?? ''}`.trim()} /> : '悬停曲线查看坐标'}
          </p>
        </>
      )}
    </div>
  );
}
