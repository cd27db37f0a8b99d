// Editing rules of the model choice and fit panel: the model list and its arc counts, what a
// model change keeps, custom expressions, initial values and locks of parameters, the frequency
// window and the form check, manual split edits and the inspection mode. Every function takes
// settings and returns the next settings; nothing here touches React or the back end.
import { filterParamOverrides, isCustomModelKey, modelParamDefs, parseCircuitExpression, type ParamDef } from '../physics';
import { computeFitMask, countActivePoints, isAutoModel, normalizeFitSettings, normalizeManualSplits } from '../state/fitSettings';
import type { EisFitSettings, FitOutcome, FitStatus, SpectrumData, SpectrumInspection, Weighting } from '../types';

export const DEFAULT_CUSTOM_MODEL = 'custom:R0-(R1||Q1)-W1';
export const CUSTOM_OPTION_VALUE = 'custom';

export type ModelOption = { key: string; text: string; arcs: number };

export const BUILTIN_MODELS: readonly ModelOption[] = [
  { key: 'zview_segmented_rq_rwo', text: '单弧 Single-arc R(QRWo)', arcs: 1 },
  { key: 'zview_double_rq_qrwo', text: '双弧 Double-arc R(QR)(Q(RWo))', arcs: 2 },
  { key: 'zview_inductive_double_lrqqrwo', text: '高频电感双弧 L-R(QR)(Q(RWo))', arcs: 2 },
  { key: 'zview_blocking_rq_q', text: '阻塞/对称电极 R(QR)Q', arcs: 1 },
  { key: 'zview_tlm_blocking', text: '多孔阻塞传输线 TLM (Rs + TLM-blk)', arcs: 0 },
  { key: 'zview_tlm_faradaic', text: '多孔法拉第传输线 TLM (Rs + TLM-far)', arcs: 0 },
];

export const CUSTOM_OPTION_TEXT = '自定义串并联电路表达式 (custom)';

export function autoOptionText(weighting: string): string {
  return weighting === 'calc_modulus' ? 'Auto 自动识别单弧 / 双弧 (公共权重 + DRT)' : 'Auto 自动识别单弧 / 双弧 (AICc + DRT)';
}

/** The options of the model list, in order: Auto, the six built-in models, custom. */
export function modelOptions(weighting: string): { value: string; text: string }[] {
  return [
    { value: 'auto', text: autoOptionText(weighting) },
    ...BUILTIN_MODELS.map((m) => ({ value: m.key, text: m.text })),
    { value: CUSTOM_OPTION_VALUE, text: CUSTOM_OPTION_TEXT },
  ];
}

/** The value of the model list for a model key ("auto_detect" shows as Auto). */
export function modelOptionValue(modelKey: string): string {
  if (isCustomModelKey(modelKey)) return CUSTOM_OPTION_VALUE;
  if (isAutoModel(modelKey)) return 'auto';
  return modelKey;
}

/** Number of arcs of a model: 2 for the double arcs, 1 for single arc and blocking, else 0. */
export function modelArcCount(modelKey: string): number {
  return BUILTIN_MODELS.find((m) => m.key === modelKey)?.arcs ?? 0;
}

export const WEIGHTING_OPTIONS: readonly { value: Weighting; text: string }[] = [
  { value: 'modulus', text: 'Data-Modulus 1/|Z|² (推荐)' },
  { value: 'calc_modulus', text: 'Calc-Modulus 1/|Z_calc|² (迭代)' },
  { value: 'proportional', text: 'Proportional 1/Z′², 1/Z″²' },
  { value: 'unit', text: 'Unit 等权重' },
];

function withMaps(s: EisFitSettings, initial: Record<string, number>, fixed: Record<string, number>): EisFitSettings {
  const out: EisFitSettings = { ...s };
  delete out.initialGuesses;
  delete out.fixedParams;
  for (const name of Object.keys(fixed)) delete initial[name];
  if (Object.keys(initial).length > 0) out.initialGuesses = initial;
  if (Object.keys(fixed).length > 0) out.fixedParams = fixed;
  return out;
}

