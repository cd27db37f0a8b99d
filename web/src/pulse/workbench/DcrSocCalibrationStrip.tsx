// The state-of-charge basis of the selected DCR file: reference capacity Qref and initial SOC, from
// which the DCR page places pulses on an SOC axis when the analysis carries no SOC of its own.
import { PhysSymbol } from '../../shell/bridge/MathText';
import { useState } from 'react';
import type { DcrSocBasis } from './fileManager';

export interface DcrSocCalibrationStripProps {
  fileName: string | null;
  basis: DcrSocBasis | null;
  referenceQrefAh: number | null;
  onChange: (basis: DcrSocBasis | null) => void;
}

const sig6 = (v: number) => String(Number(v.toPrecision(6)));

export function DcrSocCalibrationStrip({ fileName, basis, referenceQrefAh, onChange }: DcrSocCalibrationStripProps) {
  const basisSoc = basis ? basis.initialSocPct : null;
  const [draft, setDraft] = useState(basisSoc === null ? '' : String(basisSoc));
  const [seen, setSeen] = useState<{ soc: number | null; has: boolean }>({ soc: basisSoc, has: basis !== null });
  if (seen.soc !== basisSoc || seen.has !== (basis !== null)) {
    setSeen({ soc: basisSoc, has: basis !== null });
    setDraft(basisSoc === null ? '' : String(basisSoc));
  }
  const [qrefText, setQrefText] = useState<string | null>(null);
  if (fileName === null) return null;
  const qrefShown = qrefText ?? (basis ? sig6(basis.qrefAh * 1000) : '');

  const changeQref = (text: string) => {
    setQrefText(text);
    if (text.trim() === '') {
      onChange(null);
      return;
    }
    const v = Number(text);
    if (Number.isFinite(v) && v > 0) onChange({ qrefAh: v / 1000, initialSocPct: basis?.initialSocPct ?? 100 });
  };
  const changeSoc = (text: string) => {
    setDraft(text);
    const v = Number(text);
    if (basis && text.trim() !== '' && Number.isFinite(v) && v >= 0 && v <= 100) onChange({ ...basis, initialSocPct: v });
  };
  const leaveSoc = () => {
    const v = Number(draft);
    if (draft.trim() === '' || !Number.isFinite(v) || v < 0 || v > 100) setDraft(basisSoc === null ? '' : String(basisSoc));
  };
  const ref = typeof referenceQrefAh === 'number' && Number.isFinite(referenceQrefAh) && referenceQrefAh > 0 ? referenceQrefAh : null;

  return (
    <div className="pulse-soc-strip" role="group" aria-label="DCR SOC 标定">
      <strong>SOC 标定 ({fileName}):</strong>
      <label>
        <PhysSymbol text="Q_ref" />
        <input
          type="number"
          min={0.001}
          placeholder="mAh"
          aria-label="Q_ref (mAh)"
          value={qrefShown}
          onChange={(e) => changeQref(e.target.value)}
          onBlur={() => setQrefText(null)}
        />
        <span>mAh</span>
      </label>
      <label>
        <PhysSymbol text="初始 SOC_0" />
        <input
          type="number"
          min={0}
          max={100}
          step={1}
          aria-label="初始 SOC_0 (%)"
          disabled={!basis}
          title={basis ? '输入 0 到 100 之间的初始荷电状态' : '需先设置参考容量 Qref'}
          placeholder={basis ? '0-100' : '先填 Qref'}
          value={draft}
          onChange={(e) => changeSoc(e.target.value)}
          onBlur={leaveSoc}
        />
        <span>%</span>
      </label>
      {ref !== null && (
        <button type="button" className="pulse-chip" onClick={() => onChange({ qrefAh: ref, initialSocPct: basis?.initialSocPct ?? 100 })}>
          引用参考 Q_ref ({(ref * 1000).toFixed(2)} mAh)
        </button>
      )}
      {basis && (
        <button type="button" className="pulse-chip" onClick={() => onChange(null)}>
          清除标定
        </button>
      )}
    </div>
  );
}
