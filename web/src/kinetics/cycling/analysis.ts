// Cycling analysis: per-cycle capacities, efficiencies, mid-point voltages and C-rates,
// retention against a chosen baseline, rate stages with recovery, voltage profiles of the overlay
// cycles and their ICA/DVA curves with peaks and peak shifts. A pure function of the dataset.
import { compensatedMean, selectMedian } from '../../shell/statistics';
import { assignPeakShifts, ccEndIndex, computeIcaDva } from './icaDva';
import type {
  CeConvention,
  CycleQcFlag,
  CycleRow,
  CyclingAnalysis,
  CyclingAnalysisConfig,
  CyclingBranch,
  CyclingDataset,
  CyclingPolarity,
  IcaDvaCurve,
  RateStage,
  VoltageProfile,
} from './types';

const MILESTONES = [1, 2, 5, 10, 20, 50, 100, 200, 500];

/** At most 8 cycles to overlay: all of 6 or fewer, else first, milestones and last. */
export function pickOverlayCycles(cycles: readonly number[]): number[] {
  const list = [...new Set(cycles)].sort((a, b) => a - b);
  const n = list.length;
  if (n <= 6) return list;
  const chosen = new Set<number>([list[0]]);
  for (const m of MILESTONES) if (list.includes(m)) chosen.add(m);
  chosen.add(list[n - 1]);
  if (chosen.size < 4) {
    const d = Math.min(5, n - 1);
    for (let k = 0; k <= 5; k++) chosen.add(list[Math.min(n - 1, Math.round((k * (n - 1)) / d))]);
  }
  return [...chosen].sort((a, b) => a - b).slice(0, 8);
}

export function defaultCyclingAnalysisConfig(dataset: CyclingDataset): CyclingAnalysisConfig {
  const mass = dataset.metadata?.activeMassMg;
  return {
    activeMassMg: typeof mass === 'number' && Number.isFinite(mass) && mass > 0 ? mass : null,
    nominalOneCMa: null,
    retentionBaselineMode: 'cycle_1',
    customBaselineCycle: dataset.cycleNumbers.length > 0 ? dataset.cycleNumbers[0] : 1,
    ceConvention: 'dchg_over_chg',
    selectedOverlayCycles: pickOverlayCycles(dataset.cycleNumbers),
    icaBinMv: 4,
    dvaBinMah: null,
    sgWindow: 9,
    icaMagnitudeMode: false,
    peakProminenceRatio: 0.04,
    excludedCycles: [],
  };
}

export function resolveCyclingConfig(
  dataset: CyclingDataset,
  overrides?: Partial<CyclingAnalysisConfig> | null,
): CyclingAnalysisConfig {
  const config = defaultCyclingAnalysisConfig(dataset);
  if (overrides) {
    for (const [key, value] of Object.entries(overrides)) {
      if (value !== undefined) (config as unknown as Record<string, unknown>)[key] = value;
    }
  }
  return config;
}

// ---- merging and one side of a cycle ------------------------------------------------------

export interface MergedBranch {
  timeS: number[];
  voltageV: number[];
  currentMa: number[];
  capacityMah: number[];
  stepIndices: number[];
  hasCvHoldTail: boolean;
  cvTailStartIndex: number | null;
  cvTailStartIsExclusive: boolean;
  hadTimeGap: boolean;
}

/** The branches of one polarity of one cycle as one, capacities stacked. */
export function mergeCycleBranches(branches: readonly CyclingBranch[]): MergedBranch | null {
  if (branches.length === 0) return null;
  if (branches.length === 1) return branches[0];
  const m: MergedBranch = {
    timeS: [],
    voltageV: [],
    currentMa: [],
    capacityMah: [],
    stepIndices: [],
    hasCvHoldTail: false,
    cvTailStartIndex: null,
    cvTailStartIsExclusive: true,
    hadTimeGap: false,
  };
  let offset = 0;
  let running = 0;
  let samplesBefore = 0;
  branches.forEach((b, k) => {
    for (let i = 0; i < b.timeS.length; i++) {
      m.timeS.push(b.timeS[i]);
      m.voltageV.push(b.voltageV[i]);
      m.currentMa.push(b.currentMa[i]);
      const c = offset + Math.max(0, b.capacityMah[i]);
      if (c > running) running = c;
      m.capacityMah.push(running);
    }
    offset = running;
    for (const s of b.stepIndices) if (!m.stepIndices.includes(s)) m.stepIndices.push(s);
    if (b.hadTimeGap) m.hadTimeGap = true;
    if (k === branches.length - 1) {
      m.hasCvHoldTail = b.hasCvHoldTail;
      m.cvTailStartIndex = b.cvTailStartIndex === null ? null : b.cvTailStartIndex + samplesBefore;
      m.cvTailStartIsExclusive = b.cvTailStartIsExclusive;
    }
    samplesBefore += b.timeS.length;
  });
  return m;
}

