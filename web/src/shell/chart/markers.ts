// Marker colours and names by result state, and the series colours of the trend charts: points
// carry `valid`, `review` or `rejected` (anything else is a plain point) and are coloured by that
// state unless a chart asks for series colours.

/** Marker colours by state; review points take the caution colour. */
export const STATE_MARKER_COLORS: Readonly<Record<string, string>> = {
  valid: '#65b98b',
  review: '#d5a755',
  rejected: '#dc7373',
};
export const PLAIN_MARKER_COLOR = '#77838c';

/** The marker colour of a point state. */
export function stateMarkerColor(state: string | null | undefined): string {
  return STATE_MARKER_COLORS[state ?? ''] ?? PLAIN_MARKER_COLOR;
}

/**
 * A marker's fill. By state (the default), a point with a verdict takes its state colour and any
 * other point its series colour, so the files of a chart stay apart; by series, every point takes its
 * series colour.
 */
export function markerFill(mode: 'state' | 'series' | undefined, seriesColor: string, state: string | null | undefined): string {
  if ((mode ?? 'state') === 'series') return seriesColor;
  return STATE_MARKER_COLORS[state ?? ''] ?? seriesColor;
}

/** Chinese names of the point states, used in the markers' accessible names. */
export const STATE_WORDS: Readonly<Record<string, string>> = {
  valid: '通过',
  review: '需复核',
  rejected: '已拒绝',
};

/** The Chinese word of a point state; a point without a verdict is "常规". */
export function stateWord(state: string | null | undefined): string {
  return STATE_WORDS[state ?? ''] ?? '常规';
}

/** Colours of the trend charts' series that bring none of their own, in order (cycling). */
export const TREND_SERIES_COLORS = ['#43b5c5', '#d5a755', '#8bbd9a', '#b29ee8', '#d98282'] as const;

export function trendSeriesColor(index: number): string {
  const n = TREND_SERIES_COLORS.length;
  return TREND_SERIES_COLORS[((Math.trunc(index) % n) + n) % n];
}
