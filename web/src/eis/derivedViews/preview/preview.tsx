// Standalone page that hosts the derived-quantity views with synthetic data, as the EIS
// workbench will: it owns the state and passes it down with change callbacks.

import { StrictMode, useMemo, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { DEFAULT_CONDUCTIVITY_STATE, type ConductivityState } from '../../physics/conductivity';
import { derivedStateFor, type EisDerivedState } from '../../physics/derived';
import type { FitOutcomeLike, SpectrumLike } from '../../physics/types';
import { ConductivityArrheniusPanel } from '../ConductivityArrheniusPanel';
import { EisDerivedPanel } from '../EisDerivedPanel';
import { PotentialTemperatureTable } from '../PotentialTemperatureTable';
import { axisPointsOf, mottSchottkyQueue, porous, porousFit, randles, randlesFit, temperatureQueue } from './demoData';

const queue: SpectrumLike[] = [randles, porous, ...mottSchottkyQueue];
const fitsByKey: Record<string, FitOutcomeLike> = {
  [randles.metadata.file_path]: randlesFit,
  [porous.metadata.file_path]: porousFit,
};

const notices: string[] = [];
function notify(text: string, kind: string) {
  notices.push(`${kind}: ${text}`);
  const el = document.getElementById('notices');
  if (el) el.textContent = notices.join('\n');
}

function DerivedHost({ spectrum, fit, testId }: { spectrum: SpectrumLike; fit: FitOutcomeLike | null; testId: string }) {
  const [stored, setStored] = useState<Record<string, EisDerivedState>>({});
  const [selected, setSelected] = useState<number | null>(null);
  const state = derivedStateFor(stored, spectrum, fit);
  const excluded = useMemo(() => [] as number[], []);
  return (
    <div data-testid={testId}>
      <EisDerivedPanel
        spectrum={spectrum}
        fit={fit}
        isFitDirty={false}
        excludedIndices={excluded}
        state={state}
        onChangeState={(next) => setStored((s) => ({ ...s, [spectrum.metadata.file_path]: next }))}
        selectedPointIdx={selected}
        onSelectPoint={setSelected}
        allSpectra={queue}
        fitsByKey={fitsByKey}
        settingsByKey={{}}
        dirtyByKey={{}}
        voltageOverrides={{}}
        projectEpoch={0}
        busyText={null}
        onNotify={notify}
        onPullOcvSlope={() => ({ absDeDcVm3PerMol: 0.01234567, sourceLabel: 'GITT 平衡电位 (demo.mpt) @ 3.600 V' })}
      />
    </div>
  );
}

function TemperatureHost() {
  const [state, setState] = useState<ConductivityState>({ ...DEFAULT_CONDUCTIVITY_STATE, deselectedKeys: [] });
  const [vOver, setVOver] = useState<Record<string, string>>({});
  const [tOver, setTOver] = useState<Record<string, string>>({});
  const points = useMemo(() => {
    const base = axisPointsOf(temperatureQueue);
    return base.map((p) => {
      const t = tOver[p.key];
      const v = vOver[p.key];
      return {
        ...p,
        temperatureC: t !== undefined && t.trim() !== '' && Number.isFinite(Number(t)) ? Number(t) : p.temperatureC,
        voltageV: v !== undefined && v.trim() !== '' && Number.isFinite(Number(v)) ? Number(v) : p.voltageV,
      };
    });
  }, [vOver, tOver]);
  const spectra = temperatureQueue.map((q) => q.spectrum);
  return (
    <>
      <section className="preview-section">
        <PotentialTemperatureTable
          eisPoints={points}
          hasFittedEis
          hasManualOverrides={Object.keys(vOver).length + Object.keys(tOver).length > 0}
          voltageOverrides={vOver}
          tempOverrides={tOver}
          onChangeVoltageOverride={(k, text) => setVOver((m) => ({ ...m, [k]: text }))}
          onChangeTempOverride={(k, text) => setTOver((m) => ({ ...m, [k]: text }))}
          onClearManualOverrides={() => {
            setVOver({});
            setTOver({});
          }}
          onJumpToEis={() => undefined}
        />
      </section>
      <section className="preview-section">
        <ConductivityArrheniusPanel eisPoints={points} eisSpectra={spectra} state={state} onChangeState={setState} projectEpoch={0} onNotify={notify} />
      </section>
    </>
  );
}

function Preview() {
  return (
    <>
      <section className="preview-section">
        <h2>Randles + Warburg</h2>
        <DerivedHost spectrum={randles} fit={randlesFit} testId="host-randles" />
      </section>
      <section className="preview-section">
        <h2>TLM 多孔电极</h2>
        <DerivedHost spectrum={porous} fit={porousFit} testId="host-porous" />
      </section>
      <TemperatureHost />
      <pre id="notices" style={{ color: '#94a3b8' }} />
    </>
  );
}

createRoot(document.getElementById('root') as HTMLElement).render(
  <StrictMode>
    <Preview />
  </StrictMode>,
);
