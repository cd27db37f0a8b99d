// The model choice and fit panel of the single-spectrum inspector: the circuit model (Auto, the
// built-in models or a custom expression) with its schematic, initial values and locks of its
// parameters, the frequency window, the weighting, the inductive-point switch, the suspected
// outliers and exclusions, the form check and the fit button.
import { useEffect, useState } from 'react';
import { useFieldText } from '../../shell/bridge/fieldText';
import { PhysSymbol } from '../../shell/bridge/MathText';
import { formatPlainSignificant } from '../../shell/bridge/numberFormat';
import { CircuitCard, CustomExpressionField } from '../circuitBuilder/CircuitCard';
import { isCustomModelKey, modelParamDefs, stripCustomPrefix, type ParamDef } from '../physics';
import { countActivePoints, fileNameOf, isAutoModel } from '../state/fitSettings';
import type { EisFitSettings, FitOutcome, FitStatus, SpectrumData, SpectrumInspection } from '../types';
import {
  applyBoundText,
  applyCustomExpression,
  boundFieldText,
  boundTextStandsFor,
  chooseModel,
  clearParamOverrides,
  concreteFitModel,
  convertAutoToConcrete,
  customExpressionError,
  fitBadgeText,
  fitButtonText,
  fittedValue,
  formatParamValue,
  formMessage,
  isLocked,
  loadFitAsInitial,
  lockDisabled,
  lockParam,
  modelOptions,
  modelOptionValue,
  overridesSummary,
  paramTextStandsFor,
  paramTooltip,
  readParamText,
  setParamValue,
  staleBannerText,
  storedParamValue,
  unlockParam,
  WEIGHTING_OPTIONS,
} from './fitPanelLogic';

export type FitPanelProps = {
  spectrum: SpectrumData;
  spectrumKey: string;
  settings: EisFitSettings;
  fit: FitOutcome | null;
  status: FitStatus;
  inspection: SpectrumInspection | null;
  projectEpoch: number;
  busy: boolean;
  outliersOpen: boolean;
  onOutliersOpen: (open: boolean) => void;
  selectedPointIdx: number | null;
  onSelectPoint: (index: number | null) => void;
  onEdit: (edit: (s: EisFitSettings) => EisFitSettings) => void;
  onToggleExcluded: (index: number) => void;
  onClearExcluded: () => void;
  onRunFit: () => void;
  onOpenBuilder: () => void;
};

function badgeTone(status: FitStatus): string {
  if (status.needsRefit) return 'is-warn';
  return status.state === 'ok' ? 'is-ok' : status.state === 'warn' ? 'is-warn' : status.state === 'failed' ? 'is-err' : '';
}

function ParamRow(props: {
  def: ParamDef;
  settings: EisFitSettings;
  fitted: number | null;
  fitBelongs: boolean;
  onEdit: FitPanelProps['onEdit'];
}) {
  const { def, settings, fitted, onEdit } = props;
  const stored = storedParamValue(settings, def.name);
  const [text, setText] = useFieldText(stored, formatParamValue, (t, v) => paramTextStandsFor(t, v, def));
  const parsed = readParamText(text, def);
  const locked = isLocked(settings, def.name);
  const typed = parsed.kind === 'value' ? parsed.value : null;
  const fittedHere = props.fitBelongs ? fitted : null;

  const onChange = (value: string) => {
    setText(value);
    const r = readParamText(value, def);
    if (r.kind === 'empty') onEdit((s) => setParamValue(s, def.name, null));
    else if (r.kind === 'value') onEdit((s) => setParamValue(s, def.name, r.value));
  };
  // Leaving the field shows the stored value in its usual form (an invalid text gives way to it).
  const onBlur = () => setText(formatParamValue(stored));
  const toggleLock = () => {
    if (locked) onEdit((s) => unlockParam(s, def.name));
    else onEdit((s) => lockParam(s, def.name, typed, fittedHere));
  };

  return (
    <div className="vqx-sv-param" data-param={def.name}>
      <span className="vqx-sv-param-name" title={paramTooltip(def)}>
        <PhysSymbol text={def.symbol} />
        {def.unit !== '—' && <span className="vqx-sv-unit"> ({def.unit})</span>}
      </span>
      <input
        type="text"
        inputMode="decimal"
        value={text}
        aria-label={def.name}
        aria-invalid={parsed.kind === 'invalid'}
        className={parsed.kind === 'invalid' ? 'is-invalid' : undefined}
        placeholder={fittedHere !== null ? `拟合 ${formatParamValue(fittedHere)}` : '自动初值'}
        onChange={(e) => onChange(e.currentTarget.value)}
        onBlur={onBlur}
      />
      <button
        type="button"
        className={`vqx-sv-btn vqx-sv-lock${locked ? ' is-on' : ''}`}
        aria-pressed={locked}
        title={locked ? `已固定 ${def.name}，点击解除固定转为自由拟合` : `固定 ${def.name} 不随拟合变化（未填初值时自动取当前拟合值）`}
        disabled={lockDisabled(settings, def.name, typed, fittedHere)}
        onClick={toggleLock}
      >
        {locked ? '已锁' : '固定'}
      </button>
    </div>
  );
}

