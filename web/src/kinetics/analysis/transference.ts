// Cation transference number by the Bruce–Vincent method from the chronoamperometric
// polarization of a symmetric cell, t₊ = I_ss·(ΔV − I₀R₀) / (I₀·(ΔV − I_ss·R_ss)), with the
// bridge that turns two equivalent-circuit fits (before and after polarization) into the
// interfacial and bulk resistances. Nothing throws: every path returns a full result.
import { branchCapacitancesFromFit, seriesResistanceFromFit } from '../../eis/physics/capacitance';
import type { CaTransientDataset } from '../types';
import { clamp, compensatedMean, fixed, linearFit, worstStatus, type QcStatus } from './common';

export const IDEAL_REFERENCE_LABEL = '理想近似 I_ss / I_0（忽略界面阻抗演变）';

export type InterfacialMode = 'total_interfacial' | 'Rct_only';
export type I0Mode = 'header_or_first_sample' | 'short_time_log_extrapolation';

export interface TransferenceSettings {
  deltaVMv: number | null;
  resistanceSource: 'manual' | 'eis_pair';
  manualR0Ohm: number | null;
  manualRssOhm: number | null;
  manualRb0Ohm: number | null;
  manualRbSsOhm: number | null;
  beforeEisKey: string | null;
  afterEisKey: string | null;
  interfacialResistanceMode: InterfacialMode;
  i0Mode: I0Mode;
  manualI0Ma: number | null;
  ssWindowStartS: number | null;
  ssWindowEndS: number | null;
  ssTailFraction: number;
  cellThicknessCm: number | null;
  cellAreaCm2: number | null;
}

export interface EisFitSnapshot {
  spectrumKey: string;
  label: string;
  model_key: string;
  model_label: string;
  status: string;
  parameters: Record<string, number>;
  needsRefit: boolean;
  staleReason: string | null;
}

export interface EisFitPair {
  beforeFit: EisFitSnapshot | null;
  afterFit: EisFitSnapshot | null;
  beforeMissingSpectrum: boolean;
  afterMissingSpectrum: boolean;
  interfacialMode: InterfacialMode;
}

export interface SteadyStateAudit {
  windowStartS: number;
  windowEndS: number;
  windowSpanS: number;
  pointCount: number;
  meanCurrentEffA: number | null;
  stdCurrentA: number | null;
  rsd: number | null;
  slopeAmpPerS: number | null;
  rSquared: number | null;
  relativeDrift: number | null;
}

export interface LogDecayTrace {
  timeS: number[];
  lnDeltaCurrent: number[];
  usedInRegression: boolean[];
  fitSlopePerS: number | null;
  fitInterceptLnA: number | null;
  fitRSquared: number | null;
  fitTauS: number | null;
  extrapolatedI0EffA: number | null;
}

export interface BruceVincentResult {
  datasetId: string;
  fileName: string;
  resistanceSource: 'manual' | 'eis_pair';
  interfacialResistanceMode: InterfacialMode;
  beforeFormula: string | null;
  afterFormula: string | null;
  i0Mode: I0Mode;
  i0Source: 'manual_override' | 'short_time_log_extrapolation' | 'instrument_header' | 'first_sample' | 'unavailable';
  i0SampleTimeS: number | null;
  firstSampleDelayS: number | null;
  steadyStateAudit: SteadyStateAudit | null;
  logDecayTrace: LogDecayTrace;
  normalizedCurrentA: number[];
  tPlusBv: number | null;
  rawUnclampedTPlus: number | null;
  tPlusIdeal: number | null;
  idealReferenceLabel: string;
  deltaVEffV: number | null;
  polaritySign: 1 | -1;
  i0EffA: number | null;
  issEffA: number | null;
  r0Ohm: number | null;
  rssOhm: number | null;
  rb0Ohm: number | null;
  rbSsOhm: number | null;
  i0OhmicCeilingA: number | null;
  i0OhmicRelativeDeviation: number | null;
  effectiveInitialDriveV: number | null;
  effectiveSteadyDriveV: number | null;
  denominatorConditionRatio: number | null;
  tPlusAcTotal: number | null;
  interfacialGrowthPct: number | null;
  totalConductivityMsCm: number | null;
  selectiveCationConductivityMsCm: number | null;
  qcStatus: QcStatus;
  qcCodes: string[];
  diagnostics: string[];
}

function finite(x: unknown): x is number {
  return typeof x === 'number' && Number.isFinite(x);
}

