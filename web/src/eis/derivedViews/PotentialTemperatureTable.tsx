// The table that places every spectrum of the queue on the potential and temperature axes,
// with editable overrides of the values read from the file names.

import type { EisAxisPoint } from '../physics/conductivity';
import { fitParameterValue } from '../physics/capacitance';
import { parseSpectrumFileName } from '../physics/spectrumFileName';
import { fmtCrossVal } from '../physics/variableTemperature';
import { MathText } from './common';
import './derivedViews.css';

export interface PotentialTemperatureTableProps {
  eisPoints: readonly EisAxisPoint[];
  hasFittedEis: boolean;
  hasManualOverrides: boolean;
  voltageOverrides: Readonly<Record<string, string | undefined>>;
  tempOverrides: Readonly<Record<string, string | undefined>>;
  onChangeVoltageOverride: (key: string, text: string) => void;
  onChangeTempOverride: (key: string, text: string) => void;
  onClearManualOverrides: () => void;
  onJumpToEis: () => void;
}

function valueText(v: number | null): string {
  return v === null ? '' : String(v);
}

export function PotentialTemperatureTable(props: PotentialTemperatureTableProps) {
  const { eisPoints } = props;
  return (
    <div className="vqx-dv vqx-dv-card" data-testid="potential-temperature-table">
      <h3>
        EIS 谱图电位 E (V) 与温度 T (°C) 坐标映射表
        {props.hasManualOverrides && (
          <button type="button" className="vqx-dv-btn vqx-dv-btn--ghost" onClick={props.onClearManualOverrides}>
            清空手动覆盖
          </button>
        )}
        {eisPoints.length > 0 && !props.hasFittedEis && (
          <button type="button" className="vqx-dv-btn" onClick={props.onJumpToEis}>
            前往执行批量拟合
          </button>
        )}
      </h3>
      {eisPoints.length === 0 ? (
        <p className="vqx-dv-note">尚未加载 EIS 谱图。</p>
      ) : (
        <div className="vqx-dv-scroll">
          <table className="vqx-dv-table">
            <thead>
              <tr>
                <th>#</th>
                <th>文件名</th>
                <th>电位 E / V</th>
                <th>温度 T / °C</th>
                <th>
                  <MathText text="R_s / Ω" />
                </th>
                <th>
                  <MathText text="R_sei / Ω" />
                </th>
                <th>
                  <MathText text="R_ct / Ω" />
                </th>
              </tr>
            </thead>
            <tbody>
              {eisPoints.map((p, i) => {
                const fromName = parseSpectrumFileName(p.fileName);
                const vOverride = props.voltageOverrides[p.key];
                const tOverride = props.tempOverrides[p.key];
                return (
                  <tr key={p.key}>
                    <td>{i + 1}</td>
                    <td title={p.fileName}>
                      {p.shortLabel}{' '}
                      {p.isDirty && (
                        <span className="vqx-dv-pill vqx-dv-pill--review" title="谱图拟合条件已变更，建议回 EIS 重新拟合">
                          参数待重算
                        </span>
                      )}
                    </td>
                    <td>
                      <input
                        className="vqx-dv-input-narrow"
                        aria-label={`电位 ${p.fileName}`}
                        value={vOverride !== undefined ? vOverride : valueText(fromName.voltageV)}
                        placeholder={fromName.voltageV !== null ? String(fromName.voltageV) : '电压'}
                        onChange={(e) => props.onChangeVoltageOverride(p.key, e.target.value)}
                      />
                    </td>
                    <td>
                      <input
                        className="vqx-dv-input-narrow"
                        aria-label={`温度 ${p.fileName}`}
                        value={tOverride !== undefined ? tOverride : valueText(fromName.temperatureC)}
                        placeholder={fromName.temperatureC !== null ? String(fromName.temperatureC) : '温度'}
                        onChange={(e) => props.onChangeTempOverride(p.key, e.target.value)}
                      />
                    </td>
                    <td>{fmtCrossVal(fitParameterValue(p.fit, 'Rs'))}</td>
                    <td>{fmtCrossVal(fitParameterValue(p.fit, 'Rsei'))}</td>
                    <td>{fmtCrossVal(fitParameterValue(p.fit, 'Rct'))}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}

/** Same component under the name the other workbenches use. */
export const EtMappingTable = PotentialTemperatureTable;