function LocksSection({ settings, fit, onEdit }: { settings: EisFitSettings; fit: FitOutcome | null; onEdit: FitPanelProps['onEdit'] }) {
  const defs = modelParamDefs(settings.modelKey);
  const anySet = settings.fixedParams !== undefined || settings.initialGuesses !== undefined;
  const [open, setOpen] = useState(anySet);
  useEffect(() => {
    if (anySet) setOpen(true);
  }, [anySet]);
  const auto = isAutoModel(settings.modelKey);
  const concrete = concreteFitModel(fit);
  if (auto) {
    if (!fit || !concrete) return null;
    return (
      <div className="vqx-sv-section">
        <p className="vqx-sv-note">需锁参或调初值？</p>
        <button
          type="button"
          className="vqx-sv-btn"
          onClick={() => {
            onEdit((s) => convertAutoToConcrete(s, fit));
            setOpen(true);
          }}
        >
           转为具体模型并锁参微调
        </button>
      </div>
    );
  }
  if (defs.length === 0) return null;
  const fitBelongs = !!fit && fit.model_key === settings.modelKey;
  return (
    <details className="vqx-sv-section" open={open} onToggle={(e) => setOpen(e.currentTarget.open)}>
      <summary>
        元件初值与锁参 (Fix){overridesSummary(settings)}
      </summary>
      <div className="vqx-sv-row">
        {fitBelongs && (
          <button type="button" className="vqx-sv-btn" onClick={() => onEdit((s) => loadFitAsInitial(s, fit!))}>
            载入当前拟合值为初值
          </button>
        )}
        {anySet && (
          <button type="button" className="vqx-sv-btn" onClick={() => onEdit(clearParamOverrides)}>
             清空初值与锁参
          </button>
        )}
      </div>
      <div className="vqx-sv-params">
        {defs.map((def) => (
          <ParamRow key={def.name} def={def} settings={settings} fitted={fittedValue(fit, def.name)} fitBelongs={fitBelongs} onEdit={onEdit} />
        ))}
      </div>
    </details>
  );
}

