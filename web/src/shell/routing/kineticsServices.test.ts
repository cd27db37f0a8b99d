// @vitest-environment node
// Default settings of newly imported kinetics datasets: header values pre-filled, overrides on
// top, and a chronoamperometry ΔV confirmed only when the file or the overrides state one.
import { describe, expect, it } from 'vitest';
import { kineticsDefaultSettings } from './kineticsServices';

describe('default settings of imported kinetics datasets', () => {
  it('PITT: the header thickness and area are pre-filled, overrides win, step overrides start empty', () => {
    const ds = { datasetId: 'p1', contentSignature: 's', headerThicknessUm: 42, headerElectrodeAreaCm2: 1.5 };
    const plain = kineticsDefaultSettings.pitt(ds);
    expect(plain).toMatchObject({ datasetId: 'p1', contentSignature: 's' });
    expect(plain.config).toMatchObject({ thicknessValue: 42, thicknessUnit: 'um', electrodeAreaValue: 1.5, electrodeAreaUnit: 'cm2', stepOverrides: {} });
    const steps = { '2': { excluded: true } };
    const over = kineticsDefaultSettings.pitt(ds, { thicknessValue: 10, stepOverrides: steps });
    expect(over.config).toMatchObject({ thicknessValue: 10, electrodeAreaValue: 1.5, stepOverrides: steps });
    const bare = kineticsDefaultSettings.pitt({ datasetId: 'p2', contentSignature: 't', headerThicknessUm: null, headerElectrodeAreaCm2: null });
    expect(bare.config).toMatchObject({ thicknessValue: null, electrodeAreaValue: null });
  });

  it.each([
    ['a ΔV stated by the file', 10, null, true],
    ['no ΔV and no confirmation', null, null, false],
    ['a ΔV of 0', 0, null, false],
    ['no ΔV but confirmed by the overrides', null, { deltaVConfirmed: true, deltaVMv: 5 }, true],
  ])('chronoamperometry with %s', (_label, detectedDeltaVMv, overrides, confirmed) => {
    const ds = { datasetId: 'c', contentSignature: 's', detectedDeltaVMv, defaultPairedResistances: null };
    const s = kineticsDefaultSettings.ca(ds, overrides) as { config: Record<string, unknown> };
    expect(s.config.deltaVConfirmed).toBe(confirmed);
    if (overrides) expect(s.config.deltaVMv).toBe(5);
    else if (detectedDeltaVMv) expect(s.config.deltaVMv).toBe(detectedDeltaVMv);
  });
});