/** Energy (mWh) of a branch: V·dQ over every rise of the running maximum capacity. */
export function branchEnergyMwh(voltageV: readonly number[], capacityMah: readonly number[]): number {
  const n = Math.min(voltageV.length, capacityMah.length);
  if (n === 0) return 0;
  let e = capacityMah[0] > 0 ? voltageV[0] * capacityMah[0] : 0;
  let runMax = capacityMah[0];
  for (let i = 1; i < n; i++) {
    if (capacityMah[i] > runMax) {
      e += 0.5 * (voltageV[i] + voltageV[i - 1]) * (capacityMah[i] - runMax);
      runMax = capacityMah[i];
    }
  }
  return e;
}

export interface CycleSide {
  capacityMah: number | null;
  energyMwh: number | null;
  vMidV: number | null;
  meanCurrentMa: number | null;
  medianCurrentMa: number | null;
}

const NONE_SIDE: CycleSide = { capacityMah: null, energyMwh: null, vMidV: null, meanCurrentMa: null, medianCurrentMa: null };

export function summarizeCycleSide(merged: MergedBranch | null, parts: readonly MergedBranch[]): CycleSide {
  if (merged === null || merged.capacityMah.length === 0) return NONE_SIDE;
  const Q = merged.capacityMah;
  const V = merged.voltageV;
  const n = Q.length;
  const q = Math.max(Math.max(Q[0], 0), Q[n - 1]);
  let energy = 0;
  for (const p of parts.length > 0 ? parts : [merged]) energy += branchEnergyMwh(p.voltageV, p.capacityMah);
  let vMid: number;
  if (q <= 1e-12) vMid = V[Math.floor(n / 2)];
  else if (q / 2 <= Q[0]) vMid = V[0];
  else {
    vMid = V[n - 1];
    for (let i = 1; i < n; i++) {
      if (Q[i] >= q / 2) {
        const span = Q[i] - Q[i - 1];
        vMid = span > 0 ? V[i - 1] + ((q / 2 - Q[i - 1]) / span) * (V[i] - V[i - 1]) : V[i];
        break;
      }
    }
  }
  const end = ccEndIndex(merged) ?? n;
  const pick = (to: number) => {
    const out: number[] = [];
    for (let i = 0; i < to; i++) {
      const a = Math.abs(merged.currentMa[i]);
      if (a > 1e-9) out.push(a);
    }
    return out;
  };
  let currents = pick(end);
  if (currents.length === 0) currents = pick(n);
  return {
    capacityMah: q,
    energyMwh: energy,
    vMidV: vMid,
    meanCurrentMa: currents.length === 0 ? null : compensatedMean(currents),
    medianCurrentMa: currents.length === 0 ? null : selectMedian(currents),
  };
}

// ---- rate stages ---------------------------------------------------------------------------

const STANDARD_RATES = [0.05, 0.1, 0.2, 0.25, 0.33, 0.5, 1, 1.5, 2, 3, 4, 5, 8, 10, 15, 20];

export function cRateLabel(cRate: number | null, currentMa: number): string {
  if (cRate !== null && Number.isFinite(cRate) && cRate > 0) {
    for (const s of STANDARD_RATES) if (Math.abs(cRate - s) <= 0.045 * s) return `${s}C`;
    return `${Number(cRate.toPrecision(2))}C`;
  }
  return `${Number(currentMa.toPrecision(3))} mA`;
}

const mean = (xs: readonly number[]) => (xs.length === 0 ? null : compensatedMean(xs));

function sampleStd(xs: readonly number[]): number | null {
  if (xs.length < 2) return null;
  const m = compensatedMean(xs);
  let s = 0;
  for (const x of xs) s += (x - m) ** 2;
  return Math.sqrt(s / (xs.length - 1));
}

