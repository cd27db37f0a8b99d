// Capacitances from constant-phase elements and from whole spectra.
// An R∥CPE branch (admittance Q·(jω)^α beside Rp) gives an effective capacitance by
//   Hsu–Mansfeld: C = (Q·Rp^(1−α))^(1/α)
//   Brug:         C = Q^(1/α)·(1/Rs + 1/Rp)^((α−1)/α)
// and a spectrum gives the complex capacitance C*(ω) = 1/(jωZ) = C′ − jC″ with its
// relaxation peak f0 = 1/(2πτ0) at the maximum of C″.

import { parseCircuitTree, isCustomModelKey, stripCustomPrefix, type CircuitTreeNode } from './circuitLanguage';
import { TWO_PI } from './constants';
import { toIndexSet, type FitOutcomeLike, type IndexCollection, type QcStatus } from './types';

export type BrugUnavailableReason = 'missing_series_resistance' | 'invalid_branch_parameters';

export interface CapacitanceBranch {
  branchId: string;
  branchLabel: string;
  rsEffSource: string;
  rsEffOhm: number | null;
  rpOhm: number;
  qValue: number;
  alpha: number;
  cHsuMansfeldF: number | null;
  cHsuMansfeldUfPerCm2: number | null;
  tauHsuMansfeldS: number | null;
  characteristicFreqHz: number | null;
  cBrugF: number | null;
  cBrugUfPerCm2: number | null;
  tauBrugS: number | null;
  brugUnavailableReason: BrugUnavailableReason | null;
  strongDispersionWarning: boolean;
  qcStatus: QcStatus;
  qcMessage: string | null;
}

export interface RcpeBranchInput {
  branchId?: string;
  branchLabel?: string;
  rsEffOhm?: number | null;
  rsEffSource?: string;
  rpOhm: number;
  qValue: number;
  alpha: number;
  areaCm2?: number | null;
}

export const MSG_INVALID_BRANCH = '支路参数不满足 Rp > 0、Q > 0 且 0 < α ≤ 1。';
export const MSG_STRONG_DISPERSION = 'CPE 指数 α < 0.65，界面呈强频散或多孔电极特征，等效集总电容近似仅供参考。';
export const MSG_MISSING_RS_EFF = '缺少正值有效串联电阻 Rs_eff，已仅输出 Hsu–Mansfeld 有效电容。';

const isFiniteNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function rcpeEffectiveCapacitance(input: RcpeBranchInput): CapacitanceBranch {
  const { rpOhm: rp, qValue: q, alpha } = input;
  const base = {
    branchId: input.branchId ?? 'custom',
    branchLabel: input.branchLabel ?? 'R∥CPE 支路',
    rsEffSource: input.rsEffSource ?? 'manual',
    rpOhm: rp,
    qValue: q,
    alpha,
  };
  const valid = isFiniteNum(rp) && rp > 0 && isFiniteNum(q) && q > 0 && isFiniteNum(alpha) && alpha > 0 && alpha <= 1;
  if (!valid) {
    return {
      ...base,
      rsEffOhm: null,
      cHsuMansfeldF: null,
      cHsuMansfeldUfPerCm2: null,
      tauHsuMansfeldS: null,
      characteristicFreqHz: null,
      cBrugF: null,
      cBrugUfPerCm2: null,
      tauBrugS: null,
      brugUnavailableReason: 'invalid_branch_parameters',
      strongDispersionWarning: false,
      qcStatus: 'rejected',
      qcMessage: MSG_INVALID_BRANCH,
    };
  }
  const area = isFiniteNum(input.areaCm2) && input.areaCm2 > 0 ? input.areaCm2 : null;
  const perArea = (c: number | null) => (c !== null && area !== null ? (c * 1e6) / area : null);

  const cHm = alpha === 1 ? q : (q * rp ** (1 - alpha)) ** (1 / alpha);
  const tauHm = rp * cHm;
  const fc = tauHm > 0 ? 1 / (TWO_PI * tauHm) : null;

  const rs = isFiniteNum(input.rsEffOhm) && input.rsEffOhm > 0 ? input.rsEffOhm : null;
  let cBrug: number | null = null;
  if (rs !== null) cBrug = alpha === 1 ? q : q ** (1 / alpha) * (1 / rs + 1 / rp) ** ((alpha - 1) / alpha);

  const strong = alpha < 0.65;
  let qcStatus: QcStatus = 'pass';
  let qcMessage: string | null = null;
  if (strong) {
    qcStatus = 'review';
    qcMessage = MSG_STRONG_DISPERSION;
  } else if (rs === null) {
    qcStatus = 'review';
    qcMessage = MSG_MISSING_RS_EFF;
  }
  return {
    ...base,
    rsEffOhm: rs,
    cHsuMansfeldF: cHm,
    cHsuMansfeldUfPerCm2: perArea(cHm),
    tauHsuMansfeldS: tauHm,
    characteristicFreqHz: fc,
    cBrugF: cBrug,
    cBrugUfPerCm2: perArea(cBrug),
    tauBrugS: cBrug !== null ? rp * cBrug : null,
    brugUnavailableReason: rs === null ? 'missing_series_resistance' : null,
    strongDispersionWarning: strong,
    qcStatus,
    qcMessage,
  };
}

