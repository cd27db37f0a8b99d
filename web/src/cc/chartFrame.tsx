// The CC and cross-modal charts draw on the chart kit's plain x–y frame.
export { FrameAxes as Axes, linePath, nearestPoint, plotHeight, plotWidth, sx, sy, useSvgHover } from '../shell/chart/frame';
export type { ChartFrame, Margins, PickPoint } from '../shell/chart/frame';
export { paddedRange } from '../shell/chart/range';
