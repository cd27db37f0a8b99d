// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { deflateSync, zipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { eisServices } from '../../eis/descriptor';
import { createEmptyKineticsState, hasAnyKineticsData } from '../hub/kinetics';
import type { SpectrumData } from '../hub/types';
import {
  MAX_STATE_BYTES,
  RECOVERY_WARNING,
  STATE_RECOVERY_WARNING,
  buildUnifiedProjectArchive,
  normalizeSpectrumArrays,
  normalizeUnifiedState,
  parseKineticsStateJson,
  readUnifiedProjectArchive,
  restoreProjectSettings,
  serializeKineticsState,
  type UnifiedProjectState,
} from './projectFile';
import { crc32, extractEntry, listZip } from './zipCore';
import { spectrumKey } from '../../eis/state/fitSettings';

const spectrum = (key: string): SpectrumData => ({
  freq_hz: [1000, 100, 10],
  z_real_ohm: [10, 12, 20],
  z_imag_ohm: [-1, -4, -9],
  z_mod_ohm: [Math.hypot(10, 1), Math.hypot(12, 4), Math.hypot(20, 9)],
  phase_deg: [-5.7, -18.4, -24.2],
  metadata: { file_path: key, sample: 'A' },
});

function sampleState(over: Partial<UnifiedProjectState> = {}): UnifiedProjectState {
  return normalizeUnifiedState({
    kind: 'nerovix_unified_v2',
    version: '0.6.5',
    savedAtIso: '2026-01-01T00:00:00.000Z',
    eisSpectra: [spectrum('C:\\d\\a.txt'), spectrum('C:\\d\\b.txt')],
    eisFitsByKey: { 'C:\\d\\a.txt': { model_key: 'r_rq', parameters: { R0: 10.5, R1: null }, status: 'ok' } },
    eisExcludedByKey: {},
    ccCurves: [{ sample_id: 'S', mode: 'discharge', total_time_s: [0, 1], voltage_v: [3.9, 3.8] }],
    voltageOverrides: { 'C:\\d\\a.txt': '0.35' },
    tempOverrides: {},
    ...over,
  });
}

const bytesOf = async (blob: Blob) => new Uint8Array(await blob.arrayBuffer());
const u32 = (b: Uint8Array, at: number) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;

function kineticsWithData() {
  const k = createEmptyKineticsState();
  k.cvCurves = [{ curveId: 'cv1', contentSignature: 'abc', points: [1, 2, 3] }];
  return k;
}

