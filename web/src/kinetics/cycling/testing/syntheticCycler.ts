// Synthetic cycler tables with known charge per branch: each cycle is a CC charge, a CV hold with
// a linearly decaying current (so trapezoids are exact), a rest, a CC discharge and a rest.
// Capacity counters are written in one of the vendor conventions; the truth is analytic.

export type CounterStyle = 'none' | 'cumulative' | 'per_cycle' | 'per_step';

export interface SyntheticRow {
  cycle: number;
  step: number;
  stepType: string;
  totalTimeS: number;
  stepTimeS: number;
  voltageV: number;
  currentMa: number;
  /** True charge passed since the branch start (mAh); null on rest rows. */
  branchQ: number | null;
  phase: 'charge' | 'discharge' | 'rest';
  /** True charge passed since the step start (mAh). */
  stepQ: number;
}

export interface SyntheticCycler {
  rows: SyntheticRow[];
  /** Per branch (in time order) the true capacity of every active sample. */
  branchTruth: number[][];
  branchPolarity: ('charge' | 'discharge')[];
}

const DT = 30;
const CC_POINTS = 21;
const CV_POINTS = 10;
const REST_POINTS = 5;

export function makeSyntheticCycler(cycles = 3, options: { dischargeFirst?: boolean } = {}): SyntheticCycler {
  const rows: SyntheticRow[] = [];
  const branchTruth: number[][] = [];
  const branchPolarity: ('charge' | 'discharge')[] = [];
  let t = 0;
  const rest = (cycle: number, step: number) => {
    for (let k = 1; k <= REST_POINTS; k++) {
      t += DT;
      rows.push({ cycle, step, stepType: 'Rest', totalTimeS: t, stepTimeS: (k - 1) * DT, voltageV: 3.7, currentMa: 0, branchQ: null, phase: 'rest', stepQ: 0 });
    }
  };
  const charge = (cycle: number, step: number) => {
    const i0 = 1 + 0.1 * cycle;
    const truth: number[] = [];
    t += DT;
    for (let k = 0; k < CC_POINTS; k++) {
      const st = k * DT;
      const q = (i0 * st) / 3600;
      truth.push(q);
      rows.push({ cycle, step, stepType: 'CC Chg', totalTimeS: t + st, stepTimeS: st, voltageV: 3.5 + 0.03 * k, currentMa: i0, branchQ: q, phase: 'charge', stepQ: q });
    }
    t += (CC_POINTS - 1) * DT;
    const qcc = truth[truth.length - 1];
    const slope = (0.08 * i0) / DT;
    for (let k = 0; k < CV_POINTS; k++) {
      const st = k * DT;
      const sq = (i0 * st - (slope * st * st) / 2) / 3600;
      truth.push(qcc + sq);
      rows.push({ cycle, step: step + 1, stepType: 'CV Chg', totalTimeS: t + st, stepTimeS: st, voltageV: 4.2, currentMa: i0 - slope * st, branchQ: qcc + sq, phase: 'charge', stepQ: sq });
    }
    t += (CV_POINTS - 1) * DT;
    branchTruth.push(truth);
    branchPolarity.push('charge');
  };
  const discharge = (cycle: number, step: number) => {
    const i0 = 0.95 * (1 + 0.1 * cycle);
    const truth: number[] = [];
    t += DT;
    for (let k = 0; k < CC_POINTS; k++) {
      const st = k * DT;
      const q = (i0 * st) / 3600;
      truth.push(q);
      rows.push({ cycle, step, stepType: 'CC DChg', totalTimeS: t + st, stepTimeS: st, voltageV: 4.1 - 0.03 * k, currentMa: -i0, branchQ: q, phase: 'discharge', stepQ: q });
    }
    t += (CC_POINTS - 1) * DT;
    branchTruth.push(truth);
    branchPolarity.push('discharge');
  };
  for (let c = 1; c <= cycles; c++) {
    if (options.dischargeFirst) {
      discharge(c, 1);
      rest(c, 2);
      charge(c, 3);
      rest(c, 5);
    } else {
      charge(c, 1);
      rest(c, 3);
      discharge(c, 4);
      rest(c, 5);
    }
  }
  return { rows, branchTruth, branchPolarity };
}

/** Charge and discharge counter values of every row in the given vendor convention. */
export function counters(rows: readonly SyntheticRow[], style: CounterStyle): [number, number][] {
  let cumChg = 0;
  let cumDchg = 0;
  let chg = 0;
  let dchg = 0;
  let prevCycle = -1;
  let baseChg = 0;
  let baseDchg = 0;
  let prevStep = -1;
  return rows.map((r) => {
    if (style === 'per_cycle' && r.cycle !== prevCycle) {
      chg = 0;
      dchg = 0;
    }
    if (r.step !== prevStep || r.cycle !== prevCycle) {
      baseChg = cumChg;
      baseDchg = cumDchg;
    }
    prevCycle = r.cycle;
    prevStep = r.step;
    if (r.phase === 'charge') {
      cumChg = baseChg + r.stepQ;
      if (style === 'per_cycle') chg = r.branchQ as number;
    }
    if (r.phase === 'discharge') {
      cumDchg = baseDchg + r.stepQ;
      if (style === 'per_cycle') dchg = r.branchQ as number;
    }
    if (style === 'cumulative') return [cumChg, cumDchg];
    if (style === 'per_cycle') return [chg, dchg];
    if (style === 'per_step') {
      return [r.phase === 'charge' ? r.stepQ : 0, r.phase === 'discharge' ? r.stepQ : 0];
    }
    return [0, 0];
  });
}

export function syntheticCsv(s: SyntheticCycler, style: CounterStyle, options: { cycleColumn?: boolean } = {}): string {
  const withCycle = options.cycleColumn ?? true;
  const cols = [
    ...(withCycle ? ['Cycle'] : []),
    'Step', 'Step Type', 'Total Time(s)', 'Step Time(s)', 'Voltage(V)', 'Current(mA)',
    ...(style === 'none' ? [] : ['Charge Capacity(mAh)', 'Discharge Capacity(mAh)']),
  ];
  const q = counters(s.rows, style);
  const lines = [cols.join(',')];
  s.rows.forEach((r, i) => {
    const cells: (string | number)[] = [
      ...(withCycle ? [r.cycle] : []),
      r.step, r.stepType, r.totalTimeS, r.stepTimeS, r.voltageV, r.currentMa,
      ...(style === 'none' ? [] : [q[i][0], q[i][1]]),
    ];
    lines.push(cells.map(String).join(','));
  });
  return lines.join('\r\n') + '\r\n';
}
