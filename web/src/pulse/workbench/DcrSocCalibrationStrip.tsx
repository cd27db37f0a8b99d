// The state-of-charge basis of the selected DCR file: reference capacity Qref and initial SOC, from
// which the DCR page places pulses on an SOC axis when the analysis carries no SOC of its own.
import { PhysSymbol } from '../../shell/bridge/MathText';
import { useFieldText } from '../../shell/bridge/fieldText';
import type { DcrSocBasis } from './fileManager';

export interface DcrSocCalibrationStripProps {
  fileName: string | null;
  basis: DcrSocBasis | null;
  referenceQrefAh: number | null;
  onChange: (basis: DcrSocBasis | null) => void;
}

const sig6 = (v: number) => String(Number(v.toPrecision(6)));
const numberText = (v: number | null) => (v === null ? '' : sig6(v));
/** Whether a field's text already means the value (empty text for none), to 6 significant digits. */
const standsFor = (text: string, value: number | null) => {
  if (text.trim() === '') return value === null;
  const typed = Number(text);
  return value !== null && Number.isFinite(typed) && Number(typed.toPrecision(6)) === Number(value.toPrecision(6));
};

export function DcrSocCalibrationStrip({ fileName, basis, referenceQrefAh, onChange }: DcrSocCalibrationStripProps) {
  // Both fields follow the basis in effect: another file, the reference button, clearing, a
  // sample profile or an opened project replace what was typed.
  const qrefMah = basis ? basis.qrefAh * 1000 : null;
  const soc = basis ? basis.initialSocPct : null;
  const [qrefText, setQrefText] = useFieldText(qrefMah, numberText, standsFor, fileName);
  const [socText, setSocText] = useFieldText(soc, numberText, standsFor, fileName);
  if (fileName === null) return null;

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
    setSocText(text);
    const v = Number(text);
    if (basis && text.trim() !== '' && Number.isFinite(v) && v >= 0 && v <= 100) onChange({ ...basis, initialSocPct: v });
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
          value={qrefText}
          onChange={(e) => changeQref(e.target.value)}
          onBlur={() => setQrefText(numberText(qrefMah))}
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
          value={socText}
          onChange={(e) => changeSoc(e.target.value)}
          onBlur={() => setSocText(numberText(soc))}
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
