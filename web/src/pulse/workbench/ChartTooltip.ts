// The pulse pages' tooltip is the chart kit's tooltip.
export { ChartTooltip, tooltipPlacement, type ChartTooltipProps, type TooltipRow, type TooltipPlacement } from '../../shell/chart/ChartTooltip';