/**
 * Choosing an entry of the model list. The custom entry keeps a custom model that is already
 * active. Manual splits stay only between models with the same non-zero number of arcs; a new
 * key empties the initial values and locks.
 */
export function chooseModel(settings: EisFitSettings, choice: string): EisFitSettings {
  let key = choice;
  if (choice === CUSTOM_OPTION_VALUE) key = isCustomModelKey(settings.modelKey) ? settings.modelKey : DEFAULT_CUSTOM_MODEL;
  if (key === settings.modelKey) return settings;
  const oldArcs = modelArcCount(settings.modelKey);
  const keepSplits = oldArcs !== 0 && oldArcs === modelArcCount(key);
  const next: EisFitSettings = { ...settings, modelKey: key, manualSplits: keepSplits ? normalizeManualSplits(settings.manualSplits, key) : null };
  return withMaps(next, {}, {});
}

/** A typed custom expression (or preset): model "custom:" + text, no splits, values filtered to the circuit. */
export function applyCustomExpression(settings: EisFitSettings, text: string): EisFitSettings {
  const key = `custom:${text}`;
  const next: EisFitSettings = { ...settings, modelKey: key, manualSplits: null };
  return withMaps(next, filterParamOverrides(settings.initialGuesses, key), filterParamOverrides(settings.fixedParams, key));
}

/** Values carried through a map from old to new names (finite values only), filtered for the model. */
export function remapParamOverrides(
  values: Readonly<Record<string, number>> | null | undefined,
  remap: Readonly<Record<string, string>> | null | undefined,
  modelKey: string,
): Record<string, number> {
  if (!remap) return filterParamOverrides(values ?? null, modelKey);
  const moved: Record<string, number> = {};
  for (const [name, v] of Object.entries(values ?? {})) {
    const to = remap[name];
    if (to !== undefined && typeof v === 'number' && Number.isFinite(v)) moved[to] = v;
  }
  return filterParamOverrides(moved, modelKey);
}

export type BuilderApply = { expression: string; remap: Record<string, string> | null; keepModel: boolean };

/** What applying the circuit builder does to the settings of its spectrum. */
export function applyBuilderResult(settings: EisFitSettings, apply: BuilderApply): EisFitSettings {
  const key = apply.keepModel ? settings.modelKey : `custom:${apply.expression}`;
  const next: EisFitSettings = { ...settings, modelKey: key, manualSplits: apply.keepModel ? settings.manualSplits : null };
  return withMaps(
    next,
    remapParamOverrides(settings.initialGuesses, apply.remap, key),
    remapParamOverrides(settings.fixedParams, apply.remap, key),
  );
}

/** The parser's error of a custom model, or null (also for non-custom models). */
export function customExpressionError(modelKey: string): string | null {
  if (!isCustomModelKey(modelKey)) return null;
  const parsed = parseCircuitExpression(modelKey);
  return parsed.ok ? null : parsed.error;
}

// ---- parameter values -----------------------------------------------------------------------------

/** A parameter value in a field: 5 significant digits from 0.01 up to 1e5, else exponent form with 3 decimals. */
export function formatParamValue(v: number | null | undefined): string {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '';
  if (v === 0) return '0';
  const a = Math.abs(v);
  if (a >= 0.01 && a < 1e5) return String(Number(v.toPrecision(5)));
  return v.toExponential(3);
}

/** A bound in exponent form without decimals ("1e-9", "1e+8"). */
export function formatBound(v: number): string {
  return v.toExponential(0);
}

/** "{name} ({unit}) · 物理范围 [{min}, {max}]". */
export function paramTooltip(def: ParamDef): string {
  return `${def.name} (${def.unit}) · 物理范围 [${formatBound(def.min)}, ${formatBound(def.max)}]`;
}

