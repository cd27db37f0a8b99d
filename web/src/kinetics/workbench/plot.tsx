// The kinetics pages draw their charts with the chart kit's x–y chart.
export { PlotChart, axisRange } from '../../shell/chart/PlotChart';
export type { MarkerKind, PlotAxis, PlotBand, PlotChartProps, PlotSeries } from '../../shell/chart/PlotChart';
