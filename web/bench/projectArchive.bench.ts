// Writing and reading a project of 300 spectra × 120 points with fits, plus a 20 MiB pulse archive,
// and the salvage of the same project cut after its first entry (byte-by-byte descriptor scan).
// Run: cd web && npx vitest bench --run bench/projectArchive.bench.ts
import { bench, describe } from 'vitest';
import {
  buildUnifiedProjectArchive,
  normalizeUnifiedState,
  readUnifiedProjectArchive,
  salvageWorkbenchStateFromBytes,
} from '../src/shell/project/projectFile';

function session() {
  const spectra = [];
  const fits: Record<string, unknown> = {};
  for (let s = 0; s < 300; s += 1) {
    const f: number[] = [];
    const re: number[] = [];
    const im: number[] = [];
    for (let k = 0; k < 120; k += 1) {
      const hz = 10 ** (6 - k / 15);
      const w = 2 * Math.PI * hz * 50 * 1e-5;
      f.push(hz);
      re.push(10 + s * 0.01 + 50 / (1 + w * w));
      im.push((-50 * w) / (1 + w * w));
    }
    const key = `C:\\data\\cell_${s}.txt`;
    spectra.push({ freq_hz: f, z_real_ohm: re, z_imag_ohm: im, z_mod_ohm: re.map((r, i) => Math.hypot(r, im[i])), phase_deg: re.map((r, i) => (Math.atan2(im[i], r) * 180) / Math.PI), metadata: { file_path: key } });
    fits[key] = { model_key: 'r_rq', parameters: { R0: 10, R1: 50, Q1: 1e-5, n1: 0.92 }, status: 'ok' };
  }
  return normalizeUnifiedState({ kind: 'nerovix_unified_v2', eisSpectra: spectra, eisFitsByKey: fits, ccCurves: [] });
}

const state = session();
const pulse = new Blob([new Uint8Array(20 * 1024 * 1024).map((_, i) => (i * 2654435761) >>> 24)]);
const saved = await buildUnifiedProjectArchive(state, pulse, null);
const bytes = new Uint8Array(await saved.arrayBuffer());
let cut = 30;
while (!(bytes[cut] === 0x50 && bytes[cut + 1] === 0x4b && bytes[cut + 2] === 3 && bytes[cut + 3] === 4)) cut += 1;
const truncated = bytes.subarray(0, cut);

describe('project archive', () => {
  bench('build (state + 20 MiB pulse archive)', async () => {
    await buildUnifiedProjectArchive(state, pulse, null);
  });
  bench('read', async () => {
    await readUnifiedProjectArchive(saved);
  });
  bench('salvage of a file cut after its first entry', () => {
    salvageWorkbenchStateFromBytes(truncated);
  });
});
