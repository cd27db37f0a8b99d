// Test support: small Neware-style exports of a known test program. Every step is sampled every
// 5 minutes on a grid that puts a step's first record at the instant the previous step ended,
// currents are constant or fall linearly (so trapezoids are exact), and the capacity counter
// restarts at every step, as the vendor's does. The steps' and cycles' capacities follow by hand:
// a 12 mA step of 60 minutes holds 12 mAh; a CV step falling from 12 mA to 2 mA over 30 minutes
// holds (12 + 2) / 2 × 0.5 h = 3.5 mAh.

export type StepName = 'CC_Chg' | 'CV_Chg' | 'CC_DChg' | 'Rest';

export interface StepSpec {
  name: StepName;
  minutes: number;
  /** Current magnitude at the step start and end, mA (a rest has 0). */
  fromMa: number;
  toMa?: number;
}

export interface RecordRow {
  recordId: number;
  cycle: number;
  stepId: number;
  name: StepName;
  stepTimeS: number;
  totalTimeS: number;
  voltageV: number;
  /** Signed: negative while discharging. */
  currentMa: number;
  /** Charge passed since the step start, mAh (the vendor's per-step counter). */
  stepCapacityMah: number;
}

export interface ExportedStep {
  cycle: number;
  stepId: number;
  name: StepName;
  records: RecordRow[];
}

const SAMPLE_S = 300;

/** The records of a program: cycles of steps, step ids counted through the whole test. */
export function runProgram(cycles: readonly (readonly StepSpec[])[]): ExportedStep[] {
  const steps: ExportedStep[] = [];
  let total = 0;
  let recordId = 0;
  let stepId = 0;
  let voltage = 3.6;
  cycles.forEach((specs, c) => {
    for (const spec of specs) {
      stepId += 1;
      const records: RecordRow[] = [];
      const duration = spec.minutes * 60;
      const from = spec.fromMa;
      const to = spec.toMa ?? spec.fromMa;
      const sign = spec.name === 'CC_DChg' ? -1 : 1;
      for (let t = 0; t <= duration; t += SAMPLE_S) {
        const current = spec.name === 'Rest' ? 0 : from + ((to - from) * t) / duration;
        // Trapezoid of a linear current from the step start: exact.
        const q = spec.name === 'Rest' ? 0 : ((from + current) / 2) * (t / 3600);
        // The voltage rises 10 mV per record from 3.6 V while charging at constant current, holds
        // 4.2 V on the CV step and falls 10 mV per record from 4.1 V while discharging.
        if (spec.name === 'CC_Chg') voltage = t === 0 ? 3.6 : voltage + 0.01;
        else if (spec.name === 'CV_Chg') voltage = 4.2;
        else if (spec.name === 'CC_DChg') voltage = t === 0 ? 4.1 : voltage - 0.01;
        recordId += 1;
        records.push({
          recordId,
          cycle: c + 1,
          stepId,
          name: spec.name,
          stepTimeS: t,
          totalTimeS: total + t,
          voltageV: Math.round(voltage * 1e4) / 1e4,
          currentMa: sign * current,
          stepCapacityMah: q,
        });
      }
      total += duration;
      steps.push({ cycle: c + 1, stepId, name: spec.name, records });
    }
  });
  return steps;
}

/** Seconds as h:mm:ss. */
export function clock(seconds: number): string {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = seconds % 60;
  return `${h}:${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}`;
}

const num = (x: number) => String(Number(x.toFixed(6)));
const stepCapacity = (s: ExportedStep) => s.records[s.records.length - 1].stepCapacityMah;
const isCharge = (n: StepName) => n === 'CC_Chg' || n === 'CV_Chg';

/**
 * The vendor's nested ("regular") export: a cycle header, a step header indented by one empty
 * cell and a record header indented by two, then cycle, step and record rows interleaved.
 */