describe('project archive round trip', () => {
  it('restores state, kinetics text and the pulse archive byte for byte, with signed data descriptors', async () => {
    const pulse = new Uint8Array(5000).map((_, i) => (i * 31) & 0xff);
    const kineticsJson = serializeKineticsState(kineticsWithData(), hasAnyKineticsData)!;
    const state = sampleState();
    const blob = await buildUnifiedProjectArchive(state, new Blob([pulse]), kineticsJson);
    expect(blob.type).toBe('application/zip');
    const opened = await readUnifiedProjectArchive(blob);
    expect(opened.workbench).toEqual(JSON.parse(JSON.stringify(state)));
    expect(opened.kineticsStateJson).toBe(kineticsJson);
    expect(await bytesOf(opened.pulseArchiveBlob!)).toEqual(pulse);
    expect(opened.recoveryWarning).toBeUndefined();

    // An independent reader sees three entries in order, deflated, deflated, stored, all streamed.
    const dir = mkdtempSync(path.join(tmpdir(), 'qzproject-'));
    try {
      const file = path.join(dir, 'p.qzproject');
      writeFileSync(file, await bytesOf(blob));
      const listing = execFileSync('unzip', ['-v', file], { encoding: 'utf8' });
      const rows = listing.split('\n').filter((l) => /(workbench-state|kinetics-state|pulse-archive)/.test(l));
      expect(rows.map((r) => r.trim().split(/\s+/).at(-1))).toEqual(['workbench-state.json', 'kinetics-state.json', 'pulse-archive.daruzure']);
      expect(rows.map((r) => r.trim().split(/\s+/)[1])).toEqual(['Defl:N', 'Defl:N', 'Stored']);
      execFileSync('unzip', ['-tq', file]);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
    const zip = await bytesOf(blob);
    expect(u32(zip, 0)).toBe(0x04034b50);
    expect(zip[6] & 0x08).toBe(0x08);
    // The pulse entry's descriptor is the 16 bytes right before the central directory.
    let cd = zip.length - 22;
    cd = u32(zip, cd + 16);
    expect(u32(zip, cd - 16)).toBe(0x08074b50);
    expect(u32(zip, cd - 12)).toBe(crc32(pulse));
    expect(u32(zip, cd - 4)).toBe(pulse.length);
  }, 60_000); // runs unzip twice: a loaded machine may take seconds

  it('keeps the sweeps of one file apart: each reopens under its own key with its own fit', async () => {
    const sweep = (k: number): SpectrumData => ({
      ...spectrum('C:\\d\\loop.mpt'),
      z_real_ohm: [10 + k, 12 + k, 20 + k],
      metadata: { file_path: 'C:\\d\\loop.mpt', header: { 'Sweep Index': String(k), 'Sweep Count': '2' } },
    });
    const fits = { 'C:\\d\\loop.mpt · 扫频 1／2': { model_key: 'r_rq', parameters: { R0: 11 }, status: 'ok' }, 'C:\\d\\loop.mpt · 扫频 2／2': { model_key: 'r_rq', parameters: { R0: 12 }, status: 'ok' } };
    const state = sampleState({ eisSpectra: [sweep(1), sweep(2)], eisFitsByKey: fits as never });
    const opened = await readUnifiedProjectArchive(await buildUnifiedProjectArchive(state, null, null));
    const keys = opened.workbench.eisSpectra.map((s) => spectrumKey(s as never));
    expect(keys).toEqual(Object.keys(fits));
    expect(keys.map((k) => opened.workbench.eisFitsByKey[k]?.parameters?.R0)).toEqual([11, 12]);
    expect(opened.workbench.eisSpectra.map((s) => s.z_real_ohm[0])).toEqual([11, 12]);
  });

  it('writes no kinetics entry without kinetics data and no pulse entry for an empty archive', async () => {
    expect(serializeKineticsState(createEmptyKineticsState(), hasAnyKineticsData)).toBeNull();
    const blob = await buildUnifiedProjectArchive(sampleState(), new Blob([]), '');
    const opened = await readUnifiedProjectArchive(blob);
    expect(opened.kineticsStateJson).toBeNull();
    expect(opened.pulseArchiveBlob).toBeNull();
  });
});

// A ZIP with one deflated entry whose central directory can be forged.
function forged(name: string, content: string, patch?: (zip: Uint8Array, cd: number) => void): Blob {
  const zip = zipSync({ [name]: [new TextEncoder().encode(content), { level: 6 }] });
  const cd = u32(zip, zip.length - 22 + 16);
  patch?.(zip, cd);
  return new Blob([zip]);
}

function putU32(b: Uint8Array, at: number, v: number) {
  b[at] = v & 0xff;
  b[at + 1] = (v >>> 8) & 0xff;
  b[at + 2] = (v >>> 16) & 0xff;
  b[at + 3] = (v >>> 24) & 0xff;
}

describe('project archive refusals', () => {
  const valid = JSON.stringify({ kind: 'nerovix_unified_v2', eisSpectra: [] });
  it.each([
    ['not a ZIP', new Blob(['{"kind":"nerovix_unified_v2"}']), 'Error: unified_project_not_zip'],
    ['no state entry', forged('other.json', valid), 'Error: unified_project_missing_workbench_state'],
    ['another tag', forged('workbench-state.json', '{"kind":"nerovix_session_v1"}'), 'Error: unified_project_invalid_schema'],
    [
      'declared state size above 128 MiB',
      forged('workbench-state.json', valid, (z, cd) => putU32(z, cd + 24, MAX_STATE_BYTES + 1)),
      'Error: unified_project_state_too_large',
    ],
    [
      'declared kinetics size above 192 MiB',
      new Blob([
        zipSync({
          'workbench-state.json': new TextEncoder().encode(valid),
          'kinetics-state.json': [new TextEncoder().encode('{}'), { level: 6 }],
        }),
      ]),
      null,
    ],
  ])('%s', async (_label, blob, expected) => {
    if (expected === null) {
      // Forge the second central record's size.
      const zip = await bytesOf(blob);
      const cd = u32(zip, zip.length - 22 + 16);
      const second = cd + 46 + (zip[cd + 28] | (zip[cd + 29] << 8));
      putU32(zip, second + 24, 201_326_593);
      await expect(readUnifiedProjectArchive(new Blob([zip]))).rejects.toThrow('unified_project_kinetics_state_too_large');
      return;
    }
    const failure = await readUnifiedProjectArchive(blob).then(
      () => null,
      (e: unknown) => String(e),
    );
    expect(failure).toBe(expected);
  });

  it('holds an entry to its real inflated size, not to what the directory claims', () => {
    const big = JSON.stringify({ kind: 'nerovix_unified_v2', pad: 'x'.repeat(100_000) });
    const zip = zipSync({ 'workbench-state.json': [new TextEncoder().encode(big), { level: 6 }] });
    const [entry] = listZip(zip);
    // The directory claims 100 bytes; the data inflates to 100 kB.
    expect(() => extractEntry(zip, { ...entry, uncompressedSize: 100 }, MAX_STATE_BYTES, () => new Error('cap'))).toThrow(
      /beyond its declared size/,
    );
  });

  it('a state entry damaged in the directory is salvaged from its local entry; damaged data is refused', async () => {
    const state = JSON.stringify({ kind: 'nerovix_unified_v2', eisSpectra: [], ccCurves: [{ sample_id: 'S', mode: 'charge', total_time_s: [0], voltage_v: [3] }] });
    const cases: Array<[string, (z: Uint8Array, cd: number) => void, RegExp | null]> = [
      ['CRC in the directory only', (z, cd) => putU32(z, cd + 16, 12345), null],
      ['size in the directory only', (z, cd) => putU32(z, cd + 24, 10), null],
      ['CRC in the directory and the local header', (z, cd) => (putU32(z, cd + 16, 12345), putU32(z, 14, 12345)), /CRC-32/],
    ];
    for (const [label, patch, refusal] of cases) {
      const opened = readUnifiedProjectArchive(forged('workbench-state.json', state, patch));
      if (refusal) {
        await expect(opened, label).rejects.toThrow(refusal);
        continue;
      }
      const result = await opened;
      expect(result.recoveryWarning, label).toBe(STATE_RECOVERY_WARNING);
      expect(result.workbench.ccCurves[0].sample_id, label).toBe('S');
    }
  });
});

describe('salvage of a file without central directory', () => {
  async function saved() {
    const blob = await buildUnifiedProjectArchive(sampleState(), new Blob([new Uint8Array(300).fill(7)]), JSON.stringify(kineticsWithData()));
    return bytesOf(blob);
  }
  // End of the first entry's data descriptor: the second local header's offset.
  function firstEntryEnd(zip: Uint8Array): number {
    for (let p = 30; p < zip.length - 4; p += 1) if (u32(zip, p) === 0x04034b50) return p;
    throw new Error('no second entry');
  }

  it('brings back the EIS and CC state of a file cut after its first entry, with the warning', async () => {
    const zip = await saved();
    const cut = zip.subarray(0, firstEntryEnd(zip));
    const opened = await readUnifiedProjectArchive(new Blob([cut]));
    expect(opened.recoveryWarning).toBe(RECOVERY_WARNING);
    expect(opened.workbench.eisSpectra).toHaveLength(2);
    expect(opened.workbench.ccCurves).toHaveLength(1);
    expect(opened.pulseArchiveBlob).toBeNull();
    expect(opened.kineticsStateJson).toBeNull();
  });

  it('passes the listing failure on for a file cut inside its first entry', async () => {
    const zip = await saved();
    await expect(readUnifiedProjectArchive(new Blob([zip.subarray(0, firstEntryEnd(zip) - 20)]))).rejects.toThrow(
      /end of central directory/,
    );
  });

  it('accepts a descriptor CRC of 0, skips a wrong one and ignores signatures that do not measure the data', async () => {
    const json = JSON.stringify({ kind: 'nerovix_unified_v2', eisSpectra: [], ccCurves: [], version: 'x' });
    const data = deflateSync(new TextEncoder().encode(json), { level: 6 });
    const name = new TextEncoder().encode('workbench-state.json');
    const header = new Uint8Array(30 + name.length);
    putU32(header, 0, 0x04034b50);
    header[6] = 0x08;
    header[8] = 8;
    header[26] = name.length;
    header.set(name, 30);
    const descriptor = (crc: number, size: number) => {
      const d = new Uint8Array(16);
      putU32(d, 0, 0x08074b50);
      putU32(d, 4, crc);
      putU32(d, 8, size);
      putU32(d, 12, json.length);
      return d;
    };
    const join = (...parts: Uint8Array[]) => new Blob(parts as BlobPart[]);
    const zeroCrc = await readUnifiedProjectArchive(join(header, data, descriptor(0, data.length)));
    expect(zeroCrc.workbench.version).toBe('x');
    // A stray signature whose size field does not equal its distance is passed over.
    const stray = descriptor(0, 3);
    await expect(readUnifiedProjectArchive(join(header, data, stray))).rejects.toThrow(/end of central directory/);
    await expect(readUnifiedProjectArchive(join(header, data, descriptor(crc32(new Uint8Array([1])), data.length)))).rejects.toThrow();
  });
});

describe('reading the state record', () => {
  it('fills documented fallbacks', () => {
    const s = normalizeUnifiedState({ kind: 'nerovix_unified_v2', eisSpectra: 'x', ccParams: { currentMaInput: 5 } });
    expect(s.version).toBe('0.4.0');
    expect(s.eisSpectra).toEqual([]);
    expect(s.ccParams).toEqual({ currentMaInput: '', activeMassMgInput: '' });
    expect(s.eisSettingsByKey).toBeUndefined();
  });

  it('cuts mismatched impedance lists and recomputes missing modulus and phase; keeps agreeing lists as stored', () => {
    const fixed = normalizeSpectrumArrays({
      freq_hz: [1, 2, 3],
      z_real_ohm: [3, 0],
      z_imag_ohm: [-4, 5, 9],
      z_mod_ohm: [null],
      phase_deg: [10, null, 7],
      metadata: { file_path: 'k' },
    });
    expect(fixed.freq_hz).toEqual([1, 2]);
    expect(fixed.z_imag_ohm).toEqual([-4, 5]);
    expect(fixed.z_mod_ohm).toEqual([5, 5]);
    expect(fixed.phase_deg).toEqual([10, 90]);
    const kept = { ...spectrum('k'), z_mod_ohm: [null, 1, 2] };
    expect(normalizeSpectrumArrays(kept)).toBe(kept);
  });

  it('reads a kinetics text with non-finite numbers as null with a warning, and one nested too deep as corrupt', () => {
    const warnings: string[] = [];
    let corrupt = 0;
    const read = (text: string) =>
      parseKineticsStateJson(text, () => (corrupt += 1), createEmptyKineticsState, (v) => v as never, (w) => warnings.push(w));
    expect(read('{"cvCurves":[{"curveId":"a","points":[1,-1e309]}]}')).toEqual({ cvCurves: [{ curveId: 'a', points: [1, null] }] });
    expect(warnings).toEqual(['动力学状态中 1 个数值不是有限数（如 1e309），已按空值读入：cvCurves[0].points[1]。']);
    expect(read('{"cvCurves":' + '['.repeat(100) + ']'.repeat(100) + '}')).toEqual(createEmptyKineticsState());
    expect(corrupt).toBe(1);
  });

  it('merges exclusions stored only in the older map and cleans stored lists', () => {
    const s = sampleState({
      eisSettingsByKey: { a: { excludedIndices: [3, 1, 3, -1, 2.5], modelKey: 'r_rq' } as never, b: { excludedIndices: [] } as never },
      eisExcludedByKey: { b: [4, 2], c: [0] },
    });
    const { restoredSettings } = restoreProjectSettings(s, eisServices);
    expect(restoredSettings.a.excludedIndices).toEqual([1, 3]);
    expect(restoredSettings.a.modelKey).toBe('r_rq');
    expect(restoredSettings.b.excludedIndices).toEqual([2, 4]);
    expect(restoredSettings.c).toMatchObject({ modelKey: 'auto', excludedIndices: [0] });
  });
});

describe('pulse archives kept beside the pulse entry', () => {
  it('are read in their number order, at most eight, and leave the pulse entry as it is', async () => {
    const state = new TextEncoder().encode(JSON.stringify({ kind: 'nerovix_unified_v2' }));
    const files: Record<string, Uint8Array> = { 'workbench-state.json': state, 'pulse-archive.daruzure': new Uint8Array([0x50, 0x4b, 0]) };
    for (let n = 10; n >= 1; n -= 1) files[`pulse-archive-kept-${n}.daruzure`] = new Uint8Array([0x50, 0x4b, n]);
    files['pulse-archive-kept-x.daruzure'] = new Uint8Array([9]);
    const opened = await readUnifiedProjectArchive(new Blob([zipSync(files) as BlobPart]));
    expect(new Uint8Array(await opened.pulseArchiveBlob!.arrayBuffer())).toEqual(new Uint8Array([0x50, 0x4b, 0]));
    const kept = await Promise.all(opened.keptPulseArchiveBlobs!.map(async (b) => new Uint8Array(await b.arrayBuffer())[2]));
    expect(kept).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
  });
});
