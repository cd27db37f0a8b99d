// DCR sheet columns of the report workbooks, over the DCR time series the page draws
// (../workbench/dcrTimeSeries.ts): the prepared voltage–time series and the per-file DCR points.
import {
  axisSource,
  chooseDcrXMode,
  dcrFilePoints,
  prepareDcrSeries,
  type DcrFilePoint,
} from '../workbench/dcrTimeSeries';
import { LabelCounter, mergeColumns, type ColumnSeries } from './plotSources';

export {
  axisSource,
  dcrFilePoints,
  eventPolarity,
  eventResistance,
  prepareDcrSeries,
  pulseZoomEndMin,
  type DcrExportSource,
  type DcrFilePoint,
  type DcrFilePoints,
  type DcrYMode,
  type PreparedDcrSeries,
} from '../workbench/dcrTimeSeries';
import type { DcrExportSource, DcrYMode } from '../workbench/dcrTimeSeries';

export interface DcrSheetOptions {
  trimInitialRest: boolean;
  xMode: string;
  metricKey: string | null;
  yMode: DcrYMode;
}

/** The DCR time–voltage and time–DCR tables over all sources, held by columns. */
export function dcrSheetColumns(sources: readonly DcrExportSource[], options: DcrSheetOptions) {
  const prepared = sources.map((s) => prepareDcrSeries(s.canonicalRows, options.trimInitialRest));
  const xMode = chooseDcrXMode(sources.map((s, i) => axisSource(s, prepared[i])), options.xMode, options.metricKey);
  const labels = new LabelCounter();
  const tv: ColumnSeries[] = [];
  const dcr: ColumnSeries[] = [];
  sources.forEach((s, i) => {
    const label = labels.next(s.fileName.trim() || s.sourceId.trim() || 'sample');
    const series = prepared[i];
    tv.push({
      columns: [`${label} | Time / min`, `${label} | Voltage / V`],
      values: [series.rows.map((r) => (r.elapsedTimeS - series.originTimeS) / 60), series.rows.map((r) => r.voltageV ?? null)],
    });
    const fp = dcrFilePoints(s, series, { xMode, metricKey: options.metricKey ?? s.dcrMetricKey, yMode: options.yMode });
    const pair = (name: string, pts: DcrFilePoint[]) => ({ columns: [`${name} | ${fp.xHeaderBase}`, `${name} | ${fp.yHeaderBase}`], values: [pts.map((p) => p.x ?? null), pts.map((p) => p.y ?? null)] });
    if (fp.hasBidirectional) {
      dcr.push(pair(`${label} (DChg)`, fp.points.filter((p) => p.polarity === 'discharge')));
      dcr.push(pair(`${label} (Regen Chg)`, fp.points.filter((p) => p.polarity === 'charge')));
    } else dcr.push(pair(label, fp.points));
  });
  return { xMode, timeVoltage: mergeColumns(tv), timeDcr: mergeColumns(dcr) };
}