export function buildRateStages(
  rows: readonly CycleRow[],
  primary: CyclingPolarity,
  oneCMa: number | null,
  massFactor: number | null,
): RateStage[] {
  const capOf = (r: CycleRow) => (primary === 'discharge' ? r.qDischargeMah : r.qChargeMah) as number;
  const eligible = rows.filter(
    (r) => !r.isPartialCycle && (capOf(r) ?? 0) > 0 && r.medianActiveCurrentMa !== null && r.medianActiveCurrentMa > 0,
  );
  const groups: CycleRow[][] = [];
  for (const r of eligible) {
    const g = groups[groups.length - 1];
    if (g !== undefined) {
      const med = selectMedian(g.map((x) => x.medianActiveCurrentMa as number));
      if (Math.abs((r.medianActiveCurrentMa as number) - med) / med <= 0.08) {
        g.push(r);
        continue;
      }
    }
    groups.push([r]);
  }
  if (groups.length === 0) return [];
  const medians = groups.map((g) => selectMedian(g.map((x) => x.medianActiveCurrentMa as number)));
  const i1 = medians[0];
  const c1 = compensatedMean(groups[0].map(capOf));
  let mark = -1;
  for (let k = 1; k < groups.length; k++) {
    if (Math.abs(medians[k] - i1) / i1 > 0.12) {
      mark = k;
      break;
    }
  }
  return groups.map((g, k) => {
    const caps = g.map(capOf);
    const meanCap = compensatedMean(caps);
    const cRate = oneCMa !== null ? medians[k] / oneCMa : null;
    const chargeCaps = g.map((r) => r.qChargeMah).filter((x): x is number => x !== null && x > 0);
    const ces = g.map((r) => r.coulombicEfficiencyPct).filter((x): x is number => x !== null && Number.isFinite(x));
    const retention = c1 > 0 ? (meanCap / c1) * 100 : null;
    const meanCharge = mean(chargeCaps);
    const std = sampleStd(caps);
    return {
      stageNumber: k + 1,
      startCycle: g[0].cycleNumber,
      endCycle: g[g.length - 1].cycleNumber,
      cycleCount: g.length,
      medianCurrentMa: medians[k],
      cRateApprox: cRate,
      cRateLabel: cRateLabel(cRate, medians[k]),
      meanCapacityMah: meanCap,
      stdCapacityMah: std,
      meanSpecificCapacityMahPerG: massFactor === null ? null : meanCap * massFactor,
      stdSpecificCapacityMahPerG: massFactor === null || std === null ? null : std * massFactor,
      meanChargeCapacityMah: meanCharge,
      meanChargeSpecificCapacityMahPerG: massFactor === null || meanCharge === null ? null : meanCharge * massFactor,
      meanCePct: mean(ces),
      retentionVsStage1Pct: retention,
      recoveryVsInitialLowRatePct:
        mark >= 0 && k > mark && Math.abs(medians[k] - i1) / i1 <= 0.1 ? retention : null,
    };
  });
}

// ---- the analysis ----------------------------------------------------------------------------

const MASS_WARNING = '未提供有效活性物质质量 (> 0 mg)，当前按绝对容量 (mAh) 与绝对能量 (mWh) 输出。';
const WIDENED_WARNING = '检测到部分分支电压 ADC 量化步长较大，已自动放宽微分电压分箱步长以抑制阶梯伪峰。';
const STRIPPED_WARNING = '已自动剥离恒压 (CV) 末端拖尾点，避免截止电位处产生虚假垂直尖峰。';