type ParamMap = Readonly<Record<string, number | null | undefined>>;

function param(params: ParamMap, ...names: string[]): number | undefined {
  for (const name of names) {
    const v = params[name];
    if (typeof v === 'number') return v;
  }
  return undefined;
}

function positiveParam(params: ParamMap, ...names: string[]): number | null {
  for (const name of names) {
    const v = params[name];
    if (isFiniteNum(v) && v > 0) return v;
  }
  return null;
}

function topLevel(root: CircuitTreeNode): CircuitTreeNode[] {
  return root.type === 'series' ? root.items : [root];
}

function customTree(modelKey: string): CircuitTreeNode | null {
  return isCustomModelKey(modelKey) ? parseCircuitTree(stripCustomPrefix(modelKey)) : null;
}

function sumTopLevel(root: CircuitTreeNode, kind: 'R' | 'L', params: ParamMap): number | null {
  let sum = 0;
  let any = false;
  for (const node of topLevel(root)) {
    if (node.type !== 'element' || node.kind !== kind) continue;
    const v = params[node.id];
    if (isFiniteNum(v) && v > 0) {
      sum += v;
      any = true;
    }
  }
  return any ? sum : null;
}

/** Series resistance of a fit: `Rs` (or `R_s`), or the top-level resistors of a custom circuit. */
export function seriesResistanceFromFit(modelKey: string, params: ParamMap): number | null {
  const tree = customTree(modelKey);
  if (tree) return sumTopLevel(tree, 'R', params);
  return positiveParam(params, 'Rs', 'R_s');
}

/** Series inductance of a fit: `L`, or the top-level inductors of a custom circuit. */
export function seriesInductanceFromFit(modelKey: string, params: ParamMap): number | null {
  const tree = customTree(modelKey);
  if (tree) return sumTopLevel(tree, 'L', params);
  return positiveParam(params, 'L');
}

export type FitMetric = 'Rs' | 'Rsei' | 'Rct' | 'Wo_R';

/** A named resistance of a fit (aliases R_sei and R_ct accepted), or null. */
export function fitParameterValue(fit: FitOutcomeLike | null | undefined, metric: FitMetric | string): number | null {
  if (!fit) return null;
  const params = fit.parameters ?? {};
  let v: number | null | undefined;
  if (metric === 'Rs') v = seriesResistanceFromFit(fit.model_key, params);
  else if (metric === 'Rsei') v = param(params, 'Rsei', 'R_sei');
  else if (metric === 'Rct') v = param(params, 'Rct', 'R_ct');
  else v = param(params, 'Wo_R');
  return isFiniteNum(v) ? v : null;
}

// ---------------------------------------------------------------------------------------
// Branches of a fitted model

/** Resistance of a sub-tree: R elements and Ws elements' R; series add, parallels combine. */
function subtreeResistance(node: CircuitTreeNode, params: ParamMap): number | null {
  if (node.type === 'element') {
    const name = node.kind === 'R' ? node.id : node.kind === 'Ws' ? `${node.id}_R` : null;
    if (name === null) return null;
    const v = params[name];
    return isFiniteNum(v) && v > 0 ? v : null;
  }
  if (node.type === 'series') {
    let sum = 0;
    for (const item of node.items) {
      const r = subtreeResistance(item, params);
      if (r === null) return null;
      sum += r;
    }
    return sum;
  }
  let inv = 0;
  for (const b of node.branches) {
    const r = subtreeResistance(b, params);
    if (r === null || r <= 0) return null;
    inv += 1 / r;
  }
  return 1 / inv;
}