export function defaultTransferenceSettings(dataset: CaTransientDataset): TransferenceSettings {
  const paired = dataset.defaultPairedResistances;
  const dv = dataset.detectedDeltaVMv;
  return {
    deltaVMv: finite(dv) && dv !== 0 ? dv : paired ? 10 : null,
    resistanceSource: 'manual',
    manualR0Ohm: paired ? paired.r0Ohm : null,
    manualRssOhm: paired ? paired.rssOhm : null,
    manualRb0Ohm: paired ? paired.rb0Ohm : null,
    manualRbSsOhm: paired ? paired.rbSsOhm : null,
    beforeEisKey: null,
    afterEisKey: null,
    interfacialResistanceMode: 'total_interfacial',
    i0Mode: 'header_or_first_sample',
    manualI0Ma: null,
    ssWindowStartS: null,
    ssWindowEndS: null,
    ssTailFraction: 0.15,
    cellThicknessCm: null,
    cellAreaCm2: null,
  };
}

/** t₊ = I_ss·(ΔV − I₀R₀) / (I₀·(ΔV − I_ss·R_ss)); null when the denominator vanishes. */
export function bruceVincentTPlus(deltaV: number, i0: number, r0: number, iss: number, rss: number): number | null {
  const den = i0 * (deltaV - iss * rss);
  return den !== 0 ? (iss * (deltaV - i0 * r0)) / den : null;
}

// ---------------------------------------------------------------------------------------
// Circuit expressions (DC view)

type Kind = 'R' | 'C' | 'L' | 'Q' | 'W' | 'Wo' | 'Ws' | 'Tlm' | 'Tlms' | 'Tlmf' | 'Tlmsf';
export type CircuitNode =
  { type: 'element'; kind: Kind; id: string } | { type: 'series'; members: CircuitNode[] } | { type: 'parallel'; members: CircuitNode[] };

const PREFIXES: Array<[string, Kind]> = [
  ['tlmsf', 'Tlmsf'],
  ['tlmf', 'Tlmf'],
  ['tlms', 'Tlms'],
  ['tlm', 'Tlm'],
  ['wo', 'Wo'],
  ['ws', 'Ws'],
  ['r', 'R'],
  ['c', 'C'],
  ['l', 'L'],
  ['q', 'Q'],
  ['w', 'W'],
];

function kindOf(id: string): Kind | null {
  const low = id.toLowerCase();
  for (const [p, k] of PREFIXES) if (low.startsWith(p)) return k;
  return null;
}

/** Parses a circuit expression for the DC analysis; null when it is not valid. */
export function parseDcCircuit(expression: string): CircuitNode | null {
  const tokens: string[] = [];
  const re = /\s*(\|\||[A-Za-z_][A-Za-z0-9_]*|[()+\-,@])/y;
  let pos = 0;
  const text = expression.trim();
  while (pos < text.length) {
    re.lastIndex = pos;
    const m = re.exec(text);
    if (!m) {
      if (/^\s+$/.test(text.slice(pos))) break;
      return null;
    }
    tokens.push(m[1]);
    pos = re.lastIndex;
  }
  if (tokens.length === 0) return null;
  let i = 0;
  const peek = () => tokens[i];
  const element = (id: string): CircuitNode | null => {
    const k = kindOf(id);
    return k ? { type: 'element', kind: k, id } : null;
  };
  const flatten = (type: 'series' | 'parallel', members: CircuitNode[]): CircuitNode => {
    const out: CircuitNode[] = [];
    for (const m of members) {
      if (m.type === type) out.push(...m.members);
      else out.push(m);
    }
    return out.length === 1 ? out[0] : { type, members: out };
  };
  const parseSeries = (): CircuitNode | null => {
    const first = parseParallel();
    if (!first) return null;
    const members = [first];
    while (peek() === '+' || peek() === '-') {
      i++;
      const next = parseParallel();
      if (!next) return null;
      members.push(next);
    }
    return flatten('series', members);
  };
  const parseParallel = (): CircuitNode | null => {
    const first = parseTerm();
    if (!first) return null;
    const members = [first];
    while (peek() === '||') {
      i++;
      const next = parseTerm();
      if (!next) return null;
      members.push(next);
    }
    return flatten('parallel', members);
  };
  const parseTerm = (): CircuitNode | null => {
    const t = peek();
    if (t === undefined) return null;
    if (t === '(') {
      i++;
      const inner = parseSeries();
      if (!inner || peek() !== ')') return null;
      i++;
      return inner;
    }
    if (t === '@') {
      i++;
      const id = peek();
      if (!id || !/^[A-Za-z_]/.test(id)) return null;
      i++;
      return element(id);
    }
    if (/^[A-Za-z_]/.test(t)) {
      const low = t.toLowerCase();
      if ((low === 'parallel' || low === 'shared') && tokens[i + 1] === '(') {
        i += 2;
        if (low === 'shared') {
          const id = peek();
          if (!id || !/^[A-Za-z_]/.test(id)) return null;
          i++;
          if (peek() !== ')') return null;
          i++;
          return element(id);
        }
        const branches: CircuitNode[] = [];
        const first = parseSeries();
        if (!first) return null;
        branches.push(first);
        while (peek() === ',') {
          i++;
          const b = parseSeries();
          if (!b) return null;
          branches.push(b);
        }
        if (peek() !== ')' || branches.length < 2) return null;
        i++;
        return flatten('parallel', branches);
      }
      i++;
      return element(t);
    }
    return null;
  };
  const tree = parseSeries();
  return tree && i === tokens.length ? tree : null;
}

