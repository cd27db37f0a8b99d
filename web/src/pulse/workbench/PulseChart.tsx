// The pulse pages' trend chart is the chart kit's trend chart; the pulse names stay for the pages.
export { TrendChart as PulseChart } from '../../shell/chart/TrendChart';
export type { TrendChartProps as PulseChartProps, TrendPoint as ChartPoint, TrendSeries as ChartSeries } from '../../shell/chart/TrendChart';
