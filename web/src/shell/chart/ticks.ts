// Axis ticks as data: nice linear ticks, logarithmic axes at whole decades with unlabelled minor
// ticks, and linear ticks whose formatted labels all differ (a step too fine for the formatter,
// such as minutes with no decimals, grows until adjacent labels read differently).
import { linearTicks, niceTickStep, ticksAtStep } from '../chartHelpers';

export { equalAspectTickStep, linearTicks, logDecadeTicks, niceTickStep, ticksAtStep } from '../chartHelpers';

/** Ticks of a log10 axis, in log10 units: labelled whole decades and unlabelled minor positions. */
export interface LogTicks {
  major: number[];
  minor: number[];
}

/**
 * The whole decades in [lo, hi] (log10 units), thinned to at most `maxMajor` labelled ones at one
 * even stride (a thinned decade becomes a minor tick): the labelled decades include both ends when
 * the stride allows it, else 10⁰ and the other multiples of the stride. Minor ticks at 2…9 × 10ⁿ
 * inside the range. An invalid range gives no ticks.
 */
export function logAxisTicks(lo: number, hi: number, maxMajor = 6): LogTicks {
  if (!Number.isFinite(lo) || !Number.isFinite(hi) || hi <= lo) return { major: [], minor: [] };
  const first = Math.ceil(lo - 1e-9);
  const last = Math.floor(hi + 1e-9);
  const decades: number[] = [];
  for (let d = first; d <= last; d++) decades.push(d + 0);
  const span = last - first;
  let stride = Math.max(1, Math.ceil(decades.length / Math.max(1, maxMajor)));
  // One step further still labels no more decades than allowed; take it when it reaches both ends.
  if (span % stride !== 0 && span % (stride + 1) === 0) stride += 1;
  const mod = (a: number, m: number) => ((a % m) + m) % m;
  const offset = span % stride === 0 ? mod(first, stride) : 0;
  const major = decades.filter((d) => mod(d - offset, stride) === 0);
  const minor = decades.filter((d) => !major.includes(d));
  for (let d = Math.floor(lo); d <= Math.ceil(hi); d++) {
    for (let k = 2; k <= 9; k++) {
      const v = d + Math.log10(k);
      if (v >= lo - 1e-9 && v <= hi + 1e-9) minor.push(v);
    }
  }
  minor.sort((a, b) => a - b);
  return { major, minor };
}

const LADDER = [1, 2, 5];

/** The next step of the 1-2-5 ladder above `step`. */
export function nextNiceStep(step: number): number {
  const m = 10 ** Math.floor(Math.log10(step) + 1e-9);
  const f = step / m;
  for (const k of LADDER) if (k > f + 1e-9) return k * m;
  return 10 * m;
}

/** The step of the 1-2-5 ladder below `step`. */
export function previousNiceStep(step: number): number {
  const m = 10 ** Math.floor(Math.log10(step) + 1e-9);
  const f = step / m;
  for (const k of [5, 2, 1]) if (k < f - 1e-9) return k * m;
  return 0.5 * m;
}

/** How many multiples of `step` lie in [lo, hi]. */
function countInside(lo: number, hi: number, step: number): number {
  return Math.floor(hi / step + 1e-9) - Math.ceil(lo / step - 1e-9) + 1;
}

export interface LabelledTicks {
  ticks: number[];
  labels: string[];
  step: number;
}

/**
 * Nice ticks over [lo, hi] labelled by `format` (which may use the step to choose its decimals),
 * with the step raised along the 1-2-5 ladder until no two adjacent labels read the same. Only
 * ticks inside the range are kept.
 */
export function distinctTicks(lo: number, hi: number, format: (value: number, step: number) => string, target = 5): LabelledTicks {
  if (!Number.isFinite(lo) || !Number.isFinite(hi) || hi <= lo) {
    const ticks = linearTicks(lo, hi, target);
    return { ticks, labels: ticks.map((t) => format(t, 1)), step: 1 };
  }
  let step = niceTickStep(hi - lo, target);
  // At least two ticks inside the range: a step too coarse for it goes down the ladder.
  for (let round = 0; round < 6 && countInside(lo, hi, step) < 2; round++) step = previousNiceStep(step);
  for (let round = 0; round < 12; round++) {
    const ticks = ticksAtStep(lo, hi, step).filter((t) => t >= lo - step * 1e-6 && t <= hi + step * 1e-6);
    const labels = ticks.map((t) => format(t, step));
    const repeats = labels.some((l, i) => i > 0 && l === labels[i - 1]);
    if (!repeats) return { ticks, labels, step };
    if (ticks.length <= 2) return withoutRepeats(ticks, labels, step);
    step = nextNiceStep(step);
  }
  const ticks = [lo, hi];
  return withoutRepeats(ticks, ticks.map((t) => format(t, hi - lo)), hi - lo);
}

/** Keeps the first of adjacent ticks whose labels read the same. */
function withoutRepeats(ticks: number[], labels: string[], step: number): LabelledTicks {
  const keep = labels.map((l, i) => i === 0 || l !== labels[i - 1]);
  return { ticks: ticks.filter((_, i) => keep[i]), labels: labels.filter((_, i) => keep[i]), step };
}