/** DC resistance of a node, Warburg tails excluded: a number, +∞ (blocking) or null (undetermined). */
export function dcResistance(node: CircuitNode, params: Record<string, number>): number | null {
  if (node.type === 'element') {
    switch (node.kind) {
      case 'R': {
        const v = params[node.id];
        return finite(v) && v > 0 ? v : null;
      }
      case 'L':
        return 0;
      case 'Tlmf':
      case 'Tlmsf': {
        const rion = params[`${node.id}_Rion`];
        const rct = finite(params[`${node.id}_Rct`]) ? params[`${node.id}_Rct`] : params[`${node.id}_R_ct`];
        if (!finite(rion) || !finite(rct) || !(rion > 0) || !(rct > 0)) return null;
        const x = Math.sqrt(rion / rct);
        if (node.kind === 'Tlmf') return x < 1e-6 ? rct + rion / 3 : Math.sqrt(rion * rct) / Math.tanh(x);
        return x < 1e-6 ? rion : Math.sqrt(rion * rct) * Math.tanh(x);
      }
      default:
        return Infinity;
    }
  }
  if (node.type === 'series') {
    const kept = node.members.filter((m) => !(m.type === 'element' && (m.kind === 'W' || m.kind === 'Wo' || m.kind === 'Ws')));
    if (kept.length === 0) return Infinity;
    const values = kept.map((m) => dcResistance(m, params));
    if (values.some((v) => v === null)) return null;
    if (values.some((v) => v === Infinity)) return Infinity;
    return (values as number[]).reduce((a, b) => a + b, 0);
  }
  const values = node.members.map((m) => dcResistance(m, params));
  if (values.some((v) => v === null)) return null;
  if (values.some((v) => v === 0)) return 0;
  let inv = 0;
  let any = false;
  for (const v of values as number[]) {
    if (Number.isFinite(v) && v > 0) {
      inv += 1 / v;
      any = true;
    }
  }
  return any ? 1 / inv : Infinity;
}

// ---------------------------------------------------------------------------------------
// Interfacial resistance of one fit

interface FitReading {
  ok: boolean;
  warned: boolean;
  r: number | null;
  rb: number | null;
  formula: string | null;
  code: string | null;
  message: string | null;
}

function positiveParam(params: Record<string, number>, ...names: string[]): number | null {
  for (const n of names) {
    const v = params[n];
    if (finite(v) && v > 0) return v;
  }
  return null;
}

