// A recorder of the numbers each chart draws, for checking that a change of drawing code leaves
// the plotted data alone. Inactive unless a page installs `window.__NEROVIX_CHART_PROBE__` (the
// end-to-end chart tour does); then every chart that draws adds the data-space series it plots.

export interface ProbedSeries {
  name: string;
  x: readonly (number | null)[];
  y: readonly (number | null)[];
}

type ProbeStore = Record<string, string[]>;

declare global {
  interface Window {
    __NEROVIX_CHART_PROBE__?: ProbeStore;
  }
}

const toList = (values: ArrayLike<number | null | undefined>): (number | null)[] =>
  Array.from(values, (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null));

/** Records the series of one chart (by its title) when a probe is installed; otherwise nothing. */
export function probeChartSeries(
  chart: string,
  series: () => readonly { name: string; x: ArrayLike<number | null | undefined>; y: ArrayLike<number | null | undefined> }[],
): void {
  if (typeof window === 'undefined') return;
  const store = window.__NEROVIX_CHART_PROBE__;
  if (!store) return;
  const text = JSON.stringify(series().map((s) => ({ name: s.name, x: toList(s.x), y: toList(s.y) })));
  const list = (store[chart] ??= []);
  if (!list.includes(text)) list.push(text);
}