export function FitPanel(props: FitPanelProps) {
  const { spectrum, spectrumKey, settings, fit, status, inspection, busy, onEdit } = props;
  // The window's fields follow the settings in effect (undo, redo, an opened project); another
  // spectrum or project shows its own stored bounds.
  const resetKey = `${props.projectEpoch}|${spectrumKey}`;
  const [fMinText, setFMinText] = useFieldText(settings.fMinHz, boundFieldText, boundTextStandsFor, resetKey);
  const [fMaxText, setFMaxText] = useFieldText(settings.fMaxHz, boundFieldText, boundTextStandsFor, resetKey);

  const message = formMessage(fMinText, fMaxText, settings, spectrum);
  const exprError = customExpressionError(settings.modelKey);
  const counts = countActivePoints(spectrum, settings);
  const outliers = inspection?.quality?.suspected_outlier_indices ?? [];
  const excluded = new Set(settings.excludedIndices);
  const custom = isCustomModelKey(settings.modelKey);
  const fitDisabled = busy || message !== null || exprError !== null;
  const sig = (v: number, d: number) => formatPlainSignificant(v, d);

  return (
    <section className="vqx-sv-card vqx-sv-panel" aria-label="模型与拟合设置" data-testid="fit-panel">
      <header className="vqx-sv-panel-head">
        <h3>等效电路模型与拟合条件</h3>
        <span className={`vqx-sv-badge ${badgeTone(status)}`} data-testid="fit-badge">
          {fitBadgeText(status)}
        </span>
      </header>

      <label className="vqx-sv-field">
        <span>等效电路模型</span>
        <select value={modelOptionValue(settings.modelKey)} onChange={(e) => onEdit((s) => chooseModel(s, e.currentTarget.value))} aria-label="等效电路模型">
          {modelOptions(settings.weighting).map((o) => (
            <option key={o.value} value={o.value}>
              {o.text}
            </option>
          ))}
        </select>
      </label>

      {custom && <CustomExpressionField value={stripCustomPrefix(settings.modelKey)} onChange={(text) => onEdit((s) => applyCustomExpression(s, text))} />}

      <CircuitCard
        projectEpoch={props.projectEpoch}
        modelKey={settings.modelKey}
        fit={fit}
        spectrumKey={spectrumKey}
        spectrumName={fileNameOf(spectrumKey)}
        showFitValues={!!fit && !status.needsRefit}
        onOpenBuilder={props.onOpenBuilder}
      />

      <LocksSection key={`${spectrumKey}|${settings.modelKey}`} settings={settings} fit={fit} onEdit={onEdit} />

      <div className="vqx-sv-row vqx-sv-window">
        <label className="vqx-sv-field">
          <span><PhysSymbol text="f_min (Hz)" /></span>
          <input
            type="text"
            inputMode="decimal"
            value={fMinText}
            placeholder="不限"
            aria-label="f_min (Hz)"
            onChange={(e) => {
              const t = e.currentTarget.value;
              setFMinText(t);
              onEdit((s) => applyBoundText(s, 'fMinHz', t));
            }}
          />
        </label>
        <label className="vqx-sv-field">
          <span><PhysSymbol text="f_max (Hz)" /></span>
          <input
            type="text"
            inputMode="decimal"
            value={fMaxText}
            placeholder="不限"
            aria-label="f_max (Hz)"
            onChange={(e) => {
              const t = e.currentTarget.value;
              setFMaxText(t);
              onEdit((s) => applyBoundText(s, 'fMaxHz', t));
            }}
          />
        </label>
      </div>

      <label className="vqx-sv-field">
        <span>CNLS 加权方式</span>
        <select value={settings.weighting} aria-label="CNLS 加权方式" onChange={(e) => onEdit((s) => ({ ...s, weighting: e.currentTarget.value as EisFitSettings['weighting'] }))}>
          {WEIGHTING_OPTIONS.map((o) => (
            <option key={o.value} value={o.value}>
              {o.text}
            </option>
          ))}
        </select>
      </label>

      <label className="vqx-sv-switch">
        <input type="checkbox" checked={settings.removeInductive} onChange={(e) => onEdit((s) => ({ ...s, removeInductive: e.currentTarget.checked }))} />
        <span>剔除感抗点 (Z″ &gt; 0)</span>
      </label>
      <p className="vqx-sv-note" data-testid="point-count">
        参与点数：{counts.used} / {counts.total}
      </p>

      <div className="vqx-sv-outliers">
        <div className="vqx-sv-row">
          <button
            type="button"
            className="vqx-sv-btn"
            disabled={outliers.length === 0}
            aria-expanded={props.outliersOpen}
            onClick={() => props.onOutliersOpen(!props.outliersOpen)}
          >
            {outliers.length === 0 ? '未检出明显飞点' : `${outliers.length} 个可能异常点 (${props.outliersOpen ? '收起' : '点开定位'})`}
          </button>
          {excluded.size > 0 && (
            <button type="button" className="vqx-sv-btn" onClick={props.onClearExcluded}>
              恢复全部 ({excluded.size})
            </button>
          )}
        </div>
        {props.outliersOpen && outliers.length > 0 && (
          <ul className="vqx-sv-outlier-list">
            {outliers.map((i) => (
              <li key={i} data-selected={props.selectedPointIdx === i || undefined}>
                <button type="button" className="vqx-sv-linkbtn" onClick={() => props.onSelectPoint(i)}>
                  #{i + 1} · {sig(spectrum.freq_hz[i], 4)} Hz · Z′ {sig(spectrum.z_real_ohm[i], 4)} · −Z″ {sig(-spectrum.z_imag_ohm[i], 4)}
                </button>
                <button
                  type="button"
                  className="vqx-sv-btn"
                  onClick={() => {
                    props.onSelectPoint(i);
                    props.onToggleExcluded(i);
                  }}
                >
                  {excluded.has(i) ? '恢复' : '排除'}
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>

      {message && (
        <p className="vqx-sv-banner is-err" role="alert" data-testid="form-message">
          {message}
        </p>
      )}
      {!message && status.needsRefit && (
        <p className="vqx-sv-banner is-warn" data-testid="stale-banner">
          {staleBannerText(status)}
        </p>
      )}
      <button type="button" className="vqx-sv-btn is-primary vqx-sv-fitbtn" disabled={fitDisabled} onClick={props.onRunFit} data-testid="fit-button">
        {fitButtonText(status)}
      </button>
    </section>
  );
}
