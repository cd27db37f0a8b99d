// The PITT page's charge-basis fields drive the short-time analysis (Cottrell: D = π·(M / nFAΔc)²),
// and the overview's step bands select steps.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { analyzePittDataset, type PittConfig } from '../analysis';
import { createPittDemoDataset } from '../demo/pittDemo';
import type { DatasetSettings } from '../state/kineticsState';
import type { PittDataset } from '../types';
import { PittPage } from './PittPage';

afterEach(cleanup);

const F = 96485.33212;

function Harness({ dataset, config }: { dataset: PittDataset; config: PittConfig }) {
  const [datasets, setDatasets] = useState([dataset]);
  const [settings, setSettings] = useState<Record<string, DatasetSettings<PittConfig>>>({
    [dataset.datasetId]: { datasetId: dataset.datasetId, contentSignature: dataset.contentSignature, config },
  });
  const [selectedId, setSelectedId] = useState<string | null>(dataset.datasetId);
  return (
    <PittPage datasets={datasets} settings={settings} selectedId={selectedId} setDatasets={setDatasets} setSettings={setSettings} setSelectedId={setSelectedId}
      projectEpoch={0} onNotify={vi.fn()} />
  );
}

const row = (n: number) => document.querySelectorAll('[data-testid="pitt-step-table"] tbody tr')[n - 1] as HTMLTableRowElement;
/** A table number back to a value: "2.40 × 10⁻¹¹" or a plain decimal. */
const SUP: Record<string, string> = { '⁰': '0', '¹': '1', '²': '2', '³': '3', '⁴': '4', '⁵': '5', '⁶': '6', '⁷': '7', '⁸': '8', '⁹': '9', '⁻': '-' };
const readNumber = (text: string | null) => Number((text ?? '').replace('−', '-').replace(/ × 10([⁻⁰¹²³⁴⁵⁶⁷⁸⁹]+)/, (_, e: string) => `e${[...e].map((c) => SUP[c]).join('')}`));
const dShort = (n: number) => readNumber(row(n).cells[4].textContent);

// Each edit re-runs the PITT analysis of six steps: generous on a busy machine.
describe('PITT page controls', { timeout: 60_000 }, () => {
  it('the concentration-increment basis gives the same D_short as the integrated charge when nFALΔc equals it, and scales as 1/Δc²', () => {
    const demo = createPittDemoDataset();
    const config: PittConfig = { ...demo.config, stepOverrides: {} };
    render(<Harness dataset={demo.dataset} config={config} />);
    const integrated = dShort(1);
    expect(integrated).toBeGreaterThan(0);

    fireEvent.change(screen.getByLabelText('短时 Cottrell 电量基准'), { target: { value: 'concentration_increment' } });
    expect(row(1).cells[4].textContent).toBe('—'); // Δc not given yet
    // Δc (mol/cm³) with n F A L Δc = |ΔQ_F| of step 1, for A = 1 cm² and L = 40 µm.
    const qF = Math.abs(analyzePittDataset(demo.dataset, config).steps[0].faradaicChargeC);
    const dc = qF / (F * 1 * 40e-4);
    fireEvent.change(screen.getByLabelText('电极面积 A'), { target: { value: '1' } });
    fireEvent.change(screen.getByLabelText('步浓度增量 |Δc|'), { target: { value: String(dc) } });
    expect(dShort(1) / integrated).toBeCloseTo(1, 3);
    // The same increment in mol/L.
    fireEvent.change(screen.getByLabelText('浓度单位'), { target: { value: 'mol/L' } });
    fireEvent.change(screen.getByLabelText('步浓度增量 |Δc|'), { target: { value: String(dc * 1000) } });
    expect(dShort(1) / integrated).toBeCloseTo(1, 3);
    fireEvent.change(screen.getByLabelText('步浓度增量 |Δc|'), { target: { value: String(dc * 2000) } });
    expect(dShort(1) / integrated).toBeCloseTo(0.25, 3);
  });

  it('a click on a step band of the overview selects that step; the spherical geometry without radius reads 未填', () => {
    const demo = createPittDemoDataset();
    render(<Harness dataset={demo.dataset} config={{ ...demo.config, stepOverrides: {} }} />);
    expect(row(1).className).toBe('is-selected');
    const band = document.querySelector('[data-testid="pitt-overview"] rect[data-band="2"]') as SVGRectElement;
    fireEvent.click(band);
    expect(row(3).className).toBe('is-selected');
    expect(document.querySelector('[data-testid="pitt-short"] h3')?.textContent).toContain('阶跃 #3');
    fireEvent.change(screen.getByLabelText('本征方程几何构型'), { target: { value: 'spherical_particle' } });
    // The radius symbol is typeset (R with subscript p), never shown as raw "R_p".
    const geometry = [...document.querySelectorAll('.kin-toolbar .kin-muted')].find((el) => el.textContent?.startsWith('球形颗粒'));
    expect(geometry?.textContent).toBe('球形颗粒 Rp = 未填 μm');
    expect(geometry?.querySelector('sub')?.textContent).toBe('p');
    expect(row(1).cells[4].textContent).toBe('—');
  });
});
