// Cycle-by-cycle evolution of one CV curve: peaks of every cycle followed as tracks, tracks
// paired into couples, charges and capacitance per cycle, retention against a reference cycle
// and a one-line diagnosis (activation, fading, polarization growth, steady state).
import { compensateIrDrop } from '../../eis/physics/sampleProfile';
import type { CvCurve } from '../types';
import { fixed, interpBounded, type QcStatus } from './common';
import { resolveCvConfig, type CvConfig, type CvCurveOverride } from './cvConfig';
import { applySign, effectiveScanRate, signChoice, validOverride } from './cvCurvePrep';
import { alignOrderedPeaks, findBranchPeaks, mergeCoincidentPotentials, type CvPeak } from './cvPeaks';

export interface CvEvolutionRow {
  cycleNumber: number;
  isComplete: boolean;
  fullLoop: { potentialV: number[]; currentA: number[] };
  anodicPeaks: CvPeak[];
  cathodicPeaks: CvPeak[];
  primaryEpaV: number | null;
  primaryIpaA: number | null;
  primaryEpcV: number | null;
  primaryIpcA: number | null;
  primaryEHalfV: number | null;
  primaryDeltaEpMv: number | null;
  primaryPeakRatio: number | null;
  primaryAnodicRetentionPct: number | null;
  primaryCathodicRetentionPct: number | null;
  anodicChargeC: number | null;
  cathodicChargeC: number | null;
  chargeSymmetryPct: number | null;
  integratedLoopChargeC: number | null;
  loopChargeRetentionPct: number | null;
  loopCapacitanceF: number | null;
  specificCapFg: number | null;
  arealCapMfCm2: number | null;
  midWindowHalfDeltaIA: number | null;
  maxAnodicAbsCurrentA: number | null;
  maxCathodicAbsCurrentA: number | null;
}

export interface CoupleTrackPoint {
  cycleNumber: number;
  isComplete: boolean;
  epaV: number | null;
  ipaA: number | null;
  epcV: number | null;
  ipcA: number | null;
  eHalfV: number | null;
  deltaEpMv: number | null;
  peakCurrentRatio: number | null;
  anodicRetentionPct: number | null;
  cathodicRetentionPct: number | null;
  epaShiftMv: number | null;
  epcShiftMv: number | null;
}

export interface CoupleTrack {
  coupleId: string;
  label: string;
  anodicTrackId: string | null;
  cathodicTrackId: string | null;
  representativePotentialV: number;
  points: CoupleTrackPoint[];
}

export interface CvCycleEvolution {
  curveId: string;
  label: string;
  fileName: string;
  effectiveScanRateMvPerS: number | null;
  effectiveScanRateVs: number | null;
  effectiveSignConvention: string;
  signMultiplier: 1 | -1;
  referenceCycleNumber: number | null;
  totalCycles: number;
  completeCycles: number;
  rows: CvEvolutionRow[];
  coupleTracks: CoupleTrack[];
  primaryCoupleId: string | null;
  diagnosis: 'single_cycle' | 'polarization_growth' | 'activation' | 'fading' | 'stabilized';
  qcStatus: QcStatus;
  qcMessages: string[];
}

export interface CycleEvolutionInput {
  curve: CvCurve;
  scanRateOverride?: CvCurveOverride | null;
  config?: Partial<CvConfig> | null;
  referenceCycleNumber?: number | null;
}

interface Track {
  anchor: number;
  last: number;
  peaks: Map<number, CvPeak>; // cycle position → peak
}