export function interfacialResistanceOfFit(snapshot: EisFitSnapshot | null, label: string, mode: InterfacialMode): FitReading {
  const fail = (code: string, message: string, extra: Partial<FitReading> = {}): FitReading => ({
    ok: false,
    warned: false,
    r: null,
    rb: null,
    formula: null,
    code,
    message,
    ...extra,
  });
  if (!snapshot) return fail('missing_eis_fit', `${label}尚未完成等效电路拟合，请先在阻抗工作台执行拟合或切换为手动输入电阻模式。`);
  if (snapshot.needsRefit) {
    const reason = snapshot.staleReason ? `（${snapshot.staleReason}）` : '';
    return fail('stale_eis_fit', `${label}拟合结果已过期${reason}，已拦截过期参数计算；请返回阻抗工作台重新拟合或切为手动模式。`);
  }
  const status = (snapshot.status ?? '').toLowerCase();
  if (status === 'failed' || status === 'error') return fail('eis_fit_failed', `${label}等效电路拟合状态为失败 (${snapshot.status})，无法提取可靠界面电阻。`);
  let warned = status === 'warn' || status === 'warning';
  const params = snapshot.parameters ?? {};
  const key = (snapshot.model_key ?? '').trim();
  const lower = key.toLowerCase();
  const isCustom = lower.startsWith('custom:');
  let rb = seriesResistanceFromFit(key, params);
  if (!(rb !== null && rb > 0)) rb = isCustom ? null : positiveParam(params, 'Rs', 'R0', 'R_s', 'Rsol', 'R_sol');
  const blocked = (message: string): FitReading => ({
    ok: false,
    warned,
    r: null,
    rb,
    formula: null,
    code: 'blocking_or_missing_interfacial_resistance',
    message,
  });
  const ok = (r: number, formula: string): FitReading => ({ ok: true, warned, r, rb, formula, code: null, message: null });
  if (['blocking', 'pure_blocking', 'r_q', 'r_c', 'zview_tlm_blocking'].includes(lower)) {
    return blocked(`${label}使用了无界面电荷转移通路的纯阻塞电极模型 (${key})，不满足 Bruce–Vincent 可逆对称电极前提。`);
  }
  if (key === 'zview_double_rq_qrwo' || key === 'zview_inductive_double_lrqqrwo') {
    const rct = positiveParam(params, 'Rct');
    if (mode === 'Rct_only') return rct !== null ? ok(rct, 'Rct (双弧仅电荷转移)') : blocked(`${label}双弧模型缺少有效正值 Rct 参数。`);
    const sei = positiveParam(params, 'Rsei');
    return rct !== null && sei !== null ? ok(sei + rct, 'Rsei + Rct (总界面电阻)') : blocked(`${label}双弧模型缺少有效正值 Rsei 或 Rct 参数。`);
  }
  if (key === 'zview_segmented_rq_rwo' || key === 'zview_blocking_rq_q') {
    const rct = positiveParam(params, 'Rct');
    return rct !== null ? ok(rct, 'Rct') : blocked(`${label}模型 (${key}) 缺少有效正值 Rct 参数。`);
  }
  if (key === 'zview_tlm_faradaic') {
    const rct = positiveParam(params, 'R_ct', 'Rct');
    if (rct === null) return blocked(`${label}多孔法拉第 TLM 模型缺少有效 R_ct 参数。`);
    const rion = positiveParam(params, 'R_ion');
    if (mode === 'Rct_only' || rion === null) return ok(rct, 'R_ct');
    const x = Math.sqrt(rion / rct);
    return ok(x < 1e-6 ? rct + rion / 3 : Math.sqrt(rion * rct) / Math.tanh(x), 'Z_TLM,DC(R_ion, R_ct)');
  }
  if (isCustom) {
    const tree = parseDcCircuit(key.slice(7));
    if (!tree) return blocked(`${label}自定义电路表达式 (${key}) 无法解析出界面电阻拓扑。`);
    const branches = branchCapacitancesFromFit(key, params, null);
    if (mode === 'Rct_only') {
      for (const name of Object.keys(params)) {
        if (/^r_?ct$/i.test(name) && finite(params[name]) && params[name] > 0) return ok(params[name], `${name} (自定义电路显式 Rct)`);
      }
      if (branches.length === 1 && finite(branches[0].rpOhm) && (branches[0].rpOhm as number) > 0) return ok(branches[0].rpOhm as number, '单并联极化弧 R_eq');
      return blocked(`${label}自定义电路在 Rct_only 口径下需命名 Rct 元件，或切换至总界面电阻 (total_interfacial) 口径。`);
    }
    const dc = dcResistance(tree, params);
    if (dc !== null && Number.isFinite(dc)) {
      const r = dc - (rb ?? 0);
      if (Number.isFinite(r) && r > 1e-12) {
        if (rb === null) {
          warned = true;
          return { ...ok(r, 'R_dc_interfacial (未识别独立 Rs，结果可能含欧姆电阻)'), warned: true };
        }
        return ok(r, 'R_interfacial (排除扩散尾与 Rs)');
      }
    }
    let sum = 0;
    for (const b of branches) if (finite(b.rpOhm) && (b.rpOhm as number) > 0) sum += b.rpOhm as number;
    if (sum > 0) return ok(sum, 'ΣR_arc (去扩散尾并联界面弧)');
    return blocked(`${label}自定义电路 (${key}) 无有限界面极化电阻（纯阻塞电容或纯欧姆电路），无法用于 Bruce–Vincent 计算。`);
  }
  const rct = positiveParam(params, 'Rct', 'R_ct');
  const sei = positiveParam(params, 'Rsei');
  if (mode === 'total_interfacial' && rct !== null && sei !== null) return ok(sei + rct, 'Rsei + Rct');
  if (rct !== null) return ok(rct, 'Rct');
  return blocked(`${label}模型 (${key || '未知模型'}) 未包含可提取的界面电阻参数 (Rct / Rsei)。`);
}

interface PairReading {
  codes: string[];
  messages: string[];
  r0: number | null;
  rss: number | null;
  rb0: number | null;
  rbSs: number | null;
  beforeFormula: string | null;
  afterFormula: string | null;
  rejected: boolean;
  review: boolean;
}