export function nestedExport(steps: readonly ExportedStep[], options: { wideSteps?: boolean } = {}): string {
  // Wide step rows also carry the step's start voltage and current, so that their header alone
  // would pass for a table header.
  const wide = options.wideSteps === true;
  const lines = [
    'Cycle ID,Cap_Chg(mAh),Cap_DChg(mAh),Charge/Discharge Efficiency(%),Engy_Chg(mWh),Engy_DChg(mWh)',
    ',Step ID,Step Name,Step Time,Capacity(mAh),Energy(mWh)' + (wide ? ',Start Voltage(V),Start Current(mA)' : ''),
    ',,Record ID,Time,Voltage(V),Current(mA),Capacity(mAh),Energy(mWh),Realtime',
  ];
  const cycles = [...new Set(steps.map((s) => s.cycle))];
  for (const c of cycles) {
    const own = steps.filter((s) => s.cycle === c);
    const chg = own.filter((s) => isCharge(s.name)).reduce((a, s) => a + stepCapacity(s), 0);
    const dchg = own.filter((s) => s.name === 'CC_DChg').reduce((a, s) => a + stepCapacity(s), 0);
    lines.push(`${c},${num(chg)},${num(dchg)},${num(chg > 0 ? (dchg / chg) * 100 : 0)},${num(chg * 3.9)},${num(dchg * 3.7)}`);
    for (const s of own) {
      const last = s.records[s.records.length - 1];
      const first = s.records[0];
      const extra = wide ? `,${num(first.voltageV)},${num(first.currentMa)}` : '';
      lines.push(`,${s.stepId},${s.name},${clock(last.stepTimeS)},${num(stepCapacity(s))},${num(stepCapacity(s) * 3.8)}${extra}`);
      for (const r of s.records) {
        const stamp = new Date(Date.UTC(2024, 0, 1, 8) + r.totalTimeS * 1000).toISOString().replace('T', ' ').slice(0, 19);
        lines.push(`,,${r.recordId},${clock(r.stepTimeS)},${num(r.voltageV)},${num(r.currentMa)},${num(r.stepCapacityMah)},${num(r.stepCapacityMah * r.voltageV)},${stamp}`);
      }
    }
  }
  return lines.join('\r\n') + '\r\n';
}

/**
 * The vendor's flat export: one row per record. `time` says which time columns it carries:
 * only "Time" (the time within the step), or "Time" beside "Cumulative Time".
 */
export function flatExport(steps: readonly ExportedStep[], time: 'step_only' | 'step_and_cumulative'): string {
  const head = ['Cycle Index', 'Step Index', 'Step Type', 'Time', ...(time === 'step_and_cumulative' ? ['Cumulative Time'] : []), 'Voltage(V)', 'Current(mA)', 'Capacity(mAh)'];
  const lines = [head.join(',')];
  for (const s of steps) {
    for (const r of s.records) {
      const cells = [r.cycle, r.stepId, r.name, clock(r.stepTimeS), ...(time === 'step_and_cumulative' ? [clock(r.totalTimeS)] : []), num(r.voltageV), num(r.currentMa), num(r.stepCapacityMah)];
      lines.push(cells.join(','));
    }
  }
  return lines.join('\n') + '\n';
}

/** Three cycles of a 12 mA CC charge (60, 55, 50 min), a CV step from 12 to 2 mA over 30 min,
 *  a rest, a 12 mA CC discharge (75, 70, 65 min) and a rest. By hand: charge 15.5, 14.5 and
 *  13.5 mAh; discharge 15, 14 and 13 mAh. */
export function threeCcCvCycles(): ExportedStep[] {
  return runProgram(
    [0, 1, 2].map((k) => [
      { name: 'CC_Chg', minutes: 60 - 5 * k, fromMa: 12 },
      { name: 'CV_Chg', minutes: 30, fromMa: 12, toMa: 2 },
      { name: 'Rest', minutes: 10, fromMa: 0 },
      { name: 'CC_DChg', minutes: 75 - 5 * k, fromMa: 12 },
      { name: 'Rest', minutes: 10, fromMa: 0 },
    ]),
  );
}
