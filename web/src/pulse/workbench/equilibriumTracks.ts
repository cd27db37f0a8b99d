// Equilibrium potential against capacity from analysed GITT files, one track per half-cycle
// branch: what the Warburg slope search of the impedance workbench reads through the bridge.
import type { EquilibriumOcvTrack } from '../../eis/physics/sampleProfile';
import type { GittPulseResult } from '../science/gittPulse';
import type { GittSequenceProfile } from '../science/sequenceProfile';

export interface EquilibriumTrackInput {
  fileName: string;
  activeMassG: number | null;
  densityGPerCm3: number | null;
  coatingThicknessUm: number | null;
  electrodeAreaCm2: number | null;
  gittResults: readonly GittPulseResult[];
  sequenceProfile: GittSequenceProfile | null;
}

const pos = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;
const fin = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function extractPulseEquilibriumOcvTracks(inputs: readonly EquilibriumTrackInput[]): EquilibriumOcvTrack[] {
  const tracks: EquilibriumOcvTrack[] = [];
  for (const input of inputs) {
    const profile = input.sequenceProfile;
    if (!profile) continue;
    const mass = pos(input.activeMassG) ? input.activeMassG : (input.gittResults.map((r) => r.activeMassG).find(pos) ?? null);
    let activeVolumeM3: number | null = null;
    if (pos(mass) && pos(input.densityGPerCm3)) activeVolumeM3 = (mass / input.densityGPerCm3) * 1e-6;
    else if (pos(input.electrodeAreaCm2) && pos(input.coatingThicknessUm)) activeVolumeM3 = input.electrodeAreaCm2 * 1e-4 * input.coatingThicknessUm * 1e-6;
    const resultById = new Map(input.gittResults.map((r) => [r.pulseId, r]));
    const groups = profile.branches.length > 0 ? profile.branches.map((b) => profile.pulses.filter((p) => p.branchId === b.branchId)) : [profile.pulses];
    for (const pulses of groups) {
      const potentialV: number[] = [];
      const capacityMah: number[] = [];
      for (const p of pulses) {
        if (!fin(p.equilibriumVoltageV)) continue;
        const specific = fin(p.halfCycleSpecificCapacityMahPerG) ? p.halfCycleSpecificCapacityMahPerG : p.cumulativeSpecificCapacityMahPerG;
        let capacity: number | null = null;
        if (fin(specific) && pos(mass)) capacity = specific * mass;
        else {
          const net = resultById.get(p.pulseId)?.cumulativeNetCapacityAh;
          if (fin(net)) capacity = Math.abs(net) * 1000;
        }
        if (capacity === null || !Number.isFinite(capacity)) continue;
        potentialV.push(p.equilibriumVoltageV);
        capacityMah.push(capacity);
      }
      if (potentialV.length >= 3) tracks.push({ label: `GITT 平衡电位 (${input.fileName})`, potentialV, capacityMah, activeVolumeM3 });
    }
  }
  return tracks;
}