function readPair(pair: EisFitPair | null | undefined, mode: InterfacialMode): PairReading {
  const out: PairReading = {
    codes: [],
    messages: [],
    r0: null,
    rss: null,
    rb0: null,
    rbSs: null,
    beforeFormula: null,
    afterFormula: null,
    rejected: false,
    review: false,
  };
  if (!pair || pair.beforeMissingSpectrum || pair.afterMissingSpectrum) {
    out.codes.push('missing_eis_fit');
    out.messages.push('尚未完整选择极化前与极化后 EIS 阻抗谱；请在下拉框中配对两张阻抗谱或切换为手动输入 R0 / Rss。');
    out.rejected = true;
    return out;
  }
  const before = interfacialResistanceOfFit(pair.beforeFit, '极化前 EIS', mode);
  const after = interfacialResistanceOfFit(pair.afterFit, '极化后 EIS', mode);
  for (const r of [before, after]) {
    if (r.code) {
      if (!out.codes.includes(r.code)) out.codes.push(r.code);
      out.messages.push(r.message as string);
      out.rejected = true;
    }
  }
  out.rb0 = before.rb;
  out.rbSs = after.rb;
  const identical = pair.beforeFit !== null && pair.afterFit !== null && pair.beforeFit.spectrumKey === pair.afterFit.spectrumKey;
  if (identical) {
    out.codes.push('identical_eis_pair_selected');
    out.messages.push('极化前与极化后选择了同一张 EIS 阻抗谱，缺少极化后的独立界面阻抗测量，已拒绝作为有效配对。');
    out.rejected = true;
    return out;
  }
  if (before.ok && after.ok && (before.warned || after.warned)) {
    out.codes.push('eis_fit_warn_status');
    out.messages.push('配对的 EIS 拟合包含告警状态 (warn)，建议检查 Nyquist 残差与置信区间。');
    out.review = true;
  }
  out.r0 = before.r;
  out.rss = after.r;
  out.beforeFormula = before.formula;
  out.afterFormula = after.formula;
  return out;
}

// ---------------------------------------------------------------------------------------

const uA = (a: number) => fixed(a * 1e6, 2);