function trackPeaks(perCycle: CvPeak[][], gate: number): Track[] {
  const tracks: Track[] = [];
  let opened = false;
  perCycle.forEach((peaks, ci) => {
    if (peaks.length === 0) return;
    if (!opened) {
      for (const p of peaks) tracks.push({ anchor: p.potentialV, last: p.potentialV, peaks: new Map([[ci, p]]) });
      opened = true;
      return;
    }
    tracks.sort((a, b) => a.anchor - b.anchor);
    const pairs = alignOrderedPeaks(tracks.length, peaks.length, (ti, pi) => {
      const t = tracks[ti];
      const e = peaks[pi].potentialV;
      const dl = Math.abs(e - t.last);
      const da = Math.abs(e - t.anchor);
      if (dl > gate && da > 1.2 * gate) return null;
      return 0.65 * dl + 0.35 * da;
    });
    const used = new Set<number>();
    for (const [ti, pi] of pairs) {
      tracks[ti].peaks.set(ci, peaks[pi]);
      tracks[ti].last = peaks[pi].potentialV;
      used.add(pi);
    }
    peaks.forEach((p, pi) => {
      if (!used.has(pi)) tracks.push({ anchor: p.potentialV, last: p.potentialV, peaks: new Map([[ci, p]]) });
    });
  });
  return tracks.sort((a, b) => a.anchor - b.anchor);
}