function customBranches(root: CircuitTreeNode, modelKey: string, params: ParamMap, areaCm2: number | null): CapacitanceBranch[] {
  const out: CapacitanceBranch[] = [];
  let rsEff = seriesResistanceFromFit(modelKey, params);
  let k = 0;
  for (const node of topLevel(root)) {
    if (node.type !== 'parallel') continue;
    const qBranches = node.branches.filter((b) => b.type === 'element' && b.kind === 'Q');
    if (qBranches.length !== 1) continue;
    const qNode = qBranches[0] as Extract<CircuitTreeNode, { type: 'element' }>;
    const others = node.branches.filter((b) => b !== qNode);
    if (others.length < 1) continue;
    let rp: number | null = null;
    const resistances = others.map((b) => subtreeResistance(b, params));
    if (resistances.every((r): r is number => r !== null && r > 0)) {
      rp = 1 / (resistances as number[]).reduce((acc, r) => acc + 1 / r, 0);
    } else if (others.length === 1 && others[0].type === 'series') {
      const items = others[0].items;
      const warburgs = items.filter((i) => i.type === 'element' && (i.kind === 'W' || i.kind === 'Wo'));
      if (warburgs.length === 1) {
        const rest = items.filter((i) => i !== warburgs[0]).map((i) => subtreeResistance(i, params));
        if (rest.length > 0 && rest.every((r) => r !== null)) rp = rest.reduce((acc: number, r) => acc + (r as number), 0);
      }
    }
    const qT = params[`${qNode.id}_T`];
    const qP = params[`${qNode.id}_P`];
    if (rp === null || !Number.isFinite(rp) || rp <= 0 || !isFiniteNum(qT) || !isFiniteNum(qP)) continue;
    k += 1;
    out.push(
      rcpeEffectiveCapacitance({
        branchId: `custom_${k}`,
        branchLabel: `自定义并联支路 #${k} (R_eq∥${qNode.id})`,
        rsEffOhm: rsEff,
        rsEffSource: rsEff !== null ? 'custom_series_R' : 'none',
        rpOhm: rp,
        qValue: qT,
        alpha: qP,
        areaCm2,
      }),
    );
    if (rsEff !== null) rsEff += rp;
  }
  return out;
}

interface BuiltinBranchSpec {
  branchId: string;
  label: string;
  rp: string[];
  q: string;
  alpha: string;
  rsWithSei?: boolean;
}

const BUILTIN_BRANCHES: Readonly<Record<string, readonly BuiltinBranchSpec[]>> = {
  zview_segmented_rq_rwo: [{ branchId: 'ct', label: '电荷转移支路 (Rct∥CPE)', rp: ['Rct'], q: 'CPE_T', alpha: 'CPE_P' }],
  zview_blocking_rq_q: [{ branchId: 'ct', label: '主极化支路 (Rct∥Q1)', rp: ['Rct'], q: 'Q1', alpha: 'n1' }],
  zview_tlm_faradaic: [{ branchId: 'ct', label: '孔壁法拉第支路 (R_ct∥Q_dl)', rp: ['Rct', 'R_ct'], q: 'Q_dl', alpha: 'n_dl' }],
  zview_double_rq_qrwo: [
    { branchId: 'sei', label: '高频界面膜支路 (Rsei∥Q1)', rp: ['Rsei'], q: 'Q1', alpha: 'n1' },
    { branchId: 'ct', label: '中频电荷转移支路 (Rct∥Q2)', rp: ['Rct', 'R_ct'], q: 'Q2', alpha: 'n2', rsWithSei: true },
  ],
};