const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

/** A typed decimal number, or null. */
export function readNumber(text: string): number | null {
  const t = text.trim();
  if (!DECIMAL.test(t)) return null;
  const v = Number(t);
  return Number.isFinite(v) ? v : null;
}

export type ParamText = { kind: 'empty' } | { kind: 'value'; value: number } | { kind: 'invalid' };

/** A field's text: empty, a finite number within the parameter's bounds, or invalid. */
export function readParamText(text: string, def: Pick<ParamDef, 'min' | 'max'>): ParamText {
  if (text.trim() === '') return { kind: 'empty' };
  const v = readNumber(text);
  if (v === null || v < def.min || v > def.max) return { kind: 'invalid' };
  return { kind: 'value', value: v };
}

/** Whether a parameter field's text already means the stored value (empty text for none). */
export function paramTextStandsFor(text: string, value: number | null, def: Pick<ParamDef, 'min' | 'max'>): boolean {
  const r = readParamText(text, def);
  return r.kind === 'empty' ? value === null : r.kind === 'value' && value !== null && r.value === value;
}

/** The stored value of a parameter: the fixed value when locked, else the initial value. */
export function storedParamValue(settings: EisFitSettings, name: string): number | null {
  const fixed = settings.fixedParams?.[name];
  if (typeof fixed === 'number') return fixed;
  const initial = settings.initialGuesses?.[name];
  return typeof initial === 'number' ? initial : null;
}

export function isLocked(settings: EisFitSettings, name: string): boolean {
  return typeof settings.fixedParams?.[name] === 'number';
}

/** Stores a value (into the locks when the parameter is locked, else the initial values); null clears both. */
export function setParamValue(settings: EisFitSettings, name: string, value: number | null): EisFitSettings {
  const initial = { ...(settings.initialGuesses ?? {}) };
  const fixed = { ...(settings.fixedParams ?? {}) };
  const locked = name in fixed;
  delete initial[name];
  delete fixed[name];
  if (value !== null) {
    if (locked) fixed[name] = value;
    else initial[name] = value;
  }
  return withMaps(settings, initial, fixed);
}

/**
 * Locks a parameter with the valid typed number, else the stored initial value, else the fitted
 * value; unchanged when none exists.
 */
export function lockParam(settings: EisFitSettings, name: string, typed: number | null, fitted: number | null): EisFitSettings {
  const value = typed ?? settings.initialGuesses?.[name] ?? fitted;
  if (typeof value !== 'number' || !Number.isFinite(value)) return settings;
  const initial = { ...(settings.initialGuesses ?? {}) };
  delete initial[name];
  return withMaps(settings, initial, { ...(settings.fixedParams ?? {}), [name]: value });
}

/** Unlocks a parameter: its fixed value becomes its initial value. */
export function unlockParam(settings: EisFitSettings, name: string): EisFitSettings {
  const fixed = { ...(settings.fixedParams ?? {}) };
  const value = fixed[name];
  delete fixed[name];
  const initial = { ...(settings.initialGuesses ?? {}) };
  if (typeof value === 'number') initial[name] = value;
  return withMaps(settings, initial, fixed);
}

/** The lock button of an unlocked parameter needs some value to lock. */
export function lockDisabled(settings: EisFitSettings, name: string, typed: number | null, fitted: number | null): boolean {
  if (isLocked(settings, name)) return false;
  return typed === null && typeof settings.initialGuesses?.[name] !== 'number' && fitted === null;
}

function round6Clamped(v: number, def: ParamDef): number {
  return Math.min(def.max, Math.max(def.min, Number(v.toPrecision(6))));
}