export function analyzeCvCycleEvolution(input: CycleEvolutionInput): CvCycleEvolution {
  const config = resolveCvConfig(input.config ?? null);
  const curve = input.curve;
  const override = validOverride(curve, input.scanRateOverride ?? null);
  const rate = effectiveScanRate(curve, override);
  const sign = signChoice(curve, config, override);
  const v = rate.mvPerS !== null ? rate.mvPerS * 0.001 : null;
  const exclusion = Math.max(0, Number.isFinite(config.vertexExcludeMv) ? config.vertexExcludeMv : 0) * 0.001;
  const sepV = Number.isFinite(config.minPeakSeparationMv) ? config.minPeakSeparationMv * 0.001 : 0.045;
  const gate = Math.max(0.18, 2.2 * Math.max(0.01, sepV));
  const massG =
    typeof config.activeMassMg === 'number' && config.activeMassMg > 0
      ? config.activeMassMg * 0.001
      : curve.activeMassMg !== null && curve.activeMassMg > 0
        ? curve.activeMassMg * 0.001
        : null;
  const area =
    typeof config.electrodeAreaValue === 'number' && config.electrodeAreaValue > 0
      ? config.electrodeAreaValue
      : curve.electrodeAreaCm2 !== null && curve.electrodeAreaCm2 > 0
        ? curve.electrodeAreaCm2
        : null;
  const ru = config.ruOhm;
  const compensate = (E: number[], I: number[]) => {
    if (typeof ru !== 'number' || !Number.isFinite(ru)) return E;
    const ir = compensateIrDrop({ potentialV: E, currentA: I, ruOhm: ru, compensationPct: config.irCompensationPct });
    return ir.appliedRuOhm > 0 ? ir.correctedPotentialV : E;
  };
  const cycles = curve.cycles;
  const perCycle = cycles.map((c) => {
    const fullI = applySign(c.currentA, sign.multiplier);
    const fullE = compensate(c.potentialV, fullI);
    const aI = applySign(c.anodic.currentA, sign.multiplier);
    const aE = compensate(c.anodic.potentialV, aI);
    const cI = applySign(c.cathodic.currentA, sign.multiplier);
    const cE = compensate(c.cathodic.potentialV, cI);
    const ma = mergeCoincidentPotentials(aE, aI, 'first_1e-7');
    const mc = mergeCoincidentPotentials(cE, cI, 'first_1e-7');
    const find = (m: { potentialV: number[]; currentA: number[] }, b: 'anodic' | 'cathodic') =>
      findBranchPeaks(
        m.potentialV,
        m.currentA,
        b,
        config.baselineMode,
        exclusion,
        config.peakWindowMinV,
        config.peakWindowMaxV,
        config.minPeakProminencePct,
        config.minPeakSeparationMv,
        config.maxPeaksPerBranch,
      );
    // Charges.
    const n = Math.min(fullE.length, fullI.length);
    let anodicQ: number | null = null;
    let cathodicQ: number | null = null;
    let loopQ: number | null = null;
    let span = 0;
    if (n >= 3) {
      let mn = Infinity;
      let mx = -Infinity;
      for (let k = 0; k < n; k++) {
        mn = Math.min(mn, fullE[k]);
        mx = Math.max(mx, fullE[k]);
      }
      span = mx - mn;
      const t = c.timeS;
      let useTime = t.length === n && t.every((x) => typeof x === 'number' && Number.isFinite(x));
      if (useTime) {
        let inc = 0;
        for (let k = 1; k < n; k++) {
          if ((t[k] as number) < (t[k - 1] as number)) useTime = false;
          else if ((t[k] as number) > (t[k - 1] as number)) inc++;
        }
        if (inc < Math.floor(n / 2)) useTime = false;
      }
      if (useTime || (v !== null && v > 0)) {
        let qa = 0;
        let qc = 0;
        let ql = 0;
        for (let k = 1; k < n; k++) {
          const dt = useTime ? (t[k] as number) - (t[k - 1] as number) : Math.abs(fullE[k] - fullE[k - 1]) / (v as number);
          if (!(dt > 0)) continue;
          const i1 = fullI[k - 1];
          const i2 = fullI[k];
          qa += 0.5 * (Math.max(0, i1) + Math.max(0, i2)) * dt;
          qc += 0.5 * (Math.max(0, -i1) + Math.max(0, -i2)) * dt;
          ql += 0.5 * (Math.abs(i1) + Math.abs(i2)) * dt;
        }
        anodicQ = qa;
        cathodicQ = qc;
        loopQ = ql / 2;
      }
    }
    let midHalf: number | null = null;
    if (ma.potentialV.length >= 2 && mc.potentialV.length >= 2) {
      const lo = Math.max(ma.potentialV[0], mc.potentialV[0]);
      const hi = Math.min(ma.potentialV[ma.potentialV.length - 1], mc.potentialV[mc.potentialV.length - 1]);
      if (hi >= lo) {
        const mid = 0.5 * (lo + hi);
        const ia = interpBounded(ma.potentialV, ma.currentA, mid);
        const ic = interpBounded(mc.potentialV, mc.currentA, mid);
        if (ia !== null && ic !== null) midHalf = 0.5 * (ia - ic);
      }
    }
    const maxAbs = (xs: number[]) => (xs.length > 0 ? Math.max(...xs.map(Math.abs)) : null);
    return {
      cycle: c,
      full: { potentialV: fullE, currentA: fullI },
      anodicPeaks: find(ma, 'anodic'),
      cathodicPeaks: find(mc, 'cathodic'),
      anodicQ,
      cathodicQ,
      loopQ,
      span,
      midHalf,
      maxA: maxAbs(aI),
      maxC: maxAbs(cI),
    };
  });
  const req = input.referenceCycleNumber;
  let refPos = typeof req === 'number' ? cycles.findIndex((c) => c.cycleNumber === req) : -1;
  if (refPos < 0) refPos = cycles.findIndex((c) => c.isComplete);
  if (refPos < 0 && cycles.length > 0) refPos = 0;
  const aTracks = trackPeaks(
    perCycle.map((p) => p.anodicPeaks),
    gate,
  );
  const cTracks = trackPeaks(
    perCycle.map((p) => p.cathodicPeaks),
    gate,
  );
  const pairs = alignOrderedPeaks(aTracks.length, cTracks.length, (ai, ci) => {
    const d = aTracks[ai].anchor - cTracks[ci].anchor;
    if (d < -0.045 || d > 0.65) return null;
    return Math.abs(d - 0.059);
  });
  type Draft = { a: number | null; c: number | null; pos: number };
  const drafts: Draft[] = [];
  const ua = new Set<number>();
  const uc = new Set<number>();
  for (const [a, c] of pairs) {
    drafts.push({ a, c, pos: 0.5 * (aTracks[a].anchor + cTracks[c].anchor) });
    ua.add(a);
    uc.add(c);
  }
  aTracks.forEach((t, i) => ua.has(i) || drafts.push({ a: i, c: null, pos: t.anchor }));
  cTracks.forEach((t, i) => uc.has(i) || drafts.push({ a: null, c: i, pos: t.anchor }));
  drafts.sort((x, y) => x.pos - y.pos);
  const coupleTracks: CoupleTrack[] = drafts.map((d, k) => {
    const ta = d.a !== null ? aTracks[d.a] : null;
    const tc = d.c !== null ? cTracks[d.c] : null;
    const aId = d.a !== null ? `O${d.a + 1}` : null;
    const cId = d.c !== null ? `R${d.c + 1}` : null;
    const ids = [aId, cId].filter(Boolean).join('/');
    const refA = ta?.peaks.get(refPos) ?? null;
    const refC = tc?.peaks.get(refPos) ?? null;
    const points: CoupleTrackPoint[] = cycles.map((c, ci) => {
      const pa = ta?.peaks.get(ci) ?? null;
      const pc = tc?.peaks.get(ci) ?? null;
      const epa = pa?.potentialV ?? null;
      const epc = pc?.potentialV ?? null;
      const ipa = pa?.correctedCurrentA ?? null;
      const ipc = pc?.correctedCurrentA ?? null;
      const paired = epa !== null && epc !== null && epa - epc >= -0.045 && epa - epc <= 0.65;
      return {
        cycleNumber: c.cycleNumber,
        isComplete: c.isComplete,
        epaV: epa,
        ipaA: ipa,
        epcV: epc,
        ipcA: ipc,
        eHalfV: paired ? 0.5 * ((epa as number) + (epc as number)) : null,
        deltaEpMv: paired ? ((epa as number) - (epc as number)) * 1000 : null,
        peakCurrentRatio: ipa !== null && ipc !== null && Math.abs(ipc) > 1e-15 ? Math.abs(ipa / ipc) : null,
        anodicRetentionPct: ipa !== null && refA && Math.abs(refA.correctedCurrentA) > 1e-15 ? (100 * Math.abs(ipa)) / Math.abs(refA.correctedCurrentA) : null,
        cathodicRetentionPct:
          ipc !== null && refC && Math.abs(refC.correctedCurrentA) > 1e-15 ? (100 * Math.abs(ipc)) / Math.abs(refC.correctedCurrentA) : null,
        epaShiftMv: epa !== null && refA ? (epa - refA.potentialV) * 1000 : null,
        epcShiftMv: epc !== null && refC ? (epc - refC.potentialV) * 1000 : null,
      };
    });
    return {
      coupleId: `C${k + 1}`,
      label: `C${k + 1} (${ids}, ${d.pos.toFixed(2)} V)`,
      anodicTrackId: aId,
      cathodicTrackId: cId,
      representativePotentialV: d.pos,
      points,
    };
  });
  let primary: CoupleTrack | null = null;
  let bestScore = -Infinity;
  coupleTracks.forEach((t) => {
    const both = t.anodicTrackId !== null && t.cathodicTrackId !== null;
    let present = 0;
    let sum = 0;
    for (const p of t.points) {
      if (p.ipaA !== null) {
        present++;
        sum += Math.abs(p.ipaA);
      }
      if (p.ipcA !== null) {
        present++;
        sum += Math.abs(p.ipcA);
      }
    }
    const score = (both ? 1.5 : 1) * present * 1e6 + sum;
    if (score > bestScore) {
      bestScore = score;
      primary = t;
    }
  });
  const refLoop = refPos >= 0 ? perCycle[refPos].loopQ : null;
  const rows: CvEvolutionRow[] = perCycle.map((p, ci) => {
    const pt = primary ? (primary as CoupleTrack).points[ci] : null;
    const cap = p.loopQ !== null && p.span > 1e-6 ? p.loopQ / p.span : null;
    return {
      cycleNumber: p.cycle.cycleNumber,
      isComplete: p.cycle.isComplete,
      fullLoop: p.full,
      anodicPeaks: p.anodicPeaks,
      cathodicPeaks: p.cathodicPeaks,
      primaryEpaV: pt?.epaV ?? null,
      primaryIpaA: pt?.ipaA ?? null,
      primaryEpcV: pt?.epcV ?? null,
      primaryIpcA: pt?.ipcA ?? null,
      primaryEHalfV: pt?.eHalfV ?? null,
      primaryDeltaEpMv: pt?.deltaEpMv ?? null,
      primaryPeakRatio: pt?.peakCurrentRatio ?? null,
      primaryAnodicRetentionPct: pt?.anodicRetentionPct ?? null,
      primaryCathodicRetentionPct: pt?.cathodicRetentionPct ?? null,
      anodicChargeC: p.anodicQ,
      cathodicChargeC: p.cathodicQ,
      chargeSymmetryPct: p.anodicQ !== null && p.cathodicQ !== null && p.anodicQ > 1e-15 ? (100 * p.cathodicQ) / p.anodicQ : null,
      integratedLoopChargeC: p.loopQ,
      loopChargeRetentionPct: p.loopQ !== null && refLoop !== null && refLoop > 1e-15 ? (100 * p.loopQ) / refLoop : null,
      loopCapacitanceF: cap,
      specificCapFg: cap !== null && massG !== null ? cap / massG : null,
      arealCapMfCm2: cap !== null && area !== null ? (1000 * cap) / area : null,
      midWindowHalfDeltaIA: p.midHalf,
      maxAnodicAbsCurrentA: p.maxA,
      maxCathodicAbsCurrentA: p.maxC,
    };
  });
  // Diagnosis.
  let diagnosis: CvCycleEvolution['diagnosis'];
  let qc: QcStatus = 'pass';
  let message: string;
  if (rows.length <= 1) {
    diagnosis = 'single_cycle';
    message = '当前曲线仅包含 1 个扫描循环；导入含多圈扫描 (Segment ≥ 4) 的文件即可追踪逐圈演化。';
  } else {
    const complete = rows.filter((r) => r.isComplete);
    const pool = complete.length >= 2 ? complete : rows;
    const refRow = refPos >= 0 ? rows[refPos] : null;
    const baseline = refRow && pool.includes(refRow) ? refRow : pool[0];
    const last = pool[pool.length - 1];
    const prev = pool[pool.length - 2];
    const retention = (r: CvEvolutionRow) => r.primaryAnodicRetentionPct ?? r.primaryCathodicRetentionPct ?? r.loopChargeRetentionPct;
    const r = retention(last);
    const rPrev = retention(prev);
    const g = last.primaryDeltaEpMv !== null && baseline.primaryDeltaEpMv !== null ? last.primaryDeltaEpMv - baseline.primaryDeltaEpMv : null;
    if (g !== null && g > 18) {
      diagnosis = 'polarization_growth';
      qc = 'review';
      message = `极化间距 ΔE_p 由第 ${baseline.cycleNumber} 圈 ${fixed(baseline.primaryDeltaEpMv as number, 1)} mV 增至第 ${last.cycleNumber} 圈 ${fixed(last.primaryDeltaEpMv as number, 1)} mV (+${fixed(g, 1)} mV)，提示界面动力学钝化或阻抗升高。`;
    } else if (r !== null && r > 105) {
      diagnosis = 'activation';
      message = `第 ${last.cycleNumber} 圈响应较基准第 ${baseline.cycleNumber} 圈上升至 ${fixed(r, 1)}%，呈浸润活化特征。`;
    } else if (r !== null && r < 90) {
      diagnosis = 'fading';
      qc = r < 75 ? 'review' : 'pass';
      message = `第 ${last.cycleNumber} 圈保持率为 ${fixed(r, 1)}%（较基准第 ${baseline.cycleNumber} 圈衰减 ${fixed(100 - r, 1)}%）。`;
    } else {
      diagnosis = 'stabilized';
      message =
        r !== null && rPrev !== null
          ? `末两圈响应变化仅 ${fixed(Math.abs(r - rPrev), 2)}%，循环伏安轮廓已趋于稳态。`
          : `共解析 ${rows.length} 个循环，伏安曲线整体稳定。`;
    }
  }
  return {
    curveId: curve.curveId,
    label: curve.label || curve.fileName,
    fileName: curve.fileName,
    effectiveScanRateMvPerS: rate.mvPerS,
    effectiveScanRateVs: v,
    effectiveSignConvention: sign.convention,
    signMultiplier: sign.multiplier,
    referenceCycleNumber: refPos >= 0 ? cycles[refPos].cycleNumber : null,
    totalCycles: cycles.length,
    completeCycles: cycles.filter((c) => c.isComplete).length,
    rows,
    coupleTracks,
    primaryCoupleId: primary ? (primary as CoupleTrack).coupleId : null,
    diagnosis,
    qcStatus: qc,
    qcMessages: [message],
  };
}
