import { describe, expect, it } from 'vitest';
import type { GittPulseResult } from '../science/gittPulse';
import type { GittSequenceProfile } from '../science/sequenceProfile';
import { extractPulseEquilibriumOcvTracks } from './equilibriumTracks';

const pulse = (id: string, branchId: string, e: number | null, q: number | null) =>
  ({ pulseId: id, branchId, equilibriumVoltageV: e, halfCycleSpecificCapacityMahPerG: q, cumulativeSpecificCapacityMahPerG: null });

describe('equilibrium OCV tracks', () => {
  const profile = {
    branches: [{ branchId: 'b0' }, { branchId: 'b1' }],
    pulses: [pulse('p1', 'b0', 3.9, 10), pulse('p2', 'b0', 3.8, 20), pulse('p3', 'b0', 3.7, 30), pulse('p4', 'b0', null, 40), pulse('q1', 'b1', 3.6, 5), pulse('q2', 'b1', 3.7, 10)],
  } as unknown as GittSequenceProfile;

  it('gives one track per branch with at least 3 points, capacity = specific capacity × mass, volume from mass and density', () => {
    const tracks = extractPulseEquilibriumOcvTracks([
      { fileName: 'a.ndax', activeMassG: 0.002, densityGPerCm3: 4, coatingThicknessUm: null, electrodeAreaCm2: null, gittResults: [], sequenceProfile: profile },
    ]);
    expect(tracks).toHaveLength(1);
    expect(tracks[0].label).toBe('GITT 平衡电位 (a.ndax)');
    expect(tracks[0].potentialV).toEqual([3.9, 3.8, 3.7]);
    tracks[0].capacityMah.forEach((c, i) => expect(c).toBeCloseTo([0.02, 0.04, 0.06][i], 12));
    expect(tracks[0].activeVolumeM3).toBeCloseTo(0.0005e-6, 18);
  });

  it('falls back to the net capacity of each pulse result and to area × thickness for the volume', () => {
    const results = ['p1', 'p2', 'p3'].map((id, i) => ({ pulseId: id, activeMassG: null, cumulativeNetCapacityAh: -(i + 1) * 1e-4 })) as unknown as GittPulseResult[];
    const [track] = extractPulseEquilibriumOcvTracks([
      { fileName: 'b', activeMassG: null, densityGPerCm3: null, coatingThicknessUm: 50, electrodeAreaCm2: 1.13, gittResults: results, sequenceProfile: profile },
    ]);
    expect(track.capacityMah.map((c) => +c.toFixed(9))).toEqual([0.1, 0.2, 0.3]);
    expect(track.activeVolumeM3).toBeCloseTo(1.13e-4 * 50e-6, 15);
  });
});
