// One reading of one file by one front-end reader, in a process of its own so that its peak
// memory is its own: bench/hostileFiles.bench.ts bundles this file and runs it once per
// (file, reader). Prints one JSON line: the reader's answer, the time and the peak resident memory.
import { readFileSync } from 'node:fs';
import { normalizeCyclerFile } from '../src/pulse/canonical/normalize';
import { buildCyclingDatasetSync } from '../src/kinetics/cycling/dataset';
import { parseCvFileBytes } from '../src/kinetics/parsers/cv';
import { parsePittDataset } from '../src/kinetics/parsers/pitt';
import { parseCaTransientBytes } from '../src/kinetics/parsers/chronoamperometry';
import { parseEisBytesInBrowser } from '../src/eis/reader/plainWebReader';
import { parseKineticsStateJson, readUnifiedProjectArchive } from '../src/shell/project/projectFile';
import { normalizeStoredKineticsState } from '../src/kinetics/descriptor';
import { createEmptyKineticsState } from '../src/kinetics/state/kineticsState';

export const HOSTILE_READERS = {
  'cycler table': (name: string, bytes: Uint8Array) => normalizeCyclerFile(bytes, name).rows.length,
  cycling: (name: string, bytes: Uint8Array) => buildCyclingDatasetSync(name, bytes).totalRecords,
  cv: (name: string, bytes: Uint8Array) => parseCvFileBytes(name, bytes).length,
  pitt: (name: string, bytes: Uint8Array) => parsePittDataset(name, bytes).steps.length,
  chronoamperometry: (name: string, bytes: Uint8Array) => parseCaTransientBytes(bytes, { fileName: name }).timeS.length,
  impedance: (name: string, bytes: Uint8Array) => {
    const result = parseEisBytesInBrowser(name, bytes);
    return result.ok ? result.spectrum.freq_hz.length : `refused: ${result.error}`;
  },
  'unified project': async (_name: string, bytes: Uint8Array) => {
    const opened = await readUnifiedProjectArchive(new Blob([bytes as BlobPart]));
    let kinetics = 'kinetics ok';
    parseKineticsStateJson(
      opened.kineticsStateJson,
      () => (kinetics = 'kinetics dropped'),
      createEmptyKineticsState,
      normalizeStoredKineticsState,
    );
    return `opened, pulse entry ${opened.pulseArchiveBlob?.size ?? 0} B, ${kinetics}`;
  },
} satisfies Record<string, (name: string, bytes: Uint8Array) => unknown>;

export type HostileReader = keyof typeof HOSTILE_READERS;

/**
 * The process's peak resident memory. On Linux the high-water mark of its own memory (VmHWM): the
 * resource-usage figure keeps the peak of the forked copy of the parent before it became this
 * program, which made the first readings after the bundling look 190 MB heavier.
 */
function peakResidentMb(): number {
  try {
    const hwm = /^VmHWM:\s+(\d+) kB/m.exec(readFileSync('/proc/self/status', 'utf8'));
    if (hwm) return Number(hwm[1]) / 1024;
  } catch {
    // no /proc: the resource-usage figure below
  }
  return process.resourceUsage().maxRSS / 1024;
}

async function main(): Promise<void> {
  const [reader, file] = process.argv.slice(2) as [HostileReader, string];
  const bytes = new Uint8Array(readFileSync(file));
  const name = file.slice(file.lastIndexOf('/') + 1);
  const baseRssMb = process.memoryUsage().rss / 2 ** 20;
  const t0 = performance.now();
  let answer: string;
  try {
    answer = `ok: ${String(await HOSTILE_READERS[reader](name, bytes))}`;
  } catch (err) {
    answer = `${err instanceof Error ? err.constructor.name : 'thrown'}: ${String((err as Error)?.message ?? err)}`;
  }
  const ms = performance.now() - t0;
  const peakRssMb = peakResidentMb();
  process.stdout.write(JSON.stringify({ ms, baseRssMb, peakRssMb, answer: answer.replace(/\s+/g, ' ').slice(0, 120) }) + '\n');
}

if (process.argv[1]?.endsWith('hostile-runner.mjs')) void main();
