// Standalone page hosting the cross-modal workbench with synthetic data from every method: in-situ
// Warburg spectra with fits (one out of date), two GITT series and DCR rows of a pulse payload, a
// PITT film stepped up and back down, and a CC discharge curve.
import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { DEFAULT_CONDUCTIVITY_STATE, type ConductivityState } from '../../eis/physics';
import type { FitOutcome } from '../../eis/types';
import '../../shell/theme/theme.css';
import '../../shell/theme/workbench.css';
import '../../shell/frame/frame.css';
import type { HubState } from '../../shell/hub/types';
import { CrossModalWorkbench } from '../CrossModalWorkbench';
import { WARBURG_STATE, pittUpAndDown, warburgSpectrum } from '../testing';

const potentials = ['3p6', '3p7', '3p8', '3p9', '4p0'];
const spectra = potentials.map((p, k) => warburgSpectrum(`S01_${p}V_25C.txt`, 18 + 6 * k));
const fits: Record<string, FitOutcome> = Object.fromEntries(
  spectra.map((s, k) => [s.metadata.file_path, { model_key: 'randles', status: 'ok', parameters: { Rs: 4.8, Rsei: 12 + k, Rct: 30 + 14 * (k - 2) ** 2 } } as unknown as FitOutcome]),
);
const dirty = { [spectra[4].metadata.file_path]: true };
const derived = Object.fromEntries(spectra.map((s) => [s.metadata.file_path, WARBURG_STATE]));

const gittPoints = (shift: number, scale: number) =>
  Array.from({ length: 9 }, (_, k) => ({ pulseOrder: k + 1, medianVoltageV: 4.1 - 0.06 * k + shift, dAppCm2PerS: scale * 10 ** (-10 + 0.8 * Math.sin(k / 2)) }));

const pulsePayload = {
  gittSeries: [
    { seriesId: 'g1', seriesLabel: 'NCM_S01_GITT_dis.cex', color: '#0891B2', polarity: 'discharge', mobileIon: 'Li+', electrodeRole: 'cathode', diffusivityLabel: 'D_GITT', metricKind: 'gitt', interpretationScope: 'quantitative', visibleInPulse: true, points: gittPoints(0, 1) },
    { seriesId: 'g2', seriesLabel: 'NCM_S01_GITT_chg.cex', color: '#EF4444', polarity: 'charge', mobileIon: 'Li+', electrodeRole: 'cathode', diffusivityLabel: 'D_GITT', metricKind: 'gitt', interpretationScope: 'quantitative', visibleInPulse: true, points: gittPoints(0.02, 1.6) },
  ],
  dcrRows: Array.from({ length: 6 }, (_, k) => ({ fileName: 'NCM_S01_HPPC.cex', eventIndex: k + 1, pulsePolarity: 'discharge', socPrePulsePct: 90 - 15 * k, ocvBaselineV: 4.1 - 0.09 * k, activeResistanceOhm: 1.2 + 0.1 * k * k, terminalOhm: 1.5 + 0.1 * k * k })),
};

const cc = {
  sample_id: 'S01',
  mode: 'discharge',
  segments: [],
  total_time_s: Array.from({ length: 120 }, (_, i) => 30 * i),
  voltage_v: Array.from({ length: 120 }, (_, i) => 4.15 - 0.6 * (i / 119) - 0.05 * Math.sin(i / 12)),
};

const { kinetics } = pittUpAndDown();

function notify(text: string, tone?: string) {
  const el = document.getElementById('notices');
  if (el) el.textContent += `${tone ?? 'info'}: ${text}\n`;
}

function Host() {
  const [voltageOverrides, setVoltageOverrides] = useState<Record<string, string>>({});
  const [tempOverrides, setTempOverrides] = useState<Record<string, string>>({});
  const [conductivityState, setConductivityState] = useState<ConductivityState>({ ...DEFAULT_CONDUCTIVITY_STATE, deselectedKeys: [] });
  return (
    <CrossModalWorkbench
      eisSpectra={spectra as unknown as HubState['eisSpectra']}
      eisFitsByKey={fits as unknown as HubState['eisFitsByKey']}
      eisSettingsByKey={{}}
      eisDirtyByKey={dirty}
      eisDerivedStateByKey={derived}
      ccCurves={[cc]}
      pulsePayload={pulsePayload}
      kineticsState={kinetics}
      voltageOverrides={voltageOverrides}
      setVoltageOverrides={setVoltageOverrides}
      tempOverrides={tempOverrides}
      setTempOverrides={setTempOverrides}
      conductivityState={conductivityState}
      setConductivityState={setConductivityState}
      projectEpoch={0}
      onLoadDemo={() => notify('demo')}
      onJumpToModule={(id) => notify(`jump ${id}`)}
      onJumpToEisArrhenius={() => notify('arrhenius')}
      onNotify={notify}
    />
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Host />
  </StrictMode>,
);
