// Axis helpers of the single-pulse diagnostic plots: nice ticks, tick labels, padded ranges and the
// spreading of reference-line labels so that close potentials stay readable.

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

export interface NiceTicks {
  ticks: number[];
  step: number;
}

function ticksFor(a: number, b: number, s: number): number[] {
  const lo = Math.ceil((a - 1e-9 * s) / s);
  const hi = Math.floor((b + 1e-9 * s) / s);
  const out: number[] = [];
  for (let k = lo; k <= hi; k++) {
    const v = k * s;
    out.push(Math.abs(v) < 1e-9 * s ? 0 : Number(v.toPrecision(12)));
  }
  return out;
}

/**
 * Ticks of a…b near `target` in number: steps 1, 2, 5 and 2.5 × 10^k around the raw step, 3 to 8
 * ticks allowed, 4 to 6 preferred, the count closest to the target winning (ties: smaller exponent).
 */
export function niceTicks(a: number, b: number, target = 5): NiceTicks {
  if (!finite(a) || !finite(b) || b <= a) return { ticks: [finite(a) ? a : 0], step: 1 };
  const raw = (b - a) / Math.max(2, target - 1);
  const m = Math.floor(Math.log10(raw));
  const candidates: { s: number; k: number; ticks: number[] }[] = [];
  for (let k = m - 1; k <= m + 1; k++) {
    for (const f of [1, 2, 5, 2.5]) {
      const s = f * 10 ** k;
      const ticks = ticksFor(a, b, s);
      if (ticks.length >= 3 && ticks.length <= 8) candidates.push({ s, k, ticks });
    }
  }
  const preferred = candidates.filter((c) => c.ticks.length >= 4 && c.ticks.length <= 6);
  const pool = preferred.length ? preferred : candidates;
  let best: (typeof candidates)[number] | null = null;
  for (const c of pool) {
    if (!best) best = c;
    else {
      const dc = Math.abs(c.ticks.length - target);
      const db = Math.abs(best.ticks.length - target);
      if (dc < db || (dc === db && c.k < best.k)) best = c;
    }
  }
  if (!best) {
    const step = (b - a) / 4;
    return { ticks: [0, 1, 2, 3, 4].map((i) => a + i * step), step };
  }
  return { ticks: best.ticks, step: best.s };
}

/** The fewest decimals within [min, max] that make the step whole (within 10⁻⁶); max when none does. */
export function tickDecimals(step: number, min: number, max: number): number {
  for (let d = min; d <= max; d++) {
    const scaled = step * 10 ** d;
    if (Math.abs(scaled - Math.round(scaled)) <= 1e-6) return d;
  }
  return max;
}

/** A tick label: fixed decimals, the minus sign U+2212, zero without a sign. */
export function formatTick(value: number, decimals: number): string {
  const text = value.toFixed(decimals);
  if (Number(text) === 0) return text.replace('-', '');
  return text.replace('-', '−');
}

/** The values' range padded by the fraction each side; a constant v by max(|v|·fraction, 0.001); none → 0…1. */
export function paddedRange(values: readonly (number | null | undefined)[], fraction: number): [number, number] {
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of values) {
    if (!finite(v)) continue;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  if (lo === Infinity) return [0, 1];
  const pad = hi === lo ? Math.max(Math.abs(lo) * fraction, 0.001) : (hi - lo) * fraction;
  return [lo - pad, hi + pad];
}

/**
 * Positions of labels (by raw position) kept `spacing` apart within lo…hi: labels that would
 * overlap form a cluster centred on their mean raw position; clusters merge until none overlap.
 * Returns the positions in the input order.
 */
export function spreadLabels(raw: readonly number[], lo: number, hi: number, spacing: number): number[] {
  const order = raw.map((y, i) => ({ y, i })).sort((p, q) => p.y - q.y || p.i - q.i);
  type Cluster = { members: { y: number; i: number }[]; start: number };
  const place = (members: Cluster['members']): Cluster => {
    const k = members.length;
    const mean = members.reduce((s, m) => s + m.y, 0) / k;
    const maxStart = hi - (k - 1) * spacing;
    const start = Math.min(Math.max(mean - ((k - 1) * spacing) / 2, lo), Math.max(lo, maxStart));
    return { members, start };
  };
  const stack: Cluster[] = [];
  for (const item of order) {
    let next = place([item]);
    while (stack.length) {
      const prev = stack[stack.length - 1];
      const prevLast = prev.start + (prev.members.length - 1) * spacing;
      if (prevLast + spacing > next.start) {
        stack.pop();
        next = place([...prev.members, ...next.members]);
      } else break;
    }
    stack.push(next);
  }
  const out = new Array<number>(raw.length);
  for (const c of stack) c.members.forEach((m, j) => (out[m.i] = c.start + j * spacing));
  return out;
}