/** The fit's finite value of a parameter, or null. */
export function fittedValue(fit: FitOutcome | null | undefined, name: string): number | null {
  const v = fit?.parameters?.[name];
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

/** Whether the fit belongs to a concrete model that "auto" can be turned into. */
export function concreteFitModel(fit: FitOutcome | null | undefined): string | null {
  const key = fit?.model_key;
  if (!key || isAutoModel(key) || modelParamDefs(key).length === 0) return null;
  return key;
}

/** "转为具体模型并锁参微调": the fit's model with its values (6 digits, clamped) as initial values. */
export function convertAutoToConcrete(settings: EisFitSettings, fit: FitOutcome): EisFitSettings {
  const key = concreteFitModel(fit);
  if (!key) return settings;
  const initial: Record<string, number> = {};
  for (const def of modelParamDefs(key)) {
    const v = fittedValue(fit, def.name);
    if (v !== null) initial[def.name] = round6Clamped(v, def);
  }
  return normalizeFitSettings({ ...settings, modelKey: key, manualSplits: settings.manualSplits, initialGuesses: initial, fixedParams: {} });
}

/** "载入当前拟合值为初值": every unlocked parameter takes the fit's value (6 digits, clamped). */
export function loadFitAsInitial(settings: EisFitSettings, fit: FitOutcome): EisFitSettings {
  const initial = { ...(settings.initialGuesses ?? {}) };
  for (const def of modelParamDefs(settings.modelKey)) {
    if (isLocked(settings, def.name)) continue;
    const v = fittedValue(fit, def.name);
    if (v !== null) initial[def.name] = round6Clamped(v, def);
  }
  return withMaps(settings, initial, { ...(settings.fixedParams ?? {}) });
}

export function clearParamOverrides(settings: EisFitSettings): EisFitSettings {
  return withMaps(settings, {}, {});
}

/** The section header's suffix: " · 已固定 {n} 项", or " · 自定义初值 {n} 项", or nothing. */
export function overridesSummary(settings: EisFitSettings): string {
  const fixed = Object.keys(settings.fixedParams ?? {}).length;
  if (fixed > 0) return ` · 已固定 ${fixed} 项`;
  const initial = Object.keys(settings.initialGuesses ?? {}).length;
  return initial > 0 ? ` · 自定义初值 ${initial} 项` : '';
}

// ---- frequency window and the form check ---------------------------------------------------------

export type BoundText = { kind: 'empty' } | { kind: 'value'; value: number } | { kind: 'invalid' };

/** A frequency field: empty, a finite number above 0, or anything else. */
export function readBoundText(text: string): BoundText {
  if (text.trim() === '') return { kind: 'empty' };
  const v = readNumber(text);
  return v !== null && v > 0 ? { kind: 'value', value: v } : { kind: 'invalid' };
}

/** The settings after a frequency field changed: empty clears the bound, a valid number sets it, else unchanged. */
export function applyBoundText(settings: EisFitSettings, which: 'fMinHz' | 'fMaxHz', text: string): EisFitSettings {
  const r = readBoundText(text);
  if (r.kind === 'invalid') return settings;
  return { ...settings, [which]: r.kind === 'empty' ? null : r.value };
}

/** Whether a bound field's text already means the stored bound (empty text for none). */
export function boundTextStandsFor(text: string, value: number | null): boolean {
  const r = readBoundText(text);
  return r.kind === 'empty' ? value === null : r.kind === 'value' && value !== null && r.value === value;
}

/** Text of a stored bound in its field (empty for none). */
export function boundFieldText(v: number | null): string {
  return v === null ? '' : String(v);
}

export const MSG_FMIN = '下限频率 f_min 须为大于 0 的正数';
export const MSG_FMAX = '上限频率 f_max 须为大于 0 的正数';
export const MSG_ORDER = '下限频率 f_min 必须小于上限频率 f_max';
export const MSG_FEW_POINTS = '当前过滤条件下有效频点少于 5 个，无法稳定拟合等效电路';

/** The first form message that blocks fitting, or null. */
export function formMessage(fMinText: string, fMaxText: string, settings: EisFitSettings, spectrum: SpectrumData | null): string | null {
  if (readBoundText(fMinText).kind === 'invalid') return MSG_FMIN;
  if (readBoundText(fMaxText).kind === 'invalid') return MSG_FMAX;
  if (settings.fMinHz !== null && settings.fMaxHz !== null && settings.fMinHz >= settings.fMaxHz) return MSG_ORDER;
  if (spectrum && countActivePoints(spectrum, settings).used < 5) return MSG_FEW_POINTS;
  return null;
}

// ---- exclusions, splits and inspection -----------------------------------------------------------

/** Adds or removes a point in the exclusions (normal form). */
export function toggleExcluded(settings: EisFitSettings, index: number): EisFitSettings {
  const set = new Set(settings.excludedIndices);
  if (set.has(index)) set.delete(index);
  else set.add(index);
  return { ...settings, excludedIndices: [...set].filter((i) => Number.isInteger(i) && i >= 0).sort((a, b) => a - b) };
}

/** The active splits: none for models without arcs, else the manual splits, else the inspection's. */
export function activeSplitsOf(settings: EisFitSettings, inspection: SpectrumInspection | null | undefined): number[] {
  if (!isAutoModel(settings.modelKey) && modelArcCount(settings.modelKey) === 0) return [];
  if (settings.manualSplits && settings.manualSplits.length > 0) return settings.manualSplits;
  const auto = inspection?.segmentation?.split_indices;
  return Array.isArray(auto) ? auto.filter((i) => Number.isInteger(i) && i >= 0) : [];
}

/**
 * Moves split number `slot` to `index`: starts from the stored splits, else the active ones; an
 * "auto" model becomes the double arc with two splits, the single arc otherwise. Null when the
 * slot is not in the list.
 */
export function updateManualSplit(settings: EisFitSettings, activeSplits: readonly number[], slot: number, index: number): EisFitSettings | null {
  const base = settings.manualSplits && settings.manualSplits.length > 0 ? [...settings.manualSplits] : [...activeSplits];
  if (slot < 0 || slot >= base.length) return null;
  base[slot] = index;
  let modelKey = settings.modelKey;
  if (isAutoModel(modelKey)) modelKey = base.length >= 2 ? 'zview_double_rq_qrwo' : 'zview_segmented_rq_rwo';
  return { ...settings, modelKey, manualSplits: normalizeManualSplits(base, modelKey) };
}

/** The segmentation mode asked of the inspection: "double" for two-arc models, "single" for one, else "auto". */
export function inspectionMode(modelKey: string): 'double' | 'single' | 'auto' {
  const arcs = modelArcCount(modelKey);
  return arcs === 2 ? 'double' : arcs === 1 ? 'single' : 'auto';
}

// ---- status --------------------------------------------------------------------------------------

/** The badge of the panel header. */
export function fitBadgeText(status: FitStatus): string {
  if (status.needsRefit) return '待重算';
  switch (status.state) {
    case 'ok':
      return '已拟合';
    case 'warn':
      return '警告';
    case 'failed':
      return '失败';
    default:
      return '未拟合';
  }
}

export function fitButtonText(status: FitStatus): string {
  return status.needsRefit ? '重新拟合' : '开始拟合';
}

/** The banner of a stale fit: "待重算：" and the reason. */
export function staleBannerText(status: FitStatus): string {
  return `待重算：${status.reason ?? '分析条件已修改'}`;
}

/** The fit mask of the selected spectrum, or an empty list. */
export function fitMaskOf(spectrum: SpectrumData | null, settings: EisFitSettings): boolean[] {
  return spectrum ? computeFitMask(spectrum, settings) : [];
}

/** The state word of one point in the table: excluded, used by the fit, or outside the window. */
export function pointStateText(index: number, excluded: ReadonlySet<number>, mask: readonly boolean[]): string {
  if (excluded.has(index)) return '已排除';
  return mask[index] ? '参与' : '频段外';
}