/** Every R∥CPE branch of a fitted model with its effective capacitances. */
export function branchCapacitancesFromFit(modelKey: string, params: ParamMap, areaCm2: number | null): CapacitanceBranch[] {
  if (isCustomModelKey(modelKey)) {
    const tree = parseCircuitTree(stripCustomPrefix(modelKey));
    return tree ? customBranches(tree, modelKey, params, areaCm2) : [];
  }
  const key = modelKey === 'zview_inductive_double_lrqqrwo' ? 'zview_double_rq_qrwo' : modelKey;
  const specs = BUILTIN_BRANCHES[key];
  if (!specs) return [];
  const rsRaw = params.Rs;
  const rs = isFiniteNum(rsRaw) ? rsRaw : null;
  const out: CapacitanceBranch[] = [];
  for (const spec of specs) {
    const rp = param(params, ...spec.rp);
    const q = params[spec.q];
    const alpha = params[spec.alpha];
    if (typeof rp !== 'number' || typeof q !== 'number' || typeof alpha !== 'number') continue;
    let rsEff = rs;
    let source = 'fit_Rs';
    if (spec.rsWithSei) {
      const sei = params.Rsei;
      if (rs !== null && rs > 0 && isFiniteNum(sei) && sei >= 0) rsEff = rs + sei;
      if (rs !== null && isFiniteNum(sei)) source = 'fit_Rs+Rsei';
    }
    out.push(
      rcpeEffectiveCapacitance({
        branchId: spec.branchId,
        branchLabel: spec.label,
        rsEffOhm: rsEff,
        rsEffSource: source,
        rpOhm: rp,
        qValue: q,
        alpha,
        areaCm2,
      }),
    );
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Complex capacitance

export type ComplexCapacitanceMode = 'raw_cell' | 'interfacial_sub_rs_l';
export type PeakStatus = 'resolved' | 'unresolved_boundary' | 'none';

export interface ComplexCapacitancePoint {
  specIndex: number;
  freqHz: number;
  omegaRadPerS: number;
  zRealRawOhm: number;
  zImagRawOhm: number;
  zRealUsedOhm: number;
  zImagUsedOhm: number;
  cRealF: number;
  cImagF: number;
  cRealUfPerCm2: number | null;
  cImagUfPerCm2: number | null;
  cRealMfPerG: number | null;
  cImagMfPerG: number | null;
}

export interface ComplexCapacitanceResult {
  mode: ComplexCapacitanceMode;
  appliedSubtractedRsOhm: number;
  appliedSubtractedInductanceH: number;
  points: ComplexCapacitancePoint[];
  skippedPointsCount: number;
  f0Hz: number | null;
  omega0RadPerS: number | null;
  tau0S: number | null;
  cImagPeakF: number | null;
  peakSpecIndex: number | null;
  peakStatus: PeakStatus;
}

export interface ComplexCapacitanceInput {
  freqHz: readonly number[];
  zRealOhm: readonly number[];
  zImagOhm: readonly number[];
  mode?: ComplexCapacitanceMode;
  subtractedRsOhm?: number | null;
  subtractedInductanceH?: number | null;
  excludedIndices?: IndexCollection | null;
  areaCm2?: number | null;
  massG?: number | null;
}

export function complexCapacitanceSpectrum(input: ComplexCapacitanceInput): ComplexCapacitanceResult {
  const mode: ComplexCapacitanceMode = input.mode === 'interfacial_sub_rs_l' ? 'interfacial_sub_rs_l' : 'raw_cell';
  const positive = (v: unknown) => (isFiniteNum(v) && v > 0 ? v : 0);
  const rsSub = mode === 'interfacial_sub_rs_l' ? positive(input.subtractedRsOhm) : 0;
  const lSub = mode === 'interfacial_sub_rs_l' ? positive(input.subtractedInductanceH) : 0;
  const area = isFiniteNum(input.areaCm2) && input.areaCm2 > 0 ? input.areaCm2 : null;
  const mass = isFiniteNum(input.massG) && input.massG > 0 ? input.massG : null;
  const excluded = toIndexSet(input.excludedIndices);
  const n = Math.min(input.freqHz.length, input.zRealOhm.length, input.zImagOhm.length);

  const points: ComplexCapacitancePoint[] = [];
  let skipped = 0;
  for (let i = 0; i < n; i++) {
    const f = input.freqHz[i];
    const zr = input.zRealOhm[i];
    const zi = input.zImagOhm[i];
    if (excluded.has(i) || !Number.isFinite(f) || f <= 0 || !Number.isFinite(zr) || !Number.isFinite(zi)) {
      skipped += 1;
      continue;
    }
    const omega = TWO_PI * f;
    const zru = zr - rsSub;
    const ziu = zi - omega * lSub;
    const mod2 = zru * zru + ziu * ziu;
    if (!Number.isFinite(mod2) || mod2 <= 1e-24) {
      skipped += 1;
      continue;
    }
    const cRe = -ziu / (omega * mod2);
    const cIm = zru / (omega * mod2);
    points.push({
      specIndex: i,
      freqHz: f,
      omegaRadPerS: omega,
      zRealRawOhm: zr,
      zImagRawOhm: zi,
      zRealUsedOhm: zru,
      zImagUsedOhm: ziu,
      cRealF: cRe,
      cImagF: cIm,
      cRealUfPerCm2: area !== null ? (cRe * 1e6) / area : null,
      cImagUfPerCm2: area !== null ? (cIm * 1e6) / area : null,
      cRealMfPerG: mass !== null ? (cRe * 1e3) / mass : null,
      cImagMfPerG: mass !== null ? (cIm * 1e3) / mass : null,
    });
  }
  points.sort((a, b) => a.freqHz - b.freqHz);

  let best = -1;
  for (let k = 1; k + 1 < points.length; k++) {
    const c = points[k].cImagF;
    const l = points[k - 1].cImagF;
    const r = points[k + 1].cImagF;
    if (c > 1e-18 && c >= l && c >= r && (c > l || c > r) && (best < 0 || c > points[best].cImagF)) best = k;
  }
  const result: ComplexCapacitanceResult = {
    mode,
    appliedSubtractedRsOhm: rsSub,
    appliedSubtractedInductanceH: lSub,
    points,
    skippedPointsCount: skipped,
    f0Hz: null,
    omega0RadPerS: null,
    tau0S: null,
    cImagPeakF: null,
    peakSpecIndex: null,
    peakStatus: points.some((p) => p.cImagF > 1e-18) ? 'unresolved_boundary' : 'none',
  };
  if (best < 0) return result;

  const pk = points[best];
  let f0 = pk.freqHz;
  let peak = pk.cImagF;
  const trio = [points[best - 1], pk, points[best + 1]];
  const xs = trio.map((p) => Math.log(p.freqHz));
  const canRefine = trio.every((p) => p.cImagF > 0) && Math.abs((xs[0] - xs[1]) * (xs[0] - xs[2]) * (xs[1] - xs[2])) > 1e-18;
  if (canRefine) {
    const ys = trio.map((p) => Math.log(p.cImagF));
    // Parabola y = a·x² + b·x + c through the three points (Lagrange form).
    const d0 = (xs[0] - xs[1]) * (xs[0] - xs[2]);
    const d1 = (xs[1] - xs[0]) * (xs[1] - xs[2]);
    const d2 = (xs[2] - xs[0]) * (xs[2] - xs[1]);
    const a = ys[0] / d0 + ys[1] / d1 + ys[2] / d2;
    const b = -(ys[0] * (xs[1] + xs[2])) / d0 - (ys[1] * (xs[0] + xs[2])) / d1 - (ys[2] * (xs[0] + xs[1])) / d2;
    const c = (ys[0] * xs[1] * xs[2]) / d0 + (ys[1] * xs[0] * xs[2]) / d1 + (ys[2] * xs[0] * xs[1]) / d2;
    if (a < -1e-14) {
      const lo = Math.min(xs[0], xs[2]);
      const hi = Math.max(xs[0], xs[2]);
      const vertex = Math.min(hi, Math.max(lo, -b / (2 * a)));
      f0 = Math.exp(vertex);
      peak = Math.max(pk.cImagF, Math.exp(a * vertex * vertex + b * vertex + c));
    }
  }
  const omega0 = TWO_PI * f0;
  return {
    ...result,
    f0Hz: f0,
    omega0RadPerS: omega0,
    tau0S: 1 / omega0,
    cImagPeakF: peak,
    peakSpecIndex: pk.specIndex,
    peakStatus: 'resolved',
  };
}