export function analyzeCyclingDataset(
  dataset: CyclingDataset,
  overrides?: Partial<CyclingAnalysisConfig> | null,
): CyclingAnalysis {
  const config = resolveCyclingConfig(dataset, overrides);
  const mass = typeof config.activeMassMg === 'number' && Number.isFinite(config.activeMassMg) && config.activeMassMg > 0 ? config.activeMassMg : null;
  const oneC = typeof config.nominalOneCMa === 'number' && Number.isFinite(config.nominalOneCMa) && config.nominalOneCMa > 0 ? config.nominalOneCMa : null;
  const factor = mass === null ? null : 1000 / mass;
  const perG = (x: number | null) => (x === null || factor === null ? null : x * factor);
  const ce: CeConvention = config.ceConvention === 'chg_over_dchg' ? 'chg_over_dchg' : 'dchg_over_chg';

  const endsAbove = (p: CyclingPolarity) =>
    dataset.branches.some((b) => b.polarity === p && b.capacityMah.length > 0 && b.capacityMah[b.capacityMah.length - 1] > 1e-12);
  const primary: CyclingPolarity =
    ce === 'chg_over_dchg' ? (endsAbove('charge') ? 'charge' : 'discharge') : endsAbove('discharge') ? 'discharge' : 'charge';

  const byCycle = new Map<number, { charge: CyclingBranch[]; discharge: CyclingBranch[] }>();
  for (const c of dataset.cycleNumbers) byCycle.set(c, { charge: [], discharge: [] });
  for (const b of dataset.branches) {
    let e = byCycle.get(b.cycleNumber);
    if (e === undefined) {
      e = { charge: [], discharge: [] };
      byCycle.set(b.cycleNumber, e);
    }
    e[b.polarity].push(b);
  }
  const excluded = new Set(config.excludedCycles ?? []);
  const cycles = [...byCycle.keys()].filter((c) => !excluded.has(c)).sort((a, b) => a - b);

  const merged = new Map<number, { charge: MergedBranch | null; discharge: MergedBranch | null }>();
  const rows: CycleRow[] = cycles.map((cycle) => {
    const e = byCycle.get(cycle)!;
    const mc = mergeCycleBranches(e.charge);
    const md = mergeCycleBranches(e.discharge);
    merged.set(cycle, { charge: mc, discharge: md });
    const sc = summarizeCycleSide(mc, e.charge);
    const sd = summarizeCycleSide(md, e.discharge);
    const flags: CycleQcFlag[] = [];
    const missingC = sc.capacityMah === null || sc.capacityMah <= 1e-12;
    const missingD = sd.capacityMah === null || sd.capacityMah <= 1e-12;
    if (missingC) flags.push('partial_cycle_missing_charge');
    if (missingD) flags.push('partial_cycle_missing_discharge');
    if (mc?.hasCvHoldTail || md?.hasCvHoldTail) flags.push('cv_hold_present');
    if (mc?.hadTimeGap || md?.hadTimeGap) flags.push('time_gap_detected');
    const partial = missingC || missingD;
    let cePct: number | null = null;
    let eePct: number | null = null;
    if (!partial) {
      const qc = sc.capacityMah as number;
      const qd = sd.capacityMah as number;
      const num = ce === 'chg_over_dchg' ? qc : qd;
      const den = ce === 'chg_over_dchg' ? qd : qc;
      cePct = den > 1e-12 ? (num / den) * 100 : null;
      if (cePct !== null && (cePct < 50 || cePct > 115)) flags.push('ce_out_of_physical_bounds');
      const ec = sc.energyMwh ?? 0;
      const ed = sd.energyMwh ?? 0;
      if (ec > 1e-12 && ed > 1e-12) eePct = ce === 'chg_over_dchg' ? (ec / ed) * 100 : (ed / ec) * 100;
    }
    const primarySide = primary === 'charge' ? sc : sd;
    const otherSide = primary === 'charge' ? sd : sc;
    const active = primarySide.medianCurrentMa ?? otherSide.medianCurrentMa;
    return {
      cycleNumber: cycle,
      qChargeMah: sc.capacityMah,
      qDischargeMah: sd.capacityMah,
      qChargeMahPerG: perG(sc.capacityMah),
      qDischargeMahPerG: perG(sd.capacityMah),
      coulombicEfficiencyPct: cePct,
      energyChargeMwh: sc.energyMwh,
      energyDischargeMwh: sd.energyMwh,
      specificEnergyChargeWhPerKg: perG(sc.energyMwh),
      specificEnergyDischargeWhPerKg: perG(sd.energyMwh),
      energyEfficiencyPct: eePct,
      vMidChargeV: sc.vMidV,
      vMidDischargeV: sd.vMidV,
      deltaVMidV: sc.vMidV !== null && sd.vMidV !== null ? sc.vMidV - sd.vMidV : null,
      meanChargeCurrentMa: sc.meanCurrentMa,
      meanDischargeCurrentMa: sd.meanCurrentMa,
      medianActiveCurrentMa: active,
      cRateApprox: active !== null && oneC !== null ? active / oneC : null,
      retentionPct: null,
      isPartialCycle: partial,
      qcFlags: flags,
    };
  });

  // Retention.
  const warnings = [...dataset.warnings];
  const primaryCap = (r: CycleRow) => (primary === 'discharge' ? r.qDischargeMah : r.qChargeMah);
  const eligible = rows.filter((r) => !r.isPartialCycle && (primaryCap(r) ?? 0) > 1e-12);
  let baseline: CycleRow | null = null;
  if (eligible.length > 0) {
    const find = (c: number) => eligible.find((r) => r.cycleNumber === c) ?? null;
    if (config.retentionBaselineMode === 'cycle_2_post_formation') {
      baseline = find(2) ?? eligible[1] ?? eligible[0];
    } else if (config.retentionBaselineMode === 'custom' && Number.isFinite(config.customBaselineCycle)) {
      const requested = Math.max(1, Math.round(config.customBaselineCycle));
      baseline = find(requested);
      if (baseline === null) {
        baseline = eligible[0];
        if (rows.some((r) => r.cycleNumber === requested && r.isPartialCycle)) {
          warnings.push(
            `custom_baseline_partial_fallback: 指定基准第 ${requested} 圈为残缺半圈，已自动改用首个完整第 ${baseline.cycleNumber} 圈作为保持率分母。`,
          );
        }
      }
    } else {
      baseline = find(1) ?? eligible[0];
    }
    const base = primaryCap(baseline) as number;
    for (const r of rows) if (!r.isPartialCycle) r.retentionPct = ((primaryCap(r) as number) / base) * 100;
  } else if (rows.length > 0) {
    warnings.push(
      'no_complete_cycle_for_retention: 当前数据集仅含残缺半圈、无完整充放电周次，已跳过容量保持率计算（留空）。',
    );
  }

  const rateStages = buildRateStages(rows, primary, oneC, factor);

  // Overlay profiles and ICA/DVA curves.
  const present = new Set(cycles);
  let overlay = [...new Set(config.selectedOverlayCycles ?? [])].filter((c) => present.has(c)).sort((a, b) => a - b);
  if (overlay.length === 0) overlay = pickOverlayCycles(cycles);
  const voltageProfiles: VoltageProfile[] = [];
  const icaDvaCurves: IcaDvaCurve[] = [];
  for (const cycle of overlay) {
    const m = merged.get(cycle);
    if (m === undefined) continue;
    for (const polarity of ['charge', 'discharge'] as const) {
      const b = m[polarity];
      if (b === null) continue;
      voltageProfiles.push({
        cycleNumber: cycle,
        polarity,
        voltageV: [...b.voltageV],
        capacityMah: [...b.capacityMah],
        specificCapacityMahPerG: factor === null ? null : b.capacityMah.map((c) => c * factor),
        hasCvHoldTail: b.hasCvHoldTail,
        cvTailStartIndex: b.cvTailStartIndex,
        cvTailStartIsExclusive: b.cvTailStartIsExclusive,
      });
      icaDvaCurves.push(
        computeIcaDva(b, cycle, polarity, {
          icaBinMv: config.icaBinMv,
          dvaBinMah: config.dvaBinMah,
          sgWindow: config.sgWindow,
          icaMagnitudeMode: config.icaMagnitudeMode === true,
          peakProminenceRatio: config.peakProminenceRatio,
          massMg: mass,
        }),
      );
    }
  }
  assignPeakShifts(icaDvaCurves);
  if (mass === null) warnings.push(MASS_WARNING);
  if (icaDvaCurves.some((c) => c.qcFlags.includes('voltage_quantization_widened'))) warnings.push(WIDENED_WARNING);
  if (icaDvaCurves.some((c) => c.qcFlags.includes('cv_hold_stripped'))) warnings.push(STRIPPED_WARNING);

  return {
    datasetId: dataset.datasetId,
    contentSignature: dataset.contentSignature,
    effectiveActiveMassMg: mass,
    capacityUnit: mass === null ? 'mAh' : 'mAh/g',
    energyUnit: mass === null ? 'mWh' : 'Wh/kg',
    resolvedCeConvention: ce,
    primaryReversiblePolarity: primary,
    baselineCycleUsed: baseline === null ? null : baseline.cycleNumber,
    baselineCapacityMah: baseline === null ? null : primaryCap(baseline),
    selectedOverlayCycles: overlay,
    cycleRows: rows,
    rateStages,
    voltageProfiles,
    icaDvaCurves,
    icaPeaks: icaDvaCurves.flatMap((c) => c.peaks),
    warnings,
  };
}