export function analyzeBruceVincent(
  dataset: CaTransientDataset,
  settingsIn?: Partial<TransferenceSettings> | null,
  pair?: EisFitPair | null,
): BruceVincentResult {
  const settings: TransferenceSettings = { ...defaultTransferenceSettings(dataset), ...(settingsIn ?? {}) };
  const codes: string[] = [];
  const diagnostics: string[] = [];
  let status: QcStatus = 'pass';
  const finding = (code: string, message: string, s: QcStatus) => {
    if (!codes.includes(code)) codes.push(code);
    diagnostics.push(message);
    status = worstStatus(status, s);
  };
  const onset = finite(dataset.stepOnsetTimeS) ? dataset.stepOnsetTimeS : 0;
  const dvMv = settings.deltaVMv;
  const dvFinite = finite(dvMv);
  let polarity: 1 | -1 = 1;
  if (dvFinite) polarity = (dvMv as number) < 0 ? -1 : 1;
  else {
    const first = dataset.currentA.find((v) => finite(v) && v !== 0);
    polarity = first !== undefined && first < 0 ? -1 : 1;
  }
  const normalized = dataset.currentA.map((v) => v * polarity);
  const used: Array<{ t: number; i: number; raw: number }> = [];
  const nAll = Math.min(dataset.timeS.length, dataset.currentA.length);
  for (let k = 0; k < nAll; k++) {
    const t = dataset.timeS[k];
    const i = normalized[k];
    if (finite(t) && finite(i) && t >= onset - 1e-9) used.push({ t, i, raw: dataset.currentA[k] });
  }
  const mode = settings.interfacialResistanceMode;
  const result: BruceVincentResult = {
    datasetId: dataset.datasetId,
    fileName: dataset.fileName,
    resistanceSource: settings.resistanceSource,
    interfacialResistanceMode: mode,
    beforeFormula: null,
    afterFormula: null,
    i0Mode: settings.i0Mode,
    i0Source: 'unavailable',
    i0SampleTimeS: null,
    firstSampleDelayS: null,
    steadyStateAudit: null,
    logDecayTrace: {
      timeS: [],
      lnDeltaCurrent: [],
      usedInRegression: [],
      fitSlopePerS: null,
      fitInterceptLnA: null,
      fitRSquared: null,
      fitTauS: null,
      extrapolatedI0EffA: null,
    },
    normalizedCurrentA: normalized,
    tPlusBv: null,
    rawUnclampedTPlus: null,
    tPlusIdeal: null,
    idealReferenceLabel: IDEAL_REFERENCE_LABEL,
    deltaVEffV: dvFinite ? Math.abs(dvMv as number) * 0.001 : null,
    polaritySign: polarity,
    i0EffA: null,
    issEffA: null,
    r0Ohm: null,
    rssOhm: null,
    rb0Ohm: null,
    rbSsOhm: null,
    i0OhmicCeilingA: null,
    i0OhmicRelativeDeviation: null,
    effectiveInitialDriveV: null,
    effectiveSteadyDriveV: null,
    denominatorConditionRatio: null,
    tPlusAcTotal: null,
    interfacialGrowthPct: null,
    totalConductivityMsCm: null,
    selectiveCationConductivityMsCm: null,
    qcStatus: 'pass',
    qcCodes: codes,
    diagnostics,
  };
  // Resistances.
  let r0: number | null;
  let rss: number | null;
  let rb0: number | null;
  let rbSs: number | null;
  let pairBlocked = false;
  if (settings.resistanceSource === 'eis_pair') {
    const pr = readPair(pair ?? null, mode);
    pr.codes.forEach((c) => codes.includes(c) || codes.push(c));
    diagnostics.push(...pr.messages);
    if (pr.rejected) status = 'rejected';
    else if (pr.review) status = worstStatus(status, 'review');
    r0 = pr.r0;
    rss = pr.rss;
    rb0 = pr.rb0;
    rbSs = pr.rbSs;
    result.beforeFormula = pr.beforeFormula;
    result.afterFormula = pr.afterFormula;
    pairBlocked = pr.rejected || r0 === null || rss === null;
  } else {
    r0 = settings.manualR0Ohm;
    rss = settings.manualRssOhm;
    rb0 = settings.manualRb0Ohm;
    rbSs = settings.manualRbSsOhm;
    result.beforeFormula = '手动输入 R_0';
    result.afterFormula = '手动输入 R_ss';
  }
  const posOrNull = (x: number | null) => (finite(x) && x > 0 ? x : null);
  if (used.length < 5) {
    finding('insufficient_transient_points', `极化曲线有效采样点不足 (${used.length} < 5)，无法执行稳态与迁移数评估。`, 'rejected');
    result.qcStatus = status;
    return result;
  }
  // First sample.
  const firstIdx = Math.max(
    0,
    used.findIndex((u) => Math.abs(u.i) > 1e-15),
  );
  const first = used[firstIdx];
  const delay = Math.max(0, first.t - onset);
  result.firstSampleDelayS = delay;
  if (delay > 2.0)
    finding(
      'coarse_initial_sampling',
      `首点采样延迟 t_1 - t_0 = ${fixed(delay, 2)} s > 2.0 s，可能漏采初始极化尖峰电流 I_0，建议启用短时 ln|I - I_ss| 外推或核对仪器初始电流。`,
      'review',
    );
  // Steady-state window.
  const tFirst = used[0].t;
  const tLast = used[used.length - 1].t;
  const f = clamp(finite(settings.ssTailFraction) ? settings.ssTailFraction : 0.15, 0.05, 0.5);
  const start = finite(settings.ssWindowStartS) ? settings.ssWindowStartS : onset + (tLast - onset) * (1 - f);
  const end = finite(settings.ssWindowEndS) ? settings.ssWindowEndS : tLast;
  const wStart = Math.max(tFirst, Math.min(start, end));
  const wEnd = Math.min(tLast, Math.max(start, end));
  const inWin = used.filter((u) => u.t >= wStart && u.t <= wEnd);
  let iss: number | null = inWin.length > 0 ? compensatedMean(inWin.map((u) => u.i)) : null;
  const audit: SteadyStateAudit = {
    windowStartS: wStart,
    windowEndS: wEnd,
    windowSpanS: Math.max(0, wEnd - wStart),
    pointCount: inWin.length,
    meanCurrentEffA: iss,
    stdCurrentA: null,
    rsd: null,
    slopeAmpPerS: null,
    rSquared: null,
    relativeDrift: null,
  };
  result.steadyStateAudit = audit;
  if (inWin.length < 5) {
    finding(
      'insufficient_steady_state_points',
      `稳态时间窗口 [${fixed(wStart, 1)} s, ${fixed(wEnd, 1)} s] 内采样点不足 (${inWin.length} < 5)，请放宽稳态窗口范围。`,
      'rejected',
    );
  } else {
    const mean = iss as number;
    let ss = 0;
    for (const u of inWin) ss += (u.i - mean) ** 2;
    const std = Math.sqrt(ss / (inWin.length - 1));
    audit.stdCurrentA = std;
    audit.rsd = std / Math.abs(mean);
    const fit = linearFit(
      inWin.map((u) => u.t),
      inWin.map((u) => u.i),
    );
    if (fit) {
      audit.slopeAmpPerS = fit.slope;
      audit.rSquared = fit.rSquared;
      audit.relativeDrift = (Math.abs(fit.slope) * audit.windowSpanS) / Math.abs(mean);
    }
    const drift = audit.relativeDrift ?? 0;
    if (drift > 0.15)
      finding(
        'steady_state_not_reached',
        `未达稳态拒判：稳态窗口相对漂移 |dI/dt|·Δt / |I_ss| = ${fixed(drift * 100, 2)}% > 15.0%，极化电流仍在明显衰减，请延长极化时间或调整末端稳态窗口。`,
        'rejected',
      );
    else if (drift > 0.03)
      finding('moderate_steady_state_drift', `稳态窗口存在轻度漂移 ${fixed(drift * 100, 2)}% (3%–15%)，建议核查极化时间是否充分。`, 'review');
    if ((audit.rsd as number) > 0.08)
      finding(
        'noisy_steady_state_plateau',
        `稳态平台电流噪声偏大 (RSD = ${fixed((audit.rsd as number) * 100, 2)}% > 8.0%)，建议检查微电流屏蔽或恒电位仪电流量程。`,
        'review',
      );
  }
  // Log-decay trace.
  const trace = result.logDecayTrace;
  if (iss !== null) {
    const e0 = Math.max(0, first.i - iss);
    const limit = Math.max(6, Math.min(35, Math.floor(0.2 * used.length)));
    for (let k = firstIdx; k < used.length && used[k].t <= wStart; k++) {
      const e = used[k].i - iss;
      if (Math.abs(e) <= 1e-15) continue;
      trace.timeS.push(used[k].t - onset);
      trace.lnDeltaCurrent.push(Math.log(Math.abs(e)));
      trace.usedInRegression.push(e > 0 && e0 > 0 && e >= 0.12 * e0 && trace.timeS.length <= limit);
    }
    const xs = trace.timeS.filter((_, k) => trace.usedInRegression[k]);
    const ys = trace.lnDeltaCurrent.filter((_, k) => trace.usedInRegression[k]);
    if (xs.length >= 3) {
      const fit = linearFit(xs, ys);
      if (fit) {
        trace.fitSlopePerS = fit.slope;
        trace.fitInterceptLnA = fit.intercept;
        trace.fitRSquared = fit.rSquared;
        if (fit.slope < -1e-12) {
          trace.fitTauS = -1 / fit.slope;
          if (iss > 0) trace.extrapolatedI0EffA = iss + Math.exp(Math.min(50, fit.intercept));
        }
      }
    }
  }
  // I₀.
  let i0Raw: number | null = null;
  if (finite(settings.manualI0Ma) && settings.manualI0Ma !== 0) {
    i0Raw = settings.manualI0Ma * 0.001;
    result.i0Source = 'manual_override';
    result.i0SampleTimeS = onset;
  } else if (settings.i0Mode === 'short_time_log_extrapolation') {
    if (trace.extrapolatedI0EffA !== null) {
      i0Raw = trace.extrapolatedI0EffA * polarity;
      result.i0Source = 'short_time_log_extrapolation';
      result.i0SampleTimeS = onset;
      if ((trace.fitRSquared ?? 0) < 0.85)
        finding(
          'log_extrapolation_degraded',
          `短时 ln|I - I_ss| 线性外推决定系数偏低 (R² = ${fixed(trace.fitRSquared ?? NaN, 3)} < 0.85)，可能存在双时间常数弛豫，请复核外推初值 I_0。`,
          'review',
        );
    } else {
      i0Raw = first.raw;
      result.i0Source = 'first_sample';
      result.i0SampleTimeS = first.t;
      finding('log_extrapolation_degraded', '前段电流未呈现单调指数衰减，无法执行 ln|I - I_ss| 反推 t→t_0+，已回退采用首个有效采样点。', 'review');
    }
  } else if (finite(dataset.headerInitialCurrentA) && Math.abs(dataset.headerInitialCurrentA) > 1e-15) {
    i0Raw = dataset.headerInitialCurrentA;
    result.i0Source = 'instrument_header';
    result.i0SampleTimeS = onset;
  } else {
    i0Raw = first.raw;
    result.i0Source = 'first_sample';
    result.i0SampleTimeS = first.t;
  }
  // Bruce–Vincent core.
  const a: 1 | -1 = dvFinite && (dvMv as number) < 0 ? -1 : 1;
  const i0 = i0Raw !== null ? i0Raw * a : null;
  // I_ss above was normalised by the transient polarity; the core normalises by the bias sign.
  const issCore = iss !== null ? iss * polarity * a : null;
  result.i0EffA = i0;
  result.issEffA = issCore;
  if (i0 !== null && issCore !== null && i0 > 0 && issCore > 0) result.tPlusIdeal = issCore / i0;
  result.rb0Ohm = posOrNull(rb0);
  result.rbSsOhm = posOrNull(rbSs);
  if (settings.resistanceSource === 'eis_pair' && pairBlocked) {
    status = 'rejected';
    result.qcStatus = status;
    return result;
  }
  result.r0Ohm = r0;
  result.rssOhm = rss;
  const dv = dvFinite ? Math.abs(dvMv as number) * 0.001 : NaN;
  let core: QcStatus = 'pass';
  const coreFinding = (code: string, message: string, s: QcStatus) => {
    finding(code, message, s);
    core = worstStatus(core, s);
  };
  if (!(dv > 0)) coreFinding('invalid_polarization_bias', '极化偏压 |ΔV| 必须大于 0 mV；请检查偏压设置。', 'rejected');
  else if (dv > 0.025000000001)
    coreFinding(
      'large_polarization_bias',
      `外加极化偏压 |ΔV| = ${fixed(dv * 1000, 2)} mV > 25 mV，已超出 Bruce–Vincent 线性小偏压区，需人工复核浓差非线性与副反应影响。`,
      'review',
    );
  const currentsOk = i0 !== null && issCore !== null && i0 > 0 && issCore > 0;
  if (!currentsOk)
    coreFinding(
      'non_positive_or_reversed_current',
      '沿极化偏压极性归一化后，初始电流 I_0 与稳态电流 I_ss 必须同向且严格大于 0；检测到反向、过零或非正电流。',
      'rejected',
    );
  else if ((issCore as number) > 1.02 * (i0 as number))
    coreFinding(
      'rising_current_transient',
      `稳态电流 I_ss (${uA(issCore as number)} μA) 高于初始电流 I_0 的 102% (${uA(i0 as number)} μA)，可能存在界面活化、微短路或枝晶生长。`,
      'review',
    );
  const resOk = finite(r0) && r0 >= 0 && finite(rss) && rss >= 0;
  if (!resOk) coreFinding('invalid_interfacial_resistance', '极化前后界面电阻 R_0 与 R_ss 必须为有效非负实数 (Ω)。', 'rejected');
  const rb0p = posOrNull(rb0);
  const rbSsp = posOrNull(rbSs);
  if (currentsOk && dv > 0 && rb0p !== null && finite(r0) && rb0p + r0 > 0) {
    const ceiling = dv / (rb0p + r0);
    const dev = Math.abs((i0 as number) - ceiling) / ceiling;
    result.i0OhmicCeilingA = ceiling;
    result.i0OhmicRelativeDeviation = dev;
    if (dev > 0.25)
      coreFinding(
        'i0_ohmic_mismatch',
        `实测 I_0 (${uA(i0 as number)} μA) 与欧姆理论初值 ΔV/(R_{b,0}+R_0) = ${uA(ceiling)} μA 相对偏差 ${fixed(dev * 100, 1)}% (> 25%)，建议检查首点采样延迟或尝试短时对数外推。`,
        'review',
      );
  }
  if (rb0p !== null && rbSsp !== null) {
    const drift = Math.abs(rbSsp - rb0p) / rb0p;
    if (drift > 0.2)
      coreFinding(
        'bulk_resistance_drift',
        `极化前后体相欧姆电阻 R_b 变化 ${fixed(drift * 100, 1)}% (${fixed(rb0p, 2)} Ω → ${fixed(rbSsp, 2)} Ω)，需核查恒温稳定性或电解质分解。`,
        'review',
      );
  }
  if (currentsOk && resOk && dv > 0) {
    const I0 = i0 as number;
    const Iss = issCore as number;
    const d0 = dv - I0 * (r0 as number);
    const dss = dv - Iss * (rss as number);
    const ratio = dss / dv;
    result.effectiveInitialDriveV = d0;
    result.effectiveSteadyDriveV = dss;
    result.denominatorConditionRatio = ratio;
    const raw = bruceVincentTPlus(dv, I0, r0 as number, Iss, rss as number);
    result.rawUnclampedTPlus = raw;
    if (d0 <= 0 || dss <= 0)
      coreFinding(
        'interfacial_drop_exceeds_bias',
        `欧姆坍塌拒判：界面压降超过外加偏压（ΔV - I_0·R_0 = ${fixed(d0 * 1000, 3)} mV，ΔV - I_ss·R_ss = ${fixed(dss * 1000, 3)} mV）；请核对电流单位、偏压幅值与 EIS 等效电路模型。`,
        'rejected',
      );
    else if (ratio < 0.02)
      coreFinding(
        'ill_conditioned_denominator',
        `病态分母拒判：(ΔV - I_ss·R_ss) / ΔV = ${fixed(ratio * 100, 2)}% < 2.0%，界面阻抗压降几乎吞没全部偏压，微小测量误差将导致迁移数剧烈发散。`,
        'rejected',
      );
    else if (raw === null || raw <= 0 || raw >= 1)
      coreFinding(
        'unphysical_t_plus_out_of_unit_interval',
        `非物理迁移数拒判：原始未钳制计算值 t_{+,BV} = ${fixed(raw ?? NaN, 4)} 超出物理区间 (0, 1)（系统严禁截断钳制），常见原因为极化期间界面钝化层剧烈增厚、寄生副反应电流或 I_0 低估。`,
        'rejected',
      );
    if (rb0p !== null && rbSsp !== null && rbSsp + (rss as number) > 0)
      result.tPlusAcTotal = (Iss / I0) * ((rb0p + (r0 as number)) / (rbSsp + (rss as number)));
    if ((r0 as number) > 0) result.interfacialGrowthPct = (100 * ((rss as number) - (r0 as number))) / (r0 as number);
    if (status !== 'rejected') result.tPlusBv = raw;
  }
  void core;
  const thickness = posOrNull(settings.cellThicknessCm);
  const area = posOrNull(settings.cellAreaCm2);
  if (thickness !== null && area !== null && rb0p !== null) {
    result.totalConductivityMsCm = (thickness / (rb0p * area)) * 1000;
    if (result.tPlusBv !== null) result.selectiveCationConductivityMsCm = result.totalConductivityMsCm * result.tPlusBv;
  }
  result.qcStatus = status;
  if (status === 'rejected') result.tPlusBv = null;
  return result;
}
