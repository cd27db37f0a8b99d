// Sorting a queue of 500 impedance spectra in each order (target: under 50 ms for the natural order).
// Run: cd web && npx vitest bench --run bench/eisQueueSort.bench.ts
// Names mix samples, stage tokens, times and potentials; a third of the spectra carry acquisition times.
import { bench, describe } from 'vitest';
import { sortSpectra } from '../src/eis/state/queueOrder';
import type { SpectrumData } from '../src/eis/types';

const STAGES = ['fresh', 'ocv', 'T5M', 'T10M', 'T100M', '1p5h', 'cyc2', 'cyc12', 'post', '3p1V', '2p9V', '0p5V', 'EIS'];

function queue(n: number): SpectrumData[] {
  const out: SpectrumData[] = [];
  for (let i = 0; i < n; i++) {
    const sample = `S${(i * 7) % 23}`;
    const stage = STAGES[(i * 5) % STAGES.length];
    const acquired = i % 3 === 0 ? `2025-03-${String(1 + (i % 28)).padStart(2, '0')} ${String(i % 24).padStart(2, '0')}:15:00` : null;
    out.push({
      metadata: {
        file_path: `D:\\lab\\run${i % 4}\\${sample}_${stage}_rep${i}.txt`,
        technique: 'A.C. Impedance',
        instrument_model: 'CHI660E',
        acquired_at: acquired,
        note: '',
        header: {},
        source_format: 'txt',
      },
      freq_hz: [],
      z_real_ohm: [],
      z_imag_ohm: [],
      z_mod_ohm: [],
      phase_deg: [],
    });
  }
  // Start from a scrambled order.
  return out.sort((a, b) => (a.metadata.file_path.length * 31 + a.metadata.file_path.charCodeAt(20)) % 97 - (b.metadata.file_path.length * 31 + b.metadata.file_path.charCodeAt(20)) % 97);
}

const spectra = queue(500);

describe('EIS queue sort, 500 spectra', () => {
  bench('natural', () => {
    sortSpectra(spectra, 'natural');
  });
  bench('time', () => {
    sortSpectra(spectra, 'time');
  });
  bench('voltage', () => {
    sortSpectra(spectra, 'voltage', {});
  });
});
